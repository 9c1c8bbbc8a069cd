// The lowering context of one function: the builder its code is written
// through, and the tables that lowering one body needs (locals and their
// places, values still to close, temporary cells, the storage plan). The
// operations are split by topic over the files of this folder; they all work
// on this one record and call each other freely.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/emitter/overflow_tests.h"
#include "compiler/intermediate/builder.h"
#include "compiler/lowerer.h"

namespace compiler {

using intermediate::ck;
using intermediate::op;

struct escape_scan;

// Where the storage plan keeps a local.
enum class held_as : uint8_t { words = 0, cell = 1 };

// A value: a checker type and either up to two SSA words or the address of
// the value in memory.
struct operand {
  uint32_t kind = 0;
  uint32_t count = 0;
  uint32_t words[2] = {0, 0};
  uint32_t address = 0;

  static operand one(uint32_t type, uint32_t w) { return {type, 1, {w, 0}, 0}; }
  static operand two(uint32_t type, uint32_t a, uint32_t b) { return {type, 2, {a, b}, 0}; }
  static operand at(uint32_t type, uint32_t address) { return {type, 0, {0, 0}, address}; }
  // Appends what passes the operand to a call: its address, else its words.
  static void args(std::vector<uint32_t>& list, const operand& o);
};

// Where a value lives: builder variables, or an address and an offset.
struct location {
  uint32_t kind = 0;
  bool held = false;
  uint32_t vars[2] = {0, 0};
  uint32_t address = 0;
  uint64_t offset = 0;
  bool framed = false;  // the memory is this function's frame
};

struct local_info {
  uint32_t node = 0;
  location place;
  bool closes = false;
  uint32_t pack = 0;
  uint32_t count = 0;
  uint32_t record = 0;  // debug variable index + 1
  bool checks = false;  // a post-condition, run where its scope ends
};

// A value in memory that is closed where its statement ends, unless its
// drop flag says it was given away.
struct kept_value {
  uint32_t address = 0;
  uint32_t cell = 0;  // cell id + 1; 0 when the address is no cell
  uint32_t kind = 0;
  uint32_t flag = 0;  // builder variable: 1 still to close, 0 closed or given away
};

struct loop_info {
  uint32_t exit = 0;
  uint32_t next = 0;
  uint64_t locals = 0;
  uint64_t kept = 0;
  uint64_t texts = 0;  // texts being formatted when the loop began
};

// The blocks of one loop.
struct loop_blocks {
  uint32_t head = 0;  // tests whether another pass is due
  uint32_t body = 0;  // the pass
  uint32_t next = 0;  // advances; `continue` comes here
  uint32_t exit = 0;  // after the loop; `break` comes here
};

// A loop counting over a range of words.
struct range_loop {
  loop_blocks blocks;
  uint32_t counter = 0;  // builder variable
  uint32_t go = 0;       // builder variable of a `..=` range: another pass is due
  uint32_t hi = 0;
  bool inclusive = false;
  uint64_t mark = 0;     // scope mark at the start of a pass
};

struct statement_mark {
  uint64_t cells = 0;
  uint64_t kept = 0;
};

struct default_site {
  uint32_t node = 0;
  uint32_t file = 0;
  uint32_t table = 0;
  uint32_t args = 0;
  uint32_t params = 0;
  uint32_t skip = 0;
};

// A map from (file, node) to a local's index + 1 with a log of changes, so
// that a scope's declarations are undone by rewinding to its mark.
class local_map {
 public:
  uint32_t get(uint64_t key) const { return map_.get_or(key, 0); }
  void set(uint64_t key, uint32_t value) {
    uint64_t before = map_.count;
    uint64_t slot = map_.place(key);
    log_.push_back({key, map_.count != before ? 0 : map_.slots[slot].value});
    map_.slots[slot].value = value;
  }
  uint64_t mark() const { return log_.size(); }
  // Forgets every key and keeps the room. The map began empty, so undoing
  // the whole log empties it too, at the cost of what was stored; clearing
  // every slot costs the room a larger function left behind, and is done
  // only where the room is small beside the log.
  void clear() {
    if (map_.count == 0) {
      log_.clear();
    } else if (map_.capacity() <= 16 * log_.size()) {
      map_.clear();
      log_.clear();
    } else {
      rewind(0);
    }
  }
  void rewind(uint64_t to) {
    while (log_.size() > to) {
      const change& c = log_.back();
      if (c.old == 0)
        map_.remove(c.key);
      else
        map_.set(c.key, c.old);
      log_.pop_back();
    }
  }

