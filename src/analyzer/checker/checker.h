// The checker: the record of one check of one program. It holds pointers to
// the program's names, sources and syntax trees, owns the type, declaration
// and module tables, and groups the rest in named sub-records (result
// tables, the binding stack, knowns, depth counters, dependencies, the
// outcome, memos, generics). Its member functions are only its own
// operations (files, result rows, the current file's nodes, notes); every
// step of the check is a free function taking the checker, declared in
// steps.h and in each subsystem's header. The result flags are one list with
// their printed names; listing.h prints the declaration table and result
// rows.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/decls.h"
#include "analyzer/checker/lifetimes/walk.h"
#include "analyzer/checker/types.h"
#include "analyzer/column.h"
#include "analyzer/column_storage.h"
#include "analyzer/keyed.h"
#include "analyzer/keymap.h"
#include "analyzer/kinds.h"
#include "analyzer/library.h"
#include "analyzer/names.h"
#include "analyzer/note.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

namespace analyzer {

// One file as the checker sees it.
struct unit {
  const source* src = nullptr;
  const syntax* syn = nullptr;
  u32 root = 0;
  u32 imports = 0;
  u32 table = 0;
  std::vector<u32> segments;
  // The segment a declaration's frame was last found in, tried first.
  u32 near = 0;
  u32 parses = 0;
  bool own = false;
};

// The system that `when` conditions are evaluated against: three name ids.
struct target {
  u32 os = 0;
  u32 arch = 0;
  u32 backend = 0;
};

// The checker's modules; module 0 is the root.
struct module_table {
  std::vector<u32> names;
  std::vector<u32> parents;
  std::vector<bool> named;
  keymap children;
  keymap decls;

