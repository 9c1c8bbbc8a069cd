// A body that waits whole for its machine code is held as one run of bytes:
// mostly a small record an instruction, with what the ones before foretell
// left out, so the tables take about a sixth of their room until selection
// reads them back.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "analyzer/column.h"
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

namespace {

// The most bytes one number takes: seven bits a byte.
constexpr size_t word_bytes = 5;
constexpr size_t wide_bytes = 10;

inline uint8_t* put(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v) | 0x80;
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// A signed number as `put` takes it: its sign in the low bit, so that a
// small step either way takes one byte.
constexpr uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
constexpr int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

inline uint8_t* put_signed(uint8_t* p, int64_t v) { return put(p, zigzag(v)); }

// The top bit of each byte of a word: when none is set, each of the
// word's bytes is a whole number.
constexpr uint32_t high_bits = 0x80808080u;

// Reads what `put` wrote; the bytes are the packer's own, so only the end
// is checked, once, by the caller.
struct reader {
  const uint8_t* at;

  uint64_t get() {
    uint64_t v = *at++;
    if (v < 0x80) [[likely]]
      return v;
    v &= 0x7F;
    for (unsigned shift = 7;; shift += 7) {
      const uint64_t b = *at++;
      v |= (b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }
  uint32_t word() { return static_cast<uint32_t>(get()); }
  int64_t get_signed() { return unzigzag(get()); }
  uint32_t operand(uint32_t result) {
    const uint8_t below = *at++;
    if (below != 0) [[likely]]
      return result - below;
    return static_cast<uint32_t>(int64_t(result) - get_signed());
  }
};

// An instruction is a record of five bytes: its kind, then the steps of its
// position and block from the one before and its `aux` and `imm`, each a
// byte. The rest is what the ones before foretell: the operand and result
// counts of the last instruction of the same kind, operands following the
// ones written beside the records so far (and written beside it too), the
// next value ids when it has results, the next instruction unless it ends
// its block. Where a field does not fit its byte or differs from what is
// foretold, the kind's top bit is set and a mask of these follows the
// record, then the fields it names, as variable-length numbers; about one
// instruction in ten has them. Fixed places keep the reading of the common
// record free of a branch a field.
constexpr size_t record_bytes = 5;
constexpr uint8_t has_extra = 0x80;
static_assert(op_count <= has_extra);

enum extra_field : uint32_t {
  wide_imm = 1,
  own_count = 2,
  own_result = 4,
  wide_aux = 8,
  wide_at = 16,
  wide_block = 32,
  own_argc = 64,
  own_args = 128,
  own_next = 256,
  // The operands follow the ones beside, but run past the table: they are
  // written after the instructions with the rest.
  apart = 512,
};

// The most bytes the mask and the fields after a record take.
constexpr size_t extra_bytes = 2 + 1 + 6 * word_bytes + 2 * wide_bytes;

// Whether a signed step fits its byte.
inline bool fits_byte(int64_t v) { return uint64_t(v) + 128 < 256; }

// An instruction's first word: its kind, result count and operand count,
// as the record holds them, low byte first.
static_assert(offsetof(inst, kind) == 0 && offsetof(inst, count) == 1 && offsetof(inst, argc) == 2 &&
              sizeof(operand_count) == 2 && std::is_trivially_copyable_v<inst>);
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t head_of(uint32_t kind, uint32_t count, uint32_t argc) { return kind | count << 8 | argc << 16; }
inline uint32_t head_of(const inst& in) {
  uint32_t head;
  std::memcpy(&head, &in, sizeof head);
  return head;
}
constexpr uint32_t count_of(uint32_t head) { return head >> 8 & 0xFF; }
constexpr uint32_t argc_of(uint32_t head) { return head >> 16; }

// What the last instruction of each kind held, for the ones after it: its
// first word, so that one compare tests the kind, the result count and the
// operand count together, and one store writes them back.
struct by_kind {
  uint32_t head[has_extra] = {};
};

// What is foretold of a kind before the body has one: the operands its
// listing names (a store's address and value), and one result unless it
// writes memory or ends a block. The sentinel instruction is foretold
// nothing of, and tells nothing of its kind.
constexpr by_kind first_guess() {
  by_kind k;
  // A kind past the known ones keeps its own number, so that no first word
  // of another kind matches it.
  for (uint32_t o = 0; o < has_extra; ++o) k.head[o] = o;
  for (uint32_t o = 0; o < op_count; ++o) {
    const op_info& info = info_of(op(o));
    const uint32_t argc = o == static_cast<uint8_t>(op::store) ? 2 : static_cast<uint32_t>(info.kinds.size());
    k.head[o] = head_of(o, info.traits & (trait::ends | trait::writes) ? 0 : 1, argc);
  }
  return k;
}
constexpr by_kind first_kinds = first_guess();

// The instruction after `i` in its block, unless it ends its block (the
// operations from `jump` on, as ops.h checks). The sentinel is foretold a
// next it does not have, but it takes the longer record anyway, having no
// result.
inline uint32_t foretold_next(uint32_t i, op kind) { return kind >= op::jump ? 0 : i + 1; }

// An operand mostly names a value made shortly before the instruction: it
// is written as one byte, how far it stands below the value count there,
// or as a zero byte and the signed distance when that does not fit.
inline uint8_t* put_operand(uint8_t* p, uint32_t result, uint32_t operand) {
  const int64_t below = int64_t(result) - int64_t(operand);
  if (below > 0 && below < 256) [[likely]] {
    *p++ = static_cast<uint8_t>(below);
    return p;
  }
  *p++ = 0;
  return put_signed(p, below);
}

// Writes the `argc` operands from `list`, each as `put_operand` does. Most
// instructions take one operand or two, each a byte: those are tested
// together and written without a loop.
inline uint8_t* put_operands(uint8_t* p, const uint32_t result, const uint32_t* const list, const uint32_t argc) {
  if (argc == 1) {
    const int64_t below = int64_t(result) - int64_t(list[0]);
    if (uint64_t(below - 1) < 255) [[likely]] {
      *p = static_cast<uint8_t>(below);
      return p + 1;
    }
  } else if (argc == 2) {
    const int64_t first = int64_t(result) - int64_t(list[0]);
    const int64_t second = int64_t(result) - int64_t(list[1]);
    if ((uint64_t(first - 1) | uint64_t(second - 1)) < 255) [[likely]] {
      p[0] = static_cast<uint8_t>(first);
      p[1] = static_cast<uint8_t>(second);
      return p + 2;
    }
  }
  for (uint32_t k = 0; k < argc; k++) p = put_operand(p, result, list[k]);
  return p;
}

// Reads the operands `put_operand` wrote, against the value count `result`,
// into `list`; the bytes after them. Most are a byte each, so one or two of
// those are read without a loop, and a longer run first, in a loop that
// tests only for its end and for the zero byte that ends it.
inline const uint8_t* read_operands(const uint8_t* const p, uint32_t result, uint32_t* const list,
                                    const uint32_t argc) {
  if (argc == 1) {
    if (p[0] != 0) [[likely]] {
      list[0] = result - p[0];
      return p + 1;
    }
  } else if (argc == 2) {
    // A first byte of zero has a number after it, so the second byte is
    // there to read either way.
    const uint32_t first = p[0], second = p[1];
    if ((first != 0) & (second != 0)) [[likely]] {
      list[0] = result - first;
      list[1] = result - second;
      return p + 2;
    }
  }
  const uint8_t* q = p;
  uint32_t* to = list;
  uint32_t* const end = list + argc;
  for (; to != end && *q != 0; to++, q++) *to = result - *q;
  reader r{q};
  for (; to != end; to++) *to = r.operand(result);
  return r.at;
}

// A value's byte: its kind in the low three bits, whether it is a
// parameter in the next, then in the top four bits how far its instruction
// or block stands past the one of the value before: mostly a few
// instructions, as some make no value. The top step says the distance
// follows, signed, and then the index; a value whose index is not 0 takes
// it too. A byte below the top step is the whole value, so one test reads
// it.
constexpr unsigned from_shift = 4;
constexpr uint32_t far_from = 15;

// An origin's first word holds its kind and flag in the low four bits, as
// the byte does, and its index above them: the word is made from the byte
// whole, rather than a bit field at a time (the packing tests hold it to
// that layout; not every compiler can test a bit field's place at compile
// time).

// Sixteen values at a time take a vector step each way while their bytes
// stand alone: the steps' running sum stays below 16 * 15, within a byte.
constexpr size_t origin_lanes = 16;

// The bytes of the sixteen origins from `o` on, the one before them made
// at `from`, as `move_packed` writes them one at a time, all sixteen
// stored at `p`; how many from the first take their byte alone, the rest
// of those stored left for the caller to write over.
inline unsigned put_origins16(uint8_t* const p, const origin* const o, const uint32_t from) {
  const auto* const at = reinterpret_cast<const __m128i*>(o);
  const __m128i sign = _mm_set1_epi32(int32_t(0x80000000u));
  const __m128i top_step = _mm_set1_epi32(int32_t(0x80000000u | (far_from - 1)));
  const __m128i top_low = _mm_set1_epi32(int32_t(0x80000000u | 15));
  __m128i before = _mm_cvtsi32_si128(int32_t(from));
  __m128i bytes[4], far[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    // Four origins' first words side by side, and their instructions or
    // blocks.
    const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(at + 2 * k), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(at + 2 * k + 1), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i low = _mm_unpacklo_epi64(a, b);
    const __m128i made = _mm_unpackhi_epi64(a, b);
    const __m128i step = _mm_sub_epi32(made, _mm_or_si128(_mm_slli_si128(made, 4), before));
    before = _mm_srli_si128(made, 12);
    // Unsigned compares, as signed ones of the words with the top bit
    // flipped.
    far[k] = _mm_or_si128(_mm_cmpgt_epi32(_mm_xor_si128(step, sign), top_step),
                          _mm_cmpgt_epi32(_mm_xor_si128(low, sign), top_low));
    bytes[k] = _mm_or_si128(low, _mm_slli_epi32(step, from_shift));
  }
  // The bytes of the values that stand alone are below 240, so the packing
  // keeps them exact; what it makes of the rest is written over.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_packs_epi32(bytes[0], bytes[1]),
                                                                   _mm_packs_epi32(bytes[2], bytes[3])));
  const unsigned far_mask = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(far[0], far[1]), _mm_packs_epi32(far[2], far[3]))));
  return static_cast<unsigned>(std::countr_zero(far_mask | 1u << origin_lanes));
}

