// The machine record: making it for a lowered program, the runs, closing.
#include "machine/machine.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "compiler/bytecode.h"
#include "machine/room.h"
#include "platform/platform.h"

namespace machine {

namespace {

// At least `bytes` of the program's memory, zeroed; running out is a
// fault of the tool, which has not started the program yet.
guarded_memory take_memory(uint64_t bytes) {
  guarded_memory m = guarded_memory::take(bytes);
  if (m.at == nullptr) platform::out_of_memory();
  return m;
}

// Each datum's copy is its bytes and 16 zero bytes, 16-byte aligned.
uint64_t datum_room(const compiler::datum& d) { return (d.bytes.size() + 16 + 15) / 16 * 16; }

}  // namespace

owned_memory& owned_memory::operator=(owned_memory&& o) noexcept {
  if (this != &o) {
    release();
    at = o.at;
    o.at = nullptr;
  }
  return *this;
}

void owned_memory::release() {
  std::free(at);
  at = nullptr;
}

bool call_stack::grow() {
  const size_t wider = data.size() < 32 ? 64 : data.size() * 2;
  if (!fallible([&] { data.resize(wider); })) return false;
  room = data.size();
  return true;
}

interpreter interpreter::new_(compiler::lowerer& l, interpreting options) {
  l.assemble_all();
  interpreter m;
  m.c = &l;
  m.program = &l.program;
  m.options = options;
  m.load();
  m.jit_begin();
  return m;
}

const uint32_t* interpreter::runnable(uint32_t function) const {
  const std::vector<uint32_t>& code = program->functions[function].compiled().code;
  if (code.empty()) return nullptr;
  if (function < own_code_of.size() && own_code_of[function] != no_copy) return own_code[own_code_of[function]].data();
  return code.data();
}

namespace ov = compiler::overflow;

std::optional<product_shape> product_test_at(std::span<const uint32_t> code, uint64_t p) {
  if (p + 4 > code.size() || code[p] != word(bc::mul)) return std::nullopt;
  const uint32_t a_cell = code[p + 2], b_cell = code[p + 3], r_cell = code[p + 1];
  if (a_cell == b_cell || r_cell == a_cell || r_cell == b_cell) return std::nullopt;
  // What each cell the test has reached holds, of the values the table
  // names; none for anything else.
  std::vector<std::pair<uint32_t, std::optional<ov::value>>> cells = {
      {a_cell, ov::value::a}, {b_cell, ov::value::b}, {r_cell, ov::value::r}};
  const auto held_in = [&](uint32_t cell) -> std::optional<ov::value> {
    for (const auto& [c, h] : cells)
      if (c == cell) return h;
    return std::nullopt;
  };
  const auto put = [&](uint32_t cell, std::optional<ov::value> h) {
    for (auto& [c, was] : cells)
      if (c == cell) {
        was = h;
        return;
      }
    cells.emplace_back(cell, h);
  };
  product_shape shape;
  uint32_t others = 0;
  // The cells the test has written so far, by what wrote them last: one
  // of its constants, of the value given, or one of its steps.
  std::vector<std::pair<uint32_t, uint64_t>> written;
  std::vector<uint32_t> stepped;
  const auto forget = [&](uint32_t cell) {
    std::erase_if(written, [&](const auto& w) { return w.first == cell; });
    std::erase(stepped, cell);
  };
  // An operand read as its cell stands: a cell a step of the test wrote
  // would need that step's value, which is not worth a shape.
  const auto other = [&](uint32_t cell) {
    if (std::find(stepped.begin(), stepped.end(), cell) != stepped.end()) return false;
    shape.other[others] = cell;
    shape.keep[others] = ~uint64_t(0);
    for (const auto& [c, v] : written)
      if (c == cell) {
        shape.other[others] = a_cell;
        shape.keep[others] = 0;
        shape.value[others] = v;
      }
    ++others;
    return true;
  };
  uint64_t at = p + 4;
  const auto constants = [&] {
    while (at + 4 <= code.size() && code[at] == word(bc::konst)) {
      forget(code[at + 1]);
      written.emplace_back(code[at + 1], uint64_t(code[at + 2]) | uint64_t(code[at + 3]) << 32);
      put(code[at + 1], std::nullopt);
      at += 4;
    }
  };
  for (uint32_t i = 0; i < std::size(ov::product); ++i) {
    const ov::step& st = ov::product[i];
    constants();
    if (at + 4 > code.size() || code[at] != word(st.opcode)) return std::nullopt;
    const ov::value reads[2] = {st.x, st.y};
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t w = code[at + ov::operand_word(k)];
      if (ov::takes_word(st, k))
        shape.shift = w;
      else if (ov::is_read_in_cell(reads[k]) ? !other(w) : held_in(w) != reads[k])
        return std::nullopt;
    }
    if (st.opcode == bc::divs) shape.quotient_at = static_cast<uint32_t>(at - p);
    shape.made[i] = code[at + 1];
    forget(code[at + 1]);
    stepped.push_back(code[at + 1]);
    put(code[at + 1], st.made);
    at += 4;
  }
  constants();
  if (at + 3 > code.size() || code[at] != word(bc::check) || held_in(code[at + 1]) != ov::value::ok)
    return std::nullopt;
  if (written.size() > std::size(shape.konst_cell)) return std::nullopt;
  for (const auto& [c, v] : written) {
    shape.konst_cell[shape.konsts] = c;
    shape.konst_value[shape.konsts++] = v;
  }
  shape.check_at = static_cast<uint32_t>(at - p);
  return shape;
}