  static module_table new_() {
    module_table t;
    t.names.push_back(0);
    t.parents.push_back(0);
    t.named.push_back(true);
    return t;
  }
  u32 count() const { return static_cast<u32>(names.size()); }
  // The child of `parent` named `name`, 0 when there is none.
  u32 child(u32 parent, u32 name) const { return children.get_or(owner_key(parent, name), 0); }
  // The first top-level declaration of `name` in the module, 0 when none.
  u32 decl_of(u32 module, u32 name) const { return decls.get_or(owner_key(module, name), 0); }
  // Whether `inner` is `outer` or lies within it (at most 64 steps up).
  bool within(u32 inner, u32 outer) const;
};

// One result table: a range of one file's nodes mapped onto result rows.
struct rtable {
  u32 file = 0;
  u32 base = 0;
  u32 count = 0;
  u32 offset = 0;
  u32 instance = 0;
  u32 parent = 0;
};

// The bits of a node's result: X(member, bit).
#define QUOREL_RESULT_FLAGS(X)                                                                        \
  X(place, 0x1) X(writable, 0x2) X(known, 0x4) X(local, 0x8) X(mutable_, 0x10) X(checked, 0x20)       \
  X(borrowed, 0x40) X(leaves, 0x80) X(method, 0x100) X(narrowed, 0x200) X(reflected, 0x400)          \
  X(invokes, 0x800) X(valued, 0x1000) X(relent, 0x2000) X(adapted, 0x4000)

struct rf {
  enum e : u16 { QUOREL_RESULT_FLAGS(QUOREL_FLAG_MEMBER) };
  // Every flag in bit order, by its printed name.
  static constexpr flag_name names[] = {QUOREL_RESULT_FLAGS(QUOREL_FLAG_NAME)};
};
static_assert(std::size(rf::names) == 15 && rf::names[4].label == "mutable");

// Where the checker stands.
struct frame {
  u32 file = 0;
  u32 table = 0;
  u32 base = 0, offset = 0, count = 0;
  // The same of the table's parent when its rows never move (count 0 when
  // not kept): a body's parameters are there.
  u32 parent_base = 0, parent_offset = 0, parent_count = 0;
  u32 decl = 0;
  u32 scope = 0;
  u32 home = 0;
  u32 result = 0;
  u32 loops = 0;
  u32 block = 0;
  u32 opened = 0;
  u32 body = 0;
  u32 instance = 0;
  u32 marks = 0;
  const nk* kinds = nullptr;
  const escape_column* tokens = nullptr;
  const slot_column* lefts = nullptr;
  const slot_column* rights = nullptr;
  const u32* extras = nullptr;
  const token_value_column* names = nullptr;
  const tk* tkinds = nullptr;
};

// A scalar known while compiling: sign and magnitude, or float bits.
struct constant {
  u64 word = 0;
  bool negative = false;
  bool floating = false;
  bool operator==(const constant&) const = default;
};

// A request to the compile-time evaluator (evaluation.h): what is asked, of
// which node in which result table.
struct evaluation_kind {
  enum e : u8 { value = 0, local = 1, condition = 2, text = 3 };
};
struct evaluation_ask {
  u8 what = evaluation_kind::value;
  u32 table = 0;
  u32 node = 0;
  // A global constant's value is asked by its declaration, so that every
  // reader, in the checker and in evaluated code, shares one evaluation.
  u32 decl = 0;
};
// The evaluator's answer: whether the run ended, whether it failed with a
// note of its own, and the scalar or text it gave.
struct evaluation_answer {
  bool worked = false;
  bool noted = false;
  bool scalar = false;
  constant value;
  std::string text;
};
// The hook the machine installs for one check; empty without a machine.
struct evaluation_hook {
  void (*answer)(void* env, const evaluation_ask& ask, evaluation_answer& out) = nullptr;
  void* env = nullptr;
  explicit operator bool() const { return answer != nullptr; }
};

// The kinds of values known while compiling.
struct kk {
  enum e : u8 { invalid, number, real, text, fields, held, null_lit, function, address, param, unary, binary,
                cast, opaque };
};

// A value known while compiling, hash-consed: equal values share one id, and
// id 0 is no value.
struct known {
  u8 kind = kk::invalid;
  u32 of = 0;      // the value's type; 0 for a bare constant
  constant value;  // the scalar of a number or a real; a held field's index
  u32 text = 0;    // index into `known_texts` (text knowns only)
  u32 parts = 0;   // index into `known_parts`: count, then the part ids; 0 for none
  u32 decl = 0;    // function, address and param knowns
  tk op{};         // unary, binary and cast knowns
  u32 node = 0;    // opaque knowns: the expression and its file
  u32 file = 0;
};

// One generic declaration made for one pack of type arguments.
struct instance {
  u32 decl = 0;
  u32 args = 0;
  u32 table = 0;
  u32 kind = 0;
  bool flawed = false;
  u32 made_file = 0;
  u32 made_node = 0;
  u32 made_in = 0;
};

// A placeholder made for a type asked of another type through a bound.
struct stand_in {
  u32 base = 0;
  u32 asked = 0;
  u32 param = 0;
  u32 bound = 0;
};

// A placeholder made for one element of a pack whose types are open.
struct element_in {
  u32 pack = 0;
  u32 index = 0;
  u32 param = 0;
};

// The answer of a lookup, a member search or a path: a declaration and the
// type it was found in (0 for none).
struct found {
  u32 decl = 0;
  u32 owner = 0;
};

// The result tables and their rows: per row, a node's type, referred entity
// and bits, its converted type and its known value (0 for none); for nodes
// outside every row, conversions and values by (table, node). Rows are read
// and written through the store's own operations, which keep two encodings
// inside it:
// - a type is kept in 16 bits; the few ids from `wide_type` up are kept in
//   `wide_types` by row, the row's own word holding `wide_type`;
// - few rows have a conversion or a value (mostly literals), and those
//   rarely refer to anything, so such a row's reference word holds
//   `entry_mark` with the index of an entry of its own, which keeps the
//   row's reference, conversion and value. A reference whose two top bits
//   are both set (no encoding of references has them) gets an entry too.
struct row_entry {
  u32 ref = 0;
  u32 convert = 0;
  u32 value = 0;
};

struct result_store {
  static constexpr u16 wide_type = 0xFFFF;
  static constexpr u32 entry_mark = 0xC0000000u;
  // Entries are numbered below the window's bit (below).
  static constexpr u64 entry_limit = 0x20000000u;

