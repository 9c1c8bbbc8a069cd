// The frame of a function: its layout (saved registers, the result address,
// slots, scratch words, copies and cells), the prologue's stack check, frame
// taking, zeroing and copies, and the epilogue.
#include <gtest/gtest.h>

#include "bench.h"
#include "native/native/placing.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

TEST(Frame, TheWorkedFrame) {
  // A function that calls through a function value, saves rbx and r12,
  // returns in memory, has three slots, a zeroed 24-byte cell, a 4-byte cell of alignment 4, and passes
  // at most two words on the stack.
  stand t;
  t.body().cells.push_back({24, 8, ir::ck::local, 0});
  t.body().cells.push_back({4, 4, ir::ck::local, 0});
  native::placing whole;
  whole.slot_count = 3;
  t.view.whole = &whole;
  native::selector s = t.make();
  s.save_count = 2;
  s.returned = 16;
  s.aligned = true;
  s.scratched = true;
  s.out_words = 2;
  // One flag for each cell, in the order the cells were added: the 24-byte cell is to be zeroed,
  // the 4-byte one is not.
  const uint8_t zeroed[2] = {1, 0};
  s.lay_frame({}, {}, zeroed);
  // Offsets are distances below rbp. Two saved registers take 16 bytes and the result address ends
  // at 24, where the slots start. Three slots of 8 end at 48 and three scratch words at 72. The
  // zeroed cell then ends at 96, the 4-byte cell takes 8 and ends at 104, two outgoing words make
  // 120, and rounding up to 16 gives 128.
  EXPECT_EQ(s.dst_at, 24u);
  EXPECT_EQ(s.slot_base, 24u);
  EXPECT_EQ(s.scratch_at, 72u);
  EXPECT_EQ(s.zero_from, 72u);
  EXPECT_EQ(s.cells[0], 96u);
  EXPECT_EQ(s.zero_to, 96u);
  EXPECT_EQ(s.cells[1], 104u);
  EXPECT_EQ(s.frame, 128u);
}

TEST(Frame, LayoutRules) {
  struct cell {
    uint64_t size, align;
    bool zeroed;
  };
  // `memory` and `sizes` run in parallel, one entry per parameter; a parameter whose `memory` is 0
  // gets no copy and is expected at offset 0. The wanted cells keep the order of `cells`, though
  // the layout may place them in another.
  struct row {
    const char* name;
    bool leaf, scratched;
    std::vector<cell> cells;
    std::vector<uint8_t> memory;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> want_cells;
    std::vector<uint64_t> want_copies;
    uint64_t scratch_at, frame;
  };
  // Third row: the scratch words end at 24, the zeroed cells of 16 and 8 end at 40 and 48, and the
  // plain cell listed first comes last, at 56; rounding gives 64. Last row: 24 + 12 is 36, rounded
  // to 48, and 48 + 40 is 88, rounded to 96.
  const row rows[] = {
      {"a leaf has no scratch words and an 8-aligned frame", true, false, {{20, 8, false}}, {}, {}, {24}, {}, 0, 24},
      {"a caller of known functions only has no scratch words either", false, false, {{20, 8, false}}, {}, {}, {24},
       {}, 0, 32},
      {"zeroed cells first, whatever their order", false, true,
       {{8, 8, false}, {16, 8, true}, {8, 8, true}}, {}, {}, {56, 40, 48}, {}, 24, 64},
      {"alignment 4 is taken as 8, 32 as 16", false, true, {{4, 4, false}, {8, 32, false}}, {}, {}, {32, 48}, {}, 24,
       48},
      {"copies of aggregates passed by address, 16-aligned", false, true, {}, {0, 1, 1}, {0, 12, 40}, {}, {0, 48, 96},
       24, 96},
  };
  for (const row& r : rows) {
    stand t;
    std::vector<uint8_t> zeroed;
    for (const cell& c : r.cells) {
      t.body().cells.push_back({uint32_t(c.size), uint32_t(c.align), ir::ck::local, 0});
      zeroed.push_back(c.zeroed);
    }
    native::selector s = t.make();
    s.leaf = r.leaf;
    // Only frames that make calls are rounded to 16 here, which is why the same 20-byte cell gives
    // 24 in a leaf and 32 in a caller.
    s.aligned = !r.leaf;
    s.scratched = r.scratched;
    s.lay_frame(r.memory, r.sizes, zeroed);
    EXPECT_EQ(s.cells, r.want_cells) << r.name;
    if (!r.memory.empty()) {
      EXPECT_EQ(s.copies, r.want_copies) << r.name;
    }
    EXPECT_EQ(s.scratch_at, r.scratch_at) << r.name;
    EXPECT_EQ(s.frame, r.frame) << r.name;
  }
}

