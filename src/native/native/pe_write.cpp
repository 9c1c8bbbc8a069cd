// The last step of a Windows build: the PE32+ image of the four loaded
// parts, the unwind data after them, and with debug information the debug
// directory that names the program database and the DWARF sections, each
// section on the page after the one before; then the file.
#include <array>
#include <optional>
#include <string>

#include "binary/pe/debug.h"
#include "binary/pe/image.h"
#include "binary/pe/unwind.h"
#include "native/native/codeview.h"
#include "native/native/driver.h"
#include "native/native/output.h"
#include "platform/platform.h"

namespace native {

namespace {

constexpr uint64_t image_base = 0x400000;
constexpr uint64_t stack_commit = 0x10000, stack_headroom = 0x100000;
constexpr uint64_t descriptor_size = 20;
constexpr uint32_t pdb_age = 1;
constexpr uint32_t dwarf_flags = pe::reads | pe::discardable;
// The loaded parts carry their access as ELF segment flags, which a PE
// section takes as they are.
static_assert(pe::reads == elf::reads && pe::writes == elf::writes && pe::executes == elf::executes);

bool ends_in_exe(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view tail = path.substr(path.size() - 4);
  const char want[] = ".exe";
  for (size_t i = 0; i < 4; i++) {
    char ch = tail[i];
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ch != want[i]) return false;
  }
  return true;
}

}  // namespace

// A Windows image with the bytes of the sections the writer makes itself,
// which the image's sections borrow.
struct pe_parts {
  pe::image image;
  pe::unwind_table unwind;
  std::vector<uint8_t> table, resources;
  binary::writer named;  // the debug directory's entry and its CodeView record
  std::vector<elf::symbol> code;
};

std::string pdb_path_of(std::string_view output, std::string_view folder) {
  std::string path(ends_in_exe(output) ? output.substr(0, output.size() - 4) : output);
  path += ".pdb";
  const bool absolute = path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
  if (absolute) return path;
  std::string rooted(folder);
  rooted += '/';
  rooted += path;
  return rooted;
}

void building::pe_image(pe_parts& parts, std::span<const uint8_t> data, const dwarf_sections& dwarf,
                        std::string_view pdb_path) const {
  pe::image& image = parts.image;
  image.base = image_base;
  image.entry = text_base + start;
  image.subsystem = pe::console;
  image.stack_reserve = 4 * stack + stack_headroom;
  image.stack_commit = stack_commit;
  image.imports = {rodata_base + descriptors, descriptor_size * (library_count + 1)};
  image.iat = {got, 8 * import_words};
  for (const loaded_part& part : loaded_parts(data))
    image.section(part.name, part.address, part.data, part.size, part.flags);

  const uint64_t xdata = pe::page_aligned(late_base + late.length());
  pe::function_table rows;
  unwind_functions(parts.unwind, rows, xdata);
  image.section(".xdata", xdata, parts.unwind.bytes.bytes, parts.unwind.bytes.length(), pe::reads);
  const uint64_t pdata = pe::page_aligned(xdata + parts.unwind.bytes.length());
  parts.table = rows.bytes();
  image.section(".pdata", pdata, parts.table, parts.table.size(), pe::reads);
  image.exceptions = {pdata, parts.table.size()};
  if (options.windowed) image.subsystem = pe::windowed;

  // The resource section (icons, version) comes next, at this page, when
  // the build has resources.
  uint64_t next = pe::page_aligned(pdata + parts.table.size());
  parts.resources = pe_resources(uint32_t(next - image_base));
  if (!parts.resources.empty()) {
    image.section(".rsrc", next, parts.resources, parts.resources.size(), pe::reads);
    image.resources = {next, parts.resources.size()};
    next = pe::page_aligned(next + parts.resources.size());
  }
  if (options.debug) {
    // The debug directory's one entry, and the CodeView record right after it.
    const std::vector<uint8_t> record = pe::codeview_record(pdb_age, pdb_path);
    binary::writer& named = parts.named;
    pe::debug_entry(named, pe::codeview, uint32_t(next - image_base + pe::debug_entry_size), uint32_t(record.size()));
    named.append(record);
    image.section(".buildid", next, named.bytes, named.length(), pe::reads);
    image.debug = {next, pe::debug_entry_size};
    next = pe::page_aligned(next + named.length());
    const std::pair<std::string_view, const binary::writer*> pieces[] = {
        {".debug_info", &dwarf.info},       {".debug_abbrev", &dwarf.abbrev},
        {".debug_line", &dwarf.lines},      {".debug_str", &dwarf.strings},
        {".debug_line_str", &dwarf.line_strings}, {".debug_frame", &dwarf.frame},
        {".debug_rnglists", &dwarf.ranges}, {".debug_loclists", &dwarf.locations},
    };
    for (const auto& [name, bytes] : pieces) {
      // An empty section takes no page and has no header.
      image.section(name, next, bytes->bytes, bytes->length(), dwarf_flags);
      next = pe::page_aligned(next + bytes->length());
    }
  }
  name_code(parts.code);
  for (const elf::symbol& s : parts.code) image.symbols.push_back({s.name, s.address});
}

std::vector<uint8_t> building::pe_bytes(std::span<const uint8_t> data, dwarf_sections& dwarf,
                                        std::string_view pdb_path) const {
  pe_parts parts;
  pe_image(parts, data, dwarf, pdb_path);
  return parts.image.file();
}

void building::write_pe(std::span<const uint8_t> data, dwarf_sections&& dwarf, const description* described) {
  output_files outputs(options.read);
  pe_parts parts;
  if (options.debug) {
    // The program database gives the CodeView record its GUID: describe_pdb
    // writes it from the image's section table, and the record is stamped
    // before the image is written. Without it the record would name a file
    // that is not there, so no executable is written then.
    const std::string folder = build_directory();
    const std::string pdb = pdb_path_of(options.output, folder);
    pe_image(parts, data, dwarf, pdb);
    std::optional<description> own;
    if (described == nullptr) described = &own.emplace(describe(*this));
    std::array<uint8_t, 16> guid;
    uint32_t signature = 0;
    if (!describe_pdb(*this, *described, parts.image.header_page(), pdb, folder, outputs, guid, signature) ||
        !pe::stamp_entry(parts.named.bytes, guid, signature)) {
      problems.push_back(outputs.failure.empty() ? "The debugging information could not be written to " + pdb + "."
                                                 : outputs.failure);
      return;
    }
  } else {
    pe_image(parts, data, dwarf, {});
  }
  if (!outputs.add(executable_named, options.output, executable_mode,
                   [&](binary::sink& out) { parts.image.write(out); }) ||
      !outputs.put_in_place())
    problems.push_back(outputs.failure);
}

}  // namespace native
