// Code lifting: when both targets of a branch begin with the same work, it
// is done once, just before the branch, and the copy in the second target
// goes, its readers reading the lifted result.
//
// Only the targets' leading instructions are looked at, and only targets
// entered from the branch alone. Quiet work (no failure, no memory read)
// may be lifted from anywhere among them; work that may stop the program
// (loads, checks, divisions) only from the front of both targets, so that
// each side still runs it before anything else it does, and only when both
// copies stand for the same place in the source, so that a halt reports
// the same frames as before. The moved instructions keep their order; the
// removals and redirections wait in one rewrite until the end, so every
// comparison of operands looks through it.
#include "compiler/intermediate/code.h"
#include "compiler/optimizer/folds.h"

namespace compiler::intermediate {

namespace {

// How many leading instructions of the second target may be twins, and how
// many of the first target are looked at.
constexpr uint32_t most_candidates = 64;
constexpr uint32_t most_looked_at = 128;

}  // namespace

bool code::quiet(uint32_t instruction) const {
  const inst& i = insts[instruction];
  return removable(instruction) && i.count == 1 && (op_traits(i.kind) & trait::reads) == 0;
}

bool code::liftable_first(uint32_t instruction) const {
  switch (insts[instruction].kind) {
    case op::load:
    case op::check:
    case op::divs:
    case op::divu:
    case op::rems:
    case op::remu: return true;
    default: return false;
  }
}

bool code::made_before(uint32_t instruction, uint32_t block, const rewrite& edit) const {
  for (uint32_t v : args_of(instruction)) {
    uint32_t resolved = edit.resolve(v);
    if (is_value(resolved) && home_of(resolved) == block) return false;
  }
  return true;
}

bool code::reads_alike(const rewrite& edit, uint32_t twin, uint32_t instruction) const {
  std::span<const uint32_t> ours = args_of(instruction);
  std::span<const uint32_t> theirs = args_of(twin);
  if (ours.size() != theirs.size()) return false;
  if (ours.size() == 2 && optimizer::commutes(insts[instruction].kind)) {
    uint32_t a = edit.resolve(ours[0]), b = edit.resolve(ours[1]);
    uint32_t c = edit.resolve(theirs[0]), d = edit.resolve(theirs[1]);
    return (a == c && b == d) || (a == d && b == c);
  }
  for (size_t k = 0; k < ours.size(); ++k) {
    if (edit.resolve(ours[k]) != edit.resolve(theirs[k])) return false;
  }
  return true;
}

uint32_t code::alike_in(const rewrite& edit, std::span<const uint32_t> candidates, uint32_t instruction,
                        bool may_fail) const {
  const inst& j = insts[instruction];
  bool front = true;
  for (uint32_t c : candidates) {
    if (edit.is_removed(c)) continue;
    const inst& i = insts[c];
    bool twin = i.kind == j.kind && i.aux == j.aux && i.imm == j.imm && i.argc == j.argc && i.count == j.count &&
                (!may_fail || (front && i.at == j.at && site_of(c) == site_of(instruction))) &&
                (j.count == 0 || type_of(i.result) == type_of(j.result)) && reads_alike(edit, c, instruction) &&
                made_before(c, i.block, edit);
    if (twin) return c;
    if (!quiet(c)) front = false;
  }
  return 0;
}

bool code::lift_pair(rewrite& edit, uint32_t block, uint32_t first, uint32_t second,
                     scratch_vector<std::pair<uint32_t, uint32_t>>& left) {
  auto candidates = scratch_list<uint32_t>();
  for (uint32_t c = blocks[second].first; c != 0 && !op_ends(insts[c].kind) && candidates.size() < most_candidates;
       c = insts[c].next) {
    candidates.push_back(c);
  }
  if (candidates.empty()) return false;

  const uint32_t branch = blocks[block].last;
  bool front = true;
  uint32_t kept = 0, lifted = 0;
  bool any = false;
  uint32_t looked_at = 0;
  for (uint32_t j = blocks[first].first; j != 0 && !op_ends(insts[j].kind) && looked_at < most_looked_at;
       ++looked_at) {
    const uint32_t next = insts[j].next;
    const bool q = quiet(j);
    const bool may_fail = !q && front && liftable_first(j);
    uint32_t twin = 0;
    if ((q || may_fail) && !op_made_anywhere(insts[j].kind) && made_before(j, first, edit)) {
      twin = alike_in(edit, candidates, j, may_fail);
    }
    if (twin == 0) {
      kept = j;
      if (!q) front = false;
      j = next;
      continue;
    }
    if (kept == 0) {
      blocks[first].first = next;
    } else {
      insts[kept].next = next;
    }
    left.emplace_back(j, kept);
    if (lifted == 0) {
      link_before(j, branch);
    } else {
      link_after(j, lifted);
    }
    lifted = j;
    any = true;
    const inst& moved = insts[j];
    if (moved.count == 1 && moved.result != insts[twin].result) edit.replace(insts[twin].result, moved.result);
    edit.remove(twin);
    j = next;
  }
  return any;
}

bool code::lift_code() {
  scratch_scope scope;
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  block_order(order, number);
  rewrite edit = rewrite::new_();
  // Each lifted instruction with the one that stood before it, for the
  // debug bindings.
  auto left = scratch_list<std::pair<uint32_t, uint32_t>>();

  for (size_t at = order.size(); at-- > 0;) {
    const uint32_t b = order[at];
    const uint32_t last = blocks[b].last;
    if (last == 0 || insts[last].kind != op::branch) continue;
    const uint32_t t0 = edges[insts[last].aux].target;
    const uint32_t t1 = edges[insts[last].aux + 1].target;
    if (t0 == t1 || t0 == b || t1 == b) continue;
    if (blocks[t0].preds.size() != 1 || blocks[t1].preds.size() != 1) continue;
    lift_pair(edit, b, t0, t1, left);
  }

  keep_bindings_in_place(left);
  apply(edit);
  return edit.changed;
}

}  // namespace compiler::intermediate
