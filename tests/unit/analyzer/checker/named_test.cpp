#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "analyzer/checker/checker.h"
#include "fixture.h"
#include "analyzer/checker/named.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct program : one_file {
  using one_file::one_file;
  checker make() {
    checker c = checked();
    c.use_table(c.units[0].table);
    notes.clear();
    return c;
  }
  std::string messages() { return take_notes(notes); }
};

}  // namespace

TEST(NamedTypes, WrittenArgumentsAreCounted) {
  program p("struct box<T> {}\nstruct many<A, Ts...> {}\nstruct plain {}\n");
  checker c = p.make();
  type_table& t = c.types;
  u32 box = decl_named(c, "box"), many = decl_named(c, "many"), plain = decl_named(c, "plain");
  ASSERT_TRUE(box && many && plain);
  u32 at = c.decls.nodes[box];
  u32 one[] = {bt::int32};
  u32 two[] = {bt::int32, bt::boolean};
  u32 three[] = {bt::int32, bt::boolean, bt::uint8};
  u32 b = named_of(c, box, one, at, false);
  EXPECT_EQ(b, t.named(box, one));
  EXPECT_EQ(named_of(c, box, one, at, false), b);
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(named_of(c, box, two, at, false), 0u);
  EXPECT_EQ(named_of(c, box, {}, at, false), 0u);
  EXPECT_EQ(named_of(c, plain, one, at, false), 0u);
  EXPECT_EQ(named_of(c, box, two, at, true), 0u);
  EXPECT_EQ(p.messages(),
            "generic: `box` takes 1 type arguments, but is given 2.\n"
            "generic: `box` takes 1 type arguments, but is given 0.\n"
            "generic: `plain` takes 0 type arguments, but is given 1.\n"
            "generic: `box` takes 1 type arguments, but is given 2.\n");
  // A pack parameter takes the rest, spliced into one pack.
  u32 rest[] = {bt::boolean, bt::uint8};
  u32 gathered[] = {bt::int32, t.pack(rest)};
  EXPECT_EQ(named_of(c, many, three, at, false), t.named(many, gathered));
  u32 empty[] = {bt::int32, t.pack({})};
  EXPECT_EQ(named_of(c, many, one, at, false), t.named(many, empty));
  EXPECT_EQ(named_of(c, many, {}, at, false), 0u);
  EXPECT_EQ(p.messages(), "generic: `many` takes at least 1 type arguments, but is given 0.\n");
  // Nothing more is said of an argument that already failed.
  u32 failed[] = {0u};
  EXPECT_EQ(named_of(c, box, failed, at, false), 0u);
  EXPECT_EQ(p.messages(), "");
}

TEST(NamedTypes, PacksMeetPackParameters) {
  program p("struct box<T> {}\nstruct many<Ts...> {}\ndef f<Us...>(): void {}\n");
  checker c = p.make();
  type_table& t = c.types;
  u32 box = decl_named(c, "box"), many = decl_named(c, "many"), us = decl_named(c, "Us");
  ASSERT_TRUE(box && many && us);
  u32 at = c.decls.nodes[box];
  u32 elems[] = {bt::int32, bt::uint8};
  u32 packed[] = {t.pack(elems)};
  EXPECT_EQ(named_of(c, box, packed, at, false), 0u);
  // An open pack passes on alone; among other types it cannot.
  u32 open[] = {t.open_pack(us)};
  EXPECT_EQ(named_of(c, many, open, at, false), t.named(many, open));
  u32 mixed[] = {bt::int32, t.open_pack(us)};
  EXPECT_EQ(named_of(c, many, mixed, at, false), 0u);
  // Arguments given per parameter must already hold a pack for a pack.
  u32 bare[] = {bt::int32};
  EXPECT_EQ(named_of(c, many, bare, at, true), 0u);
  EXPECT_EQ(named_of(c, box, packed, at, true), 0u);
  EXPECT_EQ(p.messages(),
            "generic: A pack is passed on with `...` only for a pack parameter, as `Ts` of `box<Ts...>`.\n"
            "generic: A pack whose types are not known yet is passed on alone, as the whole of what a pack "
            "parameter is given.\n"
            "generic: A pack parameter is given types, or a pack passed on as `Ts...`.\n"
            "generic: A pack is passed on with `...` only for a pack parameter, as `Ts` of `box<Ts...>`.\n");
  // A builtin type or a type parameter takes no arguments, and keeps its type.
  u32 i32 = c.builtin_of[bt::int32];
  EXPECT_EQ(named_of(c, i32, bare, at, false), u32(bt::int32));
  EXPECT_EQ(p.messages(), "generic: The type takes no type arguments.\n");
}