// The sixteen origins whose bytes start at `at`, the value before them made
// at `from`, as `unpack_into` reads them one at a time, all sixteen stored
// at `o`; how many from the first take their byte alone, the rest of those
// stored left for the caller to write over.
inline unsigned read_origins16(const uint8_t* const at, const uint32_t from, origin* const o) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i nibble = _mm_set1_epi8(15);
  const __m128i low = _mm_and_si128(b, nibble);
  __m128i made = _mm_and_si128(_mm_srli_epi16(b, from_shift), nibble);
  made = _mm_add_epi8(made, _mm_slli_si128(made, 1));
  made = _mm_add_epi8(made, _mm_slli_si128(made, 2));
  made = _mm_add_epi8(made, _mm_slli_si128(made, 4));
  made = _mm_add_epi8(made, _mm_slli_si128(made, 8));
  const __m128i zero = _mm_setzero_si128();
  const __m128i base = _mm_set1_epi32(int32_t(from));
  auto* const to = reinterpret_cast<__m128i*>(o);
  const __m128i low_half[2] = {_mm_unpacklo_epi8(low, zero), _mm_unpackhi_epi8(low, zero)};
  const __m128i made_half[2] = {_mm_unpacklo_epi8(made, zero), _mm_unpackhi_epi8(made, zero)};
  for (int h = 0; h < 2; h++) {
    const __m128i low_words[2] = {_mm_unpacklo_epi16(low_half[h], zero), _mm_unpackhi_epi16(low_half[h], zero)};
    const __m128i made_words[2] = {_mm_unpacklo_epi16(made_half[h], zero), _mm_unpackhi_epi16(made_half[h], zero)};
    for (int q = 0; q < 2; q++) {
      const __m128i from_words = _mm_add_epi32(made_words[q], base);
      _mm_storeu_si128(to + 4 * h + 2 * q, _mm_unpacklo_epi32(low_words[q], from_words));
      _mm_storeu_si128(to + 4 * h + 2 * q + 1, _mm_unpackhi_epi32(low_words[q], from_words));
    }
  }
  const __m128i far = _mm_cmpeq_epi8(_mm_max_epu8(b, _mm_set1_epi8(char(far_from << from_shift))), b);
  return static_cast<unsigned>(std::countr_zero(unsigned(_mm_movemask_epi8(far)) | 1u << origin_lanes));
}

