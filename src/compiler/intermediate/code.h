// The intermediate code of one function: a flat, id-addressed SSA form with
// block parameters instead of phi instructions.
//
// Ids are indexes into the vectors of `code`. Instruction 0 is a sentinel in
// no block (an instruction link of 0 means none), value 0 is the none value,
// block 0 is the entry (its parameters are the function's). The results of an
// instruction are consecutive values; the edges of a terminator are
// consecutive and its `aux` names the first.
//
// A `code` owns all its memory and copies deeply; the optimizer copies the
// unoptimized code of a function this way.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "compiler/intermediate/ids.h"
#include "compiler/intermediate/ops.h"
#include "compiler/scratch.h"

namespace compiler {
struct datum;
class worklist;
}

namespace compiler::optimizer {
struct aliases;
struct numbering;
struct writing;
struct hoisting;
struct rotating;
struct loop_view;
struct loop_nest;
struct sinking;
struct worth_walk;
struct splitting;
struct promotion;
}  // namespace compiler::optimizer

namespace compiler::intermediate {

inline constexpr uint32_t none_id = 0xFFFFFFFFu;

// How far a replacement chain or a walk up the dominators is followed.
inline constexpr uint32_t step_bound = 1000000;

// Where the replacement chain of a value ends in `table` (an entry of 0, or
// a value past its end, is not replaced), after at most `step_bound` steps.
inline uint32_t chain_end(std::span<const uint32_t> table, uint32_t value) {
  for (uint32_t step = 0; step < step_bound && value < table.size() && table[value] != 0; ++step) {
    value = table[value];
  }
  return value;
}

// A vector in the calling thread's scratch arena.
template <class T>
using scratch_vector = std::vector<T, scratch_allocator<T>>;

// The elements `size_list` adds, counted by position, each `unfilled`.
struct unfilled_run {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = unfilled;
  using difference_type = std::ptrdiff_t;
  using pointer = const unfilled*;
  using reference = unfilled;

  size_t at = 0;

  unfilled operator*() const { return {}; }
  unfilled operator[](difference_type) const { return {}; }
  unfilled_run& operator++() {
    ++at;
    return *this;
  }
  unfilled_run operator++(int) { return {at++}; }
  unfilled_run& operator--() {
    --at;
    return *this;
  }
  unfilled_run operator--(int) { return {at--}; }
  unfilled_run& operator+=(difference_type n) {
    at += size_t(n);
    return *this;
  }
  unfilled_run& operator-=(difference_type n) {
    at -= size_t(n);
    return *this;
  }
  friend unfilled_run operator+(unfilled_run r, difference_type n) { return r += n; }
  friend unfilled_run operator+(difference_type n, unfilled_run r) { return r += n; }
  friend unfilled_run operator-(unfilled_run r, difference_type n) { return r -= n; }
  friend difference_type operator-(unfilled_run a, unfilled_run b) { return difference_type(a.at - b.at); }
  friend bool operator==(unfilled_run a, unfilled_run b) { return a.at == b.at; }
  friend auto operator<=>(unfilled_run a, unfilled_run b) { return a.at <=> b.at; }
};

// Makes `v` hold `count` elements without writing them, for a list whose
// every element is written before it is read: sizing through `resize`
// would zero them first. Emptied first, so that none of the old elements
// is copied over.
template <class T>
void size_list(scratch_vector<T>& v, size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
  v.clear();
  v.assign(unfilled_run{0}, unfilled_run{count});
}

// Makes `v` hold `count` copies of `fill`. A fill through the allocator
// stores element by element, rereading `fill` each time since a store may
// change it; so a trivial list is sized unwritten and then filled from a
// copy, as one block store when every byte of the fill is the same. Only
// a type whose every byte is a member's can be told apart by its bytes:
// padding holds no value to compare.
template <class T>
void fill_list(scratch_vector<T>& v, size_t count, const std::type_identity_t<T>& fill = T()) {
  if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>) {
    const T value = fill;
    size_list(v, count);
    if (count == 0) return;
    T* const at = v.data();
    if constexpr (std::has_unique_object_representations_v<T>) {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &value, sizeof(T));
      bool same = true;
      for (size_t k = 1; k < sizeof(T); ++k) same &= bytes[k] == bytes[0];
      if (same) {
        std::memset(static_cast<void*>(at), bytes[0], count * sizeof(T));
        return;
      }
    }
    std::fill_n(at, count, value);
  } else {
    v.assign(count, fill);
  }
}

template <class T>
scratch_vector<T> scratch_list(size_t count = 0, const T& fill = T()) {
  scratch_vector<T> v{scratch_allocator<T>(own_arena())};
  if (count != 0) fill_list(v, count, fill);
  return v;
}

// Gives back the scratch memory taken since it was made when it goes out of
// scope. Declare it before the scratch vectors it covers.
struct scratch_scope {
  scratch mark = mark_scratch();
  scratch_scope() = default;
  scratch_scope(const scratch_scope&) = delete;
  scratch_scope& operator=(const scratch_scope&) = delete;
  ~scratch_scope() { release_scratch(mark); }
};

// A 64-bit field kept on a 4-byte boundary, read and written whole, so that
// a record holding two of them packs to 4-byte alignment without padding.
struct word_at_4 {
  uint32_t halves[2] = {0, 0};
  constexpr word_at_4() = default;
  word_at_4(uint64_t v) { std::memcpy(halves, &v, sizeof v); }
  operator uint64_t() const {
    uint64_t v;
    std::memcpy(&v, halves, sizeof v);
    return v;
  }
  word_at_4& operator=(uint64_t v) {
    std::memcpy(halves, &v, sizeof v);
    return *this;
  }
  word_at_4& operator+=(uint64_t v) { return *this = uint64_t(*this) + v; }
  word_at_4& operator-=(uint64_t v) { return *this = uint64_t(*this) - v; }
  word_at_4& operator|=(uint64_t v) { return *this = uint64_t(*this) | v; }
  word_at_4& operator&=(uint64_t v) { return *this = uint64_t(*this) & v; }
};

// Stops the build when an instruction would read more operands than its
// record holds.
[[noreturn]] void too_many_operands();

// An operand count held in the two bytes beside an instruction's kind and
// result count; it reads and writes as a 32-bit number, and a count past
// 65535 stops the build with a message rather than wrapping.
struct operand_count {
  uint16_t n = 0;
  constexpr operand_count() = default;
  explicit operand_count(uint32_t v) { *this = v; }
  operator uint32_t() const { return n; }
  operand_count& operator=(uint32_t v) {
    if (v > 0xFFFFu) [[unlikely]]
      too_many_operands();
    n = static_cast<uint16_t>(v);
    return *this;
  }
};

// A program's many instructions are held at once, so the record takes 40
// bytes: the operand count fills the room beside the kind, its 64-bit fields
// stand on 4-byte boundaries, and the inline site, which only inlined code
// has, lives in `code::inst_sites`.
struct inst {
  op kind = op::iconst;
  uint8_t count = 0;   // number of results
  operand_count argc;  // number of operands
  uint32_t aux = 0;    // small operand; the first edge of a jump, branch or switch
  word_at_4 imm;       // immediate
  uint32_t args = 0;   // first operand in `code::operands`
  uint32_t result = 0; // first result value, 0 when none
  uint32_t block = 0;  // the block that holds the instruction
  uint32_t next = 0;   // next instruction of the block, 0 at the end
  word_at_4 at;        // source position: (file + 1) << 32 | byte offset

  // Edges that leave the instruction: 1 for jump, 2 for branch, imm for switch.
  uint32_t edge_count() const {
    switch (kind) {
      case op::jump: return 1;
      case op::branch: return 2;
      case op::switch_: return static_cast<uint32_t>(imm);
      default: return 0;
    }
  }
};
static_assert(sizeof(inst) == 40 && alignof(inst) == 4);

