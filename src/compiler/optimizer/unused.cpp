// Dropping unreached functions: after inlining, many functions are called
// by nothing any more. Those the program's roots no longer reach lose their
// `lowered` flag, so that the assembler, the listings and the native back
// end pass them by; their records, bodies and ids stay.
#include "compiler/lowerer.h"

namespace compiler {

using intermediate::code_walk;
using intermediate::op;

void lowerer::reach_functions(worklist& reached) {
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  auto reach = [&](uint32_t f) {
    if (f < n) reached.push_new(f);
  };
  for (uint32_t f = 0; f < n; ++f)
    if (program.functions[f].taken || program.functions[f].callback) reach(f);
  reach(program.main);
  reach(program.init);
  reach(dispatch);
  for (const compiler::vtable& v : program.vtables)
    for (uint32_t slot : v.functions) reach(slot);
  while (!reached.empty()) {
    const function& f = program.functions[reached.pop()];
    if (f.version != 0) reach(f.version - 1);
    if (!f.lowered) continue;
    for (code_walk w = code_walk::over(f.body); w.more(); w.next()) {
      const intermediate::inst& i = f.body.insts[w.at];
      if (i.kind == op::call || i.kind == op::callback || i.kind == op::safepoint) reach(i.aux);
    }
    // A function whose value the code takes is reached through that value
    // even when nothing marked it taken.
    for (uint32_t named : f.named) reach(named);
  }
}

void lowerer::drop_unreached_functions() {
  if (options.everything || options.evaluating) return;
  scratch mark = mark_scratch();
  {
    const uint32_t n = static_cast<uint32_t>(program.functions.size());
    worklist reached(n, own_arena());
    reach_functions(reached);
    for (uint32_t f = 0; f < n; ++f)
      if (!reached.has(f)) program.functions[f].lowered = false;
  }
  release_scratch(mark);
}

}  // namespace compiler
