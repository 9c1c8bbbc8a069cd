// Instruction selection of one placed function: the selection state, the
// dispatch of every operation to its selector, operand access (where a value
// lives at an instruction, how it reaches a register or an operand, how a
// result reaches its place) and the moves between places.
//
// Selection reads the build through `building_view` and the function's
// placement through `placed_view`; both are filled by the caller before the
// first instruction is selected and stay unchanged while the function is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary/amd64/assembly.h"
#include "compiler/intermediate/code.h"
#include "native/native/places.h"

namespace native {

namespace ir = compiler::intermediate;

// The required runtime functions that selection calls, by their index in the
// build's `helpers`.
inline constexpr uint32_t helper_start_thread = 15;
inline constexpr uint32_t helper_count = 17;

// The halt codes that selection writes into trap sites.
inline constexpr uint32_t halt_unsupported = 3;
inline constexpr uint32_t halt_null_reference = 5;
inline constexpr uint32_t halt_division = 6;

// The offset of the processor-feature word in the main thread's state record.
inline constexpr uint64_t features_offset = 80;
// The state word that holds the record's own address.
inline constexpr uint32_t itself_word = 3;

// What selection reads of the build: the code buffer, the call fixups, the
// problem list and the addresses and tables of the image laid out before any
// function is selected.
struct building_view {
  amd64::assembly* text = nullptr;
  amd64::fixup_list* calls = nullptr;
  std::vector<std::string>* problems = nullptr;
  bool windows = false;     // the target is Windows
  bool checks_off = false;  // the program was checked with checks switched off
  uint64_t rodata_base = 0;
  uint64_t data_base = 0;      // the main thread's state record
  uint64_t globals = 0;        // the globals area
  uint64_t got = 0;            // import words (Windows) or offset table (Linux)
  uint64_t image_address = 0;  // the runtime header
  uint64_t callbacks_at = 0;   // offset of the callback words in the read-only data
  std::span<const uint32_t> slots;           // per linked C function: its word
  std::span<const uint32_t> callback_slots;  // per function: its callback word
  std::span<const uint64_t> data_at;         // per datum: its read-only-data offset
  std::span<const uint64_t> retraits_at;     // per retrait: its target words' read-only-data offset
  std::span<const uint32_t> retrait_sizes;   // per retrait: the number of source tables
  std::array<uint32_t, helper_count> helpers{};

  // Absolute address of a word of the main thread's state record.
  uint64_t state_address(uint64_t offset) const { return data_base + offset; }
  // The memory operand of word n of the running thread's state record: the
  // GS-relative word on Linux; on Windows a load of the record's address
  // through the thread-local slot into rcx first (so it clobbers rcx there).
  amd64::mem own_word(uint32_t n) const;
};

// What selection reads of the function's placement. `located` answers a
// value's place at a position (slot × 4 + k).
struct placed_view {
  std::span<const uint32_t> slots;          // per instruction: its slot
  std::span<const uint32_t> def_at;         // per value: its definition position
  std::span<const uint32_t> slot_of;        // per value: its first frame slot
  std::span<const uint8_t> bytes;           // per value: its size in bytes
  std::span<const uint8_t> remade;          // per value: rebuilt at each use
  std::span<const uint8_t> memory_params;   // per value: a parameter that arrives in memory
  std::span<const uint8_t> folded;          // per instruction: merged into its one reader
  loc (*locate)(const void* context, uint32_t value, uint32_t position) = nullptr;
  const void* context = nullptr;

