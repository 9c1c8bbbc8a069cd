// Calls into C by the System V convention, read back through objdump: the
// call area, the eightbytes of each argument on their way to registers and
// stack words, the call noted in the thread's state, the null test of the
// address, and results widened or stored where the program wants them.
#include <gtest/gtest.h>

#include "../../compiler/bytecode_fixture.h"
#include "bench.h"
#include "native/native/abi.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using compiler::lk;
using ir::op;
using ir::vt;
using native::loc;

constexpr uint64_t text_base = 0x407000;

// The layouts C signatures are made of.
struct c_program : test_program::lowered {
  uint32_t f32 = 0, i8 = 0, u16 = 0, boolean = 0, s12 = 0, s16 = 0, s40 = 0, pair = 0, i32 = 0;

  uint32_t scalar(lk kind, uint64_t size) {
    compiler::layout l;
    l.kind = kind;
    l.size = l.align = l.frame = size;
    return add_layout(l);
  }
  // A record of the fields at the offsets given.
  uint32_t record(std::vector<std::pair<uint32_t, uint64_t>> fields, uint64_t size) {
    compiler::layout l;
    l.kind = lk::record;
    l.fields = uint32_t(p.fields.size());
    l.count = uint32_t(fields.size());
    l.size = size;
    l.align = 8;
    l.frame = 8;
    for (auto [layout, offset] : fields) p.fields.push_back({0, layout, 0, offset, 0, false});
    return add_layout(l);
  }

  c_program() {
    f32 = scalar(lk::floating, 4);
    i8 = scalar(lk::signed_, 1);
    u16 = scalar(lk::unsigned_, 2);
    boolean = scalar(lk::boolean, 1);
    i32 = scalar(lk::signed_, 4);
    const uint32_t f64 = scalar(lk::floating, 8);
    s12 = record({{word, 0}, {i32, 8}}, 16);
    p.layouts[s12].size = 12;
    s16 = record({{word, 0}, {f64, 8}}, 16);
    s40 = record({{word, 0}, {word, 8}, {word, 16}, {word, 24}, {word, 32}}, 40);
    compiler::layout f;
    f.kind = lk::function;
    f.size = 16;
    f.align = 8;
    pair = add_layout(f);
  }
};

struct c_stand {
  c_program program;
  stand t;
  uint32_t address = 0;

  c_stand() {
    t.build.program = &program.p;
    t.build.text_base = text_base;
    // The C function through its offset-table word (linked function 1, slot 3).
    address = t.bl.value(op::c_address, {}, vt::word, 1);
    t.place(address, loc::remade_of(address));
  }
  // A call_c of the signature with these operands after the address; its
  // one result, when there is one, lands in rbx.
  uint32_t call(std::vector<uint32_t> params, uint32_t result, std::vector<uint32_t> operands, bool value) {
    const uint32_t signature = program.signature(std::move(params), result);
    operands.insert(operands.begin(), address);
    if (!value) return t.bl.effect(op::call_c, operands, signature);
    const uint32_t r = t.bl.value(op::call_c, operands, vt::word, signature);
    t.place(r, loc::in_gpr(amd64::rbx));
    return inst_of(t, r);
  }
  uint32_t word_in(amd64::reg r) {
    const uint32_t v = t.bl.value(op::load, {}, vt::word);
    t.place(v, loc::in_gpr(r));
    return v;
  }
  std::string selected(uint32_t i, native::selector& s) {
    t.select(s, i);
    return listing_of(t.text.bytes);
  }
};

// The address's load from its offset-table word into the call area.
const std::string address_moved = "mov 0x402818,%rcx; mov %rcx,(%rsp); ";
// The test of the address and the call noted in the state, up to the
// immediate of the return address.
std::string noted(const std::string& trap) {
  return "mov (%rsp),%r11; test %r11,%r11; je " + trap + "; mov %rbp,%gs:0x40; movabs $";
}

TEST(CCalls, NoParametersTakeAnAreaOf16AndZeroVectors) {
  c_stand c;
  native::selector s = c.t.make();
  const uint32_t i = c.call({}, c.program.empty, {}, false);
  const std::string listing = c.selected(i, s);
  // The trap's je is left for the stub; the return address is the byte
  // after call r11, at 0x41.
  EXPECT_EQ(listing, "sub $0x10,%rsp; " + address_moved + noted("0x1d") +
                         "0x407041,%rax; mov %rax,%gs:0x48; mov $0x0,%eax; call *%r11; movq $0x0,%gs:0x40; "
                         "add $0x10,%rsp");
  ASSERT_EQ(s.addresses.size(), 1u);
  EXPECT_EQ(c.t.text.bytes[s.addresses[0] - 1], 0xB8);
  // A null address reaches the trap stub before the state is written.
  ASSERT_EQ(s.traps.size(), 1u);
  EXPECT_EQ(s.traps[0].code, native::halt_null_reference);
  EXPECT_LT(s.traps[0].patch, s.addresses[0]);
}

