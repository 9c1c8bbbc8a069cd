// The machine's opcodes, defined once: the assembler, the interpreter, the
// listing and the instruction walk all read this table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace machine {

// Where an opcode runs: in the interpreter loop itself, or in the runtime
// operations that the loop hands it to.
enum class runs : uint8_t { inline_, runtime };

// X(member, base length in words, operand words, where it runs). Operand
// words, one letter each after the opcode word: 'c' a cell number, 'n' a
// plain number, 'k' a constant (signed 32 bits), 't' a target word, 'h' a
// halt word, 'q' one half of a 64-bit constant (low half first). A '*' ends
// the fixed words of a variable form (`op_width` gives its whole length).
#define QUOREL_BYTECODES(X)                  \
  X(konst, 4, "cqq", inline_)                \
  X(move, 3, "cc", inline_)                  \
  X(add, 4, "ccc", inline_)                  \
  X(sub, 4, "ccc", inline_)                  \
  X(mul, 4, "ccc", inline_)                  \
  X(divs, 4, "ccc", inline_)                 \
  X(divu, 4, "ccc", inline_)                 \
  X(rems, 4, "ccc", inline_)                 \
  X(remu, 4, "ccc", inline_)                 \
  X(band, 4, "ccc", inline_)                 \
  X(bor, 4, "ccc", inline_)                  \
  X(bxor, 4, "ccc", inline_)                 \
  X(shl, 4, "ccc", inline_)                  \
  X(shrs, 4, "ccc", inline_)                 \
  X(shru, 4, "ccc", inline_)                 \
  X(eq, 4, "ccc", inline_)                   \
  X(ne, 4, "ccc", inline_)                   \
  X(lts, 4, "ccc", inline_)                  \
  X(ltu, 4, "ccc", inline_)                  \
  X(les, 4, "ccc", inline_)                  \
  X(leu, 4, "ccc", inline_)                  \
  X(eqsu, 4, "ccc", inline_)                 \
  X(ltsu, 4, "ccc", inline_)                 \
  X(lesu, 4, "ccc", inline_)                 \
  X(ltus, 4, "ccc", inline_)                 \
  X(leus, 4, "ccc", inline_)                 \
  X(fadd, 4, "ccc", inline_)                 \
  X(fsub, 4, "ccc", inline_)                 \
  X(fmul, 4, "ccc", inline_)                 \
  X(fdiv, 4, "ccc", inline_)                 \
  X(frem, 4, "ccc", inline_)                 \
  X(feq, 4, "ccc", inline_)                  \
  X(fne, 4, "ccc", inline_)                  \
  X(flt, 4, "ccc", inline_)                  \
  X(fle, 4, "ccc", inline_)                  \
  X(neg, 3, "cc", inline_)                   \
  X(bnot, 3, "cc", inline_)                  \
  X(lnot, 3, "cc", inline_)                  \
  X(fneg, 3, "cc", inline_)                  \
  X(itof, 3, "cc", inline_)                  \
  X(utof, 3, "cc", inline_)                  \
  X(ftoi, 3, "cc", inline_)                  \
  X(ftou, 3, "cc", inline_)                  \
  X(fsingle, 3, "cc", inline_)               \
  X(fsqrt, 3, "cc", inline_)                 \
  X(ones, 3, "cc", inline_)                  \
  X(clz, 3, "cc", inline_)                   \
  X(ctz, 3, "cc", inline_)                   \
  X(bswap, 3, "cc", inline_)                 \
  X(wrap, 5, "ccnn", inline_)                \
  X(select, 5, "cccc", inline_)              \
  X(cell, 3, "cn", inline_)                  \
  X(global, 3, "cn", inline_)                \
  X(datum, 4, "cnn", inline_)                \
  X(load_i8, 4, "ccn", inline_)              \
  X(load_u8, 4, "ccn", inline_)              \
  X(load_i16, 4, "ccn", inline_)             \
  X(load_u16, 4, "ccn", inline_)             \
  X(load_i32, 4, "ccn", inline_)             \
  X(load_u32, 4, "ccn", inline_)             \
  X(load_i64, 4, "ccn", inline_)             \
  X(load_f32, 4, "ccn", inline_)             \
  X(store_8, 4, "cnc", inline_)              \
  X(store_16, 4, "cnc", inline_)             \
  X(store_32, 4, "cnc", inline_)             \
  X(store_64, 4, "cnc", inline_)             \
  X(store_f32, 4, "cnc", inline_)            \
  X(copy, 4, "ccn", inline_)                 \
  X(clear, 3, "cn", inline_)                 \
  X(allocate, 4, "ccn", runtime)             \
  X(release, 2, "c", runtime)                \
  X(resize, 4, "ccc", runtime)               \
  X(call, 4, "nn*", inline_)                 \
  X(call_trait, 5, "nnn*", inline_)          \
  X(call_value, 4, "nn*", inline_)           \
  X(call_c, 4, "nn*", runtime)               \
  X(c_address, 3, "cn", runtime)             \
  X(callback, 3, "cn", runtime)              \
  X(equal, 5, "cccn", runtime)               \
  X(retrait, 4, "ccn", runtime)              \
  X(check, 3, "ch", inline_)                 \
  X(syscall, 9, "cccccccc", runtime)         \
  X(frame, 2, "c", runtime)                  \
  X(image, 2, "c", runtime)                  \
  X(environ, 2, "c", runtime)                \
  X(signals, 2, "c", runtime)                \
  X(catch_, 3, "cc", runtime)                \
  X(safepoint, 2, "n", inline_)              \
  X(exit, 2, "c", runtime)                   \
  X(abort, 1, "", runtime)                   \
  X(fault, 3, "cc", runtime)                 \
  X(format, 1, "", runtime)                  \
  X(format_text, 2, "n", runtime)            \
  X(format_value, 3, "nn*", runtime)         \
  X(format_bytes, 3, "cc", runtime)          \
  X(format_owned, 3, "cc", runtime)          \
  X(jump, 2, "t", inline_)                   \
  X(jump_if, 3, "ct", inline_)               \
  X(jump_zero, 3, "ct", inline_)             \
  X(switch_, 4, "cn*", inline_)              \
  X(ret, 2, "n*", inline_)                   \
  X(ret_memory, 2, "c", inline_)             \
  X(trap, 2, "h", runtime)                   \
  X(trap_word, 2, "c", runtime)              \
  X(unreachable, 1, "", runtime)             \
  X(ready, 2, "n", runtime)                  \
  X(reach, 4, "ccn", runtime)                \
  X(same, 3, "cc", runtime)                  \
  X(atomic, 8, "cnncccc", runtime)           \
  X(start, 5, "cccc", runtime)               \
  X(add_k, 4, "cck", inline_)                \
  X(mul_k, 4, "cck", inline_)                \
  X(band_k, 4, "cck", inline_)               \
  X(shl_k, 4, "cck", inline_)                \
  X(shrs_k, 4, "cck", inline_)               \
  X(shru_k, 4, "cck", inline_)               \
  X(store_k8, 4, "cnk", inline_)             \
  X(store_k16, 4, "cnk", inline_)            \
  X(store_k32, 4, "cnk", inline_)            \
  X(store_k64, 5, "cnqq", inline_)           \
  X(jump_eq, 4, "cct", inline_)              \
  X(jump_ne, 4, "cct", inline_)              \
  X(jump_lts, 4, "cct", inline_)             \
  X(jump_ltu, 4, "cct", inline_)             \
  X(jump_les, 4, "cct", inline_)             \
  X(jump_leu, 4, "cct", inline_)             \
  X(jump_eq_k, 4, "ckt", inline_)            \
  X(jump_ne_k, 4, "ckt", inline_)            \
  X(jump_lts_k, 4, "ckt", inline_)           \
  X(jump_ltu_k, 4, "ckt", inline_)           \
  X(jump_les_k, 4, "ckt", inline_)           \
  X(jump_leu_k, 4, "ckt", inline_)           \
  X(jump_gts_k, 4, "ckt", inline_)           \
  X(jump_gtu_k, 4, "ckt", inline_)           \
  X(jump_ges_k, 4, "ckt", inline_)           \
  X(jump_geu_k, 4, "ckt", inline_)           \
  X(check_ltu, 4, "cch", inline_)            \
  X(check_ltu_k, 4, "ckh", inline_)          \
  X(load_u8_x, 5, "cccn", inline_)           \
  X(store_8_x, 5, "ccnc", inline_)           \
  X(move_jump, 4, "cct", inline_)            \
  X(add_k_jump, 5, "cckt", inline_)          \
  X(fadd_f32, 4, "ccc", inline_)             \
  X(fsub_f32, 4, "ccc", inline_)             \
  X(fmul_f32, 4, "ccc", inline_)             \
  X(fdiv_f32, 4, "ccc", inline_)             \
  X(forget, 3, "cn", runtime)                \
  X(watch_read, 4, "cnn", runtime)           \
  X(watch_write, 4, "cnn", runtime)

