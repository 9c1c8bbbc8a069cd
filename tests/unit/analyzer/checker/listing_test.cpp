// The printed result rows of declarations, as the check leaves them, and the
// names of flags words.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "analyzer/checker/listing.h"
#include "analyzer/tree_text.h"
#include "fixture.h"

using namespace analyzer;
using checker_test::decl_named;

namespace {

struct case_ {
  std::string_view text;
  std::string_view decl;
  std::string_view rows;
};

// Each parameter and local is referred to by the node declaring it, a
// compile-time parameter by its type, a called function by its id; constants
// show their values and what they are converted to.
const case_ cases[] = {
    {"def f(a: i32, b: i32): i32 { val c: i32 = a + b; return c + 3; }\n", "f",
     "2 type_name `i32` -> 5\n"
     "3 param `a`: i32 #local|mutable\n"
     "4 type_name `i32` -> 5\n"
     "5 param `b`: i32 #local|mutable\n"
     "6 type_name `i32` -> 5\n"
     "7 type_name `i32` -> 5\n"
     "8 name `a`: i32 -> local 3 #place|writable|checked\n"
     "9 name `b`: i32 -> local 5 #place|writable|checked\n"
     "10 binary `+`: i32 #checked\n"
     "11 variable `c`: i32 #local\n"
     "12 name `c`: i32 -> local 11 #place|checked\n"
     "13 number `3`: integer constant as i32 = 3 #known|checked\n"
     "14 binary `+`: i32 #checked\n"
     "16 block `{` #leaves\n"},
    {"def g(x: i64): f64 { val y: f64 = -2.5; return y; }\ndef h(): void { g(-4); }\n", "g",
     "2 type_name `i64` -> 6\n"
     "3 param `x`: int #local|mutable\n"
     "4 type_name `f64` -> 12\n"
     "5 type_name `f64` -> 12\n"
     "6 number `2.5`: float constant = 2.5 #known|checked\n"
     "7 unary `-`: float constant as float = -2.5 #known|checked\n"
     "8 variable `y`: float #local\n"
     "9 name `y`: float -> local 8 #place|checked\n"
     "11 block `{` #leaves\n"},
    {"def g(x: i64): f64 { val y: f64 = -2.5; return y; }\ndef h(): void { g(-4); }\n", "h",
     "13 type_name `void` -> 1\n"
     "14 name `g` -> 13\n"
     "15 number `4`: integer constant = 4 #known|checked\n"
     "16 unary `-`: integer constant as int = -4 #known|checked\n"
     "17 call `(`: float -> 13 #checked\n"},
    {"def k<const N: u8>(): u8 { return N; }\nval z: i8 = -(3);\n", "k",
     "2 type_name `u8` -> 7\n"
     "4 type_name `u8` -> 7\n"
     "5 name `N`: u8 -> param N #checked\n"
     "7 block `{` #leaves\n"},
    // A name that refers to a local and is converted.
    {"def f(a: i32): i64 { return a; }\n", "f",
     "2 type_name `i32` -> 5\n"
     "3 param `a`: i32 #local|mutable\n"
     "4 type_name `i64` -> 6\n"
     "5 name `a`: i32 as int -> local 3 #place|writable|checked\n"
     "7 block `{` #leaves\n"},
    {"def k<const N: u8>(): u8 { return N; }\nval z: i8 = -(3);\n", "z",
     "9 type_name `i8` -> 3\n"
     "10 number `3`: integer constant = 3 #known|checked\n"
     "11 unary `-`: integer constant as i8 = -3 #known|checked\n"},
};

}  // namespace

TEST(ResultListing, Rows) {
  for (const case_& k : cases) {
    fixture::program p;
    p.file("a.quorel", k.text);
    checker c = p.checked();
    EXPECT_EQ(fixture::take_notes(p.notes), "") << k.text;
    EXPECT_EQ(list_results(c, decl_named(c, k.decl)), k.rows) << k.text;
  }
}

// Rows keep types of every id: with more types than 16 bits count, the rows
// of the last struct's users list as those of a small program do.
TEST(ResultListing, RowsOfTypesPastSixteenBits) {
  const std::string_view user = "def f(p: t): i64 { val q: t = p; return q.v + 1; }\n";
  std::string many;
  for (u32 i = 0; i < 70000; ++i) many += "struct s" + std::to_string(i) + " { var v: i64; }\n";
  auto rows_of = [&](const std::string& text, u32& types) {
    fixture::program p;
    p.file("a.quorel", text + "struct t { var v: i64; }\n" + std::string(user));
    checker c = p.checked();
    EXPECT_EQ(fixture::take_notes(p.notes), "");
    types = c.types.count();
    std::string rows = list_results(c, decl_named(c, "f"));
    // Node and declaration numbers differ between the programs.
    std::string out;
    for (char ch : rows)
      if (ch < '0' || ch > '9')
        out += ch;
      else if (out.empty() || out.back() != '#')
        out += '#';
    return out;
  };
  u32 few = 0, lots = 0;
  std::string small = rows_of("", few);
  std::string large = rows_of(many, lots);
  EXPECT_GT(lots, 70000u);
  EXPECT_NE(small.find("variable `q`: t #local"), std::string::npos) << small;
  EXPECT_EQ(large, small);
}

TEST(ResultListing, FlagsWithoutANameShowTheirBits) {
  struct row {
    u32 flags;
    std::span<const flag_name> named;
    std::string_view text;
  } rows[] = {
      {0, nf::names, ""},
      {nf::exported | nf::implied, nf::names, "#pub|implied"},
      {df::inline_ | df::exported, df::names, "#exported|inline"},
      {rf::mutable_ | 0x8000, rf::names, "#mutable|0x8000"},
  };
  for (const row& r : rows) {
    std::string out;
    flags_text(r.flags, r.named, out);
    EXPECT_EQ(out, r.text) << r.flags;
  }
}
