/*
 * Builds small bodies of intermediate code, runs one simplification sweep over them and compares
 * the printed result with a listing written by hand. A table of rows pairs a function that builds
 * a body with the expected listing and the expected answer to whether anything changed. The table
 * is walked twice, once to compare listings and once to see that a sweep reporting itself settled
 * leaves nothing for another. Separate tests cover sweeps that must not report themselves settled,
 * links that form a circle, and instructions with unusual operand counts. The order in which
 * values are made matters throughout, because it fixes the order and numbering of the listing.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"
#include "compiler/program.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

constexpr uint64_t min64 = uint64_t(1) << 63;
// Serves both as the largest unsigned word and as signed -1, depending on the operation that reads
// it: leu sees the top of the range, divs sees -1.
constexpr uint64_t all = ~uint64_t(0);
// Real constants are handed to the builder as bit patterns, so -0.0 stays distinct from +0.0 and a
// NaN is carried as it is.
uint64_t real(double x) { return std::bit_cast<uint64_t>(x); }

// A body of two word parameters x and y and a real parameter r, built by a
// row and then simplified once.
struct body {
  // Must stay declared before b, whose initializer reads it: members are initialized in the order
  // of declaration. The kinds must also agree with the parameter list in head.
  vt kinds[3] = {vt::word, vt::word, vt::real};
  ci::builder b{kinds};
  // These are the builder's value ids, not the numbers of the listing, which counts from 0 in the
  // order of printing: id 1 is printed as v0, id 2 as v1 and id 3 as v2.
  uint32_t x = 1, y = 2, r = 3;

  uint32_t w(uint64_t v) { return b.word(v); }
  uint32_t f(double v) { return b.real(real(v)); }
  uint32_t bin(op kind, uint32_t a, uint32_t c) { return b.binary(kind, a, c); }
  // A constant operand is made here, after the other one: the order of the
  // listing is the order of making.
  uint32_t k(op kind, uint32_t a, uint64_t c) { return bin(kind, a, w(c)); }
  // Only the constant is made in this call; the other operand was made by the caller and so comes
  // earlier in the listing, even though it is the right operand here.
  uint32_t kl(op kind, uint64_t c, uint32_t a) { return bin(kind, w(c), a); }
  uint32_t kk(op kind, uint64_t c, uint64_t d) {
    // The left constant is made in a statement of its own because C++ leaves the order of
    // evaluating function arguments open. Were both made inside the call, the two iconst lines
    // could come out either way round.
    uint32_t left = w(c);
    return bin(kind, left, w(d));
  }
  uint32_t rk(op kind, uint32_t a, double c) { return bin(kind, a, f(c)); }
  uint32_t rkl(op kind, double c, uint32_t a) { return bin(kind, f(c), a); }
  uint32_t rkk(op kind, double c, double d) {
    // Made first for the same reason as in kk: the listing must show the left constant before the
    // right one on any compiler.
    uint32_t left = f(c);
    return bin(kind, left, f(d));
  }
  uint32_t un(op kind, uint32_t a) { return b.unary(kind, a); }
  // The result takes its type from the first arm, so both arms have to be of one type. Operand 0
  // is the condition, operand 1 the value for a nonzero condition and operand 2 the value for
  // zero.
  uint32_t select(uint32_t c, uint32_t a, uint32_t e) {
    uint32_t operands[3] = {c, a, e};
    return b.value(op::select, operands, b.code.type_of(a));
  }
  uint32_t datum(uint32_t index, uint64_t offset) { return b.value(op::datum, {}, vt::word, index, offset); }
  // Adds a new cell on each call, so a row that wants one address twice has to keep the returned
  // value. Rows that use a cell print a line for it ahead of the first block and therefore bring
  // their own block head.
  uint32_t cell() { return b.cell_address(b.code.add_cell(8, 8, ci::ck::temporary, 0)); }
  void ret(std::vector<uint32_t> values) {
    // The result types are rebuilt from the returned values on each call. Without the clear, a
    // body that returns from two blocks would gather the types of both returns and declare two
    // results instead of one.
    b.code.results.clear();
    for (uint32_t v : values) b.code.results.push_back(b.code.type_of(v));
    b.ret(values);
  }
};

// The data that loads of constant data read: datum 0 holds the bytes 1 to 8,
// then an address of datum 1 + 4 at offset 8, then 0xFF; datum 1 holds 1.5.
std::vector<compiler::datum> constant_data() {
  std::vector<compiler::datum> data(2);
  // Offsets 8 to 15 are zero only as room for the address that the relocation describes; a load
  // touching them must not be folded to 0. The byte 0xFF sits at offset 16, the last of the 17
  // bytes.
  data[0].bytes = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  data[0].relocations.push_back({8, 1, 4});
  uint64_t bits = real(1.5);
  // Lowest byte first, the order in which the folded loads put bytes together again.
  for (int k = 0; k < 8; ++k) data[1].bytes.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  return data;
}

// Three things help in reading a listing. An instruction folded to a constant becomes an iconst in
// its own place, and one forwarded to another value disappears. Operands that nothing reads any
// more stay, since the sweep does not remove them. A constant the sweep has to add goes to the
// front of the entry block, so the one added last is printed first: in the row that makes 7 and
// then 15, v3 is 15 and v4 is 7.
struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // after the parameters' block head
  // The answer simplify has to give. Where it is false the listing is still compared, and shows
  // the body just as it was built.
  bool changes = true;
};

// Put in front of a listing by the test, unless the listing starts with a cell line; then the head
// has to follow that line, and the row spells it out.
const char* const head = "b0(v0: i64, v1: i64, v2: f64):\n";

const row rows[] = {
    // Folding: the machine's own answers at the ends of the range.
    {"divs of MIN by -1 folds to MIN",
     [](body& t) { t.ret({t.kk(op::divs, min64, all)}); },
     "  v3 = iconst -9223372036854775808\n"
     "  v4 = iconst -1\n"
     "  v5 = iconst -9223372036854775808\n"
     "  ret v5\n"},
    {"rems by -1 folds to 0",
     [](body& t) { t.ret({t.kk(op::rems, min64, all)}); },
     "  v3 = iconst -9223372036854775808\n"
     "  v4 = iconst -1\n"
     "  v5 = iconst 0\n"
     "  ret v5\n"},
    {"a division by the constant 0 stays",
     [](body& t) { t.ret({t.kk(op::divs, 5, 0), t.k(op::remu, t.x, 0)}); },
     "  v3 = iconst 5\n"
     "  v4 = iconst 0\n"
     "  v5 = divs v3, v4\n"
     "  v6 = iconst 0\n"
     "  v7 = remu v0, v6\n"
     "  ret v5, v7\n",
     false},
    {"shifts by a count with the top bit set shift everything out",
     [](body& t) {
       // The count has its top bit and bit 0 set. Taken modulo 64 it would be 1 and give 2 for the
       // first shift; taken as negative it might look small. Folding has to treat it as an
       // unsigned count beyond 63.
       uint32_t far = t.w(min64 | 1);
       // With all bits shifted out, shl and shru leave 0, while shrs leaves copies of the sign
       // bit: -8 becomes -1. The braces evaluate their elements from left to right, so the listing
       // order is fixed.
       t.ret({t.bin(op::shl, t.w(1), far), t.bin(op::shrs, t.w(all - 7), far), t.bin(op::shru, t.w(all), far)});
     },
     "  v3 = iconst -9223372036854775807\n"
     "  v4 = iconst 1\n"
     "  v5 = iconst 0\n"
     "  v6 = iconst -8\n"
     "  v7 = iconst -1\n"
     "  v8 = iconst -1\n"
     "  v9 = iconst 0\n"
     "  ret v5, v7, v9\n"},

    // Constants to the right, identities of equal operands.
    {"add [5, x] becomes add [x, 5]",
     [](body& t) { t.ret({t.kl(op::add, 5, t.x)}); },
     "  v3 = iconst 5\n"
     "  v4 = add v0, v3\n"
     "  ret v4\n"},
    {"sub [5, x] keeps its order",
     [](body& t) { t.ret({t.kl(op::sub, 5, t.x)}); },
     "  v3 = iconst 5\n"
     "  v4 = sub v3, v0\n"
     "  ret v4\n",
     false},
    {"x - x is 0, x <= x is 1, x & x is x",
     [](body& t) { t.ret({t.bin(op::sub, t.x, t.x), t.bin(op::leu, t.x, t.x), t.bin(op::band, t.x, t.x)}); },
     "  v3 = iconst 0\n"
     "  v4 = iconst 1\n"
     "  ret v3, v4, v0\n"},
    {"a cell address is never 0; a mask may be",
     [](body& t) { t.ret({t.k(op::ne, t.cell(), 0), t.k(op::eq, t.k(op::band, t.x, 4), 0)}); },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = iconst 0\n"
     "  v5 = iconst 1\n"
     "  v6 = iconst 4\n"
     "  v7 = band v0, v6\n"
     "  v8 = iconst 0\n"
     "  v9 = eq v7, v8\n"
     "  ret v5, v9\n"},
    {"a cell address plus 16 is never 0",
     [](body& t) { t.ret({t.k(op::eq, t.k(op::add, t.cell(), 16), 0)}); },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = iconst 16\n"
     "  v5 = add v3, v4\n"
     "  v6 = iconst 0\n"
     "  v7 = iconst 0\n"
     "  ret v7\n"},
    {"an order test against the end of the range on the left",
     [](body& t) { t.ret({t.kl(op::ltu, 0, t.x), t.kl(op::les, min64, t.x)}); },
     "  v3 = iconst 0\n"
     "  v4 = iconst 0\n"
     "  v5 = ne v0, v3\n"
     "  v6 = iconst -9223372036854775808\n"
     "  v7 = iconst 1\n"
     "  ret v5, v7\n"},
    {"the other ends on the left",
     [](body& t) {
       // In turn: nothing is above the unsigned maximum, so 0; 0 is at most anything, so 1; the
       // maximum is at most x only when x equals it. The signed tests go the same way: nothing is
       // above the signed maximum, MIN is below all but itself, and the signed maximum is at most
       // x only when x equals it.
       t.ret({t.kl(op::ltu, all, t.x), t.kl(op::leu, 0, t.x), t.kl(op::leu, all, t.x), t.kl(op::lts, min64 - 1, t.x),
              t.kl(op::lts, min64, t.x), t.kl(op::les, min64 - 1, t.x)});
     },
     "  v3 = iconst 9223372036854775807\n"
     "  v4 = iconst -9223372036854775808\n"
     "  v5 = iconst -1\n"
     "  v6 = iconst -1\n"
     "  v7 = iconst 0\n"
     "  v8 = iconst 0\n"
     "  v9 = iconst 1\n"
     "  v10 = iconst -1\n"
     "  v11 = eq v0, v5\n"
     "  v12 = iconst 9223372036854775807\n"
     "  v13 = iconst 0\n"
     "  v14 = iconst -9223372036854775808\n"
     "  v15 = ne v0, v4\n"
     "  v16 = iconst 9223372036854775807\n"
     "  v17 = eq v0, v3\n"
     "  ret v7, v9, v11, v13, v15, v17\n"},
    {"an order test with a constant inside the range on the left stays",
     [](body& t) { t.ret({t.kl(op::ltu, 1, t.x), t.kl(op::les, 0, t.x)}); },
     "  v3 = iconst 1\n"
     "  v4 = ltu v3, v0\n"
     "  v5 = iconst 0\n"
     "  v6 = les v5, v0\n"
     "  ret v4, v6\n",
     false},

    // Steps combined, reassociated and distributed.
    {"add [add [x, 3], 4] becomes add [x, 7]",
     [](body& t) { t.ret({t.k(op::add, t.k(op::add, t.x, 3), 4)}); },
     "  v3 = iconst 7\n"
     "  v4 = iconst 3\n"
     "  v5 = add v0, v4\n"
     "  v6 = iconst 4\n"
     "  v7 = add v0, v3\n"
     "  ret v7\n"},
    {"add [4, add [x, 3]] and mul [5, mul [x, 3]] turn round, then combine",
     [](body& t) { t.ret({t.kl(op::add, 4, t.k(op::add, t.x, 3)), t.kl(op::mul, 5, t.k(op::mul, t.x, 3))}); },
     "  v3 = iconst 15\n"
     "  v4 = iconst 7\n"
     "  v5 = iconst 3\n"
     "  v6 = add v0, v5\n"
     "  v7 = iconst 4\n"
     "  v8 = add v0, v4\n"
     "  v9 = iconst 3\n"
     "  v10 = mul v0, v9\n"
     "  v11 = iconst 5\n"
     "  v12 = mul v0, v3\n"
     "  ret v8, v12\n"},
    {"sub [add [x, 0], x] sees the sum forwarded to x and is 0",
     [](body& t) { t.ret({t.bin(op::sub, t.k(op::add, t.x, 0), t.x)}); },
     "  v3 = iconst 0\n"
     "  v4 = iconst 0\n"
     "  ret v4\n"},
    {"add [sub [x, 3], 3] forwards x",
     [](body& t) {
       // Both instructions read the same value, so the listing has a single iconst 3. The add is
       // forwarded to x and the sub is left without a reader.
       uint32_t three = t.w(3);
       t.ret({t.bin(op::add, t.bin(op::sub, t.x, three), three)});
     },
     "  v3 = iconst 3\n"
     "  v4 = sub v0, v3\n"
     "  ret v0\n"},
    {"sub [add [x, 3], 3] forwards x",
     [](body& t) {
       // Holds for x at the end of the range too, as words wrap: with x all ones, x + 3 is 2 and 2
       // - 3 is all ones again.
       uint32_t three = t.w(3);
       t.ret({t.bin(op::sub, t.bin(op::add, t.x, three), three)});
     },
     "  v3 = iconst 3\n"
     "  v4 = add v0, v3\n"
     "  ret v0\n"},
    {"x - (x - y) and (x - y) + y",
     [](body& t) {
       // One difference feeds both results. The first is y and the second x, so both outer
       // instructions are forwarded and only the sub stays in the listing.
       uint32_t d = t.bin(op::sub, t.x, t.y);
       t.ret({t.bin(op::sub, t.x, d), t.bin(op::add, d, t.y)});
     },
     "  v3 = sub v0, v1\n"
     "  ret v1, v0\n"},
    {"y + (x - y), y + (x + 3) read once, (x - 3) - 2 and (y - 3) + 5",
     [](body& t) {
       // The first sum cancels y and is x. In the second, the constant moves outward and the
       // existing iconst 3 is used again, which is why v6 has two readers.
       t.ret({t.bin(op::add, t.y, t.bin(op::sub, t.x, t.y)), t.bin(op::add, t.y, t.k(op::add, t.x, 3)),
              t.k(op::sub, t.k(op::sub, t.x, 3), 2), t.k(op::add, t.k(op::sub, t.y, 3), 5)});
     },
     "  v3 = iconst 2\n"
     "  v4 = iconst -5\n"
     "  v5 = sub v0, v1\n"
     "  v6 = iconst 3\n"
     "  v7 = add v0, v6\n"
     "  v8 = add v1, v0\n"
     "  v9 = add v8, v6\n"
     "  v10 = iconst 3\n"
     "  v11 = sub v0, v10\n"
     "  v12 = iconst 2\n"
     "  v13 = add v0, v4\n"
     "  v14 = iconst 3\n"
     "  v15 = sub v1, v14\n"
     "  v16 = iconst 5\n"
     "  v17 = add v1, v3\n"
     "  ret v0, v9, v13, v17\n"},
    {"a sum of values defined by other sums and differences stays",
     [](body& t) {
       uint32_t sum = t.bin(op::add, t.x, t.y), difference = t.bin(op::sub, t.x, t.y);
       // Near misses of the cancelling rules. Adding y to x - y would cancel, but here x or
       // another sum is added; and the sum in the last one has no constant that could join with
       // the 2.
       t.ret({t.bin(op::add, sum, difference), t.bin(op::add, difference, t.x), t.k(op::sub, sum, 2)});
     },
     "  v3 = add v0, v1\n"
     "  v4 = sub v0, v1\n"
     "  v5 = add v3, v4\n"
     "  v6 = add v4, v0\n"
     "  v7 = iconst 2\n"
     "  v8 = sub v3, v7\n"
     "  ret v5, v6, v8\n",
     false},
    {"add [add [x, 3], y] read once moves the constant out",
     [](body& t) { t.ret({t.bin(op::add, t.k(op::add, t.x, 3), t.y)}); },
     "  v3 = iconst 3\n"
     "  v4 = add v0, v3\n"
     "  v5 = add v1, v0\n"
     "  v6 = add v5, v3\n"
     "  ret v6\n"},
    {"add [add [x, 3], y] stays when the inner add is in another block",
     [](body& t) {
       // The same shape as the row before, with the inner add still read only once; the block
       // boundary alone keeps the constant where it is.
       uint32_t inner = t.k(op::add, t.x, 3);
       uint32_t next = t.b.new_block();
       t.b.jump(next);
       // The jump above is the only way into the new block, so it can be sealed before anything is
       // built in it.
       t.b.seal(next);
       t.b.switch_to(next);
       t.ret({t.bin(op::add, inner, t.y)});
     },
     "  v3 = iconst 3\n"
     "  v4 = add v0, v3\n"
     "  jump b1\n"
     "b1:\n"
     "  v5 = add v4, v1\n"
     "  ret v5\n",
     false},
    {"mul [x, 8] becomes shl [x, 3]",
     [](body& t) { t.ret({t.k(op::mul, t.x, 8)}); },
     "  v3 = iconst 3\n"
     "  v4 = iconst 8\n"
     "  v5 = shl v0, v3\n"
     "  ret v5\n"},
    {"mul [add [x, 2], 3] read once becomes add [mul [x, 3], 6]",
     [](body& t) { t.ret({t.k(op::mul, t.k(op::add, t.x, 2), 3)}); },
     "  v3 = iconst 6\n"
     "  v4 = iconst 2\n"
     "  v5 = add v0, v4\n"
     "  v6 = iconst 3\n"
     "  v7 = mul v0, v6\n"
     "  v8 = add v7, v3\n"
     "  ret v8\n"},
    {"mul [add [x, 2], 3] stays when the add is read elsewhere",
     [](body& t) {
       // The add has a second reader, the return, so it would stay even if the multiplication were
       // distributed, and the body would gain an instruction instead of trading one for another.
       uint32_t inner = t.k(op::add, t.x, 2);
       t.ret({t.k(op::mul, inner, 3), inner});
     },
     "  v3 = iconst 2\n"
     "  v4 = add v0, v3\n"
     "  v5 = iconst 3\n"
     "  v6 = mul v4, v5\n"
     "  ret v6, v4\n",
     false},
    {"mul [mul [x, 3], 5] becomes mul [x, 15] though the inner is read elsewhere",
     [](body& t) {
       // Other readers of the inner mul do no harm here: the outer one only changes its operands,
       // to x and 3 * 5 = 15, and no instruction is added.
       uint32_t inner = t.k(op::mul, t.x, 3);
       t.ret({t.k(op::mul, inner, 5), inner});
     },
     "  v3 = iconst 15\n"
     "  v4 = iconst 3\n"
     "  v5 = mul v0, v4\n"
     "  v6 = iconst 5\n"
     "  v7 = mul v0, v3\n"
     "  ret v7, v5\n"},
    {"shl [add [x, 1], 4] read once distributes",
     [](body& t) { t.ret({t.k(op::shl, t.k(op::add, t.x, 1), 4)}); },
     "  v3 = iconst 16\n"
     "  v4 = iconst 1\n"
     "  v5 = add v0, v4\n"
     "  v6 = iconst 4\n"
     "  v7 = shl v0, v6\n"
     "  v8 = add v7, v3\n"
     "  ret v8\n"},
    {"divu [x, 16] becomes shru [x, 4], divs [x, 16] stays",
     [](body& t) { t.ret({t.k(op::divu, t.x, 16), t.k(op::divs, t.x, 16)}); },
     "  v3 = iconst 4\n"
     "  v4 = iconst 16\n"
     "  v5 = shru v0, v3\n"
     "  v6 = iconst 16\n"
     "  v7 = divs v0, v6\n"
     "  ret v5, v7\n"},
    {"remu [x, 16] becomes band [x, 15], rems [x, 1] is 0",
     [](body& t) { t.ret({t.k(op::remu, t.x, 16), t.k(op::rems, t.x, 1)}); },
     "  v3 = iconst 15\n"
     "  v4 = iconst 16\n"
     "  v5 = band v0, v3\n"
     "  v6 = iconst 1\n"
     "  v7 = iconst 0\n"
     "  ret v5, v7\n"},
    {"rems [x, 7] beside divs [x, 7] becomes x - divs [x, 7] * 7; remu [x, 10] alone stays",
     [](body& t) { t.ret({t.k(op::divs, t.x, 7), t.k(op::rems, t.x, 7), t.k(op::remu, t.x, 10)}); },
     "  v3 = iconst 7\n"
     "  v4 = divs v0, v3\n"
     "  v5 = iconst 7\n"
     "  v6 = divs v0, v5\n"
     "  v7 = mul v6, v5\n"
     "  v8 = sub v0, v7\n"
     "  v9 = iconst 10\n"
     "  v10 = remu v0, v9\n"
     "  ret v4, v8, v10\n"},
    {"remu [x, 10] beside divu [x, 10] shares the quotient; rems [x, -1] beside divs [x, -1] stays",
     [](body& t) {
       // The remainder comes before the division, so it cannot read that quotient: it gets a divu
       // of its own in front (v4), and the later divu (v8) stays. For x = 23 this computes 23 - 2
       // * 10 = 3. The pair with -1 is left alone.
       t.ret({t.k(op::remu, t.x, 10), t.k(op::divu, t.x, 10), t.k(op::rems, t.x, all), t.k(op::divs, t.x, all)});
     },
     "  v3 = iconst 10\n"
     "  v4 = divu v0, v3\n"
     "  v5 = mul v4, v3\n"
     "  v6 = sub v0, v5\n"
     "  v7 = iconst 10\n"
     "  v8 = divu v0, v7\n"
     "  v9 = iconst -1\n"
     "  v10 = rems v0, v9\n"
     "  v11 = iconst -1\n"
     "  v12 = divs v0, v11\n"
     "  ret v6, v8, v10, v12\n"},
    {"shl [shl [x, 40], 30] stays",
     [](body& t) { t.ret({t.k(op::shl, t.k(op::shl, t.x, 40), 30)}); },
     "  v3 = iconst 40\n"
     "  v4 = shl v0, v3\n"
     "  v5 = iconst 30\n"
     "  v6 = shl v4, v5\n"
     "  ret v6\n",
     false},
    {"shrs [shrs [x, 40], 30] becomes shrs [x, 63]",
     [](body& t) { t.ret({t.k(op::shrs, t.k(op::shrs, t.x, 40), 30)}); },
     "  v3 = iconst 63\n"
     "  v4 = iconst 40\n"
     "  v5 = shrs v0, v4\n"
     "  v6 = iconst 30\n"
     "  v7 = shrs v0, v3\n"
     "  ret v7\n"},
    {"masks and right shifts of a like step combine",
     [](body& t) {
       // The joined constants are 12 & 10 = 8, 1 | 2 = 3, 3 ^ 1 = 2 and, for the shifts, 2 + 3 =
       // 5. Each outer instruction then reads x directly, and the inner one is left without a
       // reader.
       t.ret({t.k(op::band, t.k(op::band, t.x, 12), 10), t.k(op::bor, t.k(op::bor, t.x, 1), 2),
              t.k(op::bxor, t.k(op::bxor, t.x, 3), 1), t.k(op::shru, t.k(op::shru, t.x, 2), 3)});
     },
     "  v3 = iconst 5\n"
     "  v4 = iconst 2\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 8\n"
     "  v7 = iconst 12\n"
     "  v8 = band v0, v7\n"
     "  v9 = iconst 10\n"
     "  v10 = band v0, v6\n"
     "  v11 = iconst 1\n"
     "  v12 = bor v0, v11\n"
     "  v13 = iconst 2\n"
     "  v14 = bor v0, v5\n"
     "  v15 = iconst 3\n"
     "  v16 = bxor v0, v15\n"
     "  v17 = iconst 1\n"
     "  v18 = bxor v0, v4\n"
     "  v19 = iconst 2\n"
     "  v20 = shru v0, v19\n"
     "  v21 = iconst 3\n"
     "  v22 = shru v0, v3\n"
     "  ret v10, v14, v18, v22\n"},
    {"a constant that leaves x as it is, or makes 0",
     [](body& t) {
       // Multiplying by 0 and masking with 0 turn into iconst 0 in place. The other five are
       // forwarded to x, so only their constants remain in the listing.
       t.ret({t.k(op::mul, t.x, 0), t.k(op::mul, t.x, 1), t.k(op::divs, t.x, 1), t.k(op::band, t.x, 0),
              t.k(op::band, t.x, all), t.k(op::bor, t.x, 0), t.k(op::shru, t.x, 0)});
     },
     "  v3 = iconst 0\n"
     "  v4 = iconst 0\n"
     "  v5 = iconst 1\n"
     "  v6 = iconst 1\n"
     "  v7 = iconst 0\n"
     "  v8 = iconst 0\n"
     "  v9 = iconst -1\n"
     "  v10 = iconst 0\n"
     "  v11 = iconst 0\n"
     "  ret v4, v0, v0, v8, v0, v0, v0\n"},
    {"band with bits the processor is known to have",
     [](body& t) { t.ret({t.k(op::band, t.b.value(op::cpu, {}, vt::word, 0, 0b1110), 0b0110)}); },
     "  v3 = cpu\n"
     "  v4 = iconst 6\n"
     "  v5 = iconst 6\n"
     "  ret v5\n"},

    // Comparisons.
    {"ltu [x, 1] is eq [x, 0], leu [x, all ones] is 1, lts [x, MIN] is 0",
     [](body& t) {
       // Below 1 there is only 0 when unsigned; the other two tests have the same answer for any x
       // and become constants.
       t.ret({t.k(op::ltu, t.x, 1), t.k(op::leu, t.x, all), t.k(op::lts, t.x, min64)});
     },
     "  v3 = iconst 0\n"
     "  v4 = iconst 1\n"
     "  v5 = eq v0, v3\n"
     "  v6 = iconst -1\n"
     "  v7 = iconst 1\n"
     "  v8 = iconst -9223372036854775808\n"
     "  v9 = iconst 0\n"
     "  ret v5, v7, v9\n"},
    {"order tests at the other ends of the range",
     [](body& t) {
       // MIN + 1 has a single value below it and MIN a single value at most equal to it, so both
       // signed tests become eq [x, MIN]. Below unsigned 0 there is nothing, and the signed
       // maximum bounds any x.
       t.ret({t.k(op::ltu, t.x, 0), t.k(op::lts, t.x, min64 + 1), t.k(op::les, t.x, min64 - 1),
              t.k(op::les, t.x, min64), t.k(op::leu, t.x, 0)});
     },
     "  v3 = iconst 0\n"
     "  v4 = iconst -9223372036854775808\n"
     "  v5 = iconst -9223372036854775808\n"
     "  v6 = iconst 0\n"
     "  v7 = iconst 0\n"
     "  v8 = iconst -9223372036854775807\n"
     "  v9 = eq v0, v5\n"
     "  v10 = iconst 9223372036854775807\n"
     "  v11 = iconst 1\n"
     "  v12 = iconst -9223372036854775808\n"
     "  v13 = eq v0, v4\n"
     "  v14 = iconst 0\n"
     "  v15 = eq v0, v3\n"
     "  ret v7, v9, v11, v13, v15\n"},
    {"eq [sub [x, 3], 10] and ne [bxor [x, 5], 1] solve for x",
     [](body& t) { t.ret({t.k(op::eq, t.k(op::sub, t.x, 3), 10), t.k(op::ne, t.k(op::bxor, t.x, 5), 1)}); },
     "  v3 = iconst 4\n"
     "  v4 = iconst 13\n"
     "  v5 = iconst 3\n"
     "  v6 = sub v0, v5\n"
     "  v7 = iconst 10\n"
     "  v8 = eq v0, v4\n"
     "  v9 = iconst 5\n"
     "  v10 = bxor v0, v9\n"
     "  v11 = iconst 1\n"
     "  v12 = ne v0, v3\n"
     "  ret v8, v12\n"},
    {"eq [add [x, 3], 10] becomes eq [x, 7]",
     [](body& t) { t.ret({t.k(op::eq, t.k(op::add, t.x, 3), 10)}); },
     "  v3 = iconst 7\n"
     "  v4 = iconst 3\n"
     "  v5 = add v0, v4\n"
     "  v6 = iconst 10\n"
     "  v7 = eq v0, v3\n"
     "  ret v7\n"},
    {"lnot of lts [x, y] becomes les [y, x]; of eqsu it stays",
     [](body& t) { t.ret({t.un(op::lnot, t.bin(op::lts, t.x, t.y)), t.un(op::lnot, t.bin(op::eqsu, t.x, t.y))}); },
     "  v3 = lts v0, v1\n"
     "  v4 = les v1, v0\n"
     "  v5 = eqsu v0, v1\n"
     "  v6 = lnot v5\n"
     "  ret v4, v6\n"},
    {"lnot of lnot forwards a flag only",
     [](body& t) {
       // y need not be a flag, but lnot of it is one, so the third lnot equals the first. For x
       // itself the pair must stay: with x = 5 it gives 1, not 5.
       t.ret({t.un(op::lnot, t.un(op::lnot, t.un(op::lnot, t.y))), t.un(op::lnot, t.un(op::lnot, t.x))});
     },
     "  v3 = lnot v1\n"
     "  v4 = lnot v3\n"
     "  v5 = lnot v0\n"
     "  v6 = lnot v5\n"
     "  ret v3, v6\n"},

    // Reals.
    {"real constants fold, a NaN comparison to 0",
     [](body& t) {
       // An ordered comparison with a NaN is false, so flt folds to 0.
       double nan = std::numeric_limits<double>::quiet_NaN();
       t.ret({t.rkk(op::fadd, 1.5, 2.25), t.rkk(op::flt, nan, 1.0)});
     },
     "  v3 = fconst 1.5\n"
     "  v4 = fconst 2.25\n"
     "  v5 = fconst 3.75\n"
     "  v6 = fconst nan\n"
     "  v7 = fconst 1\n"
     "  v8 = iconst 0\n"
     "  ret v5, v8\n"},
    {"fadd [r, +0.0] stays, fadd [r, -0.0] forwards r",
     [](body& t) { t.ret({t.rk(op::fadd, t.r, 0.0), t.rk(op::fadd, t.r, -0.0)}); },
     "  v3 = fconst 0\n"
     "  v4 = fadd v2, v3\n"
     "  v5 = fconst -0\n"
     "  ret v4, v2\n"},
    {"fmul by 1.0 on the left forwards, by -1.0 negates",
     [](body& t) { t.ret({t.rkl(op::fmul, 1.0, t.r), t.rk(op::fmul, t.r, -1.0)}); },
     "  v3 = fconst 1\n"
     "  v4 = fconst -1\n"
     "  v5 = fneg v2\n"
     "  ret v2, v5\n"},
    {"fdiv [r, 4.0] becomes fmul [r, 0.25]; by 3.0 and by 2^1023 it stays",
     [](body& t) {
       // Only a division whose reciprocal is exact may become a multiplication. 1/4 is exact and
       // 1/3 is not. 1/2^1023 is exact but lies below the smallest normal double, 2^-1022, and
       // this row expects the division to stay there as well.
       t.ret({t.rk(op::fdiv, t.r, 4.0), t.rk(op::fdiv, t.r, 3.0), t.rk(op::fdiv, t.r, 0x1p1023)});
     },
     "  v3 = fconst 0.25\n"
     "  v4 = fconst 4\n"
     "  v5 = fmul v2, v3\n"
     "  v6 = fconst 3\n"
     "  v7 = fdiv v2, v6\n"
     "  v8 = fconst 8.98846567431158e+307\n"
     "  v9 = fdiv v2, v8\n"
     "  ret v5, v7, v9\n"},
    {"fsingle of fsingle forwards the inner; of a constant it folds",
     [](body& t) { t.ret({t.un(op::fsingle, t.un(op::fsingle, t.r)), t.un(op::fsingle, t.f(0.1))}); },
     "  v3 = fsingle v2\n"
     "  v4 = fconst 0.1\n"
     "  v5 = fconst 0.10000000149011612\n"
     "  ret v3, v5\n"},
    {"unary folds: itof, ftoi of NaN, neg of neg",
     [](body& t) {
       double nan = std::numeric_limits<double>::quiet_NaN();
       // itof has to read the word as signed, giving -3 and not a number near 2^64. ftoi of a NaN
       // gives 0, and two negations cancel even for MIN, which is its own negation.
       t.ret({t.un(op::itof, t.w(uint64_t(-3))), t.un(op::ftoi, t.f(nan)), t.un(op::neg, t.un(op::neg, t.x))});
     },
     "  v3 = iconst -3\n"
     "  v4 = fconst -3\n"
     "  v5 = fconst nan\n"
     "  v6 = iconst 0\n"
     "  v7 = neg v0\n"
     "  ret v4, v6, v0\n"},

    // Wraps.
    {"wrap of a u8 load: to 8 unsigned and 16 signed forwarded, to 8 signed kept",
     [](body& t) {
       // The loaded byte is 0 to 255, which fits 8 bits unsigned and 16 bits signed. It does not
       // fit 8 bits signed: 200 would become -56, so that wrap has to stay.
       uint32_t l = t.b.load(access::u8, t.x, 0);
       t.ret({t.b.wrap(l, 8, false), t.b.wrap(l, 16, true), t.b.wrap(l, 8, true)});
     },
     "  v3 = load.u8 v0\n"
     "  v4 = wrap v3, 8, signed\n"
     "  ret v3, v3, v4\n"},
    {"wraps of constants, of 64 bits, of flags and of a wider wrap",
     [](body& t) {
       // 0x1FF keeps its low byte 0xFF, which is -1 when signed. A wrap to 64 bits drops nothing,
       // and a flag is 0 or 1 at any width. In the nested case the outer wrap reads only the low 8
       // bits, which the inner one leaves alone, so it can read x directly.
       t.ret({t.b.wrap(t.w(0x1FF), 8, true), t.b.wrap(t.x, 64, false), t.b.wrap(t.bin(op::ltu, t.x, t.y), 8, true),
              t.b.wrap(t.b.wrap(t.x, 16, true), 8, false)});
     },
     "  v3 = iconst 511\n"
     "  v4 = iconst -1\n"
     "  v5 = ltu v0, v1\n"
     "  v6 = wrap v0, 16, signed\n"
     "  v7 = wrap v0, 8, unsigned\n"
     "  ret v4, v0, v5, v7\n"},
    {"a loop parameter fed only narrower wraps needs no wrap",
     [](body& t) {
       ci::builder& b = t.b;
       uint32_t v = b.variable(vt::word);
       b.assign(v, b.wrap(t.x, 8, false));
       uint32_t loop = b.new_block(), again = b.new_block(), out = b.new_block();
       b.jump(loop);
       b.switch_to(loop);
       // The loop block is not sealed yet, so this read has to become a block parameter. Its
       // inputs are the wrap before the loop and the one at the end of the body, both 0 to 255, so
       // the wrap to 16 bits changes nothing and is forwarded to the parameter.
       uint32_t kept = b.wrap(b.read(v), 16, false);
       b.branch(t.y, again, out);
       b.seal(again);
       b.seal(out);
       b.switch_to(again);
       // The wrap keeps the loop's own input in range: 255 + 1 comes back as 0. Without it the
       // parameter could grow past 8 bits, and the wrap at the loop's head would be needed.
       b.assign(v, b.wrap(b.binary(op::add, kept, b.word(1)), 8, false));
       b.jump(loop);
       // Only now are both ways into the loop known, the entry jump and this one back. Sealing
       // earlier would leave the parameter without its second input.
       b.seal(loop);
       b.switch_to(out);
       t.ret({kept});
     },
     "  v3 = wrap v0, 8, unsigned\n"
     "  jump b1(v3)\n"
     "b1(v4: i64):\n"
     "  branch v1, b3, b2\n"
     "b2:\n"
     "  ret v4\n"
     "b3:\n"
     "  v5 = iconst 1\n"
     "  v6 = add v4, v5\n"
     "  v7 = wrap v6, 8, unsigned\n"
     "  jump b1(v7)\n"},

    // Conditions.
    {"a branch on lnot of lnot of x tests x, its edges exchanged twice",
     [](body& t) {
       uint32_t yes = t.b.new_block(), no = t.b.new_block();
       t.b.code.results = {vt::word};
       // Each lnot that is taken off exchanges the edges, so two of them restore the order: a
       // nonzero x still goes to yes. The listing numbers blocks as it prints them, and yes comes
       // out as b2.
       t.b.branch(t.un(op::lnot, t.un(op::lnot, t.x)), yes, no);
       t.b.seal(yes);
       t.b.seal(no);
       t.b.switch_to(yes);
       t.ret({t.x});
       t.b.switch_to(no);
       t.ret({t.y});
     },
     "  v3 = lnot v0\n"
     "  v4 = lnot v3\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  ret v0\n"},
    {"a branch on eq [x, 0] tests x with its edges exchanged",
     [](body& t) {
       uint32_t yes = t.b.new_block(), no = t.b.new_block();
       // The test is true for x = 0, so when x itself becomes the condition, yes has to move to
       // the zero edge. It is b1 in the listing, the second target of the branch.
       t.b.branch(t.k(op::eq, t.x, 0), yes, no);
       t.b.seal(yes);
       t.b.seal(no);
       t.b.switch_to(yes);
       t.ret({t.x});
       t.b.switch_to(no);
       t.ret({t.y});
     },
     "  v3 = iconst 0\n"
     "  v4 = eq v0, v3\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  ret v0\n"
     "b2:\n"
     "  ret v1\n"},
    {"a select on eq [x, 0] exchanges its arms and tests x",
     [](body& t) {
       uint32_t c = t.k(op::eq, t.x, 0);
       // With x = 0 the result is y before and after: eq gives 1 and picks the first arm, while x
       // as the condition gives 0 and picks the second, where y now stands.
       t.ret({t.select(c, t.y, t.w(7))});
     },
     "  v3 = iconst 0\n"
     "  v4 = eq v0, v3\n"
     "  v5 = iconst 7\n"
     "  v6 = select v0, v5, v1\n"
     "  ret v6\n"},
    {"selects of constants",
     [](body& t) {
       uint32_t one = t.w(1), zero = t.w(0), flag = t.bin(op::ltu, t.x, t.y);
       // In order: a constant condition picks its arm; equal arms need no condition; a flag
       // choosing 1 or 0 is the flag itself. A plain word needs ne [x, 0] for 1 or 0 and lnot for
       // 0 or 1. The last gives x either way, since it picks 0 only when x is 0.
       t.ret({t.select(one, t.x, t.y), t.select(t.x, t.y, t.y), t.select(flag, one, zero), t.select(t.x, one, zero),
              t.select(t.x, zero, one), t.select(t.x, t.x, zero)});
     },
     "  v3 = iconst 0\n"
     "  v4 = iconst 1\n"
     "  v5 = iconst 0\n"
     "  v6 = ltu v0, v1\n"
     "  v7 = ne v0, v3\n"
     "  v8 = lnot v0\n"
     "  ret v0, v1, v6, v7, v8, v0\n"},
    {"a check of a cell address goes, of ne [x, 0] tests x, of 0 stays",
     [](body& t) {
       // The address of a cell is never 0, so this check cannot fail and is removed. The next
       // needs only to know whether x is zero, which x tells as well as the comparison. The check
       // of constant 0 fails whenever it is reached, and that has to remain.
       t.b.check(t.cell(), 5);
       t.b.check(t.k(op::ne, t.x, 0), 4);
       t.b.check(t.w(0), 4);
       t.ret({t.x});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = iconst 0\n"
     "  v5 = ne v0, v4\n"
     "  check v0, out_of_bounds\n"
     "  v6 = iconst 0\n"
     "  check v6, out_of_bounds\n"
     "  ret v0\n"},

    // Memory.
    {"constant steps of an address move into the offset while it stays small",
     [](body& t) {
       // The load takes the step in: 16 + 8 = 24. For the store, 4000 + 100 would be 4100, which
       // is too large, so its add stays and only has its constant moved to the right.
       uint32_t l = t.b.load(access::i64, t.k(op::add, t.x, 16), 8);
       t.b.store(access::i64, t.kl(op::add, 4000, t.x), l, 100);
       t.ret({l});
     },
     "  v3 = iconst 16\n"
     "  v4 = add v0, v3\n"
     "  v5 = load.i64 v0+24\n"
     "  v6 = iconst 4000\n"
     "  v7 = add v0, v6\n"
     "  store.i64 v7+100, v5\n"
     "  ret v5\n"},
    {"a store needs no wrap or rounding that keeps its bytes",
     [](body& t) {
       t.b.store(access::u8, t.x, t.b.wrap(t.y, 8, false), 0);
       // A store of 16 bits also writes the byte above the wrapped one, so this wrap counts: for y
       // = 0x0180 it stores 0xFF80, not 0x0180. The u8 store writes only the low byte, and the f32
       // store rounds by itself.
       t.b.store(access::i16, t.x, t.b.wrap(t.y, 8, true), 0);
       t.b.store(access::f32, t.x, t.un(op::fsingle, t.r), 0);
       t.ret({t.x});
     },
     "  v3 = wrap v1, 8, unsigned\n"
     "  store.u8 v0, v1\n"
     "  v4 = wrap v1, 8, signed\n"
     "  store.i16 v0, v4\n"
     "  v5 = fsingle v2\n"
     "  store.f32 v0, v2\n"
     "  ret v0\n"},
    {"loads of constant data read their bytes",
     [](body& t) {
       uint32_t d = t.datum(0, 0);
       // Bytes 5, 6, 7 and 8 with the lowest first make 0x08070605, which is 134678021. The 0xFF
       // at offset 16 is read through a signed access and gives -1.
       t.ret({t.b.load(access::u32, d, 4), t.b.load(access::i8, t.datum(0, 16), 0),
              t.b.load(access::f64, t.datum(1, 0), 0)});
     },
     "  v3 = datum d0+0\n"
     "  v4 = iconst 134678021\n"
     "  v5 = datum d0+16\n"
     "  v6 = iconst -1\n"
     "  v7 = datum d1+0\n"
     "  v8 = fconst 1.5\n"
     "  ret v4, v6, v8\n"},
    {"an i64 load of a stored address becomes that address; others there stay",
     [](body& t) {
       uint32_t d = t.datum(0, 0);
       // Only a full word load at exactly offset 8 can name the address. The f64 load would read
       // its bits as a real, the i32 load at 6 covers two of its bytes, and the i64 load at 12
       // covers its upper half and runs past the end of the datum.
       t.ret({t.b.load(access::i64, d, 8), t.b.load(access::f64, d, 8), t.b.load(access::i32, d, 6),
              t.b.load(access::i64, d, 12)});
     },
     "  v3 = datum d0+0\n"
     "  v4 = datum d1+4\n"
     "  v5 = load.f64 v3+8\n"
     "  v6 = load.i32 v3+6\n"
     "  v7 = load.i64 v3+12\n"
     "  ret v4, v5, v6, v7\n"},
};

// The body is verified before the sweep as well as after it, so a row built wrongly is told apart
// from a rule that breaks the code. The first check is an ASSERT and ends the whole test; the
// later ones let the remaining rows run and name the row that failed.
TEST(Simplify, EveryRuleOfTheTable) {
  std::vector<compiler::datum> data = constant_data();
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name;
    bool changed = c.simplify(data);
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name;
    EXPECT_EQ(changed, r.changes) << r.name;
    std::string listing = r.listing;
    // A listing with a cell line already holds its own block head, so nothing may be put in front
    // of it.
    if (listing.rfind("c0:", 0) != 0) listing = head + listing;
    EXPECT_EQ(c.print(), listing) << r.name;
  }
}

// A sweep that tells it settled leaves nothing for a sweep at once after.
TEST(Simplify, SettledSweepLeavesNothingForTheNext) {
  std::vector<compiler::datum> data = constant_data();
  uint32_t settled_rows = 0;
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    bool settled = false;
    // Rows that change nothing, or whose sweep does not report itself settled, say nothing about
    // the promise tested here and are passed over.
    if (!c.simplify(data, settled) || !settled) continue;
    ++settled_rows;
    const std::string after = c.print();
    EXPECT_FALSE(c.simplify(data)) << r.name;
    // Compared as well as the returned flag, so that a sweep that rewrites something and still
    // answers false is caught.
    EXPECT_EQ(c.print(), after) << r.name;
  }
  // Without this the test would pass even if no sweep ever reported itself settled.
  EXPECT_GT(settled_rows, 0u);
}

// Rules that found nothing while reading what the rest of the sweep changed
// after them: the next sweep finds their rewrite, so the first is not
// settled.
TEST(Simplify, SweepIsNotSettledWhenALaterChangeFeedsAnEarlierRule) {
  struct later {
    const char* name;
    std::function<void(body&)> build;
  };
  const later cases[] = {
      // The sum is read twice when the first add is seen; the mask that
      // reads it too folds afterwards.
      {"a use count that drops",
       [](body& t) {
         uint32_t v = t.k(op::add, t.x, 3);
         uint32_t u = t.bin(op::add, v, t.y);
         // Masking v with 0 folds to 0 and gives up its read of v. The add is then the only
         // reader, so the second sweep can turn (x + 3) + y into (y + x) + 3, which the first had
         // to refuse.
         t.ret({u, t.k(op::band, v, 0)});
       }},
      // The division reads x + 0, which is forwarded to x after the
      // remainder looked for a division of x.
      {"a division that comes to read the same operands",
       [](body& t) {
         // When the sweep comes to this remainder, the division still reads the value of x + 0.
         // Once that is forwarded to x, the next sweep finds divs [x, 7] beside rems [x, 7] and
         // rewrites the remainder through a quotient.
         uint32_t rem = t.k(op::rems, t.x, 7);
         uint32_t same = t.k(op::add, t.x, 0);
         t.ret({rem, t.k(op::divs, same, 7)});
       }},
  };
  for (const later& l : cases) {
    body t;
    l.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    // Starts as true so that the check below proves the sweep cleared it.
    bool settled = true;
    EXPECT_TRUE(c.simplify({}, settled)) << l.name;
    EXPECT_FALSE(settled) << l.name;
    EXPECT_TRUE(c.simplify({})) << l.name;
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << l.name;
  }
}

// Instruction links that run in a circle, as a faulty pass could leave
// them: the sweep still ends, after as many steps as there are
// instructions, with its rules applied on the way.
TEST(Simplify, SweepEndsOnLinksInACircle) {
  body t;
  uint32_t sum = t.k(op::add, t.k(op::add, t.x, 3), 4);
  t.ret({sum});
  t.b.finish();
  ci::code& c = t.b.code;
  // The link after the last instruction now leads back to the first. This is done after finish, so
  // the body itself is built in the normal way.
  c.insts[c.blocks[0].last].next = c.blocks[0].first;
  EXPECT_TRUE(c.simplify({}));
  // The results are looked up by value instead of through print or verify, because the chain of
  // links no longer has an end. The outer add keeps its value id and must now read x and 3 + 4 =
  // 7.
  const uint32_t d = c.defining(sum);
  EXPECT_EQ(c.insts[d].kind, op::add);
  EXPECT_EQ(c.arg(d, 0), t.x);
  EXPECT_EQ(c.word_constant(c.arg(d, 1)), uint64_t(7));
}

// The rules of an operation are written for its usual operand count: an
// instruction with another count is left as it is, as is one of an
// operation without rules, whatever its count.
TEST(Simplify, OtherOperandCountsAreLeftAlone) {
  body t;
  uint32_t zero = t.w(0);
  // A rule that looked only at the first two operands would see x + 0, forward x and lose y.
  uint32_t three[3] = {t.x, zero, t.y};
  uint32_t sum = t.b.value(op::add, three, vt::word);
  // The condition is the constant 0, which would pick the second arm, operand 2, and this
  // instruction has only operands 0 and 1.
  uint32_t two[2] = {zero, t.x};
  uint32_t pick = t.b.value(op::select, two, vt::word);
  // A constant normally has no operands; this one has 65535, to show that a very large count is
  // passed over like any other.
  std::vector<uint32_t> many(0xFFFF, t.x);
  uint32_t widest = t.b.value(op::iconst, many, vt::word);
  t.ret({sum, pick, widest});
  t.b.finish();
  ci::code& c = t.b.code;
  const std::string before = c.print();
  EXPECT_FALSE(c.simplify({}));
  EXPECT_EQ(c.print(), before);
}

}  // namespace
