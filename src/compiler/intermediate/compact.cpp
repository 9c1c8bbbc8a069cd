// Compaction: rebuilds a code densely, dropping what nothing reaches any more
// and renumbering blocks into reverse postorder, then instructions, values
// and edges, rewriting every id stored in the code.
#include <algorithm>
#include <span>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

namespace {

// The old-to-new maps of one compaction, filled step by step. Every map
// gives `none_id` for what is dropped; all live in the scratch arena. The
// maps of instructions and values are written whole by the steps that
// number them, so they are not filled first.
struct compaction {
  code& body;
  uint32_t old_blocks = static_cast<uint32_t>(body.blocks.size());
  uint32_t old_insts = static_cast<uint32_t>(body.insts.size());
  uint32_t old_values = static_cast<uint32_t>(body.origins.size());

  scratch_vector<uint32_t> block_map = scratch_list<uint32_t>(old_blocks, none_id);
  scratch_vector<uint32_t> block_of_new = scratch_list<uint32_t>();
  uint32_t ordered = 0;  // blocks of the kept order, the first in the new numbering
  uint32_t* inst_map = own_arena()->alloc_array<uint32_t>(old_insts == 0 ? 1 : old_insts);
  scratch_vector<uint8_t> kept_inst = scratch_list<uint8_t>(old_insts, 0);
  uint32_t kept_insts = 0;
  // Room the kept instructions' operands and edges take, counted while they
  // are numbered.
  size_t operand_room = 0, edge_room = 0;
  scratch_vector<uint8_t> kept_value = scratch_list<uint8_t>(old_values, 0);
  // Dropped values map to value 0, which is how their uses read.
  uint32_t* value_map = own_arena()->alloc_array<uint32_t>(old_values == 0 ? 1 : old_values);
  scratch_vector<uint32_t> edge_map = scratch_list<uint32_t>(body.edges.size(), none_id);

  uint32_t map_block(uint32_t b) const { return b < old_blocks ? block_map[b] : none_id; }
  uint32_t map_inst(uint32_t i) const { return i < old_insts ? inst_map[i] : none_id; }
  // A use of a dropped value reads value 0.
  uint32_t map_value(uint32_t v) const { return v < old_values ? value_map[v] : 0; }
  // A link to a dropped instruction reads as none.
  uint32_t link(uint32_t i) const {
    uint32_t m = map_inst(i);
    return m == none_id ? 0 : m;
  }

  // Blocks: the kept order first, then the other blocks that are not gone.
  void number_blocks() {
    body.keep_order();
    for (uint32_t b : body.kept_order) {
      if (b >= old_blocks || block_map[b] != none_id) continue;
      block_map[b] = static_cast<uint32_t>(block_of_new.size());
      block_of_new.push_back(b);
    }
    ordered = static_cast<uint32_t>(block_of_new.size());
    for (uint32_t b = 0; b < old_blocks; ++b) {
      if (body.blocks[b].gone || block_map[b] != none_id) continue;
      block_map[b] = static_cast<uint32_t>(block_of_new.size());
      block_of_new.push_back(b);
    }
  }

  // Instructions: those in the lists of kept blocks, in old id order. The
  // same walk marks the results of kept instructions as kept values.
  // The loops keep the tables in locals: the marks are byte stores, which
  // may alias the vectors' fields and would have each read load them again.
  // A list walk stops at an instruction already marked: the rest of its
  // list was walked from there, and a list that runs in a circle ends.
  void number_instructions() {
    const inst* all = body.insts.data();
    const block* blocks = body.blocks.data();
    uint8_t* kept = kept_inst.data();
    uint8_t* kept_v = kept_value.data();
    uint32_t* map = inst_map;
    kept[0] = 1;
    // Whether 0 < i < old_insts, in one comparison.
    const uint32_t inst_bound = old_insts == 0 ? 0 : old_insts - 1;
    for (uint32_t b : block_of_new) {
      for (uint32_t i = blocks[b].first; i - 1 < inst_bound && kept[i] == 0; i = all[i].next) kept[i] = 1;
    }
    uint32_t count = 0;
    size_t operands = 0, edges = 0;
    for (uint32_t i = 0; i < old_insts; ++i) {
      if (!kept[i]) {
        map[i] = none_id;
        continue;
      }
      map[i] = count++;
      const inst& in = all[i];
      operands += in.argc;
      edges += in.edge_count();
      if (i == 0) continue;
      // Most instructions give one result or none.
      const uint32_t r = in.result, results = in.count;
      if (results == 1) {
        if (r < old_values) kept_v[r] = 1;
        continue;
      }
      for (uint32_t k = 0; k < results; ++k) {
        if (size_t(r) + k < old_values) kept_v[r + k] = 1;
      }
    }
    kept_insts = count;
    operand_room = operands;
    edge_room = edges;
  }

