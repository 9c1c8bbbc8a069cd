/*
 * Encodes a DWARF 5 line program and wraps it in its header. A sequence is one `begin`, its rows,
 * then `end`; each appends opcodes to `bytes` and keeps the fields equal to the registers a reader
 * would hold, so that `row` can write differences alone. `write_line_table` takes the finished
 * program, derives the folder and file tables from the paths, and closes two nested lengths around
 * them.
 */
#include "binary/dwarf/lines.h"

#include <vector>

namespace dwarf {

namespace {

constexpr uint64_t lnct_path = 1, lnct_directory_index = 2;

// The folder of an absolute path: what comes before its last "/", or "/"
// itself for a file at the root. A path that does not begin with "/" has
// none and stays whole under entry 0.
std::string_view folder_of(std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  const size_t slash = path.rfind('/');
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

void line_program::begin(uint64_t address) {
  bytes.byte(0);
  // The length counts the opcode and the 8 address bytes.
  uleb(bytes, 9);
  bytes.byte(lne::set_address);
  bytes.u64(address);
  file = 1;
  line = 1;
  column = 0;
  at = 0;
}

void line_program::row(uint64_t file_number, int64_t line_number, uint64_t column_number, uint64_t offset,
                       bool prologue_end) {
  if (file_number != file) {
    bytes.byte(lns::set_file);
    uleb(bytes, file_number);
    file = file_number;
  }
  if (column_number != column) {
    bytes.byte(lns::set_column);
    uleb(bytes, column_number);
    column = column_number;
  }
  if (line_number != line) {
    bytes.byte(lns::advance_line);
    sleb(bytes, line_number - line);
    line = line_number;
  }
  if (at < offset) {
    bytes.byte(lns::advance_pc);
    uleb(bytes, offset - at);
    at = offset;
  }
  // A reader clears this flag once a copy emits a row, so it has to come before the copy and marks
  // that row alone.
  if (prologue_end) bytes.byte(lns::set_prologue_end);
  bytes.byte(lns::copy);
}

void line_program::end(uint64_t length) {
  if (at < length) {
    bytes.byte(lns::advance_pc);
    uleb(bytes, length - at);
    at = length;
  }
  bytes.byte(0);
  uleb(bytes, 1);
  bytes.byte(lne::end_sequence);
}

void write_line_table(binary::writer& out, std::string_view directory, std::span<const std::string> paths,
                      string_table& line_strings, std::span<const uint8_t> program) {
  const uint64_t unit = begin_length(out);
  out.u16(version);
  out.byte(address_size);
  out.byte(0);  // segment selector size
  const uint64_t header = begin_length(out);
  out.byte(1);  // minimum instruction length
  out.byte(1);  // maximum operations per instruction
  out.byte(1);  // default_is_stmt
  out.byte(uint8_t(line_base));
  out.byte(line_range);
  out.byte(opcode_base);
  for (uint8_t n : standard_opcode_lengths) out.byte(n);

  std::vector<std::string_view> folders{directory};
  std::vector<uint64_t> index(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); i++) {
    const std::string_view folder = folder_of(paths[i]);
    if (folder.empty()) continue;
    // The search starts at 1 because entry 0 is `directory`, kept for paths without a folder of
    // their own.
    size_t k = 1;
    while (k < folders.size() && folders[k] != folder) k++;
    if (k == folders.size()) folders.push_back(folder);
    index[i] = k;
  }

  out.byte(1);
  uleb(out, lnct_path);
  uleb(out, form::line_strp);
  uleb(out, folders.size());
  for (std::string_view f : folders) out.u32(line_strings.offset_of(f));

  out.byte(2);
  uleb(out, lnct_path);
  uleb(out, form::line_strp);
  uleb(out, lnct_directory_index);
  uleb(out, form::udata);
  uleb(out, paths.empty() ? 0 : paths.size() + 1);
  auto file = [&](size_t i) {
    std::string_view name = paths[i];
    if (index[i] != 0) {
      const size_t cut = folders[index[i]].size();
      // The separator goes too, except at the root, where the folder is the separator: "/a/b.c"
      // loses 3 characters, "/b.c" loses 1.
      name.remove_prefix(cut == 1 ? cut : cut + 1);
    }
    out.u32(line_strings.offset_of(name));
    uleb(out, index[i]);
  };
  // Entry 0 is the primary file again, as DWARF 5 asks.
  if (!paths.empty()) file(0);
  for (size_t i = 0; i < paths.size(); i++) file(i);
  // This length runs up to the first program byte, so it closes before the program is appended.
  end_length(out, header);
  out.append(program);
  end_length(out, unit);
}

}  // namespace dwarf
