// Bounds of word values, worked out once over the blocks in reverse
// postorder: a value's operands are bounded before it is, but for the
// values a loop carries round, which are bounded only when they count up
// by a constant step and go round only while below a bound.
#include "native/native/bounds.h"

#include <algorithm>
#include <optional>

namespace native {

namespace {

using ci::op;

bounds join(bounds x, bounds y) { return {std::min(x.lo, y.lo), std::max(x.hi, y.hi)}; }

// Each of the three is nothing where the operation may overflow on values
// in bounds.
std::optional<bounds> sum(bounds x, bounds y) {
  bounds r;
  if (__builtin_add_overflow(x.lo, y.lo, &r.lo) || __builtin_add_overflow(x.hi, y.hi, &r.hi)) return std::nullopt;
  return r;
}

std::optional<bounds> difference(bounds x, bounds y) {
  bounds r;
  if (__builtin_sub_overflow(x.lo, y.hi, &r.lo) || __builtin_sub_overflow(x.hi, y.lo, &r.hi)) return std::nullopt;
  return r;
}

std::optional<bounds> product(bounds x, bounds y) {
  const int64_t xs[2] = {x.lo, x.hi}, ys[2] = {y.lo, y.hi};
  bounds r{INT64_MAX, INT64_MIN};
  for (int64_t a : xs)
    for (int64_t b : ys) {
      int64_t p = 0;
      if (__builtin_mul_overflow(a, b, &p)) return std::nullopt;
      r.lo = std::min(r.lo, p);
      r.hi = std::max(r.hi, p);
    }
  return r;
}

bounds or_anything(std::optional<bounds> b) { return b.value_or(bounds::anything()); }

// The smallest all-ones word at least v, for v not negative.
int64_t ones_over(int64_t v) {
  uint64_t m = 0;
  while (m < uint64_t(v)) m = m << 1 | 1;
  return int64_t(m);
}

// The values an access of the width reads, extended to a word.
bounds loaded(ci::access how) {
  switch (how) {
    case ci::access::i8: return {-128, 127};
    case ci::access::u8: return {0, 255};
    case ci::access::i16: return {-32768, 32767};
    case ci::access::u16: return {0, 65535};
    case ci::access::i32: return {INT32_MIN, INT32_MAX};
    case ci::access::u32: return {0, int64_t(UINT32_MAX)};
    default: return bounds::anything();
  }
}

// A comparison's 0 or 1, known where the operands' bounds decide it.
bounds compared(op kind, bounds x, bounds y) {
  const bounds yes = bounds::just(1), no = bounds::just(0), either{0, 1};
  // Both not negative: the unsigned order is the signed one.
  const bool plain = x.nonnegative() && y.nonnegative();
  switch (kind) {
    case op::ltu:
      if (!plain) return either;
      [[fallthrough]];
    case op::lts: return x.hi < y.lo ? yes : x.lo >= y.hi ? no : either;
    case op::leu:
      if (!plain) return either;
      [[fallthrough]];
    case op::les: return x.hi <= y.lo ? yes : x.lo > y.hi ? no : either;
    case op::eq:
      if (x.lo == x.hi && y.lo == y.hi && x.lo == y.lo) return yes;
      return x.hi < y.lo || y.hi < x.lo ? no : either;
    case op::ne:
      if (x.lo == x.hi && y.lo == y.hi && x.lo == y.lo) return no;
      return x.hi < y.lo || y.hi < x.lo ? yes : either;
    default: return either;
  }
}

struct bounding {
  const ci::code& c;
  value_bounds& b;
  ci::scratch_vector<uint32_t> order = ci::scratch_list<uint32_t>();
  ci::scratch_vector<uint32_t> number = ci::scratch_list<uint32_t>();

  bounds at(uint32_t v) const { return b.at(v); }
  std::optional<int64_t> constant(uint32_t v) const {
    std::optional<uint64_t> k = c.word_constant(v);
    if (!k) return std::nullopt;
    return int64_t(*k);
  }