 private:
  struct change {
    uint64_t key;
    uint32_t old;  // 0 when the key was absent
  };
  analyzer::keymap map_;
  std::vector<change> log_;
};

// Halt codes the emitter writes into `check` and `trap`.
namespace halts {
inline constexpr uint32_t out_of_bounds = 4;
inline constexpr uint32_t null_reference = 5;
inline constexpr uint32_t not_held = 7;
inline constexpr uint32_t unreachable = 9;
inline constexpr uint32_t not_member = 13;
inline constexpr uint32_t not_constant = 15;
inline constexpr uint32_t overflow = 29;
}  // namespace halts

// The tables an emitter fills while it lowers one body, kept by the lowerer
// and lent to each emitter in turn, emptied, so that each function's tables
// start in the room of those before it.
struct emitter_tables {
  std::vector<local_info> locals;
  local_map local_ids;
  std::vector<location> packs;
  std::vector<kept_value> kept;
  std::vector<loop_info> loops;
  std::vector<uint32_t> free;
  std::vector<bool> lanes_cells;
  std::vector<uint32_t> taken;
  std::vector<uint32_t> held;
  std::vector<uint32_t> texts;
  // The words of the call being made: making one lowers nothing more, so
  // that one list serves every call.
  std::vector<uint32_t> words;
  // The arguments of the calls being gathered, one list for each call an
  // argument is in; a deque, as an inner call's list is added while the
  // outer ones are held.
  std::deque<std::vector<operand>> arguments;
  // By struct type: 1 when filling the defaults of a value of it in memory
  // writes nothing, 2 when it writes, 0 not yet known. A type's answer
  // stands for the whole compile, so `clear` keeps it.
  std::vector<uint8_t> quiet_records;
  void clear();
};

struct emitter {
  lowerer& c;
  intermediate::builder& build;  // lent by the lowerer until `finish`
  emitter_tables& tables;        // the same
  uint32_t function = 0;
  uint32_t table = 0;
  uint32_t result = 0;
  std::vector<local_info>& locals = tables.locals;
  local_map& local_ids = tables.local_ids;
  std::vector<location>& packs = tables.packs;
  std::vector<kept_value>& kept = tables.kept;
  std::vector<loop_info>& loops = tables.loops;
  std::unordered_map<uint32_t, held_as> storage;
  // Where every local with words lives in a cell, only a local of none reads
  // the plan: the digest waits here, with the body and the table it is read
  // under, until such a local is placed. A digest that leaves the body to
  // be scanned again waits with the parameters and the type the scan reads.
  plan_digest waiting;
  uint32_t waiting_body = 0, waiting_table = 0;
  uint32_t waiting_params = 0, waiting_type = 0;
  bool plan_waits = false;
  bool waiting_packs = false;
  std::vector<uint32_t>& free = tables.free;
  std::vector<bool>& lanes_cells = tables.lanes_cells;
  std::vector<uint32_t>& taken = tables.taken;
  std::vector<uint32_t>& held = tables.held;
  // The types of the texts being formatted, innermost last: code that leaves
  // from inside one of them (a block in a hole) closes them on its way out.
  std::vector<uint32_t>& texts = tables.texts;
  std::unordered_map<uint32_t, uint64_t> named;
  default_site defaulting;
  operand returned;
  bool returning = false;
  uint32_t closing = 0;  // how deep `close` is in the parts of a value
  uint32_t filling = 0;  // how deep `defaults` is in nested records
  uint32_t gathering = 0;  // how deep `call_decl` is in the arguments of calls

