// The early exit: many calls of a recursive function take the path where
// the entry block tests its parameters and returns at once (`if n < 2
// return n`). That test and that return need no frame, so they run before
// the prologue: the return leaves by a plain ret, and only the other edge
// pays for the frame. The code reads parameters where they arrive and
// works in rax, rcx and rdx, which no parameter arrives in; it holds no
// instruction that can stop the program, since the runtime's reports walk
// the frame chain, and nothing that touches memory.
#include <algorithm>

#include "compiler/program.h"
#include "compiler/workers.h"
#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using amd64::opposite;
using amd64::reg;
using amd64::swapped;
using ir::op;

namespace {

// At most this many instructions go into the test and the value, and the
// code stays this short, so that the prologue ends within the 255 bytes a
// Windows unwind description can name.
constexpr uint32_t early_instructions = 16;
constexpr uint64_t early_bytes = 128;
// A caller copies an early exit's test and value into each call site of
// the function: only short ones, so that call sites stay small.
constexpr uint64_t call_site_bytes = 40;

constexpr uint32_t bit(reg r) { return 1u << r; }

bool word_compare(op kind) {
  switch (kind) {
    case op::eq:
    case op::ne:
    case op::lts:
    case op::ltu:
    case op::les:
    case op::leu: return true;
    default: return false;
  }
}

// The operations the early code computes: pure word operations that never
// stop the program, divisions only by a constant that is not 0.
bool computable(op kind) {
  switch (kind) {
    case op::iconst:
    case op::add:
    case op::sub:
    case op::mul:
    case op::band:
    case op::bor:
    case op::bxor:
    case op::shl:
    case op::shrs:
    case op::shru:
    case op::neg:
    case op::bnot:
    case op::wrap:
    case op::divs:
    case op::divu:
    case op::rems:
    case op::remu: return true;
    default: return word_compare(kind);
  }
}

bool commutes(op kind) {
  return kind == op::add || kind == op::mul || kind == op::band || kind == op::bor || kind == op::bxor;
}

// The code of one early exit, made apart from the function's code so that
// a shape it cannot make leaves nothing behind.
struct early_code {
  const ir::code& body;
  const ir::edge& edge;  // the entry's edge to the returning block
  amd64::assembly t;
  uint32_t live = 0;  // scratch registers holding a value under way
  uint32_t spent = 0;

  early_code(const ir::code& code, const ir::edge& e) : body(code), edge(e) {}

  uint32_t operand(const ir::inst& in, uint32_t k) const { return body.operands[in.args + k]; }

  // A parameter of the returning block is the edge's argument.
  uint32_t through(uint32_t v) const {
    if (v == 0 || v >= body.origins.size()) return v;
    const ir::origin& o = body.origins[v];
    if (o.param && o.from == edge.target && o.index < edge.args.size()) return edge.args[o.index];
    return v;
  }

  // The register an entry parameter arrives in; none for other values.
  reg incoming(uint32_t v) const {
    v = through(v);
    if (v == 0 || v >= body.origins.size()) return amd64::none;
    const ir::origin& o = body.origins[v];
    if (!o.param || o.from != 0 || o.index >= argument_registers.size()) return amd64::none;
    return argument_registers[o.index];
  }

  // The instruction that makes v, when it lies in the entry or the
  // returning block; 0 otherwise.
  uint32_t made_by(uint32_t v) const {
    v = through(v);
    if (v == 0 || v >= body.origins.size() || body.origins[v].param) return 0;
    const uint32_t d = body.origins[v].from;
    if (d == 0 || d >= body.insts.size()) return 0;
    const uint32_t k = body.insts[d].block;
    return k == 0 || k == edge.target ? d : 0;
  }

  bool constant(uint32_t v, int64_t& x) const {
    const uint32_t d = made_by(v);
    if (d == 0) return false;
    const ir::inst& in = body.insts[d];
    if (in.kind != op::iconst) return false;
    x = int64_t(in.imm);
    return true;
  }

  reg free_scratch(uint32_t taken) const {
    for (reg r : {amd64::rcx, amd64::rdx, amd64::rax})
      if (!((live | taken) & bit(r))) return r;
    return amd64::none;
  }

  // v in a register: its own when it arrives in one, else `into`.
  bool held(uint32_t v, reg into, reg& r) {
    r = incoming(v);
    if (r != amd64::none) return true;
    r = into;
    return compute(v, into);
  }

  // v in a register of its own beside `first`, which stays as it is while v
  // is made; none when no scratch register is left.
  reg second(uint32_t v, reg first) {
    reg r = incoming(v);
    if (r != amd64::none) return r;
    r = free_scratch(bit(first));
    if (r == amd64::none) return r;
    live |= bit(first);
    const bool made = compute(v, r);
    live &= ~bit(first);
    return made ? r : amd64::none;
  }

