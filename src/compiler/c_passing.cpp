// The System V classifier over lowered layouts.
#include "compiler/c_passing.h"

namespace compiler {

namespace {

// Deeper than this within 16 bytes only zero-sized records can nest; such
// a value is passed in memory rather than walked further.
inline constexpr uint32_t depth_limit = 64;

void merge(c_class& into, c_class c) {
  if (into == c_class::none || c == c_class::integer) into = c;
}

// Adds the classes of the value of `id` at byte `offset` of the whole; false
// when the value must go in memory.
bool add(const program& p, uint32_t id, uint64_t offset, c_class (&classes)[2], uint32_t depth) {
  if (id >= p.layouts.size() || depth > depth_limit) return false;
  const layout& l = p.layouts[id];
  if (l.size == 0) return true;
  if (l.align != 0 && offset % l.align != 0) return false;
  if (offset + l.size > 16) return false;
  switch (l.kind) {
    case lk::empty: return true;
    case lk::floating:
      merge(classes[offset / 8], c_class::sse);
      return true;
    case lk::fixed: {
      if (l.element == 0 || l.element - 1 >= p.layouts.size()) return false;
      uint64_t step = p.layouts[l.element - 1].size;
      if (step == 0) return true;
      for (uint32_t k = 0; k < l.count; ++k)
        if (!add(p, l.element - 1, offset + k * step, classes, depth + 1)) return false;
      return true;
    }
    case lk::record:
    case lk::variant: {
      // A tagged union keeps its tag word first.
      if (l.kind == lk::variant && l.niche == 0) merge(classes[offset / 8], c_class::integer);
      for (uint32_t r = 0; r < l.count; ++r) {
        if (l.fields + r >= p.fields.size()) return false;
        const slot_field& f = p.fields[l.fields + r];
        if (!add(p, f.layout, offset + f.offset, classes, depth + 1)) return false;
      }
      return true;
    }
    default:
      // Integers, booleans, pointers, references; a two-word value (a trait
      // reference, a function value) is two integers.
      for (uint64_t at = offset; at < offset + l.size; at += 8) merge(classes[at / 8], c_class::integer);
      return true;
  }
}

}  // namespace

c_passing classify_c(const program& p, uint32_t layout) {
  c_passing out;
  if (layout >= p.layouts.size()) return out;
  const compiler::layout& l = p.layouts[layout];
  if (l.size == 0) return out;
  if (l.size > 16 || !add(p, layout, 0, out.classes, 0)) {
    out.memory = true;
    out.classes[0] = out.classes[1] = c_class::none;
    return out;
  }
  out.count = l.size > 8 ? 2 : 1;
  // Padding alone still takes a register of its eightbyte.
  for (uint32_t k = 0; k < out.count; ++k)
    if (out.classes[k] == c_class::none) out.classes[k] = c_class::integer;
  return out;
}

}  // namespace compiler
