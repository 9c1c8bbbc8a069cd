// The DWARF description of a small hand-placed build, written into its
// debug file and read back by llvm-dwarfdump: subprograms abstract and
// concrete, lexical blocks, inline sites with one run, split runs, no rows
// and a block edge through them, the types of every layout kind, location
// expressions and lists, the line table and the call frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../binary/elf/tools.h"
#include "../compiler/bytecode_fixture.h"
#include "native/native/driver.h"
#include "native/native/dwarf.h"

namespace {

using compiler::lk;
using native::located_range;
using native::placed_variable;
namespace spot = native::spot_kind;

uint64_t at_of(uint32_t file, uint32_t offset) { return (uint64_t(file) + 1) << 32 | offset; }

std::string hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

constexpr const char* main_text =
    "def main(): void {\n"  // 1
    "  var a := 1;\n"       // 2, offset 19
    "  helper(a);\n"        // 3, offset 33
    "  helper(2);\n"        // 4, offset 46
    "  helper(3);\n"        // 5, offset 59
    "  return;\n"           // 6, offset 72
    "}\n"
    "def helper(x: i64): void {\n"  // 8, offset 84
    "  inner();\n"                  // 9, offset 111
    "}\n";
constexpr uint32_t line2 = 19, line3 = 33, line4 = 46, line5 = 59, line6 = 72, line8 = 84, line9 = 111;

// Functions: 0 main (code, four inline sites), 1 helper (code of its own
// and inlined into main), 2 gone (no code: the missing routine), 3 hollow
// (code of no length), 4 inner (inlined only, in site 1 of main).
struct program : test_program::checked_lowerer {
  analyzer::source own = analyzer::source::from("/src/main.quorel", main_text);
  analyzer::source lib = analyzer::source::from("/src/lib/inner.quorel", "def inner(): void {}\n");
  uint32_t word, empty, single, pair, shape, option, flag, colour, untyped, to_pair, array, anonymous, closure;

  uint32_t layout(lk kind, uint64_t size, std::string_view name, uint32_t element = 0) {
    compiler::layout l;
    l.kind = kind;
    l.size = size;
    l.name = name.empty() ? 0 : lw.checker.intern(name);
    l.element = element;
    p.layouts.push_back(l);
    return uint32_t(p.layouts.size() - 1);
  }
  void fields(uint32_t l, std::vector<compiler::slot_field> rows) {
    p.layouts[l].fields = uint32_t(p.fields.size());
    p.layouts[l].count = uint32_t(rows.size());
    p.fields.insert(p.fields.end(), rows.begin(), rows.end());
  }
  compiler::slot_field row(std::string_view name, uint32_t layout, uint64_t offset) {
    return {.name = lw.checker.intern(name), .layout = layout, .offset = offset};
  }

