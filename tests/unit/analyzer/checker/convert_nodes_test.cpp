// Converting expression nodes: the results of the operands are given by
// hand, as the expression checks would leave them, in code under a `when`
// that the target does not choose, so nothing checks it first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct nodes : with_core {
  explicit nodes(std::string_view text) : with_core(text) {
    EXPECT_EQ(messages(), "");
    c.use_table(c.units[0].table);
  }
  // The nodes of the kind in the order they were written.
  std::vector<u32> of(nk kind) {
    std::vector<u32> out;
    const syntax& s = *c.units[0].syn;
    for (u32 n = 1; n < s.node_count(); ++n)
      if (s.node_kinds[n] == kind) out.push_back(n);
    return out;
  }
  void give(u32 node, u32 type, bool place = false) {
    c.set_type(node, type);
    if (place) c.set_flag(node, rf::place);
  }
  u32 ref(u32 t, bool writes = false) { return c.types.reference(t, writes); }
  u32 ptr(u32 t, bool writes = false) { return c.types.pointer(t, writes); }
};

}  // namespace

TEST(Convert, RecordsConversionsAndNotesWhatDoesNotFit) {
  nodes p("def f(): void { when os == freebsd { _ = [1, 2, 3, 4]; } }\n");
  std::vector<u32> numbers = p.of(nk::number);
  ASSERT_EQ(numbers.size(), 4u);
  for (u32 n : numbers) p.give(n, bt::untyped_int);
  p.c.set_value(numbers[0], constant{300, false, false});
  p.c.set_value(numbers[1], constant{255, false, false});
  // A node without a conversion reads as its own type.
  EXPECT_FALSE(convert(p.c, numbers[0], bt::uint8));
  EXPECT_EQ(p.c.converted(numbers[0]), u32(bt::untyped_int));
  EXPECT_TRUE(convert(p.c, numbers[1], bt::uint8));
  EXPECT_EQ(p.c.converted(numbers[1]), u32(bt::uint8));
  // A constant whose value is not known fits by its kind.
  EXPECT_TRUE(convert(p.c, numbers[2], bt::uint8));
  EXPECT_FALSE(convert(p.c, numbers[3], bt::boolean));
  EXPECT_EQ(p.messages(),
            "1 overflow: The constant is outside the range of `u8`.\n"
            "1 mismatch: Expected `bool`, but the value is `integer constant`.\n");
  // A value of the type already, or no type wanted, records nothing.
  p.give(numbers[3], bt::int32);
  EXPECT_TRUE(convert(p.c, numbers[3], bt::int32));
  EXPECT_TRUE(convert(p.c, numbers[3], 0));
  EXPECT_EQ(p.c.converted(numbers[3]), u32(bt::int32));
  EXPECT_EQ(fits_node(p.c, numbers[3], bt::int64), fit::convert);
}