  std::vector<rtable> tables;
  // The rows' three columns are mapped (`reserve_rows`) where a check
  // reserves them: a build gives their pages back as it goes.
  mapped_column<u16> r_types;
  keymap wide_types;
  mapped_column<u32> r_refs;
  mapped_column<u16> r_flags;
  column<row_entry> entries;
  keyed<table_node> converts;
  keyed<table_node> values;
  // Rows below this, past the columns' length, are still zero from their
  // allocation, so adding a table there clears nothing.
  u64 zeroed = 0;
  // Rows not kept behind a plain check. Each function body has a table of
  // its own, its rows after every other node's. Its rows are taken from a
  // window of rows after all the others when its check begins, the window
  // filled body after body; once it is full and no body in it is open, it
  // is taken again from its start, and the bodies that were in it read as
  // having no rows. So bodies' rows are few pages touched over and over
  // rather than fresh pages for every body. Nothing reads a done body's rows
  // but compile-time evaluation, which stops the windowing (or, once a body's
  // rows are gone, has the check made again without it), and generic
  // instances, whose bodies keep their own rows.
  static constexpr u64 window_default = 65536;
  bool releasing = false;
  // Bodies get their own tables all the same, and every row is kept.
  bool keeping = false;
  // Rows of the bodies that leave the window are overwritten with nonsense
  // instead, their tables still reading them (for tests that show nothing
  // reads them). The same goes for bodies given back while lowering.
  bool poisons = false;
  // Bodies get their own tables and keep every row through the check;
  // lowering then gives back the pages of the bodies it is done with (see
  // `give_back_body`), so that the rows do not stay beside the code made
  // from them. Every other node's rows keep the file's first table in keys,
  // as when the file's rows were one table.
  bool giving_back = false;
  // Set once a body's rows were taken for another's.
  bool released = false;
  // How often the window was begun again: a row found before work that may
  // begin it is found anew once this has moved.
  u32 window_rounds = 0;
  bool split = false;
  // Rows of the window, set before the bodies are split.
  u64 window_rows = window_default;
  // The first row of the bodies' own rows, and of the window.
  u64 bodies_from = 0;
  u64 window_at = 0;
  u64 window_count = 0;
  // Rows of the window taken since it was last begun again, and those that
  // may hold something.
  u64 window_top = 0, window_dirty = 0;
  // Bodies in the window whose check has not ended.
  u32 window_open = 0;
  // The tables in the window since it was last begun again.
  std::vector<u32> window_tables;
  // The entries of the window's rows, begun again with the window.
  column<row_entry> window_entries;
  // Per table, `body` for a function body's own, and what became of its
  // rows while bodies are given back: its check began (`checked_body`; its
  // rows hold something from then on), lowering is to read them
  // (`lowered_body`), or they are given back (`given_body`).
  static constexpr u8 body = 1, given_body = 2, checked_body = 3, lowered_body = 4;
  std::vector<u8> body_tables;
  // The tables the bodies were split into, the bodies' last, and where the
  // rows of each body's own table were placed by the split: a body whose
  // rows stand in the way of pages given back is moved past every row.
  u32 split_tables = 0;
  u32 first_body = 0;
  std::vector<u32> body_placed;
  // Bodies given back whose pages are not yet: they go a batch at a time,
  // each batch as few ranges as its pages make.
  std::vector<u32> given_tables;
  u64 given_rows = 0;
  static constexpr u64 give_back_batch = 65536;
  // Per file once its bodies are split, per block of 64 nodes (the shift
  // below): where in the file's segments the table holding the block's first
  // node stands, so that a node's table is found by a short walk from there.
  static constexpr u32 block_shift = 6;
  std::vector<std::vector<u32>> segment_blocks;

