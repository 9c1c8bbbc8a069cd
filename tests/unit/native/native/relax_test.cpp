// Jump relaxation: which jumps take their 2-byte forms, how the pads before
// dispatch loops are cut, that every position recorded in the function
// follows its code, and (against the disassembler) that every jump of a
// random function still reaches the instruction it reached before.
#include "native/native/relax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bench.h"
#include "native/native/placing.h"
#include "native/native/select.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;

constexpr uint8_t filler = 0x50;  // push rax: one byte that is no NOP

// One function's code under construction in a selector's buffer, with the
// patch log on and `before` bytes of other code in front of it.
struct function_code {
  stand t;
  native::selector s;

  explicit function_code(uint64_t before = 0) : s(t.make()) {
    t.text.bytes.assign(before, 0xCC);
    s.start = before;
    t.text.logging = true;
  }
  amd64::assembly& a() { return t.text; }
  uint64_t here() const { return t.text.length(); }
  void fill(uint64_t n) { t.text.bytes.insert(t.text.bytes.end(), n, filler); }
  uint64_t jmp_to(uint64_t target) {
    const uint64_t at = a().jmp();
    a().patch(at, target);
    return at;
  }
  void relax(std::span<uint32_t> ranges = {}) {
    t.text.logging = false;
    s.relax(ranges);
  }
  std::vector<uint8_t> code() const { return {t.text.bytes.begin() + ptrdiff_t(s.start), t.text.bytes.end()}; }
  std::string bytes_at(uint64_t from, uint64_t n) const {
    return hex_of({t.text.bytes.begin() + ptrdiff_t(from), t.text.bytes.begin() + ptrdiff_t(from + n)});
  }
};

