// Instruction selection of one placed function: the selection state, the
// dispatch of every operation to its selector, operand access (where a value
// lives at an instruction, how it reaches a register or an operand, how a
// result reaches its place) and the moves between places.
//
// Selection reads the build through `building_view` and the function's
// placement through `placed_view`; both are filled by the caller before the
// first instruction is selected and stay unchanged while the function is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary/amd64/assembly.h"
#include "compiler/intermediate/code.h"
#include "native/native/debugging.h"
#include "native/native/helpers.h"
#include "native/native/lines.h"
#include "native/native/operations.h"
#include "native/native/overflows.h"
#include "native/native/places.h"
#include "native/native/state.h"
#include "native/native/tables.h"

namespace compiler {
struct program;
struct signature;
}

namespace native {

namespace ir = compiler::intermediate;

// The halt codes that selection writes into trap sites.
inline constexpr uint32_t halt_unsupported = static_cast<uint32_t>(machine::halt::unsupported);
inline constexpr uint32_t halt_null_reference = static_cast<uint32_t>(machine::halt::null_reference);
inline constexpr uint32_t halt_division = static_cast<uint32_t>(machine::halt::division);

// The condition under which a word compare, `eq` to `leu`, holds after
// `cmp a, b`.
constexpr amd64::cc condition_of(ir::op kind) {
  switch (kind) {
    case ir::op::eq: return amd64::cc::e;
    case ir::op::ne: return amd64::cc::ne;
    case ir::op::lts: return amd64::cc::l;
    case ir::op::ltu: return amd64::cc::b;
    case ir::op::les: return amd64::cc::le;
    default: return amd64::cc::be;  // leu
  }
}

// A function's early exit made apart from its code: the entry's test, the
// condition under which the frame is entered instead, and the code that
// leaves the returned value in rax (empty when nothing is returned). It
// reads the parameters in the argument registers and works in rax, rcx
// and rdx alone, so a caller may run it in place of the call.
struct early_exit_code {
  std::vector<uint8_t> test, value;
  amd64::cc enter = amd64::cc::e;
  uint32_t edge = 0;    // the entry's edge the exit takes
  uint32_t branch = 0;  // the entry's branch
  uint32_t ret = 0;     // the return the exit makes
};

// The early exit of a function body, if it has one; `by_address` when a
// parameter arrives as an aggregate's address, which the prologue copies.
bool find_early(const ir::code& body, bool by_address, early_exit_code& out);

// The early exits that callers run in place of a call, found before any
// function is selected (bodies go as their functions are): per function,
// where its test and then its value lie in `bytes`.
struct early_exits {
  struct entry {
    uint32_t at = 0;
    uint8_t test = 0;  // 0: none
    uint8_t value = 0;
    amd64::cc enter = amd64::cc::e;
  };
  std::vector<entry> of;
  std::vector<uint8_t> bytes;

  const entry* find(uint32_t function) const {
    return function < of.size() && of[function].test != 0 ? &of[function] : nullptr;
  }
};

// Fills `out` for every lowered function of the program, looking at the
// bodies on up to `threads` threads.
void find_early_exits(const compiler::program& program, early_exits& out, uint64_t threads);

// What selection reads of the build: the code buffer, the call fixups, the
// problem list and the addresses and tables of the image laid out before any
// function is selected.
struct building_view {
  amd64::assembly* text = nullptr;
  amd64::fixup_list* calls = nullptr;
  std::vector<std::string>* problems = nullptr;
  bool windows = false;     // the target is Windows
  bool checks_off = false;  // the program was checked with checks switched off
  uint64_t rodata_base = 0;
  uint64_t data_base = 0;      // the main thread's state record
  uint64_t globals = 0;        // the globals area
  uint64_t got = 0;            // import words (Windows) or offset table (Linux)
  uint64_t image_address = 0;  // the runtime header
  uint64_t callbacks_at = 0;   // offset of the callback words in the read-only data
  std::span<const uint32_t> slots;           // per linked C function: its word
  std::span<const uint32_t> callback_slots;  // per function: its callback word
  std::span<const uint64_t> data_at;         // per datum: its read-only-data offset
  std::span<const uint64_t> retraits_at;     // per retrait: its target words' read-only-data offset
  std::span<const uint32_t> retrait_sizes;   // per retrait: the number of source tables
  std::array<uint32_t, helper_count> helpers{};
  const std::vector<bool>* runtime = nullptr;  // per function: of the runtime module
  const early_exits* earlies = nullptr;        // the early exits calls may take in place

  // What whole functions need: the program, the build's line rows, the
  // shared routines and the tables calls go through.
  const compiler::program* program = nullptr;
  std::vector<line_row>* rows = nullptr;
  bool debug = false;      // debug records are gathered
  // Where the frame records go (with debug information or for Windows), and
  // the return and variable records (with debug information); null for none.
  debugging* records = nullptr;
  uint32_t level = 0;      // the optimization level
  uint64_t text_base = 0;  // address of the first byte of code
  uint64_t trap_stub = 0, overflow_stub = 0, safe_point = 0, noting = 0, restorer = 0, catching = 0, beginning = 0;
  // Windows: the import words of ResetEvent and CreateThread.
  uint64_t reset_event_word = 0, create_thread_word = 0;
  uint64_t function_table = 0;  // address of the code address of every function
  uint64_t vtable_table = 0;    // address of the address of every vtable
  uint64_t layouts_at = 0;      // offset of the layout records in the read-only data
  uint32_t function_count = 0, vtable_count = 0;
  // Whether a type is a lanes type, asked of the checker.
  bool (*lanes_type)(const void* context, uint32_t type) = nullptr;
  const void* lanes_context = nullptr;

