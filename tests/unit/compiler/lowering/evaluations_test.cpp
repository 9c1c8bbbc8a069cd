// Compile-time evaluation requests of the lowerer: one function and one
// slot per key, the kinds of request told apart, the scalars read back from
// a slot's bytes.
#include <bit>
#include <cstring>

#include "fixture.h"

namespace compiler::lowering_test {
namespace {

using analyzer::bt;

// The first node of file 1 ("a.quorel") of the kind, with the syntax flag
// when one is given.
uint32_t first_node(checked_program& p, nk kind, uint32_t flag = 0) {
  // The fixture adds `core` first, as file 0, so the first text of a test is file 1.
  const analyzer::syntax& s = p.f.trees[1];
  for (uint32_t n = 1; n < s.node_count(); ++n)
    if (s.node_kinds[n] == kind && (flag == 0 || (s.flags_at(n) & flag) != 0)) return n;
  // The search starts at node 1, which leaves 0 free to say that nothing was found.
  return 0;
}

TEST(Evaluations, OneFunctionAndSlotPerKey) {
  lowering o;
  o.evaluating = true;
  checked_program p(
      "struct nothing {}\n"
      "def f(): void {\n"
      "  const z: nothing = nothing{};\n"
      "  compile_error(\"no\");\n"
      "  if 1 < 2 {}\n"
      "}\n"
      "const n: i32 = 4;\n",
      o);
  lowerer& lw = *p.lw;
  uint32_t table = p.c->units[1].table;
  uint32_t local = first_node(p, nk::variable, nf::constant);
  uint32_t call = first_node(p, nk::call);
  uint32_t test = first_node(p, nk::binary);
  ASSERT_NE(local, 0u);
  ASSERT_NE(call, 0u);
  // Node numbers start again in each file, so the table goes into the key beside the node. A
  // global constant, further down, uses its bare declaration number, and key_mark tells the two
  // kinds apart.
  uint64_t local_key = key_mark | uint64_t(table) << 32 | local;
  uint64_t before = lw.program.globals;
  uint32_t z = lw.evaluation_of(local_key, 0, table, local, false, false);
  EXPECT_EQ(lw.evaluation_of(local_key, 0, table, local, false, false), z);
  EXPECT_EQ(lw.evaluations.size(), 1u);
  // A value of nothing still has a word and a spare byte.
  EXPECT_EQ(lw.program.globals - before, 9u);
  EXPECT_EQ(lw.program.functions[lw.evaluations[z].function].name, "z");
  // The function holds the index of its evaluation plus one, so evaluation 0 is stored as 1.
  EXPECT_EQ(lw.program.functions[lw.evaluations[z].function].evaluation, z + 1);
  EXPECT_FALSE(lw.evaluations[z].text);

  uint32_t t = lw.evaluation_of(key_mark | uint64_t(table) << 32 | call, 0, table, call, false, false);
  EXPECT_TRUE(lw.evaluations[t].text) << "a call asked for neither a condition nor a value is a text";
  EXPECT_EQ(lw.evaluation_name(t), "the text of `compile_error`");
  // The last argument asks for a value, so this request is no text and takes the type of `1 < 2`.
  uint32_t v = lw.evaluation_of(key_mark | uint64_t(table) << 32 | test, 0, table, test, false, true);
  EXPECT_EQ(lw.evaluation_name(v), "`<value>`");
  EXPECT_EQ(lw.evaluations[v].kind, bt::boolean);
  uint32_t n = p.decl("n");
  uint32_t g = lw.evaluation_of(n, n, 0, 0, false, false);
  EXPECT_EQ(lw.evaluations[g].offset, lw.global_of(n)) << "a global constant's slot is its own";
  EXPECT_EQ(lw.evaluation_name(g), "`n`");
  // Four keys were asked for: the local, the call, the comparison and the global. The repeated
  // request for the local added neither an evaluation nor a queue entry.
  EXPECT_EQ(lw.evaluations.size(), 4u);
  EXPECT_EQ(lw.queue.size(), 4u);
}

// A pointer and an enum count as scalars, a reference does not, though it is as wide as a pointer.
TEST(Evaluations, ScalarsOfTypes) {
  checked_program p("enum e { a }\nvar r: &i32;\nvar q: *i32;\nvar k: e;\n");
  lowerer& lw = *p.lw;
  EXPECT_TRUE(lw.is_scalar_type(p.type_of("k")));
  EXPECT_FALSE(lw.is_scalar_type(p.type_of("r")));
  EXPECT_TRUE(lw.is_scalar_type(p.type_of("q")));
  EXPECT_FALSE(lw.is_scalar_type(bt::void_type));

  const uint8_t minus_one[] = {0xFF};
  // A constant is a magnitude, a sign and a mark for reals: the byte 0xFF read as int8 is -1, kept
  // as 1 with the sign set.
  constant c = lw.constant_of(bt::int8, minus_one);
  EXPECT_EQ(c, (constant{1, true, false}));
  const uint8_t all[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(lw.constant_of(bt::uint64, all), (constant{~uint64_t(0), false, false}));
  float half = 1.5f;
  uint8_t bits[4];
  std::memcpy(bits, &half, 4);
  // A float32 is widened first, so the bits kept are those of the double 1.5, not the four bytes
  // of the slot.
  EXPECT_EQ(lw.constant_of(bt::float32, bits), (constant{std::bit_cast<uint64_t>(1.5), false, true}));
  const uint8_t two[] = {2, 0, 0, 0};
  // Any nonzero byte tried here reads as true, so 2 becomes 1; the enum below reads the same bytes
  // as a number and keeps 2.
  EXPECT_EQ(lw.constant_of(bt::boolean, two), (constant{1, false, false}));
  EXPECT_EQ(lw.constant_of(p.type_of("k"), two), (constant{2, false, false}));
}

}  // namespace
}  // namespace compiler::lowering_test
