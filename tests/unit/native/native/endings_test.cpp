// Block endings, line rows and stubs: the forms of switches (tables and
// compare chains), branches, returns and traps, the jump fixups they leave,
// and the ten-byte trap stubs after a function.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "bench.h"
#include "native/native/placing.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

// A switch on v over the cases, each to a block of its own, then the default.
uint32_t switch_on(stand& t, uint32_t v, std::initializer_list<int64_t> cases) {
  // The new blocks are numbered in the order made: with t.bl.at at block 0, as in the tests here,
  // four cases get blocks 1 to 4 and the default block 5. Expected block numbers below rely on
  // this order.
  ir::code& c = t.body();
  uint32_t operands[1] = {v};
  // The immediate counts the edges, the default's included, so four cases give 5. The auxiliary
  // word starts as 0 because the edges need the instruction's index before they can be made; it is
  // set at the end.
  const uint32_t i = c.append(t.bl.at, op::switch_, operands, {}, 0, cases.size() + 1, 0);
  uint32_t first = 0;
  bool any = false;
  for (int64_t k : cases) {
    const uint32_t e = c.add_edge(i, c.add_block());
    // Edges hold the case value as unsigned bits, so a negative case such as -2 is kept in two's
    // complement.
    c.edges[e].case_ = uint64_t(k);
    if (!any) first = e;
    any = true;
  }
  const uint32_t d = c.add_edge(i, c.add_block());
  // The instruction refers to its first edge. With no cases the default's edge is the first and
  // only one.
  c.insts[i].aux = any ? first : d;
  return i;
}

// What the selector made of one switch, copied out so that it outlives the stand. A size of 0
// means no table was chosen; otherwise entry_blocks[k] is the block for the value low + k.
struct switched {
  std::string listing;
  uint64_t tables = 0, entries = 0;
  std::vector<uint32_t> entry_blocks;
  int64_t low = 0;
  uint64_t size = 0;
};

// Builds the switch in a fresh stand with its operand in rsi, asks for the table's size, then
// selects the ending. The size is asked for separately so that tests can check the choice without
// reading the listing.
switched select_switch(std::initializer_list<int64_t> cases) {
  stand t;
  const uint32_t v = t.bl.value(op::load, {}, vt::word);
  t.place(v, loc::in_gpr(amd64::rsi));
  const uint32_t i = switch_on(t, v, cases);
  native::selector s = t.make();
  switched out;
  out.size = s.table_size(t.body().insts[i], out.low);
  // With no_block as the next block nothing can be reached by falling through, so a chain ends in
  // a written jmp to the default.
  s.ending(native::no_block, t.body().insts[i], i);
  out.listing = listing_of(t.text.bytes);
  out.tables = s.tables.size();
  out.entries = s.entries.size();
  for (const native::table_entry& e : s.entries) out.entry_blocks.push_back(e.block);
  return out;
}

