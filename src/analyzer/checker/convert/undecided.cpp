// The closing questions fitting asks (declared in undecided.h), answered
// from bounds, named traits and fields where those settle them.
#include "analyzer/checker/convert/undecided.h"

#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

constexpr u32 closing_depth = 16;

answer closing_at(checker& c, u32 t, u32 depth) {
  if (t == 0 || c.types.is_untyped(t) || depth > closing_depth) return answer::no;
  u32 u = unalias(c, t);
  if (u == 0) return answer::no;
  u32 owning = std_decl(c, word::owning);
  switch (c.types.kind_of(u)) {
    case ty::fixed: return closing_at(c, c.types.first_of(u), depth + 1);
    case ty::named: {
      u8 k = named_kind(c, u);
      if (k != dk::struct_type && k != dk::union_type) return answer::no;
      // A type that names `owning` closes when it has a usable `close`,
      // which member lookup decides.
      if (owning != 0 && names_trait(c, u, owning)) return answer::unknown;
      bool unknown = false;
      for (u32 f : field_types(c, u)) {
        answer a = closing_at(c, f, depth + 1);
        if (a == answer::yes) return a;
        if (a == answer::unknown) unknown = true;
      }
      return unknown ? answer::unknown : answer::no;
    }
    case ty::param: return owning != 0 && param_bounded(c, u, owning) ? answer::yes : answer::no;
    default: return answer::no;
  }
}

}  // namespace

answer closing(checker& c, u32 type) { return closing_at(c, type, 0); }

}  // namespace analyzer
