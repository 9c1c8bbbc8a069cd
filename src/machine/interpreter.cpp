// The interpreter loop: opcodes dispatched through one table of labels,
// calls and returns made on the machine's own stack (never the host's), and
// the runtime operations handed to `slow_op`.
#include <cstring>

#include "machine/machine.h"
#include "machine/opcodes.h"
#include "compiler/intermediate/words.h"
#include "platform/platform.h"

namespace machine {

namespace words = compiler::intermediate::words;

namespace {

inline constexpr uint32_t wrap_opcode = static_cast<uint32_t>(bc::wrap);

template <class T>
T read_at(uint64_t address) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), sizeof v);
  return v;
}

template <class T>
void write_at(uint64_t address, T v) {
  std::memcpy(reinterpret_cast<void*>(address), &v, sizeof v);
}

// The width of a runtime operation, out of the loop: its lookup would
// otherwise take registers from the inline operations.
[[gnu::noinline]] uint64_t width_after_slow(const uint32_t* pc) { return op_width(pc); }

float narrow_f32(uint64_t bits) { return static_cast<float>(words::as_real(bits)); }

// The value of the `konst` at k: its two words, low first, are the 64-bit
// word in one load.
[[gnu::always_inline]] inline uint64_t konst_value(const uint32_t* k) {
  return read_at<uint64_t>(reinterpret_cast<uint64_t>(k + 2));
}

// The offset an element reach's scaling step makes of the index: the size
// the copy's opcode word holds above its low byte.
[[gnu::always_inline]] inline uint64_t element_offset(const uint32_t* pc, uint64_t index) { return index * (pc[0] >> 8); }
// The cell of the base its `add` at pc[8] adds, which the copy puts first.
[[gnu::always_inline]] inline uint32_t element_base(const uint32_t* pc) { return pc[10]; }

// The handlers of the fused overflow tests compute the tables' steps one by
// one as these rows say: a change of a table is a change of its handler.
struct computed {
  bc opcode;
  compiler::overflow::value made, x, y;
};
constexpr bool computes(std::span<const compiler::overflow::step> steps, std::span<const computed> rows) {
  if (steps.size() != rows.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i)
    if (steps[i].opcode != rows[i].opcode || steps[i].made != rows[i].made || steps[i].x != rows[i].x ||
        steps[i].y != rows[i].y)
      return false;
  return true;
}
namespace checked_steps {
using enum compiler::overflow::value;
// `op_product_tested`.
inline constexpr computed product[] = {
    {bc::eq, c0, a, zero}, {bc::eq, c1, a, ones},  {bc::add, d0, a, c0},  {bc::shl_k, s, c1, one},
    {bc::add, d, d0, s},   {bc::divs, q, r, d},    {bc::eq, e, q, b},     {bc::ne, nb, b_in_cell, lowest},
    {bc::band, g, c1, nb}, {bc::eq, na, c1, zero}, {bc::band, h, na, e}, {bc::bor, k, g, h},
    {bc::bor, ok, c0, k}};
// `op_sum_tested`, `op_sum_k_tested` and `sum_test`, and the shape `op_bxor` looks for.
inline constexpr computed sum[] = {
    {bc::bxor, x1, a, r}, {bc::bxor, x2, b, r}, {bc::band, y, x1, x2}, {bc::les, ok, zero, y}};
// `op_difference_tested` and `sum_test`.
inline constexpr computed difference[] = {
    {bc::bxor, x1, a, b}, {bc::bxor, x2, a, r}, {bc::band, y, x1, x2}, {bc::les, ok, zero, y}};
}  // namespace checked_steps
static_assert(computes(compiler::overflow::product, checked_steps::product) &&
              computes(compiler::overflow::sum, checked_steps::sum) &&
              computes(compiler::overflow::difference, checked_steps::difference));

}  // namespace

// Calls run this inline; other callers go through `enter`.
[[gnu::always_inline]] static inline bool enter_frame(interpreter& m, uint32_t function, const routine& r, uint64_t* fp,
                                                      uint64_t back, uint64_t site, uint64_t results_at, uint64_t dst) {
  if (r.cells < r.zeroed) [[unlikely]]
    std::memset(reinterpret_cast<uint8_t*>(fp) + r.cells, 0, r.zeroed - r.cells);
  // Marks an earlier frame left at these addresses are not this frame's.
  if (m.framed_unwritten) [[unlikely]]
    m.wrote(reinterpret_cast<uint64_t>(fp), r.frame);
  if (!m.calls.append({function, fp, back, site, results_at, dst})) [[unlikely]]
    return false;
  m.top = fp + r.frame / 8;
  return true;
}

bool interpreter::enter(uint32_t function, const routine& r, uint64_t* fp, uint64_t back, uint64_t site,
                        uint64_t results_at, uint64_t dst) {
  return enter_frame(*this, function, r, fp, back, site, results_at, dst);
}

uint64_t interpreter::pass(const routine& r, uint64_t* fp, const uint64_t* caller, const uint32_t* code, uint64_t at,
                           uint64_t first, uint32_t skip) {
  // The argument count sits just before the first argument word; no slot
  // reads past it.
  uint64_t n = code[at - 1];
  uint64_t idx = first;
  for (uint32_t p = skip; p < r.count; ++p) {
    const param_slot& slot = params[r.params + p];
    if (slot.memory) {
      if (idx >= n) break;
      uint64_t from = caller[code[at + idx]];
      // While evaluating, memory the machine did not give is not read.
      if (from >= null_limit && (!options.evaluating || inside(from, slot.size)))
        std::memcpy(reinterpret_cast<uint8_t*>(fp) + slot.offset, reinterpret_cast<const void*>(from), slot.size);
      idx += 1;
    } else {
      for (uint32_t w = 0; w < slot.words && idx + w < n; ++w) fp[slot.offset / 8 + w] = caller[code[at + idx + w]];
      idx += slot.words;
    }
  }
  return idx;
}

