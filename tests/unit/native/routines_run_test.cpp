// The shared routines run: the processor probe against a stand-in processor
// and against this one, and the trap routine with the Linux handlers in a
// child process whose code and main `state` sit where an executable's would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cpuid.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "../compiler/bytecode_fixture.h"
#include "../objdump_oracle.h"
#include "native/native/driver.h"

namespace {

using namespace amd64;

// Code bytes mapped executable at an address of their own (or anywhere).
struct mapped {
  void* at = MAP_FAILED;
  size_t size = 0;

  mapped(const std::vector<uint8_t>& bytes, uint64_t address = 0) {
    size = (bytes.size() + 4095) / 4096 * 4096;
    const int fixed = address ? MAP_FIXED_NOREPLACE : 0;
    at = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | fixed, -1,
              0);
    if (at == MAP_FAILED) return;
    std::memcpy(at, bytes.data(), bytes.size());
    if (mprotect(at, size, PROT_READ | PROT_EXEC) != 0) {
      munmap(at, size);
      at = MAP_FAILED;
    }
  }
  ~mapped() {
    if (at != MAP_FAILED) munmap(at, size);
  }
  bool ok() const { return at != MAP_FAILED; }
  template <class F>
  F* function(uint64_t offset) const {
    return reinterpret_cast<F*>(static_cast<uint8_t*>(at) + offset);
  }
};

// ---- The probe against a stand-in processor ----
//
// Each cpuid and xgetbv of the probe becomes int3 and nops; the trap
// handler answers from `cpu` as the processor would.
struct stand_in {
  uint32_t highest_basic;
  uint32_t leaf1_ecx;
  uint32_t leaf7_ebx;
  uint32_t highest_extended;
  uint32_t extended1_ecx;
  uint64_t xcr0;
};

stand_in cpu;
std::map<uint64_t, bool> replaced;  // address after the int3 → it stood for xgetbv
int wrong_questions = 0;            // leaves above the highest one, xgetbv without OSXSAVE

void answer(int, siginfo_t*, void* context) {
  greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  auto it = replaced.find(uint64_t(r[REG_RIP]));
  if (it == replaced.end()) return;
  if (it->second) {
    if (!(cpu.leaf1_ecx & 0x8000000) || uint32_t(r[REG_RCX]) != 0) wrong_questions++;
    r[REG_RAX] = greg_t(uint32_t(cpu.xcr0));
    r[REG_RDX] = greg_t(uint32_t(cpu.xcr0 >> 32));
    return;
  }
  const uint32_t leaf = uint32_t(r[REG_RAX]);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  if (uint32_t(r[REG_RCX]) != 0) wrong_questions++;
  if (leaf < 0x80000000 ? leaf > cpu.highest_basic : leaf > cpu.highest_extended) wrong_questions++;
  switch (leaf) {
    case 0: a = cpu.highest_basic; break;
    case 1: c = cpu.leaf1_ecx; break;
    case 7: b = cpu.leaf7_ebx; break;
    case 0x80000000: a = cpu.highest_extended; break;
    case 0x80000001: c = cpu.extended1_ecx; break;
    default: wrong_questions++;
  }
  r[REG_RAX] = greg_t(a);
  r[REG_RBX] = greg_t(b);
  r[REG_RCX] = greg_t(c);
  r[REG_RDX] = greg_t(d);
}

// The probe wrapped so that C may call it (rbx is the caller's).
std::vector<uint8_t> callable_probe() {
  test_program::checked_lowerer t;
  native::building b(t.lw, {});
  b.text.push(rbx);
  b.probe();
  b.text.pop(rbx);
  b.text.byte(0xC3);
  return b.text.bytes;
}

uint64_t run_probe(const std::vector<uint8_t>& code) {
  mapped m(code);
  if (!m.ok()) return 0;
  return m.function<uint64_t()>(0)();
}

