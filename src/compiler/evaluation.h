// Compile-time evaluation requests and what running them gave: the records
// that the evaluating lowerer fills and the compile road's lowerer reads back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace compiler {

// Set in the key of every request but a global constant's.
inline constexpr uint64_t key_mark = uint64_t(1) << 63;

// One request.
struct evaluation {
  // A global constant's declaration; for every other request
  // 2^63 + result table × 2^32 + node.
  uint64_t key = 0;
  uint32_t decl = 0;  // the global constant; 0 for the other kinds
  uint32_t table = 0;
  uint32_t node = 0;
  bool condition = false;   // the condition of an `if const`
  bool expression = false;  // the value of the expression `node`
  bool text = false;        // the message of a `compile_error` call
  uint32_t kind = 0;        // the value's type
  uint64_t offset = 0;      // the value's slot in the globals area
  uint32_t function = 0;    // the evaluation function
};

// One address stored inside an evaluated value or block.
struct kept_address {
  static constexpr uint32_t function_block = 0xFFFFFFFFu;
  static constexpr uint32_t constant_block = 0xFFFFFFFEu;

  uint64_t at = 0;      // offset of the 8-byte address in the bytes that hold it
  uint32_t block = 0;   // a block of the same value, or one of the two marks above
  uint64_t addend = 0;  // offset within the target
  uint32_t decl = 0;    // a function's declaration, or the other global constant
  uint32_t instance = 0;
  uint32_t table = 0;   // of a lambda or a `const` local
  uint32_t node = 0;
  uint32_t file = 0;    // of a lambda
};

// Memory that a value points into and that is kept with it.
struct kept_block {
  std::vector<uint8_t> bytes;
  std::vector<kept_address> addresses;
};

// One value as the machine found it in its slot.
struct evaluated {
  std::vector<uint8_t> bytes;
  std::vector<kept_address> addresses;
  std::vector<kept_block> blocks;
};

struct outcomes {
  std::unordered_map<uint64_t, evaluated> values;
  std::unordered_map<uint64_t, bool> decisions;
  std::unordered_map<uint64_t, std::string> texts;
};

}  // namespace compiler
