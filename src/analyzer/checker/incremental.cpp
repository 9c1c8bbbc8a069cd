// Checking a changed file again in place. The parse in place keeps the
// nodes of the declarations an edit did not touch and appends the nodes of
// those it parsed again; the appended nodes get a result table of their
// own, kept declarations keep their results, and a free function parsed
// again is renewed under its id, so that whatever refers to it stays right,
// and checked again with its old notes dropped.
#include "analyzer/checker/incremental.h"

#include <algorithm>

#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

namespace {

// A top-level item of the new tree that was parsed again, with its module,
// and the old declaration it renews.
struct renewal {
  u32 node = 0;
  u32 home = 0;
  u32 decl = 0;
};

bool is_top_level(const checker& c, u32 d) {
  u8 k = c.decls.kinds[d];
  return k != dk::none && k != dk::builtin && c.decls.tops[d] != 0 && c.decls.tops[d] == c.decls.nodes[d];
}

// Whether the old function can be renewed for the new node without anything
// else changing: a free function alone under its name, neither generic nor
// C's, with nothing declared inside it and nothing instanced from its body.
bool renewable(const checker& c, u32 file, u32 d, u32 node, u32 home) {
  const decl_table& t = c.decls;
  if (t.kinds[d] != dk::function || dk::of_node(c.kind_of(node)) != dk::function) return false;
  if (t.modules[d] != home || t.names[d] != c.name_of(node)) return false;
  if (t.owners[d] != 0 || t.params[d] != 0 || t.overloads[d] != 0) return false;
  if (t.has(d, df::generic) || t.has(d, df::foreign) || t.has(d, df::intrinsic)) return false;
  if (c.modules.decl_of(home, t.names[d]) != d) return false;
  if (c.syn().receiver_of(t.nodes[d]) != 0 || c.syn().receiver_of(node) != 0) return false;
  if (c.run_length(c.record(node, nk::type_params_item(nk::function))) != 0) return false;
  for (u32 other : t.by_file.of(file))
    if (other != d && t.tops[other] == t.nodes[d] && t.kinds[other] != dk::none) return false;
  const u32 low = first_node(c, d), high = t.nodes[d];
  for (const instance& inst : c.generics.instances)
    if (inst.made_node != 0 && inst.made_file == file && inst.made_node >= low && inst.made_node <= high) return false;
  return true;
}

// The old function under its id for the new node: as declaring makes it.
void redeclare(checker& c, const renewal& r) {
  const u32 d = r.decl;
  c.modules.decls.remove(owner_key(c.decls.modules[d], c.decls.names[d]));
  c.decls.renew(d, r.node, r.home);
  c.decl_values[d] = 0;
  if (d < c.generics.decl_bases.length()) c.generics.decl_bases[d] = 0;
  c.at.home = r.home;
  c.decls.flags[d] |= c.node_flags(r.node) & (df::exported | df::mutable_ | df::constant);
  mark_attributes(c, d, r.node);
  mark_signature(c, d, r.node);
  c.decls.top = r.node;
  add_global(c, d);
  c.decls.top = 0;
  c.unroll_budget.remove(d);
  c.unroll_nodes.remove(d);
}

// The declarations checked again made the notes again: the count and the
// outcome follow what the list now holds.
void recount_notes(checker& c) {
  u32 made = 0;
  for (const note& n : *c.sink.notes) made += n.origin != 0;
  c.sink.count = made;
  c.outcome.failed = made != 0;
}

void clear_results(checker& c, u32 file, u32 low, u32 high) {
  result_store& r = c.results;
  for (u32 node = low; node != 0 && node <= high; ++node) {
    u32 t = c.file_table_of(file, node);
    if (t == checker::none_table) continue;
    u64 row = u64(r.tables[t].offset) + (node - r.tables[t].base);
    r.r_types[row] = 0;
    r.r_refs[row] = 0;
    r.r_flags[row] = 0;
    r.r_converts[row] = 0;
    r.r_values[row] = 0;
    r.converts.remove({t, node});
    r.values.remove({t, node});
    c.generics.called.remove((u64(t) << 32) | node);
  }
}

// The notes kept through the update stand where they stood: those behind
// the change move with the text. A kept note placed in the replaced text
// would name nodes that are gone, so that change is not taken in place.
bool move_notes(checker& c, u32 file, const std::vector<renewal>& renewed, const text_change& moved) {
  std::vector<note>& notes = *c.sink.notes;
  auto dropped = [&](const note& n) {
    if (n.origin == 0) return false;
    u32 top = top_decl(c, n.origin);
    return std::any_of(renewed.begin(), renewed.end(), [&](const renewal& r) { return r.decl == top; });
  };
  auto inside = [&](u32 offset) { return offset >= moved.from && offset < moved.to; };
  for (const note& n : notes) {
    if (dropped(n)) continue;
    if ((n.file == file && inside(n.offset)) || (!n.related.empty() && n.related_file == file && inside(n.related_offset)))
      return false;
  }
  for (note& n : notes) {
    if (dropped(n)) continue;
    if (n.file == file && n.offset >= moved.to) n.offset += moved.shift;
    if (!n.related.empty() && n.related_file == file && n.related_offset >= moved.to) n.related_offset += moved.shift;
  }
  return true;
}

}  // namespace

