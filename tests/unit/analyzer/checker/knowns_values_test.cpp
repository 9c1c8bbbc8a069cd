// Values known of expressions, read from parsed programs. Where a test needs
// what expression checking records (a node's type, what a name refers to, an
// implicit conversion), it records that itself.
#include <gtest/gtest.h>

#include <cmath>

#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/lookup.h"
#include "fixture.h"

namespace analyzer {
namespace {

using checker_test::decl_named;

// Parses and checks one source text and keeps the checker beside it. The base is built first,
// because `checked()` reads the program it holds. The constructor then selects the table of unit
// 0, the table the helpers below read their node numbers from.
struct program : checker_test::one_file {
  checker c;
  explicit program(std::string_view text) : one_file(text), c(checked()) { c.use_table(c.units[0].table); }
  // The initializer of a top-level constant or variable.
  u32 init(std::string_view name) { return c.record_in(decl_named(c, name), ri::variable::init); }
  // `want` is the type the value is asked for as, and 0 asks for no particular type. The result is
  // an id into the checker's known values, with 0 meaning that no value is known.
  u32 value(std::string_view name, u32 want = 0) { return known_of(c, init(name), want, 0); }
  std::string text(u32 id) {
    std::string out;
    describe_known(c, id, out, 0);
    return out;
  }
  // Turns the id 0 into "none", so an expectation compares one string whether or not there is a
  // value.
  std::string text_of(std::string_view name, u32 want = 0) {
    u32 k = value(name, want);
    return k == 0 ? "none" : text(k);
  }
  // The reference points into the checker's own table, so read it at once, as the tests here do,
  // rather than holding it while further values are made.
  const known& at(u32 id) { return c.consts.knowns[id]; }
  // The type a struct, union or enum of that name declares.
  u32 named(std::string_view name) {
    // A name may be declared more than once, so this goes through its declarations in turn,
    // passing over those that do not nest others, such as a constant. `decl_named` giving 0 means
    // that there are no more, which ends the loop.
    for (u32 i = 0;; ++i) {
      u32 d = decl_named(c, name, i);
      if (d == 0 || c.decls.nests(d)) return d == 0 ? 0 : c.decls.types[d];
    }
  }
  // The first node of a kind at or after a node.
  u32 find(nk kind, u32 from) {
    // The scan includes `from` itself, so a caller looking for the next node of a kind passes the
    // last one found plus one. Searches start at 1, as 0 is the answer for no such node.
    for (u32 n = from; n < c.syn().node_kinds.length(); ++n)
      if (c.kind_of(n) == kind) return n;
    return 0;
  }
};

TEST(KnownValues, Literals) {
  program p(
      "const sum := 1 + 2 * 3;\n"
      "const big := 18446744073709551616;\n"
      "const top := 18446744073709551615;\n"
      "const hex := 0xFFu;\n"
      "const half := 0.5;\n"
      "const minus := -0.5;\n"
      "const ch := '\\x41';\n"
      "const yes := true;\n"
      "const word := \"a\\tb\";\n"
      "const nothing := null;\n"
      "const second := \"abc\"[1];\n"
      "const past := \"abc\"[3];\n"
      "const length := \"abc\".length;\n"
      "const same := \"ab\" == \"ab\";\n"
      "const differ := \"ab\" != \"ab\";\n"
      "const cut := 7 / 0;\n"
      "const pick := true ? 1 : 2;\n"
      "const real_pick := 1.0 ? 1 : 2;\n"
      "const list := [1, 2, 3];\n"
      "const single := 1.0000000596046447753906250001f;\n");
  EXPECT_EQ(p.text_of("sum"), "7");
  // 18446744073709551616 is 2^64, one more than 64 bits hold, so it has no integer value, but
  // wanted as an `f64` it is a real. `top` is one less and still fits.
  EXPECT_EQ(p.text_of("big"), "none");
  EXPECT_EQ(p.text_of("big", bt::float64), "18446744073709551616.0");
  EXPECT_EQ(p.text_of("top"), "18446744073709551615");
  EXPECT_EQ(p.text_of("hex"), "255");
  EXPECT_EQ(p.text_of("half"), "0.5");
  EXPECT_EQ(p.text_of("minus"), "-0.5");
  EXPECT_EQ(p.text_of("ch"), "65");
  EXPECT_EQ(p.text_of("yes", bt::boolean), "true");
  EXPECT_EQ(p.text_of("word"), "\"a\\tb\"");
  EXPECT_EQ(p.text_of("nothing"), "null");
  EXPECT_EQ(p.text_of("second"), "98");
  // The index 3 equals the length of "abc", and no terminating zero is read there. Index 1 gives
  // `b`, which is 98.
  EXPECT_EQ(p.text_of("past"), "none");
  EXPECT_EQ(p.text_of("length"), "3");
  EXPECT_EQ(p.text_of("same", bt::boolean), "true");
  EXPECT_EQ(p.text_of("differ"), "false");
  EXPECT_EQ(p.text_of("cut"), "none");
  EXPECT_EQ(p.text_of("pick"), "1");
  // A real condition selects the second branch here, although 1.0 is not zero.
  EXPECT_EQ(p.text_of("real_pick"), "2");
  // A real wanted as an `f32` is rounded once, from its text.
  u32 single = p.value("single", bt::float32);
  // The text lies just above 1 + 2^-24, the midpoint between 1.0 and the next `f32`, 0x1.000002p0.
  // Rounded to an `f64` first, the final digits would be lost, leaving the exact midpoint, which
  // then rounds to even, to 1.0. Only a single rounding gives the upper neighbour.
  EXPECT_EQ(real_of(p.at(single).value), static_cast<double>(0x1.000002p0f));
  // The array's elements take the element type of its recorded type.
  u32 list = p.init("list");
  u32 three = p.c.types.fixed(bt::uint8, 3);
  // The recorded type is what makes this a `u8` array, since the literal's own text says nothing
  // of its element type.
  p.c.set_type(list, three);
  u32 k = p.value("list");
  ASSERT_NE(k, 0u);
  EXPECT_EQ(p.text(k), "[1, 2, 3]");
  EXPECT_EQ(p.at(k).of, three);
  EXPECT_EQ(p.at(known_part(p.c, k, 2)).of, u32(bt::uint8));
  // Wanted as a type, a value is retyped; a wanted float makes a real.
  u32 sum = p.value("sum", bt::float64);
  // The kind is asserted first, because `real_of` reads the value as a real and would make
  // nonsense of an integer's bits.
  ASSERT_EQ(p.at(sum).kind, kk::real);
  EXPECT_EQ(real_of(p.at(sum).value), 7.0);
}

TEST(KnownValues, RecordedConstantsAndConversions) {
  program p(
      "union either { var r: f64; var n: i32; }\n"
      "const five := 5;\n"
      "const six := 6;\n");
  checker& c = p.c;
  // A constant recorded on the node wins over reading its text.
  u32 five = p.init("five");
  // 50 differs from the 5 in the text, so the result shows which of the two was used.
  c.set_value(five, constant{50, false, false});
  EXPECT_EQ(p.text_of("five"), "50");
  // An `i32` converted to `i64` gives an `i64`.
  u32 six = p.init("six");
  c.set_type(six, bt::int32);
  c.set_convert(six, bt::int64);
  u32 k = p.value("six");
  EXPECT_EQ(p.at(k).of, u32(bt::int64));
  EXPECT_EQ(p.at(k).value.word, 6u);
  // Converted to a union, the value is held in the field of its type.
  u32 either = p.named("either");
  // This replaces the conversion to `i64`, while the node's own type stays `i32`. That type
  // chooses the field: `r` is an `f64`, so the value goes to `n`, though `n` comes second.
  c.set_convert(six, either);
  k = p.value("six");
  ASSERT_EQ(p.at(k).kind, kk::held);
  EXPECT_EQ(p.at(k).of, either);
  // For a held value the word is the index of the field, here 1 for `n`. The value itself is part
  // 0.
  EXPECT_EQ(p.at(k).value.word, 1u);
  EXPECT_EQ(p.text(k), "either{ n = 6 }");
  EXPECT_EQ(p.at(known_part(c, k, 0)).of, u32(bt::int32));
}

TEST(KnownValues, NamesAndDepth) {
  std::string text =
      "def f(): void { const x := 5; var y := 6; val a := x; val b := y; }\n"
      "def g(): void {}\n"
      "const c0 := 1;\n";
  // Each constant names the one before, so reading `cN` takes N steps to reach the literal of
  // `c0`.
  for (int i = 1; i <= 34; ++i) text += "const c" + std::to_string(i) + " := c" + std::to_string(i - 1) + ";\n";
  text += "const fn := g;\nconst at := &c0;\n";
  program p(text);
  checker& c = p.c;
  // Names refer to what expression checking found; with no constant
  // recorded on them, each name is followed to its declaration.
  for (int i = 1; i <= 34; ++i) {
    u32 name = p.init("c" + std::to_string(i));
    c.set_ref(name, decl_named(c, "c" + std::to_string(i - 1)));
    // Without the flag the name cannot answer from a value recorded on it, so the whole chain has
    // to be walked and its depth counts.
    c.clear_flag(name, rf::known);
  }
  EXPECT_EQ(p.text_of("c1"), "1");
  // `c32` follows 32 names and still gets the value; `c33` needs one more and gets none. The limit
  // bounds how deep the walk goes.
  EXPECT_EQ(p.text_of("c32"), "1");
  EXPECT_EQ(p.text_of("c33"), "none");
  c.set_ref(p.init("fn"), decl_named(c, "g"));
  EXPECT_EQ(p.text_of("fn"), "g");
  u32 at = p.init("at");
  c.set_ref(c.left_of(at), decl_named(c, "c0"));
  EXPECT_EQ(p.text_of("at"), "&c0");
  // Locals: a `const` one with its initializer, a `var` one without a value.
  // The body's nodes are made before the function's own, so they come first.
  u32 body = p.find(nk::variable, 1);
  ASSERT_NE(body, 0u);
  // In order of nodes these are the four variables of `f` as written: `x`, `y`, `a` and `b`. The
  // assertion below checks that the first is the `const` one.
  u32 x = body, y = p.find(nk::variable, x + 1), a = p.find(nk::variable, y + 1), b = p.find(nk::variable, a + 1);
  ASSERT_TRUE(c.node_has(x, nf::constant));
  // The high bit marks the reference as one to a local, given by its declaring node. Without it
  // the number would be taken for a declaration's id, as in the calls above.
  c.set_ref(c.record(a, ri::variable::init), 0x80000000u | x);
  c.set_ref(c.record(b, ri::variable::init), 0x80000000u | y);
  u32 k = known_of(c, c.record(a, ri::variable::init), bt::int32, 0);
  ASSERT_NE(k, 0u);
  EXPECT_EQ(p.text(k), "5");
  EXPECT_EQ(p.at(k).of, u32(bt::int32));
  // `y` is written with the initializer 6, but a `var` may change later, so its initializer tells
  // nothing certain about its value.
  EXPECT_EQ(known_of(c, c.record(b, ri::variable::init), 0, 0), 0u);
}

TEST(KnownValues, ParametersMakeSymbolicValues) {
  program p(
      "struct box<const N: int> {}\n"
      "const next := N + 1;\n"
      "const choose := N ? 1 : 2;\n"
      "const wide := N as i8;\n"
      "const flip := -N;\n");
  checker& c = p.c;
  u32 n_type = c.decls.types[decl_named(c, "N")];
  // `binds_type` tells the reference to a type, here the one standing for the parameter `N`, from
  // a reference to a declaration.
  auto refer = [&](u32 node) { c.set_ref(node, binds_type | n_type); };
  refer(c.left_of(p.init("next")));
  refer(c.left_of(p.init("choose")));
  refer(c.left_of(p.init("wide")));
  refer(c.left_of(p.init("flip")));
  u32 next = p.value("next");
  ASSERT_EQ(p.at(next).kind, kk::binary);
  EXPECT_EQ(p.text(next), "N + 1");
  // Comparing ids is enough, as the same parameter gives the same known value each time it is
  // asked for.
  EXPECT_EQ(known_part(c, next, 0), constant_known(c, n_type));
  u32 choose = p.value("choose");
  // With `N` unknown neither branch can be chosen, so the value only remembers the expression it
  // came from.
  ASSERT_EQ(p.at(choose).kind, kk::opaque);
  EXPECT_EQ(p.at(choose).node, p.init("choose"));
  c.set_type(p.init("wide"), bt::int8);
  u32 wide = p.value("wide");
  ASSERT_EQ(p.at(wide).kind, kk::cast);
  EXPECT_EQ(p.text(wide), "N as i8");
  EXPECT_EQ(p.text_of("flip"), "-N");
}

TEST(KnownValues, Casts) {
  program p("enum e { a, b }\n");
  checker& c = p.c;
  // Wraps the number as an `f64` or an `i64`, by whether it is floating, so each row starts from a
  // typed value.
  auto convert = [&](constant v, u32 type) {
    u32 k = known_convert(c, known_number(c, v, v.floating ? u32(bt::float64) : u32(bt::int64)), type);
    if (k == 0) return std::string("none");
    return p.text(k);
  };
  constant nan = real_constant(std::nan(""));
  // Integers wrap while reals saturate: 300 as a `u8` keeps its low eight bits, 300 - 256 = 44,
  // but 256.0 stops at 255. Reals drop their fraction towards zero, so -3.7 gives -3, and a NaN
  // gives 0. The second argument of `integer_of` is the sign, so `integer_of(3, true)` is -3.
  struct {
    constant v;
    u32 type;
    const char* text;
  } cases[] = {
      {integer_of(300, false), bt::uint8, "44"},
      {real_constant(3.7), bt::int32, "3"},
      {real_constant(-3.7), bt::int32, "-3"},
      {real_constant(-1.5), bt::uint8, "0"},
      {real_constant(1e10), bt::int32, "2147483647"},
      {real_constant(-1e10), bt::int32, "-2147483648"},
      {real_constant(1e30), bt::uint64, "18446744073709551615"},
      {real_constant(-1e30), bt::int64, "-9223372036854775808"},
      {real_constant(255.9), bt::uint8, "255"},
      {real_constant(256.0), bt::uint8, "255"},
      {nan, bt::int16, "0"},
      {integer_of(3, true), bt::float32, "-3.0"},
      {real_constant(0.1), bt::float32, "0.10000000149011612"},
      {integer_of(1, false), bt::boolean, "true"},
  };
  for (const auto& k : cases) EXPECT_EQ(convert(k.v, k.type), k.text) << k.text;
  u32 e = p.named("e");
  // Converted to an enum, a number is shown as the member with that value: `a` is 0, so 1 is `b`.
  u32 one = known_convert(c, known_number(c, integer_of(1, false), bt::int64), e);
  EXPECT_EQ(p.text(one), "e::b");
  EXPECT_EQ(p.at(one).of, e);
  known t;
  t.kind = kk::text;
  EXPECT_EQ(known_convert(c, c.intern_known(t, {}, "x"), bt::int32), 0u);
  // No value converts to no value, so a caller may pass on a failed result unchecked.
  EXPECT_EQ(known_convert(c, 0, bt::int32), 0u);
}

TEST(KnownValues, StructLiteralsAndZeroValues) {
  program p(
      "struct point { var x: int; var y: int = 7; }\n"
      "struct holder { var r: &int; }\n"
      "union either { var n: int; var r: f64; }\n"
      "const twice := point{ x = 1, x = 2 };\n"
      "const given := point{ y = 3 };\n"
      "const ordered := point{ 4, 5 };\n"
      "const unknown := point{ z = 1 };\n"
      "const too_many := point{ 1, 2, 3 };\n"
      "const held := either{ r = 1.5 };\n"
      "const r := 2.5;\n"
      "const unnamed := either{ r };\n"
      "const bare := holder{};\n");
  checker& c = p.c;
  u32 point = p.named("point"), either = p.named("either"), holder = p.named("holder");
  for (const char* name : {"twice", "given", "ordered", "unknown", "too_many"}) c.set_type(p.init(name), point);
  c.set_type(p.init("held"), either);
  c.set_type(p.init("unnamed"), either);
  c.set_type(p.init("bare"), holder);
  // The last value given for a field wins, so `x` is 2. A field left out takes its default, 7 for
  // `y`, and only without one its zero, as `x` does in `given`.
  EXPECT_EQ(p.text_of("twice"), "point{ x = 2, y = 7 }");
  EXPECT_EQ(p.text_of("given"), "point{ x = 0, y = 3 }");
  EXPECT_EQ(p.text_of("ordered"), "point{ x = 4, y = 5 }");
  EXPECT_EQ(p.text_of("unknown"), "none");
  EXPECT_EQ(p.text_of("too_many"), "none");
  EXPECT_EQ(p.text_of("held"), "either{ r = 1.5 }");
  EXPECT_EQ(p.text_of("unnamed"), "none");
  // `r` is a reference, which has no zero value, so leaving it out leaves the whole struct without
  // a value.
  EXPECT_EQ(p.text_of("bare"), "none");
  EXPECT_EQ(field_index(c, point, c.nms->intern("y")), 1u);
  // 0xFFFFFFFF means no such field, since 0 is a valid index. A type without fields answers the
  // same.
  EXPECT_EQ(field_index(c, point, c.nms->intern("z")), 0xFFFFFFFFu);
  EXPECT_EQ(field_index(c, bt::int32, c.nms->intern("y")), 0xFFFFFFFFu);
  // Zero values.
  auto zero = [&](u32 type) {
    u32 k = known_zero(c, type, 0);
    return k == 0 ? std::string("none") : p.text(k);
  };
  EXPECT_EQ(zero(c.types.fixed(bt::boolean, 3)), "[false, false, false]");
  EXPECT_EQ(zero(c.types.pointer(bt::int32, false)), "null");
  EXPECT_EQ(zero(point), "point{ x = 0, y = 7 }");
  // A union's zero holds its first field, `n`, set to zero.
  EXPECT_EQ(zero(either), "either{ n = 0 }");
  EXPECT_EQ(zero(holder), "none");
  EXPECT_EQ(zero(c.types.reference(bt::int32, false)), "none");
  EXPECT_EQ(zero(c.types.function(bt::void_type, {}, false)), "none");
  EXPECT_EQ(zero(bt::float64), "0.0");
}

TEST(KnownValues, ValuesOfAnotherFile) {
  fixture::program f;
  f.file("a.quorel", "const x := y;\n");
  f.file("b.quorel", "const y := 40 + 2;\n");
  checker c = f.checked();
  // The walk starts in the table of `a.quorel`, while the initializer of `y` belongs to the other
  // file's table.
  c.use_table(c.units[0].table);
  u32 x = c.record_in(decl_named(c, "x"), ri::variable::init);
  c.set_ref(x, decl_named(c, "y"));
  u32 k = known_of(c, x, bt::int16, 0);
  ASSERT_NE(k, 0u);
  EXPECT_EQ(c.consts.knowns[k].value.word, 42u);
  EXPECT_EQ(c.consts.knowns[k].of, u32(bt::int16));
  // Reading `y` needs the other file's nodes, and afterwards the checker must be back where it
  // was, or the caller's node numbers would be looked up in the wrong table.
  EXPECT_EQ(c.at.file, 0u);
  EXPECT_EQ(c.at.table, c.units[0].table);
}

TEST(KnownValues, ZeroValuesThatNeverEndGiveNone) {
  // Each default builds the other type, whose zero needs the first again.
  program p(
      "struct a { var b: b = b{}; }\n"
      "struct b { var a: a; }\n");
  checker& c = p.c;
  u32 b_type = p.named("b");
  // The first construct node is the `b{}` in the default of `a`. Its type has to be recorded for
  // the default to lead into `b`, and so back to `a`.
  c.set_type(p.find(nk::construct, 1), b_type);
  EXPECT_EQ(known_zero(c, p.named("a"), 0), 0u);
  // Giving up part way must still unwind the count, just as finishing does.
  EXPECT_EQ(c.depths.known_nesting, 0u);
}

}  // namespace
}  // namespace analyzer
