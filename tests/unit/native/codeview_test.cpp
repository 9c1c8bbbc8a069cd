// The program database of a build: the CodeView types of layouts, the
// symbols of a hand-made function (its frame, its variables' places, its
// inline sites and their annotations) and its line subsections; then the
// whole database of real programs (the benchmarks, names longer than a
// record holds, a file past the first free block maps), read back with
// llvm-pdbutil and llvm-symbolizer, equal between builds and thread
// counts, and stamped into the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "../binary/pdb/reader.h"
#include "../compiler/bytecode_fixture.h"
#include "../compiler/emitter/fixture.h"
#include "binary/pe/debug.h"
#include "binary/pe/image.h"
#include "compiler/optimizer/optimizer.h"
#include "native/native/codeview.h"
#include "native/native/driver.h"
#include "../objdump_oracle.h"

namespace {

using compiler::lk;
using pdb_tools::u16_at;
using pdb_tools::u32_at;

// One record of a table or a symbol stream: where it is, its kind and its
// bytes from the length field on.
struct record {
  uint64_t at = 0;
  uint16_t kind = 0;
  std::vector<uint8_t> bytes;
  uint32_t u32(uint64_t k) const { return u32_at(bytes, k); }
  uint16_t u16(uint64_t k) const { return u16_at(bytes, k); }
  std::string text(uint64_t k) const { return std::string(reinterpret_cast<const char*>(bytes.data() + k)); }
};

std::vector<record> records_in(std::span<const uint8_t> b, uint64_t from) {
  std::vector<record> out;
  for (uint64_t at = from; at + 4 <= b.size();) {
    const uint16_t length = u16_at(b, at);
    EXPECT_EQ((length + 2) % 4, 0) << at;
    out.push_back({at, u16_at(b, at + 2), std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + length + 2))});
    at += length + 2u;
  }
  return out;
}

record type_at(const pdb::type_table& t, uint32_t index) {
  const uint32_t i = index - 0x1000;
  EXPECT_LT(i, t.count());
  if (i >= t.count()) return {};
  const uint64_t end = i + 1 < t.count() ? t.offsets[i + 1] : t.records.length();
  const std::span<const uint8_t> all(t.records.bytes);
  return {t.offsets[i], u16_at(all, t.offsets[i] + 2),
          std::vector<uint8_t>(all.begin() + t.offsets[i], all.begin() + long(end))};
}

// A numeric leaf at k: its value and the bytes after it.
std::pair<int64_t, uint64_t> leaf_at(const record& r, uint64_t k) {
  const uint16_t v = r.u16(k);
  if (v < 0x8000) return {v, k + 2};
  switch (v) {
    case 0x8000: return {int8_t(r.bytes[k + 2]), k + 3};
    case 0x8001: return {int16_t(r.u16(k + 2)), k + 4};
    case 0x8002: return {r.u16(k + 2), k + 4};
    case 0x8003: return {int32_t(r.u32(k + 2)), k + 6};
    case 0x8004: return {r.u32(k + 2), k + 6};
    default: return {int64_t(uint64_t(r.u32(k + 2)) | uint64_t(r.u32(k + 6)) << 32), k + 10};
  }
}

struct member {
  uint16_t kind = 0;
  uint32_t type = 0;  // 0 for enumerators
  int64_t value = 0;  // offset or value
  std::string name;
  bool operator==(const member&) const = default;
};
std::ostream& operator<<(std::ostream& os, const member& m) {
  return os << "{" << m.kind << " " << m.type << " " << m.value << " " << m.name << "}";
}

std::vector<member> members_of(const pdb::type_table& t, uint32_t list) {
  const record r = type_at(t, list);
  EXPECT_EQ(r.kind, 0x1203);
  std::vector<member> out;
  for (uint64_t k = 4; k < r.bytes.size();) {
    member m;
    m.kind = r.u16(k);
    if (m.kind == 0x150D) {
      m.type = r.u32(k + 4);
      std::tie(m.value, k) = leaf_at(r, k + 8);
    } else {
      EXPECT_EQ(m.kind, 0x1502);
      std::tie(m.value, k) = leaf_at(r, k + 4);
    }
    m.name = r.text(k);
    k += m.name.size() + 1;
    while (k % 4 != 0) k++;
    out.push_back(m);
  }
  return out;
}

// Hand-made layouts over an empty program: the names are the layouts' own.
struct layouts : test_program::checked_lowerer {
  layouts() {
    with_file("main.quorel", "def main(): void {}\n");
  }
  uint32_t add(lk kind, uint64_t size, std::string_view name = {}, uint32_t element = 0) {
    compiler::layout l;
    l.kind = kind;
    l.size = size;
    l.element = element;
    if (!name.empty()) l.name = names.intern(name);
    p.layouts.push_back(l);
    return uint32_t(p.layouts.size() - 1);
  }
  void fields(uint32_t layout, std::initializer_list<std::tuple<const char*, uint32_t, uint64_t>> list) {
    p.layouts[layout].fields = uint32_t(p.fields.size());
    p.layouts[layout].count = uint32_t(list.size());
    for (auto [name, at, offset] : list) {
      compiler::slot_field f;
      f.name = names.intern(name);
      f.layout = at;
      f.offset = offset;
      p.fields.push_back(f);
    }
  }
};

constexpr uint32_t no_layout = 0xFFFFFFFFu;

TEST(CodeViewTypes, ScalarsAndKeys) {
  layouts t;
  const uint32_t i8 = t.add(lk::signed_, 1), u16 = t.add(lk::unsigned_, 2), i32 = t.add(lk::signed_, 4),
                 u64 = t.add(lk::unsigned_, 8), odd = t.add(lk::signed_, 3), f32 = t.add(lk::floating, 4),
                 f64 = t.add(lk::floating, 8), flag = t.add(lk::boolean, 1), bare = t.add(lk::pointer, 8),
                 to_empty = t.add(lk::reference, 8, {}, t.add(lk::empty, 0) + 1);
  native::building b(t.lw, {});
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  const std::pair<uint32_t, uint32_t> cases[] = {
      {i8, 0x68},  {u16, 0x73},  {i32, 0x74},   {u64, 0x77},    {odd, 0x76},
      {f32, 0x40}, {f64, 0x41},  {flag, 0x30},  {bare, 0x603},  {to_empty, 0x603},
      {described.word_key, 0x77}, {described.address_key, 0x603}, {described.widened_key, 0x41},
  };
  for (auto [key, index] : cases) EXPECT_EQ(w.type_of(key), index) << key;
  EXPECT_EQ(w.file.types.count(), 0u);
}

