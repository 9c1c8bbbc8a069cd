// Copying a callee into its caller: the whole body in place of one call, or
// only the entry test and its short way with a call kept for the long way.
// Both split the call's block after the call, so that the copy's returns
// jump to the rest, and record for every copied instruction the chain of
// inline sites it now comes from. The callee is only read.
#include <algorithm>

#include "compiler/bytecode.h"
#include "compiler/lowerer.h"

namespace compiler {

using intermediate::ck;
using intermediate::code;
using intermediate::inst;
using intermediate::none_id;
using intermediate::op;
using intermediate::rewrite;
using intermediate::scratch_list;
using intermediate::scratch_vector;
using intermediate::vt;

namespace intermediate {

uint32_t code::split_at(uint32_t instruction, rewrite& edit, split_rests& splits) {
  forget_order();
  // The instructions keep the block they were in before the first split,
  // and the instruction is in the newest rest made from it.
  const uint32_t was = insts[instruction].block;
  const uint32_t home = was < splits.newest.size() && splits.newest[was] != none_id ? splits.newest[was] : was;
  const uint32_t rest = add_block();
  const uint32_t first = insts[instruction].next;
  if (first != 0) {
    blocks[rest].first = first;
    blocks[rest].last = blocks[home].last;
  }
  insts[instruction].next = 0;
  blocks[home].last = instruction;
  if (was >= splits.newest.size()) splits.newest.resize(size_t(was) + 1, none_id);
  splits.newest[was] = rest;
  splits.made.push_back(rest);
  splits.made.push_back(was);
  const inst& split = insts[instruction];
  for (uint32_t k = 0; k < split.count; ++k) {
    uint32_t result = split.result + k;
    edit.replace(result, add_param(rest, type_of(result)));
  }
  return rest;
}

void code::settle_splits(split_rests& splits) {
  if (splits.made.empty()) return;
  // Each rest holds only what lies up to the next split in it, so every
  // moved instruction is walked once. Bounded by the instructions' count,
  // as a broken list could loop.
  inst* const all = insts.data();
  uint32_t left = static_cast<uint32_t>(insts.size());
  for (size_t k = 0; k < splits.made.size(); k += 2) {
    const uint32_t rest = splits.made[k];
    for (uint32_t at = blocks[rest].first; at != 0 && left != 0; at = all[at].next, --left) all[at].block = rest;
  }
  // A binding that starts after an instruction that moved holds where the
  // instruction went: per block, the block split it or its rests came from.
  if (!bindings.empty()) {
    scratch_scope scope;
    auto from = scratch_list<uint32_t>(blocks.size(), none_id);
    for (size_t k = 0; k < splits.made.size(); k += 2) {
      from[splits.made[k]] = splits.made[k + 1];
      from[splits.made[k + 1]] = splits.made[k + 1];
    }
    for (binding& bound : bindings) {
      if (bound.after == 0 || bound.after >= insts.size() || bound.block >= from.size()) continue;
      const uint32_t now = insts[bound.after].block;
      if (from[bound.block] != none_id && now < from.size() && from[now] == from[bound.block]) bound.block = now;
    }
  }
  splits.made.clear();
  splits.newest.clear();
}

void code::jump_with(uint32_t from, uint32_t target, std::span<const uint32_t> arguments, uint64_t at, uint32_t site) {
  forget_order();
  uint32_t j = append(from, op::jump, {}, {}, 0, 0, at);
  set_site(j, site);
  uint32_t e = add_edge(j, target);
  for (uint32_t a : arguments) edges[e].args.append(a);
  insts[j].aux = e;
}

uint32_t code::site_in(const code& callee, uint32_t callee_id, uint64_t call_at, uint32_t call_site,
                       scratch_vector<uint32_t>& made, uint32_t site) {
  const uint32_t count = static_cast<uint32_t>(callee.sites.size());
  if (made.size() < size_t(count) + 1) made.resize(size_t(count) + 1);
  if (site > count) site = 0;
  if (made[site] != 0) return made[site];
  // A parent always has a smaller number than its site; one that does not
  // is taken as the callee's own code.
  auto parent_of = [&](uint32_t s) {
    uint32_t parent = callee.sites[s - 1].parent;
    return parent < s ? parent : 0;
  };
  // The chain up to the first site already made, then made from the top
  // down, each parent before its child.
  scratch_scope scope;
  auto chain = scratch_list<uint32_t>();
  for (uint32_t s = site; made[s] == 0; s = parent_of(s)) {
    chain.push_back(s);
    if (s == 0) break;
  }
  for (size_t k = chain.size(); k-- > 0;) {
    const uint32_t s = chain[k];
    if (s == 0) {
      sites.push_back(inline_site{callee_id, call_at, call_site});
    } else {
      const inline_site& from = callee.sites[s - 1];
      sites.push_back(inline_site{from.function, from.at, made[parent_of(s)]});
    }
    made[s] = static_cast<uint32_t>(sites.size());
  }
  return made[site];
}

void code::prune() {
  drop_unreached();
  drop_lone_params();
}

}  // namespace intermediate

namespace {

// The maps from callee items to the caller's while one copy is made; 0 is
// not mapped (no copied block, value or instruction is 0).
struct copying {
  scratch_vector<uint32_t> values;
  scratch_vector<uint32_t> blocks;
  scratch_vector<uint32_t> insts;
  scratch_vector<uint32_t> sites;
  scratch_vector<uint32_t> operands = scratch_list<uint32_t>();
  scratch_vector<vt> kinds = scratch_list<vt>();

