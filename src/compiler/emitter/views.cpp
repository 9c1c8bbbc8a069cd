// The bodies of `equals`, `hash` and `compare` that `core` declares for
// spans, slices and `string` without one. They walk the elements as fixed
// arrays do, over the count the view holds: a view hashes as the array of
// its elements would, and a string as the bytes it holds.
#include "compiler/emitter/emitter.h"

namespace compiler {

std::pair<uint32_t, uint32_t> emitter::view_words(uint32_t address, uint32_t type) {
  if (c.is_string(type)) {
    layout text = shape(type);
    if (text.count < 3) return {build.word(0), build.word(0)};
    return {build.load(access::i64, address, c.field_at(text, 1).offset),
            build.load(access::i64, address, c.field_at(text, 2).offset)};
  }
  return {build.load(access::i64, address, 0), build.load(access::i64, address, 8)};
}

void emitter::lower_view_method(uint32_t name) {
  uint32_t cursor = 0;
  const auto [self, view] = builtin_receiver(cursor);
  const uint32_t element = c.is_string(view) ? uint32_t(bt::uint8) : c.viewed(view);
  if (element == 0) {
    problem(0, "The intrinsic is not lowered.");
    build.unreachable();
    return;
  }
  auto [data, count] = view_words(self, view);
  uint32_t r;
  if (name == word::hash) {
    r = hash_run(data, element, 0, count);
  } else {
    const uint32_t other = build.param(cursor);
    auto [other_data, other_count] = view_words(other, view);
    if (name == word::compare) {
      r = compare_run(data, other_data, element, count, other_count);
    } else {
      // Views of different lengths are unequal without a look at their
      // elements.
      const uint32_t v = build.variable(vt::word);
      build.assign(v, build.word(0));
      const uint32_t walk = build.new_block(), done = build.new_block();
      build.branch(build.binary(op::eq, count, other_count), walk, done);
      build.seal(walk);
      build.switch_to(walk);
      build.assign(v, equal_run(data, other_data, element, 0, count));
      build.jump(done);
      build.seal(done);
      build.switch_to(done);
      r = build.read(v);
    }
  }
  give_back(std::span<const uint32_t>(&r, 1));
}

}  // namespace compiler
