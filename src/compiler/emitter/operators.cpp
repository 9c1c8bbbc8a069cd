// Binary operators: arithmetic with its overflow checks and wrapping,
// pointer arithmetic, comparisons (of mixed signs mathematically, of arrays
// by layout, of records through `equals` and `compare`), short-circuit
// logic, and operators bound to methods.
#include <algorithm>
#include <array>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The lowest signed 64-bit number. Its negation does not fit in 64 bits, which is why division by
// -1 needs a check.
constexpr uint64_t lowest = 0x8000000000000000ull;

}  // namespace

uint32_t emitter::read_kind(uint32_t node) { return q().read_type(q().type_at(node)); }

// Answers 0 unless the node refers to a function declaration, so binary can use the result as its
// test for an operator bound to a method.
uint32_t emitter::operator_decl(uint32_t node) {
  uint32_t d = q().ref_at(node);
  if (!is_decl_ref(d) || q().decl_kind(d) != dk::function) return 0;
  return d;
}

// The order of the tests matters: logic must not evaluate its right side up front, comparisons
// convert to a type other than the result's, and pointers scale their offset. Only what is left
// takes both operands as values of the result type.
operand emitter::binary(uint32_t node) {
  tk token = q().token_kind(node);
  if (token == tk::logand || token == tk::logor) return logical(node);
  if (tk::compares(token)) return comparison(node, token);
  uint32_t t = q().type_at(node);
  uint32_t left = q().left_of(node), right = q().right_of(node);
  // Only a sum or a difference may be of a pointer: the left's type is read
  // for them alone.
  if (token == tk::plus || token == tk::minus) {
    uint32_t p = c.layout_type(read_kind(left));
    if (q().type_kind(p) == ty::pointer) return pointer_arithmetic(node, token, p);
  }
  if (uint32_t m = operator_decl(node)) return method_operator(node, m, left, right);
  operand a = value_as(left, t);
  bool shift = token == tk::lshift || token == tk::rshift;
  // A shift count keeps its own type, because converting it to the result type could change the
  // count.
  operand b = value_as(right, shift ? read_kind(right) : t);
  uint32_t aw = a.count != 0 ? a.words[0] : build.word(0);
  uint32_t bw = b.count != 0 ? b.words[0] : build.word(0);
  return arithmetic(token, aw, bw, t);
}

// Handles a pointer with an integer and a pointer with a pointer. The integer is scaled by the
// size of the pointed-to type: adding 3 to a pointer to 8-byte elements adds 24 to the address.
operand emitter::pointer_arithmetic(uint32_t node, tk token, uint32_t pointer) {
  uint32_t t = q().type_at(node);
  uint32_t left = q().left_of(node), right = q().right_of(node);
  operand p = through_references(value_of_type(left));
  uint32_t pw = p.count != 0 ? p.words[0] : build.word(0);
  uint64_t size = shape(q().type_first(pointer)).size;
  if (q().type_kind(c.layout_type(read_kind(right))) != ty::pointer) {
    operand i = value_as(right, bt::int64);
    uint32_t s = scaled(i.count != 0 ? i.words[0] : build.word(0), size);
    return operand::one(t, build.binary(token == tk::plus ? op::add : op::sub, pw, s));
  }
  operand other = through_references(value_of_type(right));
  uint32_t qw = other.count != 0 ? other.words[0] : build.word(0);
  if (c.options.evaluating) {
    uint32_t operands[2] = {pw, qw};
    build.effect(op::same, operands);
  }
  uint32_t d = build.binary(op::sub, pw, qw);
  // The byte distance becomes a count of elements: addresses 32 bytes apart with a size of 8 give
  // 4. The division is signed, as the left may be the lower address. Sizes 0 and 1 skip it, which
  // also avoids dividing by zero.
  if (size > 1) d = build.binary(op::divs, d, build.word(size));
  return operand::one(t, d);
}

