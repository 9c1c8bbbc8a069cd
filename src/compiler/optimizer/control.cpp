// Control-flow cleanup: up to eight rounds over the block graph, each folding
// branches whose outcome is known, merging blocks into their only
// predecessor, threading edges through blocks that only jump on and along
// values known on them (optimizer/threading.cpp), turning chains of equality
// tests of one value into a switch and small diamonds into selects. Blocks
// left without predecessors go with the next round's drop of unreached
// blocks.
#include <emmintrin.h>

#include <algorithm>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

namespace {

constexpr uint32_t most_rounds = 8;
// Equality tests of one value, and distinct cases, that make a switch.
constexpr uint32_t switch_tests = 4;
// What the arms of a diamond may cost, and the selects that may replace it.
constexpr uint32_t most_arm_cost = 4;
constexpr uint32_t most_selects = 4;

bool same_values(const ids& a, const ids& b) { return std::ranges::equal(a.view(), b.view()); }

// Takes an instruction that does not end its block out of the block's chain.
void unlink(code& body, uint32_t instruction) {
  uint32_t previous = body.before(instruction);
  uint32_t next = body.insts[instruction].next;
  if (previous == 0) {
    body.blocks[body.insts[instruction].block].first = next;
  } else {
    body.insts[previous].next = next;
  }
  body.insts[instruction].next = 0;
}

// Leaves the block empty and gone, entered by nothing.
void drop_block(code& body, uint32_t b) {
  block& dropped = body.blocks[b];
  dropped.first = 0;
  dropped.last = 0;
  dropped.gone = true;
  dropped.preds.clear();
  dropped.params.clear();
  body.forget_order();
}

// Takes blocks the entry no longer reaches out of a kept order that was
// right but for them, renumbering the rest. The blocks before the first one
// dropped keep their places and numbers, and are passed over.
void keep_order_less(code& body, std::span<const uint32_t> dropped) {
  uint32_t* number = body.kept_number.data();
  uint32_t* order = body.kept_order.data();
  const uint32_t ordered = static_cast<uint32_t>(body.kept_order.size());
  uint32_t count = ordered;
  for (uint32_t b : dropped) {
    count = std::min(count, number[b]);
    number[b] = none_id;
  }
  for (uint32_t k = count; k < ordered; ++k) {
    const uint32_t b = order[k];
    if (number[b] == none_id) continue;
    number[b] = count;
    order[count++] = b;
  }
  body.kept_order.resize(count);
  body.order_kept = true;
}

// The replacements of one run of merging, as a rewrite holds them, in a
// table each thread keeps for its runs: a run sets only the entries of the
// parameters it lists as replaced, and clears those when it is done, so the
// table is all 0 at the start of the next one. A rewrite's table would be
// taken and cleared up to the highest value replaced, for every run.
class merge_edit {
 public:
  merge_edit(size_t values, const scratch_vector<uint32_t>& replaced)
      : forward(kept_replacements(values)), listed(replaced) {}
  ~merge_edit() {
    for (uint32_t p : listed) {
      if (p < forward.size()) forward[p] = 0;
    }
  }
  merge_edit(const merge_edit&) = delete;
  merge_edit& operator=(const merge_edit&) = delete;

  // What `rewrite::replace` does; the caller lists `old_value` first.
  void replace(uint32_t old_value, uint32_t new_value) {
    if (old_value == new_value || resolve(new_value) == old_value) return;
    if (forward.size() <= old_value) forward.resize(size_t(old_value) + 1, 0);
    forward[old_value] = new_value;
    changed = true;
  }
  uint32_t resolve(uint32_t value) const { return chain_end(forward, value); }

  std::vector<uint32_t>& forward;
  bool changed = false;

