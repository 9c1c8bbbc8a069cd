// The table of generic instances: each declaration made once per pack of
// type arguments, within the limits on their number and nesting, queued,
// and checked in a result table of its own.
#include <algorithm>
#include <vector>

#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// within_limits picks among the first three messages. The last one is for a substitution that
// refused a fixed array's length.
constexpr const char* too_many = "The program makes more instances of generics than the checker allows.";
constexpr const char* too_deep =
    "The type arguments nest too deeply, as a generic instantiating itself with ever larger types does.";
constexpr const char* too_wide =
    "The type arguments hold too many types in one list, as a generic instantiating itself with ever longer packs "
    "does.";
constexpr const char* too_long =
    "A fixed array holds from 0 to 16777216 elements, and the type arguments give one a length outside that.";

// An instance is made only of closed types. An empty list, a 0 or a type still mentioning a
// parameter means there is nothing to instantiate.
bool usable(const checker& c, std::span<const u32> args) {
  if (args.empty()) return false;
  for (u32 a : args)
    if (a == 0 || c.types.is_open(a)) return false;
  return true;
}

// The declaration fills the high 32 bits and the pack the low ones, so two pairs cannot collide:
// declaration 3 with pack 7 gives 12884901895.
u64 key_of(u32 decl, u32 pack) { return u64(decl) << 32 | pack; }

u32 widest(checker& c, u32 pack);

// The limits a new instance must keep; false after the note.
bool within_limits(checker& c, u32 pack, u32 file, u32 node) {
  // Only the first limit broken is noted. With node 0 the refusal is silent, though the answer is
  // still false.
  const char* refused = nullptr;
  if (c.generics.instances.size() > instance_limit)
    refused = too_many;
  else if (nesting(c, pack, 0) > nesting_limit)
    refused = too_deep;
  else if (widest(c, pack) > width_limit)
    refused = too_wide;
  if (refused == nullptr) return true;
  if (node != 0) c.report_in(file, node, ec::limit, refused);
  return false;
}

u32 add_instance(checker& c, u32 decl, u32 pack, u32 kind, u32 node) {
  instance inst;
  inst.decl = decl;
  inst.args = pack;
  inst.kind = kind;
  if (node != 0) {
    inst.made_file = c.at.file;
    inst.made_node = node;
    inst.made_in = c.at.instance;
  }
  // The id is the index the entry is about to take. It is entered in the lookup table before its
  // body is checked, so a generic that calls itself with the same arguments finds this entry and
  // makes no second one.
  u32 id = static_cast<u32>(c.generics.instances.size());
  c.generics.instances.push_back(inst);
  c.generics.instanced.set(key_of(decl, pack), id);
  c.generics.wants.push_back(id);
  return id;
}

// How deeply each type nests, and the longest list of types within it,
// worked out after its parts on an explicit stack and remembered: types
// share parts, so each is visited once.
void measure(checker& c, u32 type) {
  column<u8>& heights = c.generics.heights;
  column<u32>& widths = c.generics.widths;
  // Heights are kept in a byte, and the cap holds a very deep type below its maximum of 255.
  constexpr u32 cap = 250;
  // A stored 0 means not yet measured, which is why the memos hold the value plus one.
  auto known = [&](u32 t) { return t < heights.length() && heights[t] != 0; };
  std::vector<u32> stack{type}, parts;
  while (!stack.empty()) {
    u32 t = stack.back();
    // A part shared by several types can be on the stack twice. The second time it is simply
    // dropped.
    if (known(t)) {
      stack.pop_back();
      continue;
    }
    parts.clear();
    u8 k = c.types.kind_of(t);
    if (k == ty::reference || k == ty::pointer || k == ty::fixed) parts.push_back(c.types.first_of(t));
    bool listed = k == ty::function || k == ty::named || k == ty::pack;
    if (listed)
      for (u32 p : c.types.parts_view(t)) parts.push_back(p);
    bool ready = true;
    // A list of three types starts at 4, its length plus one, and a wider list inside a part
    // replaces that.
    u32 h = 0, w = listed ? c.types.part_count(t) + 1 : 1;
    for (u32 p : parts) {
      if (!known(p)) {
        // The type stays on the stack below its unmeasured parts and is looked at again after
        // them.
        stack.push_back(p);
        ready = false;
        continue;
      }
      h = std::max<u32>(h, heights[p]);
      w = std::max<u32>(w, widths[p]);
    }
    if (!ready) continue;
    stack.pop_back();
    // Each memo holds its value + 1, so a part's entry is already one more.
    heights.put(t, static_cast<u8>(std::min<u32>(parts.empty() ? 1 : h + 1, cap)));
    widths.put(t, w);
  }
}

