// The end of a Linux build over a small hand-placed program: the runtime
// line tables and code addresses, the code symbols, the build id, and the
// executable and its debug file written, read back and run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../binary/elf/tools.h"
#include "../compiler/bytecode_fixture.h"
#include "analyzer/source.h"
#include "binary/elf/build_id.h"
#include "native/native/driver.h"
#include "native/native/tables.h"

namespace {

using elf_tools::field;
using elf_tools::lines_with;

uint64_t at_of(uint32_t file, uint32_t offset) { return (uint64_t(file) + 1) << 32 | offset; }

// Three files, numbered in the program otherwise than in the executable:
// "deep" is reached only by an inline site, "other" has a line of 70000
// columns. Four functions: main (rows and two sites), helper (a site, no
// rows), only_inlined (no code of its own) and third (a row and a site).
struct program : test_program::checked_lowerer {
  analyzer::source deep = analyzer::source::from("deep.quorel", "one\ntwo\nthree\n");
  analyzer::source other = analyzer::source::from("lib/other.quorel", "x\n" + std::string(70000, ' ') + "y\n");
  analyzer::source own = analyzer::source::from("main.quorel", "def main(): void {\n  a();\n}\n");

  program() {
    checker.units.resize(3);
    checker.units[0].src = &deep;
    checker.units[1].src = &own;
    checker.units[2].src = &other;
    auto function = [&](const char* name, uint32_t file, uint32_t offset,
                        std::vector<compiler::intermediate::inline_site> sites) {
      compiler::function f;
      f.name = name;
      f.file = file;
      f.offset = offset;
      f.lowered = true;
      f.body.sites = std::move(sites);
      p.functions.push_back(std::move(f));
    };
    function("main", 1, 4, {{.function = 1, .at = at_of(0, 8), .parent = 0}, {.function = 3, .at = 0, .parent = 1}});
    function("helper", 2, 0, {{.function = 0, .at = at_of(2, 0), .parent = 0}});
    function("only_inlined", 1, 0, {});
    function("third", 1, 21, {{.function = 1, .at = at_of(1, 21), .parent = 0}});
    p.functions[3].callback = true;
    compiler::vtable v;
    v.functions = {3, compiler::no_id};
    p.vtables.push_back(std::move(v));
    p.globals = 16;
    p.preset = {1, 2, 3};
  }
};

// The code: a four-byte trap, the missing-code and missing-method stubs,
// `_start` exiting with 42, and one function every 16 bytes.
void place(native::building& b, std::vector<native::line_row> rows = {}, std::vector<uint32_t> row_first = {}) {
  b.rodata_base = native::rodata_base_of(false, false);
  b.image();
  b.place_sections();
  amd64::code_bytes& code = b.text.bytes;
  code = {0xCC, 0xCC, 0xCC, 0xCC, 0x0F, 0x0B, 0xCC};
  b.trap_stub = 0;
  b.missing = 4;
  b.missing_method = 6;
  code.resize(16, 0xCC);
  b.start = 16;
  const uint8_t exit42[] = {0xBF, 42, 0, 0, 0, 0xB8, 231, 0, 0, 0, 0x0F, 0x05};
  code.insert(code.end(), std::begin(exit42), std::end(exit42));
  b.entry_end = code.size();
  for (uint32_t f = 0; f < 4; f++) {
    if (f == 2) {
      b.starts.push_back(b.missing);
      b.ends.push_back(b.missing + 2);
      continue;
    }
    code.resize((code.size() + 15) / 16 * 16, 0xCC);
    b.starts.push_back(code.size());
    code.push_back(0xC3);
    b.ends.push_back(code.size());
  }
  b.entries.assign(4, 0);
  b.entries[3] = b.ends[3];
  code.push_back(0xC3);
  b.late_base = native::round_up(b.text_base + code.size(), 4096);
  b.rows = {{.offset = 0, .site = 0, .at = 0},
            {.offset = 0, .site = 1, .at = at_of(2, 2 + 69999)},
            {.offset = 1, .site = 2, .at = at_of(1, 22)},
            {.offset = 0, .site = 1, .at = 0}};
  b.row_first = {0, 3, 3, 3, 4};
  if (!rows.empty()) {
    b.rows = std::move(rows);
    b.row_first = std::move(row_first);
  }
  b.places();
}

struct reader {
  const native::building& b;
  uint64_t late(uint64_t address, uint64_t plus) const { return b.late.get_u64(address - b.late_base + plus); }
  uint32_t late32(uint64_t address, uint64_t plus) const { return b.late.get_u32(address - b.late_base + plus); }
  uint64_t row(uint32_t f, native::function_word w) const {
    return b.rodata.get_u64(b.records_at + 8 * (uint64_t(native::function_words) * f + uint64_t(w)));
  }
  uint64_t header(native::header w) const { return b.rodata.get_u64(b.image_address + 8 * uint64_t(w)); }
  std::string path(uint32_t number) const {
    const uint64_t slice = header(native::header::paths) - b.late_base + 16 * number;
    const uint64_t text = b.late.get_u64(slice) - b.late_base, size = b.late.get_u64(slice + 8);
    return std::string(b.late.bytes.begin() + text, b.late.bytes.begin() + text + size);
  }
};

TEST(LineTables, RecordsSitesPathsAndCodeAddresses) {
  program t;
  native::building b(t.lw, {});
  place(b);
  ASSERT_TRUE(b.problems.empty());
  reader r{b};
  using fw = native::function_word;

  // Code addresses of every function, the one without code at the stub.
  for (uint32_t f = 0; f < 4; f++) {
    EXPECT_EQ(r.row(f, fw::start), b.text_base + b.starts[f]) << f;
    EXPECT_EQ(r.row(f, fw::end), b.text_base + b.ends[f]) << f;
    EXPECT_EQ(b.rodata.get_u64(b.function_table - b.rodata_base + 8 * f), b.text_base + b.starts[f]) << f;
  }
  // A method slot takes its function's code, an empty one the missing-method stub.
  EXPECT_EQ(b.rodata.get_u64(b.vtable_methods[0]), b.text_base + b.starts[3]);
  EXPECT_EQ(b.rodata.get_u64(b.vtable_methods[0] + 8), b.text_base + b.missing_method);
  EXPECT_EQ(b.rodata.get_u64(b.callbacks_at), b.text_base + b.entries[3]);

  // Functions without rows have no line records.
  EXPECT_EQ(r.row(1, fw::lines), 0u);
  EXPECT_EQ(r.row(1, fw::line_count), 0u);
  EXPECT_EQ(r.row(2, fw::line_count), 0u);
  ASSERT_EQ(r.row(0, fw::line_count), 3u);
  ASSERT_EQ(r.row(3, fw::line_count), 1u);
  EXPECT_EQ(r.row(0, fw::lines) % 8, 0u);

  // offset, line, column, path, site: main's sites are 1 and 2; helper has
  // no rows, so third's one site is 3.
  struct record {
    uint32_t function, index, offset, line, column, path, site;
  };
  const record records[] = {
      {0, 0, 0, 1, 5, 0, 0},       // the function's own place, in main.quorel
      {0, 1, 0, 2, 0xFFFF, 1, 1},  // column 70000 of other.quorel, clamped
      {0, 2, 1, 2, 4, 0, 2},
      {3, 0, 0, 2, 3, 0, 3},
  };
  for (const record& e : records) {
    const uint64_t at = r.row(e.function, fw::lines);
    const uint64_t k = 16 * e.index;
    EXPECT_EQ(r.late32(at, k), e.offset) << e.function << "/" << e.index;
    EXPECT_EQ(r.late32(at, k + 4), e.line) << e.function << "/" << e.index;
    EXPECT_EQ(r.late32(at, k + 8) & 0xFFFF, e.column) << e.function << "/" << e.index;
    EXPECT_EQ(r.late32(at, k + 8) >> 16, e.path) << e.function << "/" << e.index;
    EXPECT_EQ(r.late32(at, k + 12), e.site) << e.function << "/" << e.index;
  }

  // function, line, column, path, parent of each site; the site at the
  // function's own place takes main's; deep.quorel, first met in a site,
  // is numbered after both files of the line records.
  struct site {
    uint32_t function, line, column, path, parent;
  };
  const site sites[] = {{1, 3, 1, 2, 0}, {3, 1, 5, 0, 1}, {1, 2, 3, 0, 0}};
  const uint64_t table = r.header(native::header::sites);
  EXPECT_EQ(table % 8, 0u);
  for (uint32_t s = 0; s < 3; s++) {
    EXPECT_EQ(r.late32(table, 16 * s), sites[s].function) << s;
    EXPECT_EQ(r.late32(table, 16 * s + 4), sites[s].line) << s;
    EXPECT_EQ(r.late32(table, 16 * s + 8) & 0xFFFF, sites[s].column) << s;
    EXPECT_EQ(r.late32(table, 16 * s + 8) >> 16, sites[s].path) << s;
    EXPECT_EQ(r.late32(table, 16 * s + 12), sites[s].parent) << s;
  }
  EXPECT_EQ(r.header(native::header::paths), table + 48 + 8 * 5);  // "main.quorel lib/other.quorel deep.quorel" padded
  EXPECT_EQ(r.path(0), "main.quorel");
  EXPECT_EQ(r.path(1), "lib/other.quorel");
  EXPECT_EQ(r.path(2), "deep.quorel");
  EXPECT_EQ(b.late.length(), r.header(native::header::paths) - b.late_base + 48);

  // Symbols: the entry, the shared routines, then each function with code.
  std::vector<elf::symbol> symbols;
  b.name_code(symbols);
  const std::pair<std::string_view, uint64_t> named[] = {
      {"_start", 16}, {"<trap>", 0}, {"main", b.starts[0]}, {"helper", b.starts[1]}, {"third", b.starts[3]}};
  ASSERT_EQ(symbols.size(), std::size(named));
  for (size_t i = 0; i < symbols.size(); i++) {
    EXPECT_EQ(symbols[i].name, named[i].first);
    EXPECT_EQ(symbols[i].address, b.text_base + named[i].second) << named[i].first;
  }
  EXPECT_EQ(symbols[0].size, 12u);
  EXPECT_EQ(symbols[1].size, 16u);
  EXPECT_EQ(symbols[2].size, 1u);
}

// Rows that step through a file forward by one line and by many, go back,
// stay on a line, and reach its first and last lines (the empty one after
// the last newline from the one before it), each between rows of
// another file: every record has the line and column of its place.
TEST(LineTables, RowsInAnyOrderFindTheirLines) {
  program t;
  std::string text;
  for (int i = 0; i < 40; i++) text += std::string(size_t(i % 7), ' ') + "line" + std::to_string(i) + "\n";
  const analyzer::source long_file = analyzer::source::from("long.quorel", text);
  t.checker.units.resize(4);
  t.checker.units[3].src = &long_file;
  const std::span<const uint32_t> starts = long_file.line_starts().view();
  const uint32_t offsets[] = {0, starts[1] + 2, starts[4], starts[5] + 3, starts[15], starts[3] + 1, starts[3] + 2,
                              starts[39] + 4, starts[38], 0, uint32_t(text.size() - 1), uint32_t(text.size())};
  std::vector<native::line_row> rows;
  for (uint32_t k = 0; k < std::size(offsets); k++) {
    rows.push_back({.offset = 2 * k, .site = 0, .at = at_of(3, offsets[k])});
    rows.push_back({.offset = 2 * k + 1, .site = 0, .at = at_of(0, 4 * (k % 3))});
  }
  const uint32_t n = uint32_t(rows.size());
  native::building b(t.lw, {});
  place(b, rows, {0, n, n, n, n});
  ASSERT_TRUE(b.problems.empty());
  reader r{b};
  const uint64_t at = r.row(0, native::function_word::lines);
  ASSERT_EQ(r.row(0, native::function_word::line_count), n);
  for (uint32_t k = 0; k < n; k++) {
    const uint32_t file = uint32_t(rows[k].at >> 32) - 1;
    const analyzer::place want = t.lw.checker.line_column(file, uint32_t(rows[k].at));
    EXPECT_EQ(r.late32(at, 16 * k + 4), want.line) << k;
    EXPECT_EQ(r.late32(at, 16 * k + 8) & 0xFFFF, want.column) << k;
  }
}

TEST(LineTables, MoreFilesThanAPathNumberHoldsIsAProblem) {
  program t;
  t.checker.units.resize(0x10001);
  native::building b(t.lw, {});
  b.rodata_base = native::rodata_base_of(false, false);
  b.image();
  b.place_sections();
  b.starts.assign(4, 0);
  b.ends.assign(4, 0);
  b.entries.assign(4, 0);
  for (uint32_t file = 0; file < 0x10001; file++) b.rows.push_back({.offset = file, .at = at_of(file, 0)});
  b.row_first = {0, uint32_t(b.rows.size()), uint32_t(b.rows.size()), uint32_t(b.rows.size()),
                 uint32_t(b.rows.size())};
  b.places();
  EXPECT_EQ(b.problems, std::vector<std::string>{"The executable's line tables can name at most 65536 source files."});
}

TEST(BuildId, MixesAddressesSizesBytesAndTails) {
  const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8}, three[] = {9, 10, 11};
  const elf::segment segments[] = {{.name = "", .address = 0x1000, .offset = 0, .data = eight, .size = 8},
                                   {.name = "", .address = 0x2000, .offset = 0, .data = three, .size = 3}};
  const std::array<uint64_t, 3> id = elf::build_id(segments);
  EXPECT_EQ(id[0], 0x8e6a607d90eca3b4u);
  EXPECT_EQ(id[1], 0x2bb60abefef21862u);
  EXPECT_EQ(id[2], 0x74638f964d250216u);
  const elf::section note = elf::build_id_note(segments);
  ASSERT_EQ(note.data.length(), 36u);
  EXPECT_EQ(note.data.get_u32(4), 20u);
  EXPECT_EQ(note.data.get_u64(16), id[0]);
  EXPECT_EQ(note.data.get_u32(32), uint32_t(id[2]));
}

