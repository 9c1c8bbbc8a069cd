// Signatures of checked function types, and the type a callee is called
// with.
#include "fixture.h"

namespace compiler::lowering_test {
namespace {

using analyzer::bt;

// Offsets are multiples of 8. The u8 takes 0, the f64 8 and the trait reference 16 bytes from 16;
// the struct of 12 bytes starts at 32 and is rounded up to 16, so the bool lands at 48 and the
// frame ends at 56.
TEST(Signatures, ParametersSitAtTheirFrameOffsets) {
  checked_program p(
      "trait shape {}\nstruct three { var a: u8; var b: u32; var c: u8; }\n"
      "def mixed(a: u8, b: f64, c: &shape, d: three, e: bool): i32 { return 0; }\n"
      "def bare(): void {}\n");
  ASSERT_EQ(p.notes(), "");
  const signature& s = p.lw->program.signatures[p.lw->signature_of(p.type_of("mixed"))];
  const std::vector<uint64_t> offsets = {0, 8, 16, 32, 48};
  EXPECT_EQ(s.offsets, offsets);
  EXPECT_EQ(s.size, 56u);
  ASSERT_EQ(s.params.size(), 5u);
  EXPECT_EQ(s.params[0], p.lw->layout_of(bt::uint8));
  EXPECT_EQ(s.params[3], p.id("three"));
  EXPECT_EQ(s.result, p.lw->layout_of(bt::int32));
  // There are six kinds for five parameters, because one of them is passed as two words. An index
  // into params is therefore not an index into this list.
  const std::vector<vt> kinds = {vt::word, vt::real, vt::word, vt::word, vt::word, vt::word};
  EXPECT_EQ(p.lw->param_types(s), kinds);

  const signature& b = p.lw->program.signatures[p.lw->signature_of(p.type_of("bare"))];
  EXPECT_TRUE(b.params.empty());
  EXPECT_TRUE(b.offsets.empty());
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.result, p.lw->layout_of(bt::void_type));
  EXPECT_TRUE(p.lw->param_types(b).empty());
}

TEST(Signatures, OneSignaturePerTypeAliasesAside) {
  checked_program p("type unary = def(i32): i32;\ntype again = unary;\ndef g(a: i32): i32 { return a; }\n");
  ASSERT_EQ(p.notes(), "");
  uint32_t g = p.lw->signature_of(p.type_of("g"));
  // The count is taken after the first question, so its staying the same shows that neither the
  // alias of an alias nor the repeated type made another signature.
  size_t made = p.lw->program.signatures.size();
  EXPECT_EQ(p.lw->signature_of(p.type_of("again")), g);
  EXPECT_EQ(p.lw->signature_of(p.type_of("g")), g);
  EXPECT_EQ(p.lw->program.signatures.size(), made);
}

TEST(Signatures, VariadicFunctionsTakeTheirRestAsASpan) {
  checked_program p("def rest(first: u8, more: i32...): void {}\ndef plain(a: i32): void {}\n");
  ASSERT_EQ(p.notes(), "");
  analyzer::type_table& t = p.c->types;
  // The call type replaces the variadic i32 parameter with one parameter of type span over i32,
  // and leaves the fixed u8 in front as it was.
  uint32_t called = p.lw->call_type(p.type_of("rest"));
  ASSERT_EQ(t.kind_of(called), analyzer::ty::function);
  EXPECT_EQ(t.second_of(called), 0u);
  ASSERT_EQ(t.part_count(called), 2u);
  EXPECT_EQ(t.part_at(called, 0), bt::uint8);
  uint32_t span = t.part_at(called, 1);
  EXPECT_EQ(t.kind_of(span), analyzer::ty::named);
  EXPECT_EQ(t.first_of(span), analyzer::std_decl(*p.c, analyzer::word::span));
  EXPECT_EQ(t.part_at(span, 0), bt::int32);
  // A type that has been converted already, or that was not variadic, comes back as the same id,
  // so call_type can be applied twice without harm.
  EXPECT_EQ(p.lw->call_type(called), called);
  EXPECT_EQ(p.lw->call_type(p.type_of("plain")), p.type_of("plain"));
  // The span is a record of two words in memory.
  const signature& s = p.lw->program.signatures[p.lw->signature_of(called)];
  EXPECT_EQ(s.offsets, (std::vector<uint64_t>{0, 8}));
  // The u8 is padded to 8 bytes and the span adds 16, which makes 24.
  EXPECT_EQ(s.size, 24u);
  // packs_last is about type packs, as in each below, so a plain variadic parameter does not
  // count.
  EXPECT_FALSE(p.lw->packs_last(p.decl("rest")));
  EXPECT_FALSE(p.lw->packs_last(p.decl("plain")));
}

// The elements of T are not known yet, so there is no single element type to build a span from.
// call_type clears the second number of the type, as it does for a variadic function, but keeps
// the pack itself as the parameter.
TEST(Signatures, AnOpenPackStaysInTheCallType) {
  checked_program p("def each<T...>(xs: T...): void {}\n");
  ASSERT_EQ(p.notes(), "");
  uint32_t type = p.type_of("each");
  ASSERT_TRUE(p.c->types.is_open_pack(p.c->types.part_at(type, 0)));
  EXPECT_TRUE(p.lw->packs_last(p.decl("each")));
  uint32_t called = p.lw->call_type(type);
  EXPECT_EQ(p.c->types.second_of(called), 0u);
  EXPECT_EQ(p.c->types.part_at(called, 0), p.c->types.part_at(type, 0));
}

}  // namespace
}  // namespace compiler::lowering_test
