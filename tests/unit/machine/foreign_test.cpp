// Calls into C on bytecode written word by word: linking, the room for
// stack arguments, captured writes and the stub memory's protection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "machine_fixture.h"

namespace {

using compiler::access;
using compiler::layout;
using compiler::lk;
using test_machine::bc;
using test_machine::halt;
using test_machine::raw_program;
using test_machine::word;

// Counts the runs of `sum_eight`, so that a call refused beforehand can be told from one that ran.
// Each use sets it to 0 before invoking.
int sum_calls = 0;

// The first six arguments come in registers, g and h from the stack, so a right sum needs both
// ways of passing. Words beyond the eighth are passed but not read.
extern "C" int64_t sum_eight(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h) {
  sum_calls += 1;
  return a + b + c + d + e + f + g + h;
}

extern "C" int64_t sum_two(int64_t a, int64_t b) { return a + b; }

// A raw program with one 64-bit signed layout and helpers that append to the program's tables.
// Each helper answers the index of what it appended, which bytecode and `c_address` then use.
struct c_program : raw_program {
  uint32_t i64 = 0;

  c_program() {
    layout l;
    l.kind = lk::signed_;
    l.how = access::i64;
    l.bits = 64;
    l.size = l.align = l.frame = 8;
    p.layouts.push_back(l);
    i64 = static_cast<uint32_t>(p.layouts.size() - 1);
  }

  // Parameters and result are all 64-bit words, laid end to end: three words give the offsets 0, 8
  // and 16 and the size 24.
  uint32_t signature(uint32_t words) {
    compiler::signature s;
    for (uint32_t k = 0; k < words; ++k) {
      s.params.push_back(i64);
      s.offsets.push_back(8 * k);
    }
    s.size = 8 * words;
    s.result = i64;
    p.signatures.push_back(std::move(s));
    return static_cast<uint32_t>(p.signatures.size() - 1);
  }

  // The first library of the list is also set as the entry's own `library`; with an empty list
  // that field stays as it was made.
  uint32_t link(std::string_view name, std::vector<std::string> libraries = {}) {
    compiler::linked l;
    l.name = lw.checker.intern(name);
    l.libraries = std::move(libraries);
    if (!l.libraries.empty()) l.library = l.libraries.front();
    p.linked.push_back(std::move(l));
    return static_cast<uint32_t>(p.linked.size() - 1);
  }

  // A function calling the C function at `address` with the words 1, 2, ...
  // `words`, answering its result: cell 0 the address, cells 1 on the
  // arguments, the last cell the result.
  uint32_t calling(uint64_t address, uint32_t words) {
    // A `konst` is four words: the opcode, the cell, then the low and the high half of the value.
    // With two arguments the address is in cell 0, the arguments in cells 1 and 2 and the result
    // in cell 3.
    std::vector<uint32_t> code = {word(bc::konst), 0, uint32_t(address), uint32_t(address >> 32)};
    for (uint32_t k = 1; k <= words; ++k) code.insert(code.end(), {word(bc::konst), k, k, 0});
    // After the signature come the number of cells read, the address included, and those cells;
    // then the number of results and the result's cell. Two arguments give 3, 0, 1, 2, 1, 3.
    code.insert(code.end(), {word(bc::call_c), signature(words), words + 1});
    for (uint32_t k = 0; k <= words; ++k) code.push_back(k);
    code.insert(code.end(), {1, words + 1, word(bc::ret), 1, words + 1});
    return add(std::move(code), words + 2);
  }
};

TEST(Foreign, StackArgumentsPastTheRoomAreRefusedNotDropped) {
  const uint64_t address = reinterpret_cast<uint64_t>(&sum_eight);
  // Six words in registers and 64 on the stack fit.
  {
    c_program r;
    // Cells 1 to 8 hold 1 to 8, so the sum is 36 however many words follow them.
    uint32_t f = r.calling(address, 70);
    machine::interpreter m = r.machine();
    sum_calls = 0;
    EXPECT_EQ(m.invoke(f, {}), halt::none);
    EXPECT_EQ(m.results[0], 36u);
    EXPECT_EQ(sum_calls, 1);
    m.close();
  }
  // One more is refused before C runs.
  c_program r;
  // 71 words less the six in registers leave 65 for the stack, one above the room.
  uint32_t f = r.calling(address, 71);
  machine::interpreter m = r.machine();
  sum_calls = 0;
  EXPECT_EQ(m.invoke(f, {}), halt::unsupported);
  EXPECT_EQ(sum_calls, 0);
  m.close();
}

TEST(Foreign, ANullFunctionIsANullReference) {
  c_program r;
  // The address is 8 and not 0, so the refusal has to cover more than the zero address itself.
  uint32_t f = r.calling(8, 1);
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.invoke(f, {}), halt::null_reference);
  m.close();
}

TEST(Foreign, LinkingLooksInWhatIsProvidedThenTheProcessThenTheLibraries) {
  c_program r;
  uint32_t offered = r.link("offered_by_the_machine");
  uint32_t labs = r.link("labs");
  uint32_t from_library = r.link("cos", {"libm.so.6"});
  machine::interpreter m = r.machine();
  // Offered before linking, as a second `link_foreign` does not load again. The address is only
  // compared and never called.
  m.provided.emplace_back("offered_by_the_machine", 0x123456);
  EXPECT_EQ(m.link_foreign(), halt::none);
  EXPECT_EQ(m.c_address(offered), 0x123456u);
  EXPECT_EQ(m.c_address(labs), reinterpret_cast<uint64_t>(&::labs));
  EXPECT_NE(m.c_address(from_library), 0u);
  // An index past the linked names answers 0.
  EXPECT_EQ(m.c_address(99), 0u);
  ASSERT_EQ(m.libraries.size(), 1u);
  EXPECT_NE(m.libraries[0].second, nullptr);
  // Linking is done once.
  EXPECT_EQ(m.link_foreign(), halt::none);
  EXPECT_EQ(m.libraries.size(), 1u);
  m.close();
}

