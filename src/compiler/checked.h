// The checked program as lowering reads it: the one door from lowering into
// the checker. Lowering asks its questions here and never touches the
// checker's record, so the checker's inside can change without reaching the
// lowering. A query that lowering needs and this door lacks is added here,
// with its one-line contract.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/decls.h"
#include "analyzer/checker/types.h"
#include "analyzer/checker/checker.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/keyed.h"
#include "analyzer/kinds.h"
#include "analyzer/names.h"

namespace analyzer {
struct checker;
struct source;
struct frame;
}  // namespace analyzer

namespace compiler {

class frame_keep;

using analyzer::bt;
using analyzer::constant;
using analyzer::df;
using analyzer::dk;
using analyzer::kk;
using analyzer::nf;
using analyzer::nk;
using analyzer::rf;
using analyzer::tk;
using analyzer::ty;
using analyzer::word;
namespace ri = analyzer::ri;

// A result's reference: a local's declaring node, a constant parameter's
// type, or a declaration id.
inline constexpr uint32_t ref_local = 0x80000000u;
inline constexpr uint32_t ref_param = 0x40000000u;
inline constexpr uint32_t ref_marks = 0xC0000000u;
inline constexpr uint32_t ref_low = 0x3FFFFFFFu;
inline constexpr bool is_decl_ref(uint32_t ref) { return ref != 0 && (ref & ref_marks) == 0; }

// A value known while compiling, as lowering reads it.
struct known_value {
  uint8_t kind = kk::invalid;
  constant value;
  uint32_t decl = 0;
};

class checked {
 public:
  explicit checked(analyzer::checker& c) : c_(&c) {}

  // Names: one id per text, the same in every question.
  uint32_t intern(std::string_view text);
  std::string_view name_text(uint32_t name) const;

  // Types, read from the checker's type table; kinds are `ty`.
  uint8_t type_kind(uint32_t type) const;
  uint32_t type_first(uint32_t type) const;
  uint32_t type_second(uint32_t type) const;
  uint32_t part_count(uint32_t type) const;
  uint32_t part_at(uint32_t type, uint32_t i) const;
  std::vector<uint32_t> parts_of(uint32_t type) const;
  // A pack whose element types are still open.
  bool is_open_pack(uint32_t type) const;
  // The function type of a result and parameters, hash-consed.
  uint32_t function_type(uint32_t result, std::span<const uint32_t> params, bool variadic);
  // The type with its aliases chased; 0, after the checker's note, when the
  // chain does not end within 32 steps.
  uint32_t unalias(uint32_t type);
  // The default type of an untyped constant type; other types unchanged.
  uint32_t settle(uint32_t type);
  // A member's type written for the type arguments of the owner's type.
  uint32_t instantiated(uint32_t member_type, uint32_t owner_decl, uint32_t owner_type);
  // The standard library's span of the element type; 0 without one.
  uint32_t span_of(uint32_t element);
  // The standard library's declaration of a fixed word; 0 when none.
  uint32_t std_decl(uint32_t word_id);
  // Appends the type's text as messages write it.
  void describe_into(uint32_t type, std::string& text, uint32_t depth) const;
  // Appends one type argument: a closed pack element by element, ", "
  // before every item once `separated` is set (and sets it).
  void describe_arg(uint32_t type, std::string& text, bool& separated) const;

  // Declarations; kinds are `dk`, flags `df`.
  uint8_t decl_kind(uint32_t decl) const;
  uint32_t decl_name(uint32_t decl) const;
  bool decl_has(uint32_t decl, uint32_t flag) const;
  uint32_t decl_file(uint32_t decl) const;
  uint32_t decl_module(uint32_t decl) const;
  uint32_t decl_owner(uint32_t decl) const;
  uint32_t decl_type(uint32_t decl) const;
  // Its member declarations, in declaration order.
  std::vector<uint32_t> decl_children(uint32_t decl) const;
  // Settles the declaration: kind, flags, type and members are valid after.
  void resolve(uint32_t decl);
  // The type parameters the declaration declares itself.
  uint32_t own_param_count(uint32_t decl) const;
  // The type parameters it is generic over: its owners', then its own.
  uint32_t param_count(uint32_t decl) const;
  // An enum's integer type, resolving the enum unless it is resolving now.
  uint32_t enum_base(uint32_t enum_decl);
  // An enum member's value as a 64-bit integer; 0 for a real or no value.
  uint64_t enum_integer(uint32_t member) const;
  // Whether the field is spread into its owner.
  bool is_spread(uint32_t field) const;

