/*
 * Makes, links, empties and moves the records of one function body. Records are addressed by
 * index, so the functions that create them append and answer the new id, while the block lists and
 * predecessor lists tie them together through those ids. A body may be handed on by move_fitted,
 * trimmed by fit, or freed by the release functions. The kept order and dominator flags are
 * cleared where their lists are emptied, but adding a block or an edge leaves them as they were.
 */
#include "compiler/intermediate/code.h"

#include <iterator>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace compiler::intermediate {

// Cells, operands and edges get no placeholder, so id 0 is a real entry in those tables.
code::code() {
  insts.reserve(4);
  insts.push_back(inst{});
  origins.push_back(origin{});
  blocks.emplace_back();
}

namespace {

// A body too large for the records stops the build plainly rather than
// have a count wrap.
[[noreturn]] void past_bound(std::string_view what) {
  std::string text = "quorel: a function is too large to compile: ";
  text += what;
  text += '\n';
  platform::write_all(2, text);
  platform::exit_process(1);
}

}  // namespace

void too_many_operands() { past_bound("one instruction reads more than 65535 values"); }

namespace {

template <class T>
void free_all(std::vector<T>& list) {
  // clear() would keep the capacity; swapping with an empty temporary hands the storage to that
  // temporary, which frees it at the end of the statement.
  std::vector<T>().swap(list);
}

}  // namespace

void code::release_keeping_sites() {
  release_code();
  free_all(variables);
  free_all(bindings);
}

void code::release_code() {
  free_all(insts);
  free_all(inst_sites);
  free_all(operands);
  free_all(origins);
  free_all(blocks);
  free_all(edges);
  free_all(cells);
  free_all(results);
  free_all(kept_order);
  free_all(kept_number);
  free_all(kept_idom);
  free_all(packed);
  free_all(packed_refs);
  packed_insts = 0;
  // The flags must fall with the lists, or a later reader would take the emptied order and
  // dominators as current.
  order_kept = false;
  idom_kept = false;
}

namespace {

template <class T>
void fit_to(std::vector<T>& table, size_t least) {
  // With `least` at 4096, 100 spare 40-byte instructions (4000 bytes) stay and 103 (4120 bytes)
  // are given back. A `least` of 0 passes for every table.
  if ((table.capacity() - table.size()) * sizeof(T) >= least) table.shrink_to_fit();
}

}  // namespace

void code::fit(size_t least) {
  fit_to(insts, least);
  fit_to(operands, least);
  fit_to(origins, least);
  fit_to(blocks, least);
  fit_to(edges, least);
  fit_to(cells, least);
  fit_to(results, least);
  fit_to(sites, least);
  fit_to(inst_sites, least);
  fit_to(variables, least);
  fit_to(bindings, least);
}

