// The operations that call the runtime (allocation, formatting, equality,
// the program's end and faults) by the own convention, and those that talk
// to the system directly: system calls, the environment block, pending
// signals, signal dispositions and the safe-point poll.
#include "compiler/program.h"
#include "native/native/select.h"
#include "native/native/state.h"

namespace native {

using amd64::mem;
using amd64::reg;
using ir::op;

namespace {

constexpr std::string_view windows_syscall =
    "System calls are Linux's: an executable for Windows calls the system through C functions, as an `extern "
    "module` and `extern import \"kernel32.dll\"` declare them.";
// Windows starts a program with no argument vector on its stack, so there
// is no environment block after one.
constexpr std::string_view windows_environ =
    "The environment block after the argument vector is Linux's: an executable for Windows reads its "
    "environment through C functions, as an `extern module` and `extern import \"kernel32.dll\"` declare them.";

constexpr uint64_t sa_restorer = 0x4000000;
// Bytes of shadow space a Microsoft callee may use above its return address.
constexpr int32_t shadow_space = 32;
// The general registers placement may give values that a Microsoft callee
// may change.
constexpr reg volatile_values[] = {amd64::r8, amd64::r9, amd64::r10, amd64::r11};
// movdqu stores and loads of the vector registers.
constexpr uint32_t movdqu_store = amd64::vector_word(false, 2, 1, 0x7F), movdqu_load = amd64::vector_word(false, 2, 1, 0x6F);

}  // namespace

void selector::call_helper(helper h) { b.calls->add(a().call(), b.helpers[helper_index(h)]); }

void selector::runtime_op(uint32_t index, const ir::inst& in) {
  amd64::assembly& t = a();
  ir::scratch_scope scope;
  ir::scratch_vector<transfer> moves = ir::scratch_list<transfer>();
  auto pass = [&](uint32_t count) {
    for (uint32_t k = 0; k < count && k < in.argc; k++) moves.push_back(passing(index, k, k));
    parallel(moves);
  };
  switch (in.kind) {
    case op::allocate:
      pass(1);
      call_helper(in.aux == 0 ? helper::allocate_zeroed : helper::allocate);
      results(in);
      return;
    case op::release:
      pass(1);
      call_helper(helper::release);
      return;
    case op::resize:
      pass(2);
      call_helper(helper::resize);
      results(in);
      return;
    case op::equal:
      pass(2);
      t.mov_imm(amd64::r8, int64_t(b.layout_address(in.aux)));
      call_helper(helper::equal);
      results(in);
      return;
    case op::exit:
      pass(1);
      call_helper(helper::exit);
      return;
    case op::abort: call_helper(helper::abort); return;
    case op::fault:
      pass(2);
      call_helper(helper::fault);
      return;
    case op::format: call_helper(helper::format_begin); return;
    case op::format_text: {
      uint64_t length = 0;
      if (b.program != nullptr && in.aux < b.program->data.size()) {
        const uint64_t bytes = b.program->data[in.aux].bytes.size();
        length = bytes == 0 ? 0 : bytes - 1;
      }
      const uint64_t address = in.aux < b.data_at.size() ? b.rodata_base + b.data_at[in.aux] : 0;
      t.mov_imm(amd64::rdi, int64_t(address));
      t.mov_imm(amd64::rsi, int64_t(length));
      call_helper(helper::format_text);
      return;
    }
    case op::format_bytes:
      pass(2);
      call_helper(helper::format_text);
      return;
    case op::format_value: {
      const bool whole = b.program != nullptr && in.aux < b.program->layouts.size() &&
                         compiler::in_memory(b.program->layouts[in.aux]);
      if (whole) {
        pass(1);
      } else {
        for (uint32_t k = 0; k < in.argc && k < 3; k++) store_scratch(read(operand(in, k), index), k);
        t.lea(amd64::rdi, scratch_word(0));
      }
      t.mov_imm(amd64::rsi, int64_t(b.layout_address(in.aux)));
      call_helper(helper::format_value);
      return;
    }
    case op::format_owned:
      t.lea(amd64::rdi, scratch_word(0));
      call_helper(helper::format_owned);
      t.load64(amd64::rax, scratch_word(0));
      t.load64(amd64::rdx, scratch_word(1));
      results(in);
      return;
    default: return;
  }
}

// Windows: the signal event, once there is one, is reset before the pending
// bits are taken, so that a wait on it sees only what comes later. Taking
// the signals is no call for placement, so every register that holds a
// value and that ResetEvent may change is kept around it: r8 to r11, xmm5,
// and where the function holds 32-byte values the upper halves of every
// vector register it may use.
void selector::reset_signal_event() {
  amd64::assembly& t = a();
  t.load64(amd64::rcx, b.main_word(state_word::signal_event));
  t.test(amd64::rcx, amd64::rcx);
  const uint64_t none = t.jcc(amd64::cc::e);
  for (reg r : volatile_values) t.push(r);
  const bool whole = body.wide || uses_upper;
  const uint32_t kept = whole ? 11 : 1;
  const int32_t width = whole ? 32 : 16;
  const int32_t area = shadow_space + width * int32_t(kept);
  t.alu_imm(amd64::alu::sub, amd64::rsp, area);
  auto vectors = [&](uint32_t word) {
    for (uint32_t k = 0; k < kept; k++) {
      const amd64::mem slot = amd64::at(amd64::rsp, shadow_space + width * int32_t(k));
      const reg x = reg(5 + k);
      if (whole) {
        t.vex_opcode(word, true, x, 0, amd64::none, amd64::rsp);
        t.modrm_mem(x, slot);
      } else {
        t.packed_mem(word, x, slot);
      }
    }
  };
  vectors(movdqu_store);
  t.load64(amd64::rax, amd64::absolute(b.got + 8 * uint64_t(b.reset_event_word)));
  t.reg_op(0, false, 0xFF, 0, 1, 2, amd64::rax, false);  // call rax
  vectors(movdqu_load);
  t.alu_imm(amd64::alu::add, amd64::rsp, area);
  for (size_t k = std::size(volatile_values); k-- > 0;) t.pop(volatile_values[k]);
  t.land(none);
}

void selector::system_op(uint32_t index, const ir::inst& in) {
  amd64::assembly& t = a();
  switch (in.kind) {
    case op::syscall: {
      if (b.windows) {
        at_declaration.emplace_back(windows_syscall);
        return;
      }
      // Through the stack, so that no argument is overwritten before it is
      // read: the number lands in rax, the arguments in their registers.
      for (uint32_t i = 0; i < 7; i++) {
        if (i < in.argc) {
          t.push(word_reg(operand(in, i), index, amd64::rax));
        } else {
          t.mov_imm(amd64::rax, 0);
          t.push(amd64::rax);
        }
      }
      for (reg r : {amd64::r9, amd64::r8, amd64::r10, amd64::rdx, amd64::rsi, amd64::rdi, amd64::rax}) t.pop(r);
      t.syscall();
      put(in.result, amd64::rax);
      return;
    }
    case op::environ: {
      if (b.windows) {
        at_declaration.emplace_back(windows_environ);
        return;
      }
      // Just past the null word that ends the argument vector.
      const reg r = target(in.result);
      t.load64(amd64::rax, b.main_word(state_word::argc));
      t.load64(amd64::rcx, b.main_word(state_word::argv));
      t.lea(r, {amd64::rcx, amd64::rax, 8, 8, false});
      put(in.result, r);
      return;
    }
    case op::signals: {
      if (b.windows) reset_signal_event();
      const reg r = target(in.result);
      t.mov_imm(r, 0);
      t.mem_op(0, true, 0x87, 0, 1, r, b.main_word(state_word::signals), false);  // xchg
      put(in.result, r);
      return;
    }
    case op::catch_: {
      if (b.windows) {
        // The request goes to `catching` by the Microsoft convention, on a
        // stack aligned for the calls it makes.
        load_into(operand(in, 0), index, amd64::rcx);
        t.store64(scratch_word(0), amd64::rsp);
        t.alu_imm(amd64::alu::and_, amd64::rsp, -16);
        t.patch(t.call(), b.catching);
        t.load64(amd64::rsp, scratch_word(0));
        put(in.result, amd64::rax);
        return;
      }
      load_into(operand(in, 0), index, amd64::rdi);
      t.alu_imm(amd64::alu::sub, amd64::rsp, 32);
      const uint64_t words[3] = {b.text_base + b.noting, sa_restorer, b.text_base + b.restorer};
      for (int32_t k = 0; k < 3; k++) {
        t.mov_imm(amd64::rax, int64_t(words[k]));
        t.store64(amd64::at(amd64::rsp, 8 * k), amd64::rax);
      }
      t.store_imm_width(8, amd64::at(amd64::rsp, 24), 0);
      t.mov_imm(amd64::rax, 13);  // rt_sigaction
      t.mov(amd64::rsi, amd64::rsp);
      t.mov_imm(amd64::rdx, 0);
      t.mov_imm(amd64::r10, 8);
      t.syscall();
      t.alu_imm(amd64::alu::add, amd64::rsp, 32);
      put(in.result, amd64::rax);
      return;
    }
    case op::safepoint: {
      const mem pending = b.own_word(state_word::signals);
      t.mem_op(0, true, 0x83, 0, 1, 7, pending, false);  // cmp qword [pending], 0
      t.byte(0);
      const uint64_t patch = t.jcc(amd64::cc::ne);
      safe_points.push_back({patch, t.length(), in.at, body.site_of(index), index});
      return;
    }
    default: return;
  }
}

}  // namespace native
