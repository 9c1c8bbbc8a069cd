// The checked heap: fresh blocks filled and marked unwritten, the page
// index, released blocks held back and refused, and the access check.
#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "machine/address_map.h"
#include "machine_fixture.h"

namespace {

using test_machine::bc;
using test_machine::halt;
using test_machine::raw_program;
using test_machine::word;

using test_machine::checked;

TEST(CheckedHeap, FreshBlocksAreFilledAndUnwritten) {
  raw_program r;
  machine::interpreter m = r.machine(checked());
  // The second argument asks for zeroed memory. Only the block made without it is filled with 0xA5
  // and marked unwritten.
  const uint64_t raw = m.allocate(24, false), zeroed = m.allocate(24, true);
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw);
  for (int k = 0; k < 24; ++k) ASSERT_EQ(bytes[k], 0xA5) << k;
  EXPECT_TRUE(m.unwritten_in(raw, 1));
  EXPECT_TRUE(m.unwritten_in(raw + 23, 1));
  EXPECT_FALSE(m.unwritten_in(zeroed, 24)) << "a zeroed block counts as written";
  // Clears the marks of bytes 0 to 7 only; byte 8 is still unwritten two lines on.
  m.wrote(raw, 8);
  EXPECT_FALSE(m.unwritten_in(raw, 8));
  EXPECT_TRUE(m.unwritten_in(raw + 8, 1));
  // No mark outlives its block.
  ASSERT_EQ(m.release(raw), halt::none);
  // A mark left behind would make a later block at the same address look unwritten.
  EXPECT_FALSE(m.unwritten_in(raw, 24));
  m.close();
}

TEST(CheckedHeap, ThePageIndex) {
  raw_program r;
  machine::interpreter m = r.machine(checked());
  // Addresses only: the index reads the blocks' sizes, never their bytes.
  const uint64_t page = uint64_t(0x7000000) << 12;
  // The size goes into `blocks` before the block is indexed, since lookups by address need it to
  // tell where the block ends.
  m.blocks.put(page, 4096);
  m.index_block(page, 4096);
  // Pages are listed by number, the address shifted right by 12. The block fills its page exactly,
  // so the address one past its end is the first of the next page, and both pages must list it.
  EXPECT_EQ(m.pages.listed(page >> 12), std::vector<uint64_t>{page});
  EXPECT_EQ(m.pages.listed((page >> 12) + 1), std::vector<uint64_t>{page}) << "one past the end is listed too";
  // Two neighbours without a gap: b2 is the start of the second block and also one past the end of
  // the first.
  const uint64_t b1 = page + 8192, b2 = b1 + 16;
  m.blocks.put(b1, 16);
  m.index_block(b1, 16);
  m.blocks.put(b2, 32);
  m.index_block(b2, 32);
  EXPECT_EQ(m.indexed_block(b2), b2) << "inside a block wins over one past the end of the one before";
  EXPECT_EQ(m.indexed_block(b1 + 15), b1);
  EXPECT_EQ(m.indexed_block(b2 + 32), b2);
  // One past the end still belongs to a block, but the byte after that does not: b2 + 32 is found,
  // b2 + 33 answers 0.
  EXPECT_EQ(m.indexed_block(b2 + 33), 0u);
  EXPECT_EQ(m.indexed_block(page + 4096), page);
  m.unindex_block(b1, 16);
  EXPECT_EQ(m.pages.listed(b1 >> 12), std::vector<uint64_t>{b2});
  EXPECT_EQ(m.indexed_block(b1), 0u);
  // These addresses were never allocated, so they are taken out of both records before the machine
  // closes.
  m.blocks.clear();
  m.pages.clear();
  m.close();
}

TEST(CheckedHeap, ReleasedBlocksAreHeldBackToTheirLimits) {
  raw_program r;
  machine::interpreter m = r.machine(checked());
  // By bytes: 65 blocks of 1 MiB, of which 64 MiB stay held.
  std::vector<uint64_t> big;
  for (int k = 0; k < 65; ++k) big.push_back(m.allocate(1 << 20, true));
  // The 65th release brings the total to 65 MiB, one over the limit, so one block leaves. It stays
  // in the list as a consumed entry, and `released_from` moves from 0 to 1.
  for (uint64_t b : big) ASSERT_EQ(m.release(b), halt::none);
  EXPECT_EQ(m.released_from, 1u) << "the oldest went first";
  EXPECT_EQ(m.released_bytes, uint64_t(64) << 20);
  // By count: the 65,537th held block pushes out the oldest.
  uint64_t before = m.released.size() - m.released_from;
  // 64 blocks are held before the loop, which adds 65536 - 64 + 1 = 65473, making 65537, one too
  // many. The blocks have size 0 so that the count and not the bytes decides.
  for (uint32_t k = 0; k < 65536 - before + 1; ++k) ASSERT_EQ(m.release(m.allocate(0, false)), halt::none);
  EXPECT_EQ(m.released.size() - m.released_from, 65536u);
  // Consumed from the front, compacted once more than half is consumed.
  for (uint32_t k = 0; k < 70000; ++k) ASSERT_EQ(m.release(m.allocate(0, false)), halt::none);
  EXPECT_EQ(m.released.size() - m.released_from, 65536u);
  // Without compaction the list would have 65 + 65473 + 70000 = 135538 entries, above the bound of
  // 133120, so 70000 rounds are enough to show that it is compacted.
  EXPECT_LT(m.released.size(), 2 * 65536u + 2048u);
  // The sizes stand in a list of their own, matched by position, so both must be compacted
  // together.
  EXPECT_EQ(m.released.size(), m.released_sizes.size());
  m.close();
  EXPECT_TRUE(m.released.empty());
}

