// Threading over known values: a block that ends in a branch or switch whose
// outcome is decided by values that are constants along some entering edge
// has that edge sent straight to the block the test would choose. Values of
// the bypassed block that later blocks read reach them through new block
// parameters. Only blocks of at most 16 pure instructions before their test
// are decided, each by a short walk that keeps its facts in a small list.
#include <algorithm>
#include <optional>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/folds.h"

namespace compiler::intermediate {

namespace {

using optimizer::fold_unary;
using optimizer::fold_word;
using optimizer::wrap_word;

// Pure instructions a decided block may hold before its test.
constexpr uint32_t most_before_test = 16;

constexpr bool in_kinds(op kind, op first, op last) {
  return static_cast<uint8_t>(kind) >= static_cast<uint8_t>(first) &&
         static_cast<uint8_t>(kind) <= static_cast<uint8_t>(last);
}

// `code::word_constant`, inlined: the scan and the walks ask it for
// nearly every operand they meet.
[[gnu::always_inline]] inline std::optional<uint64_t> constant_of(const code& body, uint32_t v) {
  if (!body.is_value(v)) return std::nullopt;
  const origin& o = body.origins[v];
  if (o.param) return std::nullopt;
  const inst& made = body.insts[o.from];
  if (made.kind != op::iconst) return std::nullopt;
  return made.imm;
}

// The word the edge `entered` hands a parameter of block b; none for a
// parameter of another block.
[[gnu::always_inline]] inline std::optional<uint64_t> entered_word(const code& body, const origin& o, uint32_t b,
                                                                   uint32_t entered) {
  if (o.from != b) return std::nullopt;
  const ids& args = body.edges[entered].args;
  return o.index < args.size() ? constant_of(body, args[o.index]) : std::nullopt;
}

// `code::known_along`, inlined into the folds of a block's instructions,
// which ask it for every operand.
[[gnu::always_inline]] inline std::optional<uint64_t> word_along(const code& body, uint32_t b, uint32_t entered,
                                                                 uint32_t v, std::span<const known_word> known) {
  if (!body.is_value(v)) return std::nullopt;
  const origin& o = body.origins[v];
  if (o.param) return entered_word(body, o, b, entered);
  if (body.insts[o.from].block == b) {
    for (const known_word& k : known) {
      if (k.value == v) return k.bits;
    }
    return std::nullopt;
  }
  return constant_of(body, v);
}

// The operations of one operand whose word `fold_unary` gives.
constexpr bool folds_one(op kind) {
  switch (kind) {
    case op::neg:
    case op::bnot:
    case op::lnot:
    case op::ones:
    case op::clz:
    case op::ctz:
    case op::bswap: return true;
    default: return false;
  }
}

// The word instruction i gives, its operands' words as `word` gives them.
template <class Word>
[[gnu::always_inline]] inline std::optional<uint64_t> fold_with(const code& body, uint32_t i, Word&& word) {
  const inst& in = body.insts[i];
  if (in.count != 1 || body.type_of(in.result) != vt::word) return std::nullopt;
  if (in.kind == op::iconst) return in.imm;
  if (in.argc == 0) return std::nullopt;
  auto x = word(body.arg(i, 0));
  if (!x) return std::nullopt;
  if (in.kind == op::select) {
    if (in.argc != 3) return std::nullopt;
    return word(body.arg(i, *x != 0 ? 1 : 2));
  }
  if (in_kinds(in.kind, op::add, op::leus)) {
    if (in.argc != 2) return std::nullopt;
    auto y = word(body.arg(i, 1));
    if (!y) return std::nullopt;
    return fold_word(in.kind, *x, *y);
  }
  if (in.kind == op::wrap) return in.aux >= 64 ? *x : wrap_word(*x, in.aux, in.imm != 0);
  if (folds_one(in.kind)) return fold_unary(in.kind, *x);
  return std::nullopt;
}

// The word an instruction of the block gives when it is entered along the
// edge, from what is known before it.
std::optional<uint64_t> fold_along(const code& body, uint32_t b, uint32_t entered, uint32_t i,
                                   std::span<const known_word> known) {
  return fold_with(body, i, [&](uint32_t v) { return word_along(body, b, entered, v, known); });
}

// The edge of the test that the word x takes it along.
uint32_t leaving_by(const code& body, const inst& test, uint64_t x) {
  if (test.kind == op::branch) return x != 0 ? test.aux : test.aux + 1;
  if (test.kind != op::switch_) return none_id;
  uint32_t count = test.edge_count();
  if (count == 0) return none_id;
  for (uint32_t e = test.aux; e + 1 < test.aux + count; ++e) {
    if (body.edges[e].case_ == x) return e;
  }
  return test.aux + count - 1;
}

// Whether no edge into block b can make the value known to `word_along`:
// a value of another block that is no constant. Inlined: the scan asks it
// for the operands of nearly every test it meets.
[[gnu::always_inline]] inline bool never_known(const code& body, uint32_t b, uint32_t v) {
  if (!body.is_value(v)) return true;
  const origin& o = body.origins[v];
  if (o.param) return o.from != b;
  return body.insts[o.from].block != b && !constant_of(body, v);
}

// Whether `fold_along` could know the word of instruction i of block b
// along some edge, judged by its operands from elsewhere alone.
bool may_fold(const code& body, uint32_t b, uint32_t i) {
  const inst& in = body.insts[i];
  if (in.count != 1 || body.type_of(in.result) != vt::word) return false;
  if (in.kind == op::iconst) return true;
  if (in.argc == 0 || never_known(body, b, body.arg(i, 0))) return false;
  if (in.kind == op::select) return in.argc == 3;
  if (in_kinds(in.kind, op::add, op::leus)) return in.argc == 2 && !never_known(body, b, body.arg(i, 1));
  return in.kind == op::wrap || folds_one(in.kind);
}

// The words of a decided block's values along one entering edge, each
// folded when its test first asks for it: most of a block's instructions
// play no part in its test, and every edge into every block the scan stops
// at is asked the way it takes.
struct test_along {
  test_along(const code& c, uint32_t block, uint32_t edge) : body(c), b(block), entered(edge) {}