 private:
  const scratch_vector<uint32_t>& listed;
};

// Reads every parameter merged away as the value its edge passed, wherever
// it is read: what applying the edit does, as it holds nothing else, but
// storing only the operands that change. `merged` holds every parameter the
// edit replaces.
void forward_merged(code& body, const merge_edit& edit, std::span<const uint32_t> merged) {
  const uint32_t* to = edit.forward.data();
  const size_t replaced = edit.forward.size();
  auto follow = [&](uint32_t& v) {
    if (v < replaced && to[v] != 0) v = edit.resolve(v);
  };
  uint32_t* operand = body.operands.data();
  const size_t operand_count = body.operands.size();
  size_t at = 0;
  // Most rounds merge away a few parameters, read by few operands, which
  // lie anywhere in the body: the operands are compared with those few
  // eight at once, and only an eight that holds one is followed.
  constexpr size_t most_compared = 4;
  if (merged.size() <= most_compared) {
    __m128i wanted[most_compared];
    const size_t count = merged.size();
    for (size_t k = 0; k < count; ++k) wanted[k] = _mm_set1_epi32(static_cast<int>(merged[k]));
    for (; at + 8 <= operand_count; at += 8) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(operand + at));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(operand + at + 4));
      __m128i hit = _mm_setzero_si128();
      for (size_t k = 0; k < count; ++k)
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi32(low, wanted[k]), _mm_cmpeq_epi32(high, wanted[k])));
      if (_mm_movemask_epi8(hit) == 0) continue;
      for (size_t i = 0; i < 8; ++i) follow(operand[at + i]);
    }
  }
  for (; at < operand_count; ++at) follow(operand[at]);
  // Most edges pass nothing.
  for (edge& e : body.edges) {
    const uint32_t count = e.args.size();
    if (count == 0) continue;
    uint32_t* args = e.args.data();
    for (uint32_t k = 0; k < count; ++k) follow(args[k]);
  }
  for (binding& bound : body.bindings) follow(bound.value);
}

bool is_comparison_kept_close(op kind) { return op_fuses(kind); }

// The scans below pass over every block in every round, and most blocks are
// passed over: each reads the tables through locals, taken once a call,
// which the edits between the blocks a step takes would otherwise have
// loaded again for every block.

// The first block from b on that ends in a branch of one operand, or with
// `switches` a switch of one; the block count when none does.
[[gnu::always_inline]] inline uint32_t next_test(const code& body, uint32_t b, bool switches) {
  const block* all = body.blocks.data();
  const inst* insts = body.insts.data();
  const uint32_t count = static_cast<uint32_t>(body.blocks.size());
  for (; b < count; ++b) {
    const uint32_t last = all[b].last;
    if (all[b].gone || last == 0) continue;
    const inst& test = insts[last];
    if (test.argc == 1 && (test.kind == op::branch || (switches && test.kind == op::switch_))) return b;
  }
  return count;
}

// The first block from b on that its only predecessor enters by the jump
// that ends that block, another one: what `merge_blocks` merges.
[[gnu::always_inline]] inline uint32_t next_merged(const code& body, uint32_t b) {
  const block* all = body.blocks.data();
  const inst* insts = body.insts.data();
  const edge* edges = body.edges.data();
  const uint32_t count = static_cast<uint32_t>(body.blocks.size());
  for (; b < count; ++b) {
    const block& here = all[b];
    if (here.gone || here.first == 0 || here.preds.size() != 1) continue;
    const uint32_t jump = edges[here.preds[0]].from;
    if (insts[jump].kind != op::jump) continue;
    const uint32_t p = insts[jump].block;
    if (p != b && !all[p].gone && all[p].last == jump) return b;
  }
  return count;
}

// The first block from q on that holds only a jump to another block: what
// `thread_jumps` weighs.
[[gnu::always_inline]] inline uint32_t next_lone_jump(const code& body, uint32_t q) {
  const block* all = body.blocks.data();
  const inst* insts = body.insts.data();
  const edge* edges = body.edges.data();
  const uint32_t count = static_cast<uint32_t>(body.blocks.size());
  for (; q < count; ++q) {
    const block& here = all[q];
    if (here.gone || here.first == 0 || here.first != here.last) continue;
    const inst& jump = insts[here.last];
    if (jump.kind == op::jump && edges[jump.aux].target != q) return q;
  }
  return count;
}

// What an instruction of a diamond's arm costs when moved before the
// branch: 0 for constants and addresses, 1 for cheap arithmetic that cannot
// fail, none_id for what must not run on the other path or costs more.
uint32_t arm_cost(const code& body, uint32_t i) {
  const inst& in = body.insts[i];
  switch (in.kind) {
    case op::cell:
    case op::global:
    case op::datum: return 0;
    case op::add:
    case op::sub:
    case op::mul:
    case op::band:
    case op::bor:
    case op::bxor:
    case op::eq:
    case op::ne:
    case op::lts:
    case op::ltu:
    case op::les:
    case op::leu:
    case op::eqsu:
    case op::ltsu:
    case op::lesu:
    case op::ltus:
    case op::leus:
    case op::fadd:
    case op::fsub:
    case op::fmul:
    case op::feq:
    case op::fne:
    case op::flt:
    case op::fle:
    case op::neg:
    case op::bnot:
    case op::lnot:
    case op::fneg:
    case op::itof:
    case op::fsingle:
    case op::wrap:
    case op::select: return 1;
    case op::shl:
    case op::shrs:
    case op::shru: return in.argc == 2 && body.word_constant(body.arg(i, 1)) ? 1 : none_id;
    default: return none_id;
  }
}

