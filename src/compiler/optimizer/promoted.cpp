// The rewriting of promoted cells: every load of a promoted cell becomes
// the value its slot holds there, stores, clears and copies into the cell
// only change which value a slot holds, and the cell's address and null
// checks go. A slot's value at a block's start is looked up on demand from
// the ends of its predecessors; where several meet it arrives in a new
// block parameter, recorded before the predecessors are asked so that a
// loop's back edge finds it. Parameters left with one value are dropped
// afterwards.
#include "compiler/optimizer/promote.h"

namespace compiler::optimizer {

namespace {

uint32_t recorded(const key_map& map, uint32_t s, uint32_t block) {
  auto found = map.find(pair_key(s, block));
  return found == map.end() ? 0 : found->second;
}

}  // namespace

void promotion::set_start_in_map(uint32_t s, uint32_t block, uint32_t value) { starts[pair_key(s, block)] = value; }
void promotion::set_end_in_map(uint32_t s, uint32_t block, uint32_t value) { ends[pair_key(s, block)] = value; }
uint32_t promotion::start_in_map(uint32_t s, uint32_t block) const { return recorded(starts, s, block); }
uint32_t promotion::end_in_map(uint32_t s, uint32_t block) const { return recorded(ends, s, block); }

}  // namespace compiler::optimizer

