// The runtime operations: texts and the formatting of values, the heap,
// equality by layout and system calls, on bytecode written word by word.
#include <gtest/gtest.h>

#include <signal.h>

#include <bit>
#include <cstring>
#include <limits>

#include "machine_fixture.h"
#include "platform/platform.h"

namespace {

using compiler::access;
using compiler::layout;
using compiler::lk;
using test_machine::bc;
using test_machine::halt;
using test_machine::raw_program;
using test_machine::word;

// Answers the layout's index in the program's table, which serves as its id. A link from one
// layout to another is stored one above that id: an array of the layout with id 4 has an `element`
// of 5.
uint32_t add_layout(raw_program& r, layout l) {
  r.p.layouts.push_back(l);
  return static_cast<uint32_t>(r.p.layouts.size() - 1);
}

// The alignment is set to the size, so the 16 byte function layout made through here is aligned to
// 16 as well.
layout scalar(lk kind, access how, uint64_t size, uint32_t bits) {
  layout l;
  l.kind = kind;
  l.how = how;
  l.size = l.align = size;
  l.bits = bits;
  return l;
}

// A layout names its fields by the index of the first and a count. The fields of one layout must
// therefore be added directly after each other, with no other layout's field between them; callers
// keep the first answer and drop the rest.
uint32_t add_field(raw_program& r, std::string_view name, uint32_t layout_id, uint64_t offset) {
  compiler::slot_field f;
  f.name = r.lw.checker.intern(name);
  f.layout = layout_id;
  f.offset = offset;
  r.p.fields.push_back(f);
  return static_cast<uint32_t>(r.p.fields.size() - 1);
}

// Copies the bytes as given, so a datum ends in a zero byte just when the caller supplies one. The
// answer is the index by which `bc::datum`, `bc::format_text` and relocations name it.
uint32_t add_datum(raw_program& r, std::string_view bytes) {
  compiler::datum d;
  d.bytes.assign(bytes.begin(), bytes.end());
  r.p.data.push_back(std::move(d));
  return static_cast<uint32_t>(r.p.data.size() - 1);
}

// Lays the values end to end in the host's byte order. The caller names T where the width matters:
// `bytes_of<int32_t>({1, -2})` gives 8 bytes, the size of `point`, while `int64_t` would give 16.
template <class T>
std::string bytes_of(std::initializer_list<T> values) {
  std::string out;
  for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

// The layouts the cases format, made in every program the same way.
struct layouts {
  // Ids in the program that was handed to the constructor; they must not be carried over to
  // another `raw_program`.
  uint32_t i64, u64, i32, u8, f64, f32, boolean, point, pair, color, bytes2, ints3, ints0, ref_i64, pointer, function,
      option, text, view;

  explicit layouts(raw_program& r) {
    i64 = add_layout(r, scalar(lk::signed_, access::i64, 8, 64));
    u64 = add_layout(r, scalar(lk::unsigned_, access::i64, 8, 64));
    i32 = add_layout(r, scalar(lk::signed_, access::i32, 4, 32));
    u8 = add_layout(r, scalar(lk::unsigned_, access::u8, 1, 8));
    f64 = add_layout(r, scalar(lk::floating, access::f64, 8, 64));
    f32 = add_layout(r, scalar(lk::floating, access::f32, 4, 32));
    boolean = add_layout(r, scalar(lk::boolean, access::u8, 1, 8));
    // Filled once and added twice: `pair` keeps the kind, size, alignment and count of `point` and
    // takes a new name and new fields. `add_layout` takes its argument by value, so these later
    // changes do not reach `point`.
    layout rec;
    rec.kind = lk::record;
    rec.size = 8;
    rec.align = 4;
    rec.name = r.lw.checker.intern("Point");
    rec.count = 2;
    rec.fields = add_field(r, "x", i32, 0);
    add_field(r, "y", i32, 4);
    point = add_layout(r, rec);
    rec.name = r.lw.checker.intern("Pair");
    // A field with an empty name prints as its bare value, which gives `Pair{1, b = -2}` and not `
    // = 1`.
    rec.fields = add_field(r, "", i32, 0);
    add_field(r, "b", i32, 4);
    pair = add_layout(r, rec);
    layout members = scalar(lk::unsigned_, access::u8, 1, 8);
    members.count = 2;
    // For a member of an enum the offset carries the member's value, not a place in memory: `red`
    // is 3 and `blue` is 7. A cell holding 7 prints as `blue`; 5 matches neither and prints as the
    // number.
    members.fields = add_field(r, "red", 0, 3);
    add_field(r, "blue", 0, 7);
    color = add_layout(r, members);
    layout fixed;
    fixed.kind = lk::fixed;
    // An array of `u8` is written as characters, so two bytes print as `hi`, while the same kind
    // of layout over `i32` prints as `[1, 2, 3]`.
    fixed.element = u8 + 1;
    fixed.count = 2;
    fixed.size = 2;
    bytes2 = add_layout(r, fixed);
    fixed.element = i32 + 1;
    fixed.count = 3;
    fixed.size = 12;
    ints3 = add_layout(r, fixed);
    fixed.count = 0;
    fixed.size = 0;
    ints0 = add_layout(r, fixed);
    layout ref = scalar(lk::reference, access::i64, 8, 64);
    ref.element = i64 + 1;
    ref_i64 = add_layout(r, ref);
    pointer = add_layout(r, scalar(lk::pointer, access::i64, 8, 64));
    // A function value takes two words although its access is that of one, so the cases pass it in
    // two cells, such as {1, 0}.
    layout fn = scalar(lk::function, access::i64, 16, 64);
    function = add_layout(r, fn);
    // The first 8 bytes are the tag and both cases share the 8 bytes after it, hence offset 8
    // twice. The words {1, 42} select case 1 and print as `Option{some = 42}`; a tag of 2 has no
    // case, since `count` is 2, and prints as `?`.
    layout un;
    un.kind = lk::variant;
    un.size = 16;
    un.name = r.lw.checker.intern("Option");
    un.count = 2;
    un.fields = add_field(r, "none", i64, 8);
    add_field(r, "some", i64, 8);
    option = add_layout(r, un);
    layout t;
    t.kind = lk::record;
    t.size = 16;
    t.count = 2;
    // The flag makes a record of an address and a length print as the characters it points to,
    // instead of field by field.
    t.texts = true;
    t.fields = add_field(r, "_dat", pointer, 0);
    add_field(r, "_len", u64, 8);
    text = add_layout(r, t);
    // The view reuses the two fields of the text, but its length counts elements of the viewed
    // layout and not bytes: a length of 3 over `i32` covers 12 bytes.
    t.texts = false;
    t.views = true;
    t.viewed = i32 + 1;
    view = add_layout(r, t);
  }
};

// What `format_value` of the layout writes: of words in cells, or of a
// value in memory when `memory` is not empty.
struct format_case {
  const char* name;
  // The table of cases is built before any program exists, so a case says which member to read and
  // `formatted` looks up the id with `ls.*` in the program it has just made.
  uint32_t layouts::*layout;
  std::vector<uint64_t> words;
  // Having bytes here is what selects the way through memory. The empty array has a layout of size
  // 0, yet its case still brings 8 bytes, or it would be formatted from no cells at all.
  std::string memory;
  const char* text;
};

// Runs format, format_value, format_owned and a captured write of the
// block to the standard output; answers what was written.
std::string formatted(const format_case& c) {
  raw_program r;
  layouts ls(r);
  uint32_t id = ls.*(c.layout);
  std::vector<uint32_t> code = {word(bc::format)};
  uint32_t n = static_cast<uint32_t>(c.words.size());
  if (!c.memory.empty()) {
    // Cell 0 receives the address of the datum. That address is the single operand of
    // `format_value`, however large the value is.
    code.insert(code.end(), {word(bc::datum), 0, add_datum(r, c.memory), 0});
    n = 1;
  } else {
    // Word k goes to cell k, written as its low 32 bits and then its high 32 bits.
    for (uint32_t k = 0; k < n; ++k)
      code.insert(code.end(), {word(bc::konst), k, uint32_t(c.words[k]), uint32_t(c.words[k] >> 32)});
  }
  // The operands are the layout, the number of cells and then the cells: two words give `id, 2, 0,
  // 1`.
  code.insert(code.end(), {word(bc::format_value), id, n});
  for (uint32_t k = 0; k < n; ++k) code.push_back(k);
  // `format_owned` closes the text and leaves its address in cell 4 and its length in cell 5. Cell
  // 6 holds 1 and is used twice, as the number of the write call and as the descriptor of the
  // standard output. Cell 8 fills the three arguments a write does not use. The block is released
  // after the write has read it, and the result in cell 7 is returned.
  code.insert(code.end(), {word(bc::format_owned), 4, 5, word(bc::konst), 6, 1, 0, word(bc::syscall), 7, 6, 6, 4,
                           5, 8, 8, 8, word(bc::release), 4, word(bc::ret), 1, 7});
  // Cells 0 to 8 are in use, so the frame needs 9.
  uint32_t f = r.add(code, 9);
  machine::interpreting options;
  // The written bytes are kept in `m.output` instead of going to the real console.
  options.capture = true;
  machine::interpreter m = r.machine(options);
  EXPECT_EQ(m.invoke(f, {}), halt::none);
  // A write answers the number of bytes written, so a result that disagrees with the output shows
  // a wrong length from `format_owned`.
  EXPECT_EQ(m.results[0], m.output.size());
  // The text's block is released by the code itself; a block left here would be a leak of the
  // formatting operations.
  EXPECT_TRUE(m.blocks.empty());
  return m.output;
}

// Cells hold reals as 64-bit patterns, and that goes for an `f32` too. The value 0.1f widened to a
// double is about 0.10000000149, yet its case expects `0.1`, so the layout and not the cell
// decides how many digits are shown.
uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

// Cases come in pairs around an edge: a pointer prints in hexadecimal but as `null` when 0, and a
// truth value of 2 counts as true. Function value 0 is no function, 1 prints as `def f`, and 99
// names none the program has and prints as `def ?`. A text whose address is 0 prints as nothing
// although its length says 5.
TEST(Formatting, ValuesByTheirLayouts) {
  const uint64_t nan = bits_of(std::numeric_limits<double>::quiet_NaN());
  const format_case cases[] = {
      {"negative integer", &layouts::i64, {uint64_t(-5)}, "", "-5"},
      {"unsigned above the signed range", &layouts::u64, {~uint64_t(0)}, "", "18446744073709551615"},
      {"record", &layouts::point, {}, bytes_of<int32_t>({1, -2}), "Point{x = 1, y = -2}"},
      {"field without a name", &layouts::pair, {}, bytes_of<int32_t>({1, -2}), "Pair{1, b = -2}"},
      {"member of an enum", &layouts::color, {7}, "", "blue"},
      {"no member of an enum", &layouts::color, {5}, "", "5"},
      {"bytes are text", &layouts::bytes2, {}, "hi", "hi"},
      {"array", &layouts::ints3, {}, bytes_of<int32_t>({1, 2, 3}), "[1, 2, 3]"},
      {"empty array", &layouts::ints0, {}, std::string(8, '\0'), "[]"},
      {"null reference", &layouts::ref_i64, {0}, "", "null"},
      {"null pointer", &layouts::pointer, {0}, "", "null"},
      {"pointer", &layouts::pointer, {255}, "", "0xff"},
      {"pointer of a page", &layouts::pointer, {4096}, "", "0x1000"},
      {"no function", &layouts::function, {0, 0}, "", "null"},
      {"function beyond the program's", &layouts::function, {99, 0}, "", "def ?"},
      {"function", &layouts::function, {1, 0}, "", "def f"},
      {"union case", &layouts::option, {}, bytes_of<int64_t>({1, 42}), "Option{some = 42}"},
      {"union tag beyond its cases", &layouts::option, {}, bytes_of<int64_t>({2, 42}), "?"},
      {"truth of 2", &layouts::boolean, {2}, "", "true"},
      {"false", &layouts::boolean, {0}, "", "false"},
      {"real", &layouts::f64, {bits_of(1.5)}, "", "1.5"},
      {"NaN", &layouts::f64, {nan}, "", "nan"},
      {"negative infinity", &layouts::f64, {bits_of(-std::numeric_limits<double>::infinity())}, "", "-inf"},
      {"single keeps its own digits", &layouts::f32, {bits_of(double(0.1f))}, "", "0.1"},
      {"text without data", &layouts::text, {}, bytes_of<uint64_t>({0, 5}), ""},
  };
  // Each case builds its own program and machine, so a halt or a block left over in one cannot
  // affect the next.
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatted(c), c.text);
  }
}

