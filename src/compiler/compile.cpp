// Compiling a checked program: the roots are asked for, the global
// initializer is emitted, the work queue lowers every function that
// something lowered asks for, each with an emitter of its own, and the
// optimizer runs over them.
#include <algorithm>

#include "compiler/emitter/emitter.h"
#include "compiler/optimizer/optimizer.h"

namespace compiler {

// Drives lowering from the checked program to optimized functions, and reports success only if no
// problem was recorded on the way. function_of is the way in: it gives a declaration and instance
// one function id and asks for its body, and drain later takes ids off the queue and lowers them,
// which may ask for more. The globals are lowered before the first drain, so a function that makes
// checking reach a new global after that is a problem. The queue is drained again after the
// retraits are filled, so that what that step asks for is lowered before the optimizer runs.
// Alongside, reader counts per body table decide when the checker may take a table's rows back.
bool lowerer::compile() {
  reserve_functions();
  uint32_t main_decl = checker.module_decl(0, word::main);
  if (main_decl != 0) {
    checker.resolve(main_decl);
    if (checker.decl_kind(main_decl) == dk::function) program.main = function_of(main_decl, 0);
  }
  find_dispatch();
  lower_globals();
  if (options.everything) want_everything();
  drain();
  fill_retraits();
  drain();
  if (options.runtime_calls) call_runtime_memory();
  optimize();
  return problems.empty();
}

// The function table holds every reached function at least, and its records
// are large: sized for them up front, it is not copied as it grows. The map
// from declarations to functions takes its room then too, never being walked.
void lowerer::reserve_functions() {
  // Declaration 0 stands for none, so the walks here start at 1. With 800 reached functions the
  // room asked for is 800 + 100 + 64 = 964 beyond what is there; the extra is for instances,
  // lambdas and other functions this count does not see.
  size_t reached = 0;
  for (uint32_t d = 1; d < checker.decl_count(); ++d)
    if (checker.decl_kind(d) == dk::function && (options.everything || checker.is_reached(d))) ++reached;
  program.functions.reserve(program.functions.size() + reached + reached / 8 + 64);
  function_ids.reserve(function_ids.count + reached + reached / 8 + 64);
}

// Builders are pooled: the builders vector owns them for good, and the spare list holds plain
// pointers to those not in use. Each is a separate allocation, so a reference handed out stays
// valid as the pool grows. The reset happens on taking, so a builder may be given back in any
// state, but it must not be used after that.
intermediate::builder& lowerer::take_builder(std::span<const intermediate::vt> param_kinds) {
  if (spare_builders.empty()) {
    builders.push_back(std::make_unique<intermediate::builder>());
    spare_builders.push_back(builders.back().get());
  }
  intermediate::builder& b = *spare_builders.back();
  spare_builders.pop_back();
  b.reset(param_kinds);
  return b;
}

void lowerer::give_back(intermediate::builder& b) { spare_builders.push_back(&b); }

// The same pooling as for builders, with the clearing also done on taking.
emitter_tables& lowerer::take_tables() {
  if (spare_tables.empty()) {
    tables.emplace_back(new emitter_tables());
    spare_tables.push_back(tables.back().get());
  }
  emitter_tables& t = *spare_tables.back();
  spare_tables.pop_back();
  t.clear();
  return t;
}

void lowerer::give_back(emitter_tables& t) { spare_tables.push_back(&t); }

void lowerer::find_dispatch() {
  uint32_t system = checker.module_child(0, word::system);
  if (system == 0) return;
  uint32_t handle = checker.module_decl(system, checker.intern("handle"));
  uint32_t dispatcher = checker.module_decl(system, checker.intern("dispatch"));
  // The dispatcher is lowered only if checking reached the handle declaration; otherwise dispatch
  // is left as it was.
  if (handle == 0 || dispatcher == 0 || !checker.is_reached(handle)) return;
  // Resolving comes before the kind is read, as in compile for main.
  checker.resolve(dispatcher);
  if (checker.decl_kind(dispatcher) != dk::function) return;
  dispatch = function_of(dispatcher, 0);
}

void lowerer::lower_globals() {
  scratch mark = mark_scratch();
  uint32_t type = checker.function_type(bt::void_type, {}, false);
  uint32_t id = add_function("<globals>", signature_of(type));
  // The body is emitted right here and not from the queue, so both marks are set by hand; drain
  // passes over a function marked lowered.
  program.functions[id].lowered = true;
  program.functions[id].queued = true;
  {
    // The inner block ends the emitter and the kept frame before the scratch they may use is
    // released.
    emitter e = emitter::new_(*this, id);
    e.result = bt::void_type;
    frame_keep keep_frame(checker);
    // The count is read again on each turn, so declarations added while a global is lowered are
    // visited too. Globals get their values in order of declaration number.
    for (uint32_t d = 1; d < checker.decl_count(); ++d)
      if (checker.decl_has(d, df::checked)) e.lower_global(d);
    if (!e.build.ended()) e.build.ret({});
    e.finish();
  }
  program.functions[id].finished = true;
  program.init = id;
  // From here on, function_of reports late checking that reaches another global, since its value
  // would never be set by the initializer just finished.
  globals_lowered = true;
  release_scratch(mark);
}

void lowerer::want_everything() {
  for (uint32_t d = 1; d < checker.decl_count(); ++d) {
    if (checker.decl_kind(d) != dk::function) continue;
    // A generic function has no body to lower without an instance, and one that failed has nothing
    // sound to lower from.
    if (checker.decl_has(d, df::generic) || checker.decl_has(d, df::intrinsic) || checker.decl_has(d, df::failed))
      continue;
    if (!checker.has_body(d)) continue;
    uint32_t owner = checker.decl_owner(d);
    if (checker.trait_asks(d) && owner != 0) continue;
    // Asking for the id is enough, as function_of also queues the function; the id itself is not
    // needed.
    function_of(d, 0);
  }
}

// Gives the type a function is lowered with. For a method owned by a trait, the receiver is
// replaced by a reference to the trait type, mutable if the method is, unless the receiver already
// is such a reference or the method is a typed default. Other functions keep the type checking
// gave them.
uint32_t lowerer::function_type(uint32_t decl, uint32_t instance) {
  uint32_t t = instance != 0 ? checker.instance_kind(instance) : checker.decl_type(decl);
  uint32_t owner = checker.decl_owner(decl);
  // An accessor is owned by its property, so one more step up finds the type that owns both.
  if (owner != 0 && checker.decl_kind(owner) == dk::property) owner = checker.decl_owner(owner);
  if (owner == 0 || checker.decl_kind(owner) != dk::trait_type || !checker.decl_has(decl, df::method) ||
      checker.typed_default(decl))
    return t;
  uint32_t u = checker.unalias(t);
  if (checker.type_kind(u) != ty::function || checker.part_count(u) == 0) return t;
  // The parts are copied, so changing the receiver makes a new function type and leaves the
  // checked one alone.
  std::vector<uint32_t> params = checker.parts_of(u);
  uint32_t receiver = checker.unalias(params[0]);
  uint32_t referred = checker.type_kind(receiver) == ty::reference ? checker.unalias(checker.type_first(receiver)) : 0;
  if (checker.named_kind(referred) == dk::trait_type) return t;
  params[0] = checker.reference_to(checker.decl_type(owner), checker.decl_has(decl, df::mut_this));
  return checker.function_type(checker.type_first(u), params, checker.type_second(u) != 0);
}

std::string lowerer::function_name(uint32_t decl, uint32_t instance) {
  std::string name;
  std::vector<uint32_t> args = instance != 0 ? checker.instance_args(instance) : std::vector<uint32_t>{};
  uint32_t own = checker.own_param_count(decl);
  // The owner's arguments come first in the list and the function's own last. With three arguments
  // and one own parameter the split is 2: two are written after the owner's name, the third after
  // the function's.
  uint32_t split = args.size() >= own ? static_cast<uint32_t>(args.size()) - own : 0;
  uint32_t owner = checker.decl_owner(decl);
  if (owner != 0 && checker.decl_kind(owner) == dk::property) owner = checker.decl_owner(owner);
  if (owner != 0) {
    name += checker.name_text(checker.decl_name(owner));
    if (split != 0) type_args(args, 0, split, name);
    name += "::";
  }
  name += checker.name_text(checker.decl_name(decl));
  if (own != 0 && split < args.size()) type_args(args, split, static_cast<uint32_t>(args.size()), name);
  return name;
}

uint32_t lowerer::function_of(uint32_t decl, uint32_t instance) {
  // The declaration fills the high 32 bits and the instance the low ones, so no two pairs share a
  // key: declaration 5 with instance 2 gives 5 * 2^32 + 2. Instance 0 means the function is not an
  // instance.
  uint64_t key = uint64_t(decl) << 32 | instance;
  if (std::optional<uint32_t> found = function_ids.get(key)) return *found;
  checker.resolve(decl);
  if (instance == 0) {
    if (!checker.decl_has(decl, df::checked)) {
      // Both counts are taken before the late check, so that a difference afterwards shows what
      // this check alone brought in.
      uint64_t notes = checker.notes_made();
      uint32_t globals = checker.checked_globals();
      {
        frame_keep keep_frame(checker);
        checker.check_late(decl);
      }
      if (checker.notes_made() != notes) problems.emplace_back("Checking a function lowering asked for made notes.");
      if (globals_lowered && checker.checked_globals() != globals)
        problems.emplace_back(
            "Lowering reached a global nothing checked had reached, after the globals were given their values.");
    }
    if (options.evaluating && checker.decl_has(decl, df::flawed))
      problems.emplace_back("A function it calls had an error checking it.");
    // Half a body's results are not there yet.
    if (options.evaluating && checker.body_open(decl))
      problems.emplace_back("A function it calls is being checked, as when a constant in a function's body calls "
                            "that function.");
  }
  uint32_t type = function_type(decl, instance);
  // The signature makes layouts and types, so it is made before the name.
  uint32_t signature = signature_of(call_type(type));
  uint32_t id = add_function(function_name(decl, instance), signature);
  function_ids.set(key, id);
  // This reference points into the function table and is good only until another function is
  // added, so it is not used after the function is asked for below.
  function& f = program.functions[id];
  f.decl = decl;
  f.instance = instance;
  f.file = checker.decl_file(decl);
  f.offset = checker.node_offset(f.file, checker.decl_node(decl));
  f.callback = checker.decl_has(decl, df::callback);
  f.inline_ = checker.decl_has(decl, df::inline_);
  if (checker.decl_has(decl, df::method)) {
    std::string_view n = checker.name_text(checker.decl_name(decl));
    // Only methods count: a free function called next is not marked as stepping.
    f.stepping = n == "invoke" || n == "next" || n == "next_back";
  }
  want(id);
  return id;
}

// Finds the table a body is lowered from: the instance's own if it has one, checking it now if
// need be, and otherwise the table of the declaration.
uint32_t lowerer::body_table(uint32_t decl, uint32_t instance) {
  if (instance != 0) {
    // An instance lowering asked for, which checking never reached (a
    // method of a generic type called through a trait reference), is
    // checked now.
    if (checker.instance_table(instance) == 0) {
      uint64_t notes = checker.notes_made();
      {
        frame_keep keep_frame(checker);
        checker.check_instance(instance);
      }
      if (checker.notes_made() != notes) problems.emplace_back("Checking an instance lowering asked for made notes.");
    }
    if (options.evaluating && checker.instance_flawed(instance))
      problems.emplace_back("A function it calls had an error checking it.");
    if (uint32_t t = checker.instance_table(instance)) return t;
  }
  return checker.body_table_of(decl);
}

uint32_t lowerer::instance_type(uint32_t instance) { return checker.instance_kind(instance); }
uint32_t lowerer::instance_table(uint32_t instance) { return checker.instance_table(instance); }

uint32_t lowerer::called(uint32_t node) { return checker.called(node); }

bool lowerer::find_scalar(uint32_t type) {
  if (type == 0 || type == bt::void_type) return false;
  uint32_t t = layout_type(type);
  uint8_t k = checker.type_kind(t);
  // The range test leans on the order of the kinds: one added between boolean and untyped_bool
  // becomes a scalar here without further change.
  bool scalar = (k >= ty::boolean && k <= ty::untyped_bool) || k == ty::pointer ||
                (k == ty::named && checker.named_kind(t) == dk::enum_type);
  // The found bit is kept apart from the answer, so a type known not to be scalar differs from one
  // never looked at.
  note_fact(type, fact::scalar_found | (scalar ? fact::scalar : 0));
  return scalar;
}

bool lowerer::find_references(uint32_t type) {
  if (type == 0) return false;
  uint32_t t = layout_type(type);
  uint8_t k = checker.type_kind(t);
  // Parameters and packs count as carrying references without a layout being asked for, and the
  // void test keeps shape_of from being called on void.
  bool carries = k == ty::param || k == ty::pack || (k != ty::void_type && shape_of(t).pointers);
  note_fact(type, fact::references_found | (carries ? fact::references : 0));
  return carries;
}

void lowerer::note_fact(uint32_t type, uint8_t bits) {
  // The evaluator lowers while checking goes on: what it finds is not kept.
  if (options.evaluating) return;
  // Doubling keeps growth rare: at size 100, type 100 grows the table to 200, while type 500 grows
  // it to 501. Bits are only ever added, so the two kinds of fact do not disturb each other.
  if (type >= type_facts.size()) type_facts.resize(std::max<size_t>(type + 1, 2 * type_facts.size()), 0);
  type_facts[type] |= bits;
}

// Lowers queued functions until none are left. A drain may start inside another; they share the
// queue and the position in it, and the depth tells which one is outermost.
void lowerer::drain() {
  ++draining;
  while (drained < queue.size()) {
    // The position moves on before the body is lowered, so an inner drain starts at the next
    // entry. The queue is walked by index because lowering adds to it.
    uint32_t id = queue[drained++];
    scratch mark = mark_scratch();
    if (program.functions[id].lowered) {
      release_scratch(mark);
      continue;
    }
    // Marked before the work starts, so that meeting the id again, even from an inner drain, does
    // not lower it twice; finished is set only once the body is complete.
    program.functions[id].lowered = true;
    {
      frame_keep keep_frame(checker);
      emitter e = emitter::new_(*this, id);
      const function& f = program.functions[id];
      // The fields are copied out because lowering may add functions, which can move the table and
      // leave the reference dangling.
      uint32_t decl = f.decl, instance = f.instance, node = f.node, table = f.table;
      bool adapter = f.adapted != 0, builtin = f.builtin != 0, evaluation = f.evaluation != 0;
      uint32_t at = node;
      if (adapter || node != 0) {
        checker.use_table(table);
        e.table = table;
      } else if (decl != 0 && !builtin && !evaluation) {
        // The table found when the function was queued, when it was.
        e.table = instance == 0 && id < rows_read.size() && rows_read[id] != 0 ? rows_read[id] : body_table(decl, instance);
        checker.use_table(e.table);
        at = checker.decl_node(decl);
      }
      if (at != 0) e.at_node(at);
      if (adapter) {
        e.lower_adapter();
      } else if (node != 0) {
        e.lower_lambda();
      } else if (builtin) {
        e.lower_builtin();
      } else if (evaluation) {
        e.lower_evaluation();
      } else if (decl == 0) {
        e.build.unreachable();
      } else {
        e.result = checker.type_first(checker.unalias(function_type(decl, instance)));
        e.lower(decl, instance);
      }
      e.finish();
    }
    program.functions[id].finished = true;
    done_with_rows(id);
    release_scratch(mark);
  }
  --draining;
  // Only the outermost drain empties the queue: an inner one resetting the position would upset
  // the loop around it.
  if (draining == 0) {
    queue.clear();
    drained = 0;
    if (!rows_read.empty()) checker.give_back_pages();
  }
}

// Records that a function still to be lowered will read a body table, so its rows are kept until
// done_with_rows. For an instance it is the declaration's table that is held, which body_table can
// fall back on.
void lowerer::read_rows(uint32_t id) {
  if (options.evaluating || !checker.gives_back_rows()) return;
  const function& f = program.functions[id];
  uint32_t t = 0;
  if (f.node != 0 || f.adapted != 0)
    t = f.table;
  else if (f.decl != 0 && f.builtin == 0 && f.evaluation == 0)
    t = checker.body_table_of(f.decl);
  if (t == 0 || t >= checker.table_count()) return;
  if (!checker.body_rows_kept(t)) {
    // Given back already: what it read would be nonsense.
    if (t < rows_owner.size() && rows_owner[t] != 0) analyzer::internal_fault("lowering reads rows given back");
    return;
  }
  // Sized to the function table's capacity, so it need not grow again until that table does.
  if (rows_read.size() <= id) rows_read.resize(std::max<size_t>(id + 1, program.functions.capacity()), 0);
  if (rows_readers.size() <= t) {
    rows_readers.resize(checker.table_count(), 0);
    rows_owner.resize(checker.table_count(), 0);
  }
  rows_read[id] = t;
  // Only the first reader tells the checker; later ones just raise the count.
  if (rows_readers[t]++ == 0) checker.lowering_reads(t);
}

void lowerer::done_with_rows(uint32_t id) {
  if (id >= rows_read.size() || rows_read[id] == 0) return;
  const uint32_t t = rows_read[id];
  // Cleared first, so that a second call for the same function cannot lower the count twice.
  rows_read[id] = 0;
  const function& f = program.functions[id];
  // Only a plain function, not a lambda, adapter or instance, is recorded as the owner;
  // give_back_rows leaves a table without one alone.
  if (f.node == 0 && f.adapted == 0 && f.instance == 0 && checker.rows_owned_by(f.decl, t)) rows_owner[t] = f.decl;
  if (--rows_readers[t] == 0) {
    checker.lowering_done(t);
    // Only between functions of the outermost drain does nothing read rows.
    if (draining == 1) give_back_rows(t);
  }
  // A summary asked for later lets a waiting table go.
  if (++rows_done % 256 == 0 && !rows_waiting.empty() && draining == 1) {
    // The list is moved out before the walk because give_back_rows may put a table back on it. A
    // table that has readers again is dropped here, and its last reader takes it up once more.
    std::vector<uint32_t> waiting = std::move(rows_waiting);
    rows_waiting.clear();
    for (uint32_t w : waiting)
      if (rows_readers[w] == 0) give_back_rows(w);
  }
}

void lowerer::give_back_rows(uint32_t t) {
  const uint32_t owner = rows_owner[t];
  if (owner == 0 || !checker.body_rows_kept(t)) return;
  // A caller lowered later asks for the function's keep summary, which
  // scans its body, unless it is kept already.
  if (!summary_ids.get(uint64_t(owner) << 32)) {
    rows_waiting.push_back(t);
    return;
  }
  checker.give_back_body(t);
}

}  // namespace compiler