  // into op= b, for the group-1 operations and multiplication.
  bool combine(op kind, reg into, uint32_t b) {
    int64_t x = 0;
    if (constant(b, x) && amd64::fits_i32(x)) {
      if (kind == op::mul) {
        if (x != 1) t.imul_imm(into, into, int32_t(x));
        return true;
      }
      // Adding or joining 0 and masking with all ones change nothing.
      if ((x == 0 && kind != op::band) || (x == -1 && kind == op::band)) return true;
      const amd64::alu n = kind == op::add ? amd64::alu::add : kind == op::sub ? amd64::alu::sub
                           : kind == op::band ? amd64::alu::and_ : kind == op::bor ? amd64::alu::or_
                                                                  : amd64::alu::xor_;
      t.alu_imm(n, into, int32_t(x));
      return true;
    }
    const reg r = second(b, into);
    if (r == amd64::none) return false;
    switch (kind) {
      case op::mul: t.imul(into, r); break;
      case op::add: t.alu_reg(amd64::alu::add, into, r); break;
      case op::sub: t.alu_reg(amd64::alu::sub, into, r); break;
      case op::band: t.alu_reg(amd64::alu::and_, into, r); break;
      case op::bor: t.alu_reg(amd64::alu::or_, into, r); break;
      default: t.alu_reg(amd64::alu::xor_, into, r); break;
    }
    return true;
  }

  // Sets the flags for the comparison x kind y and gives the condition
  // under which it holds.
  bool compare(op kind, uint32_t x, uint32_t y, amd64::cc& c) {
    c = condition_of(kind);
    int64_t k = 0;
    if (constant(x, k) && !constant(y, k)) {
      std::swap(x, y);
      c = swapped(c);
    }
    reg r = amd64::none;
    const reg first = free_scratch(0);
    if (first == amd64::none || !held(x, first, r)) return false;
    if (constant(y, k) && amd64::fits_i32(k)) {
      if (k == 0) {
        t.test(r, r);
        if (c == amd64::cc::a) c = amd64::cc::ne;
        if (c == amd64::cc::be) c = amd64::cc::e;
      } else {
        t.alu_imm(amd64::alu::cmp, r, int32_t(k));
      }
      return true;
    }
    const reg q = second(y, r);
    if (q == amd64::none) return false;
    t.alu_reg(amd64::alu::cmp, r, q);
    return true;
  }

