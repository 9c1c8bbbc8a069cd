#include "analyzer/reading.h"

#include <algorithm>
#include <atomic>

#include "analyzer/builtin.h"
#include "analyzer/lexer.h"
#include "analyzer/parser/parser.h"
#include "compiler/workers.h"
#include "platform/platform.h"

namespace analyzer {

namespace {

// Lexes one file into its tree, with notes going to the listener.
void lex_heard(const source& text, syntax& tree, names& interner, uint32_t file, listener& heard) {
  std::vector<note> scratch;
  lexer lex = lexer::new_(text, interner, file, scratch);
  lex.sink.heard = heard.noted;
  lex.sink.limit = reading_note_limit;
  lex.tokenize_all(tree);
}

// What the threads of one wave share.
struct wave {
  std::vector<source>& sources;
  std::vector<syntax>& trees;
  std::vector<uint32_t>& roots;
  names& program;
  listener& heard;
  uint32_t end;
  std::atomic<uint32_t> next;
  platform::word_lock order_lock;
  uint64_t order;               // the next file whose names may be merged; under `order_lock`
  std::atomic<uint32_t> turn{0};  // bumped after every merge; waited on by address
  std::atomic<uint32_t> sleepers{0};  // threads asleep on `turn`
};

// One reading thread's own interner and scratch arrays.
struct reader {
  names own = names::new_();
  std::vector<uint64_t> stamps;
  std::vector<uint32_t> mapping;
  std::vector<uint32_t> used;
};

// Waits until `turn` moves on from `seen`: a short spin first, since the
// file before is usually about to be merged, then a sleep on the word.
void wait_turn(wave& w, uint32_t seen) {
  for (int spin = 0; spin < 200; spin++) {
    if (w.turn.load(std::memory_order_acquire) != seen) return;
    __builtin_ia32_pause();
  }
  w.sleepers.fetch_add(1, std::memory_order_seq_cst);
  platform::wait_on(w.turn, seen);
  w.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// Merges the names of one file into the program's interner, in file order.
void join_names(wave& w, reader& r, uint32_t file) {
  w.order_lock.lock();
  while (w.order != file) {
    uint32_t seen = w.turn.load(std::memory_order_acquire);
    w.order_lock.unlock();
    wait_turn(w, seen);
    w.order_lock.lock();
  }
  for (uint32_t id : r.used) r.mapping[id] = w.program.intern(r.own.text(id));
  w.order = uint64_t(file) + 1;
  w.turn.fetch_add(1, std::memory_order_seq_cst);
  // A thread that sleeps on the word counted itself first, so no wake-up
  // is lost when nobody is counted.
  if (w.sleepers.load(std::memory_order_seq_cst) != 0) platform::wake_all(w.turn);
  w.order_lock.unlock();
}

void work(wave& w) {
  reader r;
  for (;;) {
    uint32_t file = w.next.fetch_add(1, std::memory_order_relaxed);
    if (file >= w.end) break;
    syntax& tree = w.trees[file];
    lex_heard(w.sources[file], tree, r.own, file, w.heard);
    w.roots[file] = parse_heard(tree, r.own, file, w.heard);
    // The private ids of the file, each once, in the order of first use.
    r.stamps.resize(r.own.count(), 0);
    r.mapping.resize(r.own.count(), 0);
    r.used.clear();
    const uint64_t stamp = uint64_t(file) + 1;
    for (uint32_t i = 0, n = static_cast<uint32_t>(tree.token_names.length()); i < n; i++) {
      uint32_t id = tree.token_names[i];
      if (r.stamps[id] != stamp) {
        r.stamps[id] = stamp;
        r.used.push_back(id);
      }
    }
    join_names(w, r, file);
    tree.rename(r.mapping);
    if (w.heard.read) w.heard.read(file);
  }
}

void work_on_thread(void* arg) { work(*static_cast<wave*>(arg)); }

}  // namespace

uint32_t extra_threads(uint32_t files, uint32_t threads) {
  if (files < 2 || threads < 2) return 0;
  return std::min(files - 1, threads - 1);
}

void load_texts(std::vector<source>& sources, std::span<const std::string_view> paths, std::span<const uint64_t> cuts,
                uint32_t start, uint32_t end, uint32_t threads) {
  if (end <= start) return;
  compiler::share_out(end - start, threads, [&](uint64_t k) {
    uint64_t i = start + k;
    std::string_view path = paths[i];
    if (is_builtin(path)) {
      sources[i] = source::from(path, builtin_text());
    } else {
      sources[i] = source::open(path, k < cuts.size() ? cuts[k] : 0);
    }
  });
}

uint32_t parse_heard(syntax& tree, const names& interner, uint32_t file, listener& heard) {
  std::vector<note> scratch;
  parser p = parser::new_(tree, interner, file, scratch);
  p.sink.heard = heard.noted;
  p.sink.limit = reading_note_limit;
  return p.parse();
}

void read_files(std::vector<source>& sources, std::vector<syntax>& trees, std::vector<uint32_t>& roots,
                names& program, uint32_t threads, listener& heard, uint32_t start, uint32_t end) {
  if (end <= start) return;
  if (roots.size() < end) roots.resize(end, 0);
  uint32_t extra = extra_threads(end - start, threads);
  if (extra == 0) {
    for (uint32_t file = start; file < end; file++) {
      lex_heard(sources[file], trees[file], program, file, heard);
      roots[file] = parse_heard(trees[file], program, file, heard);
      if (heard.read) heard.read(file);
    }
    return;
  }
  wave w{sources, trees, roots, program, heard, end, {start}, {}, start, {0}, {0}};
  std::vector<platform::thread> started;
  for (uint32_t i = 0; i < extra; i++) {
    std::optional<platform::thread> t = platform::start_thread(work_on_thread, &w);
    if (!t) break;  // the wave completes on the threads that exist
    started.push_back(*t);
  }
  work(w);
  for (platform::thread t : started) platform::join_thread(t);
}

}  // namespace analyzer
