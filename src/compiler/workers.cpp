#include "compiler/workers.h"

#include <atomic>

#include "compiler/scratch.h"

namespace compiler {

namespace {

std::atomic<thread_starter> starter{nullptr};
std::atomic<crew_clock> clock_used{nullptr};
// A guess until a crew has been timed.
std::atomic<uint64_t> cost_per_thread{50000};

uint64_t crew_now() {
  crew_clock c = clock_used.load(std::memory_order_relaxed);
  return c != nullptr ? c() : platform::now_ns();
}

void note_latest(std::atomic<uint64_t>& latest, uint64_t at) {
  uint64_t seen = latest.load(std::memory_order_relaxed);
  while (seen < at && !latest.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
  }
}

// When the members of one crew began and ended their work, the latest of each.
struct crew_times {
  std::atomic<uint64_t> began{0};
  std::atomic<uint64_t> ended{0};
};

struct member_start {
  function_ref<void()>* member;
  uint32_t index;
  crew_times* times;
};

void crew_thread_body(void* arg) {
  auto* start = static_cast<member_start*>(arg);
  join_crew(start->index);
  note_latest(start->times->began, crew_now());
  (*start->member)();
  note_latest(start->times->ended, crew_now());
}

// The ready items of share_out_ordered: a first-in first-out queue under a
// lock, with receivers sleeping on a word that every send and the close
// change. Each item is sent once, so the queue needs one slot per item.
class ready_channel {
 public:
  explicit ready_channel(uint64_t* slots) : slots_(slots) {}

  void send(uint64_t item) {
    lock_.lock();
    slots_[tail_++] = item;
    signal_.fetch_add(1, std::memory_order_relaxed);
    bool sleeping = sleepers_ != 0;
    lock_.unlock();
    if (sleeping) platform::wake_one(signal_);
  }

  // The next item; nothing once the channel is closed and empty.
  std::optional<uint64_t> receive() {
    lock_.lock();
    for (;;) {
      if (head_ < tail_) {
        uint64_t item = slots_[head_++];
        lock_.unlock();
        return item;
      }
      if (closed_) {
        lock_.unlock();
        return std::nullopt;
      }
      await_news(lock_, signal_, sleepers_);
    }
  }

  void close() {
    lock_.lock();
    closed_ = true;
    signal_.fetch_add(1, std::memory_order_relaxed);
    lock_.unlock();
    platform::wake_all(signal_);
  }

