// The gates between generated code and the interpreter: the entry stub and
// the guard stub, the helpers generated code calls, and the runs of native
// code that the interpreter starts. Generated code and its helpers keep the
// Microsoft x64 convention among themselves.
#include <cstring>
#include <optional>
#include <string>

#include "machine/jit.h"
#include "machine/machine.h"
#include "machine/opcodes.h"
#include "compiler/intermediate/words.h"
#include "platform/platform.h"

namespace machine {

namespace words = compiler::intermediate::words;

using namespace x86;

namespace {

#define QUOREL_JIT_ABI __attribute__((ms_abi))

using entry_stub = QUOREL_JIT_ABI uint32_t (*)(interpreter*, uint64_t*, uint64_t);

constexpr uint64_t native_headroom = 0x20000;
// When the system does not tell where the thread's stack ends, native code
// assumes this much below where it first starts.
constexpr uint64_t assumed_stack = 0x100000;

QUOREL_JIT_ABI uint32_t helper_tick(interpreter* m) {
  m->jit_left = 1;
  m->jit_settle();
  halt h = m->spent();
  m->jit_arm();
  return static_cast<uint32_t>(h);
}

QUOREL_JIT_ABI uint32_t helper_slow(interpreter* m, uint64_t* frame, uint64_t function, uint64_t position) {
  m->jit_settle();
  const uint32_t f = static_cast<uint32_t>(function);
  const uint32_t* code = m->routines[f].code;
  halt h = bc(code[position]) == bc::safepoint ? m->jit_safepoint(frame, f, position)
                                                : m->slow_op(frame, code, position, f);
  m->jit_arm();
  return static_cast<uint32_t>(h);
}

QUOREL_JIT_ABI uint32_t helper_quick(interpreter* m, uint64_t* frame, uint64_t function, uint64_t position) {
  const uint32_t f = static_cast<uint32_t>(function);
  return static_cast<uint32_t>(m->slow_op(frame, m->routines[f].code, position, f));
}

QUOREL_JIT_ABI uint32_t helper_call(interpreter* m, uint64_t* frame, uint64_t function, uint64_t position) {
  m->jit_settle();
  halt h = m->jit_call(frame, static_cast<uint32_t>(function), position);
  m->jit_arm();
  return static_cast<uint32_t>(h);
}

// A status as a helper's: 0 when the records have room for one more.
QUOREL_JIT_ABI uint32_t helper_grow(interpreter* m) {
  return m->calls.grow() ? 0 : static_cast<uint32_t>(halt::out_of_memory);
}

// A fault of a helper's access is reported at the running function's
// instruction that generated code left in `jit_origin`.
void faults_at_origin(interpreter* m) {
  m->fault_at = m->routines[m->calls.data[m->calls.used - 1].function].code + m->jit_origin;
}

// Blocks may overlap: the interpreter copies as memmove does.
QUOREL_JIT_ABI void helper_copy(void* destination, const void* source, uint64_t count, interpreter* m) {
  faults_at_origin(m);
  std::memmove(destination, source, count);
}

QUOREL_JIT_ABI void helper_zero(void* destination, uint64_t count, interpreter* m) {
  faults_at_origin(m);
  std::memset(destination, 0, count);
}

QUOREL_JIT_ABI uint64_t helper_frem(uint64_t a, uint64_t b) { return words::frem(a, b); }

template <class F>
uint64_t address_of(F f) {
  return reinterpret_cast<uint64_t>(f);
}

// rcx the interpreter, rdx the frame, r8 the code: runs the code unless the
// native stack is already within its headroom of the floor, and keeps the
// result words.
machine_code entry_code(const jit_layout& l) {
  machine_code o;
  const uint8_t saved[8] = {rbx, rbp, rsi, rdi, r12, r13, r14, r15};
  for (uint8_t r : saved) o.push(r);
  o.alu_imm(alu_sub, rsp, 0x28);
  o.mov(r12, rcx);
  o.mov(rbx, rdx);
  o.load(r14, r12, static_cast<int64_t>(l.floor));
  o.alu_imm(alu_add, r14, static_cast<int64_t>(native_headroom));
  o.alu(0x39, rsp, r14);
  uint64_t refused = o.jcc(cc_b);
  o.load(r15, r12, static_cast<int64_t>(l.left));
  o.call_reg(r8);
  o.store(r12, static_cast<int64_t>(l.left), r15);
  // Only a return gives result words: a strand stopped when main has
  // returned must not overwrite main's.
  o.test_status();
  const uint64_t halted = o.jcc(cc_ne);
  o.store(r12, static_cast<int64_t>(l.results), rdx);
  o.store(r12, static_cast<int64_t>(l.results + 8), rcx);
  o.store(r12, static_cast<int64_t>(l.results + 16), r8);
  o.land(halted);
  const uint64_t leave = o.length();
  o.alu_imm(alu_add, rsp, 0x28);
  for (size_t i = 8; i-- > 0;) o.pop(saved[i]);
  o.ret();
  o.land(refused);
  o.mov_imm(rax, jit_not_started);
  o.reach(o.jmp(), leave);
  return o;
}

// rax the helper: keeps xmm6 to xmm15 of generated code around it.
machine_code guard_code() {
  machine_code o;
  o.alu_imm(alu_sub, rsp, 200);
  for (uint8_t i = 0; i < 10; ++i) o.save_xmm(static_cast<uint8_t>(6 + i), 32 + 16 * i);
  o.call_reg(rax);
  for (uint8_t i = 0; i < 10; ++i) o.restore_xmm(static_cast<uint8_t>(6 + i), 32 + 16 * i);
  o.alu_imm(alu_add, rsp, 200);
  o.ret();
  return o;
}

}  // namespace

void interpreter::jit_begin() {
  jit_on = false;
  if (options.evaluating || options.checks || options.interpret || routines.empty()) return;
  // A switch for comparing runs: QUOREL_JIT=0 keeps every function
  // interpreted, and QUOREL_JIT=all compiles every function before the run.
  std::optional<std::string> mode = platform::environment("QUOREL_JIT");
  if (mode && *mode == "0") return;
  // Generated code reaches the call records through the first word of
  // their vector, which must be its data pointer.
  if (calls.capacity() == 0) calls.grow();
  uint64_t first = 0;
  std::memcpy(&first, static_cast<const void*>(&calls.data), sizeof first);
  if (first != reinterpret_cast<uint64_t>(calls.data.data())) return;

  jit_layout& l = jit_at;
  l.calls_data = offset_of_field(&calls.data);
  l.calls_used = offset_of_field(&calls.used);
  l.calls_capacity = offset_of_field(&calls.room);
  l.top = offset_of_field(&top);
  l.stack_end = offset_of_field(&stack_end);
  l.left = offset_of_field(&jit_left);
  l.origin = offset_of_field(&jit_origin);
  l.results = offset_of_field(&results);
  l.floor = offset_of_field(&jit_floor);
  jit_table.assign(routines.size(), 0);
  jit_tried.assign(routines.size(), false);
  l.table = reinterpret_cast<uint64_t>(jit_table.data());
  l.tick = address_of(&helper_tick);
  l.slow = address_of(&helper_slow);
  l.call = address_of(&helper_call);
  l.grow = address_of(&helper_grow);
  l.copy = address_of(&helper_copy);
  l.zero = address_of(&helper_zero);
  l.frem = address_of(&helper_frem);
  l.quick = address_of(&helper_quick);
  machine_code guard = guard_code();
  l.guard = jit_place(guard);
  guard.close();
  machine_code entry = entry_code(l);
  jit_stub = jit_place(entry);
  entry.close();
  jit_on = l.guard != 0 && jit_stub != 0;
  if (jit_on && mode && *mode == "all")
    for (uint32_t f = 0; f < routines.size(); ++f) native_of(f);
}

uint64_t interpreter::offset_of_field(const void* field) const {
  return static_cast<uint64_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(this));
}