  // The builder and the tables are lent from the lowerer's spares.
  emitter(lowerer& l, uint32_t function_index, std::span<const intermediate::vt> param_kinds);
  // A fresh emitter for the function record with that index.
  static emitter new_(lowerer& l, uint32_t function_index);

  checked& q() { return c.checker; }
  const compiler::function& record() const { return c.program.functions[function]; }

  // ---- Frame, problems, positions (core.cpp) ----
  void finish();
  void problem(uint32_t node, std::string_view text);
  uint64_t place_at(uint32_t node);
  void at_node(uint32_t node);
  // The node `at_node` last placed (0 for none), and its position; the
  // file they belong to + 1 and its syntax, which places are read from.
  uint32_t pos_node = 0;
  uint64_t pos_found = 0;
  uint32_t pos_file = 0;
  const analyzer::syntax* pos_syntax = nullptr;
  void safepoint();
  statement_mark begin_statement() const { return {taken.size(), kept.size()}; }
  bool checking() const;
  // A layout by value: the layout list grows while lowering runs.
  layout shape(uint32_t type) { return c.shape_of(type); }
  // The layout in place, without the copy `shape` makes: it holds only
  // until a type is laid out anew.
  const layout& shape_now(uint32_t type) { return c.shape_of(type); }
  uint32_t unalias(uint32_t type) { return type == 0 ? 0 : q().unalias(type); }

  // ---- Locals, temporaries and kept values (locals.cpp) ----
  location new_place(uint32_t node, uint32_t type, ck kind);
  location fresh_place(uint32_t type);
  uint32_t declare(uint32_t node, const location& place, bool closes);
  void bind(uint32_t variable, uint32_t value);
  uint64_t scope_mark() const { return locals.size(); }
  void forget_locals(uint64_t mark);
  void close_locals(uint64_t mark, uint32_t skip);
  void end_scope(uint64_t mark) {
    close_locals(mark, 0);
    forget_locals(mark);
  }
  uint32_t temporary_for(uint64_t size, uint64_t align, bool lanes);
  uint32_t temporary_of(uint32_t type);
  void release(uint64_t mark);
  void unhold(uint32_t cell_plus_one);
  location hold(const operand& o);
  void keep(const operand& o);
  void adopt(const operand& o);
  void leave_kept(uint64_t mark);
  void close_kept(uint64_t mark);
  // Inline: nearly every statement ends with nothing kept and no cell taken.
  void end_statement(const statement_mark& mark) {
    if (kept.size() > mark.kept) close_kept(mark.kept);
    if (taken.size() > mark.cells) release(mark.cells);
  }
  // Asked for nearly every name lowered: inline.
  uint32_t local_of(uint32_t node) const { return local_ids.get(local_key(c.checker.current_file(), node)); }
  static uint64_t local_key(uint32_t file, uint32_t node) { return uint64_t(file) << 32 | node; }
  // The cell behind a value that a `cell` instruction gives, + 1; else 0.
  uint32_t cell_of(uint32_t value) const;

  // ---- Memory access (memory.cpp) ----
  uint32_t address_of(const location& place);
  operand load(const location& place);
  void store(const location& place, const operand& value);
  void zero(const location& place);
  operand reference_to(uint32_t type, const location& place);
  location referent(const operand& reference);
  location within(const location& place, uint64_t offset, uint32_t type);
  location spill(const location& place);

  // ---- Closing (closing.cpp) ----
  void close(const location& place);
  void close_parts(const location& place);
  // Opens a text of the type to format into; `owned_text` closes it into
  // the value.
  void open_text(uint32_t type);
  operand owned_text(uint32_t type);
  // Releases the texts opened since the mark, on a path that leaves them.
  void drop_texts(uint64_t mark);