  program() {
    checker.units.resize(2);
    checker.units[0].src = &own;
    checker.units[1].src = &lib;
    word = layout(lk::signed_, 8, "i64");
    empty = layout(lk::empty, 0, "nothing");
    single = layout(lk::floating, 4, "f32");
    pair = layout(lk::record, 16, "pair");
    fields(pair, {row("a", word, 0), row("b", empty, 8), row("c", 0xFFFFFFFF, 8), row("d", word, 8)});
    shape = layout(lk::trait_reference, 16, "shape");
    option = layout(lk::variant, 16, "option");
    fields(option, {row("some", word, 8), row("none", empty, 8)});
    flag = layout(lk::variant, 8, "flag");
    fields(flag, {row("on", empty, 8), row("off", empty, 8)});
    colour = layout(lk::unsigned_, 1, "colour");
    fields(colour, {row("red", 0, 0), row("blue", 0, uint64_t(-3))});
    untyped = layout(lk::reference, 8, "", empty + 1);
    to_pair = layout(lk::pointer, 8, "", pair + 1);
    array = layout(lk::fixed, 24, "", word + 1);
    p.layouts[array].count = 3;
    anonymous = layout(lk::record, 0, "");
    closure = layout(lk::function, 16, "closure");

    auto function = [&](const char* name, uint32_t offset, std::vector<compiler::intermediate::inline_site> sites) {
      compiler::function f;
      f.name = name;
      f.file = 0;
      f.offset = offset;
      f.lowered = true;
      f.body.sites = std::move(sites);
      p.functions.push_back(std::move(f));
    };
    function("main", 4, {{.function = 1, .at = at_of(0, line3 + 2), .parent = 0},
                         {.function = 1, .at = at_of(0, line4 + 2), .parent = 0},
                         {.function = 1, .at = at_of(0, line5 + 2), .parent = 0},
                         {.function = 4, .at = at_of(0, line9 + 2), .parent = 1}});
    function("helper", line8 + 4, {});
    function("gone", 0, {});
    function("hollow", 0, {});
    function("inner", 4, {});
    p.functions[4].file = 1;
    p.main = 0;
    // main gives nothing; helper takes and gives an i64 as C would; inner
    // takes a float, which C passes elsewhere.
    p.signatures.push_back({.params = {}, .offsets = {}, .size = 0, .result = empty});
    p.signatures.push_back({.params = {word}, .offsets = {0}, .size = 8, .result = word});
    p.signatures.push_back({.params = {single}, .offsets = {0}, .size = 8, .result = empty});
    p.functions[1].signature = 1;
    p.functions[4].signature = 2;
  }
};

placed_variable frame_variable(program& t, std::string_view name, uint32_t layout, int64_t offset, uint32_t from,
                               uint32_t to, bool param = false) {
  return {.name = t.lw.checker.intern(name), .at = at_of(0, line2 + 6), .layout = layout, .offset = offset,
          .param = param, .from = from, .to = to};
}

placed_variable held_variable(program& t, std::string_view name, uint32_t layout, std::vector<located_range> ranges,
                              native::debugging& d) {
  placed_variable v{.name = t.lw.checker.intern(name), .at = at_of(0, line2 + 6), .layout = layout, .held = true};
  v.ranges = uint32_t(d.ranges.size());
  v.count = uint32_t(ranges.size());
  d.ranges.insert(d.ranges.end(), ranges.begin(), ranges.end());
  return v;
}

constexpr uint64_t main_length = 40, helper_length = 8;

// The code: the trap routine (mov r8, rbp; push rbp; mov rbp, rsp) and
// the missing-code stub, `_start`, then main and helper as nops and the
// hollow function at helper's end.
void place(program& t, native::building& b) {
  b.rodata_base = native::rodata_base_of(false, false);
  b.image();
  b.place_sections();
  amd64::code_bytes& code = b.text.bytes;
  code = {0x49, 0x89, 0xE8, 0x55, 0x48, 0x89, 0xE5, 0xCC, 0x0F, 0x0B};
  b.trap_stub = 0;
  b.trap_framed = 4;
  b.trap_based = 7;
  b.faults = 8;
  b.missing = 8;
  code.resize(16, 0xCC);
  b.start = 16;
  const uint8_t exit42[] = {0xBF, 42, 0, 0, 0, 0xB8, 231, 0, 0, 0, 0x0F, 0x05};
  code.insert(code.end(), std::begin(exit42), std::end(exit42));
  b.entry_end = code.size();
  code.resize(32, 0xCC);
  b.starts = {32, 80, b.missing, 96, b.missing};
  b.ends = {32 + main_length, 80 + helper_length, b.missing, 96, b.missing};
  code.resize(96, 0x90);
  b.entries.assign(5, 0);
  b.late_base = native::round_up(b.text_base + code.size(), 4096);

  b.rows = {{.offset = 0},
            {.offset = 4, .at = at_of(0, line2 + 2)},
            {.offset = 8, .site = 1, .at = at_of(0, line3 + 2)},
            {.offset = 12, .site = 4, .at = at_of(1, 0)},
            {.offset = 16, .site = 1, .at = at_of(0, line3 + 2)},
            {.offset = 20, .site = 2, .at = at_of(0, line4 + 2)},
            {.offset = 24, .at = at_of(0, line2 + 2)},
            {.offset = 28, .site = 2, .at = at_of(0, line4 + 2)},
            {.offset = 32, .at = at_of(0, line6 + 2)},
            {.offset = 32, .at = at_of(0, line6 + 4)},  // replaces the row before it
            // helper
            {.offset = 0},
            {.offset = 2, .at = at_of(0, line9 + 2)}};
  b.row_first = {0, 10, 12, 12, 12, 12};

  native::debugging& d = b.debug;
  d.bodies = {4, 2, 0, 0, 0};
  d.saves = {1u << 3 | 1u << 13, 0, 0, 0, 0};
  d.saved_at = {6, 4, 0, 0, 0};
  d.frames = {32, 16, 0, 0, 0};
  d.returns = {34, 38, 6};
  d.return_bytes = {1, 2, 1};
  d.return_first = {0, 2, 3, 3, 3, 3};

  auto range = [](uint32_t from, uint32_t to, std::array<uint8_t, 3> kinds, std::array<uint64_t, 3> spots) {
    return located_range{.from = from, .to = to, .kinds = kinds, .spots = spots};
  };
  placed_variable boxed_pair = frame_variable(t, "p", t.pair, -24, 0, main_length, true);
  boxed_pair.boxed = true;
  placed_variable q = held_variable(t, "q", t.word, {range(4, 40, {spot::gpr, 0, 0}, {12, 0, 0})}, d);
  q.boxed = true;
  placed_variable in_site = frame_variable(t, "x", t.word, -48, 8, 20);
  in_site.site = 1;
  placed_variable dropped = frame_variable(t, "lost", t.word, -56, 10, 10);
  d.variables = {
      boxed_pair,
      held_variable(t, "t", t.shape,
                    {range(4, 12, {spot::gpr, spot::xmm, 0}, {3, 15, 0}), range(12, 20, {0, 0, 0}, {0, 0, 0})}, d),
      held_variable(t, "w", t.single, {range(4, 40, {spot::xmm, 0, 0}, {1, 0, 0})}, d),
      q,
      held_variable(t, "k", t.word,
                    {range(4, 8, {spot::integer, 0, 0}, {7, 0, 0}),
                     range(8, 12, {spot::real, 0, 0}, {0x4000000000000000, 0, 0}),
                     range(12, 16, {spot::slot, 0, 0}, {uint64_t(-64), 0, 0})},
                    d),
      frame_variable(t, "a", t.word, -32, 4, 30),
      frame_variable(t, "b", t.word, -40, 4, 30),
      frame_variable(t, "c", t.option, -64, 8, 20),
      dropped,
      frame_variable(t, "e", t.empty, -72, 4, 30),
      in_site,
      // helper's
      frame_variable(t, "flag", t.flag, -24, 0, helper_length, true),
      frame_variable(t, "colour", t.colour, -32, 0, helper_length, true),
      frame_variable(t, "r", t.untyped, -40, 0, helper_length, true),
      frame_variable(t, "pp", t.to_pair, -48, 0, helper_length, true),
      frame_variable(t, "arr", t.array, -56, 0, helper_length, true),
      frame_variable(t, "anon", t.anonymous, -64, 0, helper_length, true),
      frame_variable(t, "fn", t.closure, -72, 0, helper_length, true),
  };
  d.variable_first = {0, 11, 18, 18, 18, 18};
  d.globals = {{.name = t.lw.checker.intern("total"), .at = at_of(0, line2 + 6), .layout = t.word, .offset = 8}};
  b.places();
}

// Everything the test reads, from one build.
struct described {
  elf_tools::scratch dir;
  program t;
  native::building b;
  std::string info, lines, frames, verified;
  std::vector<std::vector<uint8_t>> sections;  // as the writer gave them, in its order
  int verify_status = -1;