// The jumps are not yet patched, so each one's displacement is 0 and the listing shows the address
// just after it. In the first row mov, cmp and ja take 3 + 4 + 6 bytes, hence ja 0xd; the table's
// address reads as 0x0 for the same reason. The single unsigned compare with size - 1 also sends
// values below the lowest case to the default, since they wrap to large numbers.
TEST(Endings, SwitchesByTableOrByChain) {
  struct row {
    const char* name;
    std::initializer_list<int64_t> cases;
    uint64_t size;
    const char* listing;
  };
  const row rows[] = {
      {"cases 0 to 4: a table of five", {0, 1, 2, 3, 4}, 5,
       "mov %rsi,%rdx; cmp $0x4,%rdx; ja 0xd; mov 0x0(,%rdx,4),%eax; jmp *%rax"},
      {"cases far apart: a chain", {0, 10, 20, 30}, 0,
       "mov %rsi,%rdx; test %rdx,%rdx; je 0xc; cmp $0xa,%rdx; je 0x16; cmp $0x14,%rdx; je 0x20; "
       "cmp $0x1e,%rdx; je 0x2a; jmp 0x2f"},
      {"four cases over twelve values", {0, 5, 9, 11}, 12,
       "mov %rsi,%rdx; cmp $0xb,%rdx; ja 0xd; mov 0x0(,%rdx,4),%eax; jmp *%rax"},
      {"cases from 1000: lowered first", {1000, 1001, 1002, 1003}, 4,
       "mov %rsi,%rdx; sub $0x3e8,%rdx; cmp $0x3,%rdx; ja 0x14; mov 0x0(,%rdx,4),%eax; jmp *%rax"},
      {"three cases never take a table", {1, 2, 3}, 0,
       "mov %rsi,%rdx; cmp $0x1,%rdx; je 0xd; cmp $0x2,%rdx; je 0x17; cmp $0x3,%rdx; je 0x21; jmp 0x26"},
  };
  for (const row& r : rows) {
    switched got = select_switch(r.cases);
    EXPECT_EQ(got.size, r.size) << r.name;
    EXPECT_EQ(got.listing, r.listing) << r.name;
    EXPECT_EQ(got.tables, r.size != 0 ? 1u : 0u) << r.name;
    EXPECT_EQ(got.entries, r.size) << r.name;
  }
  // The gaps of a table hold the default's block (the last one made).
  switched spread = select_switch({0, 5, 9, 11});
  // Case 0 goes to block 1, 5 to block 2, 9 to block 3 and 11 to block 4; the other eight of the
  // twelve entries hold block 5.
  const std::vector<uint32_t> want = {1, 5, 5, 5, 5, 2, 5, 5, 5, 3, 5, 4};
  EXPECT_EQ(spread.entry_blocks, want);
}

// A table may hold at most three entries a case, so four cases allow 12 entries: 0 to 11 fits
// exactly and 0 to 12 is one too many. From INT64_MIN to INT64_MAX there are 2^64 values, a count
// that wraps to 0 in 64 bits and must not pass for a small range.
TEST(Endings, TableSizesAtTheirBounds) {
  struct row {
    const char* name;
    std::initializer_list<int64_t> cases;
    uint64_t size;
  };
  const row rows[] = {
      {"range 1024", {0, 1, 2, 1023}, 0},  // over 3 entries a case
      {"1024 entries from 342 cases would pay, but four over 1025 do not", {0, 1, 2, 1024}, 0},
      {"range 12 from 4 cases", {0, 1, 2, 11}, 12},
      {"range 13 from 4 cases", {0, 1, 2, 12}, 0},
      {"the widest cases do not wrap into a small range", {INT64_MIN, INT64_MIN + 1, INT64_MAX - 1, INT64_MAX}, 0},
      {"negative cases", {-2, -1, 0, 1}, 4},
  };
  for (const row& r : rows) EXPECT_EQ(select_switch(r.cases).size, r.size) << r.name;
  // The lowest case is found by signed order; read as unsigned, 0 would be the lowest here.
  EXPECT_EQ(select_switch({-2, -1, 0, 1}).low, -2);
}

