// Recognition of the emitter's overflow tests in optimized code. The
// optimizer folds a test's constants, swaps and regroups its steps and
// hoists the parts that do not change in a loop, so the test is not matched
// step by step: its condition is evaluated, as the machine would, over
// probe operands and compared with the overflow flag of the operation.
#include "native/native/overflows.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "machine/halt.h"

namespace native {

namespace {

using ci::op;

// A test's condition is a handful of steps; more are not a test.
constexpr uint32_t largest_test = 48;

// The probes: 0, the ends of the widths a product or a sum overflows at
// and their neighbours, the square roots of the 64-bit ends, and bit
// patterns between.
constexpr uint64_t u(int64_t v) { return uint64_t(v); }
constexpr std::array<uint64_t, 25> probes = {
    0,
    1,
    2,
    7,
    u(-1),
    u(-2),
    u(-7),
    0x7FFFFFFFFFFFFFFF,
    0x7FFFFFFFFFFFFFFE,
    0x8000000000000000,
    0x8000000000000001,
    0x80000000,
    u(-0x80000000LL),
    0x100000000,
    0xFFFFFFFF,
    3037000499,
    3037000500,
    u(-3037000499LL),
    u(-3037000500LL),
    0x4000000000000000,
    u(-0x4000000000000000LL),
    0x5555555555555555,
    0xAAAAAAAAAAAAAAAA,
    0xB504F333F9DE6484,
    0x123456789ABCDEF,
};

// One step of a test as the machine computes it; false where the machine
// would stop (a division by 0) or where no test divides (the least word by
// -1).
bool compute(op kind, uint64_t x, uint64_t y, uint64_t& r) {
  switch (kind) {
    case op::add: r = x + y; return true;
    case op::sub: r = x - y; return true;
    case op::mul: r = x * y; return true;
    case op::band: r = x & y; return true;
    case op::bor: r = x | y; return true;
    case op::bxor: r = x ^ y; return true;
    case op::shl: r = y >= 64 ? 0 : x << y; return true;
    case op::shru: r = y >= 64 ? 0 : x >> y; return true;
    case op::shrs: r = uint64_t(int64_t(x) >> (y >= 64 ? 63 : y)); return true;
    case op::eq: r = x == y; return true;
    case op::ne: r = x != y; return true;
    case op::lts: r = int64_t(x) < int64_t(y); return true;
    case op::ltu: r = x < y; return true;
    case op::les: r = int64_t(x) <= int64_t(y); return true;
    case op::leu: r = x <= y; return true;
    case op::divs:
      if (y == 0 || (x == uint64_t(1) << 63 && y == ~uint64_t(0))) return false;
      r = uint64_t(int64_t(x) / int64_t(y));
      return true;
    case op::divu:
      if (y == 0) return false;
      r = x / y;
      return true;
    case op::neg: r = 0 - x; return true;
    case op::bnot: r = ~x; return true;
    case op::lnot: r = x == 0; return true;
    default: return false;
  }
}

}  // namespace

bool is_test_step(op kind) {
  switch (kind) {
    case op::iconst:
    case op::add:
    case op::sub:
    case op::mul:
    case op::band:
    case op::bor:
    case op::bxor:
    case op::shl:
    case op::shrs:
    case op::shru:
    case op::eq:
    case op::ne:
    case op::lts:
    case op::ltu:
    case op::les:
    case op::leu:
    case op::divs:
    case op::divu:
    case op::neg:
    case op::bnot:
    case op::lnot:
    case op::select: return true;
    default: return false;
  }
}

namespace {

// Whether a op b, as words of the kind, overflows.
bool overflows(flagged_kind kind, uint64_t a, uint64_t b) {
  int64_t s = 0;
  uint64_t w = 0;
  switch (kind) {
    case flagged_kind::signed_product: return __builtin_mul_overflow(int64_t(a), int64_t(b), &s);
    case flagged_kind::unsigned_product: return __builtin_mul_overflow(a, b, &w);
    case flagged_kind::signed_sum: return __builtin_add_overflow(int64_t(a), int64_t(b), &s);
    case flagged_kind::signed_difference: return __builtin_sub_overflow(int64_t(a), int64_t(b), &s);
    case flagged_kind::none: return false;
  }
  return false;
}

struct test_walk {
  const ci::code& c;
  // The instructions of the condition, each after those it reads, and the
  // values it reads that are not made by them.
  std::vector<uint32_t> order;
  std::vector<uint32_t> inputs;