// One per value, so the kind, the flag and the position share a word.
struct origin {
  vt kind : 3 = vt::none;
  bool param : 1 = false;   // a block parameter, else an instruction result
  uint32_t index : 28 = 0;  // position among the block's parameters or the results
  uint32_t from = 0;        // the block (parameter) or the instruction (result)
};
static_assert(sizeof(origin) == 8 && static_cast<uint32_t>(vt::count) < 8);

// The most parameters one block takes: `origin::index` holds 28 bits.
inline constexpr uint32_t param_bound = uint32_t(1) << 28;

struct block {
  uint32_t first = 0;
  uint32_t last = 0;
  ids params;  // value ids of the parameters, in order
  ids preds;   // ids of the edges that enter the block
  bool gone = false;
};

static_assert(std::is_nothrow_move_constructible_v<ids> && sizeof(ids) == 12 && alignof(ids) == 4);
static_assert(sizeof(block) == 36);

struct edge {
  uint32_t from = 0;    // the terminator that leaves by this edge
  uint32_t target = 0;  // the block entered
  ids args;             // one value per parameter of the target
  word_at_4 case_{};    // selector value of a switch case edge
};
static_assert(sizeof(edge) == 28);

static_assert(std::is_nothrow_move_constructible_v<block> && std::is_nothrow_move_constructible_v<edge>);

struct cell {
  uint32_t size = 0;
  uint32_t align = 1;
  ck kind = ck::temporary;
  uint32_t name = 0;
};

struct inline_site {
  uint32_t function = 0;
  word_at_4 at{};
  uint32_t parent = 0;
};

struct variable_info {
  uint32_t name = 0;
  word_at_4 at{};
  uint32_t kind = 0;
  uint32_t layout = 0;
  uint32_t cell = 0;
  uint32_t given = 0;
  bool param = false;
  bool boxed = false;
  bool held = false;
  uint32_t site = 0;
  uint32_t first = 0;
  uint32_t end = 0;
};

struct binding {
  uint32_t variable = 0;
  uint32_t word = 0;
  uint32_t value = 0;
  uint32_t after = 0;  // instruction after which it starts, 0 at block start
  uint32_t block = 0;
  vt known = vt::none;
  uint64_t bits = 0;
};

// Which values are cell addresses: `of` holds 1 + the cell id for the result
// of each `cell` instruction, else 0. Lives in the calling thread's scratch.
struct cell_table {
  scratch_vector<uint32_t> of = scratch_list<uint32_t>();
  bool any = false;
  bool vector_access = false;  // some load or store moves a whole vector, through any address

  std::optional<uint32_t> cell(uint32_t value) const {
    if (value < of.size() && of[value] != 0) return of[value] - 1;
    return std::nullopt;
  }
  // Notes the address a `cell` instruction makes.
  void note(const inst& i) {
    if (i.count != 0 && i.result < of.size()) {
      of[i.result] = i.aux + 1;
      any = true;
    }
  }
};

// An edit of one body in progress: values to replace and instructions to
// take out, put into the body at once by `code::apply`. The body does not
// change while the edit is filled. Lives in the calling thread's scratch.
struct rewrite {
  scratch_vector<uint32_t> forward = scratch_list<uint32_t>();  // by value: its replacement, 0 for none
  scratch_vector<uint8_t> removed = scratch_list<uint8_t>();    // by instruction: 1 to take it out
  bool changed = false;

  static rewrite new_() { return rewrite(); }
  // Records that `old_value` reads as `new_value`; nothing when they are the
  // same or the replacement would close a cycle.
  void replace(uint32_t old_value, uint32_t new_value);
  void remove(uint32_t instruction);
  bool is_removed(uint32_t instruction) const {
    return instruction < removed.size() && removed[instruction] != 0;
  }
  // The end of the value's replacement chain.
  uint32_t resolve(uint32_t value) const { return chain_end(forward, value); }
};

// The blocks that splitting blocks after calls made, before the moved
// instructions are told their new block: per block split, the newest block
// its rest went to; per split, that block and the one split. Lives in the
// calling thread's scratch.
struct split_rests {
  scratch_vector<uint32_t> newest = scratch_list<uint32_t>();
  scratch_vector<uint32_t> made = scratch_list<uint32_t>();  // rest, then the block split, per split
};

// One access of a frame cell, for store merging: its instruction, the bytes
// it covers from the cell's start, whether it writes them, and a store's
// access (`bytes` for every other access).
struct touch {
  uint32_t at = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool writes = false;
  access how = access::bytes;
};

struct code;

// A table of value replacements each thread keeps from one run to the next,
// with room for `values`, all 0: a run clears every entry it set before it
// ends. Merging blocks and dropping lone parameters take it in turn, so that
// neither takes and clears a table of every value on each run.
std::vector<uint32_t>& kept_replacements(size_t values);

// The shared zero constant of each value kind in one body, made first in the
// entry block when it is first asked for.
struct zero_values {
  uint32_t held[static_cast<size_t>(vt::count)] = {0, 0, 0, 0, 0, 0};
  uint32_t of(code& body, vt kind);
};

// A value's constant: `word` or `real` with its bits, else `none`.
struct constant_bits {
  vt kind = vt::none;
  uint64_t bits = 0;
};

struct read_walk;

// An integer result narrower than a word: its `wrap`'s width and
// signedness; a width of 0 for a full word.
struct narrowing {
  uint32_t bits = 0;
  uint64_t signed_ = 0;
};

// Answers dominance from a dominator tree numbered in preorder and
// postorder, in constant time; the same answers as `dominates` walking up
// the immediate dominators.
struct dominance {
  scratch_vector<uint32_t> pre = scratch_list<uint32_t>();
  scratch_vector<uint32_t> post = scratch_list<uint32_t>();
  dominance() = default;
  dominance(std::span<const uint32_t> idom);
  // Numbers again, in place, a tree whose children lists are at hand: a
  // block's first child and each child's next sibling (none_id ends them).
  void renumber(uint32_t root, std::span<const uint32_t> idom, std::span<const uint32_t> first,
                std::span<const uint32_t> after);
  bool holds(uint32_t home, uint32_t block) const;
};

// What a block's closing branch tests: `subject` against `case_`, leaving
// by `hit` when they are equal and by `rest` otherwise.
struct test_step {
  uint32_t subject = 0;
  uint64_t case_ = 0;
  uint32_t hit = 0;
  uint32_t rest = 0;
};

// A value of the block being decided whose word is known along one edge.
struct known_word {
  uint32_t value = 0;
  uint64_t bits = 0;
};

// The dominator tree: the kept block order and dominators, and each block's
// children from `first` along `after` (none_id ends), in reverse postorder.
// Computed again by `refresh` when `stale`. The order, numbers and
// dominators are the body's kept lists, read in place: the tree is made
// stale by any edit that changes them.
struct dom_tree {
  std::span<const uint32_t> order;
  std::span<const uint32_t> number;
  std::span<const uint32_t> idom;
  scratch_vector<uint32_t> first = scratch_list<uint32_t>();
  scratch_vector<uint32_t> after = scratch_list<uint32_t>();
  bool stale = true;

  void refresh(code& body);
  // The root and every block it dominates, parents before children.
  void region(uint32_t root, scratch_vector<uint32_t>& list) const;
};