  static native::build_options options(const elf_tools::scratch& dir) {
    native::build_options o;
    o.output = dir.path("prog");
    o.debug = true;
    return o;
  }
  described() : b(t.lw, options(dir)) {
    place(t, b);
    const native::description d = native::describe(b);
    native::dwarf_writer w = native::write_dwarf(b, d, "/build");
    for (uint32_t k = 0; k < 8; k++) sections.push_back(w.section(k).bytes);
    b.write(w.take());
    const std::string file = dir.path("prog.drefa");
    info = elf_tools::run("llvm-dwarfdump --debug-info " + file).out;
    lines = elf_tools::run("llvm-dwarfdump --debug-line " + file).out;
    frames = elf_tools::run("llvm-dwarfdump --debug-frame " + file).out;
    const elf_tools::ran v = elf_tools::run("llvm-dwarfdump --verify " + file);
    verified = v.out;
    verify_status = v.status;
  }

  // The DIE (its lines up to the next blank line) that holds the text, with
  // the offsets at the start of its first line cut off; empty when none.
  std::string die(const std::string& text) const {
    const size_t at = info.find(text);
    if (at == std::string::npos) return "";
    const size_t from = info.rfind("\n\n", at);
    const size_t to = info.find("\n\n", at);
    std::string block = info.substr(from + 2, to - from - 2);
    return block.substr(block.find_first_not_of("0123456789abcdefx: "));
  }
  // The DIE named `name` whose next attribute is `next`.
  std::string die_named(const std::string& name, const std::string& next) const {
    const std::string key = "DW_AT_name\t(\"" + name + "\")\n";
    for (size_t at = info.find(key); at != std::string::npos; at = info.find(key, at + 1)) {
      const size_t attribute = info.find_first_not_of(' ', at + key.size());
      if (info.compare(attribute, next.size(), next) == 0) return die(info.substr(at, attribute + next.size() - at));
    }
    return "";
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = info.find(text); at != std::string::npos; at = info.find(text, at + 1)) n++;
    return n;
  }
};

described& built() {
  static described* d = new described();
  return *d;
}

TEST(Dwarf, TheWholeDescriptionVerifies) {
  const described& d = built();
  ASSERT_EQ(d.b.problems, std::vector<std::string>{});
  EXPECT_EQ(d.verify_status, 0) << d.verified;
  EXPECT_NE(d.verified.find("No errors."), std::string::npos) << d.verified;
  // Each section is in the debug file under its name.
  const char* names[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_line_str",
                         ".debug_frame", ".debug_rnglists", ".debug_loclists"};
  for (uint32_t k = 0; k < 8; k++) {
    const std::string dumped = d.dir.path("section");
    ASSERT_EQ(elf_tools::run("objcopy --dump-section " + std::string(names[k]) + "=" + dumped + " " +
                             d.dir.path("prog.drefa") + " " + d.dir.path("copy"))
                  .status,
              0)
        << names[k];
    const std::string bytes = platform::read_file(dumped).value_or("");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), d.sections[k]) << names[k];
    EXPECT_FALSE(d.sections[k].empty()) << names[k];
  }
}

