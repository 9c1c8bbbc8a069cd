// Checking a changed file again in place. The parse in place keeps the
// nodes of the declarations an edit did not touch and appends the nodes of
// those it parsed again; the appended nodes get a result table of their
// own. Declarations whose nodes survived stay as they were; one parsed
// again with the same kind, module and name is renewed under its id, so
// that whatever refers to it stays right; the rest are declared anew or
// forgotten. What was changed is checked again, and so, pass by pass, is
// every declaration that used it or looked up one of its names.
#include "analyzer/checker/incremental.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

namespace {

inline constexpr u32 name_bit = 0x80000000u;
inline constexpr u32 spread_passes = 64;
inline constexpr u32 chain_steps = 4096;

// The notes the update makes itself and so drops before making them again.
constexpr std::string_view no_module = "No file declares this module.";

// A top-level item of the new tree, in its module.
struct placed {
  u32 node = 0;
  u32 home = 0;
};

// How a rewritten declaration finds its old id.
using match_key = std::tuple<u8, u32, u32>;

bool is_top_level(const checker& c, u32 d) {
  u8 k = c.decls.kinds[d];
  return k != dk::none && k != dk::builtin && c.decls.tops[d] != 0 && c.decls.tops[d] == c.decls.nodes[d];
}

// The chosen branch of a `when` block, its items placed in turn.
void place_top(checker& c, u32 node, u32 home, std::vector<placed>& out) {
  std::vector<u32> todo{node};
  while (!todo.empty()) {
    u32 n = todo.back();
    todo.pop_back();
    if (n == 0 || c.kind_of(n) == nk::error) continue;
    if (c.kind_of(n) != nk::when_block) {
      out.push_back({n, home});
      continue;
    }
    u32 chosen = 0;
    for (u32 w = n; w != 0;) {
      if (target_holds(c, c.left_of(w))) {
        chosen = c.record(w, ri::when_block::body);
        break;
      }
      u32 other = c.record(w, ri::when_block::else_);
      if (other != 0 && c.kind_of(other) == nk::when_block) {
        w = other;
        continue;
      }
      chosen = other;
      break;
    }
    if (chosen == 0) continue;
    auto items = c.run_view(c.left_of(chosen));
    for (size_t i = items.size(); i-- > 0;) todo.push_back(items[i]);
  }
}

// The new tree's top-level items, each in its module, and the modules the
// file declares; false when the file holds what is only declared by a
// whole check (C's modules and libraries, an import after a declaration, a
// module no other file declared).
bool placements(checker& c, u32 root, std::vector<placed>& out, std::vector<u32>& modules) {
  u32 home = 0;
  modules.assign(1, 0);
  bool active = true, seen_other = false;
  for (u32 node : c.run_view(c.left_of(root))) {
    if (node == 0) continue;
    switch (c.kind_of(node)) {
      case nk::import_decl:
        if (seen_other) return false;
        continue;
      case nk::extern_import:
      case nk::extern_module: return false;
      case nk::module_decl:
        // A module only this line would declare is made by a whole check.
        home = module_path(c, c.left_of(node), false);
        if (home == 0 || !c.modules.named[home]) return false;
        modules.push_back(home);
        active = c.right_of(node) == 0 || target_holds(c, c.right_of(node));
        seen_other = true;
        continue;
      default:
        seen_other = true;
        if (active) place_top(c, node, home, out);
    }
  }
  return true;
}

// Forgets what is kept by the nodes of a file parsed whole.
void forget_nodes(checker& c, u32 file) {
  keymap& map = c.reflection.attr_decls.map;
  std::vector<u64> gone;
  for (u64 slot = 0; slot < map.capacity(); ++slot)
    if (map.key_at(slot) != keymap::empty_key && (map.key_at(slot) >> 32) == file) gone.push_back(map.key_at(slot));
  for (u64 key : gone) map.remove(key);
}

// Forgets what is declared inside a stale declaration.
void forget_members(checker& c, u32 file, u32 d) {
  const u32 top = c.decls.tops[d];
  if (top != 0)
    for (u32 other : c.decls.by_file.of(file))
      if (other != d && c.decls.tops[other] == top && c.decls.kinds[other] != dk::none) forget(c, other);
  c.decls.children[d] = 0;
  // A trait's `self` parameter is made on first use, outside its members.
  if (c.decls.kinds[d] == dk::trait_type) {
    if (u32 self = c.memos.selves.get_or(d, 0)) forget(c, self);
    c.memos.selves.remove(d);
  }
}

// Takes a declaration to be renewed out of the maps that find it by name.
void take_out(checker& c, u32 d) {
  if (c.decls.owners[d] != 0)
    leave_type(c, c.decls.owners[d], d);
  else
    unchain(c, c.modules.decl_of(c.decls.modules[d], c.decls.names[d]), d,
            owner_key(c.decls.modules[d], c.decls.names[d]), c.modules.decls);
  c.decls.overloads[d] = 0;
}

// The old declaration under its id for the new node: as declaring makes it.
void redeclare(checker& c, u32 d, u32 node, u32 home) {
  c.decls.renew(d, node, home);
  c.decl_values.remove(d);
  if (d < c.generics.decl_bases.length()) c.generics.decl_bases[d] = 0;
  c.at.home = home;
  c.decls.top = node;
  declare_as(c, d, node, 0);
  c.decls.top = 0;
}

void relink(checker& c, u32 u) {
  std::vector<u32> imported;
  for (u32 node : c.run_view(c.left_of(c.units[u].root))) {
    if (node == 0 || c.kind_of(node) != nk::import_decl) continue;
    u32 m = module_path(c, c.left_of(node), false);
    if (m == 0)
      c.report(node, ec::undefined, no_module);
    else
      imported.push_back(m);
  }
  c.units[u].imports = c.decls.make_list(imported);
  attach_pending(c);
  c.pending.clear();
  if (c.decls.count() > 1) give_accessors_params(c);
  name_types(c);
}

void forget_caches(checker& c) {
  c.memos.satisfied.clear();
  c.generics.dispatched.clear();
  c.types.forget();
  c.memos.only_bounds.clear();
  c.memos.outers.clear();
  c.memos.composed.clear();
  for (u32 d = 1; d < c.decls.count(); ++d) c.decls.flags[d] &= ~u32(df::composed);
  c.memos.known_decls.clear();
  forget_paths(c);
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
    r.clear_row(row);
    r.converts.remove({t, node});
    r.values.remove({t, node});
    c.reflection.reflections.remove({t, node});
    c.reflection.lengths.remove({t, node});
    c.generics.called.remove((u64(t) << 32) | node);
  }
}