  // ---- Bodies, parameters and returns (bodies.cpp) ----
  operand take_param(uint32_t signature, uint32_t index, uint32_t& cursor);
  void take_params(uint32_t decl, uint32_t params, uint32_t function_type);
  // Gives a parameter its place: the frame's own memory when it came by
  // address, else a local holding its words.
  void bind_param(uint32_t node, const operand& o);
  void lower_body(uint32_t body);
  void return_value(const statement_mark& mark, uint32_t node);
  void return_made(uint32_t skip, const statement_mark& mark, operand value);
  void give_back(std::span<const uint32_t> values);

  // ---- Blocks and statements (statements.cpp) ----
  void lower_block(uint32_t node);
  void lower_statement(uint32_t node);
  bool skips(uint32_t node);
  void branch_on(uint32_t condition, uint32_t yes, uint32_t no);
  void declare_tests(uint32_t condition);
  bool binds_where(uint32_t condition, bool negated);
  bool refers_to_temporary(uint32_t node);
  bool ends_program(uint32_t node);
  void local_statement(uint32_t node);
  void bound_temporary(uint32_t node, uint32_t type, const statement_mark& mark);
  void if_statement(uint32_t node);
  void if_const(uint32_t node);
  void return_statement(uint32_t node);
  void lower_branches(uint32_t node, bool tests);
  bool known_true(uint32_t node);
  // Statements lowered by later work: a problem, no code.
  void not_lowered(uint32_t node);

  // ---- Loops (loops.cpp) ----
  void while_statement(uint32_t node);
  void for_statement(uint32_t node);
  void leave_loop(bool is_break);
  loop_blocks begin_loop();
  uint64_t enter_pass(const loop_blocks& blocks, uint32_t condition);
  void loop_body(const loop_blocks& blocks, uint32_t body, uint64_t mark);
  uint32_t count_up(uint32_t variable, uint64_t limit, uint32_t head, uint32_t body, uint32_t exit);
  // The same loop head against a count known only at run time.
  uint32_t count_below(uint32_t variable, uint32_t bound, uint32_t head, uint32_t body, uint32_t exit);
  void count_on(uint32_t variable, uint32_t head, uint32_t exit);
  void close_loop(uint32_t head, uint32_t exit);
  void bind_pass(uint32_t node, const operand& element, uint32_t index, bool closes);
  // A counting loop from lo up to hi (or through hi when inclusive), in the
  // pass when it returns; `close_range` ends the pass and the loop.
  range_loop open_range(uint32_t lo, uint32_t hi, bool signed_, bool inclusive);
  void close_range(const range_loop& r);
  void for_range(uint32_t node);
  void for_elements(uint32_t node, uint32_t type);
  void for_iterator(uint32_t node, uint32_t type);
  void unrolled(uint32_t node);

  // ---- Match (match.cpp) ----
  operand lower_match(uint32_t node, bool valued);
  uint32_t equals_value(const operand& subject, uint32_t type, uint32_t pattern);
  uint32_t equals_call(const operand& subject, const operand& pattern, uint32_t type, uint32_t method);
  void lower_arm(uint32_t body, bool valued, uint32_t type, const location& result, const location& subject,
                 uint32_t field, uint32_t bound);
  uint32_t field_index(uint32_t type, uint32_t field);

  // ---- Contracts (contracts.cpp) ----
  void contract_statement(uint32_t node);
  void keep_earlier(uint32_t condition);
  void check_contract(uint32_t node);
  void report_contract(uint32_t node);
  void format_sentence(uint32_t message);
  void format_piece(std::string_view text);
  void drop_kept(const statement_mark& mark);
  void check_ensures(const local_info& local);
  void format_value(const operand& v);
  void write_values(uint32_t condition, std::string_view prefix);
  // The bytes a string literal as written stands for.
  static void decode_literal(std::string_view written, std::string& out);