// The instructions from `from` on as the disassembler reads the buffer,
// joined by "; ".
std::string listing_from(const std::vector<uint8_t>& bytes, uint64_t from) {
  const std::string objdump = objdump_oracle::find_objdump();
  if (objdump.empty()) return "<no objdump>";
  std::string out;
  for (const auto& [at, text] : objdump_oracle::disassemble(objdump, bytes)) {
    if (at < from) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

std::string repeated(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += (i ? "; " : "") + text;
  return out;
}

TEST(Relaxation, ShortFormsAtTheByteBoundaries) {
  struct boundary {
    const char* name;
    bool jcc;
    bool back;       // the target lies `reach` bytes before the jump
    uint64_t reach;  // else `reach` bytes past the end of the jump's short form
    const char* jump;
  };
  const boundary cases[] = {
      {"jmp 120 back", false, true, 120, "EB 86"},
      {"jmp 126 back", false, true, 126, "EB 80"},
      {"jmp 127 back", false, true, 127, "E9 7C FF FF FF"},
      {"jmp to itself", false, true, 0, "EB FE"},
      {"jmp to the next instruction", false, false, 0, "EB 00"},
      {"jmp 127 ahead", false, false, 127, "EB 7F"},
      {"jmp 128 ahead", false, false, 128, "E9 80 00 00 00"},
      {"je 126 back", true, true, 126, "74 80"},
      {"je 127 back", true, true, 127, "0F 84 7B FF FF FF"},
      {"jne 127 ahead", true, false, 127, "75 7F"},
      {"jne 128 ahead", true, false, 128, "0F 85 80 00 00 00"},
  };
  for (const boundary& c : cases) {
    function_code f;
    const amd64::cc condition = c.back ? amd64::cc::e : amd64::cc::ne;
    if (c.back) f.fill(c.reach);
    const uint64_t jump = f.here();
    const uint64_t at = c.jcc ? f.a().jcc(condition) : f.a().jmp();
    if (c.back) f.a().patch(at, 0);
    f.fill(c.reach * !c.back);
    if (!c.back) f.a().patch(at, f.here());
    f.fill(1);
    const uint64_t before = f.here();
    f.relax();
    const bool is_short = std::string(c.jump).size() == 5;
    const uint64_t saved = is_short ? (c.jcc ? 4 : 3) : 0;
    EXPECT_EQ(f.here(), before - saved) << c.name;
    EXPECT_EQ(f.bytes_at(jump, is_short ? 2 : c.jcc ? 6 : 5), c.jump) << c.name;
  }
}

// Jump A reaches 130 bytes ahead over jump B: it fits a byte only when B
// shrinks, and B in turn may need A to shrink.
TEST(Relaxation, AJumpIsShortWhenTheJumpsBetweenShrink) {
  {
    function_code f;
    const uint64_t a = f.a().jmp();
    f.fill(62);
    f.jmp_to(f.here() + 5);  // B: to the next instruction
    f.fill(63);
    f.a().patch(a, f.here());
    f.fill(1);
    f.relax();
    EXPECT_EQ(f.bytes_at(0, 4), "EB 7F 50 50");
    EXPECT_EQ(f.bytes_at(64, 2), "EB 00");
  }
  {
    function_code f(16);  // B leaves the function, so it keeps its rel32
    const uint64_t a = f.a().jmp();
    f.fill(62);
    f.jmp_to(0);
    f.fill(63);
    f.a().patch(a, f.here());
    f.fill(1);
    f.relax();
    EXPECT_EQ(f.bytes_at(16, 5), "E9 82 00 00 00");
    EXPECT_EQ(listing_from(f.t.text.bytes, 16 + 5 + 62), "jmp 0x0; " + repeated("push %rax", 64));
  }
  {
    // A ahead over B, B back over A to the byte before A: each fits only
    // when the other is short, and both are.
    function_code f;
    f.fill(1);
    const uint64_t a = f.a().jmp();
    f.fill(122);
    f.jmp_to(0);
    f.fill(3);
    f.a().patch(a, f.here());
    f.fill(1);
    f.relax();
    EXPECT_EQ(f.here(), 1 + 2 + 122 + 2 + 3 + 1);
    EXPECT_EQ(f.bytes_at(1, 2), "EB 7F");
    EXPECT_EQ(f.bytes_at(125, 2), "EB 81");
  }
  {
    // Long turns spread backwards one round at a time: C, far back to the
    // start, is long at once; A, ahead over C, fits only while C is short;
    // B, ahead over A to C, only while A is. D, after them all, stays short.
    function_code f;
    const uint64_t b = f.a().jmp();
    const uint64_t a = f.a().jmp();
    f.fill(125);
    f.a().patch(b, f.here());
    f.jmp_to(0);  // C
    f.a().patch(a, f.here());
    f.jmp_to(f.here() + 5);  // D
    f.fill(1);
    f.relax();
    EXPECT_EQ(f.here(), 146u - 3);
    EXPECT_EQ(f.bytes_at(0, 10), "E9 82 00 00 00 E9 82 00 00 00");
    EXPECT_EQ(f.bytes_at(135, 7), "E9 74 FF FF FF EB 00");
  }
}

TEST(Relaxation, ARepatchedJumpCountsOnceWithItsLastTarget) {
  {
    function_code f;
    const uint64_t at = f.a().jmp();
    f.fill(200);
    f.a().patch(at, f.here());  // far first
    f.a().patch(at, 9);         // then four bytes past its end
    f.relax();
    EXPECT_EQ(f.here(), 202u);
    EXPECT_EQ(f.bytes_at(0, 3), "EB 04 50");
  }
  {
    function_code f;
    const uint64_t at = f.a().jmp();
    f.fill(200);
    f.a().patch(at, 9);
    f.a().patch(at, f.here());
    const std::vector<uint8_t> selected = f.t.text.bytes;
    f.relax();
    EXPECT_EQ(f.t.text.bytes, selected);
  }
}

// Selection never logs overlapping fields; a log that does cuts no byte
// twice: the later field, or a pad a field reaches into, stays as it is.
TEST(Relaxation, OverlappingLogEntriesCutNothingTwice) {
  {
    function_code f;
    f.jmp_to(9);
    f.fill(10);
    f.a().patch(3, 40);
    f.relax();
    EXPECT_EQ(hex_of(f.t.text.bytes), "EB 04 00 00 50 50 50 50 50 50 50 50");
  }
  {
    function_code f;
    f.fill(10);
    f.s.pad_head();
    f.a().set_u32(20, 0);
    f.a().patch(20, 0);
    f.fill(1);
    const std::vector<uint8_t> selected = f.t.text.bytes;
    f.relax();
    EXPECT_EQ(f.t.text.bytes, selected);
  }
}

// Calls and jumps to shared routines before the function keep their rel32
// forms; their displacements follow the code that moved.
TEST(Relaxation, CallsAndJumpsOutOfTheFunctionKeepTheirTargets) {
  function_code f(32);
  const uint64_t over = f.a().jmp();
  f.fill(10);
  f.a().land(over);
  f.a().patch(f.a().call(), 0);
  const uint64_t inside = f.a().call();
  f.jmp_to(0);
  f.a().land(inside);
  f.fill(1);
  f.relax();
  EXPECT_EQ(listing_from(f.t.text.bytes, 32),
            "jmp 0x2c; " + repeated("push %rax", 10) + "; call 0x0; call 0x3b; jmp 0x0; push %rax");
}

TEST(Relaxation, CodeWithNothingToShortenStaysAsSelected) {
  function_code f(16);
  const uint64_t back = f.here();
  f.fill(130);
  const uint64_t ahead = f.a().jcc(amd64::cc::l);
  f.jmp_to(back);
  f.a().patch(f.a().call(), 0);
  f.a().patch(f.a().jcc(amd64::cc::b), 3);
  f.fill(128);
  f.a().land(ahead);
  f.fill(1);
  f.s.labels = {back, ahead + 4};
  const std::vector<uint8_t> selected = f.t.text.bytes;
  f.relax();
  EXPECT_EQ(f.t.text.bytes, selected);
  EXPECT_EQ(f.s.labels, (std::vector<uint64_t>{back, ahead + 4}));
  EXPECT_TRUE(f.t.text.fixups.empty());

  // An empty function leaves the buffer alone and the log empty.
  function_code empty(16);
  empty.t.text.fixups = {3, 0};
  empty.relax();
  EXPECT_EQ(empty.here(), 16u);
  EXPECT_TRUE(empty.t.text.fixups.empty());
}

TEST(Relaxation, NopsAndPads) {
  const std::string objdump = objdump_oracle::find_objdump();
  ASSERT_FALSE(objdump.empty());
  for (uint64_t n = 1; n <= native::longest_nop; n++) {
    std::vector<uint8_t> nops(n, 0);
    native::write_nops(n, nops.data());
    const auto listing = objdump_oracle::disassemble(objdump, nops);
    ASSERT_EQ(listing.size(), 1u) << n;
    const std::string& text = listing.begin()->second;
    EXPECT_TRUE(text.find("nop") != std::string::npos || text == "xchg %ax,%ax") << n << ": " << text;
  }
  function_code f;
  f.fill(3);
  f.s.pad_head();
  EXPECT_EQ(f.s.pads, (std::vector<uint64_t>{3}));
  EXPECT_EQ(f.here(), 66u);
  std::vector<uint64_t> starts;
  for (const auto& [at, text] : objdump_oracle::disassemble(objdump, f.t.text.bytes)) {
    if (at < 3) continue;
    starts.push_back(at);
    EXPECT_NE(text.find("nop"), std::string::npos) << text;
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{3, 14, 25, 36, 47, 58}));
}

// Each pad keeps what brings the loop head after it to a multiple of 64.
TEST(Relaxation, PadsAlignTheLoopHeads) {
  struct padded {
    const char* name;
    bool jump_first;              // a jmp to the next instruction opens the function
    std::vector<uint64_t> lead;   // filler bytes before each pad
    std::vector<uint64_t> heads;  // where the loop heads end up
  };
  const padded cases[] = {
      {"pad at 10", false, {10}, {64}},
      {"pad ending on a boundary", false, {1}, {64}},
      {"pad at a boundary", false, {0}, {0}},
      {"pad after a short jump", true, {5}, {64}},
      {"two pads", false, {10, 20}, {64, 128}},
      {"two pads after a short jump", true, {5, 70}, {64, 192}},
  };
  for (const padded& c : cases) {
    function_code f;
    if (c.jump_first) f.jmp_to(5);
    std::vector<uint64_t> heads;
    for (uint64_t lead : c.lead) {
      f.fill(lead);
      f.s.pad_head();
      heads.push_back(f.here());
      f.fill(1);
    }
    f.s.labels = heads;
    const uint64_t before = f.here();
    const std::vector<uint8_t> selected = f.t.text.bytes;
    f.relax();
    EXPECT_EQ(f.s.labels, c.heads) << c.name;
    EXPECT_TRUE(f.s.pads.empty()) << c.name;
    const uint64_t removed = heads.back() - c.heads.back();
    for (uint64_t head : c.heads) EXPECT_EQ(f.t.text.bytes[head], filler) << c.name;
    EXPECT_EQ(f.here(), before - removed) << c.name;
    if (removed == 0) {
      EXPECT_EQ(f.t.text.bytes, selected) << c.name;
    }
    // What is left of the pads is NOPs.
    for (const auto& [at, text] : objdump_oracle::disassemble(objdump_oracle::find_objdump(), f.t.text.bytes))
      EXPECT_TRUE(text == "push %rax" || text == "jmp 0x2" || text.find("nop") != std::string::npos ||
                  text == "xchg %ax,%ax")
          << c.name << ": " << text << " at " << at;
  }
  // The first case in full: 10 bytes, 54 bytes of NOPs, the head.
  function_code f;
  f.fill(10);
  f.s.pad_head();
  f.fill(1);
  f.relax();
  EXPECT_EQ(listing_from(f.t.text.bytes, 0),
            repeated("push %rax", 10) + "; " + repeated("data16 cs nopw 0x0(%rax,%rax,1)", 4) +
                "; cs nopw 0x0(%rax,%rax,1); push %rax");
}

// A jump shortened at the start moves everything after it by 3 bytes; what
// lies before it, or belongs to other functions, stays.
TEST(Relaxation, RecordedPositionsFollowTheCode) {
  function_code f(16);
  std::vector<native::line_row> rows = {{.offset = 100, .at = 1}, {.offset = 0, .at = 2}, {.offset = 9, .at = 3}};
  f.t.build.rows = &rows;
  f.t.build.text_base = 0x401000;
  f.s.rows_first = 1;
  f.t.calls.add(3, 1);
  f.s.calls_first = 1;

  f.jmp_to(21 + 4);  // 16..20, to 25
  f.fill(4);         // 21..24
  f.a().byte(0x48);  // 25: movabs rax, address
  f.a().byte(0xB8);
  f.a().u64(0x401000 + 50);
  f.a().byte(0xE8);  // 35: call of another function
  f.t.calls.add(f.a().displacement(), 7);
  f.fill(60 - f.here());

  f.s.labels = {16, 25, 0};
  f.s.entries = {{native::no_block, 30}, {2, 0}};
  f.s.tables = {{40, 0, 2}};
  f.s.constant_uses = {uint64_t(44) << 32 | 7};
  f.s.addresses = {27};
  f.s.stub_spans = {20, 30, 7};
  std::vector<uint32_t> ranges = {0, 5, 9, 20};
  f.relax(ranges);

  EXPECT_EQ(f.here(), 57u);
  EXPECT_EQ(f.bytes_at(16, 2), "EB 04");
  EXPECT_EQ(f.s.labels, (std::vector<uint64_t>{16, 22, 0}));
  EXPECT_EQ(f.s.entries[0].at, 27u);
  EXPECT_EQ(f.s.entries[1].at, 0u);
  EXPECT_EQ(f.s.tables[0].patch, 37u);
  EXPECT_EQ(f.s.constant_uses[0], uint64_t(41) << 32 | 7);
  EXPECT_EQ(f.s.addresses[0], 24u);
  EXPECT_EQ(f.bytes_at(22, 10), "48 B8 2F 10 40 00 00 00 00 00");
  EXPECT_EQ(f.t.calls.at, (std::vector<uint64_t>{3, 33}));
  EXPECT_EQ(rows[0].offset, 100u);
  EXPECT_EQ(rows[1].offset, 0u);
  EXPECT_EQ(rows[2].offset, 6u);
  EXPECT_EQ(ranges, (std::vector<uint32_t>{0, 2, 6, 17}));
  EXPECT_EQ(f.s.stub_spans, (std::vector<uint32_t>{17, 27, 7}));
}

// A body whose block k leaves by the edges to succ[k]: none returns, one
// jumps, more switch on the entry's parameter with the given cases (the
// last edge the default).
ir::code flow(const std::vector<std::vector<uint32_t>>& succ, const std::vector<int64_t>& cases) {
  ir::code c;
  const uint32_t condition = c.add_param(0, ir::vt::word);
  while (c.blocks.size() < succ.size()) c.add_block();
  for (uint32_t b = 0; b < succ.size(); ++b) {
    const std::vector<uint32_t>& s = succ[b];
    if (s.empty()) {
      c.append(b, op::ret, {}, {}, 0, 0, 0);
      continue;
    }
    const uint32_t operand[1] = {condition};
    const op kind = s.size() == 1 ? op::jump : op::switch_;
    const uint32_t t = c.append(b, kind, std::span<const uint32_t>(operand, kind == op::jump ? 0 : 1), {}, 0,
                                kind == op::switch_ ? s.size() : 0, 0);
    for (uint32_t k = 0; k < s.size(); ++k) {
      const uint32_t e = c.add_edge(t, s[k]);
      if (k + 1 < s.size() && k < cases.size()) c.edges[e].case_ = cases[k];
      if (k == 0) c.insts[t].aux = e;
    }
  }
  return c;
}

// The cursor steps on from its last answer; positions that go back, repeat,
// fall on an element's end or lie outside the code must still land where
// the search puts them.
TEST(Relaxation, TheCursorMovesPositionsAsTheSearchDoes) {
  const std::vector<uint64_t> ends = {110, 120, 120, 150, 200};
  const std::vector<uint64_t> saved = {0, 3, 7, 7, 11, 74};
  const native::code_move move{100, 300, ends, saved};
  const std::vector<uint64_t> positions = {99,  100, 109, 110, 111, 120, 120, 121, 149, 150, 301,
                                           300, 115, 100, 200, 199, 250, 5,   150, 400, 160};
  native::code_cursor cursor{move};
  for (uint64_t at : positions) EXPECT_EQ(cursor(at), move(at)) << "position " << at;
  native::code_cursor offsets{move};
  for (uint64_t from_start : {0, 20, 10, 50, 50, 250}) EXPECT_EQ(offsets.offset(from_start), move.offset(from_start));
}

// Line rows move as the search moves their offsets, whatever their order:
// rows that go back within one stretch or across several, fall on an
// element's end (two ends at 120) or lie past the code; the rows before the
// function's stay.
TEST(Relaxation, LineRowsMoveAsTheSearchMovesThem) {
  const std::vector<uint64_t> ends = {110, 120, 120, 150, 200};
  const std::vector<uint64_t> saved = {0, 3, 7, 7, 11, 74};
  const native::code_move move{100, 300, ends, saved};
  const std::vector<std::vector<uint32_t>> orders = {
      {0, 9, 10, 11, 19, 20, 21, 49, 50, 99, 100, 150, 200},
      {0, 5, 2, 9, 15, 12, 19, 20, 60, 55, 99, 150, 120, 200},
      {30, 30, 31, 10, 0, 200, 201, 250},
      {0, 20, 199, 200, 5},
  };
  for (const std::vector<uint32_t>& offsets : orders) {
    function_code f(100);
    std::vector<native::line_row> rows = {{.offset = 40, .at = 1}};
    for (uint32_t offset : offsets) rows.push_back({.offset = offset, .at = 2});
    f.t.build.rows = &rows;
    f.s.rows_first = 1;
    f.s.move_rows(move);
    EXPECT_EQ(rows[0].offset, 40u);
    for (size_t i = 0; i < offsets.size(); i++)
      EXPECT_EQ(rows[i + 1].offset, move.offset(offsets[i])) << "offset " << offsets[i] << " at " << i;
  }
}

TEST(Relaxation, DispatchLoopsAreLoopHeadsEndingInAJumpTable) {
  struct shape {
    const char* name;
    std::vector<std::vector<uint32_t>> succ;
    std::vector<int64_t> cases;
    std::vector<bool> dispatching;  // per block
  };
  const shape shapes[] = {
      {"a loop around a table", {{1}, {2, 2, 2, 2, 3}, {1}, {}}, {0, 1, 2, 3}, {false, true, false, false}},
      {"cases spread over 12 values", {{1}, {2, 2, 2, 2, 3}, {1}, {}}, {0, 4, 8, 11}, {false, true, false, false}},
      {"sparse cases compare", {{1}, {2, 2, 2, 2, 3}, {1}, {}}, {0, 10, 20, 30}, {false, false, false, false}},
      {"three cases compare", {{1}, {2, 2, 2, 3}, {1}, {}}, {0, 1, 2}, {false, false, false, false}},
      {"a table outside any loop", {{1}, {2, 2, 2, 2, 3}, {3}, {}}, {0, 1, 2, 3}, {false, false, false, false}},
      {"a loop head ending in a jump", {{1}, {2}, {1, 1, 1, 1, 3}, {}}, {0, 1, 2, 3}, {false, false, false, false}},
  };
  for (const shape& sh : shapes) {
    stand t;
    ir::code c = flow(sh.succ, sh.cases);
    native::placing whole;
    native::placing_lists lists;
    whole.lists = &lists;
    whole.lay_out(c, {});
    native::placed_view view;
    view.whole = &whole;
    native::selector s(t.build, c, view);
    for (uint32_t b = 0; b < c.blocks.size(); b++) EXPECT_EQ(s.dispatches(b), sh.dispatching[b]) << sh.name << " " << b;
    // Without a whole placement no block heads a loop.
    native::selector stand_in(t.build, c, t.view);
    for (uint32_t b = 0; b < c.blocks.size(); b++) EXPECT_FALSE(stand_in.dispatches(b)) << sh.name;
  }
}

// Random functions of jumps, branches, calls, filler and pads: after
// relaxation every instruction is still there in order, every jump reaches
// the instruction it reached before, every loop head after a pad starts on
// a 64-byte boundary, and (without pads) no long jump could be short.
// The log is put in order run by run: patches logged in any order, with
// some positions patched more than once, relax to the code that patches
// logged in order, each position once with its last target, give.
TEST(Relaxation, TheLogsOrderDoesNotMatter) {
  for (uint32_t seed = 1; seed <= 20; seed++) {
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    std::vector<uint64_t> fields;
    std::vector<std::vector<uint8_t>> relaxed;
    std::vector<uint64_t> order;
    for (int pass = 0; pass < 2; pass++) {
      function_code f(16);
      std::mt19937 same(seed);  // both passes emit the same code
      auto roll = [&](uint32_t n) { return uint32_t(same() % n); };
      fields.clear();
      std::vector<uint64_t> targets;
      // Short logs and long ones, which are put in order apart.
      for (uint32_t k = 0; k < 3 * seed; k++) {
        f.fill(1 + roll(40));
        fields.push_back(roll(2) ? f.a().jmp() : f.a().jcc(uint8_t(roll(16))));
      }
      f.fill(8);
      for (size_t k = 0; k < fields.size(); k++) targets.push_back(16 + roll(uint32_t(f.here() - 16)));
      if (pass == 0) {
        for (size_t k = 0; k < fields.size(); k++) f.a().patch(fields[k], targets[k]);
      } else {
        // Runs of ascending positions in a shuffled order, and wrong
        // targets patched first and put right later.
        order.resize(fields.size());
        for (size_t k = 0; k < order.size(); k++) order[k] = k;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t k = 0; k < order.size(); k++) {
          if (below(4) == 0) f.a().patch(fields[order[k]], 16);
          if (below(3) != 0) f.a().patch(fields[order[k]], targets[order[k]]);
        }
        for (size_t k = 0; k < order.size(); k++)
          if (below(2) == 0) f.a().patch(fields[k], targets[k]);
        for (size_t k = 0; k < order.size(); k++) f.a().patch(fields[order[k]], targets[order[k]]);
      }
      f.relax();
      relaxed.push_back(f.code());
    }
    EXPECT_EQ(hex_of(relaxed[1]), hex_of(relaxed[0])) << "seed " << seed;
  }
}

