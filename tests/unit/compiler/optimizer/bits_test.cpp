/*
 * Builds small intermediate bodies by hand and checks how trim_bits rewrites them and what the
 * queries beneath it answer. known_zeros gives the bits proven zero in a value, passed_bits the
 * operand bits that needed result bits depend on, and may_trim_unread whether looking for unread
 * changes is worthwhile. A table compares whole listings, hand-made graphs probe the search limits
 * and loops, and random samples are held against the constant folder, which stands for the
 * machine. Each body lives inside a scratch scope; those that are trimmed are finished or closed
 * by hand first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

#include "word_body.h"
#include "compiler/optimizer/folds.h"

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// A body being made block by block: word values and jumps with arguments.
struct loop_body {
  ci::code c;
  // append returns an instruction index, while operands and edge arguments take value ids, so the
  // id of the single word result is looked up and returned.
  uint32_t value(uint32_t b, op kind, std::vector<uint32_t> operands, uint32_t aux = 0, uint64_t imm = 0) {
    const vt word[1] = {vt::word};
    return c.insts[c.append(b, kind, operands, word, aux, imm, 0)].result;
  }
  // The jump is appended before its edge because add_edge needs the instruction's index; aux is
  // then set to the edge. The arguments fill the target's parameters in order, so their number
  // must match.
  void jump(uint32_t from, uint32_t to, std::vector<uint32_t> args) {
    uint32_t i = c.append(from, op::jump, {}, {}, 0, 0, 0);
    uint32_t e = c.add_edge(i, to);
    for (uint32_t a : args) c.edges[e].args.append(a);
    c.insts[i].aux = e;
  }
};

// A body of three word parameters: x, y and an address p.
struct body : word_body_test::word_body {
  uint32_t un(op kind, uint32_t a) { return b.unary(kind, a); }
  uint32_t load(ci::access a, uint64_t offset = 0) { return b.load(a, p, offset); }
  void store(ci::access a, uint32_t v) { b.store(a, p, v, 0); }
  void ret(std::vector<uint32_t> values) {
    // All results take the type of the first value, so this helper suits only returns of one type.
    // With no values the list becomes empty and the type asked for value 0 goes unused.
    b.code.results.assign(values.size(), b.code.type_of(values.empty() ? 0 : values[0]));
    b.ret(values);
  }
};

struct row {
  const char* name;
  // Fills the entry block only; the test that runs the table finishes the body afterwards.
  std::function<void(body&)> build;
  const char* listing;  // after the entry block's head; the listing numbers values densely
  // What trim_bits must return. Where it is false, the listing is also the body as it was built.
  bool changes = true;
};

// The three parameters are x, y and p in that order, so in every listing v0 is x, v1 is y and v2
// is the address.
const char* const head = "b0(v0: i64, v1: i64, v2: i64):\n";

// Trimming redirects readers and drops the instruction that was bypassed, but constants that lose
// their last reader stay, which is why some listings hold an iconst nobody uses.
const row rows[] = {
    {"a zero-extending wrap of a u32 load goes; a sign-extending one stays",
     [](body& t) {
       // The load leaves bits 32 to 63 zero, so clearing them again changes nothing, while the
       // signed wrap copies bit 31 into them.
       uint32_t v = t.load(access::u32);
       t.ret({t.b.wrap(v, 32, false), t.b.wrap(v, 32, true)});
     },
     "  v3 = load.u32 v2\n"
     "  v4 = wrap v3, 32, signed\n"
     "  ret v3, v4\n"},
    {"a mask of a u8 load by 255 goes, by 15 it stays while all its bits are read",
     [](body& t) {
       // The load can set bits 0 to 7 only, so 255 clears nothing, but 15 clears bits 4 to 7 and
       // the return reads them.
       uint32_t v = t.load(access::u8);
       t.ret({t.k(op::band, v, 255), t.k(op::band, v, 15)});
     },
     "  v3 = load.u8 v2\n"
     "  v4 = iconst 255\n"
     "  v5 = iconst 15\n"
     "  v6 = band v3, v5\n"
     "  ret v3, v6\n"},
    {"a mask whose cleared bits nobody reads goes in the second phase",
     [](body& t) { t.ret({t.k(op::band, t.k(op::band, t.load(access::u8), 15), 7)}); },
     "  v3 = load.u8 v2\n"
     "  v4 = iconst 15\n"
     "  v5 = iconst 7\n"
     "  v6 = band v3, v5\n"
     "  ret v6\n"},
    {"set or flipped bits nobody reads go; others stay",
     [](body& t) {
       // A u8 store reads bits 0 to 7. Setting bit 8 or flipping bits 8 to 15 cannot reach it, so
       // both stores take x directly.
       t.store(access::u8, t.k(op::bor, t.x, 0x100));
       t.store(access::u8, t.k(op::bxor, t.x, 0xFF00));
       // 0x180 is bits 7 and 8. Bit 7 is stored, so the flip stays, with its constant unchanged.
       t.store(access::u8, t.k(op::bxor, t.x, 0x180));
     },
     "  v3 = iconst 256\n"
     "  store.u8 v2, v0\n"
     "  v4 = iconst 65280\n"
     "  store.u8 v2, v0\n"
     "  v5 = iconst 384\n"
     "  v6 = bxor v0, v5\n"
     "  store.u8 v2, v6\n"
     "  unreachable\n"},
    {"compares that known zeros decide become constants, either way round",
     [](body& t) {
       // The load is at most 255, which settles the compares with 255 and 256 by range. The
       // shifted value has bit 0 clear, so it can never equal 3, whatever x is.
       uint32_t v = t.load(access::u8);
       uint32_t even = t.k(op::shl, t.x, 1);
       t.ret({t.k(op::ltu, v, 256), t.k(op::eq, even, 3), t.k(op::ne, even, 3), t.bin(op::leu, t.w(256), v),
              t.bin(op::ltu, t.w(255), v)});
     },
     "  v3 = load.u8 v2\n"
     "  v4 = iconst 1\n"
     "  v5 = shl v0, v4\n"
     "  v6 = iconst 256\n"
     "  v7 = iconst 1\n"
     "  v8 = iconst 3\n"
     "  v9 = iconst 0\n"
     "  v10 = iconst 3\n"
     "  v11 = iconst 1\n"
     "  v12 = iconst 256\n"
     "  v13 = iconst 0\n"
     "  v14 = iconst 255\n"
     "  v15 = iconst 0\n"
     "  ret v7, v9, v11, v13, v15\n"},
    {"signed compares fold only when the value cannot be negative",
     [](body& t) {
       // The u16 load lies between 0 and 65535, so its five compares are settled. The i16 load is
       // below 65536 too, but it may be negative and its top bit is not known zero, so that
       // compare stays, as does the one of x.
       uint32_t v = t.load(access::u16);
       t.ret({t.k(op::lts, v, uint64_t(-1)), t.k(op::lts, v, 0), t.k(op::les, v, 0xFFFF), t.bin(op::les, t.w(0), v),
              t.bin(op::lts, t.w(0xFFFF), v), t.k(op::lts, t.x, 1), t.k(op::lts, t.load(access::i16), 0x10000)});
     },
     "  v3 = load.u16 v2\n"
     "  v4 = iconst -1\n"
     "  v5 = iconst 0\n"
     "  v6 = iconst 0\n"
     "  v7 = iconst 0\n"
     "  v8 = iconst 65535\n"
     "  v9 = iconst 1\n"
     "  v10 = iconst 0\n"
     "  v11 = iconst 1\n"
     "  v12 = iconst 65535\n"
     "  v13 = iconst 0\n"
     "  v14 = iconst 1\n"
     "  v15 = lts v0, v14\n"
     "  v16 = load.i16 v2\n"
     "  v17 = iconst 65536\n"
     "  v18 = lts v16, v17\n"
     "  ret v5, v7, v9, v11, v13, v15, v18\n"},
    {"a single rounding of a small integer goes; of a u32 it stays",
     [](body& t) {
       // A single has 24 significant bits, so any u16 converts exactly and rounding again changes
       // nothing. A u32 may need more: 16777217 is not representable as a single.
       uint32_t small = t.un(op::itof, t.load(access::u16));
       uint32_t wide = t.un(op::utof, t.load(access::u32, 4));
       t.b.code.results.assign(2, vt::real);
       t.b.ret(std::vector<uint32_t>{t.un(op::fsingle, small), t.un(op::fsingle, wide)});
     },
     "  v3 = load.u16 v2\n"
     "  v4 = itof v3\n"
     "  v5 = load.u32 v2+4\n"
     "  v6 = utof v5\n"
     "  v7 = fsingle v6\n"
     "  ret v4, v7\n"},
    {"a wrap only stored narrower goes",
     [](body& t) { t.store(access::u8, t.b.wrap(t.x, 16, false)); },
     "  store.u8 v2, v0\n"
     "  unreachable\n"},
    {"shifts move the bits read: by 8 the wrap to 16 bits is unread above, by 9 it is read",
     [](body& t) {
       // Shifted by 8, the stored byte is bits 8 to 15 of the operand, all below the wrap's width.
       // Shifted by 9 it is bits 9 to 16, and the wrap clears bit 16. In the last store, 16 bits
       // shifted left by 4 read only bits 0 to 11, which a wrap to 12 keeps.
       uint32_t narrow = t.b.wrap(t.x, 16, false);
       t.store(access::u8, t.k(op::shru, narrow, 8));
       t.store(access::u8, t.k(op::shru, t.b.wrap(t.y, 16, false), 9));
       t.store(access::u16, t.k(op::shl, t.b.wrap(t.x, 12, true), 4));
     },
     "  v3 = iconst 8\n"
     "  v4 = shru v0, v3\n"
     "  store.u8 v2, v4\n"
     "  v5 = wrap v1, 16, unsigned\n"
     "  v6 = iconst 9\n"
     "  v7 = shru v5, v6\n"
     "  store.u8 v2, v7\n"
     "  v8 = iconst 4\n"
     "  v9 = shl v0, v8\n"
     "  store.u16 v2, v9\n"
     "  unreachable\n"},
    {"bits shifted in at the top of a signed shift need the sign bit",
     [](body& t) {
       // The final shift reads only bit 63 of the signed shift, which is a copy of bit 63 of its
       // operand. The wrap clears exactly that bit, so it must stay.
       uint32_t narrow = t.b.wrap(t.x, 63, false);
       t.ret({t.k(op::shru, t.k(op::shrs, narrow, 8), 63)});
     },
     "  v3 = wrap v0, 63, unsigned\n"
     "  v4 = iconst 8\n"
     "  v5 = shrs v3, v4\n"
     "  v6 = iconst 63\n"
     "  v7 = shru v5, v6\n"
     "  ret v7\n",
     false},
    {"the sign bit of a narrow sign extension is read for the bits above it",
     [](body& t) { t.ret({t.k(op::shru, t.b.wrap(t.k(op::bxor, t.x, 8), 4, true), 63)}); },
     "  v3 = iconst 8\n"
     "  v4 = bxor v0, v3\n"
     "  v5 = wrap v4, 4, signed\n"
     "  v6 = iconst 63\n"
     "  v7 = shru v5, v6\n"
     "  ret v7\n",
     false},
    {"counts of 64 or more know nothing and pass every bit on",
     [](body& t) {
       // The byte load would bound an ordinary shift, yet after a count of 64 or 70 the compares
       // with 1 stay open. In the third value the wrap counts as read in full although the mask
       // wants only 8 bits.
       uint32_t v = t.load(access::u8);
       t.ret({t.k(op::ltu, t.k(op::shl, v, 64), 1), t.k(op::ltu, t.k(op::shrs, v, 70), 1),
              t.k(op::band, t.k(op::shru, t.b.wrap(t.x, 8, false), 64), 0xFF)});
     },
     "  v3 = load.u8 v2\n"
     "  v4 = iconst 64\n"
     "  v5 = shl v3, v4\n"
     "  v6 = iconst 1\n"
     "  v7 = ltu v5, v6\n"
     "  v8 = iconst 70\n"
     "  v9 = shrs v3, v8\n"
     "  v10 = iconst 1\n"
     "  v11 = ltu v9, v10\n"
     "  v12 = wrap v0, 8, unsigned\n"
     "  v13 = iconst 64\n"
     "  v14 = shru v12, v13\n"
     "  v15 = iconst 255\n"
     "  v16 = band v14, v15\n"
     "  ret v7, v11, v16\n",
     false},
    {"an unread wrap to 0 bits goes; wraps of 64 bits and more are left to the simplifier",
     [](body& t) {
       // After a left shift by 8 the stored byte holds no bit of the operand, so even a wrap that
       // clears everything goes unread. The wraps to 64 and 65 bits stay although all their
       // results are read.
       t.store(access::u8, t.k(op::shl, t.b.wrap(t.x, 0, false), 8));
       t.store(access::u8, t.b.wrap(t.y, 8, false));
       t.ret({t.b.wrap(t.y, 64, true), t.b.wrap(t.y, 65, false)});
     },
     "  v3 = iconst 8\n"
     "  v4 = shl v0, v3\n"
     "  store.u8 v2, v4\n"
     "  store.u8 v2, v1\n"
     "  v5 = wrap v1, 64, signed\n"
     "  v6 = wrap v1, 65, unsigned\n"
     "  ret v5, v6\n"},
    {"signed divisions and remainders by powers of two of values that cannot be negative shift and mask",
     [](body& t) {
       // For values from 0 to 65535, dividing by 4 is a shift by 2 and the remainder by 8 is a
       // mask with 7. x and the i16 load may be negative, where a shift that brings in zeros would
       // give a huge positive number; 6 is no power of two, and 2^63 is negative as a signed
       // divisor.
       uint32_t v = t.load(access::u16);
       t.ret({t.k(op::divs, v, 4), t.k(op::rems, v, 8), t.k(op::divs, t.x, 4), t.k(op::divs, v, 6),
              t.k(op::divs, v, uint64_t(1) << 63), t.k(op::rems, t.load(access::i16), 8)});
     },
     "  v3 = iconst 7\n"
     "  v4 = iconst 2\n"
     "  v5 = load.u16 v2\n"
     "  v6 = iconst 4\n"
     "  v7 = shru v5, v4\n"
     "  v8 = iconst 8\n"
     "  v9 = band v5, v3\n"
     "  v10 = iconst 4\n"
     "  v11 = divs v0, v10\n"
     "  v12 = iconst 6\n"
     "  v13 = divs v5, v12\n"
     "  v14 = iconst -9223372036854775808\n"
     "  v15 = divs v5, v14\n"
     "  v16 = load.i16 v2\n"
     "  v17 = iconst 8\n"
     "  v18 = rems v16, v17\n"
     "  ret v7, v9, v11, v13, v15, v18\n"},
    {"a mask the first phase makes of a remainder goes in the second phase when no change it makes is read",
     [](body& t) { t.ret({t.k(op::band, t.k(op::rems, t.load(access::u16), 8), 3)}); },
     "  v3 = iconst 7\n"
     "  v4 = load.u16 v2\n"
     "  v5 = iconst 8\n"
     "  v6 = iconst 3\n"
     "  v7 = band v4, v6\n"
     "  ret v7\n"},
    {"a body with nothing to trim is left as it is",
     [](body& t) { t.ret({t.bin(op::add, t.load(access::u8), t.y)}); },
     "  v3 = load.u8 v2\n"
     "  v4 = add v3, v1\n"
     "  ret v4\n",
     false},
};

TEST(BitTracking, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    ci::scratch_scope scope;
    body t;
    r.build(t);
    // Finishing closes the body so that it can be verified. Rows that only store have no return,
    // and their listings end in unreachable.
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    bool changed = c.trim_bits();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // The returned flag is checked apart from the listing, so a trim that changes the body without
    // saying so fails, and so does one that claims a change it did not make.
    EXPECT_EQ(changed, r.changes) << r.name;
    EXPECT_EQ(c.print(), std::string(head) + r.listing) << r.name;
  }
}

// A chain of `links` shifts by 0 over a u8 load; the compare of its end
// with 256 folds while the load is at most 8 definitions down.
TEST(BitTracking, KnownZerosLookEightDefinitionsDeep) {
  // Counted from the compare's operand, the load is the 8th definition with 7 links and the 9th
  // with 8, so the two runs sit on either side of the limit.
  for (uint32_t links : {7u, 8u}) {
    ci::scratch_scope scope;
    body t;
    uint32_t v = t.load(access::u8);
    // A shift by 0 passes the known zeros on unchanged, so depth alone decides whether the load's
    // range reaches the compare.
    for (uint32_t n = 0; n < links; ++n) v = t.k(op::shl, v, 0);
    uint32_t compare = t.k(op::ltu, v, 256);
    t.ret({compare});
    t.b.finish();
    ci::code& c = t.b.code;
    c.trim_bits();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
    // A compare is folded in place and keeps its value id, which is why its definition can still
    // be looked up after the trim.
    EXPECT_EQ(c.insts[c.defining(compare)].kind, links == 7 ? op::iconst : op::ltu) << links << "\n" << c.print();
  }
}

// A join of `arms` edges that each pass a u8 load: the parameter's visit
// and one per argument must fit in the 48 visits of one query.
TEST(BitTracking, OneQueryVisitsAtMost48Definitions) {
  // With 47 arms the query makes 1 + 47 = 48 visits and just fits; with 48 arms it would need 49
  // and has to give up, so nothing is known of the parameter.
  for (uint32_t arms : {47u, 48u}) {
    ci::scratch_scope scope;
    body t;
    uint32_t var = t.b.variable(vt::word);
    uint32_t join = t.b.new_block();
    for (uint32_t n = 0; n < arms; ++n) {
      // Each arm loads from its own offset, so the join gets a distinct definition on every edge
      // and none can be shared between visits.
      t.b.assign(var, t.load(access::u8, n));
      if (n + 1 == arms) {
        t.b.jump(join);
        break;
      }
      uint32_t next = t.b.new_block();
      // Each arm but the last either enters the join or goes on to a fresh block, which makes one
      // edge into the join per arm.
      t.b.branch(t.k(op::eq, t.x, n), join, next);
      t.b.seal(next);
      t.b.switch_to(next);
    }
    // The join is sealed only now, because every arm adds a predecessor to it and sealing states
    // that no more will come.
    t.b.seal(join);
    t.b.switch_to(join);
    uint32_t masked = t.k(op::band, t.b.read(var), 255);
    t.ret({masked});
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
    c.trim_bits();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
    // The return is read back from the block of the mask. If it still names the mask, the mask
    // stayed; otherwise it names what the mask was applied to.
    uint32_t returned = c.arg(c.blocks[c.home_of(masked)].last, 0);
    EXPECT_EQ(returned == masked, arms == 48) << arms << "\n" << c.print();
  }
}

// Known zeros through a loop: the parameter keeps what the entry and the
// update give; an edge that passes the parameter itself adds nothing, and
// block 0's parameters are unknown.
TEST(BitTracking, LoopParametersJoinWhatTheirEdgesPass) {
  ci::scratch_scope scope;
  loop_body t;
  ci::code& c = t.c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t p = c.add_param(0, vt::word);
  uint32_t loop = c.add_block(), again = c.add_block(), out = c.add_block();
  uint32_t counter = c.add_param(loop, vt::word), same = c.add_param(loop, vt::word);
  uint32_t start = t.value(0, op::load, {p}, uint32_t(access::u8));
  // Both loop parameters enter with the same byte load, so they differ only in what the back edge
  // passes.
  t.jump(0, loop, {start, start});
  uint32_t branch = c.append(loop, op::branch, std::vector<uint32_t>{x}, {}, 0, 0, 0);
  // aux names the first edge and the second is expected right behind it, so the two add_edge calls
  // must stay together and in this order.
  c.insts[branch].aux = c.add_edge(branch, again);
  c.add_edge(branch, out);
  // x is unknown, so the sum is too, but the mask limits the update to 7 bits whatever the counter
  // holds. That lets a query get an answer without first knowing the counter.
  uint32_t step =
      t.value(again, op::band, {t.value(again, op::add, {counter, x}), t.value(again, op::iconst, {}, 0, 127)});
  t.jump(again, loop, {step, same});
  c.results.assign(1, vt::word);
  c.append(out, op::ret, std::vector<uint32_t>{counter}, {}, 0, 0, 0);
  ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();

  auto order = ci::scratch_list<uint32_t>(), number = ci::scratch_list<uint32_t>();
  // known_zeros takes the block numbering as an argument, so the order has to be worked out after
  // the last block and edge are in place.
  c.block_order(order, number);
  // The entry may set bits 0 to 7 and the update bits 0 to 6. A bit is known zero only if every
  // edge has it zero, which leaves bits 8 to 63.
  EXPECT_EQ(c.known_zeros(counter, number), ~uint64_t(0xFF));
  // The back edge passes this parameter to itself, so only the entry's byte load counts. Treating
  // the self edge as unknown would lose everything.
  EXPECT_EQ(c.known_zeros(same, number), ~uint64_t(0xFF));
  EXPECT_EQ(c.known_zeros(step, number), ~uint64_t(0x7F));
  EXPECT_EQ(c.known_zeros(x, number), 0u);
}

// A loop whose counter is stored narrow each round and passed back
// wrapped to 16 bits, and returned when `returned`.
void wrap_around_loop(loop_body& t, bool returned) {
  ci::code& c = t.c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t p = c.add_param(0, vt::word);
  uint32_t loop = c.add_block(), again = c.add_block(), out = c.add_block();
  uint32_t counter = c.add_param(loop, vt::word);
  t.jump(0, loop, {x});
  // The store reads bits 0 to 7 of the counter. When the counter is not returned, this and the
  // addition are its only readers.
  c.append(loop, op::store, std::vector<uint32_t>{p, counter}, {}, uint32_t(access::u8), 0, 0);
  uint32_t branch = c.append(loop, op::branch, std::vector<uint32_t>{x}, {}, 0, 0, 0);
  c.insts[branch].aux = c.add_edge(branch, again);
  c.add_edge(branch, out);
  uint32_t one = t.value(again, op::iconst, {}, 0, 1);
  // Low bits of a sum depend only on equally low bits of its operands, so the wrap cannot be seen
  // by the byte store. A counter of 0xFFFF goes on as 0 with the wrap and as 0x10000 without it,
  // and both store the byte 0.
  uint32_t wrapped = t.value(again, op::wrap, {t.value(again, op::add, {counter, one})}, 16, 0);
  t.jump(again, loop, {wrapped});
  // The result list must match the return below, with one word or none, or the body does not
  // verify.
  c.results.assign(returned ? 1 : 0, vt::word);
  c.append(out, op::ret, returned ? std::vector<uint32_t>{counter} : std::vector<uint32_t>{}, {}, 0, 0, 0);
}

// A wrap fed back around a loop is read through the loop's parameter: it
// goes when that parameter is only stored narrower, and stays when the
// parameter is also returned.
TEST(BitTracking, WrapsFedAroundALoopAreReadThroughItsParameter) {
  for (bool returned : {false, true}) {
    ci::scratch_scope scope;
    loop_body t;
    ci::code& c = t.c;
    wrap_around_loop(t, returned);
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();

    // The wrap is the only thing to trim here, so the returned flag says directly whether it went.
    EXPECT_EQ(c.trim_bits(), !returned) << c.print();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
    uint32_t wraps = 0;
    for (ci::code_walk w = ci::code_walk::over(c); w.more(); w.next()) wraps += c.insts[w.at].kind == op::wrap;
    EXPECT_EQ(wraps, returned ? 1u : 0u) << c.print();
  }
}

// The quick sweep asks for the needed bits only when some wrap or mask may
// have a change nobody reads: a mask after a block without any, read narrow
// or whole, and the wrap fed around a loop, read only through the parameter
// of the block before it.
TEST(BitTracking, TheSweepFindsChangesThatGoUnreadPastTheFirstBlocks) {
  // Asks the sweep alone and changes nothing, so a wrong answer shows up here even if trimming
  // would still come out right.
  auto ask = [](ci::code& c) {
    auto order = ci::scratch_list<uint32_t>();
    auto number = ci::scratch_list<uint32_t>();
    c.block_order(order, number);
    return c.may_trim_unread(order, number);
  };
  for (bool whole : {false, true}) {
    ci::scratch_scope scope;
    loop_body t;
    ci::code& c = t.c;
    uint32_t x = c.add_param(0, vt::word);
    uint32_t p = c.add_param(0, vt::word);
    uint32_t next = c.add_block();
    t.jump(0, next, {});
    // The change is bit 8 alone: the byte store cannot see it and the 64-bit store can, so the
    // width of the store decides the answer.
    uint32_t set = t.value(next, op::bor, {x, t.value(next, op::iconst, {}, 0, 0x100)});
    c.append(next, op::store, std::vector<uint32_t>{p, set}, {}, uint32_t(whole ? access::i64 : access::u8), 0, 0);
    c.append(next, op::ret, std::vector<uint32_t>{}, {}, 0, 0, 0);
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
    EXPECT_EQ(ask(c), !whole) << c.print();
  }
  for (bool returned : {false, true}) {
    ci::scratch_scope scope;
    loop_body t;
    ci::code& c = t.c;
    wrap_around_loop(t, returned);
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
    // The wrap can be dropped only when the counter is not returned, and the sweep has to see this
    // although the wrap's one reader is the edge back to an earlier block.
    EXPECT_EQ(ask(c), !returned) << c.print();
  }
  // A flipped bit that reaches a store through a sum, in the flip's own block
  // or in the next, beside a mask read whole where it stands.
  for (bool later : {false, true}) {
    for (bool whole : {false, true}) {
      ci::scratch_scope scope;
      loop_body t;
      ci::code& c = t.c;
      uint32_t x = c.add_param(0, vt::word);
      uint32_t p = c.add_param(0, vt::word);
      // This mask is stored with all 64 bits, so its change is read and it gives no cause to trim.
      // The answer must come from the flip below.
      uint32_t low = t.value(0, op::band, {x, t.value(0, op::iconst, {}, 0, 0xF0)});
      c.append(0, op::store, std::vector<uint32_t>{p, low}, {}, uint32_t(access::i64), 0, 0);
      uint32_t flipped = t.value(0, op::bxor, {x, t.value(0, op::iconst, {}, 0, 0x100)});
      // Flipping bit 8 of one operand changes the sum from bit 8 upwards only, so a byte store of
      // the sum never sees it.
      uint32_t sum = t.value(0, op::add, {flipped, x});
      uint32_t at = 0;
      // The store moves to a block of its own, so the need for the sum's bits is known only across
      // a block border. Without this, everything stays in block 0.
      if (later) {
        at = c.add_block();
        t.jump(0, at, {});
      }
      c.append(at, op::store, std::vector<uint32_t>{p, sum}, {}, uint32_t(whole ? access::i64 : access::u8), 0, 0);
      c.append(at, op::ret, std::vector<uint32_t>{}, {}, 0, 0, 0);
      ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
      EXPECT_EQ(ask(c), !whole) << "later " << later << "\n" << c.print();
    }
  }
}

// A loop counter: what enters is small and not negative, and the update
// p + step is passed back only while it stays below a constant, directly
// or through a parameter of the testing block. Without any of these the
// counter is what its edges give.
TEST(BitTracking, CountersLieBetweenZeroAndTheirBound) {
  struct shape {
    const char* name;
    bool through;         // the update reaches the test through a parameter
    bool known_entry;     // what enters is a u8 load, else an unknown word
    op test;              // the compare of the update with the bound
    uint64_t bound;
    bool taken;           // the back edge is the branch's first edge
    uint64_t expected;    // the counter's known zeros
  };
  // The counter holds either the entry, at most 255, or an update that passed the test. Below 1000
  // means at most 999, which fits 10 bits and leaves 0x3FF possible; at most 300 fits 9 bits and
  // leaves 0x1FF. An expected 0 means nothing may be claimed.
  const shape shapes[] = {
      {"below 1000", false, true, op::lts, 1000, true, ~uint64_t(0x3FF)},
      {"through the test's parameter", true, true, op::lts, 1000, true, ~uint64_t(0x3FF)},
      {"at most 300, unsigned", false, true, op::leu, 300, true, ~uint64_t(0x1FF)},
      {"an unknown entry may be negative", false, false, op::lts, 1000, true, 0},
      {"a bound past 2^62", false, true, op::lts, uint64_t(1) << 62, true, 0},
      {"leaving while below", false, true, op::lts, 1000, false, 0},
      {"a test that is no bound", false, true, op::eq, 1000, true, 0},
  };
  for (const shape& sh : shapes) {
    ci::scratch_scope scope;
    ci::code c;
    uint32_t x = c.add_param(0, vt::word);
    uint32_t p = c.add_param(0, vt::word);
    vt word[1] = {vt::word};
    auto value = [&](uint32_t b, op kind, std::vector<uint32_t> operands, uint32_t aux = 0, uint64_t imm = 0) {
      return c.insts[c.append(b, kind, operands, word, aux, imm, 0)].result;
    };
    // Returns the edge's index so that the caller can store the first one in the instruction's
    // aux. A branch's second edge needs no such step, as it follows the first.
    auto pass = [&](uint32_t i, uint32_t to, std::vector<uint32_t> args) {
      uint32_t e = c.add_edge(i, to);
      for (uint32_t a : args) c.edges[e].args.append(a);
      return e;
    };
    // Without the extra parameter the loop block tests its own update, so test is the same block
    // as loop and no jump lies between them.
    uint32_t loop = c.add_block(), test = sh.through ? c.add_block() : loop, out = c.add_block();
    uint32_t counter = c.add_param(loop, vt::word);
    // The unknown entry is x itself. It may be negative, and then the counter's top bits may be
    // set although every update stays below the bound.
    uint32_t start = sh.known_entry ? value(0, op::load, {p}, uint32_t(access::u8)) : x;
    uint32_t j = c.append(0, op::jump, {}, {}, 0, 0, 0);
    c.insts[j].aux = pass(j, loop, {start});
    // The counter advances by 3 each round. The constant is appended before the sum, because the
    // operand list is evaluated before the outer call runs.
    uint32_t next = value(loop, op::add, {counter, value(loop, op::iconst, {}, 0, 3)});
    uint32_t tested = next;
    if (sh.through) {
      tested = c.add_param(test, vt::word);
      uint32_t k = c.append(loop, op::jump, {}, {}, 0, 0, 0);
      c.insts[k].aux = pass(k, test, {next});
    }
    uint32_t below = value(test, sh.test, {tested, value(test, op::iconst, {}, 0, sh.bound)});
    uint32_t branch = c.append(test, op::branch, std::vector<uint32_t>{below}, {}, 0, 0, 0);
    // A branch follows its first edge when the condition holds. Swapping the edges goes round
    // again only when the update is not below the bound, so the test then limits nothing.
    if (sh.taken) {
      c.insts[branch].aux = pass(branch, loop, {tested});
      pass(branch, out, {});
    } else {
      c.insts[branch].aux = pass(branch, out, {});
      pass(branch, loop, {tested});
    }
    c.results.assign(1, vt::word);
    c.append(out, op::ret, std::vector<uint32_t>{counter}, {}, 0, 0, 0);
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << sh.name << "\n" << c.print();

    auto order = ci::scratch_list<uint32_t>(), number = ci::scratch_list<uint32_t>();
    c.block_order(order, number);
    EXPECT_EQ(c.known_zeros(counter, number), sh.expected) << sh.name << "\n" << c.print();
  }
}

// The masks against what the machine computes: for operands of which only
// some bits may be set, the bits called known zero are zero in every
// result, and bits of an operand outside its passed mask change no needed
// bit of the result. Shift counts and wrap widths run past 64.
struct sample {
  op kind;
  uint64_t count;  // the constant second operand, or none when all ones
  // Only wraps use these two: aux is the width and a nonzero imm makes the wrap signed.
  uint32_t aux = 0;
  uint64_t imm = 0;
};

// All ones marks a second operand that is not constant, so no sample can use that number as a real
// constant.
constexpr uint64_t variable = ~uint64_t(0);

std::vector<sample> samples() {
  std::vector<sample> out;
  for (op kind : {op::add, op::sub, op::mul, op::divu, op::remu, op::band, op::bor, op::bxor, op::select, op::eq,
                  op::ltu, op::lts, op::leus})
    out.push_back({kind, variable});
  // The counts lie on both sides of 64. The largest is one less than all ones, because all ones
  // would be taken for the marker of a variable operand.
  for (uint64_t n : std::initializer_list<uint64_t>{0, 1, 7, 31, 63, 64, 65, 1000, ~uint64_t(0) - 1}) {
    for (op kind : {op::shl, op::shru, op::shrs}) out.push_back({kind, n});
  }
  // Powers of two and one other divisor are tried, with zero left out. A zero divisor can still
  // arise in the samples with two variable operands.
  for (uint64_t d : {1ull, 3ull, 256ull, 1ull << 63}) out.push_back({op::remu, d});
  for (uint64_t c : {0xFFull, 0xF0F0ull, 1ull << 63}) {
    for (op kind : {op::band, op::bor, op::bxor}) out.push_back({kind, c});
  }
  for (uint32_t width : {0u, 1u, 7u, 8u, 31u, 32u, 63u, 64u, 65u}) {
    for (uint64_t signed_ : {0ull, 1ull}) out.push_back({op::wrap, variable, width, signed_});
  }
  for (op kind : {op::neg, op::bnot, op::ones, op::clz, op::ctz, op::lnot}) out.push_back({kind, variable});
  return out;
}

// Wraps are not listed although they too take one value, because both callers handle them before
// asking.
bool one_operand(op kind) {
  return kind == op::neg || kind == op::bnot || kind == op::ones || kind == op::clz || kind == op::ctz ||
         kind == op::lnot;
}

// What the machine gives for the sample with operands a, b (and the
// condition of a select); nothing where it would fail.
std::optional<uint64_t> computed(const sample& s, uint64_t a, uint64_t b, uint64_t condition) {
  // A constant in the sample overrides b, so the random second operand is ignored for such
  // samples.
  uint64_t second = s.count == variable ? b : s.count;
  switch (s.kind) {
    case op::select: return condition != 0 ? a : b;
    case op::wrap: return co::wrap_word(a, s.aux, s.imm != 0);
    default: return one_operand(s.kind) ? co::fold_unary(s.kind, a) : co::fold_word(s.kind, a, second);
  }
}

// The sample's instruction over a and b (a select chooses between them
// under `condition`); its result.
uint32_t build_sample(body& t, const sample& s, uint32_t a, uint32_t b, uint32_t condition) {
  // The condition is operand 0 of a select and the two values follow, an order that the operand
  // numbering in the tests below relies on.
  if (s.kind == op::select) return t.b.value(op::select, std::vector<uint32_t>{condition, a, b}, vt::word);
  if (s.kind == op::wrap) return t.b.value(op::wrap, std::vector<uint32_t>{a}, vt::word, s.aux, s.imm);
  if (one_operand(s.kind)) return t.un(s.kind, a);
  // The constant is built as an instruction in the body, so the queries meet it just as they would
  // in lowered code.
  return t.bin(s.kind, a, s.count == variable ? b : t.w(s.count));
}

// The masks the operands are drawn under: shapes of known zeros that the
// rules tell apart.
std::vector<uint64_t> operand_masks(std::mt19937_64& random) {
  std::vector<uint64_t> out = {~uint64_t(0), 0xFF, 0xFF00, 0x7FFFFFFFFFFFFFFF, 1ull << 63, 0, 1, 0xFFFFFFFF0};
  // Combining two random words with and leaves about a quarter of the bits set, which gives
  // scattered known zeros beside the regular shapes above.
  for (int n = 0; n < 6; ++n) out.push_back(random() & random());
  return out;
}

TEST(BitTracking, KnownZerosHoldForWhatTheMachineComputes) {
  // The fixed seed makes every run draw the same masks and values, so a failure can be repeated.
  std::mt19937_64 random(106);
  std::vector<uint64_t> masks = operand_masks(random);
  for (const sample& s : samples()) {
    for (uint64_t ma : masks) {
      for (uint64_t mb : masks) {
        ci::scratch_scope scope;
        body t;
        // The masks are part of the body, so known_zeros has to find the operands' zeros itself.
        // With the mask 0xFF it may assume bits 8 to 63 zero, and the values drawn below respect
        // that.
        uint32_t a = t.k(op::band, t.x, ma), b = t.k(op::band, t.y, mb);
        uint32_t r = build_sample(t, s, a, b, t.p);
        auto order = ci::scratch_list<uint32_t>(), number = ci::scratch_list<uint32_t>();
        t.b.code.block_order(order, number);
        uint64_t zeros = t.b.code.known_zeros(r, number);
        for (int n = 0; n < 24; ++n) {
          uint64_t va = random() & ma, vb = random() & mb;
          // The first draw sets every allowed bit, which gives the longest carries and the largest
          // operands; random draws alone could miss them.
          if (n == 0) va = ma, vb = mb;
          auto result = computed(s, va, vb, random() & 1);
          // There is nothing to compare where the operation has no result, such as a division by a
          // drawn zero.
          if (!result) continue;
          ASSERT_EQ(*result & zeros, 0u) << op_name(s.kind) << " count " << s.count << " width " << s.aux
                                         << " signed " << s.imm << " of " << va << ", " << vb;
        }
      }
    }
  }
}

TEST(BitTracking, PassedBitsAreAllThatChangesTheNeededBits) {
  std::mt19937_64 random(13);
  std::vector<uint64_t> needs = {~uint64_t(0), 0xFF, 1, 1ull << 63, 0xFF00, 0, 0x8000000000000001};
  for (int n = 0; n < 6; ++n) needs.push_back(random() & random());
  for (const sample& s : samples()) {
    ci::scratch_scope scope;
    body t;
    uint32_t r = build_sample(t, s, t.x, t.y, t.p);
    const ci::code& c = t.b.code;
    uint32_t i = c.defining(r);
    // Operations that do not pass bits on have no mask to test, so they are skipped.
    if (!c.passes_bits(i)) continue;
    // A constant second operand is fixed by the sample, so only operand 0 is varied there. A
    // select varies all three.
    const uint32_t positions = s.kind == op::select ? 3 : s.count == variable ? c.insts[i].argc : 1;
    for (uint64_t needed : needs) {
      for (uint32_t g = 0; g < positions; ++g) {
        uint64_t passed = c.passed_bits(i, g, needed);
        for (int n = 0; n < 24; ++n) {
          uint64_t v[3] = {random(), random(), random() & 1};
          if (n % 3 == 0) v[2] = 0;
          uint64_t changed[3] = {v[0], v[1], v[2]};
          // Only bits outside the passed mask are flipped. If an add needing 0xFF passes 0xFF, the
          // flips begin at bit 8 and the low byte of the sum must not move.
          changed[g] ^= random() & ~passed;
          // The select's values are operands 1 and 2, its condition 0.
          auto at = [&](const uint64_t* w) {
            return s.kind == op::select ? computed(s, w[1], w[2], w[0]) : computed(s, w[0], w[1], 0);
          };
          auto before = at(v), after = at(changed);
          // Both results must exist: an operation that passes bits must not fail on any operands
          // drawn here.
          ASSERT_TRUE(before && after);
          ASSERT_EQ(*before & needed, *after & needed)
              << op_name(s.kind) << " count " << s.count << " width " << s.aux << " signed " << s.imm << " operand "
              << g << " needed " << needed;
        }
      }
    }
  }
}

// Every compare that folds gives what the machine computes for every value
// the operand may have.
TEST(BitTracking, FoldedComparesAgreeWithTheMachine) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> masks = {0xFF, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 0xF0, 1ull << 63, 0x8000000000000001};
  uint32_t folded = 0;
  for (op kind : {op::eq, op::ne, op::ltu, op::leu, op::lts, op::les}) {
    for (uint64_t m : masks) {
      // The constants crowd around the mask, where a range check would be off by one: for the mask
      // 0xFF these include 0xFE, 0xFF and 0x100. Some repeat for certain masks, which does no
      // harm.
      for (uint64_t c : std::initializer_list<uint64_t>{0, 1, 0xFF, 0x100, m, m + 1, m - 1, ~uint64_t(0), 1ull << 63, 0x10}) {
        for (bool right : {true, false}) {
          ci::scratch_scope scope;
          body t;
          uint32_t x = t.k(op::band, t.x, m);
          uint32_t compare = right ? t.bin(kind, x, t.w(c)) : t.bin(kind, t.w(c), x);
          t.ret({compare});
          t.b.finish();
          ci::code& body = t.b.code;
          body.trim_bits();
          const ci::inst& i = body.insts[body.defining(compare)];
          // Folding is not demanded of any single case here, only that a fold is right. The count
          // at the end ensures that enough of the 720 combinations fold.
          if (i.kind != op::iconst) continue;
          ++folded;
          for (int n = 0; n < 64; ++n) {
            // Zero and the mask itself are the smallest and largest unsigned values the operand
            // can take, so both ends are tested before the random ones.
            uint64_t v = n == 0 ? 0 : n == 1 ? m : random() & m;
            // The operands go to the folder in the order they have in the body, as an order
            // compare gives another answer when its sides are swapped.
            uint64_t want = *co::fold_word(kind, right ? v : c, right ? c : v);
            ASSERT_EQ(i.imm, want) << op_name(kind) << (right ? " x, " : " c, ") << c << " mask " << m << " x " << v;
          }
        }
      }
    }
  }
  EXPECT_GT(folded, 100u);
}

// An order needs the top bit of its operand known zero but for an unsigned
// one with a constant that has it set, which low known zeros decide alone.
// A sum knows the top bit from both operands and a join from every edge, so
// an unknown one on either side leaves the compare.
TEST(BitTracking, OrdersOfSumsAndJoinsNeedEveryPart) {
  const uint64_t all = ~uint64_t(0);
  struct shape {
    const char* name;
    std::function<uint32_t(body&)> operand;
    op kind;
    uint64_t c;
    bool right;
    // The constant the compare must become, or nothing when it must be left as it was.
    std::optional<uint64_t> folded;
  };
  auto u8 = [](body& t) { return t.load(access::u8); };
  auto sum = [](std::function<uint32_t(body&)> a, std::function<uint32_t(body&)> b) {
    // The makers are captured by value, since the returned function runs after the parameters of
    // this one are gone.
    return [a, b](body& t) {
      // The first operand is made in its own statement because C++ does not fix the order in which
      // call arguments are evaluated.
      uint32_t first = a(t);
      return t.bin(op::add, first, b(t));
    };
  };
  // Two edges into a join, passing what `a` and `b` make in their blocks.
  auto join = [](std::function<uint32_t(body&)> a, std::function<uint32_t(body&)> b) {
    return [a, b](body& t) {
      uint32_t var = t.b.variable(vt::word);
      uint32_t meet = t.b.new_block(), other = t.b.new_block();
      // The first value is assigned before the branch, so the entry's edge carries it into the
      // join; the other block assigns its own, and reading the variable in the join merges the
      // two.
      t.b.assign(var, a(t));
      t.b.branch(t.k(op::eq, t.y, 0), meet, other);
      t.b.seal(other);
      t.b.switch_to(other);
      t.b.assign(var, b(t));
      t.b.jump(meet);
      // Both edges into the join exist only now. Sealing it earlier would declare its predecessors
      // complete before the second had been added.
      t.b.seal(meet);
      t.b.switch_to(meet);
      return t.b.read(var);
    };
  };
  auto unknown = [](body& t) { return t.x; };
  // The low four bits are zero and the rest unknown, and this holds for a sum of two such values
  // as well. Neither can be all ones, so each is below that constant when compared unsigned.
  auto low_zeros = [](body& t) { return t.k(op::shl, t.x, 4); };
  // Two bytes add up to at most 510, which settles the compares with 512 and 600. One unknown part
  // leaves the top bit open. In the signed case all ones is -1, and a value with four low zeros
  // may lie on either side of it.
  const shape shapes[] = {
      {"sum of bytes", sum(u8, u8), op::lts, 600, true, 1},
      {"sum of bytes, swapped", sum(u8, u8), op::les, 600, false, 0},
      {"sum, first unknown", sum(unknown, u8), op::lts, 600, true, std::nullopt},
      {"sum, second unknown", sum(u8, unknown), op::ltu, 600, true, std::nullopt},
      {"join of bytes", join(u8, u8), op::lts, 256, true, 1},
      {"join, first unknown", join(unknown, u8), op::lts, 256, true, std::nullopt},
      {"join, second unknown", join(u8, unknown), op::leu, 255, true, std::nullopt},
      {"join of sums", join(sum(u8, u8), u8), op::ltu, 512, true, 1},
      {"low zeros below all ones", sum(low_zeros, low_zeros), op::ltu, all, true, 1},
      {"all ones below low zeros", join(low_zeros, low_zeros), op::ltu, all, false, 0},
      {"low zeros, signed", sum(low_zeros, low_zeros), op::lts, all, true, std::nullopt},
  };
  for (const shape& sh : shapes) {
    ci::scratch_scope scope;
    body t;
    uint32_t x = sh.operand(t);
    uint32_t compare = sh.right ? t.bin(sh.kind, x, t.w(sh.c)) : t.bin(sh.kind, t.w(sh.c), x);
    t.ret({compare});
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << sh.name << "\n" << c.print();
    c.trim_bits();
    const ci::inst& i = c.insts[c.defining(compare)];
    if (sh.folded) {
      // The kind is asserted first, since the immediate means the compare's answer only once the
      // instruction is a constant.
      ASSERT_EQ(i.kind, op::iconst) << sh.name << "\n" << c.print();
      EXPECT_EQ(i.imm, *sh.folded) << sh.name;
    } else {
      EXPECT_EQ(i.kind, sh.kind) << sh.name << "\n" << c.print();
    }
  }
}

}  // namespace
