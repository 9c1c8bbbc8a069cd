// The one frame shape of every function: the prologue that checks the stack,
// saves the kept registers it uses, takes the frame, keeps the result
// address, copies aggregates passed by address, zeroes the cells that must
// start zeroed and moves the incoming words to their places; and the
// epilogue that every return and tail call leaves through.
#include "compiler/program.h"
#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using amd64::mem;
using amd64::reg;

namespace {

int32_t below(uint64_t offset) { return -int32_t(uint32_t(offset)); }

// Copies larger than this go through rep movsb.
constexpr uint64_t copy_inline = 128;
// Zeroing larger than this runs a loop of 16-byte stores.
constexpr uint64_t zero_inline = 256;

}  // namespace

void selector::prologue(std::span<const uint8_t> memory, std::span<const uint64_t> sizes) {
  amd64::assembly& t = a();
  opened = t.length() - start;
  if (b.records != nullptr && record < b.records->opened.size()) b.records->opened[record] = uint32_t(opened);
  t.push(amd64::rbp);
  t.mov(amd64::rbp, amd64::rsp);

  // Below the thread's limit the stack runs into its reserve: the stub
  // reports the overflow from there. A small frame may reach into that
  // reserve, so the stack pointer itself is compared; a larger frame is
  // compared whole.
  if (!(leaf && frame <= 4096)) {
    const mem limit = b.own_word(state_word::shadow_limit);
    reg low = amd64::rsp;
    if (frame > limit_margin) {
      low = amd64::rax;
      t.lea(amd64::rax, amd64::at(amd64::rsp, below(frame)));
    }
    t.mem_op(0, true, 0x3B, 0, 1, low, limit, false);  // cmp low, limit
    t.patch(t.jcc(amd64::cc::b), b.overflow_stub);
  }
  for (uint32_t j = 0; j < save_count; j++) t.push(saved[j]);
  if (b.records != nullptr && record < b.records->saves.size()) {
    uint32_t mask = 0;
    for (uint32_t j = 0; j < save_count; j++) mask |= 1u << saved[j];
    b.records->saves[record] = mask;
    b.records->saved_at[record] = uint32_t(t.length() - start);
    b.records->frames[record] = uint32_t(frame);
  }

  const uint64_t rest = frame - 8 * uint64_t(save_count);
  if (rest != 0) {
    if (b.windows && rest > 4096) {
      descend(t, rest);
    } else {
      t.alu_imm(amd64::alu::sub, amd64::rsp, int32_t(rest));
    }
  }
  // A tail call of the function itself keeps this frame: the registers are
  // saved and the stack was checked at this depth already, so it comes back
  // here with its arguments in their registers.
  reentry = t.length();
  if (returned != 0) t.store64(amd64::at(amd64::rbp, below(dst_at)), amd64::rdx);

  // The function's own copies of aggregates passed by address; a null
  // address copies nothing.
  bool builds = false;
  // Worked out at the first copy: most functions make none.
  std::vector<bool> lanes;
  for (uint32_t i = 0; i < memory.size(); i++) {
    if (!memory[i] || i >= copies.size()) continue;
    if (!builds) lanes = lanes_words(memory.size());
    builds = true;
    if (i < 6) {
      t.mov(amd64::rax, argument_registers[i]);
    } else {
      t.load64(amd64::rax, amd64::at(amd64::rbp, int32_t(16 + 8 * (i - 6))));
    }
    t.test(amd64::rax, amd64::rax);
    const uint64_t skip = t.jcc(amd64::cc::e);
    const uint64_t size = sizes[i];
    const mem copy = amd64::at(amd64::rbp, below(copies[i]));
    if (size <= copy_inline) {
      t.copy_small(copy, amd64::at(amd64::rax, 0), size, amd64::rcx, lanes[i]);
    } else {
      t.push(amd64::rsi);
      t.push(amd64::rdi);
      t.mov(amd64::rsi, amd64::rax);
      t.lea(amd64::rdi, copy);
      t.mov_imm(amd64::rcx, int64_t(size));
      t.rep_movsb();
      t.pop(amd64::rdi);
      t.pop(amd64::rsi);
    }
    t.land(skip);
  }

  const uint64_t n = zero_to - zero_from;
  if (n >= 1 && n <= zero_inline) {
    t.zero_small(amd64::at(amd64::rbp, below(zero_to)), n);
  } else if (n > zero_inline) {
    t.packed(vector_op::pxor, 0, 0);
    t.lea(amd64::rax, amd64::at(amd64::rbp, below(zero_to)));
    const uint64_t m = n / 16 * 16;
    if (m != n) t.store_imm_width(8, amd64::at(amd64::rax, int32_t(m)), 0);
    t.mov_imm(amd64::rcx, int64_t(m));
    const uint64_t loop = t.length();
    t.packed_mem(vector_op::movdqu_store, 0, {amd64::rax, amd64::rcx, 1, -16, false});  // [rax + rcx - 16]
    t.alu_imm(amd64::alu::sub, amd64::rcx, 16);
    t.patch(t.jcc(amd64::cc::ne), loop);
  }

  // The incoming words to the places of the entry block's parameters.
  ir::scratch_scope scope;
  ir::scratch_vector<transfer> moves = ir::scratch_list<transfer>();
  if (!body.blocks.empty()) {
    const ir::ids& params = body.blocks[0].params;
    moves.reserve(params.size());
    for (uint32_t i = 0; i < params.size(); i++) {
      const uint32_t v = params[i];
      if (p.is_remade(v)) continue;
      const loc to = defined(v);
      if (to.kind == place::none) continue;
      const loc from = i < 6 ? loc::in_gpr(argument_registers[i]) : loc::incoming_word(i);
      moves.push_back({from, to, 8});
    }
  }
  parallel(moves);
  // A tail call of itself may then bring its arguments straight to these
  // places, as a loop's back edge would.
  entered = builds || n != 0 ? 0 : t.length();
}

