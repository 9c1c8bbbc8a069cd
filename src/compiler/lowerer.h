// The lowering state of one checked program. It owns the lowered program and
// makes every lowered thing at most once: asking again answers the id made
// the first time. Used by one thread at a time, without locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/checked.h"
#include "compiler/evaluation.h"
#include "compiler/flow.h"
#include "compiler/intermediate/builder.h"
#include "compiler/keeping.h"
#include "compiler/optimizer/facts.h"
#include "compiler/optimizer/optimizer.h"
#include "compiler/program.h"
#include "compiler/tracking.h"
#include "compiler/workers.h"

namespace analyzer {
struct checker;
}

namespace compiler {

struct emitter_tables;

// Distinct texts, each with a dense index in first-seen order.
struct text_set {
  std::vector<std::string> items;
  std::unordered_map<std::string, uint32_t> index;

  uint32_t intern(std::string_view text);
  uint32_t count() const { return static_cast<uint32_t>(items.size()); }
};

// What a walk of every body gathered, in function order: function f's
// entries are items[starts[f]] up to items[starts[f + 1]].
struct body_lists {
  std::vector<uint32_t> starts;
  std::vector<uint32_t> items;

  std::span<const uint32_t> of(uint32_t f) const {
    return {items.data() + starts[f], items.data() + starts[f + 1]};
  }
};

// Where a method call goes: the function to call, or (function `no_id`) the
// trait whose vtable the receiver carries; and the method's function type as
// seen from the receiver.
struct target {
  uint32_t function = no_id;
  uint32_t holder = 0;
  uint32_t kind = 0;
};

struct lowerer {
  compiler::checked checker;
  compiler::program program;
  lowering options;

  // Layouts and signatures.
  analyzer::keymap layout_ids;  // settled type → layout
  std::vector<uint32_t> layout_cache;  // type as asked for → layout + 1, 0 not yet asked
  uint32_t laying = 0;              // layout_of calls making a new layout
  std::vector<uint32_t> referents;  // pairs (layout, referent type) whose element is still to fill
  analyzer::keymap signature_ids;  // function type → signature

  // Functions.
  analyzer::keymap function_ids;  // decl << 32 | instance
  analyzer::keymap builtin_ids;   // type << 32 | method name
  analyzer::keymap lambda_ids;    // table << 32 | lambda node
  analyzer::keymap adapter_ids;   // table << 32 | function-value node

  // Globals.
  std::unordered_map<uint32_t, uint64_t> global_ids;  // global → slot offset
  std::unordered_set<uint32_t> begun_globals;
  bool globals_lowered = false;

  // Dispatch, C functions and constant data.
  std::unordered_map<uint64_t, uint32_t> vtable_ids;
  std::unordered_map<uint64_t, uint32_t> retrait_ids;
  analyzer::keymap linked_ids;  // declaration → linked
  text_set texts;
  std::vector<uint32_t> text_data;  // datum of each text, indexed like `texts`
  analyzer::keymap dispatches;  // trait → its run in `lists`
  std::vector<uint32_t> lists;

  // The work queue.
  std::vector<uint32_t> queue;
  uint64_t drained = 0;
  uint32_t draining = 0;
  // The rows of bodies, given back as lowering is done with them: per
  // function queued, the body table its lowering reads (0 for none); per
  // such table, the functions queued that read it, and its own function
  // once lowered; and the tables done with but for their function's keep
  // summary, which a caller lowered later would scan.
  std::vector<uint32_t> rows_read;
  std::vector<uint32_t> rows_readers;
  std::vector<uint32_t> rows_owner;
  std::vector<uint32_t> rows_waiting;
  uint32_t rows_done = 0;
  std::vector<std::string> problems;

  // Keep summaries.
  // Settled summaries by declaration << 32 | instance: one is made for
  // nearly every function, so a slot of a flat map and an entry of a list
  // each, rather than a node of its own.
  analyzer::keymap summary_ids;  // key → index in `summary_list`
  std::vector<keeping> summary_list;
  std::vector<pending_scan> pending;
  analyzer::keymap pending_ids;  // key → index in `pending`
  std::vector<uint32_t> reader_of;
  std::vector<uint32_t> reader_next;
  std::unordered_set<uint64_t> read_pairs;
  uint32_t scanning = no_id;

