// Members named by a descriptor, `x.(d)`, read and called.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

// The descriptor is inferred before the object's type is looked at, so the notes on `d` are made
// even when `x` has no type. The result carries the declaration that `d` describes, with the owner
// that the lookup by name found.
found described_member(checker& c, u32 node, u32 object_type) {
  u32 d = c.right_of(node);
  if (d == 0) return {};
  infer_expr(c, d);
  u32 id = described_arg(c, d, "A member written `x.(d)`");
  if (id == no_desc) return {};
  if (object_type == 0) return {};
  // A parameter's descriptor describes no member.
  u32 decl = c.reflection.descs[id].param == 0 ? c.reflection.descs[id].decl : 0;
  u32 r = reached(c, object_type);
  found f = r == 0 || decl == 0 ? found{} : find_member_of(c, r, c.decls.names[decl], false);
  bool same = false;
  if (f.decl != 0) {
    // The lookup by name may land on another overload than the described one, so the whole set is
    // walked and compared by identity. A member of another type that only shares the name fails
    // here.
    overload_walk w = c.decls.walk_overloads(f.decl);
    for (u32 o = w.next(); o != 0 && !same; o = w.next()) same = o == decl;
  }
  if (!same) {
    c.report(node, ec::member, "`x.(d)` names a member of `x`, and `d` describes none of it.");
    return {};
  }
  return {decl, f.owner};
}

u32 member_of(checker& c, u32 node) {
  u32 l = c.left_of(node);
  u32 t = l == 0 ? 0 : infer_expr(c, l);
  if (t != 0 && c.types.is_untyped(t)) t = settle_expr(c, l);
  found f = described_member(c, node, t);
  if (f.decl == 0) return 0;
  c.set_ref(node, f.decl);
  resolve_decl(c, f.decl);
  switch (c.decls.kind(f.decl)) {
    case dk::field: {
      u32 ft = c.decls.types[f.decl];
      if (ft == 0) return 0;
      u32 owner = c.decls.owners[f.decl];
      // The declared type is written over the parameters of the declaring type; this puts in the
      // arguments of the owner the member was found through.
      ft = instantiated(c, ft, owner, f.owner);
      // Both are needed: the object must be reached writably and the field itself be declared
      // mutable.
      bool writable = reaches_writable(c, t, l) && c.decls.has(f.decl, df::mutable_);
      mark_place(c, node, writable);
      u32 tu = unalias(c, t);
      u8 k = tu == 0 ? u8(ty::error) : c.types.kind_of(tu);
      // A field of a temporary is no place.
      if (k != ty::reference && k != ty::pointer && !is_place(c, l)) c.clear_flag(node, u16(rf::place | rf::writable));
      return ft;
    }
    case dk::property: return property_read(c, node, l, t, f);
    case dk::function:
      c.report(node, ec::not_value, "A method is called, as `x.(d)()`; take it through its type for its value.");
      return 0;
    default: c.unsupported(); return 0;
  }
}

u32 call_member_of(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 hint) {
  u32 object = c.left_of(callee);
  u32 t = object == 0 ? 0 : infer_expr(c, object);
  if (t != 0 && c.types.is_untyped(t)) t = settle_expr(c, object);
  found f = described_member(c, callee, t);
  if (f.decl == 0) {
    // Without a member there is nothing to match the arguments against, yet they are still
    // inferred so that their own notes are made.
    infer_args(c, args);
    return 0;
  }
  // Anything but a function, such as a field or a property, is read as a value first and that
  // value is called.
  if (c.decls.kind(f.decl) != dk::function) return call_value(c, node, callee, args, hint);
  c.set_ref(callee, f.decl);
  return call_decl(c, node, callee, f.decl, object, f.owner, reached(c, t), 0, args, hint);
}

}  // namespace analyzer
