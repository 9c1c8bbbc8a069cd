// Moves between places: the exact code of the small cases, and random sets
// of simultaneous moves over registers, frame slots and stack words of every
// width, run on the processor and compared with the moves done one by one on
// a copy of the state before them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "bench.h"
#include "native/native/select.h"
#include "platform/platform.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using native::loc;
using native::transfer;

struct move_case {
  const char* name;
  std::function<std::vector<transfer>(stand&)> moves;
  const char* bytes;
  const char* listing;
};

TEST(Moves, SmallSetsInOrder) {
  const move_case cases[] = {
      {"empty", [](stand&) { return std::vector<transfer>{}; }, "", ""},
      {"ends all equal or nowhere", [](stand&) {
         return std::vector<transfer>{{loc::in_gpr(amd64::rdi), loc::in_gpr(amd64::rdi), 8},
                                      {loc::in_xmm(7), loc::in_xmm(7), 16},
                                      {loc::in_gpr(amd64::rsi), loc{}, 8}};
       }, "", ""},
      {"one move alone", [](stand&) {
         return std::vector<transfer>{{loc::in_gpr(amd64::rdi), loc::in_gpr(amd64::rax), 8}};
       }, "48 89 F8", "mov %rdi,%rax"},
      {"one move into nowhere", [](stand&) {
         return std::vector<transfer>{{loc::in_gpr(amd64::rdi), loc{}, 8}};
       }, "", ""},
      {"one remade constant into a stack word", [](stand& t) {
         return std::vector<transfer>{{loc::remade_of(t.bl.word(0x7FFFFFFF)), loc::out_word(0), 8}};
       }, "48 C7 04 24 FF FF FF 7F", "movq $0x7fffffff,(%rsp)"},
      {"swap of two registers through rax", [](stand&) {
         return std::vector<transfer>{{loc::in_gpr(amd64::rdi), loc::in_gpr(amd64::rsi), 8},
                                      {loc::in_gpr(amd64::rsi), loc::in_gpr(amd64::rdi), 8}};
       }, "48 89 F0 48 89 FE 48 89 C7", "mov %rsi,%rax; mov %rdi,%rsi; mov %rax,%rdi"},
      {"a chain from its end", [](stand&) {
         return std::vector<transfer>{{loc::in_gpr(amd64::rdi), loc::in_gpr(amd64::rsi), 8},
                                      {loc::in_gpr(amd64::rsi), loc::in_gpr(amd64::r8), 8}};
       }, "49 89 F0 48 89 FE", "mov %rsi,%r8; mov %rdi,%rsi"},
      {"swap of two xmm registers through xmm1", [](stand&) {
         return std::vector<transfer>{{loc::in_xmm(5), loc::in_xmm(6), 8}, {loc::in_xmm(6), loc::in_xmm(5), 8}};
       }, "0F 28 CE 0F 28 F5 0F 28 E9", "movaps %xmm6,%xmm1; movaps %xmm5,%xmm6; movaps %xmm1,%xmm5"},
      {"remade constants into stack words", [](stand& t) {
         uint32_t small = t.bl.word(0x7FFFFFFF), large = t.bl.word(0x80000000);
         return std::vector<transfer>{{loc::remade_of(small), loc::out_word(0), 8},
                                      {loc::remade_of(large), loc::out_word(1), 8}};
       }, "48 C7 04 24 FF FF FF 7F B9 00 00 00 80 48 89 4C 24 08",
       "movq $0x7fffffff,(%rsp); mov $0x80000000,%ecx; mov %rcx,0x8(%rsp)"},
      {"a swap of 32-byte slots parks a whole value", [](stand& t) {
         uint32_t a = t.bl.word(0), b = t.bl.word(0);
         t.in_slot(a, 0, 32);
         t.in_slot(b, 4, 32);
         return std::vector<transfer>{{loc::slot_of(a), loc::slot_of(b), 32}, {loc::slot_of(b), loc::slot_of(a), 32}};
       }, "C5 FE 6F 4D B8 C5 FE 6F 45 D8 C5 FE 7F 45 B8 C5 FE 7F 4D D8",
       "vmovdqu -0x48(%rbp),%ymm1; vmovdqu -0x28(%rbp),%ymm0; vmovdqu %ymm0,-0x48(%rbp); vmovdqu %ymm1,-0x28(%rbp)"},
  };
  for (const move_case& c : cases) {
    stand t;
    std::vector<transfer> moves = c.moves(t);
    native::selector s = t.make();
    s.parallel(moves);
    EXPECT_EQ(hex_of(t.text.bytes), c.bytes) << c.name;
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.name;
    // The inline form, which makes a move alone itself, writes the same.
    stand u;
    std::vector<transfer> again = c.moves(u);
    native::selector inline_form = u.make();
    inline_form.moves_of(again);
    EXPECT_EQ(hex_of(u.text.bytes), hex_of(t.text.bytes)) << c.name;
  }
}

