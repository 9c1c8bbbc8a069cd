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
  // Most reads name a member of the declaration of a type that is no alias:
  // the first step of the lookup answers. (A miss asks again; depending on
  // the type twice records nothing new.)
  found f{};
  if (r == ru && n != 0 && c.types.kind_of(ru) == ty::named) {
    u32 d = c.types.first_of(ru);
    depend(c, d);
    if (u32 hit = member_here(c, d, n, false)) f = {hit, ru};
  }
  if (f.decl == 0) f = find_member(c, r, n);
  if (f.decl == 0) {
    report_no_member(c, node, r, n);
    return 0;
  }
  // A seen field of the type's own declaration has nothing to report.
  if (!(c.decls.kind(f.decl) == dk::field && c.types.kind_of(ru) == ty::named &&
        c.decls.owners[f.decl] == c.types.first_of(ru) && visible(c, f.decl)))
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
      u32 tu = unalias(c, t);
      u8 k = tu == 0 ? u8(ty::error) : c.types.kind_of(tu);
      // Through a value, the operand's own marks decide: read them once.
      const u16 lf = k == ty::reference || k == ty::pointer ? 0 : c.flags_at(l);
      bool through = k == ty::reference ? reaches_writable(c, t, l)
                     : k == ty::pointer ? c.types.second_of(tu) != 0
                                        : (lf & rf::writable) != 0;
      bool writable = through && (c.decls.has(f.decl, df::mutable_) || c.decls.kind(owner) == dk::union_type);
      u64 row = c.slot(node);
      if (row < c.results.rows()) {
        u16& marks = c.results.r_flags[row];
        // A field of a temporary is no place.
        if (k != ty::reference && k != ty::pointer && (lf & rf::place) == 0)
          marks &= static_cast<u16>(~(rf::place | rf::writable));
        else
          marks |= writable ? u16(rf::place | rf::writable) : u16(rf::place);
      }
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
