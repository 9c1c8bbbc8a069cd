// Member lookup on resolved types: alias chains, spread fields, trait
// defaults, trait members, type parameters' bounds, and which members other
// modules add that the code at hand sees.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"
#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// The declaration found by a `.` lookup of the name in the type.
found look(checker& c, u32 type, std::string_view name) { return find_member(c, type, c.nms->intern(name)); }

}  // namespace

TEST(AccessLookup, AliasChainsAreFollowedSixteenSteps) {
  std::string text = "struct base { var x: i32; }\ntype a1 = base;\n";
  for (int i = 2; i <= 16; ++i) text += "type a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ";\n";
  with_core p(text);
  EXPECT_EQ(p.messages(), "");
  u32 x = p.decl("x");
  found f = look(p.c, p.type_of("a15"), "x");
  EXPECT_EQ(f.decl, x);
  EXPECT_EQ(f.owner, p.type_of("base"));
  EXPECT_EQ(look(p.c, p.type_of("a16"), "x").decl, 0u);
  // Nothing found is no note.
  EXPECT_EQ(p.messages(), "");
}

TEST(AccessLookup, SpreadFieldsReachFieldsAlone) {
  with_core p(
      "struct base { var a: i32; var b: i32; var own: u8; }\n"
      "@intrinsic def base::m(&this): i32;\n"
      "struct wrap { var w: ...base { a as y }; var own: i64; }\n"
      "struct ring1 { var r: ...ring2; }\n"
      "struct ring2 { var r: ...ring1; }\n",
      std::string(small_core) + "pub trait attribute {}\npub struct intrinsic : attribute {}\n");
  checker& c = p.c;
  u32 base = p.type_of("base"), wrap = p.type_of("wrap");
  u32 w = p.decl("w");
  EXPECT_TRUE(is_spread(c, w));
  EXPECT_FALSE(is_spread(c, p.decl("own")));
  // The struct's own field wins over the spread type's.
  found own = look(c, wrap, "own");
  EXPECT_EQ(own.decl, decl_named(p.c, "own", 1));
  EXPECT_EQ(own.owner, wrap);
  // A spread field is found with the spread type as its owner, under its own
  // name and under its new one.
  for (const char* name : {"a", "y"}) {
    found f = look(c, wrap, name);
    EXPECT_EQ(f.decl, p.decl("a")) << name;
    EXPECT_EQ(f.owner, base) << name;
  }
  EXPECT_EQ(look(c, wrap, "b").decl, p.decl("b"));
  EXPECT_EQ(spread_of(c, wrap, c.nms->intern("b")), w);
  EXPECT_EQ(spread_of(c, wrap, c.nms->intern("own")), 0u);
  // A method of the spread type is not reached through the spread.
  EXPECT_EQ(look(c, wrap, "m").decl, 0u);
  EXPECT_NE(look(c, base, "m").decl, 0u);
  // Structs that spread each other end the search.
  EXPECT_EQ(look(c, p.type_of("ring1"), "q").decl, 0u);
}

TEST(AccessLookup, DefaultsAreSearchedSixteenLevelsDown) {
  // t0 gives a default of `f`; t1 composes t0, and so on down to t17.
  std::string text = "trait t0 { def f(&this): i32 { return 1; } def g(&this): i32; }\n";
  for (int i = 1; i <= 17; ++i) text += "trait t" + std::to_string(i) + " : t" + std::to_string(i - 1) + " {}\n";
  text += "struct near : t1 {}\nstruct at16 : t16 {}\nstruct at17 : t17 {}\nunion joined : t2 {}\n";
  with_core p(text);
  checker& c = p.c;
  u32 f = p.decl("f");
  found near = look(c, p.type_of("near"), "f");
  EXPECT_EQ(near.decl, f);
  EXPECT_EQ(near.owner, p.type_of("t0"));
  EXPECT_EQ(look(c, p.type_of("at16"), "f").decl, f);
  EXPECT_EQ(look(c, p.type_of("at17"), "f").decl, 0u);
  EXPECT_EQ(look(c, p.type_of("joined"), "f").decl, f);
  // A requirement without a body is no default.
  EXPECT_EQ(look(c, p.type_of("near"), "g").decl, 0u);
  // Through a trait type, what the trait asks for is found with the trait
  // that declares it.
  found asked = look(c, p.type_of("t3"), "g");
  EXPECT_EQ(asked.decl, p.decl("g"));
  EXPECT_EQ(asked.owner, p.type_of("t0"));
}

