/*
 * Checks the verdict on whether a value of one type may go where another is wanted: exact,
 * converted, taken as a constant, put into a union field, too large, or not at all. The shared
 * fixture checks one program that declares the needed types, and the tests ask `fits` about pairs
 * from it, mostly through tables of rows. Verdicts are compared by name, so that a failure is
 * readable. The last tests cover two neighbours of `fits`: the common type of two operands and the
 * equality of function types.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// Indexed by the value of `fit`, so the names have to stay in the order of the enum, and a new
// verdict needs its name at the same place.
const char* const fit_names[] = {"exact", "read", "constant", "convert", "unite", "none", "overflow"};
std::string name_of(fit f) { return fit_names[static_cast<int>(f)]; }

constexpr std::string_view declared =
    "type num = i32;\ntype byte = u8;\n"
    "enum small : u8 { a }\nenum plain { p }\n"
    "union wide { var i: i32; var l: i64; }\nunion narrow { var i: i32; var b: u8; }\n"
    "union mixed { var i: i32; var f: f64; }\nunion outer { var w: wide; var t: bool; }\n"
    "trait plain_trait {}\ntrait more: numeric {}\n"
    "def g<N, M, K, Q>(n: N, m: M, k: K, q: Q): void where N: numeric where M: plain_trait where K: more {}\n"
    "var al: num;\nvar bytes: span<u8>;\nvar words: span<u16>;\nvar pieces: slice<u8>;\nvar text: string;\n"
    "var e: small;\nvar ep: plain;\nvar w: wide;\nvar nr: narrow;\nvar mx: mixed;\nvar ou: outer;\n"
    "var fn_alias: def(num): byte;\nvar fn_plain: def(i32): u8;\nvar fn_other: def(i64): u8;\n"
    "var fn_var: def(i32, u8...): void;\nvar fn_var2: def(i32, byte...): void;\nvar c_fn: cfn<def(): void>;\n";

// Checks the program once per test. Comparing the notes here also shows that the program has no
// other problem, and takes them out, so they do not turn up in a later `messages` call. The `cfn`
// variable has no note, as null is a value for it.
struct fitting : with_core {
  // The functions held in variables are given no values.
  fitting() : with_core(declared) {
    EXPECT_EQ(messages(), "23 zero_value: `def(num): byte` has no zero value, so the variable is given a value where it is declared.\n"
              "24 zero_value: `def(i32): u8` has no zero value, so the variable is given a value where it is declared.\n"
              "25 zero_value: `def(int): u8` has no zero value, so the variable is given a value where it is declared.\n"
              "26 zero_value: `def(i32, u8...): void` has no zero value, so the variable is given a value where it is declared.\n"
              "27 zero_value: `def(i32, byte...): void` has no zero value, so the variable is given a value where it is declared.\n");
  }
  u32 ref(u32 t, bool writes = false) { return c.types.reference(t, writes); }
  u32 ptr(u32 t, bool writes = false) { return c.types.pointer(t, writes); }
  // Asks about the types alone: the constant is empty and the flag after it says that no value is
  // known. The last argument is the nesting depth, which starts at 0.
  fit of(u32 from, u32 to) { return fits(c, from, to, {}, false, 0); }
  // Passes a known value, which is what makes `overflow` possible: 300 as an untyped integer fits
  // `u8` by type and not by value.
  fit valued(u32 from, u32 to, u64 magnitude, bool negative) {
    return fits(c, from, to, constant{magnitude, negative, false}, true, 0);
  }
};

struct row {
  u32 from, to;
  fit want;
};

}  // namespace

TEST(Fits, NumbersAndConstants) {
  fitting p;
  // A typed number converts when the target holds all values of its type: `u32` goes into `i64`,
  // but `i32` not into `u64`, where negatives have no place. `i32` does not go into `f64` either,
  // as integers and reals do not mix without a constant. A constant with the unsigned suffix is
  // stricter than a plain one and is refused by `i64` and `f64`. Type 0 fits exactly.
  std::vector<row> rows = {
      {bt::untyped_int, bt::uint8, fit::constant},      {bt::untyped_int, bt::float32, fit::constant},
      {bt::untyped_int, bt::untyped_float, fit::constant}, {bt::untyped_char, bt::int16, fit::constant},
      {bt::untyped_uint, bt::int64, fit::none},         {bt::untyped_uint, bt::uint64, fit::constant},
      {bt::untyped_uint, bt::float64, fit::none},       {bt::untyped_float, bt::float32, fit::constant},
      {bt::untyped_float32, bt::int32, fit::none},      {bt::untyped_bool, bt::boolean, fit::constant},
      {bt::untyped_bool, bt::int32, fit::none},         {bt::empty, bt::boolean, fit::constant},
      {bt::int32, bt::int64, fit::convert},             {bt::uint32, bt::int64, fit::convert},
      {bt::uint8, bt::int16, fit::convert},             {bt::float32, bt::float64, fit::convert},
      {bt::uint32, bt::int32, fit::none},               {bt::int64, bt::int32, fit::none},
      {bt::int32, bt::float64, fit::none},              {bt::int32, bt::uint64, fit::none},
      {bt::int32, bt::int32, fit::exact},               {0, bt::int32, fit::exact},
      {bt::boolean, bt::int32, fit::none},
  };
  for (const row& r : rows)
    EXPECT_EQ(name_of(p.of(r.from, r.to)), name_of(r.want)) << p.text(r.from) << " to " << p.text(r.to);
  // Known values are held to the range of the integer type.
  EXPECT_EQ(p.valued(bt::untyped_int, bt::uint8, 300, false), fit::overflow);
  EXPECT_EQ(p.valued(bt::untyped_int, bt::uint8, 255, false), fit::constant);
  // The magnitude and the sign are judged together, so -128 fits `int8` and -129 does not.
  EXPECT_EQ(p.valued(bt::untyped_int, bt::int8, 128, true), fit::constant);
  EXPECT_EQ(p.valued(bt::untyped_int, bt::int8, 129, true), fit::overflow);
  EXPECT_EQ(p.valued(bt::untyped_int, bt::untyped_uint, 1, true), fit::overflow);
  // A zero with a minus sign is still zero, so an unsigned type takes it, while -1 overflows.
  EXPECT_EQ(p.valued(bt::untyped_int, bt::untyped_uint, 0, true), fit::constant);
  EXPECT_EQ(p.valued(bt::untyped_uint, bt::uint16, 65536, false), fit::overflow);
}

TEST(Fits, ReferencesAndPointers) {
  fitting p;
  u32 num = p.type_of("al");
  // Permission to write may be given up and not gained, for references and pointers alike. `&i32`
  // fits `i64`, because the value is read and then widened, but not `&i64`, because nothing of
  // that type exists to refer to. A reference to an untyped constant can still take its type from
  // the target. Null goes to pointers and `cfn`, not to references.
  std::vector<row> rows = {
      {p.ref(bt::int32), bt::int32, fit::convert},
      {p.ref(bt::int32), p.ref(bt::int32, true), fit::none},
      {p.ref(bt::int32, true), p.ref(bt::int32), fit::convert},
      {p.ref(p.ref(bt::int32)), p.ref(bt::int32), fit::convert},
      {p.ref(num), p.ref(bt::int32), fit::convert},
      {p.ref(bt::int32), p.ref(bt::int64), fit::none},
      {p.ref(bt::int32), bt::int64, fit::convert},
      {p.ptr(bt::int32), p.ptr(bt::int32, true), fit::none},
      {p.ptr(bt::int32, true), p.ptr(num), fit::convert},
      {p.ref(bt::untyped_int), p.ref(bt::uint8), fit::constant},
      {p.ref(bt::untyped_uint), p.ref(bt::int8), fit::none},
      {bt::null_type, p.ptr(bt::uint8), fit::constant},
      {bt::null_type, p.ref(bt::uint8), fit::none},
      {bt::null_type, p.type_of("c_fn"), fit::constant},
      // A reference goes where a pointer is wanted only when it is lent.
      {p.ref(bt::int32), p.ptr(bt::int32), fit::none},
  };
  for (const row& r : rows)
    EXPECT_EQ(name_of(p.of(r.from, r.to)), name_of(r.want)) << p.text(r.from) << " to " << p.text(r.to);
  // The known value is followed through the reference, so 256 is held to the range of `u8`.
  EXPECT_EQ(p.valued(p.ref(bt::untyped_int), p.ref(bt::uint8), 256, false), fit::overflow);
  // Fitting nested deeper than 8 does not fit: ten references are read
  // through at depths 0 to 9, nine at depths 0 to 8.
  u32 deep = bt::int32;
  for (int i = 0; i < 10; ++i) deep = p.ref(deep);
  EXPECT_EQ(p.of(deep, bt::int32), fit::none);
  u32 shallow = bt::int32;
  for (int i = 0; i < 9; ++i) shallow = p.ref(shallow);
  EXPECT_EQ(p.of(shallow, bt::int32), fit::convert);
}

TEST(Fits, AliasesEnumsViewsAndFunctions) {
  fitting p;
  u32 num = p.type_of("al");
  // An enum goes where its base integer goes: `small` over `u8` reaches `i16` but not `i8`, and
  // `plain` over `i32` reaches `i64` but not `u32`. An integer does not turn into an enum. The
  // byte views and `string` go into one another where shown, and an element of `u16` is refused.
  // Function types may differ in aliases, but `i32` and `i64` parameters do not match, even though
  // the number itself would convert.
  std::vector<row> rows = {
      // An alias converts: an overload taking the alias itself wins.
      {num, bt::int32, fit::convert},
      {bt::int32, num, fit::convert},
      {bt::untyped_int, num, fit::constant},
      {p.type_of("e"), bt::uint8, fit::convert},
      {p.type_of("e"), bt::uint16, fit::convert},
      {p.type_of("e"), bt::int16, fit::convert},
      {p.type_of("e"), bt::int8, fit::none},
      {p.type_of("ep"), bt::int64, fit::convert},
      {p.type_of("ep"), bt::uint32, fit::none},
      {bt::uint8, p.type_of("e"), fit::none},
      {bt::untyped_text, p.type_of("text"), fit::constant},
      {bt::untyped_text, p.type_of("bytes"), fit::constant},
      {bt::untyped_text, p.type_of("words"), fit::none},
      {p.type_of("pieces"), p.type_of("bytes"), fit::convert},
      {p.type_of("text"), p.type_of("bytes"), fit::convert},
      {p.type_of("bytes"), p.type_of("text"), fit::convert},
      {p.type_of("pieces"), p.type_of("text"), fit::convert},
      {p.type_of("words"), p.type_of("text"), fit::none},
      {p.type_of("fn_alias"), p.type_of("fn_plain"), fit::convert},
      {p.type_of("fn_plain"), p.type_of("fn_other"), fit::none},
      {p.type_of("fn_var"), p.type_of("fn_var2"), fit::convert},
  };
  for (const row& r : rows)
    EXPECT_EQ(name_of(p.of(r.from, r.to)), name_of(r.want)) << p.text(r.from) << " to " << p.text(r.to);
}

TEST(Fits, Unions) {
  fitting p;
  u32 wide = p.type_of("w"), narrow = p.type_of("nr"), mixed = p.type_of("mx"), outer = p.type_of("ou");
  // One exact field wins; without one, exactly one field must accept the value. `i32` is exact for
  // a field of `narrow`, and `u8` goes into the `i32` of `mixed` but not into its `f64`, so both
  // unite. `i16` would widen into either field of `wide`, so it is refused.
  std::vector<row> rows = {
      // The settled type `i64` is the one exact field.
      {bt::untyped_int, wide, fit::unite},
      // Two fields take the constant and none is exact.
      {bt::untyped_int, narrow, fit::none},
      {bt::int32, narrow, fit::unite},
      {bt::uint8, mixed, fit::unite},
      {bt::int16, wide, fit::none},
      {bt::boolean, outer, fit::unite},
      // A value that goes into a union field of the union does not count.
      {bt::int32, outer, fit::none},
      {wide, outer, fit::unite},
  };
  for (const row& r : rows)
    EXPECT_EQ(name_of(p.of(r.from, r.to)), name_of(r.want)) << p.text(r.from) << " to " << p.text(r.to);
  // `united_field` names the field behind the verdict, here the `i64` field that matches the
  // settled literal, and gives 0 when there is none.
  EXPECT_EQ(united_field(p.c, bt::untyped_int, wide), p.decl("l"));
  EXPECT_EQ(united_field(p.c, bt::int32, wide), p.decl("i"));
  // `i` is declared in `wide`, `narrow` and `mixed` in that order, so position 2, counted from 0,
  // is the one of `mixed`.
  EXPECT_EQ(united_field(p.c, bt::uint8, mixed), decl_named(p.c, "i", 2));
  EXPECT_EQ(united_field(p.c, bt::boolean, wide), 0u);
  // The target is a plain integer, not a union, so there is no field to go into.
  EXPECT_EQ(unites(p.c, bt::int32, bt::int64, {}, false, 0), fit::none);
}

TEST(Fits, TypeParametersTakeNumbersByTheirBounds) {
  fitting p;
  u32 n = p.type_of("N"), m = p.type_of("M"), q = p.type_of("Q");
  // A literal goes into a type parameter when its bound promises a number. `N` is bound by
  // `numeric`; `M` has an unrelated bound and `Q` has none, so both refuse it.
  EXPECT_EQ(p.of(bt::untyped_int, n), fit::constant);
  EXPECT_EQ(p.of(bt::untyped_float, n), fit::constant);
  EXPECT_EQ(p.of(bt::untyped_uint, n), fit::constant);
  EXPECT_EQ(p.of(bt::untyped_int, m), fit::none);
  EXPECT_EQ(p.of(bt::untyped_int, q), fit::none);
  // A bound that composes `numeric` takes them too.
  EXPECT_EQ(p.of(bt::untyped_int, p.type_of("K")), fit::constant);
  // The bounds settled all of these questions, so none was counted as undecided.
  EXPECT_EQ(p.c.fits_undecided, 0u);
}

TEST(Fits, CommonTypes) {
  fitting p;
  struct pair {
    u32 a, b, want;
  };
  // The wider of two typed numbers wins in either order, and `i32` with `u32` has no common type,
  // as neither holds the other. An untyped constant gives way to a typed operand, and an untyped
  // character to an untyped integer. Type 0 gives the other operand. When an alias meets its
  // target, the first operand is kept, and the comparison by text can tell `num` from `i32`.
  for (pair r : {pair{bt::untyped_int, bt::float32, bt::float32}, pair{bt::int32, bt::int64, bt::int64},
                 pair{bt::int64, bt::int32, bt::int64}, pair{bt::int32, bt::uint32, 0},
                 pair{bt::untyped_int, bt::untyped_float, bt::untyped_float},
                 pair{bt::untyped_char, bt::untyped_uint, bt::untyped_uint},
                 pair{bt::untyped_int, bt::untyped_char, bt::untyped_int},
                 pair{bt::untyped_float, bt::untyped_float32, 0}, pair{bt::untyped_text, bt::untyped_int, 0},
                 pair{bt::untyped_uint, bt::int32, 0}, pair{0, bt::int32, bt::int32}, pair{bt::int8, 0, bt::int8},
                 pair{bt::boolean, bt::boolean, bt::boolean}, pair{bt::null_type, p.ptr(bt::uint8), p.ptr(bt::uint8)},
                 pair{p.type_of("al"), bt::int32, p.type_of("al")}})
    EXPECT_EQ(p.text(common(p.c, r.a, r.b)), p.text(r.want)) << p.text(r.a) << " and " << p.text(r.b);
}

TEST(Fits, SameFunctionsTakeTheVariadicTailAsASpan) {
  fitting p;
  u32 variadic = p.type_of("fn_var");
  // The tail `u8...` at position 1 arrives as one `span<u8>`, not as single bytes. Position 0 is
  // an ordinary parameter, and position 2 is past the end and gives 0.
  EXPECT_EQ(p.text(param_taken(p.c, variadic, 1)), "span<u8>");
  EXPECT_EQ(param_taken(p.c, variadic, 0), u32(bt::int32));
  EXPECT_EQ(param_taken(p.c, variadic, 2), 0u);
  std::vector<u32> spans{bt::int32, span_of(p.c, bt::uint8)};
  u32 plain = p.c.types.function(bt::void_type, spans, false);
  // A function that spells out the span has the same shape as the variadic one, although the two
  // are different types with different numbers. `fn_plain` has no second parameter and another
  // result, so it is not the same.
  EXPECT_TRUE(same_function(p.c, variadic, plain));
  EXPECT_FALSE(same_function(p.c, variadic, p.type_of("fn_plain")));
}
