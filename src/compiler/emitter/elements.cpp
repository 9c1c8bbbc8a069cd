// `hash` and `equals` of fixed arrays, as loops over the elements in
// memory: nested arrays loop again, elements with their own method call it,
// numbers use the builtin methods.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Multiplier of the mixing step in `hash_run`; changing it or the shift changes the hash of every
// run that is not empty.
constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t mix_shift = 29;

}  // namespace

// `index` is a builder value, not a number known here, so the offset is computed at run time as
// index times element size.
location emitter::element_at(uint32_t address, uint32_t index, uint32_t element) {
  location place;
  place.kind = element;
  place.address = build.binary(op::add, address, scaled(index, shape(element).size));
  return place;
}

// The element's own method `name` when its type has one, else the builtin
// method of numbers; `y` is the other element, or null for `hash`.
uint32_t emitter::element_method(uint32_t name, uint32_t result_type, const location& x, const location* y) {
  uint32_t e = unalias(x.kind);
  if (uint32_t m = q().find_member_of(e, name)) {
    // An element's own method takes its operands by reference, so nothing is loaded; the builtin
    // methods below get loaded values.
    uint32_t rt = q().reference_to(x.kind, false);
    operand other = y ? reference_to(rt, *y) : operand{};
    operand r = method_call(m, e, reference_to(rt, x), std::span<const operand>(&other, y ? 1 : 0));
    return r.count != 0 ? r.words[0] : build.word(0);
  }
  operand self = load(x);
  operand r = builtin_method(name, self, y ? load(*y) : operand{}, result_type);
  return r.words[0];
}

// An array inside an array recurses while compiling, which nests one loop in another in the code
// produced.
uint32_t emitter::hash_of_element(const location& x) {
  uint32_t e = unalias(x.kind);
  if (q().type_kind(e) == ty::fixed) return hash_elements(address_of(x), e);
  return element_method(word::hash, bt::uint64, x, nullptr);
}

uint32_t emitter::equal_element(const location& x, const location& y) {
  uint32_t e = unalias(x.kind);
  if (q().type_kind(e) == ty::fixed) {
    // Computed in a statement of its own because C++ leaves the order of arguments open, and both
    // calls append code; this fixes which comes first.
    uint32_t right = address_of(y);
    return equal_elements(address_of(x), right, e);
  }
  return element_method(word::equals, bt::boolean, x, &y);
}

uint32_t emitter::compare_element(const location& x, const location& y) {
  return element_method(word::compare, bt::int64, x, &y);
}

uint32_t emitter::hash_elements(uint32_t address, uint32_t type) {
  uint32_t u = unalias(type);
  return hash_run(address, q().type_first(u), shape(u).count, 0);
}

uint32_t emitter::equal_elements(uint32_t a, uint32_t b, uint32_t type) {
  uint32_t u = unalias(type);
  return equal_run(a, b, q().type_first(u), shape(u).count, 0);
}

// A `count` of 0 means that the length is the constant `n`; otherwise it is the builder value
// holding the length. The hash starts from the length, and each element is xored in, multiplied
// and folded, so both length and order affect it. An empty run hashes to 0.
uint32_t emitter::hash_run(uint32_t address, uint32_t element, uint64_t n, uint32_t count) {
  uint32_t h = build.variable(vt::word), i = build.variable(vt::word);
  build.assign(h, count != 0 ? count : build.word(n));
  build.assign(i, build.word(0));
  uint32_t head = build.new_block(), body = build.new_block(), exit = build.new_block();
  uint32_t at = count != 0 ? count_below(i, count, head, body, exit) : count_up(i, n, head, body, exit);
  uint32_t e = hash_of_element(element_at(address, at, element));
  uint32_t x = build.binary(op::bxor, build.read(h), e);
  uint32_t y = build.binary(op::mul, x, build.word(golden));
  // Folds the high bits of the product into the low ones, which a multiplication alone never does.
  build.assign(h, build.binary(op::bxor, y, build.binary(op::shru, y, build.word(mix_shift))));
  count_on(i, head, exit);
  return build.read(h);
}

// The result starts at 1 and only an unequal pair sets it to 0, so two empty runs are equal. Both
// runs are taken to have the same length; callers with lengths of their own compare those first.
uint32_t emitter::equal_run(uint32_t a, uint32_t b, uint32_t element, uint64_t n, uint32_t count) {
  uint32_t r = build.variable(vt::word), i = build.variable(vt::word);
  build.assign(r, build.word(1));
  build.assign(i, build.word(0));
  uint32_t head = build.new_block(), body = build.new_block(), unequal = build.new_block(), equal = build.new_block(),
           exit = build.new_block();
  uint32_t at = count != 0 ? count_below(i, count, head, body, exit) : count_up(i, n, head, body, exit);
  location right = element_at(b, at, element);
  uint32_t same = equal_element(element_at(a, at, element), right);
  build.branch(same, equal, unequal);
  build.seal(unequal);
  build.seal(equal);
  build.switch_to(unequal);
  // The first unequal pair ends the loop.
  build.assign(r, build.word(0));
  // Added before `count_on` ends the loop, so `exit` has this edge when `r` is read there.
  build.jump(exit);
  build.switch_to(equal);
  count_on(i, head, exit);
  return build.read(r);
}

// Compares elements up to the smaller count, so neither run is read past its end, and uses the
// counts only when all those pairs are equal.
uint32_t emitter::compare_run(uint32_t a, uint32_t b, uint32_t element, uint32_t a_count, uint32_t b_count) {
  uint32_t r = build.variable(vt::word), i = build.variable(vt::word);
  build.assign(i, build.word(0));
  uint32_t shorter = build.binary(op::ltu, a_count, b_count);
  uint32_t picked[3] = {shorter, a_count, b_count};
  // Picks `a_count` when it is the smaller one, else `b_count`.
  uint32_t n = build.value(op::select, picked, vt::word);
  uint32_t head = build.new_block(), body = build.new_block(), differ = build.new_block(), same = build.new_block(),
           prefix = build.new_block(), exit = build.new_block();
  // Running out of elements leads to `prefix`, not `exit`, since the lengths still have to be
  // compared.
  uint32_t at = count_below(i, n, head, body, prefix);
  location right = element_at(b, at, element);
  uint32_t order = compare_element(element_at(a, at, element), right);
  build.branch(build.binary(op::ne, order, build.word(0)), differ, same);
  build.seal(differ);
  build.seal(same);
  build.switch_to(differ);
  // The first pair that differs decides.
  build.assign(r, order);
  build.jump(exit);
  build.switch_to(same);
  count_on(i, head, prefix);
  // One is the start of the other: the shorter comes first.
  build.assign(r, build.binary(op::sub, build.binary(op::ltu, b_count, a_count), shorter));
  build.jump(exit);
  // Both ways in, from `differ` and from `prefix`, exist by now.
  build.seal(exit);
  build.switch_to(exit);
  return build.read(r);
}

}  // namespace compiler
