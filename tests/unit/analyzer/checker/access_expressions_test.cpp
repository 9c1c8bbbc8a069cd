// Member, index and slice expressions in whole programs: their types, values
// known while compiling, place and writability marks, and notes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/expressions/expressions.h"
#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// The small `core` with the attribute of functions the compiler gives.
const std::string test_core = std::string(small_core) + "pub trait attribute {}\npub struct intrinsic : attribute {}\n";

// A program with the small `core`, its notes taken and its file's table in
// use.
struct program : with_core {
  std::string notes_made;
  explicit program(std::string_view text) : with_core(text, test_core) {
    notes_made = messages();
    c.use_table(c.units[0].table);
  }
  u32 init(std::string_view name) { return c.record_in(decl(name), ri::variable::init); }
  // The initializer as "type", then " =value" when known, " place" and
  // " writable" when marked so.
  std::string row(std::string_view name) {
    u32 n = init(name);
    std::string out = c.type_at(n) == 0 ? "none" : text(c.type_at(n));
    if (c.is_known(n)) out += " =" + std::to_string(c.value_at(n).word);
    if (is_place(c, n)) out += " place";
    if (is_writable(c, n)) out += " writable";
    return out;
  }
};

struct expect_row {
  const char* name;
  const char* row;
};

void expect_rows(program& p, std::initializer_list<expect_row> rows) {
  for (const expect_row& r : rows) EXPECT_EQ(p.row(r.name), r.row) << r.name;
}

}  // namespace

TEST(AccessExpressions, FieldsArePlacesWritableAsTheyAreReached) {
  program p(
      "struct pnt { var x: i32; val y: i32; }\n"
      "union either { val i: i32; val l: i64; }\n"
      "var g: pnt;\n"
      "val v: pnt;\n"
      "var u: either;\n"
      "val vu: either;\n"
      "const r: &pnt = &g;\n"
      "const rm: &mut pnt = &mut g;\n"
      "var rr: & &mut pnt;\n"
      "var rw: &mut &pnt;\n"
      "var own := g.x;\n"
      "var fixed_field := g.y;\n"
      "var of_val := v.x;\n"
      "var through_ref := r.x;\n"
      "var through_mut := rm.x;\n"
      "var inner_decides := rr.x;\n"
      "var inner_reads := rw.x;\n"
      "var temporary := (true ? g : v).x;\n"
      "var union_field := u.i;\n"
      "var union_of_val := vu.i;\n");
  // References declared without a value are noted by the declaration
  // check; their types are what the lookups here read.
  EXPECT_EQ(p.notes_made,
            "9 zero_value: `&&mut pnt` has no zero value, so the variable is given a value where it is declared.\n"
            "10 zero_value: `&mut &pnt` has no zero value, so the variable is given a value where it is declared.\n");
  expect_rows(p, {
                     {"own", "i32 place writable"},
                     {"fixed_field", "i32 place"},
                     {"of_val", "i32 place"},
                     {"through_ref", "i32 place"},
                     {"through_mut", "i32 place writable"},
                     {"inner_decides", "i32 place writable"},
                     {"inner_reads", "i32 place"},
                     {"temporary", "i32"},
                     {"union_field", "i32 place writable"},
                     {"union_of_val", "i32 place"},
                 });
  // The node refers to the field.
  EXPECT_EQ(p.c.ref_at(p.init("own")), decl_named(p.c, "x"));
}

TEST(AccessExpressions, LengthsOfArraysAreKnown) {
  program p(
      "var a: i32[4];\n"
      "var r: &mut i32[4];\n"
      "var deep: & & & & & & & &i32[4];\n"
      "var deeper: & & & & & & & & &i32[4];\n"
      "const n := a.length;\n"
      "const through := r.length;\n"
      "const eight := deep.length;\n"
      "var nine := deeper.length;\n");
  EXPECT_EQ(p.notes_made,
            "8 member: `&i32[4]` has no field, property, or method `length`.\n"
            "2 zero_value: `&mut i32[4]` has no zero value, so the variable is given a value where it is declared.\n"
            "3 zero_value: `&&&&&&&&i32[4]` has no zero value, so the variable is given a value where it is declared.\n"
            "4 zero_value: `&&&&&&&&&i32[4]` has no zero value, so the variable is given a value where it is declared.\n");
  expect_rows(p, {{"n", "uint =4"}, {"through", "uint =4"}, {"eight", "uint =4"}, {"nine", "none"}});
}

