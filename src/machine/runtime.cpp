// The runtime operations, which the interpreter loop hands over: the heap,
// texts, equality, system calls, the environment, signals, threads,
// atomics, reach checks and the halting operations.
#include <cstring>

#include "machine/machine.h"
#include "machine/opcodes.h"
#include "machine/room.h"
#include "platform/platform.h"

namespace machine {

namespace {

inline constexpr uint32_t atomic_compare_exchange = 3;
inline constexpr uint32_t atomic_fence = 11;
inline constexpr uint64_t write_number = 1;
inline constexpr uint64_t clone_number = 56;
inline constexpr uint64_t vfork_number = 58;
inline constexpr uint64_t no_such_call = uint64_t(-38);
inline constexpr uint64_t invalid = uint64_t(-22);

enum class disposition : uint64_t { watch, ignore, restore, raise, event };

}  // namespace

// The tables an operation grows for the program (the heap's records,
// texts, the checks' marks) may find no memory: that is the program's halt.
halt interpreter::slow_op(uint64_t* fp, const uint32_t* code, uint64_t pc, uint32_t function) {
  const uint32_t* w = code + pc;
  fault_at = w;
  // Most runtime operations of a checked run are its checks; those that
  // grow nothing are answered here, ahead of the table.
  switch (w[0]) {
    case static_cast<uint32_t>(bc::reach):
      if (options.evaluating) break;
      return fp[w[1]] < null_limit || checked_reach(fp[w[1]], w[3], fp[w[2]]) ? halt::none : halt::invalid_access;
    // Until a second thread runs, the race checker records nothing; until
    // something is marked unwritten, there is nothing to look up either.
    case static_cast<uint32_t>(bc::watch_read):
    case static_cast<uint32_t>(bc::watch_write):
      if (races.on) break;
      if (!unwritten.tracked()) return halt::none;
      return watch_access(fp[w[1]], w[2], w[3], w[0] == static_cast<uint32_t>(bc::watch_write), function, pc);
    // The heap's two operations, but while compiling, which refuses them.
    case static_cast<uint32_t>(bc::allocate):
      if (options.evaluating) break;
      return allocate_op(fp, code, pc);
    case static_cast<uint32_t>(bc::release):
      if (options.evaluating) break;
      return release_op(fp, code, pc);
    default: break;
  }
  halt h = halt::none;
  if (!fallible([&] { h = runtime_op(fp, code, pc, function); })) return halt::out_of_memory;
  return h;
}

halt interpreter::allocate_op(uint64_t* fp, const uint32_t* code, uint64_t pc) {
  const uint32_t* w = code + pc;
  fault_at = w;
  uint64_t b = 0;
  if (!fallible([&] { b = allocate(fp[w[2]], w[3] == 0, options.checks ? site_at(pc) : no_site); }) || b == 0)
    return halt::out_of_memory;
  fp[w[1]] = b;
  return halt::none;
}

halt interpreter::release_op(uint64_t* fp, const uint32_t* code, uint64_t pc) {
  const uint32_t* w = code + pc;
  fault_at = w;
  halt h = halt::none;
  if (!fallible([&] { h = release(fp[w[1]]); })) return halt::out_of_memory;
  return h;
}

halt interpreter::runtime_op(uint64_t* fp, const uint32_t* code, uint64_t pc, uint32_t function) {
  const uint32_t* w = code + pc;
  halt refused = options.evaluating ? halt::not_constant : halt::unsupported;
  if (w[0] >= bc_count) return refused;
  // What reaches outside the program has no value while compiling.
  if (options.evaluating && has_trait(w[0], bc_trait::outside)) return halt::not_constant;
  switch (bc(w[0])) {
    case bc::allocate: return allocate_op(fp, code, pc);
    case bc::release: return release_op(fp, code, pc);
    case bc::resize: {
      halt h = resize(fp[w[2]], fp[w[3]], fp[w[1]]);
      if (h == halt::none && options.checks && !site_of(fp[w[1]])) note_site(fp[w[1]], pc);
      return h;
    }
    case bc::equal: {
      fp[w[1]] = equal(fp[w[2]], fp[w[3]], w[4], 0) ? 1 : 0;
      halt h = read_stop;
      read_stop = halt::none;
      return h;
    }
    case bc::syscall: return serve_syscall(fp, w);
    case bc::call_c: return call_foreign(fp, code, pc, function);
    case bc::c_address: fp[w[1]] = c_address(w[2]); return halt::none;
    case bc::callback: {
      uint64_t entry = callback_address(w[2]);
      if (entry == 0) return halt::out_of_memory;
      fp[w[1]] = entry;
      return halt::none;
    }
    case bc::environ:
      fp[w[1]] = environment_block();
      return fp[w[1]] == 0 ? halt::out_of_memory : halt::none;
    case bc::format: begin_text(); return halt::none;
    case bc::format_text: {
      if (depth == 0 || w[1] >= data.size()) return halt::none;
      uint64_t n = program->data[w[1]].bytes.size();
      if (n != 0) add_text(reinterpret_cast<uint64_t>(data[w[1]]), n - 1);
      return halt::none;
    }
    case bc::format_value: return format_operands(fp, w);
    case bc::format_bytes:
      if (options.evaluating && fp[w[2]] != 0 && !inside(fp[w[1]], fp[w[2]])) return halt::not_constant;
      add_text(fp[w[1]], fp[w[2]]);
      return halt::none;
    case bc::format_owned: return close_text(fp, w, pc);
    case bc::atomic: return atomic_op(fp, w);
    case bc::start: {
      uint64_t value = fp[w[2]];
      if (value == 0 || value > routines.size()) return halt::null_reference;
      fp[w[1]] = start_thread(value, fp[w[3]], fp[w[4]]);
      return halt::none;
    }
    case bc::signals:
      fp[w[1]] = signals_came();
      came = 0;
      return halt::none;
    case bc::catch_: fp[w[1]] = catch_signal(fp[w[2]]); return halt::none;
    case bc::reach: {
      uint64_t p = fp[w[1]], count = fp[w[2]];
      bool passes = options.evaluating ? reaches(p, count, w[3]) : p < null_limit || checked_reach(p, w[3], count);
      return passes ? halt::none : halt::invalid_access;
    }
    case bc::same: return same_memory(fp[w[1]], fp[w[2]]) ? halt::none : halt::address;
    case bc::retrait: {
      uint64_t v = fp[w[2]];
      if (w[3] >= program->retraits.size()) return halt::null_reference;
      const std::vector<uint32_t>& tables = program->retraits[w[3]].vtables;
      if (v >= tables.size()) return halt::null_reference;
      fp[w[1]] = tables[v];
      return halt::none;
    }
    case bc::exit: return exit_program(fp[w[1]]);
    case bc::abort: return halt::aborted;
    case bc::fault: {
      uint64_t at = fp[w[1]], length = fp[w[2]];
      if (fault_text.empty() && at >= null_limit) fault_text.assign(reinterpret_cast<const char*>(at), length);
      return halt::faulted;
    }
    case bc::ready:
      // A constant's slot is read only once its evaluation is done.
      if (w[1] < ready.size() && ready[w[1]]) return halt::none;
      waiting = w[1];
      return halt::not_evaluated;
    case bc::trap: return halt_of(w[1]);
    case bc::trap_word: return halt_of(fp[w[1]]);
    case bc::unreachable: return halt::unreachable;
    case bc::forget:
      framed_unwritten = true;
      return forget(fp[w[1]], w[2]) ? halt::none : halt::out_of_memory;
    case bc::watch_read: return watch_access(fp[w[1]], w[2], w[3], false, function, pc);
    case bc::watch_write: return watch_access(fp[w[1]], w[2], w[3], true, function, pc);
    default: return refused;
  }
}

// With checks, a call that did not fail shows its mapping to the tracker,
// and what it may have written through its arguments counts as written.
halt interpreter::serve_syscall(uint64_t* fp, const uint32_t* w) {
  uint64_t result = 0;
  if (halt h = system_call(fp[w[2]], fp[w[3]], fp[w[4]], fp[w[5]], result); h != halt::none) return h;
  if (options.checks && static_cast<int64_t>(result) >= 0) {
    note_mapping(fp[w[2]], fp[w[3]], fp[w[4]], fp[w[5]], result);
    for (uint32_t k = 3; k <= 8; ++k) wrote_through(fp[w[k]]);
  }
  fp[w[1]] = result;
  return halt::none;
}

// The innermost text closed into a heap block of its own, or 0 and 0.
halt interpreter::close_text(uint64_t* fp, const uint32_t* w, uint64_t pc) {
  uint64_t address = 0, size = 0;
  if (!owned_text(address, size)) return halt::out_of_memory;
  if (address != 0) {
    wrote(address, size);
    if (options.checks) note_site(address, pc);
  }
  fp[w[1]] = address;
  fp[w[2]] = size;
  return halt::none;
}

halt interpreter::atomic_op(uint64_t* fp, const uint32_t* w) {
  const uint32_t kind = w[2];
  if (kind == atomic_fence) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    race_atomic(0, fp[w[7]], kind);
    return halt::none;
  }
  uint64_t address = fp[w[4]];
  if (address < null_limit) return halt::null_reference;
  // Vectors and byte runs have no atomic access.
  uint64_t width = atomic_width(w[3]);
  if (width == 0) return halt::invalid_access;
  if (options.evaluating && !inside(address, width)) return halt::not_constant;
  uint64_t operand = kind == 0 ? 0 : fp[w[5]];
  uint64_t second = kind == atomic_compare_exchange ? fp[w[6]] : 0;
  // The result may share a register with an operand that dies here.
  const uint64_t order = fp[w[7]];
  fp[w[1]] = atomically(address, kind, w[3], operand, second);
  if (options.checks) wrote(address, width);
  race_atomic(address, order, kind);
  return halt::none;
}

