// The machine's opcodes, defined once: the assembler, the interpreter, the
// just-in-time compiler, the listing and every walk over instructions read
// this table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace machine {

// Where an opcode runs: in the interpreter loop itself, or in the runtime
// operations that the loop hands it to.
enum class runs : uint8_t { inline_, runtime };

// How the just-in-time compiler translates an opcode: by the translator of
// its family, or, for `runtime`, through a helper that runs it in the
// interpreter.
enum class jit_family : uint8_t { arithmetic, reals, branches, memory, calls, runtime };

// Traits of an opcode, one bit each.
namespace bc_trait {
inline constexpr uint8_t none = 0;
// Only computes its first operand, a word, from the other words it names:
// it can neither stop the machine, nor jump, nor call.
inline constexpr uint8_t computes = 1;
inline constexpr uint8_t ends = 2;         // control never goes on to the next instruction
inline constexpr uint8_t enters_code = 4;  // may run other code, and so switch threads or use steps
inline constexpr uint8_t outside = 8;      // reaches outside the program: refused while evaluating
// The frame words it uses are more than its operands name (or not known):
// generated code holds no word in a register in a function that has it.
inline constexpr uint8_t unlisted = 16;
}  // namespace bc_trait

// X(member, base length in words, operand roles, where it runs, how the
// just-in-time compiler translates it, traits). The roles are one letter
// per operand word after the opcode word:
//
//   'n' a plain number, 'k' a constant (signed 32 bits), 't' a target word,
//   'h' a halt word, 'q' one half of a 64-bit constant (low half first);
//   a cell the instruction reads: 'i' as an integer, 'r' as an f64, 's' as
//   an f32 (held widened), 'v' as a word of any kind, 'w' as a word whose
//   bits it moves whole (a general or a vector register serves alike);
//   a cell it writes: 'I' an integer, 'R' an f64, 'S' an f32 rounded from
//   its operands, 'V' a word of any kind, 'W' a word of bits moved whole;
//   'M' a cell written with a copy of the cells marked 'm', 'F' one written
//   with the f64 of the cell marked 'f', its sign flipped;
//   'K' a cell written with the 64-bit constant of the two words after it.
//
// Letters in parentheses are repeated as many times as the word before them
// says: such a variable form's base length counts only the words outside
// them (`op_width` gives its whole length).
#define QUOREL_BYTECODES(X)                                          \
  X(konst, 4, "Kqq", inline_, arithmetic, computes)                  \
  X(move, 3, "Mm", inline_, arithmetic, computes)                    \
  X(add, 4, "Iii", inline_, arithmetic, computes)                    \
  X(sub, 4, "Iii", inline_, arithmetic, computes)                    \
  X(mul, 4, "Iii", inline_, arithmetic, computes)                    \
  X(divs, 4, "Iii", inline_, arithmetic, none)                       \
  X(divu, 4, "Iii", inline_, arithmetic, none)                       \
  X(rems, 4, "Iii", inline_, arithmetic, none)                       \
  X(remu, 4, "Iii", inline_, arithmetic, none)                       \
  X(band, 4, "Iii", inline_, arithmetic, computes)                   \
  X(bor, 4, "Iii", inline_, arithmetic, computes)                    \
  X(bxor, 4, "Iii", inline_, arithmetic, computes)                   \
  X(shl, 4, "Iii", inline_, arithmetic, computes)                    \
  X(shrs, 4, "Iii", inline_, arithmetic, computes)                   \
  X(shru, 4, "Iii", inline_, arithmetic, computes)                   \
  X(eq, 4, "Iii", inline_, branches, computes)                       \
  X(ne, 4, "Iii", inline_, branches, computes)                       \
  X(lts, 4, "Iii", inline_, branches, computes)                      \
  X(ltu, 4, "Iii", inline_, branches, computes)                      \
  X(les, 4, "Iii", inline_, branches, computes)                      \
  X(leu, 4, "Iii", inline_, branches, computes)                      \
  X(eqsu, 4, "Iii", inline_, branches, computes)                     \
  X(ltsu, 4, "Iii", inline_, branches, computes)                     \
  X(lesu, 4, "Iii", inline_, branches, computes)                     \
  X(ltus, 4, "Iii", inline_, branches, computes)                     \
  X(leus, 4, "Iii", inline_, branches, computes)                     \
  X(fadd, 4, "Rrr", inline_, reals, computes)                        \
  X(fsub, 4, "Rrr", inline_, reals, computes)                        \
  X(fmul, 4, "Rrr", inline_, reals, computes)                        \
  X(fdiv, 4, "Rrr", inline_, reals, computes)                        \
  X(frem, 4, "Rrr", inline_, reals, none)                            \
  X(feq, 4, "Irr", inline_, branches, computes)                      \
  X(fne, 4, "Irr", inline_, branches, computes)                      \
  X(flt, 4, "Irr", inline_, branches, computes)                      \
  X(fle, 4, "Irr", inline_, branches, computes)                      \
  X(neg, 3, "Ii", inline_, arithmetic, computes)                     \
  X(bnot, 3, "Ii", inline_, arithmetic, computes)                    \
  X(lnot, 3, "Ii", inline_, arithmetic, computes)                    \
  X(fneg, 3, "Ff", inline_, reals, computes)                         \
  X(itof, 3, "Ri", inline_, reals, computes)                         \
  X(utof, 3, "Ri", inline_, reals, computes)                         \
  X(ftoi, 3, "Ir", inline_, reals, computes)                         \
  X(ftou, 3, "Ir", inline_, reals, computes)                         \
  X(fsingle, 3, "Sr", inline_, reals, computes)                      \
  X(fsqrt, 3, "Rr", inline_, reals, computes)                        \
  X(ones, 3, "Ii", inline_, arithmetic, computes)                    \
  X(clz, 3, "Ii", inline_, arithmetic, computes)                     \
  X(ctz, 3, "Ii", inline_, arithmetic, computes)                     \
  X(bswap, 3, "Ii", inline_, arithmetic, computes)                   \
  X(wrap, 5, "Iinn", inline_, arithmetic, none)                      \
  X(select, 5, "Mimm", inline_, arithmetic, computes)                \
  X(cell, 3, "In", inline_, memory, computes)                        \
  X(global, 3, "In", inline_, memory, computes)                      \
  X(datum, 4, "Inn", inline_, memory, computes)                      \
  X(load_i8, 4, "Iin", inline_, memory, none)                        \
  X(load_u8, 4, "Iin", inline_, memory, none)                        \
  X(load_i16, 4, "Iin", inline_, memory, none)                       \
  X(load_u16, 4, "Iin", inline_, memory, none)                       \
  X(load_i32, 4, "Iin", inline_, memory, none)                       \
  X(load_u32, 4, "Iin", inline_, memory, none)                       \
  X(load_i64, 4, "Win", inline_, memory, none)                       \
  X(load_f32, 4, "Sin", inline_, memory, none)                       \
  X(store_8, 4, "ini", inline_, memory, none)                        \
  X(store_16, 4, "ini", inline_, memory, none)                       \
  X(store_32, 4, "ini", inline_, memory, none)                       \
  X(store_64, 4, "inw", inline_, memory, none)                       \
  X(store_f32, 4, "ins", inline_, memory, none)                      \
  X(copy, 4, "iin", inline_, memory, none)                           \
  X(clear, 3, "in", inline_, memory, none)                           \
  X(allocate, 4, "Vvn", runtime, runtime, none)                      \
  X(release, 2, "v", runtime, runtime, none)                         \
  X(resize, 4, "Vvv", runtime, runtime, none)                        \
  X(call, 4, "nn(v)n(V)", inline_, calls, enters_code)               \
  X(call_trait, 5, "nnn(v)n(V)", inline_, calls, enters_code)        \
  X(call_value, 4, "nn(v)n(V)", inline_, calls, enters_code)         \
  X(call_c, 4, "nn(v)n(V)", runtime, runtime, enters_code | outside) \
  X(c_address, 3, "Vn", runtime, runtime, outside)                   \
  X(callback, 3, "Vn", runtime, runtime, outside)                    \
  X(equal, 5, "Vvvn", runtime, runtime, none)                        \
  X(retrait, 4, "Vvn", runtime, runtime, none)                       \
  X(check, 3, "ih", inline_, branches, none)                         \
  X(syscall, 9, "Vvvvvvvv", runtime, runtime, enters_code | outside) \
  X(frame, 2, "V", runtime, runtime, unlisted)                       \
  X(image, 2, "V", runtime, runtime, unlisted)                       \
  X(environ, 2, "V", runtime, runtime, outside)                      \
  X(signals, 2, "V", runtime, runtime, outside)                      \
  X(catch_, 3, "Vv", runtime, runtime, outside)                      \
  X(safepoint, 2, "n", inline_, runtime, enters_code)                \
  X(exit, 2, "v", runtime, runtime, none)                            \
  X(abort, 1, "", runtime, branches, ends)                           \
  X(fault, 3, "vv", runtime, runtime, none)                          \
  X(format, 1, "", runtime, runtime, none)                           \
  X(format_text, 2, "n", runtime, runtime, none)                     \
  X(format_value, 3, "nn(v)", runtime, runtime, none)                \
  X(format_bytes, 3, "vv", runtime, runtime, none)                   \
  X(format_owned, 3, "VV", runtime, runtime, none)                   \
  X(jump, 2, "t", inline_, branches, ends)                           \
  X(jump_if, 3, "it", inline_, branches, none)                       \
  X(jump_zero, 3, "it", inline_, branches, none)                     \
  X(switch_, 4, "in(qqt)t", inline_, branches, ends)                 \
  X(ret, 2, "n(v)", inline_, branches, ends)                         \
  X(ret_memory, 2, "i", inline_, branches, ends)                     \
  X(trap, 2, "h", runtime, branches, ends)                           \
  X(trap_word, 2, "v", runtime, runtime, none)                       \
  X(unreachable, 1, "", runtime, branches, ends)                     \
  X(ready, 2, "n", runtime, runtime, unlisted)                       \
  X(reach, 4, "vvn", runtime, runtime, unlisted)                     \
  X(same, 3, "vv", runtime, runtime, unlisted)                       \
  X(atomic, 8, "Vnnvvvv", runtime, runtime, none)                    \
  X(start, 5, "Vvvv", runtime, runtime, enters_code | outside)       \
  X(add_k, 4, "Iik", inline_, arithmetic, computes)                  \
  X(mul_k, 4, "Iik", inline_, arithmetic, computes)                  \
  X(band_k, 4, "Iik", inline_, arithmetic, computes)                 \
  X(shl_k, 4, "Iik", inline_, arithmetic, computes)                  \
  X(shrs_k, 4, "Iik", inline_, arithmetic, computes)                 \
  X(shru_k, 4, "Iik", inline_, arithmetic, computes)                 \
  X(store_k8, 4, "ink", inline_, memory, none)                       \
  X(store_k16, 4, "ink", inline_, memory, none)                      \
  X(store_k32, 4, "ink", inline_, memory, none)                      \
  X(store_k64, 5, "inqq", inline_, memory, none)                     \
  X(jump_eq, 4, "iit", inline_, branches, none)                      \
  X(jump_ne, 4, "iit", inline_, branches, none)                      \
  X(jump_lts, 4, "iit", inline_, branches, none)                     \
  X(jump_ltu, 4, "iit", inline_, branches, none)                     \
  X(jump_les, 4, "iit", inline_, branches, none)                     \
  X(jump_leu, 4, "iit", inline_, branches, none)                     \
  X(jump_eq_k, 4, "ikt", inline_, branches, none)                    \
  X(jump_ne_k, 4, "ikt", inline_, branches, none)                    \
  X(jump_lts_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_ltu_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_les_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_leu_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_gts_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_gtu_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_ges_k, 4, "ikt", inline_, branches, none)                   \
  X(jump_geu_k, 4, "ikt", inline_, branches, none)                   \
  X(check_ltu, 4, "iih", inline_, branches, none)                    \
  X(check_ltu_k, 4, "ikh", inline_, branches, none)                  \
  X(load_u8_x, 5, "Iiin", inline_, memory, none)                     \
  X(store_8_x, 5, "iini", inline_, memory, none)                     \
  X(move_jump, 4, "Mmt", inline_, branches, ends)                    \
  X(add_k_jump, 5, "Iikt", inline_, branches, ends)                  \
  X(fadd_f32, 4, "Sss", inline_, reals, computes)                    \
  X(fsub_f32, 4, "Sss", inline_, reals, computes)                    \
  X(fmul_f32, 4, "Sss", inline_, reals, computes)                    \
  X(fdiv_f32, 4, "Sss", inline_, reals, computes)                    \
  X(divs_k, 5, "Iiqq", inline_, arithmetic, none)                    \
  X(divu_k, 5, "Iiqq", inline_, arithmetic, none)                    \
  X(rems_k, 5, "Iiqq", inline_, arithmetic, none)                    \
  X(remu_k, 5, "Iiqq", inline_, arithmetic, none)                    \
  X(forget, 3, "vn", runtime, runtime, unlisted)                     \
  X(watch_read, 4, "vnn", runtime, runtime, unlisted)                \
  X(watch_write, 4, "vnn", runtime, runtime, unlisted)

