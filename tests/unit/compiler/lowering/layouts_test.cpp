// Layouts of checked types: scalars, records, unions with and without tags,
// enums, texts and views, and the facts later stages ask of them.
#include <thread>

#include "fixture.h"

namespace compiler::lowering_test {
namespace {

using analyzer::bt;

TEST(Layouts, Scalars) {
  checked_program p("");
  struct row {
    uint32_t type;
    lk kind;
    access how;
    uint32_t bits;
    uint64_t size;
  };
  // Access does not tell 64-bit integers apart: int64 and uint64 both use i64, and only the kind
  // keeps the sign. The null type is laid out as a reference, with 8 bytes but no bits.
  const row rows[] = {
      {bt::int8, lk::signed_, access::i8, 8, 1},         {bt::uint8, lk::unsigned_, access::u8, 8, 1},
      {bt::int16, lk::signed_, access::i16, 16, 2},      {bt::uint16, lk::unsigned_, access::u16, 16, 2},
      {bt::int32, lk::signed_, access::i32, 32, 4},      {bt::uint32, lk::unsigned_, access::u32, 32, 4},
      {bt::int64, lk::signed_, access::i64, 64, 8},      {bt::uint64, lk::unsigned_, access::i64, 64, 8},
      {bt::float32, lk::floating, access::f32, 32, 4},   {bt::float64, lk::floating, access::f64, 64, 8},
      {bt::boolean, lk::boolean, access::u8, 8, 1},      {bt::void_type, lk::empty, access::bytes, 0, 0},
      {bt::null_type, lk::reference, access::i64, 0, 8},
  };
  for (const row& r : rows) {
    const layout& l = p.lw->shape_of(r.type);
    SCOPED_TRACE(r.type);
    EXPECT_EQ(l.kind, r.kind);
    EXPECT_EQ(l.how, r.how);
    EXPECT_EQ(l.bits, r.bits);
    EXPECT_EQ(l.size, r.size);
    // An empty type keeps an alignment of 1, not 0.
    EXPECT_EQ(l.align, r.size == 0 ? 1u : r.size);
    // Scalars take a whole word as parameters; a reference its size.
    EXPECT_EQ(l.frame, r.size == 0 ? 0u : 8u);
    EXPECT_EQ(l.type_id, r.type);
    // An element is stored as a layout id plus one, so 0 means there is none.
    EXPECT_EQ(l.element, 0u);
  }
}

// The u32 needs a multiple of 4, so b moves from 1 to 4 and c lands at 8. The end at 9 is rounded
// up to the alignment, which gives 12, and the frame rounds that to whole words, 16.
TEST(Layouts, RecordFieldsInDeclarationOrder) {
  checked_program p("struct three { var a: u8; var b: u32; var c: u8; }\n");
  ASSERT_EQ(p.notes(), "");
  uint32_t id = p.id("three");
  const layout& l = p.lw->layout_at(id);
  EXPECT_EQ(l.kind, lk::record);
  EXPECT_EQ(l.how, access::bytes);
  EXPECT_EQ(l.size, 12u);
  EXPECT_EQ(l.align, 4u);
  EXPECT_EQ(l.frame, 16u);
  EXPECT_EQ(l.count, 3u);
  EXPECT_EQ(p.c->nms->text(l.name), "three");
  EXPECT_FALSE(l.pointers);
  const uint64_t offsets[] = {0, 4, 8};
  const char* names[] = {"a", "b", "c"};
  for (uint32_t i = 0; i < 3; ++i) {
    const slot_field& f = p.row(l, i);
    EXPECT_EQ(f.offset, offsets[i]);
    EXPECT_EQ(p.c->nms->text(f.name), names[i]);
    EXPECT_EQ(f.decl, p.decl(names[i]));
    // Fields of one type share a layout id: a and c both name the one for uint8.
    EXPECT_EQ(f.layout, p.lw->layout_of(i == 1 ? bt::uint32 : bt::uint8));
    EXPECT_FALSE(f.spread);
  }
  // An empty record takes nothing.
  checked_program q("struct none {}\n");
  const layout& e = q.shape("none");
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.align, 1u);
  EXPECT_EQ(e.frame, 0u);
  EXPECT_EQ(e.count, 0u);
}

TEST(Layouts, AskedAgainGivesTheSameIdAndMakesNothing) {
  checked_program p("struct box { var x: i64; }\ntype boxed = box;\ntype again = boxed;\n");
  ASSERT_EQ(p.notes(), "");
  uint32_t box = p.id("box");
  size_t layouts = p.lw->program.layouts.size(), fields = p.lw->program.fields.size();
  EXPECT_EQ(p.id("box"), box);
  // `again` names `boxed`, which names `box`; an alias leads to the layout of the type behind it
  // and gets none of its own.
  EXPECT_EQ(p.id("again"), box);
  EXPECT_EQ(p.lw->program.layouts.size(), layouts);
  EXPECT_EQ(p.lw->program.fields.size(), fields);
  // An untyped integer constant is laid out as `i64`.
  EXPECT_EQ(p.lw->layout_of(bt::untyped_int), p.lw->layout_of(bt::int64));
  EXPECT_EQ(p.lw->layout_of(bt::untyped_float), p.lw->layout_of(bt::float64));
}

// Each fact of a type is found once and kept apart from the other: asking
// whether a type is scalar lays nothing out, and a second asking of either
// gives the first answer.
TEST(Layouts, FactsOfATypeAreKeptApart) {
  checked_program p("struct node { var value: i32; var next: &node; }\nstruct flat { var x: i64; }\nvar q: *i64;\n");
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t node = p.type_of("node"), flat = p.type_of("flat"), pointer = p.type_of("q");
  size_t layouts = lw.program.layouts.size();
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(lw.is_scalar_type(node));
    EXPECT_TRUE(lw.is_scalar_type(pointer));
    EXPECT_TRUE(lw.is_scalar_type(bt::int64));
  }
  // The scalar questions were asked before anything else, so a layout made by them would show
  // here.
  EXPECT_EQ(lw.program.layouts.size(), layouts);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(lw.carries_references(node));
    EXPECT_FALSE(lw.carries_references(flat));
    // Only a reference written with & counts; a raw pointer does not, even though it is an address
    // too.
    EXPECT_FALSE(lw.carries_references(pointer));
    EXPECT_FALSE(lw.carries_references(bt::int64));
    EXPECT_FALSE(lw.carries_references(bt::void_type));
  }
  // Asked once more now that the other fact is known for the same types: storing one answer must
  // not disturb the other.
  EXPECT_FALSE(lw.is_scalar_type(flat));
  EXPECT_TRUE(lw.is_scalar_type(bt::int64));
}