// The block an arm's jump enters, when the arm's shape lets it be hoisted:
// what `arm_join` then weighs the instructions of. Inlined: the scan asks
// it of both arms of nearly every branch.
[[gnu::always_inline]] inline uint32_t arm_target(const code& body, uint32_t a) {
  const block& arm = body.blocks[a];
  if (a == 0 || !arm.params.empty() || arm.last == 0 || body.insts[arm.last].kind != op::jump) return none_id;
  return body.edges[body.insts[arm.last].aux].target;
}

// Whether the arms a1 and a2 of a branch, whose jumps enter t1 and t2 as
// `arm_target` gives them, could make a diamond or a triangle. Most
// branches make neither, whatever their arms hold: the arms are weighed
// only when their jumps could make one.
bool may_join(uint32_t a1, uint32_t a2, uint32_t t1, uint32_t t2) {
  return (t1 != none_id && t1 == t2) || t1 == a2 || t2 == a1;
}

}  // namespace

bool code::clean_control() {
  bool settled = false;
  return clean_control(settled);
}

bool code::clean_control(bool& settled) {
  settled = false;
  uint32_t live = 0;
  for (const block& b : blocks) {
    if (!b.gone && ++live == 2) break;
  }
  if (live < 2) return false;

  // A step that changed nothing finds nothing again until the body changes,
  // so the round that ends the cleanup runs only the steps after the last
  // change: `clean` holds, per step, the count of changes when it last found
  // nothing. Merging finds nothing right after its own changes too: a merge
  // leaves every other block its predecessors, and every jump in a block
  // that ends in it.
  uint32_t changes = 0;
  uint32_t clean[6] = {none_id, none_id, none_id, none_id, none_id, none_id};
  // Folding asks finer: it finds a test of a constant, or a branch whose two
  // edges enter one block with the same arguments. Forming selects takes
  // every such branch, which is made by no step after it, so only the first
  // round finds one. A fold turns a branch into a jump and changes no value,
  // edge or test another branch is folded by; a merge makes a test constant
  // only where a parameter it replaced reads as a constant; threading jumps
  // moves edges and changes their arguments but no test; forming selects
  // adds values and turns branches into jumps but changes no test; and
  // dropping unreached blocks opens nothing for it.
  bool fold_constant = true;
  auto step = [&](uint32_t k, auto&& run) {
    if (clean[k] == changes) return false;
    const bool did = run();
    if (did) ++changes;
    if (!did || k == 1) clean[k] = changes;
    return did;
  };
  auto after = [&](bool did, bool constant) {
    fold_constant = fold_constant || (did && constant);
    return did;
  };
  bool changed = false, last_changed = false;
  for (uint32_t round = 0; round < most_rounds; ++round) {
    scratch_scope scope;
    bool now = false;
    if (round == 0 || fold_constant) {
      now = fold_branches();
      if (now) ++changes;
      fold_constant = false;
    }
    bool quiet = false;
    if (drop_unreached(quiet)) {
      // The steps read what the dropped blocks held only through the use
      // counts and through the predecessors of the blocks they entered,
      // which keep two or more: a step that found nothing before a quiet
      // drop finds nothing after it.
      ++changes;
      if (quiet) {
        for (uint32_t& at : clean) {
          if (at == changes - 1) at = changes;
        }
      }
    }
    bool constant = false;
    now |= after(step(1, [&] { return merge_blocks(constant); }), constant);
    auto counts = scratch_list<uint32_t>();
    now |= step(2, [&] { return thread_jumps(counts); });
    now |= after(step(3, [&] { return thread_known(counts); }), true);
    now |= after(step(4, [&] { return form_switches(); }), true);
    now |= step(5, [&] { return form_selects(); });
    last_changed = now;
    if (!now) break;
    changed = true;
  }
  if (last_changed) drop_unreached();

  const bool dropped = drop_lone_params();
  // A last round that found nothing, with no parameter dropped after it,
  // leaves a body on which every step finds nothing: the blocks it dropped
  // as unreached held nothing the steps before the drop could have taken,
  // and the steps after it ran on what is left. A lone parameter dropped
  // may make a branch known, so that run is not the last word.
  settled = !last_changed && !dropped;
  return changed || dropped;
}

