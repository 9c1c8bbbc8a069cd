// The machine's code of the lowered functions: assembling it from their
// intermediate code, and printing it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "compiler/program.h"
#include "machine/bytecode.h"

namespace compiler {

// The bytes that each instruction of a function writes to memory through a
// call's result: the size of a call's result layout when it is of kind
// fixed, record or variant; 0 for every other instruction.
std::vector<uint64_t> result_writes(const program& p, uint32_t function);
// The bytes of its result one instruction writes into memory: the size of
// a result kept in memory, for a call, else 0.
uint64_t result_write(const program& p, const intermediate::inst& in);

// Per cell of a function: whether its frame zeroes the cell at entry
// (never an `inlined` or `undefined` cell). `order` and `number` are the
// body's reverse postorder and each block's position in it.
std::vector<bool> entry_zeroed(const program& p, uint32_t function, std::span<const uint32_t> order,
                               std::span<const uint32_t> number);

// The bytecode of one function. `watches`: the machine's checks are on, so
// loads and stores carry watches; `copies`: the function is a byte-copy
// routine of the language's libraries, whose reads are not watched.
machine::bytecode assemble(const program& p, uint32_t function, bool watches, bool copies);

// The lowerer assembles the whole program (`lowerer::assemble_all`, shared
// out over the worker crew): each function by itself, so the result does
// not depend on the thread count.

}  // namespace compiler

namespace machine {

// The listing of one function's bytecode: its frame line, then one line per
// instruction with its raw operand words.
std::string print(const bytecode& record);

}  // namespace machine
