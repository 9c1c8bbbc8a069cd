// Selecting whole functions: the frame of each placed function, its
// prologue, blocks, stubs, jump tables and end, in function order; and the
// parallel selection that feeds it: crew threads place functions ahead and
// select those the calling thread has not come to yet into code of their
// own, which the calling thread joins in function order, selecting the rest
// itself.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "compiler/bytecode.h"
#include "compiler/lowerer.h"
#include "compiler/optimizer/versions.h"
#include "compiler/scratch.h"
#include "compiler/workers.h"
#include "native/native/driver.h"
#include "native/native/placing.h"
#include "native/native/select.h"
#include "platform/heap.h"
#include "platform/platform.h"

namespace native {

using ir::op;

namespace {

// The registers placement may use that calls keep, as bits of their numbers.
constexpr uint32_t kept_mask() {
  uint32_t m = 0;
  for (amd64::reg r : kept_registers) m |= 1u << r;
  return m;
}

// Exactly the registers calls keep: a register placed is saved by whether
// the mask holds it.
static_assert([] {
  for (uint8_t r = 0; r < 16; r++)
    if (kept_across_calls(amd64::reg(r)) != ((kept_mask() >> r & 1) != 0)) return false;
  return true;
}());

// Whether the selection of an operation keeps words in the frame's scratch
// area: calls through a function value or a method table hold the callee
// there, and the runtime, system, C and thread-start operations pass or
// keep words there.
constexpr bool uses_scratch(op kind) {
  switch (selection_of(kind).how) {
    case selection::call: return kind != op::call;
    case selection::call_c:
    case selection::runtime:
    case selection::system:
    case selection::start: return true;
    default: return false;
  }
}

// What the frame's walk looks for in each operation, a byte an operation,
// so that most instructions cost it one lookup.
enum frame_fact : uint8_t { saves_all = 1, aligns = 2, scratches = 4, passes_words = 8 };

constexpr std::array<uint8_t, ir::op_count> frame_facts = [] {
  std::array<uint8_t, ir::op_count> facts{};
  for (uint32_t k = 0; k < ir::op_count; k++) {
    const op kind = op(k);
    uint8_t f = 0;
    if (kind == op::frame) f |= saves_all;
    if (kind == op::safepoint || kind == op::signals) f |= aligns;
    if (uses_scratch(kind)) f |= scratches;
    // Only a call passes words on the stack.
    if (kind == op::call || kind == op::call_trait || kind == op::call_value) f |= passes_words;
    facts[k] = f;
  }
  return facts;
}();

constexpr uint8_t frame_facts_of(op kind) {
  const uint32_t i = static_cast<uint32_t>(kind);
  return frame_facts[i < ir::op_count ? i : ir::op_count - 1];
}

// What the walk of a block's instructions does with each operation, two
// bytes an operation: most are emitted, through the dispatch of their
// selection (clearing the vector uppers first for what calls out), and one
// ends the block; what emits nothing where it stands (a remade constant,
// about one instruction in four) is passed over.
enum class step : uint8_t { emit, emit_call, end, skip };

struct walk_step {
  step what = step::emit;
  selection how = selection::nothing;
};

constexpr std::array<walk_step, 256> steps = [] {
  std::array<walk_step, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) {
    const op kind = op(k);
    const native_row& row = selection_of(kind);
    step what = step::emit;
    if (ir::op_ends(kind))
      what = step::end;
    else if (emits_nothing(kind))
      what = step::skip;
    else if ((row.facts & placement_class::calls) != 0)
      what = step::emit_call;
    t[k] = {what, row.how};
  }
  return t;
}();

// Placement notes the calls and frame-shaping operations a body holds:
// every operation the frame's walk looks for is one.
static_assert([] {
  for (uint32_t k = 0; k < 256; k++)
    if (frame_facts_of(op(k)) != 0 && (body_facts_of(op(k)) & body_fact::frames) == 0) return false;
  return true;
}());

}  // namespace

// ---- The frame of one function ----

void selector::find_saved() {
  uint32_t mask = 0;
  // Every register placed is noted: the mask keeps only those calls keep,
  // below.
  if (p.whole != nullptr)
    for (const loc& l : p.whole->child_locs)
      if (l.kind == place::gpr) mask |= 1u << l.number;
  aligned = !leaf;
  scratched = false;
  // Most functions have none of those operations: their walk would find nothing.
  const bool walks = p.whole == nullptr || (p.whole->facts & body_fact::frames) != 0;
  for (auto w = ir::code_walk::over(body); walks && w.more(); w.next()) {
    const uint8_t facts = frame_facts_of(body.insts[w.at].kind);
    if (facts == 0) continue;
    if (facts & saves_all) mask = 0xFFFF;
    if (facts & aligns) aligned = true;
    if (facts & scratches) scratched = true;
    if (facts & passes_words) out_words = std::max(out_words, stacked_words(w.at));
  }
  mask &= kept_mask();
  save_count = 0;
  for (amd64::reg r : kept_registers)
    if (mask & (1u << r)) saved[save_count++] = r;
}

void selector::lay_frame(std::span<const uint8_t> memory, std::span<const uint64_t> sizes,
                         std::span<const uint8_t> zeroed) {
  uint64_t r = 8 * uint64_t(save_count);
  if (returned != 0) {
    r += 8;
    dst_at = r;
  }
  slot_base = r;
  r += 8 * uint64_t(p.whole != nullptr ? p.whole->slot_count : 0);
  scratch_at = scratched ? r + 24 : r;
  r = scratch_at;
  copies.assign(memory.size(), 0);
  for (size_t i = 0; i < memory.size(); i++) {
    if (!memory[i]) continue;
    r = round_up(r + round_up(sizes[i], 8), 16);
    copies[i] = r;
  }
  cells.assign(body.cells.size(), 0);
  zero_from = round_up(r, 8);
  r = zero_from;
  for (int pass = 0; pass < 2; pass++) {
    for (size_t c = 0; c < body.cells.size(); c++) {
      const bool zero = c < zeroed.size() && zeroed[c];
      if (zero != (pass == 0)) continue;
      const uint64_t a = std::clamp<uint64_t>(body.cells[c].align, 8, 16);
      r = round_up(r + round_up(body.cells[c].size, 8), a);
      cells[c] = r;
    }
    if (pass == 0) zero_to = r;
  }
  frame = round_up(r + 8 * out_words, aligned ? 16 : 8);
}

