// Instruction dispatch and operand access: the bytes and the disassembly of
// each form, the trap sites and call fixups left behind, and the problem of
// an operation whose selector is not built.
#include "native/native/select.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "bench.h"
#include "native/native/placing.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

TEST(Selection, OperationsEncodedHere) {
  const form_case cases[] = {
      {"current into rbx", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::current, {}, vt::word);
         t.place(v, loc::in_gpr(amd64::rbx));
         select_def(t, s, v);
       }, "65 48 8B 1C 25 18 00 00 00", "mov %gs:0x18,%rbx"},
      {"current into a slot", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::current, {}, vt::word);
         t.in_slot(v, 2);
         select_def(t, s, v);
       }, "65 48 8B 04 25 18 00 00 00 48 89 45 E0", "mov %gs:0x18,%rax; mov %rax,-0x20(%rbp)"},
      {"current on Windows", false, [](stand& t, native::selector& s) {
         t.build.windows = true;
         uint32_t v = t.bl.value(op::current, {}, vt::word);
         t.place(v, loc::in_gpr(amd64::r12));
         select_def(t, s, v);
       }, "48 8B 0C 25 60 20 40 00 65 48 8B 09 4C 8B 61 18",
       "mov 0x402060,%rcx; mov %gs:(%rcx),%rcx; mov 0x18(%rcx),%r12"},
      {"cpu into rsi", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::cpu, {}, vt::word);
         t.place(v, loc::in_gpr(amd64::rsi));
         select_def(t, s, v);
       }, "48 8B 34 25 50 20 40 00", "mov 0x402050,%rsi"},
      {"cpu into xmm7", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::cpu, {}, vt::word);
         t.place(v, loc::in_xmm(7));
         select_def(t, s, v);
       }, "48 8B 04 25 50 20 40 00 66 48 0F 6E F8", "mov 0x402050,%rax; movq %rax,%xmm7"},
  };
  check_forms(cases);
}

TEST(Selection, UnsupportedOperationsTrapUnconditionally) {
  for (op o : {op::ready, op::reach, op::same}) {
    stand t;
    uint32_t a = t.bl.word(1), b = t.bl.word(2);
    uint32_t operands[2] = {a, b};
    uint32_t i = t.bl.effect(o, o == op::ready ? std::span<const uint32_t>() : std::span<const uint32_t>(operands));
    t.body().insts[i].at = (uint64_t(1) << 32) | 77;
    t.body().set_site(i, 4);
    native::selector s = t.make();
    t.text.byte(0x90);
    t.select(s, i);
    EXPECT_EQ(hex_of(t.text.bytes), "90 E9 00 00 00 00");
    ASSERT_EQ(s.traps.size(), 1u);
    EXPECT_EQ(s.traps[0].patch, 2u);
    EXPECT_EQ(s.traps[0].code, 3u);
    EXPECT_EQ(s.traps[0].at, (uint64_t(1) << 32) | 77);
    EXPECT_EQ(s.traps[0].site, 4u);
    EXPECT_EQ(s.traps[0].index, i);
  }
}

TEST(Selection, RemadeAndEmptyOperationsEmitNothing) {
  stand t;
  uint32_t c = t.bl.cell_address(0);
  std::vector<uint32_t> insts;
  insts.push_back(inst_of(t, t.bl.word(5)));
  insts.push_back(inst_of(t, t.bl.real(0x3FF0000000000000)));
  insts.push_back(inst_of(t, c));
  insts.push_back(inst_of(t, t.bl.value(op::global, {}, vt::word, 0, 8)));
  insts.push_back(inst_of(t, t.bl.value(op::datum, {}, vt::word, 1, 0)));
  insts.push_back(inst_of(t, t.bl.value(op::c_address, {}, vt::word, 1)));
  insts.push_back(inst_of(t, t.bl.value(op::callback, {}, vt::word, 1)));
  insts.push_back(inst_of(t, t.bl.value(op::frame, {}, vt::word)));
  insts.push_back(inst_of(t, t.bl.value(op::image, {}, vt::word)));
  uint32_t cell_operand[1] = {c};
  insts.push_back(t.bl.effect(op::forget, cell_operand, 0, 16));
  insts.push_back(t.bl.copy(c, c, 0));
  native::selector s = t.make();
  t.body().wide = true;
  for (uint32_t i : insts) t.select(s, i);
  EXPECT_TRUE(t.text.bytes.empty()) << hex_of(t.text.bytes);
  EXPECT_TRUE(s.traps.empty());
  EXPECT_TRUE(t.problems.empty());
}

