/*
 * Checks what a name stands for at a given place in a program, and which notes are given when it
 * is unclear, hidden or missing. Most tests build a few small files, make a checker from them,
 * stand it at a declaration and look names up from there. The answer depends on that place: its
 * module, the modules it imports, the scope type and the local bindings since the current mark.
 * Reading the messages also empties them, so each expectation covers just the lookups since the
 * last reading.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve_types.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct program : fixture::program {
  checker make() {
    // Files have to be added before this call. Notes already present would mean that a test's
    // source did not parse as meant, and those the check itself gives are dropped below, so
    // `messages()` starts with the test's own lookups.
    EXPECT_TRUE(notes.empty());
    checker c = checked();
    notes.clear();
    return c;
  }
  std::string messages() { return take_notes(notes); }
};

// Stands where declaration `d` is: its file and module.
void stand_at(checker& c, u32 d) {
  // The scope type is not set here, so a test that needs one sets `c.at.scope` itself, and clears
  // it before moving on.
  c.use_table(c.units[c.decls.files[d]].table);
  c.at.home = c.decls.modules[d];
  c.at.decl = d;
}

}  // namespace

TEST(Lookup, BindingsShadowAndAreSeenOnlySinceTheMark) {
  program p;
  checker c = p.make();
  u32 x = c.nms->intern("x"), y = c.nms->intern("y");
  c.at.marks = scope_mark(c);
  bind(c, x, 7);
  // The mark is the height of the binding stack at this point. Unbinding to it later removes the
  // inner `x` and `y` and uncovers the outer `x`, 7.
  u32 inner = scope_mark(c);
  bind(c, x, 8);
  bind(c, y, 9 | binds_type);
  EXPECT_EQ(bound(c, x), 8u);
  EXPECT_EQ(bound(c, y), 9u | binds_type);
  // Bindings of an enclosing declaration are not seen past a new mark.
  u32 saved = c.at.marks;
  // A mark taken at the top of the stack hides the bindings below it without removing them, so
  // restoring the old mark brings them back.
  c.at.marks = scope_mark(c);
  EXPECT_EQ(bound(c, x), 0u);
  c.at.marks = saved;
  unbind_to(c, inner);
  EXPECT_EQ(bound(c, x), 7u);
  EXPECT_EQ(bound(c, y), 0u);
  // `_` is never bound.
  bind(c, fixed::underscore, 3);
  EXPECT_EQ(bound(c, fixed::underscore), 0u);
  // The height is unchanged, so binding `_` adds no entry at all, rather than one that lookup
  // skips.
  EXPECT_EQ(scope_mark(c), inner);
  unbind_to(c, saved);
  EXPECT_EQ(bound(c, x), 0u);
}

TEST(Lookup, ModuleChainImportsAndVisibility) {
  program p;
  p.file("a.quorel", "module app;\nstruct shared {}\nstruct secret {}\n");
  p.file("b.quorel", "module app::inner;\nvar t0: shared;\n");
  p.file("c.quorel", "module lib;\nstruct hidden {}\npub struct open {}\npub struct twice {}\n");
  p.file("d.quorel", "module other;\npub struct twice {}\n");
  p.file("e.quorel",
         "module user;\nimport lib;\nimport other;\nvar t1: hidden;\nvar t2: open;\nvar t3: twice;\n"
         "var t4: lib::hidden;\nvar t5: nowhere;\n");
  checker c = p.make();
  u32 t0 = decl_named(c, "t0");
  stand_at(c, t0);
  // The chain goes outwards: app::inner sees what app declares.
  EXPECT_EQ(lookup_name(c, c.nms->intern("shared"), 0, true).decl, decl_named(c, "shared"));
  EXPECT_EQ(path_text(c, decl_named(c, "secret")), "app::secret");
  // `secret` is not `pub`, but the checker stands in `app::inner`, which lies within `app`.
  EXPECT_TRUE(visible(c, decl_named(c, "secret")));

  // Moves to the variable before resolving its written type, because the node belongs to that
  // file's table and the imports are those of its module.
  auto resolve = [&](const char* name) {
    u32 d = decl_named(c, name);
    stand_at(c, d);
    return resolve_type(c, c.record(c.decls.nodes[d], ri::variable::type));
  };
  // A hidden type is reported and still returned, so the mistake gives one note and the type stays
  // usable.
  EXPECT_EQ(resolve("t1"), c.types.named(decl_named(c, "hidden"), {}));
  EXPECT_EQ(p.messages(), "hidden: `hidden` is not `pub`, so only its own module and those within it see it.\n");
  EXPECT_NE(resolve("t2"), 0u);
  EXPECT_EQ(p.messages(), "");
  // Of two candidates the first declared, the one in `lib`, is returned along with the note.
  EXPECT_EQ(resolve("t3"), c.types.named(decl_named(c, "twice", 0), {}));
  EXPECT_EQ(p.messages(),
            "ambiguous: More than one imported module declares `twice`, so write the module it is of, as "
            "`io::println`.\n");
  // Writing the module's path settles which declaration is meant but does not lift the need for
  // `pub`.
  EXPECT_NE(resolve("t4"), 0u);
  EXPECT_EQ(p.messages(), "hidden: `hidden` is not `pub`, so only its own module and those within it see it.\n");
  EXPECT_EQ(resolve("t5"), 0u);
  EXPECT_EQ(p.messages(), "undefined: No type `nowhere` is declared where it is written.\n");
}

TEST(Lookup, UndeclaredNamesHintAtAModuleNoFileWasReadOf) {
  program p;
  p.file("a.quorel", "module a::b::c;\nstruct s {}\n");
  p.file("b.quorel", "module top;\nstruct t {}\n");
  checker c = p.make();
  u32 s = decl_named(c, "s");
  stand_at(c, s);
  report_undeclared(c, c.decls.nodes[s], c.nms->intern("x"));
  stand_at(c, decl_named(c, "t"));
  // `top` has no enclosing module, so the second note carries no hint. For `a::b::c` the enclosing
  // `a::b` has no file here.
  report_undeclared(c, c.decls.nodes[decl_named(c, "t")], c.nms->intern("x"));
  EXPECT_EQ(p.messages(),
            "undefined: `x` is not declared where it is used. No file of `a::b`, which holds this file's module "
            "and whose names it sees, was read: is one missing?\n"
            "undefined: `x` is not declared where it is used.\n");
}

TEST(Lookup, ScopeTypesAndPaths) {
  program p;
  p.file("a.quorel",
         "module geo;\nstruct shape<T> { var w: T; }\nconst shape<T>::sides: i32 = 4;\n"
         "def shape<T>::area(&this): i32 { return 0; }\nconst sides: i32 = 3;\n");
  checker c = p.make();
  u32 shape = decl_named(c, "shape"), area = decl_named(c, "area");
  ASSERT_TRUE(shape && area);
  stand_at(c, area);
  // One type argument for the one parameter `T`, left as 0 because these lookups do not need to
  // know it.
  u32 none[] = {0u};
  c.at.scope = c.types.named(shape, none);
  u32 sides = c.nms->intern("sides");
  // A constant of the scope type is found by its bare name; a field is not.
  found f = lookup_name(c, sides, 0, false);
  // Both `shape` and the module declare `sides`, and the member of the scope type wins. The owner
  // is returned too, so the caller knows through which type it was found.
  EXPECT_EQ(c.decls.owners[f.decl], shape);
  EXPECT_EQ(f.owner, c.at.scope);
  EXPECT_EQ(lookup_name(c, c.nms->intern("w"), 0, false).decl, 0u);
  EXPECT_EQ(p.messages(), "");
  // Given a node to place it at, the same lookup reports the ambiguity; with 0 above it stayed
  // silent.
  lookup_name(c, sides, c.decls.nodes[area], false);
  EXPECT_EQ(p.messages(),
            "ambiguous: `sides` names both `geo::shape::sides` and `geo::sides`, so write the path of the one "
            "meant.\n");
  EXPECT_EQ(path_text(c, area), "geo::shape::area");
  // The path of a type parameter names the module but not the struct that declares it.
  EXPECT_EQ(path_text(c, decl_named(c, "T")), "geo::T");
}

// The program's own declarations of a builtin type's name, in a module or
// as a member of the scope type, come before the builtin; elsewhere the
// builtin answers.
TEST(Lookup, BuiltinNamesGiveWayToTheProgramsOwn) {
  program p;
  p.file("a.quorel",
         "module app;\nstruct f64 { var w: i32; }\nstruct box { var v: i64; }\nconst box::u8: i32 = 1;\n"
         "def box::get(&this): i64 { return this.v; }\n");
  p.file("b.quorel", "module other;\nvar q: i32;\n");
  checker c = p.make();
  u32 f64 = c.nms->intern("f64"), u8 = c.nms->intern("u8"), i64 = c.nms->intern("i64");
  u32 box = decl_named(c, "box");
  stand_at(c, decl_named(c, "get"));
  u32 own = lookup_name(c, f64, 0, true).decl;
  EXPECT_EQ(c.decls.kind(own), dk::struct_type);
  EXPECT_EQ(c.decls.modules[own], c.at.home);
  EXPECT_EQ(lookup_name(c, i64, 0, true).decl, c.builtins.get_or(i64, 0));
  // Makes sure that the comparison above did not pass merely by finding 0 on both sides.
  EXPECT_NE(c.builtins.get_or(i64, 0), 0u);
  c.at.scope = c.types.named(box, {});
  found member = lookup_name(c, u8, 0, false);
  EXPECT_EQ(c.decls.owners[member.decl], box);
  EXPECT_EQ(member.owner, c.at.scope);
  // Looking for a type leaves the constant out.
  EXPECT_EQ(lookup_name(c, u8, 0, true).decl, c.builtins.get_or(u8, 0));
  // Cleared before moving to `q`, as the members of `box` would otherwise still be in scope there.
  // The module `other` does not see the `f64` of `app`, so the builtin answers.
  c.at.scope = 0;
  stand_at(c, decl_named(c, "q"));
  EXPECT_EQ(lookup_name(c, f64, 0, true).decl, c.builtins.get_or(f64, 0));
  EXPECT_EQ(p.messages(), "");
}
