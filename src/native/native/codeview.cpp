// The program database of a build: the program module (procedures, their
// frames, variables and inline sites, the line subsections), the linker
// module of the executable's sections, the contributions and the publics;
// then the file, and the executable's CodeView record stamped with its GUID.
#include "native/native/codeview.h"

#include <algorithm>

#include "binary/pe/debug.h"
#include "compiler/lowerer.h"
#include "native/native/output.h"

namespace native {

namespace {


// Marks a file that has no checksum entry yet. 0 cannot serve, because it is the id of the first
// file entered.
constexpr uint32_t unnumbered = 0xFFFFFFFFu;
// Taken off absolute addresses to give the image-relative ones that section headers hold. It has
// to match the base the executable is linked at, or the code section is not found.
constexpr uint64_t image_base = 0x400000;
constexpr uint32_t program_module = 1;
constexpr uint16_t amd64_code = 0xD0;
constexpr uint32_t language_code = 1, language_linker = 7;
constexpr std::string_view producer = "quorel", linker_module = "* Linker *";
constexpr uint32_t scn_discardable = 0x2000000;
// Within these 40 bytes the code reads the virtual size at 8, the virtual address at 12 and the
// characteristics at 36.
constexpr uint64_t section_header = 40;
// A code range stores its length in 16 bits, so a longer one has to be told in pieces.
constexpr uint64_t longest_piece = 0xFFFF;
// The registers whose pushes follow the frame pointer's: rbx, r12 to r15.
constexpr uint32_t pushed_saves = 1u << 3 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15;
// Room for the last operations of an annotation program: a file, a line
// and an offset change, then the closing length.
constexpr uint64_t annotation_reserve = 24;

// Little-endian, with no bounds check here: the caller makes sure that four bytes from `at` are
// within the span.
uint32_t read_u32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t read_u16(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Lets a per-function table be shorter than the function list: a missing entry reads as
// `otherwise`, by default zero.
template <typename T>
T entry_or(const std::vector<T>& v, uint64_t i, T otherwise = T{}) {
  return i < v.size() ? v[i] : otherwise;
}

// The bounds of function f's entries in a list grouped by function.
std::pair<uint32_t, uint32_t> span_of(const std::vector<uint32_t>& first, uint32_t f, uint64_t total) {
  // `first` has one entry more than there are functions. With {0, 3, 3, 7}, function 0 has entries
  // 0 to 2, function 1 none, function 2 entries 3 to 6, and function 3 gets the empty {0, 0}. The
  // sum is made in 64 bits so that the largest f does not wrap to 0.
  if (uint64_t(f) + 1 >= first.size()) return {0, 0};
  const uint32_t from = first[f], to = first[f + 1];
  if (from > to || to > total) return {0, 0};
  return {from, to};
}

// The 24 bits of a line entry's line and the 16 of its column: larger
// values are written as the largest, not cut to their low bits.
uint32_t line_field(uint32_t line) { return std::min<uint32_t>(line, 0xFFFFFF); }
uint16_t column_field(uint32_t column) { return uint16_t(std::min<uint32_t>(column, 0xFFFF)); }

// One line entry before grouping: the offset counts from the function's start, and the file is the
// id given by checksum(), not the checker's file number.
struct code_line {
  uint64_t offset = 0;
  uint32_t file = 0;
  uint32_t line = 0;
  uint32_t column = 0;
};

}  // namespace

codeview_writer::codeview_writer(const building& built, const description& described, std::string_view folder)
    : b(built), d(described), directory(folder) {
  file.age = 1;
  // The signature of the C13 format, which opens a module's symbols and so precedes every record;
  // the linker module writes the same one.
  symbols.bytes.u32(4);
  file_at.assign(b.c.checker.file_count(), unnumbered);
  // 0 stands for a function that has no inlinee id yet; inlinee() fills these in on demand.
  ids.assign(b.c.program.functions.size(), 0);
  complete.assign(d.types.size(), 0);
  declared.assign(complete.size(), 0);
  in_progress.assign(complete.size(), 0);
}

// Enters a file at its first use and answers from file_at afterwards, so `paths` holds one entry
// per file number in order of first use. That order matters: describe_pdb names the program module
// after paths[0].
uint32_t codeview_writer::checksum(uint32_t number) {
  if (number >= file_at.size()) file_at.resize(uint64_t(number) + 1, unnumbered);
  if (file_at[number] != unnumbered) return file_at[number];
  const std::string_view path = b.c.checker.file_path(number);
  std::string used;
  if (pdb::is_absolute(path)) {
    used = path;
  } else {
    used = directory;
    used += '/';
    used += path;
  }
  const uint32_t name = file.names.offset_of(used);
  paths.push_back(std::move(used));
  return file_at[number] = checksums.file(name);
}

// Takes offsets from the function's start and appends ranges relative to the section. A stretch of
// 0x18000 bytes becomes pieces of 0xFFFF and 0x8001; an empty or reversed one adds nothing.
// Existing pieces stay, so a caller that reuses the vector clears it first.
void codeview_writer::ranges_of(uint32_t f, uint32_t from, uint32_t to, std::vector<pdb::code_range>& pieces) const {
  const uint64_t start = entry_or(b.starts, f);
  while (from < to) {
    const uint32_t length = uint32_t(std::min<uint64_t>(to - from, longest_piece));
    pieces.push_back({section, uint32_t(start + from), uint16_t(length)});
    from += length;
  }
}

void codeview_writer::framed_variable(uint32_t f, const described_variable& v, bool limited) {
  uint32_t type = type_of(v.type);
  // The frame holds the address of a boxed variable's value, so the variable is told as a pointer
  // to its type.
  if (v.boxed) type = file.types.pointer(type, false);
  symbols.local(type, v.param ? pdb::local_param : 0, v.name);
  // Described offsets count from a point 16 bytes above the one the record counts from: -24 is
  // written as -8. The slot and frame places in listed_variable are shifted the same way.
  const int32_t offset = int32_t(v.offset + 16);
  if (!limited) {
    symbols.in_frame_throughout(offset);
    return;
  }
  std::vector<pdb::code_range> pieces;
  ranges_of(f, v.from, v.to, pieces);
  for (const pdb::code_range& c : pieces) symbols.in_frame(offset, c);
}

void codeview_writer::listed_variable(uint32_t f, const described_variable& v) {
  const uint32_t type = type_of(v.type);
  const uint32_t parts = v.words;
  const std::vector<located_range>& all = b.debug.ranges;
  const uint64_t from = v.ranges, to = uint64_t(v.ranges) + v.count;
  bool located = false;
  // The optimized-out flag belongs to the local's record, which is written ahead of its ranges, so
  // the spots are searched once before anything is emitted.
  for (uint64_t k = from; k < to && !located; k++)
    for (uint32_t i = 0; i < parts; i++) {
      const uint8_t kind = all[k].kinds[i];
      if (kind == spot_kind::gpr || kind == spot_kind::xmm || (kind == spot_kind::slot && !v.boxed) ||
          (kind == spot_kind::frame && v.boxed))
        located = true;
    }
  uint16_t flags = v.param ? pdb::local_param : 0;
  if (!located) flags |= pdb::local_optimized_out;
  symbols.local(type, flags, v.name);

  const uint64_t layout_size = d.types[v.layout].size;
  // Selects the width of the register named for a value: a 4-byte layout gives 4, while one of 3,
  // 12 or 16 bytes gives 8.
  const uint64_t size = layout_size == 1 || layout_size == 2 || layout_size == 4 ? layout_size : 8;
  std::vector<pdb::code_range> pieces;
  for (uint64_t k = from; k < to; k++) {
    const located_range& r = all[k];
    pieces.clear();
    ranges_of(f, r.from, r.to, pieces);
    for (const pdb::code_range& c : pieces)
      for (uint32_t i = 0; i < parts; i++) {
        const uint8_t kind = r.kinds[i];
        const uint64_t x = r.spots[i];
        // A value of several words is told word by word, each register with the byte offset of its
        // part: word 1 lies at offset 8.
        if (parts >= 2) {
          if (kind == spot_kind::gpr) symbols.part_in_register(pdb::amd64_register(uint8_t(x), 8), 8 * i, c);
          if (kind == spot_kind::xmm) symbols.part_in_register(pdb::amd64_xmm(uint32_t(x)), 8 * i, c);
          continue;
        }
        if (kind == spot_kind::gpr && !v.boxed) symbols.in_register(pdb::amd64_register(uint8_t(x), size), c);
        // The register holds the box's address, not the value, so the place is given as memory
        // reached through the full 64-bit register.
        if (kind == spot_kind::gpr && v.boxed) symbols.through_register(pdb::amd64_register(uint8_t(x), 8), c);
        if (kind == spot_kind::xmm) symbols.in_register(pdb::amd64_xmm(uint32_t(x)), c);
        if (kind == spot_kind::slot && !v.boxed) symbols.in_frame(int32_t(int64_t(x) + 16), c);
        // A frame address is told only where it locates the value, as the
        // format has no computed place.
        if (kind == spot_kind::frame && v.boxed) symbols.in_frame(int32_t(int64_t(x) + 16), c);
      }
  }
}

void codeview_writer::variables(uint32_t f, uint32_t site) {
  const described_function& fn = d.functions[f];
  for (uint32_t k = fn.variables; k < fn.variables + fn.variable_count; k++) {
    const described_variable& v = d.variables[k];
    // Site 0 is the function's own scope. The caller must have that scope's record open, since the
    // locals written here belong to whichever procedure or inline site was opened last.
    if (v.site != site) continue;
    switch (v.place) {
      // Held nowhere, a variable has no ranges and is told optimized out.
      case lives::listed:
      case lives::nowhere: listed_variable(f, v); break;
      case lives::framed: framed_variable(f, v, false); break;
      case lives::scoped: framed_variable(f, v, true); break;
    }
  }
}

// Makes the function's id and its inlinee line entry once, however many sites inline it. The
// declared file and line entered here are the base from which sites() counts its line changes, so
// the two must agree.
uint32_t codeview_writer::inlinee(uint32_t function) {
  if (ids[function] != 0) return ids[function];
  const described_function& fn = d.functions[function];
  const uint32_t id = file.ids.function_id(procedure_of(function), fn.name);
  inlinees.add(id, checksum(fn.declared.file), fn.declared.line);
  return ids[function] = id;
}

// Writes the inline sites below `top` as nested records, walking the tree depth first with a stack
// of its own in place of recursion.
void codeview_writer::sites(uint32_t f, uint32_t top) {
  const described_function& fn = d.functions[f];
  const uint32_t n = fn.site_count;
  if (n == 0) return;
  const std::vector<line_row>& rows = b.rows;
  const uint32_t r1 = span_of(b.row_first, f, rows.size()).second;
  // Of several rows at one offset only the last counts: with offsets 0x10, 0x10, 0x18 the first
  // row is passed over.
  auto skipped = [&](uint32_t r) { return r + 1 < r1 && rows[r + 1].offset == rows[r].offset; };

  std::vector<std::vector<uint32_t>> children(n + 1);
  for (uint32_t g = 0; g < n; g++) {
    const uint32_t parent = d.sites[fn.sites + g].parent;
    // Sites are numbered from 1, with 0 for the function itself. Requiring the parent's number to
    // be lower than the child's rules out cycles, so the walk ends; a site that fails the test is
    // left out together with those below it.
    if (parent <= n && parent < g + 1) children[parent].push_back(g + 1);
  }

  struct level {
    uint32_t parent;
    uint32_t next;
  };
  std::vector<level> stack{{top, 0}};
  while (!stack.empty()) {
    level& here = stack.back();
    // Children without code are stepped over below, and since they are never pushed, their own
    // children are not visited either.
    const std::vector<uint32_t>& within = children[here.parent];
    while (here.next < within.size() && d.site(f, within[here.next]).run_count == 0) here.next++;
    if (here.next == within.size()) {
      // The parent is copied first because `here` refers into the stack and dies with the pop.
      // Each site popped closes the record opened for it; `top` is closed by the caller.
      const uint32_t ended = here.parent;
      stack.pop_back();
      if (ended != top) symbols.end();
      continue;
    }
    // The position advances before the child is pushed, so the walk resumes at the next sibling.
    // The push may move the stack's storage, so `here` must not be used after it.
    const uint32_t l = within[here.next++];
    const described_site& site = d.site(f, l);
    const described_function& callee = d.functions[site.callee];
    const uint32_t id = inlinee(site.callee);

    // The lines of each run of the site's code, its range closed where the
    // function's own code or another site's interrupts it.
    pdb::annotations a;
    // Annotations are differences, so the state starts at the callee's declaration, the place its
    // inlinee entry gives.
    a.file = checksum(callee.declared.file);
    a.line = callee.declared.line;
    bool full = false;
    for (uint32_t k = site.runs; k < site.runs + site.run_count && !full; k++) {
      const code_run& run = d.runs[k];
      for (uint32_t r = run.first_row; r < run.end_row; r++) {
        if (skipped(r)) continue;
        const uint32_t offset = uint32_t(rows[r].offset);
        // An S_INLINESITE's length is 16 bits: the lines past what it holds
        // are left undescribed.
        if (a.bytes.length() + annotation_reserve > pdb::longest_annotations) {
          // An open range is closed at this row's offset, so that the last line told does not
          // stretch over code left undescribed. annotation_reserve keeps room for this.
          if (a.open) {
            a.put(pdb::annotation::code_length);
            a.put(offset - a.at);
          }
          full = true;
          break;
        }
        // A row of a site within l stands at that site's call, in l.
        const uint32_t via = d.under(f, rows[r].site, l);
        // Code of a deeper site is shown at the line of the call that leads to it, while code of l
        // itself is looked up by its own position just below.
        source_place at = via == l ? source_place{} : d.site(f, via).call;
        if (via == l) at.line = b.source_of(f, rows[r].at, at.file).line;
        const uint32_t line = at.line;
        const uint32_t id_of_file = checksum(at.file);
        // The same line continuing needs no entry while its range is open. After a range was
        // closed, the line must be told again.
        if (a.open && id_of_file == a.file && line == a.line) continue;
        a.open = true;
        if (id_of_file != a.file) {
          a.put(pdb::annotation::file);
          a.put(id_of_file);
        }
        // The line change is encoded with its sign in the lowest bit: +2 becomes 4, -1 becomes 3.
        const int64_t delta = int64_t(line) - int64_t(a.line);
        const uint32_t e = pdb::signed_operand(delta);
        const uint32_t c = offset - a.at;
        // Small changes share one operand: a line change of -3 to 3 with a code change of up to
        // 15. Two lines and 5 bytes on give 4 * 16 + 5 = 69; the largest, 7 * 16 + 15 = 127, still
        // fits the one-byte form of a compressed operand.
        if (e < 8 && c <= 15) {
          a.put(pdb::annotation::code_and_line_offset);
          a.put(e * 16 + c);
        } else {
          // The line change goes ahead of the code offset, since the code offset is what starts an
          // entry with the line then in force. The site's first entry states its line change even
          // when it is 0.
          if (delta != 0 || !a.begun) {
            a.put(pdb::annotation::line_offset);
            a.put(e);
          }
          a.put(pdb::annotation::code_offset);
          a.put(c);
        }
        a.begun = true;
        a.at = offset;
        a.file = id_of_file;
        a.line = line;
      }
      if (full) break;
      // A row of other code that the next row replaces is no code of its own.
      if (k + 1 < site.runs + site.run_count && d.runs[k + 1].from == run.to) continue;
      // The length runs from the last entry, and later offsets count from the run's end. With an
      // entry at 0x20 and a run ending at 0x28 the length is 8, and a next run at 0x30 starts with
      // a code offset of 8.
      a.put(pdb::annotation::code_length);
      a.put(uint32_t(run.to - a.at));
      a.at = uint32_t(run.to);
      a.open = false;
    }

    // The site's variables follow its opening record directly; the push then leads to its nested
    // sites, and the record is ended when the level is popped.
    symbols.inline_site(id, a.bytes.bytes);
    variables(f, l);
    stack.push_back({l, 0});
  }
}

// Writes the function's own line table, in which inlined code appears at the call in this
// function's source; the lines inside the callees are told by sites().
void codeview_writer::function_lines(uint32_t f) {
  const std::vector<compiler::intermediate::inline_site>& list = b.c.program.functions[f].body.sites;
  const uint32_t n = uint32_t(list.size());
  const auto [r0, r1] = span_of(b.row_first, f, b.rows.size());
  const uint64_t start = entry_or(b.starts, f);
  const uint64_t length = entry_or(b.ends, f) - start;
  std::vector<code_line> entries;
  for (uint32_t r = r0; r < r1; r++) {
    const line_row& row = b.rows[r];
    if (r + 1 < r1 && b.rows[r + 1].offset == row.offset) continue;
    uint64_t position = row.at;
    if (row.site != 0) {
      // The call of the outermost site of the row's chain.
      uint32_t s = row.site, reached_site = 0;
      bool ended = false;
      // Climbs the parents to the last site before 0: for 5 with parent 3, whose parent is 0, that
      // is site 3. A chain of all n sites needs n + 1 rounds to see its end, so exceeding the
      // bound means a cycle, and the row's own site is used instead.
      for (uint32_t steps = 0; steps <= n; steps++) {
        if (s == 0 || s > n) {
          ended = true;
          break;
        }
        reached_site = s;
        s = list[s - 1].parent;
      }
      if (ended && reached_site != 0) position = list[reached_site - 1].at;
      else if (row.site <= n) position = list[row.site - 1].at;
    }
    uint32_t number = 0;
    const analyzer::place at = b.source_of(f, position, number);
    const uint32_t id = checksum(number);
    // Inlined code that falls on the same call as the entry before it adds nothing. Rows of the
    // function's own code are kept even when they repeat a place.
    if (row.site != 0 && !entries.empty() && entries.back().file == id && entries.back().line == at.line &&
        entries.back().column == at.column)
      continue;
    entries.push_back({row.offset, id, at.line, at.column});
  }

  // A block names a single file, so each stretch of neighbouring entries with one file gets its
  // own subsection. With file A at 0, B at 0x10, A again at 0x30 and a length of 0x40, there are
  // three, covering 0x10, 0x20 and 0x10 bytes.
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].file == entries[i].file) j++;
    const uint64_t begin = entries[i].offset;
    const uint64_t stop = j < entries.size() ? entries[j].offset : length;
    binary::writer body;
    body.u32(uint32_t(start + begin));
    body.u16(section);
    body.u16(pdb::lines_have_columns);
    body.u32(uint32_t(stop - begin));
    pdb::function_lines block(body);
    block.file = entries[i].file;
    for (size_t k = i; k < j; k++)
      block.line(uint32_t(entries[k].offset - begin), line_field(entries[k].line), column_field(entries[k].column));
    // The block has to be flushed before the body's bytes are copied into a subsection.
    block.flush();
    pdb::subsection(lines, pdb::subsection_kind::lines, body.bytes);
    i = j;
  }
}