std::string build_id_of(const std::string& path) {
  return field(elf_tools::run("readelf -W -n " + path).out, "Build ID");
}

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

TEST(WriteExecutable, RunsCarriesItsSymbolsAndAStableBuildId) {
  elf_tools::scratch dir;
  std::vector<std::vector<uint8_t>> files;
  std::string id;
  for (int round = 0; round < 3; round++) {
    program t;
    native::build_options o;
    o.output = dir.path("prog" + std::to_string(round));
    native::building b(t.lw, o);
    place(b);
    if (round == 2) b.late.bytes[3] ^= 1;  // one byte of `.lines` differs
    b.write({});
    ASSERT_EQ(b.problems, std::vector<std::string>{});
    const std::string bytes = platform::read_file(o.output).value_or("");
    files.emplace_back(bytes.begin(), bytes.end());
    EXPECT_EQ(mode_of(o.output), 0755u);
    const std::string this_id = build_id_of(o.output);
    EXPECT_EQ(this_id.size(), 40u) << this_id;
    if (round == 1) {
      EXPECT_EQ(this_id, id);
    } else if (round == 2) {
      EXPECT_NE(this_id, id);
    }
    id = this_id;
  }
  EXPECT_EQ(files[0], files[1]);

  const std::string path = dir.path("prog0");
  EXPECT_EQ(elf_tools::run(path).status, 42);
  const std::string h = elf_tools::run("readelf -W -h -l -S " + path).out;
  EXPECT_EQ(lines_with(h, "  LOAD ").size(), 4u);
  EXPECT_EQ(field(h, "Number of section headers"), "9");
  EXPECT_EQ(lines_with(h, ".note.gnu.build-id").size(), 1u);
  EXPECT_EQ(lines_with(h, ".gnu_debuglink").size(), 0u);
  EXPECT_EQ(lines_with(elf_tools::run("readelf -W -S " + path).out, " .lines ").size(), 1u);
  // The globals' first bytes stand at 256 in `.data`.
  const std::string data = elf_tools::run("objdump -s -j .data " + path).out;
  EXPECT_NE(data.find(" 401100 01020300 00000000 00000000 00000000"), std::string::npos) << data;
  const std::string s = elf_tools::run("readelf -W -s " + path).out;
  for (const char* name : {" _start", " <trap>", " main", " helper", " third"})
    EXPECT_EQ(lines_with(s, std::string("FUNC    GLOBAL DEFAULT    3") + name).size(), 1u) << name << s;
  EXPECT_EQ(lines_with(s, "only_inlined").size(), 0u);
}