TEST(Endings, BranchesReturnsAndTraps) {
  const form_case cases[] = {
      {"a branch whose taken block comes next: one jump the other way", false,
       [](stand& t, native::selector& s) {
         const uint32_t v = t.bl.value(op::load, {}, vt::word);
         t.place(v, loc::in_gpr(amd64::rdi));
         const uint32_t yes = t.bl.new_block(), no = t.bl.new_block();
         const uint32_t i = t.bl.branch(v, yes, no);
         t.renew(s);
         // With the taken block next, the condition is inverted: je leaves for the other block
         // when the value is zero, and a nonzero value falls through.
         s.ending(yes, t.body().insts[i], i);
         EXPECT_EQ(s.jumps.size(), 1u);
         EXPECT_EQ(s.jumps.target[0], no);
       },
       "48 85 FF 0F 84 00 00 00 00", "test %rdi,%rdi; je 0x9"},
      {"a branch to neither next block: two jumps", false,
       [](stand& t, native::selector& s) {
         const uint32_t v = t.bl.value(op::load, {}, vt::word);
         t.place(v, loc::in_gpr(amd64::rdi));
         const uint32_t yes = t.bl.new_block(), no = t.bl.new_block();
         const uint32_t i = t.bl.branch(v, yes, no);
         t.renew(s);
         s.ending(native::no_block, t.body().insts[i], i);
         ASSERT_EQ(s.jumps.size(), 2u);
         EXPECT_EQ(s.jumps.target[0], yes);
         EXPECT_EQ(s.jumps.target[1], no);
       },
       "48 85 FF 0F 85 00 00 00 00 E9 00 00 00 00", "test %rdi,%rdi; jne 0x9; jmp 0xe"},
      {"a jump to the next block is nothing", false,
       [](stand& t, native::selector& s) {
         const uint32_t next = t.bl.new_block();
         const uint32_t i = t.bl.jump(next);
         t.renew(s);
         s.ending(next, t.body().insts[i], i);
         EXPECT_EQ(s.jumps.size(), 0u);
       },
       "", ""},
      {"a return of three words", false,
       [](stand& t, native::selector& s) {
         const uint32_t a = t.bl.value(op::load, {}, vt::word), b = t.bl.value(op::load, {}, vt::word),
                        c = t.bl.value(op::load, {}, vt::word);
         t.place(a, loc::in_gpr(amd64::rsi));
         t.place(b, loc::in_gpr(amd64::rdi));
         t.place(c, loc::remade_of(c));
         // The third word has no register, so its defining instruction is turned into the constant
         // 7, which the return then remakes directly in rcx. The words leave in rax, rdx and rcx,
         // in that order.
         t.body().insts[inst_of(t, c)].kind = op::iconst;
         t.body().insts[inst_of(t, c)].imm = 7;
         uint32_t words[3] = {a, b, c};
         const uint32_t i = t.bl.ret(words);
         t.renew(s);
         s.ending(native::no_block, t.body().insts[i], i);
       },
       "", "mov %rsi,%rax; mov $0x7,%ecx; mov %rdi,%rdx; leave; ret"},
      {"a return in memory copies nothing from or to null", false,
       [](stand& t, native::selector& s) {
         const uint32_t v = t.bl.value(op::load, {}, vt::word);
         t.place(v, loc::in_gpr(amd64::r8));
         // Twelve bytes are copied as 8 through rcx and 4 through ecx, so nothing past the record
         // is touched. The destination is read from the frame slot at rbp - 16, and both null
         // tests jump to the leave at 0x25.
         s.returned = 12;
         s.dst_at = 16;
         uint32_t words[1] = {v};
         const uint32_t i = t.bl.ret(words);
         t.renew(s);
         s.ending(native::no_block, t.body().insts[i], i);
       },
       "", "mov %r8,%rsi; mov -0x10(%rbp),%rdi; test %rdi,%rdi; je 0x25; test %rsi,%rsi; je 0x25; "
           "mov (%rsi),%rcx; mov %rcx,(%rdi); mov 0x8(%rsi),%ecx; mov %ecx,0x8(%rdi); leave; ret"},
      {"unreachable calls the trap routine with code 9", false,
       [](stand& t, native::selector& s) {
         // The call ends at byte 10, so its displacement is 0x40 - 0xA = 0x36. In the next case
         // the routine is at 0, which gives -10, or F6 FF FF FF.
         t.build.trap_stub = 0x40;
         const uint32_t i = t.bl.unreachable();
         t.renew(s);
         s.ending(native::no_block, t.body().insts[i], i);
       },
       "BF 09 00 00 00 E8 36 00 00 00", "mov $0x9,%edi; call 0x40"},
      {"a trap of a code", false,
       [](stand& t, native::selector& s) {
         t.build.trap_stub = 0;
         const uint32_t i = t.bl.trap(21);
         t.renew(s);
         s.ending(native::no_block, t.body().insts[i], i);
       },
       "BF 15 00 00 00 E8 F6 FF FF FF", "mov $0x15,%edi; call 0x0"},
  };
  for (const form_case& c : cases) {
    stand t;
    native::selector s = t.make();
    t.renew(s);
    c.run(t, s);
    // An empty bytes string means that only the listing is compared.
    if (*c.bytes) {
      EXPECT_EQ(hex_of(t.text.bytes), c.bytes) << c.name;
    }
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.name;
  }
}