  void reserve_rows(u64 rows);
  void add_rows(u64 rows);
  // Gives back every row with its entries, conversions and values once
  // nothing will read a node's results again (the program is lowered); the
  // tables stay, for the files they name.
  void release_rows();
  u64 rows() const { return r_refs.length(); }
  // Nothing reads the rows of a body's own table any more: its pages are
  // given back once the tables beside them are too (its rows are poisoned
  // at once, and the pages with them, with `poisons`).
  void give_back_body(u32 table);
  // Gives back the pages of the bodies given back so far. Nothing may be
  // reading rows meanwhile: a body whose rows are moved reads them from
  // their new place only once its table is used again.
  void give_back_pages();
  bool moved(u32 t) const { return tables[t].offset != body_placed[t - first_body]; }
  // Whether the rows the split placed at body table `t` are free: given
  // back, never checked (zero, as the pages given back read), or moved.
  bool placed_free(u32 t) const {
    return body_tables[t] == body || body_tables[t] == given_body || moved(t);
  }
  // The same, or a small body checked but not to be lowered soon, moved
  // now: the largest moved.
  static constexpr u32 moved_most = 256;
  bool free_or_moved(u32 t);
  // Whether every row from `from` up to the rows placed at body table `t`
  // is free, moving small bodies in the way.
  bool free_below(u32 t, u64 from);
  // Moves a body's rows past every row, within the columns' room: false
  // when there is none.
  bool move_body(u32 t);
  // The table keys name a node by: the file's first for a piece of the
  // file's own rows, split apart around its bodies.
  u32 key_table(u32 table, u32 file_table) const {
    return giving_back && table < split_tables && body_tables[table] == 0 ? file_table : table;
  }
  static bool is_entry(u32 word) { return (word & entry_mark) == entry_mark; }
  u32 type(u64 row) const { return r_types[row] != wide_type ? r_types[row] : wide_types.get_or(row, 0); }
  void set_type(u64 row, u32 type) {
    if (type < wide_type && r_types[row] != wide_type)
      r_types[row] = static_cast<u16>(type);
    else
      set_wide_type(row, type);
  }
  u32 ref(u64 row) const { return is_entry(r_refs[row]) ? entry_at(r_refs[row]).ref : r_refs[row]; }
  void set_ref(u64 row, u32 ref) {
    if (is_entry(r_refs[row]) || is_entry(ref))
      entry_of(row).ref = ref;
    else
      r_refs[row] = ref;
  }
  u32 convert_in(u64 row) const { return is_entry(r_refs[row]) ? entry_at(r_refs[row]).convert : 0; }
  u32 value_in(u64 row) const { return is_entry(r_refs[row]) ? entry_at(r_refs[row]).value : 0; }
  // A row with an entry keeps it; a row without one takes one only for
  // something to keep.
  void set_convert_in(u64 row, u32 type) {
    if (is_entry(r_refs[row]))
      entry_at(r_refs[row]).convert = type;
    else if (type != 0)
      entry_of(row).convert = type;
  }
  void set_value_in(u64 row, u32 known) {
    if (is_entry(r_refs[row]))
      entry_at(r_refs[row]).value = known;
    else if (known != 0)
      entry_of(row).value = known;
  }
  // Clears a row's conversion and value; its entry stays for the next ones.
  void clear_extras(u64 row);
  // Clears everything a row holds.
  void clear_row(u64 row);
  // Places a body's table in the window, its rows zero; false when it does
  // not fit (it keeps its own rows then).
  bool place_in_window(u32 table);
  // The check of a body placed in the window has ended.
  void leave_window() { --window_open; }

 private:
  // Entries of window rows are numbered from this bit in their own list.
  static constexpr u32 window_entry = 0x20000000u;
  const row_entry& entry_at(u32 word) const {
    u32 i = word & ~entry_mark;
    return (i & window_entry) != 0 ? window_entries[i & ~window_entry] : entries[i];
  }
  row_entry& entry_at(u32 word) {
    u32 i = word & ~entry_mark;
    return (i & window_entry) != 0 ? window_entries[i & ~window_entry] : entries[i];
  }
  bool in_window(u64 row) const { return row - window_at < window_count; }
  // A type that is or was kept in `wide_types`.
  void set_wide_type(u64 row, u32 type);
  // Begins the window again: the bodies in it lose their rows.
  void reuse_window();
  // The row's entry, made (with the reference the row held) when it has
  // none.
  row_entry& entry_of(u64 row);
 public:
  // The same made for a row without one, when its list has room; null, and
  // nothing made, when the list is to grow.
  row_entry* new_entry_in_room(u64 row) {
    const u32 word = r_refs[row];
    // The window's rows keep their entries apart, so that they go with it.
    const bool windowed = in_window(row);
    column<row_entry>& list = windowed ? window_entries : entries;
    const u64 e = list.count;
    if (e == list.room || e >= entry_limit) [[unlikely]]
      return nullptr;
    list.p[e] = row_entry{word, 0, 0};
    list.count = e + 1;
    r_refs[row] = entry_mark | static_cast<u32>(e) | (windowed ? window_entry : 0);
    return &list.p[e];
  }