struct code {
  std::vector<inst> insts;
  std::vector<uint32_t> operands;
  std::vector<origin> origins;
  std::vector<block> blocks;
  std::vector<edge> edges;
  std::vector<cell> cells;
  std::vector<vt> results;
  std::vector<inline_site> sites;
  // The inline site of each instruction; an instruction past its end has
  // none, so code nothing was inlined into keeps it empty.
  std::vector<uint32_t> inst_sites;
  std::vector<variable_info> variables;
  std::vector<binding> bindings;
  std::vector<uint32_t> kept_order;
  std::vector<uint32_t> kept_number;
  std::vector<uint32_t> kept_idom;
  // The scalars after the lists, packed together: every function holds a
  // code.
  uint32_t returned = 0;
  bool vectors = false;
  bool wide = false;
  bool order_kept = false;
  bool idom_kept = false;
  // A body that waits whole for selection holds its instruction tables
  // (every table but the inline sites, variables and bindings) packed here,
  // and `insts` is empty until `unpack`.
  std::vector<uint8_t> packed;
  uint32_t packed_insts = 0;
  // Meanwhile its calls, callbacks, safe points and C addresses, in walk
  // order, three words each (instruction, operation, `aux`): the walks of
  // the whole program before selection read only these.
  std::vector<uint32_t> packed_refs;

  // A fresh code: the sentinel instruction, the none value, the empty entry.
  code();
  static code new_() { return code(); }
  // A code with no tables at all, not even the sentinel: what a function
  // record holds until its finished body moves in, so that the thousands of
  // records made ahead of lowering allocate nothing that the body throws
  // away. Walks over it find no block; nothing else may read it.
  struct untouched {};
  explicit code(untouched) {}

  // ---- Records ----
  uint32_t append(uint32_t block, op kind, std::span<const uint32_t> operand_list, std::span<const vt> result_kinds,
                  uint32_t aux, uint64_t imm, uint64_t at);
  // `append` itself, inlined where every instruction of a body is made (the
  // builder): a call would pass eight arguments for a few stores.
  uint32_t append_inline(uint32_t block, op kind, std::span<const uint32_t> operand_list,
                         std::span<const vt> result_kinds, uint32_t aux, uint64_t imm, uint64_t at);
  // A new instruction's record, linked into no block.
  uint32_t put_record(op kind, std::span<const uint32_t> operand_list, std::span<const vt> result_kinds, uint32_t aux,
                      uint64_t imm, uint64_t at);
  // A new instruction linked into no block.
  uint32_t detached(op kind, std::span<const uint32_t> operand_list, std::span<const vt> result_kinds, uint32_t aux,
                    uint64_t imm, uint64_t at, uint32_t site);
  uint32_t add_cell(uint32_t size, uint32_t align, ck kind, uint32_t name);
  void put_first(uint32_t block, uint32_t instruction);
  uint32_t add_block();
  uint32_t add_param(uint32_t block, vt kind);
  uint32_t add_edge(uint32_t terminator, uint32_t target);

  // ---- Small readers ----
  uint32_t arg(uint32_t instruction, uint32_t k) const { return operands[insts[instruction].args + k]; }
  std::span<const uint32_t> args_of(uint32_t instruction) const {
    const inst& i = insts[instruction];
    return {operands.data() + i.args, i.argc};
  }
  uint32_t site_of(uint32_t instruction) const {
    return instruction < inst_sites.size() ? inst_sites[instruction] : 0;
  }
  void set_site(uint32_t instruction, uint32_t site) {
    if (instruction >= inst_sites.size()) {
      if (site == 0) return;
      // Copied code sets a site on each instruction it adds: the column is
      // grown to the instructions' room, not one entry at a time.
      inst_sites.resize(insts.capacity() > instruction ? insts.capacity() : size_t(instruction) + 1, 0);
    }
    inst_sites[instruction] = site;
  }
  vt type_of(uint32_t value) const { return origins[value].kind; }
  uint32_t home_of(uint32_t value) const {
    const origin& o = origins[value];
    return o.param ? o.from : insts[o.from].block;
  }
  uint32_t edge_source(uint32_t e) const { return insts[edges[e].from].block; }
  // The first edge of an instruction and one past its last.
  std::pair<uint32_t, uint32_t> edges_of(uint32_t instruction) const {
    const inst& i = insts[instruction];
    uint32_t n = i.edge_count();
    return {n == 0 ? 0 : i.aux, n == 0 ? 0 : i.aux + n};
  }
  bool is_value(uint32_t value) const { return value != 0 && value < origins.size(); }

  // ---- Editing helpers ----
  // The `iconst` (`fconst`) value behind a value that an instruction defines.
  std::optional<uint64_t> word_constant(uint32_t value) const {
    if (!is_value(value) || origins[value].param) return std::nullopt;
    const inst& i = insts[origins[value].from];
    if (i.kind != op::iconst) return std::nullopt;
    return i.imm;
  }
  std::optional<uint64_t> real_constant(uint32_t value) const {
    if (!is_value(value) || origins[value].param) return std::nullopt;
    const inst& i = insts[origins[value].from];
    if (i.kind != op::fconst) return std::nullopt;
    return i.imm;
  }
  cell_table make_cell_table() const;
  // Keeps the parameters whose flag is set, with their edge arguments.
  void drop_params(uint32_t block, std::span<const bool> keep);

  // ---- Editing, for the optimizer's passes (optimizer/edit.cpp) ----
  // The instruction that defines a value; 0 for none, a parameter or a value
  // beyond the body.
  uint32_t defining(uint32_t value) const {
    if (!is_value(value) || origins[value].param) return 0;
    return origins[value].from;
  }
  constant_bits constant_kind(uint32_t value) const;
  // The cell whose address the value is, else `none_id`. Inline: the
  // passes ask it of nearly every access they meet.
  uint32_t cell_of(uint32_t value) const {
    const uint32_t d = defining(value);
    return d != 0 && insts[d].kind == op::cell ? insts[d].aux : none_id;
  }
  // Whether the value is an address or a constant that is never 0, looking
  // through at most 8 definitions.
  bool never_zero(uint32_t value) const;
  // The instruction before this one in its block, 0 for the first.
  uint32_t before(uint32_t instruction) const;
  // How often each value is read by operands and edge arguments.
  scratch_vector<uint32_t> use_counts() const;
  // The instructions linked into blocks that are not gone.
  uint32_t size() const;
  // New constants, linked first in the entry block; their result values.
  uint32_t word_value(uint64_t number);
  uint32_t real_value(uint64_t bits);
  uint32_t zero_value(vt kind);
  void link_before(uint32_t fresh, uint32_t place);
  void link_after(uint32_t fresh, uint32_t place);
  // Pairs (an instruction moved out of its block, the one that stood before
  // it there when it moved, 0 at the block's start), in any order, an
  // instruction moved again listed again: a debug binding that held after a
  // moved instruction holds after what stood before it in its own block.
  // Sorts the pairs.
  void keep_bindings_in_place(std::span<std::pair<uint32_t, uint32_t>> moved);
  // Rewrites an instruction in place; it keeps its results, block, place,
  // source position and inline site.
  void become(uint32_t instruction, op kind, std::span<const uint32_t> operand_list, uint32_t aux, uint64_t imm);
  void become_word(uint32_t instruction, uint64_t word);
  void become_real(uint32_t instruction, uint64_t bits);
  // Puts the edit's replacements into every operand, edge argument and
  // binding, then takes its removed instructions out of their blocks.
  void apply(const rewrite& edit);
  void take_out(const rewrite& edit);
  // Control-flow edits; each forgets the kept block order.
  void drop_pred(uint32_t e);
  // The terminator becomes a jump along one of its edges.
  void jump_only(uint32_t instruction, uint32_t kept);
  // Exchanges the targets and arguments of a branch's two edges; the
  // condition stays as it is.
  void swap_branch(uint32_t instruction);

