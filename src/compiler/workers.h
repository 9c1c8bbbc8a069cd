// The worker crew: runs many independent items on several threads at once,
// the calling thread working too. A crew is gathered for one call and
// dismissed before it returns; each crew thread allocates from its own
// scratch arena.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "compiler/scratch.h"
#include "platform/platform.h"

namespace compiler {

// A borrowed callable; it must outlive every call through it.
template <class Signature>
class function_ref;

template <class R, class... Args>
class function_ref<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, function_ref> && std::is_invocable_r_v<R, F&, Args...>)
  function_ref(F&& f)  // NOLINT: implicit on purpose
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// The number of crew threads for a call: min(threads - 1, items - 1) when
// there are at least 2 threads and 2 items, else 0.
uint64_t crew_size(uint64_t items, uint64_t threads);

// Runs `member` on `crew_threads` new threads and on the calling thread, and
// returns when all of them have finished. A thread that cannot be started
// shrinks the crew. When a crew is gathered already (a call from inside a
// crew), `member` runs on the calling thread alone.
void run_crew(uint64_t crew_threads, function_ref<void()> member);

// Calls `task` once for every item index below `count`, on up to `threads`
// threads. Items are handed out in ascending order; they may finish in any.
// With many items, the calling thread first runs a few alone and gathers the
// crew only when the work left, at the pace seen, is worth more than a crew
// has lately cost: tiny items are done sooner on one thread than a crew can
// start.
void share_out(uint64_t count, uint64_t threads, function_ref<void(uint64_t)> task);

// The thread count for work of `size` units, where `least` units are about
// what one thread must have to do to pay for its start: below that the
// calling thread does it all.
inline uint64_t threads_worth(uint64_t threads, uint64_t size, uint64_t least) { return size < least ? 1 : threads; }

// How long a thread waiting for the next item or the next step of another
// thread stays awake before it sleeps: about what putting it to sleep and
// waking it again costs.
inline constexpr uint64_t handoff_spin_ns = 50000;

// Waits, `lock` held on entry and on return, for `news` to change from what
// it holds now: awake for a while, then asleep, counted in `sleepers`
// (guarded by the lock) so that whoever changes it knows to wake a sleeper.
inline void await_news(platform::word_lock& lock, const std::atomic<uint32_t>& news, uint32_t& sleepers) {
  const uint32_t seen = news.load(std::memory_order_relaxed);
  lock.unlock();
  const bool changed = platform::spin_while(news, seen, handoff_spin_ns);
  lock.lock();
  if (changed || news.load(std::memory_order_relaxed) != seen) return;
  ++sleepers;
  lock.unlock();
  platform::wait_on(news, seen);
  lock.lock();
  --sleepers;
}

// From this many items on, share_out first looks at the pace of the items.
inline constexpr uint64_t many_items = 4096;
// How long the calling thread runs items alone to see their pace.
inline constexpr uint64_t pace_probe_ns = 50000;

// Waiting groups: group i is items[starts[i]] up to items[starts[i + 1]] (not
// included), the items that wait for item i. `starts` has count + 1 entries.
struct waiting_groups {
  std::span<const uint32_t> starts;
  std::span<const uint32_t> items;
};

// Whether the groups describe `count` items that each wait only for items of
// smaller index, so that the plain index order is a valid order.
bool groups_are_sound(uint64_t count, waiting_groups groups);

// Like share_out, but an item starts only when every item whose group lists
// it has finished. Groups that are not sound (a wrong size, an item out of
// range, an item waiting for itself or for a later item) could leave the
// crew waiting forever: then every item runs on the calling thread in index
// order instead.
void share_out_ordered(uint64_t count, uint64_t threads, waiting_groups groups, function_ref<void(uint64_t)> task);

// The same with the groups given as a list of lists (group i lists the items
// that wait for item i), for example std::vector<std::vector<uint32_t>>.
template <class Groups>
  requires(!std::is_same_v<std::remove_cvref_t<Groups>, waiting_groups>)
void share_out_ordered(uint64_t count, uint64_t threads, const Groups& groups, function_ref<void(uint64_t)> task);

// How crew threads are started; tests replace it to see a start fail.
using thread_starter = std::optional<platform::thread> (*)(void (*)(void*), void*, size_t);
void set_thread_starter(thread_starter starter);  // null: the platform's
// Starts one thread as crew threads start, through that starter.
std::optional<platform::thread> start_crew_thread(void (*body)(void*), void* argument);

// The clock the crew times itself by, in nanoseconds; tests replace it to
// make the pace of items what they need.
using crew_clock = uint64_t (*)();
void set_crew_clock(crew_clock clock);  // null: the platform's monotonic clock

// What one crew thread has lately cost beyond its work, in nanoseconds: the
// wait until the crew's last thread began working, and the wait from the end
// of the last work until every thread was joined, shared over its threads.
uint64_t crew_cost_per_thread();
void set_crew_cost_per_thread(uint64_t ns);

// ---- Implementation of the template ----

template <class Groups>
  requires(!std::is_same_v<std::remove_cvref_t<Groups>, waiting_groups>)
void share_out_ordered(uint64_t count, uint64_t threads, const Groups& groups, function_ref<void(uint64_t)> task) {
  if (crew_size(count, threads) == 0 || static_cast<uint64_t>(std::size(groups)) != count) {
    share_out_ordered(count, threads, waiting_groups{}, task);  // index order on this thread
    return;
  }
  scratch mark = mark_scratch();
  arena* memory = own_arena();
  uint64_t total = 0;
  for (const auto& group : groups) total += static_cast<uint64_t>(std::size(group));
  uint32_t* starts = memory->alloc_array<uint32_t>(count + 1);
  uint32_t* items = memory->alloc_array<uint32_t>(total);
  if (total <= UINT32_MAX) {
    uint64_t at = 0, index = 0;
    for (const auto& group : groups) {
      starts[index++] = static_cast<uint32_t>(at);
      for (auto item : group)
        items[at++] = static_cast<uint64_t>(item) <= UINT32_MAX ? static_cast<uint32_t>(item) : 0;
    }
    starts[count] = static_cast<uint32_t>(at);
    share_out_ordered(count, threads, waiting_groups{{starts, count + 1}, {items, total}}, task);
  } else {
    share_out_ordered(count, threads, waiting_groups{}, task);
  }
  release_scratch(mark);
}

}  // namespace compiler
