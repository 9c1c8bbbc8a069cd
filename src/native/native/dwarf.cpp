// The DWARF writer's sections, its one compilation unit and the
// subprograms of the functions, with their parameters, variables and
// lexical blocks.
#include "native/native/dwarf.h"

#include <algorithm>

#include "compiler/lowerer.h"
#include "platform/platform.h"

namespace native {

namespace {

namespace at = dwarf::at;
namespace form = dwarf::form;
namespace tag = dwarf::tag;

constexpr uint16_t language = 0x21;
constexpr uint8_t inlined = 1;  // DW_INL_inlined

struct declaration {
  uint64_t code;
  uint64_t tag;
  bool children;
  std::initializer_list<uint64_t> pairs;
};

// The abbreviations, in code order from 1.
const declaration declarations[] = {
    {die::unit, tag::compile_unit, true,
     {at::producer, form::strp, at::language, form::data2, at::name, form::line_strp, at::comp_dir, form::line_strp,
      at::low_pc, form::addr, at::high_pc, form::data8, at::stmt_list, form::sec_offset}},
    {die::subprogram, tag::subprogram, true,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::external, form::flag_present,
      at::calling_convention, form::data1, at::low_pc, form::addr, at::high_pc, form::data8, at::frame_base,
      form::exprloc}},
    {die::abstract_subprogram, tag::subprogram, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::external, form::flag_present,
      at::calling_convention, form::data1, at::inline_, form::data1}},
    {die::concrete_subprogram, tag::subprogram, true,
     {at::abstract_origin, form::ref4, at::low_pc, form::addr, at::high_pc, form::data8, at::frame_base,
      form::exprloc}},
    {die::inlined_range, tag::inlined_subroutine, true,
     {at::abstract_origin, form::ref4, at::low_pc, form::addr, at::high_pc, form::data8, at::call_file, form::udata,
      at::call_line, form::udata, at::call_column, form::udata}},
    {die::inlined_ranges, tag::inlined_subroutine, true,
     {at::abstract_origin, form::ref4, at::ranges, form::sec_offset, at::call_file, form::udata, at::call_line,
      form::udata, at::call_column, form::udata}},
    {die::parameter, tag::formal_parameter, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4,
      at::location, form::exprloc}},
    {die::variable, tag::variable, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4,
      at::location, form::exprloc}},
    {die::block, tag::lexical_block, true, {at::low_pc, form::addr, at::high_pc, form::data8}},
    {die::base_type, tag::base_type, false, {at::name, form::strp, at::encoding, form::data1, at::byte_size, form::udata}},
    {die::structure, tag::structure_type, true, {at::name, form::strp, at::byte_size, form::udata}},
    {die::member, tag::member, false,
     {at::name, form::strp, at::type, form::ref4, at::data_member_location, form::udata}},
    {die::unnamed_member, tag::member, false, {at::type, form::ref4, at::data_member_location, form::udata}},
    {die::pointer, tag::pointer_type, false, {at::type, form::ref4, at::byte_size, form::udata}},
    {die::untyped_pointer, tag::pointer_type, false, {at::byte_size, form::udata}},
    {die::reference, tag::reference_type, false, {at::type, form::ref4, at::byte_size, form::udata}},
    {die::array, tag::array_type, true, {at::type, form::ref4}},
    {die::subrange, tag::subrange_type, false, {at::count, form::udata}},
    {die::enumeration, tag::enumeration_type, true, {at::name, form::strp, at::byte_size, form::udata}},
    {die::enumerator, tag::enumerator, false, {at::name, form::strp, at::const_value, form::sdata}},
    {die::union_, tag::union_type, true, {at::byte_size, form::udata}},
    {die::unspecified, tag::unspecified_type, false, {at::name, form::strp}},
    {die::listed_parameter, tag::formal_parameter, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4,
      at::location, form::sec_offset}},
    {die::listed_variable, tag::variable, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4,
      at::location, form::sec_offset}},
    // What a debugger needs beyond those: a function's result, the
    // program's globals, and the variables that nothing holds.
    {die::subprogram_result, tag::subprogram, true,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::external, form::flag_present,
      at::calling_convention, form::data1, at::type, form::ref4, at::low_pc, form::addr, at::high_pc, form::data8,
      at::frame_base, form::exprloc}},
    {die::abstract_result, tag::subprogram, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::external, form::flag_present,
      at::calling_convention, form::data1, at::type, form::ref4, at::inline_, form::data1}},
    {die::global, tag::variable, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4,
      at::external, form::flag_present, at::location, form::exprloc}},
    {die::unplaced_parameter, tag::formal_parameter, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4}},
    {die::unplaced_variable, tag::variable, false,
     {at::name, form::strp, at::decl_file, form::udata, at::decl_line, form::udata, at::type, form::ref4}},
};

}  // namespace