// The opcodes, in table order. Names that are C++ keywords carry a trailing
// underscore; their printed names do not.
enum class bc : uint32_t {
#define QUOREL_BC_ENUM(member, length, roles, where, jit, traits) member,
  QUOREL_BYTECODES(QUOREL_BC_ENUM)
#undef QUOREL_BC_ENUM
      count
};

inline constexpr uint32_t bc_count = static_cast<uint32_t>(bc::count);
static_assert(bc_count == 153);

constexpr uint32_t word(bc o) { return static_cast<uint32_t>(o); }

// The interpreter's fused words. They stand only in the interpreter's own
// copies of code (`look_at_code`), never in bytecode: each in the place of
// the first opcode of a run of instructions that its handler runs in one
// go, the bits above its low byte saying what the run needs besides; the
// last is the word a copy puts where the code has a word no opcode has.
// They take the last low bytes of the interpreter's table, in this order.
//
// X(member, where it runs, then what stands in its place and what the bits
// above its low byte hold).
#define QUOREL_FUSED(X)                                                                                   \
  X(element_addressed, inline_) /* a `check_ltu_k` of an index, its scaling, the base added; the size */ \
  X(element_reached, inline_)   /* the same, then a `load_i64` or `store_64` through the sum; the size */ \
  X(difference_tested, inline_) /* a `sub` and its overflow test; 0, or the constants between plus 1 */   \
  X(sum_k_tested, inline_)      /* an `add_k` and its overflow test; as for a difference */               \
  X(sum_tested, inline_)        /* an `add` and its overflow test; as for a difference */                 \
  X(product_tested, inline_)    /* a `mul` and its overflow test; the number of the test's shape */       \
  X(no_opcode, runtime)         /* a word no opcode has, which halts as unsupported; nothing */