  uint64_t layout_address(uint32_t layout) const { return rodata_base + layouts_at + layout_bytes * layout; }
  // Word n of the main thread's state record, by its absolute address.
  amd64::mem main_word(uint32_t n) const { return amd64::absolute(data_base + uint64_t(word_offset(n))); }
  // The memory operand of word n of the running thread's state record: the
  // GS-relative word on Linux; on Windows a load of the record's address
  // through the thread-local slot into rcx first (so it clobbers rcx there).
  amd64::mem own_word(uint32_t n) const;
};

struct placing;
struct code_move;
struct abi_call;
struct abi_place;
struct source_order;  // variables.cpp
struct word_flow;     // variables.cpp

// What selection reads of the function's placement. `located` answers a
// value's place at a position (slot × 4 + k).
struct placed_view {
  std::span<const uint32_t> slots;          // per instruction: its slot
  std::span<const uint32_t> def_at;         // per value: its definition position
  std::span<const uint32_t> slot_of;        // per value: its first frame slot
  std::span<const uint8_t> bytes;           // per value: its size in bytes
  std::span<const uint8_t> remade;          // per value: rebuilt at each use
  std::span<const uint8_t> memory_params;   // per value: a parameter that arrives in memory
  std::span<const uint8_t> folded;          // per instruction: merged into its one reader
  std::span<const flagged> flagged_checks;  // per instruction: the operation a check redoes
  std::span<const uint32_t> sets_flag_of;   // per instruction: the flagged check it may set the flag of
  loc (*locate)(const void* context, uint32_t value, uint32_t position) = nullptr;
  const void* context = nullptr;
  // The whole placement, when there is one: block order, moves at gaps and
  // on edges, loops. A stand-in placement of a test leaves it null.
  const placing* whole = nullptr;

  // A real placement's located pieces: a value of one piece, as most are,
  // is answered here rather than through `locate`. A value rebuilt at each
  // use has no piece, and goes to `locate` with the rest.
  std::span<const uint32_t> child_first;  // per value, plus one
  std::span<const loc> child_locs;

  loc located(uint32_t value, uint32_t position) const {
    if (const loc* l = one_piece(value)) return *l;
    return locate ? locate(context, value, position) : loc{};
  }
  // The same at instruction `index`'s use and at the value's definition:
  // only a value of several pieces has the position looked up.
  loc used_at(uint32_t value, uint32_t index) const {
    if (const loc* l = one_piece(value)) return *l;
    return locate ? locate(context, value, use_at(index)) : loc{};
  }
  loc at_definition(uint32_t value) const {
    if (const loc* l = one_piece(value)) return *l;
    return locate ? locate(context, value, defined_at(value)) : loc{};
  }
  // The place of a value of one piece; null for any other.
  const loc* one_piece(uint32_t value) const {
    if (value + 1 < child_first.size() && child_first[value + 1] - child_first[value] == 1)
      return &child_locs[child_first[value]];
    return nullptr;
  }
  uint32_t use_at(uint32_t index) const { return index < slots.size() ? slots[index] * 4 + 1 : 0; }
  uint32_t defined_at(uint32_t value) const { return value < def_at.size() ? def_at[value] : 0; }
  bool is_remade(uint32_t v) const { return v < remade.size() && remade[v] != 0; }
  bool is_memory_param(uint32_t v) const { return v < memory_params.size() && memory_params[v] != 0; }
  bool is_folded(uint32_t i) const { return i < folded.size() && folded[i] != 0; }
  const flagged* flagged_at(uint32_t i) const {
    return i < flagged_checks.size() && flagged_checks[i].kind != flagged_kind::none ? &flagged_checks[i] : nullptr;
  }
  uint32_t bytes_of(uint32_t v) const { return v < bytes.size() ? bytes[v] : 8; }
};

// The view of a finished placement; it reads the placement, which must
// outlive it.
placed_view view_of(const placing& p);

// A place in generated code where a run-time check fails: the rel32 field of
// the jump that must reach the trap stub, the halt code the stub reports, and
// the instruction's source position, inline site and index.
struct trap_site {
  uint64_t patch = 0;
  uint32_t code = 0;
  uint64_t at = 0;
  uint32_t site = 0;
  uint32_t index = 0;
};

// A safe-point poll: the rel32 of the jne that reaches its stub, where the
// stub jumps back to, and the poll's source position, inline site and index.
struct safe_site {
  uint64_t patch = 0;
  uint64_t back = 0;
  uint64_t at = 0;
  uint32_t site = 0;
  uint32_t index = 0;
};

// A call's early value, made out of line: the rel32 of the jcc that
// reaches it, where it goes back to, the call's source position, inline
// site and index, and the value's code in the build's early exits.
struct early_site {
  uint64_t patch = 0;
  uint64_t back = 0;
  uint64_t at = 0;
  uint32_t site = 0;
  uint32_t index = 0;
  uint32_t code = 0;
  uint32_t length = 0;
};

inline constexpr uint32_t no_block = 0xFFFFFFFFu;

// A jump table of a switch: the 32-bit field of the dispatch instruction
// that receives the table's address, and its entries in `entries`.
struct switch_table {
  uint64_t patch = 0;
  uint32_t first = 0;
  uint32_t count = 0;
};

// One entry of a jump table: a block, or (block `no_block`) the code
// position of a stub that makes an edge's moves.
struct table_entry {
  uint32_t block = no_block;
  uint64_t at = 0;
};

// An operand of an integer instruction: a register, memory or an immediate.
struct operand_of {
  enum kind_ : uint8_t { in_register, in_memory, immediate };
  uint8_t kind = in_register;
  amd64::reg r = amd64::none;
  amd64::mem m;
  int32_t imm = 0;
};

// The selection state of one function.
struct selector {
  building_view& b;
  const ir::code& body;
  // What is read most is held here, not behind the build's and the body's
  // references: every byte written to the code buffer may alias anything,
  // so each read after a write loads it again, one load less from here.
  // None of it changes while the function is selected.
  placed_view p;
  amd64::assembly& buffer;
  std::span<const ir::inst> insts;
  std::span<const uint32_t> operands;
  std::span<const ir::origin> origins;
  uint32_t index = 0;   // the function index
  uint32_t record = 0;  // its entry in the per-function debug records
  uint64_t start = 0;   // code offset of the function's first byte
  uint64_t slot_base = 0;   // frame offset below rbp of the value slots
  uint64_t scratch_at = 0;  // frame offset below rbp of scratch word 0
  std::vector<uint64_t> cells;   // per frame cell: its offset below rbp
  std::vector<uint64_t> copies;  // per parameter arriving in memory: its copy's offset below rbp
  std::vector<uint8_t> single;   // per value: held as a 32-bit float
  bool uses_upper = false;       // the function holds 32-byte values in vector registers
  std::vector<trap_site> traps;

