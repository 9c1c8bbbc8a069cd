// The simplifier: one sweep over a body in block order that rewrites each
// instruction by local rules (folding, identities, constants to the right,
// reassociation, strength reduction, simpler conditions, narrower stores,
// address offsets and loads of constant data). Forwarded values and removed
// instructions are collected in one rewrite and put into the body at the
// end; rewrites in place take effect at once.
#include <array>
#include <bit>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/folds.h"
#include "compiler/program.h"
#include "compiler/intermediate/words.h"

namespace compiler::intermediate {

namespace {

using optimizer::commutes;
using optimizer::fold_real;
using optimizer::fold_unary;
using optimizer::fold_word;
using optimizer::wrap_word;

constexpr uint64_t min_word = uint64_t(1) << 63;
constexpr uint64_t max_word = min_word - 1;
constexpr uint64_t all_ones = ~uint64_t(0);

// Repetitions of the rules of one branch or select.
constexpr uint32_t condition_rounds = 8;
// Address offsets folded into a load or store stay below this.
constexpr uint64_t offset_limit = 4064;

constexpr bool in_kinds(op kind, op first, op last) {
  return static_cast<uint8_t>(kind) >= static_cast<uint8_t>(first) &&
         static_cast<uint8_t>(kind) <= static_cast<uint8_t>(last);
}

bool power_of_two(uint64_t c) { return c != 0 && (c & (c - 1)) == 0; }

// The operands of a comparison's opposite, exchanged unless it is `eq` or
// `ne`; `eqsu` has none.
std::optional<op> opposite(op kind) {
  switch (kind) {
    case op::eq: return op::ne;
    case op::ne: return op::eq;
    case op::lts: return op::les;
    case op::ltu: return op::leu;
    case op::les: return op::lts;
    case op::leu: return op::ltu;
    case op::ltsu: return op::leus;
    case op::lesu: return op::ltus;
    case op::ltus: return op::lesu;
    case op::leus: return op::ltsu;
    default: return std::nullopt;
  }
}

// What a value is known to hold already: its low `bits` bits, sign- or
// zero-extended.
struct known_width {
  bool signed_ = false;
  uint64_t bits = 64;
};

known_width width_of_access(uint32_t a) {
  switch (static_cast<access>(a)) {
    case access::i8: return {true, 8};
    case access::u8: return {false, 8};
    case access::i16: return {true, 16};
    case access::u16: return {false, 16};
    case access::i32: return {true, 32};
    case access::u32: return {false, 32};
    default: return {};
  }
}

// The rules of each operation with the operand count they apply to, found
// by one look-up per instruction.
enum class rules : uint8_t { none, words, reals, unary, wrap, check, branch, select, load, store };

struct simplifier {
  code& body;
  std::span<const datum> data;
  rewrite edit = rewrite::new_();
  scratch_vector<uint32_t> counts = scratch_list<uint32_t>();
  bool changed = false;
  // Whether a rule has forwarded a value in this sweep: only then are the
  // operands of the instructions that follow resolved. A forward the edit
  // declines sets it too, and resolving then leaves the operands alone.
  bool forwarded = false;
  // Whether a sweep at once after this one might still change the body.
  // Most rules read only the instruction and the definitions of its
  // operands, which come before it in the sweep and are final when it is
  // visited. A fold to a constant, or a forward that takes the instruction
  // out, leaves nothing that a later sweep would read differently; any other
  // rewrite may, and so may a rule that found nothing while reading what the
  // sweep had not settled yet: the use counts, the rest of a block, the
  // arguments that edges pass to a block parameter.
  bool unsure = false;

  uint32_t operand(uint32_t i, uint32_t k) const { return body.arg(i, k); }
  std::optional<uint64_t> word(uint32_t v) const { return body.word_constant(v); }
  // A definition (0 for none) when it is of the kind, else 0.
  uint32_t of_kind(uint32_t d, op kind) const { return d != 0 && body.insts[d].kind == kind ? d : 0; }
  // Whether a definition is a difference whose second operand is `v`.
  bool takes_away(uint32_t d, uint32_t v) const {
    d = of_kind(d, op::sub);
    return d != 0 && body.insts[d].argc == 2 && operand(d, 1) == v;
  }
  // The definition of a value when it is of the kind, else 0.
  uint32_t defined_as(uint32_t v, op kind) const { return of_kind(body.defining(v), kind); }
  // A definition when it is of the kind and its second operand is a word
  // constant, else 0.
  uint32_t with_step(uint32_t d, op kind) const {
    d = of_kind(d, kind);
    return d != 0 && body.insts[d].argc == 2 && word(operand(d, 1)) ? d : 0;
  }
  // A value's definition and its word when that is an `iconst`, as
  // `code::defining` and `code::word_constant` give them, in one look-up:
  // the word rules read both for each operand.
  struct definition {
    uint32_t at = 0;
    std::optional<uint64_t> word;
  };
  definition defined(uint32_t v) const {
    if (!body.is_value(v) || body.origins[v].param) return {};
    const uint32_t d = body.origins[v].from;
    const inst& in = body.insts[d];
    return {d, in.kind == op::iconst ? std::optional<uint64_t>(in.imm) : std::nullopt};
  }