uint32_t sum_test_at(std::span<const uint32_t> code, uint64_t p, uint64_t limit) {
  if (p + 4 > code.size()) return 0;
  const uint32_t op = code[p];
  if (op != word(bc::add) && op != word(bc::add_k) && op != word(bc::sub)) return 0;
  const std::span<const ov::step> steps = op == word(bc::sub) ? std::span(ov::difference) : std::span(ov::sum);
  const uint32_t r_cell = code[p + 1], a_cell = code[p + 2], b_cell = code[p + 3];
  const bool konstant = op == word(bc::add_k);
  // Whether the steps read the operands where the sum left them.
  bool held = a_cell != r_cell && (konstant || b_cell != r_cell);
  uint64_t at = p + 4;
  while (at + 4 <= code.size() && code[at] == word(bc::konst)) {
    if (code[at + 1] == r_cell) return 0;
    if (code[at + 1] == a_cell || (!konstant && code[at + 1] == b_cell)) held = false;
    at += 4;
  }
  const uint64_t checked_at = at + 4 * steps.size();
  if (checked_at + 3 > code.size()) return 0;
  const uint32_t* n = code.data() + at;
  // The cell step `j` makes its value in.
  const auto made_in = [&](size_t j) { return n[4 * j + 1]; };
  const auto made_before = [&](size_t first, size_t last, uint32_t cell) {
    for (size_t j = first; j < last; ++j)
      if (made_in(j) == cell) return true;
    return false;
  };
  // The cell of a value given to the test; none for the constant of an
  // `add_k`.
  const auto given_cell = [&](ov::value v) -> std::optional<uint32_t> {
    if (v == ov::value::a) return a_cell;
    if (v == ov::value::r) return r_cell;
    if (konstant) return std::nullopt;
    return b_cell;
  };
  bool shaped = true, constants_apart = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    const ov::step& st = steps[i];
    const uint32_t* w = n + 4 * i;
    if (w[0] != word(st.opcode)) return 0;
    const ov::value reads[2] = {st.x, st.y};
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t cell = w[ov::operand_word(k)];
      if (ov::takes_word(st, k)) continue;
      if (ov::is_constant(reads[k])) {
        constants_apart = constants_apart && !made_before(0, i, cell);
      } else if (ov::is_given(reads[k])) {
        if (made_before(0, i, cell)) return 0;
      } else {
        size_t j = 0;
        while (steps[j].made != reads[k]) ++j;
        if (cell != made_in(j) || made_before(j + 1, i, cell)) return 0;
      }
    }
    // The step that reads two given values reads their cells, either way
    // round.
    if (ov::is_given(st.x) && ov::is_given(st.y)) {
      const std::optional<uint32_t> x = given_cell(st.x), y = given_cell(st.y);
      const auto one = [&](std::optional<uint32_t> c, uint32_t word) { return !c || *c == word; };
      shaped = shaped && ((one(x, w[2]) && one(y, w[3])) || (one(x, w[3]) && one(y, w[2])));
    }
  }
  if (n[4 * steps.size()] != word(bc::check) || n[4 * steps.size() + 1] != made_in(steps.size() - 1)) return 0;
  const uint32_t tested = word(op == word(bc::add)   ? fused::sum_tested
                               : op == word(bc::sub) ? fused::difference_tested
                                                     : fused::sum_k_tested);
  const uint64_t konsts = (at - p - 4) / 4;
  static_assert(std::size(ov::sum) == std::size(ov::difference));
  std::array<uint32_t, std::size(ov::sum)> cells;
  for (size_t j = 0; j < cells.size(); ++j) cells[j] = made_in(j);
  if (!held || !shaped || !constants_apart || konsts + 1 >= (uint64_t(1) << 24) ||
      !unread_after(code, checked_at + 3, cells, limit))
    return tested;
  return tested | static_cast<uint32_t>(konsts + 1) << 8;
}

