/*
 * Builds type and declaration tables by hand, with no source text, and checks the ids and lists
 * they hand back. Equal types share one id, so most type checks build the expected type separately
 * and compare ids. The declaration tests cover sorted id lists per key, member lookup, overload
 * chains and stored lists, with id 0 standing for nothing found. The last test joins the words of
 * declaration kinds into strings, so a kind that changes sets shows up by name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "analyzer/checker/decls.h"
#include "analyzer/checker/types.h"

using namespace analyzer;

TEST(TypeTable, FixedTypesAndInterning) {
  type_table t = type_table::new_();
  // A new table already holds 22 fixed types; the later totals are counted from here.
  ASSERT_EQ(t.count(), 22u);
  EXPECT_EQ(t.kind_of(bt::int32), ty::signed_);
  EXPECT_EQ(t.first_of(bt::int32), 32u);
  EXPECT_EQ(t.first_of(bt::boolean), 8u);
  EXPECT_EQ(t.kind_of(bt::empty), ty::empty);
  u32 params[] = {bt::int32, bt::boolean};
  u32 f = t.function(bt::void_type, params, false);
  EXPECT_EQ(t.function(bt::void_type, params, false), f);
  // Asking twice with the same result, parameters and flag added one row: 22 + 1 = 23. This is
  // read before the call with `true`, which makes another type.
  EXPECT_EQ(t.count(), 23u);
  EXPECT_NE(t.function(bt::void_type, params, true), f);
  EXPECT_EQ(t.part_count(f), 2u);
  EXPECT_EQ(t.part_at(f, 1), u32(bt::boolean));
  EXPECT_TRUE(t.same_parts(f, params));
  // A fixed count and a count given by a type are different types.
  u32 p = t.param(40);
  EXPECT_NE(t.fixed(bt::int8, 4), t.fixed_of(bt::int8, p));
  EXPECT_TRUE(t.holds_value(t.fixed_of(bt::int8, p)));
  // Being open passes from a part to the type built on it: a reference to a parameter is open, a
  // reference to `int8` is not.
  EXPECT_TRUE(t.is_open(t.reference(p, true)));
  EXPECT_FALSE(t.is_open(t.reference(bt::int8, true)));
  EXPECT_TRUE(t.is_open_pack(t.open_pack(41)));
  EXPECT_TRUE(t.is_known_pack(t.pack(params)));
}

TEST(TypeTable, ManyTypesStayDistinct) {
  type_table t = type_table::new_();
  std::vector<u32> ids;
  for (u32 i = 0; i < 5000; ++i) ids.push_back(t.fixed(bt::uint8, i));
  // Asked again only after all 5000 exist, so an id must still be found once the table has grown.
  for (u32 i = 0; i < 5000; ++i) ASSERT_EQ(t.fixed(bt::uint8, i), ids[i]);
  EXPECT_EQ(t.count(), 22u + 5000u);
}

TEST(TypeTable, Substitute) {
  type_table t = type_table::new_();
  // Plain numbers serve as declaration ids here, as there is no declaration table behind them.
  const u32 pack_decl = 50, param_decl = 51, other = 52;
  u32 open = t.open_pack(pack_decl);
  u32 f = t.function(bt::void_type, {&open, 1}, false);
  u32 two[] = {bt::int32, bt::float64};
  u32 params[] = {pack_decl};
  u32 args[] = {t.pack(two)};
  // The pack's elements are spliced into the parameter list: one open pack becomes the two
  // parameters `int32, float64`, not one parameter that is a pack.
  u32 spread = t.substitute(f, params, args);
  EXPECT_EQ(spread, t.function(bt::void_type, two, false));
  u32 vargs[] = {t.variadic_pack(two)};
  // A variadic pack is spliced the same way and also turns on the function's variadic flag.
  EXPECT_EQ(t.substitute(f, params, vargs), t.function(bt::void_type, two, true));
  // Empty lists and closed types come back unchanged.
  EXPECT_EQ(t.substitute(f, {}, {}), f);
  EXPECT_EQ(t.substitute(bt::int8, params, args), u32(bt::int8));
  // A parameter beyond the end of the arguments stays.
  u32 p = t.param(param_decl);
  u32 ps[] = {other, param_decl};
  u32 one[] = {bt::int8};
  // `param_decl` is at index 1 of `ps`, while `one` ends at index 0.
  EXPECT_EQ(t.substitute(p, ps, one), p);
  u32 named_args[] = {p, bt::boolean};
  u32 n = t.named(60, named_args);
  u32 ps2[] = {param_decl};
  u32 a2[] = {bt::uint16};
  u32 want_args[] = {bt::uint16, bt::boolean};
  // The change reaches through the reference into the named type's arguments: `p` becomes `uint16`
  // and `boolean` stays. Rebuilding from the inside out lands on the same id as building the
  // result directly.
  EXPECT_EQ(t.substitute(t.reference(n, false), ps2, a2), t.reference(t.named(60, want_args), false));
  // The working list is a member of the table, so every substitution above, nested ones included,
  // must leave it empty.
  EXPECT_TRUE(t.scratch.empty());
}

TEST(TypeTable, SettledAndForget) {
  type_table t = type_table::new_();
  EXPECT_EQ(t.settled(bt::untyped_char), u32(bt::uint32));
  EXPECT_EQ(t.settled(bt::untyped_text), u32(bt::untyped_text));
  EXPECT_EQ(t.settled(bt::untyped_float32), u32(bt::float32));
  u32 p = t.param(9);
  t.flags[p] |= type_flag::alias_known | type_flag::closes;
  t.forget();
  // `forget` drops the two flags set by hand but keeps `is_open`, which the type had from the
  // start.
  EXPECT_EQ(t.flags[p], type_flag::is_open);
  u32 pp[] = {9};
  u32 n = t.params_pack(t.variadic_pack(pp), 0);
  EXPECT_EQ(t.second_of(n), 1u);
  EXPECT_EQ(t.second_of(t.params_pack(t.variadic_pack(pp), 1)), 0u);
}

TEST(DeclTable, IndexesAndMaps) {
  decl_table d = decl_table::new_();
  // Row 0 is taken from the start, so a real declaration never gets id 0.
  EXPECT_EQ(d.count(), 1u);
  u32 a = d.add(dk::function, 70, 3, 5, 0);
  EXPECT_EQ(d.by_file.of(3).back(), a);
  EXPECT_TRUE(d.by_file.of(0).empty());
  // Without the place lists, a declaration is in no file's or module's list.
  decl_table bare = decl_table::new_();
  bare.placed = false;
  u32 e = bare.add(dk::function, 70, 3, 5, 0);
  // Only the lists are skipped; the row itself still records file 3.
  EXPECT_EQ(bare.files[e], 3u);
  EXPECT_TRUE(bare.by_file.of(3).empty());
  EXPECT_TRUE(bare.by_module.of(0).empty());
  decl_index ix;
  ix.add(1, 2);
  ix.add(1, 7);
  ix.add(1, 5);
  ix.add(1, 7);
  // Adding 2, 7, 5, 7 leaves 2, 5, 7: sorted, with the repeat dropped, so index 1 holds 5.
  ASSERT_EQ(ix.of(1).size(), 3u);
  EXPECT_EQ(ix.of(1)[1], 5u);
  EXPECT_TRUE(ix.of(9).empty());

  u32 owner = d.add(dk::struct_type, 71, 0, 1, 0);
  u32 nested = d.add(dk::struct_type, 72, 0, 2, 0);
  // Shares the name 72 with `nested`, so the lookups below must choose between the two.
  u32 field = d.add(dk::field, 72, 0, 3, 0);
  d.nested.set(owner_key(owner, 72), nested);
  EXPECT_EQ(d.member(owner, 72), nested);
  d.members.set(owner_key(owner, 72), field);
  // An entry in `members` wins over a nested type of the same name, while `path_member` still
  // gives the nested type.
  EXPECT_EQ(d.member(owner, 72), field);
  EXPECT_EQ(d.path_member(owner, 72), nested);
  // The owner has no member named 99, so nothing is recorded.
  d.set_aside(owner, 99, false);
  EXPECT_EQ(d.added.count, 0u);
  d.set_aside(owner, 72, false);
  EXPECT_EQ(d.added_member(owner, 72), field);
  // Setting the field aside took it out of `members`, so the nested type is found again.
  EXPECT_EQ(d.member(owner, 72), nested);

  u32 b = d.add(dk::function, 70, 3, 6, 0);
  u32 c = d.add(dk::function, 70, 3, 7, 0);
  d.chain(a, b);
  // Chained to the head `a`, not to `b`, yet `c` goes to the end: the walk gives `a`, `b`, `c`,
  // then 0.
  d.chain(a, c);
  overload_walk w = d.walk_overloads(a);
  EXPECT_EQ(w.next(), a);
  EXPECT_EQ(w.next(), b);
  EXPECT_EQ(w.next(), c);
  EXPECT_EQ(w.next(), 0u);

  u32 ids[] = {4, 5, 6};
  u32 l = d.make_list(ids);
  // Id 0 reads as the empty list, so a list with items must get another id.
  EXPECT_NE(l, 0u);
  EXPECT_EQ(d.list_length(0), 0u);
  EXPECT_EQ(d.list_length(l), 3u);
  EXPECT_EQ(d.list_at(l, 2), 6u);
  EXPECT_EQ(d.list_length(d.make_list({})), 0u);
}

// Lists of several keys grown in turns move within the shared storage; each
// must still read as its own sorted set, whatever order its ids came in.
TEST(DeclTable, IndexListsGrownInTurnsStayApart) {
  decl_index ix;
  std::map<u32, std::set<u32>> want;
  u32 seed = 12345;
  for (u32 i = 0; i < 5000; ++i) {
    // Unsigned arithmetic wraps, so the fixed seed gives the same sequence on every run.
    seed = seed * 1103515245u + 12345u;
    u32 key = (seed >> 16) % 7;
    // Mostly rising ids, as declarations are made, with some out of order
    // and some repeated.
    u32 id = (seed >> 8) % 4 == 0 ? (seed >> 4) % 3000 : i;
    ix.add(key, id);
    want[key].insert(id);
    // Runs at `i` = 999, 1999 and so on up to 4999, giving keys 40 to 44 one id each. These lie
    // outside the random keys 0 to 6, so `want` does not track them.
    if (i % 1000 == 999) ix.add(40 + i / 1000, i);
  }
  for (auto& [key, ids] : want) {
    // Taken after the last `add`, since adding can move the storage a span points into. Comparing
    // with both ends given also catches a missing or extra id.
    std::span<const u32> got = ix.of(key);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ids.begin(), ids.end())) << "key " << key;
  }
  for (u32 k = 0; k < 5; ++k) ASSERT_EQ(ix.of(40 + k).size(), 1u);
  EXPECT_EQ(ix.of(44)[0], 4999u);
  EXPECT_TRUE(ix.of(39).empty());
}

// Lists made one after another, as declaring makes them, take no more room
// than they hold; a list added to after another one moves and keeps its ids.
TEST(DeclTable, IndexListsMadeInTurnTakeNoSpareRoom) {
  decl_index ix;
  ix.reserve(4, 64);
  for (u32 key = 0; key < 3; ++key)
    for (u32 i = 0; i < 20; ++i) ix.add(key, key * 100 + i);
  // Reserved room does not count as length: 3 keys with 20 ids each make 60.
  EXPECT_EQ(ix.items.length(), 60u);
  ix.add(0, 500);
  ix.add(0, 50);  // below the last, inside the list
  ix.add(0, 50);  // again: kept once
  std::span<const u32> first = ix.of(0);
  // The 20 first ids plus 500 and a single 50. In order they are 0 to 19, then 50 at index 20 and
  // 500 at index 21.
  ASSERT_EQ(first.size(), 22u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(first[20], 50u);
  EXPECT_EQ(first[21], 500u);
  for (u32 key = 1; key < 3; ++key) {
    std::span<const u32> got = ix.of(key);
    ASSERT_EQ(got.size(), 20u);
    for (u32 i = 0; i < 20; ++i) EXPECT_EQ(got[i], key * 100 + i);
  }
  EXPECT_TRUE(ix.of(3).empty());
}

TEST(DeclTable, KindSets) {
  // Each declaration node makes the kind of the same meaning; the others make none.
  std::string made;
  for (u32 k = 0; k < nk::count; ++k) {
    // A node kind that declares nothing gives 0 and is left out of the string.
    nk kind{nk::e(k)};
    if (u8 d = dk::of_node(kind)) made += std::string(nk::label(kind)) + ">" + std::string(dk::word(d)) + " ";
  }
  EXPECT_EQ(made,
            "function>function variable>variable field>field property>property struct_decl>struct union_decl>union "
            "trait_decl>trait assoc_type>type enumeration>enum enumerator>enum member alias>type alias ");
  std::string types, nesting, scopes, packs;
  for (u8 k = 0; k < dk::count; ++k) {
    // Two kinds share the word "type", so the associated one is marked to tell them apart.
    std::string w = std::string(dk::word(k)) + (k == dk::assoc_type ? "(asked) " : " ");
    if (dk::is_type(k)) types += w;
    if (dk::nests(k)) nesting += w;
    if (dk::gives_scope(k)) scopes += w;
    if (dk::takes_packs(k)) packs += w;
  }
  EXPECT_EQ(types, "type struct union enum trait type alias type parameter type(asked) ");
  EXPECT_EQ(nesting, "struct union enum trait type alias ");
  EXPECT_EQ(scopes, "type struct union enum ");
  EXPECT_EQ(packs, "function struct union trait ");
  EXPECT_EQ(dk::words(dk::alias_type), "aliases");
  EXPECT_EQ(dk::words(dk::type_param), "this");
}