  // A binding whose value is dropped keeps the constant that value was, when
  // it was one; true when it no longer names the value.
  bool keep_constant(binding& bound) const {
    const origin& o = body.origins[bound.value];
    bool dropped = !o.param && (o.from >= old_insts || !kept_inst[o.from]);
    if (!dropped) return false;
    if (auto w = body.word_constant(bound.value)) {
      bound.known = vt::word;
      bound.bits = *w;
    } else if (auto r = body.real_constant(bound.value)) {
      bound.known = vt::real;
      bound.bits = *r;
    } else {
      return false;
    }
    bound.value = 0;
    return true;
  }

  // Values: value 0, results of kept instructions (marked while numbering
  // them), parameters of kept blocks, and values that debug bindings still
  // name. The origins are renumbered in place: a value's new number never
  // exceeds its old one.
  void number_values() {
    if (old_values != 0) kept_value[0] = 1;
    for (uint32_t b : block_of_new) {
      for (uint32_t v : body.blocks[b].params) {
        if (v < old_values) kept_value[v] = 1;
      }
    }
    for (binding& bound : body.bindings) {
      if (!body.is_value(bound.value) || keep_constant(bound)) continue;
      kept_value[bound.value] = 1;
    }
    const uint8_t* kept = kept_value.data();
    origin* fresh = body.origins.data();
    uint32_t* map = value_map;
    uint32_t made = 0;
    for (uint32_t v = 0; v < old_values; ++v) {
      if (!kept[v]) {
        map[v] = 0;
        continue;
      }
      map[v] = made;
      const origin o = fresh[v];
      const uint32_t from = o.param ? map_block(o.from) : map_inst(o.from);
      // The kind and the position move over whole; only a value whose
      // instruction or block went loses them.
      origin& moved = fresh[made++];
      moved = o;
      moved.from = from;
      if (from == none_id) [[unlikely]] {
        moved.param = false;
        moved.from = 0;
        moved.index = 0;
      }
    }
    body.origins.resize(made);
  }

  // Bindings and variables.
  void renumber_debug() {
    for (binding& bound : body.bindings) {
      uint32_t b = map_block(bound.block);
      if (b == none_id && bound.after != 0 && bound.after < old_insts) b = map_block(body.insts[bound.after].block);
      bound.block = b;
      bound.after = link(bound.after);
      bound.value = map_value(bound.value);
    }
    if (body.variables.empty()) return;
    // Per old instruction, the number of kept instructions before it: only
    // variables are placed by it.
    uint32_t* position = own_arena()->alloc_array<uint32_t>(size_t(old_insts) + 1);
    uint32_t count = 0;
    for (uint32_t i = 0; i < old_insts; ++i) {
      position[i] = count;
      count += kept_inst[i];
    }
    position[old_insts] = count;
    for (variable_info& var : body.variables) {
      if (var.first != 0) var.first = position[var.first < old_insts ? var.first : old_insts];
      if (var.end != 0) var.end = position[var.end < old_insts ? var.end : old_insts];
    }
  }

  // Moves the edges of a terminator, now instruction `fresh`, to the end of
  // `moved`, and points the terminator at them.
  void move_edges(inst& in, uint32_t fresh, std::vector<edge>& moved) {
    uint32_t first = in.aux;
    uint32_t count = in.edge_count();
    in.aux = static_cast<uint32_t>(moved.size());
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t e = first + k;
      if (e >= body.edges.size()) continue;
      edge& old = body.edges[e];
      for (uint32_t& a : old.args) a = map_value(a);
      edge_map[e] = static_cast<uint32_t>(moved.size());
      moved.push_back(edge{fresh, map_block(old.target), std::move(old.args), old.case_});
    }
  }