namespace compiler::intermediate {

using optimizer::each_slot;
using optimizer::pair_key;
using optimizer::promotion;
using optimizer::slot;

using optimizer::start_lookup;

uint32_t code::slot_start(uint32_t s, uint32_t block, promotion& p) {
  // A chain of blocks can be as long as the body: the lookups wait on an
  // explicit stack rather than on the native one, one kept for the run so
  // that its room is not found anew for every lookup.
  auto& waiting = p.waiting;
  waiting.clear();
  uint32_t found = 0;
  // Answers the lookup on top of the stack, or asks for a predecessor's end
  // value by pushing that block; true when the top was answered.
  auto begin = [&](uint32_t b) __attribute__((always_inline)) -> bool {
    if (uint32_t known = p.start_of(s, b)) {
      found = known;
      return true;
    }
    const ids& preds = blocks[b].preds;
    if (b == 0 || preds.size() == 0) {
      found = p.zeros.of(*this, p.slots[s].kind);
      p.set_start(s, b, found);
      return true;
    }
    start_lookup l{b, 0, 0};
    if (preds.size() > 1) {
      l.param = add_param(b, p.slots[s].kind);
      p.set_start(s, b, l.param);
    }
    waiting.push_back(l);
    return false;
  };
  if (begin(block)) return found;
  bool answered = false;
  while (!waiting.empty()) {
    start_lookup& top = waiting.back();
    const ids& preds = blocks[top.block].preds;
    if (answered) {
      // `found` is the end value of the predecessor asked last.
      answered = false;
      if (top.param == 0) {
        p.set_start(s, top.block, found);
        waiting.pop_back();
        answered = true;
        continue;
      }
      edges[preds[top.next - 1]].args.append(found);
    }
    if (top.param != 0 && top.next == preds.size()) {
      found = top.param;
      waiting.pop_back();
      answered = true;
      continue;
    }
    const uint32_t source = edge_source(preds[top.next]);
    ++top.next;
    // An edge from a block the entry does not reach goes with that block;
    // asking along it could run round a cycle of such blocks for ever.
    if (!p.reached(source)) {
      found = p.zeros.of(*this, p.slots[s].kind);
      answered = true;
      continue;
    }
    if (uint32_t end = p.end_of(s, source)) {
      found = end;
      answered = true;
      continue;
    }
    // `begin` may push and so move `top`.
    answered = begin(source);
  }
  return found;
}

uint32_t code::slot_end(uint32_t s, uint32_t block, promotion& p) {
  if (uint32_t end = p.end_of(s, block)) return end;
  return slot_start(s, block, p);
}

void code::note_ends(uint32_t block, promotion& p) {
  for (uint32_t at = blocks[block].first; at != 0; at = insts[at].next) {
    const inst& i = insts[at];
    // Only these change a slot's value; the kind is cheaper to test than
    // the address.
    if ((i.kind != op::store && i.kind != op::clear && i.kind != op::copy) || i.argc == 0) continue;
    const uint32_t c = p.promotable(arg(at, 0));
    if (c == none_id) continue;
    switch (i.kind) {
      case op::store:
        if (uint32_t s = p.slot_at(c, i.imm); s != none_id) p.set_end(s, block, arg(at, 1));
        break;
      case op::clear: {
        const uint64_t n = i.imm;
        each_slot(p, c, [&](uint32_t s) {
          if (p.slots[s].offset < n) p.set_end(s, block, p.zeros.of(*this, p.slots[s].kind));
        });
        break;
      }
      case op::copy: {
        if (i.argc != 2) break;
        const uint32_t copy = at, source = arg(at, 1);
        const uint64_t n = i.imm;
        const uint64_t where = i.at;
        const uint32_t site = site_of(at);
        // A copy from an address that may be null still loads one slot, so
        // that it fails where the copy would.
        bool lone = !checked_address(copy, source);
        each_slot(p, c, [&](uint32_t s) {
          if (p.slots[s].used && p.slots[s].offset < n) lone = false;
        });
        uint32_t place = copy;
        each_slot(p, c, [&](uint32_t s) {
          const slot piece = p.slots[s];
          if (piece.offset >= n || !(piece.used || (lone && piece.offset == 0))) return;
          const vt kinds[1] = {piece.kind};
          const uint32_t from[1] = {source};
          const uint32_t load =
              detached(op::load, from, kinds, static_cast<uint32_t>(optimizer::slot_access(piece)), piece.offset,
                       where, site);
          link_after(load, place);
          place = load;
          p.copies[pair_key(copy, s)] = insts[load].result;
          p.set_end(s, block, insts[load].result);
        });
        // The loads come after the copy: go on past them.
        at = place;
        break;
      }
      default: break;
    }
  }
}

uint32_t code::slot_now(promotion& p, uint32_t s, uint32_t block) {
  if (p.written.contains(s)) return p.current[s];
  return slot_start(s, block, p);
}

void code::find_told(promotion& p) const {
  if (variables.empty()) return;
  p.told.assign(p.escaped.size(), 0);
  for (uint32_t v = 0; v < variables.size(); ++v) {
    const variable_info& x = variables[v];
    if (x.held || x.cell == 0 || x.cell > p.told.size() || p.refused(x.cell - 1)) continue;
    if (p.told[x.cell - 1] == 0) p.told[x.cell - 1] = v + 1;
  }
}

void code::hold_told(const promotion& p) {
  for (uint32_t c = 0; c < p.told.size(); ++c) {
    if (p.told[c] == 0) continue;
    variable_info& x = variables[p.told[c] - 1];
    x.held = true;
    x.cell = 0;
  }
}

void code::hold_slot(promotion& p, uint32_t s, uint32_t value, uint32_t after, uint32_t block) {
  p.hold(s, value);
  const slot& piece = p.slots[s];
  if (piece.cell >= p.told.size() || p.told[piece.cell] == 0 || piece.offset % 8 != 0 || piece.offset >= 24) return;
  binding bound;
  bound.variable = p.told[piece.cell] - 1;
  bound.word = static_cast<uint32_t>(piece.offset / 8);
  bound.value = value;
  bound.after = after;
  bound.block = block;
  bindings.push_back(bound);
}

void code::read_slot(rewrite& edit, uint32_t load, uint32_t value) {
  const inst& i = insts[load];
  const uint32_t operand[1] = {value};
  switch (static_cast<access>(i.aux & 0xFF)) {
    case access::i8: become(load, op::wrap, operand, 8, 1); break;
    case access::u8: become(load, op::wrap, operand, 8, 0); break;
    case access::i16: become(load, op::wrap, operand, 16, 1); break;
    case access::u16: become(load, op::wrap, operand, 16, 0); break;
    case access::i32: become(load, op::wrap, operand, 32, 1); break;
    case access::u32: become(load, op::wrap, operand, 32, 0); break;
    case access::f32: become(load, op::fsingle, operand, 0, 0); break;
    default:
      // i64, f64, the vectors, and `bytes`, which moves the same 8 bytes
      // as i64.
      edit.replace(i.result, value);
      edit.remove(load);
      break;
  }
}

void code::rewrite_slots(uint32_t block, promotion& p, rewrite& edit) {
  // The last instruction that stays, after which a slot written now holds
  // its new value.
  uint32_t kept = 0;
  for (uint32_t at = blocks[block].first; at != 0;) {
    const uint32_t next = insts[at].next;
    switch (insts[at].kind) {
      case op::cell:
      case op::check:
      case op::load:
      case op::store:
      case op::clear:
      case op::copy: break;
      default:
        // Only the kinds above read or write a promoted cell; the rest stay.
        kept = at;
        at = next;
        continue;
    }
    const inst i = insts[at];
    if (i.kind == op::cell) {
      if (p.refused(i.aux)) {
        kept = at;
      } else {
        edit.remove(at);
      }
      at = next;
      continue;
    }
    const uint32_t c = i.argc == 0 ? none_id : p.promotable(arg(at, 0));
    switch (i.kind) {
      case op::check:
        if (c != none_id) edit.remove(at);
        break;
      case op::load:
        // Every load and store of a promotable cell made a slot at its offset.
        if (c != none_id) read_slot(edit, at, slot_now(p, p.slot_at(c, i.imm), block));
        break;
      case op::store:
        if (c == none_id) break;
        hold_slot(p, p.slot_at(c, i.imm), arg(at, 1), kept, block);
        edit.remove(at);
        break;
      case op::clear:
        if (c == none_id) break;
        each_slot(p, c, [&](uint32_t s) {
          if (p.slots[s].offset < i.imm) hold_slot(p, s, p.zeros.of(*this, p.slots[s].kind), kept, block);
        });
        edit.remove(at);
        break;
      case op::copy: {
        if (i.argc != 2) break;
        if (c != none_id) {
          each_slot(p, c, [&](uint32_t s) {
            // The loads that bring the new values follow the copy.
            if (auto found = p.copies.find(pair_key(at, s)); found != p.copies.end())
              hold_slot(p, s, found->second, origins[found->second].from, block);
          });
          edit.remove(at);
          break;
        }
        const uint32_t s = p.promotable(arg(at, 1));
        if (s == none_id) break;
        const uint32_t destination = arg(at, 0);
        uint32_t place = at;
        each_slot(p, s, [&](uint32_t k) {
          const slot piece = p.slots[k];
          if (piece.offset >= i.imm) return;
          const uint32_t stored[2] = {destination, slot_now(p, k, block)};
          const uint32_t store = detached(op::store, stored, {}, static_cast<uint32_t>(optimizer::slot_access(piece)),
                                          piece.offset, i.at, site_of(at));
          link_after(store, place);
          place = store;
        });
        edit.remove(at);
        break;
      }
      default: break;
    }
    if (!edit.is_removed(at)) kept = at;
    at = next;
  }
}

}  // namespace compiler::intermediate