void interpreter::leave(uint64_t base) {
  calls.used -= 1;
  if (base == 0) {
    top = stack;
  } else {
    const call_record& below = calls.data[base - 1];
    top = below.fp + routines[below.function].frame / 8;
  }
}

// Another strand stopped the program: this one ends without a trace.
halt interpreter::stopped(halt h, uint64_t pc) {
  if (h == halt::elsewhere) {
    // What this strand's frames hold when the program exited is not lost.
    if (options.checks && threads && threads->stop == halt::exited) keep_frames();
    calls.used = 0;
    depth = 0;
    top = stack;
    return h;
  }
  // The program ends: the room kept back lets the tool make its report.
  if (h == halt::out_of_memory) heap.spend_reserve();
  record(pc);
  return h;
}

halt interpreter::spent() {
  if (options.evaluating) {
    if (budget == 0) return halt::evaluation_limit;
    budget -= 1;
    return halt::none;
  }
  if (options.steps != 0) {
    if (budget == 0) return halt::step_limit;
    budget -= 1;
  }
  if (!threads) return halt::none;
  if (--countdown != 0) return halt::none;
  countdown = turn_steps;
  if (threads->stopped) return halt::elsewhere;
  // Nobody else waits for the turn.
  if (threads->next.load() - threads->serving.load() <= 1) return halt::none;
  machine::strand* own = strand;
  pause(*own);
  return resume(*own);
}

halt interpreter::execute(uint64_t base) {
  const call_record& entry = calls.data[calls.used - 1];
  uint32_t function = entry.function;
  const routine* rt = &routines[function];
  const uint32_t* code = rt->code;
  uint64_t* fp = entry.fp;
  const uint32_t* pc = code;
  bool steps = stepping();
  // While evaluating, every access stays inside memory the machine gave.
  const bool guarded = options.evaluating;
  halt h = halt::none;
  // Nothing adds routines while code runs.
  const routine* const all = routines.data();
  const uint64_t routine_count = routines.size();
  const uintptr_t stack_limit = reinterpret_cast<uintptr_t>(stack_end);
  const bool native = jit_on;
  if (native) {
    const uint64_t entry_code = native_of(function);
    if (entry_code != 0) {
      const uint32_t s = run_native(entry_code, fp);
      if (s == 0) {
        leave(base);
        return halt::none;
      }
      if (s != jit_not_started) return stopped(halt_numbered(s), jit_origin);
    }
  }

#define QUOREL_LABEL_inline_(member) &&op_##member
  // The runtime operations named here have a handler of their own, which
  // answers their common cases and hands the rest to `slow`; every other
  // one goes to `slow` at once.
#define QUOREL_OWN_reach ~, &&op_reach
#define QUOREL_OWN_watch_read ~, &&op_watch
#define QUOREL_OWN_watch_write ~, &&op_watch
#define QUOREL_SECOND(first, second, ...) second
#define QUOREL_PICK(...) QUOREL_SECOND(__VA_ARGS__)
#define QUOREL_LABEL_runtime(member) QUOREL_PICK(QUOREL_OWN_##member, &&slow, ~)
#define QUOREL_BC_LABEL(member, length, roles, where, jit, traits) QUOREL_LABEL_##where(member),
#define QUOREL_FUSED_LABEL(member, where) QUOREL_LABEL_##where(member),
  // Every low byte has an entry: the opcodes, the runtime operations'
  // handler for the bytes neither an opcode nor a fused word has, then the
  // fused words. Code with a word in an opcode's place that is no opcode
  // runs from a copy in which that word is `fused::no_opcode`
  // (`look_at_code`), so no opcode word needs its range checked here, and
  // the fused words come only from the copies.
#define QUOREL_SLOW4 &&slow, &&slow, &&slow, &&slow,
#define QUOREL_SLOW16 QUOREL_SLOW4 QUOREL_SLOW4 QUOREL_SLOW4 QUOREL_SLOW4
  static void* const table[] = {
      QUOREL_BYTECODES(QUOREL_BC_LABEL)
      QUOREL_SLOW16 QUOREL_SLOW16 QUOREL_SLOW16 QUOREL_SLOW16 QUOREL_SLOW16 QUOREL_SLOW16
      QUOREL_FUSED(QUOREL_FUSED_LABEL)};
#undef QUOREL_SLOW16
#undef QUOREL_SLOW4
  // As many spare bytes as there are neither opcodes nor fused words.
  static_assert(sizeof table / sizeof table[0] == dispatched);
#undef QUOREL_FUSED_LABEL
#undef QUOREL_BC_LABEL
#undef QUOREL_LABEL_runtime
#undef QUOREL_PICK
#undef QUOREL_SECOND
#undef QUOREL_OWN_watch_write
#undef QUOREL_OWN_watch_read
#undef QUOREL_OWN_reach
#undef QUOREL_LABEL_inline_

#define NEXT                                          \
  do {                                                \
    goto* table[static_cast<uint8_t>(*pc)];           \
  } while (0)
#define C(k) fp[pc[k]]
#define K(k) bc_constant(pc[k])
#define HALT(what)                                                  \
  do {                                                              \
    return stopped((what), static_cast<uint64_t>(pc - code));       \
  } while (0)
#define STEP                                                        \
  do {                                                              \
    if (steps) [[unlikely]] {                                       \
      h = spent();                                                  \
      if (h != halt::none) HALT(h);                                 \
    }                                                               \
  } while (0)
#define BINARY(name, expr)  \
  op_##name : {             \
    uint64_t a = C(2);      \
    uint64_t b = C(3);      \
    C(1) = (expr);          \
    pc += 4;                \
    NEXT;                   \
  }
