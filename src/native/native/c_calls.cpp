// Calls into C functions by the target's convention, System V or Microsoft
// x64: every operand word goes to a call area below the frame, the
// eightbytes of each argument go from there to their registers or stack
// words, the call is noted in the running thread's state (so that a C
// callback links its frame to the caller and a runtime error report steps
// past C's frames), C is called through r11, and the result comes back into
// the program's words.
#include <algorithm>

#include "compiler/program.h"
#include "native/native/abi.h"
#include "native/native/c_moves.h"
#include "native/native/select.h"
#include "native/native/state.h"

namespace native {

using amd64::mem;
using amd64::reg;
using compiler::lk;

namespace {

// Where a 4-byte float argument is narrowed on its way to C, by System V
// and by Microsoft.
constexpr uint8_t narrowing = 15, micro_narrowing = 5;
// Bytes the caller reserves below the Microsoft callee's stack arguments.
constexpr uint64_t home_area = 32;

constexpr uint64_t round16(uint64_t x) { return (x + 15) / 16 * 16; }

mem above_rsp(uint64_t offset) { return amd64::at(amd64::rsp, int32_t(offset)); }

mem shifted(mem m, int32_t by) {
  m.disp += by;
  return m;
}

constexpr std::string_view two_word_call =
    "This function calls C with a trait reference or a function value as an argument or result, which no C "
    "convention carries.";

}  // namespace

void load_bytes(amd64::assembly& a, reg destination, const mem& m, uint64_t n, reg scratch) {
  if (n >= 8) {
    a.load64(destination, m);
    return;
  }
  a.mov_imm(destination, 0);
  for (uint64_t o = 0; o < n;) {
    const uint64_t piece = n - o >= 4 ? 4 : n - o >= 2 ? 2 : 1;
    a.load(int(piece), false, scratch, shifted(m, int32_t(o)));
    if (o > 0) a.shift_imm(amd64::shift::shl, scratch, uint8_t(8 * o));
    a.alu_reg(amd64::alu::or_, destination, scratch);
    o += piece;
  }
}

void store_bytes(amd64::assembly& a, const mem& m, reg source, uint64_t n) {
  if (n >= 8) {
    a.store64(m, source);
    return;
  }
  for (uint64_t o = 0; o < n;) {
    const uint64_t piece = n - o >= 4 ? 4 : n - o >= 2 ? 2 : 1;
    a.sized(int(piece), false, false, 0x88, 0x89, source, shifted(m, int32_t(o)));
    o += piece;
    if (o < n) a.shift_imm(amd64::shift::shr, source, uint8_t(8 * piece));
  }
}

void widen_c(amd64::assembly& a, const compiler::program& p, uint32_t layout) {
  if (layout >= p.layouts.size()) return;
  const compiler::layout& l = p.layouts[layout];
  switch (l.kind) {
    case lk::floating:
      if (l.size == 4) {
        a.movq_to_xmm(0, amd64::rax);
        a.cvtss2sd(0, 0);
        a.movq_to_gpr(amd64::rax, 0);
      }
      return;
    case lk::boolean: a.extend(1, false, amd64::rax, amd64::rax); return;
    case lk::signed_:
    case lk::unsigned_:
      if (l.size == 1 || l.size == 2 || l.size == 4) a.extend(int(l.size), l.kind == lk::signed_, amd64::rax, amd64::rax);
      return;
    default: return;
  }
}

void selector::c_function(uint64_t offset, uint32_t index) {
  a().load64(amd64::r11, above_rsp(offset));
  a().test(amd64::r11, amd64::r11);
  trap_if(amd64::cc::e, halt_null_reference, index);
}

uint64_t selector::mark_c_call() {
  a().store64(b.own_word(state_word::c_frame), amd64::rbp);
  // movabs rax, the return address: written once the call is emitted, and
  // moved by jump relaxation with the code.
  a().byte(0x48);
  a().byte(0xB8);
  const uint64_t position = a().length();
  a().u64(0);
  addresses.push_back(position);
  a().store64(b.own_word(state_word::c_return), amd64::rax);
  return position;
}

void selector::call_c_function(const abi_call& call, uint64_t position, uint32_t result, uint64_t result_at) {
  a().reg_op(0, false, 0xFF, 0, 1, 2, amd64::r11, false);  // call r11
  const uint64_t back = b.text_base + a().length();
  a().set_u32(position, uint32_t(back));
  a().set_u32(position + 4, uint32_t(back >> 32));
  a().store_imm_width(8, b.own_word(state_word::c_frame), 0);
  // An aggregate result that came back in registers goes to its place.
  const compiler::layout& l = b.program->layouts[result];
  if (!compiler::returned_in_memory(l) || call.result.memory) return;
  a().load64(amd64::r10, above_rsp(result_at));
  uint8_t vectors = 0, integers = 0;
  for (uint64_t k = 0; k < call.result.count && k < 2; k++) {
    reg source = amd64::r11;
    if (call.result.parts[k] == abi_class::sse) a().movq_to_gpr(amd64::r11, vectors++);
    else source = integers++ == 0 ? amd64::rax : amd64::rdx;
    store_bytes(a(), amd64::at(amd64::r10, int32_t(8 * k)), source, std::min<uint64_t>(l.size - 8 * k, 8));
  }
}

void selector::take_c_result(const abi_call& call, const ir::inst& in, uint32_t result) {
  const compiler::layout& l = b.program->layouts[result];
  if (compiler::returned_in_memory(l) || call.result.count == 0) return;
  if (call.result.parts[0] == abi_class::sse) a().movq_to_gpr(amd64::rax, 0);
  widen_c(a(), *b.program, result);
  results(in);
}

// Eightbyte k of argument `place` (its operand word at `offset` in the call
// area) through rax to its register or stack word.
void selector::c_eightbyte(const abi_place& place, uint32_t layout, uint64_t k, uint64_t offset) {
  const compiler::layout& l = b.program->layouts[layout];
  if (compiler::in_memory(l)) {
    a().load64(amd64::r10, above_rsp(offset));
    load_bytes(a(), amd64::rax, amd64::at(amd64::r10, int32_t(8 * k)), std::min<uint64_t>(l.size - 8 * k, 8),
               amd64::r11);
  } else {
    a().load64(amd64::rax, above_rsp(offset));
    if (l.kind == lk::floating && l.size == 4) {
      a().movq_to_xmm(narrowing, amd64::rax);
      a().cvtsd2ss(narrowing, narrowing);
      a().movq_to_gpr(amd64::rax, narrowing);
    }
  }
  if (place.stacked) {
    a().store64(above_rsp(8 * (place.word + k)), amd64::rax);
  } else if (place.value.parts[k] == abi_class::integer) {
    a().mov(c_integer_registers[place.registers[k]], amd64::rax);
  } else {
    a().movq_to_xmm(place.registers[k], amd64::rax);
  }
}

void selector::micro_eightbyte(uint32_t layout, uint64_t offset, reg target) {
  const compiler::layout& l = b.program->layouts[layout];
  if (compiler::in_memory(l)) {
    a().load64(amd64::r10, above_rsp(offset));
    load_bytes(a(), target, amd64::at(amd64::r10, 0), l.size, amd64::r11);
    return;
  }
  a().load64(target, above_rsp(offset));
  if (l.kind == lk::floating && l.size == 4) {
    a().movq_to_xmm(micro_narrowing, target);
    a().cvtsd2ss(micro_narrowing, micro_narrowing);
    a().movq_to_gpr(target, micro_narrowing);
  }
}

void selector::call_microsoft(uint32_t index, const ir::inst& in, const compiler::signature& sig) {
  const compiler::program& program = *b.program;
  const abi_call call = abi_place_microsoft(program, sig);
  const uint64_t n = in.argc;
  const size_t params = std::min(sig.params.size(), call.args.size());
  // Below B: the home area and the stack arguments; from B the copies of
  // the arguments passed by reference; from O the operand words.
  const uint64_t base = round16(home_area + 8 * call.words);
  ir::scratch_vector<uint64_t> copy = ir::scratch_list<uint64_t>();
  uint64_t copied = 0;
  for (size_t j = 0; j < params; j++) {
    copy.push_back(base + copied);
    if (call.args[j].value.memory) copied += round16(program.layouts[sig.params[j]].size);
  }
  const uint64_t operands = base + copied;
  const uint64_t area = round16(operands + 8 * n);

  a().store64(scratch_word(0), amd64::rsp);
  a().alu_imm(amd64::alu::and_, amd64::rsp, -16);
  descend(a(), area);
  for (uint32_t i = 0; i < n; i++) {
    const loc from = read(operand(in, i), index);
    const uint64_t to = operands + 8 * i;
    if (from.kind == place::remade && body.insts[defining(from.value)].kind == ir::op::frame) {
      // The frame's address is rsp as it was before the area.
      a().load64(amd64::rcx, scratch_word(0));
      a().store64(above_rsp(to), amd64::rcx);
      continue;
    }
    move_one({from, loc::out_word(uint32_t(to / 8)), 8});
  }
  c_function(operands, index);
  const uint64_t position = mark_c_call();

  // Each walk takes the parameters in order, w the operand word of each.
  auto walk = [&](auto&& each) {
    uint64_t w = 1;
    for (size_t j = 0; j < params; j++) {
      each(j, operands + 8 * w);
      w += frame_words(program, sig.params[j]);
    }
  };
  // The callee gets a copy of an aggregate passed by reference, never the
  // program's own.
  walk([&](size_t j, uint64_t at) {
    if (!call.args[j].value.memory) return;
    a().load64(amd64::r10, above_rsp(at));
    a().mov(amd64::rsi, amd64::r10);
    a().lea(amd64::rdi, above_rsp(copy[j]));
    a().mov_imm(amd64::rcx, int64_t(program.layouts[sig.params[j]].size));
    a().rep_movsb();
  });
  walk([&](size_t j, uint64_t at) {
    const abi_place& place = call.args[j];
    if (!place.stacked || place.value.count == 0) return;
    if (place.value.memory) a().lea(amd64::rax, above_rsp(copy[j]));
    else micro_eightbyte(sig.params[j], at, amd64::rax);
    a().store64(above_rsp(home_area + 8 * place.word), amd64::rax);
  });
  // A floating argument is also in the general register of its position,
  // as a variadic callee reads it.
  walk([&](size_t j, uint64_t at) {
    const abi_place& place = call.args[j];
    if (place.stacked || place.value.count == 0 || place.value.parts[0] != abi_class::sse) return;
    micro_eightbyte(sig.params[j], at, amd64::rax);
    a().movq_to_xmm(place.registers[0], amd64::rax);
    a().mov(microsoft_integer_registers[place.registers[0]], amd64::rax);
  });
  walk([&](size_t j, uint64_t at) {
    const abi_place& place = call.args[j];
    if (place.stacked || place.value.count == 0 || place.value.parts[0] == abi_class::sse) return;
    const reg r = microsoft_integer_registers[place.registers[0]];
    if (place.value.memory) a().lea(r, above_rsp(copy[j]));
    else micro_eightbyte(sig.params[j], at, r);
  });
  const uint64_t result_at = operands + 8 * (n - 1);
  if (call.result.memory) a().load64(amd64::rcx, above_rsp(result_at));
  // The address again: the moves above may have used r11.
  a().load64(amd64::r11, above_rsp(operands));
  call_c_function(call, position, sig.result, result_at);
  a().load64(amd64::rsp, scratch_word(0));
  take_c_result(call, in, sig.result);
}

void selector::call_c(uint32_t index, const ir::inst& in) {
  if (b.program == nullptr || in.aux >= b.program->signatures.size() || in.argc == 0) {
    unselected(in);
    return;
  }
  const compiler::program& program = *b.program;
  const compiler::signature& sig = program.signatures[in.aux];
  if (carries_pairs(program, sig)) {
    if (std::find(at_declaration.begin(), at_declaration.end(), two_word_call) == at_declaration.end())
      at_declaration.emplace_back(two_word_call);
    return;
  }
  ir::scratch_scope scope;
  if (b.windows) {
    call_microsoft(index, in, sig);
    return;
  }
  const abi_call call = abi_place_call(program, sig);
  const uint64_t words = call.words, n = in.argc;
  const uint64_t area = round16(8 * (words + n));
  // The call area: the stack arguments, then every operand word.
  a().alu_imm(amd64::alu::sub, amd64::rsp, int32_t(area));
  for (uint32_t i = 0; i < n; i++) {
    const loc from = read(operand(in, i), index);
    const uint64_t to = 8 * (words + i);
    if (from.kind == place::remade && body.insts[defining(from.value)].kind == ir::op::frame) {
      // The frame's address is rsp as it was before the area.
      a().lea(amd64::rcx, above_rsp(area));
      a().store64(above_rsp(to), amd64::rcx);
      continue;
    }
    move_one({from, loc::out_word(uint32_t(to / 8)), 8});
  }
  // Vector and stacked eightbytes first, then the integer registers.
  for (int pass = 0; pass < 2; pass++) {
    uint64_t w = 1;
    for (size_t j = 0; j < sig.params.size() && j < call.args.size(); j++) {
      const abi_place& place = call.args[j];
      for (uint64_t k = 0; k < place.value.count; k++) {
        const bool integer = !place.stacked && place.value.parts[k] == abi_class::integer;
        if (integer == (pass == 1)) c_eightbyte(place, sig.params[j], k, 8 * (words + w));
      }
      w += frame_words(program, sig.params[j]);
    }
  }
  c_function(8 * words, index);
  const uint64_t position = mark_c_call();
  const uint64_t result_at = 8 * (words + n - 1);
  if (call.result.memory) a().load64(amd64::rdi, above_rsp(result_at));
  a().mov_imm(amd64::rax, int64_t(call.floats));
  call_c_function(call, position, sig.result, result_at);
  a().alu_imm(amd64::alu::add, amd64::rsp, int32_t(area));
  take_c_result(call, in, sig.result);
}

}  // namespace native