TEST(Layouts, IdsAreDenseAndEachNamesOneType) {
  checked_program p(
      "struct inner { var r: &i32; var n: u16; }\n"
      "struct outer { var i: inner; var list: inner[3]; var self: &outer; var f: def(i32): bool; }\n");
  ASSERT_EQ(p.notes(), "");
  // One request lays out all that `outer` reaches, its reference to itself included, which is what
  // the loop then walks.
  p.id("outer");
  const std::vector<layout>& all = p.lw->program.layouts;
  ASSERT_GT(all.size(), 6u);
  for (uint32_t i = 0; i < all.size(); ++i) {
    // Asking for the type of layout i must give i again, which rules out gaps and two layouts for
    // one type.
    EXPECT_EQ(p.lw->layout_of(all[i].type_id), i);
    // References and pointers all have their element once the request ends.
    if (all[i].kind == lk::reference || all[i].kind == lk::pointer) {
      EXPECT_NE(all[i].element, 0u) << i;
    }
  }
  // Nothing may be left open after a request: the elements of references are filled in by its end,
  // and a leftover here would spill into the next one.
  EXPECT_EQ(p.lw->laying, 0u);
  EXPECT_TRUE(p.lw->referents.empty());
  // Another thread asking later finds the same layouts.
  uint32_t seen = no_id;
  // The join comes before `seen` is read, so the two threads do not touch it at the same time.
  std::thread([&] { seen = p.lw->layout_of(p.type_of("inner")); }).join();
  EXPECT_EQ(seen, p.id("inner"));
  EXPECT_EQ(p.lw->program.layouts.size(), all.size());
}

TEST(Layouts, RecordHoldingAReferenceToItself) {
  checked_program p("struct node { var value: i32; var next: &node; }\n");
  ASSERT_EQ(p.notes(), "");
  uint32_t node = p.id("node");
  const layout& l = p.lw->layout_at(node);
  // The i32 ends at 4, the reference needs a multiple of 8 and so takes bytes 8 to 16.
  EXPECT_EQ(l.size, 16u);
  EXPECT_EQ(l.align, 8u);
  EXPECT_TRUE(l.pointers);
  const layout& next = p.lw->layout_at(p.row(l, 1).layout);
  EXPECT_EQ(next.kind, lk::reference);
  EXPECT_EQ(next.size, 8u);
  // The reference points back at the record that holds it, as id plus one. The record's id must
  // therefore be known before its fields are finished.
  EXPECT_EQ(next.element, node + 1);
  // Laid out once: one record layout for `node`.
  size_t records = 0;
  for (const layout& x : p.lw->program.layouts) records += x.kind == lk::record;
  EXPECT_EQ(records, 1u);
}