TEST(Frame, SavedRegistersAreTheKeptOnesInUse) {
  stand t;
  native::placing whole;
  // rdi is not a register the callee must keep, so it is left out. r13 is listed twice and must be
  // saved once, and the saved order is that of the register list, not of the places.
  for (amd64::reg r : {amd64::r13, amd64::rdi, amd64::rbx, amd64::r13}) whole.child_locs.push_back(loc::in_gpr(r));
  t.view.whole = &whole;
  native::selector s = t.make();
  s.find_saved();
  ASSERT_EQ(s.save_count, 2u);
  EXPECT_EQ(s.saved[0], amd64::rbx);
  EXPECT_EQ(s.saved[1], amd64::r13);
  // A function that takes its frame's address saves all five.
  stand u;
  u.bl.value(op::frame, {}, vt::word);
  native::selector all = u.make();
  // find_saved() works out `aligned` as well as the registers, so `leaf` has to be set before it
  // is called.
  all.leaf = true;
  all.find_saved();
  EXPECT_EQ(all.save_count, 5u);
  EXPECT_FALSE(all.aligned);
  // A safe point keeps even a leaf's frame aligned.
  stand w;
  w.bl.effect(op::safepoint, {});
  native::selector polled = w.make();
  polled.leaf = true;
  polled.find_saved();
  EXPECT_TRUE(polled.aligned);
}

TEST(Frame, OutgoingWordsAreTheWidestCallsPastSixWords) {
  stand t;
  const uint32_t a = t.body().add_param(0, vt::word);
  // Six words travel in registers, so eight leave two for the stack and three leave none. The
  // widest call stands between two narrow ones, so a result taken from the first or the last call
  // would be 0.
  const uint32_t eight[8] = {a, a, a, a, a, a, a, a};
  const uint32_t three[3] = {a, a, a};
  t.bl.effect(op::call, three, 0);
  t.bl.effect(op::call, eight, 0);
  t.bl.effect(op::call, three, 0);
  native::selector s = t.make();
  s.find_saved();
  EXPECT_EQ(s.out_words, 2u);
}

TEST(Frame, ScratchWordsOnlyForTheOperationsThatUseThem) {
  struct row {
    const char* name;
    op kind;
    bool scratched;
  };
  const row rows[] = {
      {"a call of a known function", op::call, false},
      {"a call through a function value holds its callee there", op::call_value, true},
      {"a call through a method table too", op::call_trait, true},
      {"a call of a C function keeps the stack pointer there", op::call_c, true},
  };
  for (const row& r : rows) {
    stand t;
    const uint32_t a = t.body().add_param(0, vt::word);
    const uint32_t operands[2] = {a, a};
    t.bl.effect(r.kind, operands, 0);
    native::selector s = t.make();
    s.find_saved();
    EXPECT_EQ(s.scratched, r.scratched) << r.name;
  }
}

// The prologue of a selector with its frame fields set.
std::string prologue_of(std::function<void(stand&, native::selector&)> set, bool windows = false) {
  stand t;
  t.build.windows = windows;
  // With the stub at address 0 the jump of the stack check reads `jb 0x0` in each listing,
  // wherever the code lies.
  t.build.overflow_stub = 0;
  native::selector s = t.make();
  set(t, s);
  s.prologue({}, {});
  return listing_of(t.text.bytes);
}