// Without a working directory a debug build writes nothing and says why.
TEST(Dwarf, NoWorkingDirectoryIsADebuggingProblem) {
  elf_tools::scratch dir;
  const std::string output = dir.path("prog");
  EXPECT_EXIT(
      {
        const std::string gone = dir.path("gone");
        if (!platform::make_folder(gone) || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) std::_Exit(3);
        program t;
        native::build_options o;
        o.output = output;
        o.debug = true;
        native::building b(t.lw, o);
        place(t, b);
        b.write();
        const bool said = b.problems == std::vector<std::string>{"The debugging information could not be written to " +
                                                                 output + ".drefa."};
        std::_Exit(said && platform::kind_of(output) == platform::file_kind::none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Dwarf, UnitAndSubprograms) {
  const described& d = built();
  const std::string unit = d.die("DW_TAG_compile_unit");
  for (const char* e : {"DW_AT_producer\t(\"quorel\")", "DW_AT_name\t(\"/src/main.quorel\")", "DW_AT_comp_dir\t(\"/build\")",
                        "DW_AT_stmt_list\t(0x00000000)"})
    EXPECT_NE(unit.find(e), std::string::npos) << e << "\n" << unit;
  // helper was inlined and has code: one abstract DIE and a concrete one
  // pointing to it; inner has an abstract DIE only; main is plain.
  const std::string abstract = d.die("DW_AT_name\t(\"helper\")");
  EXPECT_NE(abstract.find("DW_AT_inline\t(DW_INL_inlined)"), std::string::npos) << abstract;
  EXPECT_NE(abstract.find("DW_AT_decl_line\t(8)"), std::string::npos) << abstract;
  EXPECT_EQ(d.count("DW_AT_name\t(\"helper\")"), 1u);
  EXPECT_EQ(d.count("DW_AT_abstract_origin\t(0x"), 5u);  // the concrete helper and four inlined instances
  EXPECT_NE(d.die("DW_AT_name\t(\"inner\")").find("DW_AT_decl_file\t(\"/src/lib/inner.quorel\")"), std::string::npos);
  const std::string main = d.die("DW_AT_name\t(\"main\")");
  EXPECT_NE(main.find("DW_TAG_subprogram"), std::string::npos) << main;
  EXPECT_EQ(main.find("DW_AT_inline"), std::string::npos) << main;
  EXPECT_NE(main.find("DW_AT_frame_base\t(DW_OP_call_frame_cfa)"), std::string::npos) << main;
  for (const char* name : {"gone", "hollow"}) EXPECT_EQ(d.count(std::string("(\"") + name + "\")"), 0u) << name;
  // What each gives and whether a debugger may call it as C calls: helper
  // gives its i64 in rax; main gives nothing; inner takes a float, which C
  // would pass in a vector register.
  EXPECT_NE(abstract.find("DW_AT_type\t(0x"), std::string::npos) << abstract;
  EXPECT_NE(abstract.find("\"i64\")"), std::string::npos) << abstract;
  EXPECT_NE(abstract.find("DW_AT_calling_convention\t(DW_CC_normal)"), std::string::npos) << abstract;
  EXPECT_EQ(main.find("DW_AT_type"), std::string::npos) << main;
  EXPECT_NE(main.find("DW_AT_calling_convention\t(DW_CC_normal)"), std::string::npos) << main;
  const std::string inner = d.die("DW_AT_name\t(\"inner\")");
  EXPECT_NE(inner.find("DW_AT_calling_convention\t(DW_CC_nocall)"), std::string::npos) << inner;
  // A global at the unit's level, at its address.
  const std::string total = d.die("DW_AT_name\t(\"total\")");
  EXPECT_NE(total.find("DW_TAG_variable"), std::string::npos) << total;
  EXPECT_NE(total.find("DW_AT_external\t(true)"), std::string::npos) << total;
  char address[32];
  std::snprintf(address, sizeof address, "(DW_OP_addr 0x%llx)", static_cast<unsigned long long>(d.b.globals + 8));
  EXPECT_NE(total.find(std::string("DW_AT_location\t") + address), std::string::npos) << total;
}

// Offsets of the tags in the dump, to see what nests in what by indentation.
std::vector<std::pair<size_t, std::string>> tags(const std::string& info) {
  std::vector<std::pair<size_t, std::string>> out;
  size_t at = 0;
  while ((at = info.find("DW_TAG_", at)) != std::string::npos) {
    const size_t line = info.rfind('\n', at) + 1;
    const size_t end = info.find_first_of(" \n", at);
    out.push_back({at - line, info.substr(at, end - at)});
    at = end;
  }
  return out;
}

TEST(Dwarf, BlocksAndInlineSitesNestByTheirCode) {
  const described& d = built();
  // main's children: the parameter and held variables, the block of a and
  // b with the block of c inside it (site 1 inside that, site 4 inside
  // site 1), site 2 in the outer block over its code there, and again at
  // the top over the run the block's end cuts.
  std::vector<std::string> order;
  const auto all = tags(d.info);
  size_t main_at = 0;
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].second == "DW_TAG_subprogram" && i + 1 < all.size() && all[i + 1].second == "DW_TAG_formal_parameter") {
      main_at = i;
      break;
    }
  for (size_t i = main_at + 1; i < all.size() && all[i].first > all[main_at].first; i++)
    order.push_back(std::to_string((all[i].first - all[main_at].first) / 2) + " " + all[i].second.substr(7));
  const std::vector<std::string> expected = {
      "1 formal_parameter", "1 variable", "1 variable", "1 variable", "1 variable",          // p; t w q k
      "1 variable",                                                                          // lost
      "1 lexical_block", "2 variable", "2 variable",                                         // a b
      "2 lexical_block", "3 variable",                                                       // c
      "3 inlined_subroutine", "4 variable", "4 inlined_subroutine",                          // site 1: x, site 4
      "2 inlined_subroutine",                                                                // site 2 in a's block
      "1 inlined_subroutine",                                                                // site 2 past it
  };
  EXPECT_EQ(order, expected) << d.info;

  // Sites of one run: low and high addresses.
  const uint64_t main_at_address = d.b.text_base + 32;
  const std::pair<const char*, std::pair<uint64_t, uint64_t>> single[] = {
      {"DW_AT_call_line\t(3)", {8, 20}}, {"DW_AT_call_line\t(9)", {12, 16}}, {"DW_AT_high_pc\t(" , {30, 32}}};
  for (const auto& [key, run] : single) {
    const std::string die = d.die(key == single[2].first ? "DW_AT_low_pc\t(" + hex(main_at_address + 30) : key);
    EXPECT_NE(die.find("DW_AT_low_pc\t(" + hex(main_at_address + run.first) + ")\n"), std::string::npos) << die;
    EXPECT_NE(die.find("DW_AT_high_pc\t(" + hex(main_at_address + run.second) + ")\n"), std::string::npos) << die;
  }
  // Site 2 in the block: its two runs there, as a range list.
  const std::string split = d.die("DW_AT_ranges");
  EXPECT_NE(split.find("DW_AT_call_line\t(4)"), std::string::npos) << split;
  EXPECT_NE(split.find("[" + hex(main_at_address + 20) + ", " + hex(main_at_address + 24) + ")"), std::string::npos)
      << split;
  EXPECT_NE(split.find("[" + hex(main_at_address + 28) + ", " + hex(main_at_address + 30) + ")"), std::string::npos)
      << split;
  EXPECT_EQ(d.count("DW_AT_call_line\t(4)"), 2u);
  // Site 3 has no rows: no DIE.
  EXPECT_EQ(d.count("DW_AT_call_line\t(5)"), 0u);
  // A variable whose scope holds no code is there, with no location, and
  // the one of an empty layout is not.
  const std::string lost = d.die("DW_AT_name\t(\"lost\")");
  EXPECT_NE(lost.find("DW_TAG_variable"), std::string::npos) << lost;
  EXPECT_NE(lost.find("DW_AT_type\t("), std::string::npos) << lost;
  EXPECT_EQ(lost.find("DW_AT_location"), std::string::npos) << lost;
  EXPECT_EQ(d.count("DW_AT_name\t(\"e\")"), 0u);
}

TEST(Dwarf, LocationsOfEveryKindOfPlace) {
  const described& d = built();
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"DW_AT_name\t(\"p\")", {"DW_TAG_formal_parameter", "DW_AT_location\t(DW_OP_fbreg -24, DW_OP_deref)", "\"pair\""}},
      {"DW_AT_name\t(\"t\")",
       {"DW_OP_reg3 RBX, DW_OP_piece 0x8, DW_OP_regx XMM15, DW_OP_piece 0x8", "\"shape\""}},
      {"DW_AT_name\t(\"w\")", {"DW_OP_reg18 XMM1", "\"f32\""}},
      {"DW_AT_name\t(\"q\")", {"DW_OP_breg12 R12+0"}},
      {"DW_AT_name\t(\"k\")",
       {"DW_OP_constu 0x7, DW_OP_stack_value", "DW_OP_implicit_value 0x8 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x40",
        "DW_OP_fbreg -64"}},
      {"DW_AT_name\t(\"a\")", {"DW_TAG_variable", "DW_AT_location\t(DW_OP_fbreg -32)", "\"i64\""}},
  };
  for (const auto& [name, wanted] : cases) {
    const std::string die = d.die(name);
    for (const char* w : wanted) EXPECT_NE(die.find(w), std::string::npos) << name << ": " << w << "\n" << die;
  }
  // The range of t whose words have no place gives no entry.
  EXPECT_EQ(d.die("DW_AT_name\t(\"t\")").find("DW_OP_piece 0x8, DW_OP_piece 0x8"), std::string::npos);
  // The widened f32 is 8 bytes; i64 is written once for all its uses.
  EXPECT_EQ(d.count("DW_AT_name\t(\"i64\")"), 1u);
  EXPECT_NE(d.die("DW_AT_name\t(\"f32\")").find("DW_AT_byte_size\t(8)"), std::string::npos);
}

