// Verification of a placement by simulation: each block is replayed over a
// model of what every register and frame slot holds, applying the gap moves,
// call clobbers, definitions and edge moves as selection emits them, and
// every read or block entry that finds a value out of place is reported.
#include <string>
#include <unordered_map>

#include "native/native/placing.h"

namespace native {

namespace {

using slot_map = std::unordered_map<uint32_t, uint32_t, std::hash<uint32_t>, std::equal_to<uint32_t>,
                                    compiler::scratch_allocator<std::pair<const uint32_t, uint32_t>>>;

// What each place holds; 0 for nothing known.
struct holding {
  uint32_t gprs[16] = {};
  uint32_t xmms[16] = {};
  slot_map slots{0, std::hash<uint32_t>(), std::equal_to<uint32_t>(),
                 compiler::scratch_allocator<std::pair<const uint32_t, uint32_t>>(compiler::own_arena())};

  void set(const loc& l, uint32_t value) {
    switch (l.kind) {
      case place::gpr: gprs[l.number & 15] = value; break;
      case place::xmm: xmms[l.number & 15] = value; break;
      case place::slot: slots[l.value] = value; break;
      default: break;
    }
  }
  uint32_t at(const loc& l) const {
    switch (l.kind) {
      case place::gpr: return gprs[l.number & 15];
      case place::xmm: return xmms[l.number & 15];
      case place::slot: {
        auto found = slots.find(l.value);
        return found == slots.end() ? 0 : found->second;
      }
      case place::remade: return l.value;
      default: return 0;
    }
  }
  // All sources are read before any destination is written.
  void parallel(std::span<const transfer> moves) {
    auto values = ci::scratch_list<uint32_t>();
    values.reserve(moves.size());
    for (const transfer& t : moves) values.push_back(at(t.from));
    for (size_t k = 0; k < moves.size(); ++k) set(moves[k].to, values[k]);
  }
  // Forgets what a call destroys.
  void clobber() {
    for (uint32_t r = 0; r < 16; ++r) {
      xmms[r] = 0;
      if (!kept_across_calls(static_cast<amd64::reg>(r))) gprs[r] = 0;
    }
  }
};

void replay_block(const placing& p, const ci::code& c, uint32_t b, holding& h, std::vector<std::string>& found) {
  auto values = ci::scratch_list<uint32_t>();
  std::string bn = "b" + std::to_string(b);
  for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) {
    const ci::inst& in = c.insts[i];
    h.parallel(p.gap_moves.of(p.slots[i]));
    if (p.folded[i]) continue;
    p.read_by(c, i, values);
    for (uint32_t v : values) {
      // A value read where it has no place is as wrong as one out of place.
      loc l = p.located(v, p.slots[i] * 4 + 1);
      if (h.at(l) != v)
        found.push_back(bn + ": v" + std::to_string(v) + ", read by i" + std::to_string(i) +
                        ", is not spot it was placed");
    }
    if (calls(in.kind)) h.clobber();
    for (uint32_t k = 0; k < in.count; ++k) {
      uint32_t r = in.result + k;
      h.set(p.located(r, p.def_at[r]), r);
    }
  }
  h.parallel(p.gap_moves.of(p.end_slots[b]));
  uint32_t last = c.blocks[b].last;
  if (last == 0) return;
  auto [e0, e1] = c.edges_of(last);
  for (uint32_t e = e0; e < e1; ++e) {
    uint32_t t = c.edges[e].target;
    if (p.number[t] == none_id) continue;
    holding copy;
    std::copy(std::begin(h.gprs), std::end(h.gprs), copy.gprs);
    std::copy(std::begin(h.xmms), std::end(h.xmms), copy.xmms);
    for (const auto& [key, value] : h.slots) copy.slots[key] = value;
    copy.parallel({p.edge_moves.data() + p.edge_first[e], p.edge_first[e + 1] - p.edge_first[e]});
    const ci::ids& params = c.blocks[t].params;
    const ci::ids& args = c.edges[e].args;
    std::string en = bn + ": edge " + std::to_string(e) + " leaves v";
    for (uint32_t k = 0; k < params.size() && k < args.size(); ++k) {
      uint32_t q = params[k], a = args[k];
      loc l = p.located(q, p.def_at[q]);
      if (l.kind != place::none && copy.at(l) != a)
        found.push_back(en + std::to_string(a) + ", for parameter v" + std::to_string(q) + " of b" +
                        std::to_string(t) + ", out of place");
    }
    for (uint32_t v : p.liveins.of(t)) {
      if (copy.at(p.located(v, p.head_position(t))) != v)
        found.push_back(en + std::to_string(v) + ", live into b" + std::to_string(t) + ", out of place");
    }
  }
}

}  // namespace

std::vector<std::string> check_placing(const placing& p, const ci::code& c) {
  std::vector<std::string> found;
  ci::scratch_scope scope;
  for (uint32_t b : p.order) {
    holding h;
    for (uint32_t q : c.blocks[b].params) h.set(p.located(q, p.def_at[q]), q);
    for (uint32_t v : p.liveins.of(b)) {
      h.set(p.located(v, p.head_position(b)), v);
      if (p.slot_of[v] != none_id && p.stored_at_def[v]) h.set(loc::slot_of(v), v);
    }
    replay_block(p, c, b, h, found);
  }
  return found;
}

}  // namespace native
