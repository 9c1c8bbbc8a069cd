// Lambdas as values: the locals a lambda captures, the environment cell
// that holds their addresses, and the lambda's own body, which reads the
// captured locals through that environment.
#include <algorithm>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Bytes per captured address in the environment. `lambda_value` writes slot i at `env_slot * i`
// and `lower_lambda` reads it back at the same offset, so both must keep to this stride; the third
// capture sits at offset 16.
constexpr uint32_t env_slot = 8;

}  // namespace

// Hands out one function per pair of type table and node, so a lambda lowered again under the same
// table gets its earlier id back, while the same node under another table gets a function of its
// own.
uint32_t lowerer::lambda_of(uint32_t table, uint32_t node, uint32_t file, uint32_t function_type, bool closure) {
  // The cast comes before the shift so the table lands in the upper 32 bits: table 2 and node 5
  // give 0x200000005.
  uint64_t key = uint64_t(table) << 32 | node;
  if (std::optional<uint32_t> found = lambda_ids.get(key)) return *found;
  uint32_t id = add_function("<lambda>", signature_of(function_type));
  lambda_ids.set(key, id);
  // The reference is taken only after `add_function` has put the entry in place.
  function& f = program.functions[id];
  f.node = node;
  f.table = table;
  f.file = file;
  f.offset = checker.node_offset(file, node);
  f.closure = closure;
  want(id);
  return id;
}

std::vector<uint32_t> emitter::captures_of(uint32_t lambda) { return c.captured_by(lambda); }

// Builds the two words of a lambda value: the function's index plus one, then the address of the
// environment, or 0 when nothing is captured.
operand emitter::lambda_value(uint32_t node) {
  uint32_t t = q().type_at(node);
  std::vector<uint32_t> captured = captures_of(node);
  uint32_t f = c.lambda_of(q().current_table(), node, q().current_file(), t, !captured.empty());
  compiler::function& made = c.program.functions[f];
  // A lambda inside a lambda has no `decl` to name, so it passes on the `outer` of the one around
  // it.
  made.outer = record().decl != 0 ? record().decl : record().outer;
  made.taken = true;
  c.names(function, f);
  uint32_t index = build.word(f + 1);
  if (captured.empty()) return operand::two(t, index, build.word(0));
  // Slots share one reference type whatever the captured local's own type is; `lower_lambda` takes
  // the real type from the captured node.
  uint32_t slot_type = q().reference_to(bt::int64, false);
  uint32_t env_type = q().fixed_of(slot_type, static_cast<uint32_t>(captured.size()));
  layout l = shape(env_type);
  uint32_t cell = build.code.add_cell(static_cast<uint32_t>((l.size + 7) / 8 * 8), 8, ck::environment, 0);
  uint32_t env = build.cell_address(cell);
  for (uint32_t i = 0; i < captured.size(); ++i) {
    location slot;
    slot.kind = slot_type;
    slot.address = env;
    slot.offset = uint64_t(env_slot) * i;
    // `local_of` answers with an index plus one, so 0 means the local was not found.
    uint32_t local = local_of(captured[i]);
    if (local == 0) {
      problem(node, "A local the function captures is not where it is named.");
      // A use through this slot halts as a null reference.
      store(slot, operand::one(slot_type, build.word(0)));
      continue;
    }
    // The slot gets the local's address, not its value, so the body and the function around it
    // work on the same storage.
    store(slot, reference_to(slot_type, locals[local - 1].place));
  }
  return operand::two(t, index, env);
}

// Lowers the body from the function's stored node. Parameters are taken first, then the
// environment, and captured locals are declared under their own nodes, so the body finds them as
// it finds any local.
void emitter::lower_lambda() {
  const compiler::function& f = c.program.functions[function];
  uint32_t node = f.node, sig = f.signature;
  bool closure = f.closure;
  uint32_t lambda_type = unalias(q().type_at(node));
  result = q().type_first(lambda_type);
  uint32_t params = q().left_of(node);
  uint32_t body = q().record(node, ri::lambda::body);
  uint32_t cursor = 0;
  std::vector<operand> taken_params;
  uint32_t count = static_cast<uint32_t>(c.program.signatures[sig].params.size());
  for (uint32_t k = 0; k < count; ++k) taken_params.push_back(take_param(sig, k, cursor));
  std::vector<uint32_t> captured = captures_of(node);
  if (closure) {
    // `take_param` has moved `cursor` past the declared parameters, so the environment is the
    // parameter right after them; this must stay below that loop.
    uint32_t env = build.param(cursor);
    uint32_t slot_type = q().reference_to(bt::int64, false);
    for (uint32_t i = 0; i < captured.size(); ++i) {
      location slot;
      slot.kind = slot_type;
      slot.address = env;
      slot.offset = uint64_t(env_slot) * i;
      // Slot i belongs to `captured[i]` because `lambda_value` fills the slots from the same
      // `captures_of` order.
      operand address = load(slot);
      location place;
      place.kind = q().type_at(captured[i]);
      place.address = address.words[0];
      // Declared as not closing, so leaving the lambda does not close a local it only borrows.
      declare(captured[i], place, false);
    }
  }
  plan_function(0, params, lambda_type, body);
  uint32_t n = q().run_length(params);
  for (uint32_t i = 0; i < n && i < taken_params.size(); ++i) bind_param(q().run_at(params, i), taken_params[i]);
  if (c.dispatch != no_id) safepoint();
  lower_body(body);
}

}  // namespace compiler