// Arithmetic on a narrow integer is followed by the `wrap` of its result:
// the wrap is done on the value at hand, so that it is not read back from
// the cell just written.
#define NARROWED(name, second, expr)                   \
  op_##name : {                                        \
    uint64_t a = C(2);                                 \
    uint64_t b = (second);                             \
    uint64_t v = (expr);                               \
    uint32_t to = pc[1];                               \
    fp[to] = v;                                        \
    pc += 4;                                           \
    if (*pc == wrap_opcode && pc[2] == to) {           \
      fp[pc[1]] = words::wrap(v, pc[3], pc[4]);        \
      pc += 5;                                         \
    }                                                  \
    NEXT;                                              \
  }
// A real comparison, for which no compare-and-jump exists, goes straight
// on to the jump that tests it, as the table would, through a branch that
// predicts better than the table's jump.
#define COMPARED(name, expr)                                            \
  op_##name : {                                                         \
    uint64_t a = C(2);                                                  \
    uint64_t b = C(3);                                                  \
    C(1) = (expr);                                                      \
    pc += 4;                                                            \
    if (*pc == word(bc::jump_zero)) goto op_jump_zero;                  \
    if (*pc == word(bc::jump_if)) goto op_jump_if;                      \
    NEXT;                                                               \
  }
#define UNARY(name, expr) \
  op_##name : {           \
    uint64_t a = C(2);    \
    C(1) = (expr);        \
    pc += 3;              \
    NEXT;                 \
  }
// An access through the address that faults is reported at this instruction.
#define ADDRESS(k)                          \
  uint64_t address = C(k);                  \
  if (address < null_limit) [[unlikely]]    \
    HALT(halt::null_reference);             \
  fault_at = pc;
#define GUARD(at, bytes)                                  \
  do {                                                    \
    if (guarded) [[unlikely]] {                           \
      if (!inside((at), (bytes))) HALT(halt::not_constant); \
    }                                                     \
  } while (0)
#define LOAD(name, type, widen)                        \
  op_##name : {                                        \
    ADDRESS(2);                                        \
    GUARD(address + pc[3], sizeof(type));              \
    C(1) = widen(read_at<type>(address + pc[3]));      \
    pc += 4;                                           \
    NEXT;                                              \
  }
#define STORE(name, type, narrow)                               \
  op_##name : {                                                 \
    ADDRESS(1);                                                 \
    GUARD(address + pc[2], sizeof(type));                       \
    write_at<type>(address + pc[2], narrow(C(3)));              \
    pc += 4;                                                    \
    NEXT;                                                       \
  }
#define STORE_K(name, type)                                                 \
  op_##name : {                                                             \
    ADDRESS(1);                                                             \
    GUARD(address + pc[2], sizeof(type));                                   \
    write_at<type>(address + pc[2], static_cast<type>(pc[3]));              \
    pc += 4;                                                                \
    NEXT;                                                                   \
  }
#define JUMP_IF(name, test)                         \
  op_##name : {                                     \
    STEP;                                           \
    uint64_t a = C(1);                              \
    uint64_t b = C(2);                              \
    pc = (test) ? code + pc[3] : pc + 4;            \
    NEXT;                                           \
  }
#define JUMP_IF_K(name, test)                       \
  op_##name : {                                     \
    STEP;                                           \
    uint64_t a = C(1);                              \
    uint64_t b = K(2);                              \
    pc = (test) ? code + pc[3] : pc + 4;            \
    NEXT;                                           \
  }

  NEXT;

  // Constants come in runs where a function begins.
op_konst:
  C(1) = konst_value(pc);
  pc += 4;
  if (*pc == word(bc::konst)) goto op_konst;
  NEXT;
  // Moves come in runs, often ended by the move that jumps.
op_move:
  C(1) = C(2);
  pc += 3;
  if (*pc == word(bc::move)) goto op_move;
  if (*pc == word(bc::move_jump)) goto op_move_jump;
  NEXT;
  NARROWED(add, C(3), a + b)
  NARROWED(sub, C(3), a - b)
  NARROWED(mul, C(3), a * b)
  // A checked 64-bit signed product followed by its overflow test, as
  // `product_test_at` found it when the code was copied: the values the
  // test passes from step to step are kept at hand, the quotient of the
  // product by its operand known without dividing when the product did not
  // overflow, and the cells the steps write are written in their order
  // afterwards, where anything reads them. No step reads a cell an earlier
  // one writes but through the values at hand.
