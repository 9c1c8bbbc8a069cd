/*
 * Records where references flow as inclusion constraints between sets, carries them to a fixed
 * point, then grades how far each spot's address gets. Adding a constraint applies it at once to
 * the members already present and links it to its set; `solve` applies it to members that arrive
 * later, taking them from `work`. `settle` reads the member lists as they stand, so it has to
 * follow `solve`. `reset` comes before all of these, since it makes the fixed sets and the shared
 * spot they use.
 */
#include "compiler/flow.h"

namespace compiler {

const char* spot_kind_name(spot_kind k) {
  switch (k) {
#define QUOREL_SPOT_KIND(name) \
  case spot_kind::name: return #name;
    QUOREL_SPOT_KINDS(QUOREL_SPOT_KIND)
#undef QUOREL_SPOT_KIND
  }
  // Reached only by a value outside the enumeration, as the macro gives each listed kind its case.
  return "?";
}

const char* reach_name(reach r) {
  switch (r) {
#define QUOREL_REACH(name) \
  case reach::name: return #name;
    QUOREL_REACHES(QUOREL_REACH)
#undef QUOREL_REACH
  }
  return "?";
}

flow flow::new_() {
  flow g;
  g.reset();
  return g;
}

void empty_keys(analyzer::keymap& map) {
  // Clearing walks every slot: a map grown for one large function is given
  // back instead of cleared for every function after it.
  constexpr uint64_t kept_room = 4096;
  if (map.capacity() > kept_room)
    map.close();
  else if (map.count != 0)  // an empty map has every slot empty already
    map.clear();
}

void flow::reset() {
  spots.clear();
  sets.clear();
  member.clear();
  next.clear();
  empty_keys(known);
  empty_keys(edges);
  work.clear();
  // Set before the first `new_set`, which on an untracked graph would hand back the old `kept` and
  // make nothing. The bare entry then takes id 0, the empty set, so `kept` becomes 1, `given` 2
  // and the shared spot's held set 3.
  tracks = true;
  sets.emplace_back();
  kept = new_set();
  given = new_set();
  shared = new_spot(spot_kind::shared, 0, 0);
  // Whatever shared memory holds is shared.
  add(spots[shared].held, shared);
}

uint32_t flow::alone_anew(uint32_t s) {
  uint32_t set = new_set();
  spots[s].alone = set;
  add(set, s);
  return set;
}

bool flow::outside(uint32_t s) const {
  spot_kind k = spots[s].kind;
  return k == spot_kind::outer || k == spot_kind::inner || k == spot_kind::shared;
}

void flow::link(uint32_t& head, uint32_t value) {
  member.push_back(value);
  next.push_back(head);
  // The size after the push is the new node's id, one more than its index, which leaves 0 free to
  // end a list: the first node pushed has id 1 and lies at index 0.
  head = static_cast<uint32_t>(member.size());
}

void flow::add_tracked(uint32_t set, uint32_t s) {
  uint64_t k = key(set, s);
  // A membership is linked and queued only once, so copies that run in a circle come to rest.
  if (!known.insert(k, 0)) return;
  link(sets[set].members, s);
  work.push_back(k);
}

void flow::into_tracked(uint32_t from, uint32_t to) {
  if (!edges.insert(key(from, to), 0)) return;
  link(sets[from].copies, to);
  for (uint32_t n = sets[from].members; n != 0; n = next[n - 1]) add(to, member[n - 1]);
}

void flow::read(uint32_t from, uint32_t to) {
  if (from == 0 || to == 0 || !tracks) return;
  link(sets[from].reads, to);
  // Members this adds to `from` itself go in at the head, where the walk has already passed, but
  // they wait on `work` for `solve`.
  for (uint32_t n = sets[from].members; n != 0; n = next[n - 1]) into(spots[member[n - 1]].held, to);
}

void flow::write_tracked(uint32_t place, uint32_t value) {
  link(sets[place].writes, value);
  for (uint32_t n = sets[place].members; n != 0; n = next[n - 1]) into(value, store_target(member[n - 1]));
}

uint32_t flow::read_of(uint32_t set) {
  if (set == 0) return 0;
  uint32_t n = new_set();
  read(set, n);
  return n;
}

uint32_t flow::either(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  uint32_t n = new_set();
  into(a, n);
  into(b, n);
  return n;
}

void flow::solve() {
  while (!work.empty()) {
    uint64_t k = work.back();
    work.pop_back();
    // Undoes `key`: 0x300000005 is set 3, spot 5.
    uint32_t set = static_cast<uint32_t>(k >> 32), s = static_cast<uint32_t>(k);
    for (uint32_t n = sets[set].copies; n != 0; n = next[n - 1])
      if (member[n - 1] != 0) add(member[n - 1], s);
    for (uint32_t n = sets[set].reads; n != 0; n = next[n - 1])
      if (spots[s].held != 0) into(spots[s].held, member[n - 1]);
    for (uint32_t n = sets[set].writes; n != 0; n = next[n - 1])
      if (member[n - 1] != 0) into(member[n - 1], store_target(s));
  }
}

void flow::mark(uint32_t s, compiler::reach r, std::vector<uint32_t>& queue) {
  // Reach strictly rises from stays through given to kept, so a spot is queued at most twice and
  // spots that hold each other cannot loop.
  if (r <= spots[s].reach) return;
  spots[s].reach = r;
  queue.push_back(s);
}

void flow::mark_all(uint32_t set, compiler::reach r, std::vector<uint32_t>& queue) {
  for (uint32_t n = sets[set].members; n != 0; n = next[n - 1]) mark(member[n - 1], r, queue);
}

void flow::settle() {
  // Untracked, the spots asked about are ones nothing reaches.
  if (!tracks) return;
  std::vector<uint32_t> queue;
  mark_all(given, reach::given, queue);
  mark_all(kept, reach::kept, queue);
  // A reference kept in a variable to a temporary, or to a variable or an
  // environment declared later, may outlive what it refers to.
  for (uint32_t s = 0; s < spots.size(); ++s) {
    const spot& holder = spots[s];
    // A temporary's own references end with it.
    if (holder.kind != spot_kind::local && holder.kind != spot_kind::env) continue;
    for (uint32_t n = sets[holder.held].members; n != 0; n = next[n - 1]) {
      const spot& t = spots[member[n - 1]];
      // A larger node counts as declared later: a holder at node 10 raises a local at node 14 to
      // kept, but not one at node 7, nor itself.
      bool later = (t.kind == spot_kind::local || t.kind == spot_kind::env) && t.node > holder.node;
      if (t.kind == spot_kind::temp || later) mark(member[n - 1], reach::kept, queue);
    }
  }
  while (!queue.empty()) {
    uint32_t s = queue.back();
    queue.pop_back();
    // The reach is read after the pop, so a spot queued as given and raised to kept meanwhile
    // passes on kept.
    for (uint32_t n = sets[spots[s].held].members; n != 0; n = next[n - 1]) mark(member[n - 1], spots[s].reach, queue);
  }
}

std::vector<uint32_t> flow::members(uint32_t set) const {
  std::vector<uint32_t> out;
  for (uint32_t n = sets[set].members; n != 0; n = next[n - 1]) out.push_back(member[n - 1]);
  return out;
}

std::string flow::print() const {
  std::string out;
  auto number = [&out](uint32_t n) { out.append(std::to_string(n)); };
  for (uint32_t s = 0; s < spots.size(); ++s) {
    const spot& p = spots[s];
    number(s);
    out.push_back(' ');
    out.append(spot_kind_name(p.kind));
    out.push_back(' ');
    number(p.node);
    if (p.depth != 0) {
      out.append(" depth ");
      number(p.depth);
    }
    out.push_back(' ');
    out.append(reach_name(p.reach));
    if (p.taken) out.append(" taken");
    out.append(" holds");
    std::vector<uint32_t> held = members(p.held);
    // `members` lists the newest first; walked backwards, they print in the order they were added.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      out.push_back(' ');
      number(*it);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace compiler
