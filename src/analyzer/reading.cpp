#include "analyzer/reading.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "analyzer/builtin.h"
#include "analyzer/lexer.h"
#include "analyzer/parser/parser.h"
#include "compiler/workers.h"
#include "platform/platform.h"

namespace analyzer {

namespace {

// Makes the source of file `i` of a wave that starts at `start`; a reading
// thread gives the scratch string it reads files into.
void load_text(std::vector<source>& sources, const texts_from& from, uint32_t start, uint64_t i,
               std::string* scratch = nullptr) {
  const std::string& path = from.paths[i];
  const uint64_t k = i - start;
  if (is_builtin(path)) {
    sources[i] = source::from(path, builtin_text());
  } else {
    sources[i] = source::open(path, k < from.cuts.size() ? from.cuts[k] : 0, scratch);
  }
}

// Lexes one file into its tree, with notes going to the listener. The
// tokens hold what the parser needs: the text is read again only for
// literals and notes, so its pages can be let go of once it is lexed.
void lex_heard(const source& text, syntax& tree, names& interner, uint32_t file, listener& heard) {
  std::vector<note> scratch;
  lexer lex = lexer::new_(text, interner, file, scratch);
  lex.sink.heard = heard.noted;
  lex.sink.limit = reading_note_limit;
  lex.tokenize_all(tree);
}

// The mapped bytes a reading thread keeps of the texts it has lexed before
// it lets go of them. Letting go interrupts every other reading thread, so
// it is done for many texts at once, and for the last ones once the
// threads are done.
constexpr u64 held_most = u64(8) << 20;

// A file lexed with an interner of its own, whose names wait to be merged.
// That interner holds the fixed names and then the file's own names in the
// order the lexer met them, which is the order they would have entered the
// program's interner had the file been lexed into it. Each lies on cache
// lines of its own, since the interner is written at every new name while
// the threads beside it lex the next files.
struct alignas(64) waiting_file {
  names own;
  std::vector<u64> hashes;     // of the file's own names, the fixed ones left out
  std::vector<uint32_t> ids;   // the program's id of every id of `own`, once merged
  std::atomic<bool> ready{false};  // parsed, waiting for the merge
  bool held = false;  // its text's pages are let go of once the wave's threads are done
};

// What the threads of one wave share.
struct wave {
  std::vector<source>& sources;
  std::vector<syntax>& trees;
  std::vector<uint32_t>& roots;
  names& program;
  listener& heard;
  const texts_from* load;
  uint32_t start;
  uint32_t end;
  std::unique_ptr<waiting_file[]> waiting;  // per file of the wave
  std::atomic<uint32_t> next{0};
  platform::word_lock order_lock;     // held by the thread merging
  std::atomic<uint64_t> order{0};     // the next file to merge; written under `order_lock`
  std::atomic<uint64_t> renamed{0};   // the next merged file for a thread to rename
  std::atomic<uint32_t> turn{0};      // bumped after every merge; waited on by address
  std::atomic<uint32_t> sleepers{0};  // threads asleep on `turn`
};

// How far a thread may run ahead of the merge: a thread that stalls holds
// up the merge of the files after its own, and this many files at most
// wait behind it.
constexpr uint64_t run_ahead = 64;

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

// Interns a file's own names into the program's, in their order; the index
// slots of names a few ahead are fetched while one is interned.
void merge_file(names& program, waiting_file& f) {
  constexpr uint32_t fixed = names::fixed_count;
  constexpr size_t ahead = 8;
  const uint32_t count = f.own.count();
  f.ids.resize(count);
  for (uint32_t id = 0; id < fixed; id++) f.ids[id] = id;
  const u64* hashes = f.hashes.data();
  const size_t own = count - fixed;
  for (size_t k = 0; k < own && k < ahead; k++) program.prefetch(hashes[k]);
  for (size_t k = 0; k < own; k++) {
    if (k + ahead < own) program.prefetch(hashes[k + ahead]);
    f.ids[fixed + k] = program.intern(f.own.text(static_cast<uint32_t>(fixed + k)), hashes[k]);
  }
}

// Renames the trees of merged files that no other thread has taken, each to
// the program's ids of its names; a thread with a tree to rename takes it
// before it reads another file, so the renaming is shared out too.
void rename_merged(wave& w) {
  reading_times* times = w.heard.times;
  for (;;) {
    uint64_t next = w.renamed.load(std::memory_order_relaxed);
    if (next >= w.order.load(std::memory_order_acquire)) return;
    if (!w.renamed.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) continue;
    const uint64_t began = times ? platform::now_ns() : 0;
    waiting_file& f = w.waiting[next - w.start];
    w.trees[next].rename(f.ids);
    f.own = names{};
    f.hashes = {};
    f.ids = {};
    if (w.heard.read) w.heard.read(static_cast<uint32_t>(next));
    if (times) times->rename_ns.fetch_add(platform::now_ns() - began, std::memory_order_relaxed);
  }
}

// Hands a parsed file over to the merge, then merges, strictly in file
// order, every file from the next one to merge on that is waiting. A
// thread that finds the merge taken leaves its file to the thread merging,
// which looks again for files that became ready once it lets go. The trees
// of the merged files are renamed outside the lock.
void join_names(wave& w, uint32_t file) {
  reading_times* times = w.heard.times;
  w.waiting[file - w.start].ready.store(true, std::memory_order_seq_cst);
  for (;;) {
    // Paired with the fence after unlocking: either this thread takes the
    // lock, or the thread letting go of it sees this file ready.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t first = w.order.load(std::memory_order_acquire);
    if (first >= w.end || !w.waiting[first - w.start].ready.load(std::memory_order_seq_cst)) return;
    if (!w.order_lock.try_lock()) return;
    const uint64_t began = times ? platform::now_ns() : 0;
    uint64_t at = w.order.load(std::memory_order_relaxed);
    const uint64_t from = at;
    uint64_t merged_names = 0;
    while (at < w.end && w.waiting[at - w.start].ready.load(std::memory_order_acquire)) {
      waiting_file& f = w.waiting[at - w.start];
      merge_file(w.program, f);
      merged_names += f.own.count() - names::fixed_count;
      at++;
    }
    if (at != from) {
      w.order.store(at, std::memory_order_release);
      w.turn.fetch_add(1, std::memory_order_seq_cst);
      // A thread that sleeps on the word counted itself first, so no wake-up
      // is lost when nobody is counted.
      if (w.sleepers.load(std::memory_order_seq_cst) != 0) platform::wake_all(w.turn);
    }
    w.order_lock.unlock();
    if (times) {
      times->merge_ns.fetch_add(platform::now_ns() - began, std::memory_order_relaxed);
      times->names_merged.fetch_add(merged_names, std::memory_order_relaxed);
    }
    rename_merged(w);
  }
}

// Lets go of the pages of the texts of `files`, all at once.
void let_go_of(const std::vector<source>& sources, std::span<const uint32_t> files) {
  std::vector<platform::file_stretch> stretches;
  stretches.reserve(files.size());
  for (uint32_t file : files) stretches.push_back(sources[file].stretch(0, sources[file].text.size()));
  platform::let_go_of_pages(stretches);
}

void work(wave& w) {
  reading_times* times = w.heard.times;
  const uint64_t cpu_began = times ? platform::thread_cpu_ns() : 0;
  std::vector<uint32_t> held;
  u64 held_bytes = 0;
  std::string scratch;
  for (;;) {
    rename_merged(w);
    uint32_t file = w.next.fetch_add(1, std::memory_order_relaxed);
    if (file >= w.end) break;
    const uint64_t waited = times ? platform::now_ns() : 0;
    keep_pace(w, file);
    if (times) times->wait_ns.fetch_add(platform::now_ns() - waited, std::memory_order_relaxed);
    if (w.load) load_text(w.sources, *w.load, w.start, file, &scratch);
    // The tree is made here, so that its storage comes from this thread's
    // own heap and its columns grow there, not in the heap of the thread that
    // made the wave's trees, whose lock every reading thread would then
    // share. It is built apart and moved into place once parsed: the trees
    // of the wave lie side by side, and the counts the parser bumps at every
    // node would share cache lines with those of the files read beside it.
    syntax tree = syntax::new_();
    waiting_file& f = w.waiting[file - w.start];
    f.own = names::new_();
    source& text = w.sources[file];
    lex_heard(text, tree, f.own, file, w.heard);
    // A text read into the scratch string had no pages brought in.
    const bool copied = text.lexed();
    if (!copied && text.mapped()) {
      held.push_back(file);
      f.held = true;
      held_bytes += text.text.size();
      if (held_bytes >= held_most) {
        let_go_of(w.sources, held);
        for (uint32_t h : held) w.waiting[h - w.start].held = false;
        held.clear();
        held_bytes = 0;
      }
    }
    w.roots[file] = parse_heard(tree, f.own, file, w.heard);
    w.trees[file] = std::move(tree);
    // The hashes are worked out here, in parallel, rather than under the
    // merge's lock.
    const uint32_t count = f.own.count();
    f.hashes.resize(count - names::fixed_count);
    for (uint32_t id = names::fixed_count; id < count; id++) f.hashes[id - names::fixed_count] = names::hash(f.own.text(id));
    join_names(w, file);
  }
  rename_merged(w);
  if (times) times->cpu_ns.fetch_add(platform::thread_cpu_ns() - cpu_began, std::memory_order_relaxed);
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
  const texts_from from{paths, cuts};
  compiler::share_out(end - start, threads, [&](uint64_t k) { load_text(sources, from, start, start + k); });
}

uint32_t parse_heard(syntax& tree, const names& interner, uint32_t file, listener& heard) {
  std::vector<note> scratch;
  parser p = parser::new_(tree, interner, file, scratch);
  p.sink.heard = heard.noted;
  p.sink.limit = reading_note_limit;
  return p.parse();
}

void read_files(std::vector<source>& sources, std::vector<syntax>& trees, std::vector<uint32_t>& roots,
                names& program, uint32_t threads, listener& heard, uint32_t start, uint32_t end,
                const texts_from* load) {
  if (end <= start) return;
  if (roots.size() < end) roots.resize(end, 0);
  uint32_t extra = extra_threads(end - start, threads);
  if (extra == 0) {
    const uint64_t cpu_began = heard.times ? platform::thread_cpu_ns() : 0;
    for (uint32_t file = start; file < end; file++) {
      if (load) load_text(sources, *load, start, file);
      lex_heard(sources[file], trees[file], program, file, heard);
      sources[file].let_go(0, sources[file].text.size());
      roots[file] = parse_heard(trees[file], program, file, heard);
      if (heard.read) heard.read(file);
    }
    if (heard.times) heard.times->cpu_ns.fetch_add(platform::thread_cpu_ns() - cpu_began, std::memory_order_relaxed);
    return;
  }
  wave w{sources, trees, roots, program, heard, load, start, end, std::make_unique<waiting_file[]>(end - start),
         {start}, {},    {start}, {start}, {0},   {0}};
  std::vector<platform::thread> started;
  for (uint32_t i = 0; i < extra; i++) {
    std::optional<platform::thread> t = platform::start_thread(work_on_thread, &w);
    if (!t) break;  // the wave completes on the threads that exist
    started.push_back(*t);
  }
  work(w);
  for (platform::thread t : started) platform::join_thread(t);
  std::vector<uint32_t> held;
  for (uint32_t file = start; file < end; file++)
    if (w.waiting[file - start].held) held.push_back(file);
  let_go_of(sources, held);
}

}  // namespace analyzer