// ---- Running moves on the processor ----

// The test block: the frame pointer at +0x2000, the stack pointer at
// +0x4000, the registers kept from +0x5000 (general) and +0x5100 (vector),
// the caller's stack pointer at +0x5400.
constexpr size_t block_size = 0x6000;
constexpr int32_t frame_at = 0x2000, stack_at = 0x4000, gprs_at = 0x5000, vectors_at = 0x5100, host_at = 0x5400;

const amd64::reg kept[] = {amd64::rbx, amd64::rbp, amd64::r12, amd64::r13, amd64::r14, amd64::r15};

// Loads every register but rsp from the block, runs the moves, stores every
// register back; `offset` is set to where the moves begin.
std::vector<uint8_t> harness(const std::vector<uint8_t>& moves, size_t* offset = nullptr) {
  using namespace amd64;
  assembly a;
  for (reg r : kept) a.push(r);
  a.mov(rax, rdi);
  a.store64(at(rax, stack_at + (host_at - stack_at)), rsp);
  a.lea(rsp, at(rax, stack_at));
  a.lea(rbp, at(rax, frame_at));
  int32_t g = gprs_at - stack_at, x = vectors_at - stack_at;
  for (reg r = 0; r < 16; r++)
    if (r != rsp && r != rbp) a.load64(r, at(rsp, g + 8 * r));
  for (reg v = 0; v < 16; v++) {
    a.vex_opcode(0x2016F, true, v, 0, none, rsp);
    a.modrm_mem(v, at(rsp, x + 32 * v));
  }
  if (offset != nullptr) *offset = a.bytes.size();
  a.bytes.insert(a.bytes.end(), moves.begin(), moves.end());
  for (reg r = 0; r < 16; r++)
    if (r != rsp) a.store64(at(rsp, g + 8 * r), r);
  for (reg v = 0; v < 16; v++) {
    a.vex_opcode(0x2017F, true, v, 0, none, rsp);
    a.modrm_mem(v, at(rsp, x + 32 * v));
  }
  a.load64(rsp, at(rsp, host_at - stack_at));
  for (int k = 5; k >= 0; k--) a.pop(kept[k]);
  a.vzeroupper();
  a.byte(0xC3);
  return a.bytes;
}

// Where a place's bytes lie in the test block.
struct model {
  const native::selector& s;
  uint8_t* block;
  uint8_t* bytes_of(const loc& l) const {
    switch (l.kind) {
      case native::place::gpr: return block + gprs_at + 8 * l.number;
      case native::place::xmm: return block + vectors_at + 32 * l.number;
      default: {
        amd64::mem m = s.memory_of(l);
        return block + (m.base == amd64::rsp ? stack_at : frame_at) + m.disp;
      }
    }
  }
};