uint32_t interpreter::run_native(uint64_t code, uint64_t* frame) {
  if (jit_floor == 0) {
    jit_floor = platform::stack_floor();
    if (jit_floor == 0) {
      uint64_t here = reinterpret_cast<uint64_t>(&code);
      jit_floor = here > assumed_stack ? here - assumed_stack : 1;
    }
  }
  jit_arm();
  const uint32_t status = reinterpret_cast<entry_stub>(jit_stub)(this, frame, code);
  jit_settle();
  return status;
}

uint32_t interpreter::call_native(uint32_t callee, uint64_t* callee_frame, uint64_t* caller_frame,
                                  const uint32_t* caller_code, uint64_t counted, uint32_t caller) {
  const uint64_t entry = native_of(callee);
  if (entry == 0) return jit_not_started;
  const uint32_t status = run_native(entry, callee_frame);
  if (status != 0) return status;
  const uint32_t* cells = caller_code + counted;
  for (uint32_t i = 0; i < cells[0] && i < 3; ++i) caller_frame[cells[1 + i]] = results[i];
  calls.used -= 1;
  top = caller_frame + routines[caller].frame / 8;
  return 0;
}

halt interpreter::jit_call(uint64_t* fp, uint32_t function, uint64_t position) {
  const routine& rt = routines[function];
  const uint32_t* code = rt.code;
  const uint32_t* pc = code + position;
  uint64_t* nfp = fp + rt.frame / 8;
  const uint64_t count = routines.size();
  fault_at = pc;
  uint32_t callee = 0;
  uint64_t at = 0, first = 0, counted = 0;
  const routine* next = nullptr;
  // A step is counted once the callee is found, before the stack check;
  // native code counted the step of a direct call already.
  auto fits = [&]() -> halt {
    if (bc(pc[0]) != bc::call && stepping()) {
      if (halt h = spent(); h != halt::none) return h;
    }
    if (next->code == nullptr) return halt::unsupported;
    if (reinterpret_cast<uintptr_t>(nfp) + next->frame > reinterpret_cast<uintptr_t>(stack_end))
      return halt::stack_overflow;
    return halt::none;
  };
  switch (bc(pc[0])) {
    case bc::call: {
      callee = pc[1];
      if (callee >= count) return halt::null_reference;
      next = &routines[callee];
      if (halt h = fits(); h != halt::none) return h;
      at = position + 3;
      counted = at + pc[2];
      first = pass(*next, nfp, fp, code, at, 0, 0);
      break;
    }
    case bc::call_trait: {
      uint32_t n = pc[3];
      if (n < 2) return halt::null_reference;
      uint64_t v = fp[pc[5]];
      uint32_t slot = pc[2];
      if (v >= program->vtables.size()) return halt::null_reference;
      const compiler::vtable& table_of = program->vtables[v];
      if (slot >= table_of.functions.size() || table_of.functions[slot] >= count) return halt::null_reference;
      callee = table_of.functions[slot];
      next = &routines[callee];
      if (halt h = fits(); h != halt::none) return h;
      at = position + 4;
      counted = at + n;
      first = 2;
      if (next->count != 0) {
        const param_slot& receiver = params[next->params];
        nfp[receiver.offset / 8] = fp[pc[4]];
        if (receiver.words == 2) nfp[receiver.offset / 8 + 1] = slot < table_of.owners.size() ? table_of.owners[slot] : 0;
        first = pass(*next, nfp, fp, code, at, 2, 1);
      }
      break;
    }
    case bc::call_value: {
      uint32_t n = pc[2];
      uint64_t value = n >= 1 ? fp[pc[3]] : 0;
      if (value == 0 || value > count) return halt::null_reference;
      callee = static_cast<uint32_t>(value - 1);
      next = &routines[callee];
      if (halt h = fits(); h != halt::none) return h;
      at = position + 3;
      counted = at + n;
      first = pass(*next, nfp, fp, code, at, 2, 0);
      if (next->closure && n >= 2) nfp[next->env / 8] = fp[pc[4]];
      break;
    }
    default: return halt::unsupported;
  }
  uint64_t dst = 0;
  if (next->returned != 0 && first < code[at - 1]) dst = fp[code[at + first]];
  if (!enter(callee, *next, nfp, 0, position, counted, dst)) return halt::out_of_memory;
  halt h = execute(calls.used - 1);
  if (h != halt::none) return h;
  const uint32_t* cells = code + counted;
  for (uint32_t i = 0; i < cells[0] && i < 3; ++i) fp[cells[1 + i]] = results[i];
  return halt::none;
}

halt interpreter::jit_safepoint(uint64_t* fp, uint32_t function, uint64_t position) {
  if (watched == 0 || options.evaluating || (threads && strand != threads->strands.front()) ||
      !(came != 0 || platform::signals_waiting()) || signals_came() == 0)
    return halt::none;
  const routine& rt = routines[function];
  const uint32_t callee = rt.code[position + 1];
  if (callee >= routines.size()) return halt::null_reference;
  const routine& next = routines[callee];
  uint64_t* nfp = fp + rt.frame / 8;
  if (next.code == nullptr) return halt::unsupported;
  if (reinterpret_cast<uintptr_t>(nfp) + next.frame > reinterpret_cast<uintptr_t>(stack_end))
    return halt::stack_overflow;
  if (!enter(callee, next, nfp, position + 2, position, no_results, 0)) return halt::out_of_memory;
  return execute(calls.used - 1);
}

}  // namespace machine
