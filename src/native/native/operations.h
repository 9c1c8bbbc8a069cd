// What the back end knows of each operation of the intermediate code: the
// selector family `selector::emit` hands it to, and what register
// placement must know of it. One row per operation, in the operations'
// order, as `compiler/intermediate/ops.h` gives what an operation is: a
// row left out or out of its place does not compile.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "compiler/intermediate/ops.h"

namespace native {

namespace ir = compiler::intermediate;

// X(family, printed name): how an operation is selected.
#define QUOREL_SELECTIONS(X)              \
  X(remade, "remade at each use")         \
  X(nothing, "nothing")                   \
  X(binary, "binary operation")           \
  X(unary, "unary operation")             \
  X(conditional, "conditional select")    \
  X(load, "load")                         \
  X(store, "store")                       \
  X(copy, "copy")                         \
  X(clear, "clear")                       \
  X(runtime, "runtime operation")         \
  X(call, "call")                         \
  X(call_c, "call into C")                \
  X(retrait, "retrait")                   \
  X(check, "check")                       \
  X(system, "system operation")           \
  X(unsupported, "trap: unsupported")     \
  X(cpu, "processor features")            \
  X(lanes, "lane operation")              \
  X(vzero, "zero vector")                 \
  X(atomic, "atomic operation")           \
  X(start, "thread start")                \
  X(current, "running thread")            \
  X(clone, "thread clone")                \
  X(ending, "block ending")

enum class selection : uint8_t {
#define QUOREL_SELECTION_ENUM(name, text) name,
  QUOREL_SELECTIONS(QUOREL_SELECTION_ENUM)
#undef QUOREL_SELECTION_ENUM
};

inline constexpr std::string_view selection_names[] = {
#define QUOREL_SELECTION_NAME(name, text) text,
    QUOREL_SELECTIONS(QUOREL_SELECTION_NAME)
#undef QUOREL_SELECTION_NAME
};

// What placement needs to know of an operation, one bit each.
namespace placement_class {
inline constexpr uint8_t remakes = 1;   // results are rebuilt at each use: no interval
inline constexpr uint8_t calls = 2;     // destroys the registers calls do not keep, at phase 2
inline constexpr uint8_t compares = 4;  // may fold into the instruction right after it
inline constexpr uint8_t partner = 8;   // the result would like its first operand's register
inline constexpr uint8_t commutes = 16; // ... or its second operand's
}  // namespace placement_class

// X(operation, selector family, placement facts). `compares` is not
// written here: it is the operations that fuse with what follows them
// (`op_fuses`). The `calls` are also the operations before which wide code
// clears the vector registers' upper halves.
#define QUOREL_NATIVE_OPS(X)                        \
  X(iconst, remade, remakes)                        \
  X(fconst, remade, remakes)                        \
  X(add, binary, partner | commutes)                \
  X(sub, binary, partner)                           \
  X(mul, binary, partner | commutes)                \
  X(divs, binary, 0)                                \
  X(divu, binary, 0)                                \
  X(rems, binary, 0)                                \
  X(remu, binary, 0)                                \
  X(band, binary, partner | commutes)               \
  X(bor, binary, partner | commutes)                \
  X(bxor, binary, partner | commutes)               \
  X(shl, binary, partner)                           \
  X(shrs, binary, partner)                          \
  X(shru, binary, partner)                          \
  X(eq, binary, 0)                                  \
  X(ne, binary, 0)                                  \
  X(lts, binary, 0)                                 \
  X(ltu, binary, 0)                                 \
  X(les, binary, 0)                                 \
  X(leu, binary, 0)                                 \
  X(eqsu, binary, 0)                                \
  X(ltsu, binary, 0)                                \
  X(lesu, binary, 0)                                \
  X(ltus, binary, 0)                                \
  X(leus, binary, 0)                                \
  X(fadd, binary, partner | commutes)               \
  X(fsub, binary, partner)                          \
  X(fmul, binary, partner | commutes)               \
  X(fdiv, binary, partner)                          \
  X(frem, binary, 0)                                \
  X(feq, binary, 0)                                 \
  X(fne, binary, 0)                                 \
  X(flt, binary, 0)                                 \
  X(fle, binary, 0)                                 \
  X(neg, unary, 0)                                  \
  X(bnot, unary, 0)                                 \
  X(lnot, unary, 0)                                 \
  X(fneg, unary, 0)                                 \
  X(itof, unary, 0)                                 \
  X(utof, unary, 0)                                 \
  X(ftoi, unary, 0)                                 \
  X(ftou, unary, 0)                                 \
  X(fsingle, unary, 0)                              \
  X(fsqrt, unary, 0)                                \
  X(ones, unary, 0)                                 \
  X(clz, unary, 0)                                  \
  X(ctz, unary, 0)                                  \
  X(bswap, unary, 0)                                \
  X(wrap, unary, 0)                                 \
  X(select, conditional, 0)                         \
  X(cell, remade, remakes)                          \
  X(global, remade, remakes)                        \
  X(datum, remade, remakes)                         \
  X(load, load, 0)                                  \
  X(store, store, 0)                                \
  X(copy, copy, 0)                                  \
  X(clear, clear, 0)                                \
  X(forget, nothing, 0)                             \
  X(allocate, runtime, calls)                       \
  X(release, runtime, calls)                        \
  X(resize, runtime, calls)                         \
  X(call, call, calls)                              \
  X(call_trait, call, calls)                        \
  X(call_value, call, calls)                        \
  X(call_c, call_c, calls)                          \
  X(c_address, remade, remakes)                     \
  X(callback, remade, remakes)                      \
  X(equal, runtime, calls)                          \
  X(retrait, retrait, 0)                            \
  X(check, check, 0)                                \
  X(syscall, system, calls)                         \
  X(frame, remade, remakes)                         \
  X(image, remade, remakes)                         \
  X(environ, system, 0)                             \
  X(signals, system, 0)                             \
  X(catch_, system, calls)                          \
  X(safepoint, system, 0)                           \
  X(exit, runtime, calls)                           \
  X(abort, runtime, calls)                          \
  X(fault, runtime, calls)                          \
  X(format, runtime, calls)                         \
  X(format_text, runtime, calls)                    \
  X(format_value, runtime, calls)                   \
  X(format_bytes, runtime, calls)                   \
  X(format_owned, runtime, calls)                   \
  X(ready, unsupported, 0)                          \
  X(reach, unsupported, 0)                          \
  X(same, unsupported, 0)                           \
  X(cpu, cpu, 0)                                    \
  X(lanes, lanes, 0)                                \
  X(vzero, vzero, 0)                                \
  X(atomic, atomic, 0)                              \
  X(start, start, calls)                            \
  X(current, current, 0)                            \
  X(clone, clone, calls)                            \
  X(jump, ending, 0)                                \
  X(branch, ending, 0)                              \
  X(switch_, ending, 0)                             \
  X(ret, ending, 0)                                 \
  X(trap, ending, 0)                                \
  X(unreachable, ending, 0)

struct native_row {
  ir::op kind;
  selection how;
  uint8_t facts;  // placement classes, `compares` left out
};

namespace native_rows {
using namespace placement_class;
inline constexpr native_row rows[] = {
#define QUOREL_NATIVE_OP_ROW(name, family, facts) {ir::op::name, selection::family, facts},
    QUOREL_NATIVE_OPS(QUOREL_NATIVE_OP_ROW)
#undef QUOREL_NATIVE_OP_ROW
};
}  // namespace native_rows

// Every operation has its row, at its own number.
static_assert(std::size(native_rows::rows) == ir::op_count);
static_assert([] {
  for (uint32_t k = 0; k < ir::op_count; k++)
    if (native_rows::rows[k].kind != ir::op(k)) return false;
  return true;
}());

// The row of an operation; an operation outside the table ends a block,
// as the last rows do, and is selected by nobody.
constexpr const native_row& selection_of(ir::op o) {
  const uint32_t i = static_cast<uint32_t>(o);
  return native_rows::rows[i < ir::op_count ? i : ir::op_count - 1];
}

namespace detail {
// The placement classes of every byte an operation may hold, worked out
// once: placement asks them of every instruction, several times.
inline constexpr auto placement_classes = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) {
    const ir::op kind = static_cast<ir::op>(k);
    t[k] = selection_of(kind).facts | (ir::op_fuses(kind) ? placement_class::compares : 0);
  }
  return t;
}();
}  // namespace detail

