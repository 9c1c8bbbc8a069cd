// ELF64 images read back with readelf and run: the four loaded segments
// with the headers at the start of the first, the dynamic-linking headers
// of a linked image, and the debug file that describes segments it does not hold.

#include "binary/elf/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools.h"

namespace {

using elf_tools::field;
using elf_tools::lines_with;

constexpr uint64_t base = 0x400000;
const std::string interpreter = "/lib64/ld-linux-x86-64.so.2";

uint64_t up(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

// The four parts of an executable laid out as the build lays them out:
// each on the page after the end of the one before.
struct parts {
  std::vector<uint8_t> rodata, data, text, lines;
  elf::image image;

  explicit parts(bool linked) {
    image.linked = linked;
    const uint64_t area = 64 + 56 * (4 + (linked ? 3 : 0));
    rodata.assign(40, 0x11);
    if (linked) {
      // The interpreter path, and a dynamic section of DT_NULL only.
      image.dynamic.interpreter = base + area + rodata.size();
      image.dynamic.interpreter_size = interpreter.size() + 1;
      rodata.insert(rodata.end(), interpreter.begin(), interpreter.end());
      rodata.push_back(0);
      while (rodata.size() % 8) rodata.push_back(0);
      image.dynamic.section = base + area + rodata.size();
      image.dynamic.section_size = 16;
      rodata.resize(rodata.size() + 16, 0);
      image.dynamic.strings = base + area;
      image.dynamic.strings_size = 1;
      image.dynamic.symbols = base + area + 8;
      image.dynamic.symbols_size = 24;
    }
    data.assign(300, 0);
    data[5] = 7;
    // mov edi, 42; mov eax, 231 (exit_group); syscall; then int3 fill.
    text = {0xBF, 42, 0, 0, 0, 0xB8, 231, 0, 0, 0, 0x0F, 0x05, 0xCC, 0xCC, 0xCC, 0xCC, 0xC3};
    lines.assign(13, 0x22);
    const uint64_t rodata_at = base + area;
    const uint64_t data_at = up(rodata_at + rodata.size(), 4096);
    const uint64_t text_at = up(data_at + data.size(), 4096);
    const uint64_t lines_at = up(text_at + text.size(), 4096);
    auto segment = [&](const char* name, uint64_t address, const std::vector<uint8_t>& bytes, uint32_t flags) {
      const bool first = image.segments.empty();
      image.segments.push_back({.name = name,
                                .address = first ? base : address,
                                .offset = address - base - (first ? area : 0),
                                .data = bytes,
                                .size = bytes.size(),
                                .flags = flags,
                                .headers = first});
    };
    segment(".rodata", rodata_at, rodata, elf::reads);
    segment(".data", data_at, data, elf::reads | elf::writes);
    segment(".text", text_at, text, elf::reads | elf::executes);
    segment(".lines", lines_at, lines, elf::reads);
    image.entry = text_at;
    image.symbols = {{"_start", text_at, 12}, {"main", text_at + 16, 1}, {"total", data_at + 8, 8, true}};
    elf::section note;
    note.name = ".note.test";
    note.kind = elf::section_kind::note;
    note.align = 4;
    note.data.append(std::string_view("abc"));
    image.sections.push_back(std::move(note));
    elf::section loose;
    loose.name = ".loose";
    loose.align = 0;
    loose.data.append(std::string_view("xyz"));
    image.sections.push_back(std::move(loose));
  }
  uint64_t text_at() const { return image.segments[2].address; }
};

std::string readelf(const std::string& path, const char* what = "-h -l -S") {
  return elf_tools::run(std::string("readelf -W ") + what + " " + path).out;
}

TEST(ElfImage, StaticExecutableRunsAndReadsBack) {
  elf_tools::scratch dir;
  parts p(false);
  const std::vector<uint8_t> bytes = p.image.file();
  const std::string path = dir.path("exit42");
  ASSERT_TRUE(elf_tools::write(path, bytes));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  EXPECT_EQ(elf_tools::run(path).status, 42);

  const std::string all = elf_tools::run("readelf -W -a " + path + " 2>&1").out;
  EXPECT_EQ(all.find("Warning"), std::string::npos) << all;
  EXPECT_EQ(all.find("Error"), std::string::npos) << all;

  const std::string h = readelf(path);
  EXPECT_EQ(field(h, "Type"), "EXEC (Executable file)");
  EXPECT_EQ(field(h, "Machine"), "Advanced Micro Devices X86-64");
  EXPECT_EQ(field(h, "Number of program headers"), "4");
  EXPECT_EQ(field(h, "Number of section headers"), "10");  // null, 4 parts, 2 sections, 3 tables
  EXPECT_EQ(field(h, "Section header string table index"), "9");
  EXPECT_EQ(std::stoull(field(h, "Entry point address"), nullptr, 16), p.text_at());
  const uint64_t shoff = std::stoull(field(h, "Start of section headers"));
  EXPECT_EQ(shoff % 8, 0u);
  EXPECT_EQ(shoff + 64 * 10, bytes.size());

  // One load per part; the first holds the 288 header bytes and starts the file.
  const std::vector<std::string> loads = lines_with(h, "LOAD");
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_NE(loads[0].find("0x000000 0x0000000000400000 0x0000000000400000 0x000148 0x000148 R   0x1000"),
            std::string::npos) << loads[0];
  EXPECT_NE(loads[2].find(" R E 0x1000"), std::string::npos) << loads[2];
  EXPECT_NE(loads[1].find(" RW  0x1000"), std::string::npos) << loads[1];
  EXPECT_EQ(lines_with(h, "INTERP").size() + lines_with(h, "DYNAMIC").size(), 0u);

  // Sections in order; `.rodata` right after the headers, at 288.
  const char* order[] = {".rodata", ".data", ".text", ".lines", ".note.test", ".loose", ".symtab", ".strtab",
                         ".shstrtab"};
  size_t last = 0;
  for (const char* name : order) {
    const size_t at = h.find(std::string(" ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(h.find(".rodata           PROGBITS        0000000000400120 000120 000028 00   A  0   0 16"),
            std::string::npos) << h;
  EXPECT_NE(h.find(".text             PROGBITS        0000000000402000 002000 000011 00  AX  0   0 16"),
            std::string::npos) << h;
  EXPECT_NE(h.find(".data             PROGBITS        0000000000401000 001000 00012c 00  WA  0   0 16"),
            std::string::npos) << h;
  // A section of alignment 0 follows the one before it without a gap.
  const std::string note = lines_with(h, ".note.test")[0], loose = lines_with(h, ".loose")[0];
  EXPECT_EQ(std::stoull(loose.substr(loose.find("PROGBITS") + 33, 6), nullptr, 16),
            std::stoull(note.substr(note.find("NOTE") + 33, 6), nullptr, 16) + 3) << note << "\n" << loose;

  // Both code symbols name functions of `.text`, section 3; the variable
  // is an object of `.data`, section 2.
  const std::string s = readelf(path, "-s");
  EXPECT_EQ(lines_with(s, "FUNC    GLOBAL DEFAULT    3 _start").size(), 1u) << s;
  EXPECT_EQ(lines_with(s, "0000000000402010     1 FUNC    GLOBAL DEFAULT    3 main").size(), 1u) << s;
  EXPECT_EQ(lines_with(s, "0000000000401008     8 OBJECT  GLOBAL DEFAULT    2 total").size(), 1u) << s;
}

TEST(ElfImage, LinkedExecutableHasItsThreeMoreHeadersAndFourSections) {
  elf_tools::scratch dir;
  parts p(true);
  const std::string path = dir.path("linked");
  ASSERT_TRUE(elf_tools::write(path, p.image.file()));
  EXPECT_EQ(p.image.header_area(), 456u);
  const std::string h = readelf(path);
  EXPECT_EQ(field(h, "Number of program headers"), "7");
  EXPECT_EQ(field(h, "Number of section headers"), "14");
  EXPECT_NE(h.find("[Requesting program interpreter: " + interpreter + "]"), std::string::npos) << h;
  const std::string l = readelf(path, "-l");
  const size_t phdr = l.find("  PHDR "), interp = l.find("  INTERP "), load = l.find("  LOAD "),
               dynamic = l.find("  DYNAMIC ");
  ASSERT_NE(dynamic, std::string::npos) << h;
  EXPECT_LT(phdr, interp);
  EXPECT_LT(interp, load);
  EXPECT_LT(l.rfind("  LOAD "), dynamic);
  EXPECT_NE(lines_with(h, "  PHDR ")[0].find("0x000040 0x0000000000400040 0x0000000000400040 0x000188 0x000188 R   0x8"),
            std::string::npos) << h;
  // The interpreter's file offset is its address less the image base.
  const std::string in = lines_with(h, "  INTERP ")[0];
  EXPECT_NE(in.find("0x0001f0 0x00000000004001f0"), std::string::npos) << in;
  // .dynsym and .dynamic are linked to .dynstr, section 6.
  EXPECT_NE(lines_with(h, ".dynsym")[0].find("DYNSYM          00000000004001d0 0001d0 000018 18   A  6   1  8"),
            std::string::npos) << h;
  EXPECT_NE(lines_with(h, ".dynamic")[0].find("  A  6   0  8"), std::string::npos) << h;
  EXPECT_EQ(lines_with(readelf(path, "-S"), " .interp ").size(), 1u);
}

TEST(ElfImage, DebugFileDescribesSegmentsWithoutTheirBytes) {
  elf_tools::scratch dir;
  parts p(true);
  p.image.described = true;
  const std::vector<uint8_t> bytes = p.image.file();
  const std::string path = dir.path("described");
  ASSERT_TRUE(elf_tools::write(path, bytes));
  const std::string h = readelf(path);
  // No dynamic headers, but the same header area in the first segment.
  EXPECT_EQ(field(h, "Number of program headers"), "4");
  EXPECT_EQ(field(h, "Number of section headers"), "10");
  const std::vector<std::string> loads = lines_with(h, "LOAD");
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_NE(loads[0].find("0x000000 0x0000000000400000 0x0000000000400000 0x000000 0x000220"), std::string::npos)
      << loads[0];
  for (const std::string& l : loads) EXPECT_NE(l.find(" 0x000000 0x"), std::string::npos) << l;
  const std::vector<std::string> nobits = lines_with(h, "NOBITS");
  ASSERT_EQ(nobits.size(), 4u);
  EXPECT_NE(nobits[0].find("00000000004001c8 000040 000058"), std::string::npos) << nobits[0];
  // The symbol table follows the four program headers.
  EXPECT_NE(lines_with(h, ".symtab")[0].find("SYMTAB          0000000000000000 000120 000060 18      8   1  8"),
            std::string::npos) << h;
  EXPECT_LT(bytes.size(), 4096u);
}

}  // namespace

namespace {

// Bytes a segment's data holds past the offset of the next segment are no
// part of it: the next one's bytes stand there; the symbols follow the last.
TEST(ElfImage, DataPastTheNextSegmentGivesWay) {
  parts p(false);
  const std::vector<uint8_t> normal = p.image.file();
  std::vector<uint8_t> long_data(p.image.segments[2].offset - p.image.segments[1].offset + 50, 0x5A);
  p.image.segments[1].data = long_data;
  const std::vector<uint8_t> bytes = p.image.file();
  ASSERT_EQ(bytes.size(), normal.size());
  const uint64_t data_at = p.image.segments[1].offset, text_at = p.image.segments[2].offset;
  for (uint64_t i = 0; i < bytes.size(); i++) {
    const bool held = i >= data_at && i < text_at;
    ASSERT_EQ(bytes[i], held ? 0x5A : normal[i]) << i;
  }
}

}  // namespace