// ---- Known branches ----

bool code::fold_branches() {
  bool changed = false;
  for (uint32_t b = next_test(*this, 0, true); b < blocks.size(); b = next_test(*this, b + 1, true)) {
    uint32_t last = blocks[b].last;
    op kind = insts[last].kind;
    uint32_t first = insts[last].aux;
    if (kind == op::branch) {
      if (auto k = word_constant(arg(last, 0))) {
        jump_only(last, *k != 0 ? first : first + 1);
        changed = true;
      } else if (edges[first].target == edges[first + 1].target &&
                 same_values(edges[first].args, edges[first + 1].args)) {
        jump_only(last, first);
        changed = true;
      }
    } else if (kind == op::switch_) {
      auto k = word_constant(arg(last, 0));
      uint32_t count = insts[last].edge_count();
      if (!k || count == 0) continue;
      uint32_t taken = first + count - 1;
      for (uint32_t e = first; e + 1 < first + count; ++e) {
        if (edges[e].case_ == *k) {
          taken = e;
          break;
        }
      }
      jump_only(last, taken);
      changed = true;
    }
  }
  return changed;
}

// ---- Merging ----

bool code::merge_blocks() {
  bool constant = false;
  return merge_blocks(constant);
}

bool code::merge_blocks(bool& constant) {
  constant = false;
  scratch_scope scope;
  // The parameters merged away, which only a merge that replaced one asks
  // again once the edit is whole.
  auto replaced = scratch_list<uint32_t>();
  merge_edit edit(origins.size(), replaced);
  // Per block merged away: the block it went into, and the instruction
  // after which its start now lies there.
  auto into = scratch_list<uint32_t>();
  auto start_after = scratch_list<uint32_t>();
  // A merged block came right after its only predecessor in the order, and
  // its successors are now that block's in the same order, so the order
  // stays what it was less the merged blocks.
  bool ordered = order_kept && kept_number.size() == blocks.size();
  // At most every block merges: the list takes its room at once, when the
  // first one does.
  uint32_t* merged = nullptr;
  uint32_t merged_count = 0;
  bool changed = false;
  for (uint32_t b = next_merged(*this, 1); b < blocks.size(); b = next_merged(*this, b + 1)) {
    uint32_t e = blocks[b].preds[0];
    uint32_t jump = edges[e].from;
    uint32_t p = insts[jump].block;

    const ids& params = blocks[b].params;
    const ids& args = edges[e].args;
    for (uint32_t k = 0; k < params.size() && k < args.size(); ++k) {
      if (args[k] == params[k]) continue;
      replaced.push_back(params[k]);
      edit.replace(params[k], args[k]);
    }
    uint32_t previous = before(jump);
    if (previous == 0) {
      blocks[p].first = blocks[b].first;
    } else {
      insts[previous].next = blocks[b].first;
    }
    blocks[p].last = blocks[b].last;
    uint32_t walked = 0;
    for (uint32_t i = blocks[b].first; i != 0 && walked < insts.size(); i = insts[i].next, ++walked) {
      insts[i].block = p;
    }
    if (!bindings.empty()) {
      if (into.empty()) {
        into.assign(blocks.size(), none_id);
        start_after.assign(blocks.size(), 0);
      }
      into[b] = p;
      start_after[b] = previous;
    }
    drop_block(*this, b);
    if (ordered) {
      if (merged == nullptr) merged = own_arena()->alloc_array<uint32_t>(blocks.size());
      merged[merged_count++] = b;
    }
    changed = true;
  }
  if (ordered && changed) keep_order_less(*this, {merged, merged_count});
  // A binding follows its block into the block it merged into, as often as
  // that one merged on; at a block's start it now holds after what came
  // before the jump.
  if (!into.empty()) {
    for (binding& bound : bindings) {
      for (uint32_t steps = 0; bound.block < into.size() && into[bound.block] != none_id && steps < blocks.size();
           ++steps) {
        if (bound.after == 0) bound.after = start_after[bound.block];
        bound.block = into[bound.block];
      }
    }
  }
  if (edit.changed) {
    for (uint32_t p : replaced) constant = constant || word_constant(edit.resolve(p));
    forward_merged(*this, edit, replaced);
  }
  return changed;
}

