#include "native/native/driver.h"

#include <algorithm>
#include <charconv>

#include "compiler/lowerer.h"
#include "native/native/tables.h"
#include "platform/heap.h"

namespace native {

namespace {

constexpr std::string_view no_main = "Program has no `main` function.";
constexpr std::string_view no_runtime =
    "The program has no runtime: no `runtime` folder is beside the compiler or above it.";
constexpr std::string_view no_library =
    "An executable finds a C function in a library its file names with `extern import`, and this file names none.";

void append_number(std::string& text, uint64_t n) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

std::string missing_text(const helper_row& row) {
  std::string text = "Declare `runtime::";
  text += row.name;
  text += "`, taking ";
  append_number(text, row.params);
  text += " parameters.";
  return text;
}

}  // namespace

building::building(compiler::lowerer& lowered, const build_options& o) : c(lowered), options(o) {
  text.logging = false;
  text.avx = false;
  helpers.fill(compiler::no_id);
  stack = stack_size(options.stack);
}

uint64_t building::words(uint64_t n) {
  rodata.pad_to(8);
  uint64_t at = rodata.length();
  rodata.bytes.resize(at + 8 * n, 0);
  return at;
}

void building::problem_at(uint32_t decl, std::string_view what) {
  const compiler::checked& q = c.checker;
  const uint32_t file = q.decl_file(decl);
  const analyzer::place at = q.line_column(file, q.node_offset(file, q.decl_node(decl)));
  std::string line(q.file_path(file));
  line += ':';
  append_number(line, at.line);
  line += ':';
  append_number(line, at.column);
  line += ": ";
  line += what;
  problems.push_back(std::move(line));
}

amd64::mem building::own_word(uint32_t n) {
  const int32_t disp = word_offset(n);
  if (!options.windows) return amd64::own(disp);
  // The main thread's spare word holds the GS-relative offset of the slot
  // that points at each thread's own state.
  text.load(8, false, amd64::rcx, main_word(state_word::spare_word));
  text.load(8, false, amd64::rcx, amd64::mem{amd64::rcx, amd64::none, 1, 0, true});
  return amd64::at(amd64::rcx, disp);
}

void building::problem_in(uint32_t f, std::string_view what) {
  const compiler::function& fn = c.program.functions[f];
  if (fn.decl != 0) {
    problem_at(fn.decl, what);
    return;
  }
  const compiler::checked& q = c.checker;
  const analyzer::place at = q.line_column(fn.file, fn.offset);
  std::string line(q.file_path(fn.file));
  line += ':';
  append_number(line, at.line);
  line += ':';
  append_number(line, at.column);
  line += ": ";
  line += what;
  problems.push_back(std::move(line));
}

bool building::in_runtime(uint32_t decl) const {
  if (decl == 0) return false;
  compiler::checked& q = c.checker;
  const uint32_t module = q.decl_module(decl);
  return module != 0 && q.module_parent(module) == 0 && q.module_name(module) == q.intern("runtime");
}

void building::lay_out_variables() {
  for (uint32_t f = 0; f < c.program.functions.size(); f++) {
    // Laying out may add layouts and so move the function table: index afresh.
    for (uint32_t v = 0; v < c.program.functions[f].body.variables.size(); v++) {
      const uint32_t kind = c.program.functions[f].body.variables[v].kind;
      const uint32_t layout = c.layout_of(kind);
      c.program.functions[f].body.variables[v].layout = layout;
    }
  }
  // The map's order is no order: the slots, then the declarations give one.
  std::vector<std::pair<uint64_t, uint32_t>> slots_of;
  for (const auto& [decl, offset] : c.global_ids) slots_of.emplace_back(offset, decl);
  std::sort(slots_of.begin(), slots_of.end());
  compiler::checked& q = c.checker;
  for (const auto& [offset, decl] : slots_of) {
    const uint32_t file = q.decl_file(decl);
    debug.globals.push_back({.name = q.decl_name(decl),
                             .at = (uint64_t(file) + 1) << 32 | q.node_offset(file, q.decl_node(decl)),
                             .layout = c.layout_of(q.decl_type(decl)),
                             .offset = offset});
  }
}

// Looks up the required functions in the `runtime` module, every one of
// them, so that each missing one is told.
void building::find_runtime() {
  compiler::checked& q = c.checker;
  const uint32_t module = q.module_child(0, q.intern("runtime"));
  if (module == 0) {
    problem(no_runtime);
    return;
  }
  auto find = [&](const helper_row& row) {
    const uint32_t decl = q.module_decl(module, q.intern(row.name));
    if (decl != 0) q.resolve(decl);
    if (decl == 0 || q.decl_kind(decl) != analyzer::dk::function) {
      problems.push_back(missing_text(row));
      return compiler::no_id;
    }
    return c.function_of(decl, 0);
  };
  for (uint32_t h = 0; h < helper_count; h++) helpers[h] = find(helper_rows[h]);
  if (options.windows) system_start_function = find(system_start_row);
}

// Marks the C functions whose address some kept code takes; each needs an
// import word and so a library to be found in. The program's own C
// functions decide whether a Linux executable is linked with C libraries;
// the runtime's (the C library's thread start) come along only then, and
// are otherwise known to be absent (address 0).
void building::mark_linked() {
  const compiler::program& p = c.program;
  slots.assign(p.linked.size(), no_slot);
  // The C functions each lowered body takes the address of, walked on the
  // crew; which of them count is settled here, in function order.
  const compiler::body_lists taken = c.gather_bodies([&](uint32_t f, std::vector<uint32_t>& into) {
    const compiler::function& fn = p.functions[f];
    if (!fn.lowered) return;
    fn.body.each_reference([&](uint32_t, compiler::intermediate::op kind, uint32_t aux) {
      if (kind == compiler::intermediate::op::c_address) into.push_back(aux);
    });
  });
  auto mark = [&](bool of_runtime) {
    bool any = false;
    for (uint32_t f = 0; f < p.functions.size(); f++) {
      if (runtime[f] != of_runtime) continue;
      for (uint32_t l : taken.of(f)) {
        if (l >= slots.size()) continue;
        if (slots[l] == no_slot) slots[l] = 0;
        any = true;
      }
    }
    return any;
  };
  if (mark(false) || options.windows) mark(true);
  for (uint32_t l = 0; l < p.linked.size(); l++) {
    if (slots[l] == no_slot) continue;
    if (p.linked[l].library.empty()) {
      slots[l] = no_slot;
      problem_at(p.linked[l].decl, no_library);
      continue;
    }
    slots[l] = static_cast<uint32_t>(linked_count++);
  }
  dynamic = linked_count != 0;
}

void building::prepare() {
  compiler::program& p = c.program;
  if (p.main == compiler::no_id) {
    problem(no_main);
    return;
  }
  find_runtime();
  if (!problems.empty()) return;
  for (uint32_t h : helpers) p.functions[h].taken = true;
  if (options.windows) p.functions[system_start_function].taken = true;
  // The runtime functions may make retraits of their own, whose adapters
  // are lowered like any other function.
  c.drain();
  c.fill_retraits();
  c.drain();
  // Everything is lowered: the nodes' results are read no more, nor the
  // syntax but for the places of declarations, and the optimizer's tables
  // need the room they held.
  c.checker.release_results();
  c.checker.release_syntax();
  c.optimize();
  c.drop_unreached_functions();
  // What the optimizer left unreached, mostly callees copied into their
  // only caller, is neither selected nor copied any more: its code goes
  // before selection needs room.
  for (compiler::function& f : p.functions)
    if (!f.lowered) f.body.release_code();
  // An optimized build on several threads optimized on heaps of their own:
  // the room the lowered bodies left in the heap they were lowered in,
  // copied into those heaps as they grew, serves no other thread, so its
  // pages go back before selection takes fresh ones.
  if (c.options.level >= 1 && options.threads > 1) platform::give_back_free_pages();
  problems.insert(problems.end(), c.problems.begin(), c.problems.end());
  runtime.assign(p.functions.size(), false);
  for (uint32_t f = 0; f < p.functions.size(); f++) runtime[f] = in_runtime(p.functions[f].decl);
  mark_linked();
}

// The addresses of `.data` and `.text`, once `.rodata` holds its tables.
void building::place_sections() {
  data_base = round_up(rodata_base + rodata.length(), 4096);
  globals = data_base + state_bytes;
  got = globals + round_up(c.program.globals, 8);
  data_size = (got - data_base) + 8 * (options.windows ? import_words : linked_count);
  text_base = round_up(data_base + data_size, 4096);
  if (options.windows) relocate_imports();
  image_at = rodata_base + image_address;
  rodata.set_u64(image_address + 8 * uint64_t(header::state), data_base);
  rodata.set_u64(image_address + 8 * uint64_t(header::globals), globals);
  // Each relocation fills the offset-table word of its slot.
  if (!options.windows)
    for (uint64_t s = 0; s < linked_count; s++) rodata.set_u64(relocations + 24 * s, got + 8 * s);
}

built build_executable(compiler::lowerer& c, const build_options& options) {
  building b(c, options);
  b.prepare();
  built out;
  if (!b.problems.empty()) {
    out.problems = std::move(b.problems);
    return out;
  }
  b.rodata_base = rodata_base_of(options.windows, b.dynamic);
  b.image();
  // What follows the tables: the import directory of a Windows image or the
  // dynamic-linking records of a Linux one, then the code.
  if (options.windows) {
    b.imports();
  } else if (b.dynamic) {
    b.dynamic_records();
  }
  b.place_sections();
  if (options.debug) b.lay_out_variables();
  // The shared routines open the code, so that the trap routine is at 0;
  // the process entry follows them, then every function.
  b.shared_code();
  if (!b.problems.empty()) {
    out.problems = std::move(b.problems);
    return out;
  }
  // The runtime of a dynamic Linux executable starts threads through the C
  // library; a Windows one starts them by CreateThread.
  if (options.windows) {
    b.entry_windows();
  } else {
    if (b.dynamic) b.rodata.set_u64(b.image_address + 8 * uint64_t(header::spare_image), b.text_base + b.c_starter);
    b.entry();
  }
  const uint32_t n = uint32_t(c.program.functions.size());
  b.starts.assign(n, 0);
  b.ends.assign(n, 0);
  b.row_first.assign(size_t(n) + 1, 0);
  if (options.debug || options.windows) {
    for (std::vector<uint32_t>* v : {&b.debug.bodies, &b.debug.opened, &b.debug.saves, &b.debug.saved_at, &b.debug.frames}) v->assign(n, 0);
  }
  if (options.debug) {
    b.debug.return_first.assign(size_t(n) + 1, 0);
    b.debug.variable_first.assign(size_t(n) + 1, 0);
  }
  // The code and its line rows grow with the instructions: sized from them
  // up front, they are not copied as they grow, nor held twice meanwhile.
  uint64_t instructions = 0;
  for (const compiler::function& fn : c.program.functions)
    if (fn.lowered) instructions += fn.body.instruction_count();
  b.text.bytes.reserve(b.text.length() + code_per_instruction * instructions);
  b.start_lines(instructions);
  b.make_view();
  b.select_all(n);
  // The intermediate code went function by function as it was selected;
  // what comes after takes its large buffers from fresh mappings, so the
  // heap pages it left free would only stand idle.
  platform::give_back_free_pages();
  b.row_first[n] = uint32_t(b.rows.size());
  if (options.debug) {
    b.debug.return_first[n] = uint32_t(b.debug.returns.size());
    b.debug.variable_first[n] = uint32_t(b.debug.variables.size());
  }
  b.adapters();
  b.entries.assign(n, 0);
  for (uint32_t f = 0; f < n; f++)
    if (b.callback_slots[f] != no_slot) b.entries[f] = b.callback_entry(f);
  std::vector<uint64_t> targets = b.starts;
  targets.insert(targets.end(), b.framed.begin(), b.framed.end());
  b.calls.resolve(b.text, std::span<const uint64_t>(targets));
  b.seal_code();
  b.late_base = round_up(b.text_base + b.text.length(), 4096);
  b.places();
  if (b.problems.empty()) b.write();
  out.problems = std::move(b.problems);
  return out;
}

}  // namespace native
