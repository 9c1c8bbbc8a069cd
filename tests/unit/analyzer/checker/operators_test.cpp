/*
 * Tests how operators, casts and assignments are typed and folded, and which notes they make. Most
 * tests declare constants, let the constructor check the program, and compare the recorded type
 * and value of each initializer by name. Others walk the nodes of a function, or call single
 * functions of the checker with types taken from the program. Expected notes begin with a line of
 * the program text, so adding a declaration in front of others shifts the numbers below it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/resolve.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// A program checked whole; its notes are kept for `messages`.
struct program : fixture::program {
  checker c;
  explicit program(std::string_view text) {
    file("a.quorel", text);
    EXPECT_EQ(take_notes(notes), "");
    // The notes of adding the file were taken just before, so `messages` starts with those of this
    // check.
    c = checked();
    c.use_table(c.units[0].table);
  }
  // Takes the notes away as it reads them, so a second call gives just what came in between.
  std::string messages() { return take_notes(notes, &sources.front(), placed::line); }

  u32 decl(std::string_view name) {
    // The expectation does not stop the test: with an unknown name the caller goes on with 0 after
    // the failure is reported.
    u32 d = decl_named(c, name);
    EXPECT_NE(d, 0u) << name;
    return d;
  }
  u32 init(std::string_view name) { return c.record_in(decl(name), ri::variable::init); }
  // The type of the initializer as written in messages, "-" for none.
  std::string type_of(std::string_view name) {
    u32 t = c.type_at(init(name));
    return t == 0 ? "-" : describe_type(c, t);
  }
  // The initializer's value as text (`value_text`).
  std::string value_of(std::string_view name) { return value_text(c, init(name)); }
  // Checks, in source order, every node of the kinds inside the function.
  std::vector<u32> check_in(std::string_view function, std::initializer_list<nk> kinds) {
    // The checker has to be inside the function before its expressions are inferred, so that local
    // names and the result type are at hand. It is not put back afterwards.
    enter_decl(c, decl(function));
    std::vector<u32> out;
    const syntax& s = trees.front();
    // Node 0 stands for no node, so the walk starts at 1. It covers the whole file, not just the
    // function, so a program used here keeps these kinds of nodes out of its other declarations,
    // or they turn up in the list.
    for (u32 n = 1; n < s.node_kinds.length(); ++n)
      for (nk k : kinds)
        if (s.node_kinds[n] == k) {
          infer_expr(c, n);
          out.push_back(n);
        }
    return out;
  }
};

// Types are as `describe_type` writes them, "-" for none. Values are as `value_text` writes them:
// "none" for no known value, and "f:" with two decimals for a real. The pointers own nothing, so a
// described type passed by `c_str()` has to live until `expect_rows` returns, which a temporary
// within the call does.
struct row {
  const char* name;
  const char* type;
  const char* value;
};

void expect_rows(program& p, std::initializer_list<row> rows) {
  for (const row& r : rows) {
    EXPECT_EQ(p.type_of(r.name), r.type) << r.name;
    EXPECT_EQ(p.value_of(r.name), r.value) << r.name;
  }
}

}  // namespace

// Constants without a declared type stay untyped through an operator, while a typed side decides
// the type of the result.
TEST(Operators, ArithmeticAndComparisonsFold) {
  program p(
      "const s := 1 + 2;\nconst cmp := 1 < 2;\nconst i: i32 = 4;\nconst u: u32 = 2;\nconst ic := i < u;\n"
      "const typed := i == 2;\nconst f: f64 = 2.0;\nconst fi := f * i;\nconst m := 2.5 % 1.0;\n"
      "const neg := -7 / 2;\nconst r := -7 % 2;\nconst sh: u8 = 1;\nconst shl := sh << 3;\n"
      "const both := true && false;\nconst either := false || true;\nconst bits := -1 & 255;\n"
      "const wide: i64 = 3;\nconst mixed := i + wide;\nconst div := 7.0 / 2.0;\n");
  // Two untyped constants compare to an untyped bool, which the rows below cannot tell from `bool`
  // because both are written the same.
  EXPECT_EQ(p.c.type_at(p.init("cmp")), u32(bt::untyped_bool));
  // Integer division drops the fraction toward zero, so -7 / 2 is -3 and not -4, and the remainder
  // follows as -7 - (-3 * 2) = -1. A shift keeps the type of its left side: 1 << 3 is 8 as u8. `i
  // + wide` goes to the wider i64.
  expect_rows(p, {{"s", "integer constant", "3"},
                  {"cmp", "bool", "1"},
                  {"ic", "bool", "0"},
                  {"typed", "bool", "0"},
                  {"fi", describe_type(p.c, bt::float64).c_str(), "f:8.00"},
                  {"m", "float constant", "f:0.50"},
                  {"neg", "integer constant", "-3"},
                  {"r", "integer constant", "-1"},
                  {"shl", "u8", "8"},
                  {"both", "bool", "0"},
                  {"either", "bool", "1"},
                  {"bits", "integer constant", "255"},
                  {"mixed", describe_type(p.c, bt::int64).c_str(), "7"},
                  {"div", "float constant", "f:3.50"}});
  // The declared constant takes the settled type.
  EXPECT_EQ(describe_type(p.c, p.c.decls.types[p.decl("s")]), describe_type(p.c, bt::int64));
  // An integer meeting a float goes to it without a fit test; a mixed
  // comparison converts neither side, and a shift count goes to `u64`.
  u32 fi = p.init("fi");
  EXPECT_EQ(p.c.converted(p.c.right_of(fi)), u32(bt::float64));
  u32 ic = p.init("ic");
  // With i = 4 and u = 2 the answer is 0. Either conversion is ruled out on its own, as one type
  // could not hold the whole range of both sides.
  EXPECT_NE(p.c.converted(p.c.left_of(ic)), u32(bt::uint32));
  EXPECT_NE(p.c.converted(p.c.right_of(ic)), u32(bt::int32));
  // The count is an untyped 3 while the shifted value is u8, so the two sides of a shift end up
  // with different types.
  EXPECT_EQ(p.c.converted(p.c.right_of(p.init("shl"))), u32(bt::uint64));
  EXPECT_EQ(p.messages(), "");
}

TEST(Operators, TypedNumbersAndConstantsShareTheTypedOne) {
  // On either side, and whatever the constant's value: one the type does not
  // hold is noted where it is converted.
  program p(
      "const b: u8 = 7;\nconst i: i32 = 4;\nconst f: f64 = 2.0;\nconst g: f32 = 1.0;\nconst c: u32 = 1;\n"
      "const left := b + 1;\nconst right := 2 * i;\nconst over := b + 300;\nconst under := -1 < b;\n"
      "const scaled := 2 * f;\nconst half := g * 0.5;\nconst ch := c + 'a';\nconst cmp := f > 1;\n");
  // The names are asked for rather than spelled because a type can be written under another name,
  // as f64 is written `float` in notes.
  std::string i32 = describe_type(p.c, bt::int32), f64 = describe_type(p.c, bt::float64);
  std::string f32 = describe_type(p.c, bt::float32);
  // 300 and -1 do not fit u8, so `over` and `under` end without type or value, even though -1 < 7
  // could be answered. `'a'` is 97 and becomes u32 beside `c`, which gives 98.
  expect_rows(p, {{"left", "u8", "8"},
                  {"right", i32.c_str(), "8"},
                  {"over", "-", "none"},
                  {"under", "-", "none"},
                  {"scaled", f64.c_str(), "f:4.00"},
                  {"half", f32.c_str(), "f:0.50"},
                  {"ch", "u32", "98"},
                  {"cmp", "bool", "1"}});
  // The constant goes to the typed side's type.
  EXPECT_EQ(p.c.converted(p.c.right_of(p.init("left"))), u32(bt::uint8));
  EXPECT_EQ(p.c.converted(p.c.left_of(p.init("right"))), u32(bt::int32));
  EXPECT_EQ(p.c.converted(p.c.left_of(p.init("scaled"))), u32(bt::float64));
  EXPECT_EQ(p.messages(),
            "8 overflow: The constant is outside the range of `u8`.\n"
            "9 overflow: The constant is outside the range of `u8`.\n");
}

// Each faulty line gives one note. Some leave the expression without a type, others keep what was
// worked out.
TEST(Operators, OperandNotes) {
  program p(
      "const big: u8 = 200 + 100;\nconst q := 7 / 0;\nconst r := 7 % 0;\nconst i: i32 = 1;\nconst u: u32 = 2;\n"
      "const sum := i + u;\nconst bb := true + false;\nconst ba := true & false;\nconst shf := 1 << 1.5;\n"
      "const top: i64 = 9223372036854775807;\nconst over := top + 1;\nconst logic := true && 1;\n"
      "const fb := 1.5 | 2.0;\nconst text := \"a\" < 1;\n");
  // Nothing sensible is left of 7 / 0 or of i32 + u32, so neither has a type.
  EXPECT_EQ(p.type_of("q"), "-");
  EXPECT_EQ(p.type_of("sum"), "-");
  // The out-of-range note keeps the type and the folded value.
  EXPECT_EQ(p.type_of("over"), describe_type(p.c, bt::int64));
  // 9223372036854775807 + 1 is one past the largest i64. The sum still fits an unsigned 64-bit
  // word, so it is kept as it is instead of wrapping to a negative number.
  EXPECT_EQ(p.value_of("over"), "9223372036854775808");
  std::string i64 = describe_type(p.c, bt::int64);
  // `+` asks for numbers, and `&`, `|` and `<<` for integers, so the wording follows the operator.
  // 200 + 100 is folded first and then fails to fit u8 as 300.
  EXPECT_EQ(p.messages(),
            "1 overflow: The constant is outside the range of `u8`.\n"
            "2 overflow: The constant overflows 64 bits, or divides by zero.\n"
            "3 overflow: The constant overflows 64 bits, or divides by zero.\n"
            "6 operands: `i32` and `u32` share no type, so convert one with `as`.\n"
            "7 operands: `bool` and `bool` are not both numbers, which the operator takes.\n"
            "8 operands: `bool` and `bool` are not both integers, which the operator takes.\n"
            "9 operands: `integer constant` and `float constant` are not both integers, which a shift takes.\n"
            "11 overflow: The constant is outside the range of `" +
                i64 +
                "`.\n"
                "12 mismatch: Expected `bool`, but the value is `integer constant`.\n"
                "13 operands: `float constant` and `float constant` are not both integers, which the operator "
                "takes.\n"
                "14 operands: `text` and `integer constant` share no type, so convert one with `as`.\n");
}

// Enum members work in bit operations as their underlying integers, pointers take steps and
// differences, and structs need methods to compare.
TEST(Operators, EnumerationsPointersAndComparedTypes) {
  program p(
      "enum e: u8 { a = 1, b = 2 }\nenum g { x, y }\nconst flags := e::a | e::b;\nconst gflags := g::x | g::y;\n"
      "const same := e::a == e::b;\nstruct s { var v: i32; }\nvar one: s;\nvar two: s;\n"
      "const eq := one == two;\nconst lt := one < two;\nvar pa: *u8;\nvar pb: *u8;\nconst diff := pa - pb;\n"
      "const step := pa + 1;\nconst twice := pa * 2;\nconst arrays := [1, 2] == [1, 2];\n"
      "var xs: i32[2];\nvar ys: i32[2];\nconst fixed := xs != ys;\nconst ptrs := pa == pb;\n");
  expect_rows(p, {{"flags", "u8", "3"},
                  {"gflags", "i32", "1"},
                  {"same", "bool", "0"},
                  {"eq", "bool", "none"},
                  {"lt", "bool", "none"},
                  {"diff", describe_type(p.c, bt::int64).c_str(), "none"},
                  {"step", "*u8", "none"},
                  {"twice", "-", "none"},
                  {"fixed", "bool", "none"},
                  {"ptrs", "bool", "none"}});
  EXPECT_EQ(p.c.converted(p.c.left_of(p.init("flags"))), u32(bt::uint8));
  // The number added to a pointer goes to i64, so a step can also be negative.
  EXPECT_EQ(p.c.converted(p.c.right_of(p.init("step"))), u32(bt::int64));
  EXPECT_EQ(p.messages(),
            "9 operands: `s` has no `==`: a struct or union compares by implementing `equatable`.\n"
            "10 operands: `s` has no order: a struct or union is ordered by implementing `ordered`.\n"
            "15 operands: `*u8` and `integer constant` share no type, so convert one with `as`.\n");
}

TEST(Operators, ArraysNestedThroughLongAliasChainsCompare) {
  // Each alias wraps the one before in an array: the elements of every level
  // are asked for `equals` in turn, down to the numbers or the struct.
  constexpr int depth = 100000;
  // Two chains run side by side: `n` ends in a number, which compares, and `r` in a struct without
  // `equals`, which does not.
  std::string text = "struct s { var v: i32; }\ntype n0 = i32;\ntype r0 = s;\n";
  for (int i = 1; i <= depth; ++i) {
    std::string n = std::to_string(i), before = std::to_string(i - 1);
    // Level 1 is `n1 = n0[1]`, level 2 `n2 = n1[1]`, and so on: arrays of one element, so depth
    // grows and size does not.
    text += "type n" + n + " = n" + before + "[1];\ntype r" + n + " = r" + before + "[1];\n";
  }
  const std::string top = std::to_string(depth);
  text += "var a: n" + top + ";\nvar b: r" + top + ";\nconst numbers := a == a;\nconst records := b != b;\n";
  program p(text);
  EXPECT_EQ(p.type_of("numbers"), "bool");
  // `records` is the last line: 3 lines of base types, 2 for each level and 4 at the end make 2 *
  // depth + 7. The note names the outermost alias, not the struct at the bottom where the answer
  // was found.
  EXPECT_EQ(p.messages(), std::to_string(2 * depth + 7) + " operands: `r" + top +
                              "` has no `==`: a struct or union compares by implementing `equatable`.\n");
}

// An operator on a struct becomes a call of a method such as `add`, which has to take the other
// side as `&s`.
TEST(Operators, StructOperandsCallOperatorMethods) {
  program p(
      "struct s { var v: i32; }\nvar one: s;\nvar two: s;\nconst n: i32 = 1;\n"
      "def s::add(&this, o: &s): i64 { return 1; }\ndef s::sub(&this, o: s): s { return this; }\n"
      "val sum := one + two;\nval left := n * one;\nval shifted := n << one;\nval less := one - two;\n");
  // The type comes from what `add` returns, i64, and not from the operands.
  EXPECT_EQ(p.type_of("sum"), describe_type(p.c, bt::int64));
  // The operator's node refers to the method, as a call would, and the left operand is marked as
  // borrowed because `add` takes `&this`.
  EXPECT_EQ(p.c.ref_at(p.init("sum")), p.decl("add"));
  EXPECT_TRUE(p.c.has_flag(p.c.left_of(p.init("sum")), rf::borrowed));
  // The method is looked up on the left operand's type, here i32, even though the struct stands on
  // the right.
  EXPECT_EQ(p.type_of("left"), "-");
  EXPECT_EQ(p.type_of("less"), "-");
  // Shifts ask the left operand only; a method taking its operand by value
  // is no operator.
  EXPECT_EQ(p.messages(),
            "8 operands: `i32` has no `mul` taking a `&s`, which `*` calls.\n"
            "9 operands: `i32` and `s` are not both integers, which a shift takes.\n"
            "10 operands: `s` has no `sub` taking a `&s`, which `-` calls.\n");
}

// A known real cast to an integer saturates at the type's bounds, NaN gives
// 0, and nothing is noted.
TEST(Operators, CastsOfRealsSaturate) {
  // Values sit on both sides of each bound. 255.9 drops its fraction and is 255, while 256.0 is
  // past the end and held to 255. -128.5 becomes -128 in the same way, and -129.0 is held there.
  // `zero / zero` uses typed reals, giving NaN instead of the note that dividing integers by zero
  // gets.
  program p(
      "const big := 1e10 as i32;\nconst below := -1.5 as u8;\nconst huge := 1e30 as i32;\n"
      "const low := -1e30 as i32;\nconst zero: f64 = 0.0;\nconst nan := zero / zero;\n"
      "const ni := nan as i32;\nconst nu := nan as u64;\nconst top := 1e30 as u64;\n"
      "const bottom := -1e30 as u64;\nconst edge := 255.9 as u8;\nconst past := 256.0 as u8;\n"
      "const least := -128.5 as i8;\nconst under := -129.0 as i8;\nconst wide := 9.3e18 as i64;\n"
      "const wneg := -9.3e18 as i64;\ntype byte = u8;\nconst via := 300.0 as byte;\n"
      "const single: f32 = 1e10;\nconst fs := single as i16;\n");
  // `via` keeps the alias `byte` as its type, though the bounds are those of the u8 behind it.
  // `single` shows that an f32 constant is held to the bounds too: 1e10 becomes 32767 as i16.
  expect_rows(p, {{"big", "i32", "2147483647"},
                  {"below", "u8", "0"},
                  {"huge", "i32", "2147483647"},
                  {"low", "i32", "-2147483648"},
                  {"ni", "i32", "0"},
                  {"nu", describe_type(p.c, bt::uint64).c_str(), "0"},
                  {"top", describe_type(p.c, bt::uint64).c_str(), "18446744073709551615"},
                  {"bottom", describe_type(p.c, bt::uint64).c_str(), "0"},
                  {"edge", "u8", "255"},
                  {"past", "u8", "255"},
                  {"least", "i8", "-128"},
                  {"under", "i8", "-128"},
                  {"wide", describe_type(p.c, bt::int64).c_str(), "9223372036854775807"},
                  {"wneg", describe_type(p.c, bt::int64).c_str(), "-9223372036854775808"},
                  {"via", "byte", "255"},
                  {"fs", "i16", "32767"}});
  EXPECT_EQ(p.messages(), "");
}

// Covers which pairs of types `as` accepts, and which accepted casts also give a known value.
TEST(Operators, Casts) {
  program p(
      "enum e: u8 { a = 1, b = 2, c = 300 }\nenum g { x, y }\nconst f := 1.5 as i32;\nconst w: i32 = 300;\n"
      "const wrapped := w as u8;\nconst neg: i32 = -1;\nconst asu := neg as u32;\nconst far := 300 as u8;\n"
      "const trunc := -2.9 as i32;\nconst up := 2.9 as i32;\nconst huge := 1e30 as i32;\nconst tof := 3 as f64;\n"
      "const member := e::b as u8;\nconst tb := true as i32;\nconst fb := 5 as bool;\nconst fe := 2.5 as e;\n"
      "const ie := 2 as e;\nconst ee := e::a as g;\nvar p: *u8;\nconst pu := p as u64;\nconst up2 := 5u as *u8;\n"
      "const np := null as *u8;\nstruct s { var v: i32; }\nvar v: s;\nconst sv := v as i32;\n"
      "var k: i32 = 1;\nconst addr := &k as u64;\nconst ptr := &k as *u8 as u64;\nconst mp := &k as *mut u8;\n"
      "const mm := &mut k as *mut u8;\nconst tiny := 1e-5 as u8;\n");
  // A typed constant wraps: 300 as u8 is 300 - 256 = 44, and -1 as u32 is 4294967295. An untyped
  // 300 is noted instead and loses its value, but keeps the type u8. Casts to or from bool, and
  // those to an enum, have a type here but no folded value. Reals drop the fraction toward zero,
  // so -2.9 gives -2.
  expect_rows(p, {{"f", "i32", "1"},
                  {"wrapped", "u8", "44"},
                  {"asu", "u32", "4294967295"},
                  {"far", "u8", "none"},
                  {"trunc", "i32", "-2"},
                  {"up", "i32", "2"},
                  {"huge", "i32", "2147483647"},
                  {"tof", describe_type(p.c, bt::float64).c_str(), "f:3.00"},
                  {"tb", "i32", "none"},
                  {"fb", "bool", "none"},
                  {"fe", "-", "none"},
                  {"ie", "e", "none"},
                  {"ee", "g", "none"},
                  {"pu", describe_type(p.c, bt::uint64).c_str(), "none"},
                  {"up2", "*u8", "none"},
                  {"np", "*u8", "none"},
                  {"sv", "-", "none"},
                  {"addr", "-", "none"},
                  {"ptr", describe_type(p.c, bt::uint64).c_str(), "none"},
                  {"mp", "-", "none"},
                  {"mm", "*mut u8", "none"},
                  {"tiny", "u8", "0"}});
  // Just the type of a member's cast is tested, not its value.
  EXPECT_EQ(p.type_of("member"), "u8");
  // The first note is for the member `c = 300`, which u8 cannot hold. `&k as u64` is refused, but
  // going through `*u8` is accepted, as in `ptr`. A `&` cannot become `*mut u8`, while `&mut` can,
  // so no cast gains the right to write.
  EXPECT_EQ(p.messages(),
            "1 overflow: The constant is outside the range of `u8`.\n"
            "8 overflow: The constant is outside the range of `u8`.\n"
            "16 conversion: `float constant` does not convert to `e` with `as`.\n"
            "25 conversion: `s` does not convert to `i32` with `as`.\n"
            "27 conversion: `&x as` a number converts the value `x` holds, not its address: convert to a pointer "
            "first for the address, as `&x as *u8 as u64`, or drop the `&` for the value.\n"
            "29 conversion: `&i32` does not convert to `*mut u8` with `as`.\n");
}

// Whether a type parameter can be cast depends on its bound: one bounded by `integer` casts like a
// number, an open one does not.
TEST(Operators, CastsOfGenericParameters) {
  program p(
      "module core;\ntrait integer {}\ndef bounded<T>(x: T): void where T: integer {}\ndef open<T>(x: T): void {}\n");
  // Both functions name their parameter `T`, so the last argument picks the first or the second of
  // that name.
  u32 bounded = p.c.decls.types[decl_named(p.c, "T", 0)];
  u32 open = p.c.decls.types[decl_named(p.c, "T", 1)];
  // Without real type parameters the answers below would say nothing about bounds, so the test
  // stops here.
  ASSERT_EQ(p.c.types.kind_of(bounded), ty::param);
  // Number and parameter are asked in both orders, and the bound decides both.
  EXPECT_TRUE(casts(p.c, bt::int32, bounded, bt::int32));
  EXPECT_TRUE(casts(p.c, bounded, bt::float64, bounded));
  EXPECT_FALSE(casts(p.c, bt::int32, open, bt::int32));
  EXPECT_FALSE(casts(p.c, open, bt::float64, open));
  // `casts` just answers: the two refusals above leave no note, which is up to the caller.
  EXPECT_EQ(p.messages(), "");
}

TEST(Operators, AssignmentsAndSteps) {
  program p(
      "var g: i32 = 0;\nval h: i32 = 1;\nconst k := 1;\nvar flag: bool = false;\nvar real: f64 = 0.0;\n"
      "var small: u8 = 0;\nvar ptr: *u8;\ndef f(): void {\n"
      "  g = 5;\n  h = 2;\n  k = 3;\n  _ = 1.5;\n  g += 1;\n  flag += true;\n  real &= 1.0;\n"
      "  small <<= 70;\n  g++;\n  flag++;\n  ++g;\n  ptr += 3;\n  ptr *= ptr;\n  ptr++;\n  small += 300;\n"
      "  g = true;\n  g <<= 1.5;\n  f() = 1;\n}\n");
  // Listed by node: 18 expressions, from `g = 5` at index 0 to `f() = 1` at 17. The statements
  // hold no other nodes of these kinds.
  std::vector<u32> nodes = p.check_in("f", {nk::assign, nk::postfix, nk::unary});
  std::vector<std::string> types;
  for (u32 n : nodes) types.push_back(p.c.type_at(n) == 0 ? "-" : describe_type(p.c, p.c.type_at(n)));
  std::string f64 = describe_type(p.c, bt::float64);
  // An assignment has the type of its left side even when it is noted, as with `h = 2` or `g =
  // true`. `_` has no type of its own, so `_ = 1.5` takes the f64 the constant settles to.
  // `flag++` is the one without a type.
  std::vector<std::string> want = {"i32", "i32", describe_type(p.c, bt::int64), f64,   "i32", "bool", f64,   "u8", "i32",
                                   "-",   "i32", "*u8", "*u8", "*u8", "u8",   "i32", "i32", "void"};
  EXPECT_EQ(types, want);
  // Index 4 is `g += 1`, whose constant goes to the type of `g`.
  EXPECT_EQ(p.c.converted(p.c.right_of(nodes[4])), u32(bt::int32));
  std::string got = p.messages();
  // The notes are searched piece by piece, so neither their order nor further notes would fail
  // this test.
  EXPECT_NE(got.find("10 assignable: This cannot be written: it is a `val` or a constant, or reached through `&` "
                     "rather than `&mut`.\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("11 assignable: This cannot be written"), std::string::npos) << got;
  EXPECT_NE(got.find("14 operands: The operator takes numbers. This is `bool`.\n"), std::string::npos) << got;
  EXPECT_NE(got.find("15 operands: The operator takes integers. This is `" + f64 + "`.\n"), std::string::npos)
      << got;
  EXPECT_NE(got.find("18 operands: `++` and `--` change a number. This is `bool`.\n"), std::string::npos) << got;
  EXPECT_NE(got.find("21 operands: The operator takes numbers. This is `*u8`.\n"), std::string::npos) << got;
  EXPECT_NE(got.find("23 overflow: The constant is outside the range of `u8`.\n"), std::string::npos) << got;
  EXPECT_NE(got.find("24 mismatch: Expected `i32`, but the value is `bool`.\n"), std::string::npos) << got;
  EXPECT_NE(got.find("25 operands: `i32` and `float constant` are not both integers, which a shift takes.\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("26 assignable: Only a variable, a field, an element, or what a reference reaches is written.\n"),
            std::string::npos)
      << got;
  // These lines have to stay silent: a shift by 70, though u8 has 8 bits, and `ptr += 3` and
  // `ptr++`, which step a pointer.
  EXPECT_EQ(got.find("16 "), std::string::npos) << got;
  EXPECT_EQ(got.find("20 "), std::string::npos) << got;
  EXPECT_EQ(got.find("22 "), std::string::npos) << got;
}

// A choice between two expressions counts as lent when both of its arms are.
TEST(Operators, LentExpressions) {
  program p("var a: i32 = 1;\nvar b: i32 = 2;\nconst c := true;\ndef f(): void {\n  c ? &a : &b;\n  c ? &a : b;\n  &a;\n"
            "  a;\n}\n");
  const syntax& s = p.trees.front();
  std::vector<u32> ternaries;
  // The whole file is walked and the choices come out in the order they are written: first `c ? &a
  // : &b`, then `c ? &a : b`.
  for (u32 n = 1; n < s.node_kinds.length(); ++n)
    if (s.node_kinds[n] == nk::ternary) ternaries.push_back(n);
  ASSERT_EQ(ternaries.size(), 2u);
  EXPECT_TRUE(lent(p.c, ternaries[0]));
  // One arm is the plain `b`, which is enough to make the whole not lent.
  EXPECT_FALSE(lent(p.c, ternaries[1]));
  // An arm can be asked about alone, and so can the condition, which is a plain bool. Node 0,
  // which is no node, answers false.
  EXPECT_TRUE(lent(p.c, p.c.record(ternaries[0], ri::ternary::then)));
  EXPECT_FALSE(lent(p.c, p.c.left_of(ternaries[0])));
  EXPECT_FALSE(lent(p.c, 0));
  // The notes are taken but not compared, as they are not what is tested here.
  p.messages();
}

// Operators map to the words of the methods they call. 0 means there is none.
TEST(Operators, OperatorWords) {
  // `+=` has two words, `add` and `add_assign`, while `+` has no in-place one. `<` and `&&=` have
  // neither, so no arithmetic method is looked up for them.
  struct {
    tk op;
    u32 plain, in_place;
  } rows[] = {
      {tk::plus, word::add, 0},           {tk::pluseq, word::add, word::add_assign},
      {tk::bitxoreq, word::bit_xor, word::bit_xor_assign},
      {tk::rshifteq, word::shift_right, word::shift_right_assign},
      {tk::less, 0, 0},                   {tk::logandeq, 0, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(arithmetic_word(r.op), r.plain) << tk::text(r.op);
    EXPECT_EQ(in_place_word(r.op), r.in_place) << tk::text(r.op);
  }
}

// Writing to a reference variable means one of two things: another reference of its kind rebinds
// it, and a plain value goes to what it refers to. The `valued` flag tells them apart.
TEST(Operators, AssignmentsThroughReferences) {
  program p(
      "var g: i32 = 0;\nvar other: i32 = 1;\nvar rm: &mut i32 = &mut g;\nvar rr: &i32 = &g;\ndef f(): void {\n"
      "  rm = &mut other;\n  rm = 5;\n  rr = 5;\n  g + 1 = 2;\n  rr = &other;\n  g = &other;\n}\n");
  std::vector<u32> nodes = p.check_in("f", {nk::assign});
  // The tests below index up to 5, so the count has to hold before they run.
  ASSERT_EQ(nodes.size(), 6u);
  u32 rm = p.c.decls.types[p.decl("rm")], rr = p.c.decls.types[p.decl("rr")];
  // `&mut` of another place rebinds; a plain value is written through.
  EXPECT_FALSE(p.c.has_flag(nodes[0], rf::valued));
  // When rebinding, the right side keeps the reference type; when writing through, it goes to i32
  // instead.
  EXPECT_EQ(p.c.converted(p.c.right_of(nodes[0])), rm);
  EXPECT_TRUE(p.c.has_flag(nodes[1], rf::valued));
  EXPECT_EQ(p.c.converted(p.c.right_of(nodes[1])), u32(bt::int32));
  // `rr = 5` is noted because `rr` is a `&`, but it is still recorded as a write through the
  // reference. `rr = &other` is a rebinding, which a `&` variable allows.
  EXPECT_TRUE(p.c.has_flag(nodes[2], rf::valued));
  EXPECT_FALSE(p.c.has_flag(nodes[4], rf::valued));
  std::vector<u32> types;
  for (u32 n : nodes) types.push_back(p.c.type_at(n));
  // The type is the declared one of the left side, so `rm = 5` has the reference type although an
  // i32 is written.
  EXPECT_EQ(types, (std::vector<u32>{rm, rm, rr, bt::int32, rr, bt::int32}));
  // A reference written to an `i32` is read through.
  EXPECT_EQ(p.c.converted(p.c.right_of(nodes[5])), u32(bt::int32));
  EXPECT_EQ(p.messages(),
            "8 assignable: A `&` reference reads what it refers to; write through a `&mut` one.\n"
            "9 assignable: Only a variable, a field, an element, or what a reference reaches is written.\n");
}

// The module is `core`, so that its `string` and `span` are taken as the library's own. They share
// no `==` in either order, and the note says what to compare instead.
TEST(Operators, StringsAgainstViewsAndBoundedParameters) {
  program p(
      "module core;\nstruct string { var n: i32; }\nstruct span<T> { var n: T; }\ntrait ordinal {}\n"
      "var s: string;\nvar v: span<u8>;\nconst a := s == v;\nconst b := v == s;\n"
      "def f<T>(x: T): void where T: ordinal {}\ndef g<T>(x: T): void {}\n");
  EXPECT_EQ(p.type_of("a"), "-");
  EXPECT_EQ(p.type_of("b"), "-");
  // A parameter bounded by `ordinal` compares; an unbounded one has no `==`.
  u32 at = p.init("a");
  // 0 picks the `T` bounded by `ordinal` in `f`, and 1 the open one in `g`.
  u32 bounded = p.c.decls.types[decl_named(p.c, "T", 0)], open = p.c.decls.types[decl_named(p.c, "T", 1)];
  ASSERT_EQ(p.c.types.kind_of(open), ty::param);
  check_compared(p.c, at, tk::less, bounded);
  check_compared(p.c, at, tk::equals, bounded);
  check_compared(p.c, at, tk::less, open);
  check_compared(p.c, at, tk::equals, open);
  std::string view = "A string owns its text and a view only reads one, so compare the text of both, as `s.span == v`.\n";
  // The two notes of the full check come first, then those of the direct calls in call order.
  // `view` ends in a line break of its own.
  EXPECT_EQ(p.messages(), "7 operands: " + view + "8 operands: " + view +
                              "7 operands: `T` has no order: a struct or union is ordered by implementing `ordered`.\n"
                              "7 operands: `T` has no `==`: a struct or union compares by implementing `equatable`.\n");
}
