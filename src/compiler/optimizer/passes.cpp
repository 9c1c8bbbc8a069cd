// The table of passes: one entry per pass, each running the pass's
// operation on the function's body. A pass not built yet changes nothing.
#include "compiler/lowerer.h"
#include "compiler/optimizer/optimizer.h"

namespace compiler::optimizer {

namespace {

bool simplify(lowerer& lw, uint32_t f, const passes&) {
  return lw.program.functions[f].body.simplify(lw.program.data);
}
bool remove_dead(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.remove_dead(); }
bool clean_control(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.clean_control(); }
bool inline_calls(lowerer& lw, uint32_t f, const passes& state) { return lw.inline_calls(f, state.ranks, state.rank); }
// code::promote_cells (body)
bool promote_cells(lowerer&, uint32_t, const passes&) { return false; }
// lowerer::number_values (function)
bool number_values(lowerer&, uint32_t, const passes&) { return false; }
// code::hoist_constants (body)
bool hoist_constants(lowerer&, uint32_t, const passes&) { return false; }
// lowerer::clean_memory (function)
bool clean_memory(lowerer&, uint32_t, const passes&) { return false; }
// code::optimize_loops (body, the function's result writes)
bool optimize_loops(lowerer&, uint32_t, const passes&) { return false; }
// lowerer::sink_code (function)
bool sink_code(lowerer&, uint32_t, const passes&) { return false; }
// code::trim_bits (body)
bool trim_bits(lowerer&, uint32_t, const passes&) { return false; }
bool lift_code(lowerer& lw, uint32_t f, const passes&) { return lw.program.functions[f].body.lift_code(); }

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
}};

}  // namespace compiler::optimizer
