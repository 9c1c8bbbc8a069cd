#pragma once
// The end of `run`: the lowered program's `main` runs in the machine, and
// how it stopped becomes the exit code. Everything printed goes to the
// error output; the program's own output is the program's.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "compiler/program.h"

namespace analyzer {
struct checker;
}

namespace entry {

// Makes the machine (the bytecode assembled on `threads` threads), runs the
// program with its arguments `given` and closes the machine. Answers the
// program's status when it exits, 0 when `main` returns, and 1 after
// printing the runtime error report when it stops on a fault.
int64_t run_program(compiler::program& p, const analyzer::checker& c, std::span<const std::string_view> given,
                    bool checks, bool interpret, uint32_t threads);

// The listing of the lowered functions for `check`: for each function
// (only those named `only`, when it is not empty) a line "function NAME:",
// then its intermediate code with `ir` and its bytecode with `bytecode`,
// assembled on `threads` threads.
std::string lowered_listing(compiler::program& p, const analyzer::checker& c, std::string_view only, bool ir,
                            bool bytecode, bool checks, uint32_t threads);

}  // namespace entry