// The program ends with the status's low 32 bits; with checks, what the
// live frames reach is still held.
halt interpreter::exit_program(uint64_t code) {
  status = static_cast<int32_t>(static_cast<uint32_t>(code));
  if (options.checks) keep_frames();
  calls.used = 0;
  depth = 0;
  top = stack;
  return halt::exited;
}

// The checks of `size` bytes at `address` + `offset`: a read of unwritten
// bytes halts, a write marks them written, and either may race.
halt interpreter::watch_access(uint64_t address, uint64_t offset, uint64_t size, bool writes, uint32_t function,
                               uint64_t pc) {
  if (writes) {
    wrote(address + offset, size);
  } else {
    if (address < null_limit) return halt::none;
    if (unwritten_in(address + offset, size)) return halt::unwritten;
  }
  if (address < null_limit) return halt::none;
  return race_access(address + offset, size, writes, function, static_cast<uint32_t>(pc));
}

// Only writes to the standard output and error are served; every other
// call answers -38, as a system without it would. With threads, every call
// but clone, fork and vfork gives up the turn while it runs, so a program
// can yield with any call; the captured output is appended while the turn
// is still held, since it belongs to the machine record.
halt interpreter::system_call(uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t& result) {
  result = no_such_call;
  bool writes = false;
  if (number == write_number && (a1 == 1 || a1 == 2)) {
    if (a3 != 0 && a2 < 4096) {
      result = uint64_t(-14);  // the address is bad, as the system would answer
    } else if (options.capture) {
      output.append(reinterpret_cast<const char*>(a2), a3);
      result = a3;
    } else {
      writes = true;
    }
  }
  const auto written = [&] {
    return static_cast<uint64_t>(platform::write_once(static_cast<int>(a1), reinterpret_cast<const void*>(a2), a3));
  };
  if (!threads || (number >= clone_number && number <= vfork_number)) {
    if (writes) result = written();
    return halt::none;
  }
  machine::strand* own = strand;
  pause(*own);
  if (writes) result = written();
  return resume(*own);
}

