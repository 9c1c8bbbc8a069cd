// The machine's heap: blocks from the program's own memory, each recorded
// with the size asked for it, so that a release of anything else is refused.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "machine/machine.h"
#include "machine/room.h"
#include "platform/platform.h"

namespace machine {

namespace {

inline constexpr uint64_t held_bytes = uint64_t(64) << 20;
inline constexpr uint64_t held_blocks = 65536;
inline constexpr uint64_t compact_after = 1024;
inline constexpr uint8_t fresh_byte = 0xA5;

}  // namespace

// Gives 0 when there is no memory for the block or for what the machine
// records of it; nothing is recorded then.
uint64_t interpreter::allocate(uint64_t size, bool zeroed, uint64_t site) {
  const uint64_t at = heap.take(size, zeroed);
  if (at == 0) return 0;
  const bool mapped = maps_blocks();
  if (mapped && !blocks.put(at, size)) {
    heap.give(at, size);
    return 0;
  }
  const auto refuse = [&] {
    if (mapped) blocks.erase(at);
    spans.erase(at);
    heap.give(at, size);
    return uint64_t(0);
  };
  if (options.evaluating && !fallible([&] { spans[at] = at + size; })) return refuse();
  if (options.checks) {
    if (!index_block(at, size, site)) {
      unindex_block(at, size);
      return refuse();
    }
    // Fresh bytes are not zeros by chance, and reading them is an error.
    // The marks come first: memory for them may run out, and the bytes
    // are then never touched.
    if (!zeroed) {
      if (!unwritten.forget(at, size)) {
        wrote(at, size);
        unindex_block(at, size);
        return refuse();
      }
      std::memset(reinterpret_cast<void*>(at), fresh_byte, size);
    }
    race_forget(at, size);
    // A new block is reached next, most often.
    if (!threads) reached_at(at) = {at, at + size};
  }
  return at;
}

std::optional<uint64_t> interpreter::live_size(uint64_t start) const {
  if (!maps_blocks()) {
    const block_index::entry* e = pages.entry_of(start);
    if (e == nullptr) return std::nullopt;
    return e->size;
  }
  auto found = blocks.find(start);
  if (found == blocks.end()) return std::nullopt;
  return found->second;
}

halt interpreter::release(uint64_t address) {
  if (address == 0) return halt::none;
  uint64_t n = 0;
  if (maps_blocks()) {
    auto found = blocks.find(address);
    if (found == blocks.end()) return halt::invalid_release;
    n = found->second;
    blocks.erase(found);
  } else {
    // Checked and not evaluating: the page index is the only record, and
    // the block leaves it here.
    if (!pages.take(address, n)) return halt::invalid_release;
    forget_reached(address, n);
  }
  if (options.evaluating) {
    spans.erase(address);
    kept.erase(address);
  }
  if (!options.checks) {
    heap.give(address, n);
    return halt::none;
  }
  // No unwritten mark outlives its block.
  wrote(address, n);
  if (maps_blocks()) unindex_block(address, n);
  hold_back(address, n);
  return halt::none;
}

void interpreter::give_back(uint64_t start, uint64_t size) { heap.give(start, size); }

// A stale address stays recognised while its block is held back; the
// oldest blocks go back to the heap first. A block there is no memory to
// list goes back at once.
void interpreter::hold_back(uint64_t start, uint64_t size) {
  if (!fallible([&] {
        released.push_back(start);
        released_sizes.push_back(size);
      })) {
    if (released.size() > released_sizes.size()) released.pop_back();
    give_back(start, size);
    return;
  }
  released_bytes += size;
  while (released_bytes > held_bytes || released.size() - released_from > held_blocks) {
    give_back(released[released_from], released_sizes[released_from]);
    released_bytes -= released_sizes[released_from];
    released_from += 1;
  }
  if (released_from > compact_after && released.size() < 2 * released_from) {
    const auto from = static_cast<std::ptrdiff_t>(released_from);
    released.erase(released.begin(), released.begin() + from);
    released_sizes.erase(released_sizes.begin(), released_sizes.begin() + from);
    released_from = 0;
  }
}

// A block is listed under every page from its start to one past its end.
// False when memory for the lists ran out, with the block listed under
// some of its pages.
bool interpreter::index_block(uint64_t start, uint64_t size, uint64_t site) {
  return pages.add(start, size, site == no_site ? 0 : site, site != no_site);
}

void interpreter::unindex_block(uint64_t start, uint64_t size) {
  forget_reached(start, size);
  pages.remove(start, size);
}

// A block is only ever put in the slots of the granules it covers.
void interpreter::forget_reached(uint64_t start, uint64_t size) {
  const uint64_t first = start >> 4, last = (start + size) >> 4;
  if (last - first >= reached_slots || last < first) {
    reached.fill({});
    return;
  }
  for (uint64_t g = first; g <= last; ++g) {
    reached_block& r = reached[g & (reached_slots - 1)];
    if (r.from == start) r = {};
  }
}

// A resize the allocator cannot serve leaves the old block as it was and
// gives 0, so the program still holds what it had.
halt interpreter::resize(uint64_t address, uint64_t size, uint64_t& result) {
  if (address == 0) {
    result = allocate(size, false);
    return halt::none;
  }
  const std::optional<uint64_t> live = live_size(address);
  if (!live) return halt::invalid_release;
  const uint64_t old = *live;
  result = allocate(size, false);
  if (result == 0) return halt::none;
  const uint64_t kept_bytes = old < size ? old : size;
  std::memcpy(reinterpret_cast<void*>(result), reinterpret_cast<const void*>(address), kept_bytes);
  if (options.checks) {
    if (!copy_unwritten(result, address, kept_bytes)) return halt::out_of_memory;
    // The new block is charged to where the old one was made.
    if (std::optional<uint64_t> site = site_of(address)) pages.note(result, *site);
  }
  return release(address);
}

// A block a library function makes for the program is charged to the
// program's call of that function.
uint64_t interpreter::site_at(uint64_t pc) const {
  for (uint64_t k = calls.used; k-- > 0;) {
    const call_record& r = calls.data[k];
    uint64_t at = k + 1 == calls.used ? pc : calls.data[k + 1].site;
    if (k != 0 && in_libraries(r.function)) continue;
    return uint64_t(r.function) << 32 | (at & 0xFFFFFFFFu);
  }
  return no_site;
}

void interpreter::note_site(uint64_t block, uint64_t pc) {
  if (block == 0) return;
  if (const uint64_t site = site_at(pc); site != no_site) pages.note(block, site);
}

// What the live frames still point to when the program exits is not lost.
void interpreter::keep_frames() {
  for (const uint64_t* w = stack; w + 1 <= top; ++w) ended.push_back(*w);
}

void interpreter::reach_words(uint64_t from, uint64_t to, const std::vector<uint64_t>& starts,
                              const std::vector<uint64_t>& sizes, std::unordered_set<uint64_t>& seen,
                              std::vector<uint64_t>& queue) const {
  if (starts.empty()) return;
  for (uint64_t w = (from + 7) & ~uint64_t(7); w + 8 <= to && w + 8 > w; w += 8) {
    uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const void*>(w), 8);
    if (v < starts[0]) continue;
    const auto k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), v) - starts.begin() - 1);
    const uint64_t s = starts[k], n = sizes[k];
    if (v - s < (n == 0 ? 1 : n) && seen.insert(s).second) queue.push_back(k);
  }
}

