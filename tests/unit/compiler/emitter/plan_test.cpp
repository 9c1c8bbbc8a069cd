// The storage plan and the escape analysis behind it: which locals go to
// frame cells, and the keep summaries of functions.
#include <algorithm>
#include <thread>

#include "compiler/escape.h"
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

using machine::halt;

uint32_t id_of(const lowered& p, std::string_view name) {
  for (uint32_t i = 0; i < p.lw->program.functions.size(); ++i)
    if (p.lw->program.functions[i].name == name && p.lw->program.functions[i].lowered) return i;
  ADD_FAILURE() << "no lowered function " << name;
  return 0;
}

// What a function's parameters and body are, read as the emitter reads them.
struct shape_of_function {
  uint32_t decl = 0, params = 0, body = 0, type = 0;
};

shape_of_function function_shape(lowered& p, uint32_t id) {
  const function& fn = p.lw->program.functions[id];
  checked& q = p.lw->checker;
  shape_of_function s;
  if (fn.node != 0) {
    s.params = q.left_of(fn.node);
    s.body = q.record(fn.node, ri::lambda::body);
    s.type = q.type_at(fn.node);
    return s;
  }
  s.decl = fn.decl;
  uint32_t node = q.decl_node(fn.decl);
  s.params = q.record(node, ri::function::params);
  s.body = q.record(node, ri::function::body);
  s.type = fn.instance != 0 ? p.lw->instance_type(fn.instance) : q.decl_type(fn.decl);
  return s;
}

// A function with its own result table current, and its escape scan.
struct scanned {
  frame_keep keep;
  shape_of_function shape;
  escape_scan scan = escape_scan::new_();

  scanned(lowered& p, uint32_t id) : keep(p.lw->checker) {
    const function& fn = p.lw->program.functions[id];
    p.lw->checker.use_table(fn.node != 0 ? fn.table : p.lw->body_table(fn.decl, fn.instance));
    shape = function_shape(p, id);
  }
  void scan_all(lowerer& lw) {
    flows f{lw, scan};
    f.scan_function(shape.params, shape.type, false, shape.body);
  }
};

// The names of the locals the emitter keeps in cells, in node order.
std::string cell_names(checked& q, const emitter& e) {
  std::vector<uint32_t> nodes;
  for (const auto& [node, held] : e.storage)
    if (held == held_as::cell) nodes.push_back(node);
  std::sort(nodes.begin(), nodes.end());
  std::string out;
  for (uint32_t node : nodes) {
    if (!out.empty()) out.push_back(' ');
    out.append(q.name_text(q.node_name(node)));
  }
  return out;
}

// Those the plan of the function puts in cells.
std::string cells_of(lowered& p, std::string_view name) {
  uint32_t id = id_of(p, name);
  scanned w(p, id);
  emitter e = emitter::new_(*p.lw, id);
  e.plan_function(w.shape.decl, w.shape.params, w.shape.type, w.shape.body);
  return cell_names(p.lw->checker, e);
}

// The same from the emitter's own walk of the body alone, with no local
// decided by a scan.
std::string walked_cells_of(lowered& p, std::string_view name) {
  uint32_t id = id_of(p, name);
  scanned w(p, id);
  emitter e = emitter::new_(*p.lw, id);
  e.check_plan(plan_digest{}, w.shape.body);
  return cell_names(p.lw->checker, e);
}

// The locals of the function's own escape scan, unsolved: each taken one
// with its depth.
std::string taken_in(lowered& p, std::string_view name) {
  checked& q = p.lw->checker;
  scanned w(p, id_of(p, name));
  w.scan_all(*p.lw);
  std::string out;
  for (const spot& sp : w.scan.graph.spots)
    if (sp.kind == spot_kind::local && sp.taken) {
      if (!out.empty()) out.push_back(' ');
      out.append(q.name_text(q.node_name(sp.node)));
      out.push_back('@');
      out.append(std::to_string(sp.depth));
    }
  return out;
}

std::string masks(const keeping& k) {
  auto hex = [](uint64_t m) {
    char text[24];
    snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(m));
    return std::string(text);
  };
  return "kept " + hex(k.kept) + " given " + hex(k.given) + " reached " + hex(k.reached) + " passed " +
         hex(k.passed);
}

