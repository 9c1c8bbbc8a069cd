/*
 * Builds small bodies of intermediate code in memory and compares what print() gives for them with
 * exact text. One test goes through the builder, which seals its blocks and finishes before the
 * body is verified and printed. The others append instructions straight to a code and print it
 * unverified, so a body may lack a terminator or name a missing operand. Expected text numbers
 * values and blocks in the order the listing shows them, not by the ids the calls return.
 */
#include <gtest/gtest.h>

#include <array>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

TEST(Listing, ExampleFunctionPrintsExactly) {
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t x = b.param(cursor);
  uint32_t zero = b.word(0);
  uint32_t negative = b.binary(op::lts, x, zero);
  uint32_t flip = b.new_block(), keep = b.new_block();
  b.branch(negative, flip, keep);
  // The branch is the one edge into each block, so both can be sealed before they are filled.
  b.seal(flip);
  b.seal(keep);
  b.switch_to(flip);
  b.ret(std::array<uint32_t, 1>{b.unary(op::neg, x)});
  b.switch_to(keep);
  b.ret(std::array<uint32_t, 1>{x});
  b.code.results = {vt::word};
  b.finish();
  EXPECT_TRUE(b.code.verify().empty());
  // The block made first, flip, prints as b2 because the listing places the branch's second target
  // ahead of its first.
  EXPECT_EQ(b.code.print(),
            "b0(v0: i64):\n"
            "  v1 = iconst 0\n"
            "  v2 = lts v0, v1\n"
            "  branch v2, b2, b1\n"
            "b1:\n"
            "  ret v0\n"
            "b2:\n"
            "  v3 = neg v0\n"
            "  ret v3\n");
}


TEST(Listing, OperationForms) {
  // The meaning of aux and imm depends on the kind. For lanes, imm 0x305 prints its low byte
  // first, 5 then 3; for atomic, the low byte 6 gives i64 and the 0x100 above it adds unsigned.
  struct row {
    op kind;
    int operands;
    int results;
    uint32_t aux;
    uint64_t imm;
    const char* line;
  } rows[] = {
      {op::iconst, 0, 1, 0, uint64_t(-5), "  v0 = iconst -5"},
      {op::fconst, 0, 1, 0, 0x3FF8000000000000u, "  v0 = fconst 1.5"},
      {op::wrap, 1, 1, 8, 1, "  v1 = wrap v0, 8, signed"},
      {op::wrap, 1, 1, 32, 0, "  v1 = wrap v0, 32, unsigned"},
      {op::cell, 0, 1, 3, 0, "  v0 = cell c3"},
      {op::global, 0, 1, 0, 24, "  v0 = global 24"},
      {op::datum, 0, 1, 2, 16, "  v0 = datum d2+16"},
      {op::load, 1, 1, 4, 8, "  v1 = load.i32 v0+8"},
      {op::load, 1, 1, 9, 0, "  v1 = load.bytes v0"},
      {op::store, 2, 0, 6, 0, "  store.i64 v0, v1"},
      {op::store, 2, 0, 1, 3, "  store.u8 v0+3, v1"},
      {op::copy, 2, 0, 0, 40, "  copy v0, v1, 40"},
      {op::clear, 1, 0, 0, 8, "  clear v0, 8"},
      {op::call, 2, 2, 7, 0, "  v2, v3 = call f7(v0, v1)"},
      {op::call_trait, 3, 1, 4, 2, "  v3 = call_trait s4[2](v0, v1, v2)"},
      {op::call_value, 2, 0, 5, 0, "  call_value s5(v0, v1)"},
      {op::call_c, 1, 1, 6, 0, "  v1 = call_c s6(v0)"},
      {op::c_address, 0, 1, 3, 0, "  v0 = c_address x3"},
      {op::callback, 0, 1, 9, 0, "  v0 = callback f9"},
      {op::safepoint, 0, 0, 11, 0, "  safepoint f11"},
      {op::equal, 2, 1, 12, 0, "  v2 = equal v0, v1, l12"},
      {op::retrait, 1, 1, 2, 0, "  v1 = retrait v0, r2"},
      {op::check, 1, 0, 4, 0, "  check v0, out_of_bounds"},
      {op::check, 1, 0, 29, 0, "  check v0, error"},
      {op::format_text, 0, 0, 5, 0, "  format_text d5"},
      {op::format_value, 0, 0, 3, 0, "  format_value l3"},
      {op::format_value, 2, 0, 3, 0, "  format_value l3, v0, v1"},
      {op::ready, 0, 0, 8, 0, "  ready e8"},
      {op::reach, 2, 0, 0, 3, "  reach v0, v1, 3"},
      {op::lanes, 2, 1, 7, 0x305, "  v2 = lanes.7.5.3 v0, v1"},
      {op::atomic, 3, 1, 4, 0x106, "  v3 = atomic.add.i64.unsigned v0, v1, v2"},
      {op::atomic, 1, 0, 11, 5, "  atomic.fence.u32 v0"},
      {op::trap, 0, 0, 9, 0, "  trap unreachable"},
      {op::trap, 0, 0, 8, 0, "  trap error"},
      {op::trap, 1, 0, 0, 0, "  trap v0"},
      {op::abort, 0, 0, 0, 0, "  abort"},
      {op::format_owned, 0, 2, 0, 0, "  v0, v1 = format_owned"},
      {op::syscall, 7, 1, 0, 0, "  v7 = syscall v0, v1, v2, v3, v4, v5, v6"},
      {op::catch_, 1, 1, 0, 0, "  v1 = catch v0"},
      {op::unreachable, 0, 0, 0, 0, "  unreachable"},
  };
  for (const row& r : rows) {
    ci::code c;
    std::vector<uint32_t> operands;
    // Operands are parameters of block 0 in a fresh code, so they take the first numbers and
    // results follow: two of each print as v2, v3 = call f7(v0, v1).
    for (int k = 0; k < r.operands; ++k) operands.push_back(c.add_param(0, vt::word));
    std::vector<vt> results(r.results, vt::word);
    c.append(0, r.kind, operands, results, r.aux, r.imm, 0);
    std::string text = c.print();
    // Skips the block's header line; the length below also drops the final newline, leaving the
    // one instruction.
    size_t start = text.find('\n') + 1;
    EXPECT_EQ(text.substr(start, text.size() - start - 1), r.line) << ci::op_name(r.kind);
  }
}

