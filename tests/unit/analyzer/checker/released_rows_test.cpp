// The rows a plain check does not keep: bodies' rows come from a window
// taken again once full, and nothing reads a done body's rows again, so a
// check whose reused rows hold nonsense makes the same notes; an evaluation
// asked once rows are gone drops the check, and one asked before stops the
// windowing.
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/constants/evaluation.h"
#include "fixture.h"

using namespace analyzer;
using fixture::placed;
using fixture::take_notes;

namespace {

// Many plain bodies between a few of every other kind: methods, a generic
// function and a generic type's method whose instances are made by the
// last bodies, a default parameter value read by late calls, and notes in
// bodies checked long after the first ones were given back.
std::string program_text(const std::string& late) {
  std::string t =
      "struct pair { var a: i64; var b: i64; }\n"
      "def pair::sum(&this): i64 { return this.a + this.b; }\n"
      "def tail(a: i64, b: i64 = 4): i64 { return a * b; }\n"
      "def triangle(n: i64): i64 { var s: i64 = 0; var i: i64 = 0; while i <= n { s += i; i += 1; } return s; }\n"
      "def early(): void { val x: bool = 1; }\n";
  t += late;
  for (int k = 0; k < 400; ++k) {
    if (k == 200)
      t +=
          "struct box<T> { var v: T; }\n"
          "def box<T>::get(&this): T { val w: &T = &this.v; return w; }\n"
          "def id<T>(x: T): T { var y: T = x; val r: &T = &y; return r; }\n";
    std::string n = std::to_string(k);
    t += "def f" + n + "(a: i64, b: i64): i64 { var p: pair; p.a = a + " + n +
         "; p.b = b * 2; var s: i64 = 0; while s < a { if s > b { s += p.a; } else { s ^= p.sum(); } s += 1; } "
         "return s > p.b ? s : tail(p.b); }\n";
  }
  t +=
      "def last(): void {\n"
      "  val a: bool = id(3);\n"
      "  var bx: box<u8>;\n"
      "  val b: bool = bx.get();\n"
      "  val c: bool = tail(2);\n"
      "  val d: i64 = f3(1, 2) + f399(true, 2);\n"
      "  val e: u8 = early;\n"
      "}\n";
  return t;
}

// Answers every request with 10.
void answer_ten(void*, const evaluation_ask&, evaluation_answer& out) {
  out.worked = true;
  out.noted = false;
  out.scalar = true;
  out.value.word = 10;
}

struct outcome {
  std::string notes;
  bool released = false;
  bool abandoned = false;
  u64 entries = 0;
};

// A window of a few bodies' rows, taken again many times over the program.
constexpr u64 small_window = 1024;

outcome check_with(const std::string& text, bool releasing, bool poisons, bool evaluates = false) {
  fixture::program p;
  p.file("a.quorel", text);
  checker c = p.make();
  c.results.releasing = releasing;
  c.results.poisons = poisons;
  c.results.window_rows = small_window;
  if (evaluates) c.evaluator = {&answer_ten, nullptr};
  check(c);
  return {take_notes(p.notes, &p.sources.front(), placed::line), c.results.released, c.abandoned,
          c.results.entries.length() + c.results.window_entries.length()};
}

TEST(ReleasedRows, NothingReadsTheRowsOfADoneBody) {
  const std::string text = program_text("");
  outcome kept = check_with(text, false, false);
  outcome poisoned = check_with(text, true, true);
  outcome given = check_with(text, true, false);
  EXPECT_FALSE(kept.released);
  EXPECT_TRUE(poisoned.released);
  EXPECT_TRUE(given.released);
  EXPECT_EQ(poisoned.notes, kept.notes);
  EXPECT_EQ(given.notes, kept.notes);
  // The bodies' literals take their entries with the window.
  EXPECT_LT(given.entries * 4, kept.entries);
  // The program's notes, so that the comparison is of something: the last
  // ones come from the last body, checked once the others were given back.
  EXPECT_EQ(kept.notes,
            "5 mismatch: Expected `bool`, but the value is `integer constant`.\n"
            "410 mismatch: Expected `bool`, but the value is `integer constant`.\n"
            "412 mismatch: Expected `bool`, but the value is `u8`.\n"
            "413 mismatch: Expected `bool`, but the value is `int`.\n"
            "414 mismatch: Expected `int`, but the value is `bool`.\n"
            "415 mismatch: Expected `u8`, but the value is `def(): void`.\n");
}

TEST(ReleasedRows, AnEvaluationAfterRowsAreGoneDropsTheCheck) {
  // Asked by the last body, once most bodies are done.
  std::string text = program_text("") + "def asks(): void { var cells: u8[triangle(4)]; val z: bool = cells; }\n";
  outcome dropped = check_with(text, true, true, true);
  EXPECT_TRUE(dropped.released);
  EXPECT_TRUE(dropped.abandoned);
  outcome kept = check_with(text, false, false, true);
  EXPECT_FALSE(kept.abandoned);
  EXPECT_NE(kept.notes.find("Expected `bool`, but the value is `u8[10]`"), std::string::npos);
}

TEST(ReleasedRows, AnEvaluationBeforeAnyRowIsGoneStopsTheGivingBack) {
  // The constant is checked before the bodies that follow it.
  const std::string text = program_text("const first: i64 = triangle(4);\nvar cells: u8[first];\n") +
                           "def asks(): void { val z: bool = cells; }\n";
  outcome given = check_with(text, true, true, true);
  outcome kept = check_with(text, false, false, true);
  EXPECT_FALSE(given.abandoned);
  EXPECT_FALSE(given.released);
  EXPECT_EQ(given.notes, kept.notes);
  EXPECT_NE(kept.notes.find("Expected `bool`, but the value is `u8[10]`"), std::string::npos);
}

// The window's rows by hand: a body placed where another's were reads as
// zero whatever the other left (wide types and entries too), the other's
// table then reads nothing, and a body open in the window keeps its rows.
TEST(ReleasedRows, ABodyTakingAnothersRowsFindsThemZero) {
  result_store r;
  r.releasing = true;
  r.window_rows = 16;
  r.tables.resize(1);
  for (u32 t = 1; t <= 4; ++t) r.tables.push_back(rtable{0, 100 * t, t == 4 ? 17u : 10u, 0, 0, 0});
  r.reserve_rows(8);
  r.add_rows(8 + 16);
  r.window_at = 8;
  r.window_count = 16;
  auto row = [&](u32 t, u32 i) { return u64(r.tables[t].offset) + i; };

  ASSERT_TRUE(r.place_in_window(1));
  EXPECT_EQ(r.tables[1].offset, 8u);
  for (u32 i = 0; i < 10; ++i) {
    r.set_type(row(1, i), i == 4 ? 0x12345u : 7u);
    r.set_ref(row(1, i), 40 + i);
    r.set_convert_in(row(1, i), 9);
    r.set_value_in(row(1, i), 11);
    r.r_flags[row(1, i)] = 0x21;
  }
  r.set_convert_in(3, 5);  // a row outside the window keeps its entry
  // Open still: the next body does not fit and keeps its own rows.
  EXPECT_FALSE(r.place_in_window(2));
  EXPECT_EQ(r.type(row(1, 4)), 0x12345u);
  r.leave_window();

  ASSERT_TRUE(r.place_in_window(2));
  EXPECT_TRUE(r.released);
  EXPECT_EQ(r.tables[2].offset, 8u);
  EXPECT_GE(r.tables[1].offset + u64(9), r.rows());
  for (u32 i = 0; i < 10; ++i) {
    EXPECT_EQ(r.type(row(2, i)), 0u) << i;
    EXPECT_EQ(r.ref(row(2, i)), 0u) << i;
    EXPECT_EQ(r.convert_in(row(2, i)), 0u) << i;
    EXPECT_EQ(r.value_in(row(2, i)), 0u) << i;
    EXPECT_EQ(r.r_flags[row(2, i)], 0u) << i;
  }
  EXPECT_EQ(r.wide_types.count, 0u);
  EXPECT_EQ(r.window_entries.length(), 0u);
  EXPECT_EQ(r.convert_in(3), 5u);
  r.set_value_in(row(2, 2), 6);
  EXPECT_EQ(r.value_in(row(2, 2)), 6u);
  EXPECT_EQ(r.ref(row(2, 2)), 0u);
  r.leave_window();
  // Larger than the whole window: its own rows.
  EXPECT_FALSE(r.place_in_window(4));
}

// Rows reserved ahead and then grown past their room, as instances add
// tables, keep what they hold, read zero where nothing was written, and the
// three columns stay one room.
TEST(ReleasedRows, ReservedRowsGrowPastTheirRoom) {
  result_store r;
  r.reserve_rows(100);
  r.add_rows(60);
  for (u64 row = 0; row < 60; ++row) {
    r.set_type(row, 5);
    r.set_ref(row, u32(row) + 1);
    r.r_flags[row] = 2;
  }
  r.add_rows(100);
  r.add_rows(5000);
  EXPECT_GE(r.r_refs.room, 5000u);
  EXPECT_EQ(r.r_types.room, r.r_refs.room);
  EXPECT_EQ(r.r_flags.room, r.r_refs.room);
  u64 wrong = 0;
  for (u64 row = 0; row < r.rows(); ++row)
    wrong += row < 60 ? r.type(row) != 5 || r.ref(row) != row + 1 || r.r_flags[row] != 2
                      : r.type(row) != 0 || r.ref(row) != 0 || r.r_flags[row] != 0;
  EXPECT_EQ(wrong, 0u);
  r.release_rows();
  EXPECT_EQ(r.rows(), 0u);
}

// Bodies given back while lowering, by hand: the pages of a run of free
// rows go back whole, a small body checked but not lowered is moved out of
// their way and reads as before, a body still to be lowered keeps its rows
// and so bars the page it shares, and a body never checked stays zero.
// Poisoned, every row that went is nonsense; given back for good, zero.
TEST(ReleasedRows, LoweredBodiesGiveBackOnlyRowsNothingReads) {
  for (bool poisons : {true, false}) {
    result_store r;
    r.giving_back = true;
    r.poisons = poisons;
    const u32 counts[] = {30000, 20, 30000, 20, 30000, 100};
    const u8 states[] = {result_store::checked_body, result_store::checked_body, result_store::checked_body,
                         result_store::lowered_body, result_store::checked_body, result_store::body};
    r.tables.resize(1);
    r.body_tables.assign(1, 0);
    u32 rows = 0;
    for (u32 i = 0; i < 6; ++i) {
      r.tables.push_back(rtable{0, 10000 * (i + 1), counts[i], rows, 0, 0});
      r.body_tables.push_back(states[i]);
      r.body_placed.push_back(rows);
      rows += counts[i];
    }
    r.first_body = 1;
    r.split_tables = 7;
    // Room past the rows for the bodies moved.
    r.reserve_rows(rows + 4096);
    r.add_rows(rows);
    for (u32 t = 1; t <= 5; ++t)
      for (u32 i = 0; i < counts[t - 1]; ++i) {
        const u64 row = r.tables[t].offset + i;
        r.set_type(row, 7);
        r.set_ref(row, t);
        r.r_flags[row] = 3;
      }
    const u32 small_at = r.tables[2].offset;
    r.give_back_body(1);
    r.give_back_body(3);
    r.give_back_body(4);  // lowering is to read it still: not given back
    r.give_back_pages();
    auto reads = [&](u32 t, u16 type, u32 ref, u16 flags) {
      for (u32 i = 0; i < counts[t - 1]; ++i) {
        const u64 row = r.tables[t].offset + i;
        if (r.type(row) != type || r.ref(row) != ref || r.r_flags[row] != flags) return false;
      }
      return true;
    };
    EXPECT_EQ(r.body_tables[1], result_store::given_body);
    EXPECT_EQ(r.body_tables[4], result_store::lowered_body);
    EXPECT_TRUE(r.moved(2));
    EXPECT_GE(r.tables[2].offset, rows);
    EXPECT_FALSE(r.moved(4));
    EXPECT_TRUE(reads(2, 7, 2, 3));
    EXPECT_TRUE(reads(4, 7, 4, 3));
    EXPECT_TRUE(reads(5, 7, 5, 3));
    EXPECT_TRUE(reads(6, 0, 0, 0));
    // The middle of the run of bodies 1 to 3, the small body's old rows
    // among them, is gone.
    const u16 gone_type = poisons ? 1 : 0, gone_flags = poisons ? 0x7FFF : 0;
    for (u64 row : {u64(15000), u64(small_at), u64(small_at + 19), u64(45000)}) {
      EXPECT_EQ(r.type(row), gone_type) << row;
      EXPECT_EQ(r.ref(row), 0u) << row;
      EXPECT_EQ(r.r_flags[row], gone_flags) << row;
    }
  }
}

}  // namespace