  // ---- Results of a rule ----
  void constant(uint32_t i, uint64_t k) {
    body.become_word(i, k);
    changed = true;
  }
  void real_constant(uint32_t i, uint64_t bits) {
    body.become_real(i, bits);
    changed = true;
  }
  void forward(uint32_t i, uint32_t v) {
    // A forward the edit declines leaves the instruction to the next sweep.
    if (!body.forward_to(i, v, edit)) unsure = true;
    changed = true;
    forwarded = true;
  }
  void become(uint32_t i, op kind, std::initializer_list<uint32_t> operand_list, uint32_t aux = 0, uint64_t imm = 0) {
    body.become(i, kind, std::span<const uint32_t>(operand_list.begin(), operand_list.size()), aux, imm);
    changed = true;
    unsure = true;
  }
  void set_operand(uint32_t i, uint32_t k, uint32_t v) {
    body.operands[body.insts[i].args + k] = v;
    changed = true;
    unsure = true;
  }
  // `code::read_once` on this sweep's counts.
  bool read_once(uint32_t v) {
    if (body.read_once(v, counts)) return true;
    unsure = true;
    return false;
  }
  uint32_t number(uint64_t k) { return body.word_value(k); }
  // A new word instruction just before `i`, with its source position.
  uint32_t word_before(uint32_t i, op kind, uint32_t a, uint32_t b) {
    uint32_t operand_list[2] = {a, b};
    vt kinds[1] = {vt::word};
    uint32_t fresh = body.detached(kind, operand_list, kinds, 0, 0, body.insts[i].at, body.site_of(i));
    body.link_before(fresh, i);
    unsure = true;
    return body.insts[fresh].result;
  }