  // ---- Enum member ranks (ranks.cpp) ----
  std::vector<uint64_t> member_runs(uint32_t enum_type);
  uint32_t member_rank(uint32_t value, uint32_t enum_type);
  uint32_t member_of_rank(uint32_t rank, uint32_t enum_type);

  // ---- Expression values (values.cpp) ----
  operand value(uint32_t node);
  operand value_as(uint32_t node, uint32_t type);
  operand value_of_type(uint32_t node);
  operand raw(uint32_t node);
  // The same for a node whose row the caller has read already (values.cpp
  // alone).
  operand value_in(uint32_t node, const checked::result_row& row);
  operand raw_in(uint32_t node, const checked::result_row& row);
  // `kind` is the node's kind, which `raw_in` read for any node of a type
  // that reflection does not describe.
  operand raw_node(uint32_t node, const checked::result_row& row, nk kind);
  operand raw_node_slowly(uint32_t node, const checked::result_row& row);
  // A name's value; `type` is its type, read with its row.
  operand name_value(uint32_t node, uint32_t type);
  operand member_value(uint32_t node);
  operand text_literal(uint32_t node);
  // ---- Interpolated strings (interpolated.cpp) ----
  operand interpolated(uint32_t node);
  static void piece_text(std::string_view written, std::string& buffer);
  static void block_piece(std::string_view written, std::string& buffer, bool first, size_t indent);
  operand known(constant value, uint32_t type);
  // ---- Known objects (known_objects.cpp) ----
  operand known_argument(uint32_t type_id, uint32_t type);
  operand known_object(uint32_t known_id, uint32_t type);
  operand zero_value(uint32_t type);
  operand text_value(std::string_view bytes, uint32_t type);
  operand unary(uint32_t node);
  operand reference(uint32_t node);
  operand assign(uint32_t node);
  operand ternary(uint32_t node);
  void replace(const location& place, const operand& value);
  location writable_place(uint32_t node);
  bool in_place(uint32_t method);
  operand compound(uint32_t node, const operand& current, uint32_t right, uint32_t type);
  // The same for an operator that calls no method.
  operand arithmetic_compound(uint32_t node, const operand& current, uint32_t right, uint32_t type);
  operand method_applied(uint32_t node, uint32_t method, const location& place, uint32_t right);
  operand stepped(const operand& old, uint32_t type, bool up);
  operand step(uint32_t node, uint32_t target, bool prefix);
  location result_place(uint32_t type);

  // ---- Union tests and fallbacks (is_tests.cpp) ----
  operand is_test(uint32_t node);
  operand fallback(uint32_t node);

  // ---- Array literals and static data (arrays.cpp) ----
  operand array_literal(uint32_t node, uint32_t type);
  // The datum of a `span` literal whose elements are all known, else no_id.
  uint32_t static_datum(uint32_t node, uint32_t element);
  bool static_element(uint32_t node, uint32_t element, std::vector<uint8_t>& bytes, uint64_t at,
                      std::vector<relocation>& relocations);
  void fill_array(uint32_t run, uint32_t element, uint64_t size, uint32_t address);
  bool is_span(uint32_t type);

  // ---- Hashing and equality of fixed arrays (elements.cpp) ----
  uint32_t hash_elements(uint32_t address, uint32_t type);
  uint32_t equal_elements(uint32_t a, uint32_t b, uint32_t type);
  // The same over n elements, or over the run-time count when it is not 0.
  uint32_t hash_run(uint32_t address, uint32_t element, uint64_t n, uint32_t count);
  uint32_t equal_run(uint32_t a, uint32_t b, uint32_t element, uint64_t n, uint32_t count);
  // The order of two runs of the counts given: the first pair of elements
  // that differs decides, else the shorter run comes first.
  uint32_t compare_run(uint32_t a, uint32_t b, uint32_t element, uint32_t a_count, uint32_t b_count);
  uint32_t compare_element(const location& x, const location& y);
  uint32_t hash_of_element(const location& element);
  uint32_t equal_element(const location& x, const location& y);
  uint32_t element_method(uint32_t name, uint32_t result_type, const location& x, const location* y);
  location element_at(uint32_t address, uint32_t index, uint32_t element);