uint64_t dwarf_register(uint32_t encoding) {
  // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi in DWARF's own order.
  static constexpr uint8_t numbers[16] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
  return numbers[encoding & 15];
}

const compiler::program& dwarf_writer::lowered() const { return b.c.program; }

uint32_t dwarf_writer::file(uint32_t unit) {
  if (unit >= numbers.size()) numbers.resize(uint64_t(unit) + 1, 0);
  if (numbers[unit] == 0) {
    files.push_back(unit);
    numbers[unit] = uint32_t(files.size());
  }
  return numbers[unit];
}

void dwarf_writer::name(std::string_view text) { info.u32(strings.offset_of(text)); }

void dwarf_writer::declared(const source_place& at) {
  dwarf::uleb(info, file(at.file));
  dwarf::uleb(info, at.line);
}

void dwarf_writer::abbreviations() {
  for (const declaration& d : declarations)
    dwarf::abbreviation(abbrev, d.code, d.tag, d.children, std::span<const uint64_t>(d.pairs.begin(), d.pairs.size()));
  abbrev.byte(0);
}

void dwarf_writer::compile_unit(std::string_view directory) {
  const compiler::program& p = lowered();
  dwarf::uleb(info, die::unit);
  name("quorel");
  info.u16(language);
  const uint32_t main_file = p.main < p.functions.size() ? p.functions[p.main].file : 0;
  info.u32(line_strings.offset_of(b.c.checker.file_path(main_file)));
  info.u32(line_strings.offset_of(directory));
  info.u64(b.text_base);
  info.u64(b.text.length());
  info.u32(0);  // the one line table opens `.debug_line`
}

// One abstract DIE per inlined function, in the order of its first inline
// site, before any concrete subprogram.
void dwarf_writer::subprogram_head(const described_function& fn, uint64_t plain, uint64_t with_result) {
  dwarf::uleb(info, fn.result == no_key ? plain : with_result);
  name(fn.name);
  declared(fn.declared);
  // A debugger calls a function, and reads what it gave, by C's
  // convention: the system's own differs but for the plainest signatures.
  info.byte(fn.c_like ? dwarf::cc::normal : dwarf::cc::nocall);
  if (fn.result != no_key) type_ref(fn.result);
}

void dwarf_writer::abstract_subprograms() {
  for (uint32_t g : d.inlined) {
    abstracts[g] = uint32_t(info.length());
    subprogram_head(d.functions[g], die::abstract_subprogram, die::abstract_result);
    info.byte(inlined);
  }
}

void dwarf_writer::function(uint32_t f) {
  const described_function& fn = d.functions[f];
  if (abstracts[f] == 0) {
    subprogram_head(fn, die::subprogram, die::subprogram_result);
  } else {
    dwarf::uleb(info, die::concrete_subprogram);
    info.u32(abstracts[f]);
  }
  info.u64(b.text_base + fn.start);
  info.u64(fn.length);
  dwarf::uleb(info, 1);
  info.byte(dwarf::op::call_frame_cfa);
  variables(f);
  info.byte(0);
  line_program(f);
}

bool scope_before(const described_variable& a, const described_variable& b) {
  return a.from < b.from || (a.from == b.from && a.to > b.to);
}