  void instruction(uint32_t i, rules kind);
  // The operands of a word instruction and their definitions, read once for
  // the test below and the rules.
  struct word_operands {
    uint32_t a, b;
    definition da, db;
  };
  // Whether the word rules find nothing by the operands' definitions alone,
  // as most word instructions do, which the sweep's loop then passes: the
  // operands two values, at most one of them a constant, and the rules for
  // the operation and the definitions asking for more; the order
  // comparisons ask only for a constant at an end of the range.
  bool words_settled(op kind, const word_operands& w) const {
    if (w.da.word) {
      // A constant first operand of an operation that does not commute is
      // asked for only by the order comparisons, at an end of the range.
      if (w.db.word || commutes(kind)) return false;
      const uint64_t c = *w.da.word;
      switch (kind) {
        case op::ltu:
        case op::leu: return c != 0 && c != all_ones;
        case op::lts:
        case op::les: return c != min_word && c != max_word;
        default: return true;
      }
    }
    if (w.a == w.b) return false;
    const op first = w.da.at != 0 ? body.insts[w.da.at].kind : op::count;
    if (!w.db.word) {
      // A sum asks for a difference that takes away its other operand, or
      // a sum with a constant step.
      if (kind == op::add) {
        return !takes_away(w.da.at, w.b) && !takes_away(w.db.at, w.a) && with_step(w.da.at, op::add) == 0 &&
               with_step(w.db.at, op::add) == 0;
      }
      if (kind != op::sub) return true;
      const op second = w.db.at != 0 ? body.insts[w.db.at].kind : op::count;
      return first != op::add && first != op::sub && second != op::add && second != op::sub;
    }
    const uint64_t c = *w.db.word;
    switch (kind) {
      case op::add:
      case op::sub: return c != 0 && with_step(w.da.at, op::add) == 0 && with_step(w.da.at, op::sub) == 0;
      case op::bor:
      case op::bxor:
      case op::shrs:
      case op::shru: return c != 0 && first != kind;
      case op::shl: return c != 0 && first != op::shl && first != op::add;
      case op::mul: return c > 1 && !power_of_two(c) && first != op::mul && first != op::add;
      case op::band: return c != 0 && c != all_ones && first != op::band && first != op::cpu;
      case op::divs: return c != 1;
      case op::divu: return c != 1 && !power_of_two(c);
      case op::eq:
      case op::ne:
        // A test against 0 asks for a value that is never 0: an address,
        // or one plus constant steps.
        if (first == op::add || first == op::sub || first == op::bxor) return false;
        return c != 0 || (first != op::cell && first != op::global && first != op::datum);
      case op::lts: return c != min_word && c != min_word + 1;
      case op::ltu: return c > 1;
      case op::les: return c != max_word && c != min_word;
      case op::leu: return c != all_ones && c != 0;
      default: return false;
    }
  }
  // Kept out of the sweep's loop, which runs faster without its registers.
  [[gnu::noinline]] void words(uint32_t i, const word_operands& w);
  void left_order(uint32_t i, uint64_t c, uint32_t b);
  void values(uint32_t i, uint32_t a, uint32_t b, uint32_t da, uint32_t db);
  void right_constant(uint32_t i, uint32_t a, uint32_t da, uint64_t c);
  void combine_steps(uint32_t i, uint32_t da, uint64_t c);
  void reassociate(uint32_t i, uint32_t da, uint64_t c);
  bool distribute(uint32_t i, uint32_t a, uint32_t da, uint64_t c);
  void share_quotient(uint32_t i, uint32_t a);
  void equality(uint32_t i, uint32_t d, uint64_t c);
  void reals(uint32_t i);
  void real_identities(uint32_t i, uint32_t x, uint64_t c);
  void unary(uint32_t i);
  void wrap(uint32_t i);
  bool param_narrow(uint32_t x, uint64_t bits, bool signed_);
  void check(uint32_t i);
  void branch(uint32_t i);
  void select(uint32_t i);
  // Most addresses are no sums: the rest of the rule is asked only of one.
  void fold_offset(uint32_t i) {
    const uint32_t d = defined_as(operand(i, 0), op::add);
    if (d != 0 && body.insts[d].argc == 2) fold_offset(i, d);
  }
  [[gnu::noinline]] void fold_offset(uint32_t i, uint32_t d);
  void read_datum(uint32_t i);
  void store(uint32_t i);
};

struct rule_row {
  rules kind = rules::none;
  uint8_t argc = 0;
};

constexpr std::array<rule_row, 256> rule_rows = [] {
  std::array<rule_row, 256> rows{};
  for (uint32_t k = 0; k < op_count; ++k) {
    const op kind = static_cast<op>(k);
    rule_row& row = rows[k];
    if (in_kinds(kind, op::add, op::leus)) row = {rules::words, 2};
    else if (in_kinds(kind, op::fadd, op::fle)) row = {rules::reals, 2};
    else if (in_kinds(kind, op::neg, op::bswap)) row = {rules::unary, 1};
    else if (kind == op::wrap) row = {rules::wrap, 1};
    else if (kind == op::check) row = {rules::check, 1};
    else if (kind == op::branch) row = {rules::branch, 1};
    else if (kind == op::select) row = {rules::select, 3};
    else if (kind == op::load) row = {rules::load, 1};
    else if (kind == op::store) row = {rules::store, 2};
  }
  return rows;
}();

// The operand count each kind's rules apply to, one look-up that also sorts
// out the kinds without rules: an instruction with as many operands as
// their entry says is handed to rules that do nothing.
constexpr std::array<uint16_t, 256> rule_argc = [] {
  std::array<uint16_t, 256> counts{};
  for (uint32_t k = 0; k < 256; ++k) counts[k] = rule_rows[k].kind == rules::none ? 0xFFFF : rule_rows[k].argc;
  return counts;
}();

void simplifier::instruction(uint32_t i, rules kind) {
  // The most common, asked before the table of the rest.
  if (kind == rules::words) {
    const uint32_t a = operand(i, 0), b = operand(i, 1);
    const word_operands w{a, b, defined(a), defined(b)};
    if (!words_settled(body.insts[i].kind, w)) words(i, w);
    return;
  }
  switch (kind) {
    case rules::reals: reals(i); break;
    case rules::unary: unary(i); break;
    case rules::wrap: wrap(i); break;
    case rules::check: check(i); break;
    case rules::branch: branch(i); break;
    case rules::select: select(i); break;
    case rules::load:
      fold_offset(i);
      read_datum(i);
      break;
    case rules::store:
      fold_offset(i);
      store(i);
      break;
    case rules::words:  // asked above
    case rules::none: break;
  }
}

// ---- Words ----

// The sweep calls these rules only where `words_settled` says they may find
// something: a rule that asks for more of the operands is let through there too.
void simplifier::words(uint32_t i, const word_operands& w) {
  op kind = body.insts[i].kind;
  uint32_t a = w.a, b = w.b;
  auto [da, ca] = w.da;
  auto [db, cb] = w.db;
  if (ca && cb) {
    if (auto k = fold_word(kind, *ca, *cb)) constant(i, *k);
    return;
  }
  if (ca && commutes(kind)) {
    become(i, kind, {b, a});
    std::swap(a, b);
    std::swap(da, db);
    std::swap(ca, cb);
  }
  if (a == b) {
    switch (kind) {
      case op::sub:
      case op::bxor:
      case op::ne:
      case op::lts:
      case op::ltu: constant(i, 0); return;
      case op::eq:
      case op::les:
      case op::leu: constant(i, 1); return;
      case op::band:
      case op::bor: forward(i, a); return;
      default: break;
    }
  }
  if ((kind == op::eq || kind == op::ne) && cb == uint64_t(0) && body.never_zero(a)) {
    constant(i, kind == op::eq ? 0 : 1);
    return;
  }
  if (ca) {
    left_order(i, *ca, b);
  } else if (!cb) {
    values(i, a, b, da, db);
  } else {
    right_constant(i, a, da, *cb);
  }
}

// A constant on the left of an order comparison at an end of the range.
void simplifier::left_order(uint32_t i, uint64_t c, uint32_t b) {
  switch (body.insts[i].kind) {
    case op::ltu:
      if (c == all_ones) constant(i, 0);
      else if (c == 0) become(i, op::ne, {b, number(0)});
      break;
    case op::leu:
      if (c == 0) constant(i, 1);
      else if (c == all_ones) become(i, op::eq, {b, number(all_ones)});
      break;
    case op::lts:
      if (c == max_word) constant(i, 0);
      else if (c == min_word) become(i, op::ne, {b, number(min_word)});
      break;
    case op::les:
      if (c == min_word) constant(i, 1);
      else if (c == max_word) become(i, op::eq, {b, number(max_word)});
      break;
    default: break;
  }
}

// Neither operand is a constant.
void simplifier::values(uint32_t i, uint32_t a, uint32_t b, uint32_t da, uint32_t db) {
  switch (body.insts[i].kind) {
    case op::add: {
      uint32_t pair[2] = {a, b}, defs[2] = {da, db};
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t d = of_kind(defs[k], op::sub);
        if (d != 0 && body.insts[d].argc == 2 && operand(d, 1) == pair[1 - k]) {
          forward(i, operand(d, 0));
          return;
        }
      }
      // (p + k) + y becomes (y + p) + k: the constant moves outwards. Not
      // out of another block, where p + k may be what a loop's invariants
      // were regrouped into and hoisted to.
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t d = with_step(defs[k], op::add);
        if (d == 0 || !read_once(pair[k]) || body.insts[d].block != body.insts[i].block) continue;
        uint32_t p = operand(d, 0), step = operand(d, 1);
        uint32_t inner = word_before(i, op::add, pair[1 - k], p);
        become(i, op::add, {inner, step});
        return;
      }
      break;
    }
    case op::sub: {
      if (uint32_t d = of_kind(da, op::add); d != 0 && body.insts[d].argc == 2) {
        uint32_t p = operand(d, 0), q = operand(d, 1);
        if (q == b) {
          forward(i, p);
          return;
        }
        if (p == b) {
          forward(i, q);
          return;
        }
      }
      if (uint32_t d = of_kind(db, op::sub); d != 0 && body.insts[d].argc == 2 && operand(d, 0) == a) {
        forward(i, operand(d, 1));
      }
      break;
    }
    default: break;
  }
}