// Whether the checker made the note while declaring or linking.
bool declaring_note(const note& n) { return n.origin == 0; }

// The notes of the stale declarations are dropped, and so are those of the
// update's own; the rest stand where they stood, those behind the change
// moved with the text. A note that names the replaced text must be made
// again: its declaration is a suspect, to be checked again. False when a
// note stays that only a whole check would make again.
// A declaring note within the text of a declaration joined again is that
// declaration's, made again if it is still due.
struct text_span {
  u32 file = 0;
  u32 from = 0;
  u32 to = 0;
};

text_span written_span(const checker& c, u32 d) {
  const syntax& s = *c.units[c.decls.files[d]].syn;
  const u32 node = c.decls.nodes[d];
  const u32 last = s.node_end(node);
  return {c.decls.files[d], s.token_offsets[s.start_of(node)], s.token_offsets[last] + s.token_length(last, *c.nms)};
}

bool move_notes(checker& c, u32 file, const std::vector<u8>& stale_top, const std::vector<text_span>& rejoined,
                const text_change& moved, std::vector<u32>& suspects) {
  std::vector<note>& notes = *c.sink.notes;
  auto dropped = [&](const note& n) {
    if (declaring_note(n))
      return (n.file == file && n.detail == no_module) ||
             std::any_of(rejoined.begin(), rejoined.end(), [&](const text_span& t) {
               return n.file == t.file && n.offset >= t.from && n.offset < t.to;
             });
    u32 top = top_decl(c, n.origin);
    return top < stale_top.size() && stale_top[top] != 0;
  };
  notes.erase(std::remove_if(notes.begin(), notes.end(), dropped), notes.end());
  std::erase_if(c.unasked, [&](u32 origin) {
    if (origin == 0) return false;
    u32 top = top_decl(c, origin);
    return top < stale_top.size() && stale_top[top] != 0;
  });
  auto inside = [&](u32 offset) { return offset >= moved.from && offset < moved.to; };
  for (const note& n : notes) {
    const bool here = n.file == file || (!n.related.empty() && n.related_file == file);
    if (declaring_note(n) && here) return false;
    if ((n.file == file && inside(n.offset)) || (!n.related.empty() && n.related_file == file && inside(n.related_offset)))
      suspects.push_back(top_decl(c, n.origin));
  }
  for (note& n : notes) {
    if (n.file == file && n.offset >= moved.to) n.offset += moved.shift;
    if (!n.related.empty() && n.related_file == file && n.related_offset >= moved.to) n.related_offset += moved.shift;
  }
  return true;
}

