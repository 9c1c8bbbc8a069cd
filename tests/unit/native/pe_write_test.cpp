// The end of a Windows build over a small hand-placed program: the import
// directory in `.rodata`, the unwind data of routines and functions, and
// the executable written, read back with llvm-readobj and objdump and run
// under wine, whose hand-encoded entry leaves through ExitProcess(42).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../binary/pdb/reader.h"
#include "../binary/pe/readers.h"
#include "../compiler/bytecode_fixture.h"
#include "binary/pe/debug.h"
#include "binary/pe/image.h"
#include "binary/pe/unwind.h"
#include "native/native/driver.h"
#include "native/native/imports.h"
#include "../objdump_oracle.h"

namespace {

using elf_tools::lines_with;
using native::no_slot;

constexpr uint64_t base = 0x400000;

// A program of seven functions and, when asked, C functions from libraries
// spelled in different cases, one of them declared but never called.
struct program : test_program::checked_lowerer {
  explicit program(bool with_c = false) {
    with_file("main.quorel", "def five(): void {}\n");
    for (const char* name : {"five", "none", "same", "bare", "inlined", "late", "early"}) {
      compiler::function f;
      f.name = name;
      f.lowered = true;
      p.functions.push_back(std::move(f));
    }
    if (!with_c) return;
    auto link = [&](const char* name, const char* library) {
      compiler::linked l;
      l.name = names.intern(name);
      l.library = library;
      l.libraries = {library};
      p.linked.push_back(std::move(l));
    };
    link("WriteFile", "KERNEL32.DLL");
    link("puts", "msvcrt.dll");
    link("abs", "MSVCRT.DLL");
    link("puts", "Msvcrt.dll");
    link("unused", "unused.dll");
    link("sin", "m.dll");
  }
};

native::build_options windows_options(std::string output = "") {
  native::build_options o;
  o.windows = true;
  o.output = std::move(output);
  return o;
}

// The tables, the import directory and the section addresses, as the
// driver lays them out before any code.
void lay_out(native::building& b, std::vector<uint32_t> slots = {}) {
  b.rodata_base = native::rodata_base_of(true, false);
  b.image();
  b.slots = std::move(slots);
  b.imports();
  b.place_sections();
}

std::string text_at(const native::building& b, uint64_t rva) {
  std::string out;
  for (uint64_t at = rva + base - b.rodata_base; at < b.rodata.length() && b.rodata.bytes[at] != 0; at++)
    out += char(b.rodata.bytes[at]);
  return out;
}

TEST(WindowsImports, TheRuntimeAloneIsOneLibraryOfSeventeen) {
  program t;
  native::building b(t.lw, windows_options());
  lay_out(b);
  ASSERT_TRUE(b.problems.empty());
  EXPECT_EQ(b.library_count, 1u);
  EXPECT_EQ(b.import_words, 18u);
  ASSERT_EQ(b.import_names.size(), 18u);
  EXPECT_EQ(b.import_names[17], 0u);
  ASSERT_EQ(b.imports_at.size(), 17u);
  for (uint32_t k = 0; k < 17; k++) {
    EXPECT_EQ(b.imports_at[k], k);
    // Each word names its hint/name entry: an even place, hint 0, the name.
    EXPECT_EQ(b.import_names[k] % 2, 0u);
    EXPECT_EQ(b.rodata.bytes[b.import_names[k] + base - b.rodata_base], 0);
    EXPECT_EQ(text_at(b, b.import_names[k] + 2), native::system_import_names[k]);
  }
  EXPECT_EQ(b.descriptors % 4, 0u);
  const uint64_t d = b.descriptors;
  const uint64_t lookup = b.rodata.get_u32(d) + base - b.rodata_base;
  EXPECT_EQ(lookup % 8, 0u);
  for (uint32_t k = 0; k < 18; k++) EXPECT_EQ(b.rodata.get_u64(lookup + 8 * k), b.import_names[k]) << k;
  EXPECT_EQ(b.rodata.get_u32(d + 4), 0u);
  EXPECT_EQ(b.rodata.get_u32(d + 8), 0u);
  EXPECT_EQ(text_at(b, b.rodata.get_u32(d + 12)), "kernel32.dll");
  // The driver placed the import words: the descriptor points at them.
  EXPECT_EQ(b.rodata.get_u32(d + 16), b.got - base);
  EXPECT_EQ(b.data_size, b.got - b.data_base + 8 * 18);
  for (uint32_t k = 0; k < 20; k++) EXPECT_EQ(b.rodata.bytes[d + 20 + k], 0) << k;
  EXPECT_EQ(b.rodata.length(), d + 40);
}

TEST(WindowsImports, LibrariesByCaseAndNamesShared) {
  program t(true);
  native::building b(t.lw, windows_options());
  lay_out(b, {0, 1, 2, 3, no_slot, 4});
  ASSERT_TRUE(b.problems.empty());
  // kernel32 keeps the runtime's spelling and WriteFile its runtime word;
  // the two spellings of msvcrt are one library, named as met first; puts
  // twice is one word; the library of the unused function is not there.
  EXPECT_EQ(b.library_count, 3u);
  EXPECT_EQ(b.import_firsts, (std::vector<uint64_t>{0, 18, 21}));
  EXPECT_EQ(b.import_words, 23u);
  EXPECT_EQ(b.slots, (std::vector<uint32_t>{15, 18, 19, 18, no_slot, 21}));
  const char* names[] = {"kernel32.dll", "msvcrt.dll", "m.dll"};
  for (uint32_t j = 0; j < 3; j++) {
    const uint64_t d = b.descriptors + 20 * j;
    EXPECT_EQ(text_at(b, b.rodata.get_u32(d + 12)), names[j]);
    EXPECT_EQ(b.rodata.get_u32(d + 16), b.got + 8 * b.import_firsts[j] - base);
    const uint64_t lookup = b.rodata.get_u32(d) + base - b.rodata_base;
    EXPECT_EQ(b.rodata.get_u64(lookup), b.import_names[b.import_firsts[j]]);
  }
  const std::pair<uint32_t, const char*> words[] = {{15, "WriteFile"}, {18, "puts"}, {19, "abs"}, {21, "sin"}};
  for (auto [word, name] : words) EXPECT_EQ(text_at(b, b.import_names[word] + 2), name);
  for (uint32_t end : {17u, 20u, 22u}) EXPECT_EQ(b.import_names[end], 0u);
  const std::string all(b.rodata.bytes.begin(), b.rodata.bytes.end());
  EXPECT_EQ(all.find("unused"), std::string::npos);
  EXPECT_EQ(all.find("KERNEL32"), std::string::npos);
  EXPECT_EQ(all.find("MSVCRT"), std::string::npos);
}

// Hand-encoded code: the trap routine's opening, three handlers (one of
// them not of its expected shape), the thread start, the stubs, `_start`
// calling ExitProcess(42) through its import word, and the functions.
struct placed {
  uint64_t five = 0, none = 0, same = 0, bare = 0, late = 0, early = 0;
};

void emit(amd64::code_bytes& code, std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); }
void pad(amd64::code_bytes& code, uint64_t to) { code.resize(to, 0xCC); }
uint64_t aligned(amd64::code_bytes& code) {
  pad(code, (code.size() + 15) / 16 * 16);
  return code.size();
}

