// Scratch memory: bump-allocating arenas that are given back by rewinding to
// a mark. Every crew member has an arena of its own; every other thread (the
// main thread first of all) uses the one default arena.
//
// Usage by a stage:
//   compiler::scratch mark = compiler::mark_scratch();
//   std::vector<T, compiler::scratch_allocator<T>> temp{compiler::scratch_allocator<T>(compiler::own_arena())};
//   ... work ...
//   compiler::release_scratch(mark);
// Marks are released on the thread that took them, the latest first, and
// nothing allocated after a mark is used after it is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace compiler {

// The room of a new block (a larger request gets a block of its own size).
inline constexpr size_t block_size = 262144;

// One block of an arena: this header, then `room` bytes.
struct alignas(16) block {
  block* next = nullptr;
  size_t room = 0;
  bool owned = true;

  char* start() { return reinterpret_cast<char*>(this + 1); }
  char* finish() { return start() + room; }
};

// A mark in an arena: the current block and the cursor when it was taken.
// `first` is 0 when the arena had no block yet.
struct scratch {
  uint64_t first = 0;
  uint64_t second = 0;
};

// A cache line of its own: each thread moves its arena's cursor on every
// allocation, and a neighbour sharing the line would pay for each move.
struct alignas(64) arena {
  block* first = nullptr;    // head of the chain
  block* current = nullptr;  // block the cursor is in
  char* cursor = nullptr;    // next free byte of the current block
  char* end = nullptr;       // end of the current block's room
  char* last = nullptr;      // start of the most recent allocation
  size_t room_size = block_size;

  constexpr arena() = default;
  explicit constexpr arena(size_t room) : room_size(room) {}
  // An arena made for a while (not the default or a crew arena, which live
  // until the process ends) frees the blocks it owns when it goes.
  ~arena();
  arena(const arena&) = delete;
  arena& operator=(const arena&) = delete;

  // `n` bytes at alignment `a` (a power of two; 0 counts as 1). Never null;
  // running out of memory is a fault of the tool.
  void* alloc(size_t n, size_t a = alignof(std::max_align_t)) {
    if (a == 0) a = 1;
    uintptr_t at = (reinterpret_cast<uintptr_t>(cursor) + (a - 1)) & ~uintptr_t(a - 1);
    uintptr_t e = reinterpret_cast<uintptr_t>(end);
    if (cursor != nullptr && at <= e && e - at >= n) [[likely]] {
      last = reinterpret_cast<char*>(at);
      cursor = last + n;
      return last;
    }
    return alloc_slow(n, a);
  }

  template <class T>
  T* alloc_array(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) too_large();
    return static_cast<T*>(alloc(count * sizeof(T), alignof(T)));
  }
  // The same with every element zero, for the tables a walk only sets.
  template <class T>
  T* alloc_zeroed(size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    T* const at = alloc_array<T>(count);
    if (count != 0) std::memset(static_cast<void*>(at), 0, count * sizeof(T));
    return at;
  }

  // Gives memory back when it is the most recent allocation and ends at the
  // cursor; anything else stays until a rewind.
  void give_back(void* p, size_t n) {
    if (p != nullptr && p == last && last + n == cursor) {
      cursor = last;
      last = nullptr;
    }
  }

  // Grows or shrinks the most recent allocation in place when it fits;
  // otherwise allocates anew and copies the smaller of the two sizes.
  void* resize(void* p, size_t old_size, size_t new_size, size_t a = alignof(std::max_align_t));

  scratch mark() const { return {reinterpret_cast<uint64_t>(current), reinterpret_cast<uint64_t>(cursor)}; }
  // Back to a mark taken on this arena; a mark with `first` 0 goes back to the
  // start of the first block. Blocks stay in the chain for reuse. Inline, as
  // every pass and most of its steps rewind when they end.
  void rewind(scratch m) {
    if (m.first == 0) [[unlikely]] {
      rewind_to_start();
      return;
    }
    current = reinterpret_cast<block*>(m.first);
    cursor = reinterpret_cast<char*>(m.second);
    end = current->finish();
    last = nullptr;
  }
  // Back to the start of the first block.
  void rewind_all() { rewind(scratch{}); }

  // Number of blocks in the chain and their total room (for tests and reports).
  size_t block_count() const;
  size_t total_room() const;

 private:
  void* alloc_slow(size_t n, size_t a);
  void rewind_to_start();
  [[noreturn]] static void too_large();
};

// ---- The arenas of threads ----

// A crew member's record of the arena it allocates from (scratch.cpp).
struct hand;

// Constant-initialized and never destroyed, so that it serves before main
// and while the process ends.
union lasting_arena {
  arena value;
  constexpr lasting_arena() : value() {}
  ~lasting_arena() {}
};

// The arena of every thread outside a crew.
extern constinit lasting_arena default_holder;
// The calling thread's hand once it joined a crew, else null: read on
// every scratch allocation, so inline and without a thread-local wrapper.
extern constinit thread_local hand* thread_hand;

// The rest of `own_arena` for a thread that joined a crew: its crew arena
// while that crew is gathered, else the default arena.
arena* member_arena(hand* h);

// The calling thread's arena: its crew arena when it joined the gathered
// crew, else the default arena. A thread that never joined one reads one
// thread-local word.
inline arena* own_arena() {
  hand* h = thread_hand;
  if (h != nullptr) [[unlikely]]
    return member_arena(h);
  return &default_holder.value;
}
inline arena* default_arena() { return &default_holder.value; }

inline scratch mark_scratch() { return own_arena()->mark(); }
inline void release_scratch(scratch m) { own_arena()->rewind(m); }

// Prepares the crew tables for `members` members and max(members, arenas)
// crew arenas; member i starts on arena i. Fails (and changes nothing) when a
// crew is gathered already: the tables are grown only while no crew exists.
bool gather_crew(uint32_t members, uint32_t arenas);
// Records the calling thread as member `member` of the gathered crew.
void join_crew(uint32_t member);
// From now on member `member` allocates from crew arena `arena_index`.
void take_scratch_from(uint32_t member, uint32_t arena_index);
// Ends the crew and rewinds every crew arena; their blocks stay for the next.
void dismiss_crew();

// The gathered crew's member count (0 when no crew is gathered), the thread
// id a member recorded (0 until it joins), and the crew arenas made so far.
uint32_t crew_members();
uint64_t member_id(uint32_t member);
uint32_t crew_arena_count();
arena* crew_arena(uint32_t index);

// ---- An allocator for standard containers ----

// An element made from this is left as its storage holds it: for lists
// whose every element is written before it is read. Only its allocator
// knows it; anything else takes it as a value-made element.
struct unfilled {
  template <class T>
  constexpr operator T() const {
    return T();
  }
};

template <class T>
struct scratch_allocator {
  using value_type = T;
  arena* from;

  // On the calling thread's arena: make the container on the thread that
  // uses it.
  scratch_allocator() : from(own_arena()) {}
  explicit scratch_allocator(arena* a) : from(a) {}
  template <class U>
  scratch_allocator(const scratch_allocator<U>& other) : from(other.from) {}

  T* allocate(size_t n) { return from->alloc_array<T>(n); }
  void deallocate(T* p, size_t n) { from->give_back(p, n * sizeof(T)); }

  // Default-made, which for a trivial type writes nothing.
  template <class U>
  void construct(U* p, unfilled) {
    ::new (static_cast<void*>(p)) U;
  }

  template <class U>
  bool operator==(const scratch_allocator<U>& other) const {
    return from == other.from;
  }
};

}  // namespace compiler