TEST(Formatting, TextsViewsAndReferencesInMemory) {
  raw_program r;
  layouts ls(r);
  uint32_t word_datum = add_datum(r, bytes_of<int64_t>({5}));
  uint32_t hello = add_datum(r, std::string("hello\0", 6));
  uint32_t ints = add_datum(r, bytes_of<int32_t>({4, -5, 6}));
  // A text is 16 bytes, address then length. The bytes begin as zeros; a relocation supplies the
  // address, which is not known before the data is placed, and the length is copied in at offset
  // 8.
  uint32_t text_datum = add_datum(r, std::string(16, '\0'));
  uint32_t view_datum = add_datum(r, std::string(16, '\0'));
  // Offset 0 of the text is to hold the address of `hello` plus 1. With the length of 3 set below,
  // the text starts at the second character and reads `ell`.
  compiler::relocation to_hello{0, hello, 1};
  r.p.data[text_datum].relocations.push_back(to_hello);
  std::memcpy(r.p.data[text_datum].bytes.data() + 8, bytes_of<uint64_t>({3}).data(), 8);
  // No addend here, so the view starts at the first integer; its length of 3 counts integers,
  // giving `[4, -5, 6]`.
  r.p.data[view_datum].relocations.push_back({0, ints, 0});
  std::memcpy(r.p.data[view_datum].bytes.data() + 8, bytes_of<uint64_t>({3}).data(), 8);
  // The datum has 4 bytes with its closing zero, and `format_text` writes the 3 before it.
  uint32_t sep = add_datum(r, std::string(" | \0", 4));
  // Cells 1 and 2 serve twice. They first receive the inner text, whose bytes are appended to the
  // outer one and whose block is then released; this must happen before the second `format_owned`
  // overwrites the address. The write goes to descriptor 2 from cell 3, with the call number 1 in
  // cell 4, so the capture is seen to cover the error output as well.
  std::vector<uint32_t> code = {
      word(bc::format),
      // A reference shows the value it refers to.
      word(bc::datum), 0, word_datum, 0, word(bc::format_value), ls.ref_i64, 1, 0, word(bc::format_text), sep,
      word(bc::datum), 0, text_datum, 0, word(bc::format_value), ls.text, 1, 0, word(bc::format_text), sep,
      word(bc::datum), 0, view_datum, 0, word(bc::format_value), ls.view, 1, 0,
      // A text opened inside another closes first and leaves it as it was.
      word(bc::format), word(bc::format_text), hello, word(bc::format_owned), 1, 2,
      word(bc::format_text), sep, word(bc::format_bytes), 1, 2, word(bc::release), 1,
      word(bc::format_owned), 1, 2, word(bc::konst), 3, 2, 0, word(bc::konst), 4, 1, 0,
      word(bc::syscall), 5, 4, 3, 1, 2, 6, 6, 6, word(bc::release), 1, word(bc::ret), 1, 5};
  uint32_t f = r.add(code, 7);
  machine::interpreting options;
  options.capture = true;
  machine::interpreter m = r.machine(options);
  // A halt ends the test at this point, because the results below mean nothing unless the function
  // returned.
  ASSERT_EQ(m.invoke(f, {}), halt::none);
  EXPECT_EQ(m.output, "5 | ell | [4, -5, 6] | hello");
  EXPECT_EQ(m.results[0], m.output.size());
  EXPECT_EQ(m.depth, 0u);
}