  uint32_t step_of(uint32_t v) const {
    if (!c.is_value(v) || c.origins[v].param) return 0;
    const uint32_t d = c.origins[v].from;
    const ci::inst& in = c.insts[d];
    if (!is_test_step(in.kind) || in.count != 1 || in.result != v) return 0;
    if (in.kind == op::iconst ? in.argc != 0 : in.kind == op::select ? in.argc != 3 : in.argc == 0 || in.argc > 2)
      return 0;
    return d;
  }

  // Walks the steps the condition reads, taking the values `stops` and
  // whatever is not a step as its inputs, in the order found; false when
  // there are more than a test's steps.
  bool walk(uint32_t condition, std::span<const uint32_t> stops) {
    order.clear();
    inputs.clear();
    std::vector<uint32_t> seen;
    std::vector<std::pair<uint32_t, bool>> stack{{condition, false}};
    while (!stack.empty()) {
      auto [v, done] = stack.back();
      stack.pop_back();
      bool stop = false;
      for (uint32_t s : stops) stop = stop || s == v;
      const uint32_t d = stop ? 0 : step_of(v);
      if (done) {
        order.push_back(d);
        continue;
      }
      bool known = false;
      for (uint32_t s : seen) known = known || s == v;
      if (known) continue;
      seen.push_back(v);
      if (d == 0) {
        inputs.push_back(v);
        continue;
      }
      if (seen.size() > largest_test) return false;
      stack.push_back({v, true});
      for (uint32_t k = 0; k < c.insts[d].argc; ++k) stack.push_back({c.arg(d, k), false});
    }
    return true;
  }

  // Where the program keeps a value: an input's place, or a step's after
  // the inputs'; none_id for neither.
  uint32_t slot(uint32_t v) const {
    for (uint32_t k = 0; k < inputs.size(); ++k)
      if (inputs[k] == v) return k;
    for (uint32_t k = 0; k < order.size(); ++k)
      if (c.insts[order[k]].result == v) return uint32_t(inputs.size()) + k;
    return none;
  }

  // The walked steps as a small program over the inputs.
  struct step {
    op kind;
    uint64_t imm;
    uint32_t argc;
    uint32_t from[3];
  };
  static constexpr uint32_t none = 0xFFFFFFFFu;
  std::vector<step> program;

  void compile() {
    program.clear();
    for (uint32_t d : order) {
      const ci::inst& in = c.insts[d];
      step s{in.kind, in.imm, in.argc, {0, 0, 0}};
      for (uint32_t k = 0; k < in.argc; ++k) s.from[k] = slot(c.arg(d, k));
      program.push_back(s);
    }
  }

