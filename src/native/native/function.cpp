// Selecting whole functions: the frame of each placed function, its
// prologue, blocks, stubs, jump tables and end, in function order; and the
// parallel placement that feeds it, placing functions ahead on crew threads
// while the calling thread selects them one after another.
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>

#include "compiler/bytecode.h"
#include "compiler/lowerer.h"
#include "compiler/optimizer/versions.h"
#include "compiler/scratch.h"
#include "compiler/workers.h"
#include "native/native/driver.h"
#include "native/native/placing.h"
#include "native/native/select.h"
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

// Whether the selection of an instruction keeps words in the frame's
// scratch area: calls through a function value or a method table hold the
// callee there, and the runtime, system, C and thread-start operations pass
// or keep words there.
bool uses_scratch(const ir::inst& in) {
  switch (selection_of(in.kind).how) {
    case selection::call: return in.kind != op::call;
    case selection::call_c:
    case selection::runtime:
    case selection::system:
    case selection::start: return true;
    default: return false;
  }
}

}  // namespace

// ---- The frame of one function ----

void selector::find_saved() {
  uint32_t mask = 0;
  if (p.whole != nullptr)
    for (const loc& l : p.whole->child_locs)
      if (l.kind == place::gpr && kept_across_calls(l.number)) mask |= 1u << l.number;
  aligned = !leaf;
  scratched = false;
  for (auto w = ir::code_walk::over(body); w.more(); w.next()) {
    const op kind = body.insts[w.at].kind;
    if (kind == op::frame) mask = 0xFFFF;
    if (kind == op::safepoint || kind == op::signals) aligned = true;
    scratched = scratched || uses_scratch(body.insts[w.at]);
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
  bool changed = true;
  while (changed) {
    changed = false;
    auto mark_value = [&](uint32_t v) {
      if (v < values && !framed[v]) {
        framed[v] = 1;
        changed = true;
      }
    };
    for (auto w = ir::code_walk::over(body); w.more(); w.next()) {
      const ir::inst& in = body.insts[w.at];
      if (in.kind == op::frame) return false;
      for (uint32_t k = 0; k < in.argc; k++) {
        const uint32_t v = operand(in, k);
        if (v >= values || !framed[v]) continue;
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
          for (uint32_t j = 0; j < edge.args.size() && j < params.size(); j++)
            if (edge.args[j] < values && framed[edge.args[j]]) mark_value(params[j]);
        }
      }
    }
  }
  return true;
}

void selector::find_upper_parts() {
  uses_upper = false;
  upper_parts.clear();
  if (body.wide || p.whole == nullptr) return;
  const placing& w = *p.whole;
  for (uint32_t v = 1; v < w.value_count(); v++) {
    if (w.bytes[v] != 32) continue;
    uses_upper = true;
    for (uint32_t k = w.child_first[v]; k < w.child_first[v + 1]; k++)
      if (w.child_locs[k].kind == place::xmm) upper_parts.push_back(uint64_t(w.child_starts[k]) << 32 | w.child_ends[k]);
  }
}

// ---- The build's side ----