TEST(Formatting, EightReferencesDeepAndNoFurther) {
  for (int levels : {8, 9}) {
    SCOPED_TRACE(levels);
    raw_program r;
    layouts ls(r);
    // Reference layouts, each to the one before, the first to the number.
    uint32_t inner = ls.i64;
    // After the loop `inner` is the outermost reference, `levels` steps away from the number.
    for (int k = 0; k < levels; ++k) {
      layout ref = scalar(lk::reference, access::i64, 8, 64);
      ref.element = inner + 1;
      inner = add_layout(r, ref);
    }
    // Data: the number, then a word for each reference below the
    // outermost, which is the value in cell 0.
    uint32_t first = add_datum(r, bytes_of<int64_t>({77}));
    // Starts at 1 because the outermost reference is the cell itself. Eight levels thus need 8
    // data: the number and 7 words.
    for (int k = 1; k < levels; ++k) {
      uint32_t d = add_datum(r, std::string(8, '\0'));
      // Each word points to the datum added just before it, which relies on data ids being
      // consecutive.
      r.p.data[d].relocations.push_back({0, d - 1, 0});
    }
    // With 8 levels this is `first + 7`: the first step from cell 0 reaches this datum and the
    // eighth reaches the number.
    uint32_t last = first + levels - 1;
    std::vector<uint32_t> code = {word(bc::format), word(bc::datum), 0, last, 0, word(bc::format_value), inner, 1, 0,
                                  word(bc::format_owned), 1, 2, word(bc::konst), 3, 1, 0, word(bc::syscall), 4, 3, 3,
                                  1, 2, 5, 5, 5, word(bc::release), 1, word(bc::ret), 0};
    uint32_t f = r.add(code, 6);
    machine::interpreting options;
    options.capture = true;
    machine::interpreter m = r.machine(options);
    ASSERT_EQ(m.invoke(f, {}), halt::none);
    // The eighth step is still followed and prints 77. With a ninth the number lies out of reach
    // and `...` stands in its place; the run still ends without a halt.
    EXPECT_EQ(m.output, levels == 8 ? "77" : "...");
  }
}

}  // namespace

