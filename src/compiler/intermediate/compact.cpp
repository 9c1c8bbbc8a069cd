// Compaction: rebuilds a code densely, dropping what nothing reaches any more
// and renumbering blocks into reverse postorder, then instructions, values
// and edges, rewriting every id stored in the code.
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

void code::compact() {
  scratch_scope scope;
  uint32_t old_blocks = static_cast<uint32_t>(blocks.size());
  uint32_t old_insts = static_cast<uint32_t>(insts.size());
  uint32_t old_values = static_cast<uint32_t>(origins.size());

  // Blocks: the kept order first, then the other blocks that are not gone.
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  block_order(order, number);
  auto block_map = scratch_list<uint32_t>(old_blocks, none_id);
  auto block_of_new = scratch_list<uint32_t>();
  for (uint32_t b : order) {
    if (b >= old_blocks || block_map[b] != none_id) continue;
    block_map[b] = static_cast<uint32_t>(block_of_new.size());
    block_of_new.push_back(b);
  }
  uint32_t ordered = static_cast<uint32_t>(block_of_new.size());
  for (uint32_t b = 0; b < old_blocks; ++b) {
    if (blocks[b].gone || block_map[b] != none_id) continue;
    block_map[b] = static_cast<uint32_t>(block_of_new.size());
    block_of_new.push_back(b);
  }
  auto map_block = [&](uint32_t b) { return b < old_blocks ? block_map[b] : none_id; };

  // Instructions: those in the lists of kept blocks, in old id order.
  auto inst_map = scratch_list<uint32_t>(old_insts, none_id);
  auto kept_inst = scratch_list<uint8_t>(old_insts, 0);
  kept_inst[0] = 1;
  for (uint32_t b : block_of_new) {
    uint32_t walked = 0;
    for (uint32_t i = blocks[b].first; i != 0 && i < old_insts && walked < old_insts; i = insts[i].next, ++walked) {
      kept_inst[i] = 1;
    }
  }
  auto position = scratch_list<uint32_t>(size_t(old_insts) + 1, 0);
  uint32_t kept_insts = 0;
  for (uint32_t i = 0; i < old_insts; ++i) {
    position[i] = kept_insts;
    if (kept_inst[i]) inst_map[i] = kept_insts++;
  }
  position[old_insts] = kept_insts;
  auto map_inst = [&](uint32_t i) { return i < old_insts ? inst_map[i] : none_id; };

  // Values: value 0, results of kept instructions, parameters of kept blocks,
  // and values that debug bindings still name.
  auto kept_value = scratch_list<uint8_t>(old_values, 0);
  if (old_values != 0) kept_value[0] = 1;
  for (uint32_t i = 1; i < old_insts; ++i) {
    if (!kept_inst[i]) continue;
    const inst& in = insts[i];
    for (uint32_t k = 0; k < in.count; ++k) {
      if (size_t(in.result) + k < old_values) kept_value[in.result + k] = 1;
    }
  }
  for (uint32_t b : block_of_new) {
    for (uint32_t v : blocks[b].params) {
      if (v < old_values) kept_value[v] = 1;
    }
  }
  for (binding& bound : bindings) {
    uint32_t v = bound.value;
    if (!is_value(v)) continue;
    const origin& o = origins[v];
    bool dropped = !o.param && (o.from >= old_insts || !kept_inst[o.from]);
    if (dropped) {
      if (auto w = word_constant(v)) {
        bound.known = vt::word;
        bound.bits = *w;
        bound.value = 0;
        continue;
      }
      if (auto r = real_constant(v)) {
        bound.known = vt::real;
        bound.bits = *r;
        bound.value = 0;
        continue;
      }
    }
    kept_value[v] = 1;
  }
  auto value_map = scratch_list<uint32_t>(old_values, none_id);
  std::vector<origin> new_origins;
  for (uint32_t v = 0; v < old_values; ++v) {
    if (!kept_value[v]) continue;
    value_map[v] = static_cast<uint32_t>(new_origins.size());
    origin o = origins[v];
    uint32_t from = o.param ? map_block(o.from) : map_inst(o.from);
    if (from == none_id) {
      o.param = false;
      o.from = 0;
      o.index = 0;
    } else {
      o.from = from;
    }
    new_origins.push_back(o);
  }
  // A use of a dropped value reads value 0.
  auto map_value = [&](uint32_t v) {
    uint32_t m = v < old_values ? value_map[v] : none_id;
    return m == none_id ? 0 : m;
  };

  // Bindings and variables.
  for (binding& bound : bindings) {
    uint32_t b = map_block(bound.block);
    if (b == none_id && bound.after != 0 && bound.after < old_insts) b = map_block(insts[bound.after].block);
    bound.block = b;
    uint32_t after = map_inst(bound.after);
    bound.after = after == none_id ? 0 : after;
    bound.value = map_value(bound.value);
  }
  for (variable_info& var : variables) {
    if (var.first != 0) var.first = position[var.first < old_insts ? var.first : old_insts];
    if (var.end != 0) var.end = position[var.end < old_insts ? var.end : old_insts];
  }

  // Operands, edges and instructions, in one upward pass: an instruction's
  // new index never exceeds its old one, so rewriting in place is safe.
  size_t operand_room = 0, edge_room = 0;
  for (uint32_t i = 0; i < old_insts; ++i) {
    if (!kept_inst[i]) continue;
    operand_room += insts[i].argc;
    edge_room += insts[i].edge_count();
  }
  std::vector<uint32_t> new_operands;
  new_operands.reserve(operand_room);
  std::vector<edge> new_edges;
  new_edges.reserve(edge_room);
  auto edge_map = scratch_list<uint32_t>(edges.size(), none_id);
  for (uint32_t i = 0; i < old_insts; ++i) {
    if (!kept_inst[i]) continue;
    uint32_t fresh = inst_map[i];
    inst in = insts[i];
    uint32_t args_at = static_cast<uint32_t>(new_operands.size());
    for (uint32_t k = 0; k < in.argc; ++k) {
      size_t at = size_t(in.args) + k;
      new_operands.push_back(at < operands.size() ? map_value(operands[at]) : 0);
    }
    in.args = args_at;
    bool has_edges = in.kind == op::jump || in.kind == op::branch || (in.kind == op::switch_ && in.imm >= 1);
    if (has_edges) {
      uint32_t first = in.aux;
      uint32_t count = in.edge_count();
      in.aux = static_cast<uint32_t>(new_edges.size());
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t e = first + k;
        if (e >= edges.size()) continue;
        edge moved;
        moved.from = fresh;
        moved.target = map_block(edges[e].target);
        moved.args = std::move(edges[e].args);
        for (uint32_t& a : moved.args) a = map_value(a);
        moved.case_ = edges[e].case_;
        edge_map[e] = static_cast<uint32_t>(new_edges.size());
        new_edges.push_back(std::move(moved));
      }
    }
    if (i != 0) {
      in.result = in.count != 0 ? map_value(in.result) : 0;
      in.block = map_block(in.block);
      uint32_t next = map_inst(in.next);
      in.next = next == none_id ? 0 : next;
    }
    insts[fresh] = in;
  }
  insts.resize(kept_insts);

  // Blocks.
  std::vector<block> new_blocks(block_of_new.size());
  for (uint32_t nb = 0; nb < block_of_new.size(); ++nb) {
    block& old = blocks[block_of_new[nb]];
    block& made = new_blocks[nb];
    uint32_t first = map_inst(old.first), last = map_inst(old.last);
    made.first = first == none_id ? 0 : first;
    made.last = last == none_id ? 0 : last;
    for (uint32_t v : old.params) made.params.append(map_value(v));
    for (uint32_t e : old.preds) {
      if (e < edge_map.size() && edge_map[e] != none_id) made.preds.append(edge_map[e]);
    }
  }

  // Kept dominators.
  bool idom_made = idom_kept && kept_idom.size() == old_blocks;
  std::vector<uint32_t> new_idom;
  if (idom_made) {
    new_idom.resize(block_of_new.size());
    for (uint32_t nb = 0; nb < block_of_new.size(); ++nb) {
      uint32_t d = kept_idom[block_of_new[nb]];
      new_idom[nb] = d == none_id ? none_id : map_block(d);
    }
  }

  operands = std::move(new_operands);
  blocks = std::move(new_blocks);
  edges = std::move(new_edges);
  origins = std::move(new_origins);

  uint32_t n = static_cast<uint32_t>(blocks.size());
  kept_order.resize(ordered);
  for (uint32_t k = 0; k < ordered; ++k) kept_order[k] = k;
  kept_number.assign(n, none_id);
  for (uint32_t k = 0; k < ordered; ++k) kept_number[k] = k;
  order_kept = true;
  idom_kept = idom_made;
  if (idom_made) kept_idom = std::move(new_idom);
}

}  // namespace compiler::intermediate