  explicit copying(const code& callee)
      : values(scratch_list<uint32_t>(callee.origins.size(), 0)),
        blocks(scratch_list<uint32_t>(callee.blocks.size(), 0)),
        insts(scratch_list<uint32_t>(callee.insts.size(), 0)),
        sites(scratch_list<uint32_t>(callee.sites.size() + 1, 0)) {}

  uint32_t value(uint32_t v) const { return v < values.size() ? values[v] : 0; }

  // `site_in`, answered here when the callee's site is already made, as it
  // is for most of the instructions of one copy.
  uint32_t site(code& body, const code& callee, uint32_t callee_id, uint64_t call_at, uint32_t call_site,
                uint32_t callee_site) {
    if (callee_site < sites.size() && callee_site <= callee.sites.size() && sites[callee_site] != 0)
      return sites[callee_site];
    return body.site_in(callee, callee_id, call_at, call_site, sites, callee_site);
  }

  // The callee instruction's operands through the value map.
  void map_operands(const code& callee, uint32_t instruction) {
    operands.clear();
    for (uint32_t v : callee.args_of(instruction)) operands.push_back(value(v));
  }

  // Appends to `into` a copy of the callee instruction; maps the
  // instruction and its results. This runs once for every copied
  // instruction, so the record is copied whole and its operands and results
  // go straight into the body's lists rather than through lists of their own
  // handed to `append`.
  [[gnu::always_inline]] uint32_t copy_into(code& body, uint32_t into, const code& callee, uint32_t instruction,
                                            uint32_t aux, uint32_t site) {
    const inst& x = callee.insts[instruction];
    const uint32_t fresh = static_cast<uint32_t>(body.insts.size());
    inst made = x;
    made.aux = aux;
    made.args = static_cast<uint32_t>(body.operands.size());
    made.result = x.count == 0 ? 0 : static_cast<uint32_t>(body.origins.size());
    made.block = into;
    made.next = 0;
    for (uint32_t v : callee.args_of(instruction)) body.operands.push_back(value(v));
    for (uint32_t k = 0; k < x.count; ++k) {
      body.origins.push_back(intermediate::origin{callee.type_of(x.result + k), false, k, fresh});
      values[x.result + k] = made.result + k;
    }
    body.insts.push_back(made);
    intermediate::block& home = body.blocks[into];
    if (home.last == 0) {
      home.first = fresh;
    } else {
      body.insts[home.last].next = fresh;
    }
    home.last = fresh;
    body.set_site(fresh, site);
    insts[instruction] = fresh;
    return fresh;
  }
};

// The call becomes a jump into the copy's first block.
void enter_copy(code& body, uint32_t call, uint32_t first) {
  uint32_t e = body.add_edge(call, first);
  body.become(call, op::jump, {}, e, 0);
  body.insts[call].count = 0;
  body.insts[call].result = 0;
}

// One whole copy of a callee in place of a call: the two bodies, the call
// as it was, the blocks the copy begins with and goes on to, and where the
// callee's cells begin among the caller's.
struct inlining {
  code& body;
  const code& callee;
  const uint32_t call;
  const inst c;  // the call as it was
  const uint32_t c_site;
  const uint32_t callee_id;
  const uint32_t after;
  const uint32_t params;  // the callee's entry parameters
  copying map;
  uint32_t entry = 0;
  uint32_t cell_base = 0;

