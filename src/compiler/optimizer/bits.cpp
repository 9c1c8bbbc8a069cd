// Bit tracking: what is known of the single bits of word values.
//
// Forwards from each definition, the bits known to be zero decide compares
// against constants, show wraps, masks and single roundings of small
// integers that cannot change their operand, and turn signed divisions and
// remainders by powers of two of values that cannot be negative into
// shifts and masks. Backwards from each use, the
// bits that some user reads show wraps and constant masks whose changes
// nobody sees. The first phase's edits are in the body before the needed
// bits are worked out, so that analysis sees the body without them.
//
// A query about known zeros looks at most `zero_depth` definitions deep and
// visits at most `zero_visits` of them; past either it knows nothing. A loop
// counter, a parameter that an edge passes stepped up by a constant only
// while the step stays below a constant bound, lies between 0 and that
// bound when what enters the loop does. The
// shifts and wraps of the masks compute what the machine does (`words`):
// counts of 64 or more and widths of 64 or more are written out.
#include <algorithm>
#include <bit>

#include "compiler/intermediate/code.h"
#include "compiler/intermediate/words.h"

namespace compiler::intermediate {

namespace {

constexpr uint32_t zero_depth = 8;
constexpr uint32_t zero_visits = 48;
constexpr uint64_t all_bits = ~uint64_t(0);
constexpr uint64_t top_bit = uint64_t(1) << 63;

// The n lowest bits; all of them from 64 on.
constexpr uint64_t low_ones(uint64_t n) { return n >= 64 ? all_bits : (uint64_t(1) << n) - 1; }
// The n highest bits; none for 0, all of them from 64 on.
constexpr uint64_t high_ones(uint64_t n) { return n >= 64 ? all_bits : ~low_ones(64 - n); }
// Every bit up to and including the highest set one; 0 for 0.
constexpr uint64_t up_to_highest(uint64_t x) { return low_ones(64 - uint64_t(std::countl_zero(x))); }

static_assert(low_ones(0) == 0 && low_ones(8) == 0xFF && low_ones(64) == all_bits && low_ones(90) == all_bits);
static_assert(high_ones(0) == 0 && high_ones(1) == top_bit && high_ones(64) == all_bits && high_ones(70) == all_bits);
static_assert(up_to_highest(0) == 0 && up_to_highest(0x50) == 0x7F && up_to_highest(top_bit) == all_bits);

// The bits of the word that a load with this access leaves zero.
uint64_t loaded_zeros(uint32_t a) {
  switch (static_cast<access>(a)) {
    case access::u8: return ~low_ones(8);
    case access::u16: return ~low_ones(16);
    case access::u32: return ~low_ones(32);
    default: return 0;
  }
}

// The low bits of its value operand that a store with this access writes.
uint64_t stored_bits(uint32_t a) {
  switch (static_cast<access>(a)) {
    case access::i8:
    case access::u8: return low_ones(8);
    case access::i16:
    case access::u16: return low_ones(16);
    case access::i32:
    case access::u32: return low_ones(32);
    default: return all_bits;
  }
}

// Whether a body holding none of these operations has nothing to trim.
bool trimmed_kind(op kind) {
  switch (kind) {
    case op::wrap:
    case op::band:
    case op::bor:
    case op::bxor:
    case op::fsingle:
    case op::eq:
    case op::ne:
    case op::lts:
    case op::ltu:
    case op::les:
    case op::leu:
    case op::divs:
    case op::rems: return true;
    default: return false;
  }
}

// Whether an instruction of this kind may pass the bits read of its result
// on to its operands; `passes_bits` asks the rest.
bool passing_kind(op kind) {
  switch (kind) {
    case op::add:
    case op::sub:
    case op::mul:
    case op::neg:
    case op::band:
    case op::bor:
    case op::bxor:
    case op::bnot:
    case op::shl:
    case op::shrs:
    case op::shru:
    case op::wrap:
    case op::select: return true;
    default: return false;
  }
}

// A wrap or a mask: the kinds whose change of bits `trimmed_bits` tells,
// and which the second phase may drop when no changed bit is read.
bool droppable_kind(op kind) { return kind == op::wrap || kind == op::band || kind == op::bor || kind == op::bxor; }

// Known zeros of a wrap to `width` bits of an operand with known zeros `a`.
uint64_t wrapped_zeros(uint64_t a, uint64_t width, bool signed_) {
  // From 64 bits on the machine keeps the word as it is.
  if (width >= 64) return a;
  const uint64_t m = low_ones(width);
  if (!signed_ || width == 0) return a | ~m;
  // A sign bit known to be zero extends as zeros; else only the bits below
  // it stay known.
  if ((a >> (width - 1) & 1) != 0) return a | ~m;
  return a & (m >> 1);
}

// Known zeros of a sum of operands with known zeros `a` and `b`: the low
// ones both have, and the top ones but one; a carry may reach one more.
uint64_t added_zeros(uint64_t a, uint64_t b) {
  uint64_t na = ~a, nb = ~b;
  uint64_t low = low_ones(std::min(words::ctz(na), words::ctz(nb)));
  uint64_t top = std::min(words::clz(na), words::clz(nb));
  return low | (top < 2 ? 0 : high_ones(top - 1));
}

// Records that `value` has `mask` of its bits read; pushes it when that is
// news.
// Counters are trusted below this, so that a step from any such value
// cannot wrap past the top bit.
constexpr uint64_t counted_limit = uint64_t(1) << 62;

void need_bits(uint32_t value, uint64_t mask, scratch_vector<uint64_t>& needed, scratch_vector<uint32_t>& stack) {
  if (value == 0 || value >= needed.size()) return;
  uint64_t grown = needed[value] | mask;
  if (grown == needed[value]) return;
  needed[value] = grown;
  stack.push_back(value);
}

// `known_zeros` for a question that only a top bit known to be zero can
// answer: 0 as soon as the walk shows that bit will not be known. The walk
// stops early only at a sum or a block parameter, the values it most often
// meets, and takes the same steps up to there.
uint64_t top_known_zeros(const code& body, uint32_t value, std::span<const uint32_t> number) {
  uint32_t budget = zero_visits;
  if (!body.is_value(value) || body.type_of(value) != vt::word) return 0;
  const origin& o = body.origins[value];
  if (!o.param) {
    const uint32_t at = o.from;
    if (at == 0 || at >= body.insts.size() || body.insts[at].kind != op::add)
      return body.zeros_at(value, 0, number, budget);
    // A sum keeps the top bit known only when both operands have their top
    // two known, so once the first lacks them the second is not searched.
    --budget;
    const inst& sum = body.insts[at];
    const uint64_t a = sum.argc > 0 ? body.zeros_at(body.arg(at, 0), 1, number, budget) : 0;
    if ((a & high_ones(2)) != high_ones(2)) return 0;
    return added_zeros(a, sum.argc > 1 ? body.zeros_at(body.arg(at, 1), 1, number, budget) : 0);
  }
  --budget;
  if (o.from == 0 || o.from >= body.blocks.size()) return 0;
  // As in `zeros_at`: once what the edges pass in common lacks the top bit,
  // so does the answer, unless a counted step makes a second try, which
  // needs the budget as the whole first one leaves it.
  const auto& preds = body.blocks[o.from].preds;
  // Whether an edge after the n-th may be counted; one the walk would not
  // reach or would give up at leaves the answer without the top bit anyway.
  auto counts_after = [&](size_t n) {
    for (size_t m = n + 1; m < preds.size(); ++m) {
      const uint32_t e = preds[m];
      if (e >= body.edges.size()) return false;
      const ids& passed = body.edges[e].args;
      if (o.index < passed.size() && passed[o.index] != value && body.counted_bound(e, value, passed[o.index]))
        return true;
    }
    return false;
  };
  for (bool counting : {true, false}) {
    uint64_t common = all_bits;
    bool counted = false;
    for (size_t n = 0; n < preds.size(); ++n) {
      const uint32_t e = preds[n];
      if (e >= body.edges.size()) return 0;
      const uint32_t source = body.edge_source(e);
      if (source >= number.size() || number[source] == none_id) continue;
      const ids& passed = body.edges[e].args;
      if (o.index >= passed.size()) return 0;
      const uint32_t given = passed[o.index];
      if (given == value) continue;
      if (counting) {
        if (std::optional<uint64_t> most = body.counted_bound(e, value, given)) {
          common &= ~up_to_highest(*most);
          counted = true;
          continue;
        }
      }
      common &= body.zeros_at(given, 1, number, budget);
      if (common == 0) break;
      if ((common & top_bit) == 0 && (!counting || (!counted && !counts_after(n)))) return 0;
    }
    if (!counted) return common;
    if ((common & high_ones(2)) == high_ones(2)) return common;
  }
  return 0;
}

}  // namespace

uint64_t code::zeros_at(uint32_t value, uint32_t depth, std::span<const uint32_t> number, uint32_t& budget) const {
  if (!is_value(value) || depth >= zero_depth || budget == 0 || type_of(value) != vt::word) return 0;
  --budget;
  const origin& o = origins[value];
  if (o.param) {
    if (o.from == 0 || o.from >= blocks.size()) return 0;
    // What every reached edge passes in; an edge passing the parameter
    // itself keeps what the others give. A counted step is taken to lie in
    // [0, its bound] on the first try; that holds when the parameter proves
    // to lie in [0, counted_limit), since the step then cannot wrap.
    for (bool counting : {true, false}) {
      uint64_t common = all_bits;
      bool counted = false;
      for (uint32_t e : blocks[o.from].preds) {
        if (e >= edges.size()) return 0;
        uint32_t source = edge_source(e);
        if (source >= number.size() || number[source] == none_id) continue;
        const ids& passed = edges[e].args;
        if (o.index >= passed.size()) return 0;
        uint32_t given = passed[o.index];
        if (given == value) continue;
        if (counting) {
          if (std::optional<uint64_t> most = counted_bound(e, value, given)) {
            common &= ~up_to_highest(*most);
            counted = true;
            continue;
          }
        }
        common &= zeros_at(given, depth + 1, number, budget);
        if (common == 0) break;
      }
      if (!counted) return common;
      if ((common & high_ones(2)) == high_ones(2)) return common;
    }
    return 0;
  }

  const uint32_t at = o.from;
  if (at == 0 || at >= insts.size()) return 0;
  const inst& i = insts[at];
  // The operands' known zeros are asked only by the operations that read
  // them, so that the budget goes where it tells.
  auto first = [&] {
    uint32_t k = i.kind == op::select ? 1 : 0;
    return k < i.argc ? zeros_at(arg(at, k), depth + 1, number, budget) : 0;
  };
  auto second = [&] {
    uint32_t k = i.kind == op::select ? 2 : 1;
    return k < i.argc ? zeros_at(arg(at, k), depth + 1, number, budget) : 0;
  };
  // A known second operand is looked up only by the shifts and remainders
  // that use it; 64 stands for none, which each of them refuses.
  auto shift_count = [&] {
    const std::optional<uint64_t> c = i.argc == 2 ? word_constant(arg(at, 1)) : std::nullopt;
    return c.value_or(64);
  };

  switch (i.kind) {
    case op::iconst: return ~i.imm;
    case op::band: {
      uint64_t a = first();
      return a | second();
    }
    case op::bor:
    case op::bxor:
    case op::select: {
      if (i.kind == op::select && i.argc < 3) return 0;
      uint64_t a = first();
      return a == 0 ? 0 : a & second();
    }
    case op::shl: {
      const uint64_t k = shift_count();
      if (k >= 64) return 0;
      return words::shl(first(), k) | low_ones(k);
    }
    case op::shru: {
      const uint64_t k = shift_count();
      if (k >= 64) return 0;
      return words::shru(first(), k) | high_ones(k);
    }
    case op::shrs: {
      const uint64_t k = shift_count();
      if (k >= 64) return 0;
      return words::shrs(first(), k);
    }
    case op::add: {
      uint64_t a = first();
      return added_zeros(a, second());
    }
    case op::sub: {
      uint64_t na = ~first(), nb = ~second();
      return low_ones(std::min(words::ctz(na), words::ctz(nb)));
    }
    case op::mul: {
      uint64_t na = ~first(), nb = ~second();
      uint64_t low = low_ones(words::ctz(na) + words::ctz(nb));
      uint64_t spread = (64 - words::clz(na)) + (64 - words::clz(nb));
      return low | (spread >= 64 ? 0 : high_ones(64 - spread));
    }
    case op::divu: return high_ones(words::clz(~first()));
    case op::remu: {
      uint64_t top = words::clz(~first());
      const std::optional<uint64_t> k = i.argc == 2 ? word_constant(arg(at, 1)) : std::nullopt;
      if (k && *k != 0) top = std::max(top, words::clz(*k - 1));
      return high_ones(top);
    }
    case op::wrap: return wrapped_zeros(first(), i.aux, i.imm != 0);
    case op::load: return loaded_zeros(i.aux);
    case op::ones:
    case op::clz:
    case op::ctz: return ~low_ones(7);
    default: return op_gives_flag(i.kind) ? ~uint64_t(1) : 0;
  }
}

std::optional<uint64_t> code::counted_bound(uint32_t e, uint32_t param, uint32_t given) const {
  // The edge is the one a branch takes when given < bound (or <= bound):
  // asked first, since most edges come from elsewhere.
  uint32_t t = edges[e].from;
  if (t == 0 || t >= insts.size() || insts[t].kind != op::branch || insts[t].argc != 1 || insts[t].aux != e)
    return std::nullopt;
  uint32_t c = defining(arg(t, 0));
  if (c == 0 || insts[c].argc != 2 || arg(c, 0) != given) return std::nullopt;
  std::optional<uint64_t> bound = word_constant(arg(c, 1));
  if (!bound || *bound >= counted_limit) return std::nullopt;
  uint64_t most = 0;
  switch (insts[c].kind) {
    case op::lts:
    case op::ltu:
      if (*bound == 0) return std::nullopt;
      most = *bound - 1;
      break;
    case op::les:
    case op::leu: most = *bound; break;
    default: return std::nullopt;
  }
  // given = param + a constant step below the limit, or a parameter of the
  // branch's own block that every edge into it passes so.
  auto steps = [&](uint32_t x) {
    uint32_t d = defining(x);
    if (d == 0 || insts[d].kind != op::add || insts[d].argc != 2) return false;
    uint32_t other = arg(d, 0) == param ? arg(d, 1) : arg(d, 1) == param ? arg(d, 0) : 0;
    std::optional<uint64_t> step = other != 0 ? word_constant(other) : std::nullopt;
    return step && *step < counted_limit;
  };
  if (steps(given)) return most;
  if (!is_value(given) || !origins[given].param) return std::nullopt;
  const origin& q = origins[given];
  if (q.from == 0 || q.from >= blocks.size() || q.from != edge_source(e)) return std::nullopt;
  bool any = false;
  for (uint32_t f : blocks[q.from].preds) {
    if (f >= edges.size()) return std::nullopt;
    const ids& passed = edges[f].args;
    if (q.index >= passed.size() || !steps(passed[q.index])) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return most;
}

uint64_t code::known_zeros(uint32_t value, std::span<const uint32_t> number) const {
  uint32_t budget = zero_visits;
  return zeros_at(value, 0, number, budget);
}

bool code::decide_order(uint32_t instruction, std::span<const uint32_t> number) {
  const inst& i = insts[instruction];
  if (i.argc != 2) return false;
  uint64_t c = 0;
  uint32_t x = 0;
  bool right = true;
  if (auto r = word_constant(arg(instruction, 1))) {
    c = *r;
    x = arg(instruction, 0);
  } else if (auto l = word_constant(arg(instruction, 0))) {
    c = *l;
    x = arg(instruction, 1);
    right = false;
  } else {
    return false;
  }
  // Known zeros decide an equality only with a constant that has some bit
  // set; the search is not worth asking for one with none.
  if ((i.kind == op::eq || i.kind == op::ne) && c == 0) return false;
  // An order is decided only with the top bit of x known zero, but for an
  // unsigned one with a constant that has it set.
  const bool needs_top = i.kind == op::lts || i.kind == op::les ||
                         ((i.kind == op::ltu || i.kind == op::leu) && (c & top_bit) == 0);
  const uint64_t z = needs_top ? top_known_zeros(*this, x, number) : known_zeros(x, number);
  if (z == 0) return false;
  // The largest value x can have: every bit that may be set.
  const uint64_t most = ~z;
  const bool c_negative = words::as_signed(c) < 0;
  const bool strict = i.kind == op::lts || i.kind == op::ltu;
  std::optional<uint64_t> answer;
  switch (i.kind) {
    case op::eq:
    case op::ne:
      if ((c & z) != 0) answer = i.kind == op::ne ? 1 : 0;
      break;
    case op::ltu:
    case op::leu:
      if (right) {
        if (strict ? most < c : most <= c) answer = 1;
      } else if (strict ? most <= c : most < c) {
        answer = 0;
      }
      break;
    case op::lts:
    case op::les:
      // Only a value known not to be negative orders like an unsigned one.
      if ((most & top_bit) != 0) break;
      if (right) {
        if (c_negative || (strict && c == 0))
          answer = 0;
        else if (strict ? most < c : most <= c)
          answer = 1;
      } else {
        if (c_negative || (!strict && c == 0))
          answer = 1;
        else if (strict ? most <= c : most < c)
          answer = 0;
      }
      break;
    default: break;
  }
  if (!answer) return false;
  become_word(instruction, *answer);
  return true;
}

bool code::trim_known(uint32_t instruction, std::span<const uint32_t> number, rewrite& edit) {
  const inst& i = insts[instruction];
  if (i.count != 1) return false;
  switch (i.kind) {
    case op::wrap: {
      const uint32_t width = i.aux;
      if (width == 0 || width >= 64 || i.argc != 1) return false;
      uint32_t x = arg(instruction, 0);
      uint64_t kept = low_ones(i.imm != 0 ? width - 1 : width);
      if ((known_zeros(x, number) | kept) != all_bits) return true;
      forward_to(instruction, x, edit);
      return false;
    }
    case op::band: {
      auto c = i.argc == 2 ? word_constant(arg(instruction, 1)) : std::nullopt;
      if (!c) return false;
      uint32_t x = arg(instruction, 0);
      if ((known_zeros(x, number) | *c) != all_bits) return true;
      forward_to(instruction, x, edit);
      return false;
    }
    case op::bor:
    case op::bxor: return i.argc == 2 && word_constant(arg(instruction, 1)).has_value();
    case op::fsingle: {
      // An integer below 2^24 converts to a double that a single holds
      // exactly.
      if (i.argc != 1) return false;
      uint32_t converted = arg(instruction, 0);
      uint32_t d = defining(converted);
      if (d == 0 || (insts[d].kind != op::itof && insts[d].kind != op::utof) || insts[d].argc != 1) return false;
      const uint64_t above = high_ones(40);
      if ((known_zeros(arg(d, 0), number) & above) == above) forward_to(instruction, converted, edit);
      return false;
    }
    case op::eq:
    case op::ne:
    case op::lts:
    case op::ltu:
    case op::les:
    case op::leu:
      if (decide_order(instruction, number)) edit.changed = true;
      return false;
    case op::divs:
    case op::rems:
      if (unsign_division(instruction, number)) edit.changed = true;
      return false;
    default: return false;
  }
}

bool code::unsign_division(uint32_t instruction, std::span<const uint32_t> number) {
  const inst& i = insts[instruction];
  if (i.argc != 2) return false;
  std::optional<uint64_t> c = word_constant(arg(instruction, 1));
  // A power of two that is a positive divisor: 2 up to 2^62.
  if (!c || *c < 2 || *c > (top_bit >> 1) || (*c & (*c - 1)) != 0) return false;
  const uint32_t x = arg(instruction, 0);
  if ((known_zeros(x, number) & top_bit) == 0) return false;
  // Rounding toward zero and toward minus infinity agree from 0 up.
  const bool quotient = i.kind == op::divs;
  const uint32_t k = word_value(quotient ? uint64_t(std::countr_zero(*c)) : *c - 1);
  const uint32_t operands[2] = {x, k};
  become(instruction, quotient ? op::shru : op::band, operands, 0, 0);
  return true;
}

namespace {

// `code::passes_bits` and `code::passed_bits`, inline for the quick sweep,
// which asks them of nearly every instruction it meets.
[[gnu::always_inline]] inline bool passes_word_bits(const code& body, uint32_t instruction) {
  const inst& i = body.insts[instruction];
  // The kind first: most instructions fail it without a look at the result.
  return passing_kind(i.kind) && i.count == 1 && body.is_value(i.result) && body.type_of(i.result) == vt::word;
}

[[gnu::always_inline]] inline uint64_t passed_word_bits(const code& body, uint32_t instruction, uint32_t position,
                                                        uint64_t needed) {
  const inst& i = body.insts[instruction];
  // The other operand's constant, looked up only by the masks and shifts.
  auto other = [&]() -> std::optional<uint64_t> {
    if (i.argc != 2 || position >= 2) return std::nullopt;
    return body.word_constant(body.arg(instruction, 1 - position));
  };
  switch (i.kind) {
    case op::add:
    case op::sub:
    case op::mul:
    case op::neg: return up_to_highest(needed);
    case op::band: {
      const std::optional<uint64_t> c = other();
      return c ? needed & *c : needed;
    }
    case op::bor: {
      const std::optional<uint64_t> c = other();
      return c ? needed & ~*c : needed;
    }
    case op::bxor:
    case op::bnot: return needed;
    case op::shl: {
      if (position == 1) return all_bits;
      const std::optional<uint64_t> c = other();
      return c && *c < 64 ? needed >> *c : up_to_highest(needed);
    }
    case op::shru: {
      if (position == 1) return all_bits;
      const std::optional<uint64_t> c = other();
      return c && *c < 64 ? needed << *c : all_bits;
    }
    case op::shrs: {
      if (position == 1) return all_bits;
      const std::optional<uint64_t> c = other();
      if (!c || *c >= 64) return all_bits;
      // The bits shifted in at the top are copies of the sign bit.
      return (needed << *c) | ((needed & high_ones(*c)) != 0 ? top_bit : 0);
    }
    case op::select: return position == 0 ? all_bits : needed;
    case op::wrap: {
      const uint64_t width = i.aux;
      if (width >= 64) return needed;
      const uint64_t kept = needed & low_ones(width);
      const bool extends = i.imm != 0 && width != 0 && (needed & ~low_ones(width)) != 0;
      return kept | (extends ? uint64_t(1) << (width - 1) : 0);
    }
    default: return all_bits;
  }
}

}  // namespace

bool code::passes_bits(uint32_t instruction) const { return passes_word_bits(*this, instruction); }

uint64_t code::passed_bits(uint32_t instruction, uint32_t position, uint64_t needed) const {
  return passed_word_bits(*this, instruction, position, needed);
}

scratch_vector<uint64_t> code::needed_bits(std::span<const uint32_t> order, std::span<const uint32_t> number) const {
  auto needed = scratch_list<uint64_t>(origins.size(), 0);
  auto stack = scratch_list<uint32_t>();
  // Every instruction that passes no bits reads all of its operands, but a
  // narrow store only the bits it writes; edge arguments count through the
  // parameters they feed.
  for (uint32_t b : order) {
    uint32_t walked = 0;
    for (uint32_t at = blocks[b].first; at != 0 && walked < insts.size(); at = insts[at].next, ++walked) {
      if (passes_bits(at)) continue;
      const inst& i = insts[at];
      std::span<const uint32_t> read = args_of(at);
      for (uint32_t k = 0; k < read.size(); ++k) {
        uint64_t mask = i.kind == op::store && k == 1 ? stored_bits(i.aux) : all_bits;
        need_bits(read[k], mask, needed, stack);
      }
    }
  }
  while (!stack.empty()) {
    uint32_t v = stack.back();
    stack.pop_back();
    const uint64_t mask = needed[v];
    const origin& o = origins[v];
    if (o.param) {
      if (o.from >= blocks.size()) continue;
      for (uint32_t e : blocks[o.from].preds) {
        if (e >= edges.size()) continue;
        uint32_t source = edge_source(e);
        if (source >= number.size() || number[source] == none_id) continue;
        const ids& passed = edges[e].args;
        if (o.index < passed.size()) need_bits(passed[o.index], mask, needed, stack);
      }
    } else if (o.from != 0 && o.from < insts.size() && passes_bits(o.from)) {
      std::span<const uint32_t> read = args_of(o.from);
      for (uint32_t g = 0; g < read.size(); ++g) need_bits(read[g], passed_bits(o.from, g, mask), needed, stack);
    }
  }
  return needed;
}

std::optional<uint64_t> code::trimmed_bits(uint32_t instruction) const {
  const inst& i = insts[instruction];
  if (i.count != 1 || type_of(i.result) != vt::word || i.argc == 0) return std::nullopt;
  switch (i.kind) {
    case op::wrap:
      if (i.aux >= 64 || i.argc != 1) return std::nullopt;
      return ~low_ones(i.aux);
    case op::band:
    case op::bor:
    case op::bxor: {
      auto c = i.argc == 2 ? word_constant(arg(instruction, 1)) : std::nullopt;
      if (!c) return std::nullopt;
      return i.kind == op::band ? ~*c : *c;
    }
    default: return std::nullopt;
  }
}

void code::trim_unread(uint32_t instruction, std::span<const uint64_t> needed, rewrite& edit) const {
  const uint32_t result = insts[instruction].result;
  if (result >= needed.size()) return;
  const std::optional<uint64_t> changes = trimmed_bits(instruction);
  if (changes && (needed[result] & *changes) == 0) forward_to(instruction, arg(instruction, 0), edit);
}

bool code::may_trim_unread(std::span<const uint32_t> order, std::span<const uint32_t> number,
                           std::span<const uint32_t> firsts) const {
  // One sweep against the flow, each block from its end, reads `needed_bits`
  // rules once each: what a use read reaches its operands when the use is
  // reached, and only what a loop feeds back around comes too late. So each
  // value gets at most the bits that analysis gives it, and a wrap or mask
  // some of whose changes are read here is read by the analysis too.
  auto read = scratch_list<uint64_t>(origins.size(), 0);
  // The uses waiting for the way back up: a block's walk takes no more
  // steps than there are instructions, so the room is taken once.
  uint32_t* list = own_arena()->alloc_array<uint32_t>(insts.size() == 0 ? 1 : insts.size());
  auto dropped = scratch_list<uint32_t>();  // what the second phase may drop
  auto note = [&](uint32_t value, uint64_t mask) {
    if (value != 0 && value < read.size()) read[value] |= mask;
  };
  auto unread = [&](uint32_t at) {
    const std::optional<uint64_t> changes = trimmed_bits(at);
    return changes && (read[insts[at].result] & *changes) == 0;
  };
  // A block from `from` on against the flow. A use that passes no bits reads
  // what it reads wherever it stands, and only uses come after what they
  // use: so those are read on the way down, and only the others wait in
  // `list` for the way back up. The wraps and masks met go to `dropped`.
  // The tables are read through locals: the stores of the bits read could
  // otherwise have each read load them again.
  auto sweep = [&](uint32_t from) {
    const inst* all = insts.data();
    const size_t inst_count = insts.size();
    const uint32_t* operand = operands.data();
    uint64_t* bits = read.data();
    const size_t values = read.size();
    auto mark = [&](uint32_t value, uint64_t mask) {
      if (value != 0 && value < values) bits[value] |= mask;
    };
    size_t waiting = 0;
    uint32_t walked = 0;
    for (uint32_t at = from; at != 0 && walked < inst_count; at = all[at].next, ++walked) {
      const inst& i = all[at];
      if (passes_word_bits(*this, at)) {
        list[waiting++] = at;
        continue;
      }
      const uint32_t* args = operand + i.args;
      for (uint32_t g = 0, n = i.argc; g < n; ++g)
        mark(args[g], i.kind == op::store && g == 1 ? stored_bits(i.aux) : all_bits);
    }
    for (size_t j = waiting; j-- > 0;) {
      const uint32_t at = list[j];
      const inst& i = all[at];
      if (droppable_kind(i.kind)) dropped.push_back(at);
      const origin& o = origins[i.result];
      if (o.param || o.from != at) continue;
      const uint64_t mask = bits[i.result];
      if (mask == 0) continue;
      const uint32_t* args = operand + i.args;
      for (uint32_t g = 0, n = i.argc; g < n; ++g) mark(args[g], passed_word_bits(*this, at, g, mask));
    }
  };
  // Most wraps and masks have a change read by a use in their own block, and
  // a block swept on its own from its first one reads no more than the whole
  // sweep. In the blocks before the first holding one that its own block
  // leaves unread, the whole sweep is done once each one met has some of its
  // changes read.
  size_t first_held = order.size();
  const bool known = firsts.size() == order.size();
  for (size_t k = 0; k < order.size() && first_held == order.size(); ++k) {
    uint32_t at = known ? firsts[k] : blocks[order[k]].first;
    for (uint32_t walked = 0; !known && at != 0 && walked < insts.size() && !droppable_kind(insts[at].kind); ++walked)
      at = insts[at].next;
    if (at == 0) continue;
    sweep(at);
    std::erase_if(dropped, [&](uint32_t at) { return !unread(at); });
    if (!dropped.empty()) first_held = k;
  }
  if (first_held == order.size()) return false;
  dropped.clear();
  for (size_t k = order.size(); k-- > 0;) {
    const uint32_t b = order[k];
    sweep(blocks[b].first);
    // What the block's parameters read, the edges into it read of what they
    // pass.
    for (uint32_t p : blocks[b].params) {
      if (p >= read.size() || read[p] == 0) continue;
      const origin& o = origins[p];
      if (!o.param || o.from >= blocks.size()) continue;
      for (uint32_t e : blocks[o.from].preds) {
        if (e >= edges.size()) continue;
        const uint32_t source = edge_source(e);
        if (source >= number.size() || number[source] == none_id) continue;
        const ids& passed = edges[e].args;
        if (o.index < passed.size()) note(passed[o.index], read[p]);
      }
    }
    if (k <= first_held) {
      std::erase_if(dropped, [&](uint32_t at) { return !unread(at); });
      if (dropped.empty()) return false;
    }
  }
  return !dropped.empty();
}

bool code::trim_bits() {
  bool any = false;
  for (code_walk w = code_walk::over(*this); w.more() && !any; w.next()) any = trimmed_kind(insts[w.at].kind);
  if (!any) return false;

  scratch_scope scope;
  // Nothing here changes the blocks, so the kept order serves as it is.
  keep_order();
  const std::span<const uint32_t> order = kept_order, number = kept_number;

  rewrite first = rewrite::new_();
  bool marked = false;
  // Each block's first wrap or mask, which the sweep deciding whether the
  // second phase is worth it starts from; of use while the body is as it was.
  auto firsts = scratch_list<uint32_t>(order.size(), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    uint32_t walked = 0;
    for (uint32_t at = blocks[order[k]].first; at != 0 && walked < insts.size(); at = insts[at].next, ++walked) {
      // Only the kinds the first phase trims are worth the call.
      const op kind = insts[at].kind;
      if (!trimmed_kind(kind)) continue;
      if (firsts[k] == 0 && droppable_kind(kind)) firsts[k] = at;
      if (trim_known(at, number, first)) marked = true;
    }
  }
  apply(first);
  bool changed = first.changed;
  if (!marked || !may_trim_unread(order, number, changed ? std::span<const uint32_t>() : firsts)) return changed;

  scratch_vector<uint64_t> needed = needed_bits(order, number);
  rewrite second = rewrite::new_();
  for (uint32_t b : order) {
    uint32_t walked = 0;
    for (uint32_t at = blocks[b].first; at != 0 && walked < insts.size(); at = insts[at].next, ++walked) {
      trim_unread(at, needed, second);
    }
  }
  apply(second);
  return changed || second.changed;
}

}  // namespace compiler::intermediate
