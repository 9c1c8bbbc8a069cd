// The optimizer's driver: the plan of a run (call-graph post order, ranks,
// waiting groups, sole callers and the marks of calls that may be inlined),
// the two phases over the worker crew, the schedule of each level, one pass
// run with its verification, and compaction.
#include "compiler/optimizer/optimizer.h"

#include <algorithm>

#include "compiler/bytecode.h"
#include "compiler/lowerer.h"
#include "compiler/workers.h"

namespace compiler {

using intermediate::code_walk;
using intermediate::op;
using intermediate::scratch_list;
using intermediate::scratch_vector;
using optimizer::pass;

namespace {

constexpr uint32_t unranked = 0xFFFFFFFFu;

constexpr std::string_view pass_names[] = {
#define QUOREL_PASS_NAME(member, name) name,
    QUOREL_PASSES(QUOREL_PASS_NAME)
#undef QUOREL_PASS_NAME
};
static_assert(std::size(pass_names) == optimizer::pass_count);

// The schedules. Level local runs its first half without the inline pass
// while evaluating or checked.
constexpr pass local_first[] = {pass::simplify, pass::control, pass::inline_};
constexpr pass inlined_first[] = {pass::simplify, pass::control, pass::dead,     pass::inline_,
                                  pass::promote,  pass::simplify, pass::control, pass::inline_,
                                  pass::promote,  pass::simplify, pass::control};
constexpr pass second_start[] = {pass::lift, pass::numbering, pass::memory, pass::dead};
constexpr pass second_inlined[] = {pass::promote, pass::simplify};
constexpr pass second_end[] = {pass::loops, pass::numbering, pass::simplify, pass::bits, pass::simplify,
                               pass::control, pass::sink, pass::numbering, pass::dead, pass::hoist};

// Instructions that keep a function from waiting for its caller: what they
// answer depends on the frame or the run they are in.
bool pins_own_code(op kind) {
  return kind == op::frame || kind == op::ready || kind == op::reach || kind == op::same || kind == op::cpu;
}

// Appends the verifier's texts about the body, each as "NAME: after WHAT: ".
void verify_into(const function& f, std::string_view what, std::vector<std::string>& found) {
  for (const std::string& problem : f.body.verify()) {
    std::string text = f.name;
    text += ": after ";
    text += what;
    text += ": ";
    text += problem;
    found.push_back(std::move(text));
  }
}

}  // namespace

namespace optimizer {

std::string_view pass_name(uint32_t number) { return number < pass_count ? pass_names[number] : "a pass"; }

std::vector<uint64_t> call_writes(const lowerer& lw, uint32_t function) {
  const intermediate::code& body = lw.program.functions[function].body;
  auto is_call = [](op kind) {
    return kind == op::call || kind == op::call_trait || kind == op::call_value || kind == op::call_c;
  };
  // The list ends at the last call: the instructions past it read as 0, as
  // do those a pass adds. A body's records are many more than its calls.
  uint32_t last = 0;
  for (uint32_t i = static_cast<uint32_t>(body.insts.size()); i-- > 1;) {
    if (is_call(body.insts[i].kind)) {
      last = i;
      break;
    }
  }
  if (last == 0) return {};
  std::vector<uint64_t> writes(size_t(last) + 1, 0);
  for (uint32_t i = 1; i <= last; ++i)
    if (is_call(body.insts[i].kind)) writes[i] = result_write(lw.program, body.insts[i]);
  return writes;
}

optimizing::optimizing()
    : order(scratch_list<uint32_t>()),
      ranks(scratch_list<uint32_t>()),
      callee_starts(scratch_list<uint32_t>()),
      callees(scratch_list<uint32_t>()),
      sites(scratch_list<uint32_t>()),
      starts(scratch_list<uint32_t>()),
      waiters(scratch_list<uint32_t>()),
      versioned(scratch_list<uint8_t>()) {}

}  // namespace optimizer

bool lowerer::inlines_marked() const { return !options.evaluating && !options.checks; }

// Only for the native back end, where a call in tail position already
// leaves no frame behind; the machine's traces and step counts stay as the
// source has them. Checked code is optimized at level 1.
bool lowerer::accumulates() const {
  return options.level >= optimizer::level_inlined && !options.checks && !options.evaluating &&
         checker.backend() == "native";
}

bool lowerer::copies_marked() const {
  if (!inlines_marked()) return false;
  for (const function& f : program.functions)
    if (f.inline_ && f.lowered) return true;
  return false;
}

// Instructions below which a program is optimized on the calling thread
// alone.
constexpr uint64_t optimized_apart = 4096;

// Unused room a table of a body waiting for its caller keeps: less than a
// page would hardly lower what the heap holds, and is not worth a copy.
constexpr size_t kept_room = 4096;

// ---- The entry ----

void lowerer::optimize() { optimize(optimizer::built_passes); }

void lowerer::optimize(const optimizer::pass_table& table) {
  if (options.level == optimizer::level_none && !copies_marked()) return;
  scratch mark = mark_scratch();
  {
    optimizer::optimizing plan = plan_optimizing();
    const uint32_t n = plan.count();
    std::vector<std::vector<std::string>> found(n);
    // A small program is optimized sooner than a crew starts.
    uint64_t size = 0;
    for (const function& f : program.functions) size += f.body.instruction_count();
    const uint64_t threads = threads_worth(options.threads, size, optimized_apart);
    share_out_ordered(n, threads, waiting_groups{plan.starts, plan.waiters}, [&](uint64_t p) {
      optimize_at(plan, static_cast<uint32_t>(p), found[p], table);
    });

    std::vector<uint32_t> left = left_unfinished();
    std::vector<std::vector<std::string>> later(left.size());
    scratch_vector<uint32_t> none_wait = scratch_list<uint32_t>(left.size() + 1, 0);
    share_out_ordered(left.size(), threads, waiting_groups{none_wait, {}}, [&](uint64_t i) {
      finish_unfinished(left[i], plan.ranks, later[i], table);
    });

    for (const std::vector<std::string>& texts : found) problems.insert(problems.end(), texts.begin(), texts.end());
    for (const std::vector<std::string>& texts : later) problems.insert(problems.end(), texts.begin(), texts.end());

    // Processor versions of the functions that ask about the processor are
    // made for the native back end only, in plan order, before the stores
    // are merged; `run` has none.
    if (versions_made()) {
      for (uint32_t p = 0; p < n; ++p) {
        const uint32_t f = plan.order[p];
        make_version(f, plan.ranks, 2 * p + 3, table);
        program.functions[f].unoptimized.reset();
      }
    }
  }
  merge_all();
  release_scratch(mark);
}

// ---- The plan ----

optimizer::optimizing lowerer::plan_optimizing() {
  optimizer::optimizing plan;
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  plan.ranks.assign(n, unranked);
  scratch_vector<uint8_t> visited = scratch_list<uint8_t>(n, 0);
  // A function an earlier run optimized is called, never copied: no call
  // of it is marked below, so its facts are asked only for its processor
  // version, and worked out then.
  for (uint32_t f = 0; f < n; ++f) {
    if (!program.functions[f].optimized) continue;
    visited[f] = 1;
    plan.ranks[f] = 0;
  }

  // The calls of every body to plan, walked on the crew: per call its callee
  // and its instruction, then per callback or safepoint its function and 0.
  // Whether a body asks about the processor is found on the same walk.
  const bool versions = versions_made();
  scratch_vector<uint8_t> asks = scratch_list<uint8_t>(versions ? n : 0, 0);
  const body_lists calls = gather_bodies([&](uint32_t id, std::vector<uint32_t>& into) {
    const compiler::function& f = program.functions[id];
    if (visited[id] || !f.lowered) return;
    f.body.each_reference([&](uint32_t at, op kind, uint32_t aux) {
      if (kind == op::call) {
        into.push_back(aux);
        into.push_back(at);
      } else if (kind == op::callback || kind == op::safepoint) {
        into.push_back(aux);
        into.push_back(0);
      }
    });
    if (versions) asks[id] = f.body.asks_processor() ? 1 : 0;
  });

  // Depth first over calls and named functions, without recursion: a
  // function is placed once every callee it walked into is placed, so a
  // callee still on the stack (recursion) comes after its caller.
  scratch_vector<optimizer::calling> frames = scratch_list<optimizer::calling>();
  scratch_vector<uint32_t> buffer = scratch_list<uint32_t>();
  // Beside `buffer`, as `plan.sites` is beside `plan.callees`, so the calls
  // are marked below without walking every body again.
  scratch_vector<uint32_t> sites = scratch_list<uint32_t>();
  plan.callee_starts.push_back(0);
  for (uint32_t root = 0; root < n; ++root) {
    if (visited[root] || !program.functions[root].lowered) continue;
    walk_into(root, calls, visited, frames, buffer, sites);
    while (!frames.empty()) {
      optimizer::calling& top = frames.back();
      if (top.next < top.end) {
        uint32_t c = buffer[top.next++];
        if (c < n && !visited[c] && program.functions[c].lowered) walk_into(c, calls, visited, frames, buffer, sites);
        continue;
      }
      const auto begin = static_cast<std::ptrdiff_t>(top.begin), end = static_cast<std::ptrdiff_t>(top.end);
      plan.callees.insert(plan.callees.end(), buffer.begin() + begin, buffer.begin() + end);
      plan.sites.insert(plan.sites.end(), sites.begin() + begin, sites.begin() + end);
      plan.callee_starts.push_back(static_cast<uint32_t>(plan.callees.size()));
      plan.ranks[top.function] = 2 * static_cast<uint32_t>(plan.order.size()) + 2;
      plan.order.push_back(top.function);
      buffer.resize(top.begin);
      sites.resize(top.begin);
      frames.pop_back();
    }
  }

  // Waiting groups: position p waits for every earlier position among its
  // callees, each once. Counted first, then put, in the order the pairs come.
  const uint32_t count = plan.count();
  scratch_vector<uint32_t> stamp = scratch_list<uint32_t>(count, unranked);
  auto each_pair = [&](auto&& take) {
    std::fill(stamp.begin(), stamp.end(), unranked);
    for (uint32_t p = 0; p < count; ++p)
      for (uint32_t at = plan.callee_starts[p]; at < plan.callee_starts[p + 1]; ++at) {
        uint32_t c = plan.callees[at];
        uint32_t r = c < n ? plan.ranks[c] : unranked;
        if (r == 0 || r == unranked) continue;
        uint32_t q = (r - 2) / 2;
        if (q >= p || stamp[q] == p) continue;
        stamp[q] = p;
        take(q, p);
      }
  };
  plan.starts.assign(size_t(count) + 1, 0);
  each_pair([&](uint32_t q, uint32_t) { ++plan.starts[q + 1]; });
  for (uint32_t q = 0; q < count; ++q) plan.starts[q + 1] += plan.starts[q];
  plan.waiters.assign(plan.starts[count], 0);
  {
    scratch_vector<uint32_t> cursor(plan.starts.begin(), plan.starts.end() - 1, scratch_allocator<uint32_t>());
    each_pair([&](uint32_t q, uint32_t p) { plan.waiters[cursor[q]++] = p; });
  }

  if (options.level >= optimizer::level_inlined) find_sole_calls(plan, calls);
  if (versions) mark_versioned(plan, asks);

  // A call may be inlined exactly when its callee is planned before its
  // caller in this run: the caller waits for it.
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t f = plan.order[p];
    intermediate::code& body = program.functions[f].body;
    // Only the inliner reads the marks, and it reads only the bodies that
    // call a marked callee: a packed body that calls none waits as it is.
    if (body.is_packed()) {
      if (!calls_marked(plan, p)) continue;
      body.unpack();
    }
    for (uint32_t at = plan.callee_starts[p]; at < plan.callee_starts[p + 1]; ++at) {
      if (plan.sites[at] == 0) continue;
      intermediate::inst& i = body.insts[plan.sites[at]];
      uint32_t r = i.aux < n ? plan.ranks[i.aux] : unranked;
      i.imm = r != 0 && r != unranked && r < plan.ranks[f] ? 1 : 0;
    }
  }
  return plan;
}