  uint32_t decl_count() const;
  // Whether checking reached the declaration.
  bool is_reached(uint32_t decl) const;
  // The generic instances: the function type, result table (0 until its
  // body is checked) and flaw of one.
  uint32_t instance_kind(uint32_t instance) const;
  uint32_t instance_table(uint32_t instance) const;
  bool instance_flawed(uint32_t instance) const;
  // Its type arguments, in order.
  std::vector<uint32_t> instance_args(uint32_t instance) const;
  // The instance of the generic method for the type arguments of the owner
  // type its receiver's type reaches it through, made when checking made
  // none (its body is then not yet checked); 0 when the method takes type
  // arguments of its own, or no closed arguments stand for its owner's
  // parameters.
  uint32_t owner_instance(uint32_t method, uint32_t receiver_type);
  // The member of the type that implements the trait's method, as checking
  // reached the type's table; 0 when none.
  uint32_t implementing_member(uint32_t type, uint32_t method, uint32_t trait_type);
  // The instance the node calls or names, read in the current result
  // table; 0 when none.
  uint32_t called(uint32_t node) const;

  // Modules: module 0 is the program's root.
  // The first top-level declaration of the name in the module; 0 for none.
  uint32_t module_decl(uint32_t module, uint32_t name) const;
  // The module's child module of the name; 0 for none.
  uint32_t module_child(uint32_t module, uint32_t name) const;
  uint32_t module_name(uint32_t module) const;
  uint32_t module_parent(uint32_t module) const;

  // The `extern import` declarations, in the order checking met them.
  std::span<const analyzer::file_node> libraries() const;
  // The result table of a whole file.
  uint32_t file_table(uint32_t file) const;
  // The source of a file (its path and line starts); null for a number no
  // file has.
  const analyzer::source* source_of(uint32_t file) const;

  // Files and places.
  uint32_t file_count() const;
  std::string_view file_path(uint32_t file) const;
  // Line and column, both from 1, of a byte offset in a file.
  analyzer::place line_column(uint32_t file, uint32_t offset) const;
  // The byte offset of the node's own token in the file; 0 for none.
  uint32_t node_offset(uint32_t file, uint32_t node) const;
  // The syntax `node_offset` reads for a file, nullptr when it has none.
  const analyzer::syntax* syntax_of(uint32_t file) const;
  // The checker's settings for the program.
  bool checks_off() const;
  bool contracts_off() const;
  std::string_view backend() const;
  std::string_view os() const;
  std::string_view arch() const;
  // A type as the program writes it; `qualified` adds module paths.
  void describe_named(uint32_t type, std::string& text, bool qualified) const;