  uint32_t dispatch = no_id;  // the thread dispatch function
  uint32_t rescan_budget = 0;   // rescans a recursive group may make; 0: 64 per entry plus 1024
  uint32_t summary_depth = 0;   // summaries being worked out inside each other
  // The digest of the scan that a keep summary made of a function, by
  // declaration << 32 | instance, kept for the function's storage plan,
  // which would scan the same body again. Taken out when the plan reads it.
  compiler::digest_store plan_digests;
  // Events that make a scan's walk depend on when it is made: a summary
  // refused for depth (a later scan works it out, with all that implies)
  // and an `if const` not yet decided (a later one may be).
  uint64_t summaries_refused = 0;
  uint64_t undecided_consts = 0;

  // Compile-time evaluation.
  std::vector<compiler::evaluation> evaluations;
  std::unordered_map<uint64_t, uint32_t> evaluation_ids;
  outcomes evaluated;
  std::unordered_map<uint64_t, uint32_t> constant_data;  // evaluation key → datum

  explicit lowerer(analyzer::checker& c, lowering o) : checker(c), options(o) {}
  static lowerer new_(analyzer::checker& c, lowering o) { return lowerer(c, o); }

  // Functions and the queue.
  uint32_t add_function(std::string name, uint32_t signature);
  void want(uint32_t function);
  void names(uint32_t function, uint32_t named);
  // Appends "<", the type arguments [first, end) and ">".
  void type_args(std::span<const uint32_t> types, uint32_t first, uint32_t end, std::string& text) const;
  // Whether the declaration lies in the language's own libraries.
  bool in_std(uint32_t decl) const;
  // The offset of a global's slot in the globals area.
  uint64_t global_of(uint32_t decl);
  // One datum per distinct text.
  uint32_t text_datum(std::string_view text);

  // Layouts.
  uint32_t layout_type(uint32_t type);
  // Lowering asks again and again for the layouts of the same few types; a
  // type's settled form never changes, so its answer is kept by the type.
  uint32_t layout_of(uint32_t type) {
    if (type < layout_cache.size() && layout_cache[type] != 0) [[likely]]
      return layout_cache[type] - 1;
    return layout_kept(type);
  }
  uint32_t layout_kept(uint32_t type);  // layout_anew, its answer kept
  uint32_t layout_anew(uint32_t type);  // the layout of the type's settled form, made when new
  const layout& layout_at(uint32_t id) const { return program.layouts[id]; }
  const layout& shape_of(uint32_t type) { return layout_at(layout_of(type)); }
  const slot_field& field_at(const layout& l, uint32_t index) const { return program.fields[l.fields + index]; }
  uint32_t viewed(uint32_t type);
  bool is_string(uint32_t type);
  // Asked of nearly every node the flows and the emitter meet: kept as a
  // fact of the type after the first time.
  bool is_reference_type(uint32_t type) {
    if (type < type_facts.size() && (type_facts[type] & fact::reference_found) != 0) [[likely]]
      return (type_facts[type] & fact::reference) != 0;
    return find_reference(type);
  }
  bool never_null(const layout& l) const;

  // Signatures.
  uint32_t signature_of(uint32_t function_type);
  uint32_t call_type(uint32_t type);
  bool packs_last(uint32_t decl) const;
  // Fills `kinds` anew: emitters take them from one list kept here, as
  // every function's asks for them.
  void param_types(const compiler::signature& s, std::vector<vt>& kinds) const;
  std::vector<vt> param_types(const compiler::signature& s) const {
    std::vector<vt> kinds;
    param_types(s, kinds);
    return kinds;
  }
  std::vector<vt> spare_kinds;

  // C functions.
  uint32_t linked_of(uint32_t decl);
  std::vector<std::string> libraries_of(uint32_t decl);