u32 height(checker& c, u32 type) {
  // A type without parts is stored as 1 and has height 0, and a reference to it is stored as 2 and
  // has height 1.
  measure(c, type);
  return c.generics.heights[type] - 1u;
}

// The longest list of types within the arguments (their own pack aside).
u32 widest(checker& c, u32 pack) {
  // For the arguments i32 and a named type with three arguments the answer is 3. The length of the
  // argument list itself is not counted.
  u32 w = 0;
  for (u32 a : c.types.parts_view(pack)) {
    measure(c, a);
    w = std::max<u32>(w, c.generics.widths[a] - 1u);
  }
  return w;
}

}  // namespace

u32 nesting(checker& c, u32 type, u32 depth) {
  // Past the limit the depth is returned unmeasured, which is already enough for the caller to
  // refuse.
  if (depth > nesting_limit) return depth;
  return depth + height(c, type);
}

u32 instance_of(checker& c, u32 decl, std::span<const u32> given, u32 node) {
  // The arguments may be a run of the type table, which interning moves.
  std::vector<u32> own(given.begin(), given.end());
  std::span<const u32> args = own;
  if (decl == 0 || !usable(c, args)) return 0;
  u32 pack = c.types.pack(args);
  // Id 0 stands for no instance. A known pair returns before the limits are tested, so reaching a
  // limit stops only new instances.
  if (u32 id = c.generics.instanced.get_or(key_of(decl, pack), 0)) return id;
  if (!within_limits(c, pack, c.at.file, node)) return 0;
  resolve_decl(c, decl);
  std::vector<u32> params = c.decls.list_of(c.decls.params[decl]);
  // A refused length deep inside a type makes the substitution give 0, which does not tell why.
  // Comparing the counter before and after does.
  u64 refused = c.generics.lengths_refused;
  u32 kind = substitute(c, c.decls.types[decl], params, args);
  if (c.generics.lengths_refused != refused) {
    if (node != 0) c.report(node, ec::limit, too_long);
    return 0;
  }
  return add_instance(c, decl, pack, kind, node);
}