TEST(Dwarf, TypesOfEveryLayoutKind) {
  const described& d = built();
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"DW_AT_name\t(\"pair\")", {"DW_TAG_structure_type", "DW_AT_byte_size\t(16)"}},
      {"DW_AT_name\t(\"shape\")", {"DW_TAG_structure_type"}},
      {"DW_AT_name\t(\"colour\")\n                DW_AT_byte_size", {"DW_TAG_enumeration_type", "DW_AT_byte_size\t(1)"}},
      {"DW_AT_name\t(\"blue\")", {"DW_TAG_enumerator", "DW_AT_const_value\t(-3)"}},
      {"DW_AT_name\t(\"flag\")\n                DW_AT_byte_size", {"DW_TAG_structure_type", "DW_AT_byte_size\t(8)"}},
      {"DW_AT_name\t(\"?\")", {"DW_TAG_structure_type", "DW_AT_byte_size\t(0)"}},
      {"DW_AT_name\t(\"closure\")", {"DW_TAG_structure_type"}},
      {"DW_TAG_array_type", {"\"i64\""}},
      {"DW_TAG_subrange_type", {"DW_AT_count\t(3)"}},
      {"DW_TAG_pointer_type\n                DW_AT_type", {"\"pair\"", "DW_AT_byte_size\t(8)"}},
  };
  for (const auto& [name, wanted] : cases) {
    const std::string die = d.die(name);
    for (const char* w : wanted) EXPECT_NE(die.find(w), std::string::npos) << name << ": " << w << "\n" << d.info;
  }
  // pair's members: a at 0 and d at 8; b (empty) and c (no layout) have none.
  EXPECT_NE(d.die_named("a", "DW_AT_type").find("DW_AT_data_member_location\t(0)"), std::string::npos);
  EXPECT_NE(d.die_named("d", "DW_AT_type").find("DW_AT_data_member_location\t(8)"), std::string::npos);
  for (const char* m : {"b", "c"}) {
    EXPECT_EQ(d.die_named(m, "DW_AT_type"), "") << m;
    EXPECT_EQ(d.count(std::string("DW_AT_name\t(\"") + m + "\")"), 1u) << m;  // the variable
  }
  // The trait reference's and the closure's words.
  for (const char* m : {"address", "vtable", "function", "environment"})
    EXPECT_EQ(d.count(std::string("DW_AT_name\t(\"") + m + "\")"), 1u) << m;
  // A variant with its tag apart: the tag enumeration, a tag member and
  // an unnamed member of the payload union; a size of 8 leaves the union
  // no bytes.
  EXPECT_EQ(d.count("DW_AT_name\t(\"tag\")"), 4u);  // two enumerations and two members
  EXPECT_EQ(d.count("DW_TAG_union_type"), 2u);
  EXPECT_NE(d.info.find("DW_TAG_union_type\n                  DW_AT_byte_size\t(0)"), std::string::npos) << d.info;
  EXPECT_NE(d.info.find("DW_TAG_union_type\n                  DW_AT_byte_size\t(8)"), std::string::npos) << d.info;
  EXPECT_NE(d.die_named("some", "DW_AT_type").find("DW_AT_data_member_location\t(0)"), std::string::npos);
  // A reference to an empty layout is an untyped 8-byte pointer.
  EXPECT_NE(d.info.find("DW_TAG_pointer_type\n                DW_AT_byte_size\t(8)"), std::string::npos);
}

