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

// A file whose names wait to be merged: its distinct names in the order of
// their first tokens, and the program ids they get.
struct waiting_file {
  std::string bytes;          // the texts of the names, one after another
  std::vector<uint32_t> ends;  // where each text ends in `bytes`
  std::vector<uint32_t> ids;   // the program's ids, once merged
  bool ready = false;          // parsed and waiting; under `order_lock`
};

// What the threads of one wave share.
struct wave {
  std::vector<source>& sources;
  std::vector<syntax>& trees;
  std::vector<uint32_t>& roots;
  names& program;
  listener& heard;
  uint32_t start;
  uint32_t end;
  std::vector<waiting_file> waiting;  // per file of the wave
  std::atomic<uint32_t> next{0};
  platform::word_lock order_lock;
  std::atomic<uint64_t> order{0};     // the next file to merge; written under `order_lock`
  std::atomic<uint32_t> turn{0};      // bumped after every merge; waited on by address
  std::atomic<uint32_t> sleepers{0};  // threads asleep on `turn`
};

// How far a thread may run ahead of the merge: a thread that stalls holds
// up the merge of the files after its own, and this many files at most
// wait behind it.
constexpr uint64_t run_ahead = 64;

// One reading thread's own interner and scratch arrays.
struct reader {
  names own = names::new_();
  std::vector<uint64_t> stamps;
  std::vector<uint32_t> mapping;
  std::vector<uint32_t> used;
};

// Waits until `turn` moves on from `seen`: a short spin first, then a sleep
// on the word.
void wait_turn(wave& w, uint32_t seen) {
  for (int spin = 0; spin < 200; spin++) {
    if (w.turn.load(std::memory_order_acquire) != seen) return;
    __builtin_ia32_pause();
  }
  w.sleepers.fetch_add(1, std::memory_order_seq_cst);
  platform::wait_on(w.turn, seen);
  w.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// Waits while the file lies too far beyond the merge.
void keep_pace(wave& w, uint32_t file) {
  for (;;) {
    uint32_t seen = w.turn.load(std::memory_order_acquire);
    if (file - w.order.load(std::memory_order_acquire) < run_ahead) return;
    wait_turn(w, seen);
  }
}

// Hands a parsed file over to the merge, then merges, strictly in file
// order, every file from the next one to merge on that is waiting: the
// names of each enter the program's interner in the order of its first
// tokens. The trees of the merged files are renamed outside the lock.
void join_names(wave& w, uint32_t file) {
  w.order_lock.lock();
  w.waiting[file - w.start].ready = true;
  const uint64_t first = w.order.load(std::memory_order_relaxed);
  uint64_t at = first;
  while (at < w.end && w.waiting[at - w.start].ready) {
    waiting_file& f = w.waiting[at - w.start];
    f.ids.resize(f.ends.size());
    uint32_t begin = 0;
    for (size_t k = 0; k < f.ends.size(); k++) {
      f.ids[k] = w.program.intern(std::string_view(f.bytes).substr(begin, f.ends[k] - begin));
      begin = f.ends[k];
    }
    at++;
  }
  if (at != first) {
    w.order.store(at, std::memory_order_release);
    w.turn.fetch_add(1, std::memory_order_seq_cst);
    // A thread that sleeps on the word counted itself first, so no wake-up
    // is lost when nobody is counted.
    if (w.sleepers.load(std::memory_order_seq_cst) != 0) platform::wake_all(w.turn);
  }
  w.order_lock.unlock();
  for (uint64_t merged = first; merged < at; merged++) {
    waiting_file& f = w.waiting[merged - w.start];
    w.trees[merged].rename(f.ids);
    f = waiting_file{};
    if (w.heard.read) w.heard.read(static_cast<uint32_t>(merged));
  }
}

void work(wave& w) {
  reader r;
  for (;;) {
    uint32_t file = w.next.fetch_add(1, std::memory_order_relaxed);
    if (file >= w.end) break;
    keep_pace(w, file);
    syntax& tree = w.trees[file];
    lex_heard(w.sources[file], tree, r.own, file, w.heard);
    w.roots[file] = parse_heard(tree, r.own, file, w.heard);
    // The private ids of the file, each once, in the order of first use.
    r.stamps.resize(r.own.count(), 0);
    r.mapping.resize(r.own.count(), 0);
    r.used.clear();
    const uint64_t stamp = uint64_t(file) + 1;
    // Id 0 (the tokens that name nothing) comes first and stays 0; only the
    // other ids are stored with the tokens.
    r.stamps[0] = stamp;
    r.used.push_back(0);
    for (uint32_t id : tree.token_names.stored()) {
      if (r.stamps[id] != stamp) {
        r.stamps[id] = stamp;
        r.used.push_back(id);
      }
    }
    // The tree now names each of its names by its place in that order, and
    // the texts go with the file to the merge.
    waiting_file& f = w.waiting[file - w.start];
    for (uint32_t k = 0; k < r.used.size(); k++) {
      r.mapping[r.used[k]] = k;
      f.bytes.append(r.own.text(r.used[k]));
      f.ends.push_back(static_cast<uint32_t>(f.bytes.size()));
    }
    tree.rename(r.mapping);
    join_names(w, file);
  }
}

void work_on_thread(void* arg) { work(*static_cast<wave*>(arg)); }

}  // namespace

uint32_t extra_threads(uint32_t files, uint32_t threads) {
  if (files < 2 || threads < 2) return 0;
  return std::min(files - 1, threads - 1);
}

void load_texts(std::vector<source>& sources, const file_list& paths, std::span<const uint64_t> cuts,
                uint32_t start, uint32_t end, uint32_t threads) {
  if (end <= start) return;
  compiler::share_out(end - start, threads, [&](uint64_t k) {
    uint64_t i = start + k;
    const std::string& path = paths[i];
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
  wave w{sources, trees,        roots, program, heard, start, end, std::vector<waiting_file>(end - start),
         {start}, {},           {start}, {0},   {0}};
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
