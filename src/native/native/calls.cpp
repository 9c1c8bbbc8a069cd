// Calls by the system's own convention: a known function, a method through
// a trait reference and a function value, with their argument and result
// moves, or as a tail jump in place of the `ret` after them.
//
// Argument word k goes in rdi, rsi, r8, r9, r10, r11 for k < 6 and at
// [rsp + 8 (k - 6)] above; an aggregate result goes to the address in rdx;
// results come back in rax, rdx, rcx.
#include "compiler/program.h"
#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using amd64::mem;
using amd64::reg;
using ir::op;

namespace {

constexpr bool is_call(op kind) { return kind == op::call || kind == op::call_trait || kind == op::call_value; }

}  // namespace

void selector::call_known(uint32_t index, const ir::inst& in) {
  const uint32_t callee = in.aux;
  const early_exits::entry* early = b.earlies != nullptr ? b.earlies->find(callee) : nullptr;
  // On the way to a stop the call runs at most once: it stays small.
  if (early != nullptr && in.block < body.blocks.size()) {
    const uint32_t last = body.blocks[in.block].last;
    if (last < insts.size() && (insts[last].kind == op::trap || insts[last].kind == op::unreachable))
      early = nullptr;
  }
  if (early == nullptr) {
    b.calls->add(a().call(), callee);
    return;
  }
  // The callee's early exit, run here on the argument registers: where it
  // returns at once, its value comes without the call.
  amd64::assembly& text = a();
  const uint8_t* code = b.earlies->bytes.data() + early->at;
  text.bytes.insert(text.bytes.end(), code, code + early->test);
  if (early->value == 0) {
    const uint64_t past = text.jcc(amd64::opposite(early->enter));
    b.calls->add(text.call(), b.function_count + callee);
    text.patch(past, text.length());
    return;
  }
  // The value is made out of line, so that the call runs straight on.
  const uint64_t to_value = text.jcc(amd64::opposite(early->enter));
  // The test failed here already: the call enters the frame at once.
  b.calls->add(text.call(), b.function_count + callee);
  early_values.push_back({to_value, text.length(), in.at, body.site_of(index), index, early->at + early->test, early->value});
}

uint32_t selector::callee_signature(const ir::inst& in) const {
  if (in.kind != op::call) return in.aux;
  if (b.program == nullptr || in.aux >= b.program->functions.size()) return compiler::no_id;
  return b.program->functions[in.aux].signature;
}

bool selector::returns_in_memory(uint32_t signature) const {
  if (b.program == nullptr || signature >= b.program->signatures.size()) return false;
  const uint32_t result = b.program->signatures[signature].result;
  return result < b.program->layouts.size() && compiler::returned_in_memory(b.program->layouts[result]);
}

uint64_t selector::stacked_words(uint32_t index) const {
  const ir::inst& in = insts[index];
  if (!is_call(in.kind)) return 0;
  uint64_t words = in.argc;
  if (returns_in_memory(callee_signature(in)) && words > 0) words -= 1;
  if (in.kind == op::call_value && words > 0) words -= 1;
  return words > 6 ? words - 6 : 0;
}

transfer selector::passing(uint32_t index, uint32_t argument, uint32_t word) const {
  const ir::inst& in = insts[index];
  return {read(operand(in, argument), index), loc::in_gpr(argument_registers[word]), 8};
}

