// What the declaration half of the checker asks of values known while
// compiling and of the types of values.
#include "analyzer/checker/checker.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

u32 checker::std_decl(u32 word_id) {
  if (std::optional<u32> memo = known_decls.get(word_id)) return *memo;
  u32 core = modules.child(0, word::core);
  u32 d = core == 0 ? 0 : modules.decl_of(core, word_id);
  known_decls.set(word_id, d);
  return d;
}

u32 checker::settle(u32 type) {
  switch (types.kind_of(type)) {
    case ty::untyped_int: return bt::int64;
    case ty::untyped_uint: return bt::uint64;
    case ty::untyped_char: return bt::uint32;
    case ty::untyped_float: return bt::float64;
    case ty::untyped_float32: return bt::float32;
    case ty::untyped_bool: return bt::boolean;
    case ty::untyped_text: {
      u32 d = std_decl(word::strview);
      if (d == 0) d = std_decl(word::string);
      if (d == 0) return 0;
      resolve_decl(*this, d);
      return decls.types[d];
    }
    case ty::reference: {
      u32 target = types.first_of(type);
      if (!types.is_untyped(target)) return type;
      u32 settled = settle(target);
      if (settled == target) return type;
      return types.reference(settled, types.second_of(type) != 0);
    }
    default: return type;
  }
}

std::vector<u32> checker::shape_of(u32 decl) const {
  if (u32 list = shapes.get_or(decl, 0)) return decls.list_of(list);
  std::vector<u32> words;
  u32 n = own_param_count(decl);
  auto all = decls.list_view(decls.params[decl]);
  // The declaration's own parameters are the last of its list.
  size_t from = all.size() >= n ? all.size() - n : 0;
  for (size_t i = from; i < all.size(); ++i) words.push_back(decls.has(all[i], df::packed) ? 1u : 0u);
  return words;
}

u32 checker::first_member(u32 decl) const {
  u32 owner = decls.owners[decl];
  if (owner == 0) return 0;
  u32 name = decls.names[decl];
  return decls.nests(decl) ? decls.member_in(owner, name, true) : decls.member_in(owner, name, false);
}

u32 checker::first_node(u32 decl) const {
  u32 node = decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *units[decls.files[decl]].syn;
  u32 low = node;
  node_walk w = node_walk::new_(node);
  while (w.more()) {
    u32 n = w.next();
    if (n < low) low = n;
    w.enter(s, n);
  }
  return low;
}

bool checker::is_constant_arg(u32 type) const {
  u8 k = types.kind_of(type);
  if (k == ty::value) return true;
  return k == ty::param && decls.has(types.first_of(type), df::valued);
}

}  // namespace analyzer