// A version is made only for a body that, once optimized, asks about the
// processor or calls a function with a version: that is, one whose body
// asks, or that calls or names a function that may get a version, since
// what it comes to hold after optimizing it takes from those. Only these
// keep their bodies as they were before optimizing, for the version to
// start from; a copy of every body would be held through the whole run.
// Callees come before their callers, so one pass in plan order settles
// every position; a function an earlier run optimized has its version,
// or none, already.
void lowerer::mark_versioned(optimizer::optimizing& plan, std::span<const uint8_t> asks) const {
  const uint32_t count = plan.count();
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  plan.versioned.assign(count, 0);
  for (uint32_t p = 0; p < count; ++p) {
    uint8_t& may = plan.versioned[p];
    if (asks[plan.order[p]] != 0) may = 1;
    for (uint32_t at = plan.callee_starts[p]; at < plan.callee_starts[p + 1] && may == 0; ++at) {
      const uint32_t c = plan.callees[at];
      if (c < n && plan.ranks[c] == 0 && program.functions[c].version != 0) may = 1;
    }
  }
  for (uint32_t q = 0; q < count; ++q) {
    if (plan.versioned[q] == 0) continue;
    for (uint32_t at = plan.starts[q]; at < plan.starts[q + 1]; ++at) plan.versioned[plan.waiters[at]] = 1;
  }
}