TEST(CodeViewTypes, PointersRecordsAndRecursion) {
  layouts t;
  const uint32_t i32 = t.add(lk::signed_, 4);
  const uint32_t node = t.add(lk::record, 16, "node");
  const uint32_t next = t.add(lk::pointer, 8, {}, node + 1);
  const uint32_t array = t.add(lk::fixed, 16, {}, i32 + 1);
  const uint32_t to_array = t.add(lk::reference, 8, {}, array + 1);
  const uint32_t none = t.add(lk::empty, 0, "nothing");
  t.fields(node, {{"value", i32, 0}, {"next", next, 8}, {"gone", none, 8}, {"unlaid", no_layout, 8}});
  native::building b(t.lw, {});
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  const pdb::type_table& types = w.file.types;

  // A pointer to a record refers to its forward declaration, and nothing
  // of the record's members is written yet.
  const uint32_t p = w.type_of(next);
  EXPECT_EQ(types.count(), 2u);
  const record pointer = type_at(types, p);
  EXPECT_EQ(pointer.kind, 0x1002);
  EXPECT_EQ(pointer.u32(8), 0x1000Cu);
  const record ahead = type_at(types, pointer.u32(4));
  EXPECT_EQ(ahead.kind, 0x1505);
  EXPECT_EQ(ahead.u16(6), 0x280u);
  EXPECT_EQ(ahead.u32(8), 0u);
  EXPECT_EQ(ahead.text(22), "node");
  EXPECT_EQ(ahead.text(27), "quorel@1");
  EXPECT_EQ(w.declared[node], pointer.u32(4));

  // The record itself: the full structure, same unique name, members with
  // their types; the empty and unlaid fields are left out.
  const uint32_t full = w.type_of(node);
  const record s = type_at(types, full);
  EXPECT_EQ(s.u16(4), 2u);
  EXPECT_EQ(s.u16(6), 0x200u);
  EXPECT_EQ(s.u16(20), 16u);
  EXPECT_EQ(s.text(22), "node");
  EXPECT_EQ(s.text(27), "quorel@1");
  EXPECT_EQ(members_of(types, s.u32(8)),
            (std::vector<member>{{0x150D, 0x74, 0, "value"}, {0x150D, p, 8, "next"}}));
  const uint32_t made = types.count();
  EXPECT_EQ(w.type_of(node), full);
  EXPECT_EQ(w.type_of(next), p);
  EXPECT_EQ(types.count(), made);

  // A reference to an array refers to the full array.
  const record r = type_at(types, w.type_of(to_array));
  EXPECT_EQ(r.u32(8), 0x1002Cu);
  const record a = type_at(types, r.u32(4));
  EXPECT_EQ(a.kind, 0x1503);
  EXPECT_EQ(a.u32(4), 0x74u);
  EXPECT_EQ(a.u32(8), 0x23u);
  EXPECT_EQ(a.u16(12), 16u);

  // An empty layout: a structure of no members and its size.
  const record e = type_at(types, w.type_of(none));
  EXPECT_EQ(e.kind, 0x1505);
  EXPECT_EQ(e.u16(4), 0u);
  EXPECT_TRUE(members_of(types, e.u32(8)).empty());
  EXPECT_EQ(e.text(22), "nothing");
}

TEST(CodeViewTypes, EnumerationsVariantsAndWordPairs) {
  layouts t;
  const uint32_t f32 = t.add(lk::floating, 4), i32 = t.add(lk::signed_, 4), none = t.add(lk::empty, 0);
  // The first layout with rows has them from row 0 on, an enumeration too.
  const uint32_t color = t.add(lk::signed_, 1, "color");
  t.fields(color, {{"red", no_layout, 1}, {"blue", no_layout, uint64_t(-7)}, {"far", no_layout, 0x8000}});
  const uint32_t shape = t.add(lk::variant, 16, "shape");
  t.fields(shape, {{"circle", f32, 8}, {"square", i32, 8}, {"none", none, 8}});
  const uint32_t maybe = t.add(lk::variant, 8, "maybe");
  t.fields(maybe, {{"none", none, 0}, {"some", i32, 0}});
  t.p.layouts[maybe].niche = 2;
  const uint32_t trait = t.add(lk::trait_reference, 16, "named"), fn = t.add(lk::function, 16);
  native::building b(t.lw, {});
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  const pdb::type_table& types = w.file.types;

  const record c = type_at(types, w.type_of(color));
  EXPECT_EQ(c.kind, 0x1507);
  EXPECT_EQ(c.u16(4), 3u);
  EXPECT_EQ(c.u16(6), 0x200u);
  EXPECT_EQ(c.u32(8), 0x68u);
  EXPECT_EQ(c.text(16), "color");
  EXPECT_EQ(members_of(types, c.u32(12)),
            (std::vector<member>{{0x1502, 0, 1, "red"}, {0x1502, 0, -7, "blue"}, {0x1502, 0, 0x8000, "far"}}));

  // The tag enumeration comes first, then the structure that opens with it.
  const uint32_t before = types.count();
  const record s = type_at(types, w.type_of(shape));
  const record tag = type_at(types, before + 0x1001);
  EXPECT_EQ(tag.kind, 0x1507);
  EXPECT_EQ(tag.u32(8), 0x77u);
  EXPECT_EQ(tag.text(16), "shape::tag");
  EXPECT_EQ(tag.text(27), "quorel@" + std::to_string(shape) + ".tag");
  EXPECT_EQ(members_of(types, tag.u32(12)),
            (std::vector<member>{{0x1502, 0, 0, "circle"}, {0x1502, 0, 1, "square"}, {0x1502, 0, 2, "none"}}));
  EXPECT_EQ(members_of(types, s.u32(8)),
            (std::vector<member>{{0x150D, before + 0x1001, 0, "tag"}, {0x150D, 0x40, 8, "circle"},
                                 {0x150D, 0x74, 8, "square"}}));

  // With a niche the cases overlap and there is no tag.
  const record m = type_at(types, w.type_of(maybe));
  EXPECT_EQ(members_of(types, m.u32(8)), (std::vector<member>{{0x150D, 0x74, 0, "some"}}));

  const record tr = type_at(types, w.type_of(trait));
  EXPECT_EQ(members_of(types, tr.u32(8)),
            (std::vector<member>{{0x150D, 0x603, 0, "address"}, {0x150D, 0x77, 8, "vtable"}}));
  const record fr = type_at(types, w.type_of(fn));
  EXPECT_EQ(members_of(types, fr.u32(8)),
            (std::vector<member>{{0x150D, 0x77, 0, "function"}, {0x150D, 0x603, 8, "environment"}}));
  EXPECT_EQ(fr.text(22), "?");
}

// Records nested by value far deeper than a native stack could recurse.
TEST(CodeViewTypes, DeepNestingByValue) {
  layouts t;
  uint32_t inner = t.add(lk::signed_, 8);
  for (int k = 0; k < 200000; k++) {
    const uint32_t outer = t.add(lk::record, 8, "box");
    t.fields(outer, {{"inner", inner, 0}});
    inner = outer;
  }
  native::building b(t.lw, {});
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  const record top = type_at(w.file.types, w.type_of(inner));
  EXPECT_EQ(top.kind, 0x1505);
  EXPECT_EQ(w.file.types.count(), 2u * 200000);
}

// A function of 100 bytes at 0x40 with inline sites, variables of every
// kind of place, and rows of two files.
struct hand_function : test_program::checked_lowerer {
  analyzer::source second;
  uint32_t i64 = 0, record_layout = 0, trait = 0, f32 = 0, none = 0;