  // Compile and the work queue (compile.cpp).
  bool compile();
  void reserve_functions();
  void drain();
  // A queued function's lowering will read its body table's rows; it is
  // done with them.
  void read_rows(uint32_t function);
  void done_with_rows(uint32_t function);
  void give_back_rows(uint32_t table);
  uint32_t function_of(uint32_t decl, uint32_t instance);
  // The function of a lambda node in a result table (emitter/lambdas.cpp).
  uint32_t lambda_of(uint32_t table, uint32_t node, uint32_t file, uint32_t function_type, bool closure);
  uint32_t body_table(uint32_t decl, uint32_t instance);
  // The function type a declaration or instance is lowered with: a trait
  // method's receiver becomes a reference to the trait.
  uint32_t function_type(uint32_t decl, uint32_t instance);
  std::string function_name(uint32_t decl, uint32_t instance);
  void find_dispatch();
  // For an executable: allocations and releases call the runtime's
  // functions, lowered now (runtime_calls.cpp).
  void call_runtime_memory();
  void lower_globals();
  void want_everything();
  // The generic instance the checker chose at a call node; 0 for none.
  uint32_t called(uint32_t node);
  uint32_t instance_type(uint32_t instance);
  uint32_t instance_table(uint32_t instance);
  bool is_scalar_type(uint32_t type) {
    if (type < type_facts.size() && (type_facts[type] & fact::scalar_found) != 0) [[likely]]
      return (type_facts[type] & fact::scalar) != 0;
    return find_scalar(type);
  }
  // Whether a value of the type may carry references: a type parameter or a
  // pack may carry anything, `void` nothing, any other type as its layout says.
  bool carries_references(uint32_t type) {
    if (type < type_facts.size() && (type_facts[type] & fact::references_found) != 0) [[likely]]
      return (type_facts[type] & fact::references) != 0;
    return find_references(type);
  }
  // Facts that hang on the type alone, each found the first time it is
  // asked for (finding whether a type carries references lays it out).
  struct fact {
    static constexpr uint8_t scalar_found = 1, scalar = 2, references_found = 4, references = 8, reference_found = 16,
                             reference = 32;
  };
  std::vector<uint8_t> type_facts;  // type as asked for → bits of `fact`
  bool find_scalar(uint32_t type);
  bool find_references(uint32_t type);
  bool find_reference(uint32_t type);
  void note_fact(uint32_t type, uint8_t bits);

  // Compile-time evaluation functions (evaluations.cpp).
  // The request of a key: made with its slot and its function the first
  // time, the same index after.
  uint32_t evaluation_of(uint64_t key, uint32_t decl, uint32_t table, uint32_t node, bool condition,
                         bool expression);
  // Whether a checked global constant still needs running to get its value.
  bool needs_evaluation(uint32_t decl);
  // The scalar that the first bytes of a value of the type stand for.
  constant constant_of(uint32_t type, std::span<const uint8_t> bytes);
  // How notes name a request: "the condition of `if const`", "the text of
  // `compile_error`", or its function's name in backquotes.
  std::string evaluation_name(uint32_t id) const;
  // Notes the text as an error of code `constant` at the request's place.
  void report_evaluation(uint32_t id, std::string_view text);

  // Constant data of evaluated values (constant_data.cpp).
  // The datum of an evaluated constant; `no_id` when it has no value.
  uint32_t evaluated_datum(uint64_t key, uint32_t type);
  // Relocations for the addresses kept in one block of a value whose nested
  // blocks are data [base, base + blocks); function ids go into the bytes.
  std::vector<relocation> place_addresses(std::span<const kept_address> addresses, std::vector<uint8_t>& bytes,
                                          uint32_t base, uint32_t blocks);

  // Descriptions of declarations (descriptions.cpp).
  // The datum of the description records of the descriptors, of the record
  // type, back to back and followed by one zero byte.
  uint32_t descriptions(uint32_t record_type, std::span<const uint32_t> ids);
  // Appends the declaration's head as written: up to its first `{` or line
  // feed, trailing blanks dropped.
  void signature_text(uint32_t decl, std::string& out);
  // Writes a text field at the offset: a relocation to the text's datum and
  // its length; nothing for an empty text.
  void write_text(std::vector<uint8_t>& bytes, std::vector<relocation>& relocations, uint64_t at,
                  std::string_view text);
  // The declaration's modules, owner and name, as `a::b::S::m`.
  std::string declaration_path(uint32_t decl);

  // Dispatch lists, vtables and retraits (dispatch.cpp).
  // The trait's methods in slot order: composed traits' first, depth first.
  std::span<const uint32_t> dispatch_of(uint32_t trait);
  void collect_dispatch(std::vector<uint32_t>& list, uint32_t trait, uint32_t depth);
  uint32_t dispatch_index(uint32_t trait, uint32_t method);
  uint32_t trait_of_method(uint32_t method);
  uint32_t vtable_of(uint32_t type, uint32_t trait_type);
  uint32_t implementation(uint32_t type, uint32_t method, uint32_t trait_type);
  // Whether the method is an intrinsic of `core`'s range, views or
  // `string` whose body the compiler gives for each receiver type.
  bool given_method(uint32_t method);
  target method_target(uint32_t method, uint32_t receiver_type);
  // The instance of a trait's default method for an implementing type and
  // the trait type it implements; 0 where the body is lowered once (a trait
  // without parameters), or for a default made per type that has none.
  uint32_t default_of(uint32_t method, uint32_t trait_type, uint32_t type);
  // The problem of a generic method that no instance stands for, once per
  // method.
  void no_instance(uint32_t method, uint32_t receiver_type);
  uint32_t builtin_function(uint32_t type, uint32_t name, uint32_t method_type);
  uint32_t retrait_of(uint32_t from, uint32_t to);
  void fill_retraits();