// `.rodata` follows the 288 bytes of headers in the file: one that ends
// within them of a page's end keeps every byte, and `.data` starts on the
// next page of the file.
TEST(WriteExecutable, ReadOnlyDataEndingNearAPageKeepsEveryByte) {
  elf_tools::scratch dir;
  program t;
  native::build_options o;
  o.output = dir.path("near_page");
  native::building b(t.lw, o);
  b.rodata_base = native::rodata_base_of(false, false);
  b.image();
  // Filled so that headers and `.rodata` end 100 bytes into the next page.
  const uint64_t want = 2 * 4096 - 288 + 100;
  while (b.rodata.length() < want) b.rodata.bytes.push_back(uint8_t(0x5A));
  b.rodata.bytes.back() = 0xA5;
  b.place_sections();
  b.text.bytes = {0xBF, 7, 0, 0, 0, 0xB8, 231, 0, 0, 0, 0x0F, 0x05};
  b.start = 0;
  b.late_base = native::round_up(b.text_base + b.text.length(), 4096);
  b.starts.assign(t.p.functions.size(), 0);
  b.ends.assign(t.p.functions.size(), 0);
  b.row_first.assign(t.p.functions.size() + 1, 0);
  b.entries.assign(t.p.functions.size(), 0);
  b.places();
  b.write({});
  ASSERT_EQ(b.problems, std::vector<std::string>{});
  const std::string bytes = platform::read_file(o.output).value_or("");
  ASSERT_GT(bytes.size(), 288 + want);
  EXPECT_EQ(uint8_t(bytes[288 + want - 1]), 0xA5);
  EXPECT_EQ(elf_tools::run(o.output).status, 7);
  const std::string sections = elf_tools::run("readelf -W -S " + o.output).out;
  EXPECT_EQ(lines_with(sections, " .data ").size(), 1u);
  EXPECT_NE(lines_with(sections, " .data ")[0].find(" 003000 "), std::string::npos) << sections;
}

