// The operations of the intermediate code, defined once: every switch, the
// listing and the verifier read this table.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "machine/halt.h"

namespace compiler::intermediate {

// Traits of an operation, one bit each.
namespace trait {
inline constexpr uint8_t pure = 1;     // no effect: removable when unread, movable
inline constexpr uint8_t fails = 2;    // stops the program on some inputs
inline constexpr uint8_t reads = 4;    // reads memory
inline constexpr uint8_t writes = 8;   // writes memory
inline constexpr uint8_t effects = 16; // other effects
inline constexpr uint8_t ends = 32;    // ends a block
// What nothing can see through: it may fail, read, write and act otherwise.
inline constexpr uint8_t opaque = fails | reads | writes | effects;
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

// X(member, traits, operand rule, operand kinds, listing form), then what the
// operation does. Operand kinds: 'w' word, 'r' real, in operand order; a, b, c
// are the operands. Integers are 64-bit two's complement words.
#define QUOREL_IR_OPS(X)                                                                                 \
  X(iconst, pure, exact, "", iconst)                   /* the word imm */                                \
  X(fconst, pure, exact, "", fconst)                   /* the f64 whose bits are imm */                  \
  X(add, pure, exact, "ww", plain)                     /* a + b, wrapping */                             \
  X(sub, pure, exact, "ww", plain)                     /* a - b, wrapping */                             \
  X(mul, pure, exact, "ww", plain)                     /* a * b, wrapping */                             \
  X(divs, fails, exact, "ww", plain)                   /* a / b signed; fails when b is 0 */             \
  X(divu, fails, exact, "ww", plain)                   /* a / b unsigned; fails when b is 0 */           \
  X(rems, fails, exact, "ww", plain)                   /* a % b signed; fails when b is 0 */             \
  X(remu, fails, exact, "ww", plain)                   /* a % b unsigned; fails when b is 0 */           \
  X(band, pure, exact, "ww", plain)                    /* a & b */                                       \
  X(bor, pure, exact, "ww", plain)                     /* a | b */                                       \
  X(bxor, pure, exact, "ww", plain)                    /* a ^ b */                                       \
  X(shl, pure, exact, "ww", plain)                     /* a << b; 0 from 64 on */                        \
  X(shrs, pure, exact, "ww", plain)                    /* a >> b filling with the sign */                \
  X(shru, pure, exact, "ww", plain)                    /* a >> b filling with zeros; 0 from 64 on */     \
  X(eq, pure, exact, "ww", plain)                      /* 1 when a == b, else 0 */                       \
  X(ne, pure, exact, "ww", plain)                      /* 1 when a != b */                               \
  X(lts, pure, exact, "ww", plain)                     /* 1 when a < b signed */                         \
  X(ltu, pure, exact, "ww", plain)                     /* 1 when a < b unsigned */                       \
  X(les, pure, exact, "ww", plain)                     /* 1 when a <= b signed */                        \
  X(leu, pure, exact, "ww", plain)                     /* 1 when a <= b unsigned */                      \
  X(eqsu, pure, exact, "ww", plain)                    /* 1 when signed a equals unsigned b */           \
  X(ltsu, pure, exact, "ww", plain)                    /* 1 when signed a is below unsigned b */         \
  X(lesu, pure, exact, "ww", plain)                    /* 1 when signed a is at most unsigned b */       \
  X(ltus, pure, exact, "ww", plain)                    /* 1 when unsigned a is below signed b */         \
  X(leus, pure, exact, "ww", plain)                    /* 1 when unsigned a is at most signed b */       \
  X(fadd, pure, exact, "rr", plain)                    /* a + b in f64 */                                \
  X(fsub, pure, exact, "rr", plain)                    /* a - b in f64 */                                \
  X(fmul, pure, exact, "rr", plain)                    /* a * b in f64 */                                \
  X(fdiv, pure, exact, "rr", plain)                    /* a / b in f64 */                                \
  X(frem, pure, exact, "rr", plain)                    /* remainder of a / b in f64 */                   \
  X(feq, pure, exact, "rr", plain)                     /* 1 when a == b in f64 */                        \
  X(fne, pure, exact, "rr", plain)                     /* 1 when a != b in f64 */                        \
  X(flt, pure, exact, "rr", plain)                     /* 1 when a < b in f64 */                         \
  X(fle, pure, exact, "rr", plain)                     /* 1 when a <= b in f64 */                        \
  X(neg, pure, exact, "w", plain)                      /* 0 - a, wrapping */                             \
  X(bnot, pure, exact, "w", plain)                     /* ~a */                                          \
  X(lnot, pure, exact, "w", plain)                     /* 1 when a is 0, else 0 */                       \
  X(fneg, pure, exact, "r", plain)                     /* a with its sign bit flipped */                 \
  X(itof, pure, exact, "w", plain)                     /* signed a to the nearest f64 */                 \
  X(utof, pure, exact, "w", plain)                     /* unsigned a to the nearest f64 */               \
  X(ftoi, pure, exact, "r", plain)                     /* a truncated to a signed word, saturating */    \
  X(ftou, pure, exact, "r", plain)                     /* a truncated to an unsigned word, saturating */ \
  X(fsingle, pure, exact, "r", plain)                  /* a rounded to the nearest f32 and back */       \
  X(fsqrt, pure, exact, "r", plain)                    /* the IEEE square root of a */                   \
  X(ones, pure, exact, "w", plain)                     /* the number of set bits of a */                 \
  X(clz, pure, exact, "w", plain)                      /* leading zero bits of a, 64 for 0 */            \
  X(ctz, pure, exact, "w", plain)                      /* trailing zero bits of a, 64 for 0 */           \
  X(bswap, pure, exact, "w", plain)                    /* a with its 8 bytes reversed */                 \
  X(wrap, pure, exact, "w", wrap)                      /* low aux bits of a, sign-extended when imm */   \
  X(select, pure, special, "", plain)                  /* b when a is not 0, else c */                   \
  X(cell, pure, exact, "", cell)                       /* address of frame cell aux */                   \
  X(global, pure, exact, "", global)                   /* address of the global at offset imm */         \
  X(datum, pure, exact, "", datum)                     /* address imm bytes into datum aux */            \
  X(load, fails | reads, exact, "w", load)             /* access aux read at a + imm */                  \
  X(store, fails | writes, special, "", store)         /* b written with access aux at a + imm */        \
  X(copy, fails | reads | writes, exact, "ww", sized)  /* imm bytes copied from b to a */                \
  X(clear, fails | writes, exact, "w", sized)          /* imm bytes at a set to zero */                  \
  X(forget, opaque, exact, "w", sized)                 /* imm bytes at a marked never written */         \
  X(allocate, opaque, exact, "w", plain)               /* a new heap block of a bytes */                 \
  X(release, opaque, exact, "w", plain)                /* heap block a given back */                     \
  X(resize, opaque, exact, "ww", plain)                /* heap block a moved to one of b bytes */        \
  X(call, opaque, at_least, "", call)                  /* function aux called with the operands */       \
  X(call_trait, opaque, at_least, "ww", call_trait)    /* slot imm of trait reference a, b called */     \
  X(call_value, opaque, at_least, "ww", call_sig)      /* function value a, b called */                  \
  X(call_c, opaque, at_least, "w", call_sig)           /* C function at a called */                      \
  X(c_address, pure, exact, "", linked)                /* address of linked C function aux */            \
  X(callback, pure, exact, "", function)               /* C entry of function aux */                     \
  X(equal, opaque, exact, "ww", equal)                 /* 1 when the values at a and b are equal */      \
  X(retrait, pure, exact, "w", retrait)                /* vtable a for the target trait of aux */        \
  X(check, fails, exact, "w", check)                   /* stops with halt aux when a is 0 */             \
  X(syscall, opaque, exact, "wwwwwww", plain)          /* system call a with six arguments */            \
  X(frame, reads, exact, "", plain)                    /* the address of the function's frame */         \
  X(image, pure, exact, "", plain)                     /* the address of the executable's image */       \
  X(environ, pure, exact, "", plain)                   /* the process's environment block */             \
  X(signals, opaque, exact, "", plain)                 /* the watched signals that came, then none */    \
  X(catch_, opaque, exact, "w", plain)                 /* disposition of a signal set by a */            \
  X(safepoint, opaque, exact, "", function)            /* function aux called when signals came */       \
  X(exit, opaque, exact, "w", plain)                   /* the program ends with status a */              \
  X(abort, opaque, exact, "", plain)                   /* the program aborts */                          \
  X(fault, opaque, exact, "ww", plain)                 /* the program faults with text a, length b */    \
  X(format, opaque, exact, "", plain)                  /* a new text opened */                           \
  X(format_text, opaque, exact, "", text)              /* datum aux appended to the text */              \
  X(format_value, opaque, at_least, "", value)         /* the operands by layout aux appended */         \
  X(format_bytes, opaque, exact, "ww", plain)          /* b bytes at a appended to the text */           \
  X(format_owned, opaque, exact, "", plain)            /* the text closed into a heap block */           \
  X(ready, fails, exact, "", ready)                    /* stops unless evaluation aux is done */         \
  X(reach, fails, exact, "ww", sized)                  /* stops unless a reaches b * imm bytes */        \
  X(same, fails, exact, "ww", plain)                   /* stops unless a and b share their memory */     \
  X(cpu, pure, exact, "", plain)                       /* the processor's feature bits */                \
  X(lanes, pure, at_least, "", lanes)                  /* vector lane operation aux */                   \
  X(vzero, pure, exact, "", plain)                     /* the zero vector */                             \
  X(atomic, opaque, special, "", atomic)               /* atomic operation aux on memory */              \
  X(start, opaque, exact, "www", plain)                /* a new thread runs function value a, b */       \
  X(current, pure, exact, "", plain)                   /* the running thread */                          \
  X(clone, opaque, exact, "w", plain)                  /* a system thread started from state record a */ \
  X(jump, ends, exact, "", jump)                       /* on by edge aux */                              \
  X(branch, ends, exact, "w", branch)                  /* edge aux when a is not 0, else aux + 1 */      \
  X(switch_, ends, exact, "w", switch_)                /* the edge whose case is a, else the last */     \
  X(ret, ends | reads, special, "", plain)             /* the function returns the operands */           \
  X(trap, ends | fails, special, "", trap)             /* stops with halt aux, or halt a */              \
  X(unreachable, ends, exact, "", plain)               /* never reached */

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

namespace op_rows {
// The trait names of the list stand unqualified here.
using namespace trait;
inline constexpr op_info rows[op_count] = {
#define QUOREL_IR_OP_INFO(name, traits, rule, kinds, form) \
  {detail::printed_name(#name), traits, operand_rule::rule, kinds, listing_form::form},
    QUOREL_IR_OPS(QUOREL_IR_OP_INFO)
#undef QUOREL_IR_OP_INFO
};
inline constexpr op_info unknown{"?", 0, operand_rule::exact, "", listing_form::plain};
}  // namespace op_rows

// The entry of an operation; an operation outside the table reads as an
// operation named "?" with no traits and no operands.
constexpr const op_info& info_of(op o) {
  uint32_t i = static_cast<uint32_t>(o);
  return i < op_count ? op_rows::rows[i] : op_rows::unknown;
}
constexpr std::string_view op_name(op o) { return info_of(o).name; }
namespace op_rows {
// Each operation's traits by its byte, none outside the table: one load
// for the walks that ask them of every instruction.
inline constexpr auto traits_by_byte = [] {
  std::array<uint8_t, 256> by_byte{};
  for (uint32_t k = 0; k < op_count; ++k) by_byte[k] = rows[k].traits;
  return by_byte;
}();
}  // namespace op_rows
constexpr uint8_t op_traits(op o) { return op_rows::traits_by_byte[static_cast<uint8_t>(o)]; }
constexpr bool op_ends(op o) { return (op_traits(o) & trait::ends) != 0; }
constexpr bool op_pure(op o) { return (op_traits(o) & trait::pure) != 0; }
// The divisions and remainders, which stop the program on a zero divisor.
constexpr bool op_divides(op o) { return o == op::divs || o == op::divu || o == op::rems || o == op::remu; }
// Whether the operation compares two words (`eq` to `leus`) or two reals
// (`feq` to `fle`), giving 1 or 0.
constexpr bool op_compares(op o) { return (o >= op::eq && o <= op::leus) || (o >= op::feq && o <= op::fle); }
// Whether the compare fuses with the branch, check or select right after it
// in native code: the word compares of one signedness, `flt` and `fle`.
constexpr bool op_fuses(op o) {
  return (o >= op::eq && o <= op::leu) || o == op::flt || o == op::fle;
}
// Whether the operation gives only 0 or 1: a compare or `lnot`.
constexpr bool op_gives_flag(op o) { return op_compares(o) || o == op::lnot; }
// The operations that read no value, so that one can be made anywhere: at
// the start of the entry block as well as where it stands.
constexpr bool op_made_anywhere(op o) {
  return o == op::iconst || o == op::fconst || o == op::cell || o == op::global || o == op::datum;
}

// Exactly the operations that end blocks are the last six.
static_assert([] {
  for (uint32_t k = 0; k < op_count; ++k)
    if (op_ends(op(k)) != (k >= static_cast<uint32_t>(op::jump))) return false;
  return true;
}());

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

// X(member, value kind, bytes moved): the machine accesses of a load, a
// store or a layout.
#define QUOREL_IR_ACCESSES(X) \
  X(i8, word, 1)              \
  X(u8, word, 1)              \
  X(i16, word, 2)             \
  X(u16, word, 2)             \
  X(i32, word, 4)             \
  X(u32, word, 4)             \
  X(i64, word, 8)             \
  X(f32, real, 4)             \
  X(f64, real, 8)             \
  X(bytes, word, 8)           \
  X(v128, v128, 16)           \
  X(v256, v256, 32)           \
  X(v512, v512, 64)

enum class access : uint8_t {
#define QUOREL_IR_ACCESS_MEMBER(member, kind, width) member,
  QUOREL_IR_ACCESSES(QUOREL_IR_ACCESS_MEMBER)
#undef QUOREL_IR_ACCESS_MEMBER
};

struct access_info {
  std::string_view name;
  vt kind;
  uint8_t width;
};

inline constexpr access_info access_table[] = {
#define QUOREL_IR_ACCESS_INFO(member, kind, width) {#member, vt::kind, width},
    QUOREL_IR_ACCESSES(QUOREL_IR_ACCESS_INFO)
#undef QUOREL_IR_ACCESS_INFO
};
inline constexpr uint32_t access_count = std::size(access_table);
static_assert(access_count == 13);

// The entry of an access; an access outside the list is named "?", has
// kind `none` and moves no bytes.
constexpr access_info access_of(uint32_t a) {
  return a < access_count ? access_table[a] : access_info{"?", vt::none, 0};
}
constexpr std::string_view access_name(uint32_t a) { return access_of(a).name; }
// The value kind an access loads and stores.
constexpr vt value_type_of(uint32_t a) { return access_of(a).kind; }
constexpr vt value_type_of(access a) { return value_type_of(static_cast<uint32_t>(a)); }
// Bytes that an access moves.
constexpr uint32_t access_width(uint32_t a) { return access_of(a).width; }

// X(member, operand words): the atomic operations named by `atomic`'s `aux`.
#define QUOREL_IR_ATOMICS(X) \
  X(load, 2)                 \
  X(store, 3)                \
  X(exchange, 3)             \
  X(compare_exchange, 5)     \
  X(add, 3)                  \
  X(sub, 3)                  \
  X(and_, 3)                 \
  X(or_, 3)                  \
  X(xor_, 3)                 \
  X(min, 3)                  \
  X(max, 3)                  \
  X(fence, 1)

struct atomic_info {
  std::string_view name;
  uint8_t operands;
};

inline constexpr atomic_info atomic_table[] = {
#define QUOREL_IR_ATOMIC_INFO(member, operands) {detail::printed_name(#member), operands},
    QUOREL_IR_ATOMICS(QUOREL_IR_ATOMIC_INFO)
#undef QUOREL_IR_ATOMIC_INFO
};
inline constexpr uint32_t atomic_count = std::size(atomic_table);

// The entry of an atomic operation; one outside the list is named "?" and
// takes three operand words, as most do.
constexpr atomic_info atomic_of(uint32_t a) {
  return a < atomic_count ? atomic_table[a] : atomic_info{"?", 3};
}
constexpr std::string_view atomic_name(uint32_t a) { return atomic_of(a).name; }

// The halt codes whose names the listing prints in `check` and `trap`.
inline constexpr machine::halt listed_halts[] = {
    machine::halt::out_of_bounds, machine::halt::null_reference, machine::halt::division,
    machine::halt::not_held,      machine::halt::unreachable,    machine::halt::not_member,
    machine::halt::not_constant,
};

// The name printed for a halt code in `check` and `trap`: "error" for one
// the listing does not name.
constexpr std::string_view error_name(uint32_t code) {
  for (machine::halt h : listed_halts)
    if (static_cast<uint32_t>(h) == code) return machine::row_of(code).name;
  return "error";
}

}  // namespace compiler::intermediate
