// Machine threads: each strand runs on an operating-system thread of its
// own with its own stack and call records, and the strands take turns
// through a ticket lock, so that only one runs machine code at a time.
#include <algorithm>
#include <cstring>

#include "machine/machine.h"

namespace machine {

namespace {

inline constexpr uint64_t no_thread = uint64_t(-11);
inline constexpr uint32_t end_waits = 3000;

}  // namespace

void interpreter::save(machine::strand& s) {
  s.stack = stack;
  s.stack_end = stack_end;
  s.top = top;
  s.calls = std::move(calls);
  calls = call_stack{};
  s.texts = std::move(texts);
  texts.clear();
  s.depth = depth;
  s.trace = std::move(trace);
  trace.clear();
  s.countdown = countdown;
  s.jit_floor = jit_floor;
  s.racer = races.thread;
  s.clock = std::move(races.clock);
  races.clock.clear();
  s.last_error = last_error;
  s.c_site = c_site;
  s.active = false;
}

void interpreter::restore(machine::strand& s) {
  stack = s.stack;
  stack_end = s.stack_end;
  top = s.top;
  calls = std::move(s.calls);
  s.calls = call_stack{};
  texts = std::move(s.texts);
  s.texts.clear();
  depth = s.depth;
  trace = std::move(s.trace);
  s.trace.clear();
  countdown = s.countdown;
  jit_floor = s.jit_floor;
  races.thread = s.racer;
  races.clock = std::move(s.clock);
  s.clock.clear();
  last_error = s.last_error;
  c_site = s.c_site;
  strand = &s;
  s.active = true;
}

namespace {

// Waits through the strand's own link to the turns, never the record's:
// a strand still waiting when the machine is closed must touch nothing
// the closing gave back.
void await_turn(threading& turns) {
  const uint32_t ticket = turns.next.fetch_add(1);
  for (uint32_t now = turns.serving.load(); now != ticket; now = turns.serving.load())
    platform::wait_on(turns.serving, now);
}

}  // namespace

void interpreter::take_turn(machine::strand& s) {
  await_turn(*s.turns);
  restore(s);
}

// The record is the next strand's once the turn is given: nothing of it is
// read after that.
void interpreter::give_turn() {
  threading& turns = *threads;
  turns.serving.fetch_add(1);
  platform::wake_all(turns.serving);
}

void interpreter::pause(machine::strand& s) {
  if (!threads) return;
  save(s);
  give_turn();
}

halt interpreter::resume(machine::strand& s) {
  if (s.turns == nullptr) return halt::none;
  take_turn(s);
  return threads->stopped ? halt::elsewhere : halt::none;
}

void interpreter::stop_with(halt h) {
  if (threads->stopped) return;
  threads->stopped = true;
  threads->stop = h;
  if (h != halt::exited) threads->trace = std::move(trace);
}

uint64_t interpreter::start_thread(uint64_t value, uint64_t environment, uint64_t context) {
  if (!threads) {
    threads = std::make_unique<threading>();
    auto* main = new machine::strand;
    main->thread = platform::thread_id();
    main->active = true;
    main->machine = this;
    main->turns = threads.get();
    threads->strands.push_back(main);
    strand = main;
    countdown = turn_steps;
  }
  // Room for the handle first: once the thread runs, it must be joined.
  if (threads->handles.size() == threads->handles.capacity()) threads->handles.reserve(2 * threads->handles.size() + 4);
  auto* s = new machine::strand;
  const uint64_t bytes = static_cast<uint64_t>(stack_end - stack) * 8;
  s->stack_memory = guarded_memory::take(bytes);
  if (s->stack_memory.at == nullptr) {
    delete s;
    return no_thread;
  }
  s->stack = static_cast<uint64_t*>(s->stack_memory.at);
  s->stack_end = s->stack + bytes / 8;
  s->top = s->stack;
  s->countdown = turn_steps;
  s->function = static_cast<uint32_t>(value - 1);
  s->environment = environment;
  s->context = context;
  s->machine = this;
  s->turns = threads.get();
  if (options.checks) race_start(*s);
  threads->strands.push_back(s);
  threads->running += 1;
  std::optional<platform::thread> t = platform::start_thread(thread_main, s);
  if (!t) {
    threads->strands.pop_back();
    threads->running -= 1;
    delete s;
    return no_thread;
  }
  threads->handles.push_back(*t);
  return threads->handles.size();
}

halt interpreter::invoke_value(machine::strand& s) {
  const routine& r = routines[s.function];
  if (r.code == nullptr) return halt::unsupported;
  if (r.frame / 8 > static_cast<uint64_t>(stack_end - stack)) return halt::stack_overflow;
  std::memset(stack, 0, r.frame);
  if (r.frame >= 8) stack[0] = s.context;
  if (r.closure && r.env + 8 <= r.frame) stack[r.env / 8] = s.environment;
  calls.used = 0;
  depth = 0;
  if (!calls.append({s.function, stack, 0, 0, no_results, 0})) return halt::out_of_memory;
  top = stack + r.frame / 8;
  return run_caught(0);
}

void interpreter::thread_main(void* arg) {
  auto* s = static_cast<machine::strand*>(arg);
  interpreter& m = *s->machine;
  m.take_turn(*s);
  // Set under the turn: a callback on another thread looks for its own
  // strand among all of them, this one included.
  s->thread = platform::thread_id();
  halt h = halt::none;
  if (!m.threads->stopped) h = m.invoke_value(*s);
  if (h != halt::none && h != halt::elsewhere) m.stop_with(h);
  m.save(*s);
  std::vector<machine::strand*>& all = m.threads->strands;
  all.erase(std::remove(all.begin(), all.end(), s), all.end());
  m.threads->running -= 1;
  m.give_turn();
  // The strand is no one else's now; its memory goes outside the turn.
  delete s;
}

halt interpreter::end_threads(halt h) {
  if (!threads) return h;
  halt result = h;
  if (!threads->stopped) {
    threads->stopped = true;
    threads->stop = h == halt::none ? halt::exited : h;
  } else {
    result = threads->stop;
    if (result != halt::exited) trace = std::move(threads->trace);
  }
  machine::strand* main = strand;
  for (uint32_t k = 0; k < end_waits && threads->running != 0; ++k) {
    pause(*main);
    platform::sleep_ms(1);
    resume(*main);
  }
  if (threads->running != 0) return result;
  for (platform::thread t : threads->handles) platform::join_thread(t);
  delete main;
  threads.reset();
  strand = nullptr;
  countdown = 0;
  return result;
}

}  // namespace machine