  // Emits code that leaves the value v in `into`, touching only `into`
  // and scratch registers that hold nothing under way.
  bool compute(uint32_t v, reg into) {
    if (++spent > early_instructions) return false;
    // Words only: a real may be held as a single inside the function, and
    // its word at the return is the placement's to make.
    const uint32_t w = through(v);
    if (w == 0 || w >= body.origins.size() || body.origins[w].kind != ir::vt::word) return false;
    const reg r = incoming(v);
    if (r != amd64::none) {
      t.mov(into, r);
      return true;
    }
    const uint32_t d = made_by(v);
    if (d == 0 || !computable(body.insts[d].kind)) return false;
    const ir::inst& in = body.insts[d];
    if (in.kind == op::iconst) {
      t.mov_imm(into, int64_t(in.imm));
      return true;
    }
    if (in.count != 1 || in.result != through(v)) return false;
    const uint32_t x = in.argc > 0 ? operand(in, 0) : 0, y = in.argc > 1 ? operand(in, 1) : 0;
    int64_t k = 0;
    switch (in.kind) {
      case op::add:
      case op::sub:
      case op::mul:
      case op::band:
      case op::bor:
      case op::bxor: {
        uint32_t a = x, b = y;
        if (commutes(in.kind) && constant(a, k) && !constant(b, k)) std::swap(a, b);
        // A parameter plus a constant is one lea.
        const reg base = incoming(a);
        if ((in.kind == op::add || in.kind == op::sub) && base != amd64::none && constant(b, k) &&
            amd64::fits_i32(k) && k != INT32_MIN) {
          if (k == 0) t.mov(into, base);
          else t.lea(into, amd64::at(base, int32_t(in.kind == op::add ? k : -k)));
          return true;
        }
        return compute(a, into) && combine(in.kind, into, b);
      }
      case op::shl:
      case op::shrs:
      case op::shru: {
        if (!constant(y, k)) return false;
        const uint64_t count = uint64_t(k);
        if (count >= 64 && in.kind != op::shrs) {
          t.mov_imm(into, 0);
          return true;
        }
        if (!compute(x, into)) return false;
        const amd64::shift n = in.kind == op::shl ? amd64::shift::shl : in.kind == op::shru ? amd64::shift::shr
                                                                                           : amd64::shift::sar;
        const uint8_t by = uint8_t(std::min<uint64_t>(count, 63));
        if (by != 0) t.shift_imm(n, into, by);
        return true;
      }
      case op::neg:
      case op::bnot:
        if (!compute(x, into)) return false;
        t.group3(in.kind == op::neg ? amd64::unary::neg : amd64::unary::not_, into);
        return true;
      case op::wrap:
        if (in.aux != 8 && in.aux != 16 && in.aux != 32 && in.aux != 64) return false;
        if (!compute(x, into)) return false;
        if (in.aux != 64) t.extend(int(in.aux / 8), in.imm != 0, into, into);
        return true;
      case op::divs:
      case op::divu:
      case op::rems:
      case op::remu: {
        // The division by a constant works in rax and rdx; the dividend
        // sits in a register that is neither.
        if (!constant(y, k) || k == 0 || live != 0) return false;
        reg from = incoming(x);
        if (from == amd64::none) {
          from = amd64::rcx;
          if (!compute(x, from)) return false;
        }
        const bool signed_ = in.kind == op::divs || in.kind == op::rems;
        const bool remainder = in.kind == op::rems || in.kind == op::remu;
        const reg got = t.divide_by(into, from, uint64_t(k), signed_, remainder);
        if (got != into) t.mov(into, got);
        return true;
      }
      default: {
        amd64::cc c = amd64::cc::e;
        if (!word_compare(in.kind) || !compare(in.kind, x, y, c)) return false;
        t.setcc(c, into);
        t.extend(1, false, into, into);
        return true;
      }
    }
  }
};

// Whether every instruction of block k but its last is one the early code
// may pass over, computing it where the exit needs it: pure operations (a
// frame cell's address among them, which only the frame's side reads), and
// divisions that cannot stop the program.
bool pure_block(const ir::code& body, uint32_t k) {
  for (uint32_t n = body.blocks[k].first; n != 0; n = body.insts[n].next) {
    const ir::inst& in = body.insts[n];
    if (in.next == 0) break;
    if (!ir::op_divides(in.kind)) {
      if (!ir::op_pure(in.kind)) return false;
      continue;
    }
    const uint32_t y = in.argc > 1 ? body.operands[in.args + 1] : 0;
    if (y == 0 || y >= body.origins.size() || body.origins[y].param) return false;
    const uint32_t d = body.origins[y].from;
    if (d == 0 || d >= body.insts.size() || body.insts[d].kind != op::iconst || body.insts[d].imm == 0) return false;
  }
  return true;
}

uint32_t last_of(const ir::code& body, uint32_t k) {
  uint32_t last = 0;
  for (uint32_t n = body.blocks[k].first; n != 0; n = body.insts[n].next) last = n;
  return last;
}

}  // namespace

bool find_early(const ir::code& body, bool by_address, early_exit_code& out) {
  // A result returned in memory needs the frame's copy of its address,
  // and an aggregate passed by address is copied by the prologue.
  if (body.returned != 0 || by_address || body.blocks.empty() || body.blocks[0].gone) return false;
  if (!pure_block(body, 0)) return false;
  const uint32_t branch = last_of(body, 0);
  if (branch == 0 || body.insts[branch].kind != op::branch || body.insts[branch].argc == 0) return false;
  const ir::inst& test = body.insts[branch];

  for (uint32_t side = 0; side < 2; side++) {
    const uint32_t e = test.aux + side;
    if (e >= body.edges.size()) return false;
    const ir::edge& edge = body.edges[e];
    const uint32_t k = edge.target;
    if (k == 0 || k >= body.blocks.size() || body.blocks[k].gone || !pure_block(body, k)) continue;
    const uint32_t ret = last_of(body, k);
    if (ret == 0 || body.insts[ret].kind != op::ret || body.insts[ret].argc > 1) continue;

    early_code code(body, edge);
    amd64::cc holds = amd64::cc::ne;
    const uint32_t condition = body.operands[test.args];
    const uint32_t d = code.made_by(condition);
    bool made = false;
    if (d != 0 && body.insts[d].block == 0 && word_compare(body.insts[d].kind)) {
      const ir::inst& cmp = body.insts[d];
      made = code.compare(cmp.kind, code.operand(cmp, 0), code.operand(cmp, 1), holds);
    } else {
      reg r = amd64::none;
      made = code.held(condition, amd64::rax, r);
      if (made) code.t.test(r, r);
    }
    if (!made) continue;
    // The other edge enters the frame.
    const amd64::cc enter = side == 0 ? opposite(holds) : holds;
    const uint64_t test_to = code.t.length();
    code.t.jcc(enter);
    const uint64_t value_at = code.t.length();
    if (body.insts[ret].argc == 1 && !code.compute(body.operands[body.insts[ret].args], amd64::rax)) continue;
    const uint64_t value_to = code.t.length();
    code.t.byte(0xC3);  // ret
    if (code.t.length() > early_bytes) continue;

    const amd64::code_bytes& bytes = code.t.bytes;
    out.test.assign(bytes.begin(), bytes.begin() + ptrdiff_t(test_to));
    out.value.assign(bytes.begin() + ptrdiff_t(value_at), bytes.begin() + ptrdiff_t(value_to));
    out.enter = enter;
    out.edge = e;
    out.branch = branch;
    out.ret = ret;
    return true;
  }
  return false;
}