TEST(Dwarf, LineTable) {
  const described& d = built();
  EXPECT_NE(d.lines.find("include_directories[  0] = \"/build\""), std::string::npos) << d.lines;
  EXPECT_NE(d.lines.find("include_directories[  1] = \"/src\""), std::string::npos) << d.lines;
  EXPECT_NE(d.lines.find("include_directories[  2] = \"/src/lib\""), std::string::npos) << d.lines;
  EXPECT_EQ(d.lines.find("file_names[  3]"), std::string::npos) << d.lines;
  const uint64_t main = d.b.text_base + 32, helper = d.b.text_base + 80;
  auto row = [](uint64_t address, uint32_t line, uint32_t column, uint32_t file, const char* flags) {
    char text[128];
    std::snprintf(text, sizeof text, "0x%016llx %6u %6u %6u   0             0  %s\n",
                  static_cast<unsigned long long>(address), line, column, file, flags);
    return std::string(text);
  };
  // Where a site's code first begins, its call's line comes first: site
  // 1's at 8, site 4's (in helper, line 9) at 12, site 2's at 20, not
  // again where site 2 goes on at 28.
  const std::string expected = row(main, 1, 5, 1, "is_stmt") + row(main + 4, 2, 3, 1, "is_stmt prologue_end") +
                               row(main + 8, 3, 3, 1, "is_stmt") + row(main + 8, 3, 3, 1, "is_stmt") +
                               row(main + 12, 9, 3, 1, "is_stmt") + row(main + 12, 1, 1, 2, "is_stmt") +
                               row(main + 16, 3, 3, 1, "is_stmt") + row(main + 20, 4, 3, 1, "is_stmt") +
                               row(main + 20, 4, 3, 1, "is_stmt") + row(main + 24, 2, 3, 1, "is_stmt") +
                               row(main + 28, 4, 3, 1, "is_stmt") +
                               row(main + 32, 6, 5, 1, "is_stmt") + row(main + 40, 6, 5, 1, "is_stmt end_sequence") +
                               row(helper, 8, 5, 1, "is_stmt") + row(helper + 2, 9, 3, 1, "is_stmt prologue_end") +
                               row(helper + 8, 9, 3, 1, "is_stmt end_sequence");
  EXPECT_NE(d.lines.find(expected), std::string::npos) << expected << "\n" << d.lines;
}

