// The table of passes: one entry per pass, each running the pass's
// operation on the function's body. A pass not built yet changes nothing.
#include "compiler/lowerer.h"
#include "compiler/optimizer/optimizer.h"

namespace compiler::optimizer {

namespace {

// The result writes of the body's calls, the same as `call_writes` gives.
std::vector<uint64_t> writes_of(lowerer& lw, uint32_t f, const passes& state) {
  if (state.callless) return {};
  std::vector<uint64_t> writes = call_writes(lw, f);
  state.callless = writes.empty();
  return writes;
}

bool simplify(lowerer& lw, uint32_t f, const passes& state) {
  return lw.program.functions[f].body.simplify(lw.program.data, state.settled);
}
bool remove_dead(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.remove_dead(); }
bool clean_control(lowerer& lw, uint32_t f, const passes& state) {
  return lw.program.functions[f].body.clean_control(state.settled);
}
bool inline_calls(lowerer& lw, uint32_t f, const passes& state) {
  state.callless = false;
  return lw.inline_calls(f, state.ranks, state.rank, &state.walked);
}
bool promote_cells(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.promote_cells(); }
bool number_values(lowerer& lw, uint32_t f, const passes& state) {
  // From the second run on, which follows passes that often leave it
  // nothing, a look for work costs less than the walk it may spare; a body
  // with work mostly shows it within its first few instructions.
  auto& body = lw.program.functions[f].body;
  if (++state.numbered >= 2 && !body.may_number()) return false;
  return body.number_values(writes_of(lw, f, state));
}
bool hoist_constants(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.hoist_constants(); }
bool clean_memory(lowerer& lw, uint32_t f, const passes& state) { return lw.clean_memory(f, writes_of(lw, f, state)); }
bool optimize_loops(lowerer& lw, uint32_t f, const passes& state) {
  return lw.program.functions[f].body.optimize_loops(writes_of(lw, f, state));
}
bool sink_code(lowerer& lw, uint32_t f, const passes& state) {
  return lw.program.functions[f].body.sink_code(writes_of(lw, f, state));
}
bool trim_bits(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.trim_bits(); }
bool lift_code(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.lift_code(); }
bool accumulate_calls(lowerer& lw, uint32_t f, const passes&) {
  // A narrow integer result is held sign- or zero-extended from its width.
  intermediate::narrowing width;
  const uint32_t s = lw.program.functions[f].signature;
  if (s < lw.program.signatures.size()) {
    const uint32_t result = lw.program.signatures[s].result;
    if (result < lw.program.layouts.size()) {
      const layout& l = lw.program.layouts[result];
      if ((l.kind == lk::signed_ || l.kind == lk::unsigned_) && l.bits < 64) width = {l.bits, l.kind == lk::signed_};
    }
  }
  return lw.program.functions[f].body.accumulate_calls(f, width);
}

}  // namespace

const pass_table built_passes = {{
    simplify,         // simplify
    remove_dead,      // dead
    clean_control,    // control
    inline_calls,     // inline_
    promote_cells,    // promote
    number_values,    // numbering
    hoist_constants,  // hoist
    clean_memory,     // memory
    optimize_loops,   // loops
    sink_code,        // sink
    trim_bits,        // bits
    lift_code,        // lift
    accumulate_calls, // accumulate
}};

}  // namespace compiler::optimizer
