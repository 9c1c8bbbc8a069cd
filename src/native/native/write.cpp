// The last step of a native build: the writable data, which a Windows
// build hands to its PE writer (pe_write.cpp); on Linux the ELF image of
// the four loaded parts with its code symbols and build id, and, with debug
// information, the separate debug file that the executable names in its
// ".gnu_debuglink" section.
#include <algorithm>
#include <array>
#include <string>

#include "compiler/lowerer.h"
#include "binary/elf/build_id.h"
#include "native/native/description.h"
#include "native/native/driver.h"
#include "native/native/dwarf.h"
#include "native/native/output.h"
#include "platform/platform.h"

namespace native {

namespace {

constexpr uint64_t image_base = 0x400000, page = 4096;
constexpr std::string_view debug_suffix = ".drefa";

std::string undescribed(std::string_view path) {
  std::string text = "The debugging information could not be written to ";
  text += path;
  text += debug_suffix;
  text += '.';
  return text;
}

// The ".gnu_debuglink" contents: the debug file's name without its
// folders, a zero byte, zeros to a multiple of 4, and the CRC-32 of its bytes.
binary::writer debug_link(std::string_view debug_path, uint32_t crc) {
  const size_t slash = debug_path.rfind('/');
  binary::writer w;
  w.append(slash == std::string_view::npos ? debug_path : debug_path.substr(slash + 1));
  w.byte(0);
  w.pad_to(4);
  w.u32(crc);
  return w;
}

}  // namespace

std::vector<uint8_t> building::writable_data() const {
  std::vector<uint8_t> data(data_size, 0);
  const std::vector<uint8_t>& preset = c.program.preset;
  const uint64_t at = globals - data_base;
  if (at <= data.size()) std::copy_n(preset.begin(), std::min<uint64_t>(preset.size(), data.size() - at), data.begin() + at);
  if (options.windows) {
    const uint64_t words = got - data_base;
    for (uint64_t i = 0; i < import_words && i < import_names.size(); i++)
      for (int b = 0; b < 8 && words + 8 * i + b < data.size(); b++)
        data[words + 8 * i + b] = uint8_t(import_names[i] >> (8 * b));
  }
  return data;
}

std::array<loaded_part, loaded_part_count> building::loaded_parts(std::span<const uint8_t> data) const {
  return {{
      {".rodata", rodata_base, rodata.bytes, rodata.length(), elf::reads},
      {".data", data_base, data, data_size, elf::reads | elf::writes},
      {".text", text_base, text.bytes, text.bytes.size(), elf::reads | elf::executes},
      {".lines", late_base, late.bytes, late.length(), elf::reads},
  }};
}

void building::write() {
  if (!options.debug) return write(dwarf_sections{});
  const description described = describe(*this);
  // A Windows executable carries its DWARF sections beside the program
  // database, both naming the sources from the build directory.
  if (options.windows) return write(write_dwarf(*this, described, build_directory()).take(), &described);
  const std::string folder = platform::current_folder();
  if (folder.empty()) {
    problems.push_back(undescribed(options.output));
    return;
  }
  write(write_dwarf(*this, described, folder).take(), &described);
}

void building::write(dwarf_sections&& dwarf, const description* described) {
  const std::string& output = options.output;
  const std::vector<uint8_t> data = writable_data();
  if (options.windows) {
    write_pe(data, std::move(dwarf), described);
    return;
  }
  const std::array<loaded_part, loaded_part_count> parts = loaded_parts(data);
  output_files outputs(options.read);

  elf::image exe;
  exe.entry = text_base + start;
  exe.machine = elf::x86_64;
  exe.linked = dynamic;
  if (dynamic) exe.dynamic = dynamic_parts;
  for (uint32_t i = 0; i < loaded_part_count; i++) {
    const loaded_part& part = parts[i];
    exe.segments.push_back({.name = part.name,
                            .address = i == 0 ? image_base : part.address,
                            .offset = 0,
                            .data = part.data,
                            .size = part.size,
                            .flags = part.flags,
                            .headers = i == 0});
  }
  // The headers' area counts every segment's program header, so the file
  // offsets follow once all of them are there.
  const uint64_t area = exe.header_area();
  for (uint32_t i = 1; i < loaded_part_count; i++)
    exe.segments[i].offset =
        round_up(exe.segments[i - 1].offset + parts[i - 1].size + (i == 1 ? area : 0), page);
  name_code(exe.symbols);
  // With debug information the globals are named too.
  if (described != nullptr)
    for (const described_global& g : described->globals)
      exe.symbols.push_back({.name = g.name, .address = g.address, .size = g.size, .object = true});
  exe.sections.push_back(elf::build_id_note(exe.segments));

  if (options.debug) {
    const std::string debug_path = output + std::string(debug_suffix);
    uint32_t crc = 0;
    {
      // The debug file takes over the DWARF sections, which go once it is
      // written: nothing after reads them.
      elf::image described;
      described.entry = exe.entry;
      described.machine = exe.machine;
      described.segments = exe.segments;
      described.symbols = exe.symbols;
      described.sections = exe.sections;
      described.linked = exe.linked;
      described.described = true;
      const std::pair<std::string_view, binary::writer*> pieces[] = {
          {".debug_info", &dwarf.info},       {".debug_abbrev", &dwarf.abbrev},
          {".debug_line", &dwarf.lines},      {".debug_str", &dwarf.strings},
          {".debug_line_str", &dwarf.line_strings}, {".debug_frame", &dwarf.frame},
          {".debug_rnglists", &dwarf.ranges}, {".debug_loclists", &dwarf.locations},
      };
      for (const auto& [name, bytes] : pieces) {
        // A section with nothing to hold is not there.
        if (bytes->length() == 0) continue;
        const bool texts = bytes == &dwarf.strings || bytes == &dwarf.line_strings;
        described.sections.push_back({.name = name,
                                      .kind = elf::section_kind::progbits,
                                      .data = std::move(*bytes),
                                      .align = 1,
                                      .flags = texts ? 0x30u : 0u,
                                      .entry = texts ? 1u : 0u});
      }
      if (!outputs.add(debugging_named, debug_path, data_file_mode, [&](binary::sink& out) { described.write(out); },
                       &crc)) {
        problems.push_back(outputs.failure);
        return;
      }
    }
    exe.sections.push_back({.name = ".gnu_debuglink",
                            .kind = elf::section_kind::progbits,
                            .data = debug_link(debug_path, crc),
                            .align = 4,
                            .flags = 0,
                            .entry = 0});
  }

  // The debug file goes in place only beside its executable: a build
  // that fails leaves the old pair as it was.
  if (!outputs.add(executable_named, output, executable_mode, [&](binary::sink& out) { exe.write(out); }) ||
      !outputs.put_in_place())
    problems.push_back(outputs.failure);
}

}  // namespace native