// The second operand is the constant c, the first is not a constant.
void simplifier::right_constant(uint32_t i, uint32_t a, uint32_t da, uint64_t c) {
  op kind = body.insts[i].kind;
  switch (kind) {
    case op::add:
    case op::sub:
      if (c == 0) forward(i, a);
      else combine_steps(i, da, c);
      break;
    case op::mul:
      if (c == 0) constant(i, 0);
      else if (c == 1) forward(i, a);
      else if (power_of_two(c)) become(i, op::shl, {a, number(std::countr_zero(c))});
      else if (!distribute(i, a, da, c)) reassociate(i, da, c);
      break;
    case op::divs:
    case op::divu:
      if (c == 1) forward(i, a);
      else if (kind == op::divu && power_of_two(c)) become(i, op::shru, {a, number(std::countr_zero(c))});
      break;
    case op::rems:
    case op::remu:
      if (c == 1) constant(i, 0);
      else if (kind == op::remu && power_of_two(c)) become(i, op::band, {a, number(c - 1)});
      else if (c != 0 && c != all_ones) share_quotient(i, a);
      break;
    case op::band:
      if (c == 0) {
        constant(i, 0);
      } else if (c == all_ones) {
        forward(i, a);
      } else if (uint32_t d = of_kind(da, op::cpu); d != 0 && (body.insts[d].imm & c) == c) {
        // Bits the processor is known to have.
        constant(i, c);
      } else {
        reassociate(i, da, c);
      }
      break;
    case op::bor:
    case op::bxor:
    case op::shl:
    case op::shrs:
    case op::shru:
      if (c == 0) forward(i, a);
      else if (kind != op::shl || !distribute(i, a, da, c)) reassociate(i, da, c);
      break;
    case op::eq:
    case op::ne: equality(i, da, c); break;
    case op::lts:
      if (c == min_word) constant(i, 0);
      else if (c == min_word + 1) become(i, op::eq, {a, number(min_word)});
      break;
    case op::ltu:
      if (c == 0) constant(i, 0);
      else if (c == 1) become(i, op::eq, {a, number(0)});
      break;
    case op::les:
      if (c == max_word) constant(i, 1);
      else if (c == min_word) become(i, op::eq, {a, number(min_word)});
      break;
    case op::leu:
      if (c == all_ones) constant(i, 1);
      else if (c == 0) become(i, op::eq, {a, number(0)});
      break;
    default: break;
  }
}

