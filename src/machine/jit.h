// The just-in-time compiler's records: the layout that generated code reads,
// the state of compiling one function, its cold paths, and the use scan of
// the register placement.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/halt.h"
#include "machine/opcodes.h"
#include "machine/x86.h"

namespace machine {

// Words generated code uses: offsets of interpreter fields (added to r12),
// the address of the entry table, and the addresses of the helpers and the
// guard stub.
struct jit_layout {
  uint64_t calls_data = 0;
  uint64_t calls_used = 0;
  uint64_t calls_capacity = 0;
  uint64_t top = 0;
  uint64_t stack_end = 0;
  uint64_t left = 0;
  uint64_t origin = 0;
  uint64_t results = 0;
  uint64_t table = 0;
  uint64_t tick = 0;
  uint64_t slow = 0;
  uint64_t call = 0;
  uint64_t grow = 0;
  uint64_t copy = 0;
  uint64_t zero = 0;
  uint64_t frem = 0;
  uint64_t guard = 0;
  uint64_t quick = 0;
  uint64_t floor = 0;  // offset of the native-stack floor of the running thread
};

inline constexpr uint64_t jit_unset = ~uint64_t(0);

// Where a frame word lives for the whole of a function's code.
enum class place : uint8_t { memory = 0, general = 1, real = 2, single = 3 };

// The instruction `jit_op` translates, whole within the code: its words and
// its first four operands (0 past its end).
struct jit_instruction {
  const uint32_t* code = nullptr;
  uint64_t p = 0;
  const uint32_t* w = nullptr;  // code + p
  bc op = bc::count;
  uint64_t width = 0;
  uint64_t a = 0, b = 0, c = 0, d = 0;
  // The word xmm2 mirrors as it begins, or `jit_unset`.
  uint64_t mirror = jit_unset;
};

// The kinds of cold paths.
// `tick_branch` is the step of a compare fused with the jump after it: the
// compare runs as its own instruction, then the tick, then the jump is
// decided on the compare's word (`pc` is the jump's position, `value` the
// compare's).
enum class cold_kind : uint8_t { stop_code = 0, stop_status = 1, tick = 2, call = 3, grow = 4, pass = 5, tick_branch = 6 };

struct jit_cold {
  cold_kind kind = cold_kind::stop_code;
  uint64_t from = 0;  // the open displacement of the jump into it
  uint64_t back = 0;  // right after that jump
  uint64_t pc = 0;
  uint64_t value = 0;  // the halt code of `stop_code`; for `grow`, an entry to load into rax again, or 0
  uint64_t refill = jit_unset;  // a tick's word that xmm2 mirrors, read into it again after the helper
};

// Where one function's generated code lies, and its marks among the
// machine's, so that a fault in it is reported at its instruction.
struct jit_extent {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t first = 0;  // of its marks in the machine's `jit_marks`
  uint64_t count = 0;
  uint32_t function = 0;
};

inline constexpr uint32_t jit_not_started = 0xFFFF;
inline constexpr uint64_t jit_frame_limit = uint64_t(1) << 30;

// The general and vector pools of frame words, in the order they are taken.
inline constexpr uint8_t general_pool[4] = {x86::rsi, x86::rdi, x86::r13, x86::rbp};
inline constexpr uint8_t vector_pool[10] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct jit_function {
  machine_code out;
  std::vector<uint64_t> at;     // code position of each bytecode position; the last is the epilogue
  std::vector<uint64_t> jumps;  // (open displacement, target bytecode position) pairs
  std::vector<jit_cold> colds;
  uint32_t function = 0;
  uint64_t frame = 0;
  uint64_t exit = 0;
  uint64_t position = 0;  // the instruction being translated
  // (code offset << 32 | position) where each instruction's code and each
  // cold path begins, in the order of the code.
  std::vector<uint64_t> marks;
  jit_layout layout;
  std::vector<uint8_t> places;
  std::vector<uint8_t> regs;
  std::vector<bool> exact;
  std::vector<uint32_t> held;
  std::vector<uint64_t> lows;
  std::vector<uint64_t> highs;
  std::vector<bool> entered;  // positions some jump reaches
  uint64_t gprs = 0;
  uint64_t xmms = 0;
  uint64_t reserved = 0;
  // The pool registers the code writes, which the prologue saves and the
  // epilogue restores: bit r for general register r, bit 16 + i for xmm i.
  uint32_t saves = 0;
  // Within a run of moves: the memory word whose value xmm2 also holds.
  uint64_t mirror = jit_unset;
  // The jump a compare's code shape already covers.
  uint64_t fused = jit_unset;

  // ---- Places of words ----
  machine::place place_of(uint64_t w) const { return w < places.size() ? machine::place(places[w]) : place::memory; }
  uint8_t reg(uint64_t w) const { return regs[w]; }
  uint8_t gpr_of(uint64_t w) const { return place_of(w) == place::general ? regs[w] : 0xFF; }
  bool is_exact(uint64_t w) const { return w < exact.size() && exact[w]; }
  static int64_t cell(uint64_t w) { return static_cast<int64_t>(8 * w); }
  bool is_entered(uint64_t p) const { return p >= entered.size() || entered[p]; }
  // The held general register of word w, else rax loaded with it.
  uint8_t held_or_rax(uint64_t w);
  // Whether the instruction right before `p` is a `konst` into word w that
  // every way into `p` passes; gives its value.
  bool constant_before(const uint32_t* code, uint64_t p, uint64_t w, uint64_t& value) const;

  // ---- Word emitters ----
  void get(uint8_t dst, uint64_t w);
  void put(uint64_t w, uint8_t src);
  void get_real(uint8_t dst, uint64_t w);
  void put_real(uint64_t w, uint8_t src);
  void get_single(uint8_t dst, uint64_t w);
  void put_single(uint64_t w, uint8_t src);
  void alu_word(uint8_t op, uint8_t dst, uint64_t w);
  void imul_word(uint8_t dst, uint64_t w);
  void real_word(uint8_t op, uint8_t dst, uint64_t w);
  void single_word(uint8_t op, uint8_t dst, uint64_t w);
  void test_word(uint64_t w);
  void spill(uint64_t w);
  void reload(uint64_t w);
  void put_imm(uint64_t w, uint64_t v);
  void copy_word(uint64_t dst, uint64_t src);
  // copy_word, reading a source that xmm2 mirrors from xmm2; gives the word
  // xmm2 mirrors afterwards (`keep` asks to mirror a memory destination).
  uint64_t move_word(uint64_t dst, uint64_t src, uint64_t mirror, bool keep);
  // The 0 or 1 of feq, fne, flt or fle over words b and c into word a.
  void compare_reals(uint32_t opcode, uint64_t a, uint64_t b, uint64_t c);
  void spill_all(uint64_t position);
  void reload_all(uint64_t position);

  // ---- Blocks, steps, jumps ----
  void copy(uint8_t dst, int64_t dst_offset, uint8_t src, int64_t src_offset, uint64_t n);
  // copy of n bytes between the addresses in two registers, as memmove would.
  void moved(uint8_t dst, uint8_t src, uint64_t n);
  void zero(uint8_t base, int64_t offset, uint64_t n);
  void step(uint64_t pc, uint64_t refill = jit_unset);
  void cold(uint8_t cc, cold_kind kind, uint64_t pc, uint64_t value, bool always = false);
  void jump_to(uint8_t cc, uint64_t target, bool always = false);
  void call_quorel(uint64_t address);
  void null_check(uint8_t r, uint64_t pc);
  void sync();
  // The pool registers held words take, and the prologue that saves them.
  void prologue();
  void epilogue();
  // Runs the instruction at `position` through a helper (the slow one or the call one).
  void call_helper(uint64_t helper, const uint32_t* code, uint64_t position);
  void close();
};

// The scan of uses behind the register placement.
struct jit_uses {
  std::vector<uint64_t> ints;
  std::vector<uint64_t> reals;
  std::vector<uint64_t> singles;
  // Uses of words whose bits are only moved (loaded or stored whole): they
  // count towards a word's weight but not towards its kind of register.
  std::vector<uint64_t> raws;
  std::vector<bool> inexact;
  std::vector<uint32_t> copies;
  std::vector<uint64_t> lows;
  std::vector<uint64_t> highs;
  uint64_t weight = 0;
  uint64_t pc = 0;
  bool ok = true;