  hand_function() {
    std::string text;
    for (int k = 0; k < 30; k++) text += "abcdefgh\n";
    with_file("main.quorel", text);
    second = analyzer::source::from("/abs/other.quorel", "first\nsecond\n");
    checker.units.resize(2);
    checker.units[1].src = &second;
    auto layout = [&](lk kind, uint64_t size) {
      compiler::layout l;
      l.kind = kind;
      l.size = size;
      p.layouts.push_back(l);
      return uint32_t(p.layouts.size() - 1);
    };
    i64 = layout(lk::signed_, 8);
    record_layout = layout(lk::record, 16);
    trait = layout(lk::trait_reference, 16);
    f32 = layout(lk::floating, 4);
    none = layout(lk::empty, 0);
    const struct {
      const char* name;
      uint32_t line;
    } functions[] = {{"outer", 1}, {"inlined", 10}, {"deeper", 20}, {"helper", 25}, {"helper", 26}};
    for (auto [name, line] : functions) {
      compiler::function f;
      f.name = name;
      f.file = 0;
      f.offset = 9 * (line - 1);
      f.lowered = true;
      p.functions.push_back(std::move(f));
    }
    // Site 1 calls `inlined` at line 3; site 2, inside it, `deeper` at line
    // 12; site 3 `inlined` again at line 4; site 4 `deeper`, whose code is
    // gone; sites 5 and 6 the two functions named `helper`.
    p.functions[0].body.sites = {{1, at(3), 0}, {2, at(12), 1}, {1, at(4), 0}, {2, at(5), 0}, {3, at(6), 0},
                                 {4, at(7), 0}};
  }
  static uint64_t at(uint32_t line, uint32_t column = 3, uint32_t file = 0) {
    return uint64_t(file + 1) << 32 | (9 * (line - 1) + column - 1);
  }

  void lay_out(native::building& b) {
    const uint32_t n = uint32_t(p.functions.size());
    b.text_base = 0x403000;
    b.missing = 0x1000;
    b.starts.assign(n, b.missing);
    b.ends.assign(n, b.missing + 2);
    b.starts[0] = 0x40;
    b.ends[0] = 0x40 + 100;
    b.debug.bodies.assign(n, 0);
    b.debug.saves.assign(n, 0);
    b.debug.frames.assign(n, 0);
    b.debug.bodies[0] = 8;
    b.debug.saves[0] = 1u << 3 | 1u << 14 | 1u << 5;
    b.debug.frames[0] = 48;
    b.debug.returns = {0x50, 0x60};
    b.debug.return_first.assign(n + 1, 2);
    b.debug.return_first[0] = 0;
    b.rows = {
        {0, 0, 0},          {10, 1, at(11)}, {12, 1, at(11)}, {20, 2, at(20)}, {30, 0, at(2)},
        {40, 1, at(12)},    {50, 3, at(13)}, {60, 0, at(2)},  {70, 0, at(2)},  {80, 0, at(5)},
        {80, 0, at(6)},     {80, 0, at(7)},  {84, 5, at(9)},  {86, 6, at(9)},  {88, 0, at(2)},
        {90, 0, at(1, 1, 1)},
    };
    b.row_first.assign(n + 1, uint32_t(b.rows.size()));
    b.row_first[0] = 0;
    using native::placed_variable;
    using namespace native::spot_kind;
    auto range = [&](uint32_t from, uint32_t to, std::array<uint8_t, 3> kinds, std::array<uint64_t, 3> spots) {
      b.debug.ranges.push_back({from, to, kinds, spots});
      return uint32_t(b.debug.ranges.size() - 1);
    };
    auto variable = [&](const char* name, uint32_t layout) {
      placed_variable v;
      v.name = names.intern(name);
      v.layout = layout;
      return v;
    };
    std::vector<placed_variable>& vs = b.debug.variables;
    placed_variable a = variable("a", i64);
    a.param = true;
    a.offset = -24;
    a.from = 30;
    a.to = 31;
    vs.push_back(a);
    placed_variable l = variable("l", i64);
    l.offset = -32;
    l.from = 4;
    l.to = 40;
    vs.push_back(l);
    placed_variable gone = variable("gone", i64);
    gone.from = gone.to = 20;
    vs.push_back(gone);
    placed_variable r = variable("r", record_layout);
    r.held = true;
    r.ranges = range(0, 10, {slot, 0, 0}, {uint64_t(-40), 0, 0});
    r.count = 1;
    vs.push_back(r);
    placed_variable t = variable("t", trait);
    t.held = true;
    t.ranges = range(0, 0x20000, {gpr, slot, 0}, {0, uint64_t(-32), 0});
    t.count = 1;
    vs.push_back(t);
    placed_variable f = variable("f", f32);
    f.held = true;
    f.ranges = range(8, 16, {xmm, 0, 0}, {3, 0, 0});
    f.count = 1;
    vs.push_back(f);
    placed_variable q = variable("q", i64);
    q.held = true;
    q.boxed = true;
    q.param = true;
    q.ranges = range(8, 24, {gpr, 0, 0}, {3, 0, 0});
    range(24, 32, {slot, 0, 0}, {uint64_t(-16), 0, 0});
    q.count = 2;
    vs.push_back(q);
    placed_variable e = variable("e", none);
    e.param = true;
    vs.push_back(e);
    placed_variable x = variable("x", i64);
    x.site = 1;
    x.offset = -48;
    vs.push_back(x);
    placed_variable y = variable("y", i64);
    y.site = 2;
    y.held = true;
    y.ranges = range(20, 24, {gpr, 0, 0}, {12, 0, 0});
    y.count = 1;
    vs.push_back(y);
    b.debug.variable_first.assign(n + 1, uint32_t(vs.size()));
    b.debug.variable_first[0] = 0;
  }
};

std::string hex(std::span<const uint8_t> bytes) { return objdump_oracle::spaced_hex(bytes); }