  // ---- Simplifier (optimizer/simplify.cpp) ----
  // One sweep of local rewrites over the body; whether it changed.
  bool simplify(std::span<const compiler::datum> data);
  // The same, and `settled` tells whether running it again at once would
  // change nothing.
  bool simplify(std::span<const compiler::datum> data, bool& settled);
  // The instruction's result reads as `value` and the instruction goes;
  // whether it goes, which it does not when the edit declines the forward.
  bool forward_to(uint32_t instruction, uint32_t value, rewrite& edit) const;
  bool is_zero(uint32_t value) const;
  // Whether the value can only be 0 or 1.
  bool is_flag(uint32_t value) const;
  // Whether the real value is exactly a 32-bit float, looking `depth` deep.
  bool is_single(uint32_t value, uint32_t depth) const;
  // Whether the value is read exactly once; `counts` are the use counts,
  // made when empty.
  bool read_once(uint32_t value, scratch_vector<uint32_t>& counts) const;

  // ---- Dead-code removal (optimizer/dead.cpp) ----
  // Removes the instructions, block parameters and frame cells that nothing
  // needs; whether it changed the body.
  bool remove_dead();
  // Whether the instruction may go when nothing reads its results.
  bool removable(uint32_t instruction) const;
  // Whether the address cannot be 0 when the instruction runs: it is never
  // 0, or its base was null-checked earlier in the instruction's block.
  bool checked_address(uint32_t instruction, uint32_t address) const;

  // ---- Control-flow cleanup (optimizer/control.cpp) ----
  // Folds known branches, merges and threads blocks, forms switches of
  // equality chains and selects of small diamonds; whether it changed.
  bool clean_control();
  // The same, and `settled` tells whether running it again at once would
  // change nothing.
  bool clean_control(bool& settled);
  bool fold_branches();
  bool merge_blocks();
  // The same, and `constant` tells whether a parameter merged away now reads
  // as a word constant.
  bool merge_blocks(bool& constant);
  // `counts` are the use counts, made when empty and kept exact.
  bool thread_jumps(scratch_vector<uint32_t>& counts);
  bool form_switches();
  // Tests of the head's subject along `rest` edges, up to 4.
  uint32_t chain_length(uint32_t head, const test_step& first) const;
  bool form_selects();
  // The targets are where the arms' jumps go, none_id for an arm whose
  // shape cannot be hoisted.
  bool hoist_arms(uint32_t block, uint32_t target1, uint32_t target2);
  bool form_select(uint32_t block);
  // Moves the comparison behind a branch's condition down to the select
  // that now reads it.
  void compare_late(uint32_t block, uint32_t condition);
  std::optional<test_step> test_of(uint32_t block) const;
  // Whether the block can join a switch chain entered along `entered`;
  // `counts` may be empty, and then the condition's uses are not asked.
  bool chain_step(uint32_t block, uint32_t entered, std::span<const uint32_t> counts) const;
  // Selects needed to merge two argument lists under a condition; none_id
  // when a vector would need one.
  uint32_t selects_needed(uint32_t condition, std::span<const uint32_t> first, std::span<const uint32_t> second) const;
  void hoist_arm(uint32_t arm, uint32_t entered, uint32_t place, uint32_t join);

  // ---- Threading over known values (optimizer/threading.cpp) ----
  bool thread_known(scratch_vector<uint32_t>& counts);
  // The edge the block leaves by when entered along `entered`, else none_id;
  // fills `known` with the words its instructions are known to give.
  uint32_t known_way(uint32_t block, uint32_t entered, scratch_vector<known_word>& known) const;
  std::optional<uint64_t> known_along(uint32_t block, uint32_t entered, uint32_t value,
                                      std::span<const known_word> known) const;
  // Whether the value can be had without running the block, and that value.
  bool maps_along(uint32_t block, uint32_t entered, uint32_t value, std::span<const known_word> known) const;
  uint32_t mapped_along(uint32_t block, uint32_t entered, uint32_t value, std::span<const known_word> known);
  bool reads_params_only_leaving(uint32_t block, std::span<const uint32_t> counts) const;
  // Retargets the edge into `block` past it, to where `leaving` goes; keeps
  // `counts` (when not empty) exact.
  void send_on(uint32_t entered, uint32_t block, uint32_t leaving, std::span<uint32_t> counts = {});

  // ---- Memory cleanup (optimizer/memory.cpp) ----
  // Whether the value is all zero bits: the zero vector, or a word or real
  // constant of 0 (so -0.0 is not).
  bool zero_bits(uint32_t value) const;
  // What is known about the zero words of the cells of up to 512 bytes at
  // the current point, and the clears that nothing has read yet.
  struct memory_known;
  // Drops the loads, stores, clears and copies of frame cells that cannot
  // matter, and returns results from where they were copied; `writes` are
  // the result bytes each call writes; with `globals`, then drops the
  // overwritten stores into the globals area as `drop_overwritten_globals`
  // does. Whether it changed the body.
  bool clean_memory(std::span<const uint64_t> writes, bool globals = false);
  void begin_memory(memory_known& known, uint32_t block) const;
  void walk_memory(memory_known& known, uint32_t block, std::span<const uint64_t> writes, rewrite& edit);
  void memory_load(memory_known& known, uint32_t instruction, rewrite& edit);
  void memory_store(memory_known& known, uint32_t instruction, rewrite& edit);
  void memory_copy(memory_known& known, uint32_t instruction, rewrite& edit);
  void memory_clear(memory_known& known, uint32_t instruction, rewrite& edit);
  void memory_other(memory_known& known, uint32_t instruction, uint64_t written, rewrite& edit);
  void forward_returns(rewrite& edit);
  // Drops each store into the globals area that a later store of its block
  // overwrites whole before anything may read those bytes: before a load or
  // copy that may reach them, a call, an atomic, a return or any other
  // operation that reads memory or acts beyond it. Whether it dropped any.
  bool drop_overwritten_globals(std::span<const uint64_t> writes);
  // Whether the address certainly lies outside every cell of the frame: a
  // global, constant data, an allocation or an entry parameter, plus
  // offsets, through at most 8 additions.
  bool outside_cells(uint32_t address) const;

  // ---- Access-width unification (optimizer/widths.cpp) ----
  // Makes the scalar and vector accesses of a cell agree; whether it did.
  bool unite_widths();
  // The same from a cell table of the body as it is.
  bool unite_widths(const cell_table& table);
  // How the vector and 32-bit lane accesses of one cell meet.
  struct cell_widths;
  // A 32-bit integer zero store becomes an `f32` store of a real zero.
  void write_zero_lane(uint32_t store);
  // A 16-byte load becomes four `f32` lane loads joined into a vector.
  void read_lanes(rewrite& edit, uint32_t load);
  // A lane load becomes a load of the vector that holds it and a take-out.
  void read_lane(rewrite& edit, const cell_widths& widths, uint32_t load);

  // ---- Store merging (optimizer/merging.cpp) ----
  // Narrow stores filling one 16-byte piece of a cell become one vector
  // store, in code made for the native back end; whether any did.
  bool merge_stores();
  // Merges the stores of the piece [lo, hi) of one cell when it can.
  void merge_region(std::span<const touch> list, std::span<const uint32_t> positions, uint64_t lo, uint64_t hi,
                    rewrite& edit, zero_values& zeros);