void codeview_writer::function(uint32_t f) {
  const described_function& fn = d.functions[f];
  const uint64_t start = fn.start;
  const uint32_t length = uint32_t(fn.length);
  const debugging& g = b.debug;
  uint32_t debug_end = length;
  const auto [first_return, end_return] = span_of(g.return_first, f, g.returns.size());
  // The debug range ends at the function's last listed return, or at its full length when none is
  // listed.
  if (first_return < end_return) debug_end = g.returns[end_return - 1];
  const uint32_t saves = entry_or(g.saves, f) & pushed_saves;

  const uint64_t at = symbols.procedure(
      {.next = 0,
       .length = length,
       .debug_start = entry_or(g.bodies, f),
       .debug_end = debug_end,
       .type = procedure_of(f),
       .offset = uint32_t(start),
       .section = section,
       .flags = pdb::proc_frame_pointer},
      fn.name);
  // Each saved register takes 8 bytes: a mask with rbx and r12 gives 16.
  symbols.frame(entry_or(g.frames, f), 8 * uint32_t(__builtin_popcount(saves)));
  variables(f, 0);
  sites(f, 0);
  symbols.end();
  // The position returned when the procedure record was written ties the global entry to it, along
  // with the module number, so the program module must be the first one added.
  file.procedure(fn.name, uint32_t(at), program_module);
  function_lines(f);
}