TEST(Layouts, NestedRecordsDeeperThanTheNativeStackAllows) {
  std::string text = "struct s0 { var x: u8; }\n";
  constexpr int depth = 60000;
  // Each struct holds the one before it, so laying out the last needs all 60001 of them; a native
  // call per level could run out of stack.
  for (int i = 1; i <= depth; ++i)
    text += "struct s" + std::to_string(i) + " { var x: s" + std::to_string(i - 1) + "; var y: u8; }\n";
  checked_program p(text);
  ASSERT_EQ(p.notes(), "");
  std::string top_name = "s";
  top_name += std::to_string(depth);
  const layout& top = p.shape(top_name);
  // s0 has one byte and each level adds one more, with no padding as all are aligned to 1: 60000 +
  // 1.
  EXPECT_EQ(top.size, uint64_t(depth) + 1);
  EXPECT_EQ(top.align, 1u);
}

// The niche is the position, counted from 1, of the member stored without a tag, and 0 means there
// is a tag. The fields of `holder` give the generic unions a name to ask by: shape("first") is the
// layout of maybe<&i32>.
TEST(Layouts, UnionsWithoutTagStoreTheOneMemberThatIsNeverNull) {
  checked_program p(
      "struct nothing {}\n"
      "union maybe<T> { var none: nothing; var some: T; }\n"
      "union later<T> { var some: T; var none: nothing; }\n"
      "union empties { var a: nothing; var b: nothing; }\n"
      "union either { var i: i32; var f: f64; }\n"
      "struct holder { var first: maybe<&i32>; var second: later<&i32>; var plain: maybe<i32>; }\n");
  ASSERT_EQ(p.notes(), "");
  struct row {
    const char* name;
    uint32_t niche;
    uint64_t size, align, offset;
  };
  const row rows[] = {
      {"first", 2, 8, 8, 0},
      {"second", 1, 8, 8, 0},
      // An `i32` can be all zeros, so it needs a tag.
      {"plain", 0, 12 + 4, 8, 8},
      {"empties", 0, 8, 8, 8},
      {"either", 0, 16, 8, 8},
  };
  // With a tag, the members start at 8: `either` adds an f64 to reach 16, `plain` ends at 12 and
  // is rounded up to 16, and `empties` has nothing after the tag, so 8. Without one, both members
  // sit at 0 and the reference is the whole value.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const layout& l = p.shape(r.name);
    EXPECT_EQ(l.kind, lk::variant);
    EXPECT_EQ(l.niche, r.niche);
    EXPECT_EQ(l.size, r.size);
    EXPECT_EQ(l.align, r.align);
    ASSERT_EQ(l.count, 2u);
    EXPECT_EQ(p.row(l, 0).offset, r.offset);
    EXPECT_EQ(p.row(l, 1).offset, r.offset);
  }
  const layout& m = p.shape("first");
  EXPECT_TRUE(m.pointers);
  std::string text = std::string(p.c->nms->text(m.name));
  EXPECT_EQ(text, "maybe<&i32>");
}

TEST(Layouts, ExternUnionIsARecordWithEveryFieldAtZero) {
  checked_program p("extern module c when os == linux;\nunion cu { var a: i32; var b: f64; var c: u8; }\n");
  ASSERT_EQ(p.notes(), "");
  const layout& l = p.shape("cu");
  EXPECT_EQ(l.kind, lk::record);
  // No tag is added here: the size is that of the largest member, the f64.
  EXPECT_EQ(l.size, 8u);
  EXPECT_EQ(l.align, 8u);
  EXPECT_EQ(l.niche, 0u);
  for (uint32_t i = 0; i < l.count; ++i) EXPECT_EQ(p.row(l, i).offset, 0u);
}