// Works on whole 64-bit words and then brings the result back to the type's width. Overflow is
// judged on the raw result, so check_overflow has to run before normalize, which would drop the
// bits that show it.
operand emitter::arithmetic(tk token, uint32_t a, uint32_t b, uint32_t type) {
  layout l = shape(type);
  bool real = l.kind == lk::floating, is_signed = l.kind == lk::signed_;
  bool checked_ = !real && c.options.overflow_files != 0 && overflows_checked(type) &&
                  (token == tk::plus || token == tk::minus || token == tk::star || token == tk::slash);
  // The lowest number divided by -1 is the one signed 64-bit division that overflows. The check
  // stands before the division because the machine may fault on it. It passes if either operand
  // differs from that pair.
  if (checked_ && token == tk::slash && is_signed && l.bits == 64) {
    uint32_t c1 = build.binary(op::ne, a, build.word(lowest));
    uint32_t c2 = build.binary(op::ne, b, build.word(~uint64_t(0)));
    build.check(build.binary(op::bor, c1, c2), halts::overflow);
  }
  op kind;
  switch (token) {
    case tk::plus: kind = real ? op::fadd : op::add; break;
    case tk::minus: kind = real ? op::fsub : op::sub; break;
    case tk::star: kind = real ? op::fmul : op::mul; break;
    case tk::slash: kind = real ? op::fdiv : is_signed ? op::divs : op::divu; break;
    case tk::modulo: kind = real ? op::frem : is_signed ? op::rems : op::remu; break;
    case tk::bitand_: kind = op::band; break;
    case tk::bitor_: kind = op::bor; break;
    case tk::bitxor: kind = op::bxor; break;
    case tk::lshift: kind = op::shl; break;
    // A signed right shift copies the sign bit in, so -8 shifted by 1 gives -4; an unsigned one
    // brings in zeros.
    case tk::rshift: kind = is_signed ? op::shrs : op::shru; break;
    default: kind = op::add; break;
  }
  uint32_t r = build.binary(kind, a, b);
  if (checked_) check_overflow(token, a, b, r, type);
  return operand::one(type, normalize(r, type));
}

// Only integers are checked, only outside evaluation, and only in files whose index is below the
// limit. A limit of 5 covers files 0 to 4, and a limit of 0 turns the checks off.
bool emitter::overflows_checked(uint32_t type) {
  if (c.options.overflow_files == 0 || c.options.evaluating) return false;
  layout l = shape(type);
  if (l.kind != lk::signed_ && l.kind != lk::unsigned_) return false;
  return q().current_file() < c.options.overflow_files;
}

void emitter::check_overflow(tk token, uint32_t a, uint32_t b, uint32_t r, uint32_t type) {
  layout l = shape(type);
  bool is_signed = l.kind == lk::signed_;
  uint32_t z = build.word(0);
  auto done = [&](uint32_t ok) { build.check(ok, halts::overflow); };
  // A narrow result is exact in the 64-bit word, so it overflowed if wrapping changes it. For
  // signed 8 bits, 100 + 100 gives 200, which wraps to -56 and halts. The same test catches -128 /
  // -1 and an unsigned 3 - 5.
  if (l.bits < 64) {
    uint32_t w = build.wrap(r, l.bits, is_signed);
    done(build.binary(op::eq, w, r));
    return;
  }
  if (token == tk::plus) {
    if (!is_signed) {
      // An unsigned sum that wrapped is smaller than either operand: the highest number plus 1
      // gives 0, which is below `a`.
      done(build.binary(op::leu, a, r));
      return;
    }
    done(overflow_steps(overflow::sum, a, b, r, z));
    return;
  }
  if (token == tk::minus) {
    if (!is_signed) {
      // An unsigned difference fits exactly when `b` is not above `a`, so the result itself is not
      // needed.
      done(build.binary(op::leu, b, a));
      return;
    }
    done(overflow_steps(overflow::difference, a, b, r, z));
    return;
  }
  // At 64 bits only a signed division can overflow, and arithmetic has already checked it before
  // dividing.
  if (token == tk::slash) return;
  if (!is_signed) {
    // The product is divided by `a` and must give `b` back. Adding `c0` turns a divisor of 0 into
    // 1, and the same flag then passes the check, since 0 times anything fits. For 2^63 times 2
    // the product wraps to 0, the quotient is 0 rather than 2, and the check fails.
    uint32_t c0 = build.binary(op::eq, a, z);
    uint32_t d = build.binary(op::add, a, c0);
    uint32_t quotient = build.binary(op::divu, r, d);
    uint32_t e = build.binary(op::eq, quotient, b);
    done(build.binary(op::bor, c0, e));
    return;
  }
  done(overflow_steps(overflow::product, a, b, r, z));
}