TEST(CCalls, ArgumentForms) {
  struct row {
    const char* name;
    std::function<uint32_t(c_stand&)> make;
    const char* listing;
  };
  const row rows[] = {
      {"a 4-byte float is narrowed through xmm15 and comes back widened",
       [](c_stand& c) {
         const uint32_t x = c.t.bl.value(op::load, {}, vt::real);
         c.t.place(x, loc::in_xmm(5));
         return c.call({c.program.f32}, c.program.f32, {x}, true);
       },
       "sub $0x10,%rsp; mov 0x402818,%rcx; mov %rcx,(%rsp); movsd %xmm5,0x8(%rsp); "
       "mov 0x8(%rsp),%rax; movq %rax,%xmm15; cvtsd2ss %xmm15,%xmm15; movq %xmm15,%rax; movq %rax,%xmm0; "
       "mov (%rsp),%r11; test %r11,%r11; je 0x3c; mov %rbp,%gs:0x40; movabs $0x407060,%rax; mov %rax,%gs:0x48; "
       "mov $0x1,%eax; call *%r11; movq $0x0,%gs:0x40; add $0x10,%rsp; movq %xmm0,%rax; movq %rax,%xmm0; "
       "cvtss2sd %xmm0,%xmm0; movq %xmm0,%rax; mov %rax,%rbx"},
      {"a 12-byte record: 8 bytes into rdi, then 4 through r11d into rsi",
       [](c_stand& c) { return c.call({c.program.s12}, c.program.empty, {c.word_in(amd64::r12)}, false); },
       "sub $0x10,%rsp; mov 0x402818,%rcx; mov %rcx,(%rsp); mov %r12,0x8(%rsp); "
       "mov 0x8(%rsp),%r10; mov (%r10),%rax; mov %rax,%rdi; "
       "mov 0x8(%rsp),%r10; mov $0x0,%eax; mov 0x8(%r10),%r11d; or %r11,%rax; mov %rax,%rsi; "
       "mov (%rsp),%r11; test %r11,%r11; je 0x41; mov %rbp,%gs:0x40; movabs $0x407065,%rax; "
       "mov %rax,%gs:0x48; mov $0x0,%eax; call *%r11; movq $0x0,%gs:0x40; add $0x10,%rsp"},
      {"a 40-byte record: five stack words below its operands",
       [](c_stand& c) { return c.call({c.program.s40}, c.program.empty, {c.word_in(amd64::r12)}, false); },
       "sub $0x40,%rsp; mov 0x402818,%rcx; mov %rcx,0x28(%rsp); mov %r12,0x30(%rsp); "
       "mov 0x30(%rsp),%r10; mov (%r10),%rax; mov %rax,(%rsp); "
       "mov 0x30(%rsp),%r10; mov 0x8(%r10),%rax; mov %rax,0x8(%rsp); "
       "mov 0x30(%rsp),%r10; mov 0x10(%r10),%rax; mov %rax,0x10(%rsp); "
       "mov 0x30(%rsp),%r10; mov 0x18(%r10),%rax; mov %rax,0x18(%rsp); "
       "mov 0x30(%rsp),%r10; mov 0x20(%r10),%rax; mov %rax,0x20(%rsp); "
       "mov 0x28(%rsp),%r11; test %r11,%r11; je 0x68; mov %rbp,%gs:0x40; movabs $0x40708c,%rax; "
       "mov %rax,%gs:0x48; mov $0x0,%eax; call *%r11; movq $0x0,%gs:0x40; add $0x40,%rsp"},
      {"a 40-byte result: rdi is the last operand, and nothing is stored after",
       [](c_stand& c) { return c.call({}, c.program.s40, {c.word_in(amd64::r12)}, false); },
       "sub $0x10,%rsp; mov 0x402818,%rcx; mov %rcx,(%rsp); mov %r12,0x8(%rsp); "
       "mov (%rsp),%r11; test %r11,%r11; je 0x22; mov %rbp,%gs:0x40; movabs $0x40704b,%rax; mov %rax,%gs:0x48; "
       "mov 0x8(%rsp),%rdi; mov $0x0,%eax; call *%r11; movq $0x0,%gs:0x40; add $0x10,%rsp"},
      {"a 16-byte result in rax and xmm0 is stored through the last operand",
       [](c_stand& c) { return c.call({}, c.program.s16, {c.word_in(amd64::r12)}, false); },
       "sub $0x10,%rsp; mov 0x402818,%rcx; mov %rcx,(%rsp); mov %r12,0x8(%rsp); "
       "mov (%rsp),%r11; test %r11,%r11; je 0x22; mov %rbp,%gs:0x40; movabs $0x407046,%rax; mov %rax,%gs:0x48; "
       "mov $0x0,%eax; call *%r11; movq $0x0,%gs:0x40; mov 0x8(%rsp),%r10; mov %rax,(%r10); "
       "movq %xmm0,%r11; mov %r11,0x8(%r10); add $0x10,%rsp"},
  };
  for (const row& r : rows) {
    c_stand c;
    native::selector s = c.t.make();
    const uint32_t i = r.make(c);
    EXPECT_EQ(c.selected(i, s), r.listing) << r.name;
    EXPECT_TRUE(c.t.problems.empty() && s.at_declaration.empty()) << r.name;
    // The noted return address is the byte after call r11 (41 FF D3).
    const std::vector<uint8_t>& code = c.t.text.bytes;
    ASSERT_EQ(s.addresses.size(), 1u) << r.name;
    uint64_t after = s.addresses[0];
    while (after + 3 <= code.size() && !(code[after] == 0x41 && code[after + 1] == 0xFF && code[after + 2] == 0xD3))
      after++;
    uint64_t noted = 0;
    for (int k = 7; k >= 0; k--) noted = noted << 8 | code[s.addresses[0] + k];
    EXPECT_EQ(noted, text_base + after + 3) << r.name;
  }
}