uint32_t element_at(std::span<const uint32_t> code, uint64_t p) {
  if (p + 12 > code.size() || code[p] != word(bc::check_ltu_k)) return 0;
  const uint32_t* n = code.data() + p;
  const uint32_t index = n[1], scaled = n[5], sum = n[9];
  const bool scales = n[4] == word(bc::shl_k) || n[4] == word(bc::mul_k);
  const bool adds = n[8] == word(bc::add) && (n[10] == scaled) != (n[11] == scaled);
  if (!scales || n[6] != index || !adds) return 0;
  const uint64_t by = bc_constant(n[7]);
  const uint64_t size = n[4] == word(bc::shl_k) ? (by < 24 ? uint64_t(1) << by : 0) : by;
  if (size == 0 || size >= element_sizes) return 0;
  const uint32_t sized = static_cast<uint32_t>(size) << 8;
  if (p + 16 > code.size()) return word(fused::element_addressed) | sized;
  const bool reads = n[12] == word(bc::load_i64) && n[14] == sum;
  const bool writes = n[12] == word(bc::store_64) && n[13] == sum;
  return word(reads || writes ? fused::element_reached : fused::element_addressed) | sized;
}

bool unread_after(std::span<const uint32_t> code, uint64_t p, std::span<const uint32_t> cells, uint64_t limit) {
  std::vector<uint32_t> open;
  for (uint32_t c : cells) {
    if (uint64_t(c) * 8 + 8 > limit) return false;
    if (std::find(open.begin(), open.end(), c) == open.end()) open.push_back(c);
  }
  const auto read = [&](uint32_t c) { return std::find(open.begin(), open.end(), c) != open.end(); };
  for (uint32_t n = 0; n < 64 && !open.empty(); ++n) {
    if (p >= code.size() || code[p] >= bc_count) return false;
    const uint32_t op = code[p];
    if (op == word(bc::ret)) {
      if (p + 2 > code.size() || p + 2 + code[p + 1] > code.size()) return false;
      for (uint32_t k = 0; k < code[p + 1]; ++k)
        if (read(code[p + 2 + k])) return false;
      return true;
    }
    // What may stop the machine leaves the cells unread when it does. A
    // jump or a call may let another thread run, whose exit keeps this
    // frame's words as they stand for the leak report: the way ends there.
    const bool stops = op == word(bc::check) || op == word(bc::check_ltu) || op == word(bc::check_ltu_k) ||
                       op == word(bc::divs) || op == word(bc::divu) || op == word(bc::rems) || op == word(bc::remu);
    const bc_info& i = info_of(op);
    if ((!has_trait(op, bc_trait::computes) && !stops) || i.group_count != 0 || p + i.length > code.size())
      return false;
    for (uint8_t k = 0; k < i.cell_count; ++k)
      if (!i.cells[k].role.writes && read(code[p + i.cells[k].at])) return false;
    for (uint8_t k = 0; k < i.cell_count; ++k)
      if (i.cells[k].role.writes) std::erase(open, code[p + i.cells[k].at]);
    p += i.length;
  }
  return open.empty();
}