  void read(uint64_t word, int kind) {
    if (word >= ints.size()) {
      ok = false;
      return;
    }
    if (lows[word] == jit_unset || pc < lows[word]) lows[word] = pc;
    if (highs[word] == jit_unset || pc > highs[word]) highs[word] = pc;
    if (kind == 0) ints[word] += weight;
    else if (kind == 1) reals[word] += weight;
    else if (kind == 2) singles[word] += weight;
    else if (kind == 4 && word < raws.size()) raws[word] += weight;
  }
  void write(uint64_t word, bool exact) {
    read(word, 3);
    if (!exact && word < inexact.size()) inexact[word] = true;
  }
  void mark(uint64_t word) {
    if (word < inexact.size()) inexact[word] = true;
  }
  void close();
};

// Whether an f64 pattern survives the round trip through f32.
bool single_exact(uint64_t bits);
// The bytecode target of a jump instruction, or `jit_unset` (switches aside).
uint64_t jump_target(const uint32_t* code, uint64_t position);
// The frame words an instruction run by a helper reads and writes; false
// when it is not one whose words are known.
bool helper_words(const uint32_t* code, uint64_t position, std::vector<uint32_t>& reads,
                  std::vector<uint32_t>& writes);
// Whether word w is written before anything reads it on every way on from
// position p, through a few instructions that can neither stop the machine
// nor jump, so that no halt sees the frame without it.
bool overwritten(const uint32_t* code, uint64_t length, uint64_t p, uint64_t w);
// Whether an instruction may run other code (and so switch threads or use steps).
bool runs_code(uint32_t opcode);

}  // namespace machine
