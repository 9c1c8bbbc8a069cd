#pragma once
// The end of `run`: the lowered program's `main` runs in the machine, and
// how it stopped becomes the exit code. Everything printed goes to the
// error output; the program's own output is the program's.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "compiler/lowerer.h"

namespace entry {

// Makes the machine for the lowered program (assembling its bytecode),
// runs it with its arguments `given` and closes it. Answers the program's
// status when it exits, 0 when `main` returns, and 1 after printing the
// runtime error report when it stops on a fault.
int64_t run_program(compiler::lowerer& l, std::span<const std::string_view> given, bool checks, bool interpret);

// The listing of the lowered functions for `check`: for each function
// (only those named `only`, when it is not empty) a line "function NAME:",
// then its intermediate code with `ir` and its bytecode with `bytecode`.
std::string lowered_listing(compiler::lowerer& l, std::string_view only, bool ir, bool bytecode);

}  // namespace entry