  // Whether w wraps v to a width that v's bounds fit in, so that w is v: a
  // narrow sum's overflow test compares the two.
  bool kept_by_wrap(uint32_t w, uint32_t v) const {
    const uint32_t d = c.defining(w);
    if (d == 0 || c.insts[d].kind != op::wrap || c.insts[d].argc != 1 || c.arg(d, 0) != v) return false;
    const uint32_t width = c.insts[d].aux;
    if (width >= 64) return true;
    if (width == 0) return false;
    const bounds in = at(v);
    if (c.insts[d].imm != 0) return in.lo >= -(int64_t(1) << (width - 1)) && in.hi < (int64_t(1) << (width - 1));
    return in.lo >= 0 && in.hi < (int64_t(1) << width);
  }

  bounds of_inst(uint32_t i) const {
    const ci::inst& in = c.insts[i];
    const auto x = [&] { return at(c.arg(i, 0)); };
    const auto y = [&] { return at(c.arg(i, 1)); };
    const auto k = [&] { return constant(c.arg(i, 1)); };
    const bool two = in.argc == 2;
    switch (in.kind) {
      case op::iconst: return bounds::just(int64_t(in.imm));
      case op::add: return two ? or_anything(sum(x(), y())) : bounds::anything();
      case op::sub: return two ? or_anything(difference(x(), y())) : bounds::anything();
      case op::mul: return two ? or_anything(product(x(), y())) : bounds::anything();
      case op::neg: {
        const bounds v = x();
        if (v.lo == INT64_MIN) return bounds::anything();
        return {-v.hi, -v.lo};
      }
      case op::shl:
        if (two && k() && *k() >= 0 && *k() <= 62) return or_anything(product(x(), bounds::just(int64_t(1) << *k())));
        return bounds::anything();
      case op::shrs:
        if (two && k() && *k() >= 0) {
          const int64_t by = std::min<int64_t>(*k(), 63);
          return {x().lo >> by, x().hi >> by};
        }
        return bounds::anything();
      case op::shru:
        if (two && k() && *k() >= 1) {
          if (*k() >= 64) return bounds::just(0);
          const int64_t by = *k();
          if (x().nonnegative()) return {x().lo >> by, x().hi >> by};
          return {0, int64_t(~uint64_t(0) >> by)};
        }
        return bounds::anything();
      case op::band:
        if (!two) return bounds::anything();
        if (x().nonnegative() && y().nonnegative()) return {0, std::min(x().hi, y().hi)};
        if (x().nonnegative()) return {0, x().hi};
        if (y().nonnegative()) return {0, y().hi};
        return bounds::anything();
      case op::bor:
      case op::bxor:
        if (two && x().nonnegative() && y().nonnegative())
          return {in.kind == op::bor ? std::max(x().lo, y().lo) : 0, ones_over(std::max(x().hi, y().hi))};
        return bounds::anything();
      case op::divs:
        // Division truncates, which keeps the order of the dividends.
        if (two && k() && *k() > 0) return {x().lo / *k(), x().hi / *k()};
        return bounds::anything();
      case op::divu:
        if (two && k() && *k() > 0 && x().nonnegative()) return {x().lo / *k(), x().hi / *k()};
        return bounds::anything();
      case op::rems:
        if (two && k() && *k() != 0 && *k() != INT64_MIN) {
          const int64_t m = (*k() < 0 ? -*k() : *k()) - 1;
          if (x().nonnegative()) return {0, std::min(x().hi, m)};
          if (x().hi <= 0) return {std::max(x().lo, -m), 0};
          return {-m, m};
        }
        return bounds::anything();
      case op::remu:
        if (two && k() && *k() > 0) return {0, x().nonnegative() ? std::min(x().hi, *k() - 1) : *k() - 1};
        return bounds::anything();
      case op::eq:
      case op::ne:
      case op::lts:
      case op::ltu:
      case op::les:
      case op::leu:
        if (two && (in.kind == op::eq || in.kind == op::ne) && (kept_by_wrap(c.arg(i, 0), c.arg(i, 1)) ||
                                                               kept_by_wrap(c.arg(i, 1), c.arg(i, 0))))
          return bounds::just(in.kind == op::eq ? 1 : 0);
        return two ? compared(in.kind, x(), y()) : bounds{0, 1};
      case op::eqsu:
      case op::ltsu:
      case op::lesu:
      case op::ltus:
      case op::leus:
      case op::feq:
      case op::fne:
      case op::flt:
      case op::fle: return {0, 1};
      case op::lnot: {
        const bounds v = x();
        return v.never_zero() ? bounds::just(0) : v.lo == 0 && v.hi == 0 ? bounds::just(1) : bounds{0, 1};
      }
      case op::ones:
      case op::clz:
      case op::ctz: return {0, 64};
      case op::select: {
        if (in.argc != 3) return bounds::anything();
        const bounds when = x();
        if (when.never_zero()) return y();
        if (when.lo == 0 && when.hi == 0) return at(c.arg(i, 2));
        return join(y(), at(c.arg(i, 2)));
      }
      case op::wrap: {
        const uint32_t width = in.aux;
        if (width == 0 || width >= 64) return x();
        const bounds within = in.imm != 0 ? bounds{-(int64_t(1) << (width - 1)), (int64_t(1) << (width - 1)) - 1}
                                          : bounds{0, (int64_t(1) << width) - 1};
        return x().lo >= within.lo && x().hi <= within.hi ? x() : within;
      }
      case op::load: return loaded(static_cast<ci::access>(in.aux & 0xFF));
      default: return bounds::anything();
    }
  }