void lowerer::walk_into(uint32_t function, const body_lists& calls, scratch_vector<uint8_t>& visited,
                        scratch_vector<optimizer::calling>& frames, scratch_vector<uint32_t>& buffer,
                        scratch_vector<uint32_t>& sites) {
  visited[function] = 1;
  const uint64_t begin = buffer.size();
  const std::span<const uint32_t> found = calls.of(function);
  for (size_t k = 0; k < found.size(); k += 2) {
    if (found[k + 1] == 0) continue;
    buffer.push_back(found[k]);
    sites.push_back(found[k + 1]);
  }
  const compiler::function& f = program.functions[function];
  buffer.insert(buffer.end(), f.named.begin(), f.named.end());
  sites.resize(buffer.size());
  frames.push_back(optimizer::calling{function, begin, buffer.size(), begin});
}

void lowerer::find_sole_calls(const optimizer::optimizing& plan, const body_lists& calls_of) {
  scratch mark = mark_scratch();
  {
    const uint32_t n = static_cast<uint32_t>(program.functions.size());
    scratch_vector<uint32_t> calls = scratch_list<uint32_t>(n, 0);
    scratch_vector<uint32_t> caller = scratch_list<uint32_t>(n, unranked);
    scratch_vector<uint8_t> pinned = scratch_list<uint8_t>(n, 0);
    for (uint32_t f : plan.order) {
      const std::span<const uint32_t> found = calls_of.of(f);
      for (size_t k = 0; k < found.size(); k += 2) {
        const uint32_t callee = found[k];
        if (callee >= n) continue;
        if (found[k + 1] != 0) {
          ++calls[callee];
          caller[callee] = f;
        } else {
          pinned[callee] = 1;
        }
      }
    }
    for (const compiler::vtable& v : program.vtables)
      for (uint32_t slot : v.functions)
        if (slot < n) pinned[slot] = 1;
    for (uint32_t root : {program.main, program.init, dispatch})
      if (root < n) pinned[root] = 1;
    // A caller marked `inline` is copied into each of its own callers, and
    // its callee with it: it is no sole caller.
    for (uint32_t f : plan.order) {
      function& fn = program.functions[f];
      fn.inlining.sole = 0;
      if (calls[f] == 1 && caller[f] != f && !pinned[f] && !fn.taken && !fn.callback &&
          !program.functions[caller[f]].inline_)
        fn.inlining.sole = caller[f] + 1;
    }
  }
  release_scratch(mark);
}