TEST(Dwarf, CallFrames) {
  const described& d = built();
  auto fde = [&](uint64_t address) {
    char text[64];
    std::snprintf(text, sizeof text, "pc=%08llx", static_cast<unsigned long long>(address));
    const size_t at = d.frames.find(text);
    if (at == std::string::npos) return std::string();
    const size_t end = d.frames.find("\n\n", at);
    return d.frames.substr(at, end - at);
  };
  const std::string cie = d.frames.substr(0, d.frames.find("FDE"));
  for (const char* e : {"Version:               4", "Code alignment factor: 1", "Data alignment factor: -8",
                        "Return address column: 16", "DW_CFA_def_cfa: RSP +8", "DW_CFA_offset: RIP -8"})
    EXPECT_NE(cie.find(e), std::string::npos) << e << "\n" << cie;
  // rbx and r13 saved: at CFA - 24 and CFA - 32; two returns.
  const std::string main = fde(d.b.text_base + 32);
  const char* main_rules =
      "  DW_CFA_advance_loc: 1\n"
      "  DW_CFA_def_cfa_offset: +16\n"
      "  DW_CFA_offset: RBP -16\n"
      "  DW_CFA_advance_loc: 3\n"
      "  DW_CFA_def_cfa_register: RBP\n"
      "  DW_CFA_advance_loc: 2\n"
      "  DW_CFA_offset: RBX -24\n"
      "  DW_CFA_offset: R13 -32\n"
      "  DW_CFA_advance_loc: 28\n"
      "  DW_CFA_remember_state:\n"
      "  DW_CFA_def_cfa: RSP +8\n"
      "  DW_CFA_same_value: RBP\n"
      "  DW_CFA_same_value: RBX\n"
      "  DW_CFA_same_value: R13\n"
      "  DW_CFA_advance_loc: 1\n"
      "  DW_CFA_restore_state:\n"
      "  DW_CFA_advance_loc: 3\n"
      "  DW_CFA_remember_state:\n";
  EXPECT_NE(main.find(main_rules), std::string::npos) << main;
  const std::string helper = fde(d.b.text_base + 80);
  const char* helper_rules =
      "  DW_CFA_advance_loc: 1\n"
      "  DW_CFA_def_cfa_offset: +16\n"
      "  DW_CFA_offset: RBP -16\n"
      "  DW_CFA_advance_loc: 3\n"
      "  DW_CFA_def_cfa_register: RBP\n"
      "  DW_CFA_advance_loc: 2\n"
      "  DW_CFA_remember_state:\n"
      "  DW_CFA_def_cfa: RSP +8\n"
      "  DW_CFA_same_value: RBP\n"
      "  DW_CFA_advance_loc: 1\n"
      "  DW_CFA_restore_state:\n";
  EXPECT_NE(helper.find(helper_rules), std::string::npos) << helper;
  // The trap routine pushes rbp after one move.
  const std::string trap = fde(d.b.text_base);
  EXPECT_NE(trap.find("  DW_CFA_advance_loc: 4\n  DW_CFA_def_cfa_offset: +16\n  DW_CFA_offset: RBP -16\n"
                      "  DW_CFA_advance_loc: 3\n  DW_CFA_def_cfa_register: RBP"),
            std::string::npos)
      << trap;
  // One CIE and three FDEs, none for the functions without code; every
  // entry a multiple of 8 bytes long.
  EXPECT_EQ(fde(d.b.text_base + 96), "");
  size_t entries = 0;
  for (size_t at = d.frames.find(" FDE cie="); at != std::string::npos; at = d.frames.find(" FDE cie=", at + 1)) entries++;
  EXPECT_EQ(entries, 3u);
  for (size_t at = d.frames.find("\n0000"); at != std::string::npos; at = d.frames.find("\n0000", at + 1)) {
    const uint64_t length = std::strtoull(d.frames.substr(at + 10, 16).c_str(), nullptr, 16);
    EXPECT_EQ((length + 4) % 8, 0u) << d.frames.substr(at, 40);
  }
}

