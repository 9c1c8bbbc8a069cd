// The flow graph of the escape analysis: abstract locations (spots) and
// sets of spots, with inclusion constraints between the sets. A set stands
// for the references a value may carry; every spot has a `held` set, the
// spots whose addresses may be stored in it. Solving propagates the
// constraints; settling then says how far each spot's address gets.
//
// Everything is a 32-bit id into flat columns; all lists of all sets share
// one node pool, linked newest first. Set 0 is the empty set and every
// operation treats it as nothing. Nothing is ever removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/keymap.h"

namespace compiler {

// The kinds of spot, each once.
#define QUOREL_SPOT_KINDS(X) \
  X(local)                   \
  X(temp)                    \
  X(env)                     \
  X(outer)                   \
  X(inner)                   \
  X(shared)

enum class spot_kind : uint8_t {
#define QUOREL_SPOT_KIND(name) name,
  QUOREL_SPOT_KINDS(QUOREL_SPOT_KIND)
#undef QUOREL_SPOT_KIND
};

// How far a spot's address gets; it only rises.
#define QUOREL_REACHES(X) \
  X(stays)                \
  X(given)                \
  X(kept)

enum class reach : uint8_t {
#define QUOREL_REACH(name) name,
  QUOREL_REACHES(QUOREL_REACH)
#undef QUOREL_REACH
};

const char* spot_kind_name(spot_kind k);
const char* reach_name(reach r);

struct spot {
  spot_kind kind = spot_kind::local;
  uint32_t node = 0;   // the syntax node that keys it; 0 for the shared spot
  uint32_t held = 0;   // set: what the location may hold; never 0
  uint32_t alone = 0;  // set holding only this spot; 0 until asked for
  uint32_t depth = 0;  // lambda bodies around its declaration
  compiler::reach reach = reach::stays;
  bool taken = false;  // a reference to it is taken somewhere
};

// Empties a map of keys, giving back the room of a large one.
void empty_keys(analyzer::keymap& map);

struct flow {
  std::vector<spot> spots;
  // Per set id, the heads of its four lists side by side: a set is made for
  // nearly every value scanned, and solving reads three of them together.
  struct set_lists {
    uint32_t members = 0;
    uint32_t copies = 0;
    uint32_t reads = 0;
    uint32_t writes = 0;
  };
  std::vector<set_lists> sets;
  // The list pool: node n is entry n - 1.
  std::vector<uint32_t> member;
  std::vector<uint32_t> next;
  // Sets of keys, their values unused: one array each rather than a node
  // per entry.
  analyzer::keymap known;  // (set, spot) memberships made
  analyzer::keymap edges;  // (from, to) copy edges made
  std::vector<uint64_t> work;          // memberships not yet propagated
  uint32_t kept = 0;
  uint32_t given = 0;
  uint32_t shared = 0;
  // Whether constraints are recorded. Untracked, the graph keeps only its
  // spots: every set made is the kept set, which then stays empty, so that a
  // set is still told apart from the empty one and the scan decides as it
  // would tracked.
  bool tracks = true;

  static flow new_();
  // Empties the graph to what `new_` makes, keeping the room of its lists.
  void reset();

  // Made for nearly every local and value scanned: taken in the caller's
  // own frame.
  uint32_t new_set() {
    if (!tracks) return kept;
    uint32_t id = set_count();
    sets.emplace_back();
    return id;
  }
  uint32_t new_spot(spot_kind kind, uint32_t node, uint32_t depth) {
    uint32_t held = new_set();
    spot s;
    s.kind = kind;
    s.node = node;
    s.held = held;
    s.depth = depth;
    spots.push_back(s);
    return static_cast<uint32_t>(spots.size() - 1);
  }
  // The set holding only the spot, made the first time it is asked for;
  // untracked, that is the kept set, and no call is made for it.
  uint32_t alone(uint32_t s) {
    if (spots[s].alone != 0) return spots[s].alone;
    return tracks ? alone_anew(s) : (spots[s].alone = kept);
  }
  uint32_t alone_anew(uint32_t s);
  uint32_t held_by(uint32_t s) const { return spots[s].held; }
  bool outside(uint32_t s) const;
  // A constraint on the empty set, or on a graph that does not track, is
  // nothing: it is settled with no call.
  void add(uint32_t set, uint32_t s) {
    if (set != 0 && tracks) add_tracked(set, s);
  }
  void add_tracked(uint32_t set, uint32_t s);
  void link(uint32_t& head, uint32_t value);
  void into(uint32_t from, uint32_t to) {
    if (from != 0 && to != 0 && from != to && tracks) into_tracked(from, to);
  }
  void into_tracked(uint32_t from, uint32_t to);
  void read(uint32_t from, uint32_t to);
  void write(uint32_t place, uint32_t value) {
    if (place != 0 && value != 0 && tracks) write_tracked(place, value);
  }
  void write_tracked(uint32_t place, uint32_t value);
  uint32_t read_of(uint32_t set);
  uint32_t either(uint32_t a, uint32_t b);
  void keep(uint32_t set) { into(set, kept); }
  void solve();
  void settle();
  void mark(uint32_t s, compiler::reach r, std::vector<uint32_t>& queue);
  void mark_all(uint32_t set, compiler::reach r, std::vector<uint32_t>& queue);