 private:
  // The same for a row without one, growing the entries.
  [[gnu::noinline]] row_entry& new_entry(u64 row);
};

// The binding stack of scopes: each binding's name, value and the binding of
// the same name it hides; per name, its innermost binding.
struct binding_stack {
  column<u32> bind_names;
  column<u32> bind_values;
  column<u32> bind_prev;
  column<u32> innermost;
};

// Values known while compiling, hash-consed (known 0 is no value).
struct known_store {
  std::vector<known> knowns;
  column<u32> known_parts;
  std::vector<std::string> known_texts;
  id_index known_index;
  id_index value_index;
  // The value known of each non-negative integer below `small_words`, as
  // id + 1 (0 while not made yet): most literals are small, and this spares
  // them the hash lookup.
  static constexpr u64 small_words = 256;
  column<u32> small_values;
  // The value known of values met lately, by a hash of the value: the few
  // larger literals a program repeats are found without the index.
  struct recent_value {
    u64 word = 0;
    u32 plus = 0;  // id + 1, 0 while empty
    bool negative = false;
    bool floating = false;
  };
  static constexpr u32 recent_bits = 8;
  std::array<recent_value, 1u << recent_bits> recent_values{};
};

// How deep the walks that call themselves are, one within another; each is
// bounded so that no input runs the native stack out.
struct depth_counters {
  // Expression checks (through the declarations they name).
  u32 expr_depth = 0;
  // Value computations; the bound also ends walks that zero values and
  // default initializers could make endless.
  u32 known_nesting = 0;
  // Trait satisfaction questions.
  u32 satisfying = 0;
  // Aliases resolving the aliases they name.
  u32 aliases_open = 0;
  // `match const` choices reducing within one another.
  u32 reducing = 0;
};

// Which declarations are reached and checked, and what each top-level
// declaration depends on, for re-checking.
struct dependencies {
  bool tracks = true;
  column<u8> depended;
  std::vector<u32> dep_from, dep_to;
  keymap dep_seen;
  std::vector<u32> queued;
  u64 queued_checked = 0;
};

// The check's outcome, and the notes held while code is checked once per
// case (a note made in several cases is given once).
struct check_outcome {
  bool failed = false;
  u64 errors = 0;
  // What the check met and does not check yet.
  u32 skipped = 0;
  // While above 0, notes are dropped.
  u32 quiet = 0;
  u32 repeating = 0;
  std::vector<held_note> held_notes;
  u64 case_serial = 0;
  std::string case_text;
};

// What is worked out once per declaration and kept.
struct decl_memos {
  keymap known_decls;  // fixed word → `core` declaration
  keymap selves;       // trait → its `self` type-parameter declaration
  keymap only_bounds;  // trait → whether it is only a bound (1) or not (0)
  keymap outers;       // trait method → list of (parameter, trait) pairs its `where` clause proves
  // Per struct, union or trait, the list of trait types it names as
  // implemented or composed, kept only when not empty; made once, on first
  // use (the declaration's `composed` flag says it was).
  keymap composed;
  // (type << 32 | trait type) → 1 when the type satisfies the trait, 0 when
  // not; a pair is entered as 1 while it is worked out.
  keymap satisfied;
};

// Generic declarations: their instances, the shapes of pattern parameters,
// the mirrors of parameters written through a path, and placeholders.
struct generic_state {
  std::vector<instance> instances;
  // (declaration << 32 | argument pack) → instance id.
  keymap instanced;
  std::vector<u32> wants;
  u32 wants_checked = 0;
  keymap shapes;
  // Parameter → the parameter of the owner it mirrors; few have one.
  keymap mirrors;
  // (type << 32 | asked declaration) → placeholder declaration.
  keymap projections;
  std::vector<stand_in> stand_ins;
  std::vector<element_in> element_ins;
  // (result table << 32 | node) → the instance the node calls or names.
  keymap called;
  // Per declaration, the lowest node of its subtree (0 until asked).
  column<u32> decl_bases;
  // Per type, how deeply it nests plus 1, and the longest list of types
  // within it plus 1 (0 until asked).
  column<u8> heights;
  column<u32> widths;
  // The parameters that asked types or pack elements stand in for (1),
  // and how many of each list are entered.
  keymap stood_for;
  u64 stand_ins_seen = 0, element_ins_seen = 0;
  // Counts the fixed-array lengths substitution refused (negative or too
  // long), so that whoever asked for the instance notes it.
  u64 lengths_refused = 0;
  // (type << 32 | trait type) → 1 once the instances a trait reference of
  // the pair calls through are made.
  keymap dispatched;
};

// What calls and paths leave for one another while they are checked.
struct call_state {
  // The call node whose overload choice may wait without a note when a type
  // parameter stays undetermined; it is checked again under its parameter's
  // type.
  u32 waits_for = 0;
  // What each path checked as a value or a callee names, by (table, node),
  // so that a path met twice is looked up, and noted, once.
  keyed<table_node> named_ids;
  std::vector<found> named_paths;
};

// One reflection descriptor: a declaration (or its `param`-th parameter,
// from 1) seen through `owner` (0 for none); `next` chains the descriptors
// of the same pair, `no_desc` ending it.
inline constexpr u32 no_desc = 0xFFFFFFFFu;
struct desc {
  u32 decl = 0;
  u32 param = 0;
  u32 owner = 0;
  u32 next = no_desc;
};

// The descriptors reflection made and the reflected values recorded on
// nodes: each value is a run in `reflected`, its kind (`rk`) and then its
// descriptors.
struct reflection_store {
  std::vector<desc> descs;
  keymap desc_ids;  // decl << 32 | param → newest descriptor
  column<u32> reflected;
  keyed<table_node> reflections;  // → the run's first item (its kind)
  keyed<table_node> lengths;      // `attached` calls → attributes counted
  keyed<file_node> attr_decls;    // attribute node → its declaration
};

// The copies of `for const` bodies one top-level declaration may unroll in
// all, nested loops included, and the nodes they may cover (each copy has a
// result row per node).
inline constexpr u32 unroll_copies = 65536;
inline constexpr u32 unroll_rows = 16777216;
inline constexpr u32 unroll_spent = 0xFFFFFFFFu;

struct checker {
  static constexpr u32 note_limit = 200;
  static constexpr u32 none_table = 0xFFFFFFFFu;

