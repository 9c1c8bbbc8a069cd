// Functions used as values: declared functions, their adapters, C functions
// and callbacks.
#include <utility>

#include "compiler/emitter/emitter.h"

namespace compiler {

// Declared functions become two words, the function index plus one and a zero, while C functions
// and callbacks become a single word. A reference that names no declaration reports a problem and
// still yields a zero value of the node's type.
operand emitter::function_value(uint32_t node, uint32_t decl) {
  uint32_t t = q().type_at(node);
  if (!is_decl_ref(decl)) {
    problem(node, "The name refers to nothing.");
    return zero_value(t);
  }
  if (q().decl_has(decl, df::foreign)) {
    uint32_t address = build.value(op::c_address, {}, vt::word, c.linked_of(decl), 0);
    return operand::one(t, address);
  }
  uint32_t cfn = q().std_decl(word::cfn);
  uint32_t u = unalias(t);
  // A callback declaration takes this path only where the unaliased type is the named cfn type;
  // elsewhere it continues below as an ordinary function value.
  if (q().decl_has(decl, df::callback) && cfn != 0 && q().type_kind(u) == ty::named && q().type_first(u) == cfn) {
    uint32_t f = c.function_of(decl, 0);
    return operand::one(t, build.value(op::callback, {}, vt::word, f, 0));
  }
  uint32_t f = c.function_of(decl, c.called(node));
  if (q().has_flag(node, rf::adapted)) {
    uint32_t to = q().converted(node);
    // The table fills the high half, so equal node numbers in different tables get separate
    // adapters: table 2, node 5 gives 0x200000005. Widening must precede the 32-bit shift.
    uint64_t key = uint64_t(q().current_table()) << 32 | node;
    uint32_t adapter;
    if (std::optional<uint32_t> found = c.adapter_ids.get(key)) {
      adapter = *found;
    } else {
      std::string name = c.program.functions[f].name + " (adapted)";
      adapter = c.add_function(std::move(name), c.signature_of(to));
      compiler::function& a = c.program.functions[adapter];
      // Stored plus one, so function 0 is recorded as 1 and stays distinct from zero.
      a.adapted = f + 1;
      a.node = node;
      a.table = q().current_table();
      a.file = q().current_file();
      a.offset = q().node_offset(a.file, node);
      a.taken = true;
      c.adapter_ids.set(key, adapter);
      c.want(adapter);
    }
    c.names(function, adapter);
    uint32_t index = build.word(adapter + 1);
    return operand::two(to, index, build.word(0));
  }
  c.program.functions[f].taken = true;
  c.names(function, f);
  uint32_t index = build.word(f + 1);
  return operand::two(t, index, build.word(0));
}

}  // namespace compiler
