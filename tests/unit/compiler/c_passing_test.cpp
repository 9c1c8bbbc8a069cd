// The System V classes of values, against what the C compiler does for the
// same C types.
#include <gtest/gtest.h>

#include "compiler/c_passing.h"

namespace compiler {
namespace {

struct layouts {
  program p;

  uint32_t add(layout l) {
    p.layouts.push_back(l);
    return static_cast<uint32_t>(p.layouts.size() - 1);
  }
  uint32_t scalar(lk kind, uint64_t size) {
    layout l;
    l.kind = kind;
    l.size = l.align = size;
    return add(l);
  }
  // A record of the fields, each at the next offset its alignment allows.
  uint32_t record(std::vector<uint32_t> fields, lk kind = lk::record) {
    layout l;
    l.kind = kind;
    l.fields = static_cast<uint32_t>(p.fields.size());
    l.count = static_cast<uint32_t>(fields.size());
    uint64_t at = 0;
    for (uint32_t f : fields) {
      const layout& fl = p.layouts[f];
      at = (at + fl.align - 1) / fl.align * fl.align;
      p.fields.push_back({0, f, 0, at, 0, false});
      at += fl.size;
      l.align = std::max(l.align, fl.align);
    }
    l.size = (at + l.align - 1) / l.align * l.align;
    return add(l);
  }
  uint32_t array(uint32_t element, uint32_t count) {
    layout l;
    l.kind = lk::fixed;
    l.element = element + 1;
    l.count = count;
    l.size = p.layouts[element].size * count;
    l.align = p.layouts[element].align;
    return add(l);
  }
};

std::string classes(const c_passing& c) {
  if (c.memory) return "memory";
  std::string out;
  for (uint32_t k = 0; k < c.count; ++k) {
    if (k) out += ' ';
    out += c.classes[k] == c_class::sse ? "sse" : c.classes[k] == c_class::integer ? "integer" : "none";
  }
  return out.empty() ? "none" : out;
}

TEST(CPassing, ValuesByTheirEightbytes) {
  layouts t;
  uint32_t u8 = t.scalar(lk::unsigned_, 1), i32 = t.scalar(lk::signed_, 4), i64 = t.scalar(lk::signed_, 8);
  uint32_t f32 = t.scalar(lk::floating, 4), f64 = t.scalar(lk::floating, 8), ptr = t.scalar(lk::pointer, 8);
  layout empty;
  uint32_t nothing = t.add(empty);
  struct row {
    uint32_t layout;
    const char* want;
  } rows[] = {
      {u8, "integer"},
      {f32, "sse"},
      {ptr, "integer"},
      {nothing, "none"},
      {t.record({u8}), "integer"},                           // struct { uint8_t a; }
      {t.record({i32, f32}), "integer"},                     // struct { int a; float b; }: one eightbyte
      {t.record({f32, f32}), "sse"},                         // two floats share one register
      {t.record({f32, f32, f32}), "sse sse"},                // 12 bytes
      {t.record({i64, f64}), "integer sse"},                 // 16 bytes
      {t.record({f64, i64}), "sse integer"},
      {t.record({i64, i64, i64}), "memory"},                 // 24 bytes
      {t.record({u8, f64}), "integer sse"},
      {t.record({f32, i32, f64}), "integer sse"},            // integer wins within an eightbyte
      {t.record({t.record({f32}), f32, i64}), "sse integer"},  // nested records
      {t.array(f32, 4), "sse sse"},                          // float[4]
      {t.array(u8, 3), "integer"},
      {t.array(u8, 17), "memory"},
      {t.record({t.array(f64, 2), u8}), "memory"},           // 24 bytes with the array
  };
  for (const row& r : rows) EXPECT_EQ(classes(classify_c(t.p, r.layout)), r.want) << "layout " << r.layout;
}

TEST(CPassing, UnionsTagsAndOddFields) {
  layouts t;
  uint32_t i32 = t.scalar(lk::signed_, 4), f32 = t.scalar(lk::floating, 4), f64 = t.scalar(lk::floating, 8);
  // C's union of a float and an int: every field at 0, integer wins.
  uint32_t c_union = t.record({f32});
  t.p.fields.push_back({0, i32, 0, 0, 0, false});
  t.p.layouts[c_union].count = 2;
  EXPECT_EQ(classes(classify_c(t.p, c_union)), "integer");
  // A tagged union keeps an integer tag before a real member.
  layout tagged;
  tagged.kind = lk::variant;
  tagged.fields = static_cast<uint32_t>(t.p.fields.size());
  tagged.count = 1;
  tagged.size = 16;
  tagged.align = 8;
  t.p.fields.push_back({0, f64, 0, 8, 0, false});
  EXPECT_EQ(classes(classify_c(t.p, t.add(tagged))), "integer sse");
  // A field off its alignment, as a packed record has, goes in memory.
  layout packed;
  packed.kind = lk::record;
  packed.fields = static_cast<uint32_t>(t.p.fields.size());
  packed.count = 1;
  packed.size = 12;
  packed.align = 1;
  t.p.fields.push_back({0, f64, 0, 1, 0, false});
  EXPECT_EQ(classes(classify_c(t.p, t.add(packed))), "memory");
  // An unknown layout id is nothing.
  EXPECT_EQ(classes(classify_c(t.p, 999)), "none");
}

// Leaves decide however deep they lie; a two-word value covers both of its
// eightbytes, and an eightbyte no leaf covers is a vector one.
TEST(CPassing, DeepLeavesWideLeavesAndBareEightbytes) {
  layouts t;
  uint32_t i64 = t.scalar(lk::signed_, 8), f64 = t.scalar(lk::floating, 8);
  for (uint32_t leaf : {i64, f64}) {
    uint32_t nested = leaf;
    for (int depth = 0; depth < 70; depth++) nested = t.array(nested, 1);
    EXPECT_EQ(classes(classify_c(t.p, nested)), leaf == i64 ? "integer" : "sse");
  }
  layout pair;
  pair.kind = lk::trait_reference;
  pair.size = 16;
  pair.align = 8;
  uint32_t trait = t.add(pair);
  EXPECT_EQ(classes(classify_c(t.p, trait)), "integer integer");
  EXPECT_EQ(classes(classify_c(t.p, t.record({trait}))), "integer integer");
  // Sixteen bytes with one word at the start.
  uint32_t padded = t.record({i64});
  t.p.layouts[padded].size = 16;
  EXPECT_EQ(classes(classify_c(t.p, padded)), "integer sse");
  // A C union of many members stays one eightbyte.
  uint32_t many = t.record({f64});
  for (int k = 0; k < 40; k++) t.p.fields.push_back({0, k % 2 ? i64 : f64, 0, 0, 0, false});
  t.p.layouts[many].count = 41;
  EXPECT_EQ(classes(classify_c(t.p, many)), "integer");
}

}  // namespace
}  // namespace compiler
