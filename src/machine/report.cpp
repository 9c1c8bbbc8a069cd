// Halts and the runtime error report: the trace of the calls that were
// running, each mapped back through its inline sites to source lines.
#include <algorithm>

#include "analyzer/decimal.h"
#include "analyzer/source.h"
#include "machine/machine.h"
#include "machine/room.h"

namespace machine {

using analyzer::append_decimal;

namespace {

// Turns the calls running at a halt into a readable trace. `record` walks them from innermost to
// outermost into `trace` and then empties the call stack, so `report` prints from `trace` alone
// and has to come after it. `mark_at` maps a code word to a source position and inline site, and
// `frame_at` turns that position into path, line and column. `site_frame` goes the same way but
// yields a single frame. The limit here ends a walk over inline sites whose parent links loop.
inline constexpr uint32_t site_limit = 1024;

// The source position and inline site of the word at `pc`: those of the
// last line mark at or before it; none before the first mark.
std::pair<uint64_t, uint32_t> mark_at(const bytecode& b, uint64_t pc) {
  // The search needs `lines` sorted by pc. With marks at 0, 4 and 9, pc 6 finds the mark at 9, and
  // the step back gives the one at 4.
  auto after = std::upper_bound(b.lines.begin(), b.lines.end(), pc,
                                [](uint64_t p, const line_mark& m) { return p < m.pc; });
  if (after == b.lines.begin()) return {0, 0};
  --after;
  return {after->at, after->site};
}

}  // namespace

std::string interpreter::why_text(halt h) const {
  if (h == halt::faulted && !fault_text.empty()) return fault_text;
  if (h == halt::race && !races.text.empty()) return races.text;
  return std::string(describe(h));
}

void append_trace(std::string& out, std::span<const trace_frame> trace) {
  auto line = [&](const trace_frame& f) {
    out += "  at ";
    out += f.function;
    out += " (";
    out += f.path;
    out += ':';
    append_decimal(out, f.line);
    out += ':';
    append_decimal(out, f.column);
    out += ")\n";
  };
  // Leaving out a single frame would save no line.
  if (trace.size() <= shown_inner + shown_outer + 1) {
    for (const trace_frame& f : trace) line(f);
    return;
  }
  for (const trace_frame& f : trace.first(shown_inner)) line(f);
  out += "  ";
  append_decimal(out, trace.size() - shown_inner - shown_outer);
  out += " frames in between are left out.\n";
  for (const trace_frame& f : trace.last(shown_outer)) line(f);
}

void interpreter::report(halt h, std::string& out) const {
  out += "quorel: runtime error: ";
  out += why_text(h);
  out += '\n';
  append_trace(out, trace);
}

// A trace there is no memory to finish keeps its innermost frames.
void interpreter::record(uint64_t pc) {
  // With no calls running, the trace recorded earlier is kept.
  if (calls.used != 0) {
    trace.clear();
    static_cast<void>(fallible([&] {
      for (uint64_t i = calls.used; i-- > 0;) {
        // The innermost call stands at `pc`; a caller stands at the site stored in the entry of
        // the call it made.
        uint64_t position = i + 1 == calls.used ? pc : calls.data[i + 1].site;
        frames_at(calls.data[i].function, position, trace);
      }
    }));
  }
  calls.used = 0;
  depth = 0;
  top = stack;
}

void interpreter::frames_at(uint32_t function, uint64_t pc, std::vector<trace_frame>& out) const {
  if (function >= program->functions.size()) return;
  const bytecode& b = program->functions[function].compiled();
  auto [at, site] = mark_at(b, pc);
  // Site numbers start at 1, and 0 ends the chain. `at` moves out to the inlined call's position
  // only after the push, so each frame pairs a function with a position inside it.
  for (uint32_t followed = 0; site != 0 && site <= b.sites.size() && followed < site_limit; ++followed) {
    const compiler::intermediate::inline_site& s = b.sites[site - 1];
    out.push_back(frame_at(s.function, at));
    at = s.at;
    site = s.parent;
  }
  out.push_back(frame_at(function, at));
}

trace_frame interpreter::frame_at(uint32_t function, uint64_t at) const {
  trace_frame frame;
  if (function >= program->functions.size()) return frame;
  const compiler::function& f = program->functions[function];
  frame.function = f.name;
  // The high half of `at` is the file number plus one, the low half the offset: 3 << 32 | 20 means
  // file 2, offset 20. A zero high half beside a nonzero offset wraps past UINT32_MAX and so finds
  // no source.
  uint64_t file = at != 0 ? (at >> 32) - 1 : f.file;
  uint32_t offset = at != 0 ? static_cast<uint32_t>(at) : f.offset;
  const analyzer::source* source = file <= UINT32_MAX ? c->checker.source_of(static_cast<uint32_t>(file)) : nullptr;
  if (source == nullptr) return frame;
  const analyzer::source& src = *source;
  frame.path = src.path;
  if (!src.line_starts().view().empty()) {
    analyzer::place p = src.place_of(offset);
    frame.line = p.line;
    frame.column = p.column;
  }
  return frame;
}

trace_frame interpreter::site_frame(uint32_t function, uint64_t pc) const {
  if (function >= program->functions.size()) return {};
  const bytecode& b = program->functions[function].compiled();
  auto [at, site] = mark_at(b, pc);
  for (uint32_t followed = 0; site != 0 && site <= b.sites.size() && followed < site_limit; ++followed) {
    const compiler::intermediate::inline_site& s = b.sites[site - 1];
    // The innermost frame outside the libraries wins; when every inlined one is in them, the
    // enclosing function is given, library or not.
    if (!in_libraries(s.function)) return frame_at(s.function, at);
    at = s.at;
    site = s.parent;
  }
  return frame_at(function, at);
}

}  // namespace machine
