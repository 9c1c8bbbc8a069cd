#include "analyzer/column.h"

#include <algorithm>
#include <string>

#include "analyzer/column_storage.h"

#include "platform/platform.h"

namespace analyzer {

namespace {
u64 byte_count(u64 count, u64 size) {
  u64 bytes;
  // No block can be that large: the request fails as the allocator would.
  if (__builtin_mul_overflow(count, size, &bytes)) platform::out_of_memory();
  return bytes == 0 ? 1 : bytes;
}

// Blocks this large are filled soon after they are made (token, node and
// result columns), so they are asked to be backed by large pages.
constexpr u64 large_block = u64(1) << 21;
}  // namespace

void* allocate_bytes(u64 count, u64 size) {
  u64 bytes = byte_count(count, size);
  // A large block starts on a large-page boundary: the pages of the part
  // before the first boundary would be small ones, each a fault of its own.
  void* p = nullptr;
  if (bytes < large_block) {
    p = std::malloc(bytes);
  } else if (::posix_memalign(&p, large_block, bytes) != 0) {
    p = nullptr;
  }
  if (!p) platform::out_of_memory();
  if (bytes >= large_block) platform::advise_large_pages(p, bytes);
  return p;
}

void* reallocate_bytes(void* p, u64 count, u64 size) {
  u64 bytes = byte_count(count, size);
  void* q = std::realloc(p, bytes);
  if (!q) platform::out_of_memory();
  if (bytes >= large_block) platform::advise_large_pages(q, bytes);
  return q;
}

namespace {
size_t mapped_size(u64 count, u64 size) {
  const u64 page = platform::page_size();
  return static_cast<size_t>((byte_count(count, size) + page - 1) & ~(page - 1));
}
}  // namespace

void* map_zeroed(u64 count, u64 size) {
  const size_t bytes = mapped_size(count, size);
  void* p = platform::map_memory(bytes, platform::access::read_write);
  if (!p) platform::out_of_memory();
  // Large pages would round each part written or given back up to one.
  platform::advise_small_pages(p, bytes);
  return p;
}

void* remap_zeroed(void* p, u64 count, u64 new_count, u64 size) {
  void* q = platform::remap_memory(p, mapped_size(count, size), mapped_size(new_count, size));
  if (!q) platform::out_of_memory();
  return q;
}

void unmap_zeroed(void* p, u64 count, u64 size) {
  if (p) platform::unmap_memory(p, mapped_size(count, size));
}

void internal_fault(const char* what) {
  std::string text = "quorel: internal fault: ";
  text += what;
  text += '\n';
  platform::write_all(2, text);
  platform::exit_process(1);
}

}  // namespace analyzer
