// Which frame words of a function live in registers for the whole of its
// generated code: one scan weights each word's uses by loop depth, live
// ranges are widened over loops, and the heaviest words take the free
// registers first.
#include <array>
#include <bit>
#include <utility>

#include "machine/jit.h"
#include "machine/machine.h"
#include "machine/opcodes.h"
#include "compiler/intermediate/words.h"

namespace machine {

namespace words = compiler::intermediate::words;

bool single_exact(uint64_t bits) {
  double x = words::as_real(bits);
  return words::of_real(static_cast<double>(static_cast<float>(x))) == bits;
}

uint64_t jump_target(const uint32_t* code, uint64_t position) {
  const uint32_t* w = code + position;
  const uint8_t k = info_of(w[0]).target;
  return k != 0 ? w[k] : jit_unset;
}

bool overwritten(const uint32_t* code, uint64_t length, uint64_t p, uint64_t w) {
  constexpr int reach = 8;
  for (int n = 0; n < reach && p < length; ++n) {
    const bc_info& info = info_of(code[p]);
    if ((info.traits & bc_trait::computes) == 0 || p + info.length > length) return false;
    // Its first operand is the one word it writes; the other cells are the
    // words it reads.
    for (uint8_t x = 1; x < info.cell_count; ++x)
      if (code[p + info.cells[x].at] == w) return false;
    if (code[p + 1] == w) return true;
    p += info.length;
  }
  return false;
}

void jit_uses::close() {
  ints = {};
  reals = {};
  singles = {};
  raws = {};
  inexact = {};
  copies = {};
  lows = {};
  highs = {};
}

namespace {

// Cell operand k of the instruction `w` is used by its role: read or
// written in its form, a written word made inexact unless the table says it
// is rounded to an f32, and a copy's destination paired with its sources.
template <bc_role r>
void count_cell(jit_uses& u, const uint32_t* w, uint64_t k, uint64_t& destination) {
  const uint64_t word = w[k];
  if constexpr (r.constant) {
    u.write(word, single_exact(w[k + 1] | uint64_t(w[k + 2]) << 32));
    return;
  }
  u.read(word, r.form);
  if constexpr (r.writes && r.inexact) u.mark(word);
  if constexpr (r.copied && r.writes) {
    destination = word;
  } else if constexpr (r.copied) {
    u.copies.push_back(static_cast<uint32_t>(destination));
    u.copies.push_back(static_cast<uint32_t>(word));
  }
}

// The counting of one opcode, made from its entry: a fixed form's cells
// one by one, each by its role; a variable form's by the walk of its roles.
using counter = void (*)(jit_uses&, const uint32_t*);

template <uint32_t op>
void count_op(jit_uses& u, const uint32_t* w) {
  constexpr const bc_info& info = bc_rows::rows[op];
  uint64_t destination = 0;
  if constexpr ((info.traits & bc_trait::unlisted) != 0) {
    u.ok = false;
  } else if constexpr (info.group_count == 0) {
    [&]<size_t... x>(std::index_sequence<x...>) {
      (count_cell<bc_rows::rows[op].cells[x].role>(u, w, bc_rows::rows[op].cells[x].at, destination), ...);
    }(std::make_index_sequence<bc_rows::rows[op].cell_count>{});
  } else {
    each_cell(w, [&](uint64_t k, const bc_role& r) {
      u.read(w[k], r.form);
      if (r.writes && r.inexact) u.mark(w[k]);
    });
  }
}

// One counter per opcode, made while compiling from its entry, so that the
// scan costs no more than a counting written out case by case.
inline constexpr auto counters = []<size_t... op>(std::index_sequence<op...>) {
  return std::array<counter, bc_count>{&count_op<op>...};
}(std::make_index_sequence<bc_count>{});

}  // namespace

// A variable form is counted by the walk of its roles, which knows no
// copy and no constant.
static_assert([] {
  for (uint32_t k = 0; k < bc_count; ++k)
    if (bc_rows::rows[k].group_count != 0)
      for (char letter : bc_rows::rows[k].roles)
        if (role_of(letter).copied || role_of(letter).constant) return false;
  return true;
}());

void interpreter::jit_count(jit_uses& u, const uint32_t* code, uint64_t p) {
  const uint32_t* w = code + p;
  if (w[0] >= bc_count) {
    u.ok = false;
    return;
  }
  counters[w[0]](u, w);
}

namespace {

// Calls `f` with every position the jump at p may go to: each case and the
// default of a `switch`, else its one target; nothing for other opcodes.
template <class F>
void each_target(const uint32_t* code, uint64_t p, F f) {
  const uint32_t* w = code + p;
  const bc_info& info = info_of(w[0]);
  if (info.target != 0) {
    f(uint64_t(w[info.target]));
  } else if (info.counted_targets) {
    each_operand(w, [&](uint64_t k, char letter) {
      if (letter == 't') f(uint64_t(w[k]));
    });
  }
}

// The loop depth at each instruction, from the natural loop of each
// backward jump: the code reaching the jump again without passing its
// target. Code laid out after a loop's back jump (a body placed behind its
// exit test) is counted in the loop, which position ranges miss. Empty when
// the walk would take too long.
std::vector<uint8_t> loop_depths(const uint32_t* code, uint64_t length, const std::vector<uint64_t>& loops) {
  const std::span<const uint32_t> all(code, length);
  std::vector<std::vector<uint32_t>> preds(length);
  uint64_t count = 0;
  for (uint64_t p = 0; p < length; p += op_width(all, p)) {
    ++count;
    const uint64_t next = p + op_width(all, p);
    auto edge = [&](uint64_t to) {
      if (to < length) preds[to].push_back(static_cast<uint32_t>(p));
    };
    if (!has_trait(code[p], bc_trait::ends)) edge(next);
    each_target(code, p, edge);
  }
  constexpr uint64_t budget = uint64_t(1) << 24;
  if ((loops.size() / 2) * count > budget) return {};
  std::vector<uint8_t> depths(length, 0);
  std::vector<uint32_t> seen(length, 0), work;
  for (size_t k = 0; k + 1 < loops.size(); k += 2) {
    const uint64_t head = loops[k], back = loops[k + 1];
    const uint32_t mark = static_cast<uint32_t>(k / 2 + 1);
    seen[head] = mark;
    work.assign(1, static_cast<uint32_t>(back));
    while (!work.empty()) {
      const uint32_t p = work.back();
      work.pop_back();
      if (seen[p] == mark) continue;
      seen[p] = mark;
      for (uint32_t q : preds[p]) work.push_back(q);
    }
    for (uint64_t p = 0; p < length; ++p)
      if (seen[p] == mark && depths[p] < 255) ++depths[p];
  }
  return depths;
}

}  // namespace

uint64_t interpreter::jit_place_words(jit_function& j, const routine& r, const uint32_t* code, uint64_t length) {
  // 1. The words the parameters cover.
  uint64_t end = 0;
  for (uint32_t s = 0; s < r.count; ++s) {
    const param_slot& slot = params[r.params + s];
    uint64_t e = slot.memory ? slot.offset + slot.size : slot.offset + 8 * uint64_t(slot.words);
    if (e > end) end = e;
  }
  const uint64_t P = (end + 7) / 8;
  // 2. The word cells.
  const uint64_t N = r.cells / 8;
  // The positions jumps reach: code shapes that span two instructions need
  // the second one entered only from the first.
  // Code whose last instruction runs past its end is not compiled: nothing
  // of it is read.
  j.entered.assign(length + 1, false);
  const std::span<const uint32_t> all(code, length);
  bool whole = true;
  for (uint64_t p = 0, width = 0; p < length; p += width) {
    width = op_width(all, p);
    if (p + width > length) {
      whole = false;
      break;
    }
    each_target(code, p, [&](uint64_t t) {
      if (t <= length) j.entered[t] = true;
    });
  }
  j.places.assign(N, 0);
  j.regs.assign(N, 0);
  j.exact.assign(N, false);
  j.lows.assign(N, jit_unset);
  j.highs.assign(N, jit_unset);
  if (N == 0 || !whole) return P;

  // 3. Loops, and the depth at each position from one prefix sum.
  std::vector<int64_t> counts(length + 1, 0);
  std::vector<uint64_t> loops;  // (start, end) pairs
  auto backward = [&](uint64_t target, uint64_t at) {
    if (target > at) return;
    loops.push_back(target);
    loops.push_back(at);
    counts[target] += 1;
    counts[at + 1] -= 1;
  };
  for (uint64_t p = 0; p < length; p += op_width(all, p)) each_target(code, p, [&](uint64_t t) { backward(t, p); });

  // 4. The scan.
  jit_uses u;
  u.ints.assign(N, 0);
  u.reals.assign(N, 0);
  u.singles.assign(N, 0);
  u.raws.assign(N, 0);
  u.inexact.assign(N, false);
  u.lows.assign(N, jit_unset);
  u.highs.assign(N, jit_unset);
  auto at_entry = [&](uint64_t w) {
    if (w >= N) return;
    u.inexact[w] = true;
    u.lows[w] = u.highs[w] = 0;
  };
  for (uint64_t w = 0; w < P && w < N; ++w) at_entry(w);
  if (r.closure) at_entry(r.env / 8);
  const std::vector<uint8_t> depths = loop_depths(code, length, loops);
  int64_t depth = 0;
  uint64_t counted = 0;
  for (uint64_t p = 0; p < length; p += op_width(all, p)) {
    for (; counted <= p; ++counted) depth += counts[counted];
    const int64_t d = depths.empty() ? depth : depths[p];
    u.pc = p;
    u.weight = d <= 0 ? 1 : d == 1 ? 10 : d == 2 ? 100 : 1000;
    jit_count(u, code, p);
  }
  // 5. Nothing is placed when a use was not understood.
  if (!u.ok) {
    u.close();
    return P;
  }
  // 6. Exactness flows along copies.
  for (int round = 0; round < 64; ++round) {
    bool changed = false;
    for (size_t k = 0; k + 1 < u.copies.size(); k += 2) {
      uint32_t dst = u.copies[k], src = u.copies[k + 1];
      if (dst < N && src < N && u.inexact[src] && !u.inexact[dst]) {
        u.inexact[dst] = true;
        changed = true;
      }
    }
    if (!changed) break;
  }
  // 7. Live ranges widened over the loops they overlap.
  for (uint64_t w = 0; w < N; ++w) {
    j.exact[w] = !u.inexact[w];
    if (u.lows[w] == jit_unset) continue;
    uint64_t lo = u.lows[w], hi = u.highs[w];
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t k = 0; k + 1 < loops.size(); k += 2) {
        uint64_t t = loops[k], s = loops[k + 1];
        if (s >= lo && hi >= t && (t < lo || hi < s)) {
          lo = std::min(lo, t);
          hi = std::max(hi, s);
          changed = true;
        }
      }
    }
    j.lows[w] = lo;
    j.highs[w] = hi;
  }
  // 8. The greedy choice.
  for (;;) {
    uint64_t best = jit_unset, most = 0;
    for (uint64_t w = 0; w < N; ++w) {
      uint64_t total = u.ints[w] + u.reals[w] + u.singles[w] + u.raws[w];
      if (j.places[w] == 0 && total > most) {
        most = total;
        best = w;
      }
    }
    if (best == jit_unset) break;
    const uint64_t w = best;
    const bool vector = u.ints[w] < u.reals[w] + u.singles[w];
    const uint8_t* pool = vector ? vector_pool : general_pool;
    const size_t size = vector ? 10 : 4;
    for (size_t i = 0; i < size; ++i) {
      bool taken = false;
      for (uint32_t h : j.held)
        if (j.regs[h] == pool[i] && j.lows[h] <= j.highs[w] && j.lows[w] <= j.highs[h]) {
          taken = true;
          break;
        }
      if (taken) continue;
      if (vector) {
        j.places[w] = static_cast<uint8_t>(u.singles[w] >= u.reals[w] && j.exact[w] ? place::single : place::real);
        j.xmms = std::max<uint64_t>(j.xmms, i + 1);
      } else {
        j.places[w] = static_cast<uint8_t>(place::general);
        j.gprs = std::max<uint64_t>(j.gprs, i + 1);
      }
      j.regs[w] = pool[i];
      j.held.push_back(static_cast<uint32_t>(w));
      break;
    }
    u.ints[w] = u.reals[w] = u.singles[w] = u.raws[w] = 0;
  }
  u.close();
  return P;
}

}  // namespace machine