op_product_tested : {
  const product_shape& t = products[*pc >> 8];
  const uint64_t a = C(2), b = C(3), r = a * b;
  C(1) = r;
#define QUOREL_OTHER(i) ((fp[t.other[i]] & t.keep[i]) | t.value[i])
  const uint64_t c0 = a == QUOREL_OTHER(0);
  const uint64_t c1 = a == QUOREL_OTHER(1);
  const uint64_t d0 = a + c0;
  const uint64_t s = words::shl(c1, bc_constant(t.shift));
  const uint64_t d = d0 + s;
  if (d == 0) [[unlikely]] {
    pc += t.quotient_at;
    HALT(halt::division);
  }
  int64_t product = 0;
  const uint64_t quotient = d == 1 ? r
                            : d == a && !__builtin_mul_overflow(words::as_signed(a), words::as_signed(b), &product)
                                ? b
                                : words::divs(r, d);
  const uint64_t e = quotient == b;
  const uint64_t nb = QUOREL_OTHER(2) != QUOREL_OTHER(3);
  const uint64_t g = c1 & nb;
  const uint64_t na = c1 == QUOREL_OTHER(4);
  const uint64_t h = na & e;
  const uint64_t k = g | h;
  const uint64_t ok = c0 | k;
#undef QUOREL_OTHER
  if (t.keeps) {
    const uint64_t made[] = {c0, c1, d0, s, d, quotient, e, nb, g, na, h, k, ok};
    for (uint32_t i = 0; i < std::size(made); ++i) fp[t.made[i]] = made[i];
  }
  for (uint32_t i = 0; i < t.konsts; ++i) fp[t.konst_cell[i]] = t.konst_value[i];
  pc += t.check_at;
  if (ok == 0) HALT(halt_of(pc[2]));
  pc += 3;
  NEXT;
}
  // A checked sum or difference followed by its overflow test, as
  // `sum_test_at` found it: the sum and the constants are written, then the
  // test runs as the one a `bxor` finds; where the test's own cells are
  // read nowhere after it, on the values at hand, leaving them unwritten.
  {
    uint64_t made;
#define QUOREL_LEAN_SUM(y)                                                     \
  do {                                                                         \
    fp[pc[1]] = made;                                                          \
    const uint32_t* n = pc + 4;                                                \
    for (uint32_t k = (*pc >> 8) - 1; k != 0; --k, n += 4)                     \
      fp[n[1]] = konst_value(n);                                               \
    const uint64_t ok = words::as_signed(fp[n[14]]) <= words::as_signed(y);    \
    pc = n + 16;                                                               \
    if (ok == 0) HALT(halt_of(pc[2]));                                         \
    pc += 3;                                                                   \
    NEXT;                                                                      \
  } while (0)
  op_sum_tested : {
    const uint64_t a = C(2), b = C(3);
    made = a + b;
    if (*pc >> 8) QUOREL_LEAN_SUM((a ^ made) & (b ^ made));
    goto sum_made;
  }
  op_sum_k_tested : {
    const uint64_t a = C(2);
    made = a + K(3);
    if (*pc >> 8) QUOREL_LEAN_SUM((a ^ made) & (fp[n[6]] ^ made));
    goto sum_made;
  }
  op_difference_tested : {
    const uint64_t a = C(2), b = C(3);
    made = a - b;
    if (*pc >> 8) QUOREL_LEAN_SUM((a ^ b) & (a ^ made));
    goto sum_made;
  }
#undef QUOREL_LEAN_SUM
  sum_made : {
    const uint32_t made_in = pc[1];
    fp[made_in] = made;
    const uint32_t* n = pc + 4;
    while (*n == word(bc::konst)) {
      fp[n[1]] = konst_value(n);
      n += 4;
    }
    pc = n;
    goto sum_test;
  }
  }
  BINARY(band, a & b)
  BINARY(bor, a | b)
  // The overflow test of a checked 64-bit signed sum or difference is two
  // `bxor`s, a `band`, a `les` and a `check`: done here in one go, its
  // values kept at hand rather than read back from the cells just written,
  // where the cells show that is the same.
op_bxor : {
  const uint32_t* n = pc + 4;
  if (!(n[0] == word(bc::bxor) && n[4] == word(bc::band) && n[8] == word(bc::les) && n[12] == word(bc::check) &&
        n[2] != pc[1] && n[3] != pc[1] && n[1] != pc[1] && n[6] == pc[1] && n[7] == n[1] && n[11] == n[5] &&
        n[13] == n[9])) {
    C(1) = C(2) ^ C(3);
    pc = n;
    NEXT;
  }
}
  // The test itself, its shape known, at its first `bxor`.
sum_test : {
  const uint32_t* n = pc + 4;
  const uint64_t x1 = C(2) ^ C(3), x2 = fp[n[2]] ^ fp[n[3]], y = x1 & x2;
  C(1) = x1;
  fp[n[1]] = x2;
  fp[n[5]] = y;
  const uint64_t ok = words::as_signed(fp[n[10]]) <= words::as_signed(y);
  fp[n[9]] = ok;
  pc = n + 12;
  if (ok == 0) HALT(halt_of(pc[2]));
  pc += 3;
  NEXT;
}
op_divs:
op_divu:
op_rems:
op_remu : {
  uint64_t a = C(2), b = C(3);
  if (b == 0) HALT(halt::division);
  switch (bc(*pc)) {
    // Words that fit 32 bits divide as 32-bit words, which the processor
    // does in fewer cycles.
    case bc::divs: C(1) = ((a | b) >> 32) == 0 ? uint32_t(a) / uint32_t(b) : words::divs(a, b); break;
    case bc::divu: C(1) = a / b; break;
    case bc::rems: C(1) = words::rems(a, b); break;
    default: C(1) = a % b; break;
  }
  pc += 4;
  NEXT;
}
  // The divisor is the constant of the two words after the dividend.
