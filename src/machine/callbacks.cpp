// Callbacks from C: a program function handed to C as a `cfn` is entered
// through its stub, runs in the interpreter above the frame of the C call
// that led to it, and answers C in registers. A halt inside it is kept and
// becomes the halt of that C call once C returns.
#include <algorithm>
#include <cstring>

#include "compiler/c_passing.h"
#include "machine/foreign.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace machine {

namespace {

using compiler::c_class;
using compiler::c_passing;
using compiler::lk;

uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Takes C's arguments in the order the convention placed them.
struct taking {
  const c_callback_words& words;
  const uint64_t* stack;
  uint32_t integers = 0, vectors = 0, stacked = 0;

  // The eightbytes of one argument of the classes; from the stack when they
  // did not fit in the registers left.
  void take(const c_passing& p, uint64_t* e) {
    if (integers + p.integers() > c_integer_registers || vectors + p.vectors() > c_vector_registers) {
      for (uint32_t k = 0; k < p.count; ++k) e[k] = stack[stacked++];
      return;
    }
    for (uint32_t k = 0; k < p.count; ++k)
      e[k] = p.classes[k] == c_class::sse ? words.vectors[vectors++] : words.integers[integers++];
  }
};

}  // namespace

extern "C" void machine_callback_entry(interpreter* m, uint64_t function, c_callback_words* words,
                                       const uint64_t* stack) {
  m->run_callback(static_cast<uint32_t>(function), *words, stack);
}

void interpreter::callback_refused() {
  std::string text = "quorel: runtime error: ";
  text += describe(halt::callback);
  text += '\n';
  platform::write_once(2, text.data(), text.size());
  platform::exit_process(1);
}

void interpreter::run_callback(uint32_t function, c_callback_words& words, const uint64_t* stack) {
  words.rax = words.rdx = words.xmm0 = words.xmm1 = 0;
  const int error = platform::error_number();
  const uint64_t self = platform::thread_id();
  machine::strand* own = nullptr;
  // The machine's own thread inside a C call that kept the turn (no strand
  // ran when it began) goes straight on; the thread is compared first, so
  // that no other thread reads the count.
  if (self == machine_thread && held_c != 0) {
  } else if (!threads) {
    callback_refused();
  } else {
    // The turns outlive every strand; the strands are looked at only once
    // the turn is this thread's.
    threading& turns = *threads;
    const uint32_t ticket = turns.next.fetch_add(1);
    for (uint32_t now = turns.serving.load(); now != ticket; now = turns.serving.load())
      platform::wait_on(turns.serving, now);
    for (machine::strand* s : turns.strands)
      if (s->thread == self) own = s;
    if (own == nullptr || own->calling_c == 0) callback_refused();
    restore(*own);
    if (threads->stopped) {
      if (foreign_fault == halt::none) foreign_fault = halt::elsewhere;
      pause(*own);
      return;
    }
  }
  // An earlier callback of this C call halted: C gets zeros from now on.
  if (foreign_fault != halt::none) {
    if (own != nullptr) pause(*own);
    return;
  }
  last_error = error;
  called_back(function, words, stack);
  const int back = last_error;
  if (own != nullptr) pause(*own);
  platform::set_error_number(back);
}

void interpreter::called_back(uint32_t function, c_callback_words& words, const uint64_t* stack) {
  if (function >= routines.size() || routines[function].code == nullptr) {
    foreign_fault = halt::unsupported;
    return;
  }
  const routine& r = routines[function];
  uint64_t* const saved_top = top;
  uint64_t* frame = top;
  if (r.frame / 8 > static_cast<uint64_t>(stack_end - frame)) {
    foreign_fault = halt::stack_overflow;
    return;
  }
  std::memset(frame, 0, r.frame);
  const compiler::function& f = program->functions[function];
  if (f.signature >= program->signatures.size()) {
    foreign_fault = halt::unsupported;
    return;
  }
  const compiler::signature& sig = program->signatures[f.signature];
  const compiler::layout& result = program->layouts[sig.result];
  const c_passing result_passing = compiler::classify_c(*program, sig.result);
  const bool in_memory = compiler::returned_in_memory(result);

  taking from{words, stack};
  uint64_t hidden = 0;
  if (result_passing.memory) hidden = words.integers[from.integers++];
  for (uint32_t i = 0; i < sig.params.size() && i < r.count; ++i) {
    const param_slot& slot = params[r.params + i];
    const compiler::layout& l = program->layouts[sig.params[i]];
    const c_passing passing = compiler::classify_c(*program, sig.params[i]);
    uint8_t* to = reinterpret_cast<uint8_t*>(frame) + slot.offset;
    if (passing.memory) {
      // The bytes lie on C's stack.
      const uint64_t* at = stack + from.stacked;
      from.stacked += static_cast<uint32_t>(round_up(l.size, 8) / 8);
      if (slot.memory) std::memcpy(to, at, std::min(slot.size, l.size));
      continue;
    }
    uint64_t e[2] = {0, 0};
    from.take(passing, e);
    if (slot.memory) {
      std::memcpy(to, e, std::min<uint64_t>(std::min(slot.size, l.size), 16));
    } else {
      e[0] = word_from_c(l, e[0]);
      std::memcpy(to, e, 8 * std::min<uint64_t>(slot.words, 2));
    }
  }

  std::vector<uint8_t> block;
  uint64_t destination = 0;
  if (result_passing.memory) {
    destination = hidden;
  } else if (in_memory) {
    block.assign(round_up(result.size, 16), 0);
    destination = reinterpret_cast<uint64_t>(block.data());
  }

  const uint64_t depth_before = calls.used;
  // A trace from inside passes through the C call that led here. A fault of
  // the function's is its halt here, before C goes on.
  halt status = enter(function, r, frame, 0, c_site, no_results, destination) ? run_caught(depth_before)
                                                                               : halt::out_of_memory;
  top = saved_top;
  if (status != halt::none) {
    if (foreign_fault == halt::none) foreign_fault = status;
    if (threads) stop_with(status);
    return;
  }
  if (result_passing.memory) {
    words.rax = hidden;
  } else if (in_memory) {
    uint64_t e[2] = {0, 0};
    std::memcpy(e, block.data(), std::min<uint64_t>(result.size, 16));
    uint32_t integers = 0, vectors = 0;
    uint64_t* integer_answers[2] = {&words.rax, &words.rdx};
    uint64_t* vector_answers[2] = {&words.xmm0, &words.xmm1};
    for (uint32_t k = 0; k < result_passing.count; ++k)
      *(result_passing.classes[k] == c_class::sse ? vector_answers[vectors++] : integer_answers[integers++]) = e[k];
  } else if (result.kind == lk::floating) {
    words.xmm0 = result.size == 4 ? single_bits(results[0]) : results[0];
  } else if (result.kind != lk::empty) {
    words.rax = results[0];
    words.rdx = results[1];
  }
}

}  // namespace machine