constexpr const char* shared_code =
    "union opt { var none: bool; var some: i64; }\n"
    "struct money { var c: i64; }\n"
    "def money::equals(&this, o: &money): bool { return this.c == o.c; }\n"
    "struct counter { var left: i64; }\n"
    "struct source { var n: i64; }\n"
    "def source::iter(&this): counter { var c: counter; c.left = this.n; return c; }\n"
    "def counter::next(&mut this): opt {\n"
    "  var r: opt;\n"
    "  if this.left > 0 { r.some = this.left; this.left = this.left - 1; } else { r.none = true; }\n"
    "  return r;\n"
    "}\n"
    "def get(r: &i64): i64 { return r; }\n"
    "def get32(r: &i32): i32 { return r; }\n"
    "def main(): void {}\n";

TEST(StoragePlan, LocalsWhoseAddressIsTakenGoToCells) {
  struct row {
    const char* function;
    const char* cells;
  } rows[] = {
      // A reference to a local; to a known constant, a temporary instead.
      {"def f(): i64 { var x: i64 = 1; var y: i64 = 2; val r: &i64 = &x; return get(r) + y; }", "x"},
      {"def f(): i64 { const k: i64 = 3; return get(&k); }", ""},
      // An element of an array local lies in the array; of a view or
      // through a pointer, elsewhere.
      {"def f(): i64 { var a: i64[3]; a[1] = 2; return get(&a[1]); }", "a"},
      {"def f(v: span<i64>, p: *i64): i64 { return get(&v[0]) + get(&p[0]); }", ""},
      // A captured local; the lambda's own local is its function's.
      {"def f(): i32 { var b: i32 = 1; var c: i32 = 2; val l := def(x: i32): i32 => x + b; return l(c); }", "b"},
      {"def f(): i32 { var b: i32 = 1; val l := def(x: i32): i32 { var y: i32 = x; return get32(&y) + b; }; "
       "return l(2); }",
       "b"},
      // A loop over a record local lends it; over a range nothing.
      {"def f(): i64 { var s: source; s.n = 3; var t: i64 = 0; for x in s { t = t + x; } return t; }", "s"},
      {"def f(n: i64): i64 { var t: i64 = 0; for i in 0..n { t = t + i; } return t; }", ""},
      // `==` through `equals` lends both operands; `&&` lends nothing.
      {"def f(): bool { var a: money; var b: money; return a == b; }", "a b"},
      {"def f(x: bool, y: bool): bool { var a: bool = x; var b: bool = y; return a && b; }", ""},
      // A binding by reference refers into the tested or matched local.
      {"def f(): i64 { var u: opt; u.some = 3; if u is some(&v) { return v; } return 0; }", "u"},
      {"def f(): i64 { var u: opt; u.some = 3; if u is some(v) { return v; } return 0; }", ""},
      {"def f(): i64 { var u: opt; u.some = 3; match u { some(&v) => { return v; } else => { return 0; } } }", "u"},
      // A reference parameter stays in words: what it refers to is addressed.
      {"def f(r: &i64): i64 { return get(&r); }", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    lowered p(std::string(shared_code) + r.function + "\n", lowering{.everything = true});
    ASSERT_EQ(p.notes(), "");
    EXPECT_EQ(cells_of(p, "f"), r.cells);
    // The escape scan alone finds them too.
    std::string taken = taken_in(p, "f");
    for (size_t at; (at = taken.find("@0")) != std::string::npos;) taken.erase(at, 2);
    for (size_t at; (at = taken.find(" y@1")) != std::string::npos;) taken.erase(at, 4);
    EXPECT_EQ(taken, r.cells);
    p.verify_all();
  }
}

// The body's own walk finds what the emitter takes by address however deep
// it stands: a receiver, an argument, the operands of a method operator.
TEST(StoragePlan, TheBodyWalkFindsTakenLocalsAtAnyDepth) {
  struct row {
    const char* function;
    const char* cells;
  } rows[] = {
      // A receiver lent to its method, alone or as an operand.
      {"def f(): i64 { var c: counter; c.left = 2; val o := c.next(); return c.left; }", "c"},
      {"def f(): i64 { var c: counter; var d: counter; d.left = 1; return (c.next()).some + d.left; }", "c"},
      // An argument lent to a reference parameter, below an operator.
      {"def f(): i64 { var x: i64 = 1; var y: i64 = 2; return get(x) + y * 3; }", "x"},
      {"def f(): i64 { var x: i64 = 1; var y: i64 = 2; y = get(x); y += x; return y; }", "x"},
      // Operands of a method operator; plain operands and names lend nothing.
      {"def f(): bool { var a: money; var b: money; var k: i64 = 1; return a == b && k != 2; }", "a b"},
      {"def f(): i64 { var x: i64 = 1; var y: i64 = x; y = y + 1; return -y + x; }", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    lowered p(std::string(shared_code) + r.function + "\n", lowering{.everything = true});
    ASSERT_EQ(p.notes(), "");
    EXPECT_EQ(walked_cells_of(p, "f"), r.cells);
  }
}

// The scan tells the plan whether its walk of the body may raise a local;
// where it says not, the walk indeed raises none.
TEST(StoragePlan, TheScanSparesTheWalkOnlyWhereItWouldRaiseNothing) {
  struct row {
    const char* function;
    bool walk;
  } rows[] = {
      {"def f(a: i64, b: i64): i64 { var t: i64 = a; t += b * 2; return -t; }", false},
      {"def f(n: i64): i64 { var t: i64 = 0; for i in 0..n { t = t + i; } return t; }", false},
      {"def f(): i64 { var c: counter; c.left = 2; return c.left; }", false},
      // Written types past a bare name: behind a pointer, with a length.
      {"def f(p: *i64): i64 { var q: *i64 = p; return q[0]; }", false},
      {"def f(): i64 { var a: i64[3]; a[1] = 2; return a[1]; }", false},
      // A callee named by a path.
      {"def money::make(n: i64): money { var m: money; m.c = n; return m; }\n"
       "def f(): i64 { var m: money = money::make(2); return m.c; }",
       false},
      // A lent argument, a method operator, a loop over a record.
      {"def f(): i64 { var x: i64 = 1; return get(x); }", true},
      {"def f(): bool { var a: money; var b: money; return a == b; }", true},
      {"def f(): i64 { var s: source; s.n = 3; var t: i64 = 0; for x in s { t = t + x; } return t; }", true},
      // What the scan does not look into: a constant's value, a known value
      // that is more than a leaf.
      {"def f(): i64 { const k: i64 = 3; return k; }", true},
      {"def f(): i64 { var x: i64 = 2 * 3; return x; }", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    lowered p(std::string(shared_code) + r.function + "\n", lowering{.everything = true});
    ASSERT_EQ(p.notes(), "");
    uint32_t id = id_of(p, "f");
    scanned w(p, id);
    w.scan_all(*p.lw);
    plan_digest d = plan_digest::of(w.scan);
    EXPECT_EQ(d.walk, r.walk);
    if (d.walk) continue;
    emitter e = emitter::new_(*p.lw, id);
    d.walk = true;
    e.check_plan(d, w.shape.body);
    EXPECT_EQ(cell_names(p.lw->checker, e), "");
  }
}

// A keep summary that scans a body leaves what the body's plan needs, and
// the plan made from that is the plan a scan of its own gives.
TEST(StoragePlan, APlanReadsTheScanItsKeepSummaryMade) {
  struct row {
    const char* function;
    const char* cells;
  } rows[] = {
      {"def g(): i64 { var x: i64 = 1; var y: i64 = 2; val r: &i64 = &x; return get(r) + y; }", "x"},
      // Taken by the scan inside a lambda, and lent by a loop, which the
      // scan leaves to the check of the plan.
      {"def g(): i32 { var b: i32 = 1; var c: i32 = 2; val l := def(x: i32): i32 => x + b; return l(c); }", "b"},
      {"def g(): i64 { var s: source; s.n = 3; var t: i64 = 0; for x in s { t = t + x; } return t; }", "s"},
      {"def g(): i64 { var u: opt; u.some = 3; if u is some(&v) { return v; } return 0; }", "u"},
      {"def g(n: i64): i64 { var t: i64 = 0; for i in 0..n { t = t + i; } return t; }", ""},
      // Parameters that carry no reference leave the summary nothing to
      // track; the locals are still taken.
      {"def g(a: i64, b: i64): i64 { var x: i64 = a; val r: &i64 = &x; return get(r) + b; }", "x"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    lowered p(std::string(shared_code) + r.function + "\n", lowering{.everything = true});
    ASSERT_EQ(p.notes(), "");
    const uint64_t key = uint64_t(p.decl("g")) << 32;
    p.lw->plan_digests.erase(key);
    EXPECT_EQ(cells_of(p, "g"), r.cells);
    p.lw->summary_scan(p.decl("g"), 0);
    ASSERT_EQ(p.lw->plan_digests.count(key), 1u);
    EXPECT_EQ(cells_of(p, "g"), r.cells);
    // Read once: the function is planned once.
    EXPECT_EQ(p.lw->plan_digests.count(key), 0u);
  }
}

// Digests are kept for later plans in two ways, by whether they say
// anything; each key hands back the last digest put under it, once.
TEST(StoragePlan, ADigestStoreHandsBackTheLastDigestOfEachKeyOnce) {
  auto digest = [](std::vector<uint32_t> raised, std::vector<uint32_t> decided, bool walk, bool rescans = false) {
    plan_digest d;
    d.raised = std::move(raised);
    d.decided = std::move(decided);
    d.walk = walk;
    d.rescans = rescans;
    return d;
  };
  const uint64_t plain = uint64_t(7) << 32, instance = uint64_t(7) << 32 | 3, other = uint64_t(8) << 32;
  struct row {
    const char* what;
    std::vector<plan_digest> puts;  // under `plain`, in order
  };
  std::vector<row> rows;
  rows.push_back({"empty, walking", {digest({}, {}, true)}});
  rows.push_back({"empty, not walking", {digest({}, {}, false)}});
  rows.push_back({"raising", {digest({5}, {5, 6}, false)}});
  rows.push_back({"empty after raising", {digest({5}, {5}, true), digest({}, {}, false)}});
  rows.push_back({"raising after empty", {digest({}, {}, true), digest({}, {9}, false)}});
  rows.push_back({"scanning again", {digest({}, {}, true, true)}});
  rows.push_back({"empty after scanning again", {digest({}, {}, true, true), digest({}, {}, true)}});
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    digest_store store;
    // Neighbours under another declaration, and another instance of the
    // same one, are left alone.
    store.put(other, digest({}, {}, false));
    store.put(instance, digest({}, {}, false));
    for (const plan_digest& d : r.puts) store.put(plain, plan_digest(d));
    const plan_digest& last = r.puts.back();
    plan_digest out;
    ASSERT_TRUE(store.take(plain, out));
    EXPECT_EQ(out.raised, last.raised);
    EXPECT_EQ(out.decided, last.decided);
    EXPECT_EQ(out.walk, last.walk);
    EXPECT_EQ(out.rescans, last.rescans);
    EXPECT_EQ(store.count(plain), 0u);
    EXPECT_FALSE(store.take(plain, out));
    EXPECT_EQ(store.count(other), 1u);
    EXPECT_EQ(store.count(instance), 1u);
    store.erase(other);
    store.erase(instance);
    EXPECT_EQ(store.count(other) + store.count(instance), 0u);
  }
}

// f0 calls f1 ... calls f(n - 1), each passing on the reference to main's
// local.
std::string call_chain(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text.append("def f").append(std::to_string(i)).append("(r: &i64): i64 { return ");
    if (i + 1 < n)
      text.append("f").append(std::to_string(i + 1)).append("(r)");
    else
      text.append("r");
    text.append("; }\n");
  }
  return text + "def main(): void { var x: i64 = 1; val y: i64 = f0(&x); }\n";
}

// A summary refused for depth inside a scan is worked out by a later scan
// of the same body, so that scan leaves no digest to stand in for it.
TEST(StoragePlan, AScanThatMetARefusedSummaryLeavesNoDigest) {
  const std::string text = call_chain(20);
  lowered p(text, lowering{}, false);
  ASSERT_EQ(p.notes(), "");
  p.lw->keeps_of(p.decl("f0"), 0);
  auto has_digest = [&](std::string_view name) { return p.lw->plan_digests.count(uint64_t(p.decl(name)) << 32) != 0; };
  EXPECT_FALSE(has_digest("f0"));
  EXPECT_FALSE(has_digest("f15"));
  // The rest of the chain, nested no deeper than the limit, leaves one per
  // body.
  p.lw->keeps_of(p.decl("f16"), 0);
  EXPECT_TRUE(has_digest("f16"));
  EXPECT_TRUE(has_digest("f19"));
}

TEST(StoragePlan, SpotsInsideALambdaBelongToTheLambda) {
  lowered p(std::string(shared_code) +
                "def f(): i32 { var b: i32 = 1; val l := def(x: i32): i32 { var y: i32 = x; return get32(&y) + b; }; "
                "return l(2); }\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // In the enclosing scan the lambda's local is taken at depth 1, and the
  // captured one at depth 0; only the latter is the function's.
  EXPECT_EQ(taken_in(p, "f"), "b@0 y@1");
  EXPECT_EQ(cells_of(p, "f"), "b");
  EXPECT_EQ(cells_of(p, "<lambda>"), "y");
}

// Scans are given back and taken again by later functions: one that scanned
// another function first must read as a fresh one.
TEST(StoragePlan, AScanTakenAgainIsFresh) {
  lowered p(std::string(shared_code) +
                "def f(): i64 { var a: i64 = 1; var b: i64 = 2; val l := def(x: i64): i64 { return get(&a) + x; }; "
                "return l(b) + get(&b); }\n"
                "def g(): i64 { var c: i64 = 3; var d: i64 = c; return get(&d) + get(&c); }\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  auto solved = [&](std::string_view name, escape_scan& s) {
    scanned w(p, id_of(p, name));
    flows f{*p.lw, s};
    f.scan_function(w.shape.params, w.shape.type, false, w.shape.body);
    s.graph.solve();
    s.graph.settle();
    return s.graph.print();
  };
  escape_scan own = escape_scan::new_();
  std::string fresh = solved("g", own);
  // Each scan is given back before the next is taken: the same one is lent
  // every time.
  escape_scan* lent = nullptr;
  auto solved_lent = [&](std::string_view name) {
    escape_scan& s = p.lw->take_scan();
    if (lent == nullptr) lent = &s;
    EXPECT_EQ(&s, lent);
    std::string out = solved(name, s);
    p.lw->give_back(s);
    return out;
  };
  std::string other = solved_lent("f");
  EXPECT_NE(other, fresh);
  EXPECT_EQ(solved_lent("g"), fresh);
  EXPECT_EQ(solved_lent("f"), other);
}

TEST(StoragePlan, TheSwitchPutsEveryLocalInACell) {
  const char* text =
      "def main(): void { var i: i32 = 0; var s: i32 = 0; while i < 10 { s = s + i; i = i + 1; } exit(s); }\n";
  lowered plan(text);
  lowered cells(text, lowering{.locals_in_cells = true});
  ASSERT_EQ(plan.notes(), "");
  EXPECT_EQ(plan.code("main").find(" = cell "), std::string::npos) << plan.code("main");
  EXPECT_NE(cells.code("main").find(" = cell "), std::string::npos) << cells.code("main");
  plan.verify_all();
  cells.verify_all();
}

// Where every local with words is in a cell, the plan still decides a local
// of none: one whose reference is taken gets a cell, also in the copies of
// an unrolled loop, whose own tables are current when it is placed.
TEST(StoragePlan, KeptLocalsStillPlanALocalOfNoWords) {
  const char* text =
      "def nothing(): void {}\n"
      "def look(r: &void): void {}\n"
      "def main(): void {\n"
      "  var t: i64 = 0;\n"
      "  for const x in 10..12 { val v := nothing(); look(&v); t = t + x; }\n"
      "  val w := nothing();\n"
      "  exit(t as i32);\n"
      "}\n";
  // The cells the function declares, one a line ("c3: 8, 8").
  auto cells = [](const std::string& code) {
    size_t n = 0;
    for (size_t at = 0; at < code.size(); at = code.find('\n', at) + 1) {
      if (code[at] == 'c' && code.find(':', at) < code.find(' ', at)) ++n;
      if (code.find('\n', at) == std::string::npos) break;
    }
    return n;
  };
  lowered kept(text, lowering{.keep_locals = true});
  ASSERT_EQ(kept.notes(), "");
  // `t`, `x` twice and `v` twice, each copy of `v` a cell of its own rather
  // than one temporary cell for its reference; `w` is never taken.
  EXPECT_EQ(cells(kept.code("main")), 5u) << kept.code("main");
  kept.verify_all();
}

// Where every local with words is in a cell, a keep summary keeps no spots
// for the locals of a body whose parameters carry no reference: the plan it
// leaves scans the body again, once it is read, and decides what a scan of
// its own decides.
TEST(StoragePlan, AKeptLocalsSummaryLeavesThePlanToAScanOfItsOwn) {
  const char* text =
      "def nothing(): void {}\n"
      "def look(r: &void): void {}\n"
      "def get(r: &i64): i64 { return r; }\n"
      "def g(n: i64): i64 {\n"
      "  var x: i64 = n; val r: &i64 = &x;\n"
      "  val v := nothing(); look(&v); val w := nothing();\n"
      "  return get(r);\n"
      "}\n"
      "def main(): void { exit(g(3) as i32); }\n";
  lowered kept(text, lowering{.keep_locals = true});
  ASSERT_EQ(kept.notes(), "");
  kept.verify_all();
  const uint64_t key = uint64_t(kept.decl("g")) << 32;
  kept.lw->plan_digests.erase(key);
  kept.lw->summary_scan(kept.decl("g"), 0);
  ASSERT_EQ(kept.lw->plan_digests.count(key), 1u);
  uint32_t id = id_of(kept, "g");
  scanned w(kept, id);
  emitter e = emitter::new_(*kept.lw, id);
  e.plan_function(w.shape.decl, w.shape.params, w.shape.type, w.shape.body);
  EXPECT_EQ(kept.lw->plan_digests.count(key), 0u);
  EXPECT_EQ(cell_names(kept.lw->checker, e), "");
  e.planned_cell(w.shape.body);
  EXPECT_EQ(cell_names(kept.lw->checker, e), "x v");
  w.scan_all(*kept.lw);
  plan_digest own = plan_digest::of(w.scan);
  ASSERT_EQ(own.decided.size(), 2u);
  EXPECT_FALSE(e.waiting.rescans);
  EXPECT_EQ(e.waiting.raised, own.raised);
  EXPECT_EQ(e.waiting.decided, own.decided);
}

// Both ways of storing locals compute the same results.
TEST(StoragePlan, ProgramsRunTheSameWithEveryLocalInACell) {
  const char* text =
      "def get(r: &i64): i64 { return r; }\n"
      "def bump(r: &mut i64): void { r = r + 1; }\n"
      "def f(n: i64): i64 {\n"
      "  var x: i64 = n; var a: i64[3]; a[0] = n; a[1] = 2; a[2] = 3; var t: i64 = 0;\n"
      "  bump(&mut x); bump(&mut a[1]);\n"
      "  for e in a { t = t + e; }\n"
      "  val l := def(k: i64): i64 => k + x;\n"
      "  x = x * 2;\n"
      "  return t + l(get(&x));\n"
      "}\n"
      "def main(): void {}\n";
  lowered plan(text, lowering{.everything = true});
  lowered cells(text, lowering{.locals_in_cells = true, .everything = true});
  ASSERT_EQ(plan.notes(), "");
  for (uint64_t n : {0u, 1u, 7u, 100u}) {
    SCOPED_TRACE(n);
    lowered::outcome a = plan.run("f", {n}), b = cells.run("f", {n});
    EXPECT_EQ(a.stop, halt::none);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.value, n + 6 + 4 * (n + 1));
  }
}

TEST(KeepSummaries, WhatAFunctionDoesWithItsReferences) {
  lowered p(
      "struct holder { var r: &i64; }\n"
      "var saved: *i64;\n"
      "def keep(r: &i64): void { saved = &r as *i64; }\n"
      "def give(r: &i64): &i64 { return r; }\n"
      "def reads(r: &i64): i64 { return r + 1; }\n"
      "def inside(h: holder): void { saved = &h.r as *i64; }\n"
      "def passes(h: holder): &i64 { return h.r; }\n"
      "def scalars(a: i64, b: i64): i64 { var x: i64 = a; saved = &x as *i64; return reads(&x) + b; }\n"
      "def second(k: i64, r: &i64): void { saved = &r as *i64; }\n"
      "def between(h: holder, k: i64, r: &i64): &i64 { if k == 0 { return h.r; } return r; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  // A kept object keeps what it holds.
  EXPECT_EQ(masks(lw.keeps_of(p.decl("keep"), 0)), "kept 1 given 0 reached 1 passed 0");
  // What the returned reference leads to comes back with it.
  EXPECT_EQ(masks(lw.keeps_of(p.decl("give"), 0)), "kept 0 given 1 reached 0 passed 1");
  EXPECT_EQ(masks(lw.keeps_of(p.decl("reads"), 0)), "kept 0 given 0 reached 0 passed 0");
  EXPECT_EQ(masks(lw.keeps_of(p.decl("inside"), 0)), "kept 0 given 0 reached 1 passed 0");
  EXPECT_EQ(masks(lw.keeps_of(p.decl("passes"), 0)), "kept 0 given 0 reached 0 passed 1");
  // Parameters that carry no reference are neither kept nor handed back,
  // whatever the body does with its own locals, and do not hide those that do.
  EXPECT_EQ(masks(lw.keeps_of(p.decl("scalars"), 0)), "kept 0 given 0 reached 0 passed 0");
  EXPECT_EQ(masks(lw.keeps_of(p.decl("second"), 0)), "kept 2 given 0 reached 2 passed 0");
  EXPECT_EQ(masks(lw.keeps_of(p.decl("between"), 0)), "kept 0 given 4 reached 0 passed 5");
  EXPECT_EQ(lw.keeps_of(0, 0), keeping::all());
}

TEST(KeepSummaries, RecursiveGroupsSettleTogetherOrRunOutOfBudget) {
  const char* text =
      "def a(r: &i64, k: i64): &i64 { if k == 0 { return r; } return b(r, k - 1); }\n"
      "def b(r: &i64, k: i64): &i64 { return a(r, k); }\n"
      "def main(): void {}\n";
  lowered p(text, lowering{.everything = true}, false);
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(masks(p.lw->keeps_of(p.decl("b"), 0)), "kept 0 given 1 reached 0 passed 1");
  EXPECT_EQ(masks(p.lw->keeps_of(p.decl("a"), 0)), "kept 0 given 1 reached 0 passed 1");
  EXPECT_TRUE(p.lw->pending.empty());
  lowered tight(text, lowering{.everything = true}, false);
  tight.lw->rescan_budget = 1;
  EXPECT_EQ(tight.lw->keeps_of(tight.decl("a"), 0), keeping::all());
  EXPECT_EQ(tight.lw->keeps_of(tight.decl("b"), 0), keeping::all());
}

TEST(KeepSummaries, ParametersFromTheSixtySecondOnAreKept) {
  std::string params, args;
  for (int i = 0; i < 70; ++i) {
    if (i != 0) {
      params.append(", ");
      args.append(", ");
    }
    params.append("p").append(std::to_string(i)).append(": &i64");
    args.append(i == 65 ? "&x" : i == 3 ? "&y" : "&z");
  }
  lowered p("def wide(" + params + "): void {}\n" + "def f(): void { var x: i64 = 1; var y: i64 = 2; var z: i64 = 3; wide(" +
                args + "); }\n" + "def main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  keeping k = p.lw->keeps_of(p.decl("wide"), 0);
  EXPECT_EQ(masks(k), "kept 0 given 0 reached 0 passed 0");
  checked& q = p.lw->checker;
  scanned w(p, id_of(p, "f"));
  w.scan_all(*p.lw);
  flow& graph = w.scan.graph;
  graph.solve();
  graph.settle();
  auto reach_of = [&](std::string_view local) {
    for (const spot& sp : graph.spots)
      if (sp.kind == spot_kind::local && q.name_text(q.node_name(sp.node)) == local) return sp.reach;
    return reach::stays;
  };
  EXPECT_EQ(reach_of("x"), reach::kept);
  EXPECT_EQ(reach_of("y"), reach::stays);
}

// A long chain of calls is summarized without nesting a scan per call on
// the host stack.
TEST(KeepSummaries, LongCallChainsDoNotOverflowTheStack) {
  const std::string text = call_chain(3000);
  lowered p(text, lowering{}, false);
  ASSERT_EQ(p.notes(), "");
  on_small_stack([&] { p.lw->compile(); });
  EXPECT_EQ(p.problems(), "");
  EXPECT_NE(p.find("f2999"), nullptr);
  EXPECT_TRUE(p.lw->pending.empty());
}

}  // namespace
}  // namespace compiler::emitter_test