  // ---- Conversions (conversions.cpp) ----
  // Most values are already of the type they are asked as.
  operand convert(const operand& value, uint32_t type) {
    return value.kind == type || type == 0 ? value : convert_between(value, type);
  }
  operand convert_between(operand value, uint32_t type);
  operand unite(const operand& value, uint32_t union_type, uint32_t type);

  // ---- Places (places.cpp) ----
  location place_of(uint32_t node);
  location default_place(uint32_t node);
  location object_by(uint32_t node, uint32_t levels);
  location object(uint32_t node) { return object_by(node, 16); }
  operand through_references(operand value);
  location global_place(uint32_t decl);
  location field_place(uint32_t node, uint32_t field);
  location field_in(const location& place, uint32_t holder, uint32_t field, uint32_t type);
  bool holds_field(uint32_t holder, uint32_t field, uint32_t depth);
  uint32_t tag_is(const location& place, uint32_t index);
  uint32_t object_type(uint32_t node);
  location pack_place(uint32_t node, uint32_t index);
  location element_place(uint32_t node);
  // A new view of part of a fixed array, a pointer's memory or a view.
  operand slice(uint32_t node);
  operand sliced_through(uint32_t node, uint32_t method);
  operand range_value(uint32_t node);
  bool indexes_through_at(uint32_t node);
  uint32_t scaled(uint32_t index, uint64_t size);
  bool stored(uint32_t node);

  // ---- Storage plan (plan.cpp) ----
  // Plans the locals of a function (declaration 0 for a lambda) from an
  // escape scan of its parameters and body.
  void plan_function(uint32_t decl, uint32_t params, uint32_t function_type, uint32_t body);
  // What a scan of the function's own makes of its plan.
  plan_digest scan_plan(uint32_t params, uint32_t function_type, bool packs_last, uint32_t body);
  void apply_plan(const escape_scan& s, uint32_t body);
  void apply_plan(plan_digest&& d, uint32_t body);
  void apply_now(const plan_digest& d, uint32_t body);
  void apply_waiting();
  // Whether the plan puts the local in a cell, a waiting plan applied first.
  bool planned_cell(uint32_t node);
  void check_plan(const plan_digest& d, uint32_t body);
  void check_taken(const plan_digest& d, uint32_t node);
  void check_local(const plan_digest& d, uint32_t local);
  void raise(uint32_t local);

  // ---- Operators (operators.cpp) ----
  operand binary(uint32_t node);
  operand arithmetic(tk token, uint32_t a, uint32_t b, uint32_t type);
  operand comparison(uint32_t node, tk token);
  operand mixed(uint32_t node, tk token);
  operand method_comparison(uint32_t node, tk token, uint32_t type);
  operand logical(uint32_t node);
  operand pointer_arithmetic(uint32_t node, tk token, uint32_t pointer);
  uint32_t read_kind(uint32_t node);
  uint32_t operator_decl(uint32_t node);
  uint32_t pick_method(uint32_t type, uint32_t name, bool binary);
  operand method_operator(uint32_t node, uint32_t decl, uint32_t left, uint32_t right);
  bool overflows_checked(uint32_t type);
  void check_overflow(tk token, uint32_t a, uint32_t b, uint32_t r, uint32_t type);
  // Writes the steps of a test of checked 64-bit signed arithmetic after
  // its result `r`; the value the test's check tests.
  uint32_t overflow_steps(std::span<const overflow::step> steps, uint32_t a, uint32_t b, uint32_t r, uint32_t zero);
  uint32_t normalize(uint32_t v, uint32_t type);
  void reaches(uint32_t address, uint32_t count, uint64_t size);
  operand cast(uint32_t node);
  uint32_t saturate(uint32_t v, uint32_t bits, bool signed_);
  uint32_t numeric(uint32_t v, uint32_t from, uint32_t to);
  operand check_member(const operand& value, uint32_t from, uint32_t type);
  bool pointer_like(uint32_t type);