  struct folded {
    uint32_t value;
    bool known;
    uint64_t bits;
  };
  const code& body;
  uint32_t b, entered;
  // Left unset: only the first `count` are read.
  folded seen[most_before_test];
  uint32_t count = 0;
  bool full = false;  // more values of the block were asked than a decided one holds

  // A parameter or a value of elsewhere is read at once: a fold asks this
  // for every operand, and few are values of the block.
  [[gnu::always_inline]] std::optional<uint64_t> word(uint32_t v) {
    if (!body.is_value(v)) return std::nullopt;
    const origin& o = body.origins[v];
    if (o.param) return entered_word(body, o, b, entered);
    const inst& in = body.insts[o.from];
    if (in.block != b) return in.kind == op::iconst ? std::optional<uint64_t>(in.imm) : std::nullopt;
    return own_word(v, o.from);
  }
  // The word of the tested value, asked first, when nothing is listed yet:
  // folded in place, as most tests read only values of elsewhere.
  [[gnu::always_inline]] std::optional<uint64_t> tested(uint32_t v) {
    if (!body.is_value(v)) return std::nullopt;
    const origin& o = body.origins[v];
    if (o.param || body.insts[o.from].block != b) return word(v);
    count = 1;
    seen[0] = {v, false, 0};
    return fold_with(body, o.from, *this);
  }
  // What `fold_with` asks for each operand.
  [[gnu::always_inline]] std::optional<uint64_t> operator()(uint32_t v) { return word(v); }