op_divs_k:
op_divu_k:
op_rems_k:
op_remu_k : {
  uint64_t a = C(2), b = uint64_t(pc[3]) | uint64_t(pc[4]) << 32;
  if (b == 0) HALT(halt::division);
  // As for a divisor in a cell, words that fit 32 bits divide as 32-bit
  // words, the same for every sign there.
  const bool narrow = ((a | b) >> 32) == 0;
  switch (bc(*pc)) {
    case bc::divs_k: C(1) = narrow ? uint32_t(a) / uint32_t(b) : words::divs(a, b); break;
    case bc::divu_k: C(1) = narrow ? uint32_t(a) / uint32_t(b) : a / b; break;
    case bc::rems_k: C(1) = narrow ? uint32_t(a) % uint32_t(b) : words::rems(a, b); break;
    default: C(1) = narrow ? uint32_t(a) % uint32_t(b) : a % b; break;
  }
  pc += 5;
  NEXT;
}
  BINARY(shl, words::shl(a, b))
  BINARY(shrs, words::shrs(a, b))
  BINARY(shru, words::shru(a, b))
  BINARY(eq, a == b)
  // The guard of a checked signed division is a `ne`, a `bor` of it and a
  // `check` of that: the test goes on with the value at hand.
op_ne : {
  const uint64_t v = C(2) != C(3);
  const uint32_t to = pc[1];
  fp[to] = v;
  pc += 4;
  if (pc[0] == word(bc::bor) && pc[4] == word(bc::check) && pc[5] == pc[1]) {
    const uint64_t x = pc[2] == to ? v : fp[pc[2]];
    const uint64_t y = pc[3] == to ? v : fp[pc[3]];
    const uint64_t ok = x | y;
    fp[pc[1]] = ok;
    pc += 4;
    if (ok == 0) HALT(halt_of(pc[2]));
    pc += 3;
  }
  NEXT;
}
  BINARY(lts, words::as_signed(a) < words::as_signed(b))
  BINARY(ltu, a < b)
  BINARY(les, words::as_signed(a) <= words::as_signed(b))
  BINARY(leu, a <= b)
  BINARY(eqsu, words::eqsu(a, b))
  BINARY(ltsu, words::ltsu(a, b))
  BINARY(lesu, words::lesu(a, b))
  BINARY(ltus, words::ltus(a, b))
  BINARY(leus, words::leus(a, b))
  BINARY(fadd, words::of_real(words::as_real(a) + words::as_real(b)))
  BINARY(fsub, words::of_real(words::as_real(a) - words::as_real(b)))
  BINARY(fmul, words::of_real(words::as_real(a) * words::as_real(b)))
  BINARY(fdiv, words::of_real(words::as_real(a) / words::as_real(b)))
  BINARY(frem, words::frem(a, b))
  COMPARED(feq, words::feq(a, b))
  COMPARED(fne, words::fne(a, b))
  COMPARED(flt, words::flt(a, b))
  COMPARED(fle, words::fle(a, b))
  BINARY(fadd_f32, words::single(words::as_real(a) + words::as_real(b)))
  BINARY(fsub_f32, words::single(words::as_real(a) - words::as_real(b)))
  BINARY(fmul_f32, words::single(words::as_real(a) * words::as_real(b)))
  BINARY(fdiv_f32, words::single(words::as_real(a) / words::as_real(b)))
  UNARY(neg, 0 - a)
  UNARY(bnot, ~a)
  UNARY(lnot, a == 0)
  UNARY(fneg, words::fneg(a))
  UNARY(itof, words::itof(a))
  UNARY(utof, words::utof(a))
  UNARY(ftoi, words::ftoi(a))
  UNARY(ftou, words::ftou(a))
  UNARY(fsingle, words::fsingle(a))
  UNARY(fsqrt, words::fsqrt(a))
  UNARY(ones, words::ones(a))
  UNARY(clz, words::clz(a))
  UNARY(ctz, words::ctz(a))
  UNARY(bswap, words::bswap(a))
op_wrap:
  C(1) = words::wrap(C(2), pc[3], pc[4]);
  pc += 5;
  NEXT;
op_select:
  C(1) = C(2) != 0 ? C(3) : C(4);
  pc += 5;
  NEXT;
op_cell:
  C(1) = reinterpret_cast<uint64_t>(fp) + pc[2];
  pc += 3;
  NEXT;
op_global:
  C(1) = reinterpret_cast<uint64_t>(globals) + pc[2];
  pc += 3;
  NEXT;
op_datum:
  C(1) = (pc[2] < data.size() ? reinterpret_cast<uint64_t>(data[pc[2]]) : 0) + pc[3];
  pc += 4;
  NEXT;
  LOAD(load_i8, int8_t, uint64_t)
  LOAD(load_u8, uint8_t, uint64_t)
  LOAD(load_i16, int16_t, uint64_t)
  LOAD(load_u16, uint16_t, uint64_t)
  LOAD(load_i32, int32_t, uint64_t)
  LOAD(load_u32, uint32_t, uint64_t)
  LOAD(load_i64, uint64_t, uint64_t)
  LOAD(load_f32, float, words::single)
  STORE(store_8, uint8_t, static_cast<uint8_t>)
  STORE(store_16, uint16_t, static_cast<uint16_t>)
  STORE(store_32, uint32_t, static_cast<uint32_t>)
  STORE(store_64, uint64_t, static_cast<uint64_t>)
  STORE(store_f32, float, narrow_f32)
  STORE_K(store_k8, uint8_t)
  STORE_K(store_k16, uint16_t)
  STORE_K(store_k32, uint32_t)