  // ---- The frame (function.cpp) ----
  uint64_t frame = 0;      // bytes below rbp, saved registers included
  uint64_t dst_at = 0;     // offset of the kept result address, when `returned`
  uint64_t zero_from = 0, zero_to = 0;  // the cells the prologue zeroes
  uint64_t out_words = 0;  // the most argument words a call passes on the stack
  uint64_t returned = 0;   // size of the result returned in memory, 0 for none
  bool leaf = false;       // calls nothing
  bool aligned = false;    // keeps rsp 16-byte aligned
  bool scratched = false;  // has an instruction that uses the scratch words
  bool tails = false;      // calls in tail position may become jumps
  uint64_t reentry = 0;    // where a call of the function itself in tail position jumps back to
  uint64_t entered = 0;    // past the incoming moves, when entering builds nothing else in the frame
  std::array<amd64::reg, 5> saved{};  // kept registers to save, in save order
  uint32_t save_count = 0;
  std::vector<uint8_t> framed;  // per value: may hold an address inside the frame
  uint32_t tailed = no_block;   // the `ret` a tail call replaced
  bool gapped = true;           // the placement has moves at some gap: without, block ends skip the look
  // An early exit: the entry's test and a return that needs no frame, run
  // before the prologue (early.cpp).
  uint64_t opened = 0;                    // where the prologue begins
  uint64_t early_from = 0, early_to = 0;  // the early exit's code, empty for none
  // The entry's edge that only the early exit takes: the framed side never
  // comes to the entry's test again, and leaves by the other edge at once.
  // None where a loop or a call of itself in tail position comes back.
  uint32_t early_edge = no_block;
  bool callers_test = false;  // the callers make the same test before they call
  uint32_t flag_set_for = 0;    // the check whose overflow flag the last instruction set
  std::vector<std::string> at_declaration;  // problems placed at the function's declaration

  // ---- What the function's code records (endings, stubs, relaxation) ----
  std::vector<uint64_t> labels;  // per block: its code position
  amd64::fixup_list jumps;       // rel32 fields that reach block labels
  std::vector<safe_site> safe_points;
  std::vector<early_site> early_values;
  std::vector<switch_table> tables;
  std::vector<table_entry> entries;
  std::vector<uint64_t> addresses;  // positions of 8-byte absolute code addresses
  bool movable = false;             // the code is moved once selected: `outside` is kept
  std::vector<uint64_t> outside;    // rel32 fields that reach code outside the function
  uint64_t calls_first = 0;         // the build's calls from this function on are its own
  uint32_t rows_first = 0;          // the build's line rows from this one on are its own
  std::vector<uint32_t> stub_spans; // with debug: start, end and instruction of each stub
  std::vector<uint64_t> pads;       // positions of the 63-byte pads before dispatch loops
  std::vector<uint8_t> constants;   // the constant pool
  std::vector<uint64_t> constant_uses;  // patch position << 32 | pool slot
  uint64_t last_at = ~uint64_t(0);
  uint32_t last_site = 0;
  std::vector<uint64_t> upper_parts;  // positions start << 32 | end with a 32-byte value in a register

  selector(building_view& build, const ir::code& code, const placed_view& placed)
      : b(build),
        body(code),
        p(placed),
        buffer(*build.text),
        insts(code.insts),
        operands(code.operands),
        origins(code.origins) {}

  amd64::assembly& a() const { return buffer; }

  // ---- Dispatch ----
  // Selects the instruction `index` (which does not end its block).
  void emit(uint32_t index, const ir::inst& in);
  // The same of an operation that emits code, its selection and whether
  // it calls out already at hand, as the walk of a block has them: the
  // walk goes to the dispatch with no call of `emit` between.
  void emit_as(selection how, bool calls_out, uint32_t index, const ir::inst& in) {
    // The flag holds only for the check right after its operation.
    if (flag_set_for != index) flag_set_for = 0;
    if (how == selection::copy && in.imm == 0) return;  // no bytes, no null check
    if (calls_out)
      dispatch_call(how, index, in);
    else
      dispatch(how, index, in);
  }
  // Records that the operation has no selector yet; the build then fails
  // with that problem instead of writing wrong code.
  void unselected(const ir::inst& in);
  // jcc rel32 to a trap stub reporting `code` for the instruction.
  void trap_if(amd64::cc c, uint32_t code, uint32_t index);
  // jmp rel32 to a trap stub reporting `code`.
  void trap_always(uint32_t code, uint32_t index);