  // The word of value v of the block, made by its instruction i.
  [[gnu::noinline]] std::optional<uint64_t> own_word(uint32_t v, uint32_t i) {
    for (uint32_t k = 0; k < count; ++k) {
      if (seen[k].value == v) return seen[k].known ? std::optional<uint64_t>(seen[k].bits) : std::nullopt;
    }
    if (count == most_before_test) {
      full = true;
      return std::nullopt;
    }
    // Unknown while it is folded, as a value not made yet is to the walk.
    const uint32_t at = count++;
    seen[at] = {v, false, 0};
    auto w = fold_with(body, i, *this);
    if (w) seen[at] = {v, true, *w};
    return w;
  }
};

// The edge `code::known_way` finds, without the words it leaves in `known`,
// which it fills only for a block holding more than a decided one.
[[gnu::always_inline]] inline uint32_t test_way(const code& body, uint32_t b, uint32_t entered, scratch_vector<known_word>& known) {
  const uint32_t last = body.blocks[b].last;
  if (last == 0 || body.insts[last].argc == 0) return none_id;
  test_along along(body, b, entered);
  auto x = along.tested(body.arg(last, 0));
  if (along.full) return body.known_way(b, entered, known);
  return x ? leaving_by(body, body.insts[last], *x) : none_id;
}

// What the walk of a decided block's test reads first along every edge:
// each fold reads its first operand before anything else, so the chain of
// first operands from the tested value ends where the walk first needs a
// word. A test whose chain ends at a word no edge makes known is decided
// along none; one whose chain ends at a parameter of the block is decided
// only along edges that hand that parameter a constant.
struct first_read {
  bool never = false;
  uint32_t param = none_id;  // the parameter's index, when the chain ends at one
};

first_read first_read_of(const code& body, uint32_t b) {
  uint32_t v = body.arg(body.blocks[b].last, 0);
  for (uint32_t step = 0; step <= most_before_test; ++step) {
    if (!body.is_value(v)) return {true};
    const origin& o = body.origins[v];
    if (o.param) return o.from == b ? first_read{false, o.index} : first_read{true};
    const inst& in = body.insts[o.from];
    if (in.block != b) return {!constant_of(body, v)};
    if (in.count != 1 || body.type_of(in.result) != vt::word) return {true};
    if (in.kind == op::iconst) return {};
    if (in.argc == 0) return {true};
    v = body.arg(o.from, 0);
  }
  // A chain longer than the block: the walk itself judges it.
  return {};
}

struct way {
  uint32_t entered;  // the edge into the block
  uint32_t leaving;  // the edge of the block's test it would take
};

struct outside_read {
  uint32_t child;  // a child of the block in the dominator tree
  uint32_t value;  // a value of the block read in the child's subtree
};

// What threading needs only at blocks a way was found for: most bodies
// have none, and are spared making these lists.
struct rewiring {
  // A constructor of its own: made by value, the tree and the numbers would
  // be cleared word by word before their lists are set.
  rewiring() {}

  dom_tree tree;
  scratch_vector<way> kept = scratch_list<way>();
  scratch_vector<outside_read> reads = scratch_list<outside_read>();
  scratch_vector<uint32_t> region = scratch_list<uint32_t>();
  scratch_vector<uint32_t> entering = scratch_list<uint32_t>();
  // Stamps: per value, the round of the child that recorded it; per block,
  // the round of the region it belongs to.
  scratch_vector<uint32_t> value_seen = scratch_list<uint32_t>();
  scratch_vector<uint32_t> in_region = scratch_list<uint32_t>();
  uint32_t value_round = 0, region_round = 0;
  // The tree's numbers, made by `refresh`, answer dominance at once.
  dominance numbers;
};

// What one run of threading keeps between blocks; the lists are emptied
// and filled again for each block.
struct threader {
  threader(code& b, scratch_vector<uint32_t>& c) : body(b), counts(c) {}

  code& body;
  scratch_vector<uint32_t>& counts;
  scratch_vector<known_word> known = scratch_list<known_word>();
  scratch_vector<way> ways = scratch_list<way>();
  scratch_vector<uint32_t> stack = scratch_list<uint32_t>();
  // Per block, the round of the loop it belongs to.
  scratch_vector<uint32_t> in_loop = scratch_list<uint32_t>();
  uint32_t loop_round = 0;
  std::optional<rewiring> late;

