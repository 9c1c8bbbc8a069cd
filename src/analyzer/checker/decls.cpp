// The declaration table's indexes, overload chains and member maps; the
// kinds and their traits are the list in decls.h.
#include "analyzer/checker/decls.h"

#include <algorithm>
#include <cstring>

namespace analyzer {

void decl_index::add(u32 key, u32 id) {
  if (lists.length() <= key) lists.resize(u64(key) + 1);
  stretch& s = lists[key];
  // Ids mostly come rising, so the place is nearly always the end.
  u32 place = s.count;
  if (s.count != 0 && items.p[s.start + s.count - 1] >= id) {
    u32* first = items.p + s.start;
    u32* at = std::lower_bound(first, first + s.count, id);
    if (*at == id) return;
    place = static_cast<u32>(at - first);
  }
  if (s.count == s.room) {
    if (s.room == 0) s.start = static_cast<u32>(items.length());
    if (s.start + s.room == items.length()) {
      // The last list grows in place by one entry: the column's own growth
      // amortizes that, and no room is left unused behind it.
      items.append(0);
      ++s.room;
    } else {
      u32 room = 2 * s.room;
      u32 start = static_cast<u32>(items.length());
      items.resize(items.length() + room);
      std::memmove(items.p + start, items.p + s.start, u64(s.count) * sizeof(u32));
      s.start = start;
      s.room = room;
    }
  }
  u32* at = items.p + s.start + place;
  if (place != s.count) std::memmove(at + 1, at, u64(s.count - place) * sizeof(u32));
  *at = id;
  ++s.count;
}

void decl_index::reserve(u64 keys, u64 ids) {
  lists.reserve(keys);
  items.reserve(ids);
}

u32 overload_walk::next() {
  if (budget == 0) return 0;
  --budget;
  if (!started) {
    started = true;
    current = first;
  } else if (current != 0) {
    current = table->overloads[current];
  }
  return current;
}

decl_table decl_table::new_() {
  decl_table t;
  t.lists.init();
  t.add(dk::none, 0, 0, 0, 0);
  return t;
}

void decl_table::reserve(u64 n, u64 file_count) {
  kinds.reserve(n);
  names.reserve(n);
  files.reserve(n);
  nodes.reserve(n);
  modules.reserve(n);
  owners.reserve(n);
  types.reserve(n);
  overloads.reserve(n);
  children.reserve(n);
  flags.reserve(n);
  states.reserve(n);
  params.reserve(n);
  targets.reserve(n);
  tops.reserve(n);
  if (placed) {
    by_file.reserve(file_count, n);
    by_module.reserve(0, n);
  }
  by_owner.reserve(n, n);
}

u32 decl_table::add(u8 kind, u32 name, u32 file, u32 node, u32 module) {
  u32 id = count();
  kinds.append(kind);
  names.append(name);
  files.append(file);
  nodes.append(node);
  modules.append(module);
  owners.append(0);
  types.append(0);
  overloads.append(0);
  children.append(0);
  flags.append(0);
  states.append(ds::unresolved);
  params.append(0);
  targets.append(0);
  tops.append(top);
  if (id != 0 && placed) {
    by_file.add(file, id);
    by_module.add(module, id);
  }
  return id;
}

void decl_table::own(u32 decl, u32 owner) {
  owners[decl] = owner;
  if (owner != 0) by_owner.add(owner, decl);
}

void decl_table::chain(u32 first, u32 decl) {
  u32 at = first;
  // A chain never holds a declaration twice; the step bound keeps a broken
  // chain from looping.
  for (u32 steps = 0; overloads[at] != 0 && steps < count(); ++steps) at = overloads[at];
  if (at != decl) overloads[at] = decl;
}

void decl_table::add_added(u32 decl) {
  u64 key = owner_key(owners[decl], names[decl]);
  if (u32 first = added.get_or(key, 0))
    chain(first, decl);
  else
    added.set(key, decl);
}

void decl_table::set_aside(u32 owner, u32 name, bool in_nested) {
  u32 d = member_in(owner, name, in_nested);
  if (d == 0) return;
  u64 key = owner_key(owner, name);
  added.set(key, d);
  (in_nested ? nested : members).remove(key);
}

void decl_table::renew(u32 decl, u32 node, u32 module) {
  nodes[decl] = node;
  tops[decl] = node;
  modules[decl] = module;
  owners[decl] = overloads[decl] = flags[decl] = params[decl] = children[decl] = targets[decl] = 0;
  states[decl] = ds::unresolved;
  if (placed) by_module.add(module, decl);
}

}  // namespace analyzer
