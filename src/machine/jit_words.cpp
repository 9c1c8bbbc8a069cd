// Which frame words of a function live in registers for the whole of its
// generated code: one scan weights each word's uses by loop depth, live
// ranges are widened over loops, and the heaviest words take the free
// registers first.
#include <bit>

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
  switch (bc(w[0])) {
    case bc::jump: return w[1];
    case bc::jump_if:
    case bc::jump_zero: return w[2];
    case bc::jump_eq:
    case bc::jump_ne:
    case bc::jump_lts:
    case bc::jump_ltu:
    case bc::jump_les:
    case bc::jump_leu:
    case bc::jump_eq_k:
    case bc::jump_ne_k:
    case bc::jump_lts_k:
    case bc::jump_ltu_k:
    case bc::jump_les_k:
    case bc::jump_leu_k:
    case bc::jump_gts_k:
    case bc::jump_gtu_k:
    case bc::jump_ges_k:
    case bc::jump_geu_k:
    case bc::move_jump: return w[3];
    case bc::add_k_jump: return w[4];
    default: return jit_unset;
  }
}

namespace {

// Whether an instruction only computes its first operand, a word, from the
// other words it names: it can neither stop the machine, nor jump, nor call.
bool computes_only(bc op) {
  switch (op) {
    case bc::konst:
    case bc::move:
    case bc::add:
    case bc::sub:
    case bc::mul:
    case bc::band:
    case bc::bor:
    case bc::bxor:
    case bc::shl:
    case bc::shrs:
    case bc::shru:
    case bc::eq:
    case bc::ne:
    case bc::lts:
    case bc::ltu:
    case bc::les:
    case bc::leu:
    case bc::eqsu:
    case bc::ltsu:
    case bc::lesu:
    case bc::ltus:
    case bc::leus:
    case bc::fadd:
    case bc::fsub:
    case bc::fmul:
    case bc::fdiv:
    case bc::feq:
    case bc::fne:
    case bc::flt:
    case bc::fle:
    case bc::neg:
    case bc::bnot:
    case bc::lnot:
    case bc::fneg:
    case bc::itof:
    case bc::utof:
    case bc::ftoi:
    case bc::ftou:
    case bc::fsingle:
    case bc::fsqrt:
    case bc::ones:
    case bc::clz:
    case bc::ctz:
    case bc::bswap:
    case bc::select:
    case bc::cell:
    case bc::global:
    case bc::datum:
    case bc::add_k:
    case bc::mul_k:
    case bc::band_k:
    case bc::shl_k:
    case bc::shrs_k:
    case bc::shru_k:
    case bc::fadd_f32:
    case bc::fsub_f32:
    case bc::fmul_f32:
    case bc::fdiv_f32: return true;
    default: return false;
  }
}

}  // namespace

bool overwritten(const uint32_t* code, uint64_t length, uint64_t p, uint64_t w) {
  constexpr int reach = 8;
  for (int n = 0; n < reach && p < length; ++n) {
    const bc op = bc(code[p]);
    const bc_info& info = info_of(op);
    if (!computes_only(op) || p + info.length > length) return false;
    // Cell operands after the first are the words it reads.
    for (size_t k = 1; k < info.operands.size(); ++k)
      if (info.operands[k] == 'c' && code[p + 1 + k] == w) return false;
    if (code[p + 1] == w) return true;
    p += info.length;
  }
  return false;
}

void jit_uses::read(uint64_t word, int kind) {
  if (word >= ints.size()) {
    ok = false;
    return;
  }
  if (lows[word] == jit_unset || pc < lows[word]) lows[word] = pc;
  if (highs[word] == jit_unset || pc > highs[word]) highs[word] = pc;
  if (kind == 0) ints[word] += weight;
  else if (kind == 1) reals[word] += weight;
  else if (kind == 2) singles[word] += weight;
}

void jit_uses::carries(uint64_t destination, uint64_t source) {
  read(destination, 3);
  read(source, 3);
  copies.push_back(static_cast<uint32_t>(destination));
  copies.push_back(static_cast<uint32_t>(source));
}