TEST(CodeViewFunction, ProcedureVariablesAndSites) {
  hand_function t;
  native::building b(t.lw, {});
  t.lay_out(b);
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  w.section = 3;
  w.function(0);
  const std::vector<record> rs = records_in(w.symbols.bytes.bytes, 4);
  std::vector<uint16_t> kinds;
  for (const record& r : rs) kinds.push_back(r.kind);
  const std::vector<uint16_t> want = {
      0x1110, 0x1012,                          // the procedure and its frame
      0x113E, 0x1144,                          // a: a parameter, its whole scope
      0x113E, 0x1142,                          // l: its slot over its code
      0x113E,                                  // gone: no code in its scope
      0x113E,                                  // r: no place
      0x113E, 0x1143, 0x1143, 0x1143,          // t: rax in three pieces
      0x113E, 0x1141,                          // f: xmm3
      0x113E, 0x1145,                          // q: through rbx; not its slot
      0x114D, 0x113E, 0x1144,                  // site 1 and x
      0x114D, 0x113E, 0x1141, 0x114E, 0x114E,  // site 2 and y, inside site 1
      0x114D, 0x114E,                          // site 3
      0x114D, 0x114E, 0x114D, 0x114E,          // sites 5 and 6
      0x0006,
  };
  ASSERT_EQ(kinds, want);
  const record& proc = rs[0];
  EXPECT_EQ(proc.u32(4), 0u);
  EXPECT_EQ(proc.u32(8), rs.back().at);
  EXPECT_EQ(proc.u32(16), 100u);
  EXPECT_EQ(proc.u32(20), 8u);
  EXPECT_EQ(proc.u32(24), 0x60u);  // the last return
  // Its own procedure type: a function of no signature gives nothing.
  const record type = type_at(w.file.types, proc.u32(28));
  EXPECT_EQ(type.kind, 0x1008);
  EXPECT_EQ(type.u32(4), 0x0003u);
  EXPECT_EQ(type.u16(10), 0u);
  EXPECT_EQ(proc.u32(32), 0x40u);
  EXPECT_EQ(proc.u16(36), 3u);
  EXPECT_EQ(proc.bytes[38], 1u);
  EXPECT_EQ(proc.text(39), "outer");
  // Frame 48, rbx and r14 saved (rbp does not count), both bases rbp.
  EXPECT_EQ(rs[1].u32(4), 48u);
  EXPECT_EQ(rs[1].u32(16), 16u);
  EXPECT_EQ(rs[1].u32(26), 0x28000u);

  auto local = [&](size_t i, uint32_t type, uint16_t flags, const char* name) {
    EXPECT_EQ(rs[i].u32(4), type) << name;
    EXPECT_EQ(rs[i].u16(8), flags) << name;
    EXPECT_EQ(rs[i].text(10), name);
  };
  local(2, 0x76, 1, "a");
  EXPECT_EQ(int32_t(rs[3].u32(4)), -8);
  local(4, 0x76, 0, "l");
  EXPECT_EQ(hex(std::span<const uint8_t>(rs[5].bytes).subspan(4)), "F0 FF FF FF 44 00 00 00 03 00 24 00");
  local(6, 0x76, 0x100, "gone");
  local(7, w.complete[t.record_layout], 0x100, "r");
  local(8, w.complete[t.trait], 0, "t");
  const uint32_t pieces[][2] = {{0x40, 0xFFFF}, {0x40 + 0xFFFF, 0xFFFF}, {0x40 + 0x1FFFE, 2}};
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(rs[9 + k].u16(4), 328u);
    EXPECT_EQ(rs[9 + k].u32(8), 0u);
    EXPECT_EQ(rs[9 + k].u32(12), pieces[k][0]);
    EXPECT_EQ(rs[9 + k].u16(16), 3u);
    EXPECT_EQ(rs[9 + k].u16(18), pieces[k][1]);
  }
  local(12, 0x41, 0, "f");  // held in a register at double width
  EXPECT_EQ(rs[13].u16(4), 157u);
  local(14, 0x76, 1, "q");
  EXPECT_EQ(hex(std::span<const uint8_t>(rs[15].bytes).subspan(4)), "49 01 00 00 00 00 00 00 48 00 00 00 03 00 10 00");

  // Site 1 inlines `inlined` (declared at line 10): its call line 11 at 10,
  // line 12 (the call of site 2) at 20, away at 30, back at 40, to 50.
  const record& s1 = rs[16];
  EXPECT_EQ(s1.u32(4), proc.at);
  EXPECT_EQ(s1.u32(8), rs[23].at);
  EXPECT_EQ(hex(std::span<const uint8_t>(s1.bytes).subspan(16, 10)), "0B 2A 0B 2A 04 0A 0B 0A 04 0A");
  // Site 2: its first line is its declaration's, 20 bytes in.
  const record& s2 = rs[19];
  EXPECT_EQ(s2.u32(4), s1.at);
  EXPECT_EQ(s2.u32(8), rs[22].at);
  EXPECT_EQ(hex(std::span<const uint8_t>(s2.bytes).subspan(16, 6)), "06 00 03 14 04 0A");
  EXPECT_EQ(rs[21].u16(4), 340u);  // y in r12
  // Site 3 inlines the same function: the same id.
  const record& s3 = rs[24];
  EXPECT_EQ(s3.u32(12), s1.u32(12));
  EXPECT_EQ(hex(std::span<const uint8_t>(s3.bytes).subspan(16, 6)), "06 06 03 32 04 0A");
  // Two functions of one name have an id each; site 4 had no code left.
  EXPECT_NE(rs[26].u32(12), rs[28].u32(12));
  EXPECT_EQ(w.file.ids.count(), 4u);
  EXPECT_EQ(w.inlinees.count, 4u);
  EXPECT_EQ(hex(std::span<const uint8_t>(w.inlinees.bytes.bytes).subspan(0, 28)),
            "00 00 00 00 00 10 00 00 00 00 00 00 0A 00 00 00 01 10 00 00 00 00 00 00 14 00 00 00");

  // The global reference to the procedure.
  const std::vector<record> refs = records_in(w.file.records.bytes, 0);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].kind, 0x1125);
  EXPECT_EQ(refs[0].u32(8), proc.at);
  EXPECT_EQ(refs[0].u16(12), 1u);
  EXPECT_EQ(refs[0].text(14), "outer");
  ASSERT_EQ(w.file.globals.size(), 1u);
  EXPECT_EQ(w.file.globals[0].name, "outer");
}

TEST(CodeViewFunction, LineSubsections) {
  hand_function t;
  native::building b(t.lw, {});
  t.lay_out(b);
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  w.section = 3;
  w.function_lines(0);
  EXPECT_EQ(w.paths, (std::vector<std::string>{"/b/main.quorel", "/abs/other.quorel"}));
  // Two runs of one file each: rows inside sites stand at the line of the
  // outermost call and repeat no entry; own rows always count; of rows at
  // one offset the last does.
  const std::span<const uint8_t> l(w.lines.bytes);
  EXPECT_EQ(u32_at(l, 0), 0xF2u);
  const uint32_t first = u32_at(l, 4);
  EXPECT_EQ(u32_at(l, 8), 0x40u);
  EXPECT_EQ(u16_at(l, 12), 3u);
  EXPECT_EQ(u16_at(l, 14), 1u);
  EXPECT_EQ(u32_at(l, 16), 90u);
  EXPECT_EQ(u32_at(l, 20), 0u);  // file id of main.quorel
  const uint32_t n = u32_at(l, 24);
  EXPECT_EQ(u32_at(l, 28), 12 + 12 * n);
  std::vector<std::pair<uint32_t, uint32_t>> lines;
  for (uint32_t k = 0; k < n; k++) lines.push_back({u32_at(l, 32 + 8 * k), u32_at(l, 36 + 8 * k) & 0xFFFFFF});
  EXPECT_EQ(lines, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {0, 1}, {10, 3}, {30, 2}, {40, 3}, {50, 4}, {60, 2}, {70, 2}, {80, 7}, {84, 6}, {86, 7},
                       {88, 2}}));
  EXPECT_EQ(u16_at(l, 32 + 8 * n), 1u);      // the function's own column
  EXPECT_EQ(u16_at(l, 32 + 8 * n + 4), 3u);  // the call's
  for (uint32_t k = 0; k < n; k++) EXPECT_EQ(u32_at(l, 36 + 8 * k) >> 24, 0x80u);
  const uint64_t second = 8 + first;
  EXPECT_EQ(u32_at(l, second), 0xF2u);
  EXPECT_EQ(u32_at(l, second + 8), 0x40u + 90);
  EXPECT_EQ(u32_at(l, second + 16), 10u);  // to the function's end
  EXPECT_EQ(u32_at(l, second + 20), 8u);   // the second checksum entry
  EXPECT_EQ(u32_at(l, second + 24), 1u);
  EXPECT_EQ(w.lines.length(), second + 8 + u32_at(l, second + 4));
}

