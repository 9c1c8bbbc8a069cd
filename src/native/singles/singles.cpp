// Which float values a function can hold and compute as 32-bit floats. The
// intermediate code knows only 64-bit floats; a value may stay a single when
// everything it is made from is exactly a single and every use rounds it to
// a single anyway, so that the shorter instructions give the same bits.
//
// Every step runs to its fixed point, so the answer does not depend on the
// order in which blocks are visited; they are walked in id order.
#include <vector>

#include "native/native/lane_types.h"
#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

namespace {

using ir::op;
using ir::vt;

// Operations that can read a single directly.
bool takes_single(op o) {
  switch (o) {
    case op::fadd:
    case op::fsub:
    case op::fmul:
    case op::fdiv:
    case op::feq:
    case op::fne:
    case op::flt:
    case op::fle:
    case op::fneg:
    case op::fsqrt:
    case op::select: return true;
    default: return false;
  }
}

// Operations that hand their float operands on unchanged in value.
bool passes_on(op o) { return o == op::select || o == op::fneg; }

constexpr uint32_t lane_element(uint64_t imm) { return uint32_t(imm & 0xFF); }
constexpr uint64_t lane_bytes(uint64_t imm) { return imm >> 8; }
constexpr uint32_t f32_lanes = lane::f32;

// A lanes operation that rounds a float operand to a single.
bool lanes_narrow(const ir::inst& in) {
  return (in.aux == lane_code::splat || in.aux == lane_code::pack) && lane_element(in.imm) == f32_lanes;
}
// A lanes operation on 4-byte floats, which reads singles.
bool lanes_take_single(const ir::inst& in) { return lane_bytes(in.imm) == 4; }
// A lanes operation whose float result is a single.
bool lanes_exact(const ir::inst& in) {
  if (lane_bytes(in.imm) == 4) return true;
  return lane_element(in.imm) == f32_lanes &&
         (in.aux == lane_code::sum || in.aux == lane_code::product || (in.aux & 0xFF) == lane_code::extract);
}

struct analysis {
  selector& s;
  const ir::code& body;
  std::vector<uint8_t> narrow;  // every use rounds the value to a single, or passes it to such a use
  std::vector<uint8_t> takes;   // every use can read a single
  std::vector<uint8_t> exact;   // the value is exactly a single
  std::vector<uint32_t> passing;  // select and fneg instructions with a float result

  bool is_real(uint32_t v) const { return v != 0 && v < body.origins.size() && body.origins[v].kind == vt::real; }

  template <class F>
  void each_instruction(F&& visit) const {
    for (auto w = ir::code_walk::over(body); w.more(); w.next()) visit(w.at, body.insts[w.at]);
  }
  template <class F>
  void each_edge(F&& visit) const {
    each_instruction([&](uint32_t i, const ir::inst&) {
      auto [first, last] = body.edges_of(i);
      for (uint32_t e = first; e < last; e++) visit(body.edges[e]);
    });
  }

  // Step 1 and 2: the uses; false when no use rounds to a single at all.
  bool scan_uses() {
    bool any = false;
    each_instruction([&](uint32_t i, const ir::inst& in) {
      if (passes_on(in.kind) && is_real(in.result)) passing.push_back(i);
      for (uint32_t j = 0; j < in.argc; j++) {
        uint32_t v = body.arg(i, j);
        if (!is_real(v)) continue;
        bool narrowing = in.kind == op::fsingle ||
                         (in.kind == op::store && in.aux == uint32_t(ir::access::f32) && j == 1) ||
                         (in.kind == op::lanes && lanes_narrow(in));
        bool lane_single = in.kind == op::lanes && lanes_take_single(in);
        any = any || narrowing || lane_single;
        if (!narrowing && !passes_on(in.kind)) narrow[v] = 0;
        if (!narrowing && !lane_single && !takes_single(in.kind)) takes[v] = 0;
      }
      auto [first, last] = body.edges_of(i);
      for (uint32_t e = first; e < last; e++)
        for (uint32_t v : body.edges[e].args)
          if (v < narrow.size()) narrow[v] = 0;
    });
    return any;
  }

  // Step 3: what a select or fneg passes on narrows only when its result does.
  void pass_narrowing_back() {
    for (bool changed = true; changed;) {
      changed = false;
      for (uint32_t i : passing) {
        const ir::inst& in = body.insts[i];
        if (narrow[in.result]) continue;
        for (uint32_t j = in.kind == op::select ? 1 : 0; j < in.argc; j++) {
          uint32_t v = body.arg(i, j);
          if (v < narrow.size() && narrow[v]) {
            narrow[v] = 0;
            changed = true;
          }
        }
      }
    }
  }