// Whether an address inside the frame may outlive the frame: only then may
// a call in tail position not become a jump.
bool selector::frame_held() {
  const uint32_t values = uint32_t(body.origins.size());
  framed.assign(values, 0);
  for (uint32_t v = 1; v < values; v++) {
    uint64_t offset = 0;
    if (p.is_remade(v) && frame_address(v, offset)) framed[v] = 1;
  }
  auto lent = [&](const ir::inst& in, uint32_t position) {
    if (b.program == nullptr) return false;
    const compiler::program& program = *b.program;
    const uint32_t signature = callee_signature(in);
    if (signature >= program.signatures.size()) return false;
    if (position + 1 == in.argc && returns_in_memory(signature)) return true;
    uint32_t word = position;
    if (in.kind == op::call_value) {
      if (position == 0) return false;
      if (position == 1) return true;
      word = position - 2;
    }
    uint32_t w = 0;
    for (uint32_t l : program.signatures[signature].params) {
      const compiler::layout& shape = program.layouts[l];
      const uint32_t words = compiler::in_memory(shape) ? 1 : compiler::word_count(shape);
      if (word < w + words)
        return compiler::in_memory(shape) || shape.kind == compiler::lk::reference ||
               shape.kind == compiler::lk::trait_reference;
      w += words;
    }
    return false;
  };
  // A value marked before any of its reads in a round has them all looked
  // at in that round: only marking one already read in it needs another.
  ir::scratch_scope scope;
  ir::scratch_vector<uint32_t> read_in = ir::scratch_list<uint32_t>(values, 0);  // per value: the last round reading it
  uint32_t round = 0;
  bool changed = true;
  while (changed) {
    changed = false;
    round++;
    auto mark_value = [&](uint32_t v) {
      if (v < values && !framed[v]) {
        framed[v] = 1;
        if (read_in[v] == round) changed = true;
      }
    };
    for (auto w = ir::code_walk::over(body); w.more(); w.next()) {
      const ir::inst& in = body.insts[w.at];
      if (in.kind == op::frame) return false;
      for (uint32_t k = 0; k < in.argc; k++) {
        const uint32_t v = operand(in, k);
        if (v >= values) continue;
        read_in[v] = round;
        if (!framed[v]) continue;
        switch (in.kind) {
          case op::load:
          case op::clear:
          case op::copy:
          case op::check:
          case op::branch:
          case op::switch_:
          case op::equal:
          case op::format_value:
          case op::lnot: break;
          case op::store:
          case op::atomic:
            if (k != 0) return false;
            break;
          case op::add:
          case op::sub:
          case op::band:
          case op::bor:
          case op::bxor:
          case op::mul:
          case op::shl:
          case op::shrs:
          case op::shru:
          case op::neg:
          case op::bnot:
          case op::wrap:
            for (uint32_t j = 0; j < in.count; j++) mark_value(in.result + j);
            break;
          case op::call:
          case op::call_trait:
          case op::call_value:
            if (!lent(in, k)) return false;
            break;
          case op::ret:
            if (returned == 0) return false;
            break;
          default:
            if (in.kind >= op::eq && in.kind <= op::leus) break;
            return false;
        }
      }
      if (ir::op_ends(in.kind)) {
        const uint32_t edges = in.kind == op::jump ? 1 : in.kind == op::branch ? 2 : in.kind == op::switch_ ? uint32_t(in.imm) : 0;
        for (uint32_t e = in.aux; e < in.aux + edges && e < body.edges.size(); e++) {
          const ir::edge& edge = body.edges[e];
          const ir::ids& params = body.blocks[edge.target].params;
          for (uint32_t j = 0; j < edge.args.size() && j < params.size(); j++) {
            if (edge.args[j] >= values) continue;
            read_in[edge.args[j]] = round;
            if (framed[edge.args[j]]) mark_value(params[j]);
          }
        }
      }
    }
  }
  return true;
}

bool selector::has_tail_call() const {
  // A body without calls has none, as placement noted.
  if (p.whole != nullptr && (p.whole->facts & body_fact::frames) == 0) return false;
  for (const ir::block& k : body.blocks) {
    if (k.last == 0 || k.last >= body.insts.size() || body.insts[k.last].kind != op::ret) continue;
    for (uint32_t n = k.first; n != 0 && n != k.last; n = body.insts[n].next)
      if (body.insts[n].next == k.last && selection_of(body.insts[n].kind).how == selection::call) return true;
  }
  return false;
}

void selector::find_upper_parts() {
  uses_upper = false;
  upper_parts.clear();
  if (body.wide || p.whole == nullptr) return;
  const placing& w = *p.whole;
  if ((w.facts & body_fact::halves) == 0) return;
  for (uint32_t v = 1; v < w.value_count(); v++) {
    if (w.bytes[v] != 32) continue;
    uses_upper = true;
    for (uint32_t k = w.child_first[v]; k < w.child_first[v + 1]; k++)
      if (w.child_locs[k].kind == place::xmm) upper_parts.push_back(uint64_t(w.child_starts[k]) << 32 | w.child_ends[k]);
  }
}

// ---- The build's side ----

namespace {

// Selection asks the checker from crew threads too: one at a time.
bool lanes_type_of(const void* context, uint32_t type) {
  building& b = *static_cast<building*>(const_cast<void*>(context));
  std::lock_guard<std::mutex> hold(b.checker_lock);
  return b.c.checker.is_lanes_type(type);
}

}  // namespace

