// Atomic operations: plain or locked forms by the memory order, the widths
// and their extensions, the compare-exchange loops, fences, and reals
// converted as the machine converts them.
#include <gtest/gtest.h>

#include "bench.h"
#include "native/native/placing.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::access;
using ir::op;
using ir::vt;
using native::loc;

// Each row of a table builds one atomic instruction, pins its operands to fixed registers, selects
// it alone and compares the disassembly with an exact listing. The enumerators go into the
// instruction as plain numbers, so their positions decide which operation the selector emits.
// Operands are pushed as address, value, desired value and order, leaving out those the operation
// lacks. The order therefore comes last, and is the only operand of a fence.
enum operation : uint32_t { load, store, exchange, compare_exchange, add, sub, and_, or_, xor_, min, max, fence };

// An atomic on the address in rbx with the operand in rsi (and a desired
// value in rdi), the order a constant unless it is negative (then in r8).
std::string atomic_of(operation o, access how, int64_t order, bool unsigned_ = false) {
  // A fresh stand per call keeps the listing to this one instruction, so jump targets count from
  // byte 0.
  stand t;
  std::vector<uint32_t> operands;
  if (o != fence) {
    // This load only gives the builder a value to name and place. It is never selected, so it adds
    // no bytes to the listing; the other operand loads work the same way.
    const uint32_t address = t.bl.value(op::load, {}, vt::word);
    t.place(address, loc::in_gpr(amd64::rbx));
    operands.push_back(address);
  }
  if (o != fence && o != load) {
    const uint32_t v = t.bl.value(op::load, {}, vt::word);
    t.place(v, loc::in_gpr(amd64::rsi));
    operands.push_back(v);
  }
  if (o == compare_exchange) {
    const uint32_t d = t.bl.value(op::load, {}, vt::word);
    t.place(d, loc::in_gpr(amd64::rdi));
    operands.push_back(d);
  }
  const uint32_t ordered = order >= 0 ? t.bl.word(uint64_t(order)) : t.bl.value(op::load, {}, vt::word);
  // A constant order is marked as remade and takes no register, which lets the selector choose the
  // form while selecting. An order in r8 has to be compared in the emitted code.
  t.place(ordered, order >= 0 ? loc::remade_of(ordered) : loc::in_gpr(amd64::r8));
  operands.push_back(ordered);
  // The last argument packs the access width with bit 0x100, which asks for an unsigned
  // comparison.
  const uint32_t r = t.bl.value(op::atomic, operands, vt::word, o, uint64_t(how) | (unsigned_ ? 0x100 : 0));
  t.place(r, loc::in_gpr(amd64::r12));
  native::selector s = t.make();
  t.select(s, inst_of(t, r));
  // A failure here doesn't stop the function, so the listing is still returned and compared.
  EXPECT_TRUE(t.problems.empty());
  return listing_of(t.text.bytes);
}

TEST(NativeAtomics, Forms) {
  struct row {
    const char* name;
    operation o;
    access how;
    int64_t order;
    // This is separate from the width's own signedness: the u32 maximum uses cmova with it false,
    // while i64 needs it true.
    bool unsigned_;
    const char* listing;
  };
  // Jump targets are byte offsets. In the i64 maximum the first load takes 3 bytes, and the loop
  // returns to 0x3, just past it, because a failed cmpxchg has already left the current memory
  // value in rax. For subtraction, memory 10 and operand 3 add -3 to store 7, while xadd hands
  // back 10.
  const row rows[] = {
      {"a load is a plain load", load, access::i32, 4, false, "movslq (%rbx),%r12"},
      {"a seq_cst store exchanges", store, access::i64, 4, false, "mov %rsi,%rcx; xchg %rcx,(%rbx)"},
      {"a release store is a plain mov", store, access::u16, 2, false, "mov %si,(%rbx)"},
      {"a store whose order comes at run time tests it", store, access::u8, -1, false,
       "mov %r8,%rax; cmp $0x4,%rax; jne 0x17; mov %rsi,%rcx; xchg %cl,(%rbx); jmp 0x1a; mov %sil,(%rbx)"},
      {"a 32-bit fetch-subtract negates and adds, the old value sign-extended", sub, access::i32, 4, false,
       "mov %rsi,%rax; neg %rax; lock xadd %eax,(%rbx); movslq %eax,%rax; mov %rax,%r12"},
      {"... zero-extended when unsigned", sub, access::u32, 4, false,
       "mov %rsi,%rax; neg %rax; lock xadd %eax,(%rbx); mov %eax,%eax; mov %rax,%r12"},
      {"an exchange", exchange, access::i8, 4, false, "mov %rsi,%rax; xchg %al,(%rbx); movsbq %al,%rax; mov %rax,%r12"},
      {"a compare-exchange", compare_exchange, access::i64, 4, false,
       "mov %rsi,%rax; lock cmpxchg %rdi,(%rbx); mov %rax,%r12"},
      {"fetch-maximum of i64: cmovg", max, access::i64, 4, false,
       "mov (%rbx),%rax; mov %rsi,%rcx; cmp %rcx,%rax; cmovg %rax,%rcx; lock cmpxchg %rcx,(%rbx); je 0x1d; "
       "jmp 0x3; mov %rax,%r12"},
      {"... cmova when it compares unsigned", max, access::i64, 4, true,
       "mov (%rbx),%rax; mov %rsi,%rcx; cmp %rcx,%rax; cmova %rax,%rcx; lock cmpxchg %rcx,(%rbx); je 0x1d; "
       "jmp 0x3; mov %rax,%r12"},
      {"... and of u32", max, access::u32, 4, false,
       "mov (%rbx),%eax; mov %rsi,%rcx; mov %ecx,%ecx; cmp %rcx,%rax; cmova %rax,%rcx; lock cmpxchg %ecx,(%rbx); "
       "je 0x1f; mov %eax,%eax; jmp 0x2; mov %rax,%r12"},
      {"fetch-or reads its operand in its register on every pass", or_, access::i64, 4, false,
       "mov (%rbx),%rax; mov %rax,%rcx; or %rsi,%rcx; lock cmpxchg %rcx,(%rbx); je 0x19; jmp 0x3; mov %rax,%r12"},
      {"a seq_cst fence", fence, access::i64, 4, false, "mfence"},
      {"an acquire fence is nothing", fence, access::i64, 1, false, ""},
      {"a fence whose order comes at run time", fence, access::i64, -1, false,
       "mov %r8,%rax; cmp $0x4,%rax; jne 0x10; mfence"},
      {"an f32 exchange converts the double in and out", exchange, access::f32, 4, false,
       "mov %rsi,%rax; movq %rax,%xmm0; cvtsd2ss %xmm0,%xmm0; movq %xmm0,%rax; mov %eax,%eax; xchg %eax,(%rbx); "
       "movq %rax,%xmm0; cvtss2sd %xmm0,%xmm0; movq %xmm0,%rax; mov %rax,%r12"},
      {"an f64 fetch-add adds numbers in a loop", add, access::f64, 4, false,
       "mov (%rbx),%rax; movq %rax,%xmm0; mov %rsi,%rcx; movq %rcx,%xmm1; addsd %xmm1,%xmm0; movq %xmm0,%rcx; "
       "lock cmpxchg %rcx,(%rbx); je 0x29; jmp 0x3; mov %rax,%r12"},
  };
  // Without objdump the listing is a fixed placeholder, so every row fails except the acquire
  // fence, whose empty code returns before the disassembler is looked for.
  for (const row& r : rows) EXPECT_EQ(atomic_of(r.o, r.how, r.order, r.unsigned_), r.listing) << r.name;
}

}  // namespace