  loc located(uint32_t value, uint32_t position) const {
    return locate ? locate(context, value, position) : loc{};
  }
  uint32_t use_at(uint32_t index) const { return index < slots.size() ? slots[index] * 4 + 1 : 0; }
  uint32_t defined_at(uint32_t value) const { return value < def_at.size() ? def_at[value] : 0; }
  bool is_remade(uint32_t v) const { return v < remade.size() && remade[v] != 0; }
  bool is_memory_param(uint32_t v) const { return v < memory_params.size() && memory_params[v] != 0; }
  bool is_folded(uint32_t i) const { return i < folded.size() && folded[i] != 0; }
  uint32_t bytes_of(uint32_t v) const { return v < bytes.size() ? bytes[v] : 8; }
};

struct placing;
// The view of a finished placement; it reads the placement, which must
// outlive it.
placed_view view_of(const placing& p);

// A place in generated code where a run-time check fails: the rel32 field of
// the jump that must reach the trap stub, the halt code the stub reports, and
// the instruction's source position, inline site and index.
struct trap_site {
  uint64_t patch = 0;
  uint32_t code = 0;
  uint64_t at = 0;
  uint32_t site = 0;
  uint32_t index = 0;
};

// An operand of an integer instruction: a register, memory or an immediate.
struct operand_of {
  enum kind_ : uint8_t { in_register, in_memory, immediate };
  uint8_t kind = in_register;
  amd64::reg r = amd64::none;
  amd64::mem m;
  int32_t imm = 0;
};

// The selection state of one function.
struct selector {
  building_view& b;
  const ir::code& body;
  const placed_view& p;
  uint32_t index = 0;   // the function index
  uint64_t start = 0;   // code offset of the function's first byte
  uint64_t slot_base = 0;   // frame offset below rbp of the value slots
  uint64_t scratch_at = 0;  // frame offset below rbp of scratch word 0
  std::vector<uint64_t> cells;   // per frame cell: its offset below rbp
  std::vector<uint64_t> copies;  // per parameter arriving in memory: its copy's offset below rbp
  std::vector<uint8_t> single;   // per value: held as a 32-bit float
  bool uses_upper = false;       // the function holds 32-byte values in vector registers
  std::vector<trap_site> traps;

  selector(building_view& build, const ir::code& code, const placed_view& placed)
      : b(build), body(code), p(placed) {}

  amd64::assembly& a() const { return *b.text; }

  // ---- Dispatch ----
  // Selects the instruction `index` (which does not end its block).
  void emit(uint32_t index, const ir::inst& in);
  // Records that the operation has no selector yet; the build then fails
  // with that problem instead of writing wrong code.
  void unselected(const ir::inst& in);
  // jcc rel32 to a trap stub reporting `code` for the instruction.
  void trap_if(amd64::cc c, uint32_t code, uint32_t index);
  // jmp rel32 to a trap stub reporting `code`.
  void trap_always(uint32_t code, uint32_t index);

  // ---- Places ----
  uint32_t defining(uint32_t v) const;
  loc read(uint32_t v, uint32_t index) const { return p.located(v, p.use_at(index)); }
  loc defined(uint32_t v) const { return p.located(v, p.defined_at(v)); }
  amd64::reg target(uint32_t v) const;
  uint8_t real_target(uint32_t v) const;
  bool wanted(uint32_t v) const { return defined(v).kind != place::none; }
  bool is_in(uint32_t v, uint32_t index, amd64::reg r) const;
  bool is_single(uint32_t v) const { return v < single.size() && single[v] != 0; }

  // ---- Values in registers and operands ----
  amd64::reg word_reg(uint32_t v, uint32_t index, amd64::reg scratch);
  uint8_t real_reg(uint32_t v, uint32_t index, uint8_t scratch);
  uint8_t widened(uint32_t v, uint32_t index, uint8_t scratch);
  operand_of word_operand(uint32_t v, uint32_t index, amd64::reg scratch);
  bool immediate(uint32_t v, int64_t& x) const;
  bool constant_bits(uint32_t v, uint64_t& bits) const;
  bool known_address(uint32_t v, uint64_t& address) const;
  bool frame_address(uint32_t v, uint64_t& offset) const;
  void remake(uint32_t v, amd64::reg r);

  // ---- Results ----
  void put(uint32_t v, amd64::reg r);
  void put_real(uint32_t v, uint8_t x);
  // Moves the result words of a call from rax, rdx, rcx into the places of
  // the instruction's results.
  void results(const ir::inst& in);

