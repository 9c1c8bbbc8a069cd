#include "analyzer/column.h"

#include <string>

#include "platform/platform.h"

namespace analyzer {

namespace {
u64 byte_count(u64 count, u64 size) {
  u64 bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return ~0ull;
  return bytes == 0 ? 1 : bytes;
}
}  // namespace

void* allocate_bytes(u64 count, u64 size) {
  void* p = std::malloc(byte_count(count, size));
  if (!p) platform::out_of_memory();
  return p;
}

void* reallocate_bytes(void* p, u64 count, u64 size) {
  void* q = std::realloc(p, byte_count(count, size));
  if (!q) platform::out_of_memory();
  return q;
}

void internal_fault(const char* what) {
  std::string text = "quorel: internal fault: ";
  text += what;
  text += '\n';
  platform::write_all(2, text);
  platform::exit_process(1);
}

}  // namespace analyzer
