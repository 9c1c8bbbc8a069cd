/*
 * Finds the run-time checks that survive in lowered code and turns them into text. checks_left
 * walks the blocks of each lowered function outside the standard library, asks check_kind what an
 * instruction is and own_place where it belongs, and counts equal pairs of position and kind.
 * checks_report folds neighbouring entries of one function, file and line into one line of text,
 * which relies on the entries coming grouped by function and sorted by position.
 */
#include "entry/checks_report.h"

#include <algorithm>
#include <unordered_map>

#include "analyzer/decimal.h"
#include "machine/halt.h"

namespace entry {

namespace {

namespace ci = compiler::intermediate;
using analyzer::append_decimal;

struct kind_words {
  const char* one;
  const char* many;
};
// Indexed by the value of `checked`, so the rows keep the enum's order; the assertion below
// catches a missing row but not two swapped ones.
constexpr kind_words words_of[] = {
    {"index", "indexes"}, {"union field", "union fields"}, {"enum value", "enum values"},
    {"fault", "faults"},  {"overflow", "overflows"},
};
static_assert(std::size(words_of) == size_t(checked::count));

// Ends the climb in own_place even if the parents of the sites form a loop.
inline constexpr uint32_t site_steps = 256;

}  // namespace

checked check_kind(const ci::inst& i) {
  using machine::halt;
  if (i.kind == ci::op::fault) return checked::fault;
  if (i.kind == ci::op::trap) return i.aux == uint32_t(halt::not_member) ? checked::member : checked::count;
  if (i.kind != ci::op::check) return checked::count;
  switch (halt(i.aux)) {
    case halt::out_of_bounds: return checked::index;
    case halt::not_held: return checked::field;
    case halt::not_member: return checked::member;
    case halt::overflow: return checked::overflow;
    default: return checked::count;
  }
}

// Sites are numbered from 1, with 0 for none. Each step overwrites the position, so the outermost
// call wins: from site 3, whose parent is site 1 with parent 0, the answer is sites[0].at.
uint64_t own_place(uint64_t at, uint32_t site, const ci::code& body) {
  for (uint32_t step = 0; site != 0 && site <= body.sites.size() && step < site_steps; ++step) {
    const ci::inline_site& s = body.sites[site - 1];
    at = s.at;
    site = s.parent;
  }
  return at;
}

std::vector<check_site> checks_left(const compiler::lowerer& l) {
  std::vector<check_site> out;
  const std::vector<compiler::function>& functions = l.program.functions;
  for (uint32_t f = 0; f < functions.size(); ++f) {
    const compiler::function& fn = functions[f];
    if (!fn.lowered) continue;
    uint32_t decl = fn.decl != 0 ? fn.decl : fn.outer;
    if (decl == 0 || l.in_std(decl)) continue;
    std::unordered_map<uint64_t, uint32_t> counts;
    std::vector<uint64_t> keys;
    const ci::code& body = fn.body;
    for (const ci::block& b : body.blocks) {
      if (b.gone) continue;
      for (uint32_t i = b.first; i != 0; i = body.insts[i].next) {
        checked kind = check_kind(body.insts[i]);
        if (kind == checked::count) continue;
        uint64_t at = own_place(body.insts[i].at, body.site_of(i), body);
        // A check with no position has no source to show.
        if (at == 0) continue;
        // The kind fits the low three bits, so sorting the keys orders by position, then kind:
        // position 0x100000010 with kind 2 gives 0x800000082. The shift drops the position's top
        // three bits, which are clear while file + 1 stays below 2^29.
        uint64_t key = at << 3 | uint64_t(kind);
        auto [found, fresh] = counts.try_emplace(key, 0);
        if (fresh) keys.push_back(key);
        found->second += 1;
      }
    }
    std::sort(keys.begin(), keys.end());
    for (uint64_t key : keys) out.push_back({f, key >> 3, checked(key & 7), counts[key]});
  }
  return out;
}

std::string checks_report(const compiler::lowerer& l, const source_lookup& source_of) {
  std::vector<check_site> sites = checks_left(l);
  std::string out;
  uint64_t total = 0, lines = 0;
  for (size_t i = 0; i < sites.size();) {
    const check_site& head = sites[i];
    const uint64_t file = head.at >> 32;
    const analyzer::source* found = source_of(static_cast<uint32_t>(file - 1));
    // Entries without a source enter neither the total nor the line count.
    if (found == nullptr) {
      ++i;
      continue;
    }
    const analyzer::source& src = *found;
    const uint32_t line = src.place_of(static_cast<uint32_t>(head.at)).line;
    uint64_t per_kind[size_t(checked::count)] = {};
    // The head matches itself, so a pass takes at least one entry and the outer loop moves on.
    while (i < sites.size() && sites[i].function == head.function && (sites[i].at >> 32) == file &&
           src.place_of(static_cast<uint32_t>(sites[i].at)).line == line) {
      per_kind[size_t(sites[i].kind)] += sites[i].count;
      total += sites[i].count;
      ++i;
    }
    out += src.path;
    out += ':';
    append_decimal(out, line);
    out += ": ";
    out += l.program.functions[head.function].name;
    out += ':';
    bool first = true;
    for (size_t k = 0; k < size_t(checked::count); ++k) {
      if (per_kind[k] == 0) continue;
      out += first ? " " : ", ";
      first = false;
      append_decimal(out, per_kind[k]);
      out += ' ';
      out += per_kind[k] == 1 ? words_of[k].one : words_of[k].many;
    }
    out += '\n';
    // Counts lines of the report: a source line with checks in two functions counts twice.
    ++lines;
  }
  append_decimal(out, total);
  out += total == 1 ? " check at " : " checks at ";
  append_decimal(out, lines);
  out += lines == 1 ? " line\n" : " lines\n";
  return out;
}

}  // namespace entry
