// The verifier: every problem of a code becomes one text, and checking goes
// on after each.
#include <algorithm>
#include <string>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

namespace {

// Checks a code without changing it, collecting texts instead of stopping at the first problem.
// code::verify computes block order, dominators and instruction positions, then a verifier borrows
// them and goes block by block, instruction by instruction, down to operands and edges. Each use
// of a value ends in code::verify_use, which decides whether its definition comes before it. Since
// the walk goes on over broken codes, indices are checked before they are followed. Numbers in the
// texts are the code's own indices, not the renumbered ones of the listing.
std::string num(uint64_t n) { return std::to_string(n); }

std::string quoted(std::string_view name) {
  std::string text = "`";
  text += name;
  text += "`";
  return text;
}

// Decodes one letter of an operation's operand kinds; any letter but 'r' means a word.
vt kind_of_letter(char c) { return c == 'r' ? vt::real : vt::word; }

}  // namespace

// Adds at most one text per use, as each check relies on the ones before it: the value exists, its
// block is still there, its parameter slot still exists, and only then order or dominance. `at` is
// the user's position in block b; edges pass none_id, standing for a place after all instructions.
void code::verify_use(uint32_t v, uint32_t b, uint32_t at, std::span<const uint32_t> idom,
                      std::span<const uint32_t> positions, std::vector<std::string>& texts,
                      std::string_view user, const dominance* tree) const {
  std::string head = "b" + num(b) + ": " + quoted(user) + " uses ";
  if (!is_value(v)) {
    texts.push_back(head + "value " + num(v) + ", which is none.");
    return;
  }
  const origin& o = origins[v];
  // For a parameter `from` is the block itself; for a result it is the defining instruction, whose
  // block is looked up. An instruction out of range gives none_id, which the next check reports.
  uint32_t h = o.param ? o.from : (o.from < insts.size() ? insts[o.from].block : none_id);
  if (h >= blocks.size() || blocks[h].gone) {
    texts.push_back(head + "v" + num(v) + ", of b" + num(h) + ", which is removed.");
    return;
  }
  if (o.param && o.index >= blocks[h].params.size()) {
    texts.push_back(head + "v" + num(v) + ", a parameter b" + num(h) + " no longer takes.");
    return;
  }
  if (h == b) {
    if (o.param) return;
    uint32_t defined = o.from < positions.size() ? positions[o.from] : 0;
    // The comparison is strict, so an instruction that uses its own result is reported: defined at
    // 3, a use at 3 fails and one at 4 passes.
    if (at > defined) return;
    texts.push_back(head + "v" + num(v) + " before it is defined.");
    return;
  }
  if (!(tree != nullptr ? tree->holds(h, b) : dominates(idom, h, b))) {
    texts.push_back(head + "v" + num(v) + ", defined in b" + num(h) + ", which does not dominate it.");
  }
}

namespace {

// What one verification shares: the code, its dominators, the positions of
// instructions in their blocks, and the texts found so far.
struct verifier {
  const code& body;
  std::span<const uint32_t> idom;
  // Indexed by instruction, not by place in the block.
  std::span<const uint32_t> positions;
  // Null when the code has too many blocks for the tree; verify_use then walks idom instead.
  const dominance* tree;
  std::vector<std::string>& texts;

  void use(uint32_t v, uint32_t b, uint32_t at, std::string_view user) const {
    body.verify_use(v, b, at, idom, positions, texts, user, tree);
  }

  // The kept order and dominators against those of the blocks now.
  void kept(std::span<const uint32_t> order) const {
    // Kept results are compared only while their flag says they are valid; a mismatch means the
    // blocks changed without the flag being cleared.
    if (body.order_kept && !std::ranges::equal(body.kept_order, order)) {
      texts.push_back("The order of the blocks kept is not theirs now.");
    }
    if (body.idom_kept && !std::ranges::equal(body.kept_idom, idom)) {
      texts.push_back("The dominators of the blocks kept are not theirs now.");
    }
  }