// Whether each incoming word is the address of a value of a lanes type,
// whose copy may move 16 bytes at a time.
std::vector<bool> selector::lanes_words(size_t words) const {
  std::vector<bool> out(words, false);
  if (b.program == nullptr || b.lanes_type == nullptr || index >= b.program->functions.size()) return out;
  const compiler::program& program = *b.program;
  const uint32_t signature = program.functions[index].signature;
  if (signature >= program.signatures.size()) return out;
  size_t w = 0;
  for (uint32_t l : program.signatures[signature].params) {
    if (l >= program.layouts.size()) break;
    const compiler::layout& shape = program.layouts[l];
    const uint32_t count = compiler::in_memory(shape) ? 1 : compiler::word_count(shape);
    if (compiler::in_memory(shape) && w < words) out[w] = b.lanes_type(b.lanes_context, shape.type_id);
    w += count;
  }
  return out;
}

// Windows commits its stack a page at a time: each page is touched before
// rsp passes below it.
void selector::descend(amd64::assembly& t, uint64_t size) {
  while (size > 4096) {
    t.alu_imm(amd64::alu::sub, amd64::rsp, 4096);
    t.mem_op(0, true, 0x83, 0, 1, 1, amd64::at(amd64::rsp, 0), false);  // or qword [rsp], 0
    t.byte(0);
    size -= 4096;
  }
  if (size != 0) t.alu_imm(amd64::alu::sub, amd64::rsp, int32_t(size));
}

void selector::epilogue(uint32_t return_bytes) {
  for (uint32_t j = 0; j < save_count; j++) a().load64(saved[j], amd64::at(amd64::rbp, -int32_t(8 * (j + 1))));
  clean_upper();
  a().byte(0xC9);  // leave
  if (b.records != nullptr && b.debug) {
    b.records->returns.push_back(uint32_t(a().length() - start));
    b.records->return_bytes.push_back(uint8_t(return_bytes));
  }
}

}  // namespace native