  // Results and nodes, read in the current result table.
  void use_table(uint32_t table);
  uint32_t current_file() const;
  uint32_t current_table() const;
  // The tables made within the current one that cover exactly `count`
  // nodes from `base` (the cases of a loop unrolled while compiling), in
  // the order they were made.
  std::vector<uint32_t> child_tables(uint32_t base, uint32_t count) const;
  nk node_kind(uint32_t node) const;
  uint32_t left_of(uint32_t node) const;
  uint32_t right_of(uint32_t node) const;
  tk token_kind(uint32_t node) const;
  // The name id of the node's own token.
  uint32_t node_name(uint32_t node) const;
  // Item `i` of the node's record (`ri::...`), 0 when absent.
  uint32_t record(uint32_t node, uint32_t i) const;
  // The items of the record of a node of kind `K`, where it sits and which
  // items it keeps known from the kind.
  template <nk::e K>
  void record_items(uint32_t node, uint32_t* items) const;
  uint32_t run_length(uint32_t run) const;
  uint32_t run_at(uint32_t run, uint32_t i) const;
  // The node's syntax flags (`nf`).
  uint32_t syntax_flags(uint32_t node) const;
  // Appends the node's children; children have lower ids than their parent.
  void children(uint32_t node, std::vector<uint32_t>& out) const;
  // The same for a node whose kind the caller has read already.
  void children_of(uint32_t node, nk kind, std::vector<uint32_t>& out) const;
  uint32_t type_at(uint32_t node) const;
  uint32_t ref_at(uint32_t node) const;
  // The arm node a `match const` chose, 0 when it chose none.
  uint32_t chosen_arm(uint32_t node) const;
  uint16_t result_flags(uint32_t node) const;
  bool has_flag(uint32_t node, uint16_t flag) const { return (result_flags(node) & flag) != 0; }
  // The type the node's value was converted to, else its own type.
  uint32_t converted(uint32_t node) const;
  // A node's type, `converted` and `result_flags` read from its row at
  // once: lowering an expression asks all three of every node.
  struct result_row {
    uint32_t type = 0;
    uint32_t converted = 0;
    uint16_t flags = 0;
  };
  result_row results_of(uint32_t node) const;
  // A node's type, flags and ref read from its row at once: the flows ask
  // all three of every place.
  struct place_row {
    uint32_t type = 0;
    uint32_t ref = 0;
    uint16_t flags = 0;
  };
  place_row place_row_of(uint32_t node) const;
  // The type and flags of a node of the current table or its parent whose
  // type fits the row's own word, read without a call; false for any other
  // node, which `results_of` answers.
  bool quick_type_flags(uint32_t node, result_row& row) const;
  constant value_at(uint32_t node) const;
  bool is_place(uint32_t node) const;
  uint32_t param_name(uint32_t node) const;
  // Whether a `when` condition holds for the target.
  bool target_holds(uint32_t node);
  // The written text of the node's own token.
  std::string_view text_of(uint32_t node) const;
  // Appends the bytes a text literal's body stands for, escapes decoded.
  static void decode_text(std::string_view raw, std::string& out);

  // Declarations, further.
  uint32_t decl_node(uint32_t decl) const;
  // The next overload of the same name, 0 at the chain's end.
  uint32_t next_overload(uint32_t decl) const;
  bool has_body(uint32_t decl) const;
  // Whether a trait asks for the member (a member of a trait's body).
  bool trait_asks(uint32_t decl) const;
  bool typed_default(uint32_t decl);
  // The known value recorded for the declaration; 0 when none.
  uint32_t decl_known(uint32_t decl) const;
  known_value known_at(uint32_t id) const;
  // The parts of a composite known value and the bytes of a text one.
  uint32_t known_count(uint32_t id) const;
  uint32_t known_part(uint32_t id, uint32_t i) const;
  std::string_view known_text(uint32_t id) const;
  // Item `i` of the declaration node's record, read in its own file.
  uint32_t record_in(uint32_t decl, uint32_t i) const;
  // Notes an error of code `constant` at a node of a file, outside every
  // generic instance; the check then counts as failed.
  void report_constant(uint32_t file, uint32_t node, std::string_view text);
  // Whether the function's body is being checked now.
  bool body_open(uint32_t decl) const;
  // Whether the check noted an error.
  bool failed() const;
  // The file a result table covers.
  uint32_t table_file(uint32_t table) const;
  // Gives back the nodes' results once the program is lowered for good:
  // what is read after (declarations, types, syntax) stays.
  void release_results();
  // Gives back the files' syntax once the program is lowered and optimized
  // for good: only `node_offset` reads it after.
  void release_syntax();
  // Whether lowering gives back the rows of the bodies it is done with.
  bool gives_back_rows() const;
  // The result table a function's body is read in.
  uint32_t body_table_of(uint32_t decl) const;
  // Whether the table is a body's own whose rows are still there.
  bool body_rows_kept(uint32_t table) const;
  // Whether the table is the function's own body's, which nothing reads
  // once the function and what is lowered from its body are.
  bool rows_owned_by(uint32_t decl, uint32_t table) const;
  // Lowering is to read the rows of a body's own table, and is done with
  // them for now.
  void lowering_reads(uint32_t table);
  void lowering_done(uint32_t table);
  // Nothing reads the rows of the body's own table any more. Both may move
  // other bodies' rows: nothing may be reading rows meanwhile.
  void give_back_body(uint32_t table);
  void give_back_pages();
  uint32_t table_count() const;
  // Checks a declaration on demand; the counts tell what the check did.
  void check_late(uint32_t decl);
  // Checks an instance's body on demand, once; its table is 0 after when
  // its declaration's own check failed.
  void check_instance(uint32_t instance);
  uint64_t notes_made() const;
  uint32_t checked_globals() const;