TEST(Layouts, EnumsTakeTheirBaseAndListTheirMembers) {
  checked_program p("enum small : i8 { low = -1, high = 3 }\nenum plain { a, b }\n");
  ASSERT_EQ(p.notes(), "");
  const layout& s = p.shape("small");
  EXPECT_EQ(s.kind, lk::signed_);
  EXPECT_EQ(s.how, access::i8);
  EXPECT_EQ(s.size, 1u);
  EXPECT_EQ(s.frame, 8u);
  EXPECT_EQ(p.c->nms->text(s.name), "small");
  ASSERT_EQ(s.count, 2u);
  // In the rows of an enum, offset holds the value of the member, so -1 shows up as all ones in 64
  // bits. The layout of such a row is 0 and says nothing about layout id 0.
  EXPECT_EQ(p.row(s, 0).offset, ~uint64_t(0));
  EXPECT_EQ(p.row(s, 1).offset, 3u);
  EXPECT_EQ(p.row(s, 0).layout, 0u);
  EXPECT_EQ(p.row(s, 0).decl, p.decl("low"));
  EXPECT_FALSE(s.pointers);
  const layout& q = p.shape("plain");
  // An enum that names no base is laid out as an i32.
  EXPECT_EQ(q.how, access::i32);
  EXPECT_EQ(q.size, 4u);
  EXPECT_EQ(p.row(q, 1).offset, 1u);
}

TEST(Layouts, TextsAndViews) {
  checked_program p("var s: string;\nvar bytes: span<u8>;\nvar ints: span<i32>;\nvar flags: slice<bool>;\n");
  ASSERT_EQ(p.notes(), "");
  const layout& s = p.shape("s");
  EXPECT_TRUE(s.texts);
  EXPECT_FALSE(s.views);
  EXPECT_EQ(s.viewed, 0u);
  EXPECT_EQ(s.text, 0u);
  const layout& b = p.shape("bytes");
  EXPECT_TRUE(b.texts);
  EXPECT_FALSE(b.views);
  EXPECT_EQ(b.viewed, 0u);
  EXPECT_EQ(p.c->nms->text(b.name), "span<u8>");
  const layout& f = p.shape("flags");
  // A view of bool counts as a text just as one of u8 does, while a view of i32 is a plain view.
  EXPECT_TRUE(f.texts);
  uint32_t ints = p.id("ints");
  uint32_t i32 = p.lw->layout_of(bt::int32);
  const layout& v = p.lw->layout_at(ints);
  EXPECT_FALSE(v.texts);
  EXPECT_TRUE(v.views);
  // The layout keeps the element's layout id plus one, whereas viewed() gives the element's type
  // itself.
  EXPECT_EQ(v.viewed, i32 + 1);
  EXPECT_EQ(v.text, 0u);
  EXPECT_EQ(p.lw->viewed(p.type_of("ints")), bt::int32);
  EXPECT_TRUE(p.lw->is_string(p.type_of("s")));
  // is_string asks for less than the texts fact: span<u8> has that fact but is not `string`.
  EXPECT_FALSE(p.lw->is_string(p.type_of("bytes")));
}

TEST(Layouts, FixedArraysFunctionsTraitsAndCFunctions) {
  checked_program p(
      "trait shape {}\n"
      "struct table<const N: u64> { var cells: i32[N]; }\n"
      "struct holder { var four: i32[4]; var refs: &i32[2]; var call: def(i32): bool; var object: &shape;\n"
      "  var c: cfn<def(): void>; var raw: *u8; }\n");
  ASSERT_EQ(p.notes(), "");
  uint32_t i32 = p.lw->layout_of(bt::int32);
  const layout& four = p.shape("four");
  EXPECT_EQ(four.kind, lk::fixed);
  EXPECT_EQ(four.size, 16u);
  EXPECT_EQ(four.align, 4u);
  EXPECT_EQ(four.count, 4u);
  EXPECT_EQ(four.element, i32 + 1);
  EXPECT_FALSE(four.pointers);
  EXPECT_TRUE(p.shape("refs").pointers);
  // A length not known yet.
  const layout& cells = p.shape("cells");
  // `N` has no value in the bare declaration, so the array keeps its kind while count and size
  // stay 0. A reader must not take that 0 for a real length.
  EXPECT_EQ(cells.kind, lk::fixed);
  EXPECT_EQ(cells.count, 0u);
  EXPECT_EQ(cells.size, 0u);
  const layout& call = p.shape("call");
  EXPECT_EQ(call.kind, lk::function);
  // A function value takes two words, and it counts as holding pointers even though its own
  // signature names no reference.
  EXPECT_EQ(call.size, 16u);
  EXPECT_EQ(call.frame, 16u);
  EXPECT_TRUE(call.pointers);
  const layout& object = p.shape("object");
  EXPECT_EQ(object.kind, lk::trait_reference);
  EXPECT_EQ(object.size, 16u);
  EXPECT_EQ(object.align, 8u);
  // A reference to a trait takes two words and names no element, unlike a plain reference.
  EXPECT_EQ(object.element, 0u);
  EXPECT_TRUE(p.lw->is_reference_type(p.type_of("object")));
  EXPECT_FALSE(p.lw->is_reference_type(p.type_of("raw")));
  EXPECT_FALSE(p.lw->is_reference_type(0));
  const layout& c = p.shape("c");
  // `cfn` is declared as a struct in the small core but is laid out as a bare pointer, not as a
  // record.
  EXPECT_EQ(c.kind, lk::pointer);
  EXPECT_EQ(c.how, access::i64);
  EXPECT_EQ(c.element, 0u);
  const layout& raw = p.shape("raw");
  EXPECT_EQ(raw.kind, lk::pointer);
  EXPECT_EQ(raw.element, p.lw->layout_of(bt::uint8) + 1);
  EXPECT_FALSE(raw.pointers);
}