TEST(Dwarf, WithoutAWorkingDirectoryTheBuildFolderIsADot) {
  EXPECT_EXIT(
      {
        char pattern[] = "/tmp/quorel-cwd-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr || chdir(made) != 0 || rmdir(made) != 0) std::_Exit(3);
        std::_Exit(native::build_directory() == "." ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_NE(native::build_directory(), ".");
}

}  // namespace

// What both writers serialise: every layout key's type, each function's
// described variables (not the empty one, nor the local whose scope holds
// no code) and its sites with their runs of code.
TEST(Dwarf, TheDescriptionOfTheBuild) {
  const described& d = built();
  EXPECT_EQ(native::listing(native::describe(d.b)),
            "type 0 integer signed \"i64\" size 8\n"
            "type 1 opaque \"nothing\" size 0\n"
            "type 2 real \"f32\" size 4\n"
            "type 3 structure named \"pair\" size 16\n"
            "  . a 0 at 0\n"
            "  . d 0 at 8\n"
            "type 4 structure \"shape\" size 16\n"
            "  . address 14 at 0\n"
            "  . vtable 13 at 8\n"
            "type 5 tagged named \"option\" size 16\n"
            "  = some 0\n"
            "  = none 1\n"
            "  . some 0 at 8\n"
            "type 6 tagged named \"flag\" size 8\n"
            "  = on 0\n"
            "  = off 1\n"
            "type 7 enumeration named \"colour\" size 1\n"
            "  = red 0\n"
            "  = blue -3\n"
            "type 8 reference \"?\" size 8\n"
            "type 9 pointer \"?\" size 8 of 3\n"
            "type 10 array \"?\" size 24 of 0 count 3\n"
            "type 11 structure \"?\" size 0\n"
            "type 12 structure \"closure\" size 16\n"
            "  . function 13 at 0\n"
            "  . environment 14 at 8\n"
            "type 13 word \"u64\" size 8\n"
            "type 14 address \"\" size 8\n"
            "type 15 widened \"f32\" size 8\n"
            "function 0 \"main\" at 0:1:5 code 32+40 () c\n"
            "  param p at 0:2:7 type 3 framed boxed offset -24\n"
            "  var t at 0:2:7 type 4 listed words 2 ranges 1+2\n"
            "  var w at 0:2:7 type 15 listed words 1 ranges 3+1\n"
            "  var q at 0:2:7 type 0 listed boxed words 1 ranges 0+1\n"
            "  var k at 0:2:7 type 0 listed words 1 ranges 4+3\n"
            "  var a at 0:2:7 type 0 scoped offset -32 over 4..30\n"
            "  var b at 0:2:7 type 0 scoped offset -40 over 4..30\n"
            "  var c at 0:2:7 type 5 scoped offset -64 over 8..20\n"
            "  var lost at 0:2:7 type 0 nowhere\n"
            "  var x at 0:2:7 type 0 framed site 1 offset -48\n"
            "  site 1 of 1 in 0 at 0:3:3 [8,20)\n"
            "  site 2 of 1 in 0 at 0:4:3 [20,24) [28,32)\n"
            "  site 3 of 1 in 0 at 0:5:3\n"
            "  site 4 of 4 in 1 at 0:9:3 [12,16)\n"
            "function 1 \"helper\" at 0:8:5 code 80+8 (0) 0 c\n"
            "  param flag at 0:2:7 type 6 framed offset -24\n"
            "  param colour at 0:2:7 type 7 framed offset -32\n"
            "  param r at 0:2:7 type 8 framed offset -40\n"
            "  param pp at 0:2:7 type 9 framed offset -48\n"
            "  param arr at 0:2:7 type 10 framed offset -56\n"
            "  param anon at 0:2:7 type 11 framed offset -64\n"
            "  param fn at 0:2:7 type 12 framed offset -72\n"
            "function 2 \"gone\" at 0:1:1 () c\n"
            "function 3 \"hollow\" at 0:1:1 () c\n"
            "function 4 \"inner\" at 1:1:5 (2)\n"
            "global total at 0:2:7 type 0 4202760+8\n"
            "used 0 2 3 4 5 6 7 8 9 10 11 12 15\n"
            "inlined 1 4\n");
}
