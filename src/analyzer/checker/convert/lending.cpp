// A reference expression passed where a pointer to the same type is
// wanted, and the refusal of one that points at a temporary.
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/operators/operators.h"

namespace analyzer {

bool lends_pointer(checker& c, u32 node, u32 from, u32 to) {
  if (!lent(c, node)) return false;
  u32 f = unalias(c, from), t = unalias(c, to);
  if (f == 0 || t == 0 || c.types.kind_of(f) != ty::reference || c.types.kind_of(t) != ty::pointer) return false;
  if (c.types.second_of(t) != 0 && c.types.second_of(f) == 0) return false;
  u32 fr = c.types.first_of(f), tr = c.types.first_of(t);
  if (c.types.is_untyped(fr)) {
    fit x = fits(c, fr, tr, {}, false, 0);
    return x != fit::none && x != fit::overflow;
  }
  u32 a = unalias(c, fr);
  return a != 0 && a == unalias(c, tr);
}

bool lends_temporary(checker& c, u32 node) {
  std::vector<u32> todo{node};
  while (!todo.empty()) {
    u32 n = todo.back();
    todo.pop_back();
    if (n == 0) continue;
    nk k = c.kind_of(n);
    if (k == nk::ternary) {
      todo.push_back(c.record(n, ri::ternary::then));
      todo.push_back(c.record(n, ri::ternary::else_));
      continue;
    }
    if (k != nk::reference) continue;
    u32 operand = c.left_of(n);
    if (operand == 0 || is_place(c, operand)) continue;
    // A reference to a reference value points at whatever that value does.
    u32 t = unalias(c, c.type_at(operand));
    if (t != 0 && c.types.kind_of(t) != ty::reference) return true;
  }
  return false;
}

void refuse_lent_temporary(checker& c, u32 node) {
  u32 n = node != 0 && c.kind_of(node) == nk::cast ? c.left_of(node) : node;
  if (!lends_temporary(c, n)) return;
  c.report(node, ec::invalid,
           "A pointer keeps nothing alive, and this one points at a value that ends with its statement: keep the "
           "value in a variable first, or refer to it, as a reference bound to a name keeps it.");
}

}  // namespace analyzer