TEST(Convert, ReferencesLendToPointers) {
  nodes p(
      "var x: i32;\ndef mk(): i32 { return 0; }\n"
      "def f(): void { when os == freebsd { _ = [&x, &mk(), ok ? &x : &mk(), &x, &x, &mk() as *i32, &r]; } }\n");
  std::vector<u32> refs = p.of(nk::reference), names = p.of(nk::name);
  ASSERT_EQ(refs.size(), 8u);
  u32 x_ref = refs[0], call_ref = refs[1], cond_x = refs[2], cond_call = refs[3], plain = refs[4],
      cast_ref = refs[6], held = refs[7];
  u32 i32ref = p.ref(bt::int32);
  for (u32 r : refs) p.give(r, i32ref);
  // The operands: a variable is a place, a call's result is not.
  for (u32 r : {x_ref, cond_x, plain, refs[5]}) p.give(p.c.left_of(r), bt::int32, true);
  for (u32 r : {call_ref, cond_call, cast_ref}) p.give(p.c.left_of(r), bt::int32);
  std::vector<u32> ternaries = p.of(nk::ternary);
  ASSERT_EQ(ternaries.size(), 1u);
  p.give(ternaries[0], i32ref);
  std::vector<u32> casts = p.of(nk::cast);
  ASSERT_EQ(casts.size(), 1u);

  u32 to = p.ptr(bt::int32);
  EXPECT_TRUE(convert(p.c, x_ref, to));
  EXPECT_EQ(p.c.converted(x_ref), to);
  EXPECT_EQ(p.messages(), "");
  EXPECT_TRUE(convert(p.c, call_ref, to));
  EXPECT_EQ(p.c.converted(call_ref), to);
  EXPECT_TRUE(convert(p.c, ternaries[0], to));
  // A cast to a pointer is refused through its operand; one of a reference
  // to a place is not.
  refuse_lent_temporary(p.c, casts[0]);
  refuse_lent_temporary(p.c, cond_x);
  const std::string refused =
      "3 invalid: A pointer keeps nothing alive, and this one points at a value that ends with its statement: keep "
      "the value in a variable first, or refer to it, as a reference bound to a name keeps it.\n";
  EXPECT_EQ(p.messages(), refused + refused + refused);
  // A reference to a reference value points where that value does.
  p.give(p.c.left_of(held), i32ref);
  EXPECT_FALSE(lends_temporary(p.c, held));
  // A reference that does not write goes to no writing pointer.
  EXPECT_FALSE(convert(p.c, plain, p.ptr(bt::int32, true)));
  EXPECT_EQ(p.messages(), "3 mismatch: Expected `*mut i32`, but the value is `&i32`.\n");
  EXPECT_TRUE(lends_pointer(p.c, plain, p.ref(bt::int32, true), p.ptr(bt::int32, true)));
  EXPECT_FALSE(lends_pointer(p.c, plain, i32ref, p.ptr(bt::int64)));
  // A reference held in a variable is no lent reference.
  u32 r_name = 0;
  for (u32 n : names)
    if (p.c.text_of(n) == "ok") r_name = n;
  ASSERT_NE(r_name, 0u);
  p.give(r_name, i32ref, true);
  EXPECT_FALSE(convert(p.c, r_name, to));
  EXPECT_EQ(p.messages(), "3 mismatch: Expected `*i32`, but the value is `&i32`.\n");
}

TEST(Convert, NamedFunctionsAdaptToFewerParameters) {
  nodes p(
      "def two(a: i32, b: i32 = 1): i32 { return a; }\ndef both(a: i32, b: i32): i32 { return a; }\n"
      "def by_ref(a: &i32): i32 { return a; }\ndef wider(a: i32): i16 { return 0; }\n"
      "@intrinsic def intr(a: i32, b: i32 = 1): i32 {}\ndef many(a: i32, rest: i32...): i32 { return a; }\n"
      "def f(): void { when os == freebsd { _ = [two, both, by_ref, wider, two]; } }\n"
      // The attribute's struct, which the small core lacks.
      "struct intrinsic {}\n");
  std::vector<u32> names = p.of(nk::name);
  auto named = [&](std::string_view text, u32 nth = 0) {
    for (u32 n : names)
      if (p.c.text_of(n) == text && p.c.kind_of(n) == nk::name && nth-- == 0) return n;
    return 0u;
  };
  // The names as the expression checks give them: the function's own type
  // and the declaration they name.
  for (std::string_view fname : {"two", "both", "by_ref", "wider"}) {
    u32 n = named(fname, 0);
    ASSERT_NE(n, 0u) << fname;
    u32 d = p.decl(fname);
    p.give(n, p.type_of(fname));
    p.c.set_ref(n, d);
  }
  std::vector<u32> one{bt::int32};
  u32 wanted = p.c.types.function(bt::int32, one, false);
  u32 two = named("two"), both = named("both"), by_ref = named("by_ref"), wider = named("wider");
  EXPECT_TRUE(convert(p.c, two, wanted));
  EXPECT_TRUE(p.c.has_flag(two, rf::adapted));
  EXPECT_EQ(p.c.converted(two), wanted);
  EXPECT_EQ(adapt_cost(p.c, p.decl("two"), p.type_of("two"), wanted), 0);
  // The second parameter has no default.
  EXPECT_FALSE(convert(p.c, both, wanted));
  EXPECT_FALSE(p.c.has_flag(both, rf::adapted));
  EXPECT_EQ(p.messages(), "7 mismatch: Expected `def(i32): i32`, but the value is `def(i32, i32): i32`.\n");
  // A value goes where a reference to it is taken; a narrower result widens.
  EXPECT_EQ(adapt_cost(p.c, p.decl("by_ref"), p.type_of("by_ref"), wanted), 1);
  EXPECT_EQ(adapt_cost(p.c, p.decl("wider"), p.type_of("wider"), p.c.types.function(bt::int32, one, false)), 1);
  EXPECT_EQ(adapt_cost(p.c, p.decl("wider"), p.type_of("wider"), p.c.types.function(bt::int8, one, false)), -1);
  p.c.free_result = true;
  EXPECT_EQ(adapt_cost(p.c, p.decl("wider"), p.type_of("wider"), p.c.types.function(bt::int8, one, false)), 0);
  p.c.free_result = false;
  EXPECT_TRUE(convert(p.c, by_ref, wanted));
  EXPECT_TRUE(convert(p.c, wider, wanted));
  // Functions the tool gives or that take any number of arguments do not
  // adapt.
  EXPECT_EQ(adapt_cost(p.c, p.decl("intr"), p.type_of("intr"), wanted), -1);
  EXPECT_EQ(adapt_cost(p.c, p.decl("many"), p.type_of("many"), wanted), -1);
  EXPECT_EQ(required_params(p.c, p.decl("two")), 1u);
  EXPECT_EQ(required_params(p.c, p.decl("both")), 2u);
  // Only a name or a path adapts, and only to a function type.
  EXPECT_FALSE(adapts(p.c, two, p.type_of("two"), bt::int32));
  EXPECT_EQ(p.messages(), "");
}

