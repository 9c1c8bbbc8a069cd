// What the translators of the opcode families share: encodings of the SSE
// forms they write, and the limits of their operands.
#pragma once

#include <cstdint>

#include "machine/halt.h"

namespace machine::jit_shapes {

// The scalar f64 and f32 prefixes of SSE, and ucomisd.
inline constexpr uint8_t sd = 0xF2, ss = 0xF3;
inline constexpr uint32_t ucomisd = 0x0F2E;
inline constexpr uint8_t xmm0 = 0, xmm1 = 1;
// What `jit_function::gpr_of` gives for a word in no general register.
inline constexpr uint8_t none_reg = 0xFF;
// The largest displacement an access operand may give.
inline constexpr uint64_t limit31 = 0x7FFFFFFF;

// The halt code of a halt word.
inline uint64_t halt_word(uint64_t w) { return static_cast<uint64_t>(halt_of(w)); }

}  // namespace machine::jit_shapes