namespace {

using test_machine::outcome;

// The sizes that are refused have 0x40000000 as their high word, which makes 2^62 bytes. A refused
// `allocate` halts the program, while a refused `resize` answers 0 and goes on. That row adds the
// answer to the 7 read back from the old block, so the sum is 7 just when the resize gave 0 and
// the bytes survived.
TEST(Heap, BlocksAndTheirReleases) {
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    // A row that halts expects 0 as its value, since nothing was returned.
    outcome want;
  } rows[] = {
      {"resize keeps the bytes",
       {word(bc::konst), 2, 16, 0, word(bc::allocate), 3, 2, 0, word(bc::store_k64), 3, 8, 7, 0, word(bc::konst), 2, 32,
        0, word(bc::resize), 4, 3, 2, word(bc::load_i64), 5, 4, 8, word(bc::release), 4, word(bc::ret), 1, 5},
       {halt::none, 7}},
      {"resize of nothing allocates",
       {word(bc::konst), 2, 0, 0, word(bc::konst), 3, 24, 0, word(bc::resize), 4, 2, 3, word(bc::store_k64), 4, 16, 9,
        0, word(bc::load_i64), 5, 4, 16, word(bc::release), 4, word(bc::ret), 1, 5},
       {halt::none, 9}},
      {"blocks of no bytes differ",
       {word(bc::konst), 2, 0, 0, word(bc::allocate), 3, 2, 0, word(bc::allocate), 4, 2, 1, word(bc::ne), 5, 3, 4,
        word(bc::release), 3, word(bc::release), 4, word(bc::ret), 1, 5},
       {halt::none, 1}},
      {"releasing nothing", {word(bc::konst), 2, 0, 0, word(bc::release), 2, word(bc::ret), 1, 2}, {halt::none, 0}},
      {"released twice",
       {word(bc::konst), 2, 8, 0, word(bc::allocate), 3, 2, 0, word(bc::release), 3, word(bc::release), 3,
        word(bc::ret), 1, 2},
       {halt::invalid_release, 0}},
      {"released from inside",
       {word(bc::konst), 2, 16, 0, word(bc::allocate), 3, 2, 0, word(bc::add_k), 4, 3, 8, word(bc::release), 4,
        word(bc::ret), 1, 2},
       {halt::invalid_release, 0}},
      {"allocation the allocator refuses",
       {word(bc::konst), 2, 0, 0x40000000, word(bc::allocate), 3, 2, 0, word(bc::ret), 1, 3},
       {halt::out_of_memory, 0}},
      // A refused resize gives 0 and the old block still holds its bytes.
      {"resize the allocator refuses",
       {word(bc::konst), 2, 16, 0, word(bc::allocate), 3, 2, 0, word(bc::store_k64), 3, 8, 7, 0, word(bc::konst), 2,
        0, 0x40000000, word(bc::resize), 4, 3, 2, word(bc::load_i64), 5, 3, 8, word(bc::add), 5, 5, 4,
        word(bc::release), 3, word(bc::ret), 1, 5},
       {halt::none, 7}},
      {"resized from inside",
       {word(bc::konst), 2, 16, 0, word(bc::allocate), 3, 2, 0, word(bc::add_k), 4, 3, 8, word(bc::resize), 5, 4, 2,
        word(bc::ret), 1, 2},
       {halt::invalid_release, 0}},
  };
  // The rows hold for the plain and the checked heap alike: turning checks on must change neither
  // a result nor the kind of halt.
  for (bool checks : {false, true}) {
    machine::interpreting options;
    options.checks = checks;
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (checks ? ", with checks" : ""));
      EXPECT_EQ(test_machine::run_words(r.code, 0, 0, 8, options), r.want);
    }
  }
}

TEST(Heap, ClosingGivesBackWhatIsStillHeld) {
  raw_program r;
  // The function returns the address of its 64 byte block without releasing it, so the block
  // outlives the call.
  uint32_t f = r.add({word(bc::konst), 0, 64, 0, word(bc::allocate), 1, 0, 1, word(bc::ret), 1, 1}, 2);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(f, {}), halt::none);
  EXPECT_EQ(m.blocks.size(), 1u);
  // `blocks` is keyed by address and holds the size that was asked for.
  EXPECT_EQ(m.blocks.at(m.results[0]), 64u);
  m.close();
  EXPECT_TRUE(m.blocks.empty());
}