bool selector::early_exit() {
  amd64::assembly& text = a();
  early_from = early_to = 0;
  early_edge = no_block;
  callers_test = false;
  opened = text.length() - start;
  if (b.level < 1) return false;
  early_exit_code code;
  if (!find_early(body, std::any_of(copies.begin(), copies.end(), [](uint64_t c) { return c != 0; }), code))
    return false;
  const ir::inst& test = body.insts[code.branch];
  const ir::inst& ret = body.insts[code.ret];

  early_from = text.length() - start;
  mark(test.at, body.site_of(code.branch));
  text.bytes.insert(text.bytes.end(), code.test.begin(), code.test.end());
  const uint64_t to_frame = text.jcc(code.enter);
  mark(ret.at, body.site_of(code.ret));
  text.bytes.insert(text.bytes.end(), code.value.begin(), code.value.end());
  text.byte(0xC3);  // ret
  early_to = text.length() - start;
  text.patch(to_frame, text.length());
  // The prologue belongs to the test's line: stepping from the test into
  // the frame stays on it.
  mark(test.at, body.site_of(code.branch));
  opened = early_to;
  // A call of itself right before a return may become a jump back past
  // the prologue, where the test must run again.
  bool again = !body.blocks[0].preds.empty();
  for (auto w = ir::code_walk::over(body); w.more() && tails && !again; w.next()) {
    const ir::inst& in = body.insts[w.at];
    again = in.kind == op::call && in.aux == index && in.next != 0 && body.insts[in.next].kind == op::ret;
  }
  if (!again) early_edge = code.edge;
  // The calls of the function make its test with the bytes of the table;
  // should those differ, they enter at its start and test again.
  const early_exits::entry* shared = b.earlies != nullptr ? b.earlies->find(index) : nullptr;
  callers_test = shared != nullptr && shared->enter == code.enter && shared->test == code.test.size() &&
                 shared->value == code.value.size() &&
                 std::equal(code.test.begin(), code.test.end(), b.earlies->bytes.begin() + shared->at) &&
                 std::equal(code.value.begin(), code.value.end(), b.earlies->bytes.begin() + shared->at + shared->test);
  return true;
}

namespace {

// Whether function f has an early exit that fits a call site, and its code.
bool early_exit_of(const compiler::program& program, uint32_t f, early_exit_code& code) {
  const compiler::function& fn = program.functions[f];
  if (!fn.lowered) return false;
  ir::scratch_scope scope;
  ir::scratch_vector<uint8_t> memory = ir::scratch_list<uint8_t>();
  ir::scratch_vector<uint64_t> sizes = ir::scratch_list<uint64_t>();
  incoming(program, f, memory, sizes);
  if (!find_early(fn.body, std::any_of(memory.begin(), memory.end(), [](uint8_t m) { return m != 0; }), code))
    return false;
  return !code.test.empty() && code.test.size() + code.value.size() <= call_site_bytes;
}

void add_early_exit(early_exits& out, uint32_t f, const early_exit_code& code) {
  early_exits::entry& e = out.of[f];
  e.at = uint32_t(out.bytes.size());
  e.test = uint8_t(code.test.size());
  e.value = uint8_t(code.value.size());
  e.enter = code.enter;
  out.bytes.insert(out.bytes.end(), code.test.begin(), code.test.end());
  out.bytes.insert(out.bytes.end(), code.value.begin(), code.value.end());
}

}  // namespace

void find_early_exits(const compiler::program& program, early_exits& out, uint64_t threads) {
  const uint32_t n = uint32_t(program.functions.size());
  out.of.assign(n, {});
  out.bytes.clear();
  if (compiler::crew_size(n, threads) == 0) {
    for (uint32_t f = 0; f < n; f++) {
      early_exit_code code;
      if (early_exit_of(program, f, code)) add_early_exit(out, f, code);
    }
    return;
  }
  // Each body is looked at on its own, on the crew; what is found is laid
  // out in function order, as on one thread.
  std::vector<early_exit_code> codes(n);
  std::vector<uint8_t> found(n, 0);
  compiler::share_out(n, threads, [&](uint64_t f) {
    found[f] = early_exit_of(program, uint32_t(f), codes[f]) ? 1 : 0;
  });
  for (uint32_t f = 0; f < n; f++)
    if (found[f] != 0) add_early_exit(out, f, codes[f]);
}

}  // namespace native