  // ---- Memory operands ----
  amd64::mem slot(uint32_t v) const;
  amd64::mem memory_of(const loc& l) const;
  amd64::mem scratch_word(uint32_t k) const;
  // The memory operand of address value v plus offset; `known` when the
  // address cannot be null.
  amd64::mem address(uint32_t v, uint32_t index, int64_t offset, amd64::reg second, amd64::reg first,
                     bool& known);
  uint32_t sum_parts(uint32_t add, uint32_t& other, uint8_t& scale) const;
  void null_check(amd64::reg base, uint64_t extent, uint32_t index);
  // Stores the value at a place into scratch word k.
  void store_scratch(const loc& l, uint32_t k);

  // ---- Moves between places ----
  void move_one(const transfer& t);
  void parallel(std::span<const transfer> moves);
  // Unaligned 16- or (wide) 32-byte vector loads and stores, and the 64-byte
  // copy between memory places through xmm0.
  void load_vector(uint8_t x, const amd64::mem& m, bool wide);
  void store_vector(const amd64::mem& m, uint8_t x, bool wide);
  void move_wide(const amd64::mem& from, const amd64::mem& to);

  // ---- reals (reals.cpp, unary.cpp, native/singles/singles.cpp) ----
  // Per instruction: it computes in single precision and delivers a single.
  std::vector<uint8_t> works;
  bool is_working(uint32_t i) const { return i < works.size() && works[i] != 0; }
  // Fills `single` and `works`: which floats are held and computed as 32-bit
  // floats without changing any result.
  void find_singles();
  // v as a single in an xmm register at instruction `index`'s use position.
  uint8_t single_reg(uint32_t v, uint32_t index, uint8_t scratch);
  // Stores a single held in x into v's place, widened unless v is a single.
  void put_single(uint32_t v, uint8_t x);
  void widen_into(uint8_t dst, uint8_t src);
  void narrow_into(uint8_t dst, uint8_t src);
  void root_into(bool single_precision, uint8_t dst, uint8_t src);
  // xorps x, x: a register with no dependency on its old contents.
  void fresh(uint8_t x);
  // ucomiss x, y.
  void compare_singles(uint8_t x, uint8_t y);
  // Both sides can be compared as singles, and one of them is held as one.
  bool singles_compared(uint32_t a, uint32_t b) const;
  bool single_operand(uint32_t v) const;
  bool is_single_in(uint32_t v, uint32_t index, uint8_t x) const;
  bool is_in_xmm(uint32_t v, uint32_t index, uint8_t x) const;
  // result = a op b for fadd, fsub, fmul and fdiv, by the scalar double
  // opcode (F2 0F op); instructions that work in single precision take the
  // single form of the same operation.
  void real_arithmetic(uint32_t index, uint8_t op, uint32_t a, uint32_t b, uint32_t result, bool commutative);
  // neg to wrap.
  void unary_op(uint32_t index, const ir::inst& in);
  // popcnt, lzcnt or tzcnt for ones, clz or ctz.
  void count_bits(uint32_t index, const ir::inst& in, uint32_t x, uint32_t result);
  // ---- access (access.cpp, checks.cpp) ----
  // Brings value v into general register r at the instruction's use position.
  void load_into(uint32_t v, uint32_t index, amd64::reg r);
  // load, clear, store and copy of the instruction `index`.
  void load(uint32_t index, const ir::inst& in);
  void clear(uint32_t index, const ir::inst& in);
  void store(uint32_t index, const ir::inst& in);
  void copy(uint32_t index, const ir::inst& in);
  // A 16- or (wide) 32-byte vector stored as two 16-byte halves.
  void read_halves(uint8_t x, const amd64::mem& m, bool wide);
  // check (a guarded condition) and retrait (a trait table lookup).
  void check(uint32_t index, const ir::inst& in);
  void retrait(uint32_t index, const ir::inst& in);
  // ---- arith (arith.cpp, compare.cpp, choose.cpp) ----
  // The two-operand operations `add` to `fle`.
  void binary(uint32_t index, const ir::inst& in);
  // result = a n b on words; nothing when the result is never read.
  void arithmetic(uint32_t index, amd64::alu n, uint32_t a, uint32_t b, uint32_t result, bool commutative);
  // dst = dst n o (or cmp dst, o), 64 bits.
  void apply(amd64::alu n, amd64::reg dst, const operand_of& o);
  // dst = src * c for a c that fits a signed 32-bit immediate.
  void multiply_by(amd64::reg dst, amd64::reg src, int64_t c);
  void multiply(uint32_t index, const ir::inst& in);
  // Division and remainder with the zero-divisor trap and the -1 guard.
  void divide(uint32_t index, const ir::inst& in);
  // Shifts where a count of 64 or more gives 0 (or the sign fill).
  void shift_by(uint32_t index, const ir::inst& in);
  void real_remainder(uint32_t index, const ir::inst& in);
  // Emits the flag-setting part of `a kind b` for the instruction and
  // answers the condition under which it holds.
  amd64::cc compare(uint32_t index, ir::op kind, uint32_t a, uint32_t b);
  // The comparisons with a 0/1 result.
  void integer_compare(uint32_t index, const ir::inst& in);
  void mixed(uint32_t index, const ir::inst& in);
  void real_compare(uint32_t index, const ir::inst& in);
  // The instruction whose flags instruction `index` reads: a comparison
  // folded into it, or itself.
  uint32_t flags_of(uint32_t index) const;
  // The conditional select.
  void choose(uint32_t index, const ir::inst& in);
  void choose_real(uint32_t index, const ir::inst& in, uint32_t compared);
  // Brings v into xmm0 as a 64-bit float.
  void load_chosen(uint32_t v, uint32_t index);
  // Stores a 64-bit float result held in x, narrowed when the result is
  // held as a single.
  void put_chosen(uint32_t v, uint8_t x);

