// Constant data of evaluated values: alignments, trailing zero bytes,
// nested blocks, addresses of other constants and of functions, and what a
// broken outcome gives instead of a bad relocation.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// The initialisers here do not decide the bytes under test: each test stores its own outcome in
// `evaluated.values` under the declaration, even 16 bytes for the `u8` constant `c`.
constexpr std::string_view text =
    "const a: i64 = 1;\nconst b: i64 = 2;\nconst c: u8 = 3;\ndef f(): void {}\ndef main(): void {}\n";

// A relocation printed as "at->target+addend".
std::string printed(const datum& d) {
  // The size counts the added zero, so 16 bytes of value print as 17. Relocations follow in stored
  // order, and an extra one changes the string, so comparing it also checks how many there are.
  std::string out = "align " + std::to_string(d.align) + ", " + std::to_string(d.bytes.size()) + " bytes";
  for (const relocation& r : d.relocations)
    out += ", " + std::to_string(r.at) + "->" + std::to_string(r.target) + "+" + std::to_string(r.addend);
  return out;
}

// The fourth member, the declaration, is left out: it matters for addresses of constants and
// functions, not for an index into the value's own blocks.
kept_address nested(uint64_t at, uint32_t block, uint64_t addend = 0) { return {at, block, addend}; }

TEST(ConstantData, NestedBlocksComeFirstAndEveryBlockEndsInAZero) {
  lowered p(text, {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& l = *p.lw;
  uint32_t c = p.decl("c");
  evaluated v;
  v.bytes = {3};
  v.blocks.push_back({{1, 2}, {}});
  // Block 1 holds eight bytes, room for one address, which points one byte into block 0.
  v.blocks.push_back({std::vector<uint8_t>(8, 0), {nested(0, 0, 1)}});
  // The value grows past its one byte so that an address fits at 8, filling bytes 8 to 15.
  v.bytes.resize(16, 0);
  v.addresses = {nested(8, 1, 0)};
  l.evaluated.values[c] = v;
  // Data may exist already, so ids are counted from here: block 0 gets base, block 1 base + 1 and
  // the value itself base + 2.
  uint32_t base = static_cast<uint32_t>(l.program.data.size());
  uint32_t id = l.evaluated_datum(c, l.checker.decl_type(c));
  EXPECT_EQ(id, base + 2);
  // Asking again gives the same datum and does not add the blocks twice.
  EXPECT_EQ(l.evaluated_datum(c, l.checker.decl_type(c)), id);
  EXPECT_EQ(printed(l.program.data[base]), "align 16, 3 bytes");
  EXPECT_EQ(printed(l.program.data[base + 1]), "align 16, 9 bytes, 0->" + std::to_string(base) + "+1");
  // A `u8` value's block is aligned to at least 8.
  EXPECT_EQ(printed(l.program.data[id]), "align 8, 17 bytes, 8->" + std::to_string(base + 1) + "+0");
  EXPECT_EQ(l.program.data[id].bytes[0], 3u);
  EXPECT_EQ(l.program.data[id].bytes.back(), 0u);
  EXPECT_EQ(p.problems(), "");
  // No outcome, no datum.
  EXPECT_EQ(l.evaluated_datum(p.decl("b"), l.checker.decl_type(p.decl("b"))), no_id);
}

TEST(ConstantData, ConstantsThatReferToEachOtherEndAndFunctionsAreTheirIds) {
  lowered p(text, {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& l = *p.lw;
  uint32_t a = p.decl("a"), b = p.decl("b"), f = p.decl("f");
  kept_address to_b{0, kept_address::constant_block, 0, b};
  kept_address to_a{0, kept_address::constant_block, 4, a};
  kept_address to_f{8, kept_address::function_block, 0, f};
  // `a` points at `b` and `b` back at `a`, so building either one reaches the other while it is
  // still unfinished; the walk has to stop there.
  l.evaluated.values[a] = {std::vector<uint8_t>(16, 0), {to_b, to_f}, {}};
  l.evaluated.values[b] = {std::vector<uint8_t>(8, 0), {to_a}, {}};
  uint32_t da = l.evaluated_datum(a, l.checker.decl_type(a));
  ASSERT_NE(da, no_id);
  uint32_t db = l.evaluated_datum(b, l.checker.decl_type(b));
  // The address of `f` at 8 is absent from the relocations: a function is written into the bytes
  // as a number.
  EXPECT_EQ(printed(l.program.data[da]), "align 8, 17 bytes, 0->" + std::to_string(db) + "+0");
  EXPECT_EQ(printed(l.program.data[db]), "align 8, 9 bytes, 0->" + std::to_string(da) + "+4");
  uint32_t fn = l.function_of(f, 0);
  // Function values are the index + 1. Only the lowest byte is compared, which is enough while
  // that number is below 256.
  EXPECT_EQ(l.program.data[da].bytes[8], fn + 1);
  EXPECT_TRUE(l.program.functions[fn].taken);
  EXPECT_EQ(p.problems(), "");
}

TEST(ConstantData, BrokenAddressesAreProblemsNotRelocations) {
  struct broken {
    kept_address address;
    const char* problem;
  };
  // An address takes eight bytes and the value has eight, so only offset 0 fits. At 4 it would end
  // at 12; at -4 the unsigned sum of offset and size wraps round to 4, which looks in range.
  const broken cases[] = {
      {nested(4, 0), "An evaluated constant keeps an address outside its bytes."},
      {nested(uint64_t(-4), 0), "An evaluated constant keeps an address outside its bytes."},
      {nested(0, 1), "An evaluated constant points at a block it does not keep."},
      {{0, kept_address::constant_block, 0, 0}, "An evaluated constant points at a constant with no value."},
  };
  for (const broken& k : cases) {
    lowered p(text, {}, false);
    lowerer& l = *p.lw;
    uint32_t a = p.decl("a");
    // One block is kept, so index 0 is valid and the first two cases fail by their offset alone,
    // while index 1 is just past the end.
    l.evaluated.values[a] = {std::vector<uint8_t>(8, 0), {k.address}, {{{0}, {}}}};
    uint32_t id = l.evaluated_datum(a, l.checker.decl_type(a));
    // The datum is still made; only the bad address is dropped from it and reported.
    ASSERT_NE(id, no_id);
    EXPECT_EQ(l.program.data[id].relocations.size(), 0u) << k.problem;
    EXPECT_EQ(p.problems(), std::string(k.problem) + "\n");
  }
}

}  // namespace
}  // namespace compiler::emitter_test