  // The largest value that goes round the loop on edge e, when e is taken
  // only while v is below (or at most) a bound; INT64_MAX when nothing says.
  int64_t edge_bound(uint32_t e, uint32_t v) const {
    const uint32_t t = c.edges[e].from;
    const ci::inst& in = c.insts[t];
    if (in.kind != op::branch || in.argc == 0) return INT64_MAX;
    const bool taken = e == in.aux;
    if (!taken && e != in.aux + 1) return INT64_MAX;
    const uint32_t d = c.defining(c.arg(t, 0));
    if (d == 0 || c.insts[d].argc != 2) return INT64_MAX;
    const op kind = c.insts[d].kind;
    const uint32_t l = c.arg(d, 0), r = c.arg(d, 1);
    // v < x, v <= x when the branch goes this way; x < v, x <= v when not.
    if (taken && l == v) {
      const bounds x = at(r);
      if ((kind == op::lts || (kind == op::ltu && x.nonnegative())) && x.hi > INT64_MIN) return x.hi - 1;
      if (kind == op::les || (kind == op::leu && x.nonnegative())) return x.hi;
    }
    if (!taken && r == v) {
      const bounds x = at(l);
      if (kind == op::lts || (kind == op::ltu && x.nonnegative())) return x.hi;
      if ((kind == op::les || (kind == op::leu && x.nonnegative())) && x.hi > INT64_MIN) return x.hi - 1;
    }
    return INT64_MAX;
  }

  // The step by which the value adds to the parameter, when it does.
  std::optional<int64_t> step_of(uint32_t v, uint32_t param) const {
    const uint32_t d = c.defining(v);
    if (d == 0 || c.insts[d].kind != op::add || c.insts[d].argc != 2) return std::nullopt;
    for (uint32_t s = 0; s < 2; ++s) {
      if (c.arg(d, s) != param) continue;
      const std::optional<int64_t> k = constant(c.arg(d, 1 - s));
      if (k && *k >= 1 && *k <= (int64_t(1) << 32)) return k;
    }
    return std::nullopt;
  }