namespace {

// An empty `to` (or one of a fresh code) takes exactly the room `from` holds.
template <class T>
void move_sized(std::vector<T>& from, std::vector<T>& to) {
  to.assign(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

}  // namespace

void code::move_fitted(code& to) {
  move_sized(insts, to.insts);
  move_sized(operands, to.operands);
  move_sized(origins, to.origins);
  move_sized(blocks, to.blocks);
  move_sized(edges, to.edges);
  move_sized(cells, to.cells);
  move_sized(results, to.results);
  move_sized(sites, to.sites);
  move_sized(inst_sites, to.inst_sites);
  move_sized(variables, to.variables);
  move_sized(bindings, to.bindings);
  move_sized(kept_order, to.kept_order);
  move_sized(kept_number, to.kept_number);
  move_sized(kept_idom, to.kept_idom);
  to.returned = returned;
  to.vectors = vectors;
  to.wide = wide;
  to.order_kept = order_kept;
  to.idom_kept = idom_kept;
  // Must come last: the scalars above are read before it zeroes them, and the moved tables are
  // left without even their placeholder records until it puts those back.
  reset();
}

void code::reset() {
  insts.clear();
  operands.clear();
  origins.clear();
  blocks.clear();
  edges.clear();
  cells.clear();
  results.clear();
  sites.clear();
  inst_sites.clear();
  variables.clear();
  bindings.clear();
  kept_order.clear();
  kept_number.clear();
  kept_idom.clear();
  returned = 0;
  vectors = false;
  wide = false;
  order_kept = false;
  idom_kept = false;
  insts.push_back(inst{});
  origins.push_back(origin{});
  blocks.emplace_back();
}

uint32_t code::detached(op kind, std::span<const uint32_t> operand_list, std::span<const vt> result_kinds,
                        uint32_t aux, uint64_t imm, uint64_t at, uint32_t site) {
  uint32_t id = put_record(kind, operand_list, result_kinds, aux, imm, at);
  // Site 0 means none and is not written, so a body without inlined code keeps `inst_sites` empty.
  if (site != 0) set_site(id, site);
  return id;
}

uint32_t code::append(uint32_t b, op kind, std::span<const uint32_t> operand_list, std::span<const vt> result_kinds,
                      uint32_t aux, uint64_t imm, uint64_t at) {
  return append_inline(b, kind, operand_list, result_kinds, aux, imm, at);
}

uint32_t code::add_cell(uint32_t size, uint32_t align, ck kind, uint32_t name) {
  cells.push_back(cell{size, align == 0 ? 1 : align, kind, name});
  return static_cast<uint32_t>(cells.size() - 1);
}

// The instruction must not be linked in a block already, as its `next` is overwritten. Repeated
// calls stack up: putting 5 and then 6 first leaves 6 before 5.
void code::put_first(uint32_t b, uint32_t instruction) {
  block& home = blocks[b];
  inst& i = insts[instruction];
  i.block = b;
  i.next = home.first;
  home.first = instruction;
  // In an empty block the instruction is also the last; otherwise a following append would take
  // the block for empty and overwrite `first`.
  if (home.last == 0) home.last = instruction;
}

// Growing the list may move every block, so references to blocks taken earlier do not survive the
// call.
uint32_t code::add_block() {
  blocks.emplace_back();
  return static_cast<uint32_t>(blocks.size() - 1);
}

uint32_t code::add_param(uint32_t b, vt kind) {
  uint32_t value = static_cast<uint32_t>(origins.size());
  uint32_t index = blocks[b].params.size();
  // The index has to fit the 28 bits of `origin::index`; a larger one would be cut and name
  // another parameter. Edges already entering the block gain no argument here, so the caller has
  // to supply it.
  if (index >= param_bound) [[unlikely]]
    past_bound("one block takes more than 268435455 parameters");
  origins.push_back(origin{kind, true, index, b});
  blocks[b].params.append(value);
  return value;
}

// A terminator's edges must be added one right after another, and its `aux` set to the first by
// the caller: a switch with `imm` 3 and `aux` 10 owns edges 10, 11 and 12. Two edges to the same
// target give it two predecessor entries.
uint32_t code::add_edge(uint32_t terminator, uint32_t target) {
  uint32_t id = static_cast<uint32_t>(edges.size());
  edge e;
  e.from = terminator;
  e.target = target;
  edges.push_back(std::move(e));
  blocks[target].preds.append(id);
  return id;
}

cell_table code::make_cell_table() const {
  cell_table table;
  if (cells.empty()) return table;
  // Sized to the values that exist now; one made later lies past the end and reads as no cell.
  table.of.assign(origins.size(), 0);
  // The walk reads every instruction's kind anyway: noting a vector access
  // here spares width unification a walk of its own in the many bodies
  // without one.
  bool vector_access = false;
  // `cell`, `load` and `store` lie in one short run of kinds: one test
  // passes over the rest.
  constexpr uint8_t first = static_cast<uint8_t>(op::cell), last = static_cast<uint8_t>(op::store);
  static_assert(first < static_cast<uint8_t>(op::load) && static_cast<uint8_t>(op::load) < last);
  // Read once: the table's writes could otherwise be taken to move it.
  const inst* all = insts.data();
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = all[w.at];
    // A kind below `first` wraps round to a large byte, so one comparison rejects both sides: one
    // below gives 255. Kinds between the three may still pass, hence the exact tests that follow.
    if (static_cast<uint8_t>(static_cast<uint8_t>(i.kind) - first) > last - first) continue;
    if (i.kind == op::cell) {
      table.note(i);
    } else if (i.kind == op::load || i.kind == op::store) {
      const auto a = static_cast<access>(i.aux & 0xFF);
      vector_access |= a == access::v128 || a == access::v256;
    }
  }
  table.vector_access = vector_access;
  return table;
}

// A parameter past the end of `keep` counts as dropped. With parameters 7, 8, 9 and flags true,
// false, true, value 9 moves to index 1 and an edge passing a, b, c then passes a, c. The record
// of value 8 stays in `origins`, and its remaining reads are not replaced here.
void code::drop_params(uint32_t b, std::span<const bool> keep) {
  // The kept entries move down over the dropped ones, so no list is made
  // anew; a list's later entries are never needed once passed.
  block& target = blocks[b];
  uint32_t* params = target.params.data();
  uint32_t kept = 0;
  for (uint32_t k = 0; k < target.params.size(); ++k) {
    if (k < keep.size() && keep[k]) {
      uint32_t value = params[k];
      origins[value].index = kept;
      params[kept++] = value;
    }
  }
  target.params.truncate(kept);
  // Arguments match parameters by position alone, so each entering edge is narrowed by the same
  // flags.
  for (uint32_t e : target.preds) {
    ids& args = edges[e].args;
    uint32_t* entries = args.data();
    uint32_t left = 0;
    for (uint32_t k = 0; k < args.size(); ++k) {
      if (k < keep.size() && keep[k]) entries[left++] = entries[k];
    }
    args.truncate(left);
  }
}


}  // namespace compiler::intermediate
