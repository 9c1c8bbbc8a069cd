// Type arguments in texts, pack elements as values, and the constants that
// core traits leave to the types implementing them.
#include "analyzer/checker/patterns/patterns.h"

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

void describe_arg(const checker& c, u32 type, std::string& text, u32 depth, bool& written) {
  // Only a closed pack is opened up; an open pack, or anything at depth 16 or more, goes to
  // `describe_into` as one item. An empty closed pack writes nothing and leaves `written` as it
  // was, so no stray comma follows.
  if (type != 0 && c.types.kind_of(type) == ty::pack && !c.types.is_open_pack(type) && depth < 16) {
    for (u32 part : c.types.parts_view(type)) describe_arg(c, part, text, depth + 1, written);
    return;
  }
  if (written) text += ", ";
  describe_into(c, type, text, depth);
  written = true;
}

u32 pack_value_type(checker& c, u32 pack, u32 i) {
  u32 e = c.types.part_at(pack, i);
  // A nonzero `second_of` marks a pack with a spread tail, which is its last part: with three
  // parts, `i` = 2 gives the span and 0 and 1 give their plain types.
  if (c.types.second_of(pack) != 0 && i + 1 == c.types.part_count(pack)) return span_of(c, e);
  return e;
}

bool decided_value(checker& c, u32 t, u32 decl, constant& out) {
  if (decl == 0 || t == 0 || c.decls.kind(decl) != dk::variable) return false;
  u32 owner = c.decls.owners[decl];
  // The owner must be the very declaration `std_decl` finds under its name, so a trait elsewhere
  // that is merely called `array` decides nothing.
  if (owner == 0 || std_decl(c, c.decls.names[owner]) != owner) return false;
  u32 u = unalias(c, t);
  if (u == 0) return false;
  u32 trait = c.decls.names[owner], name = c.decls.names[decl];
  u8 k = c.types.kind_of(u);
  if (name == word::mutable_ &&
      ((trait == word::pointer && k == ty::pointer) || (trait == word::reference && k == ty::reference))) {
    out = constant{c.types.second_of(u) == 1 ? 1u : 0u, false, false};
    return true;
  }
  // A length that is still a type is held as a part, so `second_of` is the length only when there
  // are no parts.
  if (name == word::length && trait == word::array && k == ty::fixed && c.types.part_count(u) == 0) {
    out = constant{c.types.second_of(u), false, false};
    return true;
  }
  return false;
}

u32 decided_constant_of_bounds(checker& c, u32 param, u32 name) {
  u32 p = c.types.first_of(param);
  resolve_decl(c, p);
  std::vector<u32> bounds = c.decls.list_of(c.decls.children[p]);
  for (size_t i = 0; i < c.proved_params.size(); ++i)
    if (c.proved_params[i] == p) bounds.push_back(c.proved_bounds[i]);
  for (u32 b : bounds) {
    if (b == 0 || c.types.kind_of(b) != ty::named) continue;
    u32 m = trait_member(c, c.types.first_of(b), name);
    constant out;
    if (m != 0 && decided_value(c, param, m, out)) return m;
  }
  return 0;
}

}  // namespace analyzer
