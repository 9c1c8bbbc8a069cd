// For an executable, the blocks the program takes become calls of the
// runtime's own `allocate` and `allocate_zeroed` before anything is
// optimized, so that the inliner may copy their short ways into the
// program's code; the native back end would call the same functions for
// the instructions.
#include "compiler/lowerer.h"

namespace compiler {

using intermediate::code_walk;
using intermediate::op;

namespace {

// The runtime functions, by what they stand for.
enum runtime_memory : uint32_t { zeroed_block, plain_block, runtime_memory_count };
constexpr std::string_view runtime_memory_names[runtime_memory_count] = {"allocate_zeroed", "allocate"};

}  // namespace

void lowerer::call_runtime_memory() {
  const uint32_t runtime_name = checker.intern("runtime");
  const uint32_t module = checker.module_child(0, runtime_name);
  if (module == 0) return;
  auto in_runtime = [&](uint32_t decl) {
    const uint32_t m = decl != 0 ? checker.decl_module(decl) : 0;
    return m != 0 && checker.module_parent(m) == 0 && checker.module_name(m) == runtime_name;
  };
  auto asks = [&](const function& f) {
    if (!f.lowered || in_runtime(f.decl)) return false;
    for (code_walk w = code_walk::over(f.body); w.more(); w.next()) {
      const op kind = f.body.insts[w.at].kind;
      if (kind == op::allocate) return true;
    }
    return false;
  };
  // Every body is walked once, on the crew; only a body lowered after this
  // walk (the runtime's own, which ask for nothing) is walked again below.
  const uint32_t walked = static_cast<uint32_t>(program.functions.size());
  std::vector<uint8_t> lowered_then(walked, 0);
  const body_lists asking = gather_bodies([&](uint32_t id, std::vector<uint32_t>& into) {
    const function& f = program.functions[id];
    lowered_then[id] = f.lowered ? 1 : 0;
    if (asks(f)) into.push_back(id);
  });
  if (asking.items.empty()) return;

  uint32_t callee[runtime_memory_count];
  for (uint32_t k = 0; k < runtime_memory_count; ++k) {
    callee[k] = no_id;
    const uint32_t decl = checker.module_decl(module, checker.intern(runtime_memory_names[k]));
    if (decl == 0) continue;
    checker.resolve(decl);
    if (checker.decl_kind(decl) == dk::function && !checker.decl_has(decl, df::generic)) callee[k] = function_of(decl, 0);
  }
  // They may make retraits of their own, as in the back end's preparing.
  drain();
  fill_retraits();
  drain();
  // Where the runtime's function does not take one word and give one, the
  // instruction stays for the back end.
  for (uint32_t k = 0; k < runtime_memory_count; ++k) {
    if (callee[k] == no_id) continue;
    function& g = program.functions[callee[k]];
    const intermediate::code& body = g.body;
    if (!g.lowered || body.blocks.empty() || body.blocks[0].params.size() != 1 || body.returned != 0 ||
        body.results.size() != 1) {
      callee[k] = no_id;
      continue;
    }
    // Kept whole for the back end's own calls, never merged into one caller.
    g.taken = true;
  }

  for (uint32_t id = 0; id < program.functions.size(); ++id) {
    function& f = program.functions[id];
    const bool known = id < walked && lowered_then[id] != 0;
    if (known ? asking.of(id).empty() : !asks(f)) continue;
    intermediate::code& body = f.body;
    for (code_walk w = code_walk::over(body); w.more(); w.next()) {
      const intermediate::inst& i = body.insts[w.at];
      if (i.kind != op::allocate || i.argc != 1) continue;
      const uint32_t k = i.aux == 0 ? zeroed_block : plain_block;
      if (callee[k] == no_id) continue;
      const uint32_t operand[1] = {body.arg(w.at, 0)};
      body.become(w.at, op::call, operand, callee[k], 0);
    }
  }
}

}  // namespace compiler