// (p ± c2) ± c becomes p + the total step.
void simplifier::combine_steps(uint32_t i, uint32_t da, uint64_t c) {
  uint64_t step = body.insts[i].kind == op::add ? c : 0 - c;
  uint32_t d = with_step(da, op::add);
  if (d == 0) d = with_step(da, op::sub);
  if (d == 0) return;
  uint64_t c2 = *word(operand(d, 1));
  uint64_t total = body.insts[d].kind == op::add ? step + c2 : step - c2;
  uint32_t p = operand(d, 0);
  if (total == 0) forward(i, p);
  else become(i, op::add, {p, number(total)});
}

// K [K [p, c2], c] becomes K [p, c2 with c].
void simplifier::reassociate(uint32_t i, uint32_t da, uint64_t c) {
  op kind = body.insts[i].kind;
  uint32_t d = with_step(da, kind);
  if (d == 0) return;
  uint64_t c2 = *word(operand(d, 1));
  uint64_t k;
  switch (kind) {
    case op::mul: k = c2 * c; break;
    case op::band: k = c2 & c; break;
    case op::bor: k = c2 | c; break;
    case op::bxor: k = c2 ^ c; break;
    case op::shl:
    case op::shru:
      if (c2 >= 64 || c >= 64 || c2 + c >= 64) return;
      k = c2 + c;
      break;
    case op::shrs:
      if (c2 >= 64 || c >= 64) return;
      k = c2 + c < 63 ? c2 + c : 63;
      break;
    default: return;
  }
  become(i, kind, {operand(d, 0), number(k)});
}

// K [p + c2, c] becomes K [p, c] + (c2 K c), when the sum is read only here.
// a % c, where its block divides a by c as well, becomes a - (a / c) * c:
// numbering then leaves one division for both. c is neither 0 nor -1, so
// the division cannot stop the program.
void simplifier::share_quotient(uint32_t i, uint32_t a) {
  const op divide = body.insts[i].kind == op::rems ? op::divs : op::divu;
  const uint32_t c = operand(i, 1);
  bool twin = false, divides = false;
  for (uint32_t at = body.blocks[body.insts[i].block].first; at != 0 && !twin; at = body.insts[at].next) {
    if (at == i || body.insts[at].kind != divide || body.insts[at].argc != 2) continue;
    divides = true;
    twin = operand(at, 0) == a && word(operand(at, 1)) == word(c);
  }
  if (!twin) {
    // Another division in the block may yet come to read the same operands
    // once the sweep's forwards and folds are in.
    if (divides) unsure = true;
    return;
  }
  uint32_t quotient = word_before(i, divide, a, c);
  become(i, op::sub, {a, word_before(i, op::mul, quotient, c)});
}

bool simplifier::distribute(uint32_t i, uint32_t a, uint32_t da, uint64_t c) {
  op kind = body.insts[i].kind;
  if (kind == op::shl && c >= 64) return false;
  uint32_t d = with_step(da, op::add);
  if (d == 0 || !read_once(a)) return false;
  uint64_t c2 = *word(operand(d, 1));
  uint32_t scaled = word_before(i, kind, operand(d, 0), operand(i, 1));
  become(i, op::add, {scaled, number(kind == op::mul ? c2 * c : c2 << c)});
  return true;
}

// (p op c2) == c becomes p == the constant that solves it.
void simplifier::equality(uint32_t i, uint32_t d, uint64_t c) {
  if (d == 0 || body.insts[d].argc != 2) return;
  auto c2 = word(operand(d, 1));
  if (!c2) return;
  uint64_t k;
  switch (body.insts[d].kind) {
    case op::add: k = c - *c2; break;
    case op::sub: k = c + *c2; break;
    case op::bxor: k = c ^ *c2; break;
    default: return;
  }
  become(i, body.insts[i].kind, {operand(d, 0), number(k)});
}

// ---- Reals ----

void simplifier::reals(uint32_t i) {
  op kind = body.insts[i].kind;
  uint32_t a = operand(i, 0), b = operand(i, 1);
  auto ra = body.real_constant(a), rb = body.real_constant(b);
  if (ra && rb) {
    if (auto r = fold_real(kind, *ra, *rb)) {
      if (in_kinds(kind, op::feq, op::fle)) constant(i, *r);
      else real_constant(i, *r);
    }
    return;
  }
  if (rb) {
    real_identities(i, a, *rb);
  } else if (ra && (kind == op::fadd || kind == op::fmul)) {
    real_identities(i, b, *ra);
  }
}

