// Calls by the own convention: argument words in registers and on the
// stack, the destination of an aggregate result, calls through function
// values and trait references with their range checks, and tail calls.
#include <gtest/gtest.h>

#include "../../compiler/bytecode_fixture.h"
#include "bench.h"
#include "native/native/placing.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

// A program whose function 0 takes `words` words and returns a word, and
// whose function 1 takes one word and returns a 24-byte record.
struct calling : test_program::lowered {
  uint32_t wide = 0, words = 0, by_record = 0, aggregate = 0;

  explicit calling(uint32_t n = 7) {
    compiler::layout r;
    r.kind = compiler::lk::record;
    r.size = r.frame = 24;
    r.align = 8;
    aggregate = add_layout(r);
    words = signature(std::vector<uint32_t>(n, word), word);
    by_record = signature({word}, aggregate);
    for (uint32_t s : {words, by_record}) {
      compiler::function f;
      f.signature = s;
      f.lowered = true;
      p.functions.push_back(std::move(f));
    }
  }
};

struct call_stand {
  calling program;
  stand t;
  std::vector<uint32_t> args;

  explicit call_stand(uint32_t n = 7) : program(n) {
    t.build.program = &program.p;
    t.build.function_table = 0x400800;
    t.build.vtable_table = 0x400900;
    t.build.function_count = 2;
    t.build.vtable_count = 3;
  }
  // n word arguments in rdi, rsi, r8, ... as placement left them, the rest
  // remade constants.
  void arguments(uint32_t n) {
    for (uint32_t k = 0; k < n; k++) {
      const uint32_t v = t.bl.word(10 + k);
      t.place(v, loc::remade_of(v));
      args.push_back(v);
    }
  }
};

TEST(OwnCalls, StackWordsFromTheSeventh) {
  for (uint32_t n : {6u, 7u}) {
    call_stand c(n);
    c.arguments(n);
    const uint32_t r = c.t.bl.value(op::call, c.args, vt::word, 0);
    native::selector s = c.t.make();
    const uint32_t i = inst_of(c.t, r);
    EXPECT_EQ(s.stacked_words(i), n - 6) << n;
    c.t.select(s, i);
    const std::string listing = listing_of(c.t.text.bytes);
    EXPECT_EQ(listing.find("(%rsp)") != std::string::npos, n == 7) << listing;
    ASSERT_EQ(c.t.calls.size(), 1u);
    EXPECT_EQ(c.t.calls.target[0], 0u);
  }
}

TEST(OwnCalls, Forms) {
  const form_case cases[] = {
      {"a closure's one argument in rdi, its environment in rsi", false,
       [](stand& t, native::selector& s) {
         const uint32_t fn = t.bl.value(op::load, {}, vt::word), env = t.bl.value(op::load, {}, vt::word),
                        x = t.bl.value(op::load, {}, vt::word);
         t.place(fn, loc::in_gpr(amd64::rbx));
         t.place(env, loc::in_gpr(amd64::r12));
         t.place(x, loc::in_gpr(amd64::r13));
         uint32_t operands[3] = {fn, env, x};
         const uint32_t r = t.bl.value(op::call_value, operands, vt::word, 0);
         t.place(r, loc::in_gpr(amd64::r14));
         t.select(s, inst_of(t, r));
       },
       "",
       "mov %rbx,%rax; sub $0x1,%rax; mov $0x2,%ecx; cmp %rcx,%rax; jae 0x15; mov 0x400800(,%rax,8),%rax; "
       "mov %rax,-0x50(%rbp); mov %r13,%rdi; mov %r12,%rsi; call *-0x50(%rbp); mov %rax,%r14"},
      {"a trait method through the vtable table", false,
       [](stand& t, native::selector& s) {
         const uint32_t data = t.bl.value(op::load, {}, vt::word), table = t.bl.value(op::load, {}, vt::word);
         t.place(data, loc::in_gpr(amd64::rbx));
         t.place(table, loc::in_gpr(amd64::r12));
         uint32_t operands[2] = {data, table};
         const uint32_t r = t.bl.value(op::call_trait, operands, vt::word, 0, 2);
         t.select(s, inst_of(t, r));
       },
       "",
       "mov %r12,%rax; mov $0x3,%ecx; cmp %rcx,%rax; jae 0x11; mov 0x400900(,%rax,8),%rax; mov 0x10(%rax),%rax; "
       "mov %rax,-0x50(%rbp); mov %rbx,%rdi; mov %r12,%rsi; call *-0x50(%rbp)"},
      {"an aggregate result's destination in rdx", false,
       [](stand& t, native::selector& s) {
         const uint32_t x = t.bl.value(op::load, {}, vt::word), to = t.bl.value(op::load, {}, vt::word);
         t.place(x, loc::in_gpr(amd64::rbx));
         t.place(to, loc::in_gpr(amd64::r12));
         uint32_t operands[2] = {x, to};
         const uint32_t i = t.bl.effect(op::call, operands, 1);
         t.select(s, i);
       },
       "", "mov %rbx,%rdi; mov %r12,%rdx; call 0xb"},
  };
  for (const form_case& c : cases) {
    call_stand cs;
    native::selector s = cs.t.make();
    c.run(cs.t, s);
    EXPECT_EQ(listing_of(cs.t.text.bytes), c.listing) << c.name;
  }
}