TEST(WriteExecutable, AnUnwritableOutputIsOneProblem) {
  program t;
  native::build_options o;
  o.output = "/nonexistent-quorel-folder/prog";
  native::building b(t.lw, o);
  place(b);
  b.write({});
  EXPECT_EQ(b.problems,
            std::vector<std::string>{"The executable could not be written to /nonexistent-quorel-folder/prog."});
}

TEST(WriteExecutable, DebugFileIsWrittenFirstAndLinked) {
  elf_tools::scratch dir;
  program t;
  native::build_options o;
  o.output = dir.path("prog");
  o.debug = true;
  native::building b(t.lw, o);
  place(b);
  native::dwarf_sections dwarf;
  dwarf.info.append(std::string_view("info bytes"));
  dwarf.strings.append(std::string_view("main\0", 5));
  b.write(std::move(dwarf));
  ASSERT_EQ(b.problems, std::vector<std::string>{});
  const std::string debug = o.output + ".drefa";
  EXPECT_EQ(mode_of(debug), 0644u);
  EXPECT_EQ(build_id_of(debug), build_id_of(o.output));
  EXPECT_EQ(build_id_of(debug).size(), 40u);

  for (const std::string& file : {debug, o.output}) {
    const std::string all = elf_tools::run("readelf -W -a " + file + " 2>&1").out;
    EXPECT_EQ(all.find("Warning"), std::string::npos) << all;
  }
  const std::string h = elf_tools::run("readelf -W -S " + debug).out;
  EXPECT_EQ(lines_with(h, "NOBITS").size(), 4u);
  EXPECT_NE(lines_with(h, ".debug_str")[0].find("PROGBITS"), std::string::npos);
  EXPECT_NE(lines_with(h, ".debug_str")[0].find(" 01  MS  0   0  1"), std::string::npos) << h;
  EXPECT_NE(lines_with(h, ".debug_info")[0].find(" 00000a 00      0   0  1"), std::string::npos) << h;
  // A section with nothing to hold is not there.
  for (const char* name : {".debug_abbrev", ".debug_line", ".debug_line_str", ".debug_frame", ".debug_rnglists",
                           ".debug_loclists"})
    EXPECT_EQ(lines_with(h, std::string(" ") + name + " ").size(), 0u) << name;

  // The link names the file without its folder, and its CRC-32.
  const std::string link = dir.path("link");
  ASSERT_EQ(elf_tools::run("objcopy --dump-section .gnu_debuglink=" + link + " " + o.output + " " + dir.path("copy"))
                .status,
            0);
  const std::string bytes = platform::read_file(link).value_or("");
  const std::string debug_bytes = platform::read_file(debug).value_or("");
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("prog.drefa\0\0", 12));
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(debug_bytes.data()), uInt(debug_bytes.size())));
  EXPECT_EQ(uint8_t(bytes[12]) | uint8_t(bytes[13]) << 8 | uint8_t(bytes[14]) << 16 | uint32_t(uint8_t(bytes[15])) << 24,
            crc);
  EXPECT_EQ(elf_tools::run(o.output).status, 42);
}