// What users of a declaration see of it besides its type: its flags but
// those of its own check's state, and how many type parameters it takes.
struct face {
  u32 type = 0;
  u32 flags = 0;
  u32 params = 0;
  bool operator==(const face&) const = default;
};
face face_of(const checker& c, u32 d) {
  return {c.decls.types[d], c.decls.flags[d] & ~u32(df::checked | df::flawed | df::composed),
          c.decls.list_length(c.decls.params[d])};
}

bool reached(const checker& c, u32 d) { return d < c.deps.depended.length() && c.deps.depended[d] != 0; }

// Kinds whose users see only their type: renewed with the same type, they
// do not change what their users check.
bool value_kind(u8 k) {
  return k == dk::function || k == dk::variable || k == dk::field || k == dk::enum_member || k == dk::property ||
         k == dk::attribute;
}

}  // namespace

void unchain(checker& c, u32 first, u32 d, u64 key, keymap& map) {
  if (first == 0) return;
  if (first == d) {
    u32 next = c.decls.overloads[d];
    if (next != 0)
      map.set(key, next);
    else
      map.remove(key);
    return;
  }
  u32 at = first;
  for (u32 steps = 0; steps < chain_steps && at != 0; ++steps) {
    if (c.decls.overloads[at] == d) {
      c.decls.overloads[at] = c.decls.overloads[d];
      return;
    }
    at = c.decls.overloads[at];
  }
}

void leave_type(checker& c, u32 owner, u32 d) {
  const u64 key = owner_key(owner, c.decls.names[d]);
  decl_table& t = c.decls;
  if (t.added.get(key) && !in_core(c, t.modules[d])) {
    unchain(c, t.added.get_or(key, 0), d, key, t.added);
  } else if (t.nests(d)) {
    if (t.nested.get_or(key, 0) == d) t.nested.remove(key);
  } else {
    unchain(c, t.members.get_or(key, 0), d, key, t.members);
  }
}

void forget(checker& c, u32 d) {
  decl_table& t = c.decls;
  if (t.kinds[d] == dk::none) return;
  if (t.kinds[d] != dk::type_param) {
    if (t.owners[d] != 0) {
      leave_type(c, t.owners[d], d);
    } else {
      const u64 key = owner_key(t.modules[d], t.names[d]);
      unchain(c, c.modules.decls.get_or(key, 0), d, key, c.modules.decls);
    }
  }
  t.kinds[d] = dk::none;
  t.overloads[d] = 0;
  t.tops[d] = 0;
}