TEST(CheckedHeap, TheAccessCheck) {
  raw_program r;
  r.p.globals = 16;
  machine::interpreter m = r.machine(checked());
  const uint64_t b = m.allocate(32, true);
  const uint64_t gone = m.allocate(32, true);
  ASSERT_EQ(m.release(gone), halt::none);
  const uint64_t mapped = uint64_t(0x7100000) << 12, unmapped = uint64_t(0x7200000) << 12;
  // A length of 5000 is raised to two pages, 8192 bytes. From offset 8000, 24 elements of 8 bytes
  // end exactly at 8192 and are allowed, while 25 end at 8200 and are not.
  m.note_mapping(9, 0, 5000, 0, mapped);
  // Runs are kept flat, as a start followed by a length.
  m.unmapped = {unmapped, 4096};
  struct row {
    const char* name;
    uint64_t address, size, count;
    bool allowed;
  } rows[] = {
      {"the last 8 bytes of a block", b + 24, 8, 1, true},
      {"16 bytes at the last 8", b + 24, 8, 2, false},
      {"no elements anywhere", 0x12345678, 8, 0, true},
      {"the null page is the load's to refuse", 0x800, 8, 4, true},
      {"a product that overflows", b, uint64_t(1) << 62, 8, false},
      {"a released block held back", gone, 1, 1, false},
      {"a mapped run, raised to whole pages", mapped + 8000, 8, 24, true},
      {"past a mapped run", mapped + 8000, 8, 25, false},
      {"an unmapped run", unmapped, 1, 1, false},
      {"memory the machine knows nothing of", 0x12345678, 8, 1, false},
  };
  // In the overflowing row 2^62 times 8 is 2^65, which is 0 in 64 bits, so a plain product would
  // pass for an empty access. A count of 0 is allowed at any address, even an unknown one.
  for (const row& c : rows) EXPECT_EQ(m.checked_reach(c.address, c.size, c.count), c.allowed) << c.name;
  m.close();
}

TEST(CheckedHeap, Mappings) {
  raw_program r;
  machine::interpreter m = r.machine(checked());
  m.note_mapping(9, 0, 100, 0, 0x10000);
  // The run of 100 bytes, held as one page, is replaced by one of 5000 bytes at the new address,
  // held as two pages.
  m.note_mapping(25, 0x10000, 4096, 5000, 0x20000);
  EXPECT_EQ(m.mapped, (std::vector<uint64_t>{0x20000, 8192})) << "mremap moves the run";
  m.note_mapping(11, 0x20000, 8192, 0, 0);
  EXPECT_TRUE(m.mapped.empty());
  EXPECT_TRUE(m.unmapped.empty()) << "a program that cannot call C keeps no unmapped runs";
  // From here on the program counts as one that can call C, and only then are unmapped runs
  // remembered.
  m.calls_c = true;
  m.note_mapping(9, 0, 4096, 0, 0x30000);
  m.note_mapping(11, 0x30000, 4096, 0, 0);
  EXPECT_EQ(m.unmapped, (std::vector<uint64_t>{0x30000, 4096}));
  // Unmapping part of a run ends the use of those pages only.
  m.note_mapping(9, 0, 3 * 4096, 0, 0x40000);
  m.note_mapping(11, 0x41000, 100, 0, 0);
  // Unmapping 100 bytes takes the whole page at 0x41000 out of the three, which splits the run
  // into a page on either side.
  EXPECT_EQ(m.mapped, (std::vector<uint64_t>{0x40000, 4096, 0x42000, 4096}));
  EXPECT_TRUE(m.checked_reach(0x40ff8, 8, 1));
  EXPECT_FALSE(m.checked_reach(0x40ff8, 8, 2)) << "into the unmapped page";
  EXPECT_FALSE(m.checked_reach(0x41000, 1, 1));
  // 512 elements of 8 bytes fill the remaining page to its last byte.
  EXPECT_TRUE(m.checked_reach(0x42000, 8, 512));
  m.close();
}

