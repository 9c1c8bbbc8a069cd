// Compile-time evaluation functions: one parameterless function per request
// that computes the value and stores it into a slot of the globals area,
// and how the evaluator reads, names and reports requests.
#include <cstring>

#include "compiler/emitter/emitter.h"
#include "compiler/escape.h"

namespace compiler {

namespace {

// Works for an alignment that is not a power of two, and 0 or 1 leaves the value alone: 13 aligned
// to 8 is 20 / 8 * 8 = 16.
uint64_t round_up(uint64_t value, uint64_t align) { return align <= 1 ? value : (value + align - 1) / align * align; }

}  // namespace

// Gives the index of the request in `evaluations`. A new key gets a slot, a void function without
// parameters and a record joining the two; `lower_evaluation` later builds that function's body
// from the record.
uint32_t lowerer::evaluation_of(uint64_t key, uint32_t decl, uint32_t table, uint32_t node, bool condition,
                                bool expression) {
  // A key asked for again keeps its first slot and function; the other arguments are then ignored.
  if (auto found = evaluation_ids.find(key); found != evaluation_ids.end()) return found->second;
  evaluation e;
  e.key = key;
  e.decl = decl;
  e.table = table;
  e.node = node;
  e.condition = condition;
  e.expression = expression;
  std::string name;
  uint32_t file = 0, at = node;
  {
    frame_keep keep_frame(checker);
    // A global constant takes the slot `global_of` gives it. The other kinds have none yet and get
    // one at the end of the globals area.
    if (decl != 0) {
      checker.resolve(decl);
      e.kind = checker.decl_type(decl);
      e.offset = global_of(decl);
      name = checker.name_text(checker.decl_name(decl));
      file = checker.decl_file(decl);
      at = checker.decl_node(decl);
    } else {
      checker.use_table(table);
      file = checker.current_file();
      // With neither flag set the node's kind decides: a call is a `compile_error` message,
      // anything else the declaration of a `const` local.
      if (!condition && !expression && checker.node_kind(node) == nk::call) {
        e.text = true;
        name = "<compile_error>";
        uint32_t args = checker.right_of(node);
        // Kind 0, for a call with no arguments, makes `lower_evaluation` store nothing.
        e.kind = checker.run_length(args) == 0 ? 0 : checker.type_at(checker.run_at(args, 0));
      } else if (expression) {
        name = "<value>";
        e.kind = checker.converted(node);
      } else if (condition) {
        name = "<if const>";
        e.kind = bt::boolean;
      } else {
        e.kind = checker.type_at(node);
        name = checker.text_of(node);
      }
      const layout& l = shape_of(e.kind);
      // With `globals` at 13 and a value of size 4 and alignment 4, the slot is at 16 and
      // `globals` becomes 21.
      e.offset = round_up(program.globals, l.align);
      // Every slot has room for a word and a spare byte, so that no two
      // share an address even when they hold nothing.
      program.globals = e.offset + (l.size == 0 ? 8 : l.size) + 1;
    }
  }
  uint32_t type = checker.function_type(bt::void_type, {}, false);
  e.function = add_function(std::move(name), signature_of(type));
  uint32_t id = static_cast<uint32_t>(evaluations.size());
  evaluations.push_back(e);
  evaluation_ids.emplace(key, id);
  function& f = program.functions[e.function];
  // Stored one up, so that request 0 is told apart from a plain 0; `lower_evaluation` takes the
  // one off again.
  f.evaluation = id + 1;
  f.file = file;
  f.offset = checker.node_offset(file, at);
  want(e.function);
  return id;
}

// True for a constant whose initialiser is not already a known scalar. A known value of any other
// type is still evaluated.
bool lowerer::needs_evaluation(uint32_t d) {
  if (checker.decl_kind(d) != dk::variable || !checker.decl_has(d, df::constant) || checker.decl_has(d, df::failed))
    return false;
  if (checker.decl_node(d) == 0) return false;
  uint32_t owner = checker.decl_owner(d);
  // A global constant's key is its declaration alone, which cannot tell apart values that vary
  // with the owner's parameters.
  if (owner != 0 && checker.own_param_count(owner) != 0) return false;
  // A constant a trait asks for is each implementing type's.
  if (owner != 0 && checker.decl_kind(owner) == dk::trait_type) return false;
  frame_keep keep_frame(checker);
  // The initialiser is a node of the declaring file's table, so that table has to be current
  // before the reads below.
  checker.use_table(checker.file_table(checker.decl_file(d)));
  uint32_t init = checker.record(checker.decl_node(d), ri::variable::init);
  if (init == 0) return false;
  return !(checker.has_flag(init, rf::known) && is_scalar_type(checker.decl_type(d)));
}

// Turns the bytes of a slot into a constant, reading at most the first eight, lowest byte first.
// An enum is read as its base type; a type of 0 or an enum without a base gives the plain word.
constant lowerer::constant_of(uint32_t type, std::span<const uint8_t> bytes) {
  uint32_t t = type == 0 ? 0 : checker.unalias(type);
  if (t != 0 && checker.named_kind(t) == dk::enum_type) {
    uint32_t base = checker.enum_base(checker.type_first(t));
    t = base == 0 ? 0 : checker.unalias(base);
  }
  size_t n = bytes.size() < 8 ? bytes.size() : 8;
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t(bytes[i]) << (8 * i);
  constant out;
  uint8_t k = t == 0 ? uint8_t(ty::error) : checker.type_kind(t);
  switch (k) {
    case ty::boolean:
    case ty::untyped_bool: out.word = (w & 0xFF) != 0 ? 1 : 0; break;
    case ty::floating:
    case ty::untyped_float:
    case ty::untyped_float32:
      out.floating = true;
      // The number of bytes, not the kind, marks a single-precision value. It is widened, so that
      // `word` holds the bits of a double.
      if (n == 4) {
        float f = 0;
        uint32_t bits = static_cast<uint32_t>(w);
        std::memcpy(&f, &bits, 4);
        double d = f;
        std::memcpy(&out.word, &d, 8);
      } else {
        out.word = w;
      }
      break;
    case ty::signed_:
    case ty::untyped_int:
      // Extends the sign of a short value; the bounds on `n` keep both shifts below 64 bits. One
      // byte 0xFE becomes 0xFF...FE, then negative with word 2.
      if (n > 0 && n < 8 && ((w >> (8 * n - 1)) & 1) != 0) w |= ~uint64_t(0) << (8 * n);
      if ((w >> 63) != 0) {
        out.negative = true;
        // Negated unsigned, so the lowest 64-bit value gives 2^63 without overflow.
        out.word = ~w + 1;
      } else {
        out.word = w;
      }
      break;
    default: out.word = w; break;
  }
  return out;
}

std::string lowerer::evaluation_name(uint32_t id) const {
  if (id >= evaluations.size()) return "``";
  const evaluation& e = evaluations[id];
  if (e.condition) return "the condition of `if const`";
  if (e.text) return "the text of `compile_error`";
  return "`" + program.functions[e.function].name + "`";
}

// An id out of range is still reported, at file 0 and node 0.
void lowerer::report_evaluation(uint32_t id, std::string_view text) {
  uint32_t file = 0, node = 0;
  if (id < evaluations.size()) {
    const evaluation& e = evaluations[id];
    if (e.decl != 0) {
      file = checker.decl_file(e.decl);
      node = checker.decl_node(e.decl);
    } else {
      file = checker.table_file(e.table);
      node = e.node;
    }
  }
  checker.report_constant(file, node, text);
}

uint32_t emitter::evaluated_slot(uint32_t request) {
  // Emitted ahead of the address, so it precedes every read made through the returned value.
  build.effect(op::ready, {}, request);
  return build.value(op::global, {}, vt::word, 0, c.evaluations[request].offset);
}

void emitter::lower_evaluation() {
  const compiler::function& f = c.program.functions[function];
  // A copy, because lowering the expression can add requests to `evaluations` and a reference into
  // it might not survive that.
  const evaluation e = c.evaluations[f.evaluation - 1];
  uint32_t expression = 0, at = e.node;
  if (e.decl != 0) {
    table = q().file_table(q().decl_file(e.decl));
    q().use_table(table);
    at = q().decl_node(e.decl);
    expression = q().record(at, ri::variable::init);
  } else {
    table = e.table;
    q().use_table(table);
    if (e.condition) {
      expression = q().left_of(e.node);
    } else if (e.expression) {
      expression = e.node;
    } else if (e.text) {
      uint32_t args = q().right_of(e.node);
      expression = q().run_length(args) == 0 ? 0 : q().run_at(args, 0);
    } else {
      expression = q().record(e.node, ri::variable::init);
    }
  }
  if (at != 0) at_node(at);
  result = bt::void_type;
  {
    // What the value points to is kept with it.
    escape_scan scan = escape_scan::new_();
    flows f{c, scan};
    // The whole flow set is kept, and the plan applied, before any of the expression is lowered.
    if (expression != 0) scan.graph.keep(f.value_flow(expression));
    apply_plan(scan, expression);
  }
  uint32_t slot = build.value(op::global, {}, vt::word, 0, e.offset);
  // Without an expression or a type the slot is left unwritten and the function only returns.
  if (expression != 0 && e.kind != 0) {
    statement_mark mark = begin_statement();
    operand v = value_as(expression, e.kind);
    if (v.address != 0) adopt(v);
    location place;
    place.kind = e.kind;
    place.address = slot;
    store(place, v);
    end_statement(mark);
  }
  if (!build.ended()) build.ret({});
}

}  // namespace compiler