// Writes the words `v[0]` to `v[n - 1]` as `put` writes each. Most are
// below 128, one byte each: eight of those at a time are tested together
// and narrowed to their bytes.
inline uint8_t* put_words(uint8_t* p, const uint32_t* v, const size_t n) {
  const uint32_t* const end = v + n;
  const __m128i high = _mm_set1_epi32(int32_t(~0x7Fu));
  for (; end - v >= 8; v += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4));
    const __m128i wide = _mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128());
    if (_mm_movemask_epi8(wide) != 0xFFFF) break;
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    p += 8;
  }
  for (; v != end; v++) p = put(p, *v);
  return p;
}

// Reads `n` words `put_words` wrote into `v`; eight bytes below 128 at a
// time are widened together. The bytes of the words to come are there to
// load, each word taking one at least.
inline const uint8_t* read_words(const uint8_t* at, uint32_t* v, const size_t n) {
  uint32_t* const end = v + n;
  const __m128i zero = _mm_setzero_si128();
  for (; end - v >= 8; v += 8) {
    uint64_t eight;
    std::memcpy(&eight, at, sizeof eight);
    if ((eight & 0x8080808080808080ull) != 0) break;
    const __m128i halves = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(eight)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpacklo_epi16(halves, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 4), _mm_unpackhi_epi16(halves, zero));
    at += 8;
  }
  reader r{at};
  for (; v != end; v++) *v = r.word();
  return r.at;
}

constexpr size_t table_count = 11;

// An instruction's operands are written beside it when they continue the
// ones written so far, each against the value count at the instruction (the
// first result it would have), as an operand mostly names a value made
// shortly before; the rest are written after the instructions.
inline bool operands_fit(uint32_t first, uint32_t argc, size_t operands) {
  return uint64_t(first) + argc <= operands;
}

// The record of instruction `i`, whose last four bytes are written, when
// it is not foretold whole: its kind's byte, the mask and the fields the
// mask names. Kept out of line, as few instructions take it.
[[gnu::noinline]] uint8_t* put_unforeseen(uint8_t* p, const inst& in, uint32_t i, by_kind& last,
                                                     uint64_t covered, uint32_t result, int64_t step,
                                                     int64_t block_step, size_t operands) {
  const uint8_t kind = static_cast<uint8_t>(in.kind);
  if (kind >= has_extra) analyzer::internal_fault("an instruction of no known kind is packed");
  const int64_t imm = int64_t(uint64_t(in.imm));
  const uint32_t aux = in.aux;
  const uint32_t argc = in.argc;
  uint32_t extra = 0;
  if (!fits_byte(imm)) extra |= wide_imm;
  const uint32_t foretold = last.head[kind];
  if (in.count != count_of(foretold)) extra |= own_count;
  if (in.result != (in.count != 0 ? result : 0)) extra |= own_result;
  if (aux >= 256) extra |= wide_aux;
  if (!fits_byte(step)) extra |= wide_at;
  if (!fits_byte(block_step)) extra |= wide_block;
  if (argc != argc_of(foretold)) extra |= own_argc;
  if (in.args != covered) extra |= own_args;
  else if (!operands_fit(in.args, argc, operands)) extra |= apart;
  if (in.next != foretold_next(i, in.kind)) extra |= own_next;
  // A field written in full leaves its byte zero.
  p[0] = kind | has_extra;
  if (extra & wide_at) p[1] = 0;
  if (extra & wide_aux) p[2] = 0;
  if (extra & wide_imm) p[3] = 0;
  if (extra & wide_block) p[4] = 0;
  p += record_bytes;
  p = put(p, extra);
  if (extra & wide_imm) p = put_signed(p, imm);
  if (extra & own_count) *p++ = in.count;
  if (extra & own_result) p = put(p, in.result);
  if (extra & wide_aux) p = put(p, aux);
  if (extra & wide_at) p = put_signed(p, step);
  if (extra & wide_block) p = put(p, in.block);
  if (extra & own_argc) p = put(p, argc);
  if (extra & own_args) p = put(p, in.args);
  if (extra & own_next) p = put(p, in.next);
  if (i != 0) last.head[kind] = head_of(in);
  return p;
}

// What the walk over the records carries from one to the next, packing
// or reading back.
struct walk_state {
  uint64_t at = 0, covered = 0;
  uint32_t result = 0, in_block = 0;
};

// What is foretold of a body before its first record, beside what
// `first_kinds` foretells of each kind: a return's operands are the words
// it returns.
constexpr uint32_t ret_kind = static_cast<uint8_t>(op::ret);
inline uint32_t first_ret_head(size_t returned_words) {
  return head_of(ret_kind, 0, static_cast<uint32_t>(std::min<size_t>(returned_words, 0xFFFF)));
}
inline by_kind first_kinds_of(size_t returned_words) {
  by_kind k = first_kinds;
  k.head[ret_kind] = first_ret_head(returned_words);
  return k;
}

// The body's sentinel, instruction 0, is mostly a record of zeros: the
// header says so rather than its record. The walk then starts from the
// position of instruction 1 and the first result an instruction makes
// after it, which the header holds too, as the values before are the
// entry's parameters.
struct body_start {
  bool zero_sentinel = false;
  uint64_t at = 0;
  uint32_t result = 0;
};

body_start start_of(const inst* const all, const uint32_t count) {
  body_start b;
  if (count == 0) return b;
  const inst zero{};
  b.zero_sentinel = std::memcmp(static_cast<const void*>(&all[0]), &zero, sizeof zero) == 0;
  if (count > 1) b.at = all[1].at;
  for (uint32_t i = 1; i < count; i++) {
    if (all[i].count != 0) {
      b.result = all[i].result;
      break;
    }
  }
  return b;
}

