// The placement of C calls, System V and Microsoft x64: each value's
// eightbytes and count, the registers and stack words of whole calls, and
// the two conventions' tables.
#include <gtest/gtest.h>

#include <string>

#include "compiler/program.h"
#include "native/native/abi.h"

namespace {

using compiler::lk;
using native::abi_class;

// A layout's id is its index in p.layouts, so fields and signatures must be built from ids of the
// same instance and passed on together with that instance's p.
struct layouts {
  compiler::program p;

  // Ids are handed out in the order of the calls: the first layout added is 0, the next 1.
  uint32_t add(compiler::layout l) {
    p.layouts.push_back(l);
    return uint32_t(p.layouts.size() - 1);
  }
  uint32_t scalar(lk kind, uint64_t size) {
    compiler::layout l;
    l.kind = kind;
    l.size = l.align = size;
    return add(l);
  }
  // A record of the fields, each at the next offset its alignment allows.
  uint32_t record(std::vector<uint32_t> fields) {
    // Expects the fields' own layouts to be in the table already, and a nonzero alignment on them,
    // since the offset is divided by it.
    compiler::layout l;
    l.kind = lk::record;
    // Taken before the loop pushes anything, so fields and count name one contiguous run in
    // p.fields. A nested record was finished earlier, so its own run lies before this one.
    l.fields = uint32_t(p.fields.size());
    l.count = uint32_t(fields.size());
    uint64_t at = 0;
    for (uint32_t f : fields) {
      // The reference stays good through the loop because only p.fields grows there; p.layouts
      // grows in add, after the last use.
      const compiler::layout& fl = p.layouts[f];
      // Rounds the offset up to the field's alignment: in {i32, i64} the second field would come
      // to (4 + 7) / 8 * 8 = 8.
      at = (at + fl.align - 1) / fl.align * fl.align;
      p.fields.push_back({0, f, 0, at, 0, false});
      at += fl.size;
      l.align = std::max(l.align, fl.align);
    }
    // Tail padding up to the largest alignment: four i64 and an i32 end at 36 and give size 40,
    // which is why that record is expected to count 5 eightbytes and not 4.5.
    l.size = (at + l.align - 1) / l.align * l.align;
    return add(l);
  }
  compiler::signature signature(std::vector<uint32_t> params, uint32_t result) {
    compiler::signature s;
    s.params = std::move(params);
    s.result = result;
    return s;
  }
};

// Prints both parts even when the count is 0 or above 2, so the rows also pin the classes of parts
// that carry nothing.
std::string value_text(const native::abi_value& v) {
  auto name = [](abi_class c) { return c == abi_class::sse ? "sse" : c == abi_class::integer ? "integer" : "none"; };
  std::string out = std::string(name(v.parts[0])) + " " + name(v.parts[1]) + " count " + std::to_string(v.count);
  if (v.memory) out += " memory";
  if (v.reference) out += " reference";
  return out;
}

// Where each argument went: "i<index>" or "x<index>" per eightbyte, or
// "stack <word>".
std::string places_text(const native::abi_call& call) {
  std::string out;
  // Registers are read per eightbyte just for arguments that are not stacked. A 24-byte record
  // counts 3 but has to come back stacked, so its parts are not walked here.
  for (const native::abi_place& a : call.args) {
    if (!out.empty()) out += ", ";
    if (a.stacked) {
      out += "stack " + std::to_string(a.word);
      continue;
    }
    for (uint64_t k = 0; k < a.value.count; k++) {
      if (k) out += " ";
      out += (a.value.parts[k] == abi_class::integer ? "i" : "x") + std::to_string(a.registers[k]);
    }
  }
  return out;
}

TEST(CConvention, ValuesByTheirEightbytes) {
  layouts t;
  const uint32_t i32 = t.scalar(lk::signed_, 4), i64 = t.scalar(lk::signed_, 8), f32 = t.scalar(lk::floating, 4),
                 f64 = t.scalar(lk::floating, 8), ref = t.scalar(lk::reference, 8);
  compiler::layout nothing;
  // Fields share an eightbyte by offset, and one integer in it makes the whole eightbyte integer:
  // {i32, f32} is a single integer part, while {f32, f32, i32} has two floats in the first
  // eightbyte and the integer alone in the second. Above 16 bytes the value goes to memory with no
  // classes, and count still tells how many stack words it needs.
  struct row {
    uint32_t layout;
    const char* want;
  } rows[] = {
      {t.add(nothing), "none none count 0"},
      {i32, "integer none count 1"},
      {f32, "sse none count 1"},
      {ref, "integer none count 1 reference"},
      {t.record({f64, f64}), "sse sse count 2"},
      {t.record({f32, f32, i32}), "sse integer count 2"},
      {t.record({i32, f32}), "integer none count 1"},
      {t.record({i32, f32, f32, f32}), "integer sse count 2"},
      {t.record({i64, i64, i64}), "none none count 3 memory"},
      {t.record({i64, i64, i64, i64, i32}), "none none count 5 memory"},
  };
  for (const row& r : rows) EXPECT_EQ(value_text(native::abi_classify(t.p, r.layout)), r.want) << r.layout;
}

TEST(CConvention, WholeCalls) {
  layouts t;
  const uint32_t i64 = t.scalar(lk::signed_, 8), f64 = t.scalar(lk::floating, 8);
  compiler::layout nothing;
  const uint32_t none = t.add(nothing), s24 = t.record({i64, i64, i64}), pair = t.record({i64, i64}),
                 doubles = t.record({f64, f64});
  struct row {
    const char* name;
    compiler::signature s;
    const char* places;
    uint64_t integers, floats, words;
  };
  // A value goes to registers whole or not at all. With five integer registers taken, the pair
  // needs two and finds one, so it uses stack words 0 and 1; the i64 after it still gets i5. The
  // hidden result address counts among the integers, hence 2 for a call with one i64 argument.
  const row rows[] = {
      {"seven words: the seventh at stack word 0", t.signature(std::vector<uint32_t>(7, i64), none),
       "i0, i1, i2, i3, i4, i5, stack 0", 6, 0, 1},
      {"a 24-byte argument takes three stack words", t.signature({s24, i64}, none), "stack 0, i0", 1, 0, 3},
      {"a 24-byte result takes rdi: the first argument is in rsi", t.signature({i64, f64}, s24), "i1, x0", 2, 1, 0},
      {"a record of two words that no longer fits, then a word in r9",
       t.signature({i64, i64, i64, i64, i64, pair, i64}, none), "i0, i1, i2, i3, i4, stack 0, i5", 6, 0, 2},
      {"two doubles in two vector registers", t.signature({doubles, i64}, none), "x0 x1, i0", 1, 2, 0},
      {"nine doubles: the ninth on the stack", t.signature(std::vector<uint32_t>(9, f64), none),
       "x0, x1, x2, x3, x4, x5, x6, x7, stack 0", 0, 8, 1},
  };
  for (const row& r : rows) {
    // Opened before the placement and alive until the last read of call.args in this round.
    compiler::intermediate::scratch_scope scope;
    const native::abi_call call = native::abi_place_call(t.p, r.s);
    EXPECT_EQ(places_text(call), r.places) << r.name;
    EXPECT_EQ(call.integers, r.integers) << r.name;
    EXPECT_EQ(call.floats, r.floats) << r.name;
    EXPECT_EQ(call.words, r.words) << r.name;
  }
}

// Microsoft: records of 1, 2, 4 or 8 bytes by value in a general register,
// whatever they hold; other sizes by reference; scalars as System V has them.
TEST(CConvention, MicrosoftValues) {
  layouts t;
  const uint32_t i8 = t.scalar(lk::unsigned_, 1), i32 = t.scalar(lk::signed_, 4), i64 = t.scalar(lk::signed_, 8),
                 f32 = t.scalar(lk::floating, 4), f64 = t.scalar(lk::floating, 8),
                 ref = t.scalar(lk::reference, 8);
  compiler::layout nothing, empty_record;
  empty_record.kind = lk::record;
  // Size alone decides for records: 8 bytes holding one f64 are integer, not sse, and 3 or 12
  // bytes become memory. Count is 1 even at 24 bytes, because what travels is one address.
  struct row {
    uint32_t layout;
    const char* want;
  } rows[] = {
      {t.add(nothing), "none none count 0"},
      {t.add(empty_record), "none none count 0"},
      {f64, "sse none count 1"},
      {ref, "integer none count 1 reference"},
      {t.record({i8}), "integer none count 1"},
      {t.record({i8, i8}), "integer none count 1"},
      {t.record({i8, i8, i8}), "integer none count 1 memory"},
      {t.record({f32}), "integer none count 1"},
      {t.record({f64}), "integer none count 1"},
      {t.record({i32, f32, f32}), "integer none count 1 memory"},
      {t.record({f64, f64}), "integer none count 1 memory"},
      {t.record({i64, i64, i64}), "integer none count 1 memory"},
  };
  for (const row& r : rows) EXPECT_EQ(value_text(native::abi_microsoft(t.p, r.layout)), r.want) << r.layout;
}

// One position per argument, registers 0 to 3 by position whatever the
// class, then one stack word each; a hidden result address takes position 0.
TEST(CConvention, MicrosoftWholeCalls) {
  layouts t;
  const uint32_t i32 = t.scalar(lk::signed_, 4), i64 = t.scalar(lk::signed_, 8), f64 = t.scalar(lk::floating, 8);
  compiler::layout nothing, empty_record;
  empty_record.kind = lk::record;
  const uint32_t none = t.add(nothing), hollow = t.add(empty_record), s12 = t.record({i32, i32, i32}),
                 s24 = t.record({i64, i64, i64}), s8 = t.record({f64});
  struct row {
    const char* name;
    compiler::signature s;
    const char* places;
    uint64_t integers, floats, words;
  };
  // Both register classes draw on the same four positions, so integers and floats add up to at
  // most 4. In the first row i32 takes position 0 and f64 position 1, which skips i1 and x0. The
  // empty record prints nothing, yet its position is counted as an integer.
  const row rows[] = {
      {"(i32, f64, i32, f64, i32): rcx, xmm1, r8, xmm3, stack word 0", t.signature({i32, f64, i32, f64, i32}, none),
       "i0, x1, i2, x3, stack 0", 2, 2, 1},
      {"a 12-byte record by reference takes one position", t.signature({s12, i64}, none), "i0 memory, i1", 2, 0, 0},
      {"a record of one double goes in a general register", t.signature({s8}, none), "i0", 1, 0, 0},
      {"a 24-byte result: its address takes position 0", t.signature({i64, f64, i64, i64}, s24),
       "i1, x2, i3, stack 0", 3, 1, 1},
      {"an empty record still takes its position", t.signature({hollow, f64}, none), ", x1", 1, 1, 0},
      {"six words: two on the stack, one word each", t.signature({s24, i64, i64, i64, s12, i64}, none),
       "i0 memory, i1, i2, i3, stack 0, stack 1", 4, 0, 2},
  };
  for (const row& r : rows) {
    compiler::intermediate::scratch_scope scope;
    const native::abi_call call = native::abi_place_microsoft(t.p, r.s);
    std::string places;
    for (const native::abi_place& a : call.args) {
      // Compares addresses and does not ask whether the text is empty: an empty record in front
      // prints nothing, and its comma must still appear, as in ", x1".
      if (&a != &call.args[0]) places += ", ";
      // Part 0 is enough here, since a Microsoft value takes one register or one stack word.
      if (a.stacked) places += "stack " + std::to_string(a.word);
      else if (a.value.count != 0) places += (a.value.parts[0] == abi_class::sse ? "x" : "i") + std::to_string(a.registers[0]);
      if (!a.stacked && a.value.memory) places += " memory";
    }
    EXPECT_EQ(places, r.places) << r.name;
    EXPECT_EQ(call.integers, r.integers) << r.name;
    EXPECT_EQ(call.floats, r.floats) << r.name;
    EXPECT_EQ(call.words, r.words) << r.name;
  }
}

TEST(CConvention, TheTargetsTables) {
  // Being constexpr, both tables must be computable at compile time, or the test does not build.
  constexpr native::c_convention linux_c = native::c_convention_of(false), windows_c = native::c_convention_of(true);
  EXPECT_FALSE(linux_c.microsoft);
  EXPECT_EQ(linux_c.keeps, 5u);
  EXPECT_EQ(linux_c.kept[4], amd64::r15);
  // The entry just past the keeps registers is none, so the list can be walked by count or up to
  // that end mark.
  EXPECT_EQ(linux_c.kept[5], amd64::none);
  // Six integer and eight vector registers make 14, which leaves 0 for home: System V callers
  // reserve no home space.
  EXPECT_EQ(linux_c.integers + linux_c.floats + linux_c.home, 14u);
  EXPECT_TRUE(windows_c.microsoft);
  EXPECT_EQ(windows_c.keeps, 7u);
  EXPECT_EQ(windows_c.kept[1], amd64::rsi);
  EXPECT_EQ(windows_c.kept[2], amd64::rdi);
  EXPECT_EQ(windows_c.integers + windows_c.floats, 8u);
  // Four register positions of 8 bytes each: the home space a Microsoft caller leaves for its
  // callee.
  EXPECT_EQ(windows_c.home, 32u);
}

// The program's own words per parameter, and the values no C convention
// carries: two-word ones, as an argument or as the result.
TEST(CConvention, OwnWordsAndTwoWordValues) {
  layouts t;
  const uint32_t i64 = t.scalar(lk::signed_, 8), rec = t.record({i64, i64});
  compiler::layout pair;
  pair.kind = lk::function;
  pair.size = 16;
  pair.align = 8;
  const uint32_t function = t.add(pair);
  // add takes its layout by value, so changing the kind here leaves the function layout already
  // stored as it was.
  pair.kind = lk::trait_reference;
  const uint32_t trait = t.add(pair);
  EXPECT_EQ(native::frame_words(t.p, i64), 1u);
  // The record is 16 bytes, like the function value, but counts one word: the kind decides, not
  // the size.
  EXPECT_EQ(native::frame_words(t.p, rec), 1u);
  EXPECT_EQ(native::frame_words(t.p, function), 2u);
  EXPECT_FALSE(native::carries_pairs(t.p, t.signature({i64, rec}, rec)));
  EXPECT_TRUE(native::carries_pairs(t.p, t.signature({i64, trait}, i64)));
  EXPECT_TRUE(native::carries_pairs(t.p, t.signature({}, function)));
  // Inside a record a two-word value is bytes like any other.
  EXPECT_FALSE(native::carries_pairs(t.p, t.signature({t.record({trait})}, i64)));
}

}  // namespace