// The opcodes, in table order. Names that are C++ keywords carry a trailing
// underscore; their printed names do not.
enum class bc : uint32_t {
#define QUOREL_BC_ENUM(member, length, operands, where) member,
  QUOREL_BYTECODES(QUOREL_BC_ENUM)
#undef QUOREL_BC_ENUM
      count
};

inline constexpr uint32_t bc_count = static_cast<uint32_t>(bc::count);
static_assert(bc_count == 149);

struct bc_info {
  std::string_view name;
  uint8_t length;             // base length, the opcode word included
  std::string_view operands;  // one letter per fixed operand word
  runs where;
};

namespace bc_rows {
constexpr std::string_view printed(std::string_view n) {
  return n.size() > 1 && n.back() == '_' ? n.substr(0, n.size() - 1) : n;
}
inline constexpr bc_info rows[bc_count] = {
#define QUOREL_BC_INFO(member, length, operands, where) {printed(#member), length, operands, runs::where},
    QUOREL_BYTECODES(QUOREL_BC_INFO)
#undef QUOREL_BC_INFO
};
inline constexpr bc_info unknown{"?", 1, "", runs::runtime};
}  // namespace bc_rows

// The entry of an opcode word; a word of 149 or more reads as "?", one word long.
constexpr const bc_info& info_of(uint32_t opcode) {
  return opcode < bc_count ? bc_rows::rows[opcode] : bc_rows::unknown;
}
constexpr const bc_info& info_of(bc o) { return info_of(static_cast<uint32_t>(o)); }
constexpr std::string_view bc_name(uint32_t opcode) { return info_of(opcode).name; }
constexpr uint32_t word(bc o) { return static_cast<uint32_t>(o); }
constexpr bool is_variable(bc o) {
  std::string_view w = info_of(o).operands;
  return !w.empty() && w.back() == '*';
}