// The record of a sentinel that is not all zeros, always one with a mask,
// and the operands beside it; the walk's state after it. The sentinel is
// in no block's list, so it holds no reference.
uint8_t* put_sentinel(uint8_t* p, const inst& in, const uint32_t* const operand_words, const size_t operand_count,
                      walk_state& state, const size_t returned_words) {
  by_kind foretold = first_kinds_of(returned_words);
  p[1] = static_cast<uint8_t>(uint64_t(in.at));
  p[2] = static_cast<uint8_t>(in.aux);
  p[3] = static_cast<uint8_t>(uint64_t(in.imm));
  p[4] = static_cast<uint8_t>(in.block);
  p = put_unforeseen(p, in, 0, foretold, 0, 0, int64_t(uint64_t(in.at)), int64_t(in.block), operand_count);
  if (in.args == 0 && operands_fit(0, in.argc, operand_count)) {
    for (uint32_t k = 0; k < in.argc; k++) p = put_operand(p, 0, operand_words[k]);
    state.covered = in.argc;
  }
  state.in_block = in.block;
  return p;
}

// What a run takes a record whole on before the body has one: what
// `first_kinds` foretells, but for a reference a word whose low byte is
// neither its kind nor its kind with the top bit.
constexpr by_kind first_run_guess() {
  by_kind k = first_kinds;
  for (uint32_t o = 0; o < op_count; o++)
    if (is_reference(op(o))) k.head[o] = o ^ 0x40;
  return k;
}
constexpr by_kind first_run_heads = first_run_guess();
static_assert(!is_reference(op::ret));

// A table of what is foretold of each kind, which each thread keeps from
// body to body rather than copying it whole for each: the kinds a walk
// changes are noted, and put back as `first` has them when it ends.
class kept_kinds {
 public:
  kept_kinds(by_kind& table, const by_kind& first, uint32_t ret_head) : table(table), first(first) {
    table.head[ret_kind] = ret_head;
    note(ret_kind);
  }
  kept_kinds(const kept_kinds&) = delete;
  kept_kinds& operator=(const kept_kinds&) = delete;
  ~kept_kinds() {
    for (unsigned w = 0; w < 2; w++)
      for (uint64_t bits = changed[w]; bits != 0; bits &= bits - 1) {
        const unsigned k = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
        table.head[k] = first.head[k];
      }
  }
  by_kind& kinds() { return table; }
  void note(uint32_t kind) { changed[kind >> 6 & 1] |= uint64_t(1) << (kind & 63); }

 private:
  by_kind& table;
  const by_kind& first;
  // A bit a kind.
  uint64_t changed[2] = {};
};
static_assert(has_extra == 2 * 64);

thread_local by_kind packing_kinds = first_kinds;
thread_local by_kind packing_heads = first_run_heads;

// Where a run of records stops, and the walk's state there.
struct run {
  uint8_t* p;
  uint32_t i, covered, result;
};

// Writes the records of the run of instructions from `r.i` on foretold
// whole, or but for their `imm`, each stepping from the record before in
// the table, and stops at the first that is not. Kept apart and making no
// call, so that the walk keeps its registers; most records are tested
// whole, each test foretold right. `heads` is the first word foretold of
// each kind, but for the references, whose blocks are noted out of the run,
// a word no record begins with. A kind past the known ones differs from
// every first word foretold, and the fields that must fit a byte are tested
// together.
[[gnu::noinline]] void put_run(run& r, const inst* const all, const uint32_t count,
                               const uint32_t* const operand_words, const size_t operand_count, const by_kind& heads) {
  uint8_t* p = r.p;
  uint32_t covered = r.covered, result = r.result;
  uint32_t next = r.i + 1;
  // The operands to come and how many are left, walked beside the records
  // rather than found from `covered` at each.
  const uint32_t* ops = operand_words + covered;
  size_t left = covered <= operand_count ? operand_count - covered : 0;
  const inst* in = all + r.i;
  const inst* const end = all + count;
  for (; in != end; in++, next++) {
    // Each field is loaded after the byte before it is stored, which keeps
    // the stores a byte each rather than put together in a register.
    const int64_t step = int64_t(uint64_t(in->at) - uint64_t(in[-1].at));
    p[1] = static_cast<uint8_t>(step);
    const uint32_t aux = in->aux;
    p[2] = static_cast<uint8_t>(aux);
    const int64_t imm = int64_t(uint64_t(in->imm));
    p[3] = static_cast<uint8_t>(imm);
    const int64_t block_step = int64_t(in->block) - int64_t(in[-1].block);
    p[4] = static_cast<uint8_t>(block_step);
    // The kind is read from the first word, as the table is.
    const uint32_t head = head_of(*in);
    const uint8_t kind = static_cast<uint8_t>(head);
    const uint32_t argc = in->argc;
    const bool foretold = head == heads.head[head & (has_extra - 1)] && in->args == covered && argc <= left &&
                          in->result == (in->count != 0 ? result : 0) &&
                          in->next == (kind >= static_cast<uint8_t>(op::jump) ? 0 : next) &&
                          ((uint64_t(step) + 128) | (uint64_t(block_step) + 128) | aux) < 256;
    if (!foretold) [[unlikely]]
      break;
    const uint32_t grown = in->count;
    if (fits_byte(imm)) [[likely]] {
      p[0] = kind;
      p += record_bytes;
    } else {
      // Foretold but for its `imm`, the most common of the others: the
      // record `put_unforeseen` writes for it, its mask that field alone.
      p[0] = kind | has_extra;
      p[3] = 0;
      p += record_bytes;
      p = put(p, wide_imm);
      p = put_signed(p, imm);
    }
    p = put_operands(p, result, ops, argc);
    ops += argc;
    left -= argc;
    covered += argc;
    result += grown;
  }
  r = {p, static_cast<uint32_t>(in - all), covered, result};
}

