// Properties read through their accessors: which accessor a read takes, what
// a `get mut` makes of the property's type, and whether a `set` lets the
// read be written.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

u32 property_reader(const checker& c, u32 property, bool mutable_) {
  for (u32 a : c.decls.list_view(c.decls.children[property]))
    if (c.decls.has(a, df::accessor) && !c.decls.has(a, df::setter) && c.decls.has(a, df::mut_this) == mutable_)
      return a;
  return 0;
}

u32 property_setter(const checker& c, u32 property) {
  for (u32 a : c.decls.list_view(c.decls.children[property]))
    if (c.decls.has(a, df::accessor) && c.decls.has(a, df::setter)) return a;
  return 0;
}

namespace {

// The property's type written for the owner's type arguments: those of the
// parameters its path names (`cell<T>::value`) and those of the owner's
// declaration.
u32 property_type_for(checker& c, u32 p, u32 pt, u32 owner) {
  std::vector<u32> args = c.types.parts_of(owner);
  std::vector<u32> from, to;
  auto put = [&](std::span<const u32> params) {
    if (params.size() != args.size()) return;
    from.insert(from.end(), params.begin(), params.end());
    to.insert(to.end(), args.begin(), args.end());
  };
  put(c.decls.list_view(c.decls.params[p]));
  put(c.decls.list_view(c.decls.params[c.types.first_of(owner)]));
  return substitute(c, pt, from, to);
}

}  // namespace

u32 property_read(checker& c, u32 node, u32 value, u32 type, found f) {
  u32 p = f.decl;
  resolve_decl(c, p);
  u32 pt = c.decls.types[p];
  if (pt == 0) return 0;
  u32 owner = f.owner == 0 ? 0 : unalias(c, f.owner);
  if (owner != 0 && c.types.kind_of(owner) == ty::named) pt = property_type_for(c, p, pt, owner);
  u32 getter = 0;
  if (receiver_writable(c, value)) getter = property_reader(c, p, true);
  if (getter == 0) getter = property_reader(c, p, false);
  if (getter == 0) {
    c.report(node, ec::assignable,
             "The property is read through its `get mut`, so it is read of what can be written: a `var`, or what a "
             "`&mut` reaches.");
    return 0;
  }
  if (c.decls.has(getter, df::mut_this)) {
    c.set_ref(node, getter);
    pt = writing_reference(c, pt);
  }
  if (property_setter(c, p) != 0 && reaches_writable(c, type, value)) c.set_flag(node, rf::writable);
  want_accessor(c, getter, f.owner, node);
  return pt;
}

void want_accessor(checker& c, u32 accessor, u32 owner, u32 node) {
  if (accessor == 0) return;
  resolve_decl(c, accessor);
  if (!c.decls.has(accessor, df::generic) || trait_asks(c, accessor)) return;
  u32 o = owner == 0 ? 0 : unalias(c, owner);
  if (o == 0 || c.types.kind_of(o) != ty::named) return;
  instance_of(c, accessor, c.types.parts_view(o), node);
}

}  // namespace analyzer