// The cases tell a comparison by layout from one of raw bytes. Two NaN of the same bits are
// unequal, while 0.0 and -0.0 are equal though their sign bits differ. A union with tag 5 has no
// case to compare by, so it is unequal even to the same bytes.
TEST(Equality, ByLayout) {
  struct row {
    const char* name;
    uint32_t layouts::*layout;
    std::string a, b;
    uint64_t equal;
  } rows[] = {
      {"arrays differing in one element", &layouts::ints3, bytes_of<int32_t>({1, 2, 3}), bytes_of<int32_t>({1, 5, 3}),
       0},
      {"equal arrays", &layouts::ints3, bytes_of<int32_t>({1, 2, 3}), bytes_of<int32_t>({1, 2, 3}), 1},
      {"NaN is equal to nothing", &layouts::f64, bytes_of<double>({std::numeric_limits<double>::quiet_NaN()}),
       bytes_of<double>({std::numeric_limits<double>::quiet_NaN()}), 0},
      {"zero and negative zero", &layouts::f64, bytes_of<double>({0.0}), bytes_of<double>({-0.0}), 1},
      {"records field by field", &layouts::point, bytes_of<int32_t>({1, -2}), bytes_of<int32_t>({1, -2}), 1},
      {"unions of different cases", &layouts::option, bytes_of<int64_t>({0, 4}), bytes_of<int64_t>({1, 4}), 0},
      {"unions of one case", &layouts::option, bytes_of<int64_t>({1, 4}), bytes_of<int64_t>({1, 4}), 1},
      {"union tags beyond the cases", &layouts::option, bytes_of<int64_t>({5, 4}), bytes_of<int64_t>({5, 4}), 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    raw_program r;
    layouts ls(r);
    uint32_t a = add_datum(r, c.a), b = add_datum(r, c.b);
    // `equal` takes the addresses of both values, in cells 0 and 1, and the layout to read them
    // by; cell 2 receives 1 or 0.
    uint32_t f = r.add({word(bc::datum), 0, a, 0, word(bc::datum), 1, b, 0, word(bc::equal), 2, 0, 1, ls.*(c.layout),
                        word(bc::ret), 1, 2},
                       3);
    machine::interpreter m = r.machine();
    ASSERT_EQ(m.invoke(f, {}), halt::none);
    EXPECT_EQ(m.results[0], c.equal);
  }
}

// A union's first word, which says its case, is read only where the program
// holds it: in a released block it stops formatting and equality alike.
TEST(Equality, AUnionsFirstWordMustBeHeld) {
  for (bool released : {false, true}) {
    for (bool formats : {false, true}) {
      SCOPED_TRACE(std::string(released ? "released" : "live") + (formats ? ", formatted" : ", compared"));
      raw_program r;
      layouts ls(r);
      // Builds an `Option` in a heap block: tag 1 at offset 0 and 42 at offset 8. Cell 3 keeps the
      // address after a release, which is how the released cases come to read a block no longer
      // held.
      std::vector<uint32_t> code = {word(bc::konst),     2, 16, 0, word(bc::allocate), 3, 2, 0,
                                    word(bc::store_k64), 3, 0,  1, 0, word(bc::store_k64), 3, 8, 42, 0};
      if (released) code.insert(code.end(), {word(bc::release), 3});
      // Both ways end with 1 in cell 4. Formatting has no truth value to give, so the constant is
      // set after its text is released; the comparison is of the block with itself and gives 1 on
      // its own.
      if (formats)
        code.insert(code.end(), {word(bc::format), word(bc::format_value), ls.option, 1, 3, word(bc::format_owned), 5,
                                 6, word(bc::release), 5, word(bc::konst), 4, 1, 0});
      else
        code.insert(code.end(), {word(bc::equal), 4, 3, 3, ls.option});
      // The live block is released after its use; without the condition the other cases would
      // release it twice.
      if (!released) code.insert(code.end(), {word(bc::release), 3});
      code.insert(code.end(), {word(bc::ret), 1, 4});
      uint32_t f = r.add(code, 8);
      machine::interpreter m = r.machine(test_machine::checked());
      halt h = m.invoke(f, {});
      EXPECT_EQ(h, released ? halt::invalid_access : halt::none);
      // A halted call leaves no result to read.
      if (h == halt::none) {
        EXPECT_EQ(m.results[0], 1u);
      }
      // A halt skips the releases that follow it in the code, so what the function still held is
      // given back here.
      m.close();
    }
  }
}

// On Linux, call 1 is write and 60 is exit, and -38 is the error for a call that does not exist.
// The exit is thus answered with an error and the test process goes on. During evaluation even a
// write to the console halts, because its effect cannot be part of a constant.
TEST(SystemCalls, OnlyWritesToTheConsoleAreServed) {
  struct row {
    const char* name;
    uint64_t number, descriptor;
    bool capture, evaluating;
    halt stop;
    // Compared just for the rows that end without a halt.
    uint64_t result;
    const char* output;
  } rows[] = {
      {"write to the error output, kept", 1, 2, true, false, halt::none, 3, "abc"},
      {"write to another descriptor", 1, 3, true, false, halt::none, uint64_t(-38), ""},
      {"any other call", 60, 1, true, false, halt::none, uint64_t(-38), ""},
      {"while evaluating", 1, 1, false, true, halt::not_constant, 0, ""},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    raw_program r;
    uint32_t text = add_datum(r, "abc");
    // Cells 0 to 3 hold the call number, the descriptor, the address of the text and its length of
    // 3. Cell 5 fills the unused arguments and cell 4 takes the result.
    uint32_t f = r.add({word(bc::konst), 0, uint32_t(c.number), 0, word(bc::konst), 1, uint32_t(c.descriptor), 0,
                        word(bc::datum), 2, text, 0, word(bc::konst), 3, 3, 0, word(bc::syscall), 4, 0, 1, 2, 3, 5, 5, 5,
                        word(bc::ret), 1, 4},
                       6);
    machine::interpreting options;
    options.capture = c.capture;
    options.evaluating = c.evaluating;
    machine::interpreter m = r.machine(options);
    ASSERT_EQ(m.invoke(f, {}), c.stop);
    if (c.stop == halt::none) {
      EXPECT_EQ(m.results[0], c.result);
    }
    EXPECT_EQ(m.output, c.output);
  }
}

TEST(SystemCalls, TheEnvironmentBlockIsMadeOnce) {
  raw_program r;
  // Asks for the block twice and returns two values: the address from the first request and
  // whether the second gave the same one.
  uint32_t f = r.add({word(bc::environ), 0, word(bc::environ), 1, word(bc::eq), 2, 0, 1, word(bc::ret), 2, 0, 2}, 3);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(f, {}), halt::none);
  EXPECT_EQ(m.results[1], 1u);
  std::vector<const char*> texts = platform::environment_texts();
  // The address is a real one in this process, so the test reads the block directly while the
  // machine is still open.
  const uint64_t* entries = reinterpret_cast<const uint64_t*>(m.results[0]);
  // Compares pointers and not characters: the entries must be the very texts that the platform
  // hands out, in the same order.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(entries[i], reinterpret_cast<uint64_t>(texts[i]));
  // A zero word closes the list, one place after the last text.
  EXPECT_EQ(entries[texts.size()], 0u);
}

}  // namespace