// Writes the records of instructions `from` to `to` and the operands beside
// them from `p` on, from and to the walk's state `state`. The block of each
// call, callback, safe point and C address goes to `holders`. Kept out of
// the packing's body, so that the walk's state has the registers to itself;
// each record is copied before it is written out, as the bytes written may
// alias anything.
[[gnu::noinline]] uint8_t* put_instructions(uint8_t* p, const inst* const all, const uint32_t from,
                                            const uint32_t count, const uint32_t* const operand_words,
                                            const size_t operand_count, scratch_vector<uint32_t>& holders,
                                            walk_state& state, const size_t returned_words) {
  uint32_t covered = static_cast<uint32_t>(state.covered);
  uint32_t result = state.result;
  const uint32_t ret_head = first_ret_head(returned_words);
  kept_kinds last_kept(packing_kinds, first_kinds, ret_head), heads_kept(packing_heads, first_run_heads, ret_head);
  by_kind& last = last_kept.kinds();
  by_kind& heads = heads_kept.kinds();
  // The operands of a record, when they continue the ones written so far.
  const auto put_beside = [&](const uint32_t argc) {
    p = put_operands(p, result, operand_words + covered, argc);
    covered += argc;
  };
  uint32_t i = from;
  while (i < count) {
    // A record the run below leaves: the first, whose position and block
    // step from the walk's start; a reference, whose block is noted; one
    // not foretold whole.
    {
      const inst& in = all[i];
      const uint64_t prior_at = i != from ? uint64_t(all[i - 1].at) : state.at;
      const uint32_t prior_block = i != from ? all[i - 1].block : state.in_block;
      const uint8_t kind = static_cast<uint8_t>(in.kind);
      if (is_reference(in.kind)) holders.push_back(in.block);
      const uint32_t argc = in.argc;
      const int64_t step = int64_t(uint64_t(in.at) - prior_at);
      const int64_t imm = int64_t(uint64_t(in.imm));
      const int64_t block_step = int64_t(in.block) - int64_t(prior_block);
      const uint32_t aux = in.aux;
      const bool foretold = head_of(in) == last.head[kind & (has_extra - 1)] && in.args == covered &&
                            operands_fit(in.args, argc, operand_count) &&
                            in.result == (in.count != 0 ? result : 0) && in.next == foretold_next(i, in.kind) &&
                            ((uint64_t(step) + 128) | (uint64_t(block_step) + 128) | aux) < 256;
      p[1] = static_cast<uint8_t>(step);
      p[2] = static_cast<uint8_t>(aux);
      p[3] = static_cast<uint8_t>(imm);
      p[4] = static_cast<uint8_t>(block_step);
      if (foretold && fits_byte(imm)) {
        p[0] = kind;
        p += record_bytes;
        put_beside(argc);
        result += in.count;
      } else if (foretold) {
        p[0] = kind | has_extra;
        p[3] = 0;
        p += record_bytes;
        p = put(p, wide_imm);
        p = put_signed(p, imm);
        put_beside(argc);
        result += in.count;
      } else {
        p = put_unforeseen(p, in, i, last, covered, result, step, block_step, operand_count);
        last_kept.note(kind);
        if (!is_reference(in.kind)) {
          heads.head[kind] = last.head[kind];
          heads_kept.note(kind);
        }
        if (in.args == covered && operands_fit(in.args, argc, operand_count)) put_beside(argc);
        // A record not foretold starts its results where it says.
        result = in.result != 0 ? in.result + in.count : result;
      }
      i++;
    }
    run r{p, i, covered, result};
    put_run(r, all, count, operand_words, operand_count, heads);
    p = r.p, i = r.i, covered = r.covered, result = r.result;
  }
  if (count > from) {
    state.at = all[count - 1].at;
    state.in_block = all[count - 1].block;
  }
  state.covered = covered;
  state.result = result;
  return p;
}

// The record of instruction `i` from `record`, one with a mask of the
// fields it writes in full; the bytes after it. Kept out of line, as few
// instructions take it, so that the walk's state keeps its registers over
// the common record.
[[gnu::noinline]] const uint8_t* read_unforeseen(const uint8_t* const record, inst& in, uint32_t i, by_kind& last,
                                                 walk_state& s, uint32_t* const operand, const size_t operand_count) {
  reader r{record + record_bytes};
  const uint32_t kind = record[0] & (has_extra - 1);
  uint32_t head = last.head[kind];
  int64_t step = int8_t(record[1]);
  uint32_t first = static_cast<uint32_t>(s.covered);
  in.aux = record[2];
  in.imm = uint64_t(int64_t(int8_t(record[3])));
  in.block = static_cast<uint32_t>(s.in_block + int8_t(record[4]));
  in.next = foretold_next(i, static_cast<op>(kind));
  uint32_t count = count_of(head);
  uint32_t argc = argc_of(head);
  const uint64_t extra = r.get();
  if (extra & wide_imm) in.imm = uint64_t(r.get_signed());
  if (extra & own_count) count = *r.at++;
  const uint32_t made = extra & own_result ? r.word() : count != 0 ? s.result : 0;
  if (extra & wide_aux) in.aux = r.word();
  if (extra & wide_at) step = r.get_signed();
  if (extra & wide_block) in.block = r.word();
  if (extra & own_argc) argc = r.word();
  if (extra & own_args) first = r.word();
  if (extra & own_next) in.next = r.word();
  const bool beside = first == s.covered && !(extra & apart) && operands_fit(first, argc, operand_count);
  // How far the value count moves, as in the packing.
  const uint32_t grown = made != 0 ? made + count - s.result : 0;
  head = head_of(kind, count, argc);
  if (i != 0) last.head[kind] = head;
  s.in_block = in.block;
  std::memcpy(static_cast<void*>(&in), &head, sizeof head);
  in.args = first;
  in.result = made;
  s.at += uint64_t(step);
  in.at = s.at;
  if (beside) {
    uint32_t* const list = operand + first;
    for (uint32_t k = 0; k < argc; k++) list[k] = r.operand(s.result);
    s.covered += argc;
  }
  s.result += grown;
  return r.at;
}

