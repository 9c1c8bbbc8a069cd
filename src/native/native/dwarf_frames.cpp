// The line-number program of each function, the line table's header, and
// the call frames: one CIE for the one frame shape of generated code, an
// FDE per function with code and one for the trap routine.
#include <algorithm>

#include "binary/dwarf/frames.h"
#include "compiler/lowerer.h"
#include "native/native/dwarf.h"
#include "native/native/places.h"

namespace native {

namespace {

uint32_t entry(const std::vector<uint32_t>& v, uint32_t i) { return i < v.size() ? v[i] : 0; }

}  // namespace

void dwarf_writer::line_program(uint32_t f) {
  const described_function& fn = d.functions[f];
  program.begin(b.text_base + fn.start);
  const uint32_t body = entry(b.debug.bodies, f);
  const uint32_t first = entry(b.row_first, f), last = std::max(first, entry(b.row_first, f + 1));
  bool marked = false;
  auto row = [&](const source_place& at, uint64_t offset) {
    const bool prologue_end = !marked && body != 0 && body <= offset;
    marked = marked || prologue_end;
    program.row(file(at.file), at.line, at.column, offset, prologue_end);
  };
  // Where the code of an inline site first begins, the line of its call
  // comes first, outermost call first: a breakpoint on the call's line
  // stops before the inlined code runs, and stepping enters it.
  std::vector<bool> entered(fn.site_count + 1, false);
  std::vector<uint32_t> chain;
  const uint32_t end = std::min<uint64_t>(last, b.rows.size());
  for (uint32_t r = first; r < end; r++) {
    const line_row& here = b.rows[r];
    // A row that the next one replaces at the same offset describes no
    // code: a debugger would take it for a place of its line.
    if (r + 1 < end && b.rows[r + 1].offset == here.offset) continue;
    chain.clear();
    for (uint32_t s = here.site; s != 0 && s <= fn.site_count && !entered[s]; s = d.site(f, s).parent) {
      chain.push_back(s);
      entered[s] = true;
      if (d.site(f, s).parent >= s) break;
    }
    for (size_t k = chain.size(); k-- > 0;) row(d.site(f, chain[k]).call, here.offset);
    uint32_t unit = 0;
    const analyzer::place at = b.source_of(f, here.at, unit);
    row({unit, at.line, at.column}, here.offset);
  }
  program.end(fn.length);
}

void dwarf_writer::line_table(std::string_view directory) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (uint32_t unit : files) paths.emplace_back(b.c.checker.file_path(unit));
  dwarf::write_line_table(lines, directory, paths, line_strings, program.bytes.bytes);
}

void dwarf_writer::cie() {
  const uint64_t at = dwarf::begin_cie(frame);
  dwarf::cfa_def_cfa(frame, dwarf_rsp, 8);
  dwarf::cfa_offset(frame, dwarf_return, 1);
  dwarf::end_entry(frame, at);
}

void frame_rules(binary::writer& w, uint64_t& at, uint64_t pushed, uint64_t framed) {
  dwarf::cfa_advance(w, at, pushed);
  dwarf::cfa_def_cfa_offset(w, 16);
  dwarf::cfa_offset(w, dwarf_rbp, 2);
  dwarf::cfa_advance(w, at, framed);
  dwarf::cfa_def_cfa_register(w, dwarf_rbp);
}

uint64_t dwarf_writer::frame_setup(uint32_t f) const {
  // Past an early exit or a version's feature test, as selection noted.
  const uint32_t opened = entry(b.debug.opened, f);
  if (opened != 0) return opened;
  if (lowered().functions[f].version == 0) return 0;
  // push rbp; mov rbp, rsp
  static constexpr uint8_t setup[] = {0x55, 0x48, 0x89, 0xE5};
  const std::span<const uint8_t> code = b.text.bytes;
  const uint64_t start = b.starts[f], end = std::min<uint64_t>(b.ends[f], code.size());
  for (uint64_t k = start; k + sizeof setup <= end && k < start + 64; k++)
    if (std::equal(std::begin(setup), std::end(setup), code.begin() + k)) return k - start;
  return 0;
}

void dwarf_writer::function_frame(uint32_t f) {
  const debugging& d = b.debug;
  const uint64_t at_entry = dwarf::begin_fde(frame, 0, b.text_base + b.starts[f], b.ends[f] - b.starts[f]);
  uint64_t at = 0;
  // A thread's first frame has no caller: a backtrace ends there, as it
  // ends at the C library's thread start.
  if (f == b.helper_of(helper::thread_main)) dwarf::cfa_undefined(frame, dwarf_return);
  const uint64_t setup = frame_setup(f);
  frame_rules(frame, at, setup + 1, setup + 4);
  const uint32_t saves = entry(d.saves, f);
  if (saves != 0) {
    dwarf::cfa_advance(frame, at, entry(d.saved_at, f));
    uint64_t k = 3;
    for (amd64::reg r : kept_registers)
      if (saves & (1u << r)) dwarf::cfa_offset(frame, dwarf_register(r), k++);
  }
  const uint32_t first = entry(d.return_first, f), last = std::max(first, entry(d.return_first, f + 1));
  for (uint32_t j = first; j < last && j < d.returns.size(); j++) {
    dwarf::cfa_advance(frame, at, d.returns[j]);
    dwarf::cfa_remember_state(frame);
    dwarf::cfa_def_cfa(frame, dwarf_rsp, 8);
    dwarf::cfa_same_value(frame, dwarf_rbp);
    for (amd64::reg r : kept_registers)
      if (saves & (1u << r)) dwarf::cfa_same_value(frame, dwarf_register(r));
    dwarf::cfa_advance(frame, at, uint64_t(d.returns[j]) + (j < d.return_bytes.size() ? d.return_bytes[j] : 0));
    dwarf::cfa_restore_state(frame);
  }
  dwarf::end_entry(frame, at_entry);
}

void dwarf_writer::trap_frame() {
  const uint64_t at_entry = dwarf::begin_fde(frame, 0, b.text_base + b.trap_stub, b.faults - b.trap_stub);
  uint64_t at = 0;
  frame_rules(frame, at, b.trap_framed - b.trap_stub, b.trap_based - b.trap_stub);
  dwarf::end_entry(frame, at_entry);
}

}  // namespace native
