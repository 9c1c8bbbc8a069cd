// Keep summaries: what a function does with the references it is given,
// found by scanning its body once and reading how far each parameter's
// spots reach. Functions that ask for each other's summaries while they are
// being worked out form a group, found with low links as the requests nest,
// and are scanned again until no summary in the group grows.
#include <algorithm>

#include "compiler/escape.h"

namespace compiler {

namespace {

constexpr uint32_t owner_steps = 4;
constexpr uint32_t rescans_per_entry = 64;
constexpr uint32_t rescans_per_group = 1024;
// Summaries asked for inside summaries being worked out, at most: a longer
// call chain would nest scans on the host stack. A deeper request is
// answered with everything kept and not stored, so it is worked out again
// once asked for from nearer the top.
constexpr uint32_t deepest_summary = 16;

}  // namespace

uint32_t lowerer::trait_among(uint32_t d) {
  for (uint32_t step = 0; step < owner_steps && d != 0; ++step, d = checker.decl_owner(d))
    if (checker.decl_kind(d) == dk::trait_type) return d;
  return 0;
}

keeping lowerer::keeps_of(uint32_t d, uint32_t instance) {
  if (!is_decl_ref(d) || checker.decl_kind(d) != dk::function) return keeping::all();
  checker.resolve(d);
  bool body = checker.has_body(d);
  // A C function keeps nothing it is given.
  if (checker.decl_has(d, df::foreign) && !body) return {};
  if (checker.decl_has(d, df::intrinsic) || !body) return keeping::all();
  if (trait_of_method(d) != 0 && (instance == 0 || !checker.typed_default(d))) return keeping::all();
  // A generic body is summarized only for an instance that was checked.
  if (instance == 0 ? checker.decl_has(d, df::generic) : checker.instance_table(instance) == 0)
    return keeping::all();
  uint64_t key = uint64_t(d) << 32 | instance;
  if (std::optional<uint32_t> found = summary_ids.get(key)) return summary_list[*found];
  if (std::optional<uint32_t> found = pending_ids.get(key)) {
    uint32_t u = *found;
    lean_on(u);
    return pending[u].found;
  }
  if (summary_depth >= deepest_summary) {
    ++summaries_refused;
    return keeping::all();
  }
  ++summary_depth;
  keeping k = summarize(key, d, instance);
  --summary_depth;
  return k;
}

keeping lowerer::summarize(uint64_t key, uint32_t d, uint32_t instance) {
  uint32_t b = static_cast<uint32_t>(pending.size());
  pending_scan entry;
  entry.key = key;
  entry.decl = d;
  entry.instance = instance;
  entry.low = b;
  pending.push_back(entry);
  pending_ids.set(key, b);
  uint32_t before = scanning;
  scanning = b;
  keeping k = summary_scan(d, instance);
  scanning = before;
  grow(k, b);
  if (pending[b].low != b) {
    // It reached an older pending entry: it settles with that one's group.
    if (before != no_id) pending[before].low = std::min(pending[before].low, pending[b].low);
    lean_on(b);
    return pending[b].found;
  }
  return settle_group(b);
}

keeping lowerer::settle_group(uint32_t root) {
  uint32_t members = static_cast<uint32_t>(pending.size()) - root;
  uint64_t budget = rescan_budget != 0 ? rescan_budget : uint64_t(rescans_per_entry) * members + rescans_per_group;
  uint64_t rescans = 0;
  // Most groups are one function that reached no pending entry: nothing in
  // them is stale, and the sweep would find nothing to scan again.
  bool alone = pending.size() == root + 1 && !pending[root].stale;
  for (; !alone;) {
    bool rescanned = false;
    // Entries that join the group while it sweeps are swept too.
    for (uint32_t i = root; i < pending.size(); ++i) {
      if (!pending[i].stale) continue;
      pending[i].stale = false;
      uint32_t before = scanning;
      scanning = i;
      keeping k = summary_scan(pending[i].decl, pending[i].instance);
      scanning = before;
      grow(k, i);
      ++rescans;
      rescanned = true;
    }
    if (rescans > budget) {
      for (uint32_t i = root; i < pending.size(); ++i) pending[i].found = keeping::all();
      break;
    }
    if (!rescanned) break;
  }
  keeping settled = pending[root].found;
  for (uint32_t i = root; i < pending.size(); ++i) {
    uint64_t key = pending[i].key;
    uint64_t known = summary_ids.count;
    uint64_t at = summary_ids.place(key);
    if (summary_ids.count == known) {
      summary_list[summary_ids.value_at(at)] = pending[i].found;
    } else {
      summary_ids.put_at(at, static_cast<uint32_t>(summary_list.size()));
      summary_list.push_back(pending[i].found);
    }
    pending_ids.remove(key);
  }
  pending.resize(root);
  if (pending.empty()) {
    reader_of.clear();
    reader_next.clear();
    read_pairs.clear();
  }
  return settled;
}

void lowerer::lean_on(uint32_t u) {
  if (scanning == no_id) return;
  uint32_t r = scanning;
  if (u < pending[r].low) pending[r].low = u;
  if (!read_pairs.insert(uint64_t(u) << 32 | r).second) return;
  reader_of.push_back(r);
  reader_next.push_back(pending[u].readers);
  pending[u].readers = static_cast<uint32_t>(reader_of.size());
}

void lowerer::grow(const keeping& k, uint32_t index) {
  keeping& found = pending[index].found;
  if (found.covers(k)) return;
  found.kept |= k.kept;
  found.given |= k.given;
  found.reached |= k.reached;
  found.passed |= k.passed;
  for (uint32_t link = pending[index].readers; link != 0; link = reader_next[link - 1])
    pending[reader_of[link - 1]].stale = true;
}

keeping lowerer::summary_scan(uint32_t d, uint32_t instance) {
  frame_keep keep_frame(checker);
  checker.use_table(body_table(d, instance));
  uint32_t node = checker.decl_node(d);
  bool accessor = checker.decl_has(d, df::accessor);
  uint32_t body, params;
  if (!accessor && checker.node_kind(node) == nk::function) {
    // Nearly every summary is of a function: its record is read at once.
    uint32_t items[ri::function::count];
    checker.record_items<nk::function>(node, items);
    body = items[ri::function::body];
    params = items[ri::function::params];
  } else {
    body = accessor ? checker.record(node, ri::accessor::body) : checker.record(node, ri::function::body);
    params = accessor ? checker.left_of(node) : checker.record(node, ri::function::params);
  }
  uint32_t ft = checker.unalias(instance != 0 ? instance_type(instance) : checker.decl_type(d));
  escape_scan& s = take_scan();
  flows f{*this, s};
  uint64_t refused = summaries_refused, undecided = undecided_consts;
  f.scan_keeps(params, ft, packs_last(d), body);
  uint64_t key = uint64_t(d) << 32 | instance;
  if (refused == summaries_refused && undecided == undecided_consts)
    plan_digests.put(key, plan_digest::of(s));
  else
    plan_digests.erase(key);
  s.graph.solve();
  s.graph.settle();
  keeping k;
  uint32_t count = std::min(checker.part_count(ft), tracked_params);
  for (uint32_t j = 0; j < count; ++j) {
    uint64_t bit = uint64_t(1) << j;
    uint32_t inner = j < s.inners.size() ? s.inners[j] : 0;
    if (inner == 0) {
      // A parameter the scan does not type: the worst is assumed.
      k.kept |= bit;
      k.given |= bit;
      k.reached |= bit;
      k.passed |= bit;
      continue;
    }
    uint32_t outer = j < s.outers.size() ? s.outers[j] : 0;
    if (outer != 0) {
      reach r = s.graph.spots[outer].reach;
      if (r == reach::kept) k.kept |= bit;
      if (r == reach::given) k.given |= bit;
    }
    reach r = s.graph.spots[inner].reach;
    if (r == reach::kept) k.reached |= bit;
    if (r == reach::given) k.passed |= bit;
  }
  give_back(s);
  return k;
}

keeping lowerer::keeps_of_call(uint32_t d, uint32_t instance, uint32_t receiver) {
  if (receiver != 0 && is_decl_ref(d)) {
    uint32_t t = checker.reached(checker.type_at(receiver));
    if (instance == 0 && checker.typed_default(d)) return keeps_of_method(d, t);
    if (trait_of_method(d) != 0 && !checker.has_body(d)) {
      uint64_t found = trait_callee(d, t);
      if (found == 0) return keeping::all();
      return keeps_of(uint32_t(found >> 32), uint32_t(found));
    }
  }
  return keeps_of(d, instance);
}

keeping lowerer::keeps_of_method(uint32_t m, uint32_t t) {
  if (m == 0) return keeping::all();
  checker.resolve(m);
  // The default instance for one implementing type is not made here.
  if (checker.typed_default(m)) return keeping::all();
  if (!checker.trait_asks(m)) return keeps_of(m, method_instance(m, t));
  if (checker.has_body(m)) return keeping::all();
  uint64_t found = trait_callee(m, t);
  if (found == 0) return keeping::all();
  return keeps_of(uint32_t(found >> 32), uint32_t(found));
}

uint64_t lowerer::trait_callee(uint32_t m, uint32_t t) {
  uint32_t u = t == 0 ? 0 : checker.unalias(t);
  if (checker.type_kind(u) != ty::named || checker.named_kind(u) == dk::trait_type) return 0;
  uint32_t trait = trait_among(m);
  if (trait == 0) return 0;
  uint32_t implemented = checker.implemented(u, trait);
  if (implemented == 0) return 0;
  uint32_t member = implementation(u, m, implemented);
  if (member == 0 || checker.trait_asks(member)) return 0;
  return uint64_t(member) << 32 | method_instance(member, u);
}

uint32_t lowerer::method_instance(uint32_t m, uint32_t receiver_type) {
  // A summary reads what checking found; an instance whose body is not
  // checked yet is taken as the plain method, whose type stands for it.
  uint32_t instance = checker.owner_instance(m, receiver_type);
  return instance != 0 && checker.instance_table(instance) != 0 ? instance : 0;
}

uint32_t lowerer::method_kind(uint32_t m, uint32_t instance, uint32_t t) {
  if (m == 0) return 0;
  checker.resolve(m);
  uint32_t u = t == 0 ? 0 : checker.unalias(t);
  if (checker.trait_asks(m))
    return checker.trait_in_terms(checker.decl_type(m), checker.decl_owner(m), checker.trait_reached(m, u), u);
  if (instance != 0) return instance_type(instance);
  if (checker.decl_has(m, df::generic)) return checker.method_type(m, u);
  return checker.decl_type(m);
}

uint32_t lowerer::operator_called(uint32_t node) {
  if (checker.node_kind(node) == nk::unary) {
    tk token = checker.token_kind(node);
    if (token != tk::minus && token != tk::bitnot) return 0;
  }
  uint32_t d = checker.ref_at(node);
  if (!is_decl_ref(d) || checker.decl_kind(d) != dk::function) return 0;
  return d;
}

}  // namespace compiler