// Reads the records of instructions `from` to `to` from `p` into the
// instructions `place` gives, and returns the bytes after them. Each field
// is stored as soon as it is known, rather than held for a copy of the
// whole record. The state is held in locals, and handed over only to a
// record read out of line.
template <class Place>
const uint8_t* read_records(const uint8_t* p, uint32_t from, uint32_t to, Place place, by_kind& last,
                            walk_state& state, uint32_t* const operand, const size_t operand_count) {
  uint64_t at = state.at, covered = state.covered;
  uint32_t result = state.result, in_block = state.in_block;
  // Where the operands beside go next, walked with `covered`.
  uint32_t* beside_at = operand + covered;
  // A record foretold whole, but for the `imm` given with it, whose
  // operands start at `beside`; the bytes after them.
  const auto read_foretold = [&](inst& in, uint32_t i, uint32_t kind, const uint8_t* const record, uint64_t imm,
                                 const uint8_t* const beside) {
    const uint32_t head = last.head[kind];
    const uint32_t count = count_of(head), argc = argc_of(head);
    std::memcpy(static_cast<void*>(&in), &head, sizeof head);
    in.aux = record[2];
    in.imm = imm;
    in_block += static_cast<uint32_t>(int8_t(record[4]));
    in.block = in_block;
    in.next = foretold_next(i, static_cast<op>(kind));
    in.args = static_cast<uint32_t>(covered);
    in.result = count != 0 ? result : 0;
    at += uint64_t(int64_t(int8_t(record[1])));
    in.at = at;
    const uint8_t* const after = read_operands(beside, result, beside_at, argc);
    beside_at += argc;
    covered += argc;
    result += count;
    return after;
  };
  for (uint32_t i = from; i < to; i++) {
    inst& in = place(i);
    const uint8_t kind = p[0];
    if (kind & has_extra) [[unlikely]] {
      // The commonest record with a mask, foretold but for its `imm`, is
      // read here rather than out of line: its mask is that field's bit,
      // one byte.
      if (p[record_bytes] == wide_imm) {
        reader r{p + record_bytes + 1};
        const uint64_t imm = uint64_t(r.get_signed());
        p = read_foretold(in, i, kind & (has_extra - 1), p, imm, r.at);
        continue;
      }
      walk_state s{at, covered, result, in_block};
      p = read_unforeseen(p, in, i, last, s, operand, operand_count);
      at = s.at, covered = s.covered, result = s.result, in_block = s.in_block;
      beside_at = operand + covered;
      continue;
    }
    // A record foretold whole has its operands beside, the packer saw to it.
    p = read_foretold(in, i, kind, p, uint64_t(int64_t(int8_t(p[3]))), p + record_bytes);
  }
  state = {at, covered, result, in_block};
  return p;
}

// Writes the blocks' records, then the edges', from `p`; the bytes after
// them. Kept out of the packing's body, so that `p` keeps a register.
[[gnu::noinline]] uint8_t* put_blocks_and_edges(uint8_t* p, const std::vector<block>& blocks,
                                                const std::vector<edge>& edges) {
  // A block's first instruction, the step to its last, its parameter count
  // and whether it is gone, and its predecessor count lead its record: most
  // blocks take a byte for each, written as one word. Each field is read
  // before any byte is written, as the bytes may alias the block.
  for (const block& b : blocks) {
    const uint32_t first = b.first;
    const uint64_t step = zigzag(int64_t(b.last) - int64_t(first));
    const std::span<const uint32_t> params = b.params.view(), preds = b.preds.view();
    const uint64_t shape = uint64_t(params.size()) << 1 | uint64_t(b.gone);
    if ((first | step | shape | preds.size()) < 0x80) [[likely]] {
      const uint32_t head = first | uint32_t(step) << 8 | uint32_t(shape) << 16 | uint32_t(preds.size()) << 24;
      std::memcpy(p, &head, sizeof head);
      p += sizeof head;
    } else {
      p = put(p, first);
      p = put(p, step);
      p = put(p, shape);
      p = put(p, preds.size());
    }
    for (uint32_t v : params) p = put(p, v);
    for (uint32_t e : preds) p = put(p, e);
  }

  // An edge's step from the one before, its target and its argument count
  // lead its record, most often a byte each, stored as a word: the room
  // kept for an edge holds more than four bytes.
  uint32_t leaving = 0;
  for (const edge& e : edges) {
    const uint32_t from = e.from, target = e.target;
    const uint64_t step = zigzag(int64_t(from) - int64_t(leaving));
    const std::span<const uint32_t> args = e.args.view();
    // Only a switch's edges have a case, so the count's low bit says
    // whether one follows.
    const uint64_t case_ = uint64_t(e.case_);
    const uint64_t shape = uint64_t(args.size()) << 1 | uint64_t(case_ != 0);
    if ((step | target | shape) < 0x80) [[likely]] {
      const uint32_t head = uint32_t(step) | target << 8 | uint32_t(shape) << 16;
      std::memcpy(p, &head, sizeof head);
      p += 3;
    } else {
      p = put(p, step);
      p = put(p, target);
      p = put(p, shape);
    }
    for (uint32_t v : args) p = put(p, v);
    if (case_ != 0) p = put_signed(p, int64_t(case_));
    leaving = from;
  }
  return p;
}

}  // namespace