// A site whose lines change every 16 bytes for 40,000 rows: its annotations
// would pass what an S_INLINESITE holds, so the lines past that are left
// undescribed and the record still frames the next.
TEST(CodeViewFunction, AnnotationsLongerThanARecordStop) {
  hand_function t;
  native::building b(t.lw, {});
  t.lay_out(b);
  const uint32_t rows = 40000;
  b.rows.clear();
  for (uint32_t k = 0; k < rows; k++)
    b.rows.push_back({.offset = 16 * k, .site = 1, .at = hand_function::at(11 + k % 2)});
  b.ends[0] = b.starts[0] + 16 * rows;
  b.row_first.assign(b.row_first.size(), rows);
  b.row_first[0] = 0;
  b.debug.variable_first.assign(b.debug.variable_first.size(), 0);
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  w.section = 1;
  w.function(0);
  const std::vector<record> rs = records_in(w.symbols.bytes.bytes, 4);
  std::vector<uint16_t> kinds;
  for (const record& r : rs) kinds.push_back(r.kind);
  ASSERT_EQ(kinds, (std::vector<uint16_t>{0x1110, 0x1012, 0x114D, 0x114E, 0x0006}));
  const record& site = rs[2];
  EXPECT_LE(site.bytes.size(), 0x10000u);
  EXPECT_GT(site.bytes.size(), 0xF000u);
  // The annotations decode whole: operations and operands to the padding,
  // the last a code length that ends before the function does.
  uint64_t k = 16, at = 0, ops = 0;
  auto number = [&]() -> uint32_t {
    const uint8_t first = site.bytes[k++];
    if (first < 0x80) return first;
    if (first < 0xC0) return uint32_t(first & 0x3F) << 8 | site.bytes[k++];
    uint32_t v = uint32_t(first & 0x1F) << 24 | uint32_t(site.bytes[k]) << 16 | uint32_t(site.bytes[k + 1]) << 8 |
                 site.bytes[k + 2];
    k += 3;
    return v;
  };
  uint32_t last = 0, length = 0;
  while (k < site.bytes.size() && site.bytes[k] != 0) {
    last = number();
    const uint32_t operand = number();
    ASSERT_TRUE(last == 3 || last == 4 || last == 6 || last == 11) << last << " at " << k;
    if (last == 3) at += operand;
    if (last == 11) at += operand & 15;
    if (last == 4) length = operand;
    ops++;
  }
  EXPECT_EQ(last, 4u);
  EXPECT_GT(ops, 20000u);
  EXPECT_GT(at + length, 16u * 10000);
  EXPECT_LT(at + length, 16u * rows);
  for (; k < site.bytes.size(); k++) EXPECT_EQ(site.bytes[k], 0) << k;
}

// A column past 16 bits is written as the largest, not as its low bits,
// which would name another place of the line.
TEST(CodeViewFunction, WideColumnsAreTheLargest) {
  hand_function t;
  t.second = analyzer::source::from("/abs/other.quorel", std::string(70000, 'x') + "\n");
  native::building b(t.lw, {});
  t.lay_out(b);
  b.rows.back().at = hand_function::at(1, 70000, 1);
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "/b");
  w.section = 3;
  w.function_lines(0);
  const std::span<const uint8_t> l(w.lines.bytes);
  const uint64_t second = 8 + u32_at(l, 4);
  ASSERT_EQ(u32_at(l, second + 24), 1u);
  EXPECT_EQ(u16_at(l, second + 32 + 8), 0xFFFFu);
}

TEST(CodeViewFunction, ChecksumsOfPaths) {
  hand_function t;
  analyzer::source drive = analyzer::source::from("C:relative.quorel", "x\n");
  analyzer::source twin = analyzer::source::from("main.quorel", "y\n");
  t.checker.units.resize(4);
  t.checker.units[2].src = &drive;
  t.checker.units[3].src = &twin;
  native::building b(t.lw, {});
  const native::description described = native::describe(b);
  native::codeview_writer w(b, described, "C:\\work");
  EXPECT_EQ(w.checksum(2), 0u);
  EXPECT_EQ(w.checksum(0), 8u);
  EXPECT_EQ(w.checksum(2), 0u);
  EXPECT_EQ(w.checksum(3), 16u);
  EXPECT_EQ(w.paths, (std::vector<std::string>{"C:relative.quorel", "C:\\work/main.quorel", "C:\\work/main.quorel"}));
  // The same path twice: two entries naming one string.
  EXPECT_EQ(u32_at(w.checksums.bytes.bytes, 8), u32_at(w.checksums.bytes.bytes, 16));
  EXPECT_EQ(w.checksums.bytes.length(), 24u);
}

// The image of a build's code as the PE writer lays it out, with a
// discardable section and the debug directory naming `pdb`.
struct image_parts {
  std::vector<uint8_t> discarded = std::vector<uint8_t>(100, 1);
  binary::writer named;
};
std::vector<uint8_t> image_of(const native::building& b, const std::string& pdb, image_parts& parts,
                              bool with_debug = true) {
  pe::image image;
  image.entry = b.text_base;
  image.section(".text", b.text_base, b.text.bytes, b.text.bytes.size(), pe::reads | pe::executes);
  uint64_t next = pe::page_aligned(b.text_base + b.text.bytes.size());
  image.section(".debug_x", next, parts.discarded, parts.discarded.size(), pe::reads | pe::discardable);
  next += 4096;
  const std::vector<uint8_t> record = pe::codeview_record(1, pdb);
  pe::debug_entry(parts.named, with_debug ? pe::codeview : 4, uint32_t(next - 0x400000 + 28), uint32_t(record.size()));
  parts.named.append(record);
  image.section(".buildid", next, parts.named.bytes, parts.named.length(), pe::reads);
  image.debug = {next, 28};
  return image.file();
}

constexpr const char* program_text = R"(
enum color { red = 1, green = 2, blue = -7 }
struct point { var x: i32; var y: f32; }
struct node { var value: i64; var next: *node; }
union shape { var dot: point; var size: u8; }

def twice(x: i64): i64 { return x * 2; }

def sum(a: i64, b: i64): i64 {
  var s: i64 = a;
  var i: i64 = 0;
  while i < b {
    s = s + twice(i);
    i = i + 1;
  }
  return s;
}

def scale(p: point, by: i32): point { return point{ x = p.x * by, y = p.y }; }
def value_of(n: &node): i64 { return n.value + twice(n.value); }
def pick(c: color, s: shape): i64 {
  if c == color::red { return 1; }
  return 2;
}

def main(): void {
  val p := scale(point{ x = 3, y = 1.5 }, 2);
  val n := node{ value = 5, next = null };
  _ = sum(3, 4) + value_of(&n) + pick(color::green, shape{ size = 4 }) + p.x as i64;
}
)";

// A real program selected with debug records, as the build selects it.
struct selected {
  compiler::emitter_test::lowered p;
  native::building b;

