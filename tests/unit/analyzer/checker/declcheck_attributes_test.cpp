/*
 * Checks where attributes may be written, how often, and which structs count as attributes. Each
 * test pairs a program with a small `core` of its own, runs the checker over both and compares the
 * notes by line. Two of them then query the checker directly for the bits and usage behind those
 * notes. The program is added before `core`, because the notes are read against the first source.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// `on` is a mask of `target` bits. The 1027 of `intrinsic` is 1 + 2 + 1024, so functions, methods
// and requirements; the 4099 of `inline` is 1 + 2 + 4096, so functions, methods and properties.
// The defaults in `usage` matter too: an attribute that leaves out `on` or `many` gets 65535 and
// false from here.
constexpr const char* core_attributes =
    "module core;\n"
    "pub trait attribute {}\n"
    "pub enum target : u64 { functions = 1, methods = 2, constants = 4, variables = 8, fields = 16, structs = 32,\n"
    "  unions = 64, enums = 128, members = 256, traits = 512, requirements = 1024, aliases = 2048,\n"
    "  properties = 4096, parameters = 8192, all = 65535 }\n"
    "@usage { on = 32 }\n"
    "pub struct usage : attribute { pub var on: u64 = 65535; pub var many: bool = false; }\n"
    "@usage { on = 1027 }\npub struct intrinsic : attribute {}\n"
    "@usage { on = 4099 }\npub struct inline : attribute {}\n";

}  // namespace

TEST(DeclAttributes, PlacementRepetitionAndKind) {
  fixture::program p;
  p.file("a.quorel",
         "@usage { on = 1 } struct only_functions : attribute {}\n"
         "@usage { many = true } struct again : attribute {}\n"
         "struct tag : attribute {}\n"
         "struct plain {}\n"
         "@only_functions def f(): void {}\n"
         "struct s { @only_functions var x: i32; }\n"
         "@only_functions def s::m(&this): void {}\n"
         "trait t { @only_functions def r(&this): void; }\n"
         "@tag @tag def g(): void {}\n"
         "@again @again def h(): void {}\n"
         "@plain def k(): void {}\n"
         "def p(@only_functions x: i32, @tag y: i32): void {}\n"
         "@foreign def q(): void {}\n"
         "@intrinsic @inline def w(): void;\n"
         "@only_functions @tag @only_functions struct many_notes {}\n"
         "def p2(z: i32, @only_functions y: i32): void {}\n");
  p.file("core.quorel", core_attributes);
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.sources[0], placed::line),
            "6 invalid: `only_functions` is not written on fields, as its `@usage` says.\n"
            "7 invalid: `only_functions` is not written on methods, as its `@usage` says.\n"
            "8 invalid: `only_functions` is not written on what a trait declares, as its `@usage` says.\n"
            "9 duplicate: `tag` is written once on a declaration, unless its `@usage` says `many = true`.\n"
            "11 invalid: `plain` is not an attribute: an attribute's type is a struct declaring `attribute`.\n"
            "12 invalid: `only_functions` is not written on parameters, as its `@usage` says.\n"
            "13 invalid: `@foreign` and `@link` are gone: C's functions, structs, and unions are declared in an "
            "`extern module`, and `extern import` names their library.\n"
            "14 invalid: `@inline` copies a function's body where it is called, and a function C or the compiler "
            "gives has none.\n"
            "15 invalid: `only_functions` is not written on structs, as its `@usage` says.\n"
            "15 invalid: `only_functions` is not written on structs, as its `@usage` says.\n"
            "15 duplicate: `only_functions` is written once on a declaration, unless its `@usage` says `many = "
            "true`.\n"
            "16 invalid: `only_functions` is not written on parameters, as its `@usage` says.\n");
  EXPECT_EQ(target_named(c, "requirements"), 1024u);
  EXPECT_EQ(target_named(c, "nothing"), 0u);
  // A function declared in a trait has the requirements bit, not the methods bit 2.
  EXPECT_EQ(target_bit(c, decl_named(c, "r")), 1024u);
  EXPECT_EQ(target_bit(c, decl_named(c, "T")), 65535u);
  EXPECT_EQ(target_bit(c, decl_named(c, "x")), 16u);
  // `again` sets `many` alone, so `on` keeps its default.
  usage u = usage_of(c, decl_named(c, "again"));
  EXPECT_EQ(u.on, 65535u);
  EXPECT_TRUE(u.many);
  u = usage_of(c, decl_named(c, "tag"));
  EXPECT_EQ(u.on, 65535u);
  EXPECT_FALSE(u.many);
}

TEST(DeclAttributes, RulesWithoutTheirCoreDeclarations) {
  // Without `target` nothing is placed wrong; without `attribute` any struct
  // is one. A program's own `foreign` is no retired attribute.
  fixture::program p;
  p.file("a.quorel",
         "@usage { on = 1 } struct only_functions {}\n"
         "struct foreign {}\n"
         "struct s { @only_functions var x: i32; }\n"
         "@only_functions @only_functions def f(): void {}\n"
         "@foreign def g(): void {}\n"
         "@core::foreign def h(): void {}\n");
  // This `core` has no `target`, no `attribute` and no `many` in `usage`, so the checker has to
  // manage without each of them.
  p.file("core.quorel", "module core;\n@usage { on = 32 }\npub struct usage { pub var on: u64 = 65535; }\npub struct foreign {}\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.sources[0], placed::line),
            "4 duplicate: `only_functions` is written once on a declaration, unless its `@usage` says `many = "
            "true`.\n");
  EXPECT_EQ(target_bit(c, decl_named(c, "f")), 0u);
}

TEST(DeclAttributes, UsageValuesThatAreNoConstants) {
  fixture::program p;
  p.file("a.quorel",
         "var n: u64 = 1;\n"
         "@usage { on = n } struct loose : attribute {}\n"
         "struct s { @loose var x: i32; }\n");
  p.file("core.quorel", core_attributes);
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.sources[0], placed::line), "");
  // `n` is a variable, so `on` has no constant value and falls back to 65535, which is why
  // `@loose` on a field gives no note.
  EXPECT_EQ(usage_of(c, decl_named(c, "loose")).on, 65535u);
}