  inlining(code& caller, const code& g, uint32_t at, const inst& was, uint32_t id, uint32_t rest)
      : body(caller),
        callee(g),
        call(at),
        c(was),
        c_site(caller.site_of(at)),
        callee_id(id),
        after(rest),
        params(static_cast<uint32_t>(g.blocks[0].params.size())),
        map(g) {}

  // The caller's own cells for the callee's, and a block for each of the
  // callee's, with its parameters but the entry's, which the arguments are.
  void copy_cells_and_blocks() {
    cell_base = static_cast<uint32_t>(body.cells.size());
    for (const intermediate::cell& k : callee.cells)
      body.add_cell(k.size, k.align, k.kind == ck::undefined ? ck::undefined : ck::inlined, k.name);
    for (uint32_t b = 0; b < callee.blocks.size(); ++b) {
      if (callee.blocks[b].gone) continue;
      const uint32_t copy = body.add_block();
      map.blocks[b] = copy;
      if (b == 0) continue;
      for (uint32_t p : callee.blocks[b].params) map.values[p] = body.add_param(copy, callee.type_of(p));
    }
    entry = map.blocks[0];
  }

  // The address of a cell, made in the copy's entry at the call.
  uint32_t cell_here(uint32_t cell) {
    const vt word[1] = {vt::word};
    uint32_t i = body.append(entry, op::cell, {}, word, cell, 0, c.at);
    body.set_site(i, c_site);
    return body.insts[i].result;
  }
  // A `clear` or a `copy` of `bytes` in the copy's entry, at the call.
  void sized(op kind, std::span<const uint32_t> operands, uint64_t bytes) {
    uint32_t i = body.append(entry, kind, operands, {}, 0, bytes, c.at);
    body.set_site(i, c_site);
  }

  // What the callee's frame would zero at entry is zeroed each time the
  // copy is entered.
  void zero_at_entry(const std::vector<bool>& zeroed) {
    for (uint32_t k = 0; k < callee.cells.size(); ++k) {
      if (k >= zeroed.size() || !zeroed[k]) continue;
      uint32_t address[1] = {cell_here(cell_base + k)};
      sized(op::clear, address, callee.cells[k].size);
    }
  }

  // Arguments: a value passed in memory is copied into a cell of its own,
  // so that the callee's writes to its parameter stay in the copy. Per
  // parameter, 1 + that cell, else 0.
  scratch_vector<uint32_t> pass_arguments(std::span<const compiler::layout> layouts,
                                          std::span<const uint8_t> in_memory, std::span<const uint32_t> layout_of) {
    auto param_cells = scratch_list<uint32_t>(params, 0);
    for (uint32_t k = 0; k < params; ++k) {
      const uint32_t a = body.arg(call, k);
      const uint32_t p = callee.blocks[0].params[k];
      if (in_memory[k] == 0) {
        map.values[p] = a;
        continue;
      }
      const compiler::layout& l = layouts[layout_of[k]];
      const uint32_t size = static_cast<uint32_t>((l.size + 7) / 8 * 8);
      const uint32_t align = static_cast<uint32_t>(std::max<uint64_t>(l.align, 8));
      const uint32_t cell = body.add_cell(size, align, ck::inlined, 0);
      uint32_t operands[2] = {cell_here(cell), a};
      sized(op::copy, operands, l.size);
      map.values[p] = operands[0];
      param_cells[k] = cell + 1;
    }
    return param_cells;
  }

  // Every instruction in the walk's order, its returns jumping to the rest
  // of the call's block: a result returned in memory is copied to the
  // call's `result_address` first.
  void copy_instructions(std::span<const uint32_t> walk_order, uint64_t returned, uint32_t result_address) {
    for (uint32_t b : walk_order) {
      if (b >= callee.blocks.size() || map.blocks[b] == 0) continue;
      const uint32_t into = map.blocks[b];
      uint32_t walked = 0;
      for (uint32_t x = callee.blocks[b].first; x != 0 && walked < callee.insts.size(); x = callee.insts[x].next) {
        ++walked;
        const inst& from = callee.insts[x];
        const uint32_t site = map.site(body, callee, callee_id, c.at, c_site, callee.site_of(x));
        if (from.kind == op::ret) {
          map.map_operands(callee, x);
          if (returned != 0 && !map.operands.empty()) {
            uint32_t operands[2] = {result_address, map.operands.back()};
            uint32_t i = body.append(into, op::copy, operands, {}, 0, returned, from.at);
            body.set_site(i, site);
            map.operands.pop_back();
          }
          body.jump_with(into, after, map.operands, from.at, site);
          continue;
        }
        const uint32_t aux = from.kind == op::cell ? from.aux + cell_base : from.aux;
        const uint32_t fresh = map.copy_into(body, into, callee, x, aux, site);
        copy_edges(from, fresh);
      }
    }
  }