namespace {

void count_text(std::string& out, uint64_t count) {
  out += std::to_string(count);
  out += count == 1 ? " block" : " blocks";
}

}  // namespace

void interpreter::report_leaks(std::string& out) const {
  std::vector<std::pair<uint64_t, uint64_t>> live;
  if (maps_blocks()) {
    live.reserve(blocks.size());
    for (const auto& [s, n] : blocks) live.emplace_back(s, n);
  } else {
    pages.each_block([&](uint64_t s, uint64_t n) { live.emplace_back(s, n); });
  }
  std::sort(live.begin(), live.end());
  std::vector<uint64_t> starts(live.size()), lengths(live.size());
  for (size_t k = 0; k < live.size(); ++k) {
    starts[k] = live[k].first;
    lengths[k] = live[k].second;
  }
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> queue;
  const uint64_t g = reinterpret_cast<uint64_t>(globals);
  if (globals != nullptr) reach_words(g, g + program->globals, starts, lengths, seen, queue);
  if (!ended.empty()) {
    const uint64_t e = reinterpret_cast<uint64_t>(ended.data());
    reach_words(e, e + 8 * ended.size(), starts, lengths, seen, queue);
  }
  while (!queue.empty()) {
    const uint64_t k = queue.back();
    queue.pop_back();
    reach_words(starts[k], starts[k] + lengths[k], starts, lengths, seen, queue);
  }

  std::vector<std::string> places;
  std::vector<uint64_t> counts, sizes;
  uint64_t count = 0, total = 0;
  for (size_t j = 0; j < starts.size(); ++j) {
    const uint64_t s = starts[j], n = lengths[j];
    if (seen.contains(s) || kept.contains(s)) continue;
    count += 1;
    total += n;
    std::string place = "an unknown place";
    if (std::optional<uint64_t> site = site_of(s)) {
      trace_frame f = site_frame(uint32_t(*site >> 32), *site & 0xFFFFFFFFu);
      place = f.function + " (" + f.path + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ")";
    }
    size_t k = std::find(places.begin(), places.end(), place) - places.begin();
    if (k == places.size()) {
      places.push_back(std::move(place));
      counts.push_back(0);
      sizes.push_back(0);
    }
    counts[k] += 1;
    sizes[k] += n;
  }
  if (count == 0) return;

  // Byte order, a prefix first: std::string's compare on unsigned chars.
  std::vector<size_t> order(places.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return places[a] < places[b]; });

  out += "quorel: ";
  count_text(out, count);
  out += " the program allocated, " + std::to_string(total) +
         " bytes, were never released, and nothing it keeps reaches them:\n";
  for (size_t k : order) {
    out += "  ";
    count_text(out, counts[k]);
    out += ", " + std::to_string(sizes[k]) + " bytes, allocated at " + places[k] + "\n";
  }
}