void forget_paths(checker& c) {
  c.calling.named_ids.clear();
  c.calling.named_paths.resize(1);
  c.calling.named_paths[0] = found{};
  c.chosen_arms.clear();
}

bool check_again(checker& c, u32 d) {
  bool redone = true;
  std::vector<note>& notes = *c.sink.notes;
  notes.erase(std::remove_if(notes.begin(), notes.end(),
                             [&](const note& n) { return n.origin != 0 && top_decl(c, n.origin) == d; }),
              notes.end());
  std::erase_if(c.unasked, [&](u32 origin) { return origin != 0 && top_decl(c, origin) == d; });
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
  // Its `for const` copies are made again within a fresh budget.
  c.unroll_budget.remove(d);
  c.unroll_nodes.remove(d);
  for (u32 member : group) resolve_decl(c, member);
  // A whole check checks the program's own declarations and those it
  // reaches; the others it only resolves.
  for (u32 member : group)
    if (is_root(c, member) || reached(c, member)) check_decl(c, member);
  for (u32 id = 1; id < c.generics.instances.size(); ++id) {
    const u32 of = c.generics.instances[id].decl;
    if (std::find(group.begin(), group.end(), of) == group.end()) continue;
    std::vector<u32> params = c.decls.list_of(c.decls.params[of]);
    std::vector<u32> args = c.types.parts_of(c.generics.instances[id].args);
    // A trait method's default instance is made over the trait's own
    // parameters, which are not the method's.
    if (params.size() != args.size()) {
      redone = false;
      continue;
    }
    const u32 kind = substitute(c, c.decls.types[of], params, args);
    c.generics.instances[id].kind = kind;
    c.generics.instances[id].table = 0;
    c.generics.instances[id].flawed = false;
    c.generics.wants.push_back(id);
  }
  return redone;
}