  // ---- Places ----
  uint32_t defining(uint32_t v) const;
  loc read(uint32_t v, uint32_t index) const { return p.used_at(v, index); }
  loc defined(uint32_t v) const { return p.at_definition(v); }
  amd64::reg target(uint32_t v) const;
  uint8_t real_target(uint32_t v) const;
  bool wanted(uint32_t v) const { return defined(v).kind != place::none; }
  bool is_in(uint32_t v, uint32_t index, amd64::reg r) const;
  bool is_single(uint32_t v) const { return v < single.size() && single[v] != 0; }

  // ---- Values in registers and operands ----
  // A value in a register, as most operands are, is answered inline; the
  // rest are moved into `scratch` by `word_into`.
  amd64::reg word_reg(uint32_t v, uint32_t index, amd64::reg scratch) {
    const loc l = read(v, index);
    if (l.kind == place::gpr) return amd64::reg(l.number);
    return word_into(l, v, scratch);
  }
  amd64::reg word_into(const loc& l, uint32_t v, amd64::reg scratch);
  uint8_t real_reg(uint32_t v, uint32_t index, uint8_t scratch);
  uint8_t widened(uint32_t v, uint32_t index, uint8_t scratch);
  // A value that is not remade, as most operands are, is answered inline
  // without a look for an immediate; one in a register without a call.
  operand_of word_operand(uint32_t v, uint32_t index, amd64::reg scratch) {
    if (p.is_remade(v)) return remade_operand(v, nullptr, index, scratch);
    return placed_operand(v, read(v, index), scratch);
  }
  // The same of v's place `l`, already read at the instruction.
  operand_of word_operand(uint32_t v, const loc& l, amd64::reg scratch) {
    if (p.is_remade(v)) return remade_operand(v, &l, 0, scratch);
    return placed_operand(v, l, scratch);
  }
  // The operand of a place that is not an immediate.
  operand_of placed_operand(uint32_t v, const loc& l, amd64::reg scratch) {
    if (l.kind != place::gpr) return moved_operand(v, l, scratch);
    operand_of o;
    o.r = amd64::reg(l.number);
    return o;
  }
  // A remade value: an immediate, or its place `l` (read at the instruction
  // when null) as another operand.
  operand_of remade_operand(uint32_t v, const loc* l, uint32_t index, amd64::reg scratch);
  // A place in memory, or a value moved into `scratch`.
  operand_of moved_operand(uint32_t v, const loc& l, amd64::reg scratch);
  bool immediate(uint32_t v, int64_t& x) const;
  bool constant_bits(uint32_t v, uint64_t& bits) const;
  bool known_address(uint32_t v, uint64_t& address) const;
  bool frame_address(uint32_t v, uint64_t& offset) const;
  void remake(uint32_t v, amd64::reg r);

  // ---- Results ----
  void put(uint32_t v, amd64::reg r);
  // The same to `to`, where the value is defined, when it is at hand; a
  // register, as most places are, without a call.
  void put_in(const loc& to, uint32_t v, amd64::reg r) {
    if (to.kind != place::gpr) {
      put_other(to, v, r);
      return;
    }
    if (to.number != r) a().mov(to.number, r);
  }
  void put_other(const loc& to, uint32_t v, amd64::reg r);
  void put_real(uint32_t v, uint8_t x);
  // Moves the result words of a call from rax, rdx, rcx into the places of
  // the instruction's results.
  void results(const ir::inst& in);

  // ---- Memory operands ----
  amd64::mem slot(uint32_t v) const;
  amd64::mem memory_of(const loc& l) const;
  amd64::mem scratch_word(uint32_t k) const;
  // The memory operand of address value v plus offset; `known` when the
  // address cannot be null. The address of a frame cell, rebuilt at each
  // use, as most are, is made here, inline in the accesses; the rest in
  // `other_address`.
  amd64::mem address(uint32_t v, uint32_t index, int64_t offset, amd64::reg second, amd64::reg first,
                     bool& known) {
    if (int32_t disp = 0; cell_at(v, offset, disp)) {
      known = true;
      return amd64::at(amd64::rbp, disp);
    }
    return other_address(v, index, offset, second, first, known);
  }
  // Whether address value v plus offset lies in a frame cell, rebuilt at
  // each use: then it is [rbp + disp], and cannot be null.
  bool cell_at(uint32_t v, int64_t offset, int32_t& disp) const {
    if (v != 0 && v < origins.size() && !origins[v].param) {
      const uint32_t d = origins[v].from;
      if (d != 0 && insts[d].kind == ir::op::cell && p.is_remade(v) && insts[d].aux < cells.size()) {
        disp = int32_t(uint32_t(uint64_t(offset) - cells[insts[d].aux]));
        return true;
      }
    }
    return false;
  }
  amd64::mem other_address(uint32_t v, uint32_t index, int64_t offset, amd64::reg second, amd64::reg first,
                           bool& known);
  // The scaled part of a sum and the other operand; with `odd`, a folded
  // product too, whose odd factor it gives (1 for a shift).
  uint32_t sum_parts(uint32_t add, uint32_t& other, uint8_t& scale, uint8_t* odd = nullptr) const;
  void null_check(amd64::reg base, uint64_t extent, uint32_t index);
  // Stores the value at a place into scratch word k.
  void store_scratch(const loc& l, uint32_t k);

  // ---- Moves between places ----
  void move_one(const transfer& t);
  void parallel(std::span<const transfer> moves);
  // The same, inline where there is one move alone, as on many edges: it
  // waits on no other, so it is made as it stands.
  void moves_of(std::span<const transfer> moves) {
    if (moves.size() != 1) {
      if (!moves.empty()) parallel(moves);
    } else if (!moves[0].idle()) {
      move_one(moves[0]);
    }
  }
  // Unaligned 16- or (wide) 32-byte vector loads and stores, and the 64-byte
  // copy between memory places through xmm0.
  void load_vector(uint8_t x, const amd64::mem& m, bool wide);
  void store_vector(const amd64::mem& m, uint8_t x, bool wide);
  void move_wide(const amd64::mem& from, const amd64::mem& to);