void simplifier::real_identities(uint32_t i, uint32_t x, uint64_t c) {
  constexpr uint64_t one = 0x3FF0000000000000u, minus_one = 0xBFF0000000000000u;
  constexpr uint64_t fraction = (uint64_t(1) << 52) - 1;
  op kind = body.insts[i].kind;
  switch (kind) {
    case op::fadd:
      // x + +0.0 would turn -0.0 into +0.0; x + -0.0 is x.
      if (c == min_word) forward(i, x);
      break;
    case op::fsub:
      if (c == 0) forward(i, x);
      break;
    case op::fmul:
    case op::fdiv: {
      if (c == one) {
        forward(i, x);
      } else if (c == minus_one) {
        become(i, op::fneg, {x});
      } else if (kind == op::fdiv) {
        // A power of two whose reciprocal is a normal double: multiplying
        // by it rounds exactly as dividing does.
        uint64_t e = (c >> 52) & 0x7FF;
        if ((c & fraction) == 0 && e > 0 && e < 0x7FE) {
          become(i, op::fmul, {x, body.real_value((c & min_word) | (0x7FE - e) << 52)});
        }
      }
      break;
    }
    default: break;
  }
}

// ---- One operand ----

void simplifier::unary(uint32_t i) {
  op kind = body.insts[i].kind;
  uint32_t x = operand(i, 0);
  constant_bits known = body.constant_kind(x);
  if (known.kind != vt::none) {
    if (auto r = fold_unary(kind, known.bits)) {
      switch (kind) {
        case op::fneg:
        case op::itof:
        case op::utof:
        case op::fsingle:
        case op::fsqrt: real_constant(i, *r); break;
        default: constant(i, *r); break;
      }
      return;
    }
  }
  uint32_t d = body.defining(x);
  const op inner = d != 0 ? body.insts[d].kind : op::count;
  switch (kind) {
    case op::neg:
    case op::bnot:
    case op::fneg:
      if (inner == kind && body.insts[d].argc == 1) forward(i, operand(d, 0));
      break;
    case op::fsingle:
      if (body.is_single(x, 4)) forward(i, x);
      break;
    case op::lnot:
      if (d == 0 || body.insts[d].argc < 1) break;
      if (inner == op::lnot) {
        if (body.is_flag(operand(d, 0))) forward(i, operand(d, 0));
      } else if (in_kinds(inner, op::eq, op::leus) && body.insts[d].argc == 2) {
        if (auto flipped = opposite(inner)) {
          uint32_t p = operand(d, 0), q = operand(d, 1);
          if (inner == op::eq || inner == op::ne) become(i, *flipped, {p, q});
          else become(i, *flipped, {q, p});
        }
      }
      break;
    default: break;
  }
}

// ---- Wraps ----

void simplifier::wrap(uint32_t i) {
  const uint64_t bits = body.insts[i].aux;
  const uint64_t imm = body.insts[i].imm;
  const bool signed_ = imm != 0;
  uint32_t x = operand(i, 0);
  if (bits >= 64) {
    forward(i, x);
    return;
  }
  if (auto v = word(x)) {
    constant(i, wrap_word(*v, bits, signed_));
    return;
  }
  known_width held;
  uint32_t d = body.defining(x);
  op inner = d != 0 ? body.insts[d].kind : op::count;
  if (inner == op::wrap && body.insts[d].argc == 1) {
    const uint64_t inner_bits = body.insts[d].aux;
    const bool inner_signed = body.insts[d].imm != 0;
    if (bits < inner_bits || (bits == inner_bits && signed_ != inner_signed)) {
      // The inner wrap changes nothing that this one keeps.
      become(i, op::wrap, {operand(d, 0)}, static_cast<uint32_t>(bits), imm);
      return;
    }
    held = {inner_signed, inner_bits};
  } else if (inner == op::load) {
    held = width_of_access(body.insts[d].aux & 0xFF);
  } else if (inner == op::atomic) {
    held = width_of_access(static_cast<uint32_t>(body.insts[d].imm & 0xFF));
  } else if (body.is_flag(x)) {
    held = {false, 1};
  }
  if ((held.signed_ == signed_ && held.bits <= bits) || (!held.signed_ && held.bits < bits) ||
      param_narrow(x, bits, signed_)) {
    forward(i, x);
  }
}