TEST(OwnCalls, ChecksOffLeaveOutTheRangeTest) {
  call_stand c;
  c.t.build.checks_off = true;
  const uint32_t fn = c.t.bl.value(op::load, {}, vt::word), env = c.t.bl.value(op::load, {}, vt::word);
  c.t.place(fn, loc::in_gpr(amd64::rbx));
  uint32_t operands[2] = {fn, env};
  const uint32_t i = c.t.bl.effect(op::call_value, operands, 0);
  native::selector s = c.t.make();
  c.t.select(s, i);
  EXPECT_EQ(listing_of(c.t.text.bytes), "mov %rbx,%rax; mov 0x4007f8(,%rax,8),%rax; mov %rax,-0x50(%rbp); "
                                        "call *-0x50(%rbp)");
  EXPECT_TRUE(s.traps.empty());
}

// A call followed by the function's own `ret` of its result leaves through
// the callee's return; anything else is an ordinary call.
TEST(OwnCalls, TailCalls) {
  struct row {
    const char* name;
    op kind;
    bool framed_argument;
    const char* listing;
    bool tail;
  };
  const row rows[] = {
      {"a known callee: the epilogue, then jmp", op::call, false,
       "mov %rbx,%rdi; mov -0x8(%rbp),%rbx; leave; jmp 0xd", true},
      {"through a function value: jmp rax", op::call_value, false,
       "mov %rbx,%rax; sub $0x1,%rax; mov $0x2,%ecx; cmp %rcx,%rax; jae 0x15; mov 0x400800(,%rax,8),%rax; "
       "mov %rax,-0x50(%rbp); mov %rbx,%rdi; mov %rbx,%rsi; mov -0x50(%rbp),%rax; mov -0x8(%rbp),%rbx; leave; jmp *%rax",
       true},
      {"an argument pointing into the frame stays a call", op::call, true, "mov %rbx,%rdi; call 0x8; mov %rax,%rbx",
       false},
  };
  for (const row& r : rows) {
    call_stand c;
    const uint32_t x = c.t.bl.value(op::load, {}, vt::word);
    c.t.place(x, loc::in_gpr(amd64::rbx));
    std::vector<uint32_t> operands = {x};
    if (r.kind == op::call_value) operands = {x, x, x};
    const uint32_t result = c.t.bl.value(r.kind, operands, vt::word, 0);
    c.t.place(result, loc::in_gpr(amd64::rbx));
    uint32_t returned[1] = {result};
    const uint32_t ret = c.t.bl.ret(returned);
    native::selector s = c.t.make();
    s.index = 1;
    s.tails = true;
    s.save_count = 1;
    s.saved[0] = amd64::rbx;
    s.framed.assign(c.t.body().origins.size(), 0);
    if (r.framed_argument) s.framed[x] = 1;
    const uint32_t i = inst_of(c.t, result);
    c.t.select(s, i);
    EXPECT_EQ(listing_of(c.t.text.bytes), r.listing) << r.name;
    EXPECT_EQ(s.tailed, r.tail ? ret : native::no_block) << r.name;
  }
}