uint64_t interpreter::environment_block() {
  if (environ != 0) return environ;
  std::vector<const char*> texts = platform::environment_texts();
  environ_memory = owned_memory(std::calloc(texts.size() + 1, 8));
  if (environ_memory.at == nullptr) return 0;
  uint64_t* entries = static_cast<uint64_t*>(environ_memory.at);
  for (size_t i = 0; i < texts.size(); ++i) entries[i] = reinterpret_cast<uint64_t>(texts[i]);
  environ = reinterpret_cast<uint64_t>(entries);
  if (options.checks) {
    add_data_run(environ, 8 * (texts.size() + 1));
    for (const char* t : texts) add_data_run(reinterpret_cast<uint64_t>(t), std::strlen(t) + 1);
  }
  return environ;
}

uint64_t interpreter::signals_came() {
  platform::signal_event_reset();
  uint64_t raised = platform::signals_taken() | pending;
  came |= raised & watched;
  pending = raised & ~watched;
  return came;
}

// The request's low byte is the signal, the next its disposition.
uint64_t interpreter::catch_signal(uint64_t request) {
  const int number = static_cast<int>(request & 0xFF);
  const auto how = disposition((request >> 8) & 0xFF);
  if (how == disposition::event) return static_cast<uint64_t>(platform::signal_event());
  if (!platform::signal_known(number)) return invalid;
  const uint64_t bit = uint64_t(1) << number;
  int64_t result = 0;
  switch (how) {
    case disposition::watch: result = platform::signal_watch(number); break;
    case disposition::ignore: result = platform::signal_ignore(number); break;
    case disposition::restore: result = platform::signal_restore(number); break;
    case disposition::raise: return static_cast<uint64_t>(platform::signal_raise(number));
    default: return invalid;
  }
  if (result == 0) {
    changed |= bit;
    watched = how == disposition::watch ? watched | bit : watched & ~bit;
  }
  return static_cast<uint64_t>(result);
}

}  // namespace machine