// The facts and the block order of a finished function, ready for the
// callers that wait for it.
void lowerer::ready_to_inline(uint32_t function) {
  if (options.level < optimizer::level_inlined && !program.functions[function].inline_) return;
  program.functions[function].body.unpack();
  scratch mark = mark_scratch();
  if (inline_facts(function).fits) order_blocks(function);
  release_scratch(mark);
}

// ---- Phase one ----

bool lowerer::calls_marked(const optimizer::optimizing& plan, uint32_t position) const {
  if (!inlines_marked()) return false;
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  for (uint32_t at = plan.callee_starts[position]; at < plan.callee_starts[position + 1]; ++at) {
    const uint32_t g = plan.callees[at];
    if (plan.sites[at] != 0 && g < n && program.functions[g].inline_) return true;
  }
  return false;
}

void lowerer::optimize_at(const optimizer::optimizing& plan, uint32_t position, std::vector<std::string>& found,
                          const optimizer::pass_table& table) {
  const uint32_t f = plan.order[position];
  // A version starts from the body as it was before optimizing.
  if (versions_made() && plan.versioned[position] != 0) {
    compiler::function& fn = program.functions[f];
    fn.unoptimized = std::make_unique<intermediate::code>();
    fn.body.duplicate(*fn.unoptimized);
  }
  // Level 0 only copies the callees marked `inline` into their callers: a
  // body that calls none of them is left as it is, unwalked.
  const bool untouched = options.level == optimizer::level_none && &table == &optimizer::built_passes &&
                         !calls_marked(plan, position);
  if (!untouched) optimize_function(f, plan.ranks, 2 * position + 2, found, table);
  program.functions[f].optimized = true;
  ready_to_inline(f);
}

