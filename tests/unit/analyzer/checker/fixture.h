// The checker's tests take their programs from ../program.h (files parsed
// with one interner, checked as one program); here are their shorthands.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <string_view>

#include "../program.h"

namespace analyzer::checker_test {

using fixture::placed;
using fixture::take_notes;

// One file named "a.quorel".
struct one_file : fixture::program {
  explicit one_file(std::string_view text) { file("a.quorel", text); }
  const source& src() const { return sources.front(); }
};

// A node's known value: "-5", "7", "f:2.00" (the first four characters of a
// real's printed form) or "none".
inline std::string value_text(const checker& c, u32 node) {
  if (!c.is_known(node)) return "none";
  constant v = c.value_at(node);
  if (v.floating) return "f:" + std::to_string(std::bit_cast<double>(v.word)).substr(0, 4);
  std::string text = v.negative ? "-" : "";
  text += std::to_string(v.word);
  return text;
}

// The nth declaration of the name that is not a builtin, or 0.
inline u32 decl_named(const checker& c, std::string_view name, u32 nth = 0) {
  for (u32 d = 1; d < c.decls.count(); ++d)
    if (c.decls.kinds[d] != dk::builtin && c.nms->text(c.decls.names[d]) == name && nth-- == 0) return d;
  return 0;
}

}  // namespace analyzer::checker_test