  // ---- Bit tracking (optimizer/bits.cpp) ----
  // Folds the compares that known-zero bits decide and drops the wraps,
  // masks and single roundings that cannot change a bit anybody reads;
  // whether it changed the body.
  bool trim_bits();
  // The bits of a word value known to be zero, from `depth` on and taking
  // one visit of `budget` per definition; `number` is each block's place in
  // the block order, none_id where the entry does not reach.
  uint64_t zeros_at(uint32_t value, uint32_t depth, std::span<const uint32_t> number, uint32_t& budget) const;
  // `zeros_at` from depth 0 with a fresh budget.
  uint64_t known_zeros(uint32_t value, std::span<const uint32_t> number) const;
  // The first phase for one instruction, edits into `edit`; whether the
  // instruction waits for the needed bits.
  bool trim_known(uint32_t instruction, std::span<const uint32_t> number, rewrite& edit);
  // Makes a compare with a constant a constant when known zeros decide it.
  bool decide_order(uint32_t instruction, std::span<const uint32_t> number);
  // Makes a signed division or remainder by a power of two of a value that
  // cannot be negative an unsigned shift or a mask; whether it did.
  bool unsign_division(uint32_t instruction, std::span<const uint32_t> number);
  // When edge `e` passes `given` = `param` + a constant step only while
  // `given` stays below (or at) a constant bound: the largest value it can
  // pass, provided `param` lies in [0, 2^62).
  std::optional<uint64_t> counted_bound(uint32_t e, uint32_t param, uint32_t given) const;
  // Whether the bits its users read tell which bits of its operands it reads.
  bool passes_bits(uint32_t instruction) const;
  // Per value, the bits that some use in the blocks of `order` reads.
  scratch_vector<uint64_t> needed_bits(std::span<const uint32_t> order, std::span<const uint32_t> number) const;
  // The bits of operand `position` that the instruction reads when `needed`
  // bits of its result are read.
  uint64_t passed_bits(uint32_t instruction, uint32_t position, uint64_t needed) const;
  // For a wrap or constant mask the second phase may drop: the bits of its
  // result it changes, none of which a use may read for it to go.
  std::optional<uint64_t> trimmed_bits(uint32_t instruction) const;
  // Whether the second phase may drop anything: false when each wrap and
  // mask it could drop has some of its changes read for certain. `firsts`,
  // when it holds one entry per block of `order`, gives each block's first
  // wrap or mask, 0 for none.
  bool may_trim_unread(std::span<const uint32_t> order, std::span<const uint32_t> number,
                       std::span<const uint32_t> firsts = {}) const;
  // The second phase for one instruction, edits into `edit`.
  void trim_unread(uint32_t instruction, std::span<const uint64_t> needed, rewrite& edit) const;

  // ---- Cell splitting (optimizer/split.cpp) ----
  // Gives the live ranges of unnamed temporary and inlined cells that stay
  // inside one block cells of their own; whether it split any.
  bool split_cells();
  // The same from a cell table of the body as it is.
  bool split_cells(const cell_table& addresses);
  void find_splittable(optimizer::splitting& s) const;
  void find_beginnings(optimizer::splitting& s, uint32_t block, uint32_t round) const;
  void find_live_out(optimizer::splitting& s, std::span<const uint32_t> order) const;
  bool split_block(optimizer::splitting& s, uint32_t block, uint32_t round);
  // Moves the uses of the candidate's current range to a new cell; whether
  // there was any.
  bool split_value(optimizer::splitting& s, uint32_t candidate);

  // ---- Cell promotion (optimizer/promote.cpp, optimizer/promoted.cpp) ----
  // Turns the bytes of the frame cells that only plain accesses at known
  // offsets use into SSA values, after splitting the cells and uniting the
  // widths of their accesses; whether it changed the body.
  bool promote_cells();
  void find_touches(optimizer::promotion& p) const;
  void find_slots(optimizer::promotion& p) const;
  void find_uses(optimizer::promotion& p) const;
  // Replaces the copies between promotable cells by loads and stores of the
  // source's slots, noting them in `made`; whether it replaced any.
  bool split_pairs(optimizer::promotion& p, rewrite& edit, scratch_vector<uint32_t>& made);
  void settle_pairs(optimizer::promotion& p) const;
  // A slot's value at the start and at the end of a block; a start where
  // several edges meet is a new block parameter.
  uint32_t slot_start(uint32_t slot, uint32_t block, optimizer::promotion& p);
  uint32_t slot_end(uint32_t slot, uint32_t block, optimizer::promotion& p);
  void note_ends(uint32_t block, optimizer::promotion& p);
  void rewrite_slots(uint32_t block, optimizer::promotion& p, rewrite& edit);
  uint32_t slot_now(optimizer::promotion& p, uint32_t slot, uint32_t block);
  // Holds `value` in the slot from after instruction `after` of the block
  // (0 at its start), binding it to the word of the variable the slot's
  // cell holds.
  void hold_slot(optimizer::promotion& p, uint32_t slot, uint32_t value, uint32_t after, uint32_t block);
  // The variables of the cells about to be promoted, and after, the same
  // variables held in values.
  void find_told(optimizer::promotion& p) const;
  void hold_told(const optimizer::promotion& p);
  // The load reads `value`, its slot's value, narrowed as its access reads.
  void read_slot(rewrite& edit, uint32_t load, uint32_t value);

  // ---- Value numbering (optimizer/numbering.cpp) ----
  // Removes, along the dominator tree, the pure work, loads and copy reads
  // that a dominating instruction already did, and folds what the branches
  // leading to a block make known; `writes` are the result writes of the
  // body's calls. Whether it changed the body.
  bool number_values(std::span<const uint64_t> writes);
  // False when value numbering would surely change nothing: no two
  // instructions anywhere in the body are such that the walk could replace
  // one by the other, nor a read of a value a branch or switch tells. It
  // may keep the dominators.
  bool may_number();
  void number_block(uint32_t block, optimizer::numbering& state, rewrite& edit);
  // What the block's one entry edge says: the branch's condition, a value
  // compared with a constant, the switched value of a case.
  void learn_entry(uint32_t block, optimizer::numbering& state) const;
  // The loads known at the end of the immediate dominator, less what the
  // blocks between it and the block may write.
  void inherit_memory(uint32_t block, uint32_t dominator, optimizer::numbering& state) const;
  // Fills `state.between` with the blocks on the paths from the dominator
  // to the block; false when more than the bound lie there.
  bool blocks_between(uint32_t block, uint32_t dominator, optimizer::numbering& state) const;
  void list_writers(uint32_t block, optimizer::numbering& state) const;
  void keep_memory(uint32_t block, optimizer::numbering& state) const;
  void number_inst(uint32_t instruction, optimizer::numbering& state, rewrite& edit) const;
  bool same_inst(uint32_t a, uint32_t b) const;
  void number_load(uint32_t instruction, optimizer::numbering& state, rewrite& edit) const;
  // Reads through operand `operand` of a load or copy that a copy of this
  // block filled (up to byte `end`) come from that copy's source instead.
  void forward_copy(uint32_t instruction, uint32_t operand, uint64_t end, optimizer::numbering& state,
                    rewrite& edit);
  // The base of an address and the offset from it, one constant addition
  // folded.
  std::pair<uint32_t, uint64_t> address_base(uint32_t value, uint64_t offset) const;
  void forget_written(uint32_t instruction, optimizer::numbering& state) const;
  void forget_writing(const optimizer::writing& w, optimizer::numbering& state) const;
  void learn_equal(uint32_t value, uint64_t constant, optimizer::numbering& state) const;
  // The shared constant the value is known to equal, else the value.
  uint32_t known_as(uint32_t value, optimizer::numbering& state, rewrite& edit);
  // Every edge argument of the block's end becomes its final replacement.
  void resolve_edges(uint32_t block, const rewrite& edit);

  // ---- Constant hoisting (optimizer/constants.cpp) ----
  // Moves the constants and fixed addresses of loops to the entry's start
  // and merges equal constants of the entry and the loops; whether it
  // changed the body.
  bool hoist_constants();
  // One flag per block: 1 for the blocks of the body's loops.
  scratch_vector<uint8_t> loop_blocks(std::span<const uint32_t> order, std::span<const uint32_t> number);