  rewiring& rewire() {
    if (!late) late.emplace();
    return *late;
  }
  // The tree is made again when the body changed.
  void edited() {
    if (late) late->tree.stale = true;
  }
  // The tree made again when stale, with its numbers.
  void refresh();
  bool holds(uint32_t home, uint32_t block) const { return late->numbers.holds(home, block); }

  // Out of line: the walks of every block are inlined into the pass, this one
  // is met only at blocks a way was found for.
  [[gnu::noinline]] bool entries_refused(uint32_t b);
  bool loop_refused(uint32_t b);
  bool alone(uint32_t b);
  bool through(uint32_t b);
  bool reads_beyond(uint32_t b);
  void loop_of(uint32_t b);
  void replace_within(uint32_t root, uint32_t value, uint32_t fresh);
  // Use counts that cover every parameter of the block.
  void count_for(uint32_t b) {
    bool fresh = counts.empty();
    for (uint32_t p : body.blocks[b].params) fresh = fresh || p >= counts.size();
    if (fresh) counts = body.use_counts();
  }
  void use(uint32_t v, int delta) {
    if (v < counts.size()) counts[v] += static_cast<uint32_t>(delta);
  }
};

void threader::refresh() {
  rewiring& lists = rewire();
  if (!lists.tree.stale) return;
  const dom_tree& tree = lists.tree;
  lists.tree.refresh(body);
  lists.numbers.renumber(tree.order.empty() ? none_id : tree.order[0], tree.idom, tree.first, tree.after);
}

// The first block from b on that ends in a branch or switch of a value its
// own block makes after at most 16 pure instructions, a value some edge may
// make known; the block count when none does. Most blocks are passed over
// here, in a loop kept apart so that the tables stay in registers.
[[gnu::noinline]] uint32_t next_decided(const code& body, uint32_t b) {
  const block* blocks = body.blocks.data();
  const inst* insts = body.insts.data();
  const uint32_t count = static_cast<uint32_t>(body.blocks.size());
  for (; b < count; ++b) {
    const block& here = blocks[b];
    const uint32_t last = here.last;
    if (here.gone || last == 0) continue;
    const inst& test = insts[last];
    if ((test.kind != op::branch && test.kind != op::switch_) || test.argc == 0) continue;
    uint32_t tested = body.arg(last, 0);
    if (!body.is_value(tested) || body.home_of(tested) != b) continue;
    // A test its own block makes of a value no edge makes known is decided
    // along none: `known_way` would find no way for any edge. This is asked
    // before the walk, which costs more.
    const origin& o = body.origins[tested];
    if (!o.param && !may_fold(body, b, o.from)) continue;
    uint32_t n = 0;
    bool pure = true;
    for (uint32_t i = here.first; pure && i != last; i = insts[i].next) {
      pure = i != 0 && ++n <= most_before_test && insts[i].count == 1 && op_pure(insts[i].kind);
    }
    if (pure) return b;
  }
  return count;
}

// Whether the kept order alone shows that every way found is refused, as
// the walk below would after making the dominator tree: `through` finds no
// way to take then. A block the entry does not reach takes none. Otherwise
// each way must enter from a block before this one in the order, which the
// block cannot dominate, and lead into a block that reaches one of the
// block's other entering blocks without passing it, where the entry never
// does: the block dominates every block of that walk, so its entering
// block there closes a loop the way's target lies in.
bool threader::entries_refused(uint32_t b) {
  if (!body.order_kept || body.kept_number.size() != body.blocks.size()) return false;
  const uint32_t* number = body.kept_number.data();
  const uint32_t at = number[b];
  if (at == none_id) return true;
  // An unreached block is numbered none_id, which no number reaches.
  auto before = [&](uint32_t x) { return number[x] == none_id || number[x] < at; };
  const inst* insts = body.insts.data();
  const edge* edges = body.edges.data();
  auto source = [&](uint32_t e) { return insts[edges[e].from].block; };
  for (const way& w : ways) {
    if (!before(source(w.entered))) return false;
  }
  // The blocks of most loops hold in a short list, searched in place of a
  // table as long as the function's; each block is listed as it is first
  // met, and the list is its own stack.
  constexpr uint32_t most_listed = 16;
  uint32_t listed[most_listed];
  uint32_t count = 0, walked = 0;
  // A bit per block number modulo 64 passes over the search for most blocks
  // not listed yet.
  uint64_t bits = 0;
  auto met = [&](uint32_t x) {
    if (x == b) return true;
    if ((bits >> (x & 63) & 1) == 0) return false;
    for (uint32_t k = 0; k < count; ++k) {
      if (listed[k] == x) return true;
    }
    return false;
  };
  // False when the walk reaches the entry, or more blocks than the list holds.
  auto meet = [&](uint32_t x) {
    if (met(x)) return true;
    if (x == 0 || count == most_listed) return false;
    listed[count++] = x;
    bits |= uint64_t(1) << (x & 63);
    return true;
  };
  bool whole = true;
  for (uint32_t e : body.blocks[b].preds) {
    uint32_t x = source(e);
    if (!before(x) && !(whole = meet(x))) break;
  }
  for (; whole && walked < count; ++walked) {
    for (uint32_t e : body.blocks[listed[walked]].preds) {
      if (!(whole = meet(source(e)))) break;
    }
  }
  if (whole) {
    for (const way& w : ways) {
      uint32_t target = edges[w.leaving].target;
      if (target == b || !met(target)) return false;
    }
    return true;
  }
  if (count < most_listed) return false;
  return loop_refused(b);
}

// The same walk with a table of marks, for a loop longer than the list.
bool threader::loop_refused(uint32_t b) {
  const std::vector<uint32_t>& number = body.kept_number;
  auto before = [&](uint32_t x) { return number[x] == none_id || number[x] < number[b]; };
  ++loop_round;
  if (in_loop.size() < body.blocks.size()) in_loop.resize(body.blocks.size());
  in_loop[b] = loop_round;
  stack.clear();
  for (uint32_t e : body.blocks[b].preds) {
    uint32_t x = body.edge_source(e);
    if (!before(x)) stack.push_back(x);
  }
  while (!stack.empty()) {
    uint32_t x = stack.back();
    stack.pop_back();
    if (in_loop[x] == loop_round) continue;
    if (x == 0) return false;
    in_loop[x] = loop_round;
    for (uint32_t e : body.blocks[x].preds) stack.push_back(body.edge_source(e));
  }
  for (const way& w : ways) {
    uint32_t target = body.edges[w.leaving].target;
    if (target == b || in_loop[target] != loop_round) return false;
  }
  return true;
}

bool threader::alone(uint32_t b) {
  bool changed = false;
  // The list is copied: sending an edge on drops it from the block's.
  scratch_vector<uint32_t>& entering = rewire().entering;
  entering.assign(body.blocks[b].preds.begin(), body.blocks[b].preds.end());
  for (uint32_t p : entering) {
    if (body.edge_source(p) == b) continue;
    uint32_t taken = body.known_way(b, p, known);
    if (taken == none_id || body.edges[taken].target == b) continue;
    body.send_on(p, b, taken, counts);
    changed = true;
  }
  return changed;
}

// The values of the block read below it, by child of the block in the
// dominator tree; false when a child entered from elsewhere too reads one.
bool threader::reads_beyond(uint32_t b) {
  rewiring& lists = *late;
  lists.reads.clear();
  if (lists.value_seen.size() < body.origins.size()) lists.value_seen.resize(body.origins.size());
  for (uint32_t c = lists.tree.first[b]; c != none_id; c = lists.tree.after[c]) {
    const ids& preds = body.blocks[c].preds;
    bool lone = preds.size() == 1 && body.edge_source(preds[0]) == b;
    ++lists.value_round;
    lists.tree.region(c, lists.region);
    for (uint32_t x : lists.region) {
      uint32_t walked = 0;
      for (uint32_t i = body.blocks[x].first; i != 0 && walked < body.insts.size(); i = body.insts[i].next, ++walked) {
        for (read_walk r = body.reads_of(i); r.more();) {
          uint32_t v = r.next();
          if (!body.is_value(v) || body.home_of(v) != b) continue;
          if (!lone) return false;
          if (lists.value_seen[v] == lists.value_round) continue;
          lists.value_seen[v] = lists.value_round;
          lists.reads.push_back({c, v});
        }
      }
    }
  }
  return true;
}

void threader::loop_of(uint32_t b) {
  ++loop_round;
  if (in_loop.size() < body.blocks.size()) in_loop.resize(body.blocks.size());
  in_loop[b] = loop_round;
  stack.clear();
  for (uint32_t e : body.blocks[b].preds) stack.push_back(body.edge_source(e));
  while (!stack.empty()) {
    uint32_t x = stack.back();
    stack.pop_back();
    if (in_loop[x] == loop_round || !holds(b, x)) continue;
    in_loop[x] = loop_round;
    for (uint32_t e : body.blocks[x].preds) stack.push_back(body.edge_source(e));
  }
}

void threader::replace_within(uint32_t root, uint32_t value, uint32_t fresh) {
  rewiring& lists = *late;
  lists.tree.region(root, lists.region);
  ++lists.region_round;
  if (lists.in_region.size() < body.blocks.size()) lists.in_region.resize(body.blocks.size());
  for (uint32_t x : lists.region) {
    lists.in_region[x] = lists.region_round;
    uint32_t walked = 0;
    for (uint32_t i = body.blocks[x].first; i != 0 && walked < body.insts.size(); i = body.insts[i].next, ++walked) {
      const inst& in = body.insts[i];
      for (uint32_t k = 0; k < in.argc; ++k) {
        uint32_t& v = body.operands[in.args + k];
        if (v != value) continue;
        v = fresh;
        use(value, -1);
        use(fresh, 1);
      }
      auto [first, end] = body.edges_of(i);
      for (uint32_t e = first; e < end; ++e) {
        for (uint32_t& a : body.edges[e].args) {
          if (a != value) continue;
          a = fresh;
          use(value, -1);
          use(fresh, 1);
        }
      }
    }
  }
  for (binding& bound : body.bindings) {
    if (bound.value == value && bound.block < lists.in_region.size() && lists.in_region[bound.block] == lists.region_round) {
      bound.value = fresh;
    }
  }
}

bool threader::through(uint32_t b) {
  // The ways a known test takes.
  ways.clear();
  // Most edges hand the test no constant where it first needs one: they
  // are passed over before the walk, which costs more.
  const first_read first = first_read_of(body, b);
  if (first.never) return false;
  // Nothing is edited until the ways are found: the list is read in place.
  for (uint32_t p : body.blocks[b].preds) {
    if (body.edge_source(p) == b) continue;
    if (first.param != none_id) {
      const ids& args = body.edges[p].args;
      if (first.param >= args.size() || !constant_of(body, args[first.param])) continue;
    }
    uint32_t taken = test_way(body, b, p, known);
    if (taken != none_id && body.edges[taken].target != b) ways.push_back({p, taken});
  }
  if (ways.empty()) return false;
  if (entries_refused(b)) return false;

  refresh();
  scratch_vector<way>& kept = late->kept;
  const scratch_vector<outside_read>& reads = late->reads;
  // Below a block the entry does not reach, dominance says nothing.
  if (late->tree.number[b] == none_id) return false;

  bool looped = false;
  for (uint32_t e : body.blocks[b].preds) {
    if (holds(b, body.edge_source(e))) looped = true;
  }
  if (looped) loop_of(b);

  // The ways whose own arguments map go first: the walk below the block
  // is long, and most ways fail before it matters.
  kept.clear();
  for (const way& w : ways) {
    uint32_t target = body.edges[w.leaving].target;
    bool from_inside = holds(b, body.edge_source(w.entered));
    // An edge from outside the loop must not enter its body.
    if (looped && in_loop[target] == loop_round && !from_inside) continue;
    body.known_way(b, w.entered, known);
    bool maps = true;
    for (uint32_t a : body.edges[w.leaving].args) maps = maps && body.maps_along(b, w.entered, a, known);
    if (maps) kept.push_back(w);
  }
  if (kept.empty()) return false;
  if (!reads_beyond(b)) return false;

  auto unmapped = [&](const way& w) {
    uint32_t target = body.edges[w.leaving].target;
    body.known_way(b, w.entered, known);
    for (const outside_read& r : reads) {
      if (r.child == target && !body.maps_along(b, w.entered, r.value, known)) return true;
    }
    return false;
  };
  kept.erase(std::remove_if(kept.begin(), kept.end(), unmapped), kept.end());
  if (kept.empty()) return false;

  // The values read below a kept target reach it through its entering
  // edge: a constant is made again there, anything else is passed.
  for (const outside_read& r : reads) {
    bool targeted = std::any_of(kept.begin(), kept.end(),
                                [&](const way& w) { return body.edges[w.leaving].target == r.child; });
    if (!targeted) continue;
    uint32_t fresh;
    uint32_t d = body.defining(r.value);
    if (d != 0 && (body.insts[d].kind == op::iconst || body.insts[d].kind == op::fconst)) {
      const inst made = body.insts[d];
      vt kinds[1] = {body.type_of(r.value)};
      uint32_t copy = body.detached(made.kind, {}, kinds, 0, made.imm, made.at, body.site_of(d));
      body.put_first(r.child, copy);
      fresh = body.insts[copy].result;
    } else {
      fresh = body.add_param(r.child, body.type_of(r.value));
      uint32_t into = body.blocks[r.child].preds[0];
      body.edges[into].args.append(r.value);
      use(r.value, 1);
    }
    replace_within(r.child, r.value, fresh);
  }

  for (const way& w : kept) {
    body.known_way(b, w.entered, known);
    ids passed;
    for (uint32_t a : body.edges[w.leaving].args) passed.append(body.mapped_along(b, w.entered, a, known));
    for (uint32_t a : body.edges[w.entered].args) use(a, -1);
    for (uint32_t a : passed) use(a, 1);
    uint32_t target = body.edges[w.leaving].target;
    body.drop_pred(w.entered);
    body.edges[w.entered].target = target;
    body.edges[w.entered].args = std::move(passed);
    body.blocks[target].preds.append(w.entered);
  }
  return true;
}

}  // namespace

void dom_tree::refresh(code& body) {
  if (!stale) return;
  stale = false;
  // The dominators keep the order first.
  idom = body.kept_dominators();
  order = body.kept_order;
  number = body.kept_number;
  const size_t n = body.blocks.size();
  size_list(first, n);
  size_list(after, n);
  // The lists are read through pointers taken once: their stores would
  // otherwise have every pointer loaded again for the next block.
  const uint32_t* walk = order.data();
  const uint32_t* parents = idom.data();
  uint32_t* firsts = first.data();
  uint32_t* afters = after.data();
  // No block has a child or a later sibling until the walk below.
  for (size_t b = 0; b < n; ++b) firsts[b] = afters[b] = none_id;
  for (size_t k = order.size(); k-- > 1;) {
    const uint32_t b = walk[k], parent = parents[b];
    if (parent >= n) continue;
    afters[b] = firsts[parent];
    firsts[parent] = b;
  }
}

void dom_tree::region(uint32_t root, scratch_vector<uint32_t>& list) const {
  list.clear();
  list.push_back(root);
  for (size_t k = 0; k < list.size(); ++k) {
    uint32_t at = list[k];
    if (at >= first.size()) continue;
    for (uint32_t c = first[at]; c != none_id; c = after[c]) list.push_back(c);
  }
}

bool code::reads_params_only_leaving(uint32_t b, std::span<const uint32_t> counts) const {
  const block& here = blocks[b];
  if (here.last == 0) return false;
  for (uint32_t p : here.params) {
    uint32_t reads = 0;
    for (read_walk r = reads_of(here.last); r.more();) {
      if (r.next() == p) ++reads;
    }
    if (p >= counts.size() || counts[p] != reads) return false;
  }
  return true;
}

void code::send_on(uint32_t entered, uint32_t b, uint32_t leaving, std::span<uint32_t> counts) {
  ids passed;
  const ids& given = edges[entered].args;
  for (uint32_t a : edges[leaving].args) {
    const origin& o = origins[a];
    if (o.param && o.from == b && o.index < given.size()) a = given[o.index];
    passed.append(a);
  }
  if (!counts.empty()) {
    for (uint32_t a : given) {
      if (a < counts.size()) --counts[a];
    }
    for (uint32_t a : passed) {
      if (a < counts.size()) ++counts[a];
    }
  }
  uint32_t target = edges[leaving].target;
  drop_pred(entered);
  edges[entered].target = target;
  edges[entered].args = std::move(passed);
  blocks[target].preds.append(entered);
}

std::optional<uint64_t> code::known_along(uint32_t b, uint32_t entered, uint32_t v,
                                          std::span<const known_word> known) const {
  return word_along(*this, b, entered, v, known);
}

uint32_t code::known_way(uint32_t b, uint32_t entered, scratch_vector<known_word>& known) const {
  known.clear();
  uint32_t last = blocks[b].last;
  if (last == 0 || insts[last].argc == 0) return none_id;
  uint32_t walked = 0;
  for (uint32_t i = blocks[b].first; i != last && i != 0 && walked < insts.size(); i = insts[i].next, ++walked) {
    if (auto w = fold_along(*this, b, entered, i, known)) known.push_back({insts[i].result, *w});
  }
  auto x = word_along(*this, b, entered, arg(last, 0), known);
  if (!x) return none_id;
  return leaving_by(*this, insts[last], *x);
}

namespace {

// Selects in one block of at most 16 instructions before its test chain
// back at most that far.
constexpr uint32_t most_select_steps = most_before_test + 1;

}  // namespace

bool code::maps_along(uint32_t b, uint32_t entered, uint32_t v, std::span<const known_word> known) const {
  for (uint32_t step = 0; step <= most_select_steps; ++step) {
    if (!is_value(v)) return false;
    const origin& o = origins[v];
    if (o.param) return true;
    const inst& in = insts[o.from];
    if (in.block != b) return true;
    if (in.kind == op::iconst || in.kind == op::fconst) return true;
    if (known_along(b, entered, v, known)) return true;
    if (in.kind != op::select || in.argc != 3) return false;
    auto c = known_along(b, entered, arg(o.from, 0), known);
    if (!c) return false;
    v = arg(o.from, *c != 0 ? 1 : 2);
  }
  return false;
}

uint32_t code::mapped_along(uint32_t b, uint32_t entered, uint32_t v, std::span<const known_word> known) {
  for (uint32_t step = 0; step <= most_select_steps; ++step) {
    if (!is_value(v)) return v;
    const origin o = origins[v];
    if (o.param) {
      const ids& args = edges[entered].args;
      return o.from == b && o.index < args.size() ? args[o.index] : v;
    }
    const inst in = insts[o.from];
    if (in.block != b) return v;
    if (in.kind == op::fconst) return real_value(in.imm);
    if (auto w = known_along(b, entered, v, known)) return word_value(*w);
    if (in.kind != op::select || in.argc != 3) return v;
    auto c = known_along(b, entered, arg(o.from, 0), known);
    if (!c) return v;
    v = arg(o.from, *c != 0 ? 1 : 2);
  }
  return v;
}

bool code::thread_known(scratch_vector<uint32_t>& counts) {
  if (blocks.size() < 2) return false;
  threader t{*this, counts};
  bool changed = false;
  for (uint32_t b = next_decided(*this, 1); b < blocks.size(); b = next_decided(*this, b + 1)) {
    const block& here = blocks[b];
    bool did = false;
    bool handled = false;
    if (here.first == here.last && origins[arg(here.last, 0)].param) {
      t.count_for(b);
      if (reads_params_only_leaving(b, counts)) {
        did = t.alone(b);
        handled = true;
      }
    }
    if (!handled) did = t.through(b);
    if (did) {
      t.edited();
      changed = true;
    }
  }
  return changed;
}

}  // namespace compiler::intermediate
