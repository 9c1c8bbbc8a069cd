#include "compiler/scratch.h"

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace compiler {

// ---- The arena ----

arena::~arena() {
  for (block* b = first; b != nullptr;) {
    block* next = b->next;
    if (b->owned) std::free(b);
    b = next;
  }
}

void arena::too_large() { platform::out_of_memory(); }

void* arena::alloc_slow(size_t n, size_t a) {
  // A request whose room cannot even be written down is out of memory.
  if (n > SIZE_MAX - a) too_large();
  for (block* b = current ? current->next : first; b != nullptr; b = b->next) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(b->start()) + (a - 1)) & ~uintptr_t(a - 1);
    uintptr_t e = reinterpret_cast<uintptr_t>(b->finish());
    if (at <= e && e - at >= n) {
      current = b;
      last = reinterpret_cast<char*>(at);
      cursor = last + n;
      end = b->finish();
      return last;
    }
  }
  size_t room = n + a > room_size ? n + a : room_size;
  // No block larger than the address space can be had.
  if (room > (size_t(1) << 47) - sizeof(block)) too_large();
  void* memory = std::malloc(sizeof(block) + room);
  if (memory == nullptr) too_large();
  block* fresh = new (memory) block{};
  fresh->room = room;
  if (current != nullptr) {
    fresh->next = current->next;
    current->next = fresh;
  } else {
    fresh->next = first;
    first = fresh;
  }
  current = fresh;
  uintptr_t at = (reinterpret_cast<uintptr_t>(fresh->start()) + (a - 1)) & ~uintptr_t(a - 1);
  last = reinterpret_cast<char*>(at);
  cursor = last + n;
  end = fresh->finish();
  return last;
}

void* arena::resize(void* p, size_t old_size, size_t new_size, size_t a) {
  if (p == nullptr) return alloc(new_size, a);
  char* at = static_cast<char*>(p);
  if (at == last && last + old_size == cursor && new_size <= static_cast<size_t>(end - last)) {
    cursor = last + new_size;
    return p;
  }
  void* moved = alloc(new_size, a);
  std::memcpy(moved, p, old_size < new_size ? old_size : new_size);
  return moved;
}

void arena::rewind_to_start() {
  if (first != nullptr) {
    current = first;
    cursor = first->start();
    end = first->finish();
  }
  last = nullptr;
}

size_t arena::block_count() const {
  size_t count = 0;
  for (block* b = first; b != nullptr; b = b->next) ++count;
  return count;
}

size_t arena::total_room() const {
  size_t room = 0;
  for (block* b = first; b != nullptr; b = b->next) room += b->room;
  return room;
}

// ---- The crew tables ----

// One record per crew member, a cache line each so that members do not share
// lines: the index of the crew arena the member allocates from.
struct alignas(64) hand {
  std::atomic<uint32_t> arena{0};
};
static_assert(sizeof(hand) == 64);

constinit lasting_arena default_holder;
constinit thread_local hand* thread_hand = nullptr;

namespace {

// The tables below are grown and refilled only by gather_crew, while no crew
// exists, so no member thread ever reads them while they change.
std::atomic<bool> crew_gathered{false};
std::atomic<uint32_t> member_count{0};
// Bumped whenever a crew is gathered or dismissed; a thread's record of its
// hand counts only while this still equals the value it saw when it joined.
// Read on every scratch allocation of a member: kept off the lines other
// threads write.
alignas(64) std::atomic<uint32_t> crew_serial{1};

arena** crew_arenas = nullptr;  // these arenas live until the process ends
uint32_t arena_count = 0;
uint32_t arena_capacity = 0;
hand* hands = nullptr;
std::atomic<uint64_t>* member_ids = nullptr;
uint32_t member_capacity = 0;

thread_local uint32_t my_serial = 0;

void grow_members(uint32_t wanted) {
  if (wanted <= member_capacity) return;
  uint32_t capacity = member_capacity ? member_capacity : 8;
  while (capacity < wanted) capacity = capacity > UINT32_MAX / 2 ? wanted : capacity * 2;
  void* hand_memory = std::aligned_alloc(alignof(hand), size_t(capacity) * sizeof(hand));
  void* id_memory = std::malloc(size_t(capacity) * sizeof(std::atomic<uint64_t>));
  if (hand_memory == nullptr || id_memory == nullptr) platform::out_of_memory();
  hand* fresh_hands = static_cast<hand*>(hand_memory);
  auto* fresh_ids = static_cast<std::atomic<uint64_t>*>(id_memory);
  for (uint32_t i = 0; i < capacity; ++i) {
    new (&fresh_hands[i]) hand{};
    new (&fresh_ids[i]) std::atomic<uint64_t>{0};
  }
  std::free(hands);
  std::free(member_ids);
  hands = fresh_hands;
  member_ids = fresh_ids;
  member_capacity = capacity;
}

void grow_arenas(uint32_t wanted) {
  if (wanted > arena_capacity) {
    uint32_t capacity = arena_capacity ? arena_capacity : 8;
    while (capacity < wanted) capacity = capacity > UINT32_MAX / 2 ? wanted : capacity * 2;
    void* memory = std::realloc(crew_arenas, size_t(capacity) * sizeof(arena*));
    if (memory == nullptr) platform::out_of_memory();
    crew_arenas = static_cast<arena**>(memory);
    arena_capacity = capacity;
  }
  while (arena_count < wanted) {
    arena* fresh = new (std::nothrow) arena(block_size);
    if (fresh == nullptr) platform::out_of_memory();
    crew_arenas[arena_count++] = fresh;
  }
}

}  // namespace

arena* member_arena(hand* h) {
  if (my_serial == crew_serial.load(std::memory_order_acquire))
    return crew_arenas[h->arena.load(std::memory_order_relaxed)];
  return &default_holder.value;
}

bool gather_crew(uint32_t members, uint32_t arenas) {
  bool expected = false;
  if (!crew_gathered.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  grow_arenas(members > arenas ? members : arenas);
  grow_members(members);
  for (uint32_t i = 0; i < members; ++i) {
    member_ids[i].store(0, std::memory_order_relaxed);
    hands[i].arena.store(i, std::memory_order_relaxed);
  }
  crew_serial.fetch_add(1, std::memory_order_acq_rel);
  member_count.store(members, std::memory_order_release);
  return true;
}

void join_crew(uint32_t member) {
  if (member >= member_count.load(std::memory_order_acquire)) return;
  member_ids[member].store(platform::thread_id(), std::memory_order_release);
  thread_hand = &hands[member];
  my_serial = crew_serial.load(std::memory_order_acquire);
}

void take_scratch_from(uint32_t member, uint32_t arena_index) {
  if (member >= member_count.load(std::memory_order_acquire) || arena_index >= arena_count) return;
  hands[member].arena.store(arena_index, std::memory_order_relaxed);
}

void dismiss_crew() {
  if (!crew_gathered.load(std::memory_order_acquire)) return;
  member_count.store(0, std::memory_order_release);
  crew_serial.fetch_add(1, std::memory_order_acq_rel);
  for (uint32_t i = 0; i < arena_count; ++i) crew_arenas[i]->rewind_all();
  crew_gathered.store(false, std::memory_order_release);
}

uint32_t crew_members() { return member_count.load(std::memory_order_acquire); }

uint64_t member_id(uint32_t member) {
  if (member >= member_count.load(std::memory_order_acquire)) return 0;
  return member_ids[member].load(std::memory_order_acquire);
}

uint32_t crew_arena_count() { return arena_count; }

arena* crew_arena(uint32_t index) { return index < arena_count ? crew_arenas[index] : nullptr; }

}  // namespace compiler