  explicit selected(uint32_t threads, std::string_view text = program_text, uint32_t level = 2)
      : p(text, compiler::lowering{.keep_locals = level == 0, .describe = true, .level = level, .threads = threads}),
        b(*p.lw, options(threads)) {
    p.lw->optimize();
    b.rodata_base = 0x400120;
    b.data_base = 0x402000;
    b.text_base = 0x403000;
    b.missing = ~uint64_t(0);
    b.lay_out_variables();
    const uint32_t n = uint32_t(p.lw->program.functions.size());
    b.starts.assign(n, 0);
    b.ends.assign(n, 0);
    b.row_first.assign(n + 1, 0);
    for (std::vector<uint32_t>* v : {&b.debug.bodies, &b.debug.opened, &b.debug.saves, &b.debug.saved_at, &b.debug.frames})
      v->assign(n, 0);
    b.debug.return_first.assign(n + 1, 0);
    b.debug.variable_first.assign(n + 1, 0);
    b.make_view();
    b.select_all(n);
    b.row_first[n] = uint32_t(b.rows.size());
    b.debug.return_first[n] = uint32_t(b.debug.returns.size());
    b.debug.variable_first[n] = uint32_t(b.debug.variables.size());
    b.start = b.entry_end = b.text.length();
  }
  static native::build_options options(uint32_t threads) {
    native::build_options o;
    o.debug = true;
    o.windows = true;
    o.threads = threads;
    return o;
  }
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  const std::string s = platform::read_file(path).value_or("");
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The database's GUID is the MD5 of its file before the stamp, and the
// executable's CodeView record carries it, the signature and the age 1.
void expect_stamped(const std::vector<uint8_t>& file, const std::vector<uint8_t>& exe) {
  const pdb_tools::read_back r(file);
  const uint64_t info = uint64_t(r.blocks[1][0]) * 4096;
  std::vector<uint8_t> zeroed = file;
  std::fill_n(zeroed.begin() + long(info + 4), 4, 0);
  std::fill_n(zeroed.begin() + long(info + 12), 16, 0);
  const std::array<uint8_t, 16> guid = pdb::md5_of(zeroed);
  EXPECT_TRUE(std::equal(guid.begin(), guid.end(), file.begin() + long(info + 12)));
  EXPECT_EQ(u32_at(file, info + 4), u32_at(guid, 0));
  const uint64_t entry = pe::file_offset_of(exe, u32_at(exe, 0x40 + 0xB8));
  const uint64_t rsds = u32_at(exe, entry + 24);
  EXPECT_TRUE(std::equal(guid.begin(), guid.end(), exe.begin() + long(rsds + 4)));
  EXPECT_EQ(u32_at(exe, entry + 4), u32_at(guid, 0));
  EXPECT_EQ(u32_at(exe, rsds + 20), 1u);
}

// llvm-pdbutil reads every stream of the database without a complaint;
// its dump, for what else a test looks for.
std::string dump_of(const std::string& pdb) {
  const std::string out = pdb_tools::pdbutil_report(
      "dump --summary --streams --types --ids --symbols --publics --globals --modules --il -l --section-contribs "
      "--section-map --section-headers --string-table",
      pdb);
  for (const char* complaint : {"rror", "arning", "nvalid", "unknown", "corrupt"})
    EXPECT_EQ(out.find(complaint), std::string::npos) << complaint << "\n" << out.substr(0, 4000);
  return out;
}

// The executable written beside its database (the name its record gives),
// and every function with code found by its address through the database:
// its name, and a line of a file of the program.
void expect_functions_found(const selected& s, const std::string& exe_path, const std::vector<uint8_t>& exe) {
  ASSERT_TRUE(elf_tools::write(exe_path, exe));
  const std::string symbolizer = pe_tools::find_tool({"llvm-symbolizer", "llvm-symbolizer-14", "llvm-symbolizer-15"});
  if (symbolizer.empty()) return;
  std::string addresses;
  std::vector<std::string> names;
  const std::vector<compiler::function>& functions = s.p.lw->program.functions;
  for (uint32_t f = 0; f < functions.size() && f < s.b.starts.size(); f++) {
    if (s.b.ends[f] <= s.b.starts[f]) continue;
    char at[32];
    std::snprintf(at, sizeof at, " 0x%llx", static_cast<unsigned long long>(s.b.text_base + s.b.starts[f]));
    addresses += at;
    names.push_back(std::string(pdb::fitted_name(functions[f].name, 39)));
  }
  ASSERT_FALSE(names.empty());
  const std::string out =
      elf_tools::run(symbolizer + " --no-inlines --no-demangle --obj='" + exe_path + "'" + addresses + " 2>&1").out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    if (end > at) lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 2 * names.size()) << out.substr(0, 4000);
  for (size_t k = 0; k < names.size(); k++) {
    EXPECT_EQ(lines[2 * k], names[k]) << k;
    EXPECT_NE(lines[2 * k + 1].find(".quorel:"), std::string::npos) << lines[2 * k + 1];
    EXPECT_EQ(lines[2 * k + 1].find(":0:"), std::string::npos) << names[k] << ": " << lines[2 * k + 1];
  }
}

// The full structures of the dump, each listed by the semantic view with
// its size; how many there are.
size_t expect_types_listed(const std::string& dump, const std::string& pdb) {
  const std::string pretty = pdb_tools::pdbutil_report("pretty --native --all", pdb);
  EXPECT_EQ(pretty.find("rror"), std::string::npos) << pretty.substr(0, 4000);
  const std::regex full(R"(LF_STRUCTURE \[size = \d+\] `([^`\n]*)`\n[^\n]*\n[^\n]*\n\s*options: has unique name, sizeof (\d+))");
  size_t listed = 0;
  for (std::sregex_iterator it(dump.begin(), dump.end(), full), end; it != end; ++it, listed++) {
    const std::string want = "struct " + (*it)[1].str() + " [sizeof = " + (*it)[2].str() + "]";
    EXPECT_NE(pretty.find(want), std::string::npos) << want;
  }
  return listed;
}

// describe_pdb with the database it writes put in place.
bool described(const native::building& b, std::vector<uint8_t>& exe, const std::string& pdb, std::string_view folder) {
  native::output_files outputs({});
  return native::describe_pdb(b, native::describe(b), exe, pdb, folder, outputs) && outputs.put_in_place();
}

