// Accumulating recursion: a function that returns a call of itself joined
// to another value, f(a) + y, runs as a loop. Since the join is associative
// and commutative and wraps, acc + f(args) = (acc + y) + f(a): the call
// becomes a jump back to the start carrying acc + y, and every other return
// x gives acc + x. Of two calls in one return, the later is the one that
// becomes the jump, so that nothing moves across a call.
//
// The body is untouched unless every condition holds: one word result not
// returned in memory, no frame cells and no frame address (each call has a
// frame of its own, a loop shares one), and the call's arguments match the
// function's parameters one for one.
//
// A result narrower than a word is brought to its width after the join;
// since these joins keep the low bits of their operands' low bits, the
// gathered value stays a full word and only the returns are narrowed.
#include <optional>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

namespace {

// The joins that may gather a result, with the value that changes nothing.
std::optional<uint64_t> identity_of(op kind) {
  switch (kind) {
    case op::add:
    case op::bor:
    case op::bxor: return 0;
    case op::mul: return 1;
    case op::band: return ~uint64_t(0);
    default: return std::nullopt;
  }
}

// How one return of the function ends.
struct ending {
  uint32_t ret = 0;   // the `ret`
  uint32_t call = 0;  // the call of the function itself that becomes a jump; 0 for a plain return
  uint32_t join = 0;  // the join of the call's result and `other`; 0 when the call's result is returned
  uint32_t other = 0; // the value joined to the call's result
  uint32_t narrow = 0; // the `wrap` of the join to the result's width, 0 for none
};

struct shape {
  const code& body;
  uint32_t self;
  narrowing width;
  scratch_vector<uint32_t> counts;

  // Whether the instruction is a call of the function itself with one word
  // result and an argument for each parameter, of the parameter's kind.
  bool calls_itself(uint32_t at) const {
    const inst& i = body.insts[at];
    if (i.kind != op::call || i.aux != self || i.count != 1) return false;
    if (body.type_of(i.result) != vt::word) return false;
    const ids& params = body.blocks[0].params;
    if (i.argc != params.size()) return false;
    for (uint32_t k = 0; k < i.argc; ++k)
      if (body.type_of(body.arg(at, k)) != body.type_of(params[k])) return false;
    return true;
  }

  // Whether everything after the call up to the `ret` may stay where it is
  // once the call is gone: it has no effect, reads no memory, and does not
  // read the call's result other than through `join`.
  bool tail_after(uint32_t call, uint32_t join, uint32_t ret) const {
    const uint32_t result = body.insts[call].result;
    uint32_t walked = 0;
    for (uint32_t at = body.insts[call].next; at != ret; at = body.insts[at].next) {
      if (at == 0 || ++walked > body.insts.size()) return false;
      if (at == join) continue;
      if (op_traits(body.insts[at].kind) != trait::pure) return false;
      for (uint32_t v : body.args_of(at))
        if (v == result) return false;
    }
    return true;
  }

  // The ending of one `ret`: which call, if any, becomes a jump.
  ending read(uint32_t ret) const {
    ending e{ret, 0, 0, 0, 0};
    uint32_t returned = body.arg(ret, 0);
    const uint32_t block = body.insts[ret].block;
    uint32_t d = body.defining(returned);
    if (d == 0 || body.insts[d].block != block) return e;
    if (calls_itself(d)) {
      if (counts[returned] == 1 && tail_after(d, 0, ret)) e.call = d;
      return e;
    }
    const inst& last = body.insts[d];
    if (width.bits != 0 && last.kind == op::wrap && last.aux == width.bits && last.imm == width.signed_ &&
        counts[returned] == 1) {
      e.narrow = d;
      returned = body.arg(d, 0);
      d = body.defining(returned);
      if (d == 0 || body.insts[d].block != block) return ending{ret, 0, 0, 0, 0};
    }
    if (!identity_of(body.insts[d].kind) || body.insts[d].argc != 2 || counts[returned] != 1)
      return ending{ret, 0, 0, 0, 0};
    // Of two calls joined, only the later stands next to the `ret`.
    for (uint32_t side = 0; side < 2; ++side) {
      const uint32_t joined = body.arg(d, side), other = body.arg(d, 1 - side);
      const uint32_t c = body.defining(joined);
      if (c == 0 || joined == other || body.insts[c].block != block || !calls_itself(c)) continue;
      if (counts[joined] != 1 || !tail_after(c, d, ret)) continue;
      e.call = c;
      e.join = d;
      e.other = other;
      return e;
    }
    return ending{ret, 0, 0, 0, 0};
  }
};

}  // namespace