  // ---- Accumulating recursion (optimizer/accumulate.cpp) ----
  // Where every return of function `self` gives either a value or a call of
  // itself joined to another value by a wrapping sum, product or bitwise
  // join, the calls so joined become jumps back to the start with the other
  // values gathered in one more parameter, which the other returns join in.
  // `width` is the function's result width when it is narrower than a word.
  // Whether it changed the body.
  bool accumulate_calls(uint32_t self, narrowing width = {});

  // ---- Code lifting (optimizer/lift.cpp) ----
  // Does the work that both targets of a branch begin with once, just
  // before the branch; whether it lifted anything.
  bool lift_code();
  // Lifts what the two targets of the block's branch share; `left` (empty,
  // or one entry per instruction) learns, for each instruction the first
  // time it is lifted, the one that stood before it (0 at the start).
  bool lift_pair(rewrite& edit, uint32_t block, uint32_t first, uint32_t second,
                 scratch_vector<std::pair<uint32_t, uint32_t>>& left);
  // Removable, one result and no memory read: it neither fails nor touches
  // memory.
  bool quiet(uint32_t instruction) const;
  // An instruction that may stop the program and may still be lifted, from
  // the front of its block only.
  bool liftable_first(uint32_t instruction) const;
  // The first of the candidates that does what the instruction does, 0 for
  // none; one that may fail must stand at the candidates' front.
  uint32_t alike_in(const rewrite& edit, std::span<const uint32_t> candidates, uint32_t instruction,
                    bool may_fail) const;
  // Whether both read the same values, in either order for a commuting
  // operation of two.
  bool reads_alike(const rewrite& edit, uint32_t twin, uint32_t instruction) const;
  // Whether no operand of the instruction, as the edit resolves it, is
  // defined in the block.
  bool made_before(uint32_t instruction, uint32_t block, const rewrite& edit) const;

  // ---- Unreached blocks and lone parameters ----
  // Whether it dropped any block.
  bool drop_unreached();
  // The same, and `quiet` tells whether the drop left no block the entry
  // reaches with one predecessor, and changed the use count of no parameter
  // of a reached block that holds only its last instruction, nor of a value
  // a reached block's branch tests.
  bool drop_unreached(bool& quiet);
  // Whether it dropped any parameter.
  bool drop_lone_params();

  // ---- Block orders and dominators ----
  // Reverse postorder of the reached blocks into `order` (count returned)
  // and each block's position into `number` (sized to the block count).
  uint32_t reverse_postorder_into(uint32_t* order, uint32_t* number) const;
  template <class V>
  void reverse_postorder(V& order, V& number) const {
    number.assign(blocks.size(), none_id);
    order.assign(blocks.size(), 0);
    order.resize(reverse_postorder_into(order.data(), number.data()));
  }
  // Immediate dominators from a block order; `out` has one entry per block.
  void dominators_into(std::span<const uint32_t> order, std::span<const uint32_t> number, uint32_t* out) const;
  std::vector<uint32_t> dominators(std::span<const uint32_t> order, std::span<const uint32_t> number) const;
  void keep_order();
  void forget_order() {
    order_kept = false;
    idom_kept = false;
  }
  template <class V>
  void block_order(V& order, V& number) {
    keep_order();
    order.assign(kept_order.begin(), kept_order.end());
    number.assign(kept_number.begin(), kept_number.end());
  }
  scratch_vector<uint32_t> block_dominators();
  // The kept dominators, made first when they are not kept.
  const std::vector<uint32_t>& kept_dominators();
  read_walk reads_of(uint32_t instruction) const;

  // ---- Verifier ----
  std::vector<std::string> verify() const;
  // One use of `value` in `user_block` at position `at` (0xFFFFFFFF: at the
  // block's end) by the user named `user`; `positions` gives each
  // instruction's position in its block.
  void verify_use(uint32_t value, uint32_t user_block, uint32_t at, std::span<const uint32_t> idom,
                  std::span<const uint32_t> positions, std::vector<std::string>& texts, std::string_view user,
                  const dominance* tree = nullptr) const;

  // ---- Listing ----
  std::string print() const;

  // ---- Compaction ----
  void compact();
  // Frees every table but the inline sites, which the line tables read
  // after the machine code is written; the body is no code any more.
  void release_keeping_sites();
  // Frees the code itself, keeping the inline sites, variables and
  // bindings, which the debug writers read of a function that is only
  // inlined: for a function nothing will run or copy.
  void release_code();
  // Gives back the room the tables grew into beyond what they hold, once
  // the body is complete: the whole program's code is held at once. A table
  // whose spare room is below `least` bytes keeps it.
  void fit(size_t least = 0);
  // Moves the body into `to`, each table sized to what it holds as `fit`
  // leaves it, and leaves this code as a fresh one with its tables' room:
  // a builder reused function after function grows them once.
  void move_fitted(code& to);
  // Empties the tables to what a fresh code holds, keeping their room.
  void reset();
  // Moves the body into `to` as `move_fitted` does, its instruction tables
  // packed (intermediate/packing.cpp).
  void move_packed(code& to);
  // Reads packed tables back exactly as they were; nothing for a body that
  // is not packed.
  void unpack();
  // The same, handing the packed bytes and references to the caller rather
  // than freeing them: for a thread that should not free into the heap of
  // the one that packed them.
  void unpack(std::vector<uint8_t>& bytes, std::vector<uint32_t>& refs);
  // The same into `to`'s tables, leaving this body packed; `to` keeps its
  // inline sites, variables and bindings.
  void unpack_into(code& to) const;
  // `unpack`, the tables taking the room `room` holds, which bodies given
  // back by `release_into` left there: one thread that reads bodies back one
  // after another grows the tables once.
  void unpack_reusing(code& room);
  // `release_keeping_sites`, the instruction tables' room going to `room`
  // for the next `unpack_reusing` rather than back to the heap, unless an
  // unusually large body grew it.
  void release_into(code& room);
  bool is_packed() const { return !packed.empty(); }
  uint32_t instruction_count() const { return is_packed() ? packed_insts : static_cast<uint32_t>(insts.size()); }
  // Calls `take(instruction, operation, aux)` for each call, callback, safe
  // point and C address, in walk order, whether the body is packed or not.
  template <class F>
  void each_reference(F&& take) const;

  // ---- Alias analysis (optimizer/alias.cpp) ----
  // A record over the result writes of the body's calls and its immediate
  // dominators, the escape facts not gathered yet.
  optimizer::aliases aliases_unfound(std::span<const uint64_t> writes, std::span<const uint32_t> idom) const;
  // Per cell, 1 when its address escapes: it is read other than as the
  // address of an access, a copy, a returned value or a call's result.
  scratch_vector<uint8_t> escaped_cells(const cell_table& table, std::span<const uint64_t> writes) const;

  // ---- Loop view (optimizer/loops.cpp) ----
  // The order, dominators, dominator tree and loops of the body as it is
  // now; fills the kept order and dominators when they are missing. Its
  // order and per-block tables but the nest's have room for `room` blocks.
  // Without `tree` the dominator tree's child lists are left empty. A
  // `header` given is known to head the body's one loop, so that no other
  // block is asked whether it heads one.
  optimizer::loop_view view_loops(size_t room = 0, bool tree = true, uint32_t header = none_id);
  optimizer::loop_nest find_loops(std::span<const uint32_t> order, std::span<const uint32_t> number,
                                  std::span<const uint32_t> idom) const;

