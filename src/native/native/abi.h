// The C conventions of built executables: how a lowered signature's
// arguments and result are placed under the target's C convention, which
// the calls into C and the C callback entries follow word by word. The
// classes of a value come from the one System V classifier
// (`compiler::classify_c`), which the machine's C calls read too.
//
// The Microsoft x64 placement takes one position per argument (0 to 3 in
// registers, then one stack word each) and passes an aggregate of other
// than 1, 2, 4 or 8 bytes by the address of a copy.
#pragma once

#include <array>
#include <cstdint>

#include "binary/amd64/assembly.h"
#include "compiler/c_passing.h"
#include "compiler/intermediate/code.h"

namespace compiler {
struct program;
struct signature;
}  // namespace compiler

namespace native {

// The class of one eightbyte: none 0, integer 1 (a general register), sse 2
// (a vector register).
using abi_class = compiler::c_class;

// The classification of one value.
struct abi_value {
  std::array<abi_class, 2> parts{abi_class::none, abi_class::none};
  // Eightbytes the value takes: 0 when empty, 1 for a scalar, (size + 7) / 8
  // for an aggregate, also one in memory (so it may exceed 2).
  uint64_t count = 0;
  bool memory = false;     // not in registers: on the stack by value (System V), by reference (Microsoft)
  bool reference = false;  // a reference of the program
};

// Where one argument goes.
struct abi_place {
  abi_value value;
  // Per eightbyte its register: System V, the index into the integer or the
  // vector sequence by the eightbyte's class; Microsoft, the argument's
  // position 0 to 3 in element 0.
  std::array<uint8_t, 2> registers{0, 0};
  bool stacked = false;
  uint64_t word = 0;  // the first outgoing stack word of a stacked argument
};

// The placement of one whole call; `args` lives in the scratch arena of the
// thread that asked, which must be inside a scratch scope.
struct abi_call {
  compiler::intermediate::scratch_vector<abi_place> args = compiler::intermediate::scratch_list<abi_place>();
  abi_value result;
  // System V: integer registers used, the hidden result address counted.
  // Microsoft: arguments in registers whose first class is not sse, plus 1
  // for a hidden result address.
  uint64_t integers = 0;
  // System V: vector registers used. Microsoft: arguments in registers
  // whose first class is sse.
  uint64_t floats = 0;
  uint64_t words = 0;     // stack words of stacked arguments
};

// The C convention of the target.
struct c_convention {
  bool microsoft = false;
  std::array<amd64::reg, 7> kept{};  // callee-saved registers besides rbp, in push order
  uint32_t keeps = 0;
  uint32_t integers = 0;  // integer argument registers
  uint32_t floats = 0;    // vector argument registers
  uint32_t home = 0;      // bytes the caller reserves above the return address for the callee
};

constexpr c_convention c_convention_of(bool windows) {
  using namespace amd64;
  if (windows) return {true, {rbx, rsi, rdi, r12, r13, r14, r15}, 7, 4, 4, 32};
  return {false, {rbx, r12, r13, r14, r15, none, none}, 5, 6, 8, 0};
}

// The System V argument registers by index.
inline constexpr std::array<amd64::reg, 6> c_integer_registers = {amd64::rdi, amd64::rsi, amd64::rdx,
                                                                   amd64::rcx, amd64::r8,  amd64::r9};

// System V classification of one value.
abi_value abi_classify(const compiler::program& p, uint32_t layout);
// System V placement of a call of the signature.
abi_call abi_place_call(const compiler::program& p, const compiler::signature& s);

// Microsoft x64 classification of one value: a record, array or variant
// of 1, 2, 4 or 8 bytes travels in a general register, one of any other
// size but 0 by reference; every other kind as System V classifies it.
abi_value abi_microsoft(const compiler::program& p, uint32_t layout);
// Microsoft x64 placement of a call of the signature.
abi_call abi_place_microsoft(const compiler::program& p, const compiler::signature& s);

// The Microsoft argument registers by position.
inline constexpr std::array<amd64::reg, 4> microsoft_integer_registers = {amd64::rcx, amd64::rdx, amd64::r8,
                                                                          amd64::r9};

// The own argument words of one parameter: an aggregate's address, or the
// words of its value.
uint32_t frame_words(const compiler::program& p, uint32_t layout);
// Whether the signature passes or returns a value of two own words (a
// trait reference, a function value), which no C convention carries.
bool carries_pairs(const compiler::program& p, const compiler::signature& s);

}  // namespace native
