#include "analyzer/source.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace analyzer {

namespace {

constexpr u64 ones = 0x0101010101010101ull;
constexpr u64 lows = 0x7F7F7F7F7F7F7F7Full;

// The high bit of every byte of `v` that is zero, and of no other byte.
inline u64 zero_bytes(u64 v) { return ~(((v & lows) + lows) | v | lows); }

inline u64 load8(const char* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// Appends p + 1 for every line feed in the 8 bytes at `base`; answers
// whether any of them is a carriage return.
inline bool word_step(const char* text, u64 base, column<u32>& starts) {
  u64 v = load8(text + base);
  u64 lf = zero_bytes(v ^ (ones * '\n'));
  while (lf) {
    unsigned bit = static_cast<unsigned>(__builtin_ctzll(lf));
    starts.append(static_cast<u32>(base + bit / 8 + 1));
    lf &= lf - 1;
  }
  return zero_bytes(v ^ (ones * '\r')) != 0;
}

bool tail_bytes(std::string_view text, u64 i, column<u32>& starts) {
  bool cr = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') starts.append(static_cast<u32>(i + 1));
    cr |= c == '\r';
  }
  return cr;
}

bool chunked(std::string_view text, column<u32>& starts, u64 i) {
  const char* p = text.data();
  u64 size = text.size();
  bool cr = false;
  const __m128i lf16 = _mm_set1_epi8('\n');
  const __m128i cr16 = _mm_set1_epi8('\r');
  for (; i + 16 <= size; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf16)));
    cr |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr16)) != 0;
    while (lf) {
      starts.append(static_cast<u32>(i + static_cast<unsigned>(__builtin_ctz(lf)) + 1));
      lf &= lf - 1;
    }
  }
  for (; i + 8 <= size; i += 8) cr |= word_step(p, i, starts);
  return tail_bytes(text, i, starts) || cr;
}

__attribute__((target("avx2"))) u64 wide_part(std::string_view text, column<u32>& starts, bool& cr) {
  const char* p = text.data();
  u64 size = text.size();
  u64 i = 0;
  const __m256i lf32 = _mm256_set1_epi8('\n');
  const __m256i cr32 = _mm256_set1_epi8('\r');
  for (; i + 32 <= size; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    u32 lf = static_cast<u32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf32)));
    cr |= _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr32)) != 0;
    while (lf) {
      starts.append(static_cast<u32>(i + static_cast<unsigned>(__builtin_ctz(lf)) + 1));
      lf &= lf - 1;
    }
  }
  return i;
}

}  // namespace

namespace line_scan {

bool bytes(std::string_view text, column<u32>& starts) { return tail_bytes(text, 0, starts); }

bool words(std::string_view text, column<u32>& starts) { return chunked(text, starts, 0); }

bool has_wide() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

bool wide(std::string_view text, column<u32>& starts) {
  if (!has_wide()) return words(text, starts);
  bool cr = false;
  u64 i = wide_part(text, starts, cr);
  return chunked(text, starts, i) || cr;
}

}  // namespace line_scan

std::string without_mark(std::string text) {
  if (text.size() >= 3 && static_cast<u8>(text[0]) == 0xEF && static_cast<u8>(text[1]) == 0xBB &&
      static_cast<u8>(text[2]) == 0xBF)
    return text.substr(3);
  return text;
}

void source::finish() {
  line_table.count = 0;
  table_state = table_due;
  const char* p = text.data();
  u64 size = text.size();
  const void* cr = std::memchr(p, '\r', size);
  if (!cr) return;
  u64 first = 0;
  for (u64 i = static_cast<u64>(static_cast<const char*>(cr) - p) + 1; i < size; ++i)
    if (p[i] == '\n' && p[i - 1] == '\r') {
      first = i;
      break;
    }
  if (first == 0) return;
  std::string out;
  out.reserve(text.capacity());
  out.append(p, first - 1);
  for (u64 i = first - 1; i < size; ++i) {
    if (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n') continue;
    out.push_back(p[i]);
  }
  text = std::move(out);
}

namespace {
// Guards the first making of a line table; later reads take no lock.
std::mutex table_making;
}  // namespace

const column<u32>& source::line_starts() const {
  std::atomic_ref<u8> state(table_state);
  if (state.load(std::memory_order_acquire) != table_due) return line_table;
  std::lock_guard<std::mutex> hold(table_making);
  if (state.load(std::memory_order_relaxed) == table_due) {
    line_table.reserve(text.size() / 24 + 2);
    line_table.append(0);
    if (line_scan::has_wide())
      line_scan::wide(text, line_table);
    else
      line_scan::words(text, line_table);
    state.store(table_made, std::memory_order_release);
  }
  return line_table;
}

namespace {
void refuse_large(std::string_view path) {
  std::string message = "quorel: `";
  message += printable_path(path);
  message += "` is not read, since a source file must be smaller than 4 GiB\n";
  platform::write_all(2, message);
}
}  // namespace

std::string source::read(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  auto text = platform::read_file(std::string(path));
  return text ? std::move(*text) : std::string();
}

source source::open(std::string_view path, u64 cut) {
  source s;
  s.path = path;
  std::string text = read(path);
  if (text.empty() && !path.empty() && path.find('\0') == std::string_view::npos) {
    auto size = platform::file_size(std::string(path));
    if (size && *size >= text_limit - 1) {  // the host layer refuses these
      refuse_large(path);
      s.too_large = true;
    }
  }
  if (cut != 0 && cut < text.size()) text.resize(cut);
  s.text = without_mark(std::move(text));
  s.finish();
  return s;
}

source source::from(std::string_view path, std::string_view text) {
  source s;
  s.path = path;
  if (text.size() >= text_limit) {
    refuse_large(path);
    s.too_large = true;
  } else {
    s.text = without_mark(std::string(text));
  }
  s.finish();
  return s;
}

std::string_view source::make_lexeme(u32 offset, u32 length) const {
  if (offset >= text.size()) return {};
  u64 n = text.size() - offset;
  if (length < n) n = length;
  return std::string_view(text).substr(offset, n);
}

std::string printable_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    u8 b = static_cast<u8>(ch);
    if (b >= 0x20 && b != 0x7F) {
      out += ch;
      continue;
    }
    switch (b) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char* digits = "0123456789abcdef";
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
      }
    }
  }
  return out;
}

}  // namespace analyzer