void code::move_packed(code& to) {
  scratch_scope scope;
  arena& room = *own_arena();
  // No table holds 2^49 elements, so each count takes at most seven bytes
  // of the ten it is given: the room left holds the start's position and
  // result.
  size_t bound = 1 + wide_bytes * table_count + insts.size() * (record_bytes + extra_bytes) +
                 operands.size() * (1 + word_bytes) + origins.size() * (1 + 2 * word_bytes) +
                 (inst_sites.size() + kept_order.size() + kept_number.size() + kept_idom.size()) * word_bytes +
                 cells.size() * (1 + 3 * word_bytes) + results.size();
  // The lists' lengths are summed alone, each entry taking a word.
  size_t listed = 0;
  for (const block& b : blocks) listed += size_t(b.params.size()) + b.preds.size();
  for (const edge& e : edges) listed += e.args.size();
  bound += (listed + 5 * blocks.size() + 3 * edges.size()) * word_bytes + edges.size() * wide_bytes;
  uint8_t* const start = room.alloc_array<uint8_t>(bound);
  uint8_t* p = start;

  for (size_t n : {insts.size(), operands.size(), origins.size(), blocks.size(), edges.size(), cells.size(),
                   results.size(), inst_sites.size(), kept_order.size(), kept_number.size(), kept_idom.size()})
    p = put(p, n);
  const inst* const all = insts.data();
  const uint32_t count = static_cast<uint32_t>(insts.size());
  const body_start begun = start_of(all, count);
  *p++ = static_cast<uint8_t>(uint8_t(order_kept) | uint8_t(idom_kept) << 1 | uint8_t(begun.zero_sentinel) << 2);
  p = put(p, begun.at);
  p = put(p, begun.result);

  // The bytes written may alias any table, so the tables' starts and sizes
  // are read once.
  const uint32_t* const operand_words = operands.data();
  const size_t operand_count = operands.size();
  // The blocks that hold a call, callback, safe point or C address, by the
  // instructions' own block: only these are walked for the references.
  auto holders = scratch_list<uint32_t>();
  walk_state state;
  if (count != 0 && !begun.zero_sentinel)
    p = put_sentinel(p, all[0], operand_words, operand_count, state, results.size());
  state.at = begun.at;
  state.result = begun.result;
  p = put_instructions(p, all, std::min<uint32_t>(count, 1), count, operand_words, operand_count, holders, state,
                       results.size());
  const uint64_t covered = state.covered;

  if (covered < operand_count) p = put_words(p, operand_words + covered, operand_count - covered);

  // An origin's word, as the reading makes it, holds the byte's low four
  // bits below its index; most values take that byte alone.
  // Each origin has room for eleven bytes, so the sixteen a vector step
  // stores fit in the room of the sixteen it covers.
  uint32_t from = 0;
  const origin* o = origins.data();
  const origin* const origins_end = o + origins.size();
  const auto put_origin = [&] {
    const uint64_t word = std::bit_cast<uint64_t>(*o);
    const uint32_t low = static_cast<uint32_t>(word);
    const uint32_t step = o->from - from;
    if (step < far_from && low < 16) [[likely]] {
      *p++ = static_cast<uint8_t>(low | step << from_shift);
    } else {
      *p++ = static_cast<uint8_t>((low & 15) | far_from << from_shift);
      p = put_signed(p, int64_t(o->from) - int64_t(from));
      p = put(p, low >> 4);
    }
    from = o->from;
    o++;
  };
  // The vector steps while sixteen are left, each but the last that stops
  // at a value that does not stand alone; then the rest one at a time.
  while (origins_end - o >= ptrdiff_t(origin_lanes)) {
    const unsigned alone = put_origins16(p, o, from);
    if (alone != 0) {
      o += alone;
      p += alone;
      from = o[-1].from;
      if (alone == origin_lanes) continue;
    }
    put_origin();
  }
  while (o != origins_end) put_origin();

  p = put_blocks_and_edges(p, blocks, edges);

  for (const cell& c : cells) {
    p = put(p, c.size);
    p = put(p, c.align);
    *p++ = static_cast<uint8_t>(c.kind);
    p = put(p, c.name);
  }
  for (vt k : results) *p++ = static_cast<uint8_t>(k);
  for (const std::vector<uint32_t>* list : {&inst_sites, &kept_order, &kept_number, &kept_idom})
    p = put_words(p, list->data(), list->size());

  to.release_code();
  to.packed.assign(start, p);
  to.packed_insts = count;
  // An instruction is listed in the block it names as its own, so the walk
  // of every block in id order meets the references in the blocks found
  // above alone, in the same order.
  to.packed_refs.reserve(3 * holders.size());
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  const uint32_t block_count = static_cast<uint32_t>(blocks.size());
  for (uint32_t b : holders) {
    if (b >= block_count || blocks[b].gone) continue;
    for (uint32_t i = blocks[b].first; i != 0; i = all[i].next) {
      const inst& in = all[i];
      if (!is_reference(in.kind)) continue;
      to.packed_refs.push_back(i);
      to.packed_refs.push_back(static_cast<uint32_t>(in.kind));
      to.packed_refs.push_back(in.aux);
    }
  }
  // What the debug writers and the frame read stays as it is.
  to.sites.assign(std::make_move_iterator(sites.begin()), std::make_move_iterator(sites.end()));
  to.variables.assign(std::make_move_iterator(variables.begin()), std::make_move_iterator(variables.end()));
  to.bindings.assign(std::make_move_iterator(bindings.begin()), std::make_move_iterator(bindings.end()));
  to.returned = returned;
  to.vectors = vectors;
  to.wide = wide;
  reset();
}

void code::unpack() {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> refs;
  unpack(bytes, refs);
}

void code::unpack(std::vector<uint8_t>& bytes, std::vector<uint32_t>& refs) {
  if (packed.empty()) return;
  unpack_into(*this);
  bytes = std::move(packed);
  refs = std::move(packed_refs);
  packed.clear();
  packed_refs.clear();
  packed_insts = 0;
}

namespace {

// The tables a body is read back into, whose room goes from body to body.
void swap_tables(code& a, code& b) {
  a.insts.swap(b.insts);
  a.operands.swap(b.operands);
  a.origins.swap(b.origins);
  a.blocks.swap(b.blocks);
  a.edges.swap(b.edges);
  a.cells.swap(b.cells);
  a.results.swap(b.results);
  a.inst_sites.swap(b.inst_sites);
  a.kept_order.swap(b.kept_order);
  a.kept_number.swap(b.kept_number);
  a.kept_idom.swap(b.kept_idom);
}

// A table a body of some hundreds of instructions fills stays; a larger
// one goes back to the heap.
template <class T>
void keep_small(std::vector<T>& table) {
  constexpr size_t kept_bytes = size_t(1) << 14;
  if (table.capacity() * sizeof(T) > kept_bytes) std::vector<T>().swap(table);
}

}  // namespace

void code::unpack_reusing(code& room) {
  if (packed.empty()) return;
  // Every element the room's tables keep is written over or dropped.
  swap_tables(*this, room);
  unpack_into(*this);
  std::vector<uint8_t>().swap(packed);
  std::vector<uint32_t>().swap(packed_refs);
  packed_insts = 0;
}

void code::release_into(code& room) {
  swap_tables(*this, room);
  release_keeping_sites();
  keep_small(room.insts);
  keep_small(room.operands);
  keep_small(room.origins);
  keep_small(room.blocks);
  keep_small(room.edges);
  keep_small(room.cells);
  keep_small(room.results);
  keep_small(room.inst_sites);
  keep_small(room.kept_order);
  keep_small(room.kept_number);
  keep_small(room.kept_idom);
}