  // ---- The frame (function.cpp) ----
  // The kept registers to save, whether the frame keeps rsp aligned,
  // whether it needs scratch words, and the most argument words a call
  // passes on the stack.
  void find_saved();
  // Offsets of the slots, scratch words, copies and cells, and the frame's
  // size; `zeroed` flags the cells to zero at entry.
  void lay_frame(std::span<const uint8_t> memory, std::span<const uint64_t> sizes, std::span<const uint8_t> zeroed);
  // Fills `framed`; false when an address inside the frame may escape it.
  bool frame_held();
  // Whether some call comes right before a return: only such a call may
  // become a jump, so only then is `frame_held` asked.
  bool has_tail_call() const;
  void find_upper_parts();

  // ---- Calls (calls.cpp) ----
  // call, call_trait and call_value, with their argument moves and their
  // results, or as a tail jump.
  void call(uint32_t index, const ir::inst& in);
  // call rel32 to a known function, its arguments in their words; where the
  // callee has an early exit, its test and value first.
  void call_known(uint32_t index, const ir::inst& in);
  // The argument words the call at `index` passes on the stack.
  uint64_t stacked_words(uint32_t index) const;
  // The move of argument `argument` of the instruction into argument
  // register `word`.
  transfer passing(uint32_t index, uint32_t argument, uint32_t word) const;
  // The signature of a call's callee.
  uint32_t callee_signature(const ir::inst& in) const;
  bool returns_in_memory(uint32_t signature) const;

  // ---- Calls into C (c_calls.cpp) ----
  // call_c by the target's C convention, through a call area below the frame.
  void call_c(uint32_t index, const ir::inst& in);
  // mov r11, [rsp + offset]; a null address stops at the trap stub.
  void c_function(uint64_t offset, uint32_t index);
  // Notes the call in the thread's state: c_frame = rbp, c_return = the
  // return address; answers the position of the address's 8-byte immediate.
  uint64_t mark_c_call();
  // call r11, the return address into the immediate at `position`, c_frame
  // cleared; an aggregate result that came in registers stored through the
  // address at [rsp + result_at].
  void call_c_function(const abi_call& call, uint64_t position, uint32_t result, uint64_t result_at);
  // A scalar result from rax or xmm0, widened, into the result value.
  void take_c_result(const abi_call& call, const ir::inst& in, uint32_t result);
  void c_eightbyte(const abi_place& place, uint32_t layout, uint64_t k, uint64_t offset);
  // call_c by the Microsoft x64 convention, with rsp realigned and kept in
  // scratch word 0.
  void call_microsoft(uint32_t index, const ir::inst& in, const compiler::signature& sig);
  // One Microsoft argument of the layout from the call area at [rsp +
  // offset] into the target, a 4-byte float narrowed on the way.
  void micro_eightbyte(uint32_t layout, uint64_t offset, amd64::reg target);

  // ---- Frame (frame.cpp) ----
  // The prologue, given per incoming argument word whether it is an
  // aggregate passed by address and its size.
  void prologue(std::span<const uint8_t> memory, std::span<const uint64_t> sizes);
  // Restores the saved registers and takes the frame down; the caller
  // then emits the instruction of `return_bytes` bytes that leaves.
  void epilogue(uint32_t return_bytes);
  // Emits the entry block's test and, on the edge that leads to a return
  // computed from parameters and constants alone, that return before any
  // frame is built; the other edge enters the prologue that follows. True
  // when the function has such an exit.
  bool early_exit();
  // Lowers rsp by `size`, touching every page on the way (Windows).
  static void descend(amd64::assembly& t, uint64_t size);
  std::vector<bool> lanes_words(size_t words) const;

  // ---- Block endings (endings.cpp) ----
  void ending(uint32_t next, const ir::inst& in, uint32_t index);
  // `end_moves` are the moves at the block's last gap.
  void switch_on(uint32_t next, const ir::inst& in, uint32_t index, std::span<const transfer> end_moves);
  // The number of jump-table entries of a switch (0: compare one by one)
  // and its lowest case.
  uint64_t table_size(const ir::inst& in, int64_t& low) const;
  // jmp rel32 to block `target`, unless it comes next.
  void jump_to(uint32_t target, uint32_t next);
  void gap_moves_at(uint32_t slot);
  void edge_moves(uint32_t edge);
  bool edge_has_moves(uint32_t edge) const;

  // ---- Line rows and stubs (stubs.cpp) ----
  // Most instructions go on the row of the one before: that is told here,
  // without a call, wherever it is asked.
  [[gnu::always_inline]] void mark(uint64_t at, uint32_t site) {
    if (at == last_at && site == last_site) return;
    new_row(at, site);
  }
  // A new row goes at the end of the build's rows, inline where that needs
  // no room: the rare push that moves the list is out of line.
  [[gnu::always_inline]] void new_row(uint64_t at, uint32_t site) {
    last_at = at;
    last_site = site;
    if (b.rows == nullptr) return;
    std::vector<line_row>& rows = *b.rows;
    const line_row row{.offset = uint32_t(a().length() - start), .site = site, .at = at};
    if (rows.size() == rows.capacity())
      push_moving(row);
    else
      rows.push_back(row);
  }
  void push_moving(const line_row& row);
  void stubs();
  void note_stub(uint32_t index, uint64_t start_offset);