  // ---- Calls (calls.cpp) ----
  operand call(uint32_t node);
  operand call_decl(uint32_t node, uint32_t decl, uint32_t receiver);
  void gather(uint32_t node, uint32_t decl, uint32_t instance, uint32_t function_type, uint32_t skip,
              std::vector<operand>& list);
  operand argument(uint32_t node, uint32_t type);
  operand reference_arg(uint32_t node, uint32_t type);
  operand lent_arg(uint32_t node, uint32_t type);
  bool lends_as_is(uint32_t place_type, uint32_t reference_type);
  void defaults_of(uint32_t decl, uint32_t instance, uint32_t function_type, uint32_t from, uint32_t to,
                   std::vector<operand>& list, uint32_t node, uint32_t skip);
  operand call_with(op kind, uint32_t aux, uint64_t imm, std::vector<uint32_t>& words, uint32_t result_type);
  void pass_args(std::span<const operand> list, std::vector<uint32_t>& words);
  operand call_function(std::span<const operand> list, uint32_t function_id, uint32_t result_type);
  operand call_address(uint32_t address, uint32_t function_type, std::span<const operand> list,
                       uint32_t result_type);
  operand call_function_value(const operand& callee, std::span<const operand> list);
  uint32_t called_type(uint32_t type);
  operand call_trait(uint32_t method, uint32_t trait, std::span<const operand> list, uint32_t result_type);
  operand call_gathered(uint32_t decl, uint32_t instance, uint32_t trait, uint32_t function_type,
                        uint32_t receiver, std::span<const operand> list);
  operand method_call(uint32_t method, uint32_t receiver_type, const operand& self, std::span<const operand> rest);
  operand receiver(uint32_t node, uint32_t param_type, uint32_t method);
  operand receiver_of(uint32_t node, bool writable);
  operand through_one(uint32_t node);
  operand accessor_call(uint32_t node, uint32_t accessor, uint32_t object, uint32_t index);
  operand builtin_method(uint32_t name, const operand& self, const operand& other, uint32_t result_type);
  uint32_t trait_of(uint32_t decl);
  uint32_t declaring_trait(uint32_t decl);
  uint32_t property_of(uint32_t node);
  // The same for a member node's reference.
  uint32_t property_by(uint32_t d);
  uint32_t writer_of(uint32_t node);
  operand property_get(uint32_t property, const operand& receiver, uint32_t node);
  void property_set(uint32_t property, const operand& receiver, const operand& value, uint32_t node);
  operand function_value(uint32_t node, uint32_t decl);

  // ---- Lambdas (lambdas.cpp) ----
  // The declaring nodes of the outer locals the lambda names, each once, in
  // order of first use: the order of the environment's slots.
  std::vector<uint32_t> captures_of(uint32_t lambda);
  operand lambda_value(uint32_t node);
  void lower_lambda();

  // ---- Intrinsics (intrinsics.cpp) ----
  operand intrinsic(uint32_t node, uint32_t decl);
  // The call's generic instance's type argument at the index, 0 for none.
  uint32_t type_argument(uint32_t call, uint32_t index);
  // A constant given as a type argument, as its 64-bit magnitude; 0 else.
  uint64_t constant_argument(uint32_t type);
  // The intrinsic's first argument, or what the caller wrote for the
  // parameter it names while a default is lowered; its result table too.
  uint32_t written_argument(uint32_t call, uint32_t& table);
  operand call_site(uint32_t node, uint32_t type);
  operand value_of_call(uint32_t node, uint32_t type);

