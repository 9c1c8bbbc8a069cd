// Member expressions, `value.name`: the length of arrays and packs, fields
// with their place and writability marks, and the notes for what `.` does
// not reach.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// The type a plain name stands for where it names one (a type parameter
// bound to a type, or a type declaration), else 0. No notes.
u32 named_type(checker& c, u32 node) {
  if (node == 0 || c.kind_of(node) != nk::name) return 0;
  u32 name = c.name_of(node);
  if (u32 b = bound(c, name)) return (b & ref_marks) == binds_type ? b & ref_low : 0;
  found f = lookup_name(c, name, 0, true);
  if (f.decl == 0 || !is_type_decl(c, f.decl)) return 0;
  resolve_decl(c, f.decl);
  return c.decls.types[f.decl];
}

// The length of a pack: `u64`, with the number of its types as the node's
// value once they are known.
u32 pack_length(checker& c, u32 node, u32 pack) {
  if (!c.types.is_open_pack(pack)) c.set_value(node, constant{c.types.part_count(pack), false, false});
  return bt::uint64;
}

}  // namespace

u32 member(checker& c, u32 node) {
  u32 l = c.left_of(node);
  u32 n = c.name_of(node);
  if (n == word::length)
    if (u32 named = named_type(c, l)) {
      u32 u = unalias(c, named);
      if (u != 0 && c.types.kind_of(u) == ty::pack) return pack_length(c, node, u);
    }
  if (l == 0) return 0;
  u32 t = infer_expr(c, l);
  if (t == 0) return 0;
  if (c.types.is_untyped(t)) {
    t = settle_expr(c, l);
    if (t == 0) return 0;
  }
  u32 r = reached(c, t);
  u32 ru = unalias(c, r);
  if (ru == 0) return 0;
  if (c.types.kind_of(ru) == ty::fixed && n == word::length) {
    if (c.types.part_count(ru) == 0) c.set_value(node, constant{c.types.second_of(ru), false, false});
    return bt::uint64;
  }
  if (c.types.kind_of(ru) == ty::pack) {
    if (n == word::length) return pack_length(c, node, ru);
    c.report(node, ec::member, "A pack has only `length`; each of its values is reached with `for const` or `args[i]`.");
    return 0;
  }
  found f = find_member(c, r, n);
  if (f.decl == 0) {
    report_no_member(c, node, r, n);
    return 0;
  }
  check_reaches(c, node, r, f.decl);
  // Only `length` and the fields of a reflected value are known; most
  // operands are neither.
  if (n == word::length || c.has_flag(l, rf::reflected)) reflected_field(c, node, l, n);
  c.set_ref(node, f.decl);
  switch (c.decls.kind(f.decl)) {
    case dk::field: {
      resolve_decl(c, f.decl);
      u32 ft = c.decls.types[f.decl];
      if (ft == 0) return 0;
      u32 owner = c.decls.owners[f.decl];
      if (c.types.is_open(ft)) ft = instantiated(c, ft, owner, f.owner);
      bool through = reaches_writable(c, t, l);
      bool writable = through && (c.decls.has(f.decl, df::mutable_) || c.decls.kind(owner) == dk::union_type);
      mark_place(c, node, writable);
      u32 tu = unalias(c, t);
      u8 k = tu == 0 ? u8(ty::error) : c.types.kind_of(tu);
      // A field of a temporary is no place.
      if (k != ty::reference && k != ty::pointer && !is_place(c, l)) c.clear_flag(node, u16(rf::place | rf::writable));
      return ft;
    }
    case dk::property: return property_read(c, node, l, t, f);
    case dk::function:
      c.report(node, ec::not_value,
               "A method is called, as `x.name()`; take it through its type, as `T::name`, for its value.");
      return 0;
    default:
      c.report(node, ec::member,
               "Only fields, properties, and methods are reached with `.`; reach this through its type with `::`.");
      return 0;
  }
}

}  // namespace analyzer