// Only a call right before a return may become a jump: a body without one
// is not looked at for frame addresses at all.
TEST(OwnCalls, TailCallsAreLookedForRightBeforeReturns) {
  struct row {
    const char* name;
    op kind;
    bool between;  // an operation comes between the call and the return
    bool tail;
  };
  const row rows[] = {
      {"a known callee", op::call, false, true},
      {"through a function value", op::call_value, false, true},
      {"with an operation between", op::call, true, false},
      {"a call into C", op::call_c, false, false},
  };
  for (const row& r : rows) {
    call_stand c;
    const uint32_t x = c.t.bl.value(op::load, {}, vt::word);
    std::vector<uint32_t> operands = {x};
    if (r.kind == op::call_value) operands = {x, x, x};
    uint32_t result = c.t.bl.value(r.kind, operands, vt::word, 0);
    if (r.between) {
      const uint32_t sum[2] = {result, x};
      result = c.t.bl.value(op::add, sum, vt::word);
    }
    uint32_t returned[1] = {result};
    c.t.bl.ret(returned);
    EXPECT_EQ(c.t.make().has_tail_call(), r.tail) << r.name;
  }
  call_stand none;
  const uint32_t x = none.t.bl.value(op::load, {}, vt::word);
  uint32_t returned[1] = {x};
  none.t.bl.ret(returned);
  EXPECT_FALSE(none.t.make().has_tail_call());
}

// A function calling itself in tail position keeps its frame: with nothing
// but parameters to set up at entry, the arguments go straight to the
// parameters' places (here crossing over); otherwise to their argument
// registers, and the entry's copies and zeroing run again. Either way no
// register is restored and no call is left for the linker.
TEST(OwnCalls, TailCallsOfItselfStayInTheFrame) {
  struct row {
    const char* name;
    uint64_t entered;
    const char* listing;
  };
  const row rows[] = {
      {"straight to the parameters' places", 0x40, "mov %rbx,%rax; mov %r12,%rbx; mov %rax,%r12; jmp 0x40"},
      {"through the argument registers", 0, "mov %r12,%rdi; mov %rbx,%rsi; jmp 0x20"},
  };
  for (const row& r : rows) {
    call_stand c(2);
    const uint32_t x = c.t.body().add_param(0, vt::word), y = c.t.body().add_param(0, vt::word);
    uint32_t operands[2] = {y, x};
    const uint32_t result = c.t.bl.value(op::call, operands, vt::word, 0);
    uint32_t returned[1] = {result};
    const uint32_t ret = c.t.bl.ret(returned);
    c.t.place(x, loc::in_gpr(amd64::rbx));
    c.t.place(y, loc::in_gpr(amd64::r12));
    native::selector s = c.t.make();
    s.index = 0;
    s.tails = true;
    s.save_count = 2;
    s.saved[0] = amd64::rbx;
    s.saved[1] = amd64::r12;
    s.reentry = 0x20;
    s.entered = r.entered;
    s.framed.assign(c.t.body().origins.size(), 0);
    const uint32_t i = inst_of(c.t, result);
    c.t.select(s, i);
    EXPECT_EQ(listing_of(c.t.text.bytes), r.listing) << r.name;
    EXPECT_EQ(s.tailed, ret) << r.name;
    EXPECT_EQ(c.t.calls.size(), 0u) << r.name;
  }
}