  names* nms = nullptr;
  note_sink sink;
  std::vector<unit> units;
  type_table types;
  decl_table decls;
  module_table modules;
  analyzer::target target;
  // The program's libraries, as its resolver knows them, when the language
  // server gives them; completion of module paths reads their folders.
  std::vector<library> shelves;
  bool contracts_off = false;
  bool checks_off = false;
  frame at;
  bool whole = false;

  result_store results;
  binding_stack binds;
  known_store consts;
  depth_counters depths;
  dependencies deps;
  check_outcome outcome;
  decl_memos memos;
  generic_state generics;
  call_state calling;
  reflection_store reflection;

  // Declaring.
  keymap builtins;
  // The same by name for the fixed names, which every builtin type has:
  // written types ask it at nearly every name.
  std::array<u32, names::fixed_count> builtin_named{};
  u32 builtin_named_as(u32 name) const { return name < names::fixed_count ? builtin_named[name] : 0; }
  std::vector<u32> builtin_of;
  std::vector<u32> pending;
  std::vector<file_node> pending_imports;
  std::vector<file_node> libraries;
  bool external = false;
  u32 cores_own = 0;
  std::vector<bool> generic_names;
  u32 choosing_aliases = 0;
  // Declaration → the known of its value, for the few constants known
  // while declaring and resolving.
  keymap decl_values;

  // Bounds taken as proved while generic code is checked: parameter i meets
  // trait type i.
  std::vector<u32> proved_params, proved_bounds;
  // The arm node each `match const` chose, by (result table, node).
  keyed<table_node> chosen_arms;
  // The declaration whose value is taken without the visibility check and
  // the rule for generic functions (reflection sets it around the taking).
  u32 consent = 0;
  // Counts the statements met whose checks are not part of the checker yet,
  // so whether control goes on past them is not known.
  u32 flows_unsure = 0;
  // While on, a wrapped function's result is not compared with the result
  // its expected function type gives (overload choice compares it itself).
  bool free_result = false;
  // Counts the questions fitting met that it cannot decide yet (whether a
  // type closes); a conversion that met one is counted unchecked rather than
  // noted.
  u32 fits_undecided = 0;
  // Raised while code is checked without its compile-time choices made (a
  // `for const` that is not unrolled); nothing is evaluated meanwhile.
  u32 undecided = 0;
  // Copies of `for const` bodies made per (instance << 32 | top-level
  // declaration), `unroll_spent` once the budget's note is made; and the
  // nodes those copies cover.
  keymap unroll_budget;
  keymap unroll_nodes;
  // How many variables (not fields) have begun their declaration check.
  u32 checked_globals = 0;
  // The compile-time evaluator; empty while no machine drives the check.
  evaluation_hook evaluator;
  // Requests that would have gone to the evaluator had one been installed,
  // each by the declaration being checked (0 outside one): a check without
  // them gives what an evaluating check gives, up to the constants run
  // after it.
  std::vector<u32> unasked;
  // The global constants being evaluated now, innermost last: code checked
  // on the way that reads one of them does not ask for it again.
  std::vector<u32> constants_evaluating;
  // The functions whose bodies are being checked now, innermost last.
  std::vector<u32> bodies_open;
  // The places that enclosing loops walk in place: (result table << 32 |
  // node of the walked collection), innermost last.
  std::vector<u64> walked;
  // Where locals are declared and what bodies do with references.
  lifetime_walk lifetimes;
  // Set when an evaluation was asked after rows were given back: the rest
  // of the check is dropped, notes and all, and the check is made again
  // keeping every row.
  bool abandoned = false;