// A fixed form is its opcode word and one word per operand letter; a
// variable form's fixed words fit in its base length.
static_assert([] {
  for (uint32_t k = 0; k < bc_count; ++k) {
    const bc_info& i = bc_rows::rows[k];
    if (is_variable(bc(k)) ? i.operands.size() > i.length : i.operands.size() + 1 != i.length) return false;
  }
  return true;
}());

// From `forget` on every opcode is a runtime operation.
inline constexpr uint32_t inline_end = word(bc::forget);
static_assert([] {
  for (uint32_t k = inline_end; k < bc_count; ++k)
    if (bc_rows::rows[k].where != runs::runtime) return false;
  return true;
}());

// A constant operand word, sign-extended from 32 bits.
constexpr uint64_t bc_constant(uint32_t w) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w))); }

namespace bc_rows {
// The instruction length rule over a reader of words.
template <class At>
constexpr uint64_t width_by(At at) {
  uint32_t opcode = static_cast<uint32_t>(at(0));
  uint64_t base = info_of(opcode).length;
  switch (bc(opcode)) {
    case bc::call:
    case bc::call_value:
    case bc::call_c: {
      uint64_t n = at(2);
      return base + n + at(3 + n);
    }
    case bc::call_trait: {
      uint64_t n = at(3);
      return base + n + at(4 + n);
    }
    case bc::format_value: return base + at(2);
    case bc::switch_: return base + 3 * at(2);
    case bc::ret: return base + at(1);
    default: return base;
  }
}
}  // namespace bc_rows

// The length in words of the instruction at `pc`; an opcode of 149 or more
// counts as one word. Words of a variable form that lie beyond the code
// read as 0.
constexpr uint64_t op_width(std::span<const uint32_t> code, uint64_t pc) {
  return bc_rows::width_by([&](uint64_t k) -> uint64_t { return pc + k < code.size() ? code[pc + k] : 0; });
}
// The same for an instruction known to be whole.
constexpr uint64_t op_width(const uint32_t* instruction) {
  return bc_rows::width_by([&](uint64_t k) -> uint64_t { return instruction[k]; });
}
// The listing's name for the same rule.
constexpr uint64_t bc_width(std::span<const uint32_t> code, uint64_t pc) { return op_width(code, pc); }

}  // namespace machine