 private:
  platform::word_lock lock_;
  std::atomic<uint32_t> signal_{0};
  uint64_t* slots_;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  uint32_t sleepers_ = 0;
  bool closed_ = false;
};

}  // namespace

void set_thread_starter(thread_starter s) { starter.store(s, std::memory_order_relaxed); }

std::optional<platform::thread> start_crew_thread(void (*body)(void*), void* argument) {
  thread_starter start = starter.load(std::memory_order_relaxed);
  if (start == nullptr) start = platform::start_thread;
  return start(body, argument, 0);
}
void set_crew_clock(crew_clock c) { clock_used.store(c, std::memory_order_relaxed); }
uint64_t crew_cost_per_thread() { return cost_per_thread.load(std::memory_order_relaxed); }
void set_crew_cost_per_thread(uint64_t ns) { cost_per_thread.store(ns, std::memory_order_relaxed); }

uint64_t crew_size(uint64_t items, uint64_t threads) {
  if (threads < 2 || items < 2) return 0;
  return threads - 1 < items - 1 ? threads - 1 : items - 1;
}

void run_crew(uint64_t crew_threads, function_ref<void()> member) {
  // The crew tables count members in 32 bits; a larger crew than that could
  // never start anyway.
  if (crew_threads > UINT32_MAX - 1) crew_threads = UINT32_MAX - 1;
  uint32_t wanted = static_cast<uint32_t>(crew_threads);
  if (wanted == 0 || !gather_crew(wanted, wanted)) {
    member();
    return;
  }
  scratch mark = mark_scratch();
  arena* memory = own_arena();
  member_start* starts = memory->alloc_array<member_start>(wanted);
  platform::thread* started = memory->alloc_array<platform::thread>(wanted);
  crew_times times;
  const uint64_t gathered = crew_now();
  uint32_t running = 0;
  for (uint32_t i = 0; i < wanted; ++i) {
    starts[i] = member_start{&member, i, &times};
    std::optional<platform::thread> t = start_crew_thread(crew_thread_body, &starts[i]);
    if (!t) break;  // the threads already started and this one do the work
    started[running++] = *t;
  }
  member();
  note_latest(times.ended, crew_now());
  for (uint32_t i = 0; i < running; ++i) platform::join_thread(started[i]);
  if (running != 0) {
    // The cost of this crew weighs as much as all the ones before.
    const uint64_t joined = crew_now();
    const uint64_t began = times.began.load(std::memory_order_relaxed);
    const uint64_t ended = times.ended.load(std::memory_order_relaxed);
    uint64_t cost = (began > gathered ? began - gathered : 0) + (joined > ended ? joined - ended : 0);
    cost_per_thread.store((cost_per_thread.load(std::memory_order_relaxed) + cost / running) / 2,
                          std::memory_order_relaxed);
  }
  dismiss_crew();
  release_scratch(mark);
}

void share_out(uint64_t count, uint64_t threads, function_ref<void(uint64_t)> task) {
  uint64_t crew = crew_size(count, threads);
  if (crew == 0) {
    for (uint64_t i = 0; i < count; ++i) task(i);
    return;
  }
  // The counter has a cache line to itself, so that the members' reads of the
  // count and the task do not contend with its additions.
  struct alignas(64) item_counter {
    std::atomic<uint64_t> next{0};
  };
  item_counter counter;
  if (count >= many_items) {
    // The first items run here alone, in runs that double, until their pace
    // is seen.
    uint64_t done = 0, run = 1, spent = 0;
    const uint64_t began = crew_now();
    while (done < count) {
      const uint64_t end = count - done < run ? count : done + run;
      for (; done < end; ++done) task(done);
      spent = crew_now() - began;
      if (spent >= pace_probe_ns) break;
      run *= 2;
    }
    if (done == count) return;
    // The work left at that pace, against what a crew of this size costs
    // and half again: a crew started when the work was only just worth it
    // would often end up slower.
    const unsigned __int128 left = static_cast<unsigned __int128>(spent) * (count - done) / done;
    const unsigned __int128 cost = static_cast<unsigned __int128>(crew_cost_per_thread()) * crew * 3 / 2;
    if (left <= cost) {
      for (; done < count; ++done) task(done);
      return;
    }
    counter.next.store(done, std::memory_order_relaxed);
  }
  // Items are taken in runs, so that tiny items do not all queue on the one
  // counter: about 64 runs for each member, so that members that finish
  // early still find work, and at most `longest_run` items in one.
  constexpr uint64_t longest_run = 1024;
  uint64_t run = count / ((crew + 1) * 64);
  run = run < 1 ? 1 : run > longest_run ? longest_run : run;
  run_crew(crew, [&counter, count, run, task] {
    for (uint64_t i = counter.next.fetch_add(run, std::memory_order_relaxed); i < count;
         i = counter.next.fetch_add(run, std::memory_order_relaxed)) {
      uint64_t end = count - i < run ? count : i + run;
      for (uint64_t k = i; k < end; ++k) task(k);
    }
  });
}

bool groups_are_sound(uint64_t count, waiting_groups groups) {
  if (groups.starts.size() != count + 1) return false;
  if (groups.starts[0] != 0 || groups.starts[count] > groups.items.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (groups.starts[i] > groups.starts[i + 1]) return false;
    for (uint32_t at = groups.starts[i]; at < groups.starts[i + 1]; ++at) {
      uint64_t waiting = groups.items[at];
      if (waiting <= i || waiting >= count) return false;
    }
  }
  return true;
}

void share_out_ordered(uint64_t count, uint64_t threads, waiting_groups groups, function_ref<void(uint64_t)> task) {
  uint64_t crew = crew_size(count, threads);
  if (crew == 0 || !groups_are_sound(count, groups)) {
    for (uint64_t i = 0; i < count; ++i) task(i);
    return;
  }
  scratch mark = mark_scratch();
  arena* memory = own_arena();
  auto* pending = memory->alloc_array<std::atomic<uint32_t>>(count);
  for (uint64_t i = 0; i < count; ++i) new (&pending[i]) std::atomic<uint32_t>(0);
  for (uint32_t waiting : groups.items.first(groups.starts[count])) pending[waiting].fetch_add(1, std::memory_order_relaxed);

  ready_channel ready(memory->alloc_array<uint64_t>(count));
  for (uint64_t i = 0; i < count; ++i)
    if (pending[i].load(std::memory_order_relaxed) == 0) ready.send(i);

  std::atomic<uint64_t> finished{0};
  run_crew(crew, [&] {
    while (std::optional<uint64_t> item = ready.receive()) {
      task(*item);
      for (uint32_t at = groups.starts[*item]; at < groups.starts[*item + 1]; ++at) {
        uint32_t waiting = groups.items[at];
        if (pending[waiting].fetch_sub(1) == 1) ready.send(waiting);
      }
      if (finished.fetch_add(1) + 1 == count) ready.close();
    }
  });
  ready.close();
  release_scratch(mark);
}

}  // namespace compiler