TEST(WriteExecutable, NoDebugFileMeansNoExecutable) {
  elf_tools::scratch dir;
  program t;
  native::build_options o;
  o.output = dir.path("prog");
  o.debug = true;
  ASSERT_TRUE(platform::make_folder(o.output + ".drefa"));
  native::building b(t.lw, o);
  place(b);
  b.write({});
  EXPECT_EQ(b.problems, std::vector<std::string>{"The debugging information could not be written to " + o.output +
                                                 ".drefa."});
  EXPECT_EQ(platform::kind_of(o.output), platform::file_kind::none);
}

// Nothing is put in place before everything is written: an executable that
// cannot be written leaves the old debug file, and no new one.
TEST(WriteExecutable, NoExecutableMeansNoNewDebugFile) {
  elf_tools::scratch dir;
  program t;
  native::build_options o;
  o.output = dir.path("prog");
  o.debug = true;
  ASSERT_TRUE(platform::make_folder(o.output));
  ASSERT_TRUE(platform::write_file(o.output + ".drefa", "old debug file"));
  native::building b(t.lw, o);
  place(b);
  b.write({});
  EXPECT_EQ(b.problems,
            std::vector<std::string>{"The executable could not be written to " + o.output + "."});
  EXPECT_EQ(platform::read_file(o.output + ".drefa").value_or("?"), "old debug file");
  EXPECT_EQ(platform::list_folder(dir.dir).value_or(std::vector<platform::folder_entry>{}).size(), 2u);
}

// A file read for the program is never written over, by any name.
TEST(WriteExecutable, AFileReadIsNoOutput) {
  elf_tools::scratch dir;
  program t;
  native::build_options o;
  const std::string source = dir.path("main.quorel");
  ASSERT_TRUE(platform::write_file(source, "def main(): i32 { return 0; }\n"));
  o.output = dir.path("other-name");
  ASSERT_EQ(::link(source.c_str(), o.output.c_str()), 0);
  o.read = {source};
  native::building b(t.lw, o);
  place(b);
  b.write({});
  EXPECT_EQ(b.problems,
            std::vector<std::string>{"The executable could not be written to " + o.output + ", which is a file the program is read from."});
  EXPECT_EQ(platform::read_file(source).value_or("?"), "def main(): i32 { return 0; }\n");
}

}  // namespace