  uint32_t set_count() const { return static_cast<uint32_t>(sets.size()); }
  // The members of a set, newest first.
  std::vector<uint32_t> members(uint32_t set) const;
  bool has(uint32_t set, uint32_t s) const { return known.find(key(set, s)) != known.capacity(); }
  // One line per spot: id, kind, node, depth, reach, taken mark and what
  // its held set holds.
  std::string print() const;

  static uint64_t key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

 private:
  // Where a value stored into a spot goes: memory that outlives the call
  // for an outside spot, else the spot's own held set.
  uint32_t store_target(uint32_t s) const { return outside(s) ? kept : spots[s].held; }
};

// The escape scan of one function: the graph and the spots its nodes keyed.
struct escape_scan {
  flow graph;
  analyzer::keymap slots;  // declaring node of a local → spot
  std::vector<uint32_t> shared_slots;  // keys of `slots` set to the shared spot
  analyzer::keymap temps;  // expression node → its temporary
  analyzer::keymap envs;   // lambda node → its environment
  std::vector<uint32_t> outers;                  // per parameter: its `outer` spot or 0
  std::vector<uint32_t> inners;                  // per parameter: its `inner` spot or 0
  uint32_t quiet = 0;                            // the `inner` spot of every parameter that carries no reference
  uint32_t returns = 0;                          // what returned values flow into
  uint32_t result = 0;                           // the type they are converted to
  std::vector<uint64_t> within;                  // lambda bodies being scanned: lowest node << 32 | lambda
  std::vector<uint32_t> type_walk;               // room for walking written types
  // The last type a comparison read an operand as: the type, its layout and
  // the layout's kind of declaration. It hangs on the type alone, and is
  // kept from one function to the next.
  struct compared_read {
    uint32_t type = ~0u;
    uint32_t layout = 0;
    uint8_t kind = 0;
  } compared;
  // The body may hold a node the storage plan's walk acts on, or one the
  // scan passed over without looking.
  bool plan_walk = false;
  // Some parameter has spots of its own: its type may carry a reference.
  bool params_link = false;
  // When not 0, the one spot every local of the body stands for: the body's
  // own spots are not kept, and its plan is made by scanning it again.
  uint32_t lone = 0;

  static escape_scan new_();
  // Empties the scan for another function, keeping its room.
  void reset();
};

// What a storage plan reads of a function's escape scan, the graph left
// unsolved: the function's own locals marked taken, in spot order, and the
// locals the scan already decided (taken, or keyed to a spot that is not a
// local of the function), sorted; and whether the plan must still walk the
// body, which a digest that says nothing asks for. A scan that kept no spots
// of its own leaves a digest that only says the body is to be scanned again.
struct plan_digest {
  std::vector<uint32_t> raised;
  std::vector<uint32_t> decided;
  bool walk = true;
  bool rescans = false;

  static plan_digest of(const escape_scan& s);
  bool is_decided(uint32_t local) const;
};

// Digests kept for later storage plans, by declaration << 32 | instance: a
// key map into one list, so that keeping a digest makes no node of its own.
// The list is dropped whenever no digest is left in it.
struct digest_store {
  analyzer::keymap ids;  // key → index in `list`
  std::vector<plan_digest> list;
  // Most digests are of a plain function and raise and decide nothing: they
  // are kept by declaration alone, as `bare_walks`, `bare_stays` or
  // `bare_rescans`, and never in `ids`.
  std::vector<uint8_t> bare;
  static constexpr uint8_t bare_walks = 1, bare_stays = 2, bare_rescans = 3;

  void put(uint64_t key, plan_digest&& d);
  // Moves the digest of the key out and forgets the key; false when none.
  bool take(uint64_t key, plan_digest& out);
  void erase(uint64_t key);
  size_t count(uint64_t key) const { return bare_at(key) != 0 || ids.find(key) != ids.capacity() ? 1 : 0; }

 private:
  uint8_t bare_at(uint64_t key) const {
    uint64_t decl = key >> 32;
    return uint32_t(key) == 0 && decl < bare.size() ? bare[decl] : 0;
  }
  void drop_listed(uint64_t key);
};

}  // namespace compiler