  // The edges of a copied instruction that ends its block.
  void copy_edges(const inst& from, uint32_t fresh) {
    const uint32_t out = from.edge_count();
    for (uint32_t k = 0; k < out; ++k) {
      const intermediate::edge& e = callee.edges[from.aux + k];
      const uint32_t target = e.target < map.blocks.size() ? map.blocks[e.target] : 0;
      const uint32_t made = body.add_edge(fresh, target);
      body.edges[made].case_ = e.case_;
      for (uint32_t a : e.args) body.edges[made].args.append(map.value(a));
      if (k == 0) body.insts[fresh].aux = made;
    }
  }

  // The callee's variables, each in its cell among the caller's: a
  // parameter passed in memory in the cell it was copied to.
  void copy_variables(std::span<const uint32_t> param_cells) {
    for (const intermediate::variable_info& v : callee.variables) {
      intermediate::variable_info copy = v;
      copy.site = body.site_in(callee, callee_id, c.at, c_site, map.sites, v.site);
      copy.first = copy.end = 0;
      if (v.cell != 0) {
        copy.cell = v.cell + cell_base;
      } else if (v.given != 0) {
        copy.cell = v.given - 1 < params ? param_cells[v.given - 1] : 0;
        copy.given = 0;
      }
      body.variables.push_back(copy);
    }
  }