  // ---- Range methods (ranges.cpp) ----
  // The first parameter of the builtin method being lowered (a reference to
  // its receiver) and the receiver's type behind it.
  std::pair<uint32_t, uint32_t> builtin_receiver(uint32_t& cursor);
  // The body of the range method of the name, for the builtin function
  // being lowered.
  void lower_range_method(uint32_t name);

  // ---- Equality, hashing and order of views and texts (views.cpp) ----
  // The body of `equals`, `hash` or `compare` of a span, slice or string,
  // for the builtin function being lowered.
  void lower_view_method(uint32_t name);
  // The address of the first element and the count of the view or string
  // at the address.
  std::pair<uint32_t, uint32_t> view_words(uint32_t address, uint32_t type);

  // ---- Reflection values (reflection.cpp) ----
  // The description, or view of descriptions, reflection recorded on the
  // node, as a value of the node's type; its zero value after a problem.
  operand reflected_value(uint32_t node);
  // Declares the node as a local holding its reflection value.
  void reflected_pass(uint32_t node);
  // The attributes of the view's element type written where the call's
  // first argument describes, as a view of records in a local cell.
  operand attached(uint32_t node, uint32_t type);
  // The record an attribute's declaration writes.
  operand attribute_value(uint32_t decl);

  // ---- Vector lanes (lane_intrinsics.cpp) ----
  operand lanes(uint32_t node, bool have, uint32_t type);
  // The lane kind of a lane type: 0 to 7 the integers by width and sign,
  // 8 `f32`, 9 `f64`, 10 no lanes.
  uint32_t lane_of(uint32_t type);

  // ---- Atomics (atomics.cpp) ----
  operand atomic(uint32_t node, std::string_view name, uint32_t type);

  // ---- Construction (construct.cpp) ----
  operand construct(uint32_t node);
  // A struct or union value of the type from a run of field initialisers,
  // held in a temporary.
  operand construct_of(uint32_t type, uint32_t run);
  void clear_gap(uint32_t address, uint64_t start, uint64_t length);
  // The defaults of every field of the place's record but the written ones.
  void fill_unwritten(const location& place, std::span<const uint32_t> written);

  // ---- Defaults of fields (defaults.cpp) ----
  void defaults(const location& place);
  void default_of(const location& place, uint32_t field, bool spread);
  // The same with the field's initialiser read already, 0 for none.
  void default_from(const location& place, uint32_t field, uint32_t init);

  // ---- Globals (globals.cpp) ----
  void lower_global(uint32_t decl);
  bool begin_global(uint32_t decl, std::vector<uint32_t>& reads);
  void emit_global(uint32_t decl);
  bool preset(uint32_t decl, const location& place, const operand& value);

  // ---- Kinds of functions (kinds.cpp) ----
  void lower(uint32_t decl, uint32_t instance);
  void lower_adapter();
  void lower_builtin();
  // The body of an evaluation function: the value stored into its slot.
  void lower_evaluation();
  // The address of a request's slot, once the machine has its value.
  uint32_t evaluated_slot(uint32_t request);
};

// Positions are taken for nearly every node lowered, from every file of
// this folder: inline, so that taking one makes no calls.
inline uint64_t emitter::place_at(uint32_t node) {
  uint32_t file = q().current_file();
  if (file + 1 != pos_file) {
    pos_file = file + 1;
    pos_syntax = q().syntax_of(file);
    pos_node = 0;
  } else if (node == pos_node && node != 0) {
    // Lowering a node often comes back to it for its parts' sake.
    return pos_found;
  }
  return uint64_t(pos_file) << 32 | (pos_syntax != nullptr ? pos_syntax->offset_of(node) : 0);
}

// Forced inline: left to itself, the compiler calls out for it from the
// larger lowerers, which costs more than placing the node.
[[gnu::always_inline]] inline void emitter::at_node(uint32_t node) {
  if (node == 0) return;
  pos_found = place_at(node);
  pos_node = node;
  build.pos = pos_found;
}

}  // namespace compiler
