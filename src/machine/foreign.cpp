// Calls into C: linking the C functions a program declares before it runs,
// the stub memory, and one `call_c` laid out by the host's convention.
#include <algorithm>
#include <cstring>

#include "compiler/c_passing.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace machine {

namespace {

// Names this long or longer are never looked up.
inline constexpr size_t name_room = 1024;
inline constexpr uint64_t map_failed = ~uint64_t(0);

using compiler::c_class;
using compiler::c_passing;
using compiler::lk;

uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// A name fit to hand to the loader: shorter than the room, no zero byte.
bool fit_name(std::string_view name) {
  return !name.empty() && name.size() < name_room && name.find('\0') == std::string_view::npos;
}

// Words a parameter of the layout takes among the call's operand cells.
uint32_t operand_words(const compiler::layout& l) {
  if (compiler::in_memory(l)) return 1;
  if (l.kind == lk::empty) return 0;
  if (l.kind == lk::trait_reference || l.kind == lk::function) return 2;
  return 1;
}

// Places arguments by the convention: registers while the whole argument
// fits in those left, else the stack.
struct placing {
  c_call_words& words;
  uint64_t (&stack)[c_stack_words];
  uint32_t integers = 0, vectors = 0, stacked = 0;
  bool overflowed = false;

  void on_stack(const uint64_t* e, uint64_t count) {
    if (stacked + count > c_stack_words) {
      overflowed = true;
      return;
    }
    for (uint64_t k = 0; k < count; ++k) stack[stacked++] = e[k];
  }
  void place(const c_passing& p, const uint64_t* e) {
    if (integers + p.integers() > c_integer_registers || vectors + p.vectors() > c_vector_registers) {
      on_stack(e, p.count);
      return;
    }
    for (uint32_t k = 0; k < p.count; ++k) {
      if (p.classes[k] == c_class::sse) words.vectors[vectors++] = e[k];
      else words.integers[integers++] = e[k];
    }
  }
};

// The arguments of a C call by its signature's layouts, read from the
// operand cells after the address (those before `last`): a value in memory
// is read from the address its cell holds. False for a layout not known.
bool place_arguments(const compiler::program& program, const compiler::signature& sig, const uint64_t* fp,
                     const uint32_t* cells, uint32_t last, placing& at) {
  uint32_t k = 1;
  for (uint32_t p : sig.params) {
    if (p >= program.layouts.size()) return false;
    const compiler::layout& l = program.layouts[p];
    const uint32_t taken = operand_words(l);
    const c_passing passing = compiler::classify_c(program, p);
    uint64_t e[2] = {0, 0};
    if (compiler::in_memory(l)) {
      const uint64_t from = k < last ? fp[cells[k]] : 0;
      if (passing.memory) {
        // Passed by value on the stack, every byte.
        const uint64_t count = round_up(l.size, 8) / 8;
        if (at.stacked + count > c_stack_words) {
          at.overflowed = true;
        } else {
          if (from >= null_limit) std::memcpy(at.stack + at.stacked, reinterpret_cast<const void*>(from), l.size);
          at.stacked += static_cast<uint32_t>(count);
        }
      } else {
        if (from >= null_limit) std::memcpy(e, reinterpret_cast<const void*>(from), l.size);
        at.place(passing, e);
      }
    } else if (passing.count != 0) {
      for (uint32_t i = 0; i < taken && i < 2; ++i) e[i] = k + i < last ? fp[cells[k + i]] : 0;
      if (l.kind == lk::floating && l.size == 4) e[0] = single_bits(e[0]);
      at.place(passing, e);
    }
    k += taken;
  }
  return true;
}

// A result C returned in registers, as its cell holds it.
uint64_t result_word(const compiler::layout& result, const c_call_words& words) {
  return word_from_c(result, result.kind == lk::floating ? words.xmm0 : words.rax);
}

// A result in memory that C returned in registers, its eightbytes in the
// order of their classes, copied to the destination.
void result_to_memory(const compiler::layout& result, const c_passing& passing, const c_call_words& words,
                      uint64_t destination) {
  uint64_t e[2] = {0, 0};
  uint32_t integers = 0, vectors = 0;
  const uint64_t integer_results[2] = {words.rax, words.rdx};
  const uint64_t vector_results[2] = {words.xmm0, words.xmm1};
  for (uint32_t i = 0; i < passing.count; ++i)
    e[i] = passing.classes[i] == c_class::sse ? vector_results[vectors++] : integer_results[integers++];
  std::memcpy(reinterpret_cast<void*>(destination), e, std::min<uint64_t>(result.size, 16));
}

}  // namespace