constexpr uint32_t all_leaf1 = 0x200 | 0x80000 | 0x100000 | 0x800000 | 0x1000 | 0x18000000;
constexpr uint32_t all_leaf7 = 0x8 | 0x20 | 0xC0030000;

TEST(Probe, FeatureWordOfStandInProcessors) {
  const std::string objdump = objdump_oracle::find_objdump();
  if (objdump.empty()) GTEST_SKIP() << "objdump is not installed";
  const std::vector<uint8_t> code = callable_probe();
  std::vector<uint8_t> stood = code;
  std::map<uint64_t, bool> at_offset;
  for (auto& [at, text] : objdump_oracle::disassemble(objdump, code)) {
    if (text != "cpuid" && text != "xgetbv") continue;
    const bool xgetbv = text == "xgetbv";
    stood[at] = 0xCC;
    for (uint64_t k = 1; k < (xgetbv ? 3u : 2u); k++) stood[at + k] = 0x90;
    at_offset[at + 1] = xgetbv;
  }
  ASSERT_EQ(at_offset.size(), 6u);  // five leaves and one xgetbv
  mapped m(stood);
  ASSERT_TRUE(m.ok());
  replaced.clear();
  for (auto [offset, xgetbv] : at_offset) replaced[reinterpret_cast<uint64_t>(m.at) + offset] = xgetbv;

  struct sigaction trap {}, before{};
  trap.sa_sigaction = answer;
  trap.sa_flags = SA_SIGINFO;
  sigaction(SIGTRAP, &trap, &before);
  const struct {
    const char* what;
    stand_in cpu;
    uint64_t word;
  } cases[] = {
      {"everything", {0xD, all_leaf1, all_leaf7, 0x80000008, 0x20, 0xE7}, 0x7FF},
      {"highest basic leaf 6: no bmi1, avx2, avx512", {6, all_leaf1, all_leaf7, 0x80000008, 0x20, 0xE7}, 0x1DF},
      {"no YMM state saved: no avx, avx2, fma, avx512", {0xD, all_leaf1, all_leaf7, 0x80000008, 0x20, 0x3}, 0x38F},
      {"no OSXSAVE: xgetbv not run", {0xD, all_leaf1 & ~0x8000000u, all_leaf7, 0x80000008, 0x20, 0xE7}, 0x38F},
      {"AVX-512 F alone", {0xD, all_leaf1, 0x8 | 0x20 | 0x10000, 0x80000008, 0x20, 0xE7}, 0x3FF},
      {"no ZMM state saved", {0xD, all_leaf1, all_leaf7, 0x80000008, 0x20, 0x7}, 0x3FF},
      {"no extended leaf 0x80000001: no lzcnt", {0xD, all_leaf1, all_leaf7, 0x80000000, 0x20, 0xE7}, 0x6FF},
      {"nothing at all: bit 0 alone", {1, 0, 0, 0x80000000, 0, 0}, 0x1},
  };
  for (const auto& c : cases) {
    cpu = c.cpu;
    wrong_questions = 0;
    EXPECT_EQ(m.function<uint64_t()>(0)(), c.word) << c.what;
    EXPECT_EQ(wrong_questions, 0) << c.what;
  }
  sigaction(SIGTRAP, &before, nullptr);
}