  // ---- Code sinking (optimizer/sink.cpp) ----
  // Moves work out of blocks that end in a two-way or many-way jump into the
  // one successor that reads it; `writes` are the result writes of the
  // body's calls. Whether anything moved.
  bool sink_code(std::span<const uint64_t> writes);
  bool sink_block(optimizer::sinking& state, uint32_t block);
  // The successor of `block` the instruction may move into, else none_id.
  uint32_t sink_target(const optimizer::sinking& state, uint32_t block, uint32_t instruction) const;
  // Makes the alias facts and dereference counts on the first load asked.
  void ready_sinking(optimizer::sinking& state) const;
  // Whether the load at `position` of the block's list may leave the block:
  // nothing after it may write what it reads, and it cannot be the first to
  // find its address null.
  bool load_sinks(const optimizer::sinking& state, uint32_t block, uint32_t position) const;
  // Whether the instruction dereferences the address: loads and stores
  // through it, clears and copies of at least one byte at it, null checks
  // of it.
  bool reaches(uint32_t instruction, uint32_t address) const;

  // ---- Inlining facts and worth (optimizer/facts.cpp, optimizer/worth.cpp) ----
  // The instruction's share of every inlining size limit.
  uint32_t inline_cost(uint32_t instruction) const;
  // One flag per instruction: the steps of the overflow tests, which only
  // overflow checks read, directly or through other steps. Native code
  // answers a test with the processor's flag, so its steps cost nothing.
  scratch_vector<uint8_t> overflow_steps() const;
  // Bit k: entry parameter k (k < 64) is the entry branch's condition or is
  // compared with a constant to make it.
  uint64_t entry_tests() const;
  // Bit k of `contained`: word entry parameter k (k < 64) is only ever used
  // as an address, also at constant offsets; `reaches` counts the accesses.
  void contained_params(uint64_t& contained, uint32_t& reaches) const;
  // Marks, one flag per instruction, the entry-block instructions that a
  // copy of the entry test leading to `short_block` needs.
  void head_needs(uint32_t short_block, scratch_vector<uint8_t>& needed) const;
  // Whether an operand of the instruction is made by `iconst` or `fconst`.
  bool gives_constants(uint32_t instruction) const;
  // The cost of one instruction under what the walk knows, learning what it
  // makes known and which of its edges can be taken.
  uint32_t cost_at(uint32_t instruction, optimizer::worth_walk& walk) const;
  // Fixes the parameters of a block to what every taken edge from an
  // earlier block passes alike.
  void join_known(uint32_t block, optimizer::worth_walk& walk) const;

  // ---- Inlining (optimizer/inline.cpp, optimizer/deciding.cpp) ----
  // Ends the instruction's block after it; the rest moves to the answered
  // new block, whose parameters stand in for the instruction's results
  // (recorded in `edit`). The moved instructions and the bindings after
  // them keep their old block until `settle_splits`: the instructions one
  // `splits` splits at are met in the order of their blocks' lists, each in
  // the newest rest of the block it was in.
  uint32_t split_at(uint32_t instruction, rewrite& edit, split_rests& splits);
  // Every instruction the splits moved, and every binding after one, in
  // the block it was moved to.
  void settle_splits(split_rests& splits);
  // Appends to `from` a jump to `target` passing `arguments`.
  void jump_with(uint32_t from, uint32_t target, std::span<const uint32_t> arguments, uint64_t at, uint32_t site);
  // The site of this body that code of `callee` (function `callee_id`)
  // carrying `site` gets when copied in at a call at `call_at` with inline
  // site `call_site`; made on first use, its parents first. `made` maps
  // callee sites (0 and up) to sites here.
  uint32_t site_in(const code& callee, uint32_t callee_id, uint64_t call_at, uint32_t call_site,
                   scratch_vector<uint32_t>& made, uint32_t site);
  // Drops the blocks the entry no longer reaches and the block parameters
  // left with one value.
  void prune();
  // Whether one of the call's first 64 arguments whose bit is set in
  // `tested` is made by `iconst` or `fconst`.
  bool gives_tested(uint32_t call, uint64_t tested) const;
  // Per block: 0 outside loops, else 1 + the vector values and small cell
  // addresses its innermost loop keeps.
  scratch_vector<uint32_t> loop_pressure();

  // ---- Loop-invariant hoisting (optimizer/hoisting.cpp) ----
  // Moves what gives the same on every iteration out of each loop, into the
  // loop's preheader (made for the loops that have something to move), and
  // regroups sums, products and bitwise joins so that their invariant part
  // moves too; whether anything moved or was regrouped. A `header` given
  // heads the body's one loop, whose dominators are kept.
  bool hoist_invariants(std::span<const uint64_t> writes, uint32_t header = none_id);
  // Fills the record's pairs (address << 32) + block: the block dereferences
  // the address, for the addresses that some load inside a loop reads.
  void reached_addresses(const optimizer::loop_view& view, optimizer::hoisting& state) const;
  // The loop's preheader: the header's one predecessor from outside the
  // loop, ending in a jump; none_id when there is none.
  uint32_t preheader_of(const optimizer::loop_view& view, uint32_t loop) const;
  // Gives the loop a preheader that takes every entry into the header.
  void make_preheader(const optimizer::loop_view& view, uint32_t loop);
  // Moves the loop's invariant instructions into `preheader`; with none_id
  // moves nothing. Whether it found any.
  bool hoist_loop(const optimizer::loop_view& view, uint32_t loop, uint32_t preheader, optimizer::hoisting& state);
  // Whether the instruction can leave the loop; `may_fail` allows one that
  // could stop the program, since it would have run anyway.
  bool invariant(const optimizer::loop_view& view, uint32_t loop, uint32_t instruction,
                 const optimizer::hoisting& state, bool may_fail) const;
  // Whether a write of the loop may touch what the load reads.
  bool written_in_loop(const optimizer::hoisting& state, uint32_t load) const;
  // Whether the instruction, staying in the loop, keeps later instructions
  // that could stop the program from leaving it.
  bool seen_to_run(const optimizer::loop_view& view, const optimizer::hoisting& state, uint32_t instruction) const;
  // Whether the address is known not to be 0 where `block` starts: it never
  // is, or `block` or one of its first 63 dominators dereferences it.
  bool reached_before(const optimizer::loop_view& view, const optimizer::hoisting& state, uint32_t address,
                      uint32_t block) const;
  // Rewrites inv1 op (x op inv2) as x op (inv2 op inv1) in the loop;
  // whether it did. `counts` are use counts, made when first read (as
  // `read_once` makes them) and not kept up to date.
  bool regroup_invariants(const optimizer::loop_view& view, uint32_t loop, scratch_vector<uint32_t>& counts);
  // Spreads a product or left shift by an invariant over a sum of an
  // invariant and a varying value.
  bool distribute(const optimizer::loop_view& view, uint32_t loop, uint32_t at, scratch_vector<uint32_t>& counts);

  // ---- Function versions (optimizer/versions.cpp) ----
  // Whether an instruction of the table is a `cpu`, `ones`, `clz` or `ctz`:
  // what the body does depends on the processor it runs on.
  bool asks_processor() const;
  // A complete, independent copy of the body, `wide` too; the copy works its
  // block order and dominators out again when asked.
  void duplicate(code& out) const;