u32 default_instance(checker& c, u32 method, u32 trait_type, u32 implementing, std::span<const u32> own) {
  u32 trait = enclosing_trait(c, method);
  if (trait == 0 || trait == method || trait_type == 0 || c.types.kind_of(trait_type) != ty::named) return 0;
  bool per_type = typed_default(c, method);
  auto trait_params = c.decls.list_of(c.decls.params[trait]);
  // A default body that does not depend on the implementing type, in a trait without parameters,
  // has nothing to vary, so no instance is made.
  if (!per_type && trait_params.empty()) return 0;
  std::vector<u32> list = c.types.parts_of(trait_type);
  // With trait argument i32, implementing type S and own argument bool the list is i32, S, bool.
  // Without per_type it is the trait's arguments alone, and implementers share the instance.
  if (per_type) {
    if (own.size() != own_param_count(c, method)) return 0;
    list.push_back(implementing);
    list.insert(list.end(), own.begin(), own.end());
  }
  if (!usable(c, list)) return 0;
  u32 pack = c.types.pack(list);
  if (u32 id = c.generics.instanced.get_or(key_of(method, pack), 0)) return id;
  // There is no call node here, so a broken limit is noted at the method's own declaration.
  if (!within_limits(c, pack, c.decls.files[method], c.decls.nodes[method])) return 0;
  resolve_decl(c, method);
  std::vector<u32> from, to;
  for (size_t i = 0; i < trait_params.size(); ++i) {
    from.push_back(trait_params[i]);
    to.push_back(i < c.types.part_count(trait_type) ? c.types.part_at(trait_type, static_cast<u32>(i)) : 0);
  }
  from.push_back(self_decl(c, trait));
  // In a shared instance self stands for the trait type, in a per-type one for the implementing
  // type.
  to.push_back(per_type ? implementing : trait_type);
  if (per_type) {
    auto params = c.decls.list_view(c.decls.params[method]);
    // The method's own parameters are the last of its list. With three listed and one own
    // argument, lead is 2 and params[2] receives own[0].
    size_t lead = params.size() >= own.size() ? params.size() - own.size() : 0;
    for (size_t i = 0; i < own.size() && lead + i < params.size(); ++i) {
      from.push_back(params[lead + i]);
      to.push_back(own[i]);
    }
  }
  u64 refused = c.generics.lengths_refused;
  u32 kind = substitute(c, c.decls.types[method], from, to);
  if (c.generics.lengths_refused != refused) {
    c.report_decl(method, ec::limit, too_long);
    return 0;
  }
  return add_instance(c, method, pack, kind, 0);
}

u32 instance_base(checker& c, u32 decl) {
  if (u32 known = c.generics.decl_bases.at_or_zero(decl)) return known;
  u32 low = first_node(c, decl);
  c.generics.decl_bases.put(decl, low);
  return low;
}

void check_instance(checker& c, u32 id) {
  if (id == 0 || id >= c.generics.instances.size()) return;
  // This is a copy, as checking the body can add instances and move the vector's storage. Later
  // writes index the vector again for the same reason.
  const instance inst = c.generics.instances[id];
  u32 d = inst.decl;
  // A table already set means the instance was checked or is being checked.
  if (inst.table != 0 || c.decls.has(d, df::failed) || c.decls.nodes[d] == 0) return;
  u32 node = c.decls.nodes[d];
  u32 base = instance_base(c, d);
  // The rows run from the declaration's first node to its own node, both included: base 40 and
  // node 47 give 8 rows.
  u32 table = c.add_table(c.decls.files[d], base, node - base + 1, id);
  // Set before the body is checked, so that reaching this instance again on the way returns at
  // once.
  c.generics.instances[id].table = table;
  frame saved = c.at;
  u64 errors = c.outcome.errors;
  enter_decl(c, d, inst.args);
  c.use_table(table);
  c.at.instance = id;
  check_function_body(c, d, inst.kind);
  // The names are unbound while c.at still holds this body's marks. Restoring the caller's frame
  // first would lose them.
  unbind_to(c, c.at.marks);
  c.at = saved;
  c.generics.instances[id].flawed = c.outcome.errors != errors;
}

void check_wanted(checker& c) {
  // Checking a body can queue more instances, so the size is read again on each turn. The cursor
  // moves before the check, so a nested run would go on with the next id.
  while (c.generics.wants_checked < c.generics.wants.size()) {
    u32 id = c.generics.wants[c.generics.wants_checked++];
    check_instance(c, id);
  }
}

void record_called(checker& c, u32 node, u32 id) {
  if (node == 0 || id == 0) return;
  table_node at = c.table_node_of(node);
  // The key joins the table with the node, so one call inside a generic can lead to a different
  // instance in each instance's table.
  c.generics.called.set(u64(at.table) << 32 | at.node, id);
}

u32 called_at(const checker& c, u32 node) {
  table_node at = c.table_node_of(node);
  return c.generics.called.get_or(u64(at.table) << 32 | at.node, 0);
}

}  // namespace analyzer