op_store_k64 : {
  ADDRESS(1);
  GUARD(address + pc[2], 8);
  write_at<uint64_t>(address + pc[2], uint64_t(pc[3]) | uint64_t(pc[4]) << 32);
  pc += 5;
  NEXT;
}
op_load_u8_x : {
  uint64_t address = C(2) + C(3);
  if (address < null_limit) HALT(halt::null_reference);
  fault_at = pc;
  GUARD(address + pc[4], 1);
  C(1) = read_at<uint8_t>(address + pc[4]);
  pc += 5;
  NEXT;
}
op_store_8_x : {
  uint64_t address = C(1) + C(2);
  if (address < null_limit) HALT(halt::null_reference);
  fault_at = pc;
  GUARD(address + pc[3], 1);
  write_at<uint8_t>(address + pc[3], static_cast<uint8_t>(C(4)));
  pc += 5;
  NEXT;
}
op_copy : {
  uint64_t to = C(1), from = C(2), n = pc[3];
  if (n != 0) {
    if (to < null_limit || from < null_limit) HALT(halt::null_reference);
    GUARD(to, n);
    GUARD(from, n);
    fault_at = pc;
    std::memmove(reinterpret_cast<void*>(to), reinterpret_cast<const void*>(from), n);
    if (unwritten.tracked() && !copy_unwritten(to, from, n)) [[unlikely]]
      HALT(halt::out_of_memory);
  }
  pc += 4;
  NEXT;
}
op_clear : {
  uint64_t to = C(1), n = pc[2];
  if (n != 0) {
    if (to < null_limit) HALT(halt::null_reference);
    GUARD(to, n);
    fault_at = pc;
    std::memset(reinterpret_cast<void*>(to), 0, n);
    if (unwritten.tracked()) [[unlikely]]
      wrote(to, n);
  }
  pc += 3;
  NEXT;
}
  NARROWED(add_k, K(3), a + b)
  NARROWED(mul_k, K(3), a * b)
op_band_k:
  C(1) = C(2) & K(3);
  pc += 4;
  NEXT;
  // An element's address is a bound check, the index scaled, the base
  // added, then the access: each of these steps goes straight on to the
  // next one when it finds it after itself, which is what the table would
  // do, but through a branch that predicts better than the table's jump.
op_shl_k:
  C(1) = words::shl(C(2), K(3));
  pc += 4;
  if (*pc == word(bc::add)) {
    C(1) = C(2) + C(3);
    pc += 4;
    if (*pc == word(bc::load_i64)) goto op_load_i64;
    if (*pc == word(bc::store_64)) goto op_store_64;
  }
  NEXT;
op_shrs_k:
  C(1) = words::shrs(C(2), K(3));
  pc += 4;
  NEXT;
op_shru_k:
  C(1) = words::shru(C(2), K(3));
  pc += 4;
  NEXT;
op_check:
  if (C(1) == 0) HALT(halt_of(pc[2]));
  pc += 3;
  NEXT;
op_check_ltu:
  if (!(C(1) < C(2))) HALT(halt_of(pc[3]));
  pc += 4;
  if (*pc == word(bc::shl_k)) goto op_shl_k;
  NEXT;
op_check_ltu_k:
  if (!(C(1) < K(2))) HALT(halt_of(pc[3]));
  pc += 4;
  if (*pc == word(bc::shl_k)) goto op_shl_k;
  NEXT;
  // The steps of an element's reach that `element_at` found when the code
  // was copied, the index, offset and address kept at hand. Whatever stops
  // a step, or a guarded run, goes through the steps one by one.
op_element_addressed : {
  const uint64_t index = C(1);
  if (index >= K(2)) [[unlikely]]
    goto op_check_ltu_k;
  const uint64_t offset = element_offset(pc, index);
  fp[pc[5]] = offset;
  fp[pc[9]] = fp[element_base(pc)] + offset;
  pc += 12;
  NEXT;
}
op_element_reached : {
  const uint64_t index = C(1);
  if (index >= K(2) || guarded) [[unlikely]]
    goto op_check_ltu_k;
  const uint64_t offset = element_offset(pc, index);
  const uint64_t address = fp[element_base(pc)] + offset;
  if (address < null_limit) [[unlikely]]
    goto op_check_ltu_k;
  fp[pc[5]] = offset;
  fp[pc[9]] = address;
  pc += 12;
  fault_at = pc;
  if (*pc == word(bc::load_i64))
    C(1) = read_at<uint64_t>(address + pc[3]);
  else
    write_at<uint64_t>(address + pc[2], C(3));
  pc += 4;
  NEXT;
}
op_jump:
  STEP;
  pc = code + pc[1];
  NEXT;
op_jump_if:
  STEP;
  pc = C(1) != 0 ? code + pc[2] : pc + 3;
  NEXT;
op_jump_zero:
  STEP;
  pc = C(1) == 0 ? code + pc[2] : pc + 3;
  if (*pc == word(bc::jump)) goto op_jump;
  NEXT;
  JUMP_IF(jump_eq, a == b)
  JUMP_IF(jump_ne, a != b)
  JUMP_IF(jump_lts, words::as_signed(a) < words::as_signed(b))
  JUMP_IF(jump_ltu, a < b)
  JUMP_IF(jump_les, words::as_signed(a) <= words::as_signed(b))
  JUMP_IF(jump_leu, a <= b)
  JUMP_IF_K(jump_eq_k, a == b)
  JUMP_IF_K(jump_ne_k, a != b)
  JUMP_IF_K(jump_lts_k, words::as_signed(a) < words::as_signed(b))
  JUMP_IF_K(jump_ltu_k, a < b)
  JUMP_IF_K(jump_les_k, words::as_signed(a) <= words::as_signed(b))
  JUMP_IF_K(jump_leu_k, a <= b)
  JUMP_IF_K(jump_gts_k, words::as_signed(a) > words::as_signed(b))
  JUMP_IF_K(jump_gtu_k, a > b)
  JUMP_IF_K(jump_ges_k, words::as_signed(a) >= words::as_signed(b))
  JUMP_IF_K(jump_geu_k, a >= b)
