// The race checker: a vector-clock detector over the program's watched
// reads and writes, ordered by thread starts and atomic operations. Only
// the strand holding the turn runs it, so it takes no lock.
#include <algorithm>

#include "analyzer/decimal.h"
#include "machine/machine.h"

namespace machine {

namespace {

inline constexpr uint32_t atomic_load = 0;
inline constexpr uint32_t atomic_store = 1;
inline constexpr uint32_t atomic_fence = 11;

bool acquiring(memory_order o) {
  return o == memory_order::acquire || o == memory_order::acq_rel || o == memory_order::seq_cst;
}

bool releasing(memory_order o) {
  return o == memory_order::release || o == memory_order::acq_rel || o == memory_order::seq_cst;
}

void lengthen_to_max(std::vector<uint32_t>& into, const std::vector<uint32_t>& from) {
  if (into.size() < from.size()) into.resize(from.size(), 0);
  for (size_t k = 0; k < from.size(); ++k) into[k] = std::max(into[k], from[k]);
}

}  // namespace

void race_checker::join(const std::vector<uint32_t>& other) { lengthen_to_max(clock, other); }

void race_checker::close() {
  *this = race_checker{};
}

// The start orders everything the starting thread did before it.
void interpreter::race_start(machine::strand& s) {
  if (!races.on) {
    races.on = true;
    races.threads = 1;
    races.thread = 0;
    races.clock = {1};
  }
  const uint32_t t = races.threads++;
  s.racer = t;
  s.clock = races.clock;
  s.clock.resize(t + 1, 0);
  s.clock[t] = 1;
  if (races.clock.size() <= races.thread) races.clock.resize(races.thread + 1, 0);
  races.clock[races.thread] += 1;
}

halt interpreter::race_access(uint64_t a, uint64_t n, bool write, uint32_t function, uint32_t pc) {
  if (!races.on || n == 0) return halt::none;
  const uint64_t end = a + n < a ? ~uint64_t(0) : a + n;
  for (uint64_t w = a & ~uint64_t(7); w < end; w += 8) {
    const uint64_t lo = w < a ? a - w : 0;
    const uint64_t hi = (end - w < 8 ? end : w + 8) - w;
    const machine::race_access x{races.thread + 1, races.knows(races.thread),
                                 static_cast<uint8_t>(((uint64_t(1) << (hi - lo)) - 1) << lo), function, pc};
    if (halt h = race_word(w, x, write); h != halt::none) return h;
    if (w + 8 < w) break;
  }
  return halt::none;
}

// A word keeps its last write and at most two reads that may still race
// with a later write.
halt interpreter::race_word(uint64_t w, const machine::race_access& x, bool write) {
  machine::race_word r;
  if (auto found = races.words.find(w); found != races.words.end()) r = found->second;
  const auto conflicts = [&](const machine::race_access& a) { return (a.bytes & x.bytes) != 0 && !races.before(a); };
  if (conflicts(r.wrote)) return raced(r.wrote);
  if (write) {
    if (conflicts(r.first)) return raced(r.first);
    if (conflicts(r.second)) return raced(r.second);
    r = {x, {}, {}};
  } else {
    const auto replaceable = [&](const machine::race_access& a) {
      return a.thread == 0 || a.thread == x.thread || races.before(a);
    };
    if (replaceable(r.first)) {
      r.first = x;
    } else if (replaceable(r.second)) {
      r.second = x;
    } else {
      r.second = r.first;
      r.first = x;
    }
  }
  races.words[w] = r;
  return halt::none;
}

halt interpreter::raced(const machine::race_access& a) {
  const trace_frame f = site_frame(a.function, a.pc);
  std::string& t = races.text;
  t = "Threads raced: memory one wrote, another read or wrote, with nothing ordering the two. The other was in ";
  t += f.function;
  t += " (";
  t += f.path;
  t += ':';
  analyzer::append_decimal(t, f.line);
  t += ':';
  analyzer::append_decimal(t, f.column);
  t += ").";
  return halt::race;
}

// Relaxed operations order nothing; a store only releases and a load only
// acquires.
void interpreter::race_atomic(uint64_t a, uint64_t order, uint32_t operation) {
  if (!races.on) return;
  const uint64_t key = operation == atomic_fence ? 0 : a;
  const auto o = memory_order(order);
  if (acquiring(o) && operation != atomic_store) {
    if (auto found = races.syncs.find(key); found != races.syncs.end()) races.join(races.held[found->second]);
  }
  if (releasing(o) && operation != atomic_load) {
    auto [at, made] = races.syncs.try_emplace(key, static_cast<uint32_t>(races.held.size()));
    if (made) races.held.emplace_back();
    lengthen_to_max(races.held[at->second], races.clock);
    if (races.clock.size() <= races.thread) races.clock.resize(races.thread + 1, 0);
    races.clock[races.thread] += 1;
  }
}

// A fresh block starts with no race history; the cheaper of walking every
// entry and probing every word of the block is taken.
void interpreter::race_forget(uint64_t p, uint64_t n) {
  if (!races.on || races.words.empty()) return;
  const uint64_t s = p & ~uint64_t(7), e = p + n;
  if (races.words.size() < n / 8) {
    std::erase_if(races.words, [&](const auto& entry) { return s <= entry.first && entry.first < e; });
    return;
  }
  for (uint64_t w = s; w < e; w += 8) races.words.erase(w);
}

}  // namespace machine