namespace {

// The halt of a function of the code in a program of 16 bytes of globals.
halt reach_halt(std::vector<uint32_t> code, bool evaluating, bool checks = false) {
  raw_program r;
  // `global_8` below leaves exactly 8 of these 16 bytes, and offset 16 is their end; the expected
  // halts depend on this size.
  r.p.globals = 16;
  uint32_t f = r.add(std::move(code), 8);
  machine::interpreting options;
  options.evaluating = evaluating;
  options.checks = checks;
  machine::interpreter m = r.machine(options);
  halt h = m.invoke(f, {});
  // Some of the code allocates a block and returns without releasing it.
  m.close();
  return h;
}

// Makes a function that checks `count` elements of `size` bytes from the address and returns
// nothing, so its outcome is the halt alone. The count is split into two words to let it go beyond
// 32 bits. The address code must not rely on cell 1 afterwards, as the count overwrites it.
std::vector<uint32_t> reach_of(std::vector<uint32_t> address, uint64_t count, uint32_t size) {
  std::vector<uint32_t> code = std::move(address);  // leaves the address in cell 0
  code.insert(code.end(), {word(bc::konst), 1, uint32_t(count), uint32_t(count >> 32), word(bc::reach), 0, 1, size,
                           word(bc::ret), 0});
  return code;
}

TEST(Reach, RegionsOfTheMachine) {
  const std::vector<uint32_t> global_8 = {word(bc::global), 0, 8};
  const std::vector<uint32_t> nowhere = {word(bc::konst), 0, 0x12345678, 0};
  const std::vector<uint32_t> null = {word(bc::konst), 0, 0, 0};
  // Address 0x800 is 2048, inside the first page of 4096 bytes but not null itself.
  const std::vector<uint32_t> low = {word(bc::konst), 0, 0x800, 0};
  // A block of 16 bytes, its address + 8 in cell 0.
  const std::vector<uint32_t> block_8 = {word(bc::konst), 2, 16, 0, word(bc::allocate), 3, 2, 0,
                                         word(bc::add_k), 0, 3, 8};
  // The frame's own cells lie below `top`; 1 MiB above lies outside it.
  const std::vector<uint32_t> cell = {word(bc::cell), 0, 8};
  const std::vector<uint32_t> above_top = {word(bc::cell), 0, 8, word(bc::konst), 2, 1 << 20, 0,
                                           word(bc::add), 0, 0, 2};
  // Null is refused while evaluating but let through at run time, where the load itself would
  // halt. The large counts are chosen for their overflow: 2^62 elements of 8 bytes make 2^65,
  // which is 0 in 64 bits and would pass as an empty region if the product were not checked.
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    bool evaluating;
    halt stop;
  } rows[] = {
      {"evaluating: null fails", reach_of(null, 1, 8), true, halt::invalid_access},
      {"evaluating: no elements anywhere", reach_of(nowhere, 0, 8), true, halt::none},
      {"evaluating: the rest of the globals", reach_of(global_8, 1, 8), true, halt::none},
      {"evaluating: past the globals", reach_of(global_8, 2, 8), true, halt::invalid_access},
      {"evaluating: a product that overflows", reach_of(global_8, uint64_t(1) << 62, 8), true, halt::invalid_access},
      {"evaluating: outside every region", reach_of(nowhere, 1, 1), true, halt::invalid_access},
      {"the end of a block", reach_of(block_8, 1, 8), false, halt::none},
      {"past the end of a block", reach_of(block_8, 2, 8), false, halt::invalid_access},
      {"no elements", reach_of(block_8, 0, 8), false, halt::none},
      {"the null page is the loads' to refuse", reach_of(low, 4, 8), false, halt::none},
      {"null", reach_of(null, 4, 8), false, halt::none},
      {"a cell of the frame", reach_of(cell, 1, 8), false, halt::none},
      {"the stack above the running frames", reach_of(above_top, 1, 8), false, halt::invalid_access},
      {"memory the machine knows nothing of, without C", reach_of(nowhere, 1, 8), false, halt::invalid_access},
  };
  for (const row& r : rows) EXPECT_EQ(reach_halt(r.code, r.evaluating), r.stop) << r.name;
  // The checked heap finds its blocks by their pages: the same answers, to
  // the byte, at each region's end.
  const struct {
    // Elements of one byte find the exact end. From offset 8 in 16 bytes, 8 elements fit and 9 end
    // at byte 17, one too far. The count of 2^61 times 8 is 2^64, which again wraps to 0.
    const char* name;
    std::vector<uint32_t> code;
    halt stop;
  } checked[] = {
      {"the end of a block", reach_of(block_8, 1, 8), halt::none},
      {"one byte past a block", reach_of(block_8, 9, 1), halt::invalid_access},
      {"a product that overflows", reach_of(block_8, uint64_t(1) << 61, 8), halt::invalid_access},
      {"the end of the globals", reach_of(global_8, 8, 1), halt::none},
      {"one byte past the globals", reach_of(global_8, 9, 1), halt::invalid_access},
      {"a cell of the frame", reach_of(cell, 1, 8), halt::none},
      {"the stack above the running frames", reach_of(above_top, 1, 8), halt::invalid_access},
      {"null", reach_of(null, 4, 8), halt::none},
      {"memory the machine knows nothing of", reach_of(nowhere, 1, 8), halt::invalid_access},
  };
  for (const auto& r : checked) EXPECT_EQ(reach_halt(r.code, false, true), r.stop) << "checked: " << r.name;
}

TEST(Reach, SameMemory) {
  // Each maker leaves an address in the cell it is given.
  auto null = [](uint32_t to) { return std::vector<uint32_t>{word(bc::konst), to, 0, 0}; };
  // Returns a maker and not code, so that `same_of` can choose the cell for it as it does for the
  // others.
  auto global_at = [](uint32_t offset) {
    return [offset](uint32_t to) { return std::vector<uint32_t>{word(bc::global), to, offset}; };
  };
  auto cell = [](uint32_t to) { return std::vector<uint32_t>{word(bc::cell), to, 8}; };
  // Puts the first address in cell 0 and the second in cell 1, then runs `same` on them. Two
  // addresses of different memory halt with `halt::address`. The end of the globals, offset 16,
  // still counts as theirs.
  auto same_of = [](auto a, auto b) {
    std::vector<uint32_t> code = a(0), second = b(1);
    code.insert(code.end(), second.begin(), second.end());
    code.insert(code.end(), {word(bc::same), 0, 1, word(bc::ret), 0});
    return code;
  };
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    halt stop;
  } rows[] = {
      {"null with itself", same_of(null, null), halt::none},
      {"null with an address", same_of(null, global_at(0)), halt::address},
      {"the globals and their end", same_of(global_at(0), global_at(16)), halt::none},
      {"the globals and the stack", same_of(global_at(0), cell), halt::address},
  };
  for (const row& r : rows) EXPECT_EQ(reach_halt(r.code, true), r.stop) << r.name;
}

}  // namespace