void jit_uses::close() {
  ints = {};
  reals = {};
  singles = {};
  inexact = {};
  copies = {};
  lows = {};
  highs = {};
}

void interpreter::jit_count(jit_uses& u, const uint32_t* code, uint64_t p) {
  const uint32_t* w = code + p;
  const uint64_t width = op_width(w);
  // A one-word instruction may end the code: read no operand it has not.
  const uint64_t a = width > 1 ? w[1] : 0;
  const uint64_t b = width > 2 ? w[2] : 0, c = width > 3 ? w[3] : 0, d = width > 4 ? w[4] : 0;
  constexpr int integer = 0, real = 1, single = 2;
  switch (bc(w[0])) {
    case bc::konst: u.write(a, single_exact(b | c << 32)); return;
    case bc::move:
    case bc::move_jump: u.carries(a, b); return;
    case bc::add:
    case bc::sub:
    case bc::mul:
    case bc::divs:
    case bc::divu:
    case bc::rems:
    case bc::remu:
    case bc::band:
    case bc::bor:
    case bc::bxor:
    case bc::shl:
    case bc::shrs:
    case bc::shru:
    case bc::eq:
    case bc::ne:
    case bc::lts:
    case bc::ltu:
    case bc::les:
    case bc::leu:
    case bc::eqsu:
    case bc::ltsu:
    case bc::lesu:
    case bc::ltus:
    case bc::leus:
    case bc::load_u8_x:
      u.read(a, integer);
      u.read(b, integer);
      u.read(c, integer);
      u.mark(a);
      return;
    case bc::fadd:
    case bc::fsub:
    case bc::fmul:
    case bc::fdiv:
    case bc::frem:
      u.read(a, real);
      u.read(b, real);
      u.read(c, real);
      u.mark(a);
      return;
    case bc::feq:
    case bc::fne:
    case bc::flt:
    case bc::fle:
      u.read(a, integer);
      u.read(b, real);
      u.read(c, real);
      u.mark(a);
      return;
    case bc::neg:
    case bc::bnot:
    case bc::lnot:
    case bc::ones:
    case bc::clz:
    case bc::ctz:
    case bc::bswap:
    case bc::wrap:
    case bc::load_i8:
    case bc::load_u8:
    case bc::load_i16:
    case bc::load_u16:
    case bc::load_i32:
    case bc::load_u32:
    case bc::load_i64:
    case bc::add_k:
    case bc::mul_k:
    case bc::band_k:
    case bc::shl_k:
    case bc::shrs_k:
    case bc::shru_k:
    case bc::add_k_jump:
      u.read(a, integer);
      u.read(b, integer);
      u.mark(a);
      return;
    case bc::fneg:
      u.read(a, real);
      u.read(b, real);
      u.carries(a, b);
      return;
    case bc::itof:
    case bc::utof:
      u.read(a, real);
      u.read(b, integer);
      u.mark(a);
      return;
    case bc::ftoi:
    case bc::ftou:
      u.read(a, integer);
      u.read(b, real);
      u.mark(a);
      return;
    case bc::fsingle:
      u.read(a, single);
      u.read(b, real);
      return;
    case bc::fsqrt:
      u.read(a, real);
      u.read(b, real);
      u.mark(a);
      return;
    case bc::select:
      u.read(b, integer);
      u.carries(a, c);
      u.carries(a, d);
      return;
    case bc::cell:
    case bc::global:
    case bc::datum:
      u.read(a, integer);
      u.mark(a);
      return;
    case bc::load_f32:
      u.read(a, single);
      u.read(b, integer);
      return;
    case bc::store_8:
    case bc::store_16:
    case bc::store_32:
    case bc::store_64:
      u.read(a, integer);
      u.read(c, integer);
      return;
    case bc::store_f32:
      u.read(a, integer);
      u.read(c, single);
      return;
    case bc::copy:
    case bc::check_ltu:
    case bc::jump_eq:
    case bc::jump_ne:
    case bc::jump_lts:
    case bc::jump_ltu:
    case bc::jump_les:
    case bc::jump_leu:
      u.read(a, integer);
      u.read(b, integer);
      return;
    case bc::clear:
    case bc::check:
    case bc::check_ltu_k:
    case bc::jump_if:
    case bc::jump_zero:
    case bc::switch_:
    case bc::ret_memory:
    case bc::store_k8:
    case bc::store_k16:
    case bc::store_k32:
    case bc::store_k64:
    case bc::jump_eq_k:
    case bc::jump_ne_k:
    case bc::jump_lts_k:
    case bc::jump_ltu_k:
    case bc::jump_les_k:
    case bc::jump_leu_k:
    case bc::jump_gts_k:
    case bc::jump_gtu_k:
    case bc::jump_ges_k:
    case bc::jump_geu_k: u.read(a, integer); return;
    case bc::store_8_x:
      u.read(a, integer);
      u.read(b, integer);
      u.read(d, integer);
      return;
    case bc::fadd_f32:
    case bc::fsub_f32:
    case bc::fmul_f32:
    case bc::fdiv_f32:
      u.read(a, single);
      u.read(b, single);
      u.read(c, single);
      return;
    case bc::ret:
      for (uint64_t k = 0; k < a; ++k) u.read(w[2 + k], 3);
      return;
    case bc::abort:
    case bc::jump:
    case bc::trap:
    case bc::unreachable: return;
    default: {
      std::vector<uint32_t> reads, writes;
      if (w[0] >= bc_count || !helper_words(code, p, reads, writes)) {
        u.ok = false;
        return;
      }
      for (uint32_t r : reads) u.read(r, 3);
      for (uint32_t x : writes) u.write(x, false);
      return;
    }
  }
}