TEST(Frame, Prologues) {
  struct row {
    const char* name;
    bool windows;
    std::function<void(stand&, native::selector&)> set;
    const char* listing;
  };
  const row rows[] = {
      {"a leaf of 4096 bytes has no stack check", false,
       [](stand&, native::selector& s) {
         s.leaf = true;
         s.frame = 4096;
       },
       "push %rbp; mov %rsp,%rbp; sub $0x1000,%rsp"},
      {"a leaf of 4104 bytes has one", false,
       [](stand&, native::selector& s) {
         s.leaf = true;
         // Past one page the lowest address of the frame is computed into rax and compared with
         // the limit. The check comes before the registers are pushed, so the jump to the stub
         // leaves with only rbp on the stack.
         s.frame = 4104;
       },
       "push %rbp; mov %rsp,%rbp; lea -0x1008(%rsp),%rax; cmp %gs:0x8,%rax; jb 0x0; "
       "sub $0x1008,%rsp"},
      {"a caller's frame of up to a page compares the stack pointer itself", false,
       [](stand&, native::selector& s) {
         // The frame size includes the pushed registers: 4096 less one push of 8 leaves 0xff8 for
         // the sub.
         s.frame = 4096;
         s.save_count = 1;
         s.saved = {amd64::rbx};
       },
       "push %rbp; mov %rsp,%rbp; cmp %gs:0x8,%rsp; jb 0x0; push %rbx; sub $0xff8,%rsp"},
      {"the same on Windows, through the thread's record", true,
       [](stand&, native::selector& s) { s.frame = 16; },
       "push %rbp; mov %rsp,%rbp; mov 0x402060,%rcx; mov %gs:(%rcx),%rcx; cmp 0x8(%rcx),%rsp; jb 0x0; "
       "sub $0x10,%rsp"},
      {"a leaf of 24 bytes", false,
       [](stand&, native::selector& s) {
         s.leaf = true;
         s.frame = 24;
       },
       "push %rbp; mov %rsp,%rbp; sub $0x18,%rsp"},
      {"a large frame on Linux is one sub", false,
       [](stand&, native::selector& s) {
         s.frame = 0x4490;
         s.save_count = 5;
         s.saved = {amd64::rbx, amd64::r12, amd64::r13, amd64::r14, amd64::r15};
       },
       "push %rbp; mov %rsp,%rbp; lea -0x4490(%rsp),%rax; cmp %gs:0x8,%rax; jb 0x0; "
       "push %rbx; push %r12; push %r13; push %r14; push %r15; sub $0x4468,%rsp"},
      {"on Windows it touches every page", true,
       [](stand&, native::selector& s) {
         // Five pushes take 40 of the 0x4490 bytes and leave 0x4468, that is four pages and 0x468.
         // Windows grows a stack through a guard page, so pages must be touched in order; the `orq
         // $0x0` does that without changing what is stored there.
         s.frame = 0x4490;
         s.save_count = 5;
         s.saved = {amd64::rbx, amd64::r12, amd64::r13, amd64::r14, amd64::r15};
       },
       "push %rbp; mov %rsp,%rbp; mov 0x402060,%rcx; mov %gs:(%rcx),%rcx; lea -0x4490(%rsp),%rax; "
       "cmp 0x8(%rcx),%rax; jb 0x0; push %rbx; push %r12; push %r13; push %r14; push %r15; "
       "sub $0x1000,%rsp; orq $0x0,(%rsp); sub $0x1000,%rsp; orq $0x0,(%rsp); sub $0x1000,%rsp; orq $0x0,(%rsp); "
       "sub $0x1000,%rsp; orq $0x0,(%rsp); sub $0x468,%rsp"},
      {"a rest of exactly a page on Windows is not probed", true,
       [](stand&, native::selector& s) {
         s.leaf = true;
         s.frame = 4096;
       },
       "push %rbp; mov %rsp,%rbp; sub $0x1000,%rsp"},
      {"the result address is kept", false,
       [](stand&, native::selector& s) {
         s.leaf = true;
         s.frame = 16;
         s.returned = 24;
         s.dst_at = 8;
       },
       "push %rbp; mov %rsp,%rbp; sub $0x10,%rsp; mov %rdx,-0x8(%rbp)"},
      {"40 zeroed bytes in line", false,
       [](stand&, native::selector& s) {
         s.leaf = true;
         s.frame = 48;
         // The range runs from rbp-48 up to rbp-8: two 16-byte stores and one of 8 cover the 40
         // bytes.
         s.zero_from = 8;
         s.zero_to = 48;
       },
       "push %rbp; mov %rsp,%rbp; sub $0x30,%rsp; pxor %xmm0,%xmm0; movdqu %xmm0,-0x30(%rbp); "
       "movdqu %xmm0,-0x20(%rbp); movq $0x0,-0x10(%rbp)"},
      {"0x3678 zeroed bytes by a loop", false,
       [](stand&, native::selector& s) {
         s.leaf = true;
         s.frame = 0x3680;
         // 0x3678 is 8 more than a multiple of 16, so the 8 bytes at the top are cleared apart.
         // The loop then counts rcx from 0x3670 down by 16 and stores at rax+rcx-16; the last
         // pass, with rcx 16, clears the lowest bytes, and the zero left by the subtraction ends
         // it.
         s.zero_from = 8;
         s.zero_to = 0x3680;
       },
       "push %rbp; mov %rsp,%rbp; lea -0x3680(%rsp),%rax; cmp %gs:0x8,%rax; jb 0x0; "
       "sub $0x3680,%rsp; pxor %xmm0,%xmm0; lea -0x3680(%rbp),%rax; movq $0x0,0x3670(%rax); mov $0x3670,%ecx; "
       "movdqu %xmm0,-0x10(%rax,%rcx,1); sub $0x10,%rcx; jne 0x3d"},
  };
  for (const row& r : rows) EXPECT_EQ(prologue_of(r.set, r.windows), r.listing) << r.name;
}