TEST(Layouts, PointersFactCountsTheFirstLayoutToo) {
  checked_program p("struct holder { var r: &i32; var n: i32; }\nunion held { var r: &i32; var n: i64; }\n");
  ASSERT_EQ(p.notes(), "");
  // The reference is the program's first layout, id 0.
  uint32_t ref = p.lw->layout_of(p.c->types.reference(bt::int32, false));
  // The test shows something only while this id is 0. A field's layout is a plain id with no one
  // added, so code that took 0 for none would miss the reference in both types below.
  ASSERT_EQ(ref, 0u);
  const layout& h = p.shape("holder");
  ASSERT_EQ(p.row(h, 0).layout, 0u);
  EXPECT_TRUE(h.pointers);
  EXPECT_TRUE(p.shape("held").pointers);
}

TEST(Layouts, NeverNull) {
  checked_program p(
      "struct wrapped { var r: &i32; }\nstruct twice { var w: wrapped; }\nstruct pair { var r: &i32; var n: i32; }\n"
      "struct number { var n: i32; }\n");
  ASSERT_EQ(p.notes(), "");
  // A record qualifies when its single field does, through as many levels as it takes: `twice`
  // holds `wrapped`, which holds the reference. `pair` also has an i32 beside it, so it does not.
  EXPECT_TRUE(p.lw->never_null(p.shape("wrapped")));
  EXPECT_TRUE(p.lw->never_null(p.shape("twice")));
  EXPECT_FALSE(p.lw->never_null(p.shape("pair")));
  EXPECT_FALSE(p.lw->never_null(p.shape("number")));
  EXPECT_FALSE(p.lw->never_null(p.lw->shape_of(bt::int64)));
  EXPECT_TRUE(p.lw->never_null(p.lw->shape_of(p.c->types.reference(bt::int8, true))));
}

TEST(Layouts, WordsOfValues) {
  checked_program p("struct none {}\nstruct one { var x: i8; }\nstruct holder { var call: def(): void; }\n");
  ASSERT_EQ(p.notes(), "");
  struct row {
    uint32_t id;
    bool memory, returned;
    uint32_t words;
    vt kind;
  };
  // An empty record and void both have no words, yet only the record counts as being in memory,
  // and only a record with bytes is returned there. A function value is passed as two words.
  const row rows[] = {
      {p.id("none"), true, false, 0, vt::word},
      {p.id("one"), true, true, 0, vt::word},
      {p.id("call"), false, false, 2, vt::word},
      {p.lw->layout_of(bt::float32), false, false, 1, vt::real},
      {p.lw->layout_of(bt::void_type), false, false, 0, vt::word},
  };
  for (const row& r : rows) {
    const layout& l = p.lw->layout_at(r.id);
    SCOPED_TRACE(r.id);
    EXPECT_EQ(in_memory(l), r.memory);
    EXPECT_EQ(returned_in_memory(l), r.returned);
    EXPECT_EQ(word_count(l), r.words);
    EXPECT_EQ(word_type(l), r.kind);
  }
  // With niche 0 the word is the tag and is the answer itself. Otherwise a nonzero word means the
  // stored member, niche - 1, and zero means the other of the two: niche 2 gives 1 or 0, niche 1
  // gives 0 or 1.
  EXPECT_EQ(held_field(0, 3), 3u);
  EXPECT_EQ(held_field(2, 0x1000), 1u);
  EXPECT_EQ(held_field(2, 0), 0u);
  EXPECT_EQ(held_field(1, 0x1000), 0u);
  EXPECT_EQ(held_field(1, 0), 1u);
}

}  // namespace
}  // namespace compiler::lowering_test