namespace {

// Calls `f` with every position the jump at p may go to: each case and the
// default of a `switch`, else its one target; nothing for other opcodes.
template <class F>
void each_target(const uint32_t* code, uint64_t p, F f) {
  if (bc(code[p]) == bc::switch_) {
    const uint64_t n = code[p + 2];
    for (uint64_t k = 0; k < n; ++k) f(uint64_t(code[p + 3 + 3 * k + 2]));
    f(uint64_t(code[p + 3 + 3 * n]));
  } else if (const uint64_t t = jump_target(code, p); t != jit_unset) {
    f(t);
  }
}

// Whether control never goes on to the next instruction.
bool ends_flow(bc op) {
  switch (op) {
    case bc::jump:
    case bc::move_jump:
    case bc::add_k_jump:
    case bc::switch_:
    case bc::ret:
    case bc::ret_memory:
    case bc::abort:
    case bc::trap:
    case bc::unreachable: return true;
    default: return false;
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
    if (!ends_flow(bc(code[p]))) edge(next);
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
  j.entered.assign(length + 1, false);
  for (uint64_t p = 0; p < length; p += op_width(std::span<const uint32_t>(code, length), p))
    each_target(code, p, [&](uint64_t t) {
      if (t <= length) j.entered[t] = true;
    });
  j.places.assign(N, 0);
  j.regs.assign(N, 0);
  j.exact.assign(N, false);
  j.lows.assign(N, jit_unset);
  j.highs.assign(N, jit_unset);
  if (N == 0) return P;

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
  for (uint64_t p = 0; p < length; p += op_width(std::span<const uint32_t>(code, length), p))
    each_target(code, p, [&](uint64_t t) { backward(t, p); });

  // 4. The scan.
  jit_uses u;
  u.ints.assign(N, 0);
  u.reals.assign(N, 0);
  u.singles.assign(N, 0);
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
  for (uint64_t p = 0; p < length; p += op_width(std::span<const uint32_t>(code, length), p)) {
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
      uint64_t total = u.ints[w] + u.reals[w] + u.singles[w];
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
    u.ints[w] = u.reals[w] = u.singles[w] = 0;
  }
  u.close();
  return P;
}

}  // namespace machine