// Turns a table of steps into instructions. A step may read the operands, the result, a constant
// or what an earlier step made, so the order of the steps matters. The last step's value is the
// answer, nonzero when there was no overflow.
uint32_t emitter::overflow_steps(std::span<const overflow::step> steps, uint32_t a, uint32_t b, uint32_t r,
                                 uint32_t zero) {
  // Every value a step reads, by what the table calls it; a constant is made
  // where a step first reads it.
  std::array<uint32_t, static_cast<size_t>(overflow::value::ok) + 1> values;
  values.fill(intermediate::none_id);
  const auto at = [&](overflow::value v) -> uint32_t& { return values[static_cast<size_t>(v)]; };
  at(overflow::value::a) = a;
  at(overflow::value::b) = at(overflow::value::b_in_cell) = b;
  at(overflow::value::r) = r;
  at(overflow::value::zero) = zero;
  const auto read = [&](overflow::value v) {
    // An empty slot is taken for a constant, so a step must not read a value that a later step
    // makes.
    if (at(v) == intermediate::none_id) at(v) = build.word(overflow::constant_of(v));
    return at(v);
  };
  uint32_t made = 0;
  for (const overflow::step& s : steps) {
    // `x` is read in its own statement, so that if both reads make a constant, the first is always
    // emitted first.
    const uint32_t x = read(s.x);
    made = at(s.made) = build.binary(s.kind, x, read(s.y));
  }
  return made;
}

// Keeps the rule that a narrow integer sits in its word already wrapped and extended by its sign,
// and that a real of 32 bits or fewer is rounded to single precision. Comparisons read the whole
// word and rely on this. Other kinds pass unchanged.
uint32_t emitter::normalize(uint32_t v, uint32_t type) {
  layout l = shape(type);
  if (l.kind == lk::floating && l.bits <= 32) return build.unary(op::fsingle, v);
  if ((l.kind == lk::signed_ || l.kind == lk::unsigned_) && l.bits < 64)
    return build.wrap(v, l.bits, l.kind == lk::signed_);
  return v;
}

