/*
 * Checks what the name at a cursor refers to, whether it may be renamed, and where else it is
 * written. Each case checks several files as one program and finds a name by a piece of text.
 * Answers are then written as places or as the refusal's words, so the expected strings show both
 * the positions and their order. An empty refusal means that nothing stands against renaming.
 */
#include "analyzer/queries/names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../program.h"

namespace analyzer::query_test {
namespace {

using file_list = std::vector<std::pair<std::string, std::string>>;

// Files checked as one program, and places in them written as
// "path:line:column" (1-based).
struct named_program : fixture::program {
  // The members of the base are built before this one and destroyed after it, so the checker can
  // view the program's interner, sources and trees for its whole life.
  checker c;
  explicit named_program(const file_list& files) : c(make_checked(files)) {}

  // The first occurrence counts, which is why many needles carry some of the text behind the name.
  // A needle that is missing fails the test, and the offset falls back to 0 so that the rest still
  // runs.
  u32 at(u32 file, std::string_view needle, u32 plus = 0) const {
    size_t found = sources[file].text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<u32>(found == std::string::npos ? 0 : found + plus);
  }
  // The place is counted from the text itself: a newline starts the next line at column 1, and any
  // other byte moves the column by one. Offset 4 in `def f(` is therefore 1:5.
  std::string place(const spot& s) const {
    std::string_view text = sources[s.file].text;
    u32 line = 1, column = 1;
    for (u32 i = 0; i < s.offset && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::string(paths[s.file]) + ":" + std::to_string(line) + ":" + std::to_string(column);
  }
  // The order of the list is kept, so a comparison also fixes the order in which the query gives
  // its places.
  std::string places(const std::vector<spot>& list) const {
    std::string out;
    for (const spot& s : list) {
      if (!out.empty()) out += ' ';
      out += place(s);
    }
    return out;
  }
  // The places naming what the name at the needle names, then " | " and
  // the unresolved places when there are any.
  std::string referred(u32 file, std::string_view needle, u32 plus = 0) {
    // Places that surely mean the same thing and places that merely have the same name unresolved
    // are collected apart, and stay apart in the string.
    std::vector<spot> found, unresolved;
    refer_all(c, file, at(file, needle, plus), found, unresolved);
    std::string out = places(found);
    if (!unresolved.empty()) out += " | " + places(unresolved);
    return out;
  }
  std::string refusal(u32 file, std::string_view needle) {
    std::optional<referent> r = name_at(c, file, at(file, needle));
    // "no name" keeps a cursor on nothing distinct from a name without a refusal, which gives an
    // empty string.
    return r ? std::string(r->refusal) : std::string("no name");
  }

 private:
  checker make_checked(const file_list& files) {
    // Files get their numbers in the order of the list, and all are added before the check, so
    // that names resolve across them.
    for (const auto& [path, text] : files) file(path, text);
    return checked();
  }
};

TEST(Names, TheNameAtOrJustBehindTheCursor) {
  named_program f(file_list{{"a.quorel", "def f(n: i32): i32 {\n  val k := n;\n  return k  ;\n}\n"}});
  // The declaration is itself a place of the name, so `at` and `declaration` agree here; for the
  // use of `k` below, the declaration lies on another line.
  std::optional<referent> r = name_at(f.c, 0, f.at(0, "f("));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(f.place(r->at), "a.quorel:1:5");
  EXPECT_TRUE(r->declared);
  EXPECT_EQ(f.place(r->declaration), "a.quorel:1:5");
  EXPECT_EQ(r->at.length, 1u);
  // The `(` behind `f`, and the blank behind `k`, find the name before them.
  ASSERT_TRUE(name_at(f.c, 0, f.at(0, "f(", 1)).has_value());
  r = name_at(f.c, 0, f.at(0, "k  ;", 1));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(f.place(r->declaration), "a.quorel:2:7");
  // Two blanks behind it nothing is named; a keyword names nothing.
  EXPECT_FALSE(name_at(f.c, 0, f.at(0, "k  ;", 2)).has_value());
  EXPECT_FALSE(name_at(f.c, 0, f.at(0, "return")).has_value());
  // The checker is left as it was.
  EXPECT_EQ(f.c.outcome.quiet, 0u);
}

// Type parameters, parameters and variables are local, fields and methods are members, and a type
// at file level is neither.
TEST(Names, LocalAndMemberFlags) {
  named_program f(file_list{{"a.quorel",
                    "struct P { var x: i32; }\n"
                    "def P::get(this: &P): i32 { return this.x; }\n"
                    "def id<T>(t: T): T { val k := t; return k; }\n"}});
  struct row {
    const char* needle;
    bool local;
    bool member;
  };
  // `x;` picks the use in `this.x`, because the field's declaration has a `:` behind the name. The
  // flags thus hold for a use as well as for a declaration.
  const row rows[] = {{"P {", false, false}, {"x;", false, true},  {"get", false, true},
                      {"T>", true, false},   {"k :=", true, false}, {"t: T", true, false}};
  for (const row& r : rows) {
    std::optional<referent> found = name_at(f.c, 0, f.at(0, r.needle));
    ASSERT_TRUE(found.has_value()) << r.needle;
    EXPECT_EQ(found->local, r.local) << r.needle;
    EXPECT_EQ(found->member, r.member) << r.needle;
  }
}

// The reason depends on the module as well as on the name, hence four files: a plain module, one
// without a module line, an `extern module` and `runtime`.
TEST(Names, Refusals) {
  named_program f(file_list{{"a.quorel",
                    "module app;\n"
                    "struct V { var x: i32; }\n"
                    "def V::get(this: &V): i32 { return this.x; }\n"
                    "var V::twice: i32 { get => this.x; set => this.x = value; }\n"
                    "def V::negate(this: &V): V { return V { x = -this.x }; }\n"
                    "def V::bit_not(this: &V, o: V): V { return o; }\n"
                    "def V::mul(this: &V, o: V): V { return o; }\n"
                    "def V::bit_not(this: &V): V { return V { x = ~this.x }; }\n"
                    "def plain(k: i32): i32 { return k; }\n"},
                   {"b.quorel",
                    "def main(): i32 { val n: i32 = 0; return n; }\n"},
                   {"c.quorel",
                    "extern module clib when os == linux;\n"
                    "struct cs { var a: i32; }\n"
                    "union cu { var a: i32; var b: u32; }\n"
                    "def cf(): void;\n"},
                   {"d.quorel", "module runtime;\nstruct box { var inside: i32; }\ndef grow(): void {}\n"}});
  EXPECT_EQ(f.refusal(0, "app"),
            "A module is named by every file that declares or imports it, which renaming does not change.");
  // The needle runs on into the next line to pick the `this` in the body of `V::get`.
  EXPECT_EQ(f.refusal(0, "this.x; }\nvar"), "`this` is what every method calls its receiver.");
  EXPECT_EQ(f.refusal(0, "value"), "`value` is what every `set` calls what it is given.");
  EXPECT_EQ(f.refusal(0, "k: i32)"), "");
  EXPECT_EQ(f.refusal(0, "plain"), "");
  EXPECT_EQ(f.refusal(0, "get(this"), "");
  EXPECT_EQ(f.refusal(0, "twice"), "");
  EXPECT_EQ(f.refusal(0, "i32 {"), "It is built into the language.");
  // Operator methods are recognised by name and number of parameters together. `negate` takes the
  // receiver alone, as `-x` needs; `mul` takes the receiver and one more.
  EXPECT_EQ(f.refusal(0, "negate"), "The compiler calls it by its name, as the method `-x` is.");
  EXPECT_EQ(f.refusal(0, "bit_not(this: &V, o"), "");  // two parts: not `~x`
  EXPECT_EQ(f.refusal(0, "bit_not(this: &V)"), "The compiler calls it by its name, as the method `~x` is.");
  EXPECT_EQ(f.refusal(0, "mul"), "The compiler calls it by its name, as the method an operator is, as `+` is `add`.");
  EXPECT_EQ(f.refusal(1, "main"), "A program begins at the function named `main`.");
  EXPECT_EQ(f.refusal(2, "cs"), "A struct of an `extern module` is laid out as C lays it out.");
  EXPECT_EQ(f.refusal(2, "cu"),
            "A union of an `extern module` is C's: every field begins where it does, and nothing says which it "
            "holds.");
  EXPECT_EQ(f.refusal(2, "cf"), "A function without a body in an `extern module` is the C function of its name.");
  EXPECT_EQ(f.refusal(3, "box"), "The compiler calls into `runtime` by name.");
  EXPECT_EQ(f.refusal(3, "grow"), "The compiler calls into `runtime` by name.");
  EXPECT_EQ(f.refusal(3, "inside"), "");  // a field of `runtime` is not called
}

// The first file plays the part of `core`: it declares the trait and the attribute that the second
// file uses.
TEST(Names, RefusalsOfWhatTheCompilerLooksUp) {
  named_program f(file_list{{"core/core.quorel",
                    "module core;\n"
                    "pub trait attribute {}\n"
                    "pub struct intrinsic : attribute {}\n"
                    "pub trait equatable { def equals(&this, other: &self): bool; }\n"},
                   {"a.quorel",
                    "struct P : equatable { var x: i32; }\n"
                    "def P::equals(&this, other: &P): bool { return this.x == other.x; }\n"
                    "@intrinsic def length_of(p: &P): u64;\n"
                    "def same(a: P, b: P): bool { return a == b; }\n"}});
  EXPECT_EQ(f.refusal(0, "self"), "`self` is what implements the trait it is written within.");
  EXPECT_EQ(f.refusal(1, "equals"),
            "The compiler calls it by its name, for every type implementing the trait asking for it.");
  // The cursor is on a use in file 1, while the trait is declared in file 0; the refusal follows
  // the declaration.
  EXPECT_EQ(f.refusal(1, "equatable"),
            "The compiler finds it by its name, as a trait whose methods it calls or whose meaning it decides.");
  EXPECT_EQ(f.refusal(1, "length_of"), "An `@intrinsic` function is bound to what implements it by its name.");
}

// A method asked for by a trait shares its name with the trait's declaration and with each type
// implementing it, so all of them have to be found together. `Q` gets there through `Big`, which
// extends `Sized`; `R` has a `size` of its own but no trait.
TEST(Names, ReferencesWidenThroughTheTraitsAskingForAMethod) {
  named_program f(file_list{{"a.quorel",
                    "trait Sized { def size(&this): u64; }\n"
                    "trait Big : Sized { }\n"
                    "struct P : Sized { var n: u64; }\n"
                    "def P::size(&this): u64 { return 1; }\n"
                    "struct Q : Big { var n: u64; }\n"
                    "def Q::size(&this): u64 { return 2; }\n"
                    "struct R { var n: u64; }\n"
                    "def R::size(&this): u64 { return 3; }\n"
                    "def use(p: P, q: Q, r: R): u64 { return p.size() + q.size() + r.size(); }\n"}});
  // In order: the trait's method, `P::size`, `Q::size`, then the calls on `p` and `q`. The call on
  // `r` at column 65 is not among them.
  std::string family = "a.quorel:1:19 a.quorel:4:8 a.quorel:6:8 a.quorel:9:43 a.quorel:9:54";
  // Starting from the trait, from one implementation or from a call must give the same list.
  EXPECT_EQ(f.referred(0, "size(&this): u64;"), family);
  EXPECT_EQ(f.referred(0, "size(&this): u64 { return 1"), family);
  EXPECT_EQ(f.referred(0, "size() + r"), family);
  // A method that no trait asks for has its own places only.
  EXPECT_EQ(f.referred(0, "size(&this): u64 { return 3"), "a.quorel:8:8 a.quorel:9:65");
  // The trait's own name does not widen: `Q` names `Big` and not `Sized`, so its line is missing.
  EXPECT_EQ(f.referred(0, "Sized { def"), "a.quorel:1:7 a.quorel:2:13 a.quorel:3:12");
}

// Three functions use the name `k`, two of them in one file, and each search stays within its
// function, whether it starts at the use or at the declaration.
TEST(Names, LocalsStayInTheirOwnDeclaration) {
  named_program f(file_list{{"a.quorel",
                    "def f(): i32 { val k := 1; return k; }\n"
                    "def g(): i32 { val k := 2; return k; }\n"},
                   {"b.quorel", "def h(): i32 { val k := 3; return k; }\n"}});
  EXPECT_EQ(f.referred(0, "k; }\ndef g"), "a.quorel:1:20 a.quorel:1:35");
  EXPECT_EQ(f.referred(1, "k :="), "b.quorel:1:20 b.quorel:1:35");
}

// The `where` clause of `g` names `U` before `T`, the reverse of the parameter list, so matching
// by position would mix them up. The `T` of `h` is another parameter and has its own four places.
TEST(Names, TypeParametersInWhereClauses) {
  named_program f(file_list{{"a.quorel",
                    "trait Sized { def size(&this): u64; }\n"
                    "def g<T, U>(x: T, y: U): T where U: Sized, T: Sized { return x; }\n"
                    "def h<T>(t: T): T where T: Sized { return t; }\n"}});
  EXPECT_EQ(f.referred(0, "T, U"), "a.quorel:2:7 a.quorel:2:16 a.quorel:2:26 a.quorel:2:44");
  EXPECT_EQ(f.referred(0, "U>"), "a.quorel:2:10 a.quorel:2:22 a.quorel:2:34");
  EXPECT_EQ(f.referred(0, "T>(t"), "a.quorel:3:7 a.quorel:3:13 a.quorel:3:17 a.quorel:3:25");
}

// `z.quorel` is file 0, yet the places of `a.quorel` come first: the order goes by path, not by
// file number.
TEST(Names, UnresolvedPlacesAndTheOrderOfFiles) {
  named_program f(file_list{{"z.quorel", "def helper(): i32 { return 1; }\ndef use(): i32 { return helper(); }\n"},
                   {"a.quorel",
                    "def twice(): i32 { return helper() + helper(); }\n"
                    "when os == windows { def other(): i32 { return helper(); } }\n"}});
  // The program is checked for `linux`, so the body under `when os == windows` is not resolved.
  // Its `helper` at 2:48 is reported behind the bar instead of being counted as a reference.
  EXPECT_EQ(f.referred(0, "helper"),
            "a.quorel:1:27 a.quorel:1:38 z.quorel:1:5 z.quorel:2:25 | a.quorel:2:48");
  // A name the checker did not resolve names nothing.
  EXPECT_FALSE(name_at(f.c, 1, f.at(1, "helper(); } }")).has_value());
}

}  // namespace
}  // namespace analyzer::query_test
