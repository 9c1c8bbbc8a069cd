// The process entry of a Linux executable and the entries of vtable
// methods, read back through objdump.
#include <gtest/gtest.h>

#include "../compiler/bytecode_fixture.h"
#include "listing.h"
#include "native/native/driver.h"

namespace {

using native_listing::listing;
namespace ci = compiler::intermediate;

constexpr uint64_t data_base = 0x600000, text_base = 0x601000;

struct entering : test_program::lowered {
  native::building b{lw, {}};

  // `main` takes the given parameters; the runtime's functions are 10 + h.
  explicit entering(std::vector<uint32_t> main_params = {}) {
    ci::builder init;
    init.ret({});
    p.init = add(init, signature({}, empty), "<globals>");
    ci::builder m;
    m.ret({});
    p.main = add(m, signature(std::move(main_params), empty), "main");
    b.data_base = data_base;
    b.text_base = text_base;
    b.faults = 0x40;
    b.restorer = 0x80;
    b.stack = native::stack_size(0);
    for (uint32_t h = 0; h < native::helper_count; h++) b.helpers[h] = 10 + h;
  }

  // The code after argv is stored, to the end of the entry.
  std::string after_argv() {
    std::string out;
    bool seen = false;
    for (auto& [at, text] : objdump_oracle::disassemble(objdump_oracle::find_objdump(), b.text.bytes)) {
      if (seen) out += text + "; ";
      if (text == "mov %rax,0x600028") seen = true;
    }
    return out;
  }