const uint32_t* interpreter::look_at_code(uint32_t function) {
  if (function < own_code_of.size()) own_code_of[function] = no_copy;
  const std::vector<uint32_t>& code = program->functions[function].compiled().code;
  if (code.empty()) return nullptr;
  // Cells below this offset are the function's own, out of reach of any
  // address: only its instructions read them.
  const uint64_t limit = program->functions[function].compiled().cells;
  std::vector<uint32_t> copy;
  for (uint64_t p = 0; p < code.size(); p += op_width(code, p)) {
    // Checked code never runs compiled, so only the interpreter reads the
    // copy, and the test's steps keep their places.
    if (options.checks && products.size() < (uint64_t(1) << 24)) {
      if (std::optional<product_shape> shape = product_test_at(code, p)) {
        // The constants are written either way, and last.
        std::vector<uint32_t> made(std::begin(shape->made), std::end(shape->made));
        for (uint32_t k = 0; k < shape->konsts; ++k) std::erase(made, shape->konst_cell[k]);
        shape->keeps = !unread_after(code, p + shape->check_at + 3, made, limit);
        if (copy.empty()) copy = code;
        copy[p] = word(fused::product_tested) | static_cast<uint32_t>(products.size()) << 8;
        products.push_back(*shape);
        continue;
      }
    }
    if (const uint32_t tested = options.checks ? sum_test_at(code, p, limit) : 0) {
      if (copy.empty()) copy = code;
      copy[p] = tested;
      // The `bxor` is the same either way round: the test finds the other
      // cell of an `add_k` first in its second `bxor`, after the constants.
      const uint64_t other = p + 4 * (tested >> 8) + 6;
      if ((tested & 0xff) == word(fused::sum_k_tested) && tested >> 8 != 0 && copy[other] == copy[p + 1])
        std::swap(copy[other], copy[other + 1]);
      continue;
    }
    // Every step of the reach keeps its words, so code that jumps to one
    // of the later steps runs them one by one.
    if (const uint32_t element = element_at(code, p)) {
      if (copy.empty()) copy = code;
      copy[p] = element;
      // The sum is the same either way round: with the base first, the
      // reach finds it without asking which operand is the offset.
      if (copy[p + 10] == copy[p + 5]) std::swap(copy[p + 10], copy[p + 11]);
      continue;
    }
    if (code[p] < bc_count) continue;
    if (copy.empty()) copy = code;
    // Still no opcode the machine has, and still one word long; nor one of
    // the fused words.
    copy[p] = word(fused::no_opcode);
  }
  if (copy.empty()) return code.data();
  if (own_code_of.size() <= function) own_code_of.resize(function + 1, no_copy);
  own_code_of[function] = static_cast<uint32_t>(own_code.size());
  own_code.push_back(std::move(copy));
  return own_code.back().data();
}

