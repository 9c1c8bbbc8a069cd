// Leaving a function's generated code: instructions run by a helper in the
// interpreter, and calls: direct calls of compiled functions, the others
// through the call helper.
#include "machine/jit.h"
#include "machine/machine.h"
#include "machine/opcodes.h"

namespace machine {

using namespace x86;

bool runs_code(uint32_t opcode) { return has_trait(opcode, bc_trait::enters_code); }

// The words of an instruction run by a helper (a call or a runtime
// operation) are its cell operands, read or written as the opcode table
// says; the table lists none for one whose use of the frame is wider.
bool helper_words(const uint32_t* code, uint64_t position, std::vector<uint32_t>& reads,
                  std::vector<uint32_t>& writes) {
  reads.clear();
  writes.clear();
  const uint32_t* w = code + position;
  if (w[0] >= bc_count) return false;
  const bc_info& info = info_of(w[0]);
  const bool helped = info.jit == jit_family::calls || info.jit == jit_family::runtime;
  if (!helped || (info.traits & bc_trait::unlisted) != 0) return false;
  each_cell(w, [&](uint64_t k, const bc_role& r) { (r.writes ? writes : reads).push_back(w[k]); });
  return true;
}

void jit_function::call_helper(uint64_t helper, const uint32_t* code, uint64_t position) {
  std::vector<uint32_t> reads, writes;
  const bool known = helper_words(code, position, reads, writes);
  if (known) {
    for (uint32_t w : reads) spill(w);
  } else {
    spill_all(position);
  }
  const bool synced = runs_code(code[position]) || helper != layout.slow;
  if (!synced) helper = layout.quick;
  if (synced) sync();
  out.mov(rcx, r12);
  out.mov(rdx, rbx);
  out.mov_imm(r8, function);
  out.mov_imm(r9, position);
  call_quorel(helper);
  if (synced) out.load(r15, r12, static_cast<int64_t>(layout.left));
  if (known) {
    for (uint32_t w : writes) reload(w);
  } else {
    reload_all(position);
  }
  out.test_status();
  cold(cc_ne, cold_kind::stop_status, position, 0);
}

bool interpreter::jit_direct_call(jit_function& j, const uint32_t* code, uint64_t p) {
  machine_code& o = j.out;
  const uint32_t* w = code + p;
  const uint32_t callee = w[1];
  const uint64_t n = w[2];
  const uint64_t m = w[3 + n];
  if (m > 3 || callee >= routines.size()) return false;
  const routine& next = routines[callee];
  const uint64_t frame = j.frame;
  if (!machine_code::fits32(static_cast<int64_t>(frame + next.frame))) return false;
  const int64_t base = static_cast<int64_t>(frame);
  const uint64_t entry = j.layout.table + 8 * uint64_t(callee);

  j.step(p);
  o.load_rax_absolute(entry);
  o.test(rax, rax);
  j.cold(cc_e, cold_kind::call, p, 0);
  const size_t uncompiled = j.colds.size() - 1;
  o.alu(0x39, rsp, r14);
  j.cold(cc_b, cold_kind::call, p, 0);
  const size_t shallow = j.colds.size() - 1;
  o.lea(rdx, rbx, static_cast<int64_t>(frame + next.frame));
  o.alu_mem(0x3B, rdx, r12, static_cast<int64_t>(j.layout.stack_end));
  j.cold(cc_a, cold_kind::stop_code, p, static_cast<uint64_t>(halt::stack_overflow));

  // The arguments, as the interpreter passes them: a memory slot copies
  // its bytes from an address that is not null, a value slot its words.
  auto argument = [&](uint64_t k) { return uint64_t(w[3 + k]); };
  uint64_t k = 0;
  // rax keeps the callee's entry unless a memory slot needs it.
  bool reloads = false;
  for (uint32_t s = 0; s < next.count; ++s) {
    const param_slot& slot = params[next.params + s];
    if (slot.memory) {
      if (k >= n) break;
      reloads = true;
      j.get(rax, argument(k));
      o.alu_imm(alu_cmp, rax, 0x1000);
      uint64_t null = o.jcc(cc_b);
      j.copy(rbx, base + static_cast<int64_t>(slot.offset), rax, 0, slot.size);
      o.land(null);
      k += 1;
    } else {
      for (uint32_t i = 0; i < slot.words && k + i < n; ++i) {
        j.get(rcx, argument(k + i));
        o.store(rbx, base + static_cast<int64_t>(8 * (slot.offset / 8 + i)), rcx);
      }
      k += slot.words;
    }
  }

  // The call record, after growing the stack of records when it is full.
  const uint64_t again = o.length();
  o.load(rcx, r12, static_cast<int64_t>(j.layout.calls_used));
  o.alu_mem(0x3B, rcx, r12, static_cast<int64_t>(j.layout.calls_capacity));
  j.cold(cc_ae, cold_kind::grow, p, reloads ? 0 : entry);
  j.colds.back().back = again;
  o.lea_index(rdx, rcx, rcx, 1);
  o.shift_imm(sh_shl, rdx, 4);
  o.alu_mem(0x03, rdx, r12, static_cast<int64_t>(j.layout.calls_data));
  // Only the fields something reads of a record native code pushes: the
  // function, the frame and the site (traces, the top of the stack when an
  // interpreted callee returns below it) and the destination of a result
  // in memory. The way back and the result cells serve an interpreted
  // return, which this record never sees: its callee's code returns itself.
  o.store_narrow_imm(4, rdx, 0, callee);
  o.lea(r8, rbx, base);
  o.store(rdx, 8, r8);
  o.store_imm(rdx, 24, static_cast<int64_t>(p));
  if (next.returned != 0) {
    if (k < n) {
      j.get(r8, argument(k));
      o.store(rdx, 40, r8);
    } else {
      o.store_imm(rdx, 40, 0);
    }
  }
  o.alu_imm(alu_add, rcx, 1);
  o.store(r12, static_cast<int64_t>(j.layout.calls_used), rcx);

  if (reloads) o.load_rax_absolute(entry);
  o.alu_imm(alu_add, rbx, base);
  o.call_reg(rax);
  o.lea(rbx, rbx, -base);
  o.test_status();
  j.cold(cc_ne, cold_kind::pass, p, 0);
  o.op_mem(0, true, 0xFF, 1, r12, static_cast<int64_t>(j.layout.calls_used));  // dec qword
  const uint8_t from[3] = {rdx, rcx, r8};
  for (uint64_t i = 0; i < m; ++i) j.put(w[4 + n + i], from[i]);
  j.colds[uncompiled].back = o.length();
  j.colds[shallow].back = o.length();
  return true;
}

bool interpreter::jit_calls(jit_function& j, const jit_instruction& in) {
  if (in.op == bc::call) return jit_direct_call(j, in.code, in.p);
  if (in.op != bc::call_trait && in.op != bc::call_value) return false;
  const uint32_t* w = in.w;
  uint64_t n = in.op == bc::call_trait ? w[3] : w[2];
  uint64_t m = in.op == bc::call_trait ? w[4 + n] : w[3 + n];
  if (m > 3) return false;
  // The helper counts the step once it found the callee, as the
  // interpreter does, so that a missing callee costs none.
  j.call_helper(j.layout.call, in.code, in.p);
  return true;
}

// Every other instruction is run by the interpreter through a helper; C
// calls take the general path there.
bool interpreter::jit_runtime(jit_function& j, const jit_instruction& in) {
  j.call_helper(j.layout.slow, in.code, in.p);
  return true;
}

}  // namespace machine
