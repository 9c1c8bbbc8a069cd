// The runtime tables that open `.rodata`, read back word by word from a
// small lowered program, and the section figures the build starts from.

#include <gtest/gtest.h>

#include <string>

#include "../compiler/bytecode_fixture.h"
#include "native/native/driver.h"
#include "native/native/tables.h"

namespace {

using compiler::lk;

TEST(Sections, RodataBaseAndStackFigures) {
  EXPECT_EQ(native::rodata_base_of(false, false), 0x400000u + 288);
  EXPECT_EQ(native::rodata_base_of(false, true), 0x400000u + 456);
  EXPECT_EQ(native::rodata_base_of(true, false), 0x400000u + 4096);
  EXPECT_EQ(native::rodata_base_of(true, true), 0x400000u + 4096);
  const std::pair<uint64_t, uint64_t> stacks[] = {{0, 33554432}, {1, 4096}, {4096, 4096}, {4097, 8192}};
  for (auto [asked, given] : stacks) EXPECT_EQ(native::stack_size(asked), given) << asked;
}

// A program with a layout of each shape the records tell apart, aligned
// data pointing into each other, functions, a vtable and a retrait.
struct tabled : test_program::checked_lowerer {
  tabled() {
    auto layout = [&](compiler::layout l) {
      p.layouts.push_back(l);
      return uint32_t(p.layouts.size() - 1);
    };
    auto field = [&](const char* name, uint32_t of, uint64_t offset) {
      compiler::slot_field f;
      f.name = names.intern(name);
      f.layout = of;
      f.offset = offset;
      p.fields.push_back(f);
    };
    compiler::layout word{.kind = lk::signed_, .how = compiler::access::i64, .bits = 64, .size = 8, .align = 8};
    layout(word);  // 0: unnamed
    compiler::layout colour = word;
    colour.name = names.intern("colour");
    colour.fields = uint32_t(p.fields.size());
    colour.count = 2;
    field("red", 0, 0);
    field("blue", 0, 5);
    layout(colour);  // 1: an enum, whose members are enumerators
    layout({.kind = lk::fixed, .size = 64, .align = 8, .element = 1, .count = 8});  // 2
    compiler::layout point{.kind = lk::record, .size = 16, .align = 8, .name = names.intern("point")};
    point.fields = uint32_t(p.fields.size());
    point.count = 2;
    field("x", 0, 0);
    field("y", 0, 8);
    layout(point);  // 3
    layout({.kind = lk::record, .size = 16, .align = 8, .views = true, .viewed = 1, .text = 0});  // 4: a view
    layout({.kind = lk::variant, .size = 8, .align = 8, .niche = 2});                              // 5

    auto datum = [&](std::vector<uint8_t> bytes, uint64_t align) {
      compiler::datum d;
      d.bytes = std::move(bytes);
      d.align = align;
      p.data.push_back(std::move(d));
    };
    datum({'a', 'b', 'c'}, 1);
    datum(std::vector<uint8_t>(16, 0), 16);
    p.data[1].relocations.push_back({.at = 8, .target = 0, .addend = 1});
    datum({1}, 0);

    for (const char* name : {"main", "runtime::fail", "called_back", "dropped_callback"}) {
      compiler::function f;
      f.name = name;
      f.lowered = std::string(name) != "dropped_callback";
      f.callback = std::string(name).ends_with("callback") || std::string(name) == "called_back";
      p.functions.push_back(std::move(f));
    }
    auto vtable = [&](uint32_t of, std::vector<uint32_t> slots) {
      compiler::vtable v;
      v.layout = of;
      v.functions = std::move(slots);
      p.vtables.push_back(std::move(v));
    };
    vtable(3, {0, compiler::no_id});
    vtable(5, {2});
    p.retraits.emplace_back().vtables = {1, 0};
    p.globals = 24;
  }
};

struct image_reader {
  const native::building& b;
  uint64_t word(uint64_t position) const { return b.rodata.get_u64(position); }
  uint64_t header(native::header w) const { return word(b.image_address + 8 * uint64_t(w)); }
  uint64_t layout(uint32_t n, native::layout_word w) const {
    return word(b.layouts_at + 8 * (uint64_t(native::layout_words) * n + uint64_t(w)));
  }
  // The bytes at an address inside `.rodata`.
  std::string bytes(uint64_t address, uint64_t length) const {
    const uint64_t at = address - b.rodata_base;
    EXPECT_LE(at + length, b.rodata.length());
    return std::string(b.rodata.bytes.begin() + at, b.rodata.bytes.begin() + at + length);
  }
};

TEST(RuntimeTables, HeaderTextsLayoutsDataFunctionsAndVtables) {
  tabled t;
  native::building b(t.lw, {});
  b.rodata_base = native::rodata_base_of(false, true);
  b.runtime = {false, true, false, false};
  b.image();
  ASSERT_TRUE(b.problems.empty());
  image_reader r{b};

  // The header opens `.rodata`; `state` and `globals` wait for `.data`.
  EXPECT_EQ(b.image_address, 0u);
  EXPECT_EQ(r.header(native::header::state), 0u);
  EXPECT_EQ(r.header(native::header::layouts), b.rodata_base + b.layouts_at);
  EXPECT_EQ(r.header(native::header::layout_count), 6u);
  EXPECT_EQ(r.header(native::header::functions), b.rodata_base + b.records_at);
  EXPECT_EQ(r.header(native::header::function_count), 4u);  // the dropped one too
  EXPECT_EQ(r.header(native::header::texts), b.rodata_base + b.texts_at);
  EXPECT_EQ(r.header(native::header::text_count), 38u);
  EXPECT_EQ(r.header(native::header::globals_size), 24u);
  EXPECT_EQ(r.header(native::header::vtable_count), 2u);

  // Every text reads back; an empty one lies where the next one starts.
  for (uint32_t i = 0; i < native::text_count; i++) {
    const uint64_t slice = b.texts_at + 16 * i;
    EXPECT_EQ(r.bytes(r.word(slice), r.word(slice + 8)), native::error_text(i)) << i;
  }
  EXPECT_EQ(native::error_text(2), "Program has no `main` function.");
  EXPECT_EQ(native::error_text(31), "Allocator out of memory");
  EXPECT_EQ(native::error_text(32), "quorel: runtime error: ");
  for (uint32_t empty : {24u, 25u, 27u, 28u, 30u}) {
    EXPECT_EQ(r.word(b.texts_at + 16 * empty + 8), 0u) << empty;
    EXPECT_EQ(r.word(b.texts_at + 16 * empty), r.word(b.texts_at + 16 * (empty + 1))) << empty;
  }

  using lw = native::layout_word;
  // The unnamed word: a name address inside `.rodata`, of no length.
  EXPECT_EQ(r.layout(0, lw::name_length), 0u);
  EXPECT_GE(r.layout(0, lw::name), b.rodata_base);
  EXPECT_EQ(r.layout(0, lw::size), 8u);
  EXPECT_EQ(r.layout(0, lw::access), uint64_t(compiler::access::i64));
  // The enum's rows are enumerators: no layout, their values as offsets.
  EXPECT_EQ(r.bytes(r.layout(1, lw::name), r.layout(1, lw::name_length)), "colour");
  const uint64_t members = r.layout(1, lw::fields) - b.rodata_base;
  EXPECT_EQ(r.word(members), 0u);
  EXPECT_EQ(r.word(members + 32 + 8), 5u);
  EXPECT_EQ(r.bytes(r.word(members + 32 + 16), r.word(members + 32 + 24)), "blue");
  // A fixed array keeps its count and has no rows.
  EXPECT_EQ(r.layout(2, lw::count), 8u);
  EXPECT_EQ(r.layout(2, lw::fields), 0u);
  EXPECT_EQ(r.layout(2, lw::element), b.layout_address(0));
  // A record's rows point at their fields' layouts.
  const uint64_t fields = r.layout(3, lw::fields) - b.rodata_base;
  EXPECT_EQ(r.word(fields), b.layout_address(0));
  EXPECT_EQ(r.word(fields + 32 + 8), 8u);
  EXPECT_EQ(r.bytes(r.word(fields + 32 + 16), r.word(fields + 32 + 24)), "y");
  // A view's element is what it views; its flags say so.
  EXPECT_EQ(r.layout(4, lw::element), b.layout_address(0));
  EXPECT_EQ(r.layout(4, lw::flags), native::is_view);
  EXPECT_EQ(r.layout(5, lw::flags), native::has_niche);

  // Data is aligned against its address, not its position: this base is a
  // multiple of 8 only.
  EXPECT_EQ(b.datum_address(1) % 16, 0u);
  EXPECT_NE(b.data_at[1] % 16, 0u);
  EXPECT_EQ(r.word(b.data_at[1] + 8), b.datum_address(0) + 1);
  EXPECT_EQ(r.bytes(b.datum_address(0), 3), "abc");
  EXPECT_EQ(b.data_at[2], b.data_at[1] + 16);

  // Function rows: names and the runtime flag; addresses come later.
  for (uint32_t f = 0; f < 4; f++) {
    const uint64_t row = b.records_at + 56 * f;
    EXPECT_EQ(r.bytes(r.word(row + 32), r.word(row + 40)), t.p.functions[f].name);
    EXPECT_EQ(r.word(row + 48), f == 1 ? 1u : 0u) << f;
    EXPECT_EQ(r.word(row), 0u);
  }

  // Vtables: the table points at each one's method words; its layout table
  // at the layout records; the retrait holds target vtable ids.
  EXPECT_EQ(r.word(b.vtable_table - b.rodata_base), b.rodata_base + b.vtable_methods[0]);
  EXPECT_EQ(r.word(b.vtable_table - b.rodata_base + 8), b.rodata_base + b.vtable_methods[1]);
  EXPECT_EQ(b.vtable_methods[1], b.vtable_methods[0] + 16);
  const uint64_t vtable_layouts = r.header(native::header::vtables) - b.rodata_base;
  EXPECT_EQ(r.word(vtable_layouts), b.layout_address(3));
  EXPECT_EQ(r.word(vtable_layouts + 8), b.layout_address(5));
  EXPECT_EQ(r.word(b.retraits_at[0]), 1u);
  EXPECT_EQ(r.word(b.retraits_at[0] + 8), 0u);

  // Only callbacks that are kept get a word.
  EXPECT_EQ(b.callback_slots, (std::vector<uint32_t>{native::no_slot, native::no_slot, 0, native::no_slot}));
  EXPECT_EQ(b.callbacks_at + 8, b.rodata.length());
}

TEST(RuntimeTables, AnAddressOutsideItsDatumIsAProblemNotAWrite) {
  tabled t;
  t.p.data[1].relocations.push_back({.at = 12, .target = 0, .addend = 0});
  t.p.data[1].relocations.push_back({.at = 0, .target = 7, .addend = 0});
  native::building b(t.lw, {});
  b.rodata_base = native::rodata_base_of(false, false);
  b.image();
  EXPECT_EQ(b.problems.size(), 2u);
  EXPECT_EQ(b.rodata.get_u64(b.data_at[1]), 0u);
}

}  // namespace
