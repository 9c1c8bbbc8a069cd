// Dropping unreached functions: after inlining, many functions are called
// by nothing any more. Those the program's roots no longer reach lose their
// `lowered` flag, so that the assembler, the listings and the native back
// end pass them by; their records, bodies and ids stay.
#include "compiler/lowerer.h"

namespace compiler {

using intermediate::op;

void lowerer::reach_functions(worklist& reached) {
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  auto reach = [&](uint32_t f) {
    if (f < n) reached.push_new(f);
  };
  // What one lowered body calls, calls back and names.
  auto walk = [&](const function& f, auto&& take) {
    if (!f.lowered) return;
    f.body.each_reference([&](uint32_t, op kind, uint32_t aux) {
      if (kind == op::call || kind == op::callback || kind == op::safepoint) take(aux);
    });
    // A function whose value the code takes is reached through that value
    // even when nothing marked it taken.
    for (uint32_t named : f.named) take(named);
  };
  // On several threads every lowered body is walked at once on the crew,
  // since the walks are what costs; on one, only the bodies reached are.
  const bool shared = options.threads > 1;
  body_lists reaches;
  if (shared)
    reaches = gather_bodies([&](uint32_t id, std::vector<uint32_t>& into) {
      walk(program.functions[id], [&](uint32_t g) { into.push_back(g); });
    });
  for (uint32_t f = 0; f < n; ++f)
    if (program.functions[f].taken || program.functions[f].callback) reach(f);
  reach(program.main);
  reach(program.init);
  reach(dispatch);
  for (const compiler::vtable& v : program.vtables)
    for (uint32_t slot : v.functions) reach(slot);
  while (!reached.empty()) {
    const uint32_t id = reached.pop();
    const function& f = program.functions[id];
    if (f.version != 0) reach(f.version - 1);
    if (shared) {
      for (uint32_t g : reaches.of(id)) reach(g);
    } else {
      walk(f, reach);
    }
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