// ---- Blocks that only jump on ----

bool code::thread_jumps(scratch_vector<uint32_t>& counts) {
  // Every edge into a threaded block now goes where its jump went, which
  // the walk reached from there at once, so the order stays what it was less
  // the blocks threaded, which nothing enters now.
  bool ordered = order_kept && kept_number.size() == blocks.size();
  // At most every block is threaded: as with merging, the list takes its
  // room at once.
  uint32_t* threaded = nullptr;
  uint32_t threaded_count = 0;
  bool changed = false;
  for (uint32_t q = next_lone_jump(*this, 1); q < blocks.size(); q = next_lone_jump(*this, q + 1)) {
    const block& here = blocks[q];
    uint32_t jump = here.last;
    uint32_t out = insts[jump].aux;
    if (!here.params.empty()) {
      bool fresh = counts.empty();
      for (uint32_t p : here.params) fresh = fresh || p >= counts.size();
      if (fresh) counts = use_counts();
      if (!reads_params_only_leaving(q, counts)) continue;
    }
    ids entering = blocks[q].preds;
    for (uint32_t c : entering) {
      if (edge_source(c) == q) {
        ordered = false;
        continue;
      }
      send_on(c, q, out, counts);
      changed = true;
    }
    if (ordered) {
      if (threaded == nullptr) threaded = own_arena()->alloc_array<uint32_t>(blocks.size());
      threaded[threaded_count++] = q;
    }
  }
  if (ordered && changed) keep_order_less(*this, {threaded, threaded_count});
  return changed;
}

// ---- Switches ----

std::optional<test_step> code::test_of(uint32_t b) const {
  uint32_t last = blocks[b].last;
  if (last == 0 || insts[last].kind != op::branch || insts[last].argc != 1) return std::nullopt;
  uint32_t condition = arg(last, 0);
  if (!is_value(condition) || type_of(condition) != vt::word) return std::nullopt;
  uint32_t e = insts[last].aux;
  uint32_t d = defining(condition);
  if (d != 0 && (insts[d].kind == op::eq || insts[d].kind == op::ne) && insts[d].argc == 2) {
    test_step s;
    if (auto k = word_constant(arg(d, 1))) {
      s.subject = arg(d, 0);
      s.case_ = *k;
    } else if (auto k2 = word_constant(arg(d, 0))) {
      s.subject = arg(d, 1);
      s.case_ = *k2;
    } else {
      return std::nullopt;
    }
    bool equal = insts[d].kind == op::eq;
    s.hit = equal ? e : e + 1;
    s.rest = equal ? e + 1 : e;
    return s;
  }
  return test_step{condition, 0, e + 1, e};
}

bool code::chain_step(uint32_t n, uint32_t entered, std::span<const uint32_t> counts) const {
  const block& here = blocks[n];
  if (n == 0 || !here.params.empty() || here.preds.size() != 1 || here.preds[0] != entered) return false;
  uint32_t last = here.last;
  if (last == 0 || insts[last].kind != op::branch || insts[last].argc != 1) return false;
  uint32_t condition = arg(last, 0);
  uint32_t walked = 0;
  for (uint32_t i = here.first; i != last; i = insts[i].next) {
    if (i == 0 || ++walked > insts.size()) return false;
    const inst& in = insts[i];
    if (in.kind == op::iconst || in.kind == op::fconst) continue;
    if (in.count != 1 || in.result != condition) return false;
    if (!counts.empty() && (condition >= counts.size() || counts[condition] != 1)) return false;
  }
  return true;
}

uint32_t code::chain_length(uint32_t head, const test_step& first) const {
  uint32_t count = 1;
  test_step at = first;
  while (count < switch_tests) {
    uint32_t n = edges[at.rest].target;
    if (n == head || n == 0) break;
    auto next = test_of(n);
    if (!next || next->subject != first.subject || !chain_step(n, at.rest, {})) break;
    ++count;
    at = *next;
  }
  return count;
}