void selector::call(uint32_t index, const ir::inst& in) {
  const uint32_t signature = callee_signature(in);
  const bool in_memory = returns_in_memory(signature);
  const uint32_t n = in.argc - (in_memory && in.argc > 0 ? 1 : 0);

  // A call whose result is the function's own result, passed on unchanged,
  // may leave through the callee's return instead.
  bool tail = false;
  const ir::inst* after = in.next != 0 ? &insts[in.next] : nullptr;
  if (tails && after != nullptr && after->kind == op::ret && stacked_words(index) == 0) {
    if (in_memory) {
      const uint32_t result = b.program->signatures[signature].result;
      tail = returned != 0 && returned == b.program->layouts[result].size && in.count == 0 && after->argc == 1 &&
             in.argc > 0 && operands[after->args] == operand(in, in.argc - 1);
    } else {
      tail = returned == 0 && after->argc == in.count;
      for (uint32_t j = 0; tail && j < in.count; j++) tail = operands[after->args + j] == in.result + j;
    }
    for (uint32_t k = 0; tail && k < n; k++) {
      const uint32_t v = operand(in, k);
      tail = !(v < framed.size() && framed[v]);
    }
    // The runtime tells its failures at the program's frame that called
    // it, which a jump would take away.
    const std::vector<bool>* runtime = b.runtime;
    if (tail && in.kind == op::call && runtime != nullptr && in.aux < runtime->size() && (*runtime)[in.aux] &&
        !(this->index < runtime->size() && (*runtime)[this->index]))
      tail = false;
  }

  // The callee's address, kept in scratch word 2 while the arguments move.
  const mem target = scratch_word(2);
  if (in.kind == op::call_value) {
    load_into(operand(in, 0), index, amd64::rax);
    if (!b.checks_off) {
      // Function number + 1: 0 is none, beyond the functions is no function.
      a().alu_imm(amd64::alu::sub, amd64::rax, 1);
      a().mov_imm(amd64::rcx, b.function_count);
      a().alu_reg(amd64::alu::cmp, amd64::rax, amd64::rcx);
      trap_if(amd64::cc::ae, halt_null_reference, index);
      a().load64(amd64::rax, {amd64::none, amd64::rax, 8, int32_t(uint32_t(b.function_table)), false});
    } else {
      a().load64(amd64::rax, {amd64::none, amd64::rax, 8, int32_t(uint32_t(b.function_table - 8)), false});
    }
    a().store64(target, amd64::rax);
  } else if (in.kind == op::call_trait) {
    load_into(operand(in, 1), index, amd64::rax);
    if (!b.checks_off) {
      a().mov_imm(amd64::rcx, b.vtable_count);
      a().alu_reg(amd64::alu::cmp, amd64::rax, amd64::rcx);
      trap_if(amd64::cc::ae, halt_null_reference, index);
    }
    a().load64(amd64::rax, {amd64::none, amd64::rax, 8, int32_t(uint32_t(b.vtable_table)), false});
    a().load64(amd64::rax, amd64::at(amd64::rax, int32_t(8 * in.imm)));
    a().store64(target, amd64::rax);
  }

  // Every argument word to its register or stack word, at once.
  ir::scratch_scope scope;
  ir::scratch_vector<transfer> moves = ir::scratch_list<transfer>();
  // A move for each argument word and the result's address at most.
  moves.reserve(size_t(n) + 1);
  auto to_word = [&](uint32_t argument, uint32_t word) {
    const loc to = word < 6 ? loc::in_gpr(argument_registers[word]) : loc::out_word(word - 6);
    moves.push_back({read(operand(in, argument), index), to, 8});
  };
  // A call of itself in tail position runs on in the same frame: the
  // registers are saved and the stack was checked at this depth already.
  // Where entering builds nothing but the parameters, the arguments go
  // straight to the parameters' places; otherwise they go to their words
  // and the entry's copies and zeroing run again.
  const bool again = tail && in.kind == op::call && in.aux == this->index;
  const ir::ids* params = body.blocks.empty() ? nullptr : &body.blocks[0].params;
  const bool straight = again && entered != 0 && returned == 0 && params != nullptr && params->size() == n;
  if (straight) {
    for (uint32_t k = 0; k < n; k++) {
      const uint32_t v = (*params)[k];
      if (p.is_remade(v)) continue;
      const loc to = defined(v);
      if (to.kind != place::none) moves.push_back({read(operand(in, k), index), to, 8});
    }
  } else if (in.kind == op::call_value) {
    for (uint32_t k = 2; k < n; k++) to_word(k, k - 2);
    if (n >= 2) to_word(1, n - 2);
  } else {
    for (uint32_t k = 0; k < n; k++) to_word(k, k);
  }
  if (in_memory && !tail && in.argc > 0)
    moves.push_back({read(operand(in, in.argc - 1), index), loc::in_gpr(amd64::rdx), 8});
  parallel(moves);

  if (!tail) {
    if (in.kind == op::call) {
      call_known(index, in);
    } else {
      a().mem_op(0, false, 0xFF, 0, 1, 2, target, false);  // call qword [target]
    }
    results(in);
    return;
  }
  if (in_memory) a().load64(amd64::rdx, amd64::at(amd64::rbp, -int32_t(dst_at)));
  if (again) {
    a().patch(a().jmp(), straight ? entered : reentry);
  } else if (in.kind == op::call) {
    epilogue(5);
    b.calls->add(a().jmp(), in.aux);
  } else {
    a().load64(amd64::rax, target);
    epilogue(2);
    a().reg_op(0, false, 0xFF, 0, 1, 4, amd64::rax, false);  // jmp rax
  }
  tailed = in.next;
}

}  // namespace native