enum class fused : uint32_t {
#define QUOREL_FUSED_ENUM(member, where) member,
  QUOREL_FUSED(QUOREL_FUSED_ENUM)
#undef QUOREL_FUSED_ENUM
      count
};

inline constexpr uint32_t fused_count = static_cast<uint32_t>(fused::count);
// The interpreter's table has an entry for each low byte of a word.
inline constexpr uint32_t dispatched = 256;
static_assert(bc_count + fused_count <= dispatched);

constexpr uint32_t word(fused f) { return dispatched - fused_count + static_cast<uint32_t>(f); }

// What a role letter says of its operand word.
struct bc_role {
  char word = 0;          // its kind: 'c' a cell, else the letter itself; 0 for a letter that is no role
  bool writes = false;    // a cell the instruction writes
  uint8_t form = 3;       // the value's form there: 0 an integer, 1 an f64, 2 an f32, 3 any word,
                          // 4 a word moved whole, which either kind of register holds as cheaply
  bool inexact = false;   // what is written there may not be exactly an f32
  bool copied = false;    // a copy's destination (written) or one of its sources (read)
  bool constant = false;  // written with the 64-bit constant of the two words after it
  constexpr bool cell() const { return word == 'c'; }
};

// A cell operand word before any group, by its number (1 the first after
// the opcode word), and its role.
struct bc_cell {
  uint8_t at = 0;
  bc_role role;
};

