// How the C convention of the host (System V on x86-64) passes a value of a
// layout: in up to two eightbytes, each in an integer or a vector register,
// or in memory. The machine's calls into C and callbacks from C, and the
// native back end's calls of C functions and C callback entries on Linux,
// read this one classifier.
#pragma once

#include <cstdint>

#include "compiler/program.h"

namespace compiler {

enum class c_class : uint8_t { none, integer, sse };

struct c_passing {
  bool memory = false;  // in memory: on the stack as an argument, through a hidden pointer as a result
  uint32_t count = 0;   // eightbytes in registers; 0 for an empty value or one in memory
  c_class classes[2] = {c_class::none, c_class::none};

  uint32_t integers() const {
    return (classes[0] == c_class::integer ? 1u : 0u) + (count > 1 && classes[1] == c_class::integer ? 1u : 0u);
  }
  uint32_t vectors() const { return count - integers(); }
};

// Marks the classes of the two eightbytes from the leaves of a value of the
// layout that begins at byte 0: an eightbyte is integer as soon as a leaf
// that is no float covers a byte of it, and sse when only floats do. False
// when the value must go in memory instead: a field off its natural
// alignment, or a part beyond the first 16 bytes. The walk keeps its own
// stack, so nesting of any depth is classified by its leaves.
bool mark_leaves(const program& p, uint32_t layout, c_class (&parts)[2]);

// The classes of a value of the layout: larger than 16 bytes, or with a
// field off its natural alignment, it goes in memory; else each eightbyte
// takes the class of the leaves that cover it, integer winning over
// vector, and an eightbyte that no leaf covers is a vector one.
c_passing classify_c(const program& p, uint32_t layout);

}  // namespace compiler
