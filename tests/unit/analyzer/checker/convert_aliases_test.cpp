/*
 * Checks how the checker follows type aliases and answers questions about types, such as the
 * well-known types of `core`, settled types of literals and the order of enum members. Each test
 * builds a small program, takes the types of its variables or declarations and compares type
 * numbers, where equal types share one number and 0 stands for no type. The alias tests also read
 * the flags in which answers are remembered. Some tests write to the checker's tables directly, to
 * set up values that the program text does not give.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

TEST(Aliases, ChainsEndAtTheirTargetAndAreRemembered) {
  with_core p(
      "type a = i32;\ntype b = a;\nstruct box<T> {}\ntype boxed<T> = box<T>;\ntype pair<T> = boxed<T>;\n"
      "var v: pair<u8>;\n");
  u32 a = p.type_of("a"), b = p.type_of("b");
  EXPECT_EQ(unalias(p.c, b), u32(bt::int32));
  // Both bits have to be set: the question whether the type is an alias has been answered, and the
  // answer is yes. For `i32` below, `alias_known` alone records the answer no.
  for (u32 t : {a, b}) EXPECT_EQ(p.c.types.flags[t] & (type_flag::alias_known | type_flag::alias), 12) << p.text(t);
  EXPECT_FALSE(aliases(p.c, bt::int32));
  EXPECT_EQ(p.c.types.flags[bt::int32] & (type_flag::alias_known | type_flag::alias), type_flag::alias_known);
  // A generic alias's target is written for the alias type's arguments.
  EXPECT_EQ(p.text(unalias(p.c, p.type_of("v"))), "box<u8>");
  // `alias_target` takes a single step, from `pair<u8>` to `boxed<u8>`, while `unalias` walks on
  // to `box<u8>`. The argument `u8` is put in for `T` at each step.
  EXPECT_EQ(p.text(alias_target(p.c, p.type_of("v"))), "boxed<u8>");
  EXPECT_EQ(p.messages(), "");
}

TEST(Aliases, AChoiceThatCannotBeMadeYetIsNoAliasAndIsNotRemembered) {
  with_core p("def f<T>(): void {}\n");
  // The parts start with the type chosen on, then a pattern and its result, so this is a choice on
  // an open `T`. `unalias` and `alias_target` give the type itself back.
  std::vector<u32> parts{p.type_of("T"), bt::int32, bt::uint8};
  u32 choice = p.c.types.intern(ty::matched, 0, 0, parts);
  EXPECT_FALSE(aliases(p.c, choice));
  EXPECT_EQ(unalias(p.c, choice), choice);
  EXPECT_EQ(alias_target(p.c, choice), choice);
  // Neither bit is set, so the question stays open. A remembered no would outlast the moment when
  // the choice can be made.
  EXPECT_EQ(p.c.types.flags[choice] & (type_flag::alias_known | type_flag::alias), 0);
}

TEST(Aliases, AChainLongerThanTheBoundIsEndless) {
  // A chain of 33 aliases from a0 is endless; the 32 from a1 end. Each
  // alias is declared after the one it names, so resolving it asks only for
  // that one and nothing is noted while the program is checked.
  std::string text = "type a32 = i32;\n";
  for (int i = 31; i >= 0; --i) text += "type a" + std::to_string(i) + " = a" + std::to_string(i + 1) + ";\n";
  with_core p(text);
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(unalias(p.c, p.type_of("a1")), u32(bt::int32));
  // `chase_aliases` tells whether the chain ends, not where: it gives the type it was asked about,
  // or 0 for an endless chain.
  EXPECT_EQ(chase_aliases(p.c, p.type_of("a1")), p.type_of("a1"));
  // A quiet chase notes nothing and leaves the note for a later one.
  ++p.c.outcome.quiet;
  EXPECT_EQ(unalias(p.c, p.type_of("a0")), 0u);
  --p.c.outcome.quiet;
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(unalias(p.c, p.type_of("a0")), 0u);
  EXPECT_EQ(p.messages(),
            "33 cycle: `a0` is not worked out within 32 steps of its aliases and `match const` choices, so they "
            "never end.\n");
  // The chase remembers no failure, but the note is made once.
  EXPECT_EQ(chase_aliases(p.c, p.type_of("a0")), 0u);
  // `messages` hands out the notes made since it was last called, so an empty text means that the
  // second chase added none.
  EXPECT_EQ(p.messages(), "");
}

TEST(Aliases, StripReplacesAliasesAtEveryLevel) {
  with_core p(
      "type byte = u8;\ntype num = i32;\nstruct box<T> {}\n"
      "var r: &byte;\nvar f: def(num, *byte): num;\nvar g: box<num>[4];\nvar h: box<i32>[4];\n");
  // Types are shared, so a stripped type can be compared by number with one built from plain
  // parts. The parameters, the result, the pointer target and the element type of an array are all
  // reached, and an untyped type passes through unchanged.
  EXPECT_EQ(strip(p.c, p.type_of("r"), 0), p.c.types.reference(bt::uint8, false));
  std::vector<u32> params{bt::int32, p.c.types.pointer(bt::uint8, false)};
  EXPECT_EQ(strip(p.c, p.type_of("f"), 0), p.c.types.function(bt::int32, params, false));
  EXPECT_EQ(strip(p.c, p.type_of("g"), 0), p.type_of("h"));
  EXPECT_EQ(strip(p.c, bt::untyped_int, 0), u32(bt::untyped_int));
}

TEST(Queries, WellKnownTypesOfCore) {
  with_core p(
      "type bytes = span<u8>;\ntype byte = u8;\n"
      "var s: span<byte>;\nvar t: span<u16>;\nvar l: slice<u8>;\nvar b: bytes;\nvar m: mask<i32>;\nvar x: simd<f32>;\n"
      "struct string {}\nvar mine: string;\n");
  // A text view is a span of bytes, also when the element or the whole type is written through an
  // alias. A `slice<u8>` is a byte view but no text view, so the second question is the wider one.
  EXPECT_TRUE(is_text_view(p.c, p.type_of("s")));
  EXPECT_TRUE(is_text_view(p.c, p.type_of("b")));
  EXPECT_FALSE(is_text_view(p.c, p.type_of("t")));
  EXPECT_FALSE(is_text_view(p.c, p.type_of("l")));
  EXPECT_TRUE(is_byte_view(p.c, p.type_of("l")));
  EXPECT_TRUE(is_byte_view(p.c, p.type_of("s")));
  EXPECT_FALSE(is_byte_view(p.c, p.type_of("t")));
  EXPECT_TRUE(is_lanes_type(p.c, p.type_of("m")));
  EXPECT_TRUE(is_lanes_type(p.c, p.type_of("x")));
  EXPECT_FALSE(is_lanes_type(p.c, p.type_of("s")));
  // A program's own `string` is not `core`'s.
  EXPECT_FALSE(is_std(p.c, p.type_of("mine"), word::string));
  EXPECT_EQ(p.text(span_of(p.c, bt::int32)), "span<i32>");
  EXPECT_EQ(p.text(std_type(p.c, word::string, {})), "string");
  EXPECT_EQ(std_type(p.c, word::maybe, {}), 0u);
}

TEST(Queries, WithoutCoreTheWellKnownTypesAreMissing) {
  // The empty second argument leaves the program without the declarations of `core`. The lookups
  // answer 0 then, so callers have to expect it.
  with_core p("var v: i32;\n", "");
  EXPECT_EQ(std_decl(p.c, word::span), 0u);
  EXPECT_EQ(span_of(p.c, bt::int32), 0u);
  EXPECT_FALSE(is_text_view(p.c, bt::int32));
  // Text has no type to settle to.
  EXPECT_EQ(settle(p.c, bt::untyped_text), 0u);
}

TEST(Queries, SettledTypes) {
  with_core p("var v: i32;\n");
  struct row {
    u32 from, to;
  };
  type_table& t = p.c.types;
  // Each untyped literal type has one default: whole numbers and reals become 64 bits wide, a
  // character `u32`. Types that are already settled, and those of null and of the empty value,
  // give themselves back.
  for (row r : {row{bt::untyped_int, bt::int64}, row{bt::untyped_uint, bt::uint64}, row{bt::untyped_char, bt::uint32},
                row{bt::untyped_float, bt::float64}, row{bt::untyped_float32, bt::float32},
                row{bt::untyped_bool, bt::boolean}, row{bt::null_type, bt::null_type}, row{bt::empty, bt::empty},
                row{bt::int8, bt::int8}})
    EXPECT_EQ(settle(p.c, r.from), r.to) << r.from;
  EXPECT_EQ(p.text(settle(p.c, bt::untyped_text)), "strview");
  // Settling changes what the reference refers to and keeps its write permission.
  EXPECT_EQ(settle(p.c, t.reference(bt::untyped_int, true)), t.reference(bt::int64, true));
  // Only a reference straight to an untyped value settles.
  u32 twice = t.reference(t.reference(bt::untyped_int, false), false);
  EXPECT_EQ(settle(p.c, twice), twice);
}

TEST(Queries, DeclarationsOfTypes) {
  with_core p("struct box<T> { var a: T; var b: *T; }\nvar v: box<u8>;\n");
  // Builtin types have declarations as well, although `named_kind` reports none for them; a
  // pointer type has no declaration and gives 0.
  EXPECT_EQ(type_decl(p.c, bt::boolean), p.c.builtin_of[bt::boolean]);
  EXPECT_NE(type_decl(p.c, bt::boolean), 0u);
  EXPECT_EQ(type_decl(p.c, p.c.types.pointer(bt::int32, false)), 0u);
  EXPECT_EQ(type_decl(p.c, p.type_of("v")), p.decl("box"));
  EXPECT_EQ(named_kind(p.c, p.type_of("v")), u8(dk::struct_type));
  EXPECT_EQ(named_kind(p.c, bt::int32), u8(dk::none));
  std::vector<std::string> fields;
  // The fields come back with the arguments of the type put in: for `box<u8>`, `T` and `*T` become
  // `u8` and `*u8`.
  for (u32 f : field_types(p.c, p.type_of("v"))) fields.push_back(p.text(f));
  EXPECT_EQ(fields, (std::vector<std::string>{"u8", "*u8"}));
}

TEST(Queries, ReadTypes) {
  with_core p("type num = i32;\ntype nums = span<i32>;\nvar n: num;\nvar s: nums;\n");
  type_table& t = p.c.types;
  u32 num = p.type_of("n"), nums = p.type_of("s");
  // Reading goes through the references first and then drops the alias, because what lies behind
  // it is a number. Untyped types are left unsettled.
  EXPECT_EQ(read_type(p.c, t.reference(t.reference(num, false), true)), u32(bt::int32));
  // Aliases of other types survive the read.
  EXPECT_EQ(read_type(p.c, t.reference(nums, false)), nums);
  EXPECT_EQ(read_type(p.c, bt::untyped_bool), u32(bt::untyped_bool));
  // Eight references are followed, a ninth stays.
  u32 deep = bt::int32;
  for (int i = 0; i < 9; ++i) deep = t.reference(deep, false);
  EXPECT_EQ(read_type(p.c, deep), t.reference(bt::int32, false));
}

TEST(Queries, MembersInTheOrderOfTheirBase) {
  with_core p("enum s : i8 { a, b, c }\nenum u : u8 { x, y }\nenum plain { p }\n");
  // Writes a member's value as a magnitude and a sign straight into the table, in place of the
  // counted one.
  auto give = [&](std::string_view name, u64 magnitude, bool negative) {
    u32 m = p.decl(name);
    p.c.decl_values.set(m, p.c.value_known(constant{magnitude, negative, false}));
  };
  // Resolving the enum counts its values first; these take their place.
  p.type_of("s");
  p.type_of("u");
  give("a", 1, false);
  give("b", 1, true);
  give("c", 0, false);
  give("x", 200, false);
  give("y", 1, false);
  // Flipping the top bit makes signed values sort correctly as unsigned keys: -1 becomes
  // 0x7FFF..., 0 becomes 0x8000... and 1 comes right after it. Applying the flip again gives the
  // value back, as the checks below do. An unsigned base needs no flip.
  u64 flip = member_flip(p.c, p.type_of("s"));
  EXPECT_EQ(flip, u64(1) << 63);
  std::vector<u64> order = member_order(p.c, p.type_of("s"));
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0] ^ flip, ~u64(0));
  EXPECT_EQ(order[1] ^ flip, 0u);
  EXPECT_EQ(order[2] ^ flip, 1u);
  EXPECT_EQ(member_flip(p.c, p.type_of("u")), 0u);
  EXPECT_EQ(member_order(p.c, p.type_of("u")), (std::vector<u64>{1, 200}));
  // An enum that names no base uses `i32`.
  EXPECT_EQ(enum_integer(p.c, p.decl("plain")), u32(bt::int32));
  EXPECT_EQ(enum_integer(p.c, p.decl("u")), u32(bt::uint8));
  // Equal values give one key.
  give("x", 1, false);
  EXPECT_EQ(member_order(p.c, p.type_of("u")), (std::vector<u64>{1}));
}

TEST(Queries, ElementsOfOnePack) {
  with_core p("def f<A, B, C, Ts...>() {}\n");
  u32 pack = p.type_of("Ts"), a = p.type_of("A"), b = p.type_of("B"), cc = p.type_of("C");
  EXPECT_EQ(pack_of_param(p.c, a), 0u);
  // Each entry ties a type parameter to a pack and to its place in it. After these two, `A` and
  // `B` stand for elements of `Ts` and fit each other exactly, though they are different
  // parameters; `C` has no entry and fits neither of them.
  p.c.generics.element_ins.push_back({pack, 0, p.decl("A")});
  p.c.generics.element_ins.push_back({pack, 1, p.decl("B")});
  EXPECT_EQ(pack_of_param(p.c, a), p.decl("Ts"));
  EXPECT_EQ(pack_of_param(p.c, b), p.decl("Ts"));
  EXPECT_EQ(pack_of_param(p.c, cc), 0u);
  EXPECT_EQ(fits(p.c, a, b, {}, false, 0), fit::exact);
  EXPECT_EQ(fits(p.c, a, cc, {}, false, 0), fit::none);
}
