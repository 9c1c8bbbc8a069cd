// The atomic intrinsics: each is one `atomic` instruction whose aux names
// the operation and whose immediate is the value's access, with 0x100 for an
// unsigned type; the address is reach-checked first.
#include <utility>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The code used when a name matches nothing in the table; an instantiated atomic_fetch replaces it
// with its second type argument.
constexpr uint32_t fetch_default = 4;
constexpr uint32_t compare_exchange = 3;
constexpr uint32_t store_code = 1;
constexpr uint32_t fence = 11;
constexpr uint64_t unsigned_flag = 0x100;

constexpr std::pair<std::string_view, uint32_t> codes[] = {
    {"atomic_load", 0}, {"atomic_store", store_code}, {"atomic_exchange", 2},
    {"atomic_compare_exchange", compare_exchange}, {"atomic_fence", fence},
};

}  // namespace

operand emitter::atomic(uint32_t n, std::string_view name, uint32_t t) {
  uint32_t code = fetch_default;
  for (auto [text, value] : codes)
    if (name == text) code = value;
  uint32_t instance = c.called(n);
  if (name == "atomic_fetch" && instance != 0)
    code = static_cast<uint32_t>(constant_argument(type_argument(n, 1)) & 0xFFFFFFFFu);
  uint32_t of = instance != 0 ? type_argument(n, 0) : 0;
  access how = access::i64;
  bool unsigned_ = false;
  // Without a type argument, and for a fence, the access stays a signed 64-bit word.
  if (of != 0 && code != fence) {
    how = shape(of).how;
    unsigned_ = q().type_kind(unalias(of)) == ty::unsigned_;
  }
  uint64_t imm = static_cast<uint64_t>(how) + (unsigned_ ? unsigned_flag : 0);
  uint64_t width = intermediate::access_table[static_cast<uint32_t>(how)].width;
  // An atomic works on words: a real goes in and comes back as its 64-bit
  // pattern, moved through a cell.
  bool real = how == access::f32 || how == access::f64;
  // One cell serves the conversions both ways: storing as f64 and loading as i64 keeps the bits
  // and changes only the type.
  uint32_t bits_cell = real ? build.cell_address(temporary_for(8, 8, false)) : 0;
  auto to_word = [&](uint32_t v) {
    build.store(access::f64, bits_cell, v, 0);
    return build.load(access::i64, bits_cell, 0);
  };
  auto to_real = [&](uint32_t w) {
    build.store(access::i64, bits_cell, w, 0);
    return build.load(access::f64, bits_cell, 0);
  };

  std::vector<uint32_t> words;
  uint32_t args = q().right_of(n);
  for (uint32_t i = 0; i < q().run_length(args); ++i) operand::args(words, value(q().run_at(args, i)));
  auto word_at = [&](size_t i) { return i < words.size() ? words[i] : build.word(0); };
  if (real && code != 0) {
    // Word 0 is the address and stays as it is. Compare-exchange converts words 1 and 2, the
    // expected and new values; the other operations convert word 1 alone.
    for (size_t i = 1; i < words.size() && i <= (code == compare_exchange ? 2u : 1u); ++i) words[i] = to_word(words[i]);
  }
  operand nothing{t, 0, {0, 0}, 0};
  // A fence touches no address, so it is emitted before the reach check.
  if (code == fence) {
    build.effect(op::atomic, words, fence, 0);
    return nothing;
  }
  uint32_t one = build.word(1);
  reaches(word_at(0), one, width);
  if (code == compare_exchange) {
    reaches(word_at(3), one, width);
    // Word 3 is left out: it is the address that receives the value found, which the store below
    // writes whether or not the exchange took place.
    uint32_t operands[5] = {word_at(0), word_at(1), word_at(2), word_at(4), word_at(5)};
    uint32_t found = build.value(op::atomic, operands, vt::word, compare_exchange, imm);
    uint32_t stored = real ? to_real(found) : found;
    build.store(how, word_at(3), stored, 0);
    // Success is judged on words, so reals compare by bit pattern: 0.0 and -0.0 differ, while a
    // NaN matches an identical NaN.
    return operand::one(t, build.binary(op::eq, found, word_at(1)));
  }
  if (code == store_code) {
    build.effect(op::atomic, words, store_code, imm);
    return nothing;
  }
  uint32_t got = build.value(op::atomic, words, vt::word, code, imm);
  return operand::one(t, real ? to_real(got) : got);
}

}  // namespace compiler