TEST(AccessExpressions, WhatDotDoesNotReach) {
  program p(
      "struct pnt { var x: i32; }\n"
      "const pnt::k: i32 = 1;\n"
      "@intrinsic def pnt::len(&this): i32;\n"
      "var g: pnt;\n"
      "var pt: *mut pnt;\n"
      "var none_such := g.z;\n"
      "var method := g.len;\n"
      "var constant := g.k;\n"
      "var through_pointer := pt.x;\n"
      "var number := g.x.y;\n");
  EXPECT_EQ(p.notes_made,
            "6 member: `pnt` has no field, property, or method `z`.\n"
            "7 not_value: A method is called, as `x.name()`; take it through its type, as `T::name`, for its value.\n"
            "8 member: Only fields, properties, and methods are reached with `.`; reach this through its type with "
            "`::`.\n"
            "9 member: A pointer is an address, whose only members are `equals`, `compare`, and `hash`. Reach what it "
            "points at with `(*p).x`, `p[0].x`, or `through(p).x`.\n"
            "10 member: `i32` has no field, property, or method `y`.\n");
  for (const char* name : {"none_such", "method", "constant", "through_pointer", "number"})
    EXPECT_EQ(p.row(name), "none") << name;
  // The method found is still recorded on the node.
  EXPECT_EQ(p.c.ref_at(p.init("method")), decl_named(p.c, "len"));
}

TEST(AccessExpressions, ElementsOfArraysAndPointers) {
  program p(
      "var a: i32[7];\n"
      "val va: i32[7];\n"
      "var ra: &i32[7];\n"
      "var p: *i32;\n"
      "var pm: *mut i32;\n"
      "var i: i64;\n"
      "var x: f64;\n"
      "var own := a[3];\n"
      "var of_val := va[3];\n"
      "var through_ref := ra[3];\n"
      "var past := a[7];\n"
      "var read_only := p[i];\n"
      "var writes := pm[2];\n"
      "var by_float := a[x];\n"
      "var half := a[2.5];\n");
  EXPECT_EQ(p.notes_made,
            "11 overflow: The index is past the end of the array.\n"
            "14 operands: An index is an integer. This is `float`.\n"
            "15 mismatch: Expected `uint`, but the value is `float constant`.\n"
            "3 zero_value: `&i32[7]` has no zero value, so the variable is given a value where it is declared.\n");
  expect_rows(p, {
                     {"own", "i32 place writable"},
                     {"of_val", "i32 place"},
                     {"through_ref", "i32 place"},
                     {"past", "i32 place writable"},
                     {"read_only", "i32 place"},
                     {"writes", "i32 place writable"},
                 });
  // An untyped index becomes a `u64`.
  p.c.use_table(p.c.units[0].table);
  u32 index = p.c.right_of(p.init("own"));
  EXPECT_EQ(p.c.converted(index), u32(bt::uint64));
}

TEST(AccessExpressions, IndexingThroughAt) {
  program p(
      "struct both {}\n"
      "@intrinsic def both::at(&this, i: u64): i32;\n"
      "@intrinsic def both::at(&mut this, i: u64): &mut i32;\n"
      "struct writer {}\n"
      "@intrinsic def writer::at(&mut this, i: u64): &mut i32;\n"
      "struct plain {}\n"
      "var b: both;\n"
      "val vb: both;\n"
      "val vw: writer;\n"
      "val pl: plain;\n"
      "var s: slice<i32>;\n"
      "val vs: slice<i32>;\n"
      "@intrinsic def slice<T>::at(&this, i: u64): T;\n"
      "@intrinsic def slice<T>::at(&mut this, i: u64): &mut T;\n"
      "var from_var := b[1];\n"
      "var from_val := vb[1];\n"
      "var only_writer := vw[1];\n"
      "var view_writes := vs[1];\n"
      "var nothing := pl[1];\n");
  EXPECT_EQ(p.notes_made, "19 member: `plain` is not indexed: a type is by implementing `indexable`.\n");
  expect_rows(p, {
                     {"from_var", "&mut i32"},
                     {"from_val", "i32"},
                     {"only_writer", "&mut i32"},
                     {"view_writes", "&mut i32"},
                     {"nothing", "none"},
                 });
  u32 second = decl_named(p.c, "at", 1);
  EXPECT_EQ(p.c.ref_at(p.init("from_var")), second);
  EXPECT_EQ(p.c.ref_at(p.init("from_val")), decl_named(p.c, "at", 0));
  // The index is checked against the parameter the method takes.
  EXPECT_EQ(p.c.converted(p.c.right_of(p.init("from_var"))), u32(bt::uint64));
}