uint32_t codeview_writer::procedure_of(uint32_t f) {
  const described_function& fn = d.functions[f];
  std::vector<uint32_t> types;
  for (uint32_t k = fn.params; k < fn.params + fn.param_count; k++) types.push_back(type_of(d.parameters[k]));
  // no_key as the result means the function returns nothing.
  const uint32_t result = fn.result == no_key ? pdb::simple::void_ : type_of(fn.result);
  const uint32_t arguments = file.types.arguments(types);
  return file.types.procedure(result, arguments, uint16_t(std::min<uint64_t>(types.size(), 0xFFFF)));
}

void codeview_writer::globals(std::span<const uint8_t> headers) {
  for (const described_global& g : d.globals) {
    const uint64_t rva = g.address - image_base;
    // Finds the section holding the global; section numbers start at 1. An address 0x3010 in a
    // section at 0x3000 is told as offset 0x10. A global within no section is left out.
    for (uint64_t i = 0; i + 1 <= headers.size() / section_header; i++) {
      const uint32_t at = read_u32(headers, section_header * i + 12), size = read_u32(headers, section_header * i + 8);
      if (rva < at || rva >= uint64_t(at) + size) continue;
      file.data(g.name, type_of(g.type), uint16_t(i + 1), uint32_t(rva - at));
      break;
    }
  }
  for (uint32_t key : d.used) {
    const described_type& t = d.types[key];
    if (t.named) file.named_type(t.name, type_of(key));
  }
}

