#include "compiler/intermediate/ids.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUOREL_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOREL_CHECKS_LEAKS 1
#endif
#endif

namespace compiler::intermediate {

namespace {
uint32_t* heap_entries(uint32_t* old, uint32_t count) {
  void* p = std::realloc(old, size_t(count) * sizeof(uint32_t));
  if (p == nullptr) platform::out_of_memory();
  return static_cast<uint32_t*>(p);
}

// The heap room of a list of `count` entries, more than inline.
uint32_t heap_room(uint32_t count) { return std::bit_ceil(count < 4 ? 4u : count); }

constexpr uint32_t first_room = 4;

#if defined(QUOREL_CHECKS_LEAKS)
// The memory checker sees every room go back, so that it can tell a list
// read after its room went.
struct room_cache {
  uint32_t* take() { return heap_entries(nullptr, first_room); }
  void give(uint32_t* room) { std::free(room); }
};
#else
// Nearly every heap list holds three or four entries, and the passes cut
// block parameters and edge arguments back inline by the thousand, only to
// grow lists past inline again in the next function: each thread keeps the
// first rooms it gives back, threaded through their first words, for the
// next list to move out of line. The rooms are the heap's, so any thread
// may free or grow one; a thread that only gives back stops keeping at
// `kept_bound`.
struct room_cache {
  static constexpr uint32_t kept_bound = 4096;
  uint32_t* head = nullptr;
  uint32_t kept = 0;

  constexpr room_cache() = default;
  room_cache(const room_cache&) = delete;
  room_cache& operator=(const room_cache&) = delete;
  ~room_cache() {
    while (head != nullptr) std::free(std::exchange(head, next(head)));
  }

  static uint32_t* next(uint32_t* room) {
    uint32_t* p;
    std::memcpy(&p, room, sizeof p);
    return p;
  }
  uint32_t* take() {
    if (head == nullptr) return heap_entries(nullptr, first_room);
    --kept;
    return std::exchange(head, next(head));
  }
  void give(uint32_t* room) {
    if (kept == kept_bound) {
      std::free(room);
      return;
    }
    std::memcpy(room, &head, sizeof head);
    head = room;
    ++kept;
  }
};
static_assert(first_room * sizeof(uint32_t) >= sizeof(uint32_t*));
#endif

thread_local room_cache rooms;

// Gives back the heap room of a list of `len` entries.
void release_room(uint32_t* room, uint32_t len) {
  if (len <= first_room)
    rooms.give(room);
  else
    std::free(room);
}
}  // namespace

ids::ids(std::span<const uint32_t> from) {
  for (uint32_t id : from) append(id);
}

ids::ids(const ids& other) {
  if (other._len <= inline_room) {
    _len = other._len;
    std::memcpy(_room, other._room, sizeof _room);
    return;
  }
  for (uint32_t id : other.view()) append(id);
}

ids& ids::operator=(const ids& other) {
  if (this == &other) return *this;
  if (other._len <= inline_room) {
    close();
    _len = other._len;
    std::memcpy(_room, other._room, sizeof _room);
    return *this;
  }
  // A heap list with room enough takes the entries where it has them.
  if (_len > inline_room && heap_room(_len) >= other._len) {
    std::memcpy(heap(), other.heap(), size_t(other._len) * sizeof(uint32_t));
    _len = other._len;
    return *this;
  }
  close();
  for (uint32_t id : other.view()) append(id);
  return *this;
}

ids& ids::operator=(ids&& other) noexcept {
  if (this == &other) return *this;
  close();
  _len = other._len;
  std::memcpy(_room, other._room, sizeof _room);
  other._len = 0;
  return *this;
}

void ids::grow_and_append(uint32_t id) {
  if (_len == inline_room) {
    uint32_t* moved = rooms.take();
    std::memcpy(moved, _room, sizeof _room);
    set_heap(moved);
  } else {
    set_heap(heap_entries(heap(), _len * 2));
  }
  heap()[_len++] = id;
}

void ids::shrink_inline(uint32_t n) {
  uint32_t* entries = heap();
  // A heap list holds more than the inline room, so both inline entries
  // can be read whole: a fixed copy rather than a call.
  std::memcpy(_room, entries, sizeof _room);
  release_room(entries, _len);
  _len = n;
}

void ids::close() {
  if (_len > inline_room) release_room(heap(), _len);
  _len = 0;
}

}  // namespace compiler::intermediate

#if defined(QUOREL_CHECKS_LEAKS)
// A list keeps its heap pointer on a 4-byte boundary, inside records packed
// to 4 bytes: the leak checker must take such words for pointers too, or it
// finds every list it cannot see leaked.
extern "C" const char* __lsan_default_options() { return "use_unaligned=1"; }
#endif