  // The code from the probe's end to the end of the entry.
  std::string after_probe() {
    std::string out;
    bool seen = false;
    for (auto& [at, text] : objdump_oracle::disassemble(objdump_oracle::find_objdump(), b.text.bytes)) {
      if (text.rfind("mov %r9,%rax", 0) == 0) seen = true;
      if (seen) out += text + "; ";
    }
    return out;
  }
};

TEST(ProgramEntry, LinuxStartInItsOrder) {
  entering e;
  e.b.entry();
  listing l;
  l("mov %rsp,%r14")("mov $0x9e,%eax")("mov $0x1001,%edi")("mov $0x600000,%esi")("syscall")
      ("mov $0x600000,%eax")("mov %rax,0x600018")("movq $0x1,0x6000d0")("mov $0xba,%eax")("syscall")
      ("mov %rax,0x600070")
      ("mov $0x9,%eax")("mov $0x0,%edi")("mov $0x2040000,%esi")("mov $0x3,%edx")("mov $0x4022,%r10d")
      ("mov $0xffffffffffffffff,%r8")("mov $0x0,%r9d")("syscall")
      ("mov $0xfffffffffffff001,%rcx")("cmp %rcx,%rax")("jb {mapped}")
      ("mov $0xe7,%eax")("mov $0x2,%edi")("syscall")
      .at("mapped", "mov %rax,0x600010")("lea 0x40000(%rax),%rcx")("mov %rcx,0x600008")("mov $0x2040000,%ecx")
      ("add %rcx,%rax")("mov %rax,0x600000")("mov %rax,%rsp")
      ("mov (%r14),%rax")("mov %rax,0x600020")("lea 0x8(%r14),%rax")("mov %rax,0x600028")("mov $0x0,%ebp")
      ("sub $0x20,%rsp")("mov $0x601040,%eax")("mov %rax,(%rsp)")("mov $0x4000004,%eax")("mov %rax,0x8(%rsp)")
      ("mov $0x601080,%eax")("mov %rax,0x10(%rsp)")("movq $0x0,0x18(%rsp)");
  for (const char* signal : {"0xb", "0x8"})
    l("mov $0xd,%eax")(std::string("mov $") + signal + ",%edi")("mov %rsp,%rsi")("mov $0x0,%edx")("mov $0x8,%r10d")
        ("syscall");
  l("add $0x20,%rsp").label("probe");
  // Only the part before the probe is compared line by line here.
  std::vector<uint8_t> head(e.b.text.bytes);
  const auto seen = objdump_oracle::disassemble(objdump_oracle::find_objdump(), head);
  std::vector<std::pair<uint64_t, std::string>> before;
  for (auto& line : seen) {
    before.push_back(line);
    if (line.second == "add $0x20,%rsp") break;
  }
  const uint64_t probe = before.back().first + 4;
  l.check(std::vector<uint8_t>(head.begin(), head.begin() + long(probe)), 0, probe);
  // After the probe: the feature word through `processor`, then the
  // initializer and `main`, then the end of the process.
  const std::string tail = e.after_probe();
  EXPECT_NE(tail.find("mov %r9,%rax; mov %rax,%rdi; call "), std::string::npos) << tail;
  EXPECT_NE(tail.find("mov %rax,0x600050; call "), std::string::npos) << tail;
  // A report begun on another thread is waited for before the exit.
  EXPECT_NE(tail.find("; mov 0x600030,%rax; test %rax,%rax; je "), std::string::npos) << tail;
  EXPECT_NE(tail.find("; mov $0x22,%eax; syscall; jmp "), std::string::npos) << tail;
  EXPECT_NE(tail.find("; mov $0xe7,%eax; mov $0x0,%edi; syscall; "), std::string::npos) << tail;
  // The calls reach processor (14), <globals> and main.
  ASSERT_EQ(e.b.calls.size(), 3u);
  EXPECT_EQ(e.b.calls.target[0], 10u + native::helper_index(native::helper::processor));
  EXPECT_EQ(e.b.calls.target[1], e.p.init);
  EXPECT_EQ(e.b.calls.target[2], e.p.main);
  EXPECT_EQ(e.b.start, 0u);
  EXPECT_EQ(e.b.entry_end, e.b.text.length());
}

// With C callbacks the entry reads the auxiliary vector past the
// environment for AT_HWCAP2 (26) and keeps its FSGSBASE bit in the main
// record, where the callback entries look before they read the GS base.
TEST(ProgramEntry, CallbacksLookForTheGsBaseInstructions) {
  entering e;
  e.b.callback_slots = {native::no_slot, 0};
  e.b.entry();
  const std::string text = e.after_argv();
  EXPECT_EQ(text.rfind("mov (%r14),%rcx; lea 0x10(%r14,%rcx,8),%rax; mov (%rax),%rcx; add $0x8,%rax; "
                       "test %rcx,%rcx; jne ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("; mov (%rax),%rcx; test %rcx,%rcx; je "), std::string::npos) << text;
  EXPECT_NE(text.find("; cmp $0x1a,%rcx; je "), std::string::npos) << text;
  EXPECT_NE(text.find("; add $0x10,%rax; jmp "), std::string::npos) << text;
  EXPECT_NE(text.find("; mov 0x8(%rax),%rcx; and $0x2,%rcx; mov %rcx,0x6000d8; mov $0x0,%ebp; "), std::string::npos)
      << text;
  // Without callbacks the entry goes straight on.
  entering plain;
  plain.b.entry();
  EXPECT_EQ(plain.after_argv().rfind("mov $0x0,%ebp; ", 0), 0u) << plain.after_argv();
}

TEST(ProgramEntry, MainReceivesItsArguments) {
  struct row {
    const char* name;
    bool span, record;
    const char* listing;
  };
  const row rows[] = {
      {"no parameters: no call of arguments", false, false, "call 0x5; call 0xa"},
      {"a two-word view in rdi and rsi", true, false,
       "call 0x5; sub $0x10,%rsp; mov %rsp,%rdi; call 0x11; mov (%rsp),%rdi; mov 0x8(%rsp),%rsi; call 0x1f"},
      {"a record by its address", false, true,
       "call 0x5; sub $0x10,%rsp; mov %rsp,%rdi; call 0x11; mov %rsp,%rdi; call 0x19"},
  };
  for (const row& r : rows) {
    compiler::layout view;
    view.kind = compiler::lk::reference;
    view.size = 16;
    std::vector<uint32_t> params;
    entering e;
    if (r.span) params = {e.add_layout(view)};
    if (r.record) params = {e.record};
    e.p.signatures[e.p.functions[e.p.main].signature].params = params;
    e.b.run_main();
    std::string text;
    for (auto& [at, line] : objdump_oracle::disassemble(objdump_oracle::find_objdump(), e.b.text.bytes))
      text += (text.empty() ? "" : "; ") + line;
    EXPECT_EQ(text, r.listing) << r.name;
  }
}

// Vtable method entries: adapters that drop the vtable word, thunks that
// put another vtable's number in word 1, the stubs of missing methods.
TEST(Adapters, EntriesOfVtableMethods) {
  test_program::lowered l;
  native::building b{l.lw, {}};
  b.missing = 0x30;
  b.missing_method = 0x38;
  compiler::layout trait;
  trait.kind = compiler::lk::trait_reference;
  trait.size = 16;
  const uint32_t reference = l.add_layout(trait);
  auto add = [&](std::vector<uint32_t> params, bool lowered) {
    ci::builder body;
    body.ret({});
    const uint32_t f = l.add(body, l.signature(std::move(params), l.empty));
    l.p.functions[f].lowered = lowered;
    return f;
  };
  const uint32_t three = add({l.word, l.word, l.word}, true);
  const uint32_t eight = add(std::vector<uint32_t>(8, l.word), true);
  const uint32_t on_reference = add({reference, l.word}, true);
  const uint32_t dropped = add({l.word}, false);
  compiler::vtable own, other;
  own.functions = {three, eight, compiler::no_id, dropped, on_reference};
  own.owners = {0, 0, 0, 0, 0};
  other.functions = {on_reference};
  other.owners = {0};
  l.p.vtables = {own, other};
  b.text.bytes.assign(0x40, 0xCC);
  b.adapters();
  ASSERT_EQ(b.methods.size(), 6u);
  EXPECT_EQ(b.methods[0], 0x40u);
  EXPECT_EQ(b.methods[2], 0x38u);  // no implementation
  EXPECT_EQ(b.methods[3], 0x30u);  // dropped
  EXPECT_EQ(b.methods[4], ~uint64_t(0));  // the vtable points at the method itself
  const std::vector<uint8_t> adapter3(b.text.bytes.begin() + 0x40, b.text.bytes.begin() + 0x40 + 11);
  EXPECT_EQ(objdump_oracle::spaced_hex(adapter3), "4C 89 C6 4D 89 C8 E9 00 00 00 00");
  std::string eight_text;
  const std::vector<uint8_t> rest(b.text.bytes.begin() + long(b.methods[1]), b.text.bytes.begin() + long(b.methods[5]));
  for (auto& [at, line] : objdump_oracle::disassemble(objdump_oracle::find_objdump(), rest))
    eight_text += (eight_text.empty() ? "" : "; ") + line;
  EXPECT_EQ(eight_text,
            "mov %r8,%rsi; mov %r9,%r8; mov %r10,%r9; mov %r11,%r10; mov 0x8(%rsp),%r11; mov 0x10(%rsp),%rax; "
            "mov %rax,0x8(%rsp); mov 0x18(%rsp),%rax; mov %rax,0x10(%rsp); jmp 0x2a");
  // The thunk of the other vtable: esi by the five-byte form, then a jump.
  const std::vector<uint8_t> thunk(b.text.bytes.begin() + long(b.methods[5]), b.text.bytes.end());
  EXPECT_EQ(objdump_oracle::spaced_hex(thunk), "BE 00 00 00 00 E9 00 00 00 00");
  // Every entry jumps to its method once calls are resolved.
  ASSERT_EQ(b.calls.size(), 3u);
  EXPECT_EQ(b.calls.target[0], three);
  EXPECT_EQ(b.calls.target[1], eight);
  EXPECT_EQ(b.calls.target[2], on_reference);
}

}  // namespace