namespace {

bool lanes_type_of(const void* context, uint32_t type) {
  return static_cast<compiler::checked*>(const_cast<void*>(context))->is_lanes_type(type);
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
  view.lanes_context = &c.checker;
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

void building::select_placed(uint32_t f, placed_function& placed) {
  const compiler::function& fn = c.program.functions[f];
  for (const std::string& t : placed.found) problems.push_back(fn.name + ": " + t);
  text.align_to(16, 0xCC);

  const placed_view pv = view_of(placed.placed);
  selector s(view, fn.body, pv);
  s.index = f;
  s.start = text.length();
  s.leaf = placed.placed.clobbers.empty();
  s.returned = fn.body.returned;
  s.find_singles();
  for (auto w = ir::code_walk::over(fn.body); w.more(); w.next())
    s.out_words = std::max(s.out_words, s.stacked_words(w.at));
  s.find_saved();
  {
    const std::vector<bool> zeroed = compiler::entry_zeroed(c.program, f, placed.placed.order, placed.placed.number);
    ir::scratch_scope scope;
    ir::scratch_vector<uint8_t> flags = ir::scratch_list<uint8_t>();
    for (bool z : zeroed) flags.push_back(z);
    s.lay_frame(placed.memory, placed.sizes, flags);
  }
  s.tails = c.options.level >= 2 && s.frame_held();

  starts[f] = s.start;
  s.calls_first = calls.size();
  s.rows_first = uint32_t(rows.size());
  text.fixups.clear();
  text.logging = true;
  s.mark(uint64_t(fn.file + 1) << 32 | fn.offset, 0);

  // A processor with every feature a version assumes runs the version.
  if (fn.version != 0) {
    text.load64(amd64::rax, main_word(state_word::features));
    text.alu_imm(amd64::alu::and_, amd64::rax, int32_t(compiler::optimizer::all_features));
    text.alu_imm(amd64::alu::cmp, amd64::rax, int32_t(compiler::optimizer::all_features));
    calls.add(text.jcc(amd64::cc::e), fn.version - 1);
  }
  text.avx = fn.body.wide;
  s.find_upper_parts();
  s.prologue(placed.memory, placed.sizes);
  if (view.records != nullptr) debug.bodies[f] = uint32_t(text.length() - s.start);
  // Where each instruction's code begins and ends, for the places of source
  // variables.
  ir::scratch_scope ranges_scope;
  ir::scratch_vector<uint32_t> ranges = ir::scratch_list<uint32_t>();
  if (options.debug && !fn.body.variables.empty()) ranges.assign(2 * fn.body.insts.size(), 0);

  const placing& where = placed.placed;
  s.labels.assign(fn.body.blocks.size(), 0);
  for (size_t i = 0; i < where.order.size(); i++) {
    const uint32_t k = where.order[i];
    const uint32_t next = i + 1 < where.order.size() ? where.order[i + 1] : no_block;
    if (i > 0 && (s.dispatches(k) || s.tight_loop(k))) s.pad_head();
    s.labels[k] = text.length();
    for (uint32_t n = fn.body.blocks[k].first; n != 0; n = fn.body.insts[n].next) {
      if (n == s.tailed) continue;
      const uint32_t before = uint32_t(text.length() - s.start);
      s.gap_moves_at(where.slots[n]);
      if (!where.folded[n]) {
        const ir::inst& in = fn.body.insts[n];
        s.mark(in.at, in.site);
        if (ir::op_ends(in.kind)) {
          s.ending(next, in, n);
        } else {
          s.emit(n, in);
        }
      }
      if (!ranges.empty()) {
        ranges[2 * n] = before;
        ranges[2 * n + 1] = uint32_t(text.length() - s.start);
      }
    }
  }
  s.stubs();
  text.avx = false;
  s.jumps.resolve(text, std::span<const uint64_t>(s.labels));
  text.logging = false;
  s.relax(ranges);

  if (!s.tables.empty()) {
    text.align_to(4, 0);
    for (const switch_table& table : s.tables) {
      text.set_u32(table.patch, uint32_t(text_base + text.length()));
      for (uint32_t e = table.first; e < table.first + table.count; e++) {
        const table_entry& entry = s.entries[e];
        const uint64_t at = entry.block == no_block ? entry.at : s.labels[entry.block];
        text.u32(uint32_t(text_base + at));
      }
    }
  }
  s.write_constants();
  ends[f] = text.length();
  if (!ranges.empty()) s.place_variables(ranges);
  for (const std::string& t : s.at_declaration) problem_in(f, t);
}

// Once its machine code is written, nothing reads a function's intermediate
// code but its inline sites: the rest goes, so that the whole program's code
// is never held beside the executable's bytes.
void building::release_body(uint32_t f) { c.program.functions[f].body.release_keeping_sites(); }

void building::select_function(uint32_t f) {
  begin_function(f);
  if (!c.program.functions[f].lowered) return;
  const compiler::scratch mark = compiler::mark_scratch();
  {
    placed_function placed = place_function(c.program, f, options.verify);
    select_placed(f, placed);
  }
  compiler::release_scratch(mark);
  release_body(f);
}

namespace {

// Arena indexes going round between the placing threads and the selecting
// one: a queue under a lock, with a word to wait on for news.
struct arena_pool {
  platform::word_lock lock;
  std::deque<uint32_t> free;
  bool closed = false;
  std::atomic<uint32_t> news{0};

  void send(uint32_t a) {
    lock.lock();
    free.push_back(a);
    lock.unlock();
    news.fetch_add(1);
    // One arena serves one placer: waking them all had every other placer
    // switch in and out again for each function.
    platform::wake_one(news);
  }
  void close() {
    lock.lock();
    closed = true;
    lock.unlock();
    news.fetch_add(1);
    platform::wake_all(news);
  }
  // The next free arena; false once closed and empty.
  bool receive(uint32_t& a) {
    for (;;) {
      const uint32_t seen = news.load();
      lock.lock();
      if (!free.empty()) {
        a = free.front();
        free.pop_front();
        lock.unlock();
        return true;
      }
      const bool done = closed;
      lock.unlock();
      if (done) return false;
      platform::wait_on(news, seen);
    }
  }
};

struct parallel_selection {
  explicit parallel_selection(building& build) : b(build) {}
  building& b;
  uint32_t n = 0;
  uint32_t members = 0;
  std::vector<std::unique_ptr<placed_function>> made;
  std::vector<uint32_t> arena_of;
  std::unique_ptr<std::atomic<uint32_t>[]> ready;
  arena_pool pool;
  std::atomic<uint64_t> next{0};
  std::atomic<uint32_t> joined{0};
};

struct member_start {
  parallel_selection* shared;
  uint32_t member;
};

void place_ahead(void* context) {
  const member_start start = *static_cast<member_start*>(context);
  parallel_selection& s = *start.shared;
  compiler::join_crew(start.member);
  s.joined.fetch_add(1);
  uint32_t a = 0;
  while (s.pool.receive(a)) {
    const uint64_t i = s.next.fetch_add(1);
    if (i >= s.n) {
      s.pool.send(a);
      return;
    }
    if (!s.b.c.program.functions[i].lowered) {
      s.pool.send(a);
      continue;
    }
    compiler::take_scratch_from(start.member, a);
    auto placed = std::make_unique<placed_function>(place_function(s.b.c.program, uint32_t(i), s.b.options.verify));
    s.made[i] = std::move(placed);
    s.arena_of[i] = a;
    compiler::take_scratch_from(start.member, start.member);
    s.ready[i].store(1);
    platform::wake_all(s.ready[i]);
  }
}

}  // namespace

void building::select_all(uint32_t n) {
  const uint32_t crew = uint32_t(compiler::crew_size(n, options.threads));
  if (crew == 0 || !compiler::gather_crew(crew, 3 * crew)) {
    for (uint32_t i = 0; i < n; i++) select_function(i);
    return;
  }
  parallel_selection s(*this);
  s.n = n;
  s.made.resize(n);
  s.arena_of.assign(n, 0);
  s.ready = std::make_unique<std::atomic<uint32_t>[]>(n);
  for (uint32_t i = 0; i < n; i++) s.ready[i].store(0);
  for (uint32_t a = crew; a < 3 * crew; a++) s.pool.send(a);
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
      continue;
    }
    begin_function(i);
    if (!c.program.functions[i].lowered) continue;
    while (s.ready[i].load() == 0) platform::wait_on(s.ready[i], 0);
    const compiler::scratch mark = compiler::mark_scratch();
    select_placed(i, *s.made[i]);
    compiler::release_scratch(mark);
    s.made[i].reset();
    release_body(i);
    compiler::crew_arena(s.arena_of[i])->rewind_all();
    s.pool.send(s.arena_of[i]);
  }
  s.pool.close();
  for (platform::thread t : threads) platform::join_thread(t);
  compiler::dismiss_crew();
}

}  // namespace native