TEST(CheckedHeap, WritesThroughAnAddressMarkTheWholeBlock) {
  raw_program r;
  machine::interpreter m = r.machine(checked());
  const uint64_t b = m.allocate(64, false);
  // The call gives an address but no length, so how much was written is unknown. The marks of all
  // 64 bytes go, the 40 before the address included.
  m.wrote_through(b + 40);
  EXPECT_FALSE(m.unwritten_in(b, 64)) << "from the block's start";
  m.close();
}

// Bytecode that reads memory: each row's code leaves its result in cell 1.
TEST(CheckedHeap, WatchedReads) {
  // A raw block of 16 bytes in cell 3.
  const std::vector<uint32_t> raw = {word(bc::konst), 2, 16, 0, word(bc::allocate), 3, 2, 1};
  // Puts the allocation in front and a return of cell 1 behind, so a row states only what it does
  // with the block in cell 3. The row on the forgotten cell needs no heap block and is written out
  // whole.
  auto with = [&](std::vector<uint32_t> rest) {
    std::vector<uint32_t> code = raw;
    code.insert(code.end(), rest.begin(), rest.end());
    code.insert(code.end(), {word(bc::ret), 1, 1});
    return code;
  };
  // `watch_read` and `watch_write` take the address cell, an offset and a size; `reach` takes the
  // address cell, a cell with the count, and the element size. Cell 2 holds 16, the whole block,
  // so a count of 17 is one too many. Rows that reach a block more than once make sure that a
  // check passed earlier does not let a later one through after the release or past the end. The
  // large block is reached at 8000, on a later page than its start.
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    halt stop;
  } rows[] = {
      {"a read of fresh memory", with({word(bc::watch_read), 3, 0, 8, word(bc::load_i64), 1, 3, 0}), halt::unwritten},
      {"a read of what was written",
       with({word(bc::watch_write), 3, 0, 8, word(bc::store_k64), 3, 0, 5, 0, word(bc::watch_read), 3, 0, 8,
             word(bc::load_i64), 1, 3, 0}),
       halt::none},
      {"a read partly past what was written",
       with({word(bc::watch_write), 3, 0, 4, word(bc::watch_read), 3, 0, 8}), halt::unwritten},
      {"a copy carries the marks",
       with({word(bc::konst), 4, 16, 0, word(bc::allocate), 5, 4, 0, word(bc::copy), 5, 3, 16,
             word(bc::watch_read), 5, 8, 1}),
       halt::unwritten},
      {"a cleared block counts as written",
       with({word(bc::clear), 3, 16, word(bc::watch_read), 3, 0, 16}), halt::none},
      {"a forgotten cell", {word(bc::cell), 2, 16, word(bc::forget), 2, 8, word(bc::watch_read), 2, 4, 1,
                            word(bc::ret), 1, 1}, halt::unwritten},
      {"a read after the release", with({word(bc::release), 3, word(bc::reach), 3, 2, 1}), halt::invalid_access},
      {"a read after the release of a block read before",
       with({word(bc::reach), 3, 2, 1, word(bc::reach), 3, 2, 1, word(bc::release), 3, word(bc::reach), 3, 2, 1}),
       halt::invalid_access},
      {"a read past a block read before",
       with({word(bc::reach), 3, 2, 1, word(bc::konst), 4, 17, 0, word(bc::reach), 3, 4, 1}), halt::invalid_access},
      {"a read past a block just made", with({word(bc::konst), 4, 17, 0, word(bc::reach), 3, 4, 1}),
       halt::invalid_access},
      {"a read of one block of two read before, after its release",
       with({word(bc::allocate), 5, 2, 1, word(bc::reach), 3, 2, 1, word(bc::reach), 5, 2, 1, word(bc::release), 5,
             word(bc::reach), 3, 2, 1, word(bc::reach), 5, 2, 1}),
       halt::invalid_access},
      {"the other block of two stays readable",
       with({word(bc::allocate), 5, 2, 1, word(bc::reach), 3, 2, 1, word(bc::reach), 5, 2, 1, word(bc::release), 5,
             word(bc::reach), 3, 2, 1}),
       halt::none},
      {"a read far into a large block read before, after its release",
       with({word(bc::konst), 4, 8192, 0, word(bc::allocate), 5, 4, 1, word(bc::konst), 6, 8000, 0, word(bc::add), 7,
             5, 6, word(bc::reach), 7, 2, 1, word(bc::release), 5, word(bc::reach), 7, 2, 1}),
       halt::invalid_access},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test_machine::run_words(c.code, 0, 0, 8, checked()).stop, c.stop);
  }
}

}  // namespace

