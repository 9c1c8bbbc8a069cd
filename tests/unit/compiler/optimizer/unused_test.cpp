// Dropping unreached functions: the roots, what reached functions call,
// call back, name or have as their version, and the options that keep
// everything.
#include <gtest/gtest.h>

#include "../bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
using ci::op;

struct program : test_program::lowered {
  uint32_t none = signature({}, empty);

  // A function whose body has one instruction per (kind, target) pair.
  uint32_t fn(std::string name, std::vector<std::pair<op, uint32_t>> targets = {}) {
    ci::builder b;
    for (auto [kind, t] : targets) {
      if (kind == op::callback)
        b.value(kind, {}, ci::vt::word, t);
      else
        b.effect(kind, {}, t);
    }
    b.ret({});
    return add(b, none, std::move(name));
  }
  std::string kept() const {
    std::string out;
    for (const compiler::function& f : p.functions)
      if (f.lowered) out += (out.empty() ? "" : " ") + f.name;
    return out;
  }
};

TEST(Unused, OnlyWhatTheRootsReachStays) {
  program t;
  // Ids in the order made: leaves first, so that callers can name them.
  uint32_t b = t.fn("b");
  uint32_t from_dropped = t.fn("from_dropped");
  t.fn("dropped", {{op::call, from_dropped}, {op::call, b}});
  uint32_t named = t.fn("named");
  uint32_t version = t.fn("version");
  uint32_t back = t.fn("back");
  uint32_t guarded = t.fn("guarded");
  uint32_t signals = t.fn("signals", {{op::safepoint, guarded}});
  uint32_t a = t.fn("a", {{op::callback, back}, {op::call, b}});
  t.p.functions[a].named = {named};
  t.p.functions[a].version = version + 1;
  uint32_t main = t.fn("main", {{op::call, a}, {op::call, signals}});
  uint32_t init = t.fn("init");
  uint32_t dispatch = t.fn("dispatch");
  uint32_t slot = t.fn("slot");
  uint32_t taken = t.fn("taken");
  uint32_t from_c = t.fn("from_c");
  uint32_t unlowered = t.fn("unlowered", {{op::call, t.fn("behind_unlowered")}});
  t.p.functions[unlowered].lowered = false;
  t.p.functions[unlowered].taken = true;
  t.p.main = main;
  t.p.init = init;
  t.lw.dispatch = dispatch;
  compiler::vtable v;
  v.functions = {compiler::no_id, slot};
  t.p.vtables.push_back(v);
  t.p.functions[taken].taken = true;
  t.p.functions[from_c].callback = true;

  for (bool keep : {false, true}) {
    for (compiler::function& f : t.p.functions) f.lowered = f.name != "unlowered";
    t.lw.options.everything = keep;
    t.lw.drop_unreached_functions();
    if (keep) {
      EXPECT_EQ(t.kept(), "b from_dropped dropped named version back guarded signals a main init dispatch slot taken "
                          "from_c behind_unlowered");
    } else {
      // What only a dropped or an unlowered function calls goes too.
      EXPECT_EQ(t.kept(), "b named version back guarded signals a main init dispatch slot taken from_c");
    }
  }
  // The lowerer that serves evaluation keeps everything too.
  for (compiler::function& f : t.p.functions) f.lowered = true;
  t.lw.options.everything = false;
  t.lw.options.evaluating = true;
  t.lw.drop_unreached_functions();
  EXPECT_NE(t.kept().find("from_dropped"), std::string::npos);
}

}  // namespace