// The machine's own memory that holds the address, one past its end
// included: the globals, the live part of the stack, a heap block or a
// constant datum. Answers the end, 0 for none.
uint64_t interpreter::region(uint64_t a, uint64_t& start) const {
  const uint64_t g = reinterpret_cast<uint64_t>(globals);
  if (g <= a && a <= g + program->globals) {
    start = g;
    return g + program->globals;
  }
  const uint64_t s = reinterpret_cast<uint64_t>(stack), t = reinterpret_cast<uint64_t>(top);
  if (s <= a && a <= t) {
    start = s;
    return t;
  }
  if (options.checks) {
    uint64_t size = 0;
    if (uint64_t b = indexed_block(a, size); b != 0) {
      start = b;
      return b + size;
    }
    const uint64_t i = find_run(data_runs, a);
    if (2 * i < data_runs.size() && a - data_runs[2 * i] <= data_runs[2 * i + 1]) {
      start = data_runs[2 * i];
      return start + data_runs[2 * i + 1];
    }
    return 0;
  }
  for (const auto& [b, size] : blocks)
    if (b <= a && a <= b + size) {
      start = b;
      return b + size;
    }
  for (size_t k = 0; k < data.size(); ++k) {
    const uint64_t d = reinterpret_cast<uint64_t>(data[k]), n = program->data[k].bytes.size();
    if (d <= a && a <= d + n) {
      start = d;
      return d + n;
    }
  }
  return 0;
}

