// Block orders and dominators. Every walk keeps its own stack, so chains of
// any length are walked without recursion.
#include <algorithm>
#include <cstring>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

uint32_t code::reverse_postorder_into(uint32_t* order, uint32_t* number) const {
  uint32_t n = static_cast<uint32_t>(blocks.size());
  std::fill(number, number + n, none_id);
  if (n == 0) return 0;
  scratch_scope scope;
  // The block being walked and the edges it has still to take stay in
  // locals; the stack holds the blocks walked down from, each with the edges
  // it takes when the walk comes back. A block is entered once, so the stack
  // holds at most every block and takes its room at once.
  struct step {
    uint32_t block;
    uint32_t next;
    uint32_t end;
  };
  step* stack = own_arena()->alloc_array<step>(n);
  step* top = stack;
  const inst* all = insts.data();
  const block* heads = blocks.data();
  const edge* links = edges.data();
  const size_t inst_count = insts.size(), edge_count = edges.size();
  uint32_t at = 0, next = 0, end = 0;
  // Jumps, branches and switches stand together among the operations, so
  // one subtraction tells the edges of a block's end.
  static_assert(uint32_t(op::branch) == uint32_t(op::jump) + 1 && uint32_t(op::switch_) == uint32_t(op::jump) + 2);
  // A block with no end, or one past the table, has no edges: one unsigned
  // test tells both.
  const size_t last_bound = inst_count == 0 ? 0 : inst_count - 1;
  auto enter = [&](uint32_t b) {
    at = b;
    const uint32_t last = heads[b].last;
    if (last - 1u >= last_bound) {
      next = end = 0;
      return;
    }
    const inst& ending = all[last];
    const uint32_t k = uint32_t(ending.kind) - uint32_t(op::jump);
    next = ending.aux;
    end = next + (k < 2 ? k + 1 : k == 2 ? static_cast<uint32_t>(ending.imm) : 0);
    // Edges past the table are not taken.
    if (end > edge_count || end < next) end = std::max(next, static_cast<uint32_t>(edge_count));
  };
  // The blocks are written as they are left, from the end of `order` down,
  // so that they stand in reverse postorder without a reversal; each takes
  // its place there as its number, which is right unless some block was
  // not reached.
  uint32_t count = 0;
  uint32_t* written = order + n;
  number[0] = 0;
  enter(0);
  for (;;) {
    if (next != end) {
      const uint32_t target = links[next++].target;
      if (target < n && number[target] == none_id) {
        number[target] = 0;
        *top++ = {at, next, end};
        enter(target);
      }
      continue;
    }
    ++count;
    *--written = at;
    number[at] = n - count;
    if (top == stack) break;
    const step& back = *--top;
    at = back.block;
    next = back.next;
    end = back.end;
  }
  if (count != n) {
    const uint32_t shift = n - count;
    std::memmove(order, order + shift, count * sizeof *order);
    for (uint32_t i = 0; i < count; ++i) number[order[i]] -= shift;
  }
  return count;
}

void code::dominators_into(std::span<const uint32_t> order, std::span<const uint32_t> number, uint32_t* idom) const {
  uint32_t n = static_cast<uint32_t>(blocks.size());
  std::fill(idom, idom + n, none_id);
  if (order.empty()) return;
  idom[order[0]] = order[0];
  const block* heads = blocks.data();
  const edge* links = edges.data();
  const inst* all = insts.data();
  const size_t edge_count = edges.size(), inst_count = insts.size();
  // The block an edge leaves, none_id for an edge out of the tables.
  auto source = [&](uint32_t e) {
    return e >= edge_count || links[e].from >= inst_count ? none_id : all[links[e].from].block;
  };
  auto intersect = [&](uint32_t a, uint32_t c) {
    while (a != c) {
      while (number[a] > number[c]) a = idom[a];
      while (number[c] > number[a]) c = idom[c];
    }
    return a;
  };
  // The first round takes each block's preds that come before it in the
  // order, noting the others. When every pred noted lies below its block in
  // the tree that round made, as it does in a body whose loops each have one
  // head, a second round would find the same nearest common dominators and
  // change nothing: it is not made.
  struct noted {
    uint32_t block, pred;
  };
  scratch_scope scope;
  auto later = scratch_list<noted>();
  bool changed = false;
  for (size_t at = 1; at < order.size(); ++at) {
    const uint32_t b = order[at];
    uint32_t fresh = none_id;
    for (uint32_t e : heads[b].preds) {
      const uint32_t p = source(e);
      if (p >= n) continue;
      // Only the blocks before this one have their dominators yet.
      if (idom[p] == none_id) {
        if (number[p] != none_id) later.push_back({b, p});
        continue;
      }
      fresh = fresh == none_id ? p : intersect(p, fresh);
    }
    if (fresh != none_id && fresh != idom[b]) {
      idom[b] = fresh;
      changed = true;
    }
  }
  if (!changed) return;
  auto below = [&](const noted& x) {
    uint32_t at = x.pred;
    while (number[at] > number[x.block]) at = idom[at];
    return at == x.block;
  };
  if (std::ranges::all_of(later, below)) return;
  while (changed) {
    changed = false;
    for (size_t at = 1; at < order.size(); ++at) {
      const uint32_t b = order[at];
      uint32_t fresh = none_id;
      for (uint32_t e : heads[b].preds) {
        const uint32_t p = source(e);
        if (p >= n || idom[p] == none_id) continue;
        fresh = fresh == none_id ? p : intersect(p, fresh);
      }
      if (fresh != none_id && fresh != idom[b]) {
        idom[b] = fresh;
        changed = true;
      }
    }
  }
}