op_move_jump:
  STEP;
  C(1) = C(2);
  pc = code + pc[3];
  NEXT;
op_add_k_jump:
  STEP;
  C(1) = C(2) + K(3);
  pc = code + pc[4];
  NEXT;
op_switch_ : {
  uint64_t selector = C(1);
  uint32_t n = pc[2];
  const uint32_t* entry_at = pc + 3;
  uint32_t target = entry_at[3 * n];
  for (uint32_t k = 0; k < n; ++k, entry_at += 3)
    if ((uint64_t(entry_at[0]) | uint64_t(entry_at[1]) << 32) == selector) {
      target = entry_at[2];
      break;
    }
  STEP;
  pc = code + target;
  NEXT;
}

  // ---- Calls ----
  {
    uint32_t callee;
    uint64_t at;       // the word of the first argument
    uint64_t first;    // the argument word that the slots start from
    uint64_t counted;  // the word of the result count
    const routine* next;
    uint64_t* nfp;

  op_safepoint:
    // Only a program that watches signals looks for them.
    if (watched != 0 && !options.evaluating && (!threads || strand == threads->strands.front()) &&
      (came != 0 || platform::signals_waiting()) && signals_came() != 0)
        [[unlikely]] {
      callee = pc[1];
      if (callee >= routine_count) [[unlikely]]
        HALT(halt::null_reference);
      next = &all[callee];
      nfp = fp + rt->frame / 8;
      if (reinterpret_cast<uintptr_t>(nfp) + next->frame > stack_limit || next->code == nullptr) [[unlikely]]
        HALT(next->code == nullptr ? halt::unsupported : halt::stack_overflow);
      if (!enter_frame(*this, callee, *next, nfp, static_cast<uint64_t>(pc - code) + 2,
                       static_cast<uint64_t>(pc - code), no_results, 0)) [[unlikely]]
        HALT(halt::out_of_memory);
      function = callee;
      rt = next;
      code = next->code;
      fp = nfp;
      pc = code;
      NEXT;
    }
    pc += 2;
    NEXT;

  op_call:
    callee = pc[1];
    if (callee >= routine_count) [[unlikely]]
      HALT(halt::null_reference);
    next = &all[callee];
    STEP;
    nfp = fp + rt->frame / 8;
    if (reinterpret_cast<uintptr_t>(nfp) + next->frame > stack_limit || next->code == nullptr) [[unlikely]]
      HALT(next->code == nullptr ? halt::unsupported : halt::stack_overflow);
    at = static_cast<uint64_t>(pc - code) + 3;
    counted = at + pc[2];
    if (next->plain != no_plain && next->plain <= pc[2]) {
      const uint32_t plain = next->plain;
      const uint32_t* args = pc + 3;
      // Most calls pass a word or two.
      if (plain <= 2) {
        if (plain != 0) nfp[0] = fp[args[0]];
        if (plain == 2) nfp[1] = fp[args[1]];
      } else {
        for (uint32_t k = 0; k < plain; ++k) nfp[k] = fp[args[k]];
      }
      first = plain;
    } else {
      fault_at = pc;
      first = pass(*next, nfp, fp, code, at, 0, 0);
    }
    goto call_enter;

  op_call_trait : {
    uint32_t n = pc[3];
    if (n < 2) [[unlikely]]
      HALT(halt::null_reference);
    uint64_t v = C(5);
    uint32_t slot = pc[2];
    if (v >= program->vtables.size()) [[unlikely]]
      HALT(halt::null_reference);
    const compiler::vtable& table_of = program->vtables[v];
    if (slot >= table_of.functions.size() || table_of.functions[slot] >= routine_count) [[unlikely]]
      HALT(halt::null_reference);
    callee = table_of.functions[slot];
    next = &all[callee];
    STEP;
    nfp = fp + rt->frame / 8;
    if (reinterpret_cast<uintptr_t>(nfp) + next->frame > stack_limit || next->code == nullptr) [[unlikely]]
      HALT(next->code == nullptr ? halt::unsupported : halt::stack_overflow);
    at = static_cast<uint64_t>(pc - code) + 4;
    counted = at + n;
    first = 2;
    if (next->count != 0) {
      const param_slot& receiver = params[next->params];
      nfp[receiver.offset / 8] = C(4);
      if (receiver.words == 2) nfp[receiver.offset / 8 + 1] = slot < table_of.owners.size() ? table_of.owners[slot] : 0;
      fault_at = pc;
      first = pass(*next, nfp, fp, code, at, 2, 1);
    }
    goto call_enter;
  }

  op_call_value : {
    uint32_t n = pc[2];
    uint64_t value = n >= 1 ? C(3) : 0;
    if (value == 0 || value > routine_count) [[unlikely]]
      HALT(halt::null_reference);
    callee = static_cast<uint32_t>(value - 1);
    next = &all[callee];
    STEP;
    nfp = fp + rt->frame / 8;
    if (reinterpret_cast<uintptr_t>(nfp) + next->frame > stack_limit || next->code == nullptr) [[unlikely]]
      HALT(next->code == nullptr ? halt::unsupported : halt::stack_overflow);
    at = static_cast<uint64_t>(pc - code) + 3;
    counted = at + n;
    fault_at = pc;
    first = pass(*next, nfp, fp, code, at, 2, 0);
    if (next->closure && n >= 2) nfp[next->env / 8] = C(4);
    goto call_enter;
  }

  call_enter : {
    uint64_t dst = 0;
    if (next->returned != 0 && first < code[at - 1]) dst = fp[code[at + first]];
    uint64_t back = counted + 1 + code[counted];
    if (!enter_frame(*this, callee, *next, nfp, back, static_cast<uint64_t>(pc - code), counted, dst)) [[unlikely]]
      HALT(halt::out_of_memory);
    if (native) {
      const uint32_t s = call_native(callee, nfp, fp, code, counted, function);
      if (s == 0) {
        // The callee returned; a thread it started makes steps count.
        steps = stepping();
        pc = code + back;
        NEXT;
      }
      if (s != jit_not_started) return stopped(halt_numbered(s), jit_origin);
    }
    function = callee;
    rt = next;
    code = next->code;
    fp = nfp;
    pc = code;
    NEXT;
  }
  }

  // ---- Returns ----
  {
    uint32_t k;
    const uint32_t* values;

  op_ret:
    k = pc[1];
    values = pc + 2;
    goto returning;

  op_ret_memory : {
    const call_record& me = calls.data[calls.used - 1];
    uint64_t from = C(1);
    if (me.dst != 0 && from != 0) {
      if (me.dst < null_limit || from < null_limit) HALT(halt::null_reference);
      GUARD(me.dst, rt->returned);
      GUARD(from, rt->returned);
      fault_at = pc;
      std::memmove(reinterpret_cast<void*>(me.dst), reinterpret_cast<const void*>(from), rt->returned);
    }
    k = 0;
    values = pc;
    goto returning;
  }

  returning : {
    if (calls.used == base + 1) {
      // Only three result words have room; larger results come back in memory.
      if (k > 3) [[unlikely]]
        HALT(halt::unsupported);
      for (uint32_t i = 0; i < k; ++i) results[i] = fp[values[i]];
      leave(base);
      return halt::none;
    }
    // Everything is read before the result words are written, since those
    // writes may alias the record's own fields for all the compiler knows.
    uint64_t used = calls.used;
    const call_record& me = calls.data[used - 1];
    const call_record& caller = calls.data[used - 2];
    const routine* back_to = &all[caller.function];
    uint64_t back = me.back;
    uint64_t results_at = me.results;
    uint64_t* caller_fp = caller.fp;
    function = caller.function;
    rt = back_to;
    code = rt->code;
    calls.used = used - 1;
    top = caller_fp + rt->frame / 8;
    if (results_at != no_results && k != 0) {
      const uint32_t* cells = code + results_at;
      uint32_t m = cells[0] < k ? cells[0] : k;
      if (m == 1)
        caller_fp[cells[1]] = fp[values[0]];
      else
        for (uint32_t i = 0; i < m; ++i) caller_fp[cells[1 + i]] = fp[values[i]];
    }
    fp = caller_fp;
    pc = code + back;
    NEXT;
  }
  }

  // ---- Checks ----
  // A reach that the runtime would pass at the first place it looks (the
  // globals, the live stack, then a block of the page index) passes here;
  // any other, and every reach while evaluating, goes the slow way, which
  // looks in the same places first.