bool interpreter::inside(uint64_t a, uint64_t n) const {
  const uint64_t end = a + n;
  if (end < a) return false;
  const uint64_t s = reinterpret_cast<uint64_t>(stack), e = reinterpret_cast<uint64_t>(stack_end);
  if (a >= s && end <= e) return true;
  const uint64_t g = reinterpret_cast<uint64_t>(globals);
  if (a >= g && end <= g + globals_room) return true;
  auto span = spans.upper_bound(a);
  if (span == spans.begin()) return false;
  --span;
  return end <= span->second;
}

bool interpreter::reaches(uint64_t a, uint64_t count, uint64_t size) const {
  if (a == 0) return false;
  if (count == 0) return true;
  uint64_t start = 0;
  uint64_t end = region(a, start);
  uint64_t bytes = 0;
  if (end == 0 || __builtin_mul_overflow(count, size, &bytes)) return false;
  return bytes <= end - a;
}

bool interpreter::same_memory(uint64_t a, uint64_t b) const {
  if (a == b) return true;
  if (a == 0 || b == 0) return false;
  uint64_t start = 0;
  uint64_t end = region(a, start);
  return end != 0 && start <= b && b <= end;
}

// What the machine knows of an address decides; of memory it knows
// nothing of, only C may have given the program.
bool interpreter::checked_reach(uint64_t a, uint64_t size, uint64_t count) const {
  if (a < 4096 || size == 0 || count == 0) return true;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(size, count, &bytes)) return false;
  uint64_t start = 0;
  if (uint64_t end = region(a, start); end != 0) return bytes <= end - a;
  if (uint64_t i = find_run(mapped, a); run_holds(mapped, i, a)) return bytes <= mapped[2 * i + 1] - (a - mapped[2 * i]);
  if (in_other_frames(a, bytes)) return true;
  for (uint64_t k = released_from; k < released.size(); ++k)
    if (released[k] <= a && a - released[k] < released_sizes[k]) return false;
  if (in_stacks(a)) return false;
  if (uint64_t i = find_run(unmapped, a); run_holds(unmapped, i, a)) return false;
  if (!calls_c) return false;
  return called_c || (calls.used != 0 && in_system_function(calls.data[calls.used - 1].function));
}

// The live part of another machine thread's stack.
bool interpreter::in_other_frames(uint64_t a, uint64_t bytes) const {
  if (!threads) return false;
  for (const machine::strand* s : threads->strands) {
    if (s == strand) continue;
    const uint64_t base = reinterpret_cast<uint64_t>(s->stack), t = reinterpret_cast<uint64_t>(s->top);
    if (base <= a && a <= t && bytes <= t - a) return true;
  }
  return false;
}

// Anywhere in a machine stack, live or not.
bool interpreter::in_stacks(uint64_t a) const {
  const auto inside = [a](const uint64_t* from, const uint64_t* to) {
    return reinterpret_cast<uint64_t>(from) <= a && a < reinterpret_cast<uint64_t>(to);
  };
  if (inside(stack, stack_end)) return true;
  if (!threads) return false;
  for (const machine::strand* s : threads->strands)
    if (s != strand && inside(s->stack, s->stack_end)) return true;
  return false;
}

bool interpreter::in_system(uint32_t decl) const {
  uint32_t m = c->checker.decl_module(decl);
  if (m == 0) return false;
  for (uint32_t step = 0; step < 64 && c->checker.module_parent(m) != 0; ++step) m = c->checker.module_parent(m);
  return c->checker.name_text(c->checker.module_name(m)) == "system";
}

bool interpreter::in_system_function(uint32_t function) const {
  if (function >= program->functions.size()) return false;
  const compiler::function& f = program->functions[function];
  uint32_t decl = f.decl != 0 ? f.decl : f.outer;
  return decl != 0 && in_system(decl);
}

}  // namespace machine