  // Keep summaries (keeps.cpp).
  keeping keeps_of(uint32_t decl, uint32_t instance);
  keeping keeps_of_call(uint32_t decl, uint32_t instance, uint32_t receiver);
  keeping keeps_of_method(uint32_t method, uint32_t receiver_type);
  keeping summary_scan(uint32_t decl, uint32_t instance);
  keeping summarize(uint64_t key, uint32_t decl, uint32_t instance);
  keeping settle_group(uint32_t root);  // the root's settled summary
  void lean_on(uint32_t index);
  void grow(const keeping& k, uint32_t index);
  uint64_t trait_callee(uint32_t method, uint32_t receiver_type);
  uint32_t method_instance(uint32_t method, uint32_t receiver_type);
  uint32_t method_kind(uint32_t method, uint32_t instance, uint32_t receiver_type);
  uint32_t operator_called(uint32_t node);
  // The method of the type by name: with `binary`, the first taking one
  // further argument, preferring one whose argument refers to the type
  // itself; else the first taking none. 0 when none.
  uint32_t picked_method(uint32_t type, uint32_t name, bool binary);
  // Whether the node is an element or field chain whose root is a name read
  // from memory (one without a known value).
  bool stored(uint32_t node);
  // The trait declaration among the declaration and its owners; 0 for none.
  uint32_t trait_among(uint32_t decl);

  // Escape scan helpers that need no scan (escape_scan.cpp).
  bool statement_skips(uint32_t node);
  // The branch of a `when` chain that the target chooses; 0 for none.
  uint32_t chosen_when(uint32_t node);
  // Pushes the children of the node that are compiled.
  void scan_children(uint32_t node, std::vector<uint32_t>& walk);
  // Scans are lent and given back, so that each function's reuses the
  // lists of those before it; scans may nest, each taking its own. They
  // stay where they were made rather than being moved out and back.
  std::vector<std::unique_ptr<escape_scan>> scans;
  std::vector<escape_scan*> spare_scans;
  // The node stack of the storage plan's walk, kept between functions.
  std::vector<uint32_t> spare_plan_stack;
  escape_scan& take_scan();
  // Where locals with words live in cells the storage plan, when asked at
  // all, always walks its body: the scans note nothing for it then.
  bool plans_always_walk() const { return options.keep_locals || options.locals_in_cells; }
  void give_back(escape_scan& s);
  // Builders too, so that each function's code and tables start in the
  // room of those before it. They stay where they were made and are lent
  // to emitters, one to each emitter alive at once, rather than moved out
  // and back for every function.
  std::vector<std::unique_ptr<intermediate::builder>> builders;
  std::vector<intermediate::builder*> spare_builders;
  intermediate::builder& take_builder(std::span<const intermediate::vt> param_kinds);
  void give_back(intermediate::builder& b);
  // The emitters' tables of locals, scopes and cells the same way, emptied
  // when they are taken. They are deleted where the emitter's header tells
  // what they hold.
  struct drop_tables {
    void operator()(emitter_tables* t) const;
  };
  std::vector<std::unique_ptr<emitter_tables, drop_tables>> tables;
  std::vector<emitter_tables*> spare_tables;
  emitter_tables& take_tables();
  void give_back(emitter_tables& t);
  // Whether an arm of the match binds the matched value's payload by reference.
  bool refers_in_arm(uint32_t match);
  uint32_t lowest_node(uint32_t node);
  // The declaring nodes of the outer locals a lambda names, each once, in
  // order of first use.
  std::vector<uint32_t> captured_by(uint32_t lambda);

  // Bytecode (compiler/assembler.cpp): every lowered, finished function not yet
  // assembled, shared out over `options.threads` threads, or one of them.
  void assemble_all();
  void assemble(uint32_t function);
  // Per instruction, the bytes a call writes through its result.
  std::vector<uint64_t> result_writes(uint32_t function) const;
  // Whether the function is one of the libraries' byte-copy routines.
  bool copies_bytes(uint32_t function) const;