op_reach : {
  fault_at = pc;
  if (guarded) goto slow;
  const uint64_t a = C(1), count = C(2), size = pc[3];
  if (a >= null_limit && size != 0 && count != 0) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(size, count, &bytes)) goto slow;
    const uint64_t g = reinterpret_cast<uint64_t>(globals), g_end = g + program->globals;
    const uint64_t s = reinterpret_cast<uint64_t>(stack), t = reinterpret_cast<uint64_t>(top);
    uint64_t end = 0;
    if (g <= a && a <= g_end) {
      end = g_end;
    } else if (s <= a && a <= t) {
      end = t;
    } else {
      if (!options.checks) goto slow;
      reached_block& seen = reached_at(a);
      if (a - seen.from < seen.to - seen.from) {
        end = seen.to;
      } else {
        uint64_t block_size = 0;
        const uint64_t b = indexed_block(a, block_size);
        if (b == 0) goto slow;
        end = b + block_size;
        if (!threads) seen = {b, end};
      }
    }
    if (bytes > end - a) goto slow;
  }
  pc += 4;
  NEXT;
}
  // While no second thread runs, a watch only keeps the unwritten marks:
  // a write clears them, a read of a marked byte halts (the slow way, which
  // reports it).
op_watch : {
  if (races.on) goto slow;
  fault_at = pc;
  if (unwritten.tracked()) {
    const uint64_t address = C(1);
    if (*pc == word(bc::watch_write))
      wrote(address + pc[2], pc[3]);
    else if (address >= null_limit && unwritten_in(address + pc[2], pc[3]))
      goto slow;
  }
  pc += 4;
  NEXT;
}

slow : {
  uint64_t at = static_cast<uint64_t>(pc - code);
  h = slow_op(fp, code, at, function);
  if (h != halt::none) return stopped(h, at);
  steps = stepping();
  pc += width_after_slow(pc);
  NEXT;
}

#undef NEXT
#undef C
#undef K
#undef HALT
#undef STEP
#undef BINARY
#undef UNARY
#undef COMPARED
#undef NARROWED
#undef ADDRESS
#undef GUARD
#undef LOAD
#undef STORE
#undef STORE_K
#undef JUMP_IF
#undef JUMP_IF_K
}

}  // namespace machine