TEST(Listing, CellsSwitchNoneOperandsAndHiddenBlocks) {
  ci::code c;
  c.add_cell(16, 8, ci::ck::local, 0);
  // An alignment of 0 is listed as 1.
  c.add_cell(1, 0, ci::ck::temporary, 0);
  uint32_t s = c.add_param(0, vt::word);
  // No edge leads to lost, so the listing leaves it out although it holds a ret.
  uint32_t a = c.add_block(), d = c.add_block(), lost = c.add_block();
  uint32_t pa = c.add_param(a, vt::real);
  uint32_t operand[1] = {s};
  uint32_t sw = c.append(0, op::switch_, operand, {}, 0, 3, 0);
  uint32_t e0 = c.add_edge(sw, a);
  c.add_edge(sw, d);
  c.add_edge(sw, d);
  // The switch finds its edges in a row from aux, with imm as their count, 3. The last is the
  // default, printed after the brackets, so it gets no case.
  c.insts[sw].aux = e0;
  c.edges[e0].case_ = 4;
  c.edges[e0 + 1].case_ = 9;
  // Value 0 means no value and prints as v?, here and in the fault below.
  c.edges[e0].args.append(0);
  uint32_t bad[2] = {pa, 0};
  c.append(a, op::fault, bad, {}, 0, 0, 0);
  c.append(a, op::unreachable, {}, {}, 0, 0, 0);
  c.append(d, op::ret, {}, {}, 0, 0, 0);
  c.append(lost, op::ret, {}, {}, 0, 0, 0);
  EXPECT_EQ(c.print(),
            "c0: 16, 8\n"
            "c1: 1, 1\n"
            "b0(v0: i64):\n"
            "  switch v0, [4: b2(v?), 9: b1], b1\n"
            "b1:\n"
            "  ret\n"
            "b2(v1: f64):\n"
            "  fault v1, v?\n"
            "  unreachable\n");
  // Edges still lead to d, yet a gone block is not listed. Finding no ret also shows that lost
  // stays hidden.
  c.blocks[d].gone = true;
  EXPECT_EQ(c.print().find("  ret\n"), std::string::npos);
}

}  // namespace
