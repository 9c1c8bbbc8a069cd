// The native build: `build_executable` takes the optimized program of
// `build` to an executable. It checks that the program can become one (a
// `main`, a `runtime` module with the functions every executable calls),
// adds those functions and has them lowered and optimized, drops what
// nothing reaches, lays out the runtime tables that open `.rodata` and fixes
// the addresses of the sections. The `building` record it makes is what
// every later stage of the back end reads and extends.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/lines.h"
#include "binary/amd64/assembly.h"
#include "binary/elf/image.h"
#include "binary/writer.h"
#include "native/native/helpers.h"
#include "native/native/imports.h"
#include "native/native/lines.h"
#include "native/native/placing.h"
#include "native/native/select.h"
#include "native/native/state.h"
#include "native/native/tables.h"

namespace compiler {
struct lowerer;
}

namespace pe {
struct image;
struct unwind_info;
struct unwind_table;
struct function_table;
}  // namespace pe

namespace native {

struct placed_function;
struct c_convention;

inline constexpr uint32_t no_slot = 0xFFFFFFFFu;

// What the command line asks of the build.
struct build_options {
  std::string output;  // the executable's path
  bool verify = false;  // placements are simulated and their mismatches reported
  uint64_t stack = 0;   // the native stack in bytes; 0 for the default
  bool debug = false;   // debug information is gathered and written
  bool windows = false; // a PE32+ image for Windows; else an ELF64 image for Linux
  uint32_t threads = 1;
  std::vector<std::string> icons;  // icon images of a Windows executable
  std::string title;
  std::string semv;
  bool windowed = false;
  // Every file read for the program: no output is written over one.
  std::vector<std::string> read;
};

// About the bytes of machine code an instruction becomes, unoptimized.
inline constexpr uint64_t code_per_instruction = 18;

// What a Windows executable's entry calls before anything else.
inline constexpr helper_row system_start_row{"system_start", 0};

// The flags of the Linux signal actions the executable installs: `faults`
// takes the signal information, every handler returns through `restorer`.
inline constexpr uint64_t sa_siginfo = 0x4, sa_restorer = 0x4000000;
inline constexpr uint64_t fault_flags = sa_restorer | sa_siginfo;

// The smallest multiple of a that is at least x.
constexpr uint64_t round_up(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

// The native stack of an executable: the option raised to whole pages, or
// 32 MiB when it asks for none.
constexpr uint64_t stack_size(uint64_t option) { return option == 0 ? 33554432 : round_up(option, 4096); }

// Where `.rodata` starts: a page past the image base on Windows; on Linux
// right after the ELF file header and its four program headers, three more
// when the image links C libraries dynamically.
constexpr uint64_t rodata_base_of(bool windows, bool dynamic) {
  if (windows) return 0x400000 + 4096;
  return 0x400000 + 64 + 56 * 4 + (dynamic ? 56 * 3 : 0);
}

// One loaded part of an executable: the same four, in the same order, in
// every image (".rodata", ".data", ".text", ".lines").
struct loaded_part {
  std::string_view name;
  uint64_t address = 0;
  std::span<const uint8_t> data;
  uint64_t size = 0;
  uint32_t flags = 0;  // as ELF segment flags: 4 read, 2 write, 1 execute
};
inline constexpr uint32_t loaded_part_count = 4;

// The DWARF sections of a Linux debug file, in the order the file holds
// them; any may be empty.
struct dwarf_sections {
  binary::writer info, abbrev, lines, strings, line_strings, frame, ranges, locations;
};

// The folder a build runs in: the current folder, or "." when it cannot be read.
std::string build_directory();
// Where a Windows build's program database goes: the output without a
// final ".exe", with ".pdb", put in the build folder when it is relative.
std::string pdb_path_of(std::string_view output, std::string_view folder);

struct description;
struct pe_parts;

// The state of one native build. Positions are byte offsets inside one of
// its byte writers; addresses are virtual addresses of the image.
struct building {
  compiler::lowerer& c;
  build_options options;
  std::vector<std::string> problems;
  // Selection on crew threads asks the checker: one thread at a time.
  std::mutex checker_lock;

  // The sections' bytes.
  binary::writer rodata;
  amd64::assembly text;
  binary::writer late;

  // Addresses of the sections and of what lies in them.
  uint64_t rodata_base = 0;
  uint64_t data_base = 0;  // the main thread's runtime `state` opens `.data`
  uint64_t data_size = 0;
  uint64_t text_base = 0;
  uint64_t late_base = 0;
  uint64_t globals = 0;  // past the main thread's `state`
  uint64_t got = 0;      // the import words

  // C functions: per linked function its import word, or no_slot when no
  // code takes its address.
  std::vector<uint32_t> slots;
  uint64_t linked_count = 0;
  bool dynamic = false;
  uint64_t relocations = 0;  // position of the ELF relocation records
  elf::linking dynamic_parts;  // where the dynamic-linking records lie
  std::vector<uint64_t> entries;  // per function, the code position of its C callback entry

  // The Windows import directory.
  std::vector<uint64_t> imports_at;
  std::vector<uint64_t> import_names;
  std::vector<uint64_t> import_firsts;
  uint64_t descriptors = 0;
  uint64_t library_count = 0;
  uint64_t import_words = 0;

  // The runtime tables (tables.cpp).
  uint64_t image_address = 0;  // position of the runtime header
  uint64_t image_at = 0;       // its address
  uint64_t texts_at = 0;
  uint64_t layouts_at = 0;
  uint64_t function_table = 0;  // address
  uint64_t vtable_table = 0;    // address
  uint64_t records_at = 0;
  uint64_t callbacks_at = 0;
  std::vector<uint64_t> data_at;         // per datum
  std::vector<uint64_t> vtable_methods;  // per vtable
  std::vector<uint64_t> retraits_at;     // per retrait
  std::vector<uint32_t> callback_slots;  // per function, its callback word or no_slot

  // The runtime functions.
  std::array<uint32_t, helper_count> helpers{};
  uint32_t system_start_function = no_slot;
  std::vector<bool> runtime;  // per function: it belongs to the `runtime` module

  // The code.
  std::vector<uint64_t> starts;
  std::vector<uint64_t> ends;
  // Per function: where its frame is entered, past an early exit that its
  // callers make themselves; its start when it has none.
  std::vector<uint64_t> framed;
  // Call displacements by target: function f's start, or for n + f (n the
  // number of functions) its framed entry.
  amd64::fixup_list calls;
  std::vector<uint64_t> methods;
  // Every function's line rows, function after function; without debug
  // information only the rows of the function being selected, as each
  // joined function's rows become its records in `late` at once.
  std::vector<line_row> rows;
  debugging debug;
  std::vector<uint32_t> row_first;   // per function its first row, and one past the last
  // The line records written so far, and what the next need of them.
  std::vector<uint64_t> lines_at;    // per function: its records' offset in `late`
  std::vector<uint32_t> line_counts; // per function: its records, 0 for none
  std::vector<uint32_t> site_base;   // per function with records: the site row before its first
  uint32_t sites_before = 0;
  std::vector<uint32_t> path_map, path_files;  // per source file its path number + 1; the files numbered
  std::vector<uint32_t> lines_found;           // per source file: the line its last record fell on
  uint32_t last_path_file = ~0u, last_path_number = 0;

  // Positions of the shared runtime routines and of the process entry.
  uint64_t trap_stub = 0, trap_framed = 0, trap_based = 0, faults = 0, restorer = 0, noting = 0, signalled = 0,
           catching = 0, stranger = 0, beginning = 0, overflow_stub = 0, missing = 0, missing_method = 0,
           safe_point = 0;
  uint64_t c_starter = 0;  // the C library's thread start of a linked executable
  uint64_t start = 0;
  uint64_t entry_end = 0;
  uint64_t code_end = 0;
  uint64_t stack = 0;

  building(compiler::lowerer& lowered, const build_options& o);

  // n zero words in `rodata` after padding it to whole words; the position
  // of the first.
  uint64_t words(uint64_t n);
  // A problem at the declaration's place: "path:line:column: text".
  void problem_at(uint32_t decl, std::string_view text);
  void problem(std::string_view text) { problems.emplace_back(text); }
  // A problem at function f's own place: its declaration's, or for a
  // function without one (a lambda) the place of its node.
  void problem_in(uint32_t f, std::string_view text);
  // The memory operand of word n of the running thread's runtime `state`.
  // On Windows it first loads the state's address into rcx, which callers
  // treat as clobbered.
  amd64::mem own_word(uint32_t n);
  // The address of word n of the main thread's `state`.
  uint64_t state_address(uint32_t n) const { return data_base + uint64_t(word_offset(n)); }
  // Whether the declaration belongs to the top-level module `runtime`.
  bool in_runtime(uint32_t decl) const;
  // With debug information: the layout of every source variable's type.
  void lay_out_variables();
  // The ".rsrc" bytes of a Windows executable for a section at the RVA
  // (resources.cpp): its icons and version; empty when it has neither, and
  // then the image has no resource section.
  std::vector<uint8_t> pe_resources(uint32_t rva) const;

  // The steps of the build (driver.cpp).
  void prepare();
  void find_runtime();
  void mark_linked();
  void place_sections();

  // The shared runtime routines at code position 0 (routines.cpp): the
  // trap routine, the target's fault and signal handlers, then the stubs.
  void shared_code();
  void trap_routine();
  void shared_stubs();
  void safe_point_routine();
  // The start routine of threads the C library starts (linked executables).
  void c_thread_start();
  // Saves (or restores) xmm5 to xmm15 in 32-byte slots at [rsp + 32k], as
  // ymm registers when the processor has AVX.
  void vector_registers(bool save);
  // call rel32 to a function of the program, resolved with the other calls.
  void call_to(uint32_t function);
  uint32_t helper_of(helper h) const { return helpers[static_cast<uint32_t>(h)]; }
  // Word n of the main thread's `state`, by its absolute address.
  amd64::mem main_word(uint32_t n) const { return amd64::absolute(state_address(n)); }
  // Once every byte of code is placed: the code's end into `faults`.
  void seal_code();
  // The Linux handlers `faults`, `restorer` and `noting`, and `stranger`,
  // the report of a callback on a thread the program did not start
  // (linux_routines.cpp).
  void linux_handlers();
  // The Windows routines (windows_routines.cpp): `faults`, `signalled`,
  // `noting`, `catching`, `stranger` and `beginning`, called by the
  // Microsoft x64 convention.
  void windows_handlers();
  void fault_handler();
  void signalled_handler();
  void console_handler();
  void catching_handler();
  void stranger_handler();
  void beginning_handler();
  // mov rax, [its import word]; call rax.
  void call_system(system_import which);
  // The running thread's state record into rcx, through its slot.
  void own_record();
  // The process entry (entry.cpp, windows_entry.cpp): `_start`, and the
  // calls of the global initializer and `main`.
  void entry();
  void entry_windows();
  // A call of ExitProcess with the code, jumped over when the condition holds.
  void exit_unless(amd64::cc condition, uint32_t code);
  void find_gs_readable();
  void run_main();
  // The entries of vtable methods (adapters.cpp), after every function.
  void adapters();
  // The dynamic-linking records of a Linux executable that calls C
  // (dynamic.cpp): appended to `rodata`, their places in `dynamic_parts`
  // and `relocations`.
  void dynamic_records();
  // The entry through which C calls function f back (c_entries.cpp), after
  // every function; its code position.
  uint64_t callback_entry(uint32_t f);
  // Linux: whether the thread that calls back is one the program started,
  // by its GS base and its stack; the scratch word at [rsp + scratch].
  void stranger_check(uint64_t scratch);
  void c_part(const c_convention& conv, const abi_place& place, uint64_t k, uint64_t spills, amd64::reg target);
  void jump_to_function(uint32_t function);
  // The processor probe (probe.cpp): the feature word into rax.
  void probe();
  void feature(amd64::reg source, int32_t mask, int32_t bit);

  // The Windows import directory (imports.cpp), laid out before the code;
  // then, once `got` is placed, the descriptors learn their import words.
  void imports();
  void relocate_imports();

  // The runtime tables (tables.cpp).
  void image();
  uint64_t layout_address(uint32_t layout) const { return rodata_base + layouts_at + layout_bytes * layout; }
  uint64_t datum_address(uint32_t datum) const { return rodata_base + data_at[datum]; }
  // The address of runtime text t's slice.
  uint64_t text_address(uint32_t t) const { return rodata_base + texts_at + 8 * uint64_t(slice_words) * t; }

  // Selection of every function (function.cpp): placed on crew threads,
  // selected in function order.
  building_view view;
  std::vector<uint32_t> retrait_sizes;
  early_exits earlies;  // optimized builds: what calls may take in place
  void make_view();
  void select_all(uint32_t n);
  void select_function(uint32_t f);
  // The working lists of placement on the selecting thread, kept from one
  // function to the next.
  placing_lists placer_lists;
  // The room of the tables a body is read back into there, going from one
  // function to the next.
  compiler::intermediate::code body_room;
  // `spent` and `spent_refs`, when given, take the packed bytes.
  void open_body(uint32_t f, std::vector<std::string>& merged, std::vector<uint8_t>* spent = nullptr,
                 std::vector<uint32_t>* spent_refs = nullptr);
  void begin_function(uint32_t f);
  void select_placed(uint32_t f, placed_function& placed);
  void release_body(uint32_t f);

  // The line tables and code symbols (lines.cpp).
  void start_lines(uint64_t instructions);
  // The records of a function whose code is complete, in function order;
  // without debug information its rows go then.
  void write_lines(uint32_t f);
  void write_records(uint32_t f, uint32_t first_row, uint32_t end_row);
  void places();
  // Line and column of a source position of function f, and its file.
  analyzer::place source_of(uint32_t f, uint64_t at, uint32_t& file) const;
  void name_code(std::vector<elf::symbol>& symbols) const;

  // Writing the executable (write.cpp). The writable data starts out as
  // the globals' first values and, on Windows, the import words.
  std::vector<uint8_t> writable_data() const;
  std::array<loaded_part, loaded_part_count> loaded_parts(std::span<const uint8_t> data) const;
  // Writes the executable and, with `debug`, first its debug file from the
  // given DWARF sections (and on Windows its program database); the
  // description, when one is given, names the globals and describes the
  // database. What fails becomes a problem.
  void write(dwarf_sections&& dwarf, const description* described = nullptr);
  // The same with the DWARF sections of this build, described with the
  // current folder as the compilation directory.
  void write();

  // Writing a Windows executable (pe_write.cpp, unwind.cpp).
  void write_pe(std::span<const uint8_t> data, dwarf_sections&& dwarf, const description* described);
  // The image of the loaded parts, the unwind data and, with debug
  // information, the debug directory naming the program database at
  // `pdb_path` and the DWARF sections; the code symbols in its COFF symbol
  // table.
  void pe_image(pe_parts& parts, std::span<const uint8_t> data, const dwarf_sections& dwarf,
                std::string_view pdb_path) const;
  // That image serialised.
  std::vector<uint8_t> pe_bytes(std::span<const uint8_t> data, dwarf_sections& dwarf, std::string_view pdb_path) const;
  // The unwind descriptions of the routines and functions whose code has
  // the shape each assumes, and one row per covered range.
  void unwind_functions(pe::unwind_table& table, pe::function_table& rows, uint64_t xdata) const;
  void unwinds(pe::unwind_table& table, pe::function_table& rows, uint64_t xdata, uint64_t begin, uint64_t end,
               const pe::unwind_info& info) const;
};

// How a build ended: its problems, none once the executable is written.
struct built {
  std::vector<std::string> problems;
};

// The whole native build, after lowering and optimizing left no problem.
built build_executable(compiler::lowerer& c, const build_options& options);

}  // namespace native