  // ---- Runtime and system operations (runtime_ops.cpp) ----
  void runtime_op(uint32_t index, const ir::inst& in);
  void system_op(uint32_t index, const ir::inst& in);
  void reset_signal_event();
  // call rel32 to a required runtime function.
  void call_helper(helper h);

  // ---- Atomics (atomics.cpp) ----
  void atomic(uint32_t index, const ir::inst& in);

  // ---- Lanes (lanes.cpp and the lane files) ----
  // In every lane operation `wide` means 32 bytes (VEX.256); registers 0 to
  // 4 are scratch, the 64-byte path works in zmm16 to zmm18 and k1.
  void lanes(uint32_t index, const ir::inst& in);
  void zero_lanes(uint32_t index, const ir::inst& in);
  // Operand k of the instruction into vector register x.
  void fetch_lanes(uint32_t index, uint32_t k, uint8_t x, bool wide);
  // The register that holds operand k: its own, or `scratch` filled.
  uint8_t lanes_reg(uint32_t index, uint32_t k, uint8_t scratch, bool wide);
  // Writes a vector held in register x into v's place.
  void put_lanes(uint32_t v, uint8_t x, bool wide);
  // vzeroupper after the instruction when no 32-byte value stays live in
  // a vector register (outside wide code).
  void settle_upper(uint32_t index, bool wide);
  // vzeroupper before calls and returns of functions that may have used
  // the upper halves; outside wide code only where the processor has AVX.
  void clean_upper();
  // Encodings by width: dst op= src; one-source forms with an optional
  // immediate (negative for none); the VEX.128 one-source form under AVX;
  // dst op= src with an immediate; register moves; every bit set.
  void vop(uint32_t word, bool wide, uint8_t dst, uint8_t src);
  void vop1(uint32_t word, bool wide, uint8_t dst, uint8_t src, int imm = -1);
  void vop1_imm(uint32_t word, bool wide, uint8_t dst, uint8_t src, uint8_t imm);
  void vop_imm(uint32_t word, bool wide, uint8_t dst, uint8_t src, uint8_t imm);
  void vmove(bool wide, uint8_t dst, uint8_t src);
  void all_ones(uint8_t x, bool wide, bool real);
  // x = x shifted by `count` through eax and xmm4.
  void shift_by(uint32_t word, bool wide, uint8_t x, uint32_t count);
  // The constant pool (constants.cpp): a pattern repeated over 32 bytes, a
  // whole 32-byte block, and the pool written after the function's code.
  void load_constant(uint8_t x, uint64_t pattern, bool wide);
  void splat_bits(uint8_t x, uint64_t pattern, bool wide) { load_constant(x, pattern, wide); }
  void load_block(uint8_t x, const std::array<uint8_t, 32>& block, bool wide);
  // The slot of a block, added when new; the use of a slot by the
  // instruction just emitted, whose last four bytes are its address.
  uint64_t pool_slot(const std::array<uint8_t, 32>& block);
  void pool_use(uint64_t slot);
  // A float constant of the scalar code: zero is made in x, any other
  // constant is loaded from its pool slot.
  void real_constant(uint8_t x, uint64_t bits);
  // Whether v is read at the instruction as a float constant that is not
  // zero, with its bits: such a constant is a memory operand of the pool.
  bool pooled_real(uint32_t v, uint32_t index, uint64_t& bits) const;
  // d = d op the pooled constant, or op a memory operand, in the scalar
  // double form.
  void real_from_pool(uint8_t op, uint8_t d, uint64_t bits);
  void real_from_memory(uint8_t op, uint8_t d, const amd64::mem& m);
  // The load folded into its reader that defines v, else 0.
  uint32_t folded_load(uint32_t v) const;
  // The memory operand of a folded load read at instruction `index`, its
  // address parts in rax and rcx, under the load's own line row so that a
  // fault in the access is the load's; `relined` goes back to the reader's.
  amd64::mem folded_memory(uint32_t load, uint32_t index);
  void relined(uint32_t index);
  void write_constants();
  // The families; each leaves its result in a vector register.
  bool binary_in_place(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t, bool wide);
  void lane_alone(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t);
  void unary_or_binary(uint32_t index, uint32_t code, uint8_t t, bool wide);
  void shift_lanes(uint32_t index, uint32_t code, uint8_t t, bool wide);
  void shuffle_lanes(uint32_t index, uint8_t t, bool wide);
  uint8_t compare_lanes(uint32_t index, uint32_t code, uint8_t t, bool wide);
  uint8_t real_extreme(uint32_t index, uint32_t code, uint8_t t, bool wide);
  void extreme_wide(bool minimum, uint8_t t, bool wide);
  void reduce_lanes(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t, bool wide);
  void reduce_step(uint32_t code, uint8_t t);
  void splat_lane(uint32_t index, uint8_t t, bool wide);
  void pack_lanes(uint32_t index, const ir::inst& in, uint8_t lane);
  void lane_of(uint32_t index, const ir::inst& in, uint8_t t, bool wide);
  void mask_bits(uint32_t index, const ir::inst& in, uint8_t t, bool wide);
  void reshape_lanes(uint32_t index, const ir::inst& in, uint8_t t, bool wide);
  void convert_lanes(uint8_t s, uint8_t t, bool wide, bool result_wide);
  void integers_to_reals(uint8_t s, uint8_t t, bool result_wide);
  void narrow_lanes(uint8_t s, uint8_t t, bool wide);
  void gather_lanes(uint32_t index, const ir::inst& in, uint8_t s, bool g);
  // The 64-byte path (lanes_wide.cpp): a 64-byte operand into zmm(x), and
  // the whole instruction.
  void fetch_wide(uint32_t index, uint32_t k, uint8_t x);
  void lanes_wide(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t);
  void evex_opcode(uint32_t word, uint8_t r, uint8_t vvvv, uint8_t rm, uint8_t mask, bool memory) {
    a().evex_opcode(word, r, vvvv, rm, mask, memory);
  }
  void evex(uint32_t word, uint8_t r, uint8_t vvvv, uint8_t rm, uint8_t mask) { a().evex(word, r, vvvv, rm, mask); }
  void evex_mem(uint32_t word, uint8_t r, const amd64::mem& m) { a().evex_mem(word, r, 0, m); }