  // Types, further.
  uint32_t reference_to(uint32_t target, bool mutable_);
  uint32_t fixed_of(uint32_t element, uint32_t count);
  bool closes(uint32_t type);
  // References followed, and aliases when the end is a number or a boolean.
  uint32_t read_type(uint32_t type);
  // The type at the end of at most 8 references, aliases kept.
  uint32_t reached(uint32_t type);
  uint32_t strip(uint32_t type);
  uint8_t named_kind(uint32_t type) const;
  bool is_lanes_type(uint32_t type);
  bool is_byte_view(uint32_t type);
  uint32_t united_field(uint32_t from, uint32_t to);
  bool satisfies(uint32_t type, uint32_t trait_type);
  // `core`'s type of the word without arguments; 0 when none.
  uint32_t std_type(uint32_t word_id);
  // The member of the type under the name; 0 when none.
  uint32_t find_member_of(uint32_t type, uint32_t name);
  uint32_t method_type(uint32_t method, uint32_t receiver);
  // Whether the type has a method of the name, declared or builtin.
  bool has_method(uint32_t type, uint32_t name);
  // The function type of a method the type has without a declaration; 0
  // when none.
  uint32_t builtin_method(uint32_t type, uint32_t name);
  uint32_t implemented(uint32_t type, uint32_t trait_decl);
  // The instance of a trait's default method for an implementing type and
  // the trait type it implements, made when new; 0 when the body is checked
  // once for every type (a trait without parameters) or none can be made.
  uint32_t default_instance(uint32_t method, uint32_t trait_type, uint32_t type);
  uint32_t bound_for(uint32_t bound, uint32_t trait_decl);
  uint32_t trait_in_terms(uint32_t written, uint32_t trait_decl, uint32_t bound, uint32_t type);
  uint32_t trait_reached(uint32_t member, uint32_t type);
  // A property's `get` (`get mut` when `mutable_`) and `set`; 0 when none.
  uint32_t property_reader(uint32_t property, bool mutable_) const;
  uint32_t property_setter(uint32_t property) const;
  // The `iter` method a `for` loop over the type calls: the `mut this`
  // overload for a mutable loop, else one without; 0 when the type has none.
  uint32_t pick_iter(uint32_t type, bool mutable_);
  // An enum's member values, flipped so that unsigned order is their order,
  // ascending without repeats; and the flip (2^63 for a signed base, else 0).
  std::vector<uint64_t> member_order(uint32_t enum_type);
  uint64_t member_flip(uint32_t enum_type);
  // The node's source text as written, from its first token to its last.
  std::string written_text(uint32_t node) const;
  // A declaration's text as written, from its first token after its
  // attributes (keywords included) to its last; empty without a node.
  std::string declared_text(uint32_t decl) const;
  // The traits a trait composes, as trait types, in written order.
  std::vector<uint32_t> composed_of(uint32_t decl);

  // Reflection. What the checker recorded on the node in the current result
  // table: whether anything, whether a single description, the descriptors.
  struct reflection {
    bool recorded = false;
    bool one = false;
    std::vector<uint32_t> ids;
  };
  reflection reflected(uint32_t node) const;
  // A descriptor: the declaration, its parameter index + 1 (0 for the
  // declaration itself) and the owner type seen through; `found` is false
  // for an id reflection never made.
  struct descriptor {
    bool found = false;
    uint32_t decl = 0;
    uint32_t param = 0;
    uint32_t owner = 0;
  };
  descriptor descriptor_at(uint32_t id) const;
  // What the description of (decl, param) holds in its field `kind`,
  // `exported` or `generic`; nothing for any other field.
  std::optional<uint64_t> described_field(uint32_t decl, uint32_t param, std::string_view field);
  // The types of the attributes written on the declaration (param 0) or its
  // param-th parameter, 0 for one that does not resolve; and the run of the
  // attribute nodes written there, read in the declaration's file.
  std::vector<uint32_t> attribute_types(uint32_t decl, uint32_t param);
  uint32_t attributes_at(uint32_t decl, uint32_t param) const;