bool code::accumulate_calls(uint32_t self, narrowing width) {
  if (results.size() != 1 || results[0] != vt::word || returned != 0 || blocks.empty()) return false;
  if (!blocks[0].preds.empty()) return false;
  scratch_scope scope;
  auto endings = scratch_list<ending>();
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    if (i.kind == op::cell || i.kind == op::frame) return false;
    if (i.kind == op::ret) {
      if (i.argc != 1) return false;
      endings.push_back(ending{w.at, 0, 0, 0, 0});
    }
  }
  shape look{*this, self, width, use_counts()};
  op gathers = op::count;
  for (ending& e : endings) {
    e = look.read(e.ret);
    if (e.join == 0) continue;
    const op kind = insts[e.join].kind;
    // One join gathers; a return by another is left as a value.
    if (gathers == op::count) gathers = kind;
    if (kind != gathers) e = ending{e.ret, 0, 0, 0, 0};
  }
  if (gathers == op::count) return false;
  forget_order();

  // The old entry becomes the loop's head: its instructions, parameters and
  // debug bindings move to a new block, which takes one more parameter, the
  // gathered value. The entry passes its own parameters and the identity.
  const uint64_t at = insts[blocks[0].first].at;
  const uint32_t head = add_block();
  blocks[head].first = blocks[0].first;
  blocks[head].last = blocks[0].last;
  blocks[0].first = blocks[0].last = 0;
  uint32_t walked = 0;
  for (uint32_t i = blocks[head].first; i != 0 && walked < insts.size(); i = insts[i].next, ++walked)
    insts[i].block = head;
  for (binding& bound : bindings)
    if (bound.block == 0) bound.block = head;
  blocks[head].params = std::move(blocks[0].params);
  blocks[0].params = ids();
  auto entering = scratch_list<uint32_t>();
  for (uint32_t k = 0; k < blocks[head].params.size(); ++k) {
    const uint32_t p = blocks[head].params[k];
    origins[p].from = head;
    entering.push_back(add_param(0, origins[p].kind));
  }
  const uint32_t gathered = add_param(head, vt::word);
  entering.push_back(word_value(*identity_of(gathers)));
  jump_with(0, head, entering, at, 0);

  rewrite edit = rewrite::new_();
  const vt word[1] = {vt::word};
  struct back {
    uint32_t block;
    uint64_t at;
    uint32_t site;
    uint32_t call;
    uint32_t carried;
  };
  auto backs = scratch_list<back>();
  for (const ending& e : endings) {
    const inst ret = insts[e.ret];
    const uint32_t ret_site = site_of(e.ret);
    if (e.call == 0) {
      // A value returned: joined to what was gathered.
      const uint32_t operands[2] = {gathered, arg(e.ret, 0)};
      const uint32_t joined = detached(gathers, operands, word, 0, 0, ret.at, ret_site);
      link_before(joined, e.ret);
      uint32_t value[1] = {insts[joined].result};
      if (width.bits != 0) {
        const uint32_t narrowed = detached(op::wrap, value, word, width.bits, width.signed_, ret.at, ret_site);
        link_before(narrowed, e.ret);
        value[0] = insts[narrowed].result;
      }
      become(e.ret, op::ret, value, ret.aux, ret.imm);
      continue;
    }
    // A call of itself: a jump back with its arguments and what is gathered
    // so far, the other value joined in where the join stood.
    uint32_t carried = gathered;
    if (e.join != 0) {
      const uint32_t operands[2] = {gathered, e.other};
      become(e.join, gathers, operands, 0, 0);
      carried = insts[e.join].result;
    }
    edit.remove(e.call);
    edit.remove(e.ret);
    if (e.narrow != 0) edit.remove(e.narrow);
    backs.push_back(back{ret.block, ret.at, ret_site, e.call, carried});
  }
  take_out(edit);
  auto arguments = scratch_list<uint32_t>();
  for (const back& b : backs) {
    const std::span<const uint32_t> given = args_of(b.call);
    arguments.assign(given.begin(), given.end());
    arguments.push_back(b.carried);
    jump_with(b.block, head, arguments, b.at, b.site);
  }
  return true;
}

}  // namespace compiler::intermediate