// The twenty operations that placement treats as calls, and no others.
TEST(Selection, CallLikeOperationsAreTheTwenty) {
  const std::set<std::string_view> calls = {
      "allocate", "release",     "resize",       "call",         "call_trait",   "call_value", "call_c",
      "equal",    "syscall",     "catch",        "exit",         "abort",        "fault",      "format",
      "format_text", "format_value", "format_bytes", "format_owned", "start", "clone"};
  for (uint32_t o = 0; o < ir::op_count; o++) {
    std::string_view name = ir::op_rows::rows[o].name;
    EXPECT_EQ(native::calls(op(o)), calls.count(name) == 1) << name;
    bool ends = (ir::op_rows::rows[o].traits & ir::trait::ends) != 0;
    EXPECT_EQ(native::selection_of(op(o)).how == native::selection::ending, ends) << name;
  }
  EXPECT_EQ(native::selection_of(op::add).how, native::selection::binary);
  EXPECT_EQ(native::selection_of(op::fle).how, native::selection::binary);
  EXPECT_EQ(native::selection_of(op::neg).how, native::selection::unary);
  EXPECT_EQ(native::selection_of(op::wrap).how, native::selection::unary);
  EXPECT_EQ(native::selection_of(op::select).how, native::selection::conditional);
}

// Thread start: the three operands to the scratch words, their address in
// rdi, a call to the runtime's start_thread and the result from rax; a
// vzeroupper first exactly when the function is wide or uses upper halves,
// and outside wide code only when the feature word says AVX.
TEST(Selection, StartCallsTheRuntime) {
  for (int variant = 0; variant < 3; variant++) {
    stand t;
    uint32_t f = t.bl.word(0), env = t.bl.word(0), size = t.bl.word(0);
    uint32_t operands[3] = {f, env, size};
    uint32_t r = t.bl.value(op::start, operands, vt::word);
    t.place(f, loc::in_gpr(amd64::rdi));
    t.place(env, loc::remade_of(env));
    t.body().insts[inst_of(t, env)].imm = 4096;
    t.in_slot(size, 0);
    t.place(r, loc::in_gpr(amd64::rbx));
    native::selector s = t.make();
    if (variant == 1) t.body().wide = true;
    if (variant == 2) s.uses_upper = true;
    uint32_t i = inst_of(t, r);
    t.select(s, i);
    std::string expected = variant == 0 ? "" : variant == 1 ? "C5 F8 77 " : "F6 04 25 50 20 40 00 10 74 03 C5 F8 77 ";
    expected += "48 89 7D A0 B8 00 10 00 00 48 89 45 A8 48 8B 45 F0 48 89 45 B0 48 8D 7D A0 E8 00 00 00 00 48 89 C3";
    EXPECT_EQ(hex_of(t.text.bytes), expected) << variant;
    if (variant == 2) {
      EXPECT_EQ(listing_of(t.text.bytes).substr(0, 50), "testb $0x10,0x402050; je 0xd; vzeroupper; mov %rdi");
    }
    if (variant == 0) {
      EXPECT_EQ(listing_of(t.text.bytes),
                "mov %rdi,-0x60(%rbp); mov $0x1000,%eax; mov %rax,-0x58(%rbp); mov -0x10(%rbp),%rax; "
                "mov %rax,-0x50(%rbp); lea -0x60(%rbp),%rdi; call 0x1e; mov %rax,%rbx");
    }
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls.at[0], t.text.length() - 7);
    EXPECT_EQ(t.calls.target[0], 100u + native::helper_index(native::helper::start_thread));
  }
}

// An operation whose selector is not built leaves one problem naming it and
// no bytes, however often it comes; a block ending is never selected here.
TEST(Selection, UnbuiltSelectorsAreProblemsNotCode) {
  stand t;
  // A block ending reaches emit only by mistake: a problem, once, and no code.
  uint32_t v = t.bl.value(op::lanes, {}, vt::v128, 0xFF, 9 | 16 << 8);
  uint32_t returned[1] = {v};
  uint32_t ending = t.bl.ret(returned);
  native::selector s = t.make();
  t.select(s, ending);
  t.select(s, ending);
  EXPECT_TRUE(t.text.bytes.empty()) << hex_of(t.text.bytes);
  ASSERT_EQ(t.problems.size(), 1u);
  EXPECT_EQ(t.problems[0], "Native code cannot be selected yet for the operation `ret` (block ending).");
}

}  // namespace