  // ---- Loop rotation (optimizer/rotation.cpp) ----
  // The loop pass: rotates loops one per cycle, at most 256, then hoists
  // invariants; whether the body changed. `writes` are the result writes of
  // the body's calls.
  bool optimize_loops(std::span<const uint64_t> writes);
  struct rotation_cycle {
    bool rotated = false;  // a loop was rotated
    bool settled = false;  // and every other loop of the view is marked unfit
    bool any = false;      // the view had a loop
  };
  // Rotates the first loop, smallest first, whose header `rotated` does not
  // mark; marks the headers found unfit.
  rotation_cycle rotate_one(std::vector<uint8_t>& rotated);
  // Rotates the loop when it is fit; whether it did.
  bool rotate(const optimizer::loop_view& view, uint32_t loop);
  // The steps of one rotation. Whether the header ends in a test with one
  // way in the loop and one out, no latch leaves the loop and the header
  // is small enough: then its blocks and edges.
  bool rotation_fits(const optimizer::loop_view& view, uint32_t loop, optimizer::rotating& r) const;
  // The header's parameters and results, each a slot.
  void take_header_slots(optimizer::rotating& r) const;
  // Every read of a slot's value where the header strictly dominates; false
  // at one neither the loop nor the exit block leads to.
  bool find_header_reads(const optimizer::loop_view& view, optimizer::rotating& r) const;
  // The slots read inside the loop and after it; false where the exit
  // block is entered otherwise than from the loop's body.
  bool mark_header_reads(const optimizer::loop_view& view, optimizer::rotating& r) const;
  // Copies of the lists the rewrite changes, and the test's place.
  void keep_rotated_lists(optimizer::rotating& r) const;
  // The rewrite: the block the loop is entered by and the parameters of the
  // values read inside and after it; what can be made anywhere moved out
  // of the header; the guard taking every entry, a copy of the header and
  // its test; the landing block entering the loop; the reads renamed.
  void enter_rotated(optimizer::rotating& r);
  void move_made_anywhere(optimizer::rotating& r);
  void guard_entries(const optimizer::loop_view& view, optimizer::rotating& r);
  void copy_header_into_guard(optimizer::rotating& r);
  void test_in_guard(optimizer::rotating& r);
  void land_rotated(optimizer::rotating& r);
  void reread_header(optimizer::rotating& r);
  // 1 when the attempt's body dominates the block, else 2 when its exit
  // does, else 3.
  uint32_t side_of(const optimizer::loop_view& view, uint32_t block, optimizer::rotating& r) const;
  // The bindings of the header copied into the guard, and those reading a
  // header value moved to what stands for it inside or after the loop.
  void rebind_rotated(const optimizer::loop_view& view, const optimizer::rotating& attempt);
};

// Whether `home` dominates `block` under the immediate dominators `idom`.
bool dominates(std::span<const uint32_t> idom, uint32_t home, uint32_t block);

// Visits every instruction of every block that is not gone, blocks in id
// order, instructions in list order:
//   for (code_walk w{&c, 0, 0, n}; w.more(); w.next()) use(w.at);
struct code_walk {
  const code* body = nullptr;
  uint32_t at = 0;
  uint32_t block = 0;
  uint32_t end = 0;

  static code_walk over(const code& c) { return {&c, 0, 0, static_cast<uint32_t>(c.blocks.size())}; }
  // Inline, as every pass walks the whole body through it.
  bool more() {
    if (at != 0) return true;
    while (block < end) {
      const intermediate::block& b = body->blocks[block];
      ++block;
      if (b.gone || b.first == 0) continue;
      at = b.first;
      return true;
    }
    at = 0;
    block = end;
    return false;
  }
  void next() { at = body->insts[at].next; }
};

constexpr bool is_reference(op kind) {
  return kind == op::call || kind == op::callback || kind == op::safepoint || kind == op::c_address;
}

template <class F>
void code::each_reference(F&& take) const {
  if (is_packed()) {
    for (size_t k = 0; k + 2 < packed_refs.size(); k += 3)
      take(packed_refs[k], static_cast<op>(packed_refs[k + 1]), packed_refs[k + 2]);
    return;
  }
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    if (is_reference(i.kind)) take(w.at, i.kind, i.aux);
  }
}

// The values one instruction reads: its operands, then for a terminator the
// arguments of each of its edges:
//   for (read_walk r = c.reads_of(i); r.more();) use(r.next());
struct read_walk {
  const inst* insts = nullptr;
  const uint32_t* values = nullptr;
  const intermediate::edge* edges = nullptr;
  uint32_t held = 0;  // instruction whose edges are still to be walked
  const uint32_t* data = nullptr;
  uint64_t at = 0;
  uint64_t end = 0;
  bool ends = false;
  uint32_t edge = 0;
  uint32_t last = 0;

  bool more() {
    if (at < end) return true;
    if (!ends) return false;
    return more_edges();
  }
  uint32_t next() { return data[at++]; }
  // Whether the last value taken by `next` was an edge argument.
  bool in_edges() const { return held == 0 && ends; }
  // The rest of `more`: the next edge with arguments.
  bool more_edges() {
    if (held != 0) {
      const inst& i = insts[held];
      uint32_t n = i.edge_count();
      edge = n == 0 ? 0 : i.aux;
      last = n == 0 ? 0 : i.aux + n;
      held = 0;
    }
    while (edge < last) {
      const intermediate::edge& e = edges[edge++];
      if (e.args.size() == 0) continue;
      data = e.args.data();
      at = 0;
      end = e.args.size();
      return true;
    }
    return false;
  }
};

// Inline, as the inlining pass asks it of every instruction of a caller.
inline uint32_t code::inline_cost(uint32_t instruction) const {
  const inst& i = insts[instruction];
  switch (i.kind) {
    case op::iconst:
    case op::fconst:
    case op::fsingle:
    case op::cell:
    case op::cpu:
    case op::lanes:
    case op::vzero:
    case op::jump:
    case op::ret: return 0;
    case op::load:
    case op::store: {
      // Vector accesses go with the vector values they move.
      auto a = static_cast<access>(i.aux & 0xFF);
      return a == access::v128 || a == access::v256 || a == access::v512 ? 0 : 1;
    }
    default: return 1;
  }
}

// Fills the record in place, its operands and results appended one by one:
// most instructions read one or two values and give at most one, where a
// ranged insert costs more than the copying it does.
[[gnu::always_inline]] inline uint32_t code::put_record(op kind, std::span<const uint32_t> operand_list,
                                                        std::span<const vt> result_kinds, uint32_t aux, uint64_t imm,
                                                        uint64_t at) {
  // Every field first: the pushes after could, for all the compiler knows,
  // write the record.
  uint32_t id = static_cast<uint32_t>(insts.size());
  inst& i = insts.emplace_back();
  i.kind = kind;
  i.count = static_cast<uint8_t>(result_kinds.size());
  i.argc = static_cast<uint32_t>(operand_list.size());
  i.aux = aux;
  i.imm = imm;
  i.args = static_cast<uint32_t>(operands.size());
  i.result = result_kinds.empty() ? 0 : static_cast<uint32_t>(origins.size());
  i.at = at;
  for (uint32_t value : operand_list) operands.push_back(value);
  for (uint32_t k = 0; k < result_kinds.size(); ++k) origins.push_back(origin{result_kinds[k], false, k, id});
  return id;
}

[[gnu::always_inline]] inline uint32_t code::append_inline(uint32_t b, op kind, std::span<const uint32_t> operand_list,
                                                           std::span<const vt> result_kinds, uint32_t aux,
                                                           uint64_t imm, uint64_t at) {
  uint32_t id = put_record(kind, operand_list, result_kinds, aux, imm, at);
  inst* all = insts.data();
  all[id].block = b;
  block& home = blocks[b];
  if (home.last == 0) {
    home.first = id;
  } else {
    all[home.last].next = id;
  }
  home.last = id;
  return id;
}

inline read_walk code::reads_of(uint32_t instruction) const {
  read_walk r;
  r.insts = insts.data();
  r.values = operands.data();
  r.edges = edges.data();
  const inst& i = insts[instruction];
  r.data = operands.data() + i.args;
  r.at = 0;
  r.end = i.argc;
  r.ends = static_cast<uint8_t>(i.kind) >= static_cast<uint8_t>(op::jump);
  r.held = r.ends ? instruction : 0;
  return r;
}

}  // namespace compiler::intermediate