namespace {

// The subject `test_of` gives for the branch when the branch compares a
// word with a constant, else none_id: read straight off the tables, as the
// count of subjects asks it of every branch.
uint32_t compared_word(const code& body, uint32_t branch) {
  if (body.insts[branch].argc != 1) return none_id;
  const uint32_t condition = body.arg(branch, 0);
  const uint32_t d = body.defining(condition);
  if (d == 0 || (body.insts[d].kind != op::eq && body.insts[d].kind != op::ne) || body.insts[d].argc != 2 ||
      body.type_of(condition) != vt::word) {
    return none_id;
  }
  uint32_t subject;
  if (body.word_constant(body.arg(d, 1))) {
    subject = body.arg(d, 0);
  } else if (body.word_constant(body.arg(d, 0))) {
    subject = body.arg(d, 1);
  } else {
    return none_id;
  }
  return body.type_of(subject) == vt::word ? subject : none_id;
}

}  // namespace

bool code::form_switches() {
  scratch_scope scope;
  // A switch takes `switch_tests` distinct cases or more, a case a block
  // testing one subject. A branch on the subject itself tests it against 0
  // alone, so all of those blocks but one at most compare it with a
  // constant: a body without that many has none to form.
  constexpr uint32_t compared = switch_tests - 1;
  {
    // At most a subject a block: the list takes its room at once.
    const size_t block_count = blocks.size();
    uint32_t* subjects = own_arena()->alloc_array<uint32_t>(block_count == 0 ? 1 : block_count);
    size_t found = 0;
    for (uint32_t t = 0; t < block_count; ++t) {
      // Only a branch tests: the rest are passed over before `test_of`.
      const uint32_t last = blocks[t].last;
      if (blocks[t].gone || last == 0 || insts[last].kind != op::branch) continue;
      const uint32_t subject = compared_word(*this, last);
      if (subject != none_id) subjects[found++] = subject;
    }
    if (found < compared) return false;
    std::sort(subjects, subjects + found);
    bool enough = false;
    for (size_t k = 0; k + compared <= found && !enough; ++k) enough = subjects[k] == subjects[k + compared - 1];
    if (!enough) return false;
  }
  auto counts = scratch_list<uint32_t>();
  auto cases = scratch_list<uint64_t>();
  auto hits = scratch_list<uint32_t>();
  auto absorbed = scratch_list<uint32_t>();
  auto moved = scratch_list<uint32_t>();
  bool changed = false;
  for (uint32_t t = 0; t < blocks.size(); ++t) {
    if (blocks[t].gone) continue;
    auto head = test_of(t);
    if (!head || type_of(head->subject) != vt::word) continue;
    // A block inside a chain is taken with the chain's head.
    if (t != 0 && blocks[t].preds.size() == 1) {
      uint32_t p = blocks[t].preds[0];
      auto above = test_of(edge_source(p));
      if (above && above->subject == head->subject && above->rest == p) continue;
    }
    if (chain_length(t, *head) < switch_tests) continue;
    if (counts.empty()) counts = use_counts();

    cases.clear();
    hits.clear();
    absorbed.clear();
    test_step at = *head;
    for (uint32_t walked = 0;; ++walked) {
      if (std::find(cases.begin(), cases.end(), at.case_) == cases.end()) {
        cases.push_back(at.case_);
        hits.push_back(at.hit);
      }
      uint32_t n = edges[at.rest].target;
      if (walked >= blocks.size() || n == t || n == 0) break;
      auto next = test_of(n);
      if (!next || next->subject != head->subject || !chain_step(n, at.rest, counts)) break;
      absorbed.push_back(n);
      at = *next;
    }
    if (cases.size() < switch_tests) continue;

    uint32_t branch = blocks[t].last;
    uint32_t old = insts[branch].aux;
    uint32_t first = static_cast<uint32_t>(edges.size());
    for (size_t k = 0; k < cases.size(); ++k) {
      uint32_t e = add_edge(branch, edges[hits[k]].target);
      edges[e].case_ = cases[k];
      edges[e].args = edges[hits[k]].args;
    }
    uint32_t fallback = add_edge(branch, edges[at.rest].target);
    edges[fallback].args = edges[at.rest].args;
    drop_pred(old);
    drop_pred(old + 1);
    uint32_t subject[1] = {head->subject};
    become(branch, op::switch_, subject, first, cases.size() + 1);

    for (uint32_t n : absorbed) {
      moved.clear();
      uint32_t last = blocks[n].last;
      for (uint32_t i = blocks[n].first; i != last; i = insts[i].next) {
        if (insts[i].kind == op::iconst || insts[i].kind == op::fconst) moved.push_back(i);
      }
      for (uint32_t i : moved) link_before(i, branch);
      drop_pred(insts[last].aux);
      drop_pred(insts[last].aux + 1);
      drop_block(*this, n);
    }
    forget_order();
    changed = true;
  }
  return changed;
}