void lowerer::optimize_function(uint32_t function, std::span<const uint32_t> ranks, uint32_t rank,
                                std::vector<std::string>& found, const optimizer::pass_table& table) {
  optimizer::passes state(table, ranks, rank, found);
  program.functions[function].body.unpack();
  if (options.level == optimizer::level_none) {
    sweep(function, state, pass::inline_);
    if (state.changes != 0) compact_function(function, state);
    return;
  }
  if (options.level == optimizer::level_local) {
    for (pass p : local_first)
      if (p != pass::inline_ || inlines_marked()) sweep(function, state, p);
  } else {
    for (pass p : inlined_first) sweep(function, state, p);
    if (awaits_caller(function)) {
      program.functions[function].unfinished = true;
      // It waits for the whole first phase, as most bodies do: the room its
      // tables grew into meanwhile goes back for the bodies after it.
      program.functions[function].body.fit(kept_room);
      return;
    }
  }
  finish_function(function, state);
}

bool lowerer::awaits_caller(uint32_t function) const {
  const compiler::function& f = program.functions[function];
  if (f.inlining.sole == 0 || f.closure || f.evaluation != 0) return false;
  uint32_t size = 0;
  for (code_walk w = code_walk::over(f.body); w.more(); w.next()) {
    if (pins_own_code(f.body.insts[w.at].kind)) return false;
    if (++size > optimizer::deferred_size) return false;
  }
  return true;
}

void lowerer::finish_function(uint32_t function, optimizer::passes& state) {
  for (pass p : second_start) sweep(function, state, p);
  if (options.level >= optimizer::level_inlined)
    for (pass p : second_inlined) sweep(function, state, p);
  if (accumulates()) sweep(function, state, pass::accumulate);
  for (pass p : second_end) sweep(function, state, p);
  compact_function(function, state);
  // The body is final but for merged stores: the room its tables grew into
  // while callees were copied in goes back for the functions still to come.
  program.functions[function].body.fit();
}

