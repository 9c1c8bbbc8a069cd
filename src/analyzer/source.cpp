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

bool starts_with_mark(std::string_view text) {
  return text.size() >= 3 && static_cast<u8>(text[0]) == 0xEF && static_cast<u8>(text[1]) == 0xBB &&
         static_cast<u8>(text[2]) == 0xBF;
}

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
  static const bool yes = platform::has_avx2();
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
  if (starts_with_mark(text)) return text.substr(3);
  return text;
}

source::source(source&& other) noexcept { take(other); }

source& source::operator=(source&& other) noexcept {
  if (this != &other) {
    platform::unmap_file(map);
    take(other);
  }
  return *this;
}

source::~source() { platform::unmap_file(map); }

void source::take(source& other) noexcept {
  path = other.path;
  too_large = other.too_large;
  own = std::move(other.own);
  map = other.map;
  // A text of its own moved with the string: a short one moves its bytes.
  text = map.data != nullptr ? other.text : std::string_view(own);
  line_table = std::move(other.line_table);
  table_state = other.table_state;
  in_scratch = other.in_scratch;
  other.in_scratch = false;
  other.map = {};
  other.own.clear();
  other.text = other.own;
  other.table_state = no_table;
  reads = read_from = read_to = 0;
}

void source::hold(std::string held) {
  platform::unmap_file(map);
  map = {};
  in_scratch = false;
  own = std::move(held);
  text = own;
}

bool source::lexed() {
  if (!in_scratch) return false;
  text = std::string_view(map.data + (map.size - text.size()), text.size());
  in_scratch = false;
  return true;
}

void source::let_go(u64 from, u64 to) const {
  const platform::file_stretch s = stretch(from, to);
  if (s.file != nullptr) platform::let_go_of_pages(*s.file, s.from, s.to);
}

platform::file_stretch source::stretch(u64 from, u64 to) const {
  if (map.data == nullptr || in_scratch || from >= to) return {};
  const u64 at = static_cast<u64>(text.data() - map.data);
  return {&map, at + from, at + std::min<u64>(to, text.size())};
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
  out.reserve(size);
  out.append(p, first - 1);
  for (u64 i = first - 1; i < size; ++i) {
    if (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n') continue;
    out.push_back(p[i]);
  }
  hold(std::move(out));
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

namespace {
// Files this large are mapped rather than read: their pages are the file
// cache's, neither copied nor cleared, and can be given back once read.
// Smaller ones cost less to read than to map.
constexpr u64 mapped_least = u64(1) << 18;
// Bringing a mapped file's pages in and letting them go costs more than
// copying its bytes: the first is paid for each page, and the second stops
// every processor running the process. A scratch string used for file after
// file is faulted in once; past this size it would hold too much.
constexpr u64 copied_most = u64(4) << 20;
}  // namespace

source source::open(std::string_view path, u64 cut, std::string* scratch) {
  source s;
  s.path = path;
  // A file too small to map is read through the descriptor that found it so.
  std::optional<std::string> smaller;
  // A cut text is the head of a file, read alone.
  if (cut == 0 && !path.empty() && path.find('\0') == std::string_view::npos) {
    const platform::file_copy copy{scratch, copied_most, &smaller};
    if (std::optional<platform::mapped_file> m = platform::map_file(std::string(path), mapped_least, &copy)) {
      s.map = *m;
      s.text = std::string_view(m->data, m->size);
      if (scratch != nullptr && scratch->size() == m->size) {
        s.text = *scratch;
        s.in_scratch = true;
      }
      if (starts_with_mark(s.text)) s.text.remove_prefix(3);
      s.finish();
      return s;
    }
  }
  std::string text = smaller ? std::move(*smaller) : read(path);
  if (!smaller && text.empty() && !path.empty() && path.find('\0') == std::string_view::npos) {
    auto size = platform::file_size(std::string(path));
    if (size && *size >= text_limit - 1) {  // the host layer refuses these
      refuse_large(path);
      s.too_large = true;
    }
  }
  if (cut != 0 && cut < text.size()) text.resize(cut);
  s.hold(without_mark(std::move(text)));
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
    s.hold(without_mark(std::string(text)));
  }
  s.finish();
  return s;
}

namespace {
// A pass through a text reads a literal every hundred bytes or so where it
// reads them all, far fewer where it reads a few kinds. Once reads span a
// window this large, the pages behind the last are let go of and those of
// the window ahead brought in; each read may have brought in 64 KiB about
// it. Letting go takes a few hundred reads at least, so that reads to and
// fro cost no more than a fault each.
constexpr u32 read_window = u32(1) << 21;
constexpr u32 reads_least = 256;
constexpr u32 kept_near = u32(1) << 16;
}  // namespace

std::string_view source::read(u32 offset, u32 length) const {
  if (map.data != nullptr && !in_scratch) {
    std::atomic_ref<u32> count(reads), from(read_from), to(read_to);
    const u32 n = count.load(std::memory_order_relaxed) + 1;
    const u32 low = std::min(from.load(std::memory_order_relaxed), offset);
    const u32 high = std::max(to.load(std::memory_order_relaxed), offset);
    if (n < reads_least || high - low < read_window) {
      count.store(n, std::memory_order_relaxed);
      from.store(low, std::memory_order_relaxed);
      to.store(high, std::memory_order_relaxed);
    } else {
      const u64 near = offset > kept_near ? offset - kept_near : 0;
      let_go(low > kept_near ? low - kept_near : 0, near);
      let_go(u64(offset) + read_window, u64(high) + kept_near);
      const u64 at = static_cast<u64>(text.data() - map.data);
      platform::bring_in_pages(map, at + near, at + offset + read_window);
      count.store(0, std::memory_order_relaxed);
      from.store(offset, std::memory_order_relaxed);
      to.store(offset, std::memory_order_relaxed);
    }
  }
  return make_lexeme(offset, length);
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
