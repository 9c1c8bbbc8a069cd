// The atomic intrinsics: each is one `atomic` instruction whose aux names
// the operation and whose immediate is the value's access, with 0x100 for an
// unsigned type; the address is reach-checked first.
#include <utility>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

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
  if (of != 0 && code != fence) {
    how = shape(of).how;
    unsigned_ = q().type_kind(unalias(of)) == ty::unsigned_;
  }
  uint64_t imm = static_cast<uint64_t>(how) + (unsigned_ ? unsigned_flag : 0);
  uint64_t width = intermediate::access_table[static_cast<uint32_t>(how)].width;
  // A real comes back as a real, as the machine keeps it.
  bool real = how == access::f32 || how == access::f64;
  vt result = real ? vt::real : vt::word;

  std::vector<uint32_t> words;
  uint32_t args = q().right_of(n);
  for (uint32_t i = 0; i < q().run_length(args); ++i) operand::args(words, value(q().run_at(args, i)));
  auto word_at = [&](size_t i) { return i < words.size() ? words[i] : build.word(0); };
  operand nothing{t, 0, {0, 0}, 0};
  if (code == fence) {
    build.effect(op::atomic, words, fence, 0);
    return nothing;
  }
  uint32_t one = build.word(1);
  reaches(word_at(0), one, width);
  if (code == compare_exchange) {
    reaches(word_at(3), one, width);
    uint32_t operands[5] = {word_at(0), word_at(1), word_at(2), word_at(4), word_at(5)};
    uint32_t found = build.value(op::atomic, operands, result, compare_exchange, imm);
    build.store(how, word_at(3), found, 0);
    return operand::one(t, build.binary(real ? op::feq : op::eq, found, word_at(1)));
  }
  if (code == store_code) {
    build.effect(op::atomic, words, store_code, imm);
    return nothing;
  }
  return operand::one(t, build.value(op::atomic, words, result, code, imm));
}

}  // namespace compiler