namespace {

// The record of live blocks against the standard map, through long runs of
// insertions and removals: aligned addresses as the allocator gives them,
// and clustered ones whose probes run over the end of the slots and back,
// so that removal must move later slots of a run into the hole.
TEST(HeapBlocks, TheRecordOfLiveBlocksAgreesWithAStandardMap) {
  // Each stride gives 3000 different keys, and in 200000 rounds they are put and erased many times
  // over. The last stride wraps around 64 bits and scatters the keys.
  for (uint64_t stride : {uint64_t(16), uint64_t(1) << 32, uint64_t(0x9E3779B97F4A7C15ull)}) {
    machine::address_map map;
    std::unordered_map<uint64_t, uint64_t> expected;
    uint64_t state = 12345;
    // A xorshift generator from a fixed seed, so each run replays the same sequence. The state
    // must not be 0, or it would stay 0.
    auto next = [&] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    for (int round = 0; round < 200000; ++round) {
      const uint64_t key = 0x10000 + stride * (next() % 3000);
      // About two rounds in three insert. Keys repeat, so `put` must also replace the value of a
      // key already held, and `erase` must leave the map alone when the key is absent.
      if (next() % 3 != 0) {
        const uint64_t v = next();
        map.put(key, v);
        expected[key] = v;
      } else {
        map.erase(key);
        expected.erase(key);
      }
      ASSERT_EQ(map.size(), expected.size());
    }
    for (const auto& [key, value] : expected) {
      ASSERT_NE(map.find(key), map.end()) << key;
      EXPECT_EQ(map.at(key), value);
    }
    uint64_t walked = 0;
    // The other direction: the loop above finds lost entries, this one finds entries that should
    // be gone. The count at its end shows that none was walked twice.
    for (const auto& [key, value] : map) {
      ASSERT_EQ(expected.count(key), 1u) << key;
      EXPECT_EQ(expected[key], value);
      walked += 1;
    }
    EXPECT_EQ(walked, expected.size());
    EXPECT_EQ(map.find(0x10001), map.end());
    EXPECT_EQ(map.find(0), map.end());
    // Everything removed through iterators leaves an empty record.
    for (const auto& [key, value] : expected) map.erase(map.find(key));
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.begin(), map.end());
  }
}

// Releasing what was never allocated, or twice, is refused as before, with
// checks (the page index knows the blocks) and without (the map does).
TEST(HeapBlocks, ReleasesOfUnknownAddressesAreRefused) {
  for (bool with_checks : {false, true}) {
    raw_program r;
    machine::interpreter m = with_checks ? r.machine(checked()) : r.machine();
    std::vector<uint64_t> live;
    // Sizes run from 0 to 39, so 25 of the blocks are empty. Each must still have an address of
    // its own, or releasing them one by one would fail.
    for (int k = 0; k < 1000; ++k) live.push_back(m.allocate(static_cast<uint64_t>(k % 40), k % 2 == 0));
    for (size_t k = 0; k < live.size(); k += 2) ASSERT_EQ(m.release(live[k]), halt::none);
    // Nothing is allocated between the two loops, so no released address can have been handed out
    // again and each second release must be refused.
    for (size_t k = 0; k < live.size(); k += 2) EXPECT_EQ(m.release(live[k]), halt::invalid_release);
    // Only the start of a block can be released. live[1] has size 1, so this is the address one
    // past its end, which the page index would still count as the block's.
    EXPECT_EQ(m.release(live[1] + 1), halt::invalid_release);
    EXPECT_EQ(m.release(live[3] + 16), halt::invalid_release);
    // Refused releases must leave the other blocks as they were: those with odd k keep their
    // sizes.
    for (size_t k = 1; k < live.size(); k += 2) EXPECT_EQ(m.live_size(live[k]), (k % 40)) << with_checks;
    EXPECT_EQ(m.live_size(live[0]), std::nullopt);
    if (with_checks) {
      EXPECT_TRUE(m.blocks.empty()) << "with checks the page index alone lists the blocks";
      uint64_t count = 0;
      m.pages.each_block([&](uint64_t, uint64_t) { count += 1; });
      // The 500 blocks with odd k are left. A block may be listed on two pages, yet `each_block`
      // must visit it once.
      EXPECT_EQ(count, 500u);
      uint64_t size = 0;
      // live[39] is 39 bytes long, so offset 38 is its last byte; this form of the lookup also
      // hands back the size.
      EXPECT_EQ(m.indexed_block(live[39] + 38, size), live[39]);
      EXPECT_EQ(size, 39u);
    } else {
      EXPECT_EQ(m.blocks.size(), 500u);
    }
    m.close();
  }
}

}  // namespace