uint64_t single_bits(uint64_t real_bits) {
  double d;
  std::memcpy(&d, &real_bits, 8);
  float f = static_cast<float>(d);
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

uint64_t word_from_c(const compiler::layout& l, uint64_t v) {
  switch (l.kind) {
    case lk::floating: return l.size == 4 ? widen_single(v) : v;
    case lk::boolean: return v & 0xFF;
    case lk::pointer:
    case lk::reference: return v;
    default:
      if (l.size < 8 && l.size != 0) {
        const uint32_t bits = static_cast<uint32_t>(l.size * 8);
        v &= (uint64_t(1) << bits) - 1;
        if (l.kind == lk::signed_ && (v >> (bits - 1)) != 0) v |= ~uint64_t(0) << bits;
      }
      return v;
  }
}

uint64_t widen_single(uint64_t bits) {
  uint32_t b = static_cast<uint32_t>(bits);
  float f;
  std::memcpy(&f, &b, 4);
  double d = f;
  uint64_t out;
  std::memcpy(&out, &d, 8);
  return out;
}

halt interpreter::link_foreign() {
  if (foreign_found) return halt::none;
  foreign_found = true;
  symbols.assign(program->linked.size(), 0);
  for (uint32_t i = 0; i < program->linked.size(); ++i) {
    const compiler::linked& l = program->linked[i];
    std::string_view name = c->checker.name_text(l.name);
    uint64_t symbol = 0;
    if (fit_name(name)) {
      const std::string c_name(name);
      for (const auto& [offered, address] : provided)
        if (offered == c_name) {
          symbol = address;
          break;
        }
      if (symbol == 0 && l.libraries.empty())
        symbol = reinterpret_cast<uint64_t>(platform::find_function(nullptr, c_name.c_str()));
      // The libraries the declaring file imports, in order, each loaded once.
      for (size_t k = 0; symbol == 0 && k < l.libraries.size(); ++k) {
        const std::string& file = l.libraries[k];
        auto known = std::find_if(libraries.begin(), libraries.end(), [&](const auto& e) { return e.first == file; });
        void* handle = nullptr;
        if (known != libraries.end()) {
          handle = known->second;
        } else {
          if (fit_name(file)) handle = platform::open_library(file.c_str());
          libraries.emplace_back(file, handle);
        }
        if (handle != nullptr) symbol = reinterpret_cast<uint64_t>(platform::find_function(handle, c_name.c_str()));
      }
      if (c_name == "mmap") maps_at = symbol;
      if (c_name == "munmap") unmaps_at = symbol;
      if (c_name == "mremap") remaps_at = symbol;
      if (c_name == "write") writes_at = symbol;
    }
    symbols[i] = symbol;
    if (symbol == 0) {
      report_missing(i);
      return halt::foreign_missing;
    }
  }
  return halt::none;
}

void interpreter::report_missing(uint32_t linked) {
  const compiler::linked& l = program->linked[linked];
  trace.clear();
  trace_frame f;
  f.function = std::string(c->checker.name_text(l.name));
  uint32_t file = l.decl != 0 ? c->checker.decl_file(l.decl) : UINT32_MAX;
  if (const analyzer::source* src = l.decl != 0 ? c->checker.source_of(file) : nullptr; src != nullptr) {
    f.path = src->path;
    analyzer::place p = c->checker.line_column(file, c->checker.node_offset(file, c->checker.decl_node(l.decl)));
    f.line = p.line;
    f.column = p.column;
  }
  trace.push_back(std::move(f));
}

// The stubs are written while the memory is writable only, then made
// executable and never written again.
bool interpreter::make_stubs() {
  if (call_stub != 0) return true;
  std::vector<uint8_t> code = call_stub_bytes();
  std::vector<uint64_t> offsets(program->functions.size(), 0);
  // The callback stubs need the memory's address; their sizes do not.
  const size_t callback_size = callback_stub_bytes(0, 0, 0).size();
  uint64_t length = code.size();
  for (uint32_t f = 0; f < program->functions.size(); ++f)
    if (program->functions[f].callback) {
      length = round_up(length, 16);
      offsets[f] = length;
      length += callback_size;
    }
  const uint64_t size = round_up(length, platform::page_size());
  void* memory = platform::map_memory(size, platform::access::read_write);
  if (memory == nullptr) return false;
  uint8_t* at = static_cast<uint8_t*>(memory);
  std::memcpy(at, code.data(), code.size());
  const uint64_t entry = reinterpret_cast<uint64_t>(&machine_callback_entry);
  for (uint32_t f = 0; f < program->functions.size(); ++f)
    if (offsets[f] != 0) {
      std::vector<uint8_t> stub = callback_stub_bytes(reinterpret_cast<uint64_t>(this), f, entry);
      std::memcpy(at + offsets[f], stub.data(), stub.size());
    }
  if (!platform::protect_memory(memory, size, platform::access::read_execute)) {
    platform::unmap_memory(memory, size);
    return false;
  }
  foreign_memory = memory;
  foreign_size = size;
  call_stub = reinterpret_cast<uint64_t>(memory);
  callbacks.assign(program->functions.size(), 0);
  for (uint32_t f = 0; f < program->functions.size(); ++f)
    if (offsets[f] != 0) callbacks[f] = call_stub + offsets[f];
  return true;
}

void interpreter::free_stubs() {
  platform::unmap_memory(foreign_memory, foreign_size);
  foreign_memory = nullptr;
  foreign_size = 0;
  call_stub = 0;
  callbacks.clear();
  for (const auto& [name, handle] : libraries) platform::close_library(handle);
  libraries.clear();
  symbols.clear();
  foreign_found = false;
  maps_at = unmaps_at = remaps_at = writes_at = 0;
}

uint64_t interpreter::callback_address(uint64_t function) {
  if (!make_stubs() || function >= callbacks.size()) return 0;
  return callbacks[function];
}

bool interpreter::in_system_code(uint32_t function, uint64_t pc) {
  if (function != program->init) return in_system_function(function);
  const bytecode& b = program->functions[function].compiled();
  auto after = std::upper_bound(b.lines.begin(), b.lines.end(), pc,
                                [](uint64_t p, const line_mark& m) { return p < m.pc; });
  if (after == b.lines.begin()) return true;
  uint64_t at = std::prev(after)->at;
  if (at == 0) return true;
  const uint32_t file = static_cast<uint32_t>((at >> 32) - 1);
  if (auto known = system_files.find(file); known != system_files.end()) return known->second;
  bool inside = true;
  for (uint32_t d = 1; d < c->checker.decl_count(); ++d)
    if (c->checker.decl_node(d) != 0 && c->checker.decl_file(d) == file) {
      inside = in_system(d);
      break;
    }
  system_files.emplace(file, inside);
  return inside;
}

halt interpreter::call_foreign(uint64_t* fp, const uint32_t* code, uint64_t pc, uint32_t function) {
  const uint32_t* w = code + pc;
  const uint32_t n = w[2];
  const uint32_t* cells = w + 3;
  const uint32_t m = w[3 + n];
  const uint32_t* result_cells = w + 4 + n;
  if (n == 0 || w[1] >= program->signatures.size()) return halt::null_reference;
  const uint64_t address = fp[cells[0]];
  if (address < null_limit) return halt::null_reference;
  const compiler::signature& sig = program->signatures[w[1]];
  if (sig.result >= program->layouts.size()) return halt::unsupported;
  const compiler::layout& result = program->layouts[sig.result];
  const c_passing result_passing = compiler::classify_c(*program, sig.result);
  const bool in_memory = compiler::returned_in_memory(result);
  // The caller's memory for a result in memory is the last operand.
  uint64_t destination = in_memory && n >= 2 ? fp[cells[n - 1]] : 0;
  uint32_t last = in_memory ? n - 1 : n;
  std::vector<uint8_t> scratch;  // a result C writes where the program gave no memory
  if (in_memory && destination < null_limit) {
    scratch.assign(round_up(result.size, 16), 0);
    destination = reinterpret_cast<uint64_t>(scratch.data());
  }

  c_call_words words;
  uint64_t stack[c_stack_words] = {};
  placing at{words, stack};
  words.function = address;
  if (result_passing.memory) words.integers[at.integers++] = destination;
  if (!place_arguments(*program, sig, fp, cells, last, at)) return halt::unsupported;
  // Arguments past the room are never dropped: the call is refused.
  if (at.overflowed) return halt::unsupported;
  words.stack = reinterpret_cast<uint64_t>(stack);
  words.stack_count = at.stacked;
  words.vector_count = at.vectors;

  halt status = halt::none;
  if (!kept_write(words)) {
    if (!make_stubs()) return halt::out_of_memory;
    if (options.checks && !called_c && !in_system_code(function, pc)) called_c = true;
    status = call_c_words(words, pc);
  }
  if (foreign_fault != halt::none) {
    halt h = foreign_fault;
    foreign_fault = halt::none;
    return h;
  }
  if (status != halt::none) return status;
  if (options.checks) note_c_effects(words, fp, cells, n);

  if (in_memory) {
    if (!result_passing.memory) result_to_memory(result, result_passing, words, destination);
    if (options.checks) wrote(destination, result.size);
    return halt::none;
  }
  if (result.kind == lk::empty || m == 0) return halt::none;
  fp[result_cells[0]] = result_word(result, words);
  if (m >= 2 && (result.kind == lk::trait_reference || result.kind == lk::function)) fp[result_cells[1]] = words.rdx;
  return halt::none;
}

// A captured run keeps its console output: a call of `write` to the
// standard output or error gives its count and writes nothing.
bool interpreter::kept_write(c_call_words& words) {
  if (!options.capture || words.function != writes_at || writes_at == 0 ||
      (words.integers[0] != 1 && words.integers[0] != 2))
    return false;
  if (words.integers[2] != 0 && words.integers[1] >= null_limit)
    output.append(reinterpret_cast<const char*>(words.integers[1]), words.integers[2]);
  words.rax = words.integers[2];
  return true;
}

namespace {

struct c_call {
  uint64_t stub;
  c_call_words* words;
};

void call_through_stub(void* context) {
  const auto& call = *static_cast<c_call*>(context);
  reinterpret_cast<void (*)(c_call_words*)>(call.stub)(call.words);
}

}  // namespace

// The turn is given away while C runs, which sees the running strand's
// errno. C runs on the program's behalf, with the program's pointers: a
// fault inside it is the program's access, reported at the call once the
// turn is back. The catch is C's own, so that a fault of C's never unwinds
// the machine's frames while another strand holds the turn.
halt interpreter::call_c_words(c_call_words& words, uint64_t pc) {
  halt status = halt::none;
  machine::strand* own = threads ? strand : nullptr;
  calling_c += 1;
  // While the turn is away, a callback on this thread waits for it too.
  const uint64_t held = held_c;
  const uint64_t outer_site = c_site;
  c_site = pc;
  // The record is another strand's once the turn is given away.
  const int error_before = last_error;
  if (own != nullptr) {
    own->calling_c += 1;
    if (held != 0) held_c = 0;
    pause(*own);
  } else {
    held_c += 1;
  }
  platform::set_error_number(error_before);
  c_call call{call_stub, &words};
  platform::memory_fault fault;
  const bool returned = platform::run_catching_faults(call_through_stub, &call, fault);
  const int error = platform::error_number();
  if (own != nullptr) {
    status = resume(*own);
    own->calling_c -= 1;
    if (held != 0) held_c = held;
  } else {
    held_c -= 1;
  }
  calling_c -= 1;
  c_site = outer_site;
  last_error = error;
  if (!returned) {
    c_faulted = true;
    // A stop another strand made first is the program's end.
    if (status == halt::none) status = halt::invalid_access;
  }
  return status;
}

// With checks: the mappings C made or removed through the functions the
// tracker knows, and the memory it wrote through its arguments.
void interpreter::note_c_effects(const c_call_words& words, const uint64_t* fp, const uint32_t* cells, uint32_t n) {
  const uint64_t address = words.function;
  if (address == maps_at && maps_at != 0 && words.rax != map_failed)
    note_mapping(9, words.integers[0], words.integers[1], words.integers[2], words.rax);
  else if (address == unmaps_at && unmaps_at != 0 && words.rax == 0)
    note_mapping(11, words.integers[0], words.integers[1], 0, 0);
  else if (address == remaps_at && remaps_at != 0 && words.rax != map_failed)
    note_mapping(25, words.integers[0], words.integers[1], words.integers[2], words.rax);
  if (unwritten.tracked())
    for (uint32_t i = 1; i < n; ++i) wrote_through(fp[cells[i]]);
}

}  // namespace machine