  // Calls `take(f, into)` for every function f, which appends what it finds
  // in f's body to `into` and may write f's own entry of tables the caller
  // sized; nothing else may change while it runs. Large programs are walked
  // on the crew in runs of functions of about equal size, and the entries
  // come back in function order all the same (gathering.cpp).
  body_lists gather_bodies(function_ref<void(uint32_t, std::vector<uint32_t>&)> take) const;

  // The optimizer's driver (optimizer/optimizer.cpp).
  // Optimizes every lowered function not optimized yet, by the passes of
  // the table (the built ones without); verification problems are added to
  // `problems`.
  void optimize();
  void optimize(const optimizer::pass_table& table);
  // Neither evaluating nor checked: calls to `inline` functions are copied.
  bool inlines_marked() const;
  // Level none still runs the inline pass: `inline` functions are copied
  // and at least one is lowered.
  bool copies_marked() const;
  // Calls of a function to itself joined into its result become loops:
  // unchecked at level inlined, for the native back end.
  bool accumulates() const;
  optimizer::optimizing plan_optimizing();
  // `asks` says per function whether its body asks about the processor.
  void mark_versioned(optimizer::optimizing& plan, std::span<const uint8_t> asks) const;
  // `calls` holds per function its calls as pairs of callee and instruction
  // (callbacks and safepoints with instruction 0), as planning gathers them.
  void walk_into(uint32_t function, const body_lists& calls, intermediate::scratch_vector<uint8_t>& visited,
                 intermediate::scratch_vector<optimizer::calling>& frames,
                 intermediate::scratch_vector<uint32_t>& buffer, intermediate::scratch_vector<uint32_t>& sites);
  void find_sole_calls(const optimizer::optimizing& plan, const body_lists& calls);
  // Whether the planned function at the position calls a function marked
  // `inline` that the inline pass copies in.
  bool calls_marked(const optimizer::optimizing& plan, uint32_t position) const;
  void ready_to_inline(uint32_t function);
  void optimize_at(const optimizer::optimizing& plan, uint32_t position, std::vector<std::string>& found,
                   const optimizer::pass_table& table);
  void optimize_function(uint32_t function, std::span<const uint32_t> ranks, uint32_t rank,
                         std::vector<std::string>& found, const optimizer::pass_table& table);
  // A function with one caller and a small body waits for that caller to
  // inline it before its second half runs.
  bool awaits_caller(uint32_t function) const;
  void finish_function(uint32_t function, optimizer::passes& state);
  // Runs one pass unless it ran without effect since the body last changed.
  void sweep(uint32_t function, optimizer::passes& state, optimizer::pass which);
  void compact_function(uint32_t function, optimizer::passes& state);
  // The functions still unfinished that are kept: every one when nothing is
  // dropped, else those the roots reach; in id order.
  std::vector<uint32_t> left_unfinished();
  void finish_unfinished(uint32_t function, std::span<const uint32_t> ranks, std::vector<std::string>& found,
                         const optimizer::pass_table& table);
  // Narrow stores next to each other merged, over every optimized function.
  void merge_all();
  // Merges the stores of one unpacked body, telling what the verifier finds.
  void merge_stores_of(uint32_t function, std::vector<std::string>& found);

  // Memory cleanup (optimizer/memory.cpp): the body's cell work that
  // cannot matter, dropped; whether it changed.
  bool clean_memory(uint32_t function);
  bool clean_memory(uint32_t function, std::span<const uint64_t> writes);
  // Code sinking (optimizer/sink.cpp): the function's body with the result
  // writes of its calls.
  bool sink_code(uint32_t function);

  // Function versions (optimizer/versions.cpp).
  // Whether functions get processor versions: optimizing, not evaluating,
  // for the native back end.
  bool versions_made() const;
  // Whether the body calls a function whose version fits in and is within
  // the inline limit or marked `inline`.
  bool calls_small_version(uint32_t function);
  // Makes, links and optimizes the function's version when it needs one;
  // the version's rank goes to the end of `ranks`, its problems to
  // `problems`.
  void make_version(uint32_t function, intermediate::scratch_vector<uint32_t>& ranks, uint32_t rank,
                    const optimizer::pass_table& table = optimizer::built_passes);