// The same conditions read through the compiler's own cpuid.
uint64_t features_of_this_processor() {
  unsigned a, b, c, d, highest, leaf1, leaf7 = 0;
  __cpuid(0, highest, b, c, d);
  __cpuid_count(1, 0, a, b, leaf1, d);
  if (highest >= 7) __cpuid_count(7, 0, a, leaf7, c, d);
  uint64_t word = 1;
  if (leaf1 & (1u << 9)) word |= 0x2;
  if (leaf1 & (1u << 19)) word |= 0x4;
  if (leaf1 & (1u << 20)) word |= 0x8;
  if (leaf1 & (1u << 23)) word |= 0x80;
  if (leaf7 & (1u << 3)) word |= 0x200;
  unsigned extended;
  __cpuid(0x80000000, extended, b, c, d);
  if (extended >= 0x80000001) {
    __cpuid(0x80000001, a, b, c, d);
    if (c & (1u << 5)) word |= 0x100;
  }
  if ((leaf1 & 0x18000000) == 0x18000000) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) == 6) {
      word |= 0x10;
      if (leaf1 & (1u << 12)) word |= 0x40;
      if (leaf7 & (1u << 5)) word |= 0x20;
      if ((lo & 0xE0) == 0xE0 && (leaf7 & 0xC0030000) == 0xC0030000) word |= 0x400;
    }
  }
  return word;
}

TEST(Probe, FeatureWordOfThisProcessor) { EXPECT_EQ(run_probe(callable_probe()), features_of_this_processor()); }

// ---- The trap routine and the Linux handlers in a child process ----

constexpr uint64_t data_at = 0x20000000, code_at = 0x20100000;
// Words of the data page past the main `state`, written by the stand-in
// `fail` and the programs.
constexpr uint64_t seen_halt = 0x200, seen_site = 0x208, seen_frame = 0x210, seen_rsp = 0x218, program_frame = 0x220,
                   fail_again = 0x230;
constexpr uint64_t trap_frame_value = 0x7F0000001000;
// The id the reporting thread leaves in `reporting`, and another thread's.
constexpr uint64_t own_tid = 4242, other_tid = 4343;
constexpr int fail_status = 7, returned_status = 99;

// A program of shared routines, a stand-in `fail` and the functions each
// case runs.
struct faulting : test_program::checked_lowerer {
  native::building b{lw, {}};
  uint64_t fail_at = 0;

  faulting() {
    b.data_base = data_at;
    b.text_base = code_at;
    b.helpers[uint32_t(native::helper::fail)] = 0;
    b.shared_code();
    // fail: tells what it was given; a second fault when asked.
    b.text.align_to(16, 0xCC);
    fail_at = b.text.length();
    const std::pair<reg, uint64_t> told[] = {{rdi, seen_halt}, {rsi, seen_site}, {r8, seen_frame}, {rsp, seen_rsp}};
    for (auto [r, at] : told) b.text.mem_op(0, true, 0x89, 0, 1, r, absolute(data_at + at), false);
    b.text.load(8, false, rax, absolute(data_at + fail_again));
    b.text.reg_op(0, true, 0x85, 0, 1, rax, rax, false);
    const uint64_t exit = b.text.jcc(4);
    b.text.load(8, false, rax, at(rax, 0));
    b.text.land(exit);
    b.text.mov_imm(rax, 231);
    b.text.mov_imm(rdi, fail_status);
    b.text.syscall();
  }

  // A function that keeps its frame pointer where the test can see it;
  // gives its start and the position the body marks.
  std::pair<uint64_t, uint64_t> function(const std::function<uint64_t(assembly&)>& body) {
    b.text.align_to(16, 0xCC);
    const uint64_t start = b.text.length();
    b.text.push(rbp);
    b.text.mov(rbp, rsp);
    b.text.mem_op(0, true, 0x89, 0, 1, rbp, absolute(data_at + program_frame), false);
    const uint64_t marked = body(b.text);
    b.text.pop(rbp);
    b.text.byte(0xC3);
    return {start, marked};
  }

  void finish() {
    b.calls.resolve(b.text, std::vector<uint64_t>{fail_at});
    b.seal_code();
  }
};

struct outcome {
  bool waited = false;  // still running when its time was up
  bool exited = false;
  int code = 0;  // the exit status, or the signal that ended the child
  std::vector<uint64_t> data;
};

int raw_action(int signal, uint64_t handler, uint64_t flags, uint64_t restorer) {
  uint64_t action[4] = {handler, flags, restorer, 0};
  return int(syscall(SYS_rt_sigaction, signal, action, nullptr, 8));
}