  // Whether v is the parameter divided or shifted down by a constant, or
  // its remainder by one, or a narrowing of those to fewer bits: no larger
  // than the parameter when that is at or above 0.
  bool shrunk(uint32_t v, uint32_t param) const {
    uint32_t d = c.defining(v);
    // An unsigned wrap of such a value is no larger either.
    if (d != 0 && c.insts[d].kind == op::wrap && c.insts[d].argc == 1 && c.insts[d].imm == 0)
      d = c.defining(c.arg(d, 0));
    if (d == 0 || c.insts[d].argc != 2 || c.arg(d, 0) != param) return false;
    const op kind = c.insts[d].kind;
    if (kind != op::divu && kind != op::shru && kind != op::remu) return false;
    const std::optional<int64_t> k = constant(c.arg(d, 1));
    return k && (kind == op::shru || *k > 0);
  }

  // A parameter takes what every edge into its block passes. An edge from
  // a block not yet bounded goes round a loop: the parameter is bounded
  // then only as a counter, which every such edge adds a positive constant
  // to while below a bound, so that it never wraps and never goes below
  // what enters the loop.
  bounds of_param(uint32_t block, uint32_t index) const {
    const uint32_t p = c.blocks[block].params[index];
    const uint32_t here = number[block];
    bool entered = false, round = false;
    bool shrinks = false;
    bounds in{INT64_MAX, INT64_MIN};
    int64_t top = INT64_MIN, step = 0;
    for (uint32_t e : c.blocks[block].preds) {
      const uint32_t from = c.edge_source(e);
      if (number[from] == ci::none_id) continue;  // never runs
      const uint32_t v = index < c.edges[e].args.size() ? c.edges[e].args[index] : 0;
      if (number[from] < here) {
        in = join(in, at(v));
        entered = true;
        continue;
      }
      if (shrunk(v, p)) {
        shrinks = true;
        continue;
      }
      const std::optional<int64_t> k = step_of(v, p);
      if (!k) return bounds::anything();
      const int64_t bound = edge_bound(e, v);
      if (bound == INT64_MAX) return bounds::anything();
      round = true;
      top = std::max(top, bound);
      step = std::max(step, *k);
    }
    if (!entered) return bounds::anything();
    // Going round only ever shrinks what entered, which stays at or above
    // 0: a digit loop's remaining number.
    if (shrinks) return !round && in.nonnegative() ? bounds{0, in.hi} : bounds::anything();
    if (!round) return in;
    bounds r{in.lo, std::max(in.hi, top)};
    int64_t past = 0;
    if (__builtin_add_overflow(r.hi, step, &past)) return bounds::anything();
    return r;
  }

  void run() {
    c.reverse_postorder(order, number);
    for (uint32_t blk : order) {
      if (blk != 0)
        for (uint32_t k = 0; k < c.blocks[blk].params.size(); ++k) {
          const uint32_t p = c.blocks[blk].params[k];
          if (c.origins[p].kind == ci::vt::word) b.of[p] = of_param(blk, k);
        }
      for (uint32_t i = c.blocks[blk].first; i != 0; i = c.insts[i].next) {
        const ci::inst& in = c.insts[i];
        if (in.count != 1 || !c.is_value(in.result) || c.origins[in.result].kind != ci::vt::word) continue;
        b.of[in.result] = of_inst(i);
      }
    }
  }
};

}  // namespace

bool value_bounds::cannot_overflow(const flagged& f) const {
  const bounds x = at(f.a), y = at(f.b);
  switch (f.kind) {
    case flagged_kind::signed_sum: return sum(x, y).has_value();
    case flagged_kind::signed_difference: return difference(x, y).has_value();
    case flagged_kind::signed_product: return product(x, y).has_value();
    case flagged_kind::unsigned_product: {
      uint64_t w = 0;
      return x.nonnegative() && y.nonnegative() && !__builtin_mul_overflow(uint64_t(x.hi), uint64_t(y.hi), &w);
    }
    case flagged_kind::none: return false;
  }
  return false;
}

value_bounds bound_values(const ci::code& c) {
  value_bounds b;
  b.of.assign(c.origins.size(), bounds::anything());
  bounding walk{c, b};
  walk.run();
  return b;
}

}  // namespace native
