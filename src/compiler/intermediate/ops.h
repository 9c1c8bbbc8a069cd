// The operations of the intermediate code, defined once: every switch, the
// listing and the verifier read this table.
#pragma once

#include <cstdint>
#include <string_view>

namespace compiler::intermediate {

// Traits of an operation, one bit each.
namespace trait {
inline constexpr uint8_t pure = 1;     // no effect: removable when unread, movable
inline constexpr uint8_t fails = 2;    // stops the program on some inputs
inline constexpr uint8_t reads = 4;    // reads memory
inline constexpr uint8_t writes = 8;   // writes memory
inline constexpr uint8_t effects = 16; // other effects
inline constexpr uint8_t ends = 32;    // ends a block
}  // namespace trait

// How the verifier counts an operation's operands: `exact` lists must match
// in count and kinds, `at_least` lists give a minimum count and the kinds of
// the first operands, `special` operations are counted by their own rule.
enum class operand_rule : uint8_t { exact, at_least, special };

// How the listing prints what follows an operation's name.
enum class listing_form : uint8_t {
  plain,        // " " and the operands, when there are any
  iconst,       // " " and imm, signed
  fconst,       // " " and imm as an f64
  wrap,         // " " operand ", " width ", signed" / ", unsigned"
  cell,         // " c" aux
  global,       // " " imm
  datum,        // " d" aux "+" imm
  load,         // "." access " " address ["+" imm]
  store,        // "." access " " address ["+" imm] ", " value
  sized,        // " " operands ", " imm
  call,         // " f" aux "(" operands ")"
  call_trait,   // " s" aux "[" imm "](" operands ")"
  call_sig,     // " s" aux "(" operands ")"
  linked,       // " x" aux
  function,     // " f" aux
  equal,        // " " operands ", l" aux
  retrait,      // " " operands ", r" aux
  check,        // " " operands ", " halt name
  text,         // " d" aux
  value,        // " l" aux [", " operands]
  ready,        // " e" aux
  lanes,        // "." aux "." imm low byte "." imm >> 8 " " operands
  atomic,       // "." operation "." access [".unsigned"] " " operands
  jump,         // " " edge
  branch,       // " " condition ", " edge ", " edge
  switch_,      // " " selector ", [" case ": " edge, ... "], " default edge
  trap,         // " " halt name, or " " operand
};

// name, traits, operand rule, operand kinds ('w' word, 'r' real), listing form
#define QUOREL_IR_OPS(X)                                  \
  X(iconst, 1, exact, "", iconst)                         \
  X(fconst, 1, exact, "", fconst)                         \
  X(add, 1, exact, "ww", plain)                           \
  X(sub, 1, exact, "ww", plain)                           \
  X(mul, 1, exact, "ww", plain)                           \
  X(divs, 2, exact, "ww", plain)                          \
  X(divu, 2, exact, "ww", plain)                          \
  X(rems, 2, exact, "ww", plain)                          \
  X(remu, 2, exact, "ww", plain)                          \
  X(band, 1, exact, "ww", plain)                          \
  X(bor, 1, exact, "ww", plain)                           \
  X(bxor, 1, exact, "ww", plain)                          \
  X(shl, 1, exact, "ww", plain)                           \
  X(shrs, 1, exact, "ww", plain)                          \
  X(shru, 1, exact, "ww", plain)                          \
  X(eq, 1, exact, "ww", plain)                            \
  X(ne, 1, exact, "ww", plain)                            \
  X(lts, 1, exact, "ww", plain)                           \
  X(ltu, 1, exact, "ww", plain)                           \
  X(les, 1, exact, "ww", plain)                           \
  X(leu, 1, exact, "ww", plain)                           \
  X(eqsu, 1, exact, "ww", plain)                          \
  X(ltsu, 1, exact, "ww", plain)                          \
  X(lesu, 1, exact, "ww", plain)                          \
  X(ltus, 1, exact, "ww", plain)                          \
  X(leus, 1, exact, "ww", plain)                          \
  X(fadd, 1, exact, "rr", plain)                          \
  X(fsub, 1, exact, "rr", plain)                          \
  X(fmul, 1, exact, "rr", plain)                          \
  X(fdiv, 1, exact, "rr", plain)                          \
  X(frem, 1, exact, "rr", plain)                          \
  X(feq, 1, exact, "rr", plain)                           \
  X(fne, 1, exact, "rr", plain)                           \
  X(flt, 1, exact, "rr", plain)                           \
  X(fle, 1, exact, "rr", plain)                           \
  X(neg, 1, exact, "w", plain)                            \
  X(bnot, 1, exact, "w", plain)                           \
  X(lnot, 1, exact, "w", plain)                           \
  X(fneg, 1, exact, "r", plain)                           \
  X(itof, 1, exact, "w", plain)                           \
  X(utof, 1, exact, "w", plain)                           \
  X(ftoi, 1, exact, "r", plain)                           \
  X(ftou, 1, exact, "r", plain)                           \
  X(fsingle, 1, exact, "r", plain)                        \
  X(fsqrt, 1, exact, "r", plain)                          \
  X(ones, 1, exact, "w", plain)                           \
  X(clz, 1, exact, "w", plain)                            \
  X(ctz, 1, exact, "w", plain)                            \
  X(bswap, 1, exact, "w", plain)                          \
  X(wrap, 1, exact, "w", wrap)                            \
  X(select, 1, special, "", plain)                        \
  X(cell, 1, exact, "", cell)                             \
  X(global, 1, exact, "", global)                         \
  X(datum, 1, exact, "", datum)                           \
  X(load, 6, exact, "w", load)                            \
  X(store, 10, special, "", store)                        \
  X(copy, 14, exact, "ww", sized)                         \
  X(clear, 10, exact, "w", sized)                         \
  X(forget, 30, exact, "w", sized)                        \
  X(allocate, 30, exact, "w", plain)                      \
  X(release, 30, exact, "w", plain)                       \
  X(resize, 30, exact, "ww", plain)                       \
  X(call, 30, at_least, "", call)                         \
  X(call_trait, 30, at_least, "ww", call_trait)           \
  X(call_value, 30, at_least, "ww", call_sig)             \
  X(call_c, 30, at_least, "w", call_sig)                  \
  X(c_address, 1, exact, "", linked)                      \
  X(callback, 1, exact, "", function)                     \
  X(equal, 30, exact, "ww", equal)                        \
  X(retrait, 1, exact, "w", retrait)                      \
  X(check, 2, exact, "w", check)                          \
  X(syscall, 30, exact, "wwwwwww", plain)                 \
  X(frame, 4, exact, "", plain)                           \
  X(image, 1, exact, "", plain)                           \
  X(environ, 1, exact, "", plain)                         \
  X(signals, 30, exact, "", plain)                        \
  X(catch_, 30, exact, "w", plain)                        \
  X(safepoint, 30, exact, "", function)                   \
  X(exit, 30, exact, "w", plain)                          \
  X(abort, 30, exact, "", plain)                          \
  X(fault, 30, exact, "ww", plain)                        \
  X(format, 30, exact, "", plain)                         \
  X(format_text, 30, exact, "", text)                     \
  X(format_value, 30, at_least, "", value)                \
  X(format_bytes, 30, exact, "ww", plain)                 \
  X(format_owned, 30, exact, "", plain)                   \
  X(ready, 2, exact, "", ready)                           \
  X(reach, 2, exact, "ww", sized)                         \
  X(same, 2, exact, "ww", plain)                          \
  X(cpu, 1, exact, "", plain)                             \
  X(lanes, 1, at_least, "", lanes)                        \
  X(vzero, 1, exact, "", plain)                           \
  X(atomic, 30, special, "", atomic)                      \
  X(start, 30, exact, "www", plain)                       \
  X(current, 1, exact, "", plain)                         \
  X(clone, 30, exact, "w", plain)                         \
  X(jump, 32, exact, "", jump)                            \
  X(branch, 32, exact, "w", branch)                       \
  X(switch_, 32, exact, "w", switch_)                     \
  X(ret, 36, special, "", plain)                          \
  X(trap, 34, special, "", trap)                          \
  X(unreachable, 32, exact, "", plain)

// The operations, in table order. Names that are C++ keywords (`catch`,
// `switch`) carry a trailing underscore; their printed names do not.
enum class op : uint8_t {
#define QUOREL_IR_OP_ENUM(name, traits, rule, kinds, form) name,
  QUOREL_IR_OPS(QUOREL_IR_OP_ENUM)
#undef QUOREL_IR_OP_ENUM
      count
};

inline constexpr uint32_t op_count = static_cast<uint32_t>(op::count);
static_assert(op_count == 102);

struct op_info {
  std::string_view name;
  uint8_t traits;
  operand_rule rule;
  std::string_view kinds;  // 'w' word, 'r' real, in operand order
  listing_form form;
};

namespace detail {
constexpr std::string_view printed_name(std::string_view n) {
  return n.size() > 1 && n.back() == '_' ? n.substr(0, n.size() - 1) : n;
}
}  // namespace detail

inline constexpr op_info op_table[op_count] = {
#define QUOREL_IR_OP_INFO(name, traits, rule, kinds, form) \
  {detail::printed_name(#name), traits, operand_rule::rule, kinds, listing_form::form},
    QUOREL_IR_OPS(QUOREL_IR_OP_INFO)
#undef QUOREL_IR_OP_INFO
};

// The entry of an operation; an operation outside the table reads as an
// operation named "?" with no traits and no operands.
inline const op_info& info_of(op o) {
  static constexpr op_info unknown{"?", 0, operand_rule::exact, "", listing_form::plain};
  uint32_t i = static_cast<uint32_t>(o);
  return i < op_count ? op_table[i] : unknown;
}
inline std::string_view op_name(op o) { return info_of(o).name; }
inline uint8_t op_traits(op o) { return info_of(o).traits; }
inline bool op_ends(op o) { return (info_of(o).traits & trait::ends) != 0; }
inline bool op_pure(op o) { return (info_of(o).traits & trait::pure) != 0; }

// The kind of a value.
enum class vt : uint8_t { none, word, real, v128, v256, v512, count };

// The name the listing prints for a value kind.
inline std::string_view vt_name(vt k) {
  switch (k) {
    case vt::word: return "i64";
    case vt::real: return "f64";
    case vt::v128: return "v128";
    case vt::v256: return "v256";
    case vt::v512: return "v512";
    default: return "none";
  }
}

// The kind of a frame cell.
enum class ck : uint8_t { temporary, local, param, inlined, undefined, environment };

// The machine access of a load, a store or a layout.
enum class access : uint8_t { i8, u8, i16, u16, i32, u32, i64, f32, f64, bytes, v128, v256, v512 };
inline constexpr uint32_t access_count = 13;

inline std::string_view access_name(uint32_t a) {
  static constexpr std::string_view names[access_count] = {"i8",  "u8",  "i16",   "u16",  "i32",  "u32", "i64",
                                                           "f32", "f64", "bytes", "v128", "v256", "v512"};
  return a < access_count ? names[a] : "?";
}

// The value kind an access loads and stores; an access outside the list has
// kind `none`.
inline vt value_type_of(uint32_t a) {
  switch (a) {
    case uint32_t(access::f32):
    case uint32_t(access::f64): return vt::real;
    case uint32_t(access::v128): return vt::v128;
    case uint32_t(access::v256): return vt::v256;
    case uint32_t(access::v512): return vt::v512;
    default: return a < access_count ? vt::word : vt::none;
  }
}
inline vt value_type_of(access a) { return value_type_of(static_cast<uint32_t>(a)); }

// Bytes that an access moves.
inline uint32_t access_width(uint32_t a) {
  static constexpr uint8_t widths[access_count] = {1, 1, 2, 2, 4, 4, 8, 4, 8, 8, 16, 32, 64};
  return a < access_count ? widths[a] : 0;
}

// The atomic operations named by `atomic`'s `aux`.
inline std::string_view atomic_name(uint32_t a) {
  static constexpr std::string_view names[12] = {"load", "store", "exchange", "compare_exchange", "add", "sub",
                                                 "and",  "or",    "xor",      "min",              "max", "fence"};
  return a < 12 ? names[a] : "?";
}

// The name printed for a halt code in `check` and `trap`.
inline std::string_view error_name(uint32_t halt) {
  switch (halt) {
    case 4: return "out_of_bounds";
    case 5: return "null_reference";
    case 6: return "division";
    case 7: return "not_held";
    case 9: return "unreachable";
    case 13: return "not_member";
    case 15: return "not_constant";
    default: return "error";
  }
}

}  // namespace compiler::intermediate