// Whether a block parameter only ever receives values that the wrap keeps
// as they are: itself, narrower wraps and constants that fit.
bool simplifier::param_narrow(uint32_t x, uint64_t bits, bool signed_) {
  if (!body.is_value(x) || !body.origins[x].param) return false;
  const origin& o = body.origins[x];
  const block& home = body.blocks[o.from];
  if (home.preds.empty()) return false;
  for (uint32_t e : home.preds) {
    const ids& args = body.edges[e].args;
    if (o.index >= args.size()) return false;
    uint32_t given = edit.resolve(args[o.index]);
    if (given == x) continue;
    uint32_t d = body.defining(given);
    bool fits = false;
    if (d != 0) {
      const inst& in = body.insts[d];
      if (in.kind == op::wrap) {
        bool given_signed = in.imm != 0;
        fits = (given_signed == signed_ && in.aux <= bits) || (!given_signed && in.aux < bits);
      } else if (in.kind == op::iconst) {
        fits = wrap_word(in.imm, bits, signed_) == in.imm;
      }
    }
    if (!fits) {
      // An edge from later in the sweep may pass what is folded or
      // forwarded after this.
      unsure = true;
      return false;
    }
  }
  return true;
}

// ---- Conditions ----

void simplifier::check(uint32_t i) {
  uint32_t c = operand(i, 0);
  if (auto v = word(c)) {
    if (*v != 0) {
      edit.remove(i);
      changed = true;
    }
    return;
  }
  uint32_t d = body.defining(c);
  if (d == 0) return;
  op inner = body.insts[d].kind;
  if (inner == op::cell || inner == op::global || inner == op::datum) {
    edit.remove(i);
    changed = true;
  } else if (inner == op::ne && body.insts[d].argc == 2 && body.is_zero(operand(d, 1))) {
    set_operand(i, 0, operand(d, 0));
  }
}

void simplifier::branch(uint32_t i) {
  for (uint32_t round = 0; round < condition_rounds; ++round) {
    uint32_t d = body.defining(operand(i, 0));
    if (d == 0) return;
    const inst& in = body.insts[d];
    if (in.kind == op::lnot && in.argc == 1) {
      set_operand(i, 0, operand(d, 0));
      body.swap_branch(i);
    } else if ((in.kind == op::eq || in.kind == op::ne) && in.argc == 2 && body.is_zero(operand(d, 1))) {
      bool swap = in.kind == op::eq;
      set_operand(i, 0, operand(d, 0));
      if (swap) body.swap_branch(i);
    } else {
      return;
    }
  }
}

void simplifier::select(uint32_t i) {
  for (uint32_t round = 0; round < condition_rounds; ++round) {
    uint32_t c = operand(i, 0), a = operand(i, 1), b = operand(i, 2);
    if (auto v = word(c)) {
      forward(i, *v != 0 ? a : b);
      return;
    }
    if (a == b || (a == c && body.is_zero(b))) {
      forward(i, a);
      return;
    }
    auto ca = word(a), cb = word(b);
    if (ca && cb) {
      if (*ca == 1 && *cb == 0) {
        if (body.is_flag(c)) forward(i, c);
        else become(i, op::ne, {c, number(0)});
        return;
      }
      if (*ca == 0 && *cb == 1) {
        become(i, op::lnot, {c});
        return;
      }
    }
    uint32_t d = body.defining(c);
    if (d == 0) return;
    const inst& in = body.insts[d];
    if (in.kind == op::lnot && in.argc == 1) {
      become(i, op::select, {operand(d, 0), b, a});
    } else if (in.kind == op::eq && in.argc == 2 && body.is_zero(operand(d, 1))) {
      become(i, op::select, {operand(d, 0), b, a});
    } else if (in.kind == op::ne && in.argc == 2 && body.is_zero(operand(d, 1))) {
      become(i, op::select, {operand(d, 0), a, b});
    } else {
      return;
    }
  }
}

// ---- Memory ----

// A constant added to the address moves into the access's offset.
void simplifier::fold_offset(uint32_t i, uint32_t d) {
  uint32_t p = operand(d, 0), q = operand(d, 1);
  uint32_t other = p;
  auto k = word(q);
  if (!k) {
    k = word(p);
    other = q;
  }
  if (!k || *k >= offset_limit || body.insts[i].imm + *k >= offset_limit) return;
  set_operand(i, 0, other);
  body.insts[i].imm += *k;
}