TEST(Relaxation, RandomCodeKeepsEveryTarget) {
  const std::string objdump = objdump_oracle::find_objdump();
  ASSERT_FALSE(objdump.empty());
  auto target_of = [](const std::string& text) {
    const size_t space = text.rfind(' ');
    return std::strtoull(text.c_str() + space + 1, nullptr, 16);
  };
  auto mnemonic = [](const std::string& text) { return text.substr(0, text.find(' ')); };
  auto is_nop = [](const std::string& text) { return text.find("nop") != std::string::npos || text == "xchg %ax,%ax"; };
  auto jumps = [&](const std::string& text) {
    const std::string m = mnemonic(text);
    return m == "call" || m[0] == 'j';
  };

  for (uint32_t seed = 1; seed <= 60; seed++) {
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    const bool with_pads = seed % 2 == 0;
    function_code f(16 * (1 + below(3)));
    const uint64_t first = f.s.start;

    // Units: each a run of filler, a jump, a call out, or a pad.
    const uint32_t units = 20 + below(60);
    std::vector<uint64_t> starts;     // per unit
    std::vector<uint64_t> landings;   // the jumpable starts (not pads)
    std::vector<std::pair<uint64_t, uint32_t>> pending;  // rel32, target unit
    std::vector<uint64_t> pads;
    for (uint32_t u = 0; u < units; u++) {
      starts.push_back(f.here());
      const uint32_t roll = below(100);
      if (with_pads && roll < 6 && (pads.empty() || pads.back() + 63 != f.here())) {
        pads.push_back(f.here());
        f.s.pad_head();
        continue;
      }
      landings.push_back(f.here());
      if (roll < 45) {
        for (uint32_t k = 1 + below(12); k > 0; k--) {
          switch (below(4)) {
            case 0: f.a().byte(filler); break;
            case 1: f.a().byte(0x31), f.a().byte(0xC0); break;
            case 2: f.a().mov_imm(amd64::rax, 1 + below(1000)); break;
            default: f.a().mov_imm(amd64::rbx, int64_t(0x123456789) + below(1000)); break;
          }
        }
      } else if (roll < 90) {
        const uint64_t at = roll < 65 ? f.a().jmp() : f.a().jcc(uint8_t(below(16)));
        const uint32_t target = below(4) ? uint32_t(std::clamp<int64_t>(int64_t(u) + int64_t(below(41)) - 20, 0, units))
                                         : below(units + 1);
        if (below(8) == 0) f.a().patch(at, first + below(uint32_t(f.here() - first)));  // re-targeted later
        pending.push_back({at, target});
      } else if (roll < 95) {
        f.a().patch(f.a().call(), below(uint32_t(first)));
      } else {
        f.jmp_to(below(uint32_t(first)));
      }
    }
    landings.push_back(f.here());
    f.a().byte(0xC3);  // ret: the unit that ends the function
    for (auto [at, unit] : pending) {
      uint64_t to = unit < units ? starts[unit] : landings.back();
      // A pad is never a target: its loop head is.
      while (std::find(pads.begin(), pads.end(), to) != pads.end()) to += 63;
      f.a().patch(at, to);
    }
    f.s.labels = landings;

    const std::vector<uint8_t> selected = f.t.text.bytes;
    f.relax();
    const std::map<uint64_t, std::string> old_listing = objdump_oracle::disassemble(objdump, selected);
    const std::map<uint64_t, std::string> new_listing = objdump_oracle::disassemble(objdump, f.t.text.bytes);
    std::vector<std::pair<uint64_t, std::string>> before, after;
    std::map<uint64_t, size_t> index_of;  // old start → its index
    for (const auto& [at, text] : old_listing)
      if (at >= first && !is_nop(text)) index_of[at] = before.size(), before.push_back({at, text});
    for (const auto& [at, text] : new_listing)
      if (at >= first && !is_nop(text)) after.push_back({at, text});
    ASSERT_EQ(before.size(), after.size()) << "seed " << seed;

    for (size_t i = 0; i < before.size(); i++) {
      const auto& [old_at, old_text] = before[i];
      const auto& [new_at, new_text] = after[i];
      if (!jumps(old_text)) {
        EXPECT_EQ(new_text, old_text) << "seed " << seed;
        continue;
      }
      ASSERT_EQ(mnemonic(new_text), mnemonic(old_text)) << "seed " << seed << " at " << old_at;
      const uint64_t old_target = target_of(old_text), new_target = target_of(new_text);
      if (old_target < first) {
        EXPECT_EQ(new_target, old_target) << "seed " << seed << ": " << old_text;
      } else {
        ASSERT_TRUE(index_of.count(old_target)) << "seed " << seed << ": " << old_text;
        EXPECT_EQ(new_target, after[index_of[old_target]].first) << "seed " << seed << ": " << old_text;
      }
      // Without pads a long jump is long because its short form would not
      // reach.
      const uint8_t opcode = f.t.text.bytes[new_at];
      const bool long_jump = opcode == 0xE9 || (opcode == 0x0F && mnemonic(new_text)[0] == 'j');
      if (!with_pads && long_jump && new_target >= first) {
        const uint64_t size = opcode == 0xE9 ? 5 : 6;
        const int64_t reach = new_target > new_at ? int64_t(new_target - new_at - size) : int64_t(new_target) - int64_t(new_at + 2);
        EXPECT_FALSE(amd64::fits_byte(reach)) << "seed " << seed << ": " << new_text << " at " << new_at;
      }
    }
    for (uint64_t pad : pads) {
      ASSERT_TRUE(index_of.count(pad + 63)) << "seed " << seed;
      EXPECT_EQ(after[index_of[pad + 63]].first % 64, 0u) << "seed " << seed << ": pad at " << pad;
    }
    for (size_t k = 0; k < landings.size(); k++)
      EXPECT_EQ(f.s.labels[k], after[index_of[landings[k]]].first) << "seed " << seed;
  }
}

}  // namespace
