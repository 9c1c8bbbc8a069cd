// Signatures: how a function of a given type is called.
#include "compiler/lowerer.h"

namespace compiler {

// Builds the signature once per unaliased type and answers its index in program.signatures, so
// aliases of one function type share an id.
uint32_t lowerer::signature_of(uint32_t function_type) {
  uint32_t t = checker.unalias(function_type);
  if (std::optional<uint32_t> found = signature_ids.get(t)) return *found;
  compiler::signature s;
  uint64_t sum = 0;
  for (uint32_t param : checker.parts_of(t)) {
    uint32_t id = layout_of(param);
    s.params.push_back(id);
    // The offset is the sum of the frames before this parameter: frames of 8, 16 and 8 give
    // offsets 0, 8 and 24, and size 32.
    s.offsets.push_back(sum);
    sum += layout_at(id).frame;
  }
  s.size = sum;
  s.result = layout_of(checker.type_first(t));
  // Read just before the push, so the id is the new entry's index.
  uint32_t id = static_cast<uint32_t>(program.signatures.size());
  program.signatures.push_back(std::move(s));
  signature_ids.set(t, id);
  return id;
}

uint32_t lowerer::call_type(uint32_t type) {
  uint32_t t = checker.unalias(type);
  // The part count test also keeps params.back() below off an empty list.
  if (checker.type_kind(t) != ty::function || checker.type_second(t) == 0 || checker.part_count(t) == 0) return t;
  // The extra arguments of a variadic function arrive as one view.
  std::vector<uint32_t> params = checker.parts_of(t);
  if (checker.type_kind(params.back()) != ty::pack) params.back() = checker.span_of(params.back());
  return checker.function_type(checker.type_first(t), params, false);
}

bool lowerer::packs_last(uint32_t decl) const {
  if (!checker.decl_has(decl, df::variadic)) return false;
  uint32_t t = checker.decl_type(decl);
  // A type that is not a function counts as 0 parts, so n - 1 cannot wrap.
  uint32_t n = checker.type_kind(t) == ty::function ? checker.part_count(t) : 0;
  return n != 0 && checker.is_open_pack(checker.part_at(t, n - 1));
}

void lowerer::param_types(const compiler::signature& s, std::vector<vt>& kinds) const {
  kinds.clear();
  for (uint32_t id : s.params) {
    const layout& l = layout_at(id);
    // A parameter in memory takes one word whatever its size; others take word_count entries, so
    // kinds need not match s.params index for index.
    if (in_memory(l)) {
      kinds.push_back(vt::word);
      continue;
    }
    kinds.insert(kinds.end(), word_count(l), word_type(l));
  }
}

}  // namespace compiler
