// The System V classifier over lowered layouts.
#include "compiler/c_passing.h"

#include <iterator>
#include <vector>

namespace compiler {

namespace {

// Layouts are trees, so every walk ends; a walk this long can only come
// from a layout that names itself, and its value is passed in memory.
inline constexpr uint32_t step_limit = 1u << 20;

void merge(c_class& into, c_class c) {
  if (into == c_class::none || c == c_class::integer) into = c;
}

struct placed {
  uint32_t layout;
  uint64_t offset;
};

// The walk's stack: a few entries in place, as most values need, and the
// heap beyond them (C's unions of many members).
struct walk_stack {
  placed near[16];
  uint32_t used = 0;
  std::vector<placed> far;

  bool empty() const { return used == 0 && far.empty(); }
  void push(placed p) {
    if (used < std::size(near)) near[used++] = p;
    else far.push_back(p);
  }
  placed pop() {
    if (!far.empty()) {
      const placed p = far.back();
      far.pop_back();
      return p;
    }
    return near[--used];
  }
};

}  // namespace

bool mark_leaves(const program& p, uint32_t layout, c_class (&parts)[2]) {
  walk_stack stack;
  stack.push({layout, 0});
  for (uint32_t steps = 0; !stack.empty(); ++steps) {
    if (steps == step_limit) return false;
    const placed at = stack.pop();
    if (at.layout >= p.layouts.size()) return false;
    const compiler::layout& l = p.layouts[at.layout];
    if (l.size == 0) continue;
    if (l.align != 0 && at.offset % l.align != 0) return false;
    if (at.offset + l.size > 16) return false;
    switch (l.kind) {
      case lk::empty: break;
      case lk::floating: merge(parts[at.offset / 8], c_class::sse); break;
      case lk::fixed: {
        if (l.element == 0 || l.element - 1 >= p.layouts.size()) return false;
        const uint64_t step = p.layouts[l.element - 1].size;
        if (step == 0) break;
        for (uint32_t k = l.count; k-- > 0;) stack.push({l.element - 1, at.offset + k * step});
        break;
      }
      case lk::record:
      case lk::variant: {
        // A tagged union keeps its tag word first.
        if (l.kind == lk::variant && l.niche == 0) merge(parts[at.offset / 8], c_class::integer);
        if (l.fields > p.fields.size() || l.count > p.fields.size() - l.fields) return false;
        for (uint32_t r = l.count; r-- > 0;) {
          const slot_field& f = p.fields[l.fields + r];
          stack.push({f.layout, at.offset + f.offset});
        }
        break;
      }
      default:
        // Integers, booleans, pointers, references; a two-word value (a trait
        // reference, a function value) covers two eightbytes.
        for (uint64_t b = at.offset / 8; b * 8 < at.offset + l.size; ++b) merge(parts[b], c_class::integer);
        break;
    }
  }
  return true;
}

c_passing classify_c(const program& p, uint32_t layout) {
  c_passing out;
  if (layout >= p.layouts.size()) return out;
  const compiler::layout& l = p.layouts[layout];
  if (l.size == 0) return out;
  if (l.size > 16 || !mark_leaves(p, layout, out.classes)) {
    out.memory = true;
    out.classes[0] = out.classes[1] = c_class::none;
    return out;
  }
  out.count = l.size > 8 ? 2 : 1;
  for (uint32_t k = 0; k < out.count; ++k)
    if (out.classes[k] == c_class::none) out.classes[k] = c_class::sse;
  return out;
}

}  // namespace compiler
