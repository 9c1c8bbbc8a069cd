// The traits a struct, union or trait names (traits.h), made into trait
// types once per declaration and asked by lookup, calls and satisfaction.
#include "analyzer/checker/traits/traits.h"

#include <vector>

#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"

namespace analyzer {

namespace {

// Composition is followed through depths 0 to 16.
constexpr u32 deepest = 16;

bool trait_type_of(const checker& c, u32 t) {
  return t != 0 && c.types.kind_of(t) == ty::named && c.decls.kind(c.types.first_of(t)) == dk::trait_type;
}

// The type written for a type's own parameters: its declaration's parameters
// replaced by its arguments.
u32 written_for(checker& c, u32 t, u32 decl, u32 owner_type) {
  // The parameters and arguments are matched by position, so when their counts differ the type is
  // left open instead of being filled in partly.
  if (t == 0 || !c.types.is_open(t)) return t;
  auto params = c.decls.list_of(c.decls.params[decl]);
  auto args = c.types.parts_of(owner_type);
  if (params.empty() || params.size() != args.size()) return t;
  return c.types.substitute(t, params, args);
}

bool composes_any(checker& c, u32 bound, u32 d1, u32 d2, u32 d3) {
  return (d1 != 0 && composes(c, bound, d1, 0)) || (d2 != 0 && composes(c, bound, d2, 0)) ||
         (d3 != 0 && composes(c, bound, d3, 0));
}

u32 member_in(checker& c, u32 trait, u32 name, u32 depth) {
  if (trait == 0 || depth > deepest) return 0;
  // The trait's own member wins over a composed one of the same name. After that the search goes
  // depth first, in the order the traits are written.
  if (u32 m = c.decls.path_member(trait, name)) return m;
  for (u32 t : c.decls.list_of(composed_of(c, trait)))
    if (u32 m = member_in(c, c.types.first_of(t), name, depth + 1)) return m;
  return 0;
}

u32 declaring_in(checker& c, u32 bound, u32 owner, u32 depth) {
  if (!trait_type_of(c, bound) || depth > deepest) return 0;
  u32 d = c.types.first_of(bound);
  if (d == owner) return bound;
  for (u32 t : c.decls.list_of(composed_of(c, d))) {
    // The arguments are carried down at each level, so the result is the declaring trait as this
    // bound uses it, not its bare declaration. No implementing type is known here, hence the 0.
    u32 in_terms = trait_in_terms(c, t, d, bound, 0);
    if (u32 r = declaring_in(c, in_terms, owner, depth + 1)) return r;
  }
  return 0;
}

}  // namespace

void resolve_composed(checker& c, u32 n) {
  if (n == 0 || n >= c.decls.count() || c.decls.has(n, df::composed)) return;
  // The mark is set before the list is made. A question that comes back to this declaration
  // meanwhile returns at once and reads an empty list instead of recursing.
  c.decls.mark(n, df::composed);
  // A declaration made anew drops the list it had.
  c.memos.composed.remove(n);
  u8 k = c.decls.kind(n);
  if (k != dk::struct_type && k != dk::union_type && k != dk::trait_type) return;
  if (c.decls.nodes[n] == 0) return;
  // This can be asked in the middle of other work, so the current frame is kept aside while the
  // bases are resolved inside their own declaration.
  frame saved = c.at;
  enter_decl(c, n);
  std::vector<u32> list;
  for (u32 written : c.run_view(c.record(c.decls.nodes[n], ri::struct_decl::bases))) {
    if (written == 0) continue;
    u32 t = resolve_type(c, written);
    if (t == 0) continue;
    t = trait_of_alias(c, t);
    if (t == 0) continue;
    if (trait_type_of(c, t)) {
      list.push_back(t);
      continue;
    }
    // A name that is no trait is reported and left out; the rest of the list is still used.
    c.report(written, ec::not_type,
             k == dk::trait_type ? "A trait composes traits." : "A struct or union names the traits it implements.");
  }
  // The bindings are undone before the frame is restored, because `c.at.marks` here belongs to the
  // frame just entered.
  unbind_to(c, c.at.marks);
  c.at = saved;
  // An empty list stores nothing, and `composed_of` then answers 0.
  if (!list.empty()) c.memos.composed.set(n, c.decls.make_list(list));
}

u32 composed_of(checker& c, u32 d) {
  resolve_composed(c, d);
  return c.memos.composed.get_or(d, 0);
}

bool composes(checker& c, u32 t, u32 d, u32 depth) {
  if (depth > deepest || t == 0 || c.types.kind_of(t) != ty::named) return false;
  u32 e = c.types.first_of(t);
  // Declarations are compared, not arguments: `A<int32>` and `A<boolean>` both match the trait
  // `A`. Callers that need the arguments go on to `bound_for`.
  if (e == d) return true;
  for (u32 x : c.decls.list_of(composed_of(c, e)))
    if (composes(c, x, d, depth + 1)) return true;
  return false;
}

bool names_trait(checker& c, u32 t, u32 d) {
  if (t == 0 || c.types.kind_of(t) != ty::named) return false;
  // The search starts from the written list rather than from `t`, so a trait is not said to name
  // itself.
  for (u32 x : c.decls.list_of(composed_of(c, c.types.first_of(t))))
    if (composes(c, x, d, 0)) return true;
  return false;
}

u32 implemented(checker& c, u32 t, u32 d) {
  u32 u = t == 0 ? 0 : unalias(c, t);
  if (u != 0 && c.types.kind_of(u) == ty::named) {
    u32 e = c.types.first_of(u);
    for (u32 x : c.decls.list_of(composed_of(c, e))) {
      // The written trait gets the type's arguments before it is followed. If `Box<T>` names
      // `Seq<T>`, then for `Box<int32>` the entry becomes `Seq<int32>`, and `bound_for` walks on
      // from there.
      u32 in_terms = written_for(c, x, e, u);
      if (composes(c, in_terms, d, 0)) return bound_for(c, in_terms, d);
    }
  }
  return c.decls.types[d];
}

u32 bound_for(checker& c, u32 b, u32 d) {
  // Each step goes one level down a composition that `composes` has seen
  // reach `d`, so the walk is as bounded as that answer.
  for (u32 depth = 0; depth <= deepest; ++depth) {
    if (b == 0 || c.types.kind_of(b) != ty::named) return b;
    u32 e = c.types.first_of(b);
    if (e == d) return b;
    u32 next = 0;
    // The first composed trait that leads to `d` is taken. With `A<T>` composing `B<T>` and `B<U>`
    // composing `C<U>`, the walk from `A<int32>` to `C` goes through `B<int32>` and ends at
    // `C<int32>`.
    for (u32 x : c.decls.list_of(composed_of(c, e))) {
      u32 in_terms = trait_in_terms(c, x, e, b, 0);
      if (composes(c, in_terms, d, 0)) {
        next = in_terms;
        break;
      }
    }
    if (next == 0) return b;
    b = next;
  }
  return b;
}

u32 trait_in_terms(checker& c, u32 x, u32 d, u32 b, u32 t) {
  if (x == 0 || !c.types.is_open(x)) return x;
  std::vector<u32> from, to;
  // `from` and `to` are filled in step: `self` with the implementing type, parameters with the
  // bound's arguments, associated types with what the type gives for them. A missing argument or
  // type goes in as 0. One substitution at the end applies them together, so a replacement is not
  // itself replaced.
  from.push_back(self_decl(c, d));
  to.push_back(t);
  auto params = c.decls.list_of(c.decls.params[d]);
  u32 given = b == 0 ? 0 : c.types.part_count(b);
  for (size_t i = 0; i < params.size(); ++i) {
    from.push_back(params[i]);
    to.push_back(i < given ? c.types.part_at(b, static_cast<u32>(i)) : 0);
  }
  for (u32 a : c.decls.list_of(c.decls.children[d]))
    if (c.decls.kind(a) == dk::assoc_type) {
      from.push_back(a);
      to.push_back(t == 0 ? 0 : asked_type(c, t, a, b));
    }
  return c.types.substitute(x, from, to);
}

u32 trait_reached(checker& c, u32 m, u32 t) {
  u32 o = c.decls.owners[m];
  u32 e = enclosing_trait(c, m);
  u32 u = t == 0 ? 0 : unalias(c, t);
  if (trait_type_of(c, u)) return bound_for(c, u, e);
  if (u != 0 && c.types.kind_of(u) == ty::param) {
    u32 p = c.types.first_of(u);
    resolve_decl(c, p);
    // The parameter's own bounds are tried before those proved by enclosing cases, so the
    // arguments of an own bound win when both reach the trait.
    for (u32 b : c.decls.list_of(c.decls.children[p]))
      if (composes(c, b, o, 0)) return bound_for(c, b, o);
    for (size_t i = 0; i < c.proved_params.size(); ++i)
      if (c.proved_params[i] == p && composes(c, c.proved_bounds[i], o, 0)) return bound_for(c, c.proved_bounds[i], o);
    // `self` inside a trait has that trait as its bound. When the member belongs to a trait
    // composed by it, the walk starts from the enclosing trait's own type.
    if (c.decls.names[p] == fixed::self) {
      u32 owner = c.decls.owners[p];
      if (owner != 0 && owner != o && c.decls.kind(owner) == dk::trait_type &&
          composes(c, c.decls.types[owner], o, 0))
        return bound_for(c, c.decls.types[owner], o);
      return c.decls.types[o];
    }
  }
  return implemented(c, u, e);
}

bool param_bounded(checker& c, u32 t, u32 d) {
  if (t == 0) return false;
  u8 k = c.types.kind_of(t);
  if (k != ty::param && k != ty::pack) return false;
  u32 q = c.types.first_of(t);
  if (q == 0) return false;
  // `self` takes its bounds from the trait that owns it, so its own list is not consulted.
  if (c.decls.names[q] == fixed::self) {
    u32 owner = c.decls.owners[q];
    return owner == d || (owner != 0 && composes(c, c.decls.types[owner], d, 0));
  }
  return bounded_by(c, q, d, 0, 0);
}

bool bounded_by(checker& c, u32 q, u32 d1, u32 d2, u32 d3) {
  if (d1 == 0 && d2 == 0 && d3 == 0) return false;
  resolve_decl(c, q);
  for (u32 b : c.decls.list_of(c.decls.children[q]))
    if (composes_any(c, b, d1, d2, d3)) return true;
  // `proved_params` and `proved_bounds` are parallel: entry `i` of one belongs to entry `i` of the
  // other, and a parameter may appear more than once.
  for (size_t i = 0; i < c.proved_params.size(); ++i)
    if (c.proved_params[i] == q && composes_any(c, c.proved_bounds[i], d1, d2, d3)) return true;
  return false;
}

u32 trait_member(checker& c, u32 trait, u32 name) { return member_in(c, trait, name, 0); }

u32 declaring_bound(checker& c, u32 bound, u32 member) {
  u32 r = declaring_in(c, bound, c.decls.owners[member], 0);
  return r == 0 ? bound : r;
}

}  // namespace analyzer