void building::make_view() {
  const compiler::program& p = c.program;
  view = building_view{};
  view.text = &text;
  view.calls = &calls;
  view.problems = &problems;
  view.windows = options.windows;
  view.checks_off = c.checker.checks_off();
  view.rodata_base = rodata_base;
  view.data_base = data_base;
  view.globals = globals;
  view.got = got;
  view.image_address = image_at;
  view.callbacks_at = callbacks_at;
  view.slots = slots;
  view.callback_slots = callback_slots;
  view.data_at = data_at;
  view.retraits_at = retraits_at;
  retrait_sizes.clear();
  for (const compiler::retrait& r : p.retraits) retrait_sizes.push_back(uint32_t(r.vtables.size()));
  view.retrait_sizes = retrait_sizes;
  view.helpers = helpers;
  view.runtime = &runtime;
  view.program = &p;
  view.rows = &rows;
  view.debug = options.debug;
  view.records = options.debug || options.windows ? &debug : nullptr;
  view.level = c.options.level;
  view.text_base = text_base;
  view.trap_stub = trap_stub;
  view.overflow_stub = overflow_stub;
  view.safe_point = safe_point;
  view.noting = noting;
  view.restorer = restorer;
  view.catching = catching;
  view.beginning = beginning;
  if (options.windows && imports_at.size() == system_import_count) {
    view.reset_event_word = imports_at[static_cast<uint32_t>(system_import::reset_event)];
    view.create_thread_word = imports_at[static_cast<uint32_t>(system_import::create_thread)];
  }
  view.function_table = function_table;
  view.vtable_table = vtable_table;
  view.layouts_at = layouts_at;
  view.function_count = uint32_t(p.functions.size());
  view.vtable_count = uint32_t(p.vtables.size());
  view.lanes_type = lanes_type_of;
  view.lanes_context = this;
}

void building::begin_function(uint32_t f) {
  row_first[f] = uint32_t(rows.size());
  if (options.debug) {
    debug.return_first[f] = uint32_t(debug.returns.size());
    debug.variable_first[f] = uint32_t(debug.variables.size());
  }
  if (!c.program.functions[f].lowered) {
    starts[f] = missing;
    ends[f] = missing;
  }
}

namespace {

// Where a function's code depends on where it lies: the code addresses it
// holds (8-byte and 4-byte fields), the displacements that reach code
// outside it, and the boundary its start was assumed to lie on.
struct code_moves {
  std::vector<uint64_t> words, fields, outside;
  uint64_t alignment = 16;
};

// What selecting one function gives beside its code.
struct selected_ends {
  uint64_t start = 0, end = 0;
  uint64_t framed = 0;  // past the early exit that callers make, from the start; 0 for none
  std::vector<std::string> at_declaration;
};

// Lends a selector the lists its function fills, kept empty from one
// function to the next on each thread, so that each function does not make
// them anew; they come back, emptied, when the selector is done. The lists
// a function's code moves out of the selector are left out.
class lent_lists {
 public:
  explicit lent_lists(selector& s) : s_(s) { trade(); }
  ~lent_lists() {
    trade();
    spare_.clear();
  }
  lent_lists(const lent_lists&) = delete;
  lent_lists& operator=(const lent_lists&) = delete;

 private:
  struct lists {
    std::vector<uint64_t> cells, copies, labels, pads, constant_uses, upper_parts;
    std::vector<uint8_t> single, framed, constants, works, narrow_words;
    std::vector<trap_site> traps;
    std::vector<safe_site> safe_points;
    std::vector<early_site> early_values;
    std::vector<switch_table> tables;
    std::vector<table_entry> entries;
    std::vector<uint32_t> stub_spans;
    amd64::fixup_list jumps;

    void clear() {
      for (auto* v : {&cells, &copies, &labels, &pads, &constant_uses, &upper_parts}) v->clear();
      for (auto* v : {&single, &framed, &constants, &works, &narrow_words}) v->clear();
      traps.clear();
      safe_points.clear();
      early_values.clear();
      tables.clear();
      entries.clear();
      stub_spans.clear();
      jumps.clear();
    }
  };
  void trade() {
    spare_.cells.swap(s_.cells);
    spare_.copies.swap(s_.copies);
    spare_.labels.swap(s_.labels);
    spare_.pads.swap(s_.pads);
    spare_.constant_uses.swap(s_.constant_uses);
    spare_.upper_parts.swap(s_.upper_parts);
    spare_.single.swap(s_.single);
    spare_.framed.swap(s_.framed);
    spare_.constants.swap(s_.constants);
    spare_.works.swap(s_.works);
    spare_.narrow_words.swap(s_.narrow_words);
    spare_.traps.swap(s_.traps);
    spare_.safe_points.swap(s_.safe_points);
    spare_.early_values.swap(s_.early_values);
    spare_.tables.swap(s_.tables);
    spare_.entries.swap(s_.entries);
    spare_.stub_spans.swap(s_.stub_spans);
    spare_.jumps.at.swap(s_.jumps.at);
    spare_.jumps.target.swap(s_.jumps.target);
  }