TEST(DescribePdb, AProgramReadsBackWhole) {
  selected s(1);
  ASSERT_EQ(s.p.notes(), "");
  elf_tools::scratch dir;
  const std::string pdb = dir.path("app.pdb");
  image_parts parts;
  std::vector<uint8_t> exe = image_of(s.b, pdb, parts);
  const std::vector<uint8_t> unstamped = exe;
  ASSERT_TRUE(described(s.b, exe, pdb, dir.dir));
  const std::vector<uint8_t> file = file_bytes(pdb);
  ASSERT_GT(file.size(), 4096u);
  struct stat st;
  ASSERT_EQ(::stat(pdb.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  expect_stamped(file, exe);
  // Only the GUID and the time stamp changed.
  size_t changed = 0;
  for (size_t k = 0; k < exe.size(); k++) changed += exe[k] != unstamped[k];
  EXPECT_LE(changed, 20u);

  if (pdb_tools::pdbutil().empty()) GTEST_SKIP() << "llvm-pdbutil is not installed (Debian package llvm)";
  const std::string out = dump_of(pdb);
  for (const char* want : {"S_GPROC32", "`sum`", "`main`", "`scale`", "S_PROCREF", "S_PUB32", "S_INLINESITE",
                           "LF_FUNC_ID", "`twice`", "S_LOCAL", "* Linker *", "S_SECTION", "`.text`", "LF_STRUCTURE",
                           "`point`", "S_COMPILE3", "/a.quorel"})
    EXPECT_NE(out.find(want), std::string::npos) << want;
  // The semantic view (its native reader: there is no other here) lists
  // the compilands and the types under the GUID of the record.
  const std::string pretty = pdb_tools::pdbutil_report("pretty --native --all", pdb);
  EXPECT_EQ(pretty.find("rror"), std::string::npos) << pretty;
  const std::vector<uint8_t> guid(file.begin() + long(pdb_tools::read_back(file).blocks[1][0]) * 4096 + 12,
                                  file.begin() + long(pdb_tools::read_back(file).blocks[1][0]) * 4096 + 28);
  char named[64];
  std::snprintf(named, sizeof named, "Guid: {%08X-%04X-%04X-%02X%02X-", u32_at(guid, 0), u16_at(guid, 4),
                u16_at(guid, 6), guid[8], guid[9]);
  EXPECT_NE(pretty.find(named), std::string::npos) << named << "\n" << pretty;
  for (const char* want : {"/a.quorel\n", "* Linker *", "struct point [sizeof = 8]", "struct node [sizeof = 16]",
                           "enum color {", "blue = -7", "struct node*"})
    EXPECT_NE(pretty.find(want), std::string::npos) << want << "\n" << pretty;
  EXPECT_EQ(expect_types_listed(out, pdb), 3u);
  // That reader lists no functions; the symbolizer finds each through the
  // executable's record.
  expect_functions_found(s, dir.path("app.exe"), exe);
}

// The benchmark programs, unoptimized with their locals in frame cells and
// optimized with their inline sites.
std::vector<std::string> benchmark_paths() {
  std::vector<std::string> out;
  for (const char* name : {"binarytrees", "fannkuch", "mandelbrot", "nbody", "spectral"})
    out.push_back(std::string(QUOREL_SOURCE_DIR) + "/bench/classic/" + name + ".quorel");
  for (const char* name : {"count", "fib"}) out.push_back(std::string(QUOREL_SOURCE_DIR) + "/bench/programs/" + name + ".quorel");
  return out;
}

TEST(DescribePdb, BenchmarkProgramsReadBack) {
  if (pdb_tools::pdbutil().empty()) GTEST_SKIP() << "llvm-pdbutil is not installed (Debian package llvm)";
  for (const std::string& path : benchmark_paths()) {
    const std::optional<std::string> text = platform::read_file(path);
    if (!text) {
      ADD_FAILURE() << "cannot read " << path;
      continue;
    }
    for (uint32_t level : {0u, 2u}) {
      SCOPED_TRACE(path + " -O" + std::to_string(level));
      selected s(1, *text, level);
      ASSERT_EQ(s.p.notes(), "");
      elf_tools::scratch dir;
      const std::string pdb = dir.path("p.pdb");
      image_parts parts;
      std::vector<uint8_t> exe = image_of(s.b, pdb, parts);
      ASSERT_TRUE(described(s.b, exe, pdb, dir.dir));
      expect_stamped(file_bytes(pdb), exe);
      const std::string out = dump_of(pdb);
      EXPECT_NE(out.find("S_GPROC32"), std::string::npos);
      EXPECT_NE(out.find("S_LOCAL"), std::string::npos);
      if (level == 0) expect_types_listed(out, pdb);
      expect_functions_found(s, dir.path("p.exe"), exe);
    }
  }
}

// Generic instances of pairs of pairs, `depth` deep: the names of the
// deepest run to about 90 KB, past what a record's 16-bit length holds.
std::string nested_pairs(int depth) {
  std::string call = "1";
  for (int k = 0; k < depth; k++) call = "dup(" + call + ")";
  return "struct pair<A, B> { var a: A; var b: B; }\n"
         "def dup<T>(x: T): pair<T, T> { return pair::<T, T>{ a = x, b = x }; }\n"
         "def first<T>(p: pair<T, T>): T { return p.a; }\n"
         "def main(): void {\n  val v := " + call + ";\n  _ = first(v);\n}\n";
}

// The records of a symbol or type area from `from` on: each length frames
// the next and the last ends the area; the texts at `name` of the kinds asked.
std::vector<std::string> names_in(std::span<const uint8_t> area, uint64_t from,
                                  std::initializer_list<std::pair<uint16_t, uint64_t>> named) {
  std::vector<std::string> out;
  uint64_t at = from;
  while (at + 4 <= area.size()) {
    const uint16_t length = u16_at(area, at), kind = u16_at(area, at + 2);
    EXPECT_EQ((length + 2) % 4, 0u) << at;
    if (at + length + 2 > area.size()) break;
    for (auto [k, name] : named)
      if (k == kind) {
        // A structure's size before its name is a numeric leaf.
        if (kind == 0x1505) {
          const uint16_t size = u16_at(area, at + 20);
          name = size < 0x8000 ? 22 : size == 0x8002 ? 24 : size == 0x8004 ? 26 : 30;
        }
        const char* text = reinterpret_cast<const char*>(area.data() + at + name);
        out.push_back(std::string(text, strnlen(text, length + 2 - name)));
      }
    at += length + 2u;
  }
  EXPECT_EQ(at, area.size());
  return out;
}

TEST(DescribePdb, NamesLongerThanARecordAreCut) {
  selected s(1, nested_pairs(14), 2);
  ASSERT_EQ(s.p.notes(), "");
  std::vector<std::string> all = {"_start", "<trap>"};
  size_t longest = 0;
  for (const compiler::function& f : s.p.lw->program.functions) {
    all.push_back(f.name);
    longest = std::max(longest, f.name.size());
  }
  ASSERT_GT(longest, 0x10000u);
  elf_tools::scratch dir;
  const std::string pdb = dir.path("p.pdb");
  image_parts parts;
  std::vector<uint8_t> exe = image_of(s.b, pdb, parts);
  ASSERT_TRUE(described(s.b, exe, pdb, dir.dir));
  const std::vector<uint8_t> file = file_bytes(pdb);
  const pdb_tools::read_back r(file);
  expect_stamped(file, exe);

  // Each kept name is the start of a real one, and the longest keep nearly
  // all that a record holds.
  auto expect_cut = [&](const std::vector<std::string>& kept, const char* what, bool reaches = true) {
    SCOPED_TRACE(what);
    size_t most = 0;
    for (const std::string& k : kept) {
      most = std::max(most, k.size());
      EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& n) { return n.starts_with(k); }))
          << k.substr(0, 80);
    }
    if (reaches) {
      EXPECT_GT(most, 0xFF00u);
    }
    EXPECT_LT(most, 0x10000u);
  };
  const std::vector<uint8_t> dbi = r.stream(file, pdb::stream::dbi);
  const std::vector<uint8_t> module = r.stream(file, pdb::stream::first_module);
  const uint32_t symbol_bytes = u32_at(dbi, 64 + 36);
  expect_cut(names_in(std::span<const uint8_t>(module).first(symbol_bytes), 4, {{0x1110, 39}}), "S_GPROC32");
  const std::vector<uint8_t> records = r.stream(file, pdb::stream::records);
  expect_cut(names_in(records, 0, {{0x1125, 14}}), "S_PROCREF");
  expect_cut(names_in(records, 0, {{0x110E, 14}}), "S_PUB32");
  const std::vector<uint8_t> types = r.stream(file, pdb::stream::tpi);
  size_t structures = 0, longest_structure = 0;
  for (const std::string& name : names_in(types, 56, {{0x1505, 22}})) {
    EXPECT_TRUE(name.starts_with("pair<")) << name.substr(0, 80);
    structures++;
    longest_structure = std::max(longest_structure, name.size());
  }
  EXPECT_GT(structures, 0u);
  EXPECT_GT(longest_structure, 0xFF00u);
  const std::vector<uint8_t> ids = r.stream(file, pdb::stream::ipi);
  // Only the smaller instances are inlined: their ids keep whole names.
  const std::vector<std::string> inlined = names_in(ids, 56, {{0x1601, 12}});
  EXPECT_FALSE(inlined.empty());
  expect_cut(inlined, "LF_FUNC_ID", false);

  if (pdb_tools::pdbutil().empty()) GTEST_SKIP() << "llvm-pdbutil is not installed (Debian package llvm)";
  dump_of(pdb);
}