  bool exact_result(uint32_t i, const ir::inst& in) const {
    auto e = [&](uint32_t k) { return exact[body.arg(i, k)] != 0; };
    switch (in.kind) {
      case op::load: return in.aux == uint32_t(ir::access::f32);
      case op::fsingle: return true;
      case op::fconst: return single_constant(in.imm);
      case op::fadd:
      case op::fsub:
      case op::fmul:
      case op::fdiv: return narrow[in.result] && e(0) && e(1);
      case op::fsqrt: return narrow[in.result] && e(0);
      case op::fneg: return e(0);
      case op::select: return e(1) && e(2);
      case op::lanes: return lanes_exact(in);
      default: return false;
    }
  }

  // Step 4: exactness, with block parameters exact until an edge brings a
  // value that is not.
  void find_exact() {
    for (uint32_t b = 1; b < body.blocks.size(); b++)
      if (!body.blocks[b].gone)
        for (uint32_t v : body.blocks[b].params)
          if (is_real(v)) exact[v] = 1;
    for (bool changed = true; changed;) {
      changed = false;
      each_instruction([&](uint32_t i, const ir::inst& in) {
        if (!is_real(in.result)) return;
        exact[in.result] = exact_result(i, in);
        if (in.kind != op::fconst && in.kind != op::fsingle && in.kind != op::load) s.works[i] = exact[in.result];
      });
      each_edge([&](const ir::edge& e) {
        const ir::ids& params = body.blocks[e.target].params;
        for (uint32_t k = 0; k < e.args.size() && k < params.size(); k++) {
          uint32_t p = params[k];
          if (is_real(p) && exact[p] && !exact[e.args[k]]) {
            exact[p] = 0;
            changed = true;
          }
        }
      });
    }
  }

  // Step 5: the values held as singles.
  void choose() {
    for (uint32_t v = 1; v < body.origins.size(); v++) {
      if (!takes[v] || !exact[v] || s.p.is_remade(v) || !is_real(v)) continue;
      const ir::origin& o = body.origins[v];
      if (o.param) {
        s.single[v] = o.from != 0;
        continue;
      }
      const ir::inst& in = body.insts[o.from];
      s.single[v] = in.kind == op::load || in.kind == op::fsingle || in.kind == op::lanes || s.works[o.from];
    }
  }

  bool zero_constant(uint32_t v) const {
    uint64_t bits = 0;
    return s.constant_bits(v, bits) && bits == 0;
  }

  // Step 6: both ends of every edge in the same form, so that edges never
  // convert; +0.0 has the same bits in both.
  void agree_on_edges() {
    for (bool changed = true; changed;) {
      changed = false;
      each_edge([&](const ir::edge& e) {
        const ir::ids& params = body.blocks[e.target].params;
        for (uint32_t k = 0; k < e.args.size() && k < params.size(); k++) {
          uint32_t p = params[k], v = e.args[k];
          if (!is_real(p) || !is_real(v)) continue;
          if (s.single[p] && !s.single[v] && !zero_constant(v)) {
            s.single[p] = 0;
            changed = true;
          } else if (!s.single[p] && s.single[v]) {
            s.single[v] = 0;
            changed = true;
          }
        }
      });
    }
  }
};

}  // namespace

namespace {

// Whether any instruction rounds a float to a single: without one, no value
// is held as a single, and most functions have none.
bool rounds_any(const ir::code& body) {
  auto real = [&](uint32_t v) { return v != 0 && v < body.origins.size() && body.origins[v].kind == vt::real; };
  for (auto w = ir::code_walk::over(body); w.more(); w.next()) {
    const ir::inst& in = body.insts[w.at];
    const bool may = in.kind == op::fsingle || (in.kind == op::store && in.aux == uint32_t(ir::access::f32)) ||
                     (in.kind == op::lanes && (lanes_narrow(in) || lanes_take_single(in)));
    if (!may) continue;
    for (uint32_t j = 0; j < in.argc; j++) {
      if (in.kind == op::store && j != 1) continue;
      if (real(body.arg(w.at, j))) return true;
    }
  }
  return false;
}

}  // namespace

void selector::find_singles() {
  size_t values = body.origins.size();
  single.assign(values, 0);
  works.assign(body.insts.size(), 0);
  // The placement saw every operation of the body: without one that may
  // round, the walk would find none.
  if (p.whole != nullptr && (p.whole->facts & body_fact::rounds) == 0) return;
  if (!rounds_any(body)) return;
  analysis an{*this, body, std::vector<uint8_t>(values, 1), std::vector<uint8_t>(values, 1),
              std::vector<uint8_t>(values, 0), {}};
  if (!an.scan_uses()) return;
  an.pass_narrowing_back();
  an.find_exact();
  an.choose();
  an.agree_on_edges();
}

}  // namespace native