  // Dropping unreached functions (optimizer/unused.cpp).
  // Marks every function the roots reach: those taken as values or called
  // from C, `main`, "<globals>", the dispatch function and every vtable
  // slot, then whatever a reached function calls, calls back, names or has
  // as its version.
  void reach_functions(worklist& reached);
  // Clears `lowered` of every function not reached, unless every function
  // is kept (`everything`) or the lowerer serves evaluation.
  void drop_unreached_functions();

  // Value numbering (optimizer/numbering.cpp): the pass over one function's
  // body with its calls' result writes; whether it changed the body.
  bool number_values(uint32_t function);

  // Inlining facts and worth (optimizer/facts.cpp, optimizer/worth.cpp).
  // The inline limit: the option, or its default when the option is 0.
  uint32_t inline_limit() const;
  // The function's facts, worked out from its body and kept when they are
  // not known yet.
  optimizer::inline_facts inline_facts(uint32_t function);
  // Keeps the body's reverse postorder as the function's `order` when that
  // is empty.
  void order_blocks(uint32_t function);
  // Appends, per value entering a function of the signature, whether it is
  // passed in memory and the layout of the parameter it belongs to.
  void entry_values(uint32_t signature, intermediate::scratch_vector<uint8_t>& in_memory,
                    intermediate::scratch_vector<uint32_t>& layouts) const;
  // The short way of partial inlining and the cost of its head, into the
  // facts; both stay 0 when the function has none.
  void short_way(uint32_t function, optimizer::inline_facts& facts) const;
  // Whether inlining the call of `caller` to `callee` pays off under the
  // limit and the call's loop pressure. `last`, when given, is the last
  // walk of this callee for this caller, answered again from the same start.
  bool worth_inlining(uint32_t caller, uint32_t call, uint32_t callee, const optimizer::inline_facts& facts,
                      uint32_t limit, uint32_t pressure, optimizer::walk_start* last = nullptr) const;
  // The callee walked once in its kept order under the call's arguments,
  // unless `last` holds a walk from the same start; a walk made is kept in
  // `last`.
  optimizer::call_worth call_cost(uint32_t caller, uint32_t call, uint32_t callee,
                                  const optimizer::inline_facts& facts, optimizer::walk_start* last = nullptr) const;

  // Inlining (optimizer/inline.cpp copies, optimizer/deciding.cpp decides).
  // The inline pass over one caller of rank `rank`: constant function
  // values called directly, then the calls worth it copied in whole or in
  // part; whether the body changed.
  // Both steps read the calls one walk of the caller lists, in walk order.
  // `walked`, when given, keeps the walks of the callees weighed from run to
  // run.
  bool inline_calls(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank,
                    optimizer::walk_memo* walked = nullptr);
  bool devirtualize(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank, std::span<const uint32_t> calls);
  // `size` is the caller's instruction count.
  bool inline_each(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank, std::span<const uint32_t> calls,
                   uint32_t size, optimizer::walk_memo* walked = nullptr);
  // Per block of the caller: whether it only leads to a halt or to a callee
  // that never returns.
  intermediate::scratch_vector<uint8_t> cold_blocks(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank);
  // Whether the callee's head with short block `short_block` may be copied
  // in at the call: the shapes match and every load it leaves behind reads
  // an address that cannot be 0 there.
  bool head_fits(uint32_t caller, uint32_t call, uint32_t callee, uint32_t short_block);
  // Adds to the caller's `named` the functions the callee names that were
  // planned before the callee.
  void names_of(uint32_t caller, uint32_t callee, std::span<const uint32_t> ranks);
  bool named_by(uint32_t caller, uint32_t named) const;
  // Copies the callee's body in place of the call; false, nothing changed,
  // when the call's arguments and results do not match the callee.
  // The block split at the call is settled by `code::settle_splits` before
  // the edit is applied, for both.
  bool inline_call(uint32_t caller, uint32_t call, intermediate::rewrite& edit, intermediate::split_rests& splits);
  // Copies the callee's entry test and its short way, keeping a call for the
  // other way.
  void inline_head(uint32_t caller, uint32_t call, uint32_t short_block, intermediate::rewrite& edit,
                   intermediate::split_rests& splits);

  // Loop optimization (optimizer/rotation.cpp): the body's loops rotated and
  // their invariants hoisted, with the result writes of its calls.
  bool optimize_loops(uint32_t function);
};

}  // namespace compiler
