// What the declaration half of the checker asks of values known while
// compiling and of the types of values.
#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

// Answers small questions about declarations and types for the rest of the checker. `std_decl`
// looks a word up in the `core` child of module 0 and stores the answer, 0 included, for later
// calls. `settle_slowly` builds on it to give untyped text a library type, while the functions
// after it only read declaration lists, syntax trees and type kinds.
u32 std_decl(checker& c, u32 word_id) {
  if (std::optional<u32> memo = c.memos.known_decls.get(word_id)) return *memo;
  u32 core = c.modules.child(0, word::core);
  u32 d = core == 0 ? 0 : c.modules.decl_of(core, word_id);
  c.memos.known_decls.set(word_id, d);
  return d;
}

u32 settle_slowly(checker& c, u32 type) {
  switch (c.types.kind_of(type)) {
    case ty::untyped_int: return bt::int64;
    case ty::untyped_uint: return bt::uint64;
    case ty::untyped_char: return bt::uint32;
    case ty::untyped_float: return bt::float64;
    case ty::untyped_float32: return bt::float32;
    case ty::untyped_bool: return bt::boolean;
    case ty::untyped_text: {
      u32 d = std_decl(c, word::strview);
      if (d == 0) d = std_decl(c, word::string);
      if (d == 0) return 0;
      resolve_decl(c, d);
      return c.decls.types[d];
    }
    // Only a reference to an untyped type is rebuilt: one to `untyped_int` becomes one to `int64`,
    // with its second part carried over.
    case ty::reference: {
      u32 inner = c.types.first_of(type);
      if (!c.types.is_untyped(inner)) return type;
      u32 settled = settle(c, inner);
      if (settled == inner) return type;
      return c.types.reference(settled, c.types.second_of(type) != 0);
    }
    default: return type;
  }
}

std::vector<u32> shape_of(const checker& c, u32 decl) {
  if (u32 list = c.generics.shapes.get_or(decl, 0)) return c.decls.list_of(list);
  std::vector<u32> words;
  u32 n = own_param_count(c, decl);
  auto all = c.decls.list_view(c.decls.params[decl]);
  // The declaration's own parameters are the last of its list.
  size_t from = all.size() >= n ? all.size() - n : 0;
  // With five parameters in the list and two of its own, the loop starts at index 3 and gives two
  // words.
  for (size_t i = from; i < all.size(); ++i) words.push_back(c.decls.has(all[i], df::packed) ? 1u : 0u);
  return words;
}

u32 first_member(const checker& c, u32 decl) {
  u32 owner = c.decls.owners[decl];
  if (owner == 0) return 0;
  u32 name = c.decls.names[decl];
  return c.decls.nests(decl) ? c.decls.member_in(owner, name, true) : c.decls.member_in(owner, name, false);
}

u32 first_node(const checker& c, u32 decl) {
  u32 node = c.decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *c.units[c.decls.files[decl]].syn;
  // A child may have a lower index than its parent, so the whole subtree is walked for the
  // minimum.
  u32 low = node;
  node_walk w = node_walk::new_(node);
  while (w.more()) {
    u32 n = w.next();
    if (n < low) low = n;
    w.enter(s, n);
  }
  return low;
}

bool is_constant_arg(const checker& c, u32 type) {
  u8 k = c.types.kind_of(type);
  if (k == ty::value) return true;
  return k == ty::param && c.decls.has(c.types.first_of(type), df::valued);
}

}  // namespace analyzer