// Picks the way to compare from the operand types: mixed signs, records with methods, fixed
// arrays, and last a single machine comparison. The type compared in is the one the left side was
// converted to, not the node's own type, which is that of the answer.
operand emitter::comparison(uint32_t node, tk token) {
  uint32_t t = q().type_at(node);
  uint32_t left = q().left_of(node), right = q().right_of(node);
  uint32_t cmp = c.layout_type(q().read_type(q().converted(left)));
  uint32_t own_left = unalias(q().read_type(q().type_at(left)));
  uint32_t own_right = unalias(q().read_type(q().type_at(right)));
  checked& k = q();
  auto is_integer = [&](uint32_t x) {
    uint8_t kind = k.type_kind(x);
    return kind == ty::signed_ || kind == ty::unsigned_ || kind == ty::untyped_int || kind == ty::untyped_uint ||
           kind == ty::untyped_char;
  };
  auto is_untyped = [&](uint32_t x) {
    uint8_t kind = k.type_kind(x);
    return kind == ty::null_type || (kind >= ty::untyped_int && kind <= ty::empty);
  };
  auto is_signed = [&](uint32_t x) {
    uint8_t kind = k.type_kind(x);
    return kind == ty::signed_ || kind == ty::untyped_int;
  };
  // Integers of different signs must be caught before either is converted, since -1 read as
  // unsigned would be above every smaller number. An untyped operand takes the common path, where
  // it is converted to the type compared in.
  if (is_integer(own_left) && is_integer(own_right) && !is_untyped(own_left) && !is_untyped(own_right) &&
      is_signed(own_left) != is_signed(own_right))
    return mixed(node, token);
  uint8_t named = k.named_kind(cmp);
  if (named == dk::struct_type || named == dk::union_type) {
    // Ordering a record needs a method in every case; equality goes to one only if the type has
    // `equals`.
    bool ordering = token != tk::equals && token != tk::noteq;
    if (ordering || k.has_method(unalias(k.read_type(cmp)), word::equals))
      return method_comparison(node, token, cmp);
  }
  if (k.type_kind(cmp) == ty::fixed) {
    operand a = value_as(left, cmp), b = value_as(right, cmp);
    // Arrays are compared through their addresses and layout, and inequality is the inverted
    // answer.
    uint32_t operands[2] = {a.address != 0 ? a.address : build.word(0), b.address != 0 ? b.address : build.word(0)};
    uint32_t r = build.value(op::equal, operands, vt::word, c.layout_of(cmp), 0);
    if (token == tk::noteq) r = build.unary(op::lnot, r);
    return operand::one(t, r);
  }
  operand a = value_as(left, cmp), b = value_as(right, cmp);
  // `a > b` is computed as `b < a`, so only less and less-or-equal instructions are needed. The
  // swap comes after both values are made, so the operands are still evaluated in written order.
  bool swap = token == tk::more || token == tk::moreeq;
  uint32_t aw = a.count != 0 ? a.words[0] : build.word(0), bw = b.count != 0 ? b.words[0] : build.word(0);
  uint32_t x = swap ? bw : aw, y = swap ? aw : bw;
  bool ordering = token != tk::equals && token != tk::noteq;
  if (ordering && k.type_kind(cmp) == ty::pointer && c.options.evaluating) {
    uint32_t operands[2] = {x, y};
    build.effect(op::same, operands);
  }
  layout l = shape(cmp);
  bool real = l.kind == lk::floating, sign = l.kind == lk::signed_;
  op kind;
  switch (token) {
    case tk::equals: kind = real ? op::feq : op::eq; break;
    case tk::noteq: kind = real ? op::fne : op::ne; break;
    case tk::less:
    case tk::more: kind = real ? op::flt : sign ? op::lts : op::ltu; break;
    default: kind = real ? op::fle : sign ? op::les : op::leu; break;
  }
  return operand::one(t, build.binary(kind, x, y));
}

// Compares one signed and one unsigned integer by their true values, without converting either.
// The caller ensures that exactly one side is signed, so looking at the left's type settles both.
operand emitter::mixed(uint32_t node, tk token) {
  uint32_t t = q().type_at(node);
  uint32_t left = q().left_of(node), right = q().right_of(node);
  operand a = through_references(value(left)), b = through_references(value(right));
  uint32_t aw = a.count != 0 ? a.words[0] : build.word(0), bw = b.count != 0 ? b.words[0] : build.word(0);
  uint32_t own_left = unalias(q().read_type(q().type_at(left)));
  uint8_t lk_ = q().type_kind(own_left);
  bool s = lk_ == ty::signed_ || lk_ == ty::untyped_int;
  bool swap = token == tk::more || token == tk::moreeq;
  uint32_t x = swap ? bw : aw, y = swap ? aw : bw;
  // The flag says whether `x`, the first operand of the instruction, is the signed one, so it
  // turns with the swap. For a signed -1 > an unsigned 1, `x` is 1 and `y` is -1, and the
  // unsigned-to-signed test 1 < -1 gives false.
  if (swap) s = !s;
  uint32_t r;
  switch (token) {
    case tk::equals:
    case tk::noteq: {
      bool left_signed = lk_ == ty::signed_ || lk_ == ty::untyped_int;
      // This instruction wants the signed operand first. Equality does not depend on order, so the
      // operands can be placed freely.
      r = build.binary(op::eqsu, left_signed ? aw : bw, left_signed ? bw : aw);
      if (token == tk::noteq) r = build.unary(op::lnot, r);
      break;
    }
    case tk::less:
    case tk::more: r = build.binary(s ? op::ltsu : op::ltus, x, y); break;
    default: r = build.binary(s ? op::lesu : op::leus, x, y); break;
  }
  return operand::one(t, r);
}

