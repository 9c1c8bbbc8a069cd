// The race checker: its rules on one record, with the threads taken in
// turn by hand, then programs whose machine threads race or are ordered.
#include <gtest/gtest.h>

#include <map>

#include "machine_fixture.h"

namespace {

using test_machine::bc;
using test_machine::halt;
using test_machine::raw_program;
using test_machine::word;

using test_machine::checked;

// A checker whose threads take turns when the test says so.
struct racing {
  raw_program r;
  machine::interpreter m;
  std::map<uint32_t, std::vector<uint32_t>> clocks;  // of the threads not running
  uint64_t word_at = 0x7300000u << 12;

  racing() {
    for (const char* name : {"t0", "t1", "t2", "t3", "t4"}) r.add({word(bc::ret), 0}, 2, 0, 0, name);
    m = r.machine(checked());
  }
  ~racing() { m.close(); }
  // Starts a thread from the running one; gives its race number.
  uint32_t start() {
    machine::strand s;
    m.race_start(s);
    clocks[s.racer] = s.clock;
    return s.racer;
  }
  void run_as(uint32_t t) {
    clocks[m.races.thread] = std::move(m.races.clock);
    m.races.thread = t;
    m.races.clock = clocks[t];
  }
  // An access by the running thread, charged to the function of its number.
  halt access(uint64_t at, uint64_t bytes, bool write) {
    return m.race_access(at, bytes, write, m.races.thread, 0);
  }
  halt read(uint64_t at = 0, uint64_t bytes = 8) { return access(word_at + at, bytes, false); }
  halt write(uint64_t at = 0, uint64_t bytes = 8) { return access(word_at + at, bytes, true); }
};

TEST(Races, NothingIsCheckedBeforeAThreadStarts) {
  racing x;
  EXPECT_EQ(x.write(), halt::none);
  EXPECT_FALSE(x.m.races.on);
  EXPECT_TRUE(x.m.races.words.empty());
  uint32_t t = x.start();
  EXPECT_TRUE(x.m.races.on);
  EXPECT_EQ(t, 1u) << "the running thread is number 0";
  EXPECT_EQ(x.clocks[1], (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(x.m.races.clock, (std::vector<uint32_t>{2}));
}

TEST(Races, WhatTheStartOrders) {
  racing x;
  x.start();
  ASSERT_EQ(x.write(), halt::none);  // after thread 1's start, before thread 2's
  x.start();
  x.run_as(2);
  EXPECT_EQ(x.read(), halt::none) << "the start orders the write before it";
  x.run_as(1);
  EXPECT_EQ(x.read(), halt::race);
  EXPECT_EQ(x.m.races.text,
            "Threads raced: memory one wrote, another read or wrote, with nothing ordering the two. The other was in "
            "t0 (:0:0).");
}

TEST(Races, AWriteAfterAnUnorderedReadNamesTheRead) {
  racing x;
  x.start();
  ASSERT_EQ(x.read(), halt::none);
  x.run_as(1);
  EXPECT_EQ(x.write(), halt::race);
  EXPECT_NE(x.m.races.text.find("The other was in t0 "), std::string::npos);
}

TEST(Races, AccessesByByte) {
  racing x;
  x.start();
  // 16 bytes from 4 below a multiple of 8 are three words.
  ASSERT_EQ(x.write(4, 16), halt::none);
  EXPECT_EQ(x.m.races.words.at(x.word_at).wrote.bytes, 0xF0);
  EXPECT_EQ(x.m.races.words.at(x.word_at + 8).wrote.bytes, 0xFF);
  EXPECT_EQ(x.m.races.words.at(x.word_at + 16).wrote.bytes, 0x0F);
  // Bytes 0 to 3 of the first word were not touched: no race there.
  x.run_as(1);
  EXPECT_EQ(x.write(0, 4), halt::none);
  EXPECT_EQ(x.write(16, 4), halt::race);
}

TEST(Races, ReadsRememberedPerWord) {
  racing x;
  for (int k = 0; k < 4; ++k) x.start();
  for (uint32_t t : {1u, 2u, 3u}) {
    x.run_as(t);
    ASSERT_EQ(x.read(), halt::none);
  }
  const machine::race_word& w = x.m.races.words.at(x.word_at);
  EXPECT_EQ(w.first.thread, 4u) << "R3";
  EXPECT_EQ(w.second.thread, 2u) << "R1";
  x.run_as(4);
  EXPECT_EQ(x.write(), halt::race);
  EXPECT_NE(x.m.races.text.find("The other was in t3 "), std::string::npos);
}

TEST(Races, AtomicsOrderByTheirMemoryOrders) {
  enum : uint64_t { relaxed, acquire, release, acq_rel, seq_cst };
  enum : uint32_t { load, store, exchange, fence = 11 };
  struct row {
    const char* name;
    uint32_t first;  // by thread 1 after its write
    uint64_t first_order;
    uint32_t then;  // by thread 0 before its read
    uint64_t then_order;
    halt read;
  } rows[] = {
      {"release store, acquire load", store, release, load, acquire, halt::none},
      {"sequentially consistent both", exchange, seq_cst, exchange, seq_cst, halt::none},
      {"acq_rel exchange, acquire load", exchange, acq_rel, load, acquire, halt::none},
      {"relaxed store", store, relaxed, load, acquire, halt::race},
      {"relaxed load", store, release, load, relaxed, halt::race},
      {"a store only releases", store, seq_cst, store, seq_cst, halt::race},
      {"a load only acquires", load, seq_cst, load, seq_cst, halt::race},
      {"fences", fence, release, fence, acquire, halt::none},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    racing x;
    x.start();
    x.run_as(1);
    ASSERT_EQ(x.write(), halt::none);
    x.m.race_atomic(x.word_at + 64, c.first_order, c.first);
    x.run_as(0);
    x.m.race_atomic(x.word_at + 64, c.then_order, c.then);
    EXPECT_EQ(x.read(), c.read);
  }
}

TEST(Races, AFreshBlockHasNoHistory) {
  // Both ways of forgetting: walking every entry (fewer entries than the
  // block's words) and probing each word.
  for (uint64_t bytes : {64u, 8u}) {
    racing x;
    x.start();
    ASSERT_EQ(x.write(8, 8), halt::none);
    ASSERT_EQ(x.write(4096, 8), halt::none);
    x.m.race_forget(x.word_at + 8, bytes);
    EXPECT_EQ(x.m.races.words.size(), 1u) << bytes;
    EXPECT_TRUE(x.m.races.words.contains(x.word_at + 4096));
  }
}

// main: starts function 0 (function value 1), then runs `rest` from word
// 13 on, its cells 3 onwards free.
uint32_t add_main(raw_program& r, std::vector<uint32_t> rest, uint64_t cells) {
  std::vector<uint32_t> code = {word(bc::konst), 0, 1, 0, word(bc::konst), 1, 0, 0, word(bc::start), 2, 0, 1, 1};
  code.insert(code.end(), rest.begin(), rest.end());
  uint32_t main = r.add(code, cells, 0, 0, "main");
  r.p.main = main;
  return main;
}

// The worker waits for the flag at global 8 with the given load order,
// then writes 7 into global 0; main writes 1 there, sets the flag with the
// given store order, and waits for the 7.
halt two_writers(uint64_t store_order, uint64_t load_order, std::string* text = nullptr) {
  raw_program r;
  r.p.globals = 16;
  r.add({word(bc::global), 1, 8, word(bc::konst), 2, uint32_t(load_order), 0, word(bc::atomic), 3, 0, 6, 1, 0, 0, 2,
         word(bc::jump_eq_k), 3, 0, 7, word(bc::global), 4, 0, word(bc::konst), 0, 7, 0, word(bc::watch_write), 4, 0, 8,
         word(bc::store_64), 4, 0, 0, word(bc::ret), 0},
        5, 1, 0, "worker");
  add_main(r,
           {word(bc::global), 3, 0, word(bc::konst), 4, 1, 0, word(bc::watch_write), 3, 0, 8, word(bc::store_64), 3, 0,
            4, word(bc::global), 5, 8, word(bc::konst), 6, uint32_t(store_order), 0, word(bc::atomic), 7, 1, 6, 5, 4,
            0, 6, word(bc::load_i64), 7, 3, 0, word(bc::jump_ne_k), 7, 7, 43, word(bc::ret), 1, 7},
           8);
  machine::interpreter m = r.machine(checked());
  halt h = m.run({});
  if (h == halt::race && text != nullptr) {
    *text = m.why_text(h);
    if (!m.trace.empty()) *text += " at " + m.trace.front().function;
  }
  m.close();
  return h;
}

TEST(Races, ThreadsWritingOneGlobal) {
  std::string text;
  EXPECT_EQ(two_writers(0, 0, &text), halt::race);
  EXPECT_EQ(text,
            "Threads raced: memory one wrote, another read or wrote, with nothing ordering the two. The other was in "
            "main (:0:0). at worker");
  EXPECT_EQ(two_writers(2, 1), halt::none) << "release and acquire order the writes";
  EXPECT_EQ(two_writers(2, 0), halt::race) << "a relaxed load orders nothing";
}

}  // namespace