placed place_code(native::building& b) {
  amd64::code_bytes& code = b.text.bytes;
  b.trap_stub = 0;
  emit(code, {0x49, 0x89, 0xE8, 0x55});  // mov r8, rbp; push rbp
  b.trap_framed = code.size();
  emit(code, {0x48, 0x89, 0xE5});  // mov rbp, rsp
  b.trap_based = code.size();
  emit(code, {0x0F, 0x0B});
  b.faults = aligned(code);
  b.signalled = b.faults;
  emit(code, {0x48, 0x83, 0xEC, 0x28, 0xC3});
  b.noting = aligned(code);
  emit(code, {0x48, 0x83, 0xEC, 0x20, 0xC3});  // 32 bytes, not the 40 it must take
  b.catching = aligned(code);
  emit(code, {0x48, 0x83, 0xEC, 0x38, 0xC3});
  b.stranger = aligned(code);
  b.beginning = b.stranger;
  emit(code, {0x55, 0x53, 0x56, 0x57, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x48, 0x83, 0xEC, 0x38, 0xC3});
  b.overflow_stub = aligned(code);
  emit(code, {0xCC});
  b.missing = code.size();
  emit(code, {0x0F, 0x0B});
  b.missing_method = code.size();
  emit(code, {0xCC});
  b.start = aligned(code);
  const uint32_t exit_word =
      uint32_t(b.got + 8 * b.imports_at[uint32_t(native::system_import::exit_process)]);
  emit(code, {0x48, 0x83, 0xEC, 0x38, 0xB9, 42, 0, 0, 0, 0x48, 0x8B, 0x04, 0x25});  // sub rsp, 56; mov ecx, 42; mov rax, [..]
  for (int k = 0; k < 4; k++) code.push_back(uint8_t(exit_word >> (8 * k)));
  emit(code, {0xFF, 0xD0, 0xCC});  // call rax
  b.entry_end = code.size();

  placed at;
  const uint32_t n = 7;
  b.starts.assign(n, 0);
  b.ends.assign(n, 0);
  for (auto* v : {&b.debug.bodies, &b.debug.opened, &b.debug.saves, &b.debug.saved_at, &b.debug.frames}) v->assign(n, 0);
  auto function = [&](uint32_t f, uint32_t saves, uint32_t saved_at) {
    b.starts[f] = aligned(code);
    b.debug.saves[f] = saves;
    b.debug.saved_at[f] = saved_at;
    return b.starts[f];
  };
  // Pushes of rbx and r12 to r15 that end at 35, 37, 39, 41 and 43.
  at.five = function(0, 1u << 3 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15, 43);
  emit(code, {0x55, 0x48, 0x89, 0xE5});
  pad(code, at.five + 34);
  std::fill(code.begin() + long(at.five + 4), code.end(), 0x90);
  emit(code, {0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0xC3});
  b.ends[0] = code.size();
  for (uint32_t f : {1u, 2u}) {
    (f == 1 ? at.none : at.same) = function(f, 0, 4);
    emit(code, {0x55, 0x48, 0x89, 0xE5, 0x5D, 0xC3});
    b.ends[f] = code.size();
  }
  at.bare = function(3, 0, 0);
  emit(code, {0xC3});
  b.ends[3] = code.size();
  b.starts[4] = b.missing;
  b.ends[4] = b.missing + 2;
  at.late = function(5, 1u << 3, 300);
  emit(code, {0x55, 0x48, 0x89, 0xE5, 0x53, 0x5B, 0x5D, 0xC3});
  b.ends[5] = code.size();
  // An early exit before the frame: cmp rdi, 1; jg; mov eax, 1; ret; then
  // the opening at 12 and the push of rbx that ends at 17.
  at.early = function(6, 1u << 3, 17);
  b.debug.opened[6] = 12;
  emit(code, {0x48, 0x83, 0xFF, 0x01, 0x7F, 0x06, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
  emit(code, {0x55, 0x48, 0x89, 0xE5, 0x53, 0x5B, 0x5D, 0xC3});
  b.ends[6] = code.size();

  b.entries.assign(n, 0);
  // One line row, in `five`, so that `.lines` holds a record.
  b.rows = {{.offset = 0, .site = 0, .at = 0}};
  b.row_first.assign(n + 1, 1);
  b.row_first[0] = 0;
  b.late_base = native::round_up(b.text_base + code.size(), 4096);
  b.places();
  return at;
}

struct row {
  uint32_t begin, end, unwind;
};

std::vector<uint8_t> section_bytes(const std::vector<uint8_t>& file, uint32_t number) {
  const uint64_t h = 0x148 + 40 * uint64_t(number);
  auto u32 = [&](uint64_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24; };
  const uint32_t size = u32(h + 8), offset = u32(h + 20);
  return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + size);
}

std::string hex_of(std::span<const uint8_t> bytes) { return objdump_oracle::spaced_hex(bytes); }

TEST(WindowsUnwind, RowsOfTheShapesFound) {
  program t;
  native::building b(t.lw, windows_options());
  lay_out(b);
  const placed at = place_code(b);
  pe::unwind_table table;
  pe::function_table rows;
  const uint64_t xdata = 0x480000;
  b.unwind_functions(table, rows, xdata);

  // begin, end, the block: header and slots.
  const struct {
    uint64_t begin, end;
    const char* block;
  } want[] = {
      {b.trap_stub, b.faults, "01 07 02 05 07 03 04 50"},
      {b.signalled, b.noting, "01 04 01 00 04 42 00 00"},
      {b.catching, b.stranger, "01 04 01 00 04 62 00 00"},
      {b.start, b.entry_end, "01 04 01 00 04 62 00 00"},
      {b.beginning, b.overflow_stub,
       "01 10 09 00 10 62 0C F0 0A E0 08 D0 06 C0 04 70 03 60 02 30 01 50 00 00"},
      {at.five, b.ends[0], "01 2B 0D 35 2B F4 01 00 29 E4 02 00 27 D4 03 00 25 C4 04 00 23 34 05 00 04 03 04 52 01 50 00 00"},
      {at.none, b.ends[1], "01 04 02 05 04 03 01 50"},
      {at.same, b.ends[2], "01 04 02 05 04 03 01 50"},
      // Every operation stands past the early exit, so that an address in
      // it (its ret too) unwinds by the return address at rsp alone.
      {at.early, b.ends[6], "01 11 05 15 11 34 01 00 10 03 10 12 0D 50 00 00"},
  };
  ASSERT_EQ(rows.entries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    const pe::runtime_function& r = rows.entries[i];
    EXPECT_EQ(r.begin, b.text_base + want[i].begin - base) << i;
    EXPECT_EQ(r.end, b.text_base + want[i].end - base) << i;
    const uint64_t offset = r.unwind + base - xdata;
    EXPECT_EQ(offset % 4, 0u) << i;
    const std::string block(want[i].block);
    const uint64_t length = (block.size() + 1) / 3;
    ASSERT_LE(offset + length, table.bytes.length()) << i;
    EXPECT_EQ(hex_of(std::span<const uint8_t>(table.bytes.bytes).subspan(offset, length)), block) << i;
  }
  // The entry shares the block of the catching handler, the two functions
  // that save nothing share theirs: seven blocks.
  EXPECT_EQ(rows.entries[3].unwind, rows.entries[2].unwind);
  EXPECT_EQ(rows.entries[7].unwind, rows.entries[6].unwind);
  EXPECT_EQ(table.held.size(), 7u);
}

TEST(WindowsUnwind, ThreadStartNeedsEveryPush) {
  program t;
  native::building b(t.lw, windows_options());
  lay_out(b);
  place_code(b);
  b.text.bytes[b.beginning + 3] = 0x90;  // rdi is not pushed
  pe::unwind_table table;
  pe::function_table rows;
  b.unwind_functions(table, rows, 0x480000);
  for (const pe::runtime_function& r : rows.entries) EXPECT_NE(r.begin, b.text_base + b.beginning - base);
  EXPECT_EQ(rows.entries.size(), 8u);
}

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

std::vector<uint8_t> written(native::building& b) {
  b.write({});
  const std::string bytes = platform::read_file(b.options.output).value_or("");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Runs a Windows executable under wine in a prefix of its own; the exit
// status, or why wine could not run it.
struct wine_run {
  int status = -1;
  std::string unable;
};

// wine's loader sits at a fixed address and the system starts its C heap at
// random in the gigabyte above it; when the heap covers the page every
// Windows process shares with the system, wine ends with 1 before the
// program starts and says so among the errors of its memory map, which are
// kept for this. Such a run is run again, up to four times.
wine_run run_under_wine(const elf_tools::scratch& dir, const std::string& exe) {
  wine_run r;
  const std::string wine = pe_tools::find_tool({"wine64", "wine"});
  if (wine.empty()) {
    r.unable = "wine is not installed (Debian package wine64)";
    return r;
  }
  // The suite's one configuration folder where it made one, else one of
  // this test's own, whose server is waited for at the end.
  const char* shared = std::getenv("QUOREL_WINEPREFIX");
  const bool own = shared == nullptr || platform::kind_of(std::string(shared) + "/ready") != platform::file_kind::file;
  const std::string prefix = own ? dir.path("prefix") : std::string(shared);
  const std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES='mscoree,mshtml=' ";
  const std::string said = dir.path("wine.err");
  const auto run = [&](const std::string& command) {
    int status = -1;
    for (int tries = 0; tries < 4; tries++) {
      status = elf_tools::run("{ " + env + command + " 2>'" + said + "'; }").status;
      const std::string err = platform::read_file(said).value_or("");
      if (status != 1 || err.find("virtual_alloc_first_teb wine: failed to map the shared user data") == std::string::npos)
        break;
    }
    return status;
  };
  // First whether wine starts at all here, with its own command shell.
  const int probe = run("timeout 120 '" + wine + "' cmd /c exit 7");
  if (probe != 7) {
    r.unable = "wine cannot start in this sandbox (cmd /c exit 7 gave status " + std::to_string(probe) + ")";
    return r;
  }
  r.status = run("timeout 60 '" + wine + "' '" + exe + "'");
  if (own) elf_tools::run(env + "wineserver -w");
  return r;
}

TEST(WriteWindowsExecutable, SectionsDirectoriesUnwindAndSymbols) {
  elf_tools::scratch dir;
  program t;
  native::building b(t.lw, windows_options(dir.path("app.exe")));
  lay_out(b);
  place_code(b);
  const std::vector<uint8_t> file = written(b);
  ASSERT_EQ(b.problems, std::vector<std::string>{});
  ASSERT_GT(file.size(), 4096u);
  EXPECT_EQ(mode_of(b.options.output), 0755u);

  // The four loaded parts, then the unwind data on the pages after `.lines`.
  const std::string headers = elf_tools::run("objdump -h " + b.options.output).out;
  EXPECT_NE(headers.find("file format pei-x86-64"), std::string::npos) << headers;
  const char* names[] = {".rodata", ".data", ".text", ".lines", ".xdata", ".pdata"};
  const uint64_t xdata = pe::page_aligned(b.late_base + b.late.length());
  const uint64_t addresses[] = {b.rodata_base, b.data_base, b.text_base, b.late_base, xdata, xdata + 4096};
  for (uint32_t i = 0; i < 6; i++) {
    const std::vector<std::string> line = lines_with(headers, std::string(" ") + names[i] + " ");
    ASSERT_EQ(line.size(), 1u) << names[i] << "\n" << headers;
    char address[32];
    std::snprintf(address, sizeof address, "%016llx", static_cast<unsigned long long>(addresses[i]));
    EXPECT_NE(line[0].find(address), std::string::npos) << line[0];
  }
  EXPECT_EQ(lines_with(headers, " .").size(), 6u) << headers;
  const std::string objdump = elf_tools::run("objdump -p " + b.options.output).out;
  EXPECT_NE(objdump.find("Subsystem\t\t00000003\t(Windows CUI)"), std::string::npos) << objdump;
  EXPECT_NE(objdump.find("SizeOfStackReserve\t0000000008100000"), std::string::npos) << objdump;
  EXPECT_NE(objdump.find("SizeOfStackCommit\t0000000000010000"), std::string::npos);
  EXPECT_NE(objdump.find("DLL Name: kernel32.dll"), std::string::npos) << objdump;
  EXPECT_NE(objdump.find("Entry 2 0000000000000000 00000000 Resource Directory"), std::string::npos);
  EXPECT_NE(objdump.find("Entry 6 0000000000000000 00000000 Debug Directory"), std::string::npos);

  // ".pdata" holds the rows by their begin, nine of them.
  const std::vector<uint8_t> pdata = section_bytes(file, 5);
  ASSERT_EQ(pdata.size(), 9u * 12);
  auto begin_of = [&](size_t k) { return pdata[k] | pdata[k + 1] << 8 | pdata[k + 2] << 16 | uint32_t(pdata[k + 3]) << 24; };
  for (size_t k = 12; k < pdata.size(); k += 12) EXPECT_LT(begin_of(k - 12), begin_of(k)) << k;

  if (pe_tools::readobj().empty()) GTEST_SKIP() << "llvm-readobj is not installed (Debian package llvm)";
  const std::string r = pe_tools::read_back(
      "--file-headers --sections --coff-imports --unwind --coff-debug-directory --symbols", b.options.output);
  EXPECT_EQ(r.find("warning"), std::string::npos) << r;
  EXPECT_NE(r.find("SectionCount: 6\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Subsystem: IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3)"), std::string::npos) << r;
  char entry[64];
  std::snprintf(entry, sizeof entry, "AddressOfEntryPoint: 0x%llX\n",
                static_cast<unsigned long long>(b.text_base + b.start - base));
  EXPECT_NE(r.find(entry), std::string::npos) << r;
  // kernel32 alone: 17 functions, and the import words where `.data` holds them.
  EXPECT_EQ(lines_with(r, "Import {").size(), 1u);
  EXPECT_NE(r.find("Name: kernel32.dll"), std::string::npos);
  EXPECT_EQ(lines_with(r, "Symbol: ").size(), 17u) << r;
  for (std::string_view name : native::system_import_names)
    EXPECT_EQ(lines_with(r, "Symbol: " + std::string(name) + " (0)").size(), 1u) << name;
  char iat[64];
  std::snprintf(iat, sizeof iat, "ImportAddressTableRVA: 0x%llX\n", static_cast<unsigned long long>(b.got - base));
  EXPECT_NE(r.find(iat), std::string::npos) << r;
  // The framed function that saves five registers, as its prologue is stated.
  const size_t five = r.find("StartAddress: five");
  ASSERT_NE(five, std::string::npos) << r;
  const std::string described = r.substr(five, r.find("RuntimeFunction {", five) - five);
  for (const char* line :
       {"PrologSize: 43", "FrameRegister: RBP (0x5)", "FrameOffset: 0x3", "UnwindCodeCount: 13",
        "0x2B: SAVE_NONVOL reg=R15, offset=0x8\n", "0x29: SAVE_NONVOL reg=R14, offset=0x10\n",
        "0x27: SAVE_NONVOL reg=R13, offset=0x18\n", "0x25: SAVE_NONVOL reg=R12, offset=0x20\n",
        "0x23: SAVE_NONVOL reg=RBX, offset=0x28\n", "0x04: SET_FPREG reg=RBP, offset=0x30\n",
        "0x04: ALLOC_SMALL size=48\n", "0x01: PUSH_NONVOL reg=RBP\n"})
    EXPECT_NE(described.find(line), std::string::npos) << line << "\n" << described;
  // The function with an early exit: every operation past it.
  const size_t early = r.find("StartAddress: early");
  ASSERT_NE(early, std::string::npos) << r;
  const std::string stated = r.substr(early, r.find("RuntimeFunction {", early) - early);
  for (const char* line : {"PrologSize: 17", "0x11: SAVE_NONVOL reg=RBX, offset=0x8\n", "0x10: SET_FPREG reg=RBP, offset=0x10\n",
                           "0x10: ALLOC_SMALL size=16\n", "0x0D: PUSH_NONVOL reg=RBP\n"})
    EXPECT_NE(stated.find(line), std::string::npos) << line << "\n" << stated;
  EXPECT_EQ(lines_with(r, "RuntimeFunction {").size(), 9u);
  // The code symbols: the entry, the trap routine, each function with code.
  for (const char* name : {"_start", "<trap>", "five", "none", "same", "bare", "late", "early"}) {
    size_t named = 0;
    for (const std::string& line : lines_with(r, name)) named += line == std::string("    Name: ") + name;
    EXPECT_EQ(named, 1u) << name;
  }
  EXPECT_EQ(r.find("inlined"), std::string::npos);
}

TEST(WriteWindowsExecutable, RunsUnderWine) {
  elf_tools::scratch dir;
  program t;
  native::building b(t.lw, windows_options(dir.path("app.exe")));
  lay_out(b);
  place_code(b);
  written(b);
  ASSERT_EQ(b.problems, std::vector<std::string>{});
  const wine_run ran = run_under_wine(dir, b.options.output);
  if (!ran.unable.empty()) GTEST_SKIP() << "NOT RUN: " << ran.unable;
  EXPECT_EQ(ran.status, 42);
}

TEST(WriteWindowsExecutable, WindowedChangesOnlyTheSubsystem) {
  elf_tools::scratch dir;
  std::vector<uint8_t> files[2];
  for (int windowed = 0; windowed < 2; windowed++) {
    program t;
    native::build_options o = windows_options(dir.path("app" + std::to_string(windowed) + ".exe"));
    o.windowed = windowed == 1;
    native::building b(t.lw, o);
    lay_out(b);
    place_code(b);
    files[windowed] = written(b);
    ASSERT_EQ(b.problems, std::vector<std::string>{});
  }
  ASSERT_EQ(files[0].size(), files[1].size());
  for (size_t k = 0; k < files[0].size(); k++)
    if (k != 0x9C) {
      EXPECT_EQ(files[0][k], files[1][k]) << k;
    }
  EXPECT_EQ(files[0][0x9C], 3);
  EXPECT_EQ(files[1][0x9C], 2);
}

TEST(WriteWindowsExecutable, DebugDirectoryAndDwarfSections) {
  program t;
  native::build_options o = windows_options("app.exe");
  o.debug = true;
  native::building b(t.lw, o);
  lay_out(b);
  place_code(b);
  const std::vector<uint8_t> data = b.writable_data();
  native::dwarf_sections dwarf;
  dwarf.info.append(std::string_view("info bytes"));
  dwarf.strings.append(std::string_view("main\0", 5));
  const std::string pdb = native::pdb_path_of(o.output, "/work/here");
  ASSERT_EQ(pdb, "/work/here/app.pdb");
  std::vector<uint8_t> file = b.pe_bytes(data, dwarf, pdb);

  // ".buildid" on the page after ".pdata", then the two DWARF sections
  // that have bytes, a page each; the empty ones take none.
  const uint64_t xdata = pe::page_aligned(b.late_base + b.late.length());
  const uint64_t buildid = xdata + 2 * 4096;
  const struct {
    const char* name;
    uint64_t address, size;
    uint32_t flags;
  } want[] = {{".buildid", buildid, 28 + 24 + 19, 0x40000040},
              {"/4", buildid + 4096, 10, 0x42000040},
              {"/16", buildid + 8192, 5, 0x42000040}};
  auto u32 = [&](uint64_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24; };
  ASSERT_EQ(file[0x46], 9);
  for (uint32_t i = 0; i < 3; i++) {
    const uint64_t h = 0x148 + 40 * (6 + i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[h]), strnlen(reinterpret_cast<const char*>(&file[h]), 8)),
              want[i].name)
        << i;
    EXPECT_EQ(u32(h + 8), want[i].size) << i;
    EXPECT_EQ(u32(h + 12), want[i].address - base) << i;
    EXPECT_EQ(u32(h + 36), want[i].flags) << i;
  }
  // The debug directory: one entry at the start of ".buildid".
  EXPECT_EQ(u32(0x40 + 0xB8), buildid - base);
  EXPECT_EQ(u32(0x40 + 0xBC), 28u);

  // The program database's GUID and signature go into the written bytes.
  const std::vector<uint8_t> unstamped = file;
  std::array<uint8_t, 16> guid;
  for (int k = 0; k < 16; k++) guid[k] = uint8_t(0xA0 + k);
  ASSERT_TRUE(pe::stamp_codeview(file, guid, 0x12345678));
  const uint64_t record = u32(0x148 + 40 * 6 + 20) + 28;
  EXPECT_EQ(u32(record), 0x53445352u);  // "RSDS"
  EXPECT_EQ(file[record + 4], 0xA0);
  EXPECT_EQ(u32(record + 20), 1u);  // the age
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[record + 24])), pdb);
  // Unstamped, the GUID is zeros.
  for (int k = 0; k < 16; k++) EXPECT_EQ(unstamped[record + 4 + k], 0) << k;

  elf_tools::scratch dir;
  const std::string path = dir.path("debug.exe");
  ASSERT_TRUE(elf_tools::write(path, file));
  if (pe_tools::readobj().empty()) GTEST_SKIP() << "llvm-readobj is not installed (Debian package llvm)";
  const std::string r = pe_tools::read_back("--coff-debug-directory --sections", path);
  EXPECT_EQ(r.find("warning"), std::string::npos) << r;
  EXPECT_NE(r.find("PDBFileName: /work/here/app.pdb"), std::string::npos) << r;
  EXPECT_NE(r.find("PDBGUID: (A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF)"), std::string::npos) << r;
  EXPECT_NE(r.find("TimeDateStamp: 1979-09-05 22:51:36 (0x12345678)"), std::string::npos) << r;
  EXPECT_NE(r.find("Name: .debug_info (2F 34 00 00 00 00 00 00)"), std::string::npos) << r;
  EXPECT_NE(r.find("Name: .debug_str (2F 31 36 00 00 00 00 00)"), std::string::npos) << r;
}