// Equality takes the word from `equals` as its answer. Ordering calls `compare` and tests the sign
// of its result against zero, so `compare` answering -1 makes `<` and `<=` true and `>` and `>=`
// false.
operand emitter::method_comparison(uint32_t node, tk token, uint32_t cmp) {
  uint32_t t = q().type_at(node);
  uint32_t left = q().left_of(node), right = q().right_of(node);
  bool equality = token == tk::equals || token == tk::noteq;
  uint32_t name = equality ? word::equals : word::compare;
  uint32_t u = unalias(q().read_type(cmp));
  uint32_t m = pick_method(u, name, true);
  uint32_t v;
  if (m == 0) {
    problem(node, "The operator's method is not found.");
    operand z = zero_value(cmp);
    v = z.count != 0 ? z.words[0] : build.word(0);
  } else {
    uint32_t ft = unalias(c.method_target(m, u).kind);
    uint32_t param = q().part_count(ft) > 1 ? q().part_at(ft, 1) : 0;
    // An operand that is already a reference is passed on as one; otherwise the value is lent to
    // the method for the call.
    operand argument_value = c.is_reference_type(q().type_at(right)) ? convert(value_of_type(right), param)
                                                                       : lent_arg(right, param);
    operand self = c.is_reference_type(q().type_at(left)) ? value_of_type(left)
                                                           : lent_arg(left, q().reference_to(u, false));
    operand r = method_call(m, u, self, std::span<const operand>(&argument_value, 1));
    if (r.address != 0) keep(r);
    v = r.count != 0 ? r.words[0] : build.word(0);
  }
  uint32_t out;
  if (token == tk::equals) {
    out = v;
  } else if (token == tk::noteq) {
    out = build.unary(op::lnot, v);
  } else {
    uint32_t z = build.word(0);
    switch (token) {
      case tk::less: out = build.binary(op::lts, v, z); break;
      case tk::lesseq: out = build.binary(op::les, v, z); break;
      case tk::more: out = build.binary(op::lts, z, v); break;
      default: out = build.binary(op::les, z, v); break;
    }
  }
  return operand::one(t, out);
}

// Gives a short-circuit test as a value. branch_on does the skipping of the right side, and its
// two outcomes assign 1 or 0 to one variable that is read after they join.
operand emitter::logical(uint32_t node) {
  uint32_t t = q().type_at(node);
  uint64_t mark = scope_mark();
  declare_tests(node);
  uint32_t v = build.variable(vt::word);
  uint32_t yes = build.new_block(), no = build.new_block(), join = build.new_block();
  branch_on(node, yes, no);
  // Both blocks can be sealed here, because only branch_on jumps to them.
  build.seal(yes);
  build.seal(no);
  build.switch_to(yes);
  build.assign(v, build.word(1));
  build.jump(join);
  build.switch_to(no);
  build.assign(v, build.word(0));
  build.jump(join);
  build.seal(join);
  build.switch_to(join);
  // The answer is read before the scope of the names declared for the tests ends.
  uint32_t r = build.read(v);
  end_scope(mark);
  return operand::one(t, r);
}

uint32_t emitter::pick_method(uint32_t type, uint32_t name, bool binary_) {
  return c.picked_method(type, name, binary_);
}

// Calls the method an operator is bound to. `right` may be 0, and then only the receiver is
// passed.
operand emitter::method_operator(uint32_t node, uint32_t d, uint32_t left, uint32_t right) {
  uint32_t instance = c.called(node);
  uint32_t ft = q().decl_type(d);
  uint32_t trait = trait_of(d);
  // A trait's method without a chosen instance has a type written in the trait's terms. It is
  // rewritten for the receiver's type, so that the parameter types read below are the real ones.
  // The declaration is resolved before its type is read.
  if (trait != 0 && instance == 0) {
    uint32_t receiver_type = unalias(q().reached(q().type_at(left)));
    q().resolve(d);
    ft = q().trait_in_terms(q().decl_type(d), q().decl_owner(d), q().trait_reached(d, receiver_type), receiver_type);
  }
  ft = unalias(ft);
  std::vector<operand> list;
  uint32_t n = q().part_count(ft);
  list.push_back(receiver(left, n > 0 ? q().part_at(ft, 0) : 0, d));
  if (right != 0 && n > 1) list.push_back(argument(right, q().part_at(ft, 1)));
  operand r = call_gathered(d, instance, trait, ft, left, list);
  if (r.address != 0) keep(r);
  return r;
}