  selector& s_;
  static thread_local lists spare_;
};

thread_local lent_lists::lists lent_lists::spare_;

// Selects function f through `view` at the end of its code buffer. Its debug
// records go to entry `record` of the view's per-function records; with
// `moves`, what depends on the code's place is noted there.
selected_ends select_code(building& b, uint32_t f, placed_function& placed, building_view& view, uint32_t record,
                          code_moves* moves) {
  const compiler::function& fn = b.c.program.functions[f];
  amd64::assembly& text = *view.text;
  text.align_to(16, 0xCC);

  const placed_view pv = view_of(placed.placed);
  selector s(view, fn.body, pv);
  const lent_lists lent(s);
  s.index = f;
  s.record = record;
  s.movable = moves != nullptr;
  s.start = text.length();
  s.leaf = placed.placed.clobbers.empty();
  s.returned = fn.body.returned;
  s.find_singles();
  s.find_narrow();
  s.find_saved();
  {
    const std::vector<bool> zeroed = compiler::entry_zeroed(b.c.program, f, placed.placed.order, placed.placed.number);
    ir::scratch_scope scope;
    // Made at its length at once, and left unwritten: every flag is written
    // below, so that neither growing it a flag at a time nor zeroing it first
    // is paid for.
    const std::span<uint8_t> flags{compiler::own_arena()->alloc_array<uint8_t>(zeroed.size()), zeroed.size()};
    for (size_t c = 0; c < zeroed.size(); c++) flags[c] = zeroed[c];
    s.lay_frame(placed.memory, placed.sizes, flags);
  }
  s.tails = b.c.options.level >= 2 && s.has_tail_call() && s.frame_held();

  s.calls_first = view.calls->size();
  s.rows_first = uint32_t(view.rows->size());
  text.fixups.clear();
  text.logging = true;
  s.mark(uint64_t(fn.file + 1) << 32 | fn.offset, 0);

  // A processor with every feature a version assumes runs the version.
  if (fn.version != 0) {
    text.load64(amd64::rax, view.main_word(state_word::features));
    text.alu_imm(amd64::alu::and_, amd64::rax, int32_t(compiler::optimizer::all_features));
    text.alu_imm(amd64::alu::cmp, amd64::rax, int32_t(compiler::optimizer::all_features));
    view.calls->add(text.jcc(amd64::cc::e), fn.version - 1);
  }
  text.avx = fn.body.wide;
  s.find_upper_parts();
  const bool early = s.early_exit();
  // Callers that make the early test themselves enter the frame past it;
  // a version's dispatch comes first, so a function with one is entered at
  // its start.
  const bool entered_past = early && s.callers_test && fn.version == 0;
  s.prologue(placed.memory, placed.sizes);
  // A debugger stops where every call passes: at the early test when the
  // function has one that every call makes, else past the prologue, where
  // every call that builds the frame comes.
  if (view.records != nullptr)
    view.records->bodies[record] = uint32_t(early && !entered_past ? s.early_from : text.length() - s.start);
  // Where each instruction's code begins and ends, for the places of source
  // variables.
  ir::scratch_scope ranges_scope;
  ir::scratch_vector<uint32_t> ranges = ir::scratch_list<uint32_t>();
  if (view.debug && !fn.body.variables.empty()) ranges.assign(2 * fn.body.insts.size(), 0);
  // Most builds keep none: the loop over the instructions then only tests
  // the pointer, rather than measuring the code before each instruction.
  uint32_t* const range = ranges.empty() ? nullptr : ranges.data();

  const placing& where = placed.placed;
  // Many functions have no gap moves at all: their instructions skip the look.
  const bool gapped = where.gap_moves.size() != 0;
  s.gapped = gapped;
  s.labels.assign(fn.body.blocks.size(), 0);
  // Read once: selection only reads the body and the placement, but the
  // compiler cannot know that across the selector's calls, and would read
  // each through its vector again at every instruction.
  const ir::inst* const insts = fn.body.insts.data();
  const uint8_t* const folded = where.folded.data();
  const uint32_t* const sites = fn.body.inst_sites.data();
  const size_t site_count = fn.body.inst_sites.size();
  // The walk of one block's instructions, made twice: most functions have
  // no ranges, gap moves, calls in tail position or inline sites, and their
  // instructions pass all four with no test at all.
  const auto walk_block = [&]<bool plain>(uint32_t k, uint32_t next) {
    for (uint32_t n = fn.body.blocks[k].first; n != 0; n = insts[n].next) {
      if constexpr (!plain) {
        if (n == s.tailed) continue;
        if (range != nullptr) range[2 * n] = uint32_t(text.length() - s.start);
        // Most gaps have no moves: those are passed over without a call.
        if (gapped)
          if (const uint32_t slot = where.slots[n]; !where.gap_moves.of(slot).empty()) s.gap_moves_at(slot);
      }
      if (!folded[n]) {
        const ir::inst& in = insts[n];
        s.mark(in.at, plain || n >= site_count ? 0 : sites[n]);
        const walk_step what = steps[static_cast<uint8_t>(in.kind)];
        if (what.what <= step::emit_call)
          s.emit_as(what.how, what.what == step::emit_call, n, in);
        else if (what.what == step::end)
          s.ending(next, in, n);
      }
      if constexpr (!plain)
        if (range != nullptr) range[2 * n + 1] = uint32_t(text.length() - s.start);
    }
  };
  // Only a call in tail position sets `tailed`, and only where `tails`.
  const bool plain = range == nullptr && !gapped && !s.tails && site_count == 0;
  // Each block ends in at most two jumps to labels, but a switch.
  if (where.order.size() > 1) {
    s.jumps.at.reserve(2 * where.order.size());
    s.jumps.target.reserve(2 * where.order.size());
  }
  for (size_t i = 0; i < where.order.size(); i++) {
    const uint32_t k = where.order[i];
    const uint32_t next = i + 1 < where.order.size() ? where.order[i + 1] : no_block;
    // Only a loop head is padded: most blocks are none, and are passed over
    // without either look.
    if (i > 0 && k < where.loop_flags.size() && where.loop_flags[k] != 0 && (s.dispatches(k) || s.tight_loop(k)))
      s.pad_head();
    s.labels[k] = text.length();
    if (plain)
      walk_block.template operator()<true>(k, next);
    else
      walk_block.template operator()<false>(k, next);
  }
  s.stubs();
  text.avx = false;
  s.jumps.resolve(text, std::span<const uint64_t>(s.labels));
  text.logging = false;
  // The pads before dispatch loops bring their heads to 64-byte boundaries
  // of the whole code, so such code holds only where it was selected.
  if (moves != nullptr && !s.pads.empty()) moves->alignment = 64;
  s.relax(ranges);

  if (!s.tables.empty()) {
    text.align_to(4, 0);
    for (const switch_table& table : s.tables) {
      if (moves != nullptr) moves->fields.push_back(table.patch);
      text.set_u32(table.patch, uint32_t(view.text_base + text.length()));
      for (uint32_t e = table.first; e < table.first + table.count; e++) {
        const table_entry& entry = s.entries[e];
        const uint64_t at = entry.block == no_block ? entry.at : s.labels[entry.block];
        if (moves != nullptr) moves->fields.push_back(text.length());
        text.u32(uint32_t(view.text_base + at));
      }
    }
  }
  s.write_constants();
  selected_ends out;
  out.start = s.start;
  out.end = text.length();
  if (entered_past) out.framed = s.early_to;
  if (!ranges.empty()) s.place_variables(ranges);
  out.at_declaration = std::move(s.at_declaration);
  if (moves != nullptr) {
    // The constant pool lies on a 32-byte boundary of the whole code.
    if (!s.constant_uses.empty()) moves->alignment = std::max<uint64_t>(moves->alignment, 32);
    for (uint64_t use : s.constant_uses) moves->fields.push_back(use >> 32);
    moves->words = std::move(s.addresses);
    moves->outside = std::move(s.outside);
  }
  return out;
}

}  // namespace