TEST(Frame, AggregatesPassedByAddressAreCopiedUnlessNull) {
  stand t;
  native::selector s = t.make();
  s.leaf = true;
  s.frame = 0x60;
  // lay_frame() is not run here, so the copies' distances below rbp are given by hand. Parameter 1
  // arrives in rsi and parameter 7 is the second stack word, at rbp+0x18.
  s.copies = {0, 0x20, 0, 0, 0, 0, 0, 0x60};
  const uint8_t memory[8] = {0, 1, 0, 0, 0, 0, 0, 1};
  // 12 bytes are copied as one 8-byte and one 4-byte move; 200 bytes go through `rep movsb`. That
  // instruction needs rsi and rdi, which can still hold incoming parameters, so both are pushed
  // around it. A null address jumps over the copy and leaves its place unwritten.
  const uint64_t sizes[8] = {0, 12, 0, 0, 0, 0, 0, 200};
  s.prologue(memory, sizes);
  EXPECT_EQ(listing_of(t.text.bytes),
            "push %rbp; mov %rsp,%rbp; sub $0x60,%rsp; mov %rsi,%rax; test %rax,%rax; je 0x21; mov (%rax),%rcx; "
            "mov %rcx,-0x20(%rbp); mov 0x8(%rax),%ecx; mov %ecx,-0x18(%rbp); mov 0x18(%rbp),%rax; test %rax,%rax; "
            "je 0x40; push %rsi; push %rdi; mov %rax,%rsi; lea -0x60(%rbp),%rdi; mov $0xc8,%ecx; rep movsb "
            "%ds:(%rsi),%es:(%rdi); pop %rdi; pop %rsi");
}

TEST(Frame, IncomingWordsMoveToTheirPlacesAtOnce) {
  stand t;
  uint32_t cursor = 0;
  static_cast<void>(cursor);
  uint32_t params[8];
  for (uint32_t& v : params) v = t.body().add_param(0, vt::word);
  // Stores to memory come first and free their source registers, then the stack word is loaded,
  // then the swap is broken through rax. Moving rdi to rsi without that step would lose parameter
  // 1. Parameters 3 to 6 have no place and give no code.
  t.place(params[0], loc::in_gpr(amd64::rsi));  // rdi and rsi swap
  t.place(params[1], loc::in_gpr(amd64::rdi));
  t.in_slot(params[2], 0);
  t.place(params[7], loc::in_gpr(amd64::rbx));  // the second stack word
  native::selector s = t.make();
  s.leaf = true;
  s.prologue({}, {});
  EXPECT_EQ(listing_of(t.text.bytes),
            "push %rbp; mov %rsp,%rbp; mov %r8,-0x10(%rbp); mov 0x18(%rbp),%rbx; mov %rsi,%rax; mov %rdi,%rsi; "
            "mov %rax,%rdi");
}

TEST(Frame, EpilogueRestoresAndLeaves) {
  stand t;
  native::selector s = t.make();
  s.save_count = 2;
  // Registers are restored by their distance from rbp, in the order they were pushed, so rsp may
  // stand anywhere until `leave` resets it.
  s.saved = {amd64::rbx, amd64::r14};
  s.epilogue(1);
  EXPECT_EQ(listing_of(t.text.bytes), "mov -0x8(%rbp),%rbx; mov -0x10(%rbp),%r14; leave");
  stand u;
  // A function of wide code clears the upper vector halves before it leaves, so that its caller's
  // SSE code is not slowed by them.
  u.body().wide = true;
  native::selector w = u.make();
  w.epilogue(1);
  EXPECT_EQ(listing_of(u.text.bytes), "vzeroupper; leave");
}

}  // namespace