namespace {

// Reads `n` ids into `list`, dropping what it held first: a heap list gives
// its room back, as a list's length tells its room.
inline void read_ids(reader& r, ids& list, uint64_t n) {
  if (list.size() > ids::inline_room)
    list.close();
  else
    list.truncate(0);
  for (uint64_t k = 0; k < n; k++) list.append(r.word());
}

}  // namespace

void code::unpack_into(code& to) const {
  reader r{packed.data()};
  size_t counts[table_count];
  for (size_t& n : counts) n = r.get();
  const uint8_t kept = *r.at++;
  to.order_kept = (kept & 1) != 0;
  to.idom_kept = (kept & 2) != 0;
  const uint64_t start_at = r.get();
  const uint32_t start_result = r.word();

  // The records the room already holds are written over, every field of
  // them, rather than made afresh; only those past them are made.
  const uint32_t inst_count = static_cast<uint32_t>(counts[0]);
  if (to.insts.size() > inst_count) to.insts.resize(inst_count);
  const uint32_t held = static_cast<uint32_t>(to.insts.size());
  to.insts.reserve(inst_count);
  to.operands.resize(counts[1]);
  uint32_t* const operand = to.operands.data();
  const size_t operand_count = counts[1];
  by_kind last = first_kinds_of(counts[6]);
  walk_state state;
  inst* const over = to.insts.data();
  std::vector<inst>& made = to.insts;
  const auto place_over = [over](uint32_t i) -> inst& { return over[i]; };
  const auto place_made = [&made](uint32_t) -> inst& { return made.emplace_back(); };
  uint32_t first = 0;
  if (inst_count != 0) {
    inst& sentinel = held != 0 ? over[0] : made.emplace_back();
    if (kept & 4) {
      sentinel = inst{};
    } else {
      // Only what the sentinel leaves is taken from its walk, so that the
      // state stays a walk of locals.
      walk_state after;
      r.at = read_unforeseen(r.at, sentinel, 0, last, after, operand, operand_count);
      state.covered = after.covered;
      state.in_block = after.in_block;
    }
    state.at = start_at;
    state.result = start_result;
    first = 1;
  }
  // The held records first, so that the loop over them makes none.
  r.at = read_records(r.at, first, held, place_over, last, state, operand, operand_count);
  r.at = read_records(r.at, std::max(first, held), inst_count, place_made, last, state, operand, operand_count);
  const uint64_t covered = state.covered;
  if (covered < counts[1]) r.at = read_words(r.at, operand + covered, counts[1] - covered);

  to.origins.resize(counts[2]);
  uint32_t from = 0;
  origin* o = to.origins.data();
  origin* const origins_end = o + counts[2];
  // Each origin takes a byte at least, so sixteen origins to come have
  // sixteen bytes to load.
  const auto read_origin = [&] {
    const uint32_t first = *r.at++;
    uint32_t low = first & 15;
    if (first < far_from << from_shift) [[likely]] {
      from += first >> from_shift;
    } else {
      from += static_cast<uint32_t>(r.get_signed());
      low |= r.word() << 4;
    }
    *o++ = std::bit_cast<origin>(uint64_t(from) << 32 | low);
  };
  // As in the packing: vector steps while sixteen are left, then the rest
  // one at a time.
  while (origins_end - o >= ptrdiff_t(origin_lanes)) {
    const unsigned alone = read_origins16(r.at, from, o);
    if (alone != 0) {
      o += alone;
      r.at += alone;
      from = o[-1].from;
      if (alone == origin_lanes) continue;
    }
    read_origin();
  }
  while (o != origins_end) read_origin();

  // The blocks and edges the room holds are written over, every field of
  // them, as the instructions are; only those past them are made.
  to.blocks.resize(counts[3]);
  // A block's record has four bytes at least, so its first four are there
  // to load.
  for (block& b : to.blocks) {
    uint32_t head;
    std::memcpy(&head, r.at, sizeof head);
    uint32_t first;
    uint64_t step, params, preds;
    if ((head & high_bits) == 0) [[likely]] {
      first = head & 0xFF;
      step = head >> 8 & 0xFF;
      params = head >> 16 & 0xFF;
      preds = head >> 24;
      r.at += sizeof head;
    } else {
      first = r.word();
      step = r.get();
      params = r.get();
      preds = r.get();
    }
    b.first = first;
    b.last = static_cast<uint32_t>(first + unzigzag(step));
    b.gone = (params & 1) != 0;
    read_ids(r, b.params, params >> 1);
    read_ids(r, b.preds, preds);
  }

  to.edges.resize(counts[4]);
  uint32_t leaving = 0;
  // An edge's record has three bytes at least: the first three are read
  // as a byte pair and a byte.
  for (edge& e : to.edges) {
    uint16_t pair;
    std::memcpy(&pair, r.at, sizeof pair);
    const uint32_t head = pair | uint32_t(r.at[2]) << 16;
    uint64_t step, count;
    if ((head & high_bits) == 0) [[likely]] {
      step = head & 0xFF;
      e.target = head >> 8 & 0xFF;
      count = head >> 16;
      r.at += 3;
    } else {
      step = r.get();
      e.target = r.word();
      count = r.get();
    }
    e.from = static_cast<uint32_t>(leaving + unzigzag(step));
    read_ids(r, e.args, count >> 1);
    e.case_ = count & 1 ? uint64_t(r.get_signed()) : 0;
    leaving = e.from;
  }

  to.cells.resize(counts[5]);
  for (cell& c : to.cells) {
    c.size = r.word();
    c.align = r.word();
    c.kind = static_cast<ck>(*r.at++);
    c.name = r.word();
  }
  to.results.resize(counts[6]);
  for (vt& k : to.results) k = static_cast<vt>(*r.at++);
  std::vector<uint32_t>* lists[] = {&to.inst_sites, &to.kept_order, &to.kept_number, &to.kept_idom};
  for (size_t l = 0; l < 4; l++) {
    lists[l]->resize(counts[7 + l]);
    r.at = read_words(r.at, lists[l]->data(), counts[7 + l]);
  }
  if (r.at != packed.data() + packed.size()) analyzer::internal_fault("a packed body does not read back whole");
  to.returned = returned;
  to.vectors = vectors;
  to.wide = wide;
}

}  // namespace compiler::intermediate