  // ---- Places of source variables (variables.cpp) ----
  // With debug information: where every source variable of the function
  // lives over its code; `ranges` holds each instruction's code range.
  void place_variables(std::span<const uint32_t> ranges);
  source_order order_by_source() const;
  // The places of the held variables' words over the early exit.
  void early_places(const word_flow& flow, std::vector<std::vector<located_range>>& lists) const;
  void place_framed(const source_order& order, std::span<const uint32_t> ranges);
  void scope_code(const ir::variable_info& v, const source_order& order, std::span<const uint32_t> ranges,
                  uint64_t& from, uint64_t& to) const;
  void number_words(word_flow& flow) const;
  void find_narrow(word_flow& flow) const;
  bool block_usable(uint32_t k) const;
  void chain_bindings(word_flow& flow, const source_order& order) const;
  void apply_bindings(const word_flow& flow, uint32_t head, uint32_t* state) const;
  void flow_words(word_flow& flow) const;
  void meet_predecessors(uint32_t k, uint32_t total, std::span<const uint32_t> exit, std::span<uint8_t> conflicting,
                         uint32_t* in) const;
  located_range word_places(const word_flow& flow, const uint32_t* state, uint32_t v, uint32_t i, uint32_t from,
                            uint32_t to) const;
  void place_held(const word_flow& flow, std::span<const uint32_t> ranges);
  uint64_t word_spot_of(uint32_t state, uint32_t instruction, uint8_t& kind) const;

  // ---- Relaxation (relax.cpp) ----
  bool dispatches(uint32_t block) const;
  bool tight_loop(uint32_t block) const;
  void pad_head();
  // Shortens the jumps whose displacement fits a byte, sizes the pads, and
  // moves every recorded position of the function; `ranges` holds the
  // start and end offset of every instruction, or is empty.
  void relax(std::span<uint32_t> ranges);
  void move_positions(const code_move& move, std::span<uint32_t> ranges);
  void move_rows(const code_move& move);