void forget_paths(checker& c) {
  c.calling.named_ids.clear();
  c.calling.named_paths.resize(1);
  c.calling.named_paths[0] = found{};
}

void check_again(checker& c, u32 d) {
  std::vector<note>& notes = *c.sink.notes;
  notes.erase(std::remove_if(notes.begin(), notes.end(),
                             [&](const note& n) { return n.origin != 0 && top_decl(c, n.origin) == d; }),
              notes.end());
  const u32 file = c.decls.files[d], top = c.decls.tops[d];
  std::vector<u32> group{d};
  if (top != 0)
    for (u32 other : c.decls.by_file.of(file))
      if (other != d && c.decls.tops[other] == top && c.decls.kinds[other] != dk::none) group.push_back(other);
  for (u32 member : group) {
    c.decls.states[member] = ds::unresolved;
    c.decls.flags[member] &= ~u32(df::failed | df::checked | df::flawed);
  }
  clear_results(c, file, first_node(c, d), c.decls.nodes[d]);
  forget_paths(c);
  for (u32 member : group) resolve_decl(c, member);
  for (u32 member : group) check_decl(c, member);
}

std::optional<u32> update(checker& c, u32 u, const source& src, u32 root, const text_change& moved) {
  if (c.units[u].syn->parses != c.units[u].parses) return std::nullopt;
  const frame saved = c.at;
  c.units[u].src = &src;
  c.units[u].root = root;
  const rtable& current = c.results.tables[c.units[u].table];
  const u32 old_limit = current.base + current.count;
  const u32 nodes = c.units[u].syn->node_count();
  if (nodes > old_limit) {
    u32 t = c.add_table(u, old_limit, nodes - old_limit, 0);
    c.units[u].table = t;
    c.units[u].segments.push_back(t);
  }
  c.use_table(c.units[u].table);
  auto stale = [&]() -> std::optional<u32> {
    c.at = saved;
    return std::nullopt;
  };

  // The items parsed again, each in its module; imports and modules must
  // have kept their nodes.
  std::vector<renewal> renewed;
  keymap items;
  u32 home = 0;
  for (u32 node : c.run_view(c.left_of(root))) {
    if (node == 0) continue;
    const bool old = node < old_limit;
    switch (c.kind_of(node)) {
      case nk::import_decl:
      case nk::extern_import:
        if (!old) return stale();
        continue;
      case nk::module_decl:
        if (!old || c.right_of(node) != 0) return stale();
        home = module_path(c, c.left_of(node), false);
        if (home == 0) return stale();
        continue;
      case nk::extern_module:
      case nk::when_block: return stale();
      case nk::error: continue;
      default:
        items.set(node, 1);
        if (!old) renewed.push_back({node, home, 0});
    }
  }

  // The old declarations whose nodes are gone are renewed by the new items
  // of their name and module, one for one.
  keymap by_name;
  u32 gone = 0;
  for (u32 d : c.decls.by_file.of(u)) {
    if (!is_top_level(c, d) || (c.decls.nodes[d] < old_limit && items.get(c.decls.nodes[d]))) continue;
    ++gone;
    if (!by_name.insert(owner_key(c.decls.modules[d], c.decls.names[d]), d)) return stale();
  }
  if (gone != renewed.size()) return stale();
  for (renewal& r : renewed) {
    r.decl = by_name.get_or(owner_key(r.home, c.name_of(r.node)), 0);

    if (r.decl == 0 || !renewable(c, u, r.decl, r.node, r.home)) return stale();
    by_name.remove(owner_key(r.home, c.name_of(r.node)));
  }

  if (!move_notes(c, u, renewed, moved)) return stale();
  for (const renewal& r : renewed) redeclare(c, r);
  for (const renewal& r : renewed) {
    const u32 before = c.decls.types[r.decl];
    check_again(c, r.decl);
    // A function whose type changed changes what its users see: they are
    // not checked again here.
    if (c.decls.types[r.decl] != before) return stale();
  }
  check_reached(c);
  recount_notes(c);
  c.at = saved;
  return static_cast<u32>(renewed.size());
}

}  // namespace analyzer