TEST(Foreign, NamesTooLongOrMissingAreNotFound) {
  // `labs` is found in the process when no library is named, so the two rows with a library fail
  // because of the library alone. The last name keeps its zero byte through the explicit length 5;
  // read as a C string it would end at `lab`.
  struct row {
    std::string name;
    std::vector<std::string> libraries;
  } rows[] = {
      {std::string(1024, 'a'), {}},
      {std::string(5000, 'b'), {}},
      {"labs", {std::string(2000, 'c')}},
      {"labs", {"libquorel_no_such_library.so"}},
      {std::string("lab\0s", 5), {}},
  };
  for (const row& x : rows) {
    c_program r;
    // A name that is found comes first, so the one trace entry must belong to the second name, at
    // index 1.
    r.link("abs");
    r.link(x.name, x.libraries);
    machine::interpreter m = r.machine();
    EXPECT_EQ(m.link_foreign(), halt::foreign_missing) << x.name.size();
    ASSERT_EQ(m.trace.size(), 1u);
    EXPECT_EQ(m.trace[0].function, x.name);
    EXPECT_EQ(m.c_address(1), 0u);
    m.close();
  }
}

TEST(Foreign, CapturedWritesAreKeptAndCounted) {
  c_program r;
  uint32_t write = r.link("write");
  // The bytecode holds the address of `write` as a constant, so a first machine links the name to
  // learn it before the code is written.
  machine::interpreter probe = r.machine();
  ASSERT_EQ(probe.link_foreign(), halt::none);
  const uint64_t address = probe.c_address(write);
  probe.close();
  // write(1, text, 5) with the text in a datum.
  compiler::datum d;
  // The datum has six bytes and the call passes a length of 5, so the closing zero must not appear
  // in the output.
  d.bytes = {'h', 'e', 'l', 'l', 'o', 0};
  r.p.data.push_back(d);
  uint32_t sig = r.signature(3);
  uint32_t f = r.add({word(bc::konst), 0, uint32_t(address), uint32_t(address >> 32), word(bc::konst), 1, 1, 0,
                      word(bc::datum), 2, 0, 0, word(bc::konst), 3, 5, 0, word(bc::call_c), sig, 4, 0, 1, 2, 3, 1, 4,
                      word(bc::ret), 1, 4},
                     5);
  machine::interpreting options;
  options.capture = true;
  machine::interpreter m = r.machine(options);
  ASSERT_EQ(m.link_foreign(), halt::none);
  EXPECT_EQ(m.invoke(f, {}), halt::none);
  // The program sees the count a real `write` of five bytes would answer, while the text goes to
  // `output`.
  EXPECT_EQ(m.results[0], 5u);
  EXPECT_EQ(m.output, "hello");
  m.close();
}

TEST(Foreign, WithChecksACallFromOutsideSystemMarksTheProgramAsCallingC) {
  const uint64_t address = reinterpret_cast<uint64_t>(&sum_two);
  struct row {
    bool checks, initializer, called;
  } rows[] = {
      {true, false, true},   // a function declared nowhere lies outside `system`
      {false, false, false}, // without checks nothing is noted
      {true, true, false},   // initializer code without a line mark counts as inside
  };
  for (const row& x : rows) {
    c_program r;
    uint32_t f = r.calling(address, 2);
    // Naming the function as the program's initializer is all that sets the third row apart from
    // the first.
    if (x.initializer) r.p.init = f;
    machine::interpreting options;
    options.checks = x.checks;
    machine::interpreter m = r.machine(options);
    EXPECT_FALSE(m.called_c);
    EXPECT_EQ(m.invoke(f, {}), halt::none);
    // 1 + 2 in every row: noting the call does not change its result.
    EXPECT_EQ(m.results[0], 3u);
    EXPECT_EQ(m.called_c, x.called) << x.checks << x.initializer;
    m.close();
  }
}

// The permissions of the mapping holding the address, from the process's
// own map; empty when none holds it.
std::string permissions_at(uint64_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {};
    // The end of a mapping is exclusive. `%7s` leaves room for the terminating zero in the eight
    // bytes, and the field also holds a fourth letter, so callers compare only the first three.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) == 3 && address >= from && address < to)
      return perms;
  }
  return "";
}

TEST(Foreign, StubsAreExecutableNeverWritableAndGoneAtClose) {
  c_program r;
  uint32_t f = r.add({word(bc::ret), 0}, 1);
  // Set before the machine is made, so that `make_stubs` has a callback to build for this
  // function.
  r.p.functions[f].callback = true;
  machine::interpreter m = r.machine();
  ASSERT_TRUE(m.make_stubs());
  // The address is copied here because it is looked up again after the machine has closed.
  const uint64_t stub = m.call_stub;
  ASSERT_NE(stub, 0u);
  ASSERT_EQ(m.callbacks.size(), r.p.functions.size());
  EXPECT_NE(m.callback_address(f), 0u);
  EXPECT_EQ(m.callback_address(f + 1), 0u);
  EXPECT_EQ(permissions_at(stub).substr(0, 3), "r-x");
  EXPECT_EQ(permissions_at(m.callbacks[f]).substr(0, 3), "r-x");
  m.close();
  // Holds when nothing is mapped there any more, as the empty answer differs too, and also when
  // the address has since been mapped with other permissions.
  EXPECT_NE(permissions_at(stub).substr(0, 3), "r-x");
}

}  // namespace