  // The program, the condition's and the operation's places and the
  // operation, as bytes: two tests of one key are the same function.
  void key(uint32_t condition, uint32_t a, uint32_t b, op made, std::string& out) const {
    out.clear();
    const auto word = [&](uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    word(inputs.size());
    word(uint64_t(made));
    word(slot(condition));
    word(slot(a));
    word(slot(b));
    for (uint32_t k = 0; k < inputs.size(); ++k) {
      // A constant input is probed with its value alone.
      const std::optional<uint64_t> known = c.word_constant(inputs[k]);
      word(known ? 1 : 0);
      word(known.value_or(0));
    }
    for (const step& s : program) {
      word(uint64_t(s.kind) | uint64_t(s.argc) << 8);
      word(s.kind == op::iconst ? s.imm : 0);
      for (uint32_t k = 0; k < s.argc; ++k) word(s.from[k]);
    }
  }

  // Every value of the program for the inputs' values, as the machine
  // computes them; false where a step would stop the machine.
  bool run(std::span<const uint64_t> given, std::vector<uint64_t>& values) const {
    const size_t n = given.size();
    values.resize(n + program.size());
    for (size_t k = 0; k < n; ++k) values[k] = given[k];
    for (uint32_t k = 0; k < program.size(); ++k) {
      const step& s = program[k];
      uint64_t& r = values[n + k];
      if (s.kind == op::iconst) r = s.imm;
      else if (s.kind == op::select) r = values[s.from[0]] != 0 ? values[s.from[1]] : values[s.from[2]];
      else if (!compute(s.kind, values[s.from[0]], s.argc == 2 ? values[s.from[1]] : 0, r)) return false;
    }
    return true;
  }
};

// The probes each input takes, for as many inputs as the test reads.
std::span<const uint64_t> probes_for(size_t inputs) {
  static constexpr uint64_t few[] = {0, 1, 2, u(-1), u(-2), 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                     3037000500, u(-3037000500LL), 0x4000000000000000};
  return inputs <= 2 ? std::span<const uint64_t>(probes) : std::span<const uint64_t>(few);
}

// Whether the condition agrees with the overflow flag of a op b for every
// probe of every input: a constant input takes only its value.
bool agrees(const test_walk& w, uint32_t condition, uint32_t a, uint32_t b, flagged_kind kind) {
  const uint32_t at = w.slot(condition), sa = w.slot(a), sb = w.slot(b);
  const size_t n = w.inputs.size();
  if (n == 0 || n > 3 || at == test_walk::none || sa == test_walk::none || sb == test_walk::none) return false;
  for (const test_walk::step& s : w.program)
    for (uint32_t k = 0; k < s.argc; ++k)
      if (s.from[k] == test_walk::none) return false;
  const std::span<const uint64_t> each = probes_for(n);
  std::vector<uint64_t> given(n, 0), values;
  std::vector<size_t> pick(n, 0);
  for (;;) {
    for (size_t k = 0; k < n; ++k) given[k] = each[pick[k]];
    if (!w.run(given, values)) return false;
    if ((values[at] != 0) == overflows(kind, values[sa], values[sb])) return false;
    size_t k = 0;
    while (k < n && ++pick[k] == each.size()) pick[k++] = 0;
    if (k == n) return true;
  }
}

}  // namespace

flagged flagged_operation(const ci::code& c, uint32_t index, test_shapes* shapes) {
  const ci::inst& check = c.insts[index];
  if (check.kind != op::check || check.argc != 1 || check.aux != static_cast<uint32_t>(machine::halt::overflow))
    return {};
  const uint32_t condition = c.arg(index, 0);
  test_walk w{c, {}, {}, {}};
  if (!w.walk(condition, {}) || w.order.empty()) return {};
  const std::vector<uint32_t> steps = w.order;
  std::string key;
  for (uint32_t d : steps) {
    const ci::inst& at = c.insts[d];
    flagged_kind kinds[2] = {flagged_kind::none, flagged_kind::none};
    if (at.kind == op::mul) kinds[0] = flagged_kind::signed_product, kinds[1] = flagged_kind::unsigned_product;
    else if (at.kind == op::add) kinds[0] = flagged_kind::signed_sum;
    else if (at.kind == op::sub) kinds[0] = flagged_kind::signed_difference;
    else continue;
    const uint32_t a = c.arg(d, 0), b = c.arg(d, 1);
    const uint32_t operands[2] = {a, b};
    // First with a and b as the inputs, which probes their edges (unless
    // one is a constant, which the test has folded); then, where the
    // optimizer read what a or b is made of in their place, with the
    // values they are made of.
    const bool constant = c.word_constant(a).has_value() || c.word_constant(b).has_value();
    for (int way = constant ? 1 : 0; way < 2; ++way) {
      if (!w.walk(condition, way == 0 ? std::span<const uint32_t>(operands) : std::span<const uint32_t>())) continue;
      w.compile();
      flagged_kind found = flagged_kind::none;
      const flagged_kind* known = nullptr;
      if (shapes) {
        w.key(condition, a, b, at.kind, key);
        auto it = shapes->known.find(key);
        if (it != shapes->known.end()) known = &it->second;
      }
      if (known) {
        found = *known;
      } else {
        for (flagged_kind kind : kinds)
          if (found == flagged_kind::none && kind != flagged_kind::none && agrees(w, condition, a, b, kind))
            found = kind;
        if (shapes) shapes->known.emplace(key, found);
      }
      if (found != flagged_kind::none) return {found, a, b, d};
    }
  }
  return {};
}

}  // namespace native