// The runtime names the program's frame that called it in its reports, so a
// program function calls into the runtime even in tail position; the
// runtime's own functions may still jump to each other. Whether the caller
// is the runtime's is asked of the calling function, not of the call's
// position in the body.
TEST(OwnCalls, TailCallsIntoTheRuntimeStayCallsFromTheProgram) {
  for (const bool from_runtime : {false, true}) {
    call_stand c;
    const uint32_t x = c.t.bl.value(op::load, {}, vt::word);
    c.t.place(x, loc::in_gpr(amd64::rbx));
    uint32_t operands[1] = {x};
    const uint32_t result = c.t.bl.value(op::call, operands, vt::word, 0);
    c.t.place(result, loc::in_gpr(amd64::rbx));
    uint32_t returned[1] = {result};
    const uint32_t ret = c.t.bl.ret(returned);
    const uint32_t i = inst_of(c.t, result);
    ASSERT_NE(i, 1u);
    // Function 0 and the call's own position are the runtime's; function 1,
    // the caller, only when asked.
    std::vector<bool> runtime(i + 1, true);
    runtime[1] = from_runtime;
    c.t.build.runtime = &runtime;
    native::selector s = c.t.make();
    s.index = 1;
    s.tails = true;
    s.framed.assign(c.t.body().origins.size(), 0);
    c.t.select(s, i);
    EXPECT_EQ(s.tailed, from_runtime ? ret : native::no_block) << from_runtime;
    EXPECT_EQ(listing_of(c.t.text.bytes).find("call") == std::string::npos, from_runtime) << from_runtime;
  }
}

TEST(OwnCalls, TailCallReturningInMemoryPassesTheOwnDestination) {
  call_stand c;
  const uint32_t x = c.t.bl.value(op::load, {}, vt::word), to = c.t.bl.value(op::load, {}, vt::word);
  c.t.place(x, loc::in_gpr(amd64::rbx));
  c.t.place(to, loc::in_gpr(amd64::r12));
  uint32_t operands[2] = {x, to};
  const uint32_t i = c.t.bl.effect(op::call, operands, 1);
  uint32_t returned[1] = {to};
  const uint32_t ret = c.t.bl.ret(returned);
  native::selector s = c.t.make();
  s.tails = true;
  s.returned = 24;
  s.dst_at = 8;
  s.framed.assign(c.t.body().origins.size(), 0);
  c.t.select(s, i);
  EXPECT_EQ(listing_of(c.t.text.bytes), "mov %rbx,%rdi; mov -0x8(%rbp),%rdx; leave; jmp 0xd");
  EXPECT_EQ(s.tailed, ret);
  ASSERT_EQ(c.t.calls.size(), 1u);
  EXPECT_EQ(c.t.calls.target[0], 1u);
}

// An address into the frame that reaches a block parameter only on a back
// edge, after the block's reads were looked at: storing the parameter
// somewhere lets the address outlive the frame, so no call may become a
// jump; storing through it does not, and the parameter counts as framed.
TEST(OwnCalls, FrameAddressesRoundALoopAreFollowedBack) {
  for (const bool stored_away : {false, true}) {
    stand t;
    ir::code& c = t.body();
    const uint32_t head = c.add_block(), latch = c.add_block();
    const uint32_t q = c.add_param(head, vt::word);
    auto value = [&](uint32_t block, op kind, std::vector<uint32_t> args, uint32_t aux = 0, uint64_t imm = 0) {
      const vt word[1] = {vt::word};
      return c.insts[c.append(block, kind, args, word, aux, imm, 0)].result;
    };
    auto jump = [&](uint32_t block, uint32_t target, std::vector<uint32_t> args) {
      const uint32_t j = c.append(block, op::jump, {}, {}, 0, 0, 0);
      c.insts[j].aux = c.add_edge(j, target);
      for (uint32_t a : args) c.edges[c.insts[j].aux].args.append(a);
    };
    const uint32_t framed = value(0, op::cell, {});
    const uint32_t zero = value(0, op::iconst, {}, 0, 0);
    jump(0, head, {zero});
    const uint32_t stored[2] = {stored_away ? zero : q, stored_away ? q : zero};
    c.append(head, op::store, stored, {}, uint32_t(ir::access::i64), 0, 0);
    jump(head, latch, {});
    const uint32_t next = value(latch, op::add, {framed, value(latch, op::iconst, {}, 0, 8)});
    jump(latch, head, {next});
    t.place(framed, loc::remade_of(framed));
    native::selector s = t.make();
    s.cells.assign(1, 16);
    EXPECT_EQ(s.frame_held(), !stored_away) << stored_away;
    if (!stored_away) {
      EXPECT_TRUE(s.framed[next]);
      EXPECT_TRUE(s.framed[q]);
      EXPECT_FALSE(s.framed[zero]);
    }
  }
}

}  // namespace
