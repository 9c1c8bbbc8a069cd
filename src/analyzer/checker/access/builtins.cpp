// The methods builtin types answer without a declaration: numbers,
// booleans, enumerations and pointers compare and hash, numbers compute,
// fixed arrays compare and hash element by element, and function types are
// called through `invoke`.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/named.h"

namespace analyzer {

namespace {

bool typed_number(u8 k) { return k == ty::signed_ || k == ty::unsigned_ || k == ty::floating; }

bool typed_integer(u8 k) { return k == ty::signed_ || k == ty::unsigned_; }

bool declares_method(checker& c, u32 type, u32 name) {
  found f = find_member(c, type, name);
  return f.decl != 0 && c.decls.kind(f.decl) == dk::function;
}

// Whether the elements of a fixed array have the method, which those that
// are arrays in turn have when their elements do: a loop, since aliases nest
// arrays as deep as a program declares them.
bool elements_have(checker& c, u32 array, u32 name) {
  for (u32 u = array;;) {
    u32 e = c.types.first_of(u);
    if (e == 0) return false;
    if (declares_method(c, e, name)) return true;
    u = unalias(c, e);
    if (u == 0 || c.types.kind_of(u) != ty::fixed) return builtin_method(c, e, name) != 0;
    if (c.types.part_count(u) != 0) return false;
  }
}

}  // namespace

u32 builtin_method(checker& c, u32 t, u32 name) {
  if (t == 0) return 0;
  u32 u = unalias(c, t);
  if (u == 0) return 0;
  u32 self = c.types.reference(t, false);
  if (name == word::invoke) {
    u32 f = signature_function(c, u);
    if (f == 0) return 0;
    std::vector<u32> params{self};
    for (u32 p : c.types.parts_view(f)) params.push_back(p);
    return c.types.function(c.types.first_of(f), params, c.types.second_of(f) != 0);
  }
  u8 k = c.types.kind_of(u);
  if (k == ty::fixed) {
    if (c.types.part_count(u) != 0 || (name != word::equals && name != word::hash)) return 0;
    if (!elements_have(c, u, name)) return 0;
    if (name == word::equals) {
      u32 both[] = {self, self};
      return c.types.function(bt::boolean, both, false);
    }
    return c.types.function(bt::uint64, {&self, 1}, false);
  }
  bool number = typed_number(k);
  bool integer = typed_integer(k);
  bool ordered = number || named_kind(c, u) == dk::enum_type || k == ty::pointer;
  bool equatable = ordered || k == ty::boolean;
  u32 pair[] = {self, self};
  switch (name) {
    case word::equals: return equatable ? c.types.function(bt::boolean, pair, false) : 0;
    case word::hash: return equatable ? c.types.function(bt::uint64, {&self, 1}, false) : 0;
    case word::compare: return ordered ? c.types.function(bt::int64, pair, false) : 0;
    case word::add:
    case word::sub:
    case word::mul:
    case word::div:
    case word::rem: return number ? c.types.function(t, pair, false) : 0;
    case word::negate: return number ? c.types.function(t, {&self, 1}, false) : 0;
    case word::bit_and:
    case word::bit_or:
    case word::bit_xor: return integer ? c.types.function(t, pair, false) : 0;
    case word::shift_left:
    case word::shift_right: {
      if (!integer) return 0;
      u32 by[] = {self, c.types.reference(bt::uint32, false)};
      return c.types.function(t, by, false);
    }
    case word::bit_not: return integer ? c.types.function(t, {&self, 1}, false) : 0;
    default: return 0;
  }
}

bool has_method(checker& c, u32 type, u32 name) {
  return declares_method(c, type, name) || builtin_method(c, type, name) != 0;
}

}  // namespace analyzer
