// Reflection values: description records as constant data, views of them,
// the texts they point to, and what lowering says where reflection gave
// nothing.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// `core`'s `declaration`: id, kind, exported, generic, name, path and a
// `written_at` of path, line, column and signature.
constexpr uint64_t record_size = 104;
constexpr uint64_t name_at = 24, path_at = 40, at_at = 56;

std::string text_of(const lowered& p, const datum& d, uint64_t at) {
  for (const relocation& r : d.relocations)
    if (r.at == at) {
      const std::vector<uint8_t>& bytes = p.lw->program.data[r.target].bytes;
      uint64_t length = 0;
      for (int b = 7; b >= 0; --b) length = length << 8 | d.bytes[at + 8 + b];
      return std::string(bytes.begin(), bytes.begin() + std::min<uint64_t>(length, bytes.size()));
    }
  return "<none>";
}

uint64_t word_at(const datum& d, uint64_t at) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = v << 8 | d.bytes[at + b];
  return v;
}

const datum* datum_of_size(const lowered& p, size_t size) {
  for (const datum& d : p.lw->program.data)
    if (d.bytes.size() == size) return &d;
  return nullptr;
}

TEST(ReflectionValues, DescriptionsOfAListShareOneDatum) {
  lowered p(
      "module app;\n"
      "pub struct pt { pub var x: i32; pub var why: i64; }\n"
      "pub def pt::m(&this,\n"
      "              beta: bool): i64 { return 0; }\n"
      "def f(): u64 {\n"
      "  val all := members_of(decl_of::<pt>());\n"
      "  return all.length * 1000 + all[1].name.length * 100 + all[2].at.line * 10 + all[0].kind / 16;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {}).value, 3000u + 300 + 30 + 1);
  // Three records back to back and one zero byte; record k starts at k
  // times the record's size.
  const datum* d = datum_of_size(p, 3 * record_size + 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->align, 8u);
  EXPECT_EQ(text_of(p, *d, name_at), "x");
  EXPECT_EQ(text_of(p, *d, record_size + name_at), "why");
  EXPECT_EQ(text_of(p, *d, record_size + path_at), "app::pt::why");
  EXPECT_EQ(text_of(p, *d, 2 * record_size + path_at), "app::pt::m");
  // A method's head spread over two lines gives its first line.
  EXPECT_EQ(text_of(p, *d, 2 * record_size + at_at + 32), "pub def pt::m(&this,");
  EXPECT_EQ(text_of(p, *d, at_at + 32), "pub var x: i32;");
  EXPECT_EQ(text_of(p, *d, at_at), "a.quorel");
  EXPECT_EQ(word_at(*d, 2 * record_size + at_at + 16), 3u);   // line
  EXPECT_EQ(word_at(*d, 2 * record_size + at_at + 24), 13u);  // column of `m`
  EXPECT_EQ(word_at(*d, 8), 16u);                             // a field
  EXPECT_EQ(word_at(*d, 2 * record_size + 8), 2u);            // a method
  EXPECT_EQ(d->bytes[16], 1);                                 // exported
}

TEST(ReflectionValues, ParametersAttributesAndHeads) {
  lowered p(
      "module app;\n"
      "pub struct mark : attribute { pub var n: i64 = 4; }\n"
      "pub struct box<T> { pub var v: T; }\n"
      "pub def box<T>::get<U>(&this, @mark { n = 7 } extra: U): U { return extra; }\n"
      "def f(): u64 {\n"
      "  var total: u64 = 0;\n"
      "  for const m in members_of(decl_of::<box<i32>>()) {\n"
      "    for const q in params_of(m) { total = total * 10 + q.name.length; }\n"
      "    total = total * 10 + (m.generic as u64);\n"
      "  }\n"
      "  return total;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // `v` has no parameters and is no generic; `get` has `this` and `extra`
  // and a type parameter of its own.
  EXPECT_EQ(p.run("f", {}).value, 451u);
  // A parameter is described with its function's id, path and place, and
  // kind 8192, neither exported nor generic; the head after the attributes
  // is cut at the first brace, here the parameter's attribute.
  // Each copy of a `for const` body holds its one description; the list it
  // walks makes no data.
  bool found = false;
  for (const datum& x : p.lw->program.data) {
    EXPECT_NE(x.bytes.size(), 2 * record_size + 1);
    if (x.bytes.size() != record_size + 1 || text_of(p, x, name_at) != "extra") continue;
    found = true;
    EXPECT_EQ(word_at(x, 8), 8192u);
    EXPECT_EQ(x.bytes[16], 0);
    EXPECT_EQ(x.bytes[17], 0);
    EXPECT_EQ(word_at(x, 0), p.decl("get"));
    EXPECT_EQ(text_of(p, x, path_at), "app::box::get");
    EXPECT_EQ(text_of(p, x, at_at + 32), "pub def box<T>::get<U>(&this, @mark");
  }
  EXPECT_TRUE(found);
}

TEST(ReflectionValues, EmptyListsAndNothingReflected) {
  lowered p(
      "pub struct pt { pub var x: i32; }\n"
      "def count(s: span<declaration>): u64 { return s.length; }\n"
      "def f(): u64 { return count(params_of(decl_of::<pt>())); }\n"
      "def g(): u64 { val o := owner_of(decl_of::<pt>()); return o.id; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {}).value, 0u);
  // An empty list is a cleared view and makes no datum.
  std::string code = p.code("f");
  EXPECT_EQ(code.find("datum"), std::string::npos) << code;
  EXPECT_NE(code.find("clear v"), std::string::npos) << code;
  // A top-level declaration has no owner: nothing is recorded, and the
  // value is zero.
  EXPECT_EQ(p.problems(), "a.quorel:4:33: Reflection gives nothing here.\n");
  EXPECT_EQ(p.run("g", {}).value, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
