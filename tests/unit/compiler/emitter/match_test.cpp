// `match` on the results the checker gives elsewhere: arms and patterns in
// written order, `else`, a value that fits no arm, and the statement form.
#include <cstring>

#include "stand_in.h"

namespace compiler::emitter_test {
namespace {

using machine::halt;

// Fills the results of `match v { ... }` in each function: the subject and
// name patterns as the checked names before it, number patterns and bodies
// as known `i64`s.
void stand_in_matches(lowered& p) {
  stand_in s(p);
  checked& q = p.lw->checker;
  std::vector<uint32_t> names = p.nodes(nk::name);
  // The checked name of the text nearest before the node.
  auto before = [&](uint32_t node, std::string_view text) {
    uint32_t found = 0;
    for (uint32_t n : names)
      if (n < node && q.text_of(n) == text && q.type_at(n) != 0) found = n;
    return found;
  };
  for (nk kind : {nk::match_value, nk::match_stmt}) {
    for (uint32_t m : p.nodes(kind)) {
      if (kind == nk::match_value) s.typed(m, bt::int64);
      s.same(before(m, q.text_of(q.left_of(m))), q.left_of(m));
      uint32_t arms = q.right_of(m);
      for (uint32_t a = 0; a < q.run_length(arms); ++a) {
        uint32_t arm = q.run_at(arms, a);
        uint32_t patterns = q.left_of(arm);
        for (uint32_t k = 0; patterns != 0 && k < q.run_length(patterns); ++k) {
          uint32_t pattern = q.run_at(patterns, k);
          if (q.node_kind(pattern) == nk::name)
            s.same(before(m, q.text_of(pattern)), pattern);
          else
            s.known(pattern, bt::int64, std::stoull(std::string(q.text_of(pattern))));
        }
        uint32_t body = q.right_of(arm);
        if (q.node_kind(body) == nk::number) s.known(body, bt::int64, std::stoull(std::string(q.text_of(body))));
      }
    }
  }
}

// Fills the results of every `match`, then lowers the program whole.
void lower_matches(lowered& p, std::string_view notes = "") {
  ASSERT_EQ(p.notes(), notes);
  stand_in_matches(p);
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
}

TEST(Match, ValuesTestArmsAndPatternsInOrder) {
  lowered p(
      "def f(n: i64): i64 {\n"
      "  val a: i64 = n;\n"
      "  return match n { 1 => 10, 2, 3 => 20, 1 => 99, else => 30, 4 => 40, };\n"
      "}\n"
      "def g(n: i64): i64 {\n"
      "  val a: i64 = n;\n"
      "  return match n { 1 => 10, 2 => 20, };\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // The checker refuses `g`'s value match without `else`; lowered anyway,
  // a value that fits no arm stops the program.
  lower_matches(p, "arms: A match used as a value handles every case, or ends with `else`.\n");
  struct row {
    const char* function;
    uint64_t n;
    halt stop;
    uint64_t value;
  } rows[] = {
      {"f", 1, halt::none, 10}, {"f", 2, halt::none, 20}, {"f", 3, halt::none, 20},
      // Arms after `else` are never reached.
      {"f", 4, halt::none, 30}, {"f", 7, halt::none, 30},
      {"g", 2, halt::none, 20},
      // A value that fits no arm of a match without `else` stops the program.
      {"g", 5, halt::not_member, 0},
  };
  for (const row& r : rows) {
    auto out = p.run(r.function, {r.n});
    EXPECT_EQ(out.stop, r.stop) << r.function << "(" << r.n << ")";
    EXPECT_EQ(out.value, r.value) << r.function << "(" << r.n << ")";
  }
  // The second pattern of an arm is tested in a block of its own.
  std::string code = p.code("f");
  EXPECT_EQ(lines_from(code, "b0(", 12),
            "b0(v0: i64):\n  v1 = iconst 1\n  v2 = eq v0, v1\n  branch v2, b7, b1\n"
            "b1:\n  v3 = iconst 2\n  v4 = eq v0, v3\n  branch v4, b6, b2\n"
            "b2:\n  v5 = iconst 3\n  v6 = eq v0, v5\n  branch v6, b6, b3\n")
      << code;
  EXPECT_EQ(code.find("iconst 40"), std::string::npos) << code;
  EXPECT_NE(p.code("g").find("trap not_member"), std::string::npos);
}

TEST(Match, WithoutChecksAValueFittingNoArmIsUnreachable) {
  lowered p("def g(n: i64): i64 {\n  val a: i64 = n;\n  return match n { 1 => 10, };\n}\ndef main(): void {}\n",
            lowering{.everything = true}, false);
  stand_in_matches(p);
  p.c->checks_off = true;
  p.lw->compile();
  std::string code = p.code("g");
  EXPECT_EQ(code.find("trap"), std::string::npos) << code;
  EXPECT_NE(code.find("unreachable"), std::string::npos) << code;
  p.verify_all();
}

TEST(Match, AStatementFittingNoArmGoesOn) {
  lowered p(
      "def h(n: i64): i64 {\n"
      "  var t: i64 = 1;\n"
      "  if n < 0 { t = 5; }\n"
      "  match n { 2 => { t = 5; } }\n"
      "  return t;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  ASSERT_EQ(p.notes(), "");
  stand_in_matches(p);
  std::vector<uint32_t> assigns = p.nodes(nk::assign);
  stand_in(p).same(assigns.at(0), assigns.at(1));
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("h", {2}).value, 5u);
  EXPECT_EQ(p.run("h", {3}).value, 1u);
  p.verify_all();
}

TEST(Match, AUnionBindsTheFieldItHolds) {
  lowered p(
      "union opt { var none: bool; var some: i64; }\n"
      "def f(o: opt): i64 { val q: opt = o; return match o { some(x) => x, none => 0, }; }\n"
      "def g(n: i64): i64 { var o: opt; if n > 0 { o.some = n; } else { o.none = true; } return f(o); }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  ASSERT_EQ(p.notes(), "");
  stand_in s(p);
  checked& q = p.lw->checker;
  uint32_t m = p.nodes(nk::match_value).at(0);
  s.typed(m, bt::int64);
  uint32_t o = 0;
  for (uint32_t n : p.nodes(nk::name))
    if (q.text_of(n) == "o" && q.type_at(n) != 0 && o == 0) o = n;
  s.same(o, q.left_of(m));
  uint32_t arms = q.right_of(m);
  uint32_t some = q.run_at(q.left_of(q.run_at(arms, 0)), 0), none = q.run_at(q.left_of(q.run_at(arms, 1)), 0);
  uint32_t x = q.run_at(q.right_of(some), 0);
  s.refers(some, p.decl("some"));
  s.refers(none, p.decl("none"));
  s.typed(x, bt::int64);
  uint32_t body = q.right_of(q.run_at(arms, 0));
  s.typed(body, bt::int64);
  s.refers(body, ref_local | x);
  s.known(q.right_of(q.run_at(arms, 1)), bt::int64, 0);
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("g", {7}).value, 7u);
  EXPECT_EQ(p.run("g", {0}).value, 0u);
}

TEST(Match, ComparisonsByTheSubjectsType) {
  lowered p(
      "struct pt { var x: i64; }\n"
      "struct money { var c: i64; }\n"
      "def money::equals(&this, o: &money): bool { return this.c == o.c; }\n"
      "def fr(r: pt, s: pt): i64 { val a: pt = r; val b: pt = s; return match r { s => 1, else => 2, }; }\n"
      "def fm(r: money, s: money): i64 { val a: money = r; val b: money = s; return match r { s => 1, else => 2, }; }\n"
      "def ff(x: f64, y: f64): i64 { val a: f64 = x; val b: f64 = y; return match x { y => 1, else => 2, }; }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // The checker refuses `==` on a record without `equals`; lowered anyway,
  // it compares the layout.
  lower_matches(p, "operands: `pt` has no `==`: a struct or union compares by implementing `equatable`.\n");
  // A record without `equals` is compared by its layout, one with it by a
  // call with two immutable references, a real with `feq`.
  std::string record = p.code("fr");
  uint32_t pt = p.lw->layout_of(p.lw->checker.decl_type(p.decl("pt")));
  EXPECT_NE(record.find("= equal v6, v7, l" + std::to_string(pt) + "\n"), std::string::npos) << record;
  std::string method = p.code("fm");
  size_t call = method.find("= call f");
  ASSERT_NE(call, std::string::npos) << method;
  EXPECT_EQ(p.lw->program.functions[std::stoul(method.substr(call + 8))].name, "money::equals");
  EXPECT_NE(method.find("(v6, v7)"), std::string::npos) << method;
  EXPECT_NE(p.code("ff").find("= feq v0, v1"), std::string::npos) << p.code("ff");
  double same = 1.5, other = 2.5;
  uint64_t a = 0, b = 0;
  std::memcpy(&a, &same, 8);
  std::memcpy(&b, &other, 8);
  EXPECT_EQ(p.run("ff", {a, a}).value, 1u);
  EXPECT_EQ(p.run("ff", {a, b}).value, 2u);
}

TEST(Match, AClosingFieldBoundByValueMovesOutOfTheUnion) {
  lowered p(
      "struct file: owning { var fd: i64; }\n"
      "def file::close(&mut this): void { this.fd = 0; }\n"
      "union holder { var none: bool; var f: file; }\n"
      "def take(h: &mut holder): void { val a: &mut holder = h; match h { f(x) => {} else => {} } }\n"
      "def peek(h: &mut holder): void { val a: &mut holder = h; match h { f(&x) => {} else => {} } }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // The checker refuses taking the closing field out of what holds the
  // union; lowered anyway, the field moves into the name.
  ASSERT_EQ(p.notes(),
            "owned: `file` is closed where its scope ends, so the variable holding the union owns the field; name it "
            "by `&` or `&mut` rather than taking a copy of it.\n");
  stand_in s(p);
  checked& q = p.lw->checker;
  uint32_t file = q.decl_type(p.decl("file"));
  uint32_t h = 0;
  for (uint32_t m : p.nodes(nk::match_stmt)) {
    for (uint32_t n : p.nodes(nk::name))
      if (n < m && q.text_of(n) == "h" && q.type_at(n) != 0) h = n;
    s.same(h, q.left_of(m));
    uint32_t pattern = q.run_at(q.left_of(q.run_at(q.right_of(m), 0)), 0);
    s.refers(pattern, p.decl("f"));
    uint32_t bound = q.run_at(q.right_of(pattern), 0);
    if (q.node_kind(bound) == nk::reference) {
      s.typed(bound, q.reference_to(file, false));
      s.typed(q.left_of(bound), q.reference_to(file, false));
    } else {
      s.typed(bound, file);
    }
  }
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  const function* found = p.find("file::close");
  ASSERT_NE(found, nullptr);
  size_t close = static_cast<size_t>(found - p.lw->program.functions.data());
  std::string closing = "call f" + std::to_string(close) + "(";
  // By value: the field is cleared in the union and the name closes it.
  std::string moved = p.code("take");
  EXPECT_NE(moved.find("clear"), std::string::npos) << moved;
  EXPECT_NE(moved.find(closing), std::string::npos) << moved;
  // By reference: the union is left alone and nothing is closed.
  std::string looked = p.code("peek");
  EXPECT_EQ(looked.find("clear"), std::string::npos) << looked;
  EXPECT_EQ(looked.find(closing), std::string::npos) << looked;
}

}  // namespace
}  // namespace compiler::emitter_test