routine interpreter::routine_of(uint32_t function) {
  const bytecode& b = program->functions[function].compiled();
  routine r;
  r.params = static_cast<uint32_t>(params.size());
  r.count = static_cast<uint32_t>(b.params.size());
  params.insert(params.end(), b.params.begin(), b.params.end());
  r.code = look_at_code(function);
  r.frame = b.frame;
  r.cells = b.cells;
  r.zeroed = b.zeroed;
  r.env = b.env;
  r.returned = b.returned;
  r.closure = program->functions[function].closure;
  r.library = declared_in_libraries(function);
  uint64_t words = 0;
  for (const param_slot& s : b.params) {
    if (s.memory || s.offset != words * 8) {
      words = no_plain;
      break;
    }
    words += s.words;
  }
  r.plain = words < no_plain ? static_cast<uint32_t>(words) : no_plain;
  return r;
}

void interpreter::load() {
  routines.clear();
  params.clear();
  routines.reserve(program->functions.size());
  unready.clear();
  for (uint32_t f = 0; f < program->functions.size(); ++f) {
    routines.push_back(routine_of(f));
    if (!program->functions[f].compiled().done) unready.push_back(f);
  }
  ready.assign(c->evaluations.size(), false);

  // The stack, the globals and the data are the program's memory: what
  // lies past each is a page nothing may touch, never the tool's heap.
  uint64_t size = (options.stack == 0 ? default_stack : options.stack) / 8 * 8;
  stack_memory = take_memory(size);
  stack = static_cast<uint64_t*>(stack_memory.at);
  stack_end = stack + size / 8;
  top = stack;

  globals_room = program->globals + 8;
  if (options.evaluating && globals_room < evaluating_globals) globals_room = evaluating_globals;
  globals_memory = take_memory(globals_room);
  globals = static_cast<uint8_t*>(globals_memory.at);

  budget = evaluation_budget;

  data_memory.clear();
  data.clear();
  uint64_t data_bytes = 0;
  for (const compiler::datum& d : program->data) data_bytes += datum_room(d);
  data_block = data_bytes == 0 ? guarded_memory{} : take_memory(data_bytes);
  uint8_t* next = static_cast<uint8_t*>(data_block.at);
  for (const compiler::datum& d : program->data) {
    uint8_t* at = next;
    next += datum_room(d);
    if (!d.bytes.empty()) std::memcpy(at, d.bytes.data(), d.bytes.size());
    data.push_back(at);
    if (options.evaluating) spans[reinterpret_cast<uint64_t>(at)] = reinterpret_cast<uint64_t>(at) + d.bytes.size();
    if (options.checks) add_data_run(reinterpret_cast<uint64_t>(at), d.bytes.size());
  }
  calls_c = !program->linked.empty();
  called_c = false;
  for (const compiler::function& f : program->functions)
    if (f.callback) calls_c = called_c = true;
  for (const compiler::linked& l : program->linked)
    if (!in_system(l.decl)) called_c = true;

  // Every datum is in place before any address is written into another.
  for (size_t i = 0; i < program->data.size(); ++i)
    for (const compiler::relocation& r : program->data[i].relocations) {
      if (r.target >= data.size() || r.at + 8 > program->data[i].bytes.size() + 16) continue;
      uint64_t address = reinterpret_cast<uint64_t>(data[r.target]) + r.addend;
      std::memcpy(data[i] + r.at, &address, 8);
    }
}

halt interpreter::invoke(uint32_t function, std::span<const uint64_t> words) {
  if (function >= routines.size() || routines[function].code == nullptr) return halt::unsupported;
  const routine& r = routines[function];
  if (r.frame / 8 > static_cast<uint64_t>(stack_end - stack)) return halt::stack_overflow;
  machine_thread = platform::thread_id();
  std::memset(stack, 0, r.frame);
  for (size_t k = 0; k < words.size() && k < r.frame / 8; ++k) stack[k] = words[k];
  calls.used = 0;
  depth = 0;
  if (!calls.append({function, stack, 0, 0, no_results, 0})) return halt::out_of_memory;
  top = stack + r.frame / 8;
  return run_caught(0);
}