// ---- Selects ----

namespace {

// The block arm `a` jumps to, `target` as `arm_target` gives it, with the
// cost of its instructions in `count`; none_id for an arm that cannot be
// hoisted.
uint32_t arm_join(const code& body, uint32_t a, uint32_t target, uint32_t& count) {
  count = 0;
  if (target == none_id) return none_id;
  const block& arm = body.blocks[a];
  bool shared = arm.preds.size() != 1;
  uint32_t walked = 0;
  for (uint32_t i = arm.first; i != arm.last; i = body.insts[i].next) {
    if (i == 0 || ++walked > body.insts.size()) return none_id;
    op kind = body.insts[i].kind;
    if (kind == op::iconst || kind == op::fconst) continue;
    // An arm entered from elsewhere too is copied, so it may hold only
    // constants.
    if (shared) return none_id;
    uint32_t cost = arm_cost(body, i);
    if (cost == none_id) return none_id;
    count += cost;
  }
  return target;
}

}  // namespace

uint32_t code::selects_needed(uint32_t condition, std::span<const uint32_t> first,
                              std::span<const uint32_t> second) const {
  uint32_t needed = 0;
  size_t n = std::min(first.size(), second.size());
  for (size_t k = 0; k < n; ++k) {
    uint32_t a = first[k], b = second[k];
    if (a == b || (a == condition && is_zero(b))) continue;
    vt kind = type_of(a);
    if (kind == vt::v128 || kind == vt::v256 || kind == vt::v512) return none_id;
    ++needed;
  }
  return needed;
}

bool code::hoist_arms(uint32_t b, uint32_t t1, uint32_t t2) {
  uint32_t branch = blocks[b].last;
  uint32_t e1 = insts[branch].aux, e2 = e1 + 1;
  uint32_t a1 = edges[e1].target, a2 = edges[e2].target;
  if (a1 == a2 || !may_join(a1, a2, t1, t2)) return false;
  // An arm is weighed only for a join it could make: the other arm's weight
  // matters in a diamond only once the first arm may be hoisted.
  uint32_t n1 = 0, n2 = 0;
  const bool diamond = t1 != none_id && t1 == t2;
  const uint32_t j1 = diamond || t1 == a2 ? arm_join(*this, a1, t1, n1) : none_id;
  const uint32_t j2 = (diamond && j1 != none_id) || t2 == a1 ? arm_join(*this, a2, t2, n2) : none_id;
  uint32_t join = none_id, cost = 0;
  if (j1 != none_id && j1 == j2) {
    join = j1;
    cost = n1 + n2;
  } else if (j1 == a2) {
    join = a2;
    cost = n1;
  } else if (j2 == a1) {
    join = a1;
    cost = n2;
  }
  if (join == none_id || join == b || cost > most_arm_cost) return false;
  uint32_t reach1 = a1 == join ? e1 : insts[blocks[a1].last].aux;
  uint32_t reach2 = a2 == join ? e2 : insts[blocks[a2].last].aux;
  uint32_t needed = selects_needed(arg(branch, 0), edges[reach1].args.view(), edges[reach2].args.view());
  if (needed == none_id || needed > most_selects) return false;
  if (a1 != join) hoist_arm(a1, e1, branch, join);
  if (a2 != join) hoist_arm(a2, e2, branch, join);
  return true;
}

void code::hoist_arm(uint32_t arm, uint32_t entered, uint32_t place, uint32_t join) {
  uint32_t jump = blocks[arm].last;
  uint32_t out = insts[jump].aux;
  ids passed = edges[out].args;
  bool shared = blocks[arm].preds.size() != 1;
  for (uint32_t i = blocks[arm].first; i != jump && i != 0;) {
    uint32_t next = insts[i].next;
    if (!shared) {
      link_before(i, place);
    } else {
      const inst copied = insts[i];
      vt kinds[1] = {type_of(copied.result)};
      uint32_t fresh = detached(copied.kind, {}, kinds, 0, copied.imm, copied.at, site_of(i));
      link_before(fresh, place);
      for (uint32_t& v : passed) {
        if (v == copied.result) v = insts[fresh].result;
      }
    }
    i = next;
  }
  drop_pred(entered);
  edges[entered].target = join;
  edges[entered].args = std::move(passed);
  blocks[join].preds.append(entered);
  if (!shared) {
    drop_pred(out);
    drop_block(*this, arm);
  }
  forget_order();
}