  // The record's own operations: its files and result tables, the nodes of
  // the current file, and notes. Every step of the check is a free function
  // taking the checker (below and in the subsystem headers).

  // Construction and files (check.cpp).
  static checker new_(names& n, std::vector<note>& notes);
  u32 add(const source& src, const syntax& syn, u32 root, bool own);
  u32 notes_made() const { return sink.count; }

  // Result tables (results.cpp).
  u32 add_table(u32 file, u32 base, u32 count, u32 inst);
  // Room for the rows of files about to be added (their node counts), taken
  // zeroed at once rather than cleared table by table.
  void reserve_rows(u64 rows) { results.reserve_rows(rows); }
  u32 add_child_table(u32 base, u32 count);
  // Before anything is checked (once): gives each top-level function body a
  // table of its own, with its rows after those of every other node, so
  // that they need not be kept once the body is checked.
  void split_bodies();
  // As a body's check begins in its table: places it in the window when
  // nothing will read its rows once it is checked.
  bool window_body(u32 decl, u32 table);
  // Whether the rows of a function's body are read again once it is
  // checked: a generic body's by its instances, a trait's default body by
  // each implementing type's.
  bool rows_read_again(u32 decl) const;
  // The table a function's body is checked in while bodies are given back:
  // its own (or that of the body it is declared in), else the file's.
  u32 body_table_of(u32 decl) const;
  void use_table(u32 table);
  u32 holding(u32 node) const;
  u32 file_table_of(u32 file, u32 node) const;
  table_node table_node_of(u32 node) const;
  // The row of a node: nearly every node asked for is in the current table.
  // A node below the table's base wraps past its count.
  u64 slot(u32 node) const {
    if (node - at.base < at.count) return u64(at.offset) + (node - at.base);
    if (node - at.parent_base < at.parent_count) return u64(at.parent_offset) + (node - at.parent_base);
    return slot_outside(node);
  }
  // The row of a node outside the current table; the rows' length when no
  // table holds it.
  u64 slot_outside(u32 node) const;
  u32 type_at(u32 node) const {
    u64 r = slot(node);
    return r < results.rows() ? results.type(r) : 0;
  }
  u32 ref_at(u32 node) const {
    u64 r = slot(node);
    return r < results.rows() ? results.ref(r) : 0;
  }
  u16 flags_at(u32 node) const { return results.r_flags.at_or_zero(slot(node)); }
  bool has_flag(u32 node, u16 bit) const { return (flags_at(node) & bit) != 0; }
  void set_type(u32 node, u32 value) {
    u64 r = slot(node);
    if (r < results.rows()) results.set_type(r, value);
  }
  void set_ref(u32 node, u32 value) {
    u64 r = slot(node);
    if (r < results.rows()) results.set_ref(r, value);
  }
  void set_flag(u32 node, u16 bit) {
    u64 r = slot(node);
    if (r < results.rows()) results.r_flags[r] |= bit;
  }
  void clear_flag(u32 node, u16 bit) {
    u64 r = slot(node);
    if (r < results.rows()) results.r_flags[r] &= static_cast<u16>(~bit);
  }
  void set_convert(u32 node, u32 type);
  u32 converted(u32 node) const {
    u64 r = slot(node);
    if (r < results.rows()) {
      u32 type = results.convert_in(r);
      return type != 0 ? type : results.type(r);
    }
    return converted_outside(node);
  }
  // The same for a node without a row.
  u32 converted_outside(u32 node) const;
  void set_value(u32 node, constant c);
  constant value_at(u32 node) const;
  bool is_known(u32 node) const { return has_flag(node, rf::known); }
  // The known of a value with no type; a small non-negative integer seen
  // before is found without the index.
  u32 value_known(constant c) {
    if (!c.floating && (!c.negative || c.word == 0) && c.word < consts.small_values.length())
      if (u32 plus = consts.small_values[c.word]) return plus - 1;
    return value_known_slowly(c);
  }
  u32 value_known_slowly(constant c);
  u32 intern_known(const known& k, std::span<const u32> parts, std::string_view text);
  u32 decl_value(u32 decl) const { return decl_values.get_or(decl, 0); }