// Held variables and parameters first, in list order; then the scoped
// variables, each in the lexical block of its code range, blocks nested as
// their ranges are; then the inlined call sites. The code of a call site
// that lies in a block is described inside the innermost such block, so
// that no two siblings claim the same code: a site whose code lies partly
// in a block and partly outside it is described once in each.
void dwarf_writer::variables(uint32_t f) {
  const described_function& fn = d.functions[f];
  std::vector<described_variable> scoped;
  for (uint32_t k = fn.variables; k < fn.variables + fn.variable_count; k++) {
    const described_variable& v = d.variables[k];
    if (v.site != 0) continue;
    if (v.place == lives::scoped) {
      scoped.push_back(v);
    } else {
      any_variable(f, v);
    }
  }
  std::stable_sort(scoped.begin(), scoped.end(), scope_before);

  // A scope: the function's code or a block, and the blocks written in it.
  struct scope {
    code_span code;
    std::vector<code_span> inner;
  };
  std::vector<scope> open{{{0, fn.length}, {}}};
  // Closes the innermost scope: the sites' code in it but in no block
  // within it, then the end of its children.
  auto close = [&] {
    const scope& s = open.back();
    std::vector<code_span> own;
    uint64_t at = s.code.first;
    for (const code_span& block : s.inner) {
      if (block.first > at) own.push_back({at, block.first});
      at = std::max(at, block.second);
    }
    if (s.code.second > at) own.push_back({at, s.code.second});
    const bool whole = open.size() == 1;
    sites(f, 0, own);
    if (whole) return;
    info.byte(0);
    const code_span block = s.code;
    open.pop_back();
    open.back().inner.push_back(block);
  };
  const uint64_t low = b.text_base + fn.start;
  for (const described_variable& v : scoped) {
    while (open.size() > 1 && (v.to > open.back().code.second || v.from >= open.back().code.second)) close();
    // Blocks nest and siblings claim no code twice: a scope that begins
    // before the block it ends in, or inside the block before it, begins
    // where that one begins or ends; one left with no code of its own is
    // the enclosing scope's.
    uint64_t from = std::max<uint64_t>(v.from, open.back().code.first);
    if (!open.back().inner.empty()) from = std::max(from, open.back().inner.back().second);
    if (from >= v.to) {
      variable(v);
      continue;
    }
    if (open.size() == 1 || open.back().code.first != from || open.back().code.second != v.to) {
      dwarf::uleb(info, die::block);
      info.u64(low + from);
      info.u64(v.to - from);
      open.push_back({{from, v.to}, {}});
    }
    variable(v);
  }
  while (open.size() > 1) close();
  close();
}

// The program's globals, at the unit's level, each at its address.
void dwarf_writer::globals() {
  for (const described_global& g : d.globals) {
    dwarf::uleb(info, die::global);
    name(g.name);
    declared(g.declared);
    type_ref(g.type);
    dwarf::uleb(info, 9);
    info.byte(dwarf::op::addr);
    info.u64(g.address);
  }
}

dwarf_writer write_dwarf(const building& b, const description& d, std::string_view directory) {
  dwarf_writer w(b, d);
  const compiler::program& p = w.lowered();
  const uint32_t n = uint32_t(p.functions.size());
  w.numbers.assign(b.c.checker.file_count(), 0);
  w.types.assign(d.types.size(), 0);
  w.queued.assign(w.types.size(), false);
  w.abstracts.assign(n, 0);

  w.abbreviations();
  const uint64_t range_list = dwarf::begin_lists(w.ranges);
  const uint64_t location_list = dwarf::begin_lists(w.locations);
  if (p.main < n) w.file(p.functions[p.main].file);

  const uint64_t unit = dwarf::begin_unit(w.info);
  w.compile_unit(directory);
  w.abstract_subprograms();
  for (uint32_t f = 0; f < n; f++)
    if (w.has_subprogram(f)) w.function(f);
  w.globals();
  // Every type the build's values have, named by a debugger whether or not
  // a variable of it is left; writing a type may queue more.
  for (uint32_t key : d.used)
    if (w.types[key] == 0 && !w.queued[key]) {
      w.queued[key] = true;
      w.queue.push_back(key);
    }
  for (size_t k = 0; k < w.queue.size(); k++) w.write_type(w.queue[k]);
  w.fixups.resolve_words(w.info.bytes, w.types);
  w.info.byte(0);
  dwarf::end_length(w.info, unit);

  w.line_table(directory);
  w.cie();
  for (uint32_t f = 0; f < n; f++)
    if (w.has_subprogram(f)) w.function_frame(f);
  w.trap_frame();
  // A list section with nothing past its header is not written at all.
  for (auto [lists, at] : {std::pair{&w.ranges, range_list}, std::pair{&w.locations, location_list}}) {
    if (lists->length() == at + dwarf::lists_header_size) {
      lists->bytes.clear();
    } else {
      dwarf::end_length(*lists, at);
    }
  }
  return w;
}

std::string build_directory() {
  std::string folder = platform::current_folder();
  return folder.empty() ? std::string(".") : folder;
}

const binary::writer& dwarf_writer::section(uint32_t k) const {
  const binary::writer* in_order[] = {&info,   &abbrev, &lines,  &strings.bytes, &line_strings.bytes,
                                      &frame,  &ranges, &locations};
  return *in_order[k < 8 ? k : 0];
}

dwarf_sections dwarf_writer::take() {
  return {std::move(info),  std::move(abbrev), std::move(lines),  std::move(strings.bytes),
          std::move(line_strings.bytes), std::move(frame), std::move(ranges), std::move(locations)};
}

}  // namespace native