 private:
  void select_start(uint32_t index, const ir::inst& in);
  uint32_t operand(const ir::inst& in, uint32_t k) const { return body.operands[in.args + k]; }
};

// ---- reals (reals.cpp) ----
// The second opcode byte of the scalar double operations (F2 0F op).
namespace sse {
inline constexpr uint8_t sqrtsd = 0x51, addsd = 0x58, mulsd = 0x59, subsd = 0x5C, divsd = 0x5E;
}

// Whether the double converts to a 32-bit float and back unchanged (never a
// NaN).
bool single_constant(uint64_t bits);

// ---- The dispatch table ----

// How an operation is selected.
#define QUOREL_SELECTIONS(X)                                                        \
  X(remade, "remade at each use")                                                   \
  X(nothing, "nothing")                                                             \
  X(binary, "binary operation")                                                     \
  X(unary, "unary operation")                                                       \
  X(conditional, "conditional select")                                              \
  X(load, "load")                                                                   \
  X(store, "store")                                                                 \
  X(copy, "copy")                                                                   \
  X(clear, "clear")                                                                 \
  X(runtime, "runtime operation")                                                   \
  X(call, "call")                                                                   \
  X(call_c, "call into C")                                                          \
  X(retrait, "retrait")                                                             \
  X(check, "check")                                                                 \
  X(system, "system operation")                                                     \
  X(unsupported, "trap: unsupported")                                               \
  X(cpu, "processor features")                                                      \
  X(lanes, "lane operation")                                                        \
  X(vzero, "zero vector")                                                           \
  X(atomic, "atomic operation")                                                     \
  X(start, "thread start")                                                          \
  X(current, "running thread")                                                      \
  X(clone, "thread clone")                                                          \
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

struct selection_row {
  selection how;
  bool call_like;  // destroys the caller-saved registers: vzeroupper goes first
};

// The row of every operation, in operation order.
const selection_row& selection_of(ir::op o);
// The operations whose selector is built.
bool is_selected(selection how);

}  // namespace native
