/*
 * Builds the version resource as nested blocks in a single writer. begin_block() leaves the length
 * open and returns the block's start, and end_block() fills it in from the writer's current end,
 * so a block must be closed after its last child and before any sibling is begun. The names come
 * from the output path, the numbers from version_of(), and all text passes through put_utf16().
 */
#include "binary/pe/version.h"

#include <algorithm>

namespace pe {

namespace {

constexpr uint32_t replacement = 0xFFFD;
constexpr uint32_t fixed_signature = 0xFEEF04BD, fixed_structure = 0x00010000;
constexpr uint32_t flags_mask = 0x3F, prerelease_flag = 2;
constexpr uint32_t windows_nt = 0x00040004, application = 1;
constexpr uint16_t fixed_size = 52;

void unit(binary::writer& w, uint32_t c) { w.u16(uint16_t(c)); }

// The UTF-16 units of a text, the zero unit not counted.
uint64_t units_of(std::string_view text) {
  binary::writer w;
  put_utf16(w, text);
  // put_utf16() ends with a zero unit, hence the 1 taken off; a character outside the basic plane
  // counts as two.
  return w.length() / 2 - 1;
}

}  // namespace

version_numbers version_of(std::string_view semv) {
  version_numbers v;
  v.prerelease = semv.find('-') != std::string_view::npos;
  uint16_t* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t i = 0;
  for (int p = 0; p < 3; p++) {
    if (p > 0) {
      // Reading stops at the first part not led by a dot, and the parts not reached stay 0:
      // "1.2-rc.3" gives 1, 2 and 0.
      if (i >= semv.size() || semv[i] != '.') break;
      i++;
    }
    uint32_t value = 0;
    while (i < semv.size() && semv[i] >= '0' && semv[i] <= '9') {
      // Capped at each digit, so a long run of digits can't overflow: the product is at most
      // 655359.
      value = std::min<uint32_t>(10 * value + uint32_t(semv[i] - '0'), 0xFFFF);
      i++;
    }
    *parts[p] = uint16_t(value);
  }
  return v;
}

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view stem_of(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  return dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
}

void put_utf16(binary::writer& w, std::string_view text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    auto b = [&](size_t k) { return uint32_t(uint8_t(text[i + k])); };
    const uint32_t b0 = b(0);
    // Stays in force when the lead byte is invalid or its sequence runs past the end of the text.
    // Only one byte is then consumed, so a final E2 82 gives two replacements.
    uint32_t c = replacement;
    size_t length = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if (b0 >= 0xF0 && b0 <= 0xF7 && n - i >= 4) {
      c = (b0 & 7) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
      length = 4;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && n - i >= 3) {
      c = (b0 & 0xF) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
      length = 3;
    } else if (b0 >= 0xC0 && b0 <= 0xDF && n - i >= 2) {
      c = (b0 & 0x1F) << 6 | (b(1) & 0x3F);
      length = 2;
    }
    // A surrogate on its own, or a number past the last code point, is no
    // character UTF-16 can carry.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement;
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00. The low half can use c
      // itself, because 0x10000 has no bits in the lower ten.
      unit(w, 0xD800 | ((c - 0x10000) >> 10));
      unit(w, 0xDC00 | (c & 0x3FF));
    } else {
      unit(w, c);
    }
    i += length;
  }
  unit(w, 0);
}

uint64_t begin_block(binary::writer& w, std::string_view key, uint16_t value_length, bool text) {
  const uint64_t start = w.length();
  w.u16(0);
  w.u16(value_length);
  w.u16(text ? 1 : 0);
  put_utf16(w, key);
  w.pad_to(4);
  return start;
}

void end_block(binary::writer& w, uint64_t start) {
  const uint64_t length = w.length() - start;
  w.bytes[start] = uint8_t(length);
  w.bytes[start + 1] = uint8_t(length >> 8);
}

void string_value(binary::writer& w, std::string_view key, std::string_view value) {
  w.pad_to(4);
  // Text values are measured in UTF-16 units with the zero unit, not in bytes: "1.2.3" gives 6.
  // The padding above comes before the start is taken, so it counts towards the enclosing block
  // but not towards either string.
  const uint64_t start = begin_block(w, key, uint16_t(units_of(value) + 1), true);
  put_utf16(w, value);
  end_block(w, start);
}

std::vector<uint8_t> version_resource(std::string_view output, std::string_view title, std::string_view semv) {
  const std::string_view file_name = file_name_of(output);
  const std::string_view stem = stem_of(file_name);
  const std::string_view display = title.empty() ? stem : title;
  const version_numbers v = version_of(semv);
  // Two 16-bit numbers to a word: 1.2.3 gives 0x00010002 and 0x00030000.
  const uint32_t high = uint32_t(v.major) << 16 | v.minor, low = uint32_t(v.patch) << 16;

  binary::writer w;
  const uint64_t info = begin_block(w, "VS_VERSION_INFO", fixed_size, false);
  // These 13 words must add up to the 52 bytes announced as `fixed_size`.
  for (uint32_t word : {fixed_signature, fixed_structure, high, low, high, low, flags_mask,
                        v.prerelease ? prerelease_flag : 0u, windows_nt, application, 0u, 0u, 0u})
    w.u32(word);
  w.pad_to(4);

  const uint64_t strings = begin_block(w, "StringFileInfo", 0, true);
  const uint64_t table = begin_block(w, "040904B0", 0, true);
  string_value(w, "FileDescription", display);
  if (!semv.empty()) string_value(w, "FileVersion", semv);
  string_value(w, "InternalName", stem);
  string_value(w, "OriginalFilename", file_name);
  string_value(w, "ProductName", display);
  if (!semv.empty()) string_value(w, "ProductVersion", semv);
  end_block(w, table);
  end_block(w, strings);

  w.pad_to(4);
  const uint64_t vars = begin_block(w, "VarFileInfo", 0, true);
  const uint64_t translation = begin_block(w, "Translation", 4, false);
  // The same language and code page as the string table's key "040904B0"; the two must change
  // together.
  w.u16(0x0409);
  w.u16(0x04B0);
  end_block(w, translation);
  end_block(w, vars);
  end_block(w, info);
  // `bytes` is a member of the local writer, so without the move it would be copied.
  return std::move(w.bytes);
}

}  // namespace pe