  // Node operations over the current file.
  const syntax& syn() const { return *units[at.file].syn; }
  const source& src() const { return *units[at.file].src; }
  nk kind_of(u32 node) const { return at.kinds[node]; }
  u32 token_of(u32 node) const { return (*at.tokens)[node]; }
  u32 left_of(u32 node) const { return (*at.lefts)[node]; }
  u32 right_of(u32 node) const { return (*at.rights)[node]; }
  u32 name_of(u32 node) const {
    u32 t = token_of(node);
    tk k = at.tkinds[t];
    return k <= tk::kw_end ? u32(k) : k == tk::name ? (*at.names)[t] : 0;
  }
  tk token_kind(u32 node) const { return at.tkinds[token_of(node)]; }
  std::string_view text_of(u32 node) const;
  u32 node_flags(u32 node) const { return syn().flags_at(node); }
  bool node_has(u32 node, u32 flag) const { return (node_flags(node) & flag) != 0; }
  u32 run_length(u32 run) const { return run == 0 ? 0 : at.extras[run]; }
  u32 run_at(u32 run, u32 i) const { return at.extras[run + 1 + i]; }
  std::span<const u32> run_view(u32 run) const {
    if (run == 0) return {};
    return {at.extras + run + 1, at.extras[run]};
  }
  // Item `i` of the node's record (`ri::function::body`); 0 for a node
  // without a record or a record without the item.
  u32 record(u32 node, u32 i) const {
    if (node == 0) return 0;
    // Records are read all through checking and lowering: one small table
    // read says where the record sits and how many items it has.
    const nk::record_place p = nk::record_at(at.kinds[node]);
    if (i >= p.items) return 0;
    u32 r = p.in_left ? left_of(node) : right_of(node);
    return r == 0 ? 0 : record_item(at.extras, r, i, p.items);
  }
  // The same of a declaration's node, read in the declaration's file.
  u32 record_in(u32 decl, u32 i) const;
  // A path's segments: a path without a run of segments is its own one.
  u32 segment_count(u32 path) const {
    u32 run = left_of(path);
    return run == 0 ? 1 : at.extras[run];
  }
  u32 segment_node(u32 path, u32 i) const {
    u32 run = left_of(path);
    return run == 0 ? path : run_at(run, i);
  }
  u32 segment_name(u32 path, u32 i) const { return name_of(segment_node(path, i)); }
  u32 param_name(u32 node) const;
  void written_text(u32 node, std::string& text) const;
  std::string_view decl_text(u32 decl) const { return nms->text(decls.names[decl]); }

  // Problem reporting (notes.cpp).
  void report_place(u32 file, u32 node, ec code, std::string_view message, u32 related_file = 0,
                    u32 related_offset = 0, u32 related_length = 0, std::string_view related = {});
  void warn_place(u32 node, ec code, std::string_view message, u32 related_node);
  void report(u32 node, ec code, std::string_view message) { report_place(at.file, node, code, message); }
  void report_in(u32 file, u32 node, ec code, std::string_view message) { report_place(file, node, code, message); }
  void report_text(u32 node, ec code, const std::string& text) { report(node, code, text); }
  void report_decl(u32 decl, ec code, std::string_view message);
  void report_related(u32 node, ec code, std::string_view message, u32 related_node, std::string_view related);
  void report_related_in(u32 file, u32 node, ec code, std::string_view message, u32 related_file,
                         u32 related_node, std::string_view related);
  void report_decl_related(u32 decl, ec code, std::string_view message, u32 related_decl,
                           std::string_view related);
  void warn(u32 node, ec code, std::string_view message) { warn_place(node, code, message, 0); }
  void warn_text(u32 node, ec code, const std::string& text) { warn_place(node, code, text, 0); }
  void unsupported() { ++outcome.skipped; }
  std::string instance_text() const;
  void relate_instance(note& n) const;
  u32 made_token(u32 file, u32 node) const;
  file_node instance_made() const;
  // Offset and length of a node's own token in a file.
  void token_place(u32 file, u32 node, u32& offset, u32& length) const;

};

// Checks the program; false when it noted an error. The other steps of the
// check are declared in steps.h.
bool check(checker& c);

}  // namespace analyzer