  // Operands, edges and instructions, in one upward pass: an instruction's
  // new index never exceeds its old one, so rewriting in place is safe.
  // The instruction is moved down to its new index first, when that
  // differs, and then rewritten where it now stands. The counts and maps
  // are held in locals: the stores of ids could alias the fields they live
  // in, and would have each read load them again.
  void rewrite_instructions(std::vector<uint32_t>& operands, std::vector<edge>& edges) {
    // The kept operands fill exactly the room counted for them.
    operands.resize(operand_room);
    uint32_t* written = operands.data();
    const uint32_t* read = body.operands.data();
    const size_t readable = body.operands.size();
    uint32_t args_at = 0;
    edges.reserve(edge_room);
    inst* all = body.insts.data();
    const uint8_t* kept = kept_inst.data();
    const uint32_t* map = inst_map;
    const uint32_t* values = value_map;
    const uint32_t insts_before = old_insts, values_before = old_values;
    uint32_t* sites = body.inst_sites.data();
    const size_t site_count = body.inst_sites.size();
    for (uint32_t i = 0; i < insts_before; ++i) {
      if (!kept[i]) continue;
      const uint32_t fresh = map[i];
      if (fresh != i) all[fresh] = all[i];
      inst& in = all[fresh];
      const uint32_t argc = in.argc;
      const size_t from = in.args;
      uint32_t* out = written + args_at;
      if (from + argc <= readable) {
        const uint32_t* source = read + from;
        for (uint32_t k = 0; k < argc; ++k) {
          const uint32_t v = source[k];
          out[k] = v < values_before ? values[v] : 0;
        }
      } else {
        for (uint32_t k = 0; k < argc; ++k) {
          const uint32_t v = from + k < readable ? read[from + k] : 0;
          out[k] = v < values_before ? values[v] : 0;
        }
      }
      in.args = args_at;
      args_at += argc;
      bool has_edges = in.kind == op::jump || in.kind == op::branch || (in.kind == op::switch_ && in.imm >= 1);
      if (has_edges) move_edges(in, fresh, edges);
      if (i != 0) {
        in.result = in.count != 0 && in.result < values_before ? values[in.result] : 0;
        in.block = map_block(in.block);
        const uint32_t next = in.next < insts_before ? map[in.next] : none_id;
        in.next = next == none_id ? 0 : next;
      }
      if (fresh < site_count) sites[fresh] = i < site_count ? sites[i] : 0;
    }
    body.insts.resize(kept_insts);
    if (body.inst_sites.size() > kept_insts) body.inst_sites.resize(kept_insts);
  }

  // The lists of a block are renumbered where they stand and moved over.
  std::vector<block> rebuild_blocks() {
    std::vector<block> fresh;
    fresh.reserve(block_of_new.size());
    for (uint32_t nb = 0; nb < block_of_new.size(); ++nb) {
      block& old = body.blocks[block_of_new[nb]];
      for (uint32_t& v : old.params) v = map_value(v);
      uint32_t* preds = old.preds.data();
      uint32_t kept = 0;
      for (uint32_t k = 0; k < old.preds.size(); ++k) {
        const uint32_t e = preds[k];
        if (e < edge_map.size() && edge_map[e] != none_id) preds[kept++] = edge_map[e];
      }
      old.preds.truncate(kept);
      fresh.push_back(block{link(old.first), link(old.last), std::move(old.params), std::move(old.preds)});
    }
    return fresh;
  }

  // The kept dominators in the new numbering, when they were kept for the
  // old blocks; true when they were. The new tree is made in scratch room
  // and copied over the old, whose room it fits in.
  bool renumber_dominators() {
    if (!body.idom_kept || body.kept_idom.size() != old_blocks) return false;
    const size_t count = block_of_new.size();
    uint32_t* fresh = own_arena()->alloc_array<uint32_t>(count == 0 ? 1 : count);
    for (uint32_t nb = 0; nb < count; ++nb) {
      uint32_t d = body.kept_idom[block_of_new[nb]];
      fresh[nb] = d == none_id ? none_id : map_block(d);
    }
    body.kept_idom.assign(fresh, fresh + count);
    return true;
  }

  // The new blocks are numbered in the kept order, so that order is kept.
  void keep_order() {
    uint32_t n = static_cast<uint32_t>(body.blocks.size());
    body.kept_order.resize(ordered);
    for (uint32_t k = 0; k < ordered; ++k) body.kept_order[k] = k;
    body.kept_number.assign(n, none_id);
    for (uint32_t k = 0; k < ordered; ++k) body.kept_number[k] = k;
    body.order_kept = true;
  }
};

}  // namespace

void code::compact() {
  scratch_scope scope;
  compaction c{*this};
  c.number_blocks();
  c.number_instructions();
  c.number_values();
  c.renumber_debug();
  std::vector<uint32_t> new_operands;
  std::vector<edge> new_edges;
  c.rewrite_instructions(new_operands, new_edges);
  std::vector<block> new_blocks = c.rebuild_blocks();
  const bool idom_renumbered = c.renumber_dominators();

  operands = std::move(new_operands);
  blocks = std::move(new_blocks);
  edges = std::move(new_edges);
  c.keep_order();
  idom_kept = idom_renumbered;
}

}  // namespace compiler::intermediate