// A counted group of a variable form: the word at `count` (numbered as if
// every group before were empty) says how often its `size` words repeat.
struct bc_group {
  uint8_t count = 0;
  uint8_t size = 0;
};

struct bc_info {
  std::string_view name;
  uint8_t length;             // base length, the opcode word included
  std::string_view operands;  // the kind of each fixed word ('c' a cell); '*' ends a variable form's
  std::string_view roles;     // one role letter per operand word, as the table writes them
  runs where;
  jit_family jit;
  uint8_t traits;
  uint8_t target;  // the fixed word that is a jump's target, 0 for none
  bool counted_targets;  // targets lie in or after a group
  uint8_t group_count;
  bc_group groups[2];
  // The cells among the words before any group: the only fixed words that
  // are cells.
  uint8_t cell_count;
  bc_cell cells[8];
};

namespace bc_rows {
constexpr std::string_view printed(std::string_view n) {
  return n.size() > 1 && n.back() == '_' ? n.substr(0, n.size() - 1) : n;
}

constexpr bc_role role(char letter) {
  switch (letter) {
    case 'n':
    case 'k':
    case 't':
    case 'h':
    case 'q': return {letter};
    case 'i': return {'c', false, 0};
    case 'r': return {'c', false, 1};
    case 's': return {'c', false, 2};
    case 'v': return {'c', false, 3};
    case 'I': return {'c', true, 0, true};
    case 'R': return {'c', true, 1, true};
    case 'S': return {'c', true, 2, false};
    case 'V': return {'c', true, 3, true};
    case 'W': return {'c', true, 4, true};
    case 'w': return {'c', false, 4};
    case 'M': return {'c', true, 3, false, true};
    case 'm': return {'c', false, 3, false, true};
    case 'F': return {'c', true, 1, false, true};
    case 'f': return {'c', false, 1, false, true};
    case 'K': return {'c', true, 3, false, false, true};
    default: return {};
  }
}
inline constexpr auto roles = [] {
  std::array<bc_role, 128> out{};
  for (int c = 0; c < 128; ++c) out[c] = role(static_cast<char>(c));
  return out;
}();

// What the roles of one opcode give: the kinds of its fixed words, its
// groups and the place of its target.
struct shape {
  char kinds[12] = {};
  uint8_t kind_count = 0;
  uint8_t fixed = 0;  // operand words outside the groups
  uint8_t target = 0;
  bool counted_targets = false;
  uint8_t group_count = 0;
  bc_group groups[2];
  uint8_t cell_count = 0;
  bc_cell cells[8] = {};
  bool valid = true;
  constexpr std::string_view kind_text() const { return {kinds, kind_count}; }
};

constexpr shape shape_of(std::string_view r) {
  shape s;
  for (size_t c = 0; c < r.size(); ++c) {
    if (r[c] == '(') {
      const size_t close = r.find(')', c);
      // A group follows the word that counts it, and holds no group.
      if (close == std::string_view::npos || close == c + 1 || s.group_count == 2 || c == 0 || r[c - 1] != 'n' ||
          r.substr(c + 1, close - c - 1).find('(') != std::string_view::npos) {
        s.valid = false;
        return s;
      }
      for (size_t x = c + 1; x < close; ++x) {
        s.valid = s.valid && role(r[x]).word != 0;
        s.counted_targets = s.counted_targets || r[x] == 't';
      }
      if (s.group_count == 0) s.kinds[s.kind_count++] = '*';
      s.groups[s.group_count++] = {static_cast<uint8_t>(s.fixed), static_cast<uint8_t>(close - c - 1)};
      c = close;
      continue;
    }
    const bc_role x = role(r[c]);
    if (x.word == 0 || s.kind_count + 1u >= sizeof s.kinds) {
      s.valid = false;
      return s;
    }
    s.fixed += 1;
    if (s.group_count == 0) {
      s.kinds[s.kind_count++] = x.word;
      if (x.word == 't' && s.target == 0) s.target = s.fixed;
      if (x.cell()) {
        if (s.cell_count == sizeof s.cells) {
          s.valid = false;
          return s;
        }
        s.cells[s.cell_count++] = {s.fixed, x};
      }
    } else if (x.cell()) {
      // A fixed word after a group has no fixed place.
      s.valid = false;
      return s;
    } else if (x.word == 't') {
      s.counted_targets = true;
    }
  }
  return s;
}

inline constexpr shape shapes[bc_count] = {
#define QUOREL_BC_SHAPE(member, length, roles, where, jit, traits) shape_of(roles),
    QUOREL_BYTECODES(QUOREL_BC_SHAPE)
#undef QUOREL_BC_SHAPE
};

// An opcode's entry: what the list says and what its roles give.
// `s` is the opcode's own in `shapes`, which its kind text views.
constexpr bc_info row(std::string_view name, uint8_t length, std::string_view roles, runs where, jit_family jit,
                      uint8_t traits, const shape& s) {
  bc_info i{name, length, s.kind_text(), roles, where, jit, traits, s.target, s.counted_targets, s.group_count,
            {s.groups[0], s.groups[1]}, s.cell_count, {}};
  for (uint8_t k = 0; k < s.cell_count; ++k) i.cells[k] = s.cells[k];
  return i;
}

// The trait names of the list stand unqualified here.
using namespace bc_trait;
inline constexpr bc_info rows[bc_count] = {
#define QUOREL_BC_INFO(member, length, roles, where, jit, traits) \
  row(printed(#member), length, roles, runs::where, jit_family::jit, traits, shapes[word(bc::member)]),
    QUOREL_BYTECODES(QUOREL_BC_INFO)
#undef QUOREL_BC_INFO
};
inline constexpr bc_info unknown{"?", 1, "", "", runs::runtime, jit_family::runtime, 0, 0, false, 0, {}, 0, {}};
}  // namespace bc_rows

// The entry of an opcode word; a word of 153 or more reads as "?", one word
// long, with no operands and no traits.
constexpr const bc_info& info_of(uint32_t opcode) {
  return opcode < bc_count ? bc_rows::rows[opcode] : bc_rows::unknown;
}
constexpr const bc_info& info_of(bc o) { return info_of(static_cast<uint32_t>(o)); }
constexpr std::string_view bc_name(uint32_t opcode) { return info_of(opcode).name; }
constexpr bool is_variable(bc o) { return info_of(o).group_count != 0; }
constexpr bool has_trait(uint32_t opcode, uint8_t trait) { return (info_of(opcode).traits & trait) != 0; }
// What the role letter of an operand word says of it.
constexpr bc_role role_of(char letter) {
  const auto c = static_cast<unsigned char>(letter);
  return c < bc_rows::roles.size() ? bc_rows::roles[c] : bc_role{};
}

// Every opcode's roles read whole, and its base length is its opcode word
// and the words outside its groups.
static_assert([] {
  for (uint32_t k = 0; k < bc_count; ++k) {
    const bc_info& i = bc_rows::rows[k];
    const bc_rows::shape& s = bc_rows::shapes[k];
    if (!s.valid || s.fixed + 1 != i.length) return false;
  }
  return true;
}());

// A constant cell is followed by its two halves; copied sources go with a
// copy's destination of their form, its first operand; what only computes
// writes its first operand and nothing else, in a form of fixed length.
static_assert([] {
  for (uint32_t k = 0; k < bc_count; ++k) {
    const bc_info& i = bc_rows::rows[k];
    const std::string_view r = i.roles;
    for (size_t c = 0; c < r.size(); ++c) {
      const bc_role x = role_of(r[c]);
      if (x.constant && r.substr(c + 1, 2) != "qq") return false;
      if (x.copied && !x.writes && (c == 0 || role_of(r[0]).form != x.form || !role_of(r[0]).copied)) return false;
      if (x.copied && x.writes && c != 0) return false;
      if ((i.traits & bc_trait::computes) != 0 && x.writes != (c == 0)) return false;
    }
    if ((i.traits & bc_trait::computes) != 0 && (r.empty() || i.group_count != 0)) return false;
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
// The instruction length rule over a reader of words: the base length and
// every group's words as often as its count says.
template <class At>
constexpr uint64_t width_by(At at) {
  const bc_info& i = info_of(static_cast<uint32_t>(at(0)));
  uint64_t width = i.length;
  for (uint8_t g = 0; g < i.group_count; ++g) width += at(i.groups[g].count + (width - i.length)) * i.groups[g].size;
  return width;
}
}  // namespace bc_rows

// The length in words of the instruction at `pc`; an opcode of 153 or more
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

// Calls f(k, letter) for every operand word k (1 the first after the
// opcode word) of the whole instruction `w`, in order, with its role letter.
template <class F>
constexpr void each_operand(const uint32_t* w, F f) {
  const std::string_view r = info_of(w[0]).roles;
  uint64_t k = 1;
  for (size_t c = 0; c < r.size(); ++c) {
    if (r[c] != '(') {
      f(k++, r[c]);
      continue;
    }
    const size_t close = r.find(')', c);
    const uint64_t n = w[k - 1];
    for (uint64_t repeat = 0; repeat < n; ++repeat)
      for (size_t x = c + 1; x < close; ++x) f(k++, r[x]);
    c = close;
  }
}

// Calls f(k, role) for every cell operand word k of the whole instruction
// `w`, with its role: a fixed form's from its entry's list, a variable
// form's by the walk of its roles.
template <class F>
constexpr void each_cell(const uint32_t* w, F f) {
  const bc_info& i = info_of(w[0]);
  if (i.group_count == 0) {
    for (uint8_t x = 0; x < i.cell_count; ++x) f(uint64_t(i.cells[x].at), i.cells[x].role);
    return;
  }
  each_operand(w, [&](uint64_t k, char letter) {
    if (const bc_role r = role_of(letter); r.cell()) f(k, r);
  });
}

}  // namespace machine
