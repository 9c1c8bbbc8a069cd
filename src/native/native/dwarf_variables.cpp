// Parameters and variables, with one location expression for those that
// keep one frame slot and a location list for those whose places change;
// and the inlined call sites of a function, whose code ranges are the runs
// of its line rows that belong to each site.
#include <algorithm>

#include "native/native/dwarf.h"

namespace native {

namespace {

namespace op = dwarf::op;

// A register by its DWARF number: one byte for 0 to 31, DW_OP_regx above.
void register_location(binary::writer& e, uint64_t number) {
  if (number < op::short_registers) {
    e.byte(uint8_t(op::reg0 + number));
  } else {
    e.byte(op::regx);
    dwarf::uleb(e, number);
  }
}

// The expression of one word of a held variable at its place.
void word_location(binary::writer& e, uint8_t kind, uint64_t spot, bool boxed) {
  // Each case appends a whole expression; a kind with no case appends nothing, which
  // listed_variable detects by the unchanged length.
  switch (kind) {
    case spot_kind::gpr:
      // A boxed variable's register holds the address of its value, so the location is the memory
      // at that register plus 0. Unboxed, the register itself is the location.
      if (boxed) {
        e.byte(uint8_t(op::breg0 + dwarf_register(uint32_t(spot))));
        dwarf::sleb(e, 0);
      } else {
        register_location(e, dwarf_register(uint32_t(spot)));
      }
      return;
    case spot_kind::xmm: register_location(e, dwarf_xmm0 + (spot & 15)); return;
    case spot_kind::slot:
      e.byte(op::fbreg);
      dwarf::sleb(e, int64_t(spot));
      if (boxed) e.byte(op::deref);
      return;
    case spot_kind::frame:
      e.byte(op::fbreg);
      dwarf::sleb(e, int64_t(spot));
      // The frame address is itself the word here, so unboxed it is marked as a value; without
      // that mark a debugger would read memory at the address. Boxed, that memory is what is
      // wanted.
      if (!boxed) e.byte(op::stack_value);
      return;
    case spot_kind::integer:
      e.byte(op::constu);
      dwarf::uleb(e, spot);
      if (!boxed) e.byte(op::stack_value);
      return;
    case spot_kind::real:
      e.byte(op::implicit_value);
      dwarf::uleb(e, 8);
      e.u64(spot);
      return;
    default: return;
  }
}

}  // namespace

void dwarf_writer::variable(const described_variable& v) {
  dwarf::uleb(info, v.param ? die::parameter : die::variable);
  name(v.name);
  declared(v.declared);
  type_ref(v.type);
  // The expression is built apart because its length must precede it. Unboxed at offset -8 it
  // takes 2 bytes, the operation and 0x78; boxed, the dereference makes it 3.
  binary::writer e;
  e.byte(op::fbreg);
  dwarf::sleb(e, v.offset);
  if (v.boxed) e.byte(op::deref);
  dwarf::uleb(info, e.length());
  info.append(e.bytes);
}

void dwarf_writer::unplaced_variable(const described_variable& v) {
  dwarf::uleb(info, v.param ? die::unplaced_parameter : die::unplaced_variable);
  name(v.name);
  declared(v.declared);
  type_ref(v.type);
}

void dwarf_writer::listed_variable(uint32_t f, const described_variable& v) {
  const uint64_t low = b.text_base + d.functions[f].start;
  // The list is gathered aside, and nothing goes into info until it is known whether any range has
  // a place, since that decides which abbreviation starts the DIE.
  binary::writer list;
  for (uint32_t k = v.ranges; k < v.ranges + v.count; k++) {
    const located_range& r = b.debug.ranges[k];
    binary::writer e;
    bool placed = false;
    for (uint32_t w = 0; w < v.words; w++) {
      const uint64_t before = e.length();
      word_location(e, r.kinds[w], r.spots[w], v.boxed);
      // Measured before the piece operation, which adds bytes even for a word without a place.
      // With two words and only the first in a register, the second becomes an empty piece of 8
      // bytes, which DWARF reads as unavailable.
      placed = placed || e.length() != before;
      if (v.words > 1) {
        e.byte(op::piece);
        dwarf::uleb(e, 8);
      }
    }
    // Empty or reversed ranges are dropped before the unsigned length r.to - r.from is taken,
    // which would wrap for a reversed one.
    if (!placed || r.to <= r.from) continue;
    list.byte(dwarf::lle::start_length);
    list.u64(low + r.from);
    dwarf::uleb(list, r.to - r.from);
    dwarf::uleb(list, e.length());
    list.append(e.bytes);
  }
  // Ranges whose words are nowhere make no list: the variable is nowhere.
  if (list.length() == 0) return unplaced_variable(v);
  dwarf::uleb(info, v.param ? die::listed_parameter : die::listed_variable);
  name(v.name);
  declared(v.declared);
  type_ref(v.type);
  // The reference is the length of locations before the list is appended, which is where the list
  // begins.
  info.u32(uint32_t(locations.length()));
  locations.append(list.bytes);
  locations.byte(dwarf::lle::end_of_list);
}

void dwarf_writer::any_variable(uint32_t f, const described_variable& v) {
  switch (v.place) {
    case lives::listed: return listed_variable(f, v);
    case lives::framed:
    case lives::scoped: return variable(v);
    case lives::nowhere: return unplaced_variable(v);
  }
}

void dwarf_writer::site_variables(uint32_t f, uint32_t site) {
  const described_function& fn = d.functions[f];
  for (uint32_t k = fn.variables; k < fn.variables + fn.variable_count; k++)
    if (d.variables[k].site == site) any_variable(f, d.variables[k]);
}

// Writes the DIE of inlined site n of function f, with its code clipped to the ranges in within,
// then its variables and nested sites as children.
void dwarf_writer::site(uint32_t f, uint32_t n, std::span<const code_span> within) {
  const described_site& s = d.site(f, n);
  const uint64_t base = b.text_base + d.functions[f].start;
  std::vector<code_span> runs;
  for (uint32_t k = s.runs; k < s.runs + s.run_count; k++)
    for (const code_span& w : within) {
      // A run from 10 to 40 against ranges 0 to 20 and 30 to 50 leaves 10 to 20 and 30 to 40; an
      // empty overlap is skipped.
      const uint64_t from = std::max(d.runs[k].from, w.first), to = std::min(d.runs[k].to, w.second);
      if (from >= to) continue;
      // Runs that meet are one stretch of code.
      if (!runs.empty() && runs.back().second == from) {
        runs.back().second = to;
      } else {
        runs.push_back({from, to});
      }
    }
  // With no code left, or no abstract DIE to refer to, nothing is written, and the site's
  // variables and nested sites are left out with it.
  if (runs.empty() || s.callee >= abstracts.size() || abstracts[s.callee] == 0) return;
  if (runs.size() == 1) {
    dwarf::uleb(info, die::inlined_range);
    info.u32(abstracts[s.callee]);
    info.u64(base + runs[0].first);
    info.u64(runs[0].second - runs[0].first);
  } else {
    dwarf::uleb(info, die::inlined_ranges);
    info.u32(abstracts[s.callee]);
    // The offset is read before the loop appends, so it names the first entry of this site's list.
    info.u32(uint32_t(ranges.length()));
    for (const auto& [from, to] : runs) {
      ranges.byte(dwarf::rle::start_length);
      ranges.u64(base + from);
      dwarf::uleb(ranges, to - from);
    }
    ranges.byte(dwarf::rle::end_of_list);
  }
  dwarf::uleb(info, file(s.call.file));
  dwarf::uleb(info, s.call.line);
  dwarf::uleb(info, s.call.column);
  site_variables(f, n);
  // Passing the clipped runs, not within, keeps the nested sites inside the code of this one.
  sites(f, n, runs);
  info.byte(0);
}

void dwarf_writer::sites(uint32_t f, uint32_t parent, std::span<const code_span> within) {
  const described_function& fn = d.functions[f];
  // Site numbers start at 1, so entry u is site u + 1. A site is entered only from a parent with a
  // smaller number, so numbers rise with depth and the recursion ends even if a site names itself
  // as parent.
  for (uint32_t u = 0; u < fn.site_count; u++)
    if (d.sites[fn.sites + u].parent == parent && u + 1 > parent) site(f, u + 1, within);
}

}  // namespace native
