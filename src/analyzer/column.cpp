#include "analyzer/column.h"

#include <algorithm>
#include <string>

#include "analyzer/column_storage.h"

#include "platform/heap.h"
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

void* allocate_zeroed_bytes(u64 count, u64 size) {
  u64 bytes = byte_count(count, size);
  // A block the allocator carves from its heaps is cleared there, so every
  // page of it is touched; one larger than what the heaps have free is
  // mapped afresh, and its pages are touched only as they are written.
  u64 asked = bytes;
  if (bytes >= large_block) asked = std::max<u64>(bytes, platform::heap_free_bytes() + 4096);
  void* p = std::calloc(1, asked);
  if (!p) platform::out_of_memory();
  // Kept on small pages, though the allocator backs its mapped blocks with
  // large ones: such a block is written only in parts (the result rows kept
  // and a window of them), which large pages would round up by as much as a
  // large page each.
  if (asked >= large_block) platform::advise_small_pages(p, asked);
  return p;
}

void internal_fault(const char* what) {
  std::string text = "quorel: internal fault: ";
  text += what;
  text += '\n';
  platform::write_all(2, text);
  platform::exit_process(1);
}

}  // namespace analyzer