// ---- Conversions with `as` ----

namespace {

bool integer_layout(lk k) { return k == lk::signed_ || k == lk::unsigned_; }

}  // namespace

// A C function's address converts like a pointer.
bool emitter::pointer_like(uint32_t type) {
  uint32_t t = unalias(type);
  if (q().type_kind(t) == ty::pointer) return true;
  if (q().type_kind(t) != ty::named) return false;
  uint32_t cfn = q().std_decl(word::cfn);
  return cfn != 0 && q().type_first(t) == cfn;
}

// The cases run from special to general, and their order matters: enums and addresses are settled
// before the numeric path, which would otherwise take an enum source for a plain number. What no
// case claims goes to convert.
operand emitter::cast(uint32_t node) {
  uint32_t t = q().type_at(node);
  uint32_t tl = c.layout_type(t);
  operand v = value(q().left_of(node));
  // A reference is read through unless the target is itself a reference or an address, where the
  // reference's own word is what is wanted.
  if (c.is_reference_type(v.kind) && !pointer_like(tl) && !c.is_reference_type(t)) v = through_references(v);
  uint32_t s = c.layout_type(v.kind);
  checked& k = q();
  if (k.named_kind(tl) == dk::enum_type) {
    uint32_t stripped = q().strip(s);
    // A value already of the enum's own type needs no membership check and goes on to the cases
    // below.
    if (stripped != q().strip(tl)) return check_member(v, s, t);
  }
  auto word_of = [&](const operand& o) {
    if (o.address != 0) return build.load(access::i64, o.address, 0);
    return o.count != 0 ? o.words[0] : build.word(0);
  };
  if (pointer_like(tl) && k.type_kind(s) == ty::reference) return operand::one(t, word_of(v));
  if (pointer_like(tl) || pointer_like(s)) {
    // An address has no number while compiling.
    if (c.options.evaluating && !pointer_like(tl) && !build.ended()) build.trap(halts::not_constant);
    return operand::one(t, word_of(v));
  }
  uint8_t sk = k.type_kind(s), gk = k.type_kind(tl);
  // Integers, reals and booleans, typed or untyped.
  auto numeric_kind = [](uint8_t kind) { return kind >= ty::boolean && kind <= ty::untyped_bool; };
  bool scalar_source = numeric_kind(sk) || k.named_kind(s) == dk::enum_type;
  if (scalar_source && numeric_kind(gk)) {
    uint32_t w = word_of(v);
    layout from = shape(s);
    // A boolean target tests the source against zero at full width. Going through an integer would
    // turn 0.5 into 0 and so into false, and keeping only the low bits would do the same to 256.
    if (shape(tl).kind == lk::boolean && from.kind != lk::boolean) {
      uint32_t r = from.kind == lk::floating ? build.binary(op::fne, w, build.real(0))
                                            : build.binary(op::ne, w, build.word(0));
      return operand::one(t, r);
    }
    return operand::one(t, numeric(w, s, tl));
  }
  return convert(v, t);
}

// A real converted to a narrow integer stops at the integer's bounds, as a
// value known while checking does, so that both ways give one number.
uint32_t emitter::saturate(uint32_t v, uint32_t bits, bool signed_) {
  // `bits` must be from 1 to 63, since a shift by 64 is undefined. For 8 bits the top is 127
  // signed and 255 unsigned.
  uint64_t high = signed_ ? (uint64_t(1) << (bits - 1)) - 1 : (uint64_t(1) << bits) - 1;
  uint32_t top = build.word(high);
  uint32_t over[3] = {build.binary(signed_ ? op::lts : op::ltu, top, v), top, v};
  v = build.value(op::select, over, vt::word);
  if (!signed_) return v;
  // Inverting the top gives the bottom in two's complement: 127 becomes -128. The second select
  // works on the result of the first, so 300 ends as 127 and -300 as -128.
  uint32_t bottom = build.word(~high);
  uint32_t under[3] = {build.binary(op::lts, v, bottom), bottom, v};
  return build.value(op::select, under, vt::word);
}