 private:
  friend class frame_keep;
  analyzer::checker* c_;
};

// The plain reads, inline: lowering asks them for every node it lowers.
inline uint8_t checked::type_kind(uint32_t type) const { return c_->types.kind_of(type); }
inline uint32_t checked::unalias(uint32_t type) { return analyzer::unalias(*c_, type); }
inline uint32_t checked::type_first(uint32_t type) const { return c_->types.first_of(type); }
inline uint32_t checked::type_second(uint32_t type) const { return c_->types.second_of(type); }
inline uint32_t checked::part_count(uint32_t type) const { return c_->types.part_count(type); }
inline uint32_t checked::part_at(uint32_t type, uint32_t i) const { return c_->types.part_at(type, i); }
inline uint8_t checked::decl_kind(uint32_t decl) const { return c_->decls.kind(decl); }
inline uint32_t checked::decl_name(uint32_t decl) const { return c_->decls.names[decl]; }
inline bool checked::decl_has(uint32_t decl, uint32_t flag) const { return c_->decls.has(decl, flag); }
inline uint32_t checked::decl_file(uint32_t decl) const { return c_->decls.files[decl]; }
inline uint32_t checked::decl_module(uint32_t decl) const { return c_->decls.modules[decl]; }
inline uint32_t checked::decl_owner(uint32_t decl) const { return c_->decls.owners[decl]; }
inline uint32_t checked::decl_type(uint32_t decl) const { return c_->decls.types[decl]; }
inline uint32_t checked::current_file() const { return c_->at.file; }
inline uint32_t checked::current_table() const { return c_->at.table; }
inline nk checked::node_kind(uint32_t node) const { return c_->kind_of(node); }
inline uint32_t checked::left_of(uint32_t node) const { return c_->left_of(node); }
inline uint32_t checked::right_of(uint32_t node) const { return c_->right_of(node); }
inline tk checked::token_kind(uint32_t node) const { return c_->token_kind(node); }
inline uint32_t checked::node_name(uint32_t node) const { return c_->name_of(node); }
inline uint32_t checked::record(uint32_t node, uint32_t i) const { return c_->record(node, i); }
template <nk::e K>
inline void checked::record_items(uint32_t node, uint32_t* items) const {
  const analyzer::checker& c = *c_;
  constexpr nk::record_place p = nk::record_at(K);
  uint32_t r = node == 0 ? 0 : p.in_left ? c.left_of(node) : c.right_of(node);
  if (r == 0) {
    for (uint32_t i = 0; i < p.items; ++i) items[i] = 0;
    return;
  }
  const uint32_t* at = c.at.extras + r;
  if constexpr (!analyzer::record_masked(p.items)) {
    for (uint32_t i = 0; i < p.items; ++i) items[i] = at[i];
  } else {
    // The mask is read once: the kept items follow it in item order.
    uint32_t kept = *at++;
    for (uint32_t i = 0; i < p.items; ++i) items[i] = (kept >> i & 1) != 0 ? *at++ : 0;
  }
}
inline uint32_t checked::run_length(uint32_t run) const { return c_->run_length(run); }
inline uint32_t checked::run_at(uint32_t run, uint32_t i) const { return c_->run_at(run, i); }
inline uint32_t checked::syntax_flags(uint32_t node) const { return node == 0 ? 0 : c_->node_flags(node); }
inline uint32_t checked::type_at(uint32_t node) const { return node == 0 ? 0 : c_->type_at(node); }
inline uint32_t checked::ref_at(uint32_t node) const { return node == 0 ? 0 : c_->ref_at(node); }
inline uint16_t checked::result_flags(uint32_t node) const { return node == 0 ? 0 : c_->flags_at(node); }
inline uint32_t checked::converted(uint32_t node) const { return node == 0 ? 0 : c_->converted(node); }
[[gnu::always_inline]] inline checked::result_row checked::results_of(uint32_t node) const {
  if (node == 0) return {};
  const analyzer::checker& c = *c_;
  uint64_t r = c.slot(node);
  result_row row;
  row.flags = c.results.r_flags.at_or_zero(r);
  if (r < c.results.rows()) {
    row.type = c.results.type(r);
    uint32_t to = c.results.convert_in(r);
    row.converted = to != 0 ? to : row.type;
  } else {
    row.converted = c.converted_outside(node);
  }
  return row;
}
[[gnu::always_inline]] inline checked::place_row checked::place_row_of(uint32_t node) const {
  if (node == 0) return {};
  const analyzer::checker& c = *c_;
  uint64_t r = c.slot(node);
  place_row row;
  row.flags = c.results.r_flags.at_or_zero(r);
  if (r < c.results.rows()) {
    row.type = c.results.type(r);
    row.ref = c.results.ref(r);
  }
  return row;
}
[[gnu::always_inline]] inline bool checked::quick_type_flags(uint32_t node, result_row& row) const {
  const analyzer::checker& c = *c_;
  uint64_t r;
  if (node - c.at.base < c.at.count)
    r = uint64_t(c.at.offset) + (node - c.at.base);
  else if (node - c.at.parent_base < c.at.parent_count)
    r = uint64_t(c.at.parent_offset) + (node - c.at.parent_base);
  else
    return false;
  if (r >= c.results.rows()) return false;
  uint16_t type = c.results.r_types[r];
  if (type == analyzer::result_store::wide_type) return false;
  row.type = type;
  row.flags = c.results.r_flags.at_or_zero(r);
  return true;
}
inline const analyzer::syntax* checked::syntax_of(uint32_t file) const {
  return file < c_->units.size() ? c_->units[file].syn : nullptr;
}
inline uint32_t checked::node_offset(uint32_t file, uint32_t node) const {
  if (file >= c_->units.size() || c_->units[file].syn == nullptr) return 0;
  return c_->units[file].syn->offset_of(node);
}
namespace child_detail {

// What one slot of a node, or one item of its record, adds: a node, or the
// nodes of a run (run 0 is the empty run).
[[gnu::always_inline]] inline void add_item(analyzer::slot kind, uint32_t value, const uint32_t* extras,
                                            std::vector<uint32_t>& out) {
  if (value == 0) return;
  if (kind == analyzer::slot::node) {
    out.push_back(value);
  } else if (kind == analyzer::slot::run || kind == analyzer::slot::bounds) {
    const uint32_t* run = extras + value;
    out.insert(out.end(), run + 1, run + 1 + run[0]);
  }
}

[[gnu::always_inline]] inline void add_slot(analyzer::slot kind, uint32_t value, const analyzer::slot_list& items,
                                            const uint32_t* extras, std::vector<uint32_t>& out) {
  if (kind != analyzer::slot::extra) return add_item(kind, value, extras, out);
  if (value == 0) return;
  const uint32_t count = items.size();
  if (!analyzer::record_masked(count)) {
    for (uint32_t i = 0; i < count; ++i) add_item(items[i], extras[value + i], extras, out);
    return;
  }
  // A masked record keeps only its items that are not 0, in item order.
  const uint32_t* kept = extras + value + 1;
  for (uint32_t mask = extras[value]; mask != 0; mask &= mask - 1)
    add_item(items[static_cast<uint32_t>(__builtin_ctz(mask))], *kept++, extras, out);
}

}  // namespace child_detail

// The syntax store's own child order, read straight from the current
// frame's columns: walks over whole bodies ask for this at every node.
[[gnu::always_inline]] inline void checked::children_of(uint32_t node, nk kind, std::vector<uint32_t>& out) const {
  const analyzer::shape& sh = nk::shape(kind);
  if (sh.left == analyzer::slot::none && sh.right == analyzer::slot::none) return;
  const analyzer::checker& c = *c_;
  if (sh.left != analyzer::slot::none) child_detail::add_slot(sh.left, c.left_of(node), sh.record, c.at.extras, out);
  if (sh.right != analyzer::slot::none) child_detail::add_slot(sh.right, c.right_of(node), sh.record, c.at.extras, out);
}
inline void checked::children(uint32_t node, std::vector<uint32_t>& out) const {
  if (node != 0) children_of(node, c_->kind_of(node), out);
}
inline constant checked::value_at(uint32_t node) const { return node == 0 ? constant{} : c_->value_at(node); }

// Keeps the checker's current position and puts it back when it ends, so a
// question that switches result tables leaves the checker where it was.
class frame_keep {
 public:
  explicit frame_keep(checked& q);
  ~frame_keep();
  frame_keep(const frame_keep&) = delete;
  frame_keep& operator=(const frame_keep&) = delete;

 private:
  analyzer::checker* c_;
  analyzer::frame saved_;
};

}  // namespace compiler