TEST(AccessExpressions, SlicesAndViews) {
  program p(
      "var a: i32[4];\n"
      "val va: i32[4];\n"
      "var pm: *mut u8;\n"
      "var p: *u8;\n"
      "var sp: span<i32>;\n"
      "struct only_writes {}\n"
      "@intrinsic def only_writes::slice_of(&mut this, start: u64, count: u64): slice<i32>;\n"
      "struct reads {}\n"
      "@intrinsic def reads::span_of(&this, start: u64): span<i32>;\n"
      "struct none_at_all {}\n"
      "val ow: only_writes;\n"
      "var w: only_writes;\n"
      "val rd: reads;\n"
      "val nn: none_at_all;\n"
      "var of_var := a[1:3];\n"
      "var of_val := va[:2];\n"
      "var of_pointer := pm[0:4];\n"
      "var of_reader := p[0:];\n"
      "var of_span := sp[1:2];\n"
      "var writer_in_val := ow[0:1];\n"
      "var writer_in_var := w[0:1];\n"
      "var wrong_shape := rd[0:1];\n"
      "var nothing := nn[0:1];\n"
      "var float_bound := a[1.5:2];\n");
  EXPECT_EQ(p.notes_made,
            "20 assignable: The value is sliced through its `slice_of`, so it is sliced where it can be written: a "
            "`var`, or what a `&mut` reaches.\n"
            "22 arguments: A slice calls `span_of` with the value, a start, and a count, as `spannable` and "
            "`sliceable` ask, which the type's does not take.\n"
            "23 operands: A slice is taken of a fixed array, a pointer, a view, or what implements `spannable`. This "
            "is `none_at_all`.\n"
            "24 mismatch: Expected `uint`, but the value is `float constant`.\n");
  expect_rows(p, {
                     {"of_var", "slice<i32>"},
                     {"of_val", "span<i32>"},
                     {"of_pointer", "slice<u8>"},
                     {"of_reader", "span<u8>"},
                     {"of_span", "span<i32>"},
                     {"writer_in_val", "none"},
                     {"writer_in_var", "slice<i32>"},
                     {"wrong_shape", "none"},
                     {"nothing", "none"},
                 });
  EXPECT_EQ(p.c.ref_at(p.init("writer_in_var")), decl_named(p.c, "slice_of"));
}

namespace {

// The initializer of the local declared under the name in the file's bodies.
u32 local_init(program& p, std::string_view name) {
  const syntax& s = p.c.syn();
  for (u32 n = 1; n < s.node_kinds.length(); ++n)
    if (s.node_kinds[n] == nk::variable && p.c.nms->text(p.c.name_of(n)) == name) return p.c.record(n, ri::variable::init);
  ADD_FAILURE() << name;
  return 0;
}

}  // namespace

TEST(AccessExpressions, InsideBodies) {
  program p(
      "struct pnt { var x: i32; }\n"
      "def count<Ts...>(args: Ts...): u64 { const n := Ts.length; val first := args[0]; return n; }\n"
      "def use(r: & &mut pnt, w: &mut &pnt, three: i32[3]): i32 {\n"
      "  var inner_writes := r.x;\n"
      "  var inner_reads := w.x;\n"
      "  const len := three.length;\n"
      "  return inner_writes + inner_reads;\n"
      "}\n");
  EXPECT_EQ(p.notes_made, "");
  struct row {
    const char* name;
    const char* text;
  } rows[] = {
      {"inner_writes", "i32 place writable"},
      {"inner_reads", "i32 place"},
      {"len", "uint =3"},
      {"n", "uint"},
      {"first", "Ts...[0] place writable"},
  };
  for (const row& r : rows) {
    u32 n = local_init(p, r.name);
    std::string out = p.c.type_at(n) == 0 ? "none" : p.text(p.c.type_at(n));
    if (p.c.is_known(n)) out += " =" + std::to_string(p.c.value_at(n).word);
    if (is_place(p.c, n)) out += " place";
    if (is_writable(p.c, n)) out += " writable";
    EXPECT_EQ(out, r.text) << r.name;
  }
}

TEST(AccessExpressions, MembersOfGenericInstances) {
  program p(
      "struct buf<const N: u64> { var items: i64[N]; var tags: u8[N]; var wide: i32[N * 2]; }\n"
      "struct outer<const M: u64> { var inner: buf<M>; }\n"
      "struct box<T> { var d: T[4]; }\n"
      "def box<T>::at(&this, i: u64): &T { return &this.d[i]; }\n"
      "@intrinsic def box<T>::span_of(&this, start: u64, count: u64): span<T>;\n"
      "var q: buf<4>;\n"
      "var o: outer<3>;\n"
      "var b: box<i64>;\n"
      "var k: u64;\n"
      "var whole := q.items;\n"
      "var length := q.items.length;\n"
      "var doubled := o.inner.wide.length;\n"
      "val bytes: u8[4] = q.tags;\n"
      "var last := q.tags[3];\n"
      "var past := q.tags[4];\n"
      "var element := b[k];\n"
      "var view := b[1:2];\n");
  // The fields are typed with the instance's lengths: the byte array fits
  // `u8[4]` and a constant index past its end is noted.
  EXPECT_EQ(p.notes_made, "15 overflow: The index is past the end of the array.\n");
  expect_rows(p, {
                     {"whole", "int[4] place writable"},
                     {"length", "uint =4"},
                     {"doubled", "uint =6"},
                     {"last", "u8 place writable"},
                     {"past", "u8 place writable"},
                     {"element", "&int"},
                     {"view", "span<int>"},
                 });
  // Indexing and slicing through the type's own methods make their
  // instances for the owner's arguments, which the lowering calls.
  std::vector<std::string> made;
  for (size_t i = 1; i < p.c.generics.instances.size(); ++i) {
    std::string text(p.c.nms->text(p.c.decls.names[p.c.generics.instances[i].decl]));
    text += " ";
    describe_args(p.c, p.c.generics.instances[i].args, text, 0);
    made.push_back(text);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"at int", "span_of int"}));
}
