// Programs of bytecode written word by word, for tests of the machine that
// need exact instructions rather than what the assembler would choose.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../compiler/bytecode_fixture.h"

namespace test_machine {

using machine::bc;
using machine::halt;
using machine::word;

struct raw_program : test_program::checked_lowerer {
  // A function of the given code whose frame holds `cells` value cells and
  // `memory` bytes of memory cells after them (not cleared at entry), and
  // whose parameters are `words` one-word values.
  uint32_t add(std::vector<uint32_t> code, uint64_t cells, uint32_t words = 0, uint64_t memory = 0,
               std::string name = "f") {
    compiler::function f;
    f.name = std::move(name);
    f.finished = true;
    machine::bytecode& b = f.assembled_code();
    b.code = std::move(code);
    b.cells = (cells * 8 + 15) / 16 * 16;
    b.zeroed = b.cells;
    b.frame = (b.cells + memory + 15) / 16 * 16;
    for (uint32_t k = 0; k < words; ++k) b.params.push_back({false, 1, uint64_t(k) * 8, 0});
    b.env = uint64_t(words) * 8;
    b.done = true;
    p.functions.push_back(std::move(f));
    return static_cast<uint32_t>(p.functions.size() - 1);
  }
};

// The halt and first result word of one function of two word parameters.
struct outcome {
  halt stop = halt::none;
  uint64_t value = 0;
  bool operator==(const outcome&) const = default;
};

inline outcome run_words(std::vector<uint32_t> code, uint64_t a, uint64_t b, uint64_t cells = 4,
                         machine::interpreting options = {}) {
  raw_program r;
  uint32_t f = r.add(std::move(code), cells, 2);
  machine::interpreter m = r.machine(options);
  uint64_t words[2] = {a, b};
  halt h = m.invoke(f, words);
  outcome o{h, h == halt::none ? m.results[0] : 0};
  m.close();
  return o;
}

inline std::ostream& operator<<(std::ostream& out, const outcome& o) {
  return out << "{halt " << static_cast<uint32_t>(o.stop) << ", " << o.value << "}";
}

// The machine's options with the memory and race checks on.
inline machine::interpreting checked() {
  machine::interpreting options;
  options.checks = true;
  return options;
}

}  // namespace test_machine