void lowerer::sweep(uint32_t function, optimizer::passes& state, pass which) {
  const uint32_t k = static_cast<uint32_t>(which);
  if (state.clean[k] == state.changes) return;
  scratch mark = mark_scratch();
  state.settled = false;
  const bool changed = state.table->run[k](*this, function, state);
  if (changed && options.verify) verify_into(program.functions[function], optimizer::pass_name(k), *state.found);
  release_scratch(mark);
  if (changed) ++state.changes;
  if (!changed || state.settled) state.clean[k] = state.changes;
}

void lowerer::compact_function(uint32_t function, optimizer::passes& state) {
  if (state.compacted == state.changes) return;
  state.compacted = state.changes;
  scratch mark = mark_scratch();
  compiler::function& f = program.functions[function];
  f.body.compact();
  if (options.verify) verify_into(f, "compacting", *state.found);
  release_scratch(mark);
}

// ---- Phase two ----

std::vector<uint32_t> lowerer::left_unfinished() {
  std::vector<uint32_t> left;
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  bool any = false;
  for (const function& f : program.functions) any = any || f.unfinished;
  if (!any) return left;
  // Nothing is dropped when every function is kept or while evaluating, so
  // a function its caller inlined is listed and run too: it is finished
  // like the others.
  if (options.everything || options.evaluating) {
    for (uint32_t f = 0; f < n; ++f)
      if (program.functions[f].unfinished) left.push_back(f);
    return left;
  }
  scratch mark = mark_scratch();
  {
    worklist reached(n, own_arena());
    reach_functions(reached);
    for (uint32_t f = 0; f < n; ++f)
      if (program.functions[f].unfinished && reached.has(f)) left.push_back(f);
  }
  release_scratch(mark);
  return left;
}

void lowerer::finish_unfinished(uint32_t function, std::span<const uint32_t> ranks, std::vector<std::string>& found,
                                const optimizer::pass_table& table) {
  optimizer::passes state(table, ranks, 0, found);
  finish_function(function, state);
  compiler::function& f = program.functions[function];
  f.unfinished = false;
  const uint32_t sole = f.inlining.sole;
  f.inlining = optimizer::inline_facts{};
  f.inlining.sole = sole;
  f.order.clear();
  // No pass of the second phase inlines, and the callers of this run are
  // done: only a processor version made after may still copy the body in,
  // and that asks on the calling thread, the body as it is now.
  f.inlining.later = true;
}

// Runs once the schedule is done, over the crew, each body on its own;
// the problems are told in function order. Only code made for the native
// back end has vector stores.
void lowerer::merge_stores_of(uint32_t function, std::vector<std::string>& found) {
  compiler::function& f = program.functions[function];
  f.merges_later = false;
  if (f.body.merge_stores()) {
    f.body.compact();
    if (options.verify) verify_into(f, "merging stores", found);
  }
}

void lowerer::merge_all() {
  std::vector<uint32_t> merged;
  uint64_t size = 0;
  for (uint32_t f = 0; f < program.functions.size(); ++f) {
    const function& fn = program.functions[f];
    if (!fn.optimized || !fn.body.vectors) continue;
    // A packed body is merged when selection reads it back: it is left as
    // it is until then, so the merge finds what it would find now.
    if (fn.body.is_packed()) {
      program.functions[f].merges_later = true;
      continue;
    }
    merged.push_back(f);
    size += fn.body.instruction_count();
  }
  std::vector<std::vector<std::string>> found(merged.size());
  share_out(merged.size(), threads_worth(options.threads, size, optimized_apart), [&](uint64_t k) {
    scratch mark = mark_scratch();
    merge_stores_of(merged[k], found[k]);
    release_scratch(mark);
  });
  for (const std::vector<std::string>& texts : found) problems.insert(problems.end(), texts.begin(), texts.end());
}

}  // namespace compiler