// A generated program of a hundred functions with names of 60,000 bytes:
// a database of more than 4096 blocks, whose second pair of free maps
// holds no data and whose first map marks every block of the file in use.
TEST(DescribePdb, PastTheFirstFreeMaps) {
  const std::string tail(60000, 'a');
  std::string text, calls;
  for (int k = 0; k < 100; k++) {
    text += "def f" + std::to_string(k) + "_" + tail + "(x: i64): i64 { return x + " + std::to_string(k) + "; }\n";
    calls += "  s = f" + std::to_string(k) + "_" + tail + "(s);\n";
  }
  text += "def main(): void {\n  var s: i64 = 0;\n" + calls + "}\n";
  selected s(1, text, 0);
  ASSERT_EQ(s.p.notes(), "");
  elf_tools::scratch dir;
  const std::string pdb = dir.path("p.pdb");
  image_parts parts;
  std::vector<uint8_t> exe = image_of(s.b, pdb, parts);
  ASSERT_TRUE(described(s.b, exe, pdb, dir.dir));
  const std::vector<uint8_t> file = file_bytes(pdb);
  const pdb_tools::read_back r(file);
  ASSERT_GT(r.count, 4096u + 3);
  ASSERT_EQ(file.size(), uint64_t(r.count) * 4096);
  for (const auto& blocks : r.blocks)
    for (uint32_t b : blocks) ASSERT_FALSE(pdb::holds_free_map(b)) << b;
  for (uint32_t b : r.directory_blocks) ASSERT_FALSE(pdb::holds_free_map(b));
  ASSERT_FALSE(pdb::holds_free_map(r.block_map));
  // Bit b of the first map (blocks 1, 4097, ... read as one bit array):
  // clear for every block of the file, set past its end.
  auto free_bit = [&](uint64_t b) { return (file[(1 + 4096 * (b >> 15)) * 4096 + ((b & 0x7FFF) >> 3)] >> (b & 7)) & 1; };
  for (uint64_t b = 0; b < r.count; b++) ASSERT_EQ(free_bit(b), 0) << b;
  for (uint64_t b = r.count; b < 4096 * 8; b++) ASSERT_EQ(free_bit(b), 1) << b;
  for (uint64_t at = 4097 * 4096; at < 4099 * 4096; at++) ASSERT_EQ(file[at], 0xFF) << at;
  expect_stamped(file, exe);

  if (pdb_tools::pdbutil().empty()) GTEST_SKIP() << "llvm-pdbutil is not installed (Debian package llvm)";
  const std::string out = dump_of(pdb);
  EXPECT_NE(out.find("Number of blocks: " + std::to_string(r.count)), std::string::npos);
  EXPECT_NE(out.find("`f99_" + tail + "`"), std::string::npos);
  const std::string map = pdb_tools::pdbutil_report("explain --offset=" + std::to_string(4097 * 4096), pdb);
  EXPECT_NE(map.find("in FPM1"), std::string::npos) << map;
  const std::string used = pdb_tools::pdbutil_report("explain --offset=" + std::to_string(4099 * 4096), pdb);
  EXPECT_NE(used.find("block 4099 (allocated)"), std::string::npos) << used;
  expect_functions_found(s, dir.path("p.exe"), exe);
}

TEST(DescribePdb, EqualAcrossBuildsAndThreadCounts) {
  elf_tools::scratch dir;
  std::vector<std::vector<uint8_t>> files;
  for (uint32_t threads : {1u, 8u, 1u}) {
    selected s(threads);
    const std::string pdb = dir.path("app" + std::to_string(files.size()) + ".pdb");
    image_parts parts;
    // Every database names the same path, so that the executables agree too.
    std::vector<uint8_t> exe = image_of(s.b, dir.path("app.pdb"), parts);
    ASSERT_TRUE(described(s.b, exe, pdb, "/fixed/folder"));
    files.push_back(file_bytes(pdb));
  }
  ASSERT_GT(files[0].size(), 0u);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_TRUE(files[0] == files[2]);
}

TEST(DescribePdb, WhatStopsIt) {
  elf_tools::scratch dir;
  selected s(1);
  image_parts parts;
  // A folder where the file would go: nothing is written, the record keeps its zeros.
  ASSERT_EQ(::mkdir(dir.path("taken.pdb").c_str(), 0755), 0);
  std::vector<uint8_t> exe = image_of(s.b, dir.path("taken.pdb"), parts);
  const std::vector<uint8_t> before = exe;
  native::output_files outputs({});
  EXPECT_FALSE(native::describe_pdb(s.b, native::describe(s.b), exe, dir.path("taken.pdb"), dir.dir, outputs));
  EXPECT_EQ(outputs.failure, "The debugging information could not be written to " + dir.path("taken.pdb") + ".");
  EXPECT_EQ(exe, before);
  // No CodeView entry to stamp: the database written for it is not kept.
  image_parts other;
  std::vector<uint8_t> plain = image_of(s.b, dir.path("plain.pdb"), other, false);
  EXPECT_FALSE(described(s.b, plain, dir.path("plain.pdb"), dir.dir));
  EXPECT_EQ(platform::list_folder(dir.dir).value_or(std::vector<platform::folder_entry>{}).size(), 1u);
  // No section at the code: nothing is written at all.
  s.b.text_base += 0x100000;
  image_parts third;
  std::vector<uint8_t> moved = image_of(s.b, dir.path("moved.pdb"), third);
  s.b.text_base -= 0x100000;
  EXPECT_FALSE(described(s.b, moved, dir.path("moved.pdb"), dir.dir));
  EXPECT_EQ(platform::kind_of(dir.path("moved.pdb")), platform::file_kind::none);
}

}  // namespace