// With debug information the program database goes beside the executable,
// named by its record and matched to it by GUID and age; the DWARF
// sections come too.
TEST(WriteWindowsExecutable, DebugWritesTheDatabaseBesideIt) {
  elf_tools::scratch dir;
  program t;
  native::build_options o = windows_options(dir.path("app.exe"));
  o.debug = true;
  native::building b(t.lw, o);
  lay_out(b);
  place_code(b);
  b.write();
  ASSERT_EQ(b.problems, std::vector<std::string>{});
  EXPECT_EQ(mode_of(o.output), 0755u);
  EXPECT_EQ(mode_of(dir.path("app.pdb")), 0644u);
  if (pe_tools::readobj().empty() || pdb_tools::pdbutil().empty())
    GTEST_SKIP() << "llvm-readobj and llvm-pdbutil are not installed (Debian package llvm)";
  const std::string r = pe_tools::read_back("--coff-debug-directory --sections", o.output);
  EXPECT_NE(r.find("PDBFileName: " + dir.path("app.pdb")), std::string::npos) << r;
  EXPECT_NE(r.find("PDBAge: 1"), std::string::npos) << r;
  EXPECT_NE(r.find("Name: .debug_info"), std::string::npos) << r;
  const std::string d = pdb_tools::pdbutil_report("dump --summary --symbols --publics --globals --modules", dir.path("app.pdb"));
  EXPECT_EQ(d.find("rror"), std::string::npos) << d;
  for (const char* want : {"S_GPROC32", "`five`", "`late`", "S_PUB32 [size = 24] `_start`", "Age: 1"})
    EXPECT_NE(d.find(want), std::string::npos) << want << "\n" << d;
  // `inlined` has no code of its own: no procedure of that name.
  EXPECT_EQ(d.find("`inlined`"), std::string::npos);
  // The GUID of the database is the one of the record, byte for byte.
  const size_t g = d.find("GUID: {");
  ASSERT_NE(g, std::string::npos);
  std::string hex;
  for (size_t k = g + 7; k < d.size() && d[k] != '}'; k++)
    if (d[k] != '-') hex += d[k];
  ASSERT_EQ(hex.size(), 32u);
  // Printed as a GUID: a u32, two u16 and eight bytes.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string bytes;
  for (int k = 0; k < 16; k++) bytes += (k ? " " : "") + hex.substr(2 * order[k], 2);
  EXPECT_NE(r.find("PDBGUID: (" + bytes + ")"), std::string::npos) << bytes << "\n" << r;
}

