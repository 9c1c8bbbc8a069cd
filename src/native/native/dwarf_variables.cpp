// Parameters and variables, with one location expression for those that
// keep one frame slot and a location list for those whose places change;
// and the inlined call sites of a function, whose code ranges are the runs
// of its line rows that belong to each site.
#include <algorithm>

#include "compiler/lowerer.h"
#include "native/native/dwarf.h"

namespace native {

namespace {

using compiler::lk;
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
  switch (kind) {
    case spot_kind::gpr:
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

void dwarf_writer::variable(uint32_t f, const placed_variable& v) {
  dwarf::uleb(info, v.param ? die::parameter : die::variable);
  name(b.c.checker.name_text(v.name));
  declared(f, v.at);
  type_ref(v.layout);
  binary::writer e;
  e.byte(op::fbreg);
  dwarf::sleb(e, v.offset);
  if (v.boxed) e.byte(op::deref);
  dwarf::uleb(info, e.length());
  info.append(e.bytes);
}

void dwarf_writer::listed_variable(uint32_t f, const placed_variable& v) {
  dwarf::uleb(info, v.param ? die::listed_parameter : die::listed_variable);
  name(b.c.checker.name_text(v.name));
  declared(f, v.at);
  const compiler::program& p = lowered();
  const bool single = kind_of(v.layout) == lk::floating && p.layouts[v.layout].size == 4;
  type_ref(!v.boxed && !v.narrow && single ? widened_key() : v.layout);
  info.u32(uint32_t(locations.length()));

  uint32_t words = v.boxed ? 1 : compiler::word_count(v.layout < p.layouts.size() ? p.layouts[v.layout] : compiler::layout{});
  if (words > 3) words = 3;
  const uint64_t low = b.text_base + b.starts[f];
  const std::vector<located_range>& all = b.debug.ranges;
  for (uint64_t k = v.ranges; k < uint64_t(v.ranges) + v.count && k < all.size(); k++) {
    const located_range& r = all[k];
    binary::writer e;
    bool placed = false;
    for (uint32_t w = 0; w < words; w++) {
      const uint64_t before = e.length();
      word_location(e, r.kinds[w], r.spots[w], v.boxed);
      placed = placed || e.length() != before;
      if (words > 1) {
        e.byte(op::piece);
        dwarf::uleb(e, 8);
      }
    }
    if (!placed || r.to <= r.from) continue;
    locations.byte(dwarf::lle::start_length);
    locations.u64(low + r.from);
    dwarf::uleb(locations, r.to - r.from);
    dwarf::uleb(locations, e.length());
    locations.append(e.bytes);
  }
  locations.byte(dwarf::lle::end_of_list);
}

void dwarf_writer::site_variables(uint32_t f, uint32_t site) {
  const debugging& d = b.debug;
  if (f + 1 >= d.variable_first.size()) return;
  for (uint32_t k = d.variable_first[f]; k < d.variable_first[f + 1] && k < d.variables.size(); k++) {
    const placed_variable& v = d.variables[k];
    if (v.site != site || kind_of(v.layout) == lk::empty) continue;
    if (v.held) {
      listed_variable(f, v);
    } else {
      variable(f, v);
    }
  }
}

void dwarf_writer::site_code(uint32_t f) {
  const std::vector<compiler::intermediate::inline_site>& list = lowered().functions[f].body.sites;
  site_runs.assign(list.size() + 1, {});
  const uint64_t length = b.ends[f] - b.starts[f];
  const uint32_t first = f < b.row_first.size() ? b.row_first[f] : 0;
  const uint32_t last = f + 1 < b.row_first.size() ? std::min<uint64_t>(b.row_first[f + 1], b.rows.size()) : first;
  // The sites a row belongs to: its own and every one it lies within,
  // innermost first. A parent has a lower number than its site; a link
  // that does not ends the chain, so that no site is met twice.
  auto chain = [&](uint32_t site, std::vector<uint32_t>& out) {
    out.clear();
    while (site != 0 && site <= list.size()) {
      out.push_back(site);
      const uint32_t parent = list[site - 1].parent;
      if (parent >= site) break;
      site = parent;
    }
  };
  std::vector<uint32_t> open, now;
  auto close = [&](uint32_t site, uint64_t end) {
    code_run& run = site_runs[site].back();
    run.second = end;
    if (run.second <= run.first) site_runs[site].pop_back();
  };
  for (uint32_t r = first; r < last; r++) {
    chain(b.rows[r].site, now);
    const uint64_t offset = b.rows[r].offset;
    for (uint32_t s : open)
      if (std::find(now.begin(), now.end(), s) == now.end()) close(s, offset);
    for (uint32_t s : now)
      if (std::find(open.begin(), open.end(), s) == open.end()) site_runs[s].push_back({offset, offset});
    std::swap(open, now);
  }
  for (uint32_t s : open) close(s, length);
}

void dwarf_writer::site(uint32_t f, uint32_t n, std::span<const code_run> within, bool listed) {
  const compiler::intermediate::inline_site& s = lowered().functions[f].body.sites[n - 1];
  const uint64_t base = b.text_base + b.starts[f];
  std::vector<code_run> runs;
  for (const code_run& run : site_runs[n])
    for (const code_run& w : within) {
      const uint64_t from = std::max(run.first, w.first), to = std::min(run.second, w.second);
      if (from < to) runs.push_back({from, to});
    }
  if (runs.empty() && !listed) return;
  const uint32_t range_list = uint32_t(ranges.length());
  for (const auto& [from, to] : runs) {
    ranges.byte(dwarf::rle::start_length);
    ranges.u64(base + from);
    dwarf::uleb(ranges, to - from);
  }
  ranges.byte(dwarf::rle::end_of_list);

  if (runs.empty() || s.function >= abstracts.size() || abstracts[s.function] == 0) return;
  if (runs.size() == 1) {
    dwarf::uleb(info, die::inlined_range);
    info.u32(abstracts[s.function]);
    info.u64(base + runs[0].first);
    info.u64(runs[0].second - runs[0].first);
  } else {
    dwarf::uleb(info, die::inlined_ranges);
    info.u32(abstracts[s.function]);
    info.u32(range_list);
  }
  uint32_t unit = 0;
  const analyzer::place at = b.source_of(f, s.at, unit);
  dwarf::uleb(info, file(unit));
  dwarf::uleb(info, at.line);
  dwarf::uleb(info, at.column);
  site_variables(f, n);
  sites(f, n, runs, listed);
  info.byte(0);
}

void dwarf_writer::sites(uint32_t f, uint32_t parent, std::span<const code_run> within, bool listed) {
  const std::vector<compiler::intermediate::inline_site>& list = lowered().functions[f].body.sites;
  for (uint32_t u = 0; u < list.size(); u++)
    if (list[u].parent == parent && u + 1 > parent) site(f, u + 1, within, listed);
}

}  // namespace native