  // The callee's bindings over the copy's values, the callee's variables
  // from `variable_base` on among the caller's.
  void copy_bindings(uint32_t variable_base) {
    for (const intermediate::binding& bound : callee.bindings) {
      uint32_t value = map.value(bound.value);
      vt known = bound.known;
      uint64_t bits = bound.bits;
      if (value == 0 && known == vt::none) {
        // A constant the copy no longer needs still tells the debugger.
        uint32_t d = callee.defining(bound.value);
        if (d != 0 && callee.insts[d].kind == op::iconst) {
          known = vt::word;
          bits = callee.insts[d].imm;
        } else if (d != 0 && callee.insts[d].kind == op::fconst) {
          known = vt::real;
          bits = callee.insts[d].imm;
        }
      }
      if (value == 0 && known == vt::none) continue;
      intermediate::binding copy;
      copy.variable = bound.variable + variable_base;
      copy.word = bound.word;
      copy.value = value;
      copy.after = bound.after != 0 && bound.after < map.insts.size() ? map.insts[bound.after] : 0;
      copy.block = bound.block < map.blocks.size() && map.blocks[bound.block] != 0 ? map.blocks[bound.block] : none_id;
      copy.known = known;
      copy.bits = bits;
      body.bindings.push_back(copy);
    }
  }
};

}  // namespace

bool lowerer::inline_call(uint32_t caller, uint32_t call, rewrite& edit, intermediate::split_rests& splits) {
  code& body = program.functions[caller].body;
  const inst c = body.insts[call];
  const uint32_t g = c.aux;
  if (g >= program.functions.size() || g == caller) return false;
  const compiler::function& callee_fn = program.functions[g];
  const code& callee = callee_fn.body;
  const uint32_t n = callee.blocks[0].params.size();
  const uint32_t returned = callee.returned;
  if (returned != 0 ? c.argc == 0 || n != c.argc - 1 : n != c.argc) return false;
  if (c.count != callee.results.size()) return false;
  // The entry values are listed once, in the caller's scratch, which no
  // scope of this copy opens before the split.
  auto in_memory = scratch_list<uint8_t>();
  auto layouts = scratch_list<uint32_t>();
  entry_values(callee_fn.signature, in_memory, layouts);
  if (n != in_memory.size()) return false;

  // The rewrite grows in the caller's scratch: split before this copy's
  // own scratch is taken, which is given back at the end.
  const uint32_t after = body.split_at(call, edit, splits);
  intermediate::scratch_scope scope;
  const uint32_t result_address = returned != 0 ? body.arg(call, c.argc - 1) : 0;
  inlining copy(body, callee, call, c, g, after);
  copy.copy_cells_and_blocks();

  // The callee's own order when it keeps one, else worked out here: the
  // callee is only read.
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  if (callee.order_kept && callee.kept_number.size() == callee.blocks.size()) {
    order.assign(callee.kept_order.begin(), callee.kept_order.end());
    number.assign(callee.kept_number.begin(), callee.kept_number.end());
  } else {
    callee.reverse_postorder(order, number);
  }
  std::span<const uint32_t> walk_order = callee_fn.order.empty() ? std::span<const uint32_t>(order)
                                                                 : std::span<const uint32_t>(callee_fn.order);
  copy.zero_at_entry(entry_zeroed(program, g, order, number));
  const scratch_vector<uint32_t> param_cells = copy.pass_arguments(program.layouts, in_memory, layouts);
  copy.copy_instructions(walk_order, returned, result_address);
  const uint32_t variable_base = static_cast<uint32_t>(body.variables.size());
  copy.copy_variables(param_cells);
  copy.copy_bindings(variable_base);
  enter_copy(body, call, copy.entry);
  return true;
}

void lowerer::inline_head(uint32_t caller, uint32_t call, uint32_t short_block, rewrite& edit,
                          intermediate::split_rests& splits) {
  code& body = program.functions[caller].body;
  const inst c = body.insts[call];
  const uint32_t c_site = body.site_of(call);
  const uint32_t g = c.aux;
  const code& callee = program.functions[g].body;
  const uint32_t after = body.split_at(call, edit, splits);
  intermediate::scratch_scope scope;
  copying map(callee);
  auto needed = scratch_list<uint8_t>();
  callee.head_needs(short_block, needed);
  const intermediate::ids& params = callee.blocks[0].params;
  for (uint32_t k = 0; k < params.size() && k < c.argc; ++k) map.values[params[k]] = body.arg(call, k);

  const uint32_t head = body.add_block();
  const uint32_t short_way = body.add_block();
  const uint32_t long_way = body.add_block();

  const uint32_t test = callee.blocks[0].last;
  for (uint32_t x = callee.blocks[0].first; x != 0; x = callee.insts[x].next) {
    if (needed[x] == 0) continue;
    const inst& from = callee.insts[x];
    const uint32_t site = body.site_in(callee, g, c.at, c_site, map.sites, callee.site_of(x));
    const uint32_t fresh = map.copy_into(body, head, callee, x, from.aux, site);
    if (x != test) continue;
    for (uint32_t k = 0; k < 2; ++k) {
      const intermediate::edge& e = callee.edges[from.aux + k];
      const bool short_edge = e.target == short_block;
      const uint32_t made = body.add_edge(fresh, short_edge ? short_way : long_way);
      if (k == 0) body.insts[fresh].aux = made;
      if (!short_edge) continue;
      const intermediate::ids& way_params = callee.blocks[short_block].params;
      for (uint32_t p = 0; p < way_params.size() && p < e.args.size(); ++p)
        map.values[way_params[p]] = map.value(e.args[p]);
    }
  }

  for (uint32_t x = callee.blocks[short_block].first; x != 0; x = callee.insts[x].next) {
    const inst& from = callee.insts[x];
    const uint32_t site = body.site_in(callee, g, c.at, c_site, map.sites, callee.site_of(x));
    if (from.kind == op::ret) {
      map.map_operands(callee, x);
      body.jump_with(short_way, after, map.operands, from.at, site);
      break;
    }
    map.copy_into(body, short_way, callee, x, from.aux, site);
  }

  // The long way calls the callee as before; its results reach the rest.
  map.kinds.clear();
  for (uint32_t k = 0; k < c.count; ++k) map.kinds.push_back(body.type_of(c.result + k));
  map.operands.assign(body.args_of(call).begin(), body.args_of(call).end());
  const uint32_t again = body.append(long_way, op::call, map.operands, map.kinds, c.aux, c.imm, c.at);
  body.set_site(again, c_site);
  map.operands.clear();
  for (uint32_t k = 0; k < c.count; ++k) map.operands.push_back(body.insts[again].result + k);
  body.jump_with(long_way, after, map.operands, c.at, c_site);

  enter_copy(body, call, head);
}

}  // namespace compiler