void building::select_placed(uint32_t f, placed_function& placed) {
  const compiler::function& fn = c.program.functions[f];
  problems.insert(problems.end(), placed.merged.begin(), placed.merged.end());
  for (const std::string& t : placed.found) problems.push_back(fn.name + ": " + t);
  selected_ends ends_of = select_code(*this, f, placed, view, f, nullptr);
  starts[f] = ends_of.start;
  ends[f] = ends_of.end;
  if (f < framed.size()) framed[f] = ends_of.start + ends_of.framed;
  if (ends_of.at_declaration.empty()) return;
  std::lock_guard<std::mutex> hold(checker_lock);
  for (const std::string& t : ends_of.at_declaration) problem_in(f, t);
}

// Once its machine code is written, nothing reads a function's intermediate
// code but its inline sites: the rest goes, so that the whole program's code
// is never held beside the executable's bytes. Releasing it twice is
// harmless.
void building::release_body(uint32_t f) { c.program.functions[f].body.release_keeping_sites(); }

// A body packed since it was lowered is read back just before it is placed,
// on the thread that places it, and its stores merged then if the optimizer
// left that to this point.
void building::open_body(uint32_t f, std::vector<std::string>& merged, std::vector<uint8_t>* spent,
                         std::vector<uint32_t>* spent_refs) {
  compiler::function& fn = c.program.functions[f];
  if (spent != nullptr)
    fn.body.unpack(*spent, *spent_refs);
  else
    fn.body.unpack_reusing(body_room);
  if (fn.merges_later) c.merge_stores_of(f, merged);
}

void building::select_function(uint32_t f) {
  begin_function(f);
  if (!c.program.functions[f].lowered) return;
  const compiler::scratch mark = compiler::mark_scratch();
  {
    std::vector<std::string> merged;
    open_body(f, merged);
    placed_function placed = place_function(c.program, f, options.verify, &placer_lists);
    placed.merged = std::move(merged);
    select_placed(f, placed);
  }
  write_lines(f);
  compiler::release_scratch(mark);
  c.program.functions[f].body.release_into(body_room);
}

namespace {

// Arena indexes going round between the placing threads and the selecting
// one: a queue under a lock, with a word to wait on for news. An arena comes
// back with the function whose placement it held, for the placer that takes
// it to clear away: the selecting thread, which every other thread waits
// for, only joins code. The selecting thread also asks through it for a
// function to be selected again, on the boundary it now knows its start to
// lie on; such a request goes ahead of the arenas.
struct arena_pool {
  struct entry {
    uint32_t arena;
    uint32_t done;           // the function to clear away, or `none`
    uint32_t again = none;   // the function to select again, or `none`
    uint32_t boundary = 0;   // where its start lies past a 64-byte boundary
  };
  static constexpr uint32_t none = UINT32_MAX;

  platform::word_lock lock;
  std::deque<entry> free;
  bool closed = false;
  uint32_t sleepers = 0;
  std::atomic<uint32_t> news{0};

