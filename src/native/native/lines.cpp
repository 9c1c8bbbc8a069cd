#include "native/native/lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "analyzer/source.h"
#include "compiler/lowerer.h"
#include "native/native/driver.h"
#include "native/native/tables.h"

namespace native {

namespace {

constexpr uint64_t no_method = ~uint64_t(0);
constexpr std::string_view too_many_paths = "The executable's line tables can name at most 65536 source files.";

void put(binary::writer& w, uint64_t at, function_word word, uint64_t value) {
  w.set_u64(at + 8 * uint64_t(word), value);
}

uint16_t clamped(uint32_t column) { return uint16_t(std::min(column, widest_column)); }

// One 16-byte line record or site row: two words, two halves and a word.
void put_row(binary::writer& w, uint32_t first, uint32_t line, uint16_t column, uint16_t path, uint32_t last) {
  // Made whole, then appended: growing the buffer first cleared the bytes
  // only to write them again.
  // Two words stored whole: the host is little-endian, as the image is.
  static_assert(std::endian::native == std::endian::little);
  const uint64_t words[2] = {first | uint64_t(line) << 32,
                             column | uint64_t(path) << 16 | uint64_t(last) << 32};
  uint8_t p[16];
  std::memcpy(p, words, 16);
  w.append(std::span<const uint8_t>(p, 16));
}

// The number of line starts at or before `offset` (0 for none): a
// function's rows mostly move through its file a few lines at a time, and
// inlined code and a function's start jump further, so the search gallops
// out from line `near`, the line found last, in steps that double, and
// halves only the stretch the last step passed over.
uint32_t line_near(std::span<const uint32_t> starts, uint32_t near, uint32_t offset) {
  const uint64_t n = starts.size();
  const uint64_t from = std::min<uint64_t>(near, n);
  // The stretch left is mostly a few starts long, and stepping through it
  // is cheaper than halving it.
  const auto before = [&](uint64_t low, uint64_t high) {
    if (high - low > 8)
      return uint32_t(std::upper_bound(starts.begin() + ptrdiff_t(low), starts.begin() + ptrdiff_t(high), offset) -
                      starts.begin());
    while (low < high && starts[low] <= offset) low++;
    return uint32_t(low);
  };
  if (from < n && starts[from] <= offset) {
    // Past `near`: every start before `low` is at or before the offset.
    uint64_t low = from + 1, step = 1;
    while (low + step <= n && starts[low + step - 1] <= offset) {
      low += step;
      step *= 2;
    }
    return before(low, std::min(low + step - 1, n));
  }
  // At or before `near`: no start from `high` on is.
  uint64_t high = from, step = 1;
  while (high >= step && starts[high - step] > offset) {
    high -= step;
    step *= 2;
  }
  return before(high >= step ? high - step + 1 : 0, high);
}

}  // namespace

uint32_t numbered(std::vector<uint32_t>& map, std::vector<uint32_t>& files, uint32_t file) {
  if (file >= map.size()) map.resize(uint64_t(file) + 1, 0);
  if (map[file] == 0) {
    files.push_back(file);
    map[file] = uint32_t(files.size());
  }
  return map[file] - 1;
}

analyzer::place building::source_of(uint32_t f, uint64_t at, uint32_t& file) const {
  const compiler::function& fn = c.program.functions[f];
  uint32_t offset = fn.offset;
  file = fn.file;
  if (at != 0) {
    file = uint32_t(at >> 32) - 1;
    offset = uint32_t(at);
  }
  return c.checker.line_column(file, offset);
}

void building::start_lines(uint64_t instructions) {
  const uint32_t n = uint32_t(c.program.functions.size());
  lines_at.assign(n, 0);
  line_counts.assign(n, 0);
  site_base.assign(n, 0);
  lines_found.assign(c.checker.file_count(), 0);
  path_map.assign(c.checker.file_count(), 0);
  // About a record an instruction: the records take their room at once,
  // and the rows only with debug information, which keeps them.
  late.bytes.reserve(late.length() + 16 * instructions);
  if (options.debug) rows.reserve(instructions);
}

void building::write_lines(uint32_t f) {
  // A build that did not start its line tables writes them all in `places`.
  if (f >= line_counts.size()) return;
  const uint32_t first_row = row_first[f];
  write_records(f, first_row, uint32_t(rows.size()));
  if (!options.debug) rows.resize(first_row);
}

void building::write_records(uint32_t f, uint32_t first_row, uint32_t end_row) {
  const uint32_t count = end_row > first_row ? end_row - first_row : 0;
  if (count == 0) return;
  const compiler::function& fn = c.program.functions[f];
  site_base[f] = sites_before;
  sites_before += uint32_t(fn.body.sites.size());
  late.pad_to(8);
  const uint64_t first = late.length();
  lines_at[f] = first;
  line_counts[f] = count;
  // The records take their room at once and are written in place, rather
  // than appended one by one.
  late.bytes.resize(first + 16 * uint64_t(count));
  uint8_t* record_at = late.bytes.data() + first;
  // Read once: the records are written through a byte pointer, which could
  // alias anything read in the loop, so the state of the search is kept in
  // locals. The places are those of `line_column`: the file's line starts
  // are read once per run of rows in one file, and most rows fall on the
  // line found last, whose bounds are kept.
  const uint32_t own_file = fn.file, own_offset = fn.offset, base = site_base[f];
  uint32_t last_file = last_path_file, last_number = last_path_number;
  uint32_t file_now = ~0u;  // the file `starts` is of
  bool known = false;       // it has a source whose line starts are read
  std::span<const uint32_t> starts;
  // The kept line of that file: an offset in [low, low + width) lies on it.
  // The record's words are written whole, as put_row makes them, from the
  // line and the file number kept where they go in them.
  static_assert(std::endian::native == std::endian::little);
  uint64_t line_bits = 0, path_bits = 0;
  uint32_t low = 0;
  uint64_t width = 0;
  const line_row* const from = rows.data() + first_row;
  const line_row* const to = rows.data() + end_row;
  for (const line_row* row = from; row != to; row++, record_at += 16) {
    const uint64_t place = row->at;
    const uint32_t file = place == 0 ? own_file : uint32_t(place >> 32) - 1;
    const uint32_t offset = place == 0 ? own_offset : uint32_t(place);
    if (file != file_now) {
      const analyzer::source* src = c.checker.source_of(file);
      file_now = file;
      known = src != nullptr && file < lines_found.size();
      line_bits = 0, low = 0, width = 0;
      if (known) {
        starts = src->line_starts().view();
        if (const uint32_t k = lines_found[file]; k >= 1 && k <= starts.size()) {
          line_bits = uint64_t(k) << 32;
          low = starts[k - 1];
          width = (k == starts.size() ? uint64_t(1) << 32 : starts[k]) - low;
        }
      }
      // The file of the last row stays at hand from one function to the
      // next; within one, it changes only here.
      if (file != last_file) {
        last_number = numbered(path_map, path_files, file);
        last_file = file;
      }
      path_bits = uint64_t(uint16_t(last_number)) << 16;
    }
    uint64_t row_line = line_bits;
    uint32_t column;
    // Below `low`, the difference wraps past any width.
    if (const uint32_t into = offset - low; into < width) {
      column = into + 1;
    } else {
      uint32_t k = 0;
      if (known) {
        // Most rows past the kept line lie on the next one.
        const uint32_t kept = lines_found[file];
        const bool on_next = width != 0 && offset >= uint64_t(low) + width && kept < starts.size() &&
                             (kept + 1 == starts.size() || offset < starts[kept + 1]);
        k = on_next ? kept + 1 : line_near(starts, kept, offset);
      }
      if (k == 0) {
        const analyzer::place at = c.checker.line_column(file, offset);
        row_line = uint64_t(at.line) << 32;
        column = at.column;
      } else {
        lines_found[file] = k;
        line_bits = row_line = uint64_t(k) << 32;
        low = starts[k - 1];
        width = (k == starts.size() ? uint64_t(1) << 32 : starts[k]) - low;
        column = offset - low + 1;
      }
    }
    const uint64_t site = row->site == 0 ? 0 : uint64_t(uint32_t(base + row->site)) << 32;
    const uint64_t words[2] = {row->offset | row_line, clamped(column) | path_bits | site};
    std::memcpy(record_at, words, 16);
  }
  last_path_file = last_file;
  last_path_number = last_number;
}

void building::places() {
  const compiler::program& p = c.program;
  const uint64_t functions = p.functions.size();
  const uint64_t table = function_table - rodata_base;
  for (uint32_t f = 0; f < functions; f++) {
    const uint64_t row = records_at + 8 * uint64_t(function_words) * f;
    rodata.set_u64(table + 8 * uint64_t(f), text_base + starts[f]);
    put(rodata, row, function_word::start, text_base + starts[f]);
    put(rodata, row, function_word::end, text_base + ends[f]);
  }

  uint64_t m = 0;
  for (uint32_t k = 0; k < p.vtables.size(); k++) {
    const std::vector<uint32_t>& slots = p.vtables[k].functions;
    for (uint64_t j = 0; j < slots.size(); j++, m++) {
      uint64_t code = missing_method;
      if (m < methods.size() && methods[m] != no_method)
        code = methods[m];
      else if (slots[j] < functions)
        code = starts[slots[j]];
      rodata.set_u64(vtable_methods[k] + 8 * j, text_base + code);
    }
  }

  for (uint32_t f = 0; f < functions && f < callback_slots.size(); f++)
    if (callback_slots[f] != no_slot)
      rodata.set_u64(callbacks_at + 8 * uint64_t(callback_slots[f]), text_base + entries[f]);

  // Records not written as their functions were joined are written now,
  // from every function's rows.
  if (line_counts.size() != functions) {
    start_lines(0);
    for (uint32_t f = 0; f < functions; f++) write_records(f, row_first[f], row_first[f + 1]);
  }
  for (uint32_t f = 0; f < functions; f++) {
    if (line_counts[f] == 0) continue;
    const uint64_t record = records_at + 8 * uint64_t(function_words) * f;
    put(rodata, record, function_word::lines, late_base + lines_at[f]);
    put(rodata, record, function_word::line_count, line_counts[f]);
  }
  // The site rows and the paths take their room at once, the paths at
  // most once each, and their slices.
  uint64_t room = 16 * uint64_t(sites_before) + 8 * 3;
  for (uint32_t file = 0; file < c.checker.file_count(); file++) room += c.checker.file_path(file).size() + 16;
  late.bytes.reserve(late.length() + room);
  std::vector<uint32_t>& map = path_map;
  std::vector<uint32_t>& files = path_files;

  late.pad_to(8);
  const uint64_t site_table = late.length();
  for (uint32_t f = 0; f < functions; f++) {
    if (line_counts[f] == 0) continue;
    for (const compiler::intermediate::inline_site& s : p.functions[f].body.sites) {
      uint32_t file = 0;
      const analyzer::place at = source_of(f, s.at, file);
      put_row(late, s.function, at.line, clamped(at.column), uint16_t(numbered(map, files, file)),
              s.parent == 0 ? 0 : site_base[f] + s.parent);
    }
  }
  // File numbers past 16 bits would name the wrong file.
  if (files.size() > most_paths) problem(too_many_paths);

  std::vector<uint64_t> texts;
  for (uint32_t file : files) {
    texts.push_back(late.length());
    late.append(c.checker.file_path(file));
  }
  late.pad_to(8);
  const uint64_t path_table = late.length();
  for (uint64_t i = 0; i < files.size(); i++) {
    late.u64(late_base + texts[i]);
    late.u64(c.checker.file_path(files[i]).size());
  }

  rodata.set_u64(image_address + 8 * uint64_t(header::paths), late_base + path_table);
  rodata.set_u64(image_address + 8 * uint64_t(header::sites), late_base + site_table);
  // Only the debug writers read the rows once the line tables hold them.
  if (!options.debug) std::vector<line_row>().swap(rows);
}

void building::name_code(std::vector<elf::symbol>& symbols) const {
  symbols.push_back({"_start", text_base + start, entry_end - start});
  symbols.push_back({"<trap>", text_base + trap_stub, start - trap_stub});
  const compiler::program& p = c.program;
  for (uint32_t f = 0; f < p.functions.size(); f++) {
    if (starts[f] == missing) continue;
    symbols.push_back({p.functions[f].name, text_base + starts[f], ends[f] - starts[f]});
  }
}

}  // namespace native
