// The program's own memory: mappings with a guard page at each end, slots
// cut from them in order, and a mapping of its own for each large block.
#include "machine/program_heap.h"

#include <cstdlib>
#include <utility>

#include "platform/platform.h"

namespace machine {

namespace {

uint64_t whole_pages(uint64_t n, uint64_t page) { return (n + page - 1) / page * page; }

// `bytes` of memory between two pages nothing may touch; the start of the
// first guard page, or null.
void* map_guarded(uint64_t bytes, uint64_t page) {
  void* at = platform::map_memory(bytes + 2 * page, platform::access::none);
  if (at == nullptr) return nullptr;
  if (!platform::protect_memory(static_cast<char*>(at) + page, bytes, platform::access::read_write)) {
    platform::unmap_memory(at, bytes + 2 * page);
    return nullptr;
  }
  return at;
}

}  // namespace

guarded_memory& guarded_memory::operator=(guarded_memory&& o) noexcept {
  if (this != &o) {
    release();
    at = std::exchange(o.at, nullptr);
    bytes = std::exchange(o.bytes, 0);
  }
  return *this;
}

guarded_memory guarded_memory::take(uint64_t size) {
  const uint64_t page = platform::page_size();
  guarded_memory m;
  // A size the address space cannot hold is refused before it wraps.
  if (size > (uint64_t(1) << 47)) return m;
  const uint64_t bytes = whole_pages(size == 0 ? 1 : size, page);
  void* first = map_guarded(bytes, page);
  if (first == nullptr) return m;
  m.at = static_cast<char*>(first) + page;
  m.bytes = bytes;
  return m;
}

void guarded_memory::release() {
  if (at == nullptr) return;
  const uint64_t page = platform::page_size();
  platform::unmap_memory(static_cast<char*>(at) - page, bytes + 2 * page);
  leave();
}

word_list& word_list::operator=(word_list&& o) noexcept {
  if (this != &o) {
    clear();
    data = o.data;
    size = o.size;
    room = o.room;
    o.data = nullptr;
    o.size = o.room = 0;
  }
  return *this;
}

bool word_list::grow() {
  const uint64_t wider = room == 0 ? 64 : 2 * room;
  if (wider > SIZE_MAX / sizeof(uint64_t)) return false;
  void* moved = std::realloc(data, wider * sizeof(uint64_t));
  if (moved == nullptr) return false;
  data = static_cast<uint64_t*>(moved);
  room = wider;
  return true;
}

void word_list::clear() {
  std::free(data);
  data = nullptr;
  size = room = 0;
}

program_heap::program_heap(program_heap&& o) noexcept { *this = std::move(o); }

program_heap& program_heap::operator=(program_heap&& o) noexcept {
  if (this == &o) return *this;
  close();
  for (uint32_t c = 0; c < class_count; ++c) free[c] = std::move(o.free[c]);
  segments = std::move(o.segments);
  large = std::move(o.large);
  fresh = std::exchange(o.fresh, 0);
  fresh_end = std::exchange(o.fresh_end, 0);
  reserve = std::exchange(o.reserve, nullptr);
  reserve_spent = std::exchange(o.reserve_spent, false);
  return *this;
}

// The tail of the mapping before is left uncut: it is never touched, so it
// costs no memory, only address room.
bool program_heap::map_segment() {
  keep_reserve();
  const uint64_t page = platform::page_size();
  if (segments.size + 2 > segments.room && !segments.grow()) return false;
  void* at = map_guarded(segment_bytes, page);
  if (at == nullptr) return false;
  segments.push(reinterpret_cast<uint64_t>(at));
  segments.push(segment_bytes + 2 * page);
  fresh = reinterpret_cast<uint64_t>(at) + page;
  fresh_end = fresh + segment_bytes;
  return true;
}

uint64_t program_heap::take_large(uint64_t n) {
  keep_reserve();
  const uint64_t page = platform::page_size();
  // A size the address space cannot hold is refused before it wraps.
  if (n > (uint64_t(1) << 47)) return 0;
  const uint64_t bytes = whole_pages(n, page);
  void* at = map_guarded(bytes, page);
  if (at == nullptr) return 0;
  const uint64_t block = reinterpret_cast<uint64_t>(at) + page;
  if (!large.put(block, bytes + 2 * page)) {
    platform::unmap_memory(at, bytes + 2 * page);
    return 0;
  }
  return block;
}

// The pages go back to the system at once: a later access through the
// block's address faults.
void program_heap::give_large(uint64_t at) {
  auto found = large.find(at);
  if (found == large.end()) return;
  const uint64_t mapped = found->second;
  large.erase(found);
  platform::unmap_memory(reinterpret_cast<void*>(at - platform::page_size()), mapped);
}

void program_heap::keep_reserve() {
  if (reserve != nullptr || reserve_spent) return;
  reserve = platform::map_memory(reserve_bytes, platform::access::none);
}

void program_heap::spend_reserve() {
  if (reserve == nullptr) return;
  platform::unmap_memory(reserve, reserve_bytes);
  reserve = nullptr;
  reserve_spent = true;
}

void program_heap::close() {
  for (uint64_t k = 0; k + 1 < segments.size; k += 2)
    platform::unmap_memory(reinterpret_cast<void*>(segments.data[k]), segments.data[k + 1]);
  const uint64_t page = platform::page_size();
  for (const auto& [block, mapped] : large) platform::unmap_memory(reinterpret_cast<void*>(block - page), mapped);
  if (reserve != nullptr) platform::unmap_memory(reserve, reserve_bytes);
  leave();
}

void program_heap::leave() {
  for (word_list& slots : free) slots.clear();
  segments.clear();
  large.clear();
  fresh = fresh_end = 0;
  reserve = nullptr;
  reserve_spent = false;
}

}  // namespace machine
