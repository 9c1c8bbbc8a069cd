// System V and Microsoft x64 classification and placement of C calls over
// lowered layouts.
#include "native/native/abi.h"

#include "compiler/program.h"

namespace native {

using compiler::lk;

// A layout number out of range gives the empty value, with count 0 and no classes. For an
// aggregate of 24 bytes count is 3, though parts describes only the first two eightbytes.
abi_value abi_classify(const compiler::program& p, uint32_t layout) {
  abi_value v;
  if (layout >= p.layouts.size()) return v;
  const compiler::layout& l = p.layouts[layout];
  const compiler::c_passing c = compiler::classify_c(p, layout);
  v.reference = l.kind == lk::reference;
  v.memory = c.memory;
  v.parts = {c.classes[0], c.classes[1]};
  switch (l.kind) {
    case lk::empty: v.count = 0; break;
    case lk::trait_reference:
    case lk::fixed:
    case lk::record:
    case lk::variant:
    case lk::function: v.count = (l.size + 7) / 8; break;
    default: v.count = 1; break;
  }
  return v;
}

abi_call abi_place_call(const compiler::program& p, const compiler::signature& s) {
  abi_call call;
  call.result = abi_classify(p, s.result);
  // A hidden result address uses up integer index 0 (rdi), so the first integer argument then gets
  // index 1.
  call.integers = call.result.memory ? 1 : 0;
  for (uint32_t param : s.params) {
    abi_place place;
    place.value = abi_classify(p, param);
    const abi_value& v = place.value;
    uint64_t ints = 0, sses = 0;
    // The need is counted before any register is taken, because a value is never split between
    // registers and stack. The bound of 2 keeps k inside parts when count is larger.
    if (!v.memory)
      for (uint64_t k = 0; k < v.count && k < 2; k++) (v.parts[k] == abi_class::integer ? ints : sses) += 1;
    // With five integer registers used, a value of two integer eightbytes needs 5 + 2 = 7 and is
    // stacked; a following single integer still gets index 5. An empty value not in memory passes
    // with no register taken.
    if (!v.memory && v.count <= 2 && call.integers + ints <= 6 && call.floats + sses <= 8) {
      for (uint64_t k = 0; k < v.count; k++)
        place.registers[k] = uint8_t(v.parts[k] == abi_class::integer ? call.integers++ : call.floats++);
    } else {
      // The whole argument goes on the stack; a later one may still take
      // the registers left over.
      place.stacked = true;
      place.word = call.words;
      call.words += v.count;
    }
    call.args.push_back(place);
  }
  return call;
}

// Aggregates are classed integer even when they hold only floats, since either their bits or the
// address of a copy travels in one general register or stack word. So count stays 1 for 16 bytes,
// where memory is set.
abi_value abi_microsoft(const compiler::program& p, uint32_t layout) {
  if (layout >= p.layouts.size()) return {};
  const compiler::layout& l = p.layouts[layout];
  if (l.kind != lk::fixed && l.kind != lk::record && l.kind != lk::variant) return abi_classify(p, layout);
  abi_value v;
  if (l.size == 0) return v;
  v.parts = {abi_class::integer, abi_class::none};
  v.count = 1;
  v.memory = l.size != 1 && l.size != 2 && l.size != 4 && l.size != 8;
  return v;
}

abi_call abi_place_microsoft(const compiler::program& p, const compiler::signature& s) {
  abi_call call;
  call.result = abi_microsoft(p, s.result);
  call.integers = call.result.memory ? 1 : 0;
  // Every argument takes a position, an empty one too; the hidden result
  // address takes the first.
  uint64_t position = call.integers;
  for (uint32_t param : s.params) {
    abi_place place;
    place.value = abi_microsoft(p, param);
    // Integer and vector registers share one position count: for an integer followed by a double,
    // the double gets position 1 and so xmm1, leaving xmm0 unused. From position 4 on, each
    // argument takes one stack word.
    if (position >= 4) {
      place.stacked = true;
      place.word = call.words++;
    } else {
      place.registers[0] = uint8_t(position);
      (place.value.parts[0] == abi_class::sse ? call.floats : call.integers) += 1;
    }
    position++;
    call.args.push_back(place);
  }
  return call;
}

// The in_memory test comes first, so a value held in memory counts as one word whatever its size.
uint32_t frame_words(const compiler::program& p, uint32_t layout) {
  if (layout >= p.layouts.size()) return 0;
  const compiler::layout& l = p.layouts[layout];
  return compiler::in_memory(l) ? 1 : compiler::word_count(l);
}

// Looks only at the outermost kind of the result and of each parameter, not at the fields of a
// record. Layout numbers out of range count as no pair.
bool carries_pairs(const compiler::program& p, const compiler::signature& s) {
  auto pair = [&](uint32_t layout) {
    return layout < p.layouts.size() &&
           (p.layouts[layout].kind == lk::trait_reference || p.layouts[layout].kind == lk::function);
  };
  if (pair(s.result)) return true;
  for (uint32_t param : s.params)
    if (pair(param)) return true;
  return false;
}

}  // namespace native
