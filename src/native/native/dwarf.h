// The DWARF 5 description of a built executable: one compilation unit for
// the whole program, an abstract subprogram for every function inlined
// somewhere, a subprogram for every function with code (its parameters,
// variables, lexical blocks and inlined call sites), the types of all of
// them from the lowered layouts, a line-number program and call-frame
// information. `write_dwarf` serialises the build's description and reads
// only what selection and layout recorded in the `building`, changing none
// of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary/amd64/assembly.h"
#include "binary/dwarf/encoding.h"
#include "binary/dwarf/lines.h"
#include "native/native/debugging.h"
#include "native/native/description.h"
#include "native/native/driver.h"

namespace compiler {
struct program;
}

namespace native {

// Abbreviation codes of `.debug_info`, in the order `.debug_abbrev` declares them.
namespace die {
inline constexpr uint64_t unit = 1, subprogram = 2, abstract_subprogram = 3, concrete_subprogram = 4,
                          inlined_range = 5, inlined_ranges = 6, parameter = 7, variable = 8, block = 9,
                          base_type = 10, structure = 11, member = 12, unnamed_member = 13, pointer = 14,
                          untyped_pointer = 15, reference = 16, array = 17, subrange = 18, enumeration = 19,
                          enumerator = 20, union_ = 21, unspecified = 22, listed_parameter = 23,
                          listed_variable = 24, subprogram_result = 25, abstract_result = 26, global = 27,
                          unplaced_parameter = 28, unplaced_variable = 29;
}

// DWARF register numbers.
inline constexpr uint64_t dwarf_rsp = 7, dwarf_rbp = 6, dwarf_return = 16, dwarf_xmm0 = 17;
// The DWARF number of the general register of an x86-64 encoding number.
uint64_t dwarf_register(uint32_t encoding);

// A run of code [first, second), as offsets in its function.
using code_span = std::pair<uint64_t, uint64_t>;

struct dwarf_writer {
  const building& b;
  const description& d;
  binary::writer info;
  binary::writer abbrev;
  binary::writer lines;
  dwarf::line_program program;
  dwarf::string_table strings;
  dwarf::string_table line_strings;
  binary::writer frame;
  binary::writer ranges;
  binary::writer locations;
  std::vector<uint32_t> files;    // per DWARF file number - 1: the checker's unit
  std::vector<uint32_t> numbers;  // per unit: its file number, 0 while it has none
  std::vector<uint32_t> types;    // per layout key: the offset of its DIE, 0 while not written
  std::vector<bool> queued;       // per layout key: in `queue` already
  std::vector<uint32_t> queue;    // layout keys whose DIE is still to be written
  amd64::fixup_list fixups;       // type references written as 0, by layout key
  std::vector<uint32_t> abstracts;  // per function: the offset of its abstract DIE, 0 for none

  dwarf_writer(const building& building, const description& described) : b(building), d(described) {}

  const compiler::program& lowered() const;

  // The unit and its functions (dwarf.cpp).
  uint32_t file(uint32_t unit);
  void name(std::string_view text);
  // DW_AT_decl_file and DW_AT_decl_line of a source place.
  void declared(const source_place& at);
  bool has_subprogram(uint32_t f) const { return d.functions[f].code; }
  void abbreviations();
  void compile_unit(std::string_view directory);
  void abstract_subprograms();
  // The name, declaration and calling convention of a subprogram that is
  // not concrete, with its result's type when it gives one.
  void subprogram_head(const described_function& fn, uint64_t plain, uint64_t with_result);
  void function(uint32_t f);
  void variables(uint32_t f);
  void globals();

  // Types (dwarf_types.cpp).
  void type_ref(uint32_t key);
  void write_type(uint32_t key);
  void member(std::string_view member_name, uint32_t key, uint64_t offset);
  // The members of a type, at their offsets less `base`.
  void members(const described_type& t, uint64_t base);
  void tagged(const described_type& t);

  // Variables and inline sites (dwarf_variables.cpp).
  void variable(const described_variable& v);
  void listed_variable(uint32_t f, const described_variable& v);
  void unplaced_variable(const described_variable& v);
  // A variable of a scope with its location, whichever way it is given.
  void any_variable(uint32_t f, const described_variable& v);
  void site_variables(uint32_t f, uint32_t site);
  // When some of site n's code lies in `within` and it has an abstract
  // DIE, its DIE over that code (with a range list when the code is in
  // pieces), its variables and the sites within it.
  void site(uint32_t f, uint32_t n, std::span<const code_span> within);
  void sites(uint32_t f, uint32_t parent, std::span<const code_span> within);

  // The line table and the call frames (dwarf_frames.cpp).
  void line_program(uint32_t f);
  void line_table(std::string_view directory);
  void cie();
  // Where function f pushes rbp: at its start, or past the processor check
  // of a function that has a version for more features.
  uint64_t frame_setup(uint32_t f) const;
  void function_frame(uint32_t f);
  void trap_frame();

  // Section k of the eight, in the order of `dwarf_sections`.
  const binary::writer& section(uint32_t k) const;
  dwarf_sections take();
};

// The DWARF of the finished build from its description; `directory` is the
// compilation directory.
dwarf_writer write_dwarf(const building& b, const description& d, std::string_view directory);
// Whether a's lexical scope comes before b's: it starts earlier, or at the
// same place and is the wider.
bool scope_before(const described_variable& a, const described_variable& b);
// The rules of the standard frame set-up: rbp pushed by `pushed`, the CFA
// on rbp from `framed`.
void frame_rules(binary::writer& w, uint64_t& at, uint64_t pushed, uint64_t framed);

}  // namespace native