std::vector<uint32_t> code::dominators(std::span<const uint32_t> order, std::span<const uint32_t> number) const {
  std::vector<uint32_t> idom(blocks.size());
  dominators_into(order, number, idom.data());
  return idom;
}

namespace {

// A list of one word per block grows with the block table: taking the room
// that table has, it is made again only when the table is. The test is met
// on every walk, the growing seldom.
[[gnu::noinline]] void grow_with(std::vector<uint32_t>& list, const std::vector<block>& blocks) {
  list.reserve(blocks.capacity());
}

inline void fit_blocks(std::vector<uint32_t>& list, const std::vector<block>& blocks) {
  if (list.capacity() < blocks.size()) [[unlikely]] grow_with(list, blocks);
}

}  // namespace

void code::keep_order() {
  if (order_kept && kept_number.size() == blocks.size()) return;
  // The walk fills the numbers and writes every place of the order it
  // keeps, so the lists are only sized, not filled first.
  fit_blocks(kept_number, blocks);
  fit_blocks(kept_order, blocks);
  kept_number.resize(blocks.size());
  kept_order.resize(blocks.size());
  kept_order.resize(reverse_postorder_into(kept_order.data(), kept_number.data()));
  order_kept = true;
}

const std::vector<uint32_t>& code::kept_dominators() {
  if (!idom_kept || kept_idom.size() != blocks.size()) {
    keep_order();
    // The tree is made whole over the list, which is only sized first.
    fit_blocks(kept_idom, blocks);
    kept_idom.resize(blocks.size());
    dominators_into(kept_order, kept_number, kept_idom.data());
    idom_kept = true;
  }
  return kept_idom;
}

scratch_vector<uint32_t> code::block_dominators() {
  const std::vector<uint32_t>& kept = kept_dominators();
  auto copy = scratch_list<uint32_t>();
  copy.assign(kept.begin(), kept.end());
  return copy;
}

bool dominates(std::span<const uint32_t> idom, uint32_t home, uint32_t b) {
  if (b == home) return true;
  uint32_t at = b;
  for (uint32_t step = 0; step < step_bound; ++step) {
    if (at == 0 || at == none_id || at >= idom.size()) return false;
    at = idom[at];
    if (at == home) return true;
  }
  return at == home;
}

dominance::dominance(std::span<const uint32_t> idom) {
  uint32_t n = static_cast<uint32_t>(idom.size());
  pre.assign(n, none_id);
  post.assign(n, none_id);
  if (n == 0 || idom[0] != 0) return;
  // Children lists of the tree, as counts then one flat array.
  auto first = scratch_list<uint32_t>(size_t(n) + 1, 0);
  for (uint32_t b = 1; b < n; ++b) {
    if (idom[b] < n) ++first[idom[b] + 1];
  }
  for (uint32_t b = 0; b < n; ++b) first[b + 1] += first[b];
  auto fill = scratch_list<uint32_t>();
  fill.assign(first.begin(), first.end() - 1);
  auto children = scratch_list<uint32_t>(first[n], 0);
  for (uint32_t b = 1; b < n; ++b) {
    if (idom[b] < n) children[fill[idom[b]]++] = b;
  }
  struct step {
    uint32_t block, next;
  };
  auto stack = scratch_list<step>();
  uint32_t pre_count = 0, post_count = 0;
  stack.push_back({0, first[0]});
  pre[0] = pre_count++;
  while (!stack.empty()) {
    step& top = stack.back();
    if (top.next == first[top.block + 1]) {
      post[top.block] = post_count++;
      stack.pop_back();
      continue;
    }
    uint32_t child = children[top.next++];
    if (pre[child] != none_id) continue;
    pre[child] = pre_count++;
    stack.push_back({child, first[child]});
  }
}

void dominance::renumber(uint32_t root, std::span<const uint32_t> idom, std::span<const uint32_t> first,
                         std::span<const uint32_t> after) {
  pre.assign(first.size(), none_id);
  post.assign(first.size(), none_id);
  if (root >= first.size()) return;
  // Down by first children, then up through the parents to the next
  // sibling: a block's preorder is taken on the way down, its postorder
  // once its last child is done.
  uint32_t pre_count = 0, post_count = 0;
  uint32_t at = root;
  pre[at] = pre_count++;
  for (;;) {
    if (first[at] != none_id) {
      at = first[at];
      pre[at] = pre_count++;
      continue;
    }
    for (;;) {
      post[at] = post_count++;
      if (at == root) return;
      if (after[at] != none_id) {
        at = after[at];
        pre[at] = pre_count++;
        break;
      }
      at = idom[at];
    }
  }
}

bool dominance::holds(uint32_t home, uint32_t b) const {
  if (b == home) return true;
  if (home >= pre.size() || b >= pre.size()) return false;
  if (pre[home] == none_id || pre[b] == none_id || post[b] == none_id) return false;
  return pre[home] <= pre[b] && post[b] <= post[home];
}

}  // namespace compiler::intermediate

