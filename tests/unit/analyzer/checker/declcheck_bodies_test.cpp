/*
 * Runs small programs through the whole checker and compares what it reports or records about
 * declaration bodies: which functions need one, how parameters are typed inside it, which types
 * contain themselves, which traits are met, and which functions or variables lack a value. Each
 * test adds sources to a fixture, calls `checked()`, and then reads the fixture's notes or looks
 * declarations up by name in the returned checker. Notes gather in the fixture while types and
 * flags stay in the checker, so both objects must live until the last expectation. Two tests also
 * call a checking step directly, to control the instance type or the search depth it starts from.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/listing.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

TEST(DeclBodies, FunctionsWithoutBodies) {
  fixture::program p;
  p.file("a.quorel",
         "def f(): void;\n"
         "@intrinsic def g(): void;\n"
         "trait t { def r(&this, x: i32 = true, y: i32 = 2): void; }\n"
         "extern module c when os == linux;\n"
         "def from_c(): void;\n");
  p.file("core.quorel",
         "module core;\npub trait attribute {}\n@usage { on = 1027 }\npub struct intrinsic : attribute {}\n"
         "pub struct usage : attribute { pub var on: u64 = 65535; pub var many: bool = false; }\n");
  checker c = p.checked();
  // Neither the intrinsic nor the C function needs a body; a requirement's
  // defaults are checked against its parameters' types.
  EXPECT_EQ(take_notes(p.notes, &p.sources[0], placed::line),
            "1 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a function "
            "with no body is C's only in an `extern module`.\n"
            "3 mismatch: Expected `i32`, but the value is `bool`.\n");
  EXPECT_FALSE(has_body(c, decl_named(c, "from_c")));
  // `r` takes `this`, `x` and `y`, so index 2 in its parameter run is `y`. Its type is recorded as
  // `i32` even though the default of `x` before it was rejected.
  u32 r = decl_named(c, "r");
  c.use_table(c.units[0].table);
  u32 y = c.run_at(c.record_in(r, ri::function::params), 2);
  EXPECT_EQ(c.type_at(y), bt::int32);
}

TEST(DeclBodies, ParametersAsTheBodySeesThem) {
  fixture::program p;
  p.file("a.quorel",
         "def v(n: u8, xs: i32...): void {}\n"
         "struct s { var w: i32; }\n"
         "var s::width: i32 { get { return this.w; } }\n"
         "def each<Ts...>(first: u8, rest: Ts...): void {}\n");
  p.file("core.quorel", "module core;\npub struct span<T> {}\n");
  checker c = p.checked();
  take_notes(p.notes);
  // The last parameter of a variadic function is a span inside the body.
  EXPECT_EQ(list_results(c, decl_named(c, "v")),
            "2 type_name `u8` -> 7\n"
            "3 param `n`: u8 #local|mutable\n"
            "4 type_name `i32` -> 5\n"
            "5 param `xs`: span<i32> #local|mutable\n"
            "6 type_name `void` -> 1\n");
  c.use_table(c.units[0].table);
  // A pack parameter stays open in the generic body.
  u32 each = decl_named(c, "each");
  // Index 1 is `rest`. The next two checks tie the type recorded on the parameter to the matching
  // part of the function's own type, so the two cannot drift apart.
  u32 rest = c.run_at(c.record_in(each, ri::function::params), 1);
  EXPECT_TRUE(c.types.is_open_pack(c.type_at(rest))) << describe_type(c, c.type_at(rest));
  EXPECT_EQ(c.type_at(rest), c.types.part_at(c.decls.types[each], 1));
  // Under an instance's type it is the pack of the remaining arguments,
  // marked variadic when the instance's type is.
  for (bool variadic : {false, true}) {
    // The argument types are matched to the parameters in order: `u8` goes to `first`, and what is
    // left, `i32` and `bool`, becomes the pack that `rest` has inside this instance.
    std::vector<u32> params = {bt::uint8, bt::int32, bt::boolean};
    u32 t = c.types.function(bt::void_type, params, variadic);
    // Entering a declaration replaces `c.at` and adds bindings, so the frame is kept here and put
    // back after the check.
    frame saved = c.at;
    enter_decl(c, each);
    check_function_body(c, each, t);
    // The type is read straight after the body check, because the same parameter node serves the
    // generic body and both instances, and the next pass of the loop checks it under another type.
    u32 got = c.type_at(rest);
    // The marks belong to the entered frame, so the bindings are undone before `c.at` is
    // overwritten with the saved one.
    unbind_to(c, c.at.marks);
    c.at = saved;
    EXPECT_EQ(c.types.kind_of(got), ty::pack);
    EXPECT_EQ(c.types.second_of(got), variadic ? 1u : 0u);
    EXPECT_EQ(c.types.parts_of(got), (std::vector<u32>{bt::int32, bt::boolean}));
  }
  // Occurrence 1, counted from 0, of the name `width` is the getter. The property itself is
  // occurrence 0 and has no body, since the body belongs to its accessor.
  u32 get = decl_named(c, "width", 1);
  ASSERT_TRUE(c.decls.has(get, df::accessor));
  EXPECT_TRUE(has_body(c, get));
  EXPECT_FALSE(has_body(c, decl_named(c, "width")));
}

// Containment is followed through fixed arrays, union members, aliases and generic instances.
// `boxed` is caught because `box<boxed>` has a field of type `T`, which is `boxed` there; `box`
// itself gets no note. In the ring of `a` and `b` both are reported. `by_pointer` refers to itself
// through `*` and `&`, which ends the search, so `fine` may hold it by value.
TEST(DeclBodies, TypesThatHoldThemselves) {
  one_file p(
      "struct self_held { var x: self_held; }\n"
      "struct by_pointer { var x: *by_pointer; var r: &by_pointer; }\n"
      "struct in_array { var x: in_array[2]; }\n"
      "struct a { var b: b; }\n"
      "struct b { var a: a; }\n"
      "union u { var x: i32; var y: u; }\n"
      "struct box<T> { var x: T; }\n"
      "struct boxed { var y: box<boxed>; }\n"
      "type again = self_aliased;\n"
      "struct self_aliased { var x: again; }\n"
      "struct fine { var x: box<i32>; var y: by_pointer; }\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line),
            "1 recursive: `self_held` holds itself, which only a pointer or a reference to it can.\n"
            "3 recursive: `in_array` holds itself, which only a pointer or a reference to it can.\n"
            "4 recursive: `a` holds itself, which only a pointer or a reference to it can.\n"
            "5 recursive: `b` holds itself, which only a pointer or a reference to it can.\n"
            "6 recursive: `u` holds itself, which only a pointer or a reference to it can.\n"
            "8 recursive: `boxed` holds itself, which only a pointer or a reference to it can.\n"
            "10 recursive: `self_aliased` holds itself, which only a pointer or a reference to it can.\n");
}

TEST(DeclBodies, HoldingEndsBelowThirtyTwoLevels) {
  std::string text = "struct top { var x: d1; }\n";
  // The loop writes `d1` to `d32`, each holding the next one. `d33` then holds `top`, which closes
  // a ring of 34 structs: 33 steps lead from `top` to `d33`, and the 34th leads back.
  for (int i = 1; i < 33; ++i)
    text += "struct d" + std::to_string(i) + " { var x: d" + std::to_string(i + 1) + "; }\n";
  text += "struct d33 { var x: top; }\n";
  one_file p(text);
  checker c = p.checked();
  // Each struct of the ring reaches itself only 34 levels down.
  EXPECT_EQ(take_notes(p.notes), "");
  std::vector<u32> seen;
  // Asking `holds` directly, with nothing seen and depth 0, shows that the silence above comes
  // from the search answering false at its depth limit, not from a note being dropped.
  EXPECT_FALSE(holds(c, c.decls.types[decl_named(c, "top")], decl_named(c, "top"), seen, 0));
}

// `t` lacks both methods but gets one note, for `size`, the first one missing. `u::name` has the
// right types but no default for `long`, which is enough to fail. `v::name` passes although its
// default is `true` where the trait says `false`: a default must exist, not be equal. `empty`,
// `attribute` and `owning` ask for no members, so naming them is enough.
TEST(DeclBodies, NamedTraitsAreMetMemberByMember) {
  fixture::program p;
  p.file("a.quorel",
         "trait empty {}\n"
         "trait asks { def size(&this): i32; def name(&this, long: bool = false): u8; }\n"
         "struct s : empty, attribute, owning {}\n"
         "struct t : asks {}\n"
         "struct u : asks {}\n"
         "def u::size(&this): i32 { return 1; }\n"
         "def u::name(&this, long: bool): u8 { return 0; }\n"
         "struct v : asks {}\n"
         "def v::size(&this): i32 { return 1; }\n"
         "def v::name(&this, long: bool = true): u8 { return 0; }\n"
         "struct w : owning {}\n");
  p.file("core.quorel", "module core;\npub trait attribute {}\npub trait owning {}\n");
  p.checked();
  EXPECT_EQ(take_notes(p.notes),
            "bound: `t` names `asks` but does not implement all of it: it has no `size` of the signature the trait "
            "asks for.\n"
            "bound: `u` names `asks` but does not implement all of it: it has no `name` of the signature the trait "
            "asks for, with a default for each parameter the trait gives one.\n");
}

TEST(DeclBodies, BodiesThatEndWithoutAValue) {
  one_file p(
      "def none(): i32 {}\n"
      "def gives(): i32 { return 1; }\n"
      "def nothing(): void {}\n"
      "def broken(): nope {}\n"
      "def half(x: bool): i32 { if x { return 1; } }\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line),
            "4 undefined: No type `nope` is declared where it is written.\n"
            "1 control: The function can end without returning a value.\n"
            "5 control: The function can end without returning a value.\n");
  EXPECT_TRUE(c.decls.has(decl_named(c, "none"), df::flawed));
  EXPECT_FALSE(c.decls.has(decl_named(c, "gives"), df::flawed));
}

TEST(DeclBodies, VariablesWithoutValues) {
  one_file p(
      "struct holder { var r: &i32; }\n"
      "var missing: holder;\n"
      "var zeroed: i32;\n"
      "var given: holder = holder { r = &zeroed };\n"
      "struct fields { var r: &i32; }\n"
      "trait asks<E> { const first: E; const size: u64; }\n");
  checker c = p.checked();
  // A field needs no value of its own; a trait's constant is given by the
  // types implementing the trait.
  std::string notes = take_notes(p.notes, &p.src(), placed::line);
  // Position 0 means that this note comes first; notes of other kinds may follow it without
  // failing the test.
  EXPECT_EQ(notes.find("2 zero_value: `holder` has no zero value, so the variable is given a value where it is "
                       "declared.\n"),
            0u)
      << notes;
  // In the first note the word `zero_value` starts at index 2, after the line number and a space.
  // Searching from index 10 therefore skips it and finds just a second such note, which `zeroed`,
  // `given`, the field or the trait's constants would cause.
  EXPECT_EQ(notes.find("zero_value", 10), std::string::npos) << notes;
  EXPECT_TRUE(c.decls.has(decl_named(c, "missing"), df::flawed));
  EXPECT_FALSE(c.decls.has(decl_named(c, "zeroed"), df::flawed));
}