bool code::form_select(uint32_t b) {
  uint32_t branch = blocks[b].last;
  uint32_t e1 = insts[branch].aux, e2 = e1 + 1;
  if (edges[e1].target != edges[e2].target) return false;
  uint32_t condition = arg(branch, 0);
  uint32_t needed = selects_needed(condition, edges[e1].args.view(), edges[e2].args.view());
  if (needed == none_id || needed > most_selects) return false;
  ids one = edges[e1].args, two = edges[e2].args, merged;
  uint32_t made = 0;
  for (uint32_t k = 0; k < one.size() && k < two.size(); ++k) {
    uint32_t a = one[k], c = two[k];
    if (a == c || (a == condition && is_zero(c))) {
      merged.append(a);
      continue;
    }
    uint32_t operand_list[3] = {condition, a, c};
    vt kinds[1] = {type_of(a)};
    uint32_t fresh = detached(op::select, operand_list, kinds, 0, 0, insts[branch].at, site_of(branch));
    link_before(fresh, branch);
    merged.append(insts[fresh].result);
    ++made;
  }
  edges[e1].args = std::move(merged);
  jump_only(branch, e1);
  if (made == 1) compare_late(b, condition);
  return true;
}

void code::compare_late(uint32_t b, uint32_t condition) {
  uint32_t c = defining(condition);
  if (c == 0 || insts[c].block != b || !is_comparison_kept_close(insts[c].kind)) return;
  uint32_t chosen = before(blocks[b].last);
  if (chosen == 0 || chosen == c) return;
  for (uint32_t i = insts[c].next; i != chosen; i = insts[i].next) {
    if (i == 0) return;
    for (read_walk r = reads_of(i); r.more();) {
      if (r.next() == condition) return;
    }
  }
  unlink(*this, c);
  link_before(c, chosen);
}

bool code::form_selects() {
  // A branch whose edges both enter one block becomes a jump along the
  // first: the walk from the entry takes the same blocks in the same order.
  // An arm hoisted and dropped was entered by the branch alone and left
  // only for the join, which the branch now enters in its place: the walk
  // takes the rest as before. So the order stays what it was less the arms
  // dropped, unless an arm entered from elsewhere too was copied, which
  // the walk may now take later.
  bool ordered = order_kept && kept_number.size() == blocks.size();
  // At most every block is dropped: as with merging, the list takes its
  // room at once.
  uint32_t* dropped = nullptr;
  uint32_t dropped_count = 0;
  bool changed = false;
  for (uint32_t b = next_test(*this, 0, false); b < blocks.size(); b = next_test(*this, b + 1, false)) {
    uint32_t last = blocks[b].last;
    const uint32_t a1 = edges[insts[last].aux].target, a2 = edges[insts[last].aux + 1].target;
    bool hoisted = false;
    if (a1 != a2) {
      // A branch into two blocks that cannot join is neither hoisted nor
      // made a select, nor is one whose arms stay where they are: its edges
      // still enter two blocks.
      const uint32_t t1 = arm_target(*this, a1), t2 = arm_target(*this, a2);
      if (!may_join(a1, a2, t1, t2)) continue;
      // Hoisting alone changes edges too, so it counts as a change itself.
      hoisted = hoist_arms(b, t1, t2);
      if (!hoisted) continue;
      const uint32_t join = edges[insts[last].aux].target;
      for (uint32_t a : {a1, a2}) {
        if (a == join || !ordered) continue;
        if (!blocks[a].gone) {
          ordered = false;
          continue;
        }
        if (dropped == nullptr) dropped = own_arena()->alloc_array<uint32_t>(blocks.size());
        dropped[dropped_count++] = a;
      }
    }
    if (form_select(b) || hoisted) changed = true;
  }
  if (ordered && changed) {
    if (dropped_count == 0) {
      order_kept = true;
    } else {
      keep_order_less(*this, {dropped, dropped_count});
    }
  }
  return changed;
}

}  // namespace compiler::intermediate