namespace {

// A body placed by register placement and selected instruction by
// instruction with its gap moves: the thread start is a call, so the words
// live across it leave the argument registers; the running thread and the
// feature word land where placement put them.
TEST(Selection, PlacedBodyWithItsGapMoves) {
  ir::scratch_scope scope;
  const vt params[] = {vt::word, vt::word, vt::word, vt::word};
  ir::builder bl(params);
  ir::code& c = bl.code;
  uint32_t p[4];
  for (int k = 0; k < 4; k++) p[k] = c.blocks[0].params[k];
  uint32_t self = bl.value(op::current, {}, vt::word);
  uint32_t started_with[3] = {p[0], p[1], self};
  uint32_t thread = bl.value(op::start, started_with, vt::word);
  uint32_t features = bl.value(op::cpu, {}, vt::word);
  uint32_t sum = bl.binary(op::add, p[2], p[3]);
  uint32_t returned[4] = {thread, features, sum, self};
  bl.ret(returned);
  for (uint32_t v : returned) c.results.push_back(c.type_of(v));
  native::placing placed = native::place_values(c, {});
  native::placed_view view = native::view_of(placed);
  stand t;
  native::selector s(t.build, c, view);
  s.scratch_at = 0x40;
  for (uint32_t i = c.blocks[0].first; i != 0; i = c.insts[i].next) {
    s.parallel(placed.gap_moves.of(placed.slots[i]));
    const ir::inst& in = c.insts[i];
    if (in.kind == op::ret || placed.folded[i]) continue;
    s.emit(i, in);
  }
  EXPECT_TRUE(t.problems.empty()) << t.problems[0];
  std::string listing = listing_of(t.text.bytes);
  EXPECT_EQ(listing.find("(bad)"), std::string::npos) << listing;
  auto named = [](loc l) {
    return l.kind == native::place::gpr ? "%" + std::string(native::general_names[l.number])
                                        : std::string("<not a register>");
  };
  loc self_at = placed.located(self, placed.def_at[self]);
  loc features_at = placed.located(features, placed.def_at[features]);
  EXPECT_NE(listing.find("mov %gs:0x18," + named(self_at)), std::string::npos) << listing;
  EXPECT_NE(listing.find("mov 0x402050," + named(features_at)), std::string::npos) << listing;
  EXPECT_NE(listing.find("lea -0x40(%rbp),%rdi; call"), std::string::npos) << listing;
  // The words read after the call are not in registers the call destroys.
  uint32_t after_call = placed.slots[c.origins[features].from] * 4 + 1;
  for (uint32_t v : {p[2], p[3], self}) {
    loc l = placed.located(v, after_call);
    EXPECT_TRUE(l.kind != native::place::gpr || native::kept_across_calls(l.number)) << v;
  }
}

// The view answers a value's place at an instruction's use and at its
// definition as the placement does: a value of one piece from its piece,
// one a call splits through the placement at the position.
TEST(Selection, ViewPlacesValuesAsThePlacementDoes) {
  ir::scratch_scope scope;
  const std::vector<vt> params(7, vt::word);
  ir::builder bl(params);
  ir::code& c = bl.code;
  // Seven words live across a call split some of them at it.
  bl.value(op::call, {}, vt::word);
  uint32_t sum = c.blocks[0].params[0];
  for (uint32_t k = 1; k < 7; k++) sum = bl.binary(op::add, sum, c.blocks[0].params[k]);
  const uint32_t returned[1] = {sum};
  bl.ret(returned);
  c.results.push_back(c.type_of(sum));
  native::placing placed = native::place_values(c, {});
  native::placed_view view = native::view_of(placed);
  uint32_t split = 0, whole = 0;
  for (uint32_t v = 1; v < placed.value_count(); v++) {
    (placed.split_up(v) ? split : whole)++;
    EXPECT_EQ(view.at_definition(v), placed.located(v, placed.def_at[v])) << "v" << v;
    for (uint32_t i = c.blocks[0].first; i != 0; i = c.insts[i].next)
      EXPECT_EQ(view.used_at(v, i), placed.located(v, placed.slots[i] * 4 + 1)) << "v" << v << " at " << i;
  }
  EXPECT_GT(split, 0u);
  EXPECT_GT(whole, 0u);
}

// A block that ends in a branch on its own quotient by a constant tests the
// dividend against the divisor, one on a compare tests the compare's
// operands, and one on any other word tests the word: each picked from the
// placed body by the block's ending.
TEST(Selection, PlacedBranchesTestWhatTheirConditionComesFrom) {
  struct {
    const char* name;
    op kind;
    bool constant;  // the right operand is the constant 7, else the second parameter
    const char* form;
  } cases[] = {
      {"a quotient by a constant", op::divu, true, "cmp $0x7,"},
      {"a compare", op::ltu, false, "cmp %"},
      {"a quotient by a word", op::divu, false, "test %"},
      {"a sum", op::add, true, "test %"},
  };
  for (const auto& k : cases) {
    ir::scratch_scope scope;
    const vt params[] = {vt::word, vt::word};
    ir::builder bl(params);
    ir::code& c = bl.code;
    const uint32_t x = c.blocks[0].params[0];
    const uint32_t y = k.constant ? bl.word(7) : c.blocks[0].params[1];
    const uint32_t condition = bl.binary(k.kind, x, y);
    const uint32_t yes = bl.new_block(), no = bl.new_block();
    const uint32_t branch = bl.branch(condition, yes, no);
    for (uint32_t b : {yes, no}) {
      bl.switch_to(b);
      const uint32_t returned[1] = {x};
      bl.ret(returned);
    }
    c.results.push_back(vt::word);
    native::placing placed = native::place_values(c, {});
    native::placed_view view = native::view_of(placed);
    stand t;
    native::selector s(t.build, c, view);
    s.ending(yes, c.insts[branch], branch);
    const std::string listing = listing_of(t.text.bytes);
    EXPECT_EQ(listing.rfind(k.form, 0), 0u) << k.name << ": " << listing;
    ASSERT_EQ(s.jumps.size(), 1u) << k.name;
    EXPECT_EQ(s.jumps.target[0], no) << k.name;
  }
}

}  // namespace
