// Array literals: a fixed-size one is built in a temporary; a view of the
// library's `span` whose elements are all known becomes constant data and
// costs two stores; any other view is built in a frame cell of its own.
#include <cmath>
#include <cstring>

#include "compiler/emitter/emitter.h"
#include "compiler/intermediate/numbers.h"

namespace compiler {

namespace {

// 2^63 is exact as a double, while the largest int64 is not, so the upper bound is tested against
// this value with >=.
constexpr double two_63 = 9223372036854775808.0;

// A real constant truncated toward zero into a signed word, saturating.
uint64_t truncated(double x) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  if (x >= two_63) return 0x7FFFFFFFFFFFFFFFull;
  // The test is strict because -2^63 itself fits in a signed word.
  if (x < -two_63) return uint64_t(1) << 63;
  return static_cast<uint64_t>(static_cast<int64_t>(x));
}

// Writes the word low byte first and zeroes any bytes past the eighth: 0x1234 with size 4 gives 34
// 12 00 00. The caller must have sized the buffer to hold at + size bytes.
void put(std::vector<uint8_t>& bytes, uint64_t at, uint64_t word, uint64_t size) {
  for (uint64_t k = 0; k < size; ++k) bytes[at + k] = k < 8 ? uint8_t(word >> (8 * k)) : 0;
}

}  // namespace

bool emitter::is_span(uint32_t type) {
  uint32_t span = q().std_decl(word::span);
  uint32_t u = unalias(type);
  return span != 0 && q().type_kind(u) == ty::named && q().type_first(u) == span;
}

// Writes one element's bytes at offset `at`, or returns false when it cannot be constant. A nested
// view recurses through static_datum. On false the buffer may be partly filled, so the caller has
// to drop it.
bool emitter::static_element(uint32_t node, uint32_t element, std::vector<uint8_t>& bytes, uint64_t at,
                             std::vector<relocation>& relocations) {
  layout l = shape(element);
  if (c.is_scalar_type(element) && q().has_flag(node, rf::known)) {
    constant v = q().value_at(node);
    uint64_t w;
    if (l.kind == lk::floating) {
      double x = v.floating ? intermediate::real_of(v.word) : static_cast<double>(v.word);
      // An integer constant is a magnitude with a separate sign, so the sign is applied after the
      // conversion.
      if (!v.floating && v.negative) x = -x;
      w = l.bits > 32 ? intermediate::bits_of_real(x) : std::bit_cast<uint32_t>(static_cast<float>(x));
    } else if (v.floating) {
      w = truncated(intermediate::real_of(v.word));
    } else {
      // Two's complement of the magnitude: 5 with the negative flag becomes 0xFFFFFFFFFFFFFFFB, of
      // which put keeps the low l.size bytes.
      w = v.negative ? ~v.word + 1 : v.word;
    }
    put(bytes, at, w, l.size);
    return true;
  }
  if (!is_span(element)) return false;
  nk kind = q().node_kind(node);
  if (kind == nk::string) {
    std::string text;
    decode_literal(q().text_of(node), text);
    // The data word is filled in by a relocation; empty text gets none, and its word stays zero.
    if (!text.empty()) relocations.push_back({at, c.text_datum(text), 0});
    put(bytes, at + 8, text.size(), 8);
    return true;
  }
  if (kind == nk::array) {
    uint32_t count = q().run_length(q().left_of(node));
    if (count == 0) return true;
    // The nested datum is appended before the one that refers to it, so its index is already
    // settled when the relocation records it.
    uint32_t nested = static_datum(node, c.viewed(unalias(element)));
    if (nested == no_id) return false;
    relocations.push_back({at, nested, 0});
    put(bytes, at + 8, count, 8);
    return true;
  }
  return false;
}

// Returns the index of the new datum, or no_id as soon as one element is not constant; the local
// datum is then discarded and the caller builds the array at run time.
uint32_t emitter::static_datum(uint32_t node, uint32_t element) {
  uint32_t run = q().left_of(node);
  uint32_t n = q().run_length(run);
  layout l = shape(element);
  datum d;
  // The extra byte keeps the datum non-empty even when the elements have size 0.
  d.bytes.assign(n * l.size + 1, 0);
  d.align = l.align > 8 ? l.align : 8;
  for (uint32_t i = 0; i < n; ++i)
    if (!static_element(q().run_at(run, i), element, d.bytes, uint64_t(i) * l.size, d.relocations)) return no_id;
  c.program.data.push_back(std::move(d));
  return static_cast<uint32_t>(c.program.data.size() - 1);
}

void emitter::fill_array(uint32_t run, uint32_t element, uint64_t size, uint32_t address) {
  for (uint32_t i = 0; i < q().run_length(run); ++i) {
    operand v = value_as(q().run_at(run, i), element);
    adopt(v);
    location place;
    place.kind = element;
    place.address = address;
    place.offset = uint64_t(i) * size;
    place.framed = true;
    store(place, v);
  }
}

operand emitter::array_literal(uint32_t node, uint32_t type) {
  uint32_t u = unalias(type);
  uint32_t viewed_type = c.viewed(u);
  uint32_t element = viewed_type != 0 ? viewed_type : q().type_first(u);
  uint32_t run = q().left_of(node);
  uint32_t n = q().run_length(run);
  uint64_t size = shape(element).size;
  uint32_t temporary = temporary_of(type);
  if (viewed_type == 0) {
    fill_array(run, element, size, temporary);
    return operand::at(type, temporary);
  }
  // An empty view needs no storage behind it; both of its words, data and count, are cleared.
  if (n == 0) {
    build.clear(temporary, 16);
    return operand::at(type, temporary);
  }
  uint32_t d = is_span(u) ? static_datum(node, element) : no_id;
  uint32_t data;
  if (d != no_id) {
    data = build.value(op::datum, {}, vt::word, d, 0);
  } else {
    uint32_t array = q().fixed_of(element, n);
    layout al = shape(array);
    // Rounds up to whole words: 12 bytes become 19 / 8 * 8 = 16.
    uint64_t cell_size = (al.size + 7) / 8 * 8;
    uint32_t cell = build.code.add_cell(static_cast<uint32_t>(cell_size), al.align > 8 ? al.align : 8, ck::local, 0);
    data = build.cell_address(cell);
    fill_array(run, element, size, data);
    keep(operand::at(array, data));
  }
  // A view is its data address at offset 0 and its element count at offset 8, the same layout
  // static_element writes for nested views.
  build.store(access::i64, temporary, data, 0);
  build.store(access::i64, temporary, build.word(n), 8);
  return operand::at(type, temporary);
}

}  // namespace compiler