// Runs `act` in a child with the code at code_at, the main `state` at
// data_at as its GS base and `faults` installed for SIGSEGV and SIGFPE.
// With `reporter`, another thread has begun a report already; a child
// still running after `patience` is ended and counted as waiting.
outcome run_child(faulting& f, const std::function<void(const mapped&)>& act, uint64_t again = 0,
                  uint64_t reporter = 0, int patience_ms = -1) {
  outcome o;
  void* data = mmap(reinterpret_cast<void*>(data_at), 4096, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (data == MAP_FAILED) {
    ADD_FAILURE() << "the data page could not be mapped";
    return o;
  }
  auto* words = static_cast<uint64_t*>(data);
  words[native::state_word::trap_frame] = trap_frame_value;
  words[fail_again / 8] = again;
  words[native::state_word::tid] = own_tid;
  words[native::state_word::reporting] = reporter;
  const pid_t child = fork();
  if (child == 0) {
    mapped code(f.b.text.bytes, code_at);
    if (!code.ok()) _exit(120);
    if (syscall(SYS_arch_prctl, 0x1001 /* ARCH_SET_GS */, data_at) != 0) _exit(121);
    for (int s : {SIGSEGV, SIGFPE})
      if (raw_action(s, code_at + f.b.faults, native::fault_flags, code_at + f.b.restorer) != 0) _exit(122);
    act(code);
    _exit(returned_status);
  }
  int status = 0;
  if (patience_ms >= 0) {
    for (int waited = 0; waited < patience_ms && waitpid(child, &status, WNOHANG) == 0; waited += 10) usleep(10000);
    if (waitpid(child, &status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      o.waited = true;
    }
  } else {
    waitpid(child, &status, 0);
  }
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  o.data.assign(words, words + 512);
  munmap(data, 4096);
  return o;
}

uint64_t word(const outcome& o, uint64_t offset) { return o.data[offset / 8]; }

// A body loading a word from the address; marks the load.
std::function<uint64_t(assembly&)> load_from(uint64_t address) {
  return [address](assembly& a) {
    a.mov_imm(rax, int64_t(address));
    const uint64_t at = a.length();
    a.load(8, false, rax, amd64::at(rax, 0));
    return at;
  };
}

TEST(FaultRoutines, ProgramFaultsAndStubsBecomeReports) {
  faulting f;
  auto null_load = f.function(load_from(8));
  auto divide = f.function([](assembly& a) {
    a.mov_imm(rax, 1);
    a.byte(0x48), a.byte(0x99);  // cqo
    a.mov_imm(rcx, 0);
    const uint64_t at = a.length();
    a.reg_op(0, true, 0xF7, 0, 1, 7, rcx, false);  // idiv rcx
    return at;
  });
  uint64_t overflow_site = f.b.missing;
  auto overflow = f.function([&](assembly& a) {
    a.patch(a.call(), f.b.overflow_stub);
    return a.length();
  });
  auto missing_method = f.function([&](assembly& a) {
    a.patch(a.call(), f.b.missing_method);
    return a.length();
  });
  f.finish();
  const struct {
    const char* what;
    std::pair<uint64_t, uint64_t> function;
    uint64_t halt;
    uint64_t site;  // offset in the code
  } cases[] = {
      {"null load", null_load, 5, null_load.second + 1},
      {"division by zero", divide, 6, divide.second + 1},
      {"stack overflow stub", overflow, 8, overflow_site},
      {"missing method stub", missing_method, 5, missing_method.second},
  };
  for (const auto& c : cases) {
    const uint64_t start = c.function.first;
    outcome o = run_child(f, [&](const mapped& code) { code.function<void()>(start)(); });
    ASSERT_TRUE(o.exited) << c.what << ": signal " << o.code;
    EXPECT_EQ(o.code, fail_status) << c.what;
    EXPECT_EQ(word(o, seen_halt), c.halt) << c.what;
    EXPECT_EQ(word(o, seen_site), code_at + c.site) << c.what;
    EXPECT_EQ(word(o, seen_frame), word(o, program_frame)) << c.what;
    EXPECT_EQ(word(o, seen_rsp) % 16, 8u) << c.what;
    EXPECT_EQ(word(o, 8 * native::state_word::reporting), own_tid) << c.what;
    // The report opens the reserve but for the margin small frames take unchecked.
    EXPECT_EQ(word(o, 8 * native::state_word::shadow_limit), trap_frame_value + native::limit_margin) << c.what;
  }
}

TEST(FaultRoutines, AFaultWhileReportingEndsWithExitCode1) {
  faulting f;
  auto null_load = f.function(load_from(8));
  f.finish();
  outcome o = run_child(f, [&](const mapped& code) { code.function<void()>(null_load.first)(); }, 8);
  ASSERT_TRUE(o.exited) << "ended by signal " << o.code;
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(word(o, seen_halt), 5u);
}

TEST(FaultRoutines, AFaultWhileAnotherThreadReportsWaitsForThatReport) {
  faulting f;
  auto null_load = f.function(load_from(8));
  f.finish();
  outcome o = run_child(f, [&](const mapped& code) { code.function<void()>(null_load.first)(); }, 0, other_tid, 300);
  EXPECT_TRUE(o.waited) << (o.exited ? "exit " : "signal ") << o.code;
  EXPECT_EQ(word(o, seen_halt), 0u);
  EXPECT_EQ(word(o, 8 * native::state_word::reporting), other_tid);
}

volatile uint64_t unmapped_low = 8;

TEST(FaultRoutines, WhatIsNotTheProgramsEndsByTheSignal) {
  faulting f;
  auto far_load = f.function(load_from(0x5000));
  // A SIGSEGV that program code sends itself: its "address" is the sender's
  // process and user id, which may well be small.
  auto sent_segv = f.function([](assembly& a) {
    a.mov_imm(rax, 39);
    a.syscall();
    a.mov(rdi, rax);
    a.mov_imm(rsi, SIGSEGV);
    a.mov_imm(rax, 62);
    a.syscall();
    return a.length();
  });
  f.finish();
  const struct {
    const char* what;
    std::function<void(const mapped&)> act;
    int signal;
  } cases[] = {
      {"a fault far from address 0", [&](const mapped& c) { c.function<void()>(far_load.first)(); }, SIGSEGV},
      {"a SIGSEGV sent from program code", [&](const mapped& c) { c.function<void()>(sent_segv.first)(); }, SIGSEGV},
      {"a null load outside program code", [](const mapped&) { (void)*reinterpret_cast<volatile uint64_t*>(unmapped_low); },
       SIGSEGV},
      {"a SIGFPE sent with kill", [](const mapped&) { kill(getpid(), SIGFPE); }, SIGFPE},
  };
  for (const auto& c : cases) {
    outcome o = run_child(f, c.act);
    EXPECT_FALSE(o.exited) << c.what << ": exit " << o.code;
    EXPECT_EQ(o.code, c.signal) << c.what;
    EXPECT_EQ(word(o, 8 * native::state_word::reporting), 0u) << c.what;
  }
}

TEST(FaultRoutines, NotingMarksTheSignalPendingAndReturns) {
  faulting f;
  f.finish();
  outcome o = run_child(f, [&](const mapped&) {
    if (raw_action(SIGUSR1, code_at + f.b.noting, native::sa_restorer, code_at + f.b.restorer) != 0) _exit(123);
    kill(getpid(), SIGUSR1);
    _exit(0);  // back from the handler through `restorer`
  });
  EXPECT_TRUE(o.exited) << "signal " << o.code;
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(word(o, 8 * native::state_word::signals), uint64_t(1) << SIGUSR1);
}

}  // namespace
