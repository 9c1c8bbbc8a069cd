// A small lowered program for tests of the assembler and the machine:
// word and record layouts, signatures made on demand, and functions whose
// intermediate code a test builds directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/names.h"
#include "analyzer/source.h"
#include "compiler/bytecode.h"
#include "compiler/intermediate/builder.h"
#include "compiler/lowerer.h"
#include "machine/machine.h"
#include "machine/opcodes.h"

namespace test_program {

namespace ci = compiler::intermediate;

// A lowerer over an empty checked program, whose functions a test makes
// itself; with `with_file` the program has one source file for traces.
struct checked_lowerer {
  analyzer::names names = analyzer::names::new_();
  std::vector<analyzer::note> notes;
  analyzer::checker checker = analyzer::checker::new_(names, notes);
  compiler::lowerer lw{checker, compiler::lowering{}};
  compiler::program& p = lw.program;
  analyzer::source file;

  checked_lowerer() = default;
  checked_lowerer(const checked_lowerer&) = delete;
  checked_lowerer& operator=(const checked_lowerer&) = delete;

  void with_file(std::string_view path, std::string_view text) {
    file = analyzer::source::from(path, text);
    checker.units.resize(1);
    checker.units[0].src = &file;
  }

  machine::interpreter machine(machine::interpreting options = {}, uint32_t threads = 1) {
    lw.options.threads = threads;
    return machine::interpreter::new_(lw, options);
  }
};

struct lowered : checked_lowerer {
  uint32_t word = 0;    // a signed 64-bit integer
  uint32_t record = 0;  // 16 bytes in memory
  uint32_t empty = 0;

  lowered() {
    compiler::layout w;
    w.kind = compiler::lk::signed_;
    w.how = compiler::access::i64;
    w.bits = 64;
    w.size = w.align = w.frame = 8;
    word = add_layout(w);
    compiler::layout r;
    r.kind = compiler::lk::record;
    r.size = r.frame = 16;
    r.align = 8;
    record = add_layout(r);
    empty = add_layout(compiler::layout{});
  }

  uint32_t add_layout(const compiler::layout& l) {
    p.layouts.push_back(l);
    return static_cast<uint32_t>(p.layouts.size() - 1);
  }

  // A signature of the parameter layouts, laid out one after the other.
  uint32_t signature(std::vector<uint32_t> params, uint32_t result) {
    compiler::signature s;
    for (uint32_t l : params) {
      s.params.push_back(l);
      s.offsets.push_back(s.size);
      s.size += p.layouts[l].frame;
    }
    s.result = result;
    p.signatures.push_back(std::move(s));
    return static_cast<uint32_t>(p.signatures.size() - 1);
  }

  uint32_t add(ci::builder& b, uint32_t signature, std::string name = "f") {
    b.finish();
    compiler::function f;
    f.name = std::move(name);
    f.signature = signature;
    f.body = std::move(b.code);
    f.lowered = true;
    f.finished = true;
    p.functions.push_back(std::move(f));
    return static_cast<uint32_t>(p.functions.size() - 1);
  }

  // A function of `words` word parameters returning one word.
  uint32_t add_words(ci::builder& b, uint32_t words, std::string name = "f") {
    return add(b, signature(std::vector<uint32_t>(words, word), word), std::move(name));
  }

  machine::bytecode assemble(uint32_t f, bool checks = false) const { return compiler::assemble(p, f, checks, false); }
};

// The listing without its frame line.
inline std::string instructions_of(const machine::bytecode& record) {
  std::string text = machine::print(record);
  return text.substr(text.find('\n') + 1);
}

// Every instruction the assembler writes is whole: walking by `op_width`
// ends at the end of the code, cells lie below the memory cells, and every
// target is the start of an instruction.
inline void expect_well_formed(const machine::bytecode& record) {
  std::span<const uint32_t> code = record.code;
  std::vector<bool> starts(code.size(), false);
  std::vector<uint64_t> targets;
  uint64_t p = 0;
  while (p < code.size()) {
    starts[p] = true;
    uint32_t opcode = code[p];
    ASSERT_LT(opcode, machine::bc_count) << "at word " << p;
    std::string_view operands = machine::info_of(opcode).operands;
    for (size_t k = 0; k < operands.size() && operands[k] != '*'; ++k) {
      uint32_t w = code[p + 1 + k];
      if (operands[k] == 'c') {
        EXPECT_LT(uint64_t(w) * 8, record.cells) << "at word " << p;
      }
      if (operands[k] == 't') targets.push_back(w);
    }
    p += machine::op_width(code, p);
  }
  EXPECT_EQ(p, code.size());
  for (uint64_t t : targets) EXPECT_TRUE(t < starts.size() && starts[t]) << "target " << t;
  EXPECT_EQ(record.cells % 16, 0u);
  EXPECT_EQ(record.frame % 16, 0u);
  EXPECT_LE(record.cells, record.zeroed);
  EXPECT_LE(record.zeroed, record.frame);
}

}  // namespace test_program
