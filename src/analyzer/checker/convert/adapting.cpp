// A named function passed where a function type it does not have exactly
// is wanted: whether it can be wrapped to that type, and at what cost.
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/convert/undecided.h"
#include "analyzer/checker/expressions/expressions.h"

namespace analyzer {

namespace {

constexpr u32 local_or_type = 0xC0000000u;

// A nonzero second word marks a variadic function type, which is never wrapped.
bool plain_function(const checker& c, u32 t) {
  return t != 0 && c.types.kind_of(t) == ty::function && c.types.second_of(t) == 0;
}

// Narrower than `fits_well`: an untyped constant or a value placed in a union does not pass as a
// wrapped parameter.
bool well(fit f) { return f == fit::exact || f == fit::convert; }

// Whether what the type reaches closes; an undecided answer is counted and
// refuses.
bool refuses_copy(checker& c, u32 type) {
  answer a = closing(c, reached(c, type));
  if (a == answer::unknown) ++c.fits_undecided;
  return a != answer::no;
}

bool is_reference(const checker& c, u32 t) { return t != 0 && c.types.kind_of(t) == ty::reference; }

}  // namespace

u32 required_params(const checker& c, u32 decl) {
  if (c.decls.has(decl, df::accessor)) return 1;
  u32 run = c.record_in(decl, ri::function::params);
  if (run == 0) return 0;
  const syntax& s = *c.units[c.decls.files[decl]].syn;
  u32 n = s.run_length(run);
  for (u32 i = 0; i < n; ++i) {
    // The first parameter with an initializer ends the required ones, whatever follows it: for `a,
    // b = 1, c` the answer is 1.
    u32 param = s.run_at(run, i);
    if (param != 0 && s.record(param, ri::param::init) != 0) return i;
  }
  return n;
}

bool adapts(checker& c, u32 node, u32 from, u32 to) {
  nk k = c.kind_of(node);
  if (k != nk::name && k != nk::path) return false;
  u32 f = unalias(c, from), t = unalias(c, to);
  if (!plain_function(c, f) || !plain_function(c, t)) return false;
  u32 stripped = strip(c, f, 0);
  // Types equal once their aliases are replaced need no wrapper.
  if (stripped == strip(c, t, 0)) return false;
  u32 d = c.ref_at(node);
  if (d == 0 || (d & local_or_type) != 0) return false;
  return adapt_cost(c, d, from, to) >= 0;
}

// Each parameter whose type differs adds 1 when both sides reach the same type and 2 otherwise; a
// result that is not an exact fit adds 1. One parameter of each kind and a converted result cost
// 4.
i64 adapt_cost(checker& c, u32 decl, u32 from, u32 to) {
  u32 f = unalias(c, from), t = unalias(c, to);
  if (!plain_function(c, f) || !plain_function(c, t)) return -1;
  u8 k = c.decls.kind(decl);
  if (k != dk::function && k != dk::property) return -1;
  if (k == dk::function && (c.decls.has(decl, df::foreign) || c.decls.has(decl, df::intrinsic) ||
                            c.decls.has(decl, df::variadic)))
    return -1;
  u32 n = c.types.part_count(t), m = c.types.part_count(f);
  u32 required = k == dk::property ? m : required_params(c, decl);
  // The wrapper passes on the n arguments it is given, so the function may take more only where
  // its remaining parameters have initializers. A property must match in full.
  if (n > m || n < required) return -1;
  i64 cost = 0;
  for (u32 i = 0; i < n; ++i) {
    // Arguments flow from the wanted type `e` into the function's own `p`, so they are fitted in
    // that direction; the result below is fitted the opposite way.
    u32 e = unalias(c, c.types.part_at(t, i)), p = unalias(c, c.types.part_at(f, i));
    bool passes;
    if (is_reference(c, p) && !is_reference(c, e)) {
      passes = well(fits(c, e, c.types.first_of(p), {}, false, 0));
    } else if (!is_reference(c, p) && is_reference(c, e)) {
      // Here the value is copied out of the reference, so a type that closes, or whose answer is
      // undecided, refuses the wrapping.
      passes = !refuses_copy(c, e) && well(fits(c, e, p, {}, false, 0));
    } else {
      passes = well(fits(c, e, p, {}, false, 0));
    }
    if (!passes) return -1;
    if (e != p) {
      u32 given = reached(c, e);
      cost += given == reached(c, p) ? 1 : 2;
    }
  }
  // With `free_result` set the result is neither checked nor counted in the cost.
  if (!c.free_result) {
    u32 result = c.types.first_of(f), wanted = c.types.first_of(t);
    if (is_reference(c, unalias(c, result)) && !is_reference(c, unalias(c, wanted)) && refuses_copy(c, result))
      return -1;
    fit r = fits(c, result, wanted, {}, false, 0);
    if (r == fit::none || r == fit::overflow) return -1;
    if (r != fit::exact) cost += 1;
  }
  return cost;
}

}  // namespace analyzer