TEST(Convert, TraitsDecideReferencesAndClosingIsLeftUnchecked) {
  nodes p(
      "trait shape {}\ntrait solid: shape {}\nstruct square: shape {}\nstruct plain {}\n"
      "struct file: owning {}\nstruct holder { var f: file; }\nvar sq: square;\n"
      "def f<T, S>(t: &T, s: &S): void where T: shape where S: solid {}\n"
      "def one(x: i32): void {}\ndef g(): void { _ = [&sq]; }\n");
  std::vector<u32> refs = p.of(nk::reference);
  ASSERT_EQ(refs.size(), 1u);
  u32 shape = p.type_of("shape"), square = p.type_of("sq");
  // A struct has what the empty trait asks for, so its reference converts
  // with nothing left unchecked.
  p.give(refs[0], p.ref(square));
  u32 skipped = p.c.outcome.skipped;
  EXPECT_TRUE(convert(p.c, refs[0], p.ref(shape)));
  EXPECT_EQ(p.c.outcome.skipped, skipped);
  EXPECT_EQ(p.c.converted(refs[0]), p.ref(shape));
  EXPECT_EQ(p.messages(), "");
  // Type parameters implement traits through their bounds, and traits
  // through what they compose.
  EXPECT_EQ(fits(p.c, p.ref(p.type_of("T")), p.ref(shape), {}, false, 0), fit::convert);
  EXPECT_EQ(fits(p.c, p.ref(p.type_of("S")), p.ref(shape), {}, false, 0), fit::convert);
  EXPECT_EQ(fits(p.c, p.ref(p.type_of("T")), p.ref(p.type_of("solid")), {}, false, 0), fit::none);
  EXPECT_EQ(fits(p.c, p.ref(p.type_of("solid")), p.ref(shape), {}, false, 0), fit::convert);
  // Whether a struct naming `owning` closes is not decided here either: a
  // function taking it by value is not wrapped to take a reference.
  auto wrap_cost = [&](u32 t) {
    std::vector<u32> by_value{t}, by_ref{p.ref(t)};
    return adapt_cost(p.c, p.decl("one"), p.c.types.function(bt::void_type, by_value, false),
                      p.c.types.function(bt::void_type, by_ref, false));
  };
  u32 undecided = p.c.fits_undecided;
  EXPECT_EQ(wrap_cost(p.type_of("file")), -1);
  EXPECT_EQ(wrap_cost(p.type_of("holder")), -1);
  EXPECT_EQ(p.c.fits_undecided, undecided + 2);
  // One that names no `owning` and holds nothing that closes does not close.
  EXPECT_EQ(wrap_cost(square), 1);
  EXPECT_EQ(wrap_cost(p.type_of("plain")), 1);
  EXPECT_EQ(p.c.fits_undecided, undecided + 2);
}