  // The operand kinds an instruction takes, in order, into `expected` (room
  // for 16); the count may pass 16. Operations with a rule of their own may
  // report a problem of their own here.
  uint32_t expected_kinds(const inst& i, const op_info& info, vt (&expected)[16]) const {
    uint32_t count = 0;
    // Counting goes on past the array's end while writing stops, so 17 operands still give a count
    // of 17 for the comparison with argc.
    auto expect = [&](vt k) {
      if (count < 16) expected[count] = k;
      ++count;
    };
    if (info.rule != operand_rule::special) {
      for (char c : info.kinds) expect(kind_of_letter(c));
      return count;
    }
    switch (i.kind) {
      // A select has no fixed kinds: it takes a word, then two operands of the kind of its single
      // result. Without a usable result both are expected to be vt::none.
      case op::select: {
        vt result = i.count == 1 && i.result < body.origins.size() ? body.origins[i.result].kind : vt::none;
        if (result != vt::word && result != vt::real) {
          texts.push_back("b" + num(i.block) + ": " + quoted(info.name) + " gives no word or real.");
        }
        expect(vt::word);
        expect(result);
        expect(result);
        break;
      }
      case op::store:
        expect(vt::word);
        expect(value_type_of(i.aux));
        break;
      // One operand for each result of the code, plus a word when `returned` is not 0: two results
      // then make three operands.
      case op::ret:
        for (vt k : body.results) expect(k);
        if (body.returned != 0) expect(vt::word);
        break;
      case op::trap:
        if (i.argc != 0) expect(vt::word);
        break;
      case op::atomic:
        for (uint32_t k = 0; k < atomic_of(i.aux).operands; ++k) expect(vt::word);
        break;
      // Any other operation with a special rule is expected to take no operands.
      default: break;
    }
    return count;
  }

  // Operand counts and kinds.
  void operands(uint32_t id, uint32_t b, bool operands_fit) const {
    const inst& i = body.insts[id];
    const op_info& info = info_of(i.kind);
    vt expected[16];
    uint32_t expected_count = expected_kinds(i, info, expected);
    bool at_least = info.rule == operand_rule::at_least;
    std::string at_block = "b" + num(b) + ": " + quoted(info.name);
    if (!at_least && expected_count != i.argc) {
      texts.push_back(at_block + " takes " + num(expected_count) + " operands, but is given " + num(i.argc) + ".");
    } else if (at_least && expected_count > i.argc) {
      texts.push_back(at_block + " takes at least " + num(expected_count) + " operands, but is given " + num(i.argc) +
                      ".");
    } else if (operands_fit) {
      for (uint32_t k = 0; k < expected_count && k < 16; ++k) {
        uint32_t v = body.arg(id, k);
        // An index that is no value is passed over here, since verify_use has already reported it.
        if (body.is_value(v) && body.origins[v].kind != expected[k]) {
          texts.push_back("b" + num(b) + ": operand " + num(k) + " of " + quoted(info.name) + " is v" + num(v) +
                          ", of another type than it takes.");
        }
      }
    }
  }

  // The edges that leave a terminator: their arguments against the
  // parameters of their targets.
  void edges(uint32_t id, uint32_t b) const {
    uint32_t n = static_cast<uint32_t>(body.blocks.size());
    std::string in = "b" + num(b);
    auto [first, end] = body.edges_of(id);
    for (uint32_t e = first; e < end && e < body.edges.size(); ++e) {
      const edge& out = body.edges[e];
      // A target out of range counts as having no parameters. Past the count check, an edge with
      // arguments therefore has a real target, and params[k] exists for each argument.
      uint32_t params = out.target < n ? body.blocks[out.target].params.size() : 0;
      if (out.args.size() != params) {
        texts.push_back(in + ": an edge into b" + num(out.target) + " gives " + num(out.args.size()) +
                        " arguments for " + num(params) + " parameters.");
        continue;
      }
      for (uint32_t k = 0; k < out.args.size(); ++k) {
        uint32_t v = out.args[k];
        // Arguments are used as control leaves b, so the value must reach the end of b, not the
        // target block.
        use(v, b, none_id, "an edge");
        uint32_t p = body.blocks[out.target].params[k];
        if (body.is_value(v) && p < body.origins.size() && body.origins[v].kind != body.origins[p].kind) {
          texts.push_back(in + ": an edge gives parameter " + num(k) + " of b" + num(out.target) +
                          " a value of another type.");
        }
      }
    }
  }