TEST(Stubs, TrapStubsAreTenBytesWithRowsOfTheirOwn) {
  stand t;
  std::vector<native::line_row> rows;
  t.build.rows = &rows;
  t.build.trap_stub = 0;
  // Sixteen bytes of filler put the function at a nonzero position, so that row offsets, which
  // count from the function's start, differ from positions in the text.
  t.text.bytes.assign(16, 0xCC);
  native::selector s = t.make();
  s.start = 16;
  // Two instructions of one place share a row; another inline site is a row.
  s.mark(5, 0);
  t.text.byte(0x90);
  s.mark(5, 0);
  t.text.byte(0x90);
  s.mark(5, 1);
  t.text.byte(0x90);
  const uint64_t at[3] = {7, 8, 9};
  for (uint32_t k = 0; k < 3; k++) {
    const uint32_t i = t.bl.check(t.bl.word(1), 4 + k);
    t.body().insts[i].at = at[k];
    t.renew(s);
    // Each check leaves a six-byte je whose last four bytes are patched once its stub exists. The
    // stub's row takes its place from the check's instruction, so a trap is reported where the
    // check stands.
    s.trap_if(amd64::cc::e, 4 + k, i);
  }
  s.stubs();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].offset, 0u);
  EXPECT_EQ(rows[1].offset, 2u);
  EXPECT_EQ(rows[1].site, 1u);
  // Filler, three nops and three je of six bytes: the stubs begin at 16 + 3 + 18 = 37, which is
  // offset 21 in the rows.
  const uint64_t stubs_at = 16 + 3 + 3 * 6;
  for (uint32_t k = 0; k < 3; k++) {
    EXPECT_EQ(rows[2 + k].at, at[k]);
    EXPECT_EQ(rows[2 + k].offset, stubs_at + 10 * k - 16);
  }
  EXPECT_EQ(t.text.length(), stubs_at + 30);
  const std::vector<uint8_t> tail(t.text.bytes.begin() + long(stubs_at), t.text.bytes.end());
  // The slice starts at stubs_at: every call reaches the trap routine at 0.
  EXPECT_EQ(listing_of(tail), "mov $0x4,%edi; call 0xffffffffffffffdb; mov $0x5,%edi; call 0xffffffffffffffdb; "
                              "mov $0x6,%edi; call 0xffffffffffffffdb");
  // Each check's jump lands on its stub.
  for (uint32_t k = 0; k < 3; k++) {
    // The displacement follows the two opcode bytes of je and counts from the end of the
    // instruction. For the first check it is at 21, so it must be 37 - 25 = 12.
    const uint64_t patch = 16 + 3 + 6 * k + 2;
    EXPECT_EQ(patch + 4 + int32_t(t.text.get_u32(patch)), stubs_at + 10 * k);
  }
}

// The poll takes 10 bytes for cmpq and 6 for jne, so the code after it resumes at 0x10. The stub
// follows the nop at 0x11, and its jmp must return to 0x10, or the nop would be skipped.
TEST(Stubs, SafePointStubCallsTheRoutineAndJumpsBack) {
  stand t;
  t.build.safe_point = 0x100;
  native::selector s = t.make();
  const uint32_t i = t.bl.effect(op::safepoint, {});
  t.select(s, i);
  t.text.byte(0x90);  // what follows the poll
  s.stubs();
  EXPECT_EQ(listing_of(t.text.bytes),
            "cmpq $0x0,%gs:0x58; jne 0x11; nop; call 0x100; jmp 0x10");
}

}  // namespace