// The placement classes of an operation.
constexpr uint8_t classes_of(ir::op kind) { return detail::placement_classes[static_cast<uint8_t>(kind)]; }
constexpr bool remakes(ir::op kind) { return (classes_of(kind) & placement_class::remakes) != 0; }
constexpr bool calls(ir::op kind) { return (classes_of(kind) & placement_class::calls) != 0; }

// What later walks of a whole body look for, a bit an operation: placement,
// which walks every instruction first, notes which of them a body holds.
namespace body_fact {
inline constexpr uint8_t divides = 1;  // an unsigned division or remainder
inline constexpr uint8_t frames = 2;   // a call, or an operation that shapes the frame
inline constexpr uint8_t halves = 4;   // not an operation: a 32-byte value, whose upper half code must mind
inline constexpr uint8_t checks = 8;   // a check
// An operation that may round a float to a single: a rounding, a lanes
// operation, or (not by its kind alone: `lay_out` sees to it) a store of a
// 4-byte float.
inline constexpr uint8_t rounds = 16;
}  // namespace body_fact

namespace detail {
inline constexpr auto body_facts = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) {
    const ir::op kind = static_cast<ir::op>(k);
    uint8_t f = 0;
    if (kind == ir::op::divu || kind == ir::op::remu) f |= body_fact::divides;
    if (kind == ir::op::frame || kind == ir::op::safepoint || kind == ir::op::signals) f |= body_fact::frames;
    if (kind == ir::op::check) f |= body_fact::checks;
    if (kind == ir::op::fsingle || kind == ir::op::lanes) f |= body_fact::rounds;
    switch (selection_of(kind).how) {
      case selection::call:
      case selection::call_c:
      case selection::runtime:
      case selection::system:
      case selection::start: f |= body_fact::frames; break;
      default: break;
    }
    t[k] = f;
  }
  return t;
}();
}  // namespace detail

constexpr uint8_t body_facts_of(ir::op kind) { return detail::body_facts[static_cast<uint8_t>(kind)]; }

// Where it is, the operation emits no code.
constexpr bool emits_nothing(ir::op kind) {
  return selection_of(kind).how == selection::remade || selection_of(kind).how == selection::nothing;
}

// What is remade emits nothing where it is defined; what ends a block is
// selected by the block's ending.
static_assert([] {
  for (uint32_t k = 0; k < ir::op_count; k++) {
    const ir::op o = ir::op(k);
    if (remakes(o) != (selection_of(o).how == selection::remade)) return false;
    if (ir::op_ends(o) != (selection_of(o).how == selection::ending)) return false;
  }
  return true;
}());

}  // namespace native