// A load of constant data reads its bytes now; one of a stored address
// becomes that address.
void simplifier::read_datum(uint32_t i) {
  uint32_t d = defined_as(operand(i, 0), op::datum);
  if (d == 0 || body.insts[d].aux >= data.size()) return;
  const uint32_t how = body.insts[i].aux & 0xFF;
  if (how >= access_count || how == uint32_t(access::f32) || how == uint32_t(access::bytes) ||
      how >= uint32_t(access::v128)) {
    return;
  }
  const datum& source = data[body.insts[d].aux];
  const uint64_t w = access_width(how);
  const uint64_t at = body.insts[d].imm + body.insts[i].imm;
  const uint64_t count = source.bytes.size();
  if (at >= count || count - at < w) return;
  for (const relocation& r : source.relocations) {
    if (!(r.at < at + w && at < r.at + 8)) continue;
    if (r.at == at && how == uint32_t(access::i64)) become(i, op::datum, {}, r.target, r.addend);
    return;
  }
  uint64_t v = 0;
  for (uint64_t k = 0; k < w; ++k) v |= uint64_t(source.bytes[at + k]) << (8 * k);
  switch (static_cast<access>(how)) {
    case access::i8: v = wrap_word(v, 8, true); break;
    case access::i16: v = wrap_word(v, 16, true); break;
    case access::i32: v = wrap_word(v, 32, true); break;
    case access::f64: real_constant(i, v); return;
    default: break;
  }
  constant(i, v);
}

// A store writes only its access's bytes: a rounding or a wrap of the value
// that keeps them is not needed.
void simplifier::store(uint32_t i) {
  const uint32_t how = body.insts[i].aux & 0xFF;
  uint32_t d = body.defining(operand(i, 1));
  if (d == 0 || body.insts[d].argc != 1 || how >= access_count) return;
  const inst& in = body.insts[d];
  if (in.kind == op::fsingle && how == uint32_t(access::f32)) {
    set_operand(i, 1, operand(d, 0));
  } else if (in.kind == op::wrap && how != uint32_t(access::f32) && how != uint32_t(access::f64) &&
             how != uint32_t(access::bytes) && how < uint32_t(access::v128) && 8 * access_width(how) <= in.aux) {
    set_operand(i, 1, operand(d, 0));
  }
}

}  // namespace

bool code::simplify(std::span<const datum> data) {
  bool settled = false;
  return simplify(data, settled);
}

bool code::simplify(std::span<const datum> data, bool& settled) {
  scratch_scope scope;
  // The sweep changes no block's place in the order: it is read where it
  // is kept.
  keep_order();
  const std::span<const uint32_t> order = kept_order;
  simplifier s{*this, data};
  // A walk of a block stops after as many steps as there are instructions;
  // instructions are only added, so the count is read again only when a
  // walk has used up the steps that the count last read allows.
  size_t bound = insts.size();
  for (uint32_t b : order) {
    size_t left = bound;
    for (uint32_t i = blocks[b].first; i != 0;) {
      if (left == 0) {
        const size_t now = insts.size();
        if (now <= bound) break;
        left = now - bound;
        bound = now;
      }
      --left;
      const inst& in = insts[i];
      const uint32_t next = in.next;
      // The rules see the values already forwarded in this sweep.
      if (s.forwarded) {
        uint32_t* at = operands.data() + in.args;
        for (uint32_t k = 0, n = in.argc; k < n; ++k) at[k] = s.edit.resolve(at[k]);
      }
      const uint8_t kind = static_cast<uint8_t>(in.kind);
      if (in.argc == rule_argc[kind]) s.instruction(i, rule_rows[kind].kind);
      i = next;
    }
  }
  apply(s.edit);
  settled = !s.unsure;
  return s.changed || s.edit.changed;
}

bool code::forward_to(uint32_t instruction, uint32_t value, rewrite& edit) const {
  uint32_t result = insts[instruction].result;
  if (result != value) edit.replace(result, value);
  // Only an instruction whose result now reads as another value may go.
  if (insts[instruction].count != 0 && edit.resolve(result) == result) return false;
  edit.remove(instruction);
  return true;
}

bool code::is_zero(uint32_t value) const { return word_constant(value) == uint64_t(0); }

bool code::is_flag(uint32_t value) const {
  if (auto w = word_constant(value)) return *w < 2;
  uint32_t d = defining(value);
  if (d == 0) return false;
  return op_gives_flag(insts[d].kind);
}

bool code::is_single(uint32_t value, uint32_t depth) const {
  if (depth == 0) return false;
  uint32_t d = defining(value);
  if (d == 0) return false;
  const inst& i = insts[d];
  switch (i.kind) {
    case op::fsingle: return true;
    case op::load: return (i.aux & 0xFF) == uint32_t(access::f32);
    case op::fconst: return compiler::intermediate::words::fsingle(i.imm) == i.imm;
    case op::fneg: return i.argc == 1 && is_single(arg(d, 0), depth - 1);
    case op::select: return i.argc == 3 && is_single(arg(d, 1), depth - 1) && is_single(arg(d, 2), depth - 1);
    default: return false;
  }
}

bool code::read_once(uint32_t value, scratch_vector<uint32_t>& counts) const {
  if (counts.empty()) counts = use_counts();
  return value < counts.size() && counts[value] == 1;
}

}  // namespace compiler::intermediate
