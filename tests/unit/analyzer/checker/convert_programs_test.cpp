// Declared values fitted to their declared types in whole programs.
#include <gtest/gtest.h>

#include <string>

#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

TEST(ConvertPrograms, ConstantsFitTheirDeclaredTypes) {
  with_core p(
      "const b: u8 = 300;\n"
      "const ok: u8 = 255;\n"
      "const neg: u64 = -1;\n"
      "const flag: bool = 1;\n"
      "type num = i32;\n"
      "const n: num = 5;\n"
      "const wide: i64 = n;\n"
      "const narrow: i32 = wide;\n"
      "const f: f64 = 1;\n"
      "const h: i32 = 2.5;\n"
      "const u: i64 = 7u;\n"
      "const v: u8 = 7u;\n"
      "const s: string = \"text\";\n"
      "const bytes: span<u8> = \"abc\";\n"
      "const words: span<u16> = \"abc\";\n");
  EXPECT_EQ(p.messages(),
            "1 overflow: The constant is outside the range of `u8`.\n"
            "3 overflow: The constant is outside the range of `uint`.\n"
            "4 mismatch: Expected `bool`, but the value is `integer constant`.\n"
            "8 mismatch: Expected `i32`, but the value is `int`.\n"
            "10 mismatch: Expected `i32`, but the value is `float constant`.\n"
            "11 mismatch: Expected `int`, but the value is `unsigned integer constant`.\n"
            "15 mismatch: Expected `span<u16>`, but the value is `text`.\n");
  // What fits is recorded for the lowering.
  p.c.use_table(p.c.units[0].table);
  // `n` is `i32` through the alias `num`, so its node carries a widening to `i64`.
  EXPECT_EQ(p.c.converted(p.c.record_in(p.decl("wide"), ri::variable::init)), u32(bt::int64));
  EXPECT_EQ(p.c.converted(p.c.record_in(p.decl("ok"), ri::variable::init)), u32(bt::uint8));
}

TEST(ConvertPrograms, ReferencesUnionsAndEnums) {
  with_core p(
      "var gx: i32;\n"
      "const p: *i32 = &gx;\n"
      "const pm: *mut i32 = &gx;\n"
      "const q: *i32 = &5;\n"
      "const r: &i32 = &gx;\n"
      "const rr: *i32 = r;\n"
      "const nul: *u8 = null;\n"
      "const nr: &u8 = null;\n"
      "union either { var i: i32; var l: i64; }\n"
      "union both { var i: i32; var b: u8; }\n"
      "const e: either = 5;\n"
      "const e2: both = 5;\n"
      "enum color : u8 { red, green }\n"
      "const c: u16 = color::red;\n"
      "const c8: i8 = color::green;\n");
  // `&gx` lends to `*i32` because it is written in place, while `r` holds the same reference under
  // a name and is refused. `null` goes to a pointer but not to a reference. An enum converts by
  // its underlying type, so `color` over `u8` goes to `u16` but not to `i8`.
  EXPECT_EQ(p.messages(),
            "3 mismatch: Expected `*mut i32`, but the value is `&i32`.\n"
            "4 invalid: A pointer keeps nothing alive, and this one points at a value that ends with its statement: "
            "keep the value in a variable first, or refer to it, as a reference bound to a name keeps it.\n"
            "6 mismatch: Expected `*i32`, but the value is `&i32`.\n"
            "8 mismatch: Expected `&u8`, but the value is `null`.\n"
            "12 mismatch: Expected `both`, but the value is `integer constant`.\n"
            "15 mismatch: Expected `i8`, but the value is `color`.\n");
  p.c.use_table(p.c.units[0].table);
  u32 lent = p.c.record_in(p.decl("p"), ri::variable::init);
  EXPECT_EQ(p.c.converted(lent), p.c.types.pointer(bt::int32, false));
  u32 united = p.c.record_in(p.decl("e"), ri::variable::init);
  EXPECT_EQ(p.c.converted(united), p.type_of("e"));
  EXPECT_EQ(united_field(p.c, p.c.type_at(united), p.type_of("e")), p.decl("l"));
}

TEST(ConvertPrograms, NamedFunctionsAreWrappedToTheTypeWanted) {
  with_core p(
      "def two(a: i32, b: i32 = 1): i32 { return a; }\n"
      "def both(a: i32, b: i32): i32 { return a; }\n"
      "const f: def(i32): i32 = two;\n"
      "const g: def(i32): i32 = both;\n"
      "const h: def(i32, i32): i32 = two;\n");
  // `two` can be called with one argument because `b` has a default, so it adapts to `def(i32):
  // i32`; `both` needs two and does not.
  EXPECT_EQ(p.messages(), "4 mismatch: Expected `def(i32): i32`, but the value is `def(i32, i32): i32`.\n");
  p.c.use_table(p.c.units[0].table);
  u32 wrapped = p.c.record_in(p.decl("f"), ri::variable::init), plain = p.c.record_in(p.decl("h"), ri::variable::init);
  EXPECT_TRUE(p.c.has_flag(wrapped, rf::adapted));
  EXPECT_EQ(p.c.converted(wrapped), p.type_of("f"));
  // `h` wants exactly the type `two` has, so nothing is wrapped and the flag stays off.
  EXPECT_FALSE(p.c.has_flag(plain, rf::adapted));
}
