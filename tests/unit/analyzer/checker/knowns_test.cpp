// Known values: interning, retyping, the text form and the types that stand
// for values in type arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/knowns/knowns.h"
#include "fixture.h"

namespace analyzer {
namespace {

using checker_test::decl_named;

constant pos(u64 v) { return {v, false, false}; }

struct program : checker_test::one_file {
  checker c;
  explicit program(std::string_view text = "") : one_file(text), c(checked()) {
    c.use_table(c.units[0].table);
  }
  std::string text(u32 id, u32 depth = 0) {
    std::string out;
    describe_known(c, id, out, depth);
    return out;
  }
  u32 real(double v, u32 type = bt::float64) { return known_number(c, real_constant(v), type); }
  u32 number(u64 v, u32 type = bt::int64, bool negative = false) {
    return known_number(c, integer_of(v, negative), type);
  }
  u32 named(std::string_view name) { return c.types.named(decl_named(c, name), {}); }
};

TEST(Knowns, InterningSharesEqualValuesOnly) {
  program p;
  checker& c = p.c;
  EXPECT_EQ(p.number(5), p.number(5));
  EXPECT_NE(p.number(5), p.number(5, bt::int32));
  EXPECT_NE(p.number(5), p.number(5, bt::int64, true));
  EXPECT_NE(p.real(0.0), p.real(-0.0));
  EXPECT_NE(c.value_known(real_constant(5.0)), c.value_known(pos(5)));
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(p.real(nan), p.real(nan));
  // A number that is zero is never negative, so both spellings are one value.
  EXPECT_EQ(p.number(0, bt::int64, true), p.number(0));
  // Bare constants share one id, apart from any typed value.
  EXPECT_EQ(c.value_known(pos(9)), c.value_known(pos(9)));
  EXPECT_EQ(c.consts.knowns[c.value_known(pos(9))].of, 0u);
  EXPECT_NE(c.value_known(pos(9)), p.number(9));
  // Every bare integer has one id, whether small enough to be kept by its
  // word or not, and asked first or again.
  for (u64 v : {0ull, 1ull, 9ull, 255ull, 256ull, 1000000ull, ~0ull}) {
    u32 id = c.value_known(pos(v));
    EXPECT_EQ(c.value_known(pos(v)), id) << v;
    EXPECT_EQ(c.consts.knowns[id].value, pos(v)) << v;
    EXPECT_EQ(c.consts.knowns[id].of, 0u) << v;
    if (v != 0) {
      EXPECT_NE(c.value_known({v, true, false}), id) << v;
    }
  }
  EXPECT_EQ(c.value_known({0, true, false}), c.value_known(pos(0)));
  // Values met lately are found again without the index: many of them
  // share a place there, and a real with an integer's bits is another value.
  for (u64 v = 1000; v < 3000; ++v) c.value_known(pos(v));
  for (u64 v = 1000; v < 3000; ++v) {
    u32 id = c.value_known(pos(v));
    ASSERT_EQ(c.consts.knowns[id].value, pos(v)) << v;
    constant same_bits{v, false, true};
    u32 real_id = c.value_known(same_bits);
    ASSERT_NE(real_id, id) << v;
    ASSERT_EQ(c.consts.knowns[real_id].value, same_bits) << v;
    ASSERT_EQ(c.consts.knowns[c.value_known({v, true, false})].value, constant({v, true, false})) << v;
    ASSERT_EQ(c.value_known(pos(v)), id) << v;
  }
  EXPECT_EQ(c.consts.knowns[c.value_known({7, true, false})].value, constant({7, true, false}));
  // Texts compare by their bytes; the empty text is a value too.
  known t;
  t.kind = kk::text;
  t.of = bt::untyped_text;
  u32 abc = c.intern_known(t, {}, "abc");
  EXPECT_EQ(c.intern_known(t, {}, "abc"), abc);
  EXPECT_NE(c.intern_known(t, {}, "abd"), abc);
  u32 empty = c.intern_known(t, {}, "");
  EXPECT_NE(empty, 0u);
  EXPECT_EQ(known_text(c, abc), "abc");
  EXPECT_EQ(known_text(c, empty), "");
  // Parts are compared in order.
  known f;
  f.kind = kk::fields;
  u32 one = p.number(1), two = p.number(2);
  u32 ab[] = {one, two}, ba[] = {two, one};
  u32 x = c.intern_known(f, ab, {});
  EXPECT_EQ(c.intern_known(f, ab, {}), x);
  EXPECT_NE(c.intern_known(f, ba, {}), x);
  ASSERT_EQ(known_count(c, x), 2u);
  EXPECT_EQ(known_part(c, x, 1), two);
  EXPECT_EQ(known_part(c, x, 2), 0u);
  EXPECT_EQ(known_count(c, 0), 0u);
}

TEST(Knowns, Retyping) {
  program p;
  checker& c = p.c;
  u32 big = p.number(16777217);
  u32 as_f32 = known_as(c, big, bt::float32);
  ASSERT_EQ(c.consts.knowns[as_f32].kind, kk::real);
  EXPECT_EQ(real_of(c.consts.knowns[as_f32].value), 16777216.0);
  EXPECT_EQ(c.consts.knowns[as_f32].of, u32(bt::float32));
  EXPECT_EQ(known_as(c, big, bt::int64), big);
  EXPECT_EQ(known_as(c, big, 0), big);
  EXPECT_EQ(known_as(c, 0, bt::int64), 0u);
  EXPECT_EQ(real_of(c.consts.knowns[p.number(3, bt::float64, true)].value), -3.0);
  EXPECT_EQ(real_of(c.consts.knowns[p.real(0.1, bt::float32)].value), static_cast<double>(0.1f));
  // Other kinds keep their parts and bytes under the new type.
  known t;
  t.kind = kk::text;
  t.of = bt::untyped_text;
  u32 hi = c.intern_known(t, {}, "hi");
  u32 moved = known_as(c, hi, bt::int8);
  EXPECT_NE(moved, hi);
  EXPECT_EQ(known_text(c, moved), "hi");
  EXPECT_EQ(c.consts.knowns[moved].of, u32(bt::int8));
}

TEST(Knowns, TextForms) {
  program p(
      "enum twice { a, b, c }\n"
      "struct empty {}\n"
      "struct point { var x: int; var y: int; }\n"
      "union either { var n: int; var r: float; }\n"
      "type flag = bool;\n");
  checker& c = p.c;
  EXPECT_EQ(p.text(0), "...");
  EXPECT_EQ(p.text(p.number(7, bt::int64, true)), "-7");
  EXPECT_EQ(p.text(p.number(~u64(0), bt::uint64)), "18446744073709551615");
  EXPECT_EQ(p.text(p.real(2.0)), "2.0");
  EXPECT_EQ(p.text(p.real(2.5)), "2.5");
  EXPECT_EQ(p.text(p.real(-0.0)), "-0.0");
  EXPECT_EQ(p.text(p.real(0.1)), "0.1");
  EXPECT_EQ(p.text(p.real(1e21)), "1e+21");
  EXPECT_EQ(p.text(p.real(std::numeric_limits<double>::infinity())), "inf");
  EXPECT_EQ(p.text(p.number(1, bt::boolean)), "true");
  EXPECT_EQ(p.text(p.number(0, bt::untyped_bool)), "false");
  // Through an alias of `bool`.
  EXPECT_EQ(p.text(p.number(2, p.named("flag"))), "true");
  known t;
  t.kind = kk::text;
  EXPECT_EQ(p.text(c.intern_known(t, {}, "a\"\n\x01\xE2\\\t\x7F")), "\"a\\\"\\n\\x01\xE2\\\\\\t\\x7F\"");
  // The first member with the value names it; a value no member has is a number.
  u32 e = p.named("twice");
  c.decl_values.set(decl_named(c, "c"), c.value_known(pos(1)));
  EXPECT_EQ(p.text(p.number(1, e)), "twice::b");
  c.decl_values.set(decl_named(c, "a"), c.value_known(pos(1)));
  EXPECT_EQ(p.text(p.number(1, e)), "twice::a");
  EXPECT_EQ(p.text(p.number(9, e)), "9");
  known f;
  f.kind = kk::fields;
  f.of = p.named("empty");
  EXPECT_EQ(p.text(c.intern_known(f, {}, {})), "empty{}");
  f.of = c.types.fixed(bt::int64, 0);
  EXPECT_EQ(p.text(c.intern_known(f, {}, {})), "[]");
  u32 xy[] = {p.number(1), p.number(2)};
  EXPECT_EQ(p.text(c.intern_known(f, xy, {})), "[1, 2]");
  f.of = p.named("point");
  EXPECT_EQ(p.text(c.intern_known(f, xy, {})), "point{ x = 1, y = 2 }");
  // A part past the struct's fields is written without a name.
  u32 xyz[] = {p.number(1), p.number(2), p.number(3)};
  EXPECT_EQ(p.text(c.intern_known(f, xyz, {})), "point{ x = 1, y = 2, 3 }");
  known h;
  h.kind = kk::held;
  h.of = p.named("either");
  h.value = pos(1);
  u32 half = p.real(0.5);
  EXPECT_EQ(p.text(c.intern_known(h, {&half, 1}, {})), "either{ r = 0.5 }");
  known n;
  n.kind = kk::null_lit;
  EXPECT_EQ(p.text(c.intern_known(n, {}, {})), "null");
  known fn;
  fn.kind = kk::address;
  fn.decl = decl_named(c, "point");
  EXPECT_EQ(p.text(c.intern_known(fn, {}, {})), "&point");
  known o;
  o.kind = kk::opaque;
  o.node = 3;
  EXPECT_EQ(p.text(c.intern_known(o, {}, {})), "...");
}

TEST(Knowns, SymbolicValuesAndTheirTypes) {
  program p("struct box<const N: int> {}\n");
  checker& c = p.c;
  u32 nd = decl_named(c, "N");
  ASSERT_NE(nd, 0u);
  u32 n_type = c.decls.types[nd];
  ASSERT_TRUE(is_constant_arg(c, n_type));
  EXPECT_EQ(constant_type(c, n_type), u32(bt::int64));
  u32 n = constant_known(c, n_type);
  ASSERT_EQ(c.consts.knowns[n].kind, kk::param);
  EXPECT_EQ(p.text(n), "N");
  // The parameter stands for its own value; retyped, a value type does.
  EXPECT_EQ(known_type(c, n), n_type);
  u32 n8 = known_as(c, n, bt::int8);
  u32 vt = known_type(c, n8);
  EXPECT_EQ(c.types.kind_of(vt), u8(ty::value));
  EXPECT_EQ(c.types.second_of(vt), n8);
  EXPECT_EQ(c.types.part_count(vt), 1u);
  EXPECT_EQ(c.types.part_at(vt, 0), n_type);
  EXPECT_EQ(constant_known(c, vt), n8);
  EXPECT_EQ(constant_type(c, vt), u32(bt::int8));
  // 1 + 2 * N, and the same nested past the depth of the text.
  known b;
  b.kind = kk::binary;
  b.op = tk::star;
  u32 two_n[] = {p.number(2), n};
  u32 product = c.intern_known(b, two_n, {});
  b.op = tk::plus;
  u32 one_plus[] = {p.number(1), product};
  u32 sum = c.intern_known(b, one_plus, {});
  EXPECT_EQ(p.text(sum), "1 + (2 * N)");
  EXPECT_TRUE(known_depends(c, sum));
  EXPECT_FALSE(known_depends(c, p.number(1)));
  std::vector<u32> params;
  known_params(c, sum, params, 0);
  EXPECT_EQ(params, std::vector<u32>{n_type});
  u32 deep = sum;
  for (int i = 0; i < 9; ++i) {
    u32 parts[] = {deep, p.number(1)};
    deep = c.intern_known(b, parts, {});
  }
  std::string t = p.text(deep);
  EXPECT_NE(t.find("..."), std::string::npos);
  EXPECT_EQ(t.find("N"), std::string::npos);
  known u;
  u.kind = kk::unary;
  u.op = tk::minus;
  u32 neg = c.intern_known(u, {&n, 1}, {});
  EXPECT_EQ(p.text(neg), "-N");
  known k;
  k.kind = kk::cast;
  k.of = bt::uint8;
  EXPECT_EQ(p.text(c.intern_known(k, {&neg, 1}, {})), "-N as u8");
  // A value type is written as its value.
  EXPECT_EQ(describe_type(c, known_type(c, p.number(4))), "4");
  EXPECT_EQ(operator_text(tk::lshift), "<<");
  EXPECT_EQ(operator_text(tk::assign), "?");
}

}  // namespace
}  // namespace analyzer