TEST(Moves, RandomSetsMoveEveryValueAtOnce) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "the processor has no AVX";
  std::mt19937_64 random(20261218);
  const amd64::reg homes[] = {amd64::rdi, amd64::rsi, amd64::r8,  amd64::r9,  amd64::r10, amd64::r11,
                              amd64::rbx, amd64::r12, amd64::r13, amd64::r14, amd64::r15};
  int cycles_of_wide = 0;
  for (int trial = 0; trial < 400; trial++) {
    stand t;
    t.text.avx = trial % 2 == 1;
    // Pools of places by width; every place belongs to one width.
    std::vector<loc> pool[4];  // 8, 16, 32, 64 bytes
    const uint8_t widths[4] = {8, 16, 32, 64};
    for (amd64::reg r : homes) pool[0].push_back(loc::in_gpr(r));
    for (uint8_t x = 5; x < 16; x++) pool[random() % 3].push_back(loc::in_xmm(x));
    uint32_t next_slot = 0;
    for (int w = 0; w < 4; w++) {
      int count = 2 + int(random() % 4);
      for (int k = 0; k < count; k++) {
        uint32_t v = t.bl.word(0);
        t.in_slot(v, next_slot, widths[w]);
        next_slot += widths[w] / 8;
        pool[w].push_back(loc::slot_of(v));
      }
    }
    for (uint32_t n = 0; n < 4; n++) pool[0].push_back(loc::out_word(n));
    // Sources that are never written: incoming words and remade constants.
    std::vector<loc> sources_only;
    for (uint32_t k = 6; k < 9; k++) sources_only.push_back(loc::incoming_word(k));
    std::vector<uint64_t> constants;
    for (int k = 0; k < 3; k++) {
      uint64_t bits = k == 0 ? random() : k == 1 ? uint64_t(int64_t(int32_t(random()))) : random() % 1000;
      uint32_t v = t.bl.word(bits);
      t.place(v, loc::remade_of(v));
      sources_only.push_back(loc::remade_of(v));
      constants.push_back(bits);
    }
    // A random permutation of part of each pool, and some fan-out.
    std::vector<transfer> moves;
    for (int w = 0; w < 4; w++) {
      std::vector<loc>& p = pool[w];
      std::shuffle(p.begin(), p.end(), random);
      size_t taken = p.size() * (1 + random() % 3) / 3;
      std::vector<loc> to(p.begin(), p.begin() + taken);
      std::vector<loc> from = to;
      std::shuffle(from.begin(), from.end(), random);
      for (size_t k = 0; k < taken; k++) moves.push_back({from[k], to[k], widths[w]});
      for (size_t k = taken; k < p.size(); k++) {
        int choice = int(random() % 4);
        if (choice == 0) continue;
        loc source = choice == 3 && w == 0 ? sources_only[random() % sources_only.size()] : p[random() % p.size()];
        moves.push_back({source, p[k], widths[w]});
      }
    }
    std::shuffle(moves.begin(), moves.end(), random);
    native::selector s = t.make();
    s.slot_base = 8;
    s.parallel(moves);

    std::vector<uint8_t> before(block_size), after(block_size);
    for (auto& b : before) b = uint8_t(random());
    after = before;
    model was{s, before.data()};
    size_t offset = 0;
    const std::vector<uint8_t> code = harness(t.text.bytes, &offset);
    ASSERT_TRUE(run_with_pool(code, offset, s, after.data()));
    // Every destination holds its source's bytes from before the set; every
    // other place (but the scratch registers) is as it was.
    std::vector<uint8_t> expected = before;
    model meant{s, expected.data()};
    bool wide_cycle = false;
    for (const transfer& m : moves) {
      if (m.idle()) continue;
      size_t n = std::max<size_t>(8, m.bytes);
      const uint8_t* from = m.from.kind == native::place::remade ? nullptr : was.bytes_of(m.from);
      uint64_t bits = 0;
      if (!from) {
        s.constant_bits(m.from.value, bits);
        from = reinterpret_cast<const uint8_t*>(&bits);
      }
      std::memcpy(meant.bytes_of(m.to), from, n);
      for (const transfer& o : moves)
        if (m.bytes >= 32 && o.from.same(m.to) && !o.idle()) wide_cycle = true;
    }
    cycles_of_wide += wide_cycle;
    // Scratch registers and the parts of vector registers beyond what an
    // 8- or 16-byte move defines are left out.
    auto ignore = [&](std::vector<uint8_t>& state) {
      for (amd64::reg r : {amd64::rax, amd64::rcx, amd64::rdx, amd64::rsp, amd64::rbp}) std::memset(&state[gprs_at + 8 * r], 0, 8);
      for (uint8_t x = 0; x < 5; x++) std::memset(&state[vectors_at + 32 * x], 0, 32);
      for (const transfer& m : moves)
        if (m.to.kind == native::place::xmm && m.bytes < 32) {
          size_t n = std::max<size_t>(8, m.bytes);
          std::memset(&state[vectors_at + 32 * m.to.number + n], 0, 32 - n);
        }
      std::memset(&state[host_at], 0, 8);
    };
    ignore(expected);
    ignore(after);
    if (expected != after) {
      std::string listing;
      for (const transfer& m : moves)
        listing += std::string(native::place_name(m.from.kind)) + std::to_string(m.from.number) + "/" +
                   std::to_string(m.from.value) + " -> " + std::string(native::place_name(m.to.kind)) +
                   std::to_string(m.to.number) + "/" + std::to_string(m.to.value) + " (" +
                   std::to_string(m.bytes) + ")\n";
      size_t first = 0;
      while (expected[first] == after[first]) first++;
      FAIL() << "trial " << trial << " differs first at block offset " << first << ":\n"
             << listing << listing_of(t.text.bytes);
    }
  }
  // Many trials had wide vectors waiting on each other.
  EXPECT_GT(cycles_of_wide, 20);
}

}  // namespace