// A database that cannot be written leaves no executable either.
TEST(WriteWindowsExecutable, AnUnwritableDatabaseWritesNoExecutable) {
  elf_tools::scratch dir;
  ASSERT_EQ(::mkdir(dir.path("app.pdb").c_str(), 0755), 0);
  program t;
  native::build_options o = windows_options(dir.path("app.exe"));
  o.debug = true;
  native::building b(t.lw, o);
  lay_out(b);
  place_code(b);
  b.write();
  EXPECT_EQ(b.problems, std::vector<std::string>{"The debugging information could not be written to " +
                                                 dir.path("app.pdb") + "."});
  EXPECT_EQ(platform::kind_of(o.output), platform::file_kind::none);
}

// A title and a version give a seventh section, ".rsrc", on the page after
// ".pdata", named by the resource directory and read back as a version.
TEST(WriteWindowsExecutable, ResourcesFollowTheUnwindRows) {
  elf_tools::scratch dir;
  program t;
  native::build_options o = windows_options(dir.path("app.exe"));
  o.title = "An app";
  o.semv = "1.2.3-rc1";
  native::building b(t.lw, o);
  lay_out(b);
  place_code(b);
  written(b);
  ASSERT_EQ(b.problems, std::vector<std::string>{});
  const std::string headers = elf_tools::run("objdump -h " + b.options.output).out;
  const uint64_t rsrc = pe::page_aligned(b.late_base + b.late.length()) + 2 * 4096;
  const std::vector<std::string> line = lines_with(headers, " .rsrc ");
  ASSERT_EQ(line.size(), 1u) << headers;
  char address[32];
  std::snprintf(address, sizeof address, "%016llx", static_cast<unsigned long long>(rsrc));
  EXPECT_NE(line[0].find(address), std::string::npos) << line[0];
  EXPECT_EQ(lines_with(headers, " .").size(), 7u) << headers;
  const std::string objdump = elf_tools::run("objdump -p " + b.options.output).out;
  char entry[96];
  std::snprintf(entry, sizeof entry, "Entry 2 %016llx", static_cast<unsigned long long>(rsrc - base));
  EXPECT_NE(objdump.find(entry), std::string::npos) << objdump;
  if (pe_tools::readobj().empty()) GTEST_SKIP() << "llvm-readobj is not installed (Debian package llvm)";
  const std::string r = pe_tools::read_back("--coff-resources", b.options.output);
  EXPECT_EQ(r.find("warning"), std::string::npos) << r;
  EXPECT_NE(r.find("Type: VERSION"), std::string::npos) << r;
}

TEST(WriteWindowsExecutable, AnUnwritableOutputIsOneProblem) {
  program t;
  native::building b(t.lw, windows_options("/nonexistent-quorel-folder/app.exe"));
  lay_out(b);
  place_code(b);
  b.write({});
  EXPECT_EQ(b.problems,
            std::vector<std::string>{"The executable could not be written to /nonexistent-quorel-folder/app.exe."});
}

TEST(ProgramDatabase, PathOfTheOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.exe", "/b/app.pdb"},        {"app.EXE", "/b/app.pdb"},   {"app", "/b/app.pdb"},
      {"out/app.exe", "/b/out/app.pdb"}, {"/abs/app.exe", "/abs/app.pdb"}, {"\\share\\app.exe", "\\share\\app.pdb"},
      {"C:app.exe", "C:app.pdb"},         {"app.exe.exe", "/b/app.exe.pdb"}, {"x.exe2", "/b/x.exe2.pdb"},
  };
  for (auto [output, pdb] : cases) EXPECT_EQ(native::pdb_path_of(output, "/b"), pdb) << output;
}

}  // namespace