  void instruction(uint32_t id, uint32_t b) const {
    const inst& i = body.insts[id];
    const op_info& info = info_of(i.kind);
    bool ends = (info.traits & trait::ends) != 0;
    std::string in = "b" + num(b);
    // verify_use finds a result's home through this field, so a wrong one would also mislead the
    // dominance checks.
    if (i.block != b) {
      texts.push_back("Instruction " + num(id) + " is in b" + num(b) + " but says it is in b" + num(i.block) + ".");
    }
    // Together these two checks require that the ending operation is the last of its block and the
    // only one.
    if (ends && i.next != 0) {
      texts.push_back(in + " goes on past " + quoted(info.name) + ", which ends it.");
    } else if (!ends && i.next == 0) {
      texts.push_back(in + " does not end with what ends a block.");
    }
    // Widening before the addition keeps a large start index from wrapping past 32 bits and
    // seeming to fit.
    bool operands_fit = size_t(i.args) + i.argc <= body.operands.size();
    if (operands_fit) {
      for (uint32_t k = 0; k < i.argc; ++k) use(body.arg(id, k), b, positions[id], info.name);
    }
    operands(id, b, operands_fit);
    if (ends) edges(id, b);
  }

  void block(uint32_t b, std::span<const uint32_t> number) const {
    const intermediate::block& here = body.blocks[b];
    std::string in = "b" + num(b);
    // Block 0 is the entry. Other blocks must either be reached or be marked gone, and a number of
    // none_id means not reached.
    if (b != 0 && number[b] == none_id) texts.push_back(in + " is not reached from the entry, but is not removed.");
    if (b == 0 && !here.preds.empty()) texts.push_back("The entry has edges into it.");
    if (here.first == 0) {
      texts.push_back(in + " is empty.");
      return;
    }
    uint32_t total = static_cast<uint32_t>(body.insts.size());
    uint32_t walked = 0;
    // Bounded like the position pass in verify, so a looping chain ends; its instructions may then
    // be checked more than once.
    for (uint32_t id = here.first; id != 0 && id < total && walked < total; id = body.insts[id].next, ++walked) {
      instruction(id, b);
    }
  }
};

}  // namespace

std::vector<std::string> code::verify() const {
  std::vector<std::string> texts;
  scratch_scope scope;
  uint32_t n = static_cast<uint32_t>(blocks.size());
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  // The dominators are computed from this order and numbering, so it must come first.
  reverse_postorder(order, number);
  auto idom = scratch_list<uint32_t>(n, none_id);
  dominators_into(order, number, idom.data());
  // Below a million blocks no chain of dominators reaches the step bound of
  // the walk, so the numbered tree gives the walk's answers at once.
  std::optional<dominance> tree;
  if (n < 1000000) tree.emplace(idom);

  // Positions of instructions in their blocks, from 1. A broken chain is
  // followed at most once per instruction.
  uint32_t total = static_cast<uint32_t>(insts.size());
  auto positions = scratch_list<uint32_t>(total, 0);
  // Positions are complete before any check runs, because a use may name a result defined further
  // down its block. A chain 5, 9, 2 gets positions 1, 2 and 3.
  for (uint32_t b = 0; b < n; ++b) {
    if (blocks[b].gone) continue;
    uint32_t k = 0;
    for (uint32_t i = blocks[b].first; i != 0 && i < total && k < total; i = insts[i].next) positions[i] = ++k;
  }

  // The verifier holds only views and references to these locals, so they must outlive it and keep
  // their size while it runs.
  verifier v{*this, idom, positions, tree ? &*tree : nullptr, texts};
  v.kept(order);
  for (uint32_t b = 0; b < n; ++b) {
    if (!blocks[b].gone) v.block(b, number);
  }
  return texts;
}

}  // namespace compiler::intermediate
