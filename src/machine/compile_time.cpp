// Compile-time evaluation: the check with the hook installed, one request
// lowered and run, the machine brought up to date as the program grows, and
// the evaluator's notes.
#include "machine/compile_time.h"

#include <cstdlib>
#include <cstring>

#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/steps.h"
#include "compiler/bytecode.h"
#include "platform/platform.h"

namespace machine {

namespace {

// The limit on nested evaluations in `evaluate_one`. A request enters at depth 0 and the test is
// `depth > deepest`, so depths 0 to 256 run and a chain of 258 constants is refused. Each level is
// a nested C++ call, so this also bounds the host's stack.
inline constexpr uint32_t deepest = 256;

void append_decimal(std::string& out, uint64_t v) { out += std::to_string(v); }

}  // namespace

compiler::outcomes check_evaluating(analyzer::checker& c, bool evaluate) {
  if (!evaluate) {
    analyzer::check(c);
    return {};
  }
  compiler::lowering options;
  options.verify = true;
  options.evaluating = true;
  compile_time ct;
  ct.lowered = std::make_unique<compiler::lowerer>(c, options);
  interpreting machine_options;
  machine_options.evaluating = true;
  ct.running = interpreter::new_(*ct.lowered, machine_options);
  // The hook holds the address of the local `ct`, so it must be cleared before this function
  // returns.
  c.evaluator = {&compile_time::answer, &ct};
  analyzer::check(c);
  if (!c.outcome.failed && !c.abandoned) {
    compiler::lowerer& lw = *ct.lowered;
    const uint32_t count = lw.checker.decl_count();
    // Declaration 0 stands for none, as `answer` also reads it, so the walk starts at 1.
    for (uint32_t d = 1; d < count && !c.abandoned; ++d) {
      if (!lw.checker.decl_has(d, compiler::df::checked) || !lw.needs_evaluation(d)) continue;
      // What runs now may call bodies whose rows were given back.
      if (c.results.released) {
        analyzer::abandon_check(c);
        break;
      }
      c.results.releasing = false;
      // The result is dropped on purpose: one constant that fails does not keep the later ones
      // from being tried.
      ct.run(lw.evaluation_of(d, d, 0, 0, false, false));
    }
  }
  c.evaluator = {};
  compiler::outcomes out = std::move(ct.outcomes);
  ct.running.close();
  return out;
}

bool evaluation_matters(analyzer::checker& c) {
  if (!c.unasked.empty()) return true;
  // A check that failed runs nothing after it.
  for (const analyzer::note& n : *c.sink.notes)
    if (!n.warning) return false;
  // The options match those of `check_evaluating`, so `needs_evaluation` is asked under the same
  // conditions. This lowerer is thrown away and nothing is run.
  compiler::lowering options;
  options.verify = true;
  options.evaluating = true;
  compiler::lowerer lw(c, options);
  // Asking about the constants makes no note of its own.
  ++c.outcome.quiet;
  bool matters = false;
  const uint32_t count = lw.checker.decl_count();
  for (uint32_t d = 1; d < count && !matters; ++d)
    matters = lw.checker.decl_has(d, compiler::df::checked) && lw.needs_evaluation(d);
  --c.outcome.quiet;
  return matters;
}

void compile_time::answer(void* env, const analyzer::evaluation_ask& ask, analyzer::evaluation_answer& out) {
  compile_time& ct = *static_cast<compile_time*>(env);
  compiler::lowerer& lw = *ct.lowered;
  // Table and node share one key: table 2, node 5 gives 0x200000005 with the mark added. The mark
  // sets it apart from a request for a declaration, whose key is the declaration number. The table
  // is widened first, since it is shifted by 32 bits.
  const uint64_t key = compiler::key_mark | uint64_t(ask.table) << 32 | ask.node;
  const uint32_t id =
      ask.decl != 0 ? lw.evaluation_of(ask.decl, ask.decl, 0, 0, false, false)
                    : lw.evaluation_of(key, 0, ask.table, ask.node, ask.what == analyzer::evaluation_kind::condition,
                                       ask.what == analyzer::evaluation_kind::value);
  // Set before the run, so a failure goes back with `noted` true; only success clears it.
  out.noted = true;
  if (!ct.run(id)) {
    out.worked = false;
    return;
  }
  out.worked = true;
  out.noted = false;
  // Looked up after the run, because draining the lowerer can add evaluations.
  const compiler::evaluation& e = lw.evaluations[id];
  if (e.condition) {
    auto found = ct.outcomes.decisions.find(e.key);
    out.scalar = true;
    out.value = {found != ct.outcomes.decisions.end() && found->second ? 1u : 0u, false, false};
  } else if (e.text) {
    if (auto found = ct.outcomes.texts.find(e.key); found != ct.outcomes.texts.end()) out.text = found->second;
  } else if (e.kind != 0 && lw.is_scalar_type(e.kind)) {
    if (auto found = ct.outcomes.values.find(e.key); found != ct.outcomes.values.end()) {
      out.scalar = true;
      out.value = lw.constant_of(e.kind, found->second.bytes);
    }
  }
}

bool compile_time::run(uint32_t id) {
  compiler::lowerer& lw = *lowered;
  // Only problems that the draining below adds are blamed on this request.
  const size_t before = lw.problems.size();
  lw.drain();
  lw.fill_retraits();
  // Drains again for whatever filling the retraits queued.
  lw.drain();
  // Resized after draining, so that new ids have a state; those already done or failed keep theirs
  // and are not run twice.
  if (states.size() < lw.evaluations.size()) states.resize(lw.evaluations.size(), progress::pending);
  if (id >= states.size()) return false;
  if (states[id] == progress::done) return true;
  if (states[id] == progress::failed) return false;
  if (lw.problems.size() > before) {
    // Once the checker has failed, the request fails without a further note.
    if (!lw.checker.failed())
      for (size_t i = before; i < lw.problems.size(); ++i)
        lw.report_evaluation(id, "Evaluating could not lower this program: " + lw.problems[i]);
    states[id] = progress::failed;
    return false;
  }
  if (!running.refresh()) {
    lw.report_evaluation(id, "Evaluating holds more globals than the machine has room for while checking.");
    states[id] = progress::failed;
    return false;
  }
  return running.evaluate_one(id, 0, states, outcomes);
}

bool interpreter::refresh() {
  c->assemble_all();
  // Code vectors move when the function list grows: every routine points
  // at its function's code again.
  for (uint32_t f = 0; f < routines.size(); ++f) routines[f].code = runnable(f);
  std::vector<uint32_t> still;
  for (uint32_t f : unready) {
    if (program->functions[f].compiled().done)
      routines[f] = routine_of(f);
    else
      still.push_back(f);
  }
  unready = std::move(still);
  // A routine's index is its function's index, so new ones are appended in order. Those not
  // compiled yet wait in `unready` for a later refresh.
  for (uint32_t f = static_cast<uint32_t>(routines.size()); f < program->functions.size(); ++f) {
    routines.push_back(routine_of(f));
    if (!program->functions[f].compiled().done) unready.push_back(f);
  }
  if (globals_room < program->globals + 8) return false;
  const size_t first = data.size();
  for (size_t i = first; i < program->data.size(); ++i) {
    const compiler::datum& d = program->data[i];
    // The 16 spare zero bytes give even an empty datum memory of its own. The span leaves them
    // out: 5 bytes of data take 21 bytes, but the span ends at `start + 5`.
    void* p = std::calloc(d.bytes.size() + 16, 1);
    if (p == nullptr) platform::out_of_memory();
    data_memory.emplace_back(p);
    uint8_t* at = static_cast<uint8_t*>(p);
    if (!d.bytes.empty()) std::memcpy(at, d.bytes.data(), d.bytes.size());
    data.push_back(at);
    const uint64_t start = reinterpret_cast<uint64_t>(at);
    spans[start] = start + d.bytes.size();
  }
  // A second pass, because a relocation may point at a datum later in the same batch, whose
  // address is known only once all are allocated.
  for (size_t i = first; i < program->data.size(); ++i)
    for (const compiler::relocation& r : program->data[i].relocations) {
      if (r.target >= data.size() || r.at + 8 > program->data[i].bytes.size()) continue;
      uint64_t address = reinterpret_cast<uint64_t>(data[r.target]) + r.addend;
      std::memcpy(data[i] + r.at, &address, 8);
    }
  if (program->linked.size() != 0) calls_c = true;
  if (ready.size() < c->evaluations.size()) ready.resize(c->evaluations.size(), false);
  return true;
}

// Finds dependencies by running: a run that reads a constant without a value halts, that constant
// is evaluated first, and the run starts again from the beginning.
bool interpreter::evaluate_one(uint32_t id, uint32_t depth, std::vector<progress>& states, compiler::outcomes& out) {
  if (states[id] == progress::done) return true;
  if (states[id] == progress::failed) return false;
  if (depth > deepest) {
    c->report_evaluation(id, "Constants depend on one another too deeply to evaluate.");
    states[id] = progress::failed;
    return false;
  }
  states[id] = progress::running;
  const compiler::evaluation e = c->evaluations[id];
  const std::string name = c->evaluation_name(id);
  compiler::evaluated value;
  for (;;) {
    // Each attempt gets the full budget, so a restart does not pay for the attempt before it.
    budget = evaluation_budget;
    trace.clear();
    halt h = invoke(e.function, {});
    // The value is kept before `release_unkept` frees the rest. A condition skips this, as its one
    // byte is read from the slot below.
    if (h == halt::none && !e.condition && !keep_value(id, value)) {
      release_unkept();
      states[id] = progress::failed;
      return false;
    }
    // Blocks are released after a halt too, so a restart does not inherit them; they count as a
    // leak only when the run finished.
    const uint64_t leaked = release_unkept();
    if (h == halt::none && leaked != 0) {
      std::string text = "Evaluating " + name + " allocated memory it neither released nor kept, ";
      append_decimal(text, leaked);
      text += leaked == 1 ? " block" : " blocks";
      text += " of it, which only a running program could hold.";
      c->report_evaluation(id, text);
      states[id] = progress::failed;
      return false;
    }
    if (h == halt::not_evaluated && waiting < states.size()) {
      const uint32_t needed = waiting;
      // If A reads B and B reads A, B finds A still running: the note is made for B, and A then
      // fails below without a second one.
      if (states[needed] == progress::running) {
        c->report_evaluation(id, name + " depends on its own value, through the constants it reads.");
        states[id] = progress::failed;
        return false;
      }
      if (!evaluate_one(needed, depth + 1, states, out)) {
        states[id] = progress::failed;
        return false;
      }
      value = {};
      continue;
    }
    if (h != halt::none) {
      std::string text = "Evaluating " + name + " stopped: " + why_text(h);
      if (!trace.empty()) {
        text += '\n';
        append_trace(text, trace);
        text.pop_back();
      }
      fault_text.clear();
      c->report_evaluation(id, text);
      states[id] = progress::failed;
      return false;
    }
    break;
  }
  const uint8_t* slot = globals + e.offset;
  if (e.condition) {
    out.decisions[e.key] = *slot != 0;
  } else if (e.text) {
    out.texts[e.key] = text_at(e.kind, reinterpret_cast<uint64_t>(slot));
  } else {
    out.values[e.key] = std::move(value);
  }
  ready[id] = true;
  states[id] = progress::done;
  return true;
}

std::string interpreter::text_at(uint32_t type, uint64_t address) {
  const compiler::layout& l = c->shape_of(type);
  if (!l.texts) return {};
  const compiler::slot_field& at = c->field_at(l, l.text);
  const compiler::slot_field& length = c->field_at(l, l.text + 1);
  uint64_t bytes = 0, count = 0;
  std::memcpy(&bytes, reinterpret_cast<const void*>(address + at.offset), 8);
  std::memcpy(&count, reinterpret_cast<const void*>(address + length.offset), 8);
  // The value was kept, so its bytes are memory the machine gave; a length
  // past them gives no text.
  if (bytes == 0 || !inside(bytes, count)) return {};
  // The text is copied by its count, so zero bytes inside it stay and it outlives the machine's
  // memory.
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace machine