TEST(AccessLookup, TypeParametersFindWhatTheirBoundsAsk) {
  with_core p(
      "trait ta { def f(&this): i32; }\n"
      "trait tb { def f(&this): i32; def h(&this): i32; }\n"
      "trait tc { def k(&this): i32; }\n"
      "struct box<T> where T: ta, tb { var v: T; }\n"
      "struct lone<U> { var v: U; }\n"
      "trait selfish { def s(&this): i32; }\n");
  checker& c = p.c;
  u32 t = p.type_of("T"), u = p.type_of("U");
  found f = look(c, t, "f");
  EXPECT_EQ(f.decl, p.decl("f"));
  EXPECT_EQ(f.owner, p.type_of("ta"));
  found h = look(c, t, "h");
  EXPECT_EQ(h.decl, p.decl("h"));
  EXPECT_EQ(h.owner, p.type_of("tb"));
  EXPECT_EQ(look(c, u, "k").decl, 0u);
  // A bound proved by the code around is searched after the written ones.
  c.proved_params.push_back(p.decl("U"));
  c.proved_bounds.push_back(p.type_of("tc"));
  c.proved_params.push_back(p.decl("T"));
  c.proved_bounds.push_back(p.type_of("tc"));
  EXPECT_EQ(look(c, u, "k").decl, p.decl("k"));
  EXPECT_EQ(look(c, t, "f").decl, p.decl("f"));
  EXPECT_EQ(look(c, t, "k").owner, p.type_of("tc"));
  c.proved_params.clear();
  c.proved_bounds.clear();
  // A trait's `self` finds what its trait asks for.
  u32 selfish = p.decl("selfish");
  found s = find_in_bounds(c, c.decls.types[self_decl(c, selfish)], c.nms->intern("s"));
  EXPECT_EQ(s.decl, p.decl("s"));
  EXPECT_EQ(s.owner, p.type_of("selfish"));
}

TEST(AccessLookup, ReferencesAreFollowedEightLevels) {
  with_core p("struct s {}\n");
  checker& c = p.c;
  u32 s = p.type_of("s");
  u32 r = s;
  for (int i = 0; i < 3; ++i) r = c.types.reference(r, i == 1);
  EXPECT_EQ(reached(c, r), s);
  u32 eight = s;
  for (int i = 0; i < 8; ++i) eight = c.types.reference(eight, false);
  EXPECT_EQ(reached(c, eight), s);
  u32 nine = c.types.reference(eight, false);
  EXPECT_EQ(reached(c, nine), c.types.reference(s, false));
  // A pointer is not followed.
  u32 p1 = c.types.pointer(s, false);
  EXPECT_EQ(reached(c, c.types.reference(p1, false)), p1);
}

namespace {

// `core` with a method of `i32`, a library that adds one under the same
// name and a method for a `core` type, a module with hidden members, and two
// files of the program that import different modules.
struct modules : fixture::program {
  checker c;
  std::string notes_made;
  modules() {
    file("core/core.quorel", std::string(small_core) +
                                 "pub struct pair { pub var a: i32; }\npub trait attribute {}\npub struct intrinsic : attribute {}\n"
                                 "@intrinsic pub def i32::describe(&this): u8;\n");
    file("lib.quorel", "module lib;\n@intrinsic pub def i32::describe(&this, wide: bool): u8;\n@intrinsic pub def pair::extra(&this): i32;\n");
    file("other.quorel",
         "module other;\n"
         "pub struct s { var x: i32; pub var y: i32; var w: ...inner; }\n"
         "pub struct inner { pub var deep: i32; }\n");
    file("app.quorel",
         "import other;\nmodule app;\nvar v: s;\nvar pr: pair;\n"
         "var hx := v.x;\nvar hy := v.y;\nvar hd := v.deep;\nvar ex := pr.extra;\n");
    file("user.quorel", "import lib;\nmodule user;\nvar q: pair;\nvar qe := q.extra;\n");
    c = checked();
    notes_made = take_notes(notes);
  }
  // Stands where the declaration of the name is.
  void stand_at(std::string_view name) { enter_decl(c, decl_named(c, name)); }
  u32 describe(u32 nth) { return decl_named(c, "describe", nth); }
};

}  // namespace

TEST(AccessLookup, MembersOtherModulesDeclare) {
  modules m;
  EXPECT_EQ(m.notes_made,
            "hidden: `x` is not `pub`, so only its own module and those within it see it.\n"
            "hidden: `w` is not `pub`, so only its own module and those within it see it.\n"
            "member: `pair` has `extra` where `lib` is imported, as `import lib;`, since that module declares it.\n"
            "not_value: A method is called, as `x.name()`; take it through its type, as `T::name`, for its value.\n");
  checker& c = m.c;
  u32 core_one = m.describe(0), lib_one = m.describe(1);
  u32 name = c.nms->intern("describe");
  // A file that imports the library meets its method first; one that does
  // not, and `core` itself, meet `core`'s.
  m.stand_at("q");
  EXPECT_EQ(find_member(c, bt::int32, name).decl, lib_one);
  EXPECT_TRUE(member_seen(c, decl_named(c, "extra")));
  m.stand_at("v");
  EXPECT_EQ(find_member(c, bt::int32, name).decl, core_one);
  EXPECT_FALSE(member_seen(c, decl_named(c, "extra")));
  m.stand_at("pair");
  EXPECT_EQ(find_member(c, bt::int32, name).decl, core_one);
  // While a `core` implementation is judged, the lookup is as inside `core`.
  m.stand_at("q");
  ++c.cores_own;
  EXPECT_EQ(find_member(c, bt::int32, name).decl, core_one);
  --c.cores_own;
  EXPECT_EQ(core_behind(c, lib_one), core_one);
  EXPECT_EQ(core_behind(c, core_one), 0u);
  EXPECT_EQ(core_behind(c, decl_named(c, "extra")), 0u);
  // The file that imports the library finds its method (and is told to
  // call it).
  c.use_table(c.units[4].table);
  EXPECT_EQ(c.ref_at(c.record_in(decl_named(c, "qe"), ri::variable::init)), decl_named(c, "extra"));
}