// Converts a number between layouts. The source's sign picks how an integer becomes a real, and
// the target's sign picks how a real becomes an integer.
uint32_t emitter::numeric(uint32_t v, uint32_t from, uint32_t to) {
  layout f = shape(from), g = shape(to);
  if (g.kind == lk::floating) {
    if (f.kind != lk::floating) v = build.unary(f.kind == lk::signed_ ? op::itof : op::utof, v);
    if (g.bits <= 32) v = build.unary(op::fsingle, v);
    return v;
  }
  if (f.kind == lk::floating) {
    v = build.unary(g.kind == lk::signed_ ? op::ftoi : op::ftou, v);
    if (integer_layout(g.kind) && g.bits < 64) v = saturate(v, g.bits, g.kind == lk::signed_);
  }
  // An integer source is cut to the target's width, so 300 becomes 44 in unsigned 8 bits. A real
  // has been brought within bounds by then and is not changed by the wrap.
  if (integer_layout(g.kind) && g.bits < 64) v = build.wrap(v, g.bits, g.kind == lk::signed_);
  if (g.kind == lk::boolean) v = build.binary(op::ne, v, build.word(0));
  return v;
}

// Converts a number to an enum and, where checks are on, halts unless it equals a member. Members
// are gathered into runs of neighbouring values, so a dense enum costs one range test instead of
// one test per member.
operand emitter::check_member(const operand& value, uint32_t from, uint32_t type) {
  uint32_t v = value.address != 0 ? build.load(access::i64, value.address, 0)
                                  : (value.count != 0 ? value.words[0] : build.word(0));
  bool signed_source = shape(from).kind == lk::signed_;
  uint32_t w = numeric(v, from, signed_source ? bt::int64 : bt::uint64);
  if (checking()) {
    // Flipping the top bit makes unsigned order match signed order. Negative members then sort
    // before zero, and -1 and 0 stay neighbours.
    uint64_t bias = signed_source ? uint64_t(1) << 63 : 0;
    std::vector<uint64_t> values;
    uint32_t e = unalias(c.layout_type(type));
    for (uint32_t member : q().decl_children(q().type_first(e))) {
      uint32_t id = q().decl_known(member);
      if (id == 0) continue;
      constant m = q().known_at(id).value;
      // Members the source type cannot hold are left out, as their bit patterns would match other
      // numbers: -1 has the same bits as the highest unsigned number.
      if (m.negative && !signed_source) continue;
      if (signed_source && !m.negative && !m.floating && m.word > 0x7FFFFFFFFFFFFFFFull) continue;
      uint64_t bits = m.floating ? 0 : m.word;
      // A negative constant carries its magnitude, so it is turned into two's complement here.
      if (m.negative) bits = ~bits + 1;
      values.push_back(bits ^ bias);
    }
    std::sort(values.begin(), values.end());
    uint32_t acc = build.word(0);
    // Each pass takes one run; equal values join it as well. Members 1, 2, 3 and 7 give the runs 1
    // to 3 and 7 to 7.
    for (size_t i = 0; i < values.size();) {
      size_t j = i;
      while (j + 1 < values.size() && values[j + 1] - values[j] <= 1) ++j;
      uint64_t lo = values[i], hi = values[j];
      // One unsigned comparison tests both bounds, because a value below the run wraps to a huge
      // number. For the run 1 to 3, 2 gives 1 <= 2 and is inside, while 0 wraps and is outside.
      // The bias is taken off the lower bound, as `w` never had it.
      uint32_t d = build.binary(op::sub, w, build.word(lo ^ bias));
      uint32_t inside = build.binary(op::leu, d, build.word(hi - lo));
      acc = build.binary(op::bor, acc, inside);
      i = j + 1;
    }
    // With no members `acc` stays 0, so every value halts.
    build.check(acc, halts::not_member);
  }
  return operand::one(type, numeric(v, from, type));
}

}  // namespace compiler