  void send(uint32_t a, uint32_t done = none) { put({a, done}, false); }
  void ask_again(uint32_t f, uint32_t boundary) { put({none, none, f, boundary}, true); }
  void put(entry e, bool first) {
    lock.lock();
    if (first) {
      free.push_front(e);
    } else {
      free.push_back(e);
    }
    news.fetch_add(1, std::memory_order_relaxed);
    const bool sleeping = sleepers != 0;
    lock.unlock();
    // One arena serves one placer: waking them all had every other placer
    // switch in and out again for each function. Nobody asleep, no wake:
    // the placers are usually busy.
    if (sleeping) platform::wake_one(news);
  }
  void close() {
    lock.lock();
    closed = true;
    news.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    platform::wake_all(news);
  }
  // The next free arena; false once closed and empty.
  bool receive(entry& e) {
    lock.lock();
    for (;;) {
      if (!free.empty()) {
        e = free.front();
        free.pop_front();
        lock.unlock();
        return true;
      }
      if (closed) {
        lock.unlock();
        return false;
      }
      compiler::await_news(lock, news, sleepers);
    }
  }
};

// One function placed and selected on a crew thread: its code in a buffer
// of its own, with what it adds to the build's calls, line rows and records.
// The code starts past the shared routines, on a 64-byte boundary, so that
// a jump to a routine never looks like a jump inside the function.
struct selected_function {
  amd64::assembly text;
  amd64::fixup_list calls;
  std::vector<line_row> rows;
  debugging records;  // one entry in each per-function record
  std::vector<std::string> problems;
  selected_ends ends;
  code_moves moves;
};

// Where a function's code selected apart lies in its buffer, and the boundary
// its start was assumed to lie on. Placers read it while the function may be
// selected again: a torn read only makes a worse guess, which joining checks.
struct apart_shape {
  std::atomic<uint64_t> start{0}, end{0};
  std::atomic<uint64_t> alignment{16};
};

constexpr uint64_t unknown_end = UINT64_MAX;

struct parallel_selection {
  explicit parallel_selection(building& build) : b(build) {}
  building& b;
  uint32_t n = 0;
  uint32_t members = 0;
  uint64_t apart_at = 0;  // where code selected apart starts
  std::vector<std::unique_ptr<placed_function>> made;
  std::vector<std::unique_ptr<selected_function>> selected;
  std::vector<uint32_t> arena_of;
  // Per function: 0 until it is placed, then `placed` or `selected`.
  std::unique_ptr<std::atomic<uint32_t>[]> ready;
  // Per function: set by the first of its placer and the calling thread to
  // come for its selection, which then selects it.
  std::unique_ptr<std::atomic<uint8_t>[]> claimed;
  // Per function: the end of the build's code once the calling thread has
  // joined it, else `unknown_end`.
  std::unique_ptr<std::atomic<uint64_t>[]> joined_end;
  // Per function selected apart, set before its `ready` word.
  std::unique_ptr<apart_shape[]> shapes;
  // Per function read back on a placer: its packed bytes, made on the
  // lowering thread and freed on it once the placers stop.
  std::vector<std::vector<uint8_t>> spent;
  std::vector<std::vector<uint32_t>> spent_refs;
  arena_pool pool;
  std::atomic<uint64_t> next{0};
  std::atomic<uint32_t> joined{0};
};

// `awaited`: the selecting thread sleeps on the function, to be woken.
// `again`: selected apart, asked to be selected again, not yet taken up, so
// that the selecting thread may still take it back; `redoing`: a placer
// selects it again; `redo_awaited`: the selecting thread sleeps on that;
// `joining`: code selected apart that the selecting thread has taken, which
// no placer selects again any more.
constexpr uint32_t placed_only = 1, selected_apart = 2, awaited = 3, again = 4, redoing = 5, redo_awaited = 6,
                   joining = 7;

// Whether the function's code selected apart stays as it is until joined.
bool kept_apart(uint32_t state) { return state == selected_apart || state == joining; }

// What a joined function left: its placement, its code selected apart and
// the scratch of both. The selecting thread has handed it over with the
// arena, so no other thread reads it any more.
void clear_away(parallel_selection& s, arena_pool::entry e) {
  if (e.done != arena_pool::none) {
    s.selected[e.done].reset();
    s.made[e.done].reset();
  }
  compiler::crew_arena(e.arena)->rewind_all();
}

struct member_start {
  parallel_selection* shared;
  uint32_t member;
};

// How far back from a function its start is looked for.
constexpr uint32_t looked_back = 64;

// Where function i's code will start in the build's code, when that can be
// told already: some function before it is joined, and every one between
// is selected apart where its code holds as it is. Else `unknown_end`.
uint64_t foreseen_start(const parallel_selection& s, uint32_t i) {
  uint32_t k = i;
  uint64_t end = unknown_end;
  for (uint32_t steps = 0; k > 0 && steps < looked_back && end == unknown_end; ++steps)
    end = s.joined_end[--k].load(std::memory_order_acquire);
  if (end == unknown_end) return unknown_end;
  const std::vector<compiler::function>& functions = s.b.c.program.functions;
  for (uint32_t j = k + 1; j < i; ++j) {
    if (!functions[j].lowered) continue;
    if (!kept_apart(s.ready[j].load(std::memory_order_acquire))) return unknown_end;
    const apart_shape& shape = s.shapes[j];
    const uint64_t from = shape.start.load(std::memory_order_relaxed);
    const uint64_t start = round_up(end, 16);
    if ((start - from) % shape.alignment.load(std::memory_order_relaxed) != 0) return unknown_end;
    end = start + (shape.end.load(std::memory_order_relaxed) - from);
  }
  return round_up(end, 16);
}

void note_shape(parallel_selection& s, uint32_t i, const selected_function& got) {
  s.shapes[i].start.store(got.ends.start, std::memory_order_relaxed);
  s.shapes[i].end.store(got.text.bytes.size(), std::memory_order_relaxed);
  s.shapes[i].alignment.store(got.moves.alignment, std::memory_order_relaxed);
}

// How far past a function just joined the code selected apart is checked.
constexpr uint32_t looked_ahead = 64;

// Once the code before function `first` is known to end at `end`: follows
// the code selected apart from there to the first function whose start will
// not lie on the boundary it was selected for, and asks a placer to select
// that one again there, ahead of the selecting thread. The selecting thread
// passes over `first` itself, which it is about to join and selects again
// at once.
void ask_ahead(parallel_selection& s, uint32_t first, uint64_t end, bool passing_first) {
  const std::vector<compiler::function>& functions = s.b.c.program.functions;
  for (uint32_t j = first, steps = 0; j < s.n && steps < looked_ahead; ++j, ++steps) {
    if (!functions[j].lowered) continue;
    if (!kept_apart(s.ready[j].load(std::memory_order_acquire))) return;
    const apart_shape& shape = s.shapes[j];
    const uint64_t from = shape.start.load(std::memory_order_relaxed);
    const uint64_t start = round_up(end, 16);
    if ((start - from) % shape.alignment.load(std::memory_order_relaxed) != 0) {
      uint32_t seen = selected_apart;
      if (!passing_first && s.ready[j].compare_exchange_strong(seen, again)) s.pool.ask_again(j, uint32_t(start % 64));
      return;
    }
    end = start + (shape.end.load(std::memory_order_relaxed) - from);
    passing_first = false;
  }
}

// Selects function i on a crew thread into code of its own, starting at
// `at`, a 16-byte boundary.
std::unique_ptr<selected_function> select_apart(building& b, uint32_t i, placed_function& placed, uint64_t at) {
  auto out = std::make_unique<selected_function>();
  building_view view = b.view;
  view.text = &out->text;
  view.calls = &out->calls;
  view.rows = &out->rows;
  view.problems = &out->problems;
  if (view.records != nullptr) {
    debugging& d = out->records;
    for (std::vector<uint32_t>* v : {&d.bodies, &d.opened, &d.saves, &d.saved_at, &d.frames}) v->assign(1, 0);
    if (view.debug) {
      d.return_first.assign(1, 0);
      d.variable_first.assign(1, 0);
    }
    view.records = &d;
  }
  const compiler::function& fn = b.c.program.functions[i];
  out->text.bytes.reserve(at + code_per_instruction * fn.body.insts.size());
  out->text.bytes.assign(at, 0xCC);
  out->ends = select_code(b, i, placed, view, 0, &out->moves);
  return out;
}

// Selects function i again on a crew thread, to start `boundary` bytes past a
// 64-byte boundary, unless the selecting thread has taken it back; its scratch
// goes with the rest of the function's.
void select_again(parallel_selection& s, uint32_t member, uint32_t i, uint32_t boundary) {
  uint32_t asked = again;
  if (!s.ready[i].compare_exchange_strong(asked, redoing)) return;
  compiler::take_scratch_from(member, s.arena_of[i]);
  s.selected[i].reset();
  s.selected[i] = select_apart(s.b, i, *s.made[i], s.apart_at + boundary);
  note_shape(s, i, *s.selected[i]);
  compiler::take_scratch_from(member, member);
  if (s.ready[i].exchange(selected_apart) == redo_awaited) platform::wake_all(s.ready[i]);
}

void place_ahead(void* context) {
  const member_start start = *static_cast<member_start*>(context);
  parallel_selection& s = *start.shared;
  compiler::join_crew(start.member);
  s.joined.fetch_add(1);
  // The bodies this placer read back, freed by it once they are joined:
  // their tables are in its own heap, whose lock no other thread then takes.
  std::vector<uint32_t> opened;
  // The working lists of placement, kept by this placer from one function
  // to the next.
  placing_lists lists;
  auto free_joined = [&] {
    size_t kept = 0;
    for (uint32_t f : opened) {
      if (s.joined_end[f].load(std::memory_order_acquire) != unknown_end)
        s.b.release_body(f);
      else
        opened[kept++] = f;
    }
    opened.resize(kept);
  };
  arena_pool::entry e{};
  while (s.pool.receive(e)) {
    free_joined();
    if (e.again != arena_pool::none) {
      select_again(s, start.member, e.again, e.boundary);
      continue;
    }
    clear_away(s, e);
    const uint32_t a = e.arena;
    // A function that was not lowered has nothing to place: the arena goes
    // to the next one, rather than round the pool.
    uint64_t i = s.next.fetch_add(1);
    while (i < s.n && !s.b.c.program.functions[i].lowered) i = s.next.fetch_add(1);
    if (i >= s.n) {
      s.pool.send(a);
      return;
    }
    compiler::take_scratch_from(start.member, a);
    std::vector<std::string> merged;
    s.b.open_body(uint32_t(i), merged, &s.spent[i], &s.spent_refs[i]);
    opened.push_back(uint32_t(i));
    auto placed =
        std::make_unique<placed_function>(place_function(s.b.c.program, uint32_t(i), s.b.options.verify, &lists));
    placed->merged = std::move(merged);
    // A function the calling thread has not come to yet is selected here
    // too, its scratch going with the placement's, rewound together once
    // the calling thread has joined the code; one it waits for already it
    // selects itself, in place.
    const bool mine = s.claimed[i].exchange(1) == 0;
    if (mine) {
      // Code that holds only where it was selected is selected on the
      // boundary its start is foreseen to lie on, so that the calling
      // thread joins it rather than selecting it again; failing that, on
      // a 64-byte one.
      const uint64_t foreseen = foreseen_start(s, uint32_t(i));
      const uint64_t at = s.apart_at + (foreseen != unknown_end ? foreseen % 64 : 0);
      s.selected[i] = select_apart(s.b, uint32_t(i), *placed, at);
      note_shape(s, uint32_t(i), *s.selected[i]);
    }
    s.made[i] = std::move(placed);
    s.arena_of[i] = a;
    compiler::take_scratch_from(start.member, start.member);
    if (s.ready[i].exchange(mine ? selected_apart : placed_only) == awaited) platform::wake_all(s.ready[i]);
    // This function may have been all that kept the starts of the code
    // after it from being foreseen.
    if (mine && i + 1 < s.n) {
      const uint64_t next = foreseen_start(s, uint32_t(i + 1));
      if (next != unknown_end) ask_ahead(s, uint32_t(i + 1), next, false);
    }
  }
}

void add_u32(std::span<uint8_t> code, uint64_t at, uint32_t delta) {
  uint32_t v = 0;
  std::memcpy(&v, code.data() + at, 4);
  v += delta;
  std::memcpy(code.data() + at, &v, 4);
}

// Joins function f's code, selected apart, at the end of the build's code;
// code that holds only where it was selected is selected again here.
void join_selected(building& b, uint32_t f, placed_function& placed, selected_function& got) {
  amd64::assembly& text = b.text;
  debugging& debug = b.debug;
  text.align_to(16, 0xCC);
  const uint64_t start = text.length();
  // The code holds where it moves by a multiple of the boundary it assumed.
  if ((start - got.ends.start) % got.moves.alignment != 0) {
    b.select_placed(f, placed);
    return;
  }
  const compiler::function& fn = b.c.program.functions[f];
  b.problems.insert(b.problems.end(), placed.merged.begin(), placed.merged.end());
  for (const std::string& t : placed.found) b.problems.push_back(fn.name + ": " + t);
  for (const std::string& t : got.problems)
    if (std::find(b.problems.begin(), b.problems.end(), t) == b.problems.end()) b.problems.push_back(t);

  // The code moves from where it was selected to `start`: each position by
  // `at`, with wrapping arithmetic, since it may move back.
  amd64::code_bytes& code = got.text.bytes;
  const uint64_t at = start - got.ends.start;
  const uint32_t delta = uint32_t(at);
  for (uint64_t w : got.moves.words) {
    uint64_t address = 0;
    std::memcpy(&address, code.data() + w, 8);
    if (address >= b.text_base) address += at;
    std::memcpy(code.data() + w, &address, 8);
  }
  for (uint64_t field : got.moves.fields) add_u32(code, field, delta);
  for (uint64_t field : got.moves.outside) add_u32(code, field, uint32_t(0) - delta);
  text.bytes.insert(text.bytes.end(), code.begin() + ptrdiff_t(got.ends.start), code.end());
  for (size_t k = 0; k < got.calls.size(); k++) b.calls.add(got.calls.at[k] + at, got.calls.target[k]);
  b.rows.insert(b.rows.end(), got.rows.begin(), got.rows.end());
  if (b.view.records != nullptr) {
    const debugging& d = got.records;
    debug.bodies[f] = d.bodies[0];
    if (f < debug.opened.size()) debug.opened[f] = d.opened[0];
    debug.saves[f] = d.saves[0];
    debug.saved_at[f] = d.saved_at[0];
    debug.frames[f] = d.frames[0];
    debug.returns.insert(debug.returns.end(), d.returns.begin(), d.returns.end());
    debug.return_bytes.insert(debug.return_bytes.end(), d.return_bytes.begin(), d.return_bytes.end());
    const uint32_t base = uint32_t(debug.ranges.size());
    for (placed_variable v : d.variables) {
      if (v.count != 0) v.ranges += base;
      debug.variables.push_back(v);
    }
    debug.ranges.insert(debug.ranges.end(), d.ranges.begin(), d.ranges.end());
  }
  b.starts[f] = at + got.ends.start;
  b.ends[f] = at + got.ends.end;
  if (f < b.framed.size()) b.framed[f] = b.starts[f] + got.ends.framed;
  if (got.ends.at_declaration.empty()) return;
  std::lock_guard<std::mutex> hold(b.checker_lock);
  for (const std::string& t : got.ends.at_declaration) b.problem_in(f, t);
}

}  // namespace

