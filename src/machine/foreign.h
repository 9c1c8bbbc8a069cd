// The crossings between the machine and C on the host's convention (System
// V on x86-64): the block of words the call stub reads and writes, the words
// a callback stub hands to the machine, and the bytes of both stubs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compiler {
struct layout;
}

namespace machine {

inline constexpr uint32_t c_integer_registers = 6;  // rdi, rsi, rdx, rcx, r8, r9
inline constexpr uint32_t c_vector_registers = 8;   // xmm0 to xmm7
inline constexpr uint32_t c_stack_words = 64;       // room for arguments beyond the registers

// What one C call gives the call stub and gets back from it. The stub's code
// reads it at these offsets.
struct c_call_words {
  uint64_t function = 0;
  uint64_t integers[c_integer_registers] = {};
  uint64_t vectors[c_vector_registers] = {};  // the low 64 bits of each
  uint64_t stack = 0;                         // address of the stack argument words
  uint64_t stack_count = 0;
  uint64_t vector_count = 0;  // goes in al, as variadic callees need
  uint64_t rax = 0, rdx = 0, xmm0 = 0, xmm1 = 0;
};
static_assert(offsetof(c_call_words, integers) == 8 && offsetof(c_call_words, vectors) == 56 &&
              offsetof(c_call_words, stack) == 120 && offsetof(c_call_words, stack_count) == 128 &&
              offsetof(c_call_words, vector_count) == 136 && offsetof(c_call_words, rax) == 144 &&
              offsetof(c_call_words, xmm1) == 168 && sizeof(c_call_words) == 176);

// What a callback stub keeps of C's call: the argument registers, then the
// answer, which the stub loads into rax, rdx, xmm0 and xmm1 on return.
struct c_callback_words {
  uint64_t integers[c_integer_registers] = {};
  uint64_t vectors[c_vector_registers] = {};
  uint64_t rax = 0, rdx = 0, xmm0 = 0, xmm1 = 0;
};
static_assert(sizeof(c_callback_words) == 144 && offsetof(c_callback_words, rax) == 112);

// The call stub, entered as `void stub(c_call_words*)`: it copies the stack
// words to a 16-byte aligned stack, loads the registers, calls, and stores
// the result registers.
std::vector<uint8_t> call_stub_bytes();

// One callback stub: it keeps C's argument registers on its own stack and
// calls `entry(machine, function, words, stack words)`, whose answer it
// returns in registers.
std::vector<uint8_t> callback_stub_bytes(uint64_t machine, uint64_t function, uint64_t entry);

// An f64's value as the bits of an f32, as C takes it in the low half of a register.
uint64_t single_bits(uint64_t real_bits);
// An f32 result's bits, as C leaves them in the low half of a register, widened to an f64's.
uint64_t widen_single(uint64_t bits);
// A word C gave in a register for a value of the layout, as the value's cell
// holds it: an f32 widened, a truth value its low byte, a narrow integer
// extended by its sign or with zeros (C leaves the rest of the register
// undefined).
uint64_t word_from_c(const compiler::layout& l, uint64_t word);

struct interpreter;

// Where every callback stub enters the machine, on C's convention.
extern "C" void machine_callback_entry(interpreter* m, uint64_t function, c_callback_words* words,
                                       const uint64_t* stack);

}  // namespace machine