namespace {

// What one update works out about the file and its declarations.
struct renewal {
  bool whole = false;
  u32 old_limit = 0;
  std::vector<placed> items;
  std::vector<u32> modules;
  std::vector<u8> kept_item;
  std::vector<u32> stale_decls;
  // Declarations of other files made through a type, renewed in their own
  // file with the same node to be joined again.
  std::vector<u32> rejoined;
  std::vector<u32> unplaced;
  std::vector<u32> suspects;
  std::vector<u32> renewed, touched;
  std::vector<face> old_faces;
  std::vector<u8> was_renewed;
  // For each item, the stale declaration it renews, or 0.
  std::vector<u32> renews;
  // The overload chains the update took declarations out of or put them
  // in: which map (0 members, 1 added, 2 the modules') and the key.
  std::set<std::pair<u8, u64>> chains;
  u32 decls_before = 0;
};

// The chain a declaration stands in, as `leave_type` and `forget` find it;
// none for a nested type or a type parameter, which stand in no chain.
std::optional<std::pair<u8, u64>> chain_of(const checker& c, u32 d) {
  const decl_table& t = c.decls;
  if (t.kinds[d] == dk::none || t.kinds[d] == dk::type_param) return std::nullopt;
  if (t.owners[d] == 0) return std::pair<u8, u64>{2, owner_key(t.modules[d], t.names[d])};
  const u64 key = owner_key(t.owners[d], t.names[d]);
  if (t.added.get(key) && !in_core(c, t.modules[d])) return std::pair<u8, u64>{1, key};
  if (t.nests(d)) return std::nullopt;
  return std::pair<u8, u64>{0, key};
}

keymap& chain_map(checker& c, u8 which) {
  return which == 0 ? c.decls.members : which == 1 ? c.decls.added : c.modules.decls;
}

// A declaration's place in the order a whole check chains overloads in:
// what a type's body declares before what is declared through the type,
// then by file, then by place in the file.
std::tuple<bool, u32, u32> chain_order(const checker& c, u32 d) {
  const u32 file = c.decls.files[d], node = c.decls.nodes[d];
  const u32 token = node == 0 ? 0 : c.units[file].syn->node_tokens[node];
  return {c.decls.owners[d] != 0 && receiver_declared(c, d), file, token};
}

// Puts each chain the update changed in the order a whole check makes it,
// and gives the top-level declarations of its own, whose checks compare
// them with each other.
std::vector<u32> order_chains(checker& c, const renewal& r) {
  std::vector<u32> members;
  for (const auto& [which, key] : r.chains) {
    keymap& map = chain_map(c, which);
    std::vector<u32> chain;
    for (u32 at = map.get_or(key, 0); at != 0 && chain.size() < chain_steps; at = c.decls.overloads[at])
      chain.push_back(at);
    std::stable_sort(chain.begin(), chain.end(),
                     [&](u32 a, u32 b) { return chain_order(c, a) < chain_order(c, b); });
    for (size_t i = 0; i < chain.size(); ++i) c.decls.overloads[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : 0;
    if (!chain.empty()) map.set(key, chain[0]);
    for (u32 d : chain) members.push_back(top_decl(c, d));
  }
  return members;
}

// Parsed whole, the file's nodes are all new: none is kept, and what
// remembers its old nodes forgets them. Parsed in place, the appended
// nodes get a table of their own.
void take_tables(checker& c, u32 u, renewal& r) {
  const u32 nodes = c.units[u].syn->node_count();
  if (r.whole) {
    u32 t = c.add_table(u, 0, nodes, 0);
    c.units[u].table = t;
    c.units[u].segments.assign(1, t);
    forget_nodes(c, u);
    for (u32 id = 1; id < c.generics.instances.size(); ++id)
      if (c.generics.instances[id].made_file == u && c.generics.instances[id].made_node != 0)
        r.unplaced.push_back(id);
  } else {
    const rtable& current = c.results.tables[c.units[u].table];
    r.old_limit = current.base + current.count;
    if (nodes > r.old_limit) {
      u32 t = c.add_table(u, r.old_limit, nodes - r.old_limit, 0);
      c.units[u].table = t;
      c.units[u].segments.push_back(t);
    }
  }
  c.use_table(c.units[u].table);
}

// Kept: the node survived in the same module and makes the same kind; the
// file's other top-level declarations are stale. False when a stale one's
// module is no longer declared by the file, which would stay declared.
bool sort_stale(checker& c, u32 u, renewal& r) {
  keymap at_item;  // node → item index + 1
  for (size_t i = 0; i < r.items.size(); ++i) at_item.set(r.items[i].node, static_cast<u32>(i + 1));
  r.kept_item.assign(r.items.size(), 0);
  for (u32 d : c.decls.by_file.of(u)) {
    if (!is_top_level(c, d)) continue;
    const u32 node = c.decls.nodes[d];
    const u32 i = node < r.old_limit ? at_item.get_or(node, 0) : 0;
    if (i != 0 && !r.kept_item[i - 1] && r.items[i - 1].home == c.decls.modules[d] &&
        dk::of_node(c.kind_of(node)) == c.decls.kinds[d]) {
      r.kept_item[i - 1] = 1;
      continue;
    }
    r.stale_decls.push_back(d);
  }
  for (u32 d : r.stale_decls)
    if (std::find(r.modules.begin(), r.modules.end(), c.decls.modules[d]) == r.modules.end()) return false;
  return true;
}

// Instances first asked for inside the replaced declarations name a place
// that is gone.
void unplace_instances(checker& c, u32 u, renewal& r) {
  if (!r.whole)
    for (u32 d : r.stale_decls) {
      const u32 low = first_node(c, d), high = c.decls.nodes[d];
      for (u32 id = 1; id < c.generics.instances.size(); ++id) {
        const instance& inst = c.generics.instances[id];
        if (inst.made_file == u && inst.made_node >= low && inst.made_node <= high && inst.made_node != 0)
          r.unplaced.push_back(id);
      }
    }
  for (u32 id : r.unplaced) c.generics.instances[id].made_node = 0;
}

// Whether a segment of the path a declaration is made through names one of
// `names`.
bool receiver_names(const checker& c, u32 d, const std::vector<u8>& names) {
  const syntax& s = *c.units[c.decls.files[d]].syn;
  const u32 path = c.decls.nodes[d] == 0 ? 0 : s.receiver_of(c.decls.nodes[d]);
  if (path == 0) return false;
  auto named = [&](u32 segment) {
    const u32 name = s.name_at(s.node_tokens[segment]);
    return name < names.size() && names[name] != 0;
  };
  const u32 run = s.node_lefts[path];
  if (run == 0) return named(path);
  for (u32 segment : s.run_view(run))
    if (segment != 0 && named(segment)) return true;
  return false;
}

// Each new item renews the stale declaration of its kind, module and name,
// or is declared anew; stale declarations nothing renewed are forgotten. A
// declaration made through a type is joined to it by the names of its
// path: where the update brings in or forgets a declaration of such a name,
// one that survived is renewed too, to be joined again; false when one of
// another file stands in C's module, which only a whole check declares.
bool plan_renewals(checker& c, u32 u, renewal& r) {
  std::map<match_key, u32> by_key;
  for (u32 d : r.stale_decls) by_key.emplace(match_key{c.decls.kinds[d], c.decls.modules[d], c.decls.names[d]}, d);
  r.renews.assign(r.items.size(), 0);
  std::vector<u8> names(c.nms->count(), 0), renewing(c.decls.count(), 0), stale(c.decls.count(), 0);
  auto name = [&](u32 d) {
    if (c.decls.names[d] < names.size()) names[c.decls.names[d]] = 1;
  };
  for (size_t i = 0; i < r.items.size(); ++i) {
    if (r.kept_item[i]) continue;
    const u8 kind = dk::of_node(c.kind_of(r.items[i].node));
    if (kind == dk::none) continue;
    auto hit = by_key.find(match_key{kind, r.items[i].home, c.name_of(r.items[i].node)});
    if (hit == by_key.end()) {
      const u32 n = c.name_of(r.items[i].node);
      if (n < names.size()) names[n] = 1;
      continue;
    }
    r.renews[i] = hit->second;
    renewing[hit->second] = 1;
    by_key.erase(hit);
  }
  // What is declared inside a stale declaration is declared anew, under
  // new ids.
  for (u32 d : r.stale_decls) {
    stale[d] = 1;
    if (!renewing[d]) name(d);
    const u32 top = c.decls.tops[d];
    if (top != 0)
      for (u32 other : c.decls.by_file.of(u))
        if (other != d && c.decls.tops[other] == top && c.decls.kinds[other] != dk::none) name(other);
  }
  if (std::find(names.begin(), names.end(), 1) == names.end()) return true;
  keymap at_item;  // node → item index + 1
  for (size_t i = 0; i < r.items.size(); ++i)
    if (r.kept_item[i]) at_item.set(r.items[i].node, static_cast<u32>(i + 1));
  for (u32 d = 1; d < c.decls.count(); ++d) {
    if (c.decls.kinds[d] == dk::none || stale[d]) continue;
    // Of the file's own, only the kept top-level ones stand in the new
    // tree; the rest go with the stale ones.
    const u32 i = c.decls.files[d] == u && is_top_level(c, d) ? at_item.get_or(c.decls.nodes[d], 0) : 0;
    if (c.decls.files[d] == u && i == 0) continue;
    if (!receiver_names(c, d, names)) continue;
    if (i == 0) {
      if (c.decls.has(d, df::foreign)) return false;
      r.rejoined.push_back(d);
      continue;
    }
    r.kept_item[i - 1] = 0;
    r.renews[i - 1] = d;
    r.stale_decls.push_back(d);
  }
  return true;
}

void declare_items(checker& c, u32 u, renewal& r) {
  for (u32 d : r.stale_decls) forget_members(c, u, d);
  for (u32 d : r.rejoined) forget_members(c, c.decls.files[d], d);
  c.pending.clear();
  c.at.scope = 0;
  c.at.decl = 0;
  r.old_faces.assign(c.decls.count(), face{});
  r.was_renewed.assign(c.decls.count(), 0);
  for (u32 d : r.renews)
    if (d != 0) r.was_renewed[d] = 1;
  for (u32 d : r.rejoined) {
    r.was_renewed[d] = 1;
    r.old_faces[d] = face_of(c, d);
    if (auto chain = chain_of(c, d)) r.chains.insert(*chain);
    take_out(c, d);
  }
  // Every stale declaration leaves the name maps before any item is
  // declared, as none of them stands in a fresh check's maps.
  r.decls_before = c.decls.count();
  for (u32 d : r.stale_decls) {
    if (c.decls.kinds[d] == dk::none) continue;
    if (auto chain = chain_of(c, d)) r.chains.insert(*chain);
    if (r.was_renewed[d]) {
      r.old_faces[d] = face_of(c, d);
      take_out(c, d);
      continue;
    }
    forget(c, d);
    r.touched.push_back(d);
  }
  for (size_t i = 0; i < r.items.size(); ++i) {
    if (r.kept_item[i]) continue;
    const placed& item = r.items[i];
    c.at.home = item.home;
    if (const u32 d = r.renews[i]) {
      redeclare(c, d, item.node, item.home);
      r.renewed.push_back(d);
      continue;
    }
    if (dk::of_node(c.kind_of(item.node)) == dk::none) continue;
    c.decls.top = item.node;
    const u32 d = declare_decl(c, item.node, 0);
    c.decls.top = 0;
    if (d != 0) {
      r.renewed.push_back(d);
      r.touched.push_back(d);
    }
  }
  for (u32 d : r.rejoined) {
    c.use_table(c.units[c.decls.files[d]].table);
    redeclare(c, d, c.decls.nodes[d], c.decls.modules[d]);
    r.renewed.push_back(d);
  }
  c.use_table(c.units[u].table);
}

// Links the file's imports again. Other imports change what every name of
// the file finds; a member declared through its type or forgotten changes
// the type.
void relink_file(checker& c, u32 u, renewal& r) {
  c.use_table(c.units[u].table);
  const std::vector<u32> old_imports = c.decls.list_of(c.units[u].imports);
  relink(c, u);
  if (c.decls.list_of(c.units[u].imports) != old_imports)
    for (u32 d : c.decls.by_file.of(u))
      if (is_top_level(c, d)) r.renewed.push_back(d);
  forget_caches(c);
  for (u32 d : r.renewed)
    if (c.decls.owners[d] != 0) r.touched.push_back(c.decls.owners[d]);
  for (u32 d : r.stale_decls)
    if (!r.was_renewed[d] && c.decls.owners[d] != 0) r.touched.push_back(c.decls.owners[d]);
}

// Checking again spreads over the recorded dependencies, pass by pass.
// Answers how many declarations were checked again, or nothing when the
// passes did not settle or a suspect note's declaration was not reached.
std::optional<u32> spread_checks(checker& c, renewal& r) {
  std::vector<u32> work = r.renewed;
  size_t next = 0;
  std::vector<u8> done(c.decls.count(), 0), in_touched, names_touched;
  u32 again = 0;
  bool settled = false;
  for (u32 pass = 0; pass < spread_passes && !settled; ++pass) {
    for (; next < work.size(); ++next) {
      const u32 d = work[next];
      if (d >= done.size()) done.resize(c.decls.count(), 0);
      if (done[d] || c.decls.kinds[d] == dk::none) continue;
      done[d] = 1;
      ++again;
      const bool was_renewed = d < r.was_renewed.size() && r.was_renewed[d];
      if (!check_again(c, d)) return std::nullopt;
      if (!(was_renewed && face_of(c, d) == r.old_faces[d] && value_kind(c.decls.kinds[d]))) r.touched.push_back(d);
    }
    in_touched.assign(c.decls.count(), 0);
    names_touched.assign(c.nms->count(), 0);
    for (u32 d : r.touched) {
      in_touched[d] = 1;
      if (c.decls.names[d] < names_touched.size()) names_touched[c.decls.names[d]] = 1;
    }
    r.touched.clear();
    done.resize(c.decls.count(), 0);
    const size_t appended = work.size();
    for (size_t i = 0; i < c.deps.dep_from.size(); ++i) {
      const u32 from = c.deps.dep_from[i], to = c.deps.dep_to[i];
      const bool hit = (to & name_bit) ? (to & ~name_bit) < names_touched.size() && names_touched[to & ~name_bit]
                                       : to < in_touched.size() && in_touched[to];
      if (hit && from < done.size() && !done[from]) work.push_back(from);
    }
    settled = work.size() == appended;
  }
  // What the passes could not reach is left to a check from scratch, and
  // so is a note on the replaced text that nothing made again.
  if (!settled) return std::nullopt;
  for (u32 d : r.suspects)
    if (d >= done.size() || !done[d]) return std::nullopt;
  return again;
}

}  // namespace

std::optional<u32> update(checker& c, u32 u, const source& src, u32 root, const text_change& moved) {
  // A check that met the note limit is left to a check from scratch; so is
  // a flawed generic instance, whose notes name the place that first asked
  // for it.
  if (c.sink.full()) return std::nullopt;
  for (const instance& inst : c.generics.instances)
    if (inst.flawed) return std::nullopt;
  const frame saved = c.at;
  auto stale = [&]() -> std::optional<u32> {
    c.at = saved;
    return std::nullopt;
  };
  c.units[u].src = &src;
  c.units[u].root = root;
  renewal r;
  r.whole = c.units[u].syn->parses != c.units[u].parses;
  c.units[u].parses = c.units[u].syn->parses;
  take_tables(c, u, r);

  if (!placements(c, root, r.items, r.modules)) return stale();
  if (!sort_stale(c, u, r)) return stale();
  if (!plan_renewals(c, u, r)) return stale();
  std::vector<u8> stale_top(c.decls.count(), 0);
  for (u32 d : r.stale_decls) stale_top[d] = 1;
  std::vector<text_span> rejoined;
  for (u32 d : r.rejoined) {
    stale_top[d] = 1;
    rejoined.push_back(written_span(c, d));
  }
  unplace_instances(c, u, r);
  if (!move_notes(c, u, stale_top, rejoined, moved, r.suspects)) return stale();
  const size_t notes_before = c.sink.notes->size();

  declare_items(c, u, r);
  relink_file(c, u, r);
  // Declaring and linking gave a note other than the update's own (a
  // duplicate, say): which of two declarations it names depends on the
  // order of a whole check.
  for (size_t i = notes_before; i < c.sink.notes->size(); ++i)
    if ((*c.sink.notes)[i].detail != no_module) return stale();

  // The chains the update changed, those of what it declared and joined
  // to types among them, are put in order.
  for (u32 d : r.renewed)
    if (auto chain = chain_of(c, d)) r.chains.insert(*chain);
  for (u32 d = r.decls_before; d < c.decls.count(); ++d)
    if (auto chain = chain_of(c, d)) r.chains.insert(*chain);
  for (u32 d : order_chains(c, r)) r.renewed.push_back(d);

  const std::optional<u32> again = spread_checks(c, r);
  if (!again) return stale();
  check_reached(c);
  if (c.sink.full()) return stale();
  // An instance without its place that has notes would name no place.
  for (u32 id : r.unplaced)
    if (c.generics.instances[id].flawed) return stale();
  recount_notes(c);
  c.at = saved;
  return again;
}

}  // namespace analyzer
