// The disassembler oracle shared by the encoders' tests: register and
// operand texts as objdump writes them, and a check that disassembles a
// listing of bytes and compares each instruction with the one meant.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "../../objdump_oracle.h"

namespace oracle {

inline const char* const names64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                 "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
inline const char* const names32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                 "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
inline const char* const names16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                 "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
inline const char* const names8[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
inline const char* const conditions[16] = {"o", "no", "b",  "ae", "e", "ne", "be", "a",
                                    "s", "ns", "p", "np", "l", "ge", "le", "g"};
inline const char* const predicates[8] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
inline const char* const alus[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
inline const char* const shifts[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", nullptr, "sar"};

inline std::string gpr(int size, uint8_t r) {
  const char* n = size == 8 ? names64[r] : size == 4 ? names32[r] : size == 2 ? names16[r] : names8[r];
  return std::string("%") + n;
}
inline std::string q(uint8_t r) { return gpr(8, r); }
inline std::string xmm(uint8_t r) { return "%xmm" + std::to_string(r); }
inline std::string ymm(uint8_t r) { return "%ymm" + std::to_string(r); }
inline std::string zmm(uint8_t r) { return "%zmm" + std::to_string(r); }
inline std::string kreg(uint8_t r) { return "%k" + std::to_string(r); }

inline std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
  return buf;
}
inline std::string signed_hex(int64_t v) { return v < 0 ? "-" + hex(uint64_t(-v)) : hex(uint64_t(v)); }
// An immediate as the disassembler shows it: its bits at the operand width.
inline std::string imm(int64_t v, int width) {
  uint64_t bits = uint64_t(v);
  if (width < 8) bits &= (uint64_t(1) << (8 * width)) - 1;
  return "$" + hex(bits);
}


using objdump_oracle::collapse;
using objdump_oracle::disassemble;
using objdump_oracle::find_objdump;

// One instruction of a listing: its bytes [start, end) and the text meant.
struct listed {
  uint64_t start, end;
  std::string text;
};

inline std::string bytes_at(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
  std::string s;
  char buf[4];
  for (uint64_t i = from; i < to; i++) {
    std::snprintf(buf, sizeof buf, "%02x ", bytes[i]);
    s += buf;
  }
  return s;
}

// Compares every entry with the disassembly: same text at its start, and the
// next instruction begins exactly at its end.
inline void check_listing(const std::vector<uint8_t>& bytes, const std::vector<listed>& list) {
  std::string objdump = find_objdump();
  if (objdump.empty()) GTEST_SKIP() << "objdump is not installed";
  std::map<uint64_t, std::string> seen = disassemble(objdump, bytes);
  ASSERT_FALSE(seen.empty()) << "objdump gave no instructions";
  int failures = 0;
  for (const listed& e : list) {
    auto it = seen.find(e.start);
    std::string got = it == seen.end() ? "<no instruction here>" : it->second;
    bool length_ok = false;
    if (it != seen.end()) {
      auto next = std::next(it);
      length_ok = next == seen.end() ? e.end == bytes.size() : next->first == e.end;
    }
    if (got != e.text || !length_ok) {
      if (++failures <= 40)
        ADD_FAILURE() << "at " << hex(e.start) << " [" << bytes_at(bytes, e.start, e.end) << "]\n  meant: " << e.text
                      << "\n  objdump: " << got << (length_ok ? "" : "\n  (length differs)");
    }
  }
  EXPECT_EQ(failures, 0) << "of " << list.size() << " instructions";
}

}  // namespace oracle