halt interpreter::begin() {
  trace.clear();
  fault_text.clear();
  status = 0;
  if (halt h = link_foreign(); h != halt::none) return h;
  std::memset(globals, 0, program->globals);
  if (!program->preset.empty())
    std::memcpy(globals, program->preset.data(), std::min<uint64_t>(program->preset.size(), globals_room));
  budget = options.steps;
  if (program->init == compiler::no_id) return halt::none;
  return invoke(program->init, {});
}

halt interpreter::run(std::span<const std::string_view> arguments) {
  if (program->main == compiler::no_id) {
    trace.clear();
    return halt::no_main;
  }
  if (halt h = begin(); h != halt::none) return h;
  budget = options.steps;
  std::vector<uint64_t> pieces;
  std::vector<uint64_t> words;
  if (program->main < routines.size() && routines[program->main].count == 1) {
    for (std::string_view a : arguments) {
      pieces.push_back(reinterpret_cast<uint64_t>(a.data()));
      pieces.push_back(a.size());
    }
    words.push_back(pieces.empty() ? 0 : reinterpret_cast<uint64_t>(pieces.data()));
    words.push_back(arguments.size());
    if (options.checks && !arguments.empty()) {
      add_data_run(reinterpret_cast<uint64_t>(pieces.data()), 16 * arguments.size());
      for (std::string_view a : arguments) add_data_run(reinterpret_cast<uint64_t>(a.data()), a.size());
    }
  }
  halt h = end_threads(invoke(program->main, words));
  if (calls_c) platform::flush_c_streams(!c_faulted);
  return h;
}

void interpreter::close() {
  // Strands still running wait for a turn that never comes again, and one
  // may still be inside a system call on memory of the program: nothing
  // they may use is given back, the stacks, heap, globals and data
  // included.
  if (threads) {
    jit_end();
    static_cast<void>(threads.release());
    stack_memory.leave();
    globals_memory.leave();
    data_block.leave();
    for (owned_memory& d : data_memory) d.leave();
    environ_memory.leave();
    heap.leave();
    blocks.clear();
    released.clear();
    released_sizes.clear();
    released_from = released_bytes = 0;
    return;
  }
  // C may still hold a callback's address or a library's memory only
  // while strands run; none do here.
  free_stubs();
  for (int number = 0; number < 64; ++number)
    if ((changed >> number) & 1) platform::signal_put_back(number);
  changed = watched = came = pending = 0;
  // Every block, live or held back, goes with the heap's mappings.
  heap.close();
  blocks.clear();
  spans.clear();
  ready.clear();
  unready.clear();
  kept.clear();
  ended.clear();
  released.clear();
  released_sizes.clear();
  released_from = released_bytes = 0;
  pages.clear();
  reached.fill({});
  unwritten.clear();
  framed_unwritten = false;
  mapped.clear();
  unmapped.clear();
  data_runs.clear();
  races.close();
  environ_memory.release();
  environ = 0;
  texts.clear();
  depth = 0;
  data.clear();
  data_memory.clear();
  data_block.release();
  stack_memory.release();
  stack = stack_end = top = nullptr;
  globals_memory.release();
  globals = nullptr;
  jit_end();
  routines.clear();
  params.clear();
  calls = call_stack{};
}

// Asked at every checked allocation, so answered from the routine where
// there is one.
bool interpreter::in_libraries(uint32_t function) const {
  if (function < routines.size()) return routines[function].library;
  return declared_in_libraries(function);
}

bool interpreter::declared_in_libraries(uint32_t function) const {
  if (function >= program->functions.size()) return false;
  const compiler::function& f = program->functions[function];
  uint32_t decl = f.decl != 0 ? f.decl : f.outer;
  return decl != 0 && c->in_std(decl);
}

}  // namespace machine