namespace {

TEST(Atomics, OperationsAtTheirWidths) {
  // The positions are the codes the machine uses, from load as 0 to max as 10, so the order must
  // not change; the tests below pass some of the same codes as plain numbers.
  enum : uint32_t { load, store, exchange, cas, add, sub, and_, or_, xor_, min, max };
  // Positions are codes here too: `i64` is 6, the access that the instruction test writes as a
  // number.
  enum : uint32_t { i8, u8, i16, u16, i32, u32, i64, f32 };
  // A flag above the access codes. It makes a word compare as unsigned and a signed byte widen
  // with zeros: 0x80 loads as 128 and not as -128.
  constexpr uint32_t as_unsigned = 0x100;
  constexpr uint64_t real_1_5 = 0x3FF8'0000'0000'0000ull;  // 1.5 as the machine's real word
  struct row {
    const char* name;
    uint64_t held;  // the 8 bytes at the address before
    uint32_t op, access;
    uint64_t operand, second;
    // `result` is what the operation answers, which is the value held before, except for a store,
    // which answers 0. `after` is the whole 8 bytes, so a write beyond the width shows up: adding
    // 1 to the byte 0xFF must give 0 there without a carry into the next byte.
    uint64_t result, after;
  } rows[] = {
      {"add wraps a byte", 0xFF, add, u8, 1, 0, 255, 0},
      {"add wraps a signed byte", 0x7F, add, i8, 1, 0, 127, 0x80},
      {"a signed byte loads with its sign", 0x80, load, i8, 0, 0, uint64_t(-128), 0x80},
      {"only the width is touched", 0xAAAA'0000'0000'00FFull, add, u8, 1, 0, 255, 0xAAAA'0000'0000'0000ull},
      {"sub", 10, sub, i64, 3, 0, 10, 7},
      {"exchange", 5, exchange, i32, 9, 0, 5, 9},
      {"store answers 0", 5, store, i16, 9, 0, 0, 9},
      {"compare and exchange that differs", 5, cas, i64, 4, 8, 5, 5},
      {"compare and exchange that matches", 5, cas, i64, 5, 8, 5, 8},
      {"and", 0b1100, and_, u32, 0b1010, 0, 0b1100, 0b1000},
      {"or", 0b1100, or_, u16, 0b1010, 0, 0b1100, 0b1110},
      {"xor", 0b1100, xor_, u8, 0b1010, 0, 0b1100, 0b0110},
      {"signed min", 0xFFFF'FFFF, min, i32, 1, 0, uint64_t(-1), 0xFFFF'FFFF},
      {"unsigned min", 0xFFFF'FFFF, min, u32, 1, 0, 0xFFFF'FFFF, 1},
      {"signed max of a word", ~uint64_t(0), max, i64, 1, 0, ~uint64_t(0), 1},
      {"a word flagged unsigned compares unsigned", ~uint64_t(0), max, i64 | as_unsigned, 1, 0, ~uint64_t(0),
       ~uint64_t(0)},
      {"a signed byte flagged unsigned widens with zeros", 0x80, load, i8 | as_unsigned, 0, 0, 0x80, 0x80},
      {"codes past max are max", 3, 12, i64, 7, 0, 3, 7},
      // An f32 is 4 bytes: the 8-byte path would write past it.
      {"an f32 exchange touches its 4 bytes", 0xAAAA'AAAA'0000'0000ull, exchange, f32, real_1_5, 0, 0,
       0xAAAA'AAAA'3FC0'0000ull},
      {"an f32 loads as a real word", 0x3FC0'0000, load, f32, 0, 0, real_1_5, 0x3FC0'0000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh copy of 8 bytes for each row. The narrow cases expect the operation at the low end
    // of the word, which is where a little-endian host has the first byte.
    uint64_t cell = r.held;
    EXPECT_EQ(machine::atomically(reinterpret_cast<uint64_t>(&cell), r.op, r.access, r.operand, r.second), r.result);
    EXPECT_EQ(cell, r.after);
  }
}

TEST(Atomics, RealsAtTheirOwnWidth) {
  // Reals are held as 64-bit patterns; an `f32` lives in 4 bytes of
  // memory, and the 4 after it are left alone.
  using compiler::intermediate::access;
  // The 32-bit pattern of a single, widened with zeros so that it can be joined to the marker in
  // the upper half.
  auto bits = [](float x) { return uint64_t(std::bit_cast<uint32_t>(x)); };
  auto word_of = [](double x) { return std::bit_cast<uint64_t>(x); };
  uint64_t f32 = uint32_t(access::f32), f64 = uint32_t(access::f64);
  // The upper half is a marker in the 4 bytes after the single; it must come through each
  // operation below unchanged.
  uint64_t cell = 0xDEAD'BEEF'0000'0000ull | bits(1.5f);
  auto at = reinterpret_cast<uint64_t>(&cell);
  // The operand arrives as a double and is stored as a single, and the old single comes back
  // widened. The numbers used here are exact in both widths, so the comparisons by bits are exact
  // too.
  EXPECT_EQ(machine::atomically(at, 2, uint32_t(f32), word_of(2.25), 0), word_of(1.5));
  EXPECT_EQ(cell, 0xDEAD'BEEF'0000'0000ull | bits(2.25f));
  // 2.25 + 1.0 leaves 3.25 in memory and answers the old 2.25; adding the bit patterns as integers
  // would not give this.
  EXPECT_EQ(machine::atomically(at, 4, uint32_t(f32), word_of(1.0), 0), word_of(2.25));
  EXPECT_EQ(cell, 0xDEAD'BEEF'0000'0000ull | bits(3.25f));
  EXPECT_EQ(machine::atomically(at, 0, uint32_t(f32), 0, 0), word_of(3.25));
  // A compare and exchange compares the value stored.
  EXPECT_EQ(machine::atomically(at, 3, uint32_t(f32), word_of(3.25), word_of(-1.0)), word_of(3.25));
  // The expected 3.25 matched what was held, so the second operand, -1.0, was stored.
  EXPECT_EQ(cell, 0xDEAD'BEEF'0000'0000ull | bits(-1.0f));
  // An `f64` adds as a number too.
  uint64_t wide = word_of(0.5);
  EXPECT_EQ(machine::atomically(reinterpret_cast<uint64_t>(&wide), 4, uint32_t(f64), word_of(0.25), 0), word_of(0.5));
  EXPECT_EQ(wide, word_of(0.75));
  EXPECT_EQ(machine::atomic_width(uint32_t(f32)), 4u);
  // A width of 0 stands for an access that has no atomic form.
  EXPECT_EQ(machine::atomic_width(uint32_t(access::v128)), 0u);
  EXPECT_EQ(machine::atomic_width(uint32_t(access::bytes)), 0u);
}

TEST(Atomics, TheInstruction) {
  // atomic w1 result, w2 kind, w3 access, w4 address, w5 operand, w6
  // second, w7 ordering: add 5 to the word in cell 5, through its address.
  std::vector<uint32_t> add = {word(bc::cell), 0, 40, word(bc::store_k64), 0, 0, 37, 0, word(bc::konst), 1, 5, 0,
                               word(bc::atomic), 2, 4, 6, 0, 1, 3, 3, word(bc::load_i64), 3, 0, 0,
                               word(bc::add), 2, 2, 3, word(bc::ret), 1, 2};
  // The atomic answers the old 37 and the load after it finds 42. Returning their sum, 79, checks
  // the answer and the memory in one value.
  EXPECT_EQ(test_machine::run_words(add, 0, 0, 6), (outcome{halt::none, 37 + 42}));
  // The address is 8, not 0, and the load still halts as a null reference, as does a field read
  // through null at a small offset.
  std::vector<uint32_t> null = {word(bc::konst), 0, 8, 0, word(bc::atomic), 2, 0, 6, 0, 1, 1, 1, word(bc::ret), 0};
  EXPECT_EQ(test_machine::run_words(null, 0, 0, 6), (outcome{halt::null_reference, 0}));
  // A fence touches no memory, so its address cell may hold anything.
  std::vector<uint32_t> fence = {word(bc::konst), 0, 8, 0, word(bc::atomic), 2, 11, 6, 0, 0, 0, 0, word(bc::ret), 0};
  // Kind 11 is the fence. Its address cell holds the same 8 that stopped the load above, and here
  // it passes.
  EXPECT_EQ(test_machine::run_words(fence, 0, 0, 6), (outcome{halt::none, 0}));
  // A vector has no atomic access: the load is refused, not done as a word.
  std::vector<uint32_t> vector = add;
  // Word 15 is the access operand of `atomic`: 12 words of setup come first, then the opcode, the
  // result and the kind. A change to the code before it moves this index.
  vector[15] = uint32_t(compiler::intermediate::access::v128);
  EXPECT_EQ(test_machine::run_words(vector, 0, 0, 6), (outcome{halt::invalid_access, 0}));
}

}  // namespace

namespace {

// Linux signal numbers, written into the bytecode and also given to `sigaction` by the first test.
constexpr uint32_t usr1 = 10, usr2 = 12, kill_signal = 9;

// catch of the request, as an instruction leaving its result in `to`.
std::vector<uint32_t> catching(uint32_t to, uint32_t number, uint32_t how) {
  // The request is one word with the signal in its low 8 bits and the action above them: signal 10
  // with action 3 is 10 + 768 = 778. Cell 7 is scratch for it, so a caller needs at least 8 cells
  // and must not keep a value in the last.
  return {word(bc::konst), 7, number | how << 8, 0, word(bc::catch_), to, 7};
}

TEST(Signals, DispositionsAndWhatCame) {
  raw_program r;
  // The order matters: the signal is caught with action 0 before action 3 raises it, since an
  // uncaught SIGUSR1 ends the process. The first `signals` then takes what came, and the second
  // finds nothing left.
  std::vector<uint32_t> code;
  for (auto part : {catching(0, usr1, 0), catching(1, usr1, 3), std::vector<uint32_t>{word(bc::signals), 2},
                    std::vector<uint32_t>{word(bc::signals), 3}, catching(4, kill_signal, 0), catching(5, usr1, 5),
                    catching(6, kill_signal, 4)})
    code.insert(code.end(), part.begin(), part.end());
  // Returns three values, from cells 2, 3 and 4: both answers of `signals` and the refused request
  // for the kill signal.
  code.insert(code.end(), {word(bc::ret), 3, 2, 3, 4});
  uint32_t f = r.add(code, 8);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(f, {}), halt::none);
  // The answer is a set of bits, one for each signal number, so signal 10 alone is 1024.
  EXPECT_EQ(m.results[0], uint64_t(1) << usr1) << "the watched signal came";
  EXPECT_EQ(m.results[1], 0u) << "and was taken";
  // On Linux 22 is the error for an invalid argument.
  EXPECT_EQ(m.results[2], uint64_t(-22)) << "a signal the runtime does not know";
  m.close();
  // Passing no new action makes `sigaction` a plain query. It has to come after `close`, which is
  // what restores the disposition.
  struct sigaction now{};
  ::sigaction(usr1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "closing gives the signal back its disposition";
}

TEST(Signals, SafepointsCallTheDispatchWhenASignalCame) {
  raw_program r;
  r.p.globals = 8;
  // The dispatch takes the signals that came and keeps them in the globals.
  uint32_t dispatch = r.add({word(bc::signals), 0, word(bc::global), 1, 0, word(bc::store_64), 1, 0, 0,
                             word(bc::ret), 0},
                            2, 0, 0, "dispatch");
  // The signal is watched first and raised second, so it has already come when the first safepoint
  // is reached.
  std::vector<uint32_t> code = catching(0, usr2, 0);
  std::vector<uint32_t> raise = catching(1, usr2, 3);
  code.insert(code.end(), raise.begin(), raise.end());
  // There are two safepoints but one signal. If the second one called the dispatch again, it would
  // store an empty set over the first, so reading back 1 << 12 shows that it did not.
  code.insert(code.end(), {word(bc::safepoint), dispatch, word(bc::safepoint), dispatch, word(bc::global), 2, 0,
                           word(bc::load_i64), 3, 2, 0, word(bc::ret), 1, 3});
  uint32_t f = r.add(code, 8);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(f, {}), halt::none);
  EXPECT_EQ(m.results[0], uint64_t(1) << usr2);
  // Nothing is left pending once the dispatch has taken the set.
  EXPECT_EQ(m.came, 0u);
  m.close();
}

// Catching a signal and asking which came both halt during evaluation, because their answers
// depend on the running process and cannot be constants.
TEST(Signals, NoneWhileEvaluating) {
  for (std::vector<uint32_t> code : {catching(0, usr1, 0), std::vector<uint32_t>{word(bc::signals), 0}}) {
    code.insert(code.end(), {word(bc::ret), 0});
    raw_program r;
    uint32_t f = r.add(code, 8);
    machine::interpreting options;
    options.evaluating = true;
    machine::interpreter m = r.machine(options);
    EXPECT_EQ(m.invoke(f, {}), halt::not_constant);
  }
}

}  // namespace