namespace {
constexpr uint32_t functions_between_trims = 1024;
// Arenas for each placer beyond its own: how far the placers may run ahead
// of the selecting thread, so that one long function does not leave them
// all waiting behind it.
constexpr uint32_t arenas_ahead = 2;
}  // namespace

void building::select_all(uint32_t n) {
  // Every body is whole until its function is selected: the early exits
  // are found first, the same whatever order the functions go in.
  earlies = {};
  view.earlies = nullptr;
  framed.assign(n, 0);
  if (c.options.level >= 2) {
    find_early_exits(c.program, earlies, options.threads);
    view.earlies = &earlies;
  }
  const uint32_t crew = uint32_t(compiler::crew_size(n, options.threads));
  // The intermediate code freed as functions are selected stays in the
  // heap, while the code and line rows that replace it grow in mappings of
  // their own: the free pages are handed back now and then, so that the two
  // are not held at once.
  auto give_back = [](uint32_t i) {
    if (i % functions_between_trims == functions_between_trims - 1) platform::give_back_free_pages();
  };
  if (crew == 0 || !compiler::gather_crew(crew, (arenas_ahead + 1) * crew)) {
    for (uint32_t i = 0; i < n; i++) {
      select_function(i);
      give_back(i);
    }
    body_room.release_code();
    return;
  }
  parallel_selection s(*this);
  s.n = n;
  s.apart_at = round_up(text.length() + 1, 64);
  s.made.resize(n);
  s.selected.resize(n);
  s.arena_of.assign(n, 0);
  s.ready = std::make_unique<std::atomic<uint32_t>[]>(n);
  s.claimed = std::make_unique<std::atomic<uint8_t>[]>(n);
  s.joined_end = std::make_unique<std::atomic<uint64_t>[]>(n);
  s.shapes = std::make_unique<apart_shape[]>(n);
  s.spent.resize(n);
  s.spent_refs.resize(n);
  for (uint32_t i = 0; i < n; i++) {
    s.ready[i].store(0);
    s.claimed[i].store(0);
    s.joined_end[i].store(unknown_end);
  }
  for (uint32_t a = crew; a < (arenas_ahead + 1) * crew; a++) s.pool.send(a);
  std::vector<member_start> starts_of(crew);
  std::vector<platform::thread> threads;
  for (uint32_t m = 0; m < crew; m++) {
    starts_of[m] = {&s, m};
    std::optional<platform::thread> t = compiler::start_crew_thread(place_ahead, &starts_of[m]);
    if (!t) break;
    threads.push_back(*t);
  }
  for (uint32_t i = 0; i < n; i++) {
    if (threads.empty()) {
      select_function(i);
      give_back(i);
      continue;
    }
    begin_function(i);
    if (!c.program.functions[i].lowered) {
      s.joined_end[i].store(text.length(), std::memory_order_release);
      continue;
    }
    const bool mine = s.claimed[i].exchange(1) == 0;
    // Until it is placed, or selected again. Code selected apart is taken
    // for joining, so that no placer selects it again from then on; one
    // asked for and not yet taken up is taken back, to be selected here.
    for (;;) {
      uint32_t seen = s.ready[i].load(std::memory_order_acquire);
      if (seen == placed_only) break;
      if (seen == selected_apart || seen == again) {
        if (s.ready[i].compare_exchange_strong(seen, joining)) break;
        continue;
      }
      if (seen == 0 || seen == redoing) {
        // The placers are usually a step ahead: a short wait is spent awake,
        // sparing them the system call that wakes this thread.
        if (platform::spin_while(s.ready[i], seen, compiler::handoff_spin_ns)) continue;
        const uint32_t asleep = seen == 0 ? awaited : redo_awaited;
        if (!s.ready[i].compare_exchange_strong(seen, asleep)) continue;
        seen = asleep;
      }
      platform::wait_on(s.ready[i], seen);
    }
    const compiler::scratch mark = compiler::mark_scratch();
    if (mine) {
      select_placed(i, *s.made[i]);
    } else {
      join_selected(*this, i, *s.made[i], *s.selected[i]);
    }
    write_lines(i);
    compiler::release_scratch(mark);
    s.joined_end[i].store(text.length(), std::memory_order_release);
    ask_ahead(s, i + 1, text.length(), true);
    s.pool.send(s.arena_of[i], i);
  }
  s.pool.close();
  for (platform::thread t : threads) platform::join_thread(t);
  // What no placer came back for is cleared here.
  for (arena_pool::entry e{}; s.pool.receive(e);)
    if (e.again == arena_pool::none) clear_away(s, e);
  compiler::dismiss_crew();
  // The intermediate code goes once the placers have stopped: most of it was
  // made on other threads, and freeing it into their heaps while they place
  // had every placer queue on their locks. The peak is reached before.
  for (uint32_t i = 0; i < n; i++) release_body(i);
}

}  // namespace native