// Past the registers: seven integers put the seventh on the stack, and a
// record of two that no longer fits goes there while a later word still
// takes the last register.
TEST(CCalls, StackedArgumentsAndTheRegistersLeft) {
  c_stand c;
  native::selector s = c.t.make();
  const uint32_t pair = c.program.record({{c.program.word, 0}, {c.program.word, 8}}, 16);
  std::vector<uint32_t> params(5, c.program.word), operands;
  params.push_back(pair);
  params.push_back(c.program.word);
  for (uint32_t k = 0; k < 7; k++) operands.push_back(c.word_in(amd64::reg(amd64::rbx + (k % 2 ? 9 : 0))));
  const std::string listing = c.selected(c.call(params, c.program.empty, operands, false), s);
  // Words 0-1 are the record's; its address is operand 6, at 8 * (2 + 6).
  EXPECT_NE(listing.find("mov 0x40(%rsp),%r10; mov (%r10),%rax; mov %rax,(%rsp); mov 0x40(%rsp),%r10; "
                         "mov 0x8(%r10),%rax; mov %rax,0x8(%rsp); "),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("mov 0x48(%rsp),%rax; mov %rax,%r9; "), std::string::npos) << listing;
}

// The frame's address, remade as rsp, is taken from above the call area.
TEST(CCalls, TheFramesAddressAsAnArgument) {
  c_stand c;
  native::selector s = c.t.make();
  const uint32_t frame = c.t.bl.value(op::frame, {}, vt::word);
  c.t.place(frame, loc::remade_of(frame));
  const std::string listing = c.selected(c.call({c.program.word}, c.program.empty, {frame}, false), s);
  EXPECT_EQ(listing.rfind("sub $0x10,%rsp; mov 0x402818,%rcx; mov %rcx,(%rsp); lea 0x10(%rsp),%rcx; "
                          "mov %rcx,0x8(%rsp); mov 0x8(%rsp),%rax; mov %rax,%rdi; ",
                          0),
            0u)
      << listing;
}

TEST(CCalls, NarrowResultsAreWidened) {
  struct row {
    uint32_t c_program::*layout;
    const char* widening;
  };
  const row rows[] = {{&c_program::u16, "movzwl %ax,%eax"},
                      {&c_program::i8, "movsbq %al,%rax"},
                      {&c_program::boolean, "movzbl %al,%eax"},
                      {&c_program::i32, "movslq %eax,%rax"}};
  for (const row& r : rows) {
    c_stand c;
    native::selector s = c.t.make();
    const std::string listing = c.selected(c.call({}, c.program.*r.layout, {}, true), s);
    const std::string tail = std::string("add $0x10,%rsp; ") + r.widening + "; mov %rax,%rbx";
    ASSERT_GE(listing.size(), tail.size());
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
  }
}

// A trait reference or function value has no C form: a problem at the
// function's declaration, once, and no code.
TEST(CCalls, TwoWordValuesAreAProblemAtTheDeclaration) {
  c_stand c;
  native::selector s = c.t.make();
  const uint32_t a = c.word_in(amd64::r12), b = c.word_in(amd64::r13);
  const uint32_t first = c.call({c.program.pair}, c.program.empty, {a, b}, false);
  const uint32_t second = c.call({}, c.program.pair, {}, false);
  c.t.select(s, first);
  c.t.select(s, second);
  EXPECT_TRUE(c.t.text.bytes.empty()) << hex_of(c.t.text.bytes);
  ASSERT_EQ(s.at_declaration.size(), 1u);
  EXPECT_EQ(s.at_declaration[0],
            "This function calls C with a trait reference or a function value as an argument or result, which no "
            "C convention carries.");
}

}  // namespace