// The database comes first, because the guid and signature stamped into the executable are filled
// in by writing it. If that fails, the executable is not touched.
bool describe_pdb(const building& b, const description& d, std::vector<uint8_t>& executable,
                  std::string_view pdb_path, std::string_view directory, output_files& outputs) {
  std::array<uint8_t, 16> guid;
  uint32_t signature = 0;
  return describe_pdb(b, d, executable, pdb_path, directory, outputs, guid, signature) &&
         pe::stamp_codeview(executable, guid, signature);
}

bool describe_pdb(const building& b, const description& d, std::span<const uint8_t> exe,
                  std::string_view pdb_path, std::string_view directory, output_files& outputs,
                  std::array<uint8_t, 16>& guid, uint32_t& signature) {
  codeview_writer w(b, d, directory);

  // The executable's section table.
  if (exe.size() < 0x40) return false;
  // The word at 0x3C locates the PE header. Its signature and file header take 24 bytes, with the
  // section count at 6 and the optional header's size at 20; the section table follows the
  // optional header. A header at 0x80 with 0xF0 optional bytes puts the table at 0x188.
  const uint64_t pe_at = read_u32(exe, 0x3C);
  if (pe_at + 24 > exe.size()) return false;
  const uint64_t count = read_u16(exe, pe_at + 6);
  const uint64_t table = pe_at + 24 + read_u16(exe, pe_at + 20);
  if (table + section_header * count > exe.size()) return false;
  w.file.sections.append(exe.subspan(table, section_header * count));
  // A view of the copied table, valid as long as nothing more is appended to w.file.sections.
  const std::span<const uint8_t> headers(w.file.sections.bytes);
  for (uint64_t i = 0; i < count; i++)
    if (read_u32(headers, section_header * i + 12) == b.text_base - image_base) w.section = uint16_t(i + 1);
  // Every code range, procedure and public symbol is given relative to this section, so it must be
  // known before any function is written.
  if (w.section == 0) return false;

  // The program module is named after the file of `main`, which is file id 0.
  const compiler::program& p = b.c.program;
  // This must be the first call of checksum(), as the first path entered becomes the module's
  // name.
  if (p.main < p.functions.size()) {
    w.checksum(p.functions[p.main].file);
  } else if (b.c.checker.file_count() > 0) {
    w.checksum(0);
  }
  const std::string module = w.paths.empty() ? std::string() : w.paths[0];
  w.symbols.object_name(module);
  w.symbols.compiler(language_code, amd64_code, 1, 0, 0, producer);

  for (uint32_t f = 0; f < d.functions.size(); f++)
    if (d.functions[f].code) w.function(f);

  w.globals(headers);

  // Structures only pointed to so far get their full types too.
  for (bool made = true; made;) {
    made = false;
    // Completing one structure can declare another with a lower key, so the passes repeat until
    // one finds nothing to complete.
    for (uint32_t key = 0; key < w.layout_count(); key++)
      if (w.declared[key] != 0 && w.complete[key] == 0) {
        w.type_of(key);
        made = true;
      }
  }

  // Written only now because functions and inline sites add files as they go; an earlier copy
  // would lack some of the ids the line blocks refer to.
  pdb::subsection(w.lines, pdb::subsection_kind::file_checksums, w.checksums.bytes.bytes);
  if (w.inlinees.count != 0) pdb::subsection(w.lines, pdb::subsection_kind::inlinee_lines, w.inlinees.bytes.bytes);
  w.file.add_module(module, module, std::move(w.symbols.bytes), std::move(w.lines), w.paths);

  pdb::symbol_stream linker;
  linker.bytes.u32(4);
  linker.object_name(linker_module);
  linker.compiler(language_linker, amd64_code, 1, 0, 0, producer);
  linker.sections(headers);
  w.file.add_module(linker_module, "", std::move(linker.bytes), binary::writer{}, {});

  for (uint64_t i = 0; i < count; i++) {
    const uint32_t traits = read_u32(headers, section_header * i + 36);
    // Sections marked discardable get no contribution; the others are told whole, from offset 0
    // over their virtual size.
    if (traits & scn_discardable) continue;
    w.file.contribute(uint16_t(i + 1), 0, read_u32(headers, section_header * i + 8), traits, 0);
  }

  std::vector<elf::symbol> code;
  b.name_code(code);
  // Offsets can be taken from text_base because w.section is the section that starts there.
  for (const elf::symbol& s : code) w.file.public_(s.name, w.section, uint32_t(s.address - b.text_base));

  if (!outputs.add(debugging_named, pdb_path, data_file_mode, [&](binary::sink& out) { w.file.write(out); }))
    return false;
  // Copied only after the file has been added, so that the executable is stamped with the identity
  // its database carries; a debugger pairs the two by it.
  guid = w.file.guid;
  signature = w.file.signature;
  return true;
}

}  // namespace native