  // ---- reals (reals.cpp, unary.cpp, native/singles/singles.cpp) ----
  // Per instruction: it computes in single precision and delivers a single.
  std::vector<uint8_t> works;
  bool is_working(uint32_t i) const { return i < works.size() && works[i] != 0; }
  // Fills `single` and `works`: which floats are held and computed as 32-bit
  // floats without changing any result.
  void find_singles();
  // v as a single in an xmm register at instruction `index`'s use position.
  uint8_t single_reg(uint32_t v, uint32_t index, uint8_t scratch);
  // Stores a single held in x into v's place, widened unless v is a single.
  void put_single(uint32_t v, uint8_t x);
  void widen_into(uint8_t dst, uint8_t src);
  void narrow_into(uint8_t dst, uint8_t src);
  void root_into(bool single_precision, uint8_t dst, uint8_t src);
  // xorps x, x: a register with no dependency on its old contents.
  void fresh(uint8_t x);
  // ucomiss x, y.
  void compare_singles(uint8_t x, uint8_t y);
  // Both sides can be compared as singles, and one of them is held as one.
  bool singles_compared(uint32_t a, uint32_t b) const;
  bool single_operand(uint32_t v) const;
  bool is_single_in(uint32_t v, uint32_t index, uint8_t x) const;
  bool is_in_xmm(uint32_t v, uint32_t index, uint8_t x) const;
  // result = a op b for fadd, fsub, fmul and fdiv, by the scalar double
  // opcode (F2 0F op); instructions that work in single precision take the
  // single form of the same operation.
  void real_arithmetic(uint32_t index, uint8_t op, uint32_t a, uint32_t b, uint32_t result, bool commutative);
  // neg to wrap, by family: the word operations (neg, bnot, lnot, bswap,
  // wrap), the bit counts, the conversions between words and floats, and
  // the float operations (fneg, fsqrt, fsingle).
  void unary_op(uint32_t index, const ir::inst& in);
  void word_unary(uint32_t index, const ir::inst& in);
  void word_to_real(uint32_t index, const ir::inst& in);
  void real_to_word(uint32_t index, const ir::inst& in);
  void real_unary(uint32_t index, const ir::inst& in);
  // popcnt, lzcnt or tzcnt for ones, clz or ctz; outside wide code, their
  // counts by shifts and masks, and by bsr and bsf.
  void count_bits(uint32_t index, const ir::inst& in, uint32_t x, uint32_t result);
  void count_bits_by_hand(uint32_t index, const ir::inst& in);
  // ---- access (access.cpp, checks.cpp) ----
  // Brings value v into general register r at the instruction's use position.
  void load_into(uint32_t v, uint32_t index, amd64::reg r);
  // load, clear, store and copy of the instruction `index`.
  void load(uint32_t index, const ir::inst& in);
  void clear(uint32_t index, const ir::inst& in);
  void store(uint32_t index, const ir::inst& in);
  void copy(uint32_t index, const ir::inst& in);
  // A 16- or (wide) 32-byte vector stored as two 16-byte halves.
  void read_halves(uint8_t x, const amd64::mem& m, bool wide);
  // check (a guarded condition) and retrait (a trait table lookup).
  void check(uint32_t index, const ir::inst& in);
  // The operation of a flagged overflow check, done again in rax unless
  // the operation itself has just set the flag, and the jump to the trap
  // on the processor's overflow flag.
  void check_by_flag(uint32_t index, const ir::inst& in, const flagged& f);
  // Whether the operation may set the overflow flag for its check: no move
  // is made between them. Gives the check, or 0.
  uint32_t flag_check_of(uint32_t index) const;
  // The operation `add`, `sub` or `mul` in a form that sets the flag.
  void flagging(uint32_t index, const ir::inst& in);
  void retrait(uint32_t index, const ir::inst& in);
  // ---- arith (arith.cpp, compare.cpp, choose.cpp) ----
  // The two-operand operations `add` to `fle`.
  void binary(uint32_t index, const ir::inst& in);
  // result = a n b on words; nothing when the result is never read.
  void arithmetic(uint32_t index, amd64::alu n, uint32_t a, uint32_t b, uint32_t result, bool commutative);
  void in_place(amd64::alu n, amd64::reg dst, uint32_t x, uint32_t y, uint32_t index, bool commutative) {
    in_place(n, dst, x, y, read(x, index), read(y, index), commutative);
  }
  // The same of the operands' places, already read at the instruction.
  void in_place(amd64::alu n, amd64::reg dst, uint32_t x, uint32_t y, const loc& lx, const loc& ly,
                bool commutative);
  // Brings v, at place l, into general register r.
  void load_from(const loc& l, uint32_t v, amd64::reg r);
  // dst = dst n o (or cmp dst, o), 64 bits.
  void apply(amd64::alu n, amd64::reg dst, const operand_of& o) {
    switch (o.kind) {
      case operand_of::in_register: a().alu_reg(n, dst, o.r); return;
      case operand_of::in_memory: a().mem_op(0, true, uint8_t(uint8_t(n) * 8 + 3), 0, 1, dst, o.m, false); return;
      default: a().alu_imm(n, dst, o.imm); return;
    }
  }
  // dst = src * c for a c that fits a signed 32-bit immediate.
  void multiply_by(amd64::reg dst, amd64::reg src, int64_t c);
  void multiply(uint32_t index, const ir::inst& in);
  // Division and remainder with the zero-divisor trap and the -1 guard.
  void divide(uint32_t index, const ir::inst& in);
  // Per value: the function's code shows it lies in 0 ... 2^32 - 1.
  std::vector<uint8_t> narrow_words;
  // Fills `narrow_words` for a function that divides by a constant unsigned.
  void find_narrow();
  // The quotient or remainder of an x below 2^32 by a c below 2^32 as one
  // product of 64 bits and shifts, in place of a multiply-high; none when
  // the divisor's plan has no multiplier.
  amd64::reg narrow_divide(amd64::reg into, amd64::reg x, uint64_t c, bool remainder);
  // Shifts where a count of 64 or more gives 0 (or the sign fill).
  void shift_by(uint32_t index, const ir::inst& in);
  // Whether a shift count is `band` with a constant below 64.
  bool masked_count(uint32_t v) const;
  void real_remainder(uint32_t index, const ir::inst& in);
  // Emits the flag-setting part of `a kind b` for the instruction and
  // answers the condition under which it holds.
  amd64::cc compare(uint32_t index, ir::op kind, uint32_t a, uint32_t b);
  // The comparisons with a 0/1 result.
  void integer_compare(uint32_t index, const ir::inst& in);
  void mixed(uint32_t index, const ir::inst& in);
  void real_compare(uint32_t index, const ir::inst& in);
  // The instruction whose flags instruction `index` reads: a comparison
  // folded into it, or itself.
  uint32_t flags_of(uint32_t index) const;
  // The conditional select.
  void choose(uint32_t index, const ir::inst& in);
  void choose_real(uint32_t index, const ir::inst& in, uint32_t compared);
  // Brings v into xmm0 as a 64-bit float.
  void load_chosen(uint32_t v, uint32_t index);
  // Stores a 64-bit float result held in x, narrowed when the result is
  // held as a single.
  void put_chosen(uint32_t v, uint8_t x);

 private:
  // The dispatch proper, and that of an instruction that calls out: the
  // latter clears the vector uppers first. Apart from `emit`, which then
  // needs no frame of its own.
  void dispatch(selection how, uint32_t index, const ir::inst& in);
  void dispatch_call(selection how, uint32_t index, const ir::inst& in);
  // The build's feature word, or the thread's own record, loaded into the
  // result.
  void load_word(uint32_t result, bool own);
  void select_start(uint32_t index, const ir::inst& in);
  void clone_thread(uint32_t index, const ir::inst& in);
  void create_thread(amd64::reg record);
  uint32_t operand(const ir::inst& in, uint32_t k) const { return operands[in.args + k]; }
};

// ---- reals (reals.cpp) ----
// The second opcode byte of the scalar double operations (F2 0F op).
namespace sse {
inline constexpr uint8_t sqrtsd = 0x51, addsd = 0x58, mulsd = 0x59, subsd = 0x5C, divsd = 0x5E;
}

// Vector opcode words that several selectors use.
namespace vector_op {
inline constexpr uint32_t xorps = amd64::vector_word(false, 0, 1, 0x57);
inline constexpr uint32_t pxor = amd64::vector_word(false, 1, 1, 0xEF);
inline constexpr uint32_t movdqu_load = amd64::vector_word(false, 2, 1, 0x6F);
inline constexpr uint32_t movdqu_store = amd64::vector_word(false, 2, 1, 0x7F);
}  // namespace vector_op

// Whether the double converts to a 32-bit float and back unchanged (never a
// NaN).
bool single_constant(uint64_t bits);

}  // namespace native
