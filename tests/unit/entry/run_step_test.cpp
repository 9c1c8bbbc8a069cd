/*
 * Builds small programs directly as intermediate code, lowers and runs them in-process, and
 * compares exit status, stderr text and code listings with exact expected values. A test fills a
 * checked_program with functions, sets the thread count through its options, then calls run or
 * asks for a listing. The source text is never compiled here; it only lets an error position be
 * turned into a line and column.
 */
#include "entry/run_step.h"

#include <gtest/gtest.h>

#include <array>

#include "../compiler/bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;
using test_program::lowered;

struct checked_program : lowered {
  checked_program() { with_file("main.quorel", "def main() {\n  exit(3)\n}\n"); }

  // main() { `body` } with its instructions at the file's offset 15.
  template <class Body>
  void main(Body body) {
    ci::builder b;
    b.pos = uint64_t(1) << 32 | 15;
    body(b);
    p.main = add(b, signature({}, word), "main");
  }

  int64_t run(uint32_t threads = 1) {
    lw.options.threads = threads;
    return entry::run_program(lw, {}, false, false);
  }
};

TEST(RunStep, ExitCodes) {
  struct row {
    const char* name;
    void (*body)(ci::builder&);
    int64_t code;
    const char* errors;
  } rows[] = {
      {"exit(3)",
       [](ci::builder& b) {
         b.effect(op::exit, std::array<uint32_t, 1>{b.word(3)});
         b.unreachable();
       },
       3, ""},
      {"an exit status keeps its sign",
       [](ci::builder& b) {
         b.effect(op::exit, std::array<uint32_t, 1>{b.word(uint64_t(-2))});
         b.unreachable();
       },
       -2, ""},
      {"a value main returns is no status",
       [](ci::builder& b) { b.ret(std::array<uint32_t, 1>{b.word(7)}); }, 0, ""},
      {"division by zero",
       [](ci::builder& b) {
         // The divisor is loaded from a global that nothing writes, so the zero turns up only at
         // run time instead of standing in the code as a constant.
         uint32_t zero = b.value(op::load, std::array<uint32_t, 1>{b.value(op::global, {}, vt::word)}, vt::word,
                                 static_cast<uint32_t>(ci::access::i64));
         b.ret(std::array<uint32_t, 1>{b.binary(op::divs, b.word(1), zero)});
       },
       1, "quorel: runtime error: Division by zero.\n  at main (main.quorel:2:3)\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    checked_program prog;
    // Room for the single 64-bit global that the division row loads.
    prog.p.globals = 8;
    prog.main(r.body);
    testing::internal::CaptureStderr();
    int64_t code = prog.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.errors);
    EXPECT_EQ(code, r.code);
  }
}

TEST(RunStep, ProgramWithoutMain) {
  checked_program prog;
  testing::internal::CaptureStderr();
  EXPECT_EQ(prog.run(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorel: runtime error: Program has no `main` function.\n");
}

TEST(RunStep, SameAtEveryThreadCount) {
  std::string listings[2];
  int64_t codes[2];
  for (int k = 0; k < 2; ++k) {
    checked_program prog;
    // These go in before main so that f29 gets index 29, the number main's call names. Function k
    // returns x * k - 1, so f29(5) is 5 * 29 - 1 = 144.
    for (int f = 0; f < 30; ++f) {
      vt one[1] = {vt::word};
      ci::builder b(one);
      uint32_t cursor = 0;
      uint32_t x = b.param(cursor);
      b.ret(std::array<uint32_t, 1>{b.binary(op::sub, b.binary(op::mul, x, b.word(f)), b.word(1))});
      std::string name = "f";
      name += std::to_string(f);
      prog.add_words(b, 1, std::move(name));
    }
    prog.main([](ci::builder& b) {
      uint32_t v = b.value(op::call, std::array<uint32_t, 1>{b.word(5)}, vt::word, 29);
      b.effect(op::exit, std::array<uint32_t, 1>{v});
      b.unreachable();
    });
    uint32_t threads = k == 0 ? 1 : 8;
    // The listing is made before run sets the count, so it has to be set here too.
    prog.lw.options.threads = threads;
    listings[k] = entry::lowered_listing(prog.lw, "", true, true);
    codes[k] = prog.run(threads);
  }
  EXPECT_EQ(codes[0], 144);
  EXPECT_EQ(codes[1], 144);
  EXPECT_EQ(listings[0], listings[1]);
  EXPECT_NE(listings[0].find("function f29:\nb0(v0: i64):\n"), std::string::npos);
  // Subtracting 1 is lowered to adding 4294967295, which is -1 in 32 bits.
  EXPECT_NE(listings[0].find("frame 32, cells from 32\n0: mul_k 1 0 29\n4: add_k 1 1 4294967295\n8: ret 1 1\n"),
            std::string::npos)
      << listings[0];
}

TEST(RunStep, ListingOfOneFunction) {
  checked_program prog;
  prog.main([](ci::builder& b) { b.ret(std::array<uint32_t, 1>{b.word(7)}); });
  vt one[1] = {vt::word};
  ci::builder b(one);
  uint32_t cursor = 0;
  b.ret(std::array<uint32_t, 1>{b.param(cursor)});
  prog.add_words(b, 1, "id");
  // A name picks one function and an empty one lists them in the order added. The first flag adds
  // the intermediate code, the second the bytecode; with both off only the headings remain.
  EXPECT_EQ(entry::lowered_listing(prog.lw, "id", false, true),
            "function id:\nframe 16, cells from 16\n0: ret 1 0\n");
  EXPECT_EQ(entry::lowered_listing(prog.lw, "", false, false), "function main:\nfunction id:\n");
}

}  // namespace
