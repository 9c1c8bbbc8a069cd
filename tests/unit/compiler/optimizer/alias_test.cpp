// The alias analysis over small bodies: the base and extent it finds for
// an address, which cells escape, and its answers for pairs of accesses and
// for writes against accesses.
#include "compiler/optimizer/alias.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::access;
using ci::op;
using ci::vt;
using co::base_kind;

// As the size of a region this means that the extent has no known end; describe prints it as open.
constexpr uint64_t all = ~uint64_t(0);

// A body of three word parameters p, q and n of the entry block.
struct body {
  // Members are initialised in the order they are declared, so the kinds have to stand before the
  // builder that reads them.
  vt kinds[3] = {vt::word, vt::word, vt::word};
  ci::builder b{kinds};
  // The parameters of the entry block are the first values made, and values count from 1, so their
  // numbers can be written down here.
  uint32_t p = 1, q = 2, n = 3;

  uint32_t w(uint64_t v) { return b.word(v); }
  uint32_t add(uint32_t a, uint32_t c) { return b.binary(op::add, a, c); }
  uint32_t plus(uint32_t a, uint64_t k) { return add(a, w(k)); }
  // Cells are numbered from 0 in the order they are added. The expected texts rely on this, so an
  // extra cell in a row shifts the later numbers.
  uint32_t cell(uint32_t size = 32) { return b.cell_address(b.code.add_cell(size, 8, ci::ck::local, 0)); }
  uint32_t global(uint64_t offset) { return b.value(op::global, {}, vt::word, 0, offset); }
  uint32_t datum() { return b.value(op::datum, {}, vt::word, 0, 0); }
  uint32_t allocate() {
    uint32_t operand[1] = {n};
    return b.value(op::allocate, operand, vt::word);
  }
  uint32_t load(uint32_t address, uint64_t offset = 0, access a = access::i64) { return b.load(a, address, offset); }
  // The instruction that defines a value.
  uint32_t of(uint32_t value) const { return b.code.defining(value); }
  // The answer is the index of the call instruction, not a value: it is what writes takes as a
  // key, and insts[index].result gives the value when one result was asked for.
  uint32_t call(std::vector<uint32_t> args, uint32_t results = 0) {
    std::vector<vt> out(results, vt::word);
    b.results(op::call, args, out, 7);
    return static_cast<uint32_t>(b.code.insts.size() - 1);
  }
  // The result writes: `bytes` for each listed call, 0 elsewhere.
  std::vector<uint64_t> writes(std::vector<std::pair<uint32_t, uint64_t>> calls = {}) const {
    // The vector gets one entry for each instruction present now, so a body has to be finished
    // before this is called. An instruction added later has no entry.
    std::vector<uint64_t> out(b.code.insts.size(), 0);
    for (auto [i, bytes] : calls) out[i] = bytes;
    return out;
  }
};

std::string kind_name(base_kind k) {
  switch (k) {
    case base_kind::other: return "other";
    case base_kind::cell: return "cell";
    case base_kind::global: return "global";
    case base_kind::datum: return "datum";
    case base_kind::fresh: return "fresh";
    case base_kind::given: return "given";
    case base_kind::loaded: return "loaded";
  }
  return "?";
}

// "cell 1 +8 [4]", "global +16 [open]".
std::string describe(const co::region& r) {
  // The cell number is shown for cells alone, as the other kinds have none to tell apart. The base
  // value is not in the text, so the tests that care compare it separately.
  std::string out = kind_name(r.kind);
  if (r.kind == base_kind::cell) out += " " + std::to_string(r.cell);
  out += " +" + std::to_string(r.offset) + " [" + (r.size == all ? "open" : std::to_string(r.size)) + "]";
  return out;
}

// There is one digit for each cell with cell 0 on the left, so 010 means that the middle of three
// cells escaped.
std::string escapes(const ci::scratch_vector<uint8_t>& escaped) {
  std::string out;
  for (uint8_t e : escaped) out += e != 0 ? '1' : '0';
  return out;
}

struct base_row {
  const char* name;
  // Builds the address; answers it and the base the region must name.
  std::function<std::pair<uint32_t, uint32_t>(body&)> build;
  // The expected offset is therefore 4 plus the constants folded on the way to the base. An open
  // extent starts at 0 instead, since an unknown index may reach either side of the address.
  const char* region;  // 8 bytes at offset 4 from the address
};

const base_row base_rows[] = {
    {"a cell address", [](body& t) { uint32_t a = t.cell(); return std::pair{a, a}; }, "cell 0 +4 [8]"},
    {"constants on either side fold into the offset",
     [](body& t) {
       // This first cell is unused and only makes the next one cell 1, which shows that the number
       // comes from the address. The offset is 100 + 8 + 4 = 112, with the constant on the left in
       // one add and on the right in the other.
       t.cell();
       uint32_t second = t.cell();
       return std::pair{t.add(t.w(100), t.plus(second, 8)), second};
     },
     "cell 1 +112 [8]"},
    {"a global counts from the start of the globals area",
     [](body& t) { uint32_t g = t.global(16); return std::pair{t.plus(g, 2), g}; }, "global +22 [8]"},
    {"constant data", [](body& t) { uint32_t d = t.datum(); return std::pair{d, d}; }, "datum +4 [8]"},
    {"an allocation", [](body& t) { uint32_t f = t.allocate(); return std::pair{f, f}; }, "fresh +4 [8]"},
    {"a parameter of the entry block", [](body& t) { return std::pair{t.plus(t.p, 8), t.p}; }, "given +12 [8]"},
    {"a parameter of another block",
     [](body& t) {
       // A block parameter takes whatever its edges pass, so it is a base of unknown kind even
       // though the one edge here passes p. Parameters of the entry block alone are of the kind
       // given.
       uint32_t next = t.b.new_block();
       uint32_t v = t.b.code.add_param(next, vt::word);
       t.b.jump(next);
       t.b.code.edges.back().args.append(t.p);
       t.b.switch_to(next);
       return std::pair{v, v};
     },
     "other +4 [8]"},
    {"a loaded pointer", [](body& t) { uint32_t l = t.load(t.p); return std::pair{l, l}; }, "loaded +4 [8]"},
    {"a call result", [](body& t) { uint32_t r = t.b.code.insts[t.call({}, 1)].result; return std::pair{r, r}; },
     "other +4 [8]"},
    {"a cell plus an index reaches the whole cell",
     [](body& t) { uint32_t a = t.cell(); return std::pair{t.plus(t.add(a, t.n), 8), a}; }, "cell 0 +0 [open]"},
    {"an index plus a global reaches the whole globals area",
     [](body& t) { uint32_t g = t.global(40); return std::pair{t.add(t.n, g), g}; }, "global +0 [open]"},
    {"an index plus a cell offset by a constant reaches the whole cell",
     [](body& t) { uint32_t a = t.cell(); return std::pair{t.add(t.n, t.plus(a, 16)), a}; }, "cell 0 +0 [open]"},
    {"a cell plus a loaded index reaches the whole cell",
     [](body& t) { uint32_t a = t.cell(); return std::pair{t.add(a, t.load(t.p)), a}; }, "cell 0 +0 [open]"},
    {"an index split two deep still finds the cell",
     [](body& t) { uint32_t a = t.cell(); return std::pair{t.add(t.add(a, t.n), t.q), a}; }, "cell 0 +0 [open]"},
    {"an index split three deep is not followed",
     [](body& t) {
       // The search for an object below an unknown index goes through two adds. Here the cell lies
       // under three, so the search gives up and the outermost sum becomes a base of unknown kind.
       uint32_t a = t.cell();
       uint32_t top = t.add(t.add(t.add(a, t.n), t.q), t.p);
       return std::pair{top, top};
     },
     "other +4 [8]"},
    {"two objects added are neither",
     [](body& t) {
       // Either operand could be the object and the other the index, so neither is chosen and the
       // sum stands for itself.
       uint32_t sum = t.add(t.cell(), t.global(0));
       return std::pair{sum, sum};
     },
     "other +4 [8]"},
    {"two unknown pointers added are neither", [](body& t) { uint32_t s = t.add(t.p, t.q); return std::pair{s, s}; },
     "other +4 [8]"},
    {"eight constant additions all fold",
     [](body& t) {
       // Eight additions of 1 and the 4 of the question give 12, and the cell is still reached.
       uint32_t a = t.cell(), v = a;
       for (int k = 0; k < 8; ++k) v = t.plus(v, 1);
       return std::pair{v, a};
     },
     "cell 0 +12 [8]"},
    {"of nine constant additions the first eight fold and the last add is the base",
     [](body& t) {
       // The walk goes from the outermost add inwards, so the add left over after eight steps is
       // the one built first. The offset is again 8 + 4 = 12, but the base is that add, and its
       // kind is unknown although a cell lies right below it.
       uint32_t v = t.cell();
       uint32_t first = 0;
       for (int k = 0; k < 9; ++k) {
         v = t.plus(v, 1);
         if (k == 0) first = v;
       }
       return std::pair{v, first};
     },
     "other +12 [8]"},
};

TEST(Alias, BasesOfAddresses) {
  for (const base_row& row : base_rows) {
    SCOPED_TRACE(row.name);
    body t;
    auto [address, base] = row.build(t);
    // Locals are destroyed in reverse order, so a scope opened before the record is still open
    // when the record goes. The record's escape marks are a scratch vector.
    ci::scratch_scope scope;
    co::aliases a = t.b.code.aliases_unfound({}, {});
    co::region r = a.region_at(t.b.code, address, 4, 8);
    EXPECT_EQ(describe(r), row.region);
    EXPECT_EQ(r.base, base);
  }
}

struct escape_row {
  const char* name;
  // Builds on three cells a0, a1, a2 of the body; answers the result writes.
  std::function<std::vector<uint64_t>(body&, const uint32_t*)> build;
  const char* escaped;
};

const escape_row escape_rows[] = {
    {"addresses of accesses, copies and returns do not escape",
     [](body& t, const uint32_t* a) {
       // The offset 8 is part of the load instruction, so the address itself is used as an address
       // and stays private. Adding the 8 beforehand gives a different answer, as a later row
       // shows.
       t.load(a[0], 8);
       t.b.store(access::i64, a[1], t.n, 0);
       t.b.clear(a[2], 8);
       t.b.copy(a[0], a[1], 16);
       uint32_t values[1] = {a[2]};
       t.b.ret(values);
       return t.writes();
     },
     "000"},
    {"a stored address escapes; the address stored to does not",
     [](body& t, const uint32_t* a) {
       // The first value is the address and the second is what gets stored, so a[1] is the one
       // that leaves for memory.
       t.b.store(access::i64, a[0], a[1], 0);
       return t.writes();
     },
     "010"},
    {"an argument of a call escapes",
     [](body& t, const uint32_t* a) {
       t.call({a[2]});
       return t.writes();
     },
     "001"},
    {"a call writing its result through the last operand keeps it; other operands escape",
     [](body& t, const uint32_t* a) {
       // The 24 bytes listed for this call mark its last operand as the place of the result. That
       // keeps a[1], while a[0] is an ordinary argument; without the entry in writes both would
       // escape.
       uint32_t c = t.call({a[0], a[1]});
       return t.writes({{c, 24}});
     },
     "100"},
    {"an address passed along an edge escapes",
     [](body& t, const uint32_t* a) {
       // Behind the edge the address goes by the name of a block parameter, whose base is unknown.
       // Accesses through it could not be traced back to the cell, so the cell has to count as
       // escaped.
       uint32_t next = t.b.new_block();
       t.b.code.add_param(next, vt::word);
       t.b.jump(next);
       t.b.code.edges.back().args.append(a[1]);
       return t.writes();
     },
     "010"},
    {"addresses passed along any edge of a branch or a switch escape",
     [](body& t, const uint32_t* a) {
       uint32_t yes = t.b.new_block(), no = t.b.new_block(), last = t.b.new_block();
       t.b.code.add_param(no, vt::word);
       t.b.code.add_param(last, vt::word);
       const uint32_t split = t.b.branch(t.n, yes, no);
       // The aux of a branch is the index of its first edge, and the edge to the second target
       // follows it. The argument goes on that second edge to show that the scan does not stop at
       // the first.
       t.b.code.edges[t.b.code.insts[split].aux + 1].args.append(a[0]);
       t.b.switch_to(yes);
       const uint32_t sw = t.b.code.append(yes, op::switch_, std::array<uint32_t, 1>{t.n}, {}, 0, 2, 0);
       // The switch is appended without edges, so aux is set once the first edge exists. The
       // second edge has to be added straight after it, because the edges are found as aux and aux
       // + 1. The first passes the harmless n and the second a[2], so a[1] alone is kept.
       t.b.code.insts[sw].aux = t.b.code.add_edge(sw, no);
       t.b.code.add_edge(sw, last);
       t.b.code.edges[t.b.code.insts[sw].aux].args.append(t.n);
       t.b.code.edges[t.b.code.insts[sw].aux + 1].args.append(a[2]);
       return t.writes();
     },
     "101"},
    {"an address offset by arithmetic or null-checked escapes",
     [](body& t, const uint32_t* a) {
       // The add uses the address as a plain number, and that alone counts as an escape, even
       // though its sum is merely loaded from. The base search is more exact: it would fold the
       // same 8 into the offset.
       t.load(t.plus(a[0], 8));
       t.b.check(a[2], 5);
       return t.writes();
     },
     "101"},
    {"a use in a dropped block is not seen",
     [](body& t, const uint32_t* a) {
       uint32_t dropped = t.b.new_block();
       t.b.jump(dropped);
       t.b.switch_to(dropped);
       t.call({a[0]});
       // The block is marked after it is filled, so the call is still in the list of instructions
       // and is passed over because of the mark.
       t.b.code.blocks[dropped].gone = true;
       return t.writes();
     },
     "000"},
};

TEST(Alias, EscapedCells) {
  for (const escape_row& row : escape_rows) {
    SCOPED_TRACE(row.name);
    body t;
    uint32_t a[3] = {t.cell(), t.cell(), t.cell()};
    std::vector<uint64_t> writes = row.build(t, a);
    ci::scratch_scope scope;
    co::aliases record = t.b.code.aliases_unfound(writes, {});
    record.find_escaped(t.b.code);
    EXPECT_TRUE(record.found);
    EXPECT_EQ(escapes(record.escaped), row.escaped);
    // The marks can also be asked for without a record, and both ways have to agree.
    EXPECT_EQ(escapes(t.b.code.escaped_cells(t.b.code.make_cell_table(), writes)), row.escaped);
  }
}

TEST(Alias, EscapeFactsDescribeTheBodyAtTheFirstGathering) {
  body t;
  uint32_t a = t.cell();
  ci::scratch_scope scope;
  co::aliases record = t.b.code.aliases_unfound({}, {});
  // The region covers the first 8 bytes of cell 0. The writing used below has an empty place and
  // is wide, so the answer depends on the escape mark alone.
  co::region r = record.region_at(t.b.code, a, 0, 8);
  // Before the facts are gathered every cell counts as escaped.
  EXPECT_TRUE(record.touches(t.b.code, co::writing{{}, true}, r));
  record.find_escaped(t.b.code);
  EXPECT_FALSE(record.touches(t.b.code, co::writing{{}, true}, r));
  // This call passes the address on, but the second gathering does nothing because the facts are
  // already found. The mark stays 0, so a new record is needed to see an escape added later.
  t.call({a});
  record.find_escaped(t.b.code);
  EXPECT_EQ(escapes(record.escaped), "0");
  // A cell made after the facts counts as escaped.
  uint32_t later = t.cell();
  EXPECT_TRUE(record.touches(t.b.code, co::writing{{}, true}, record.region_at(t.b.code, later, 0, 8)));
}

// A cell is marked through uses of its address, so one whose address is not taken stays at 0. A
// body without cells gives an empty list rather than a failure.
TEST(Alias, BodiesWithoutCellAddressesHaveNoneEscaped) {
  body t;
  t.b.code.add_cell(8, 8, ci::ck::local, 0);
  t.call({t.p});
  ci::scratch_scope scope;
  EXPECT_EQ(escapes(t.b.code.escaped_cells(t.b.code.make_cell_table(), {})), "0");
  ci::code empty;
  EXPECT_EQ(escapes(empty.escaped_cells(empty.make_cell_table(), {})), "");
}

// One body holding an access of every kind the answers tell apart, each
// named. Cells 0, 1 and 4 keep their addresses; 2 is stored to a global,
// 3 indexed and 5 passed to a call.
struct scene {
  body t;
  std::map<std::string, uint32_t> named;  // name → instruction
  std::vector<uint64_t> writes;
  uint32_t call_wide = 0, call_24 = 0;

  // The keys spell the base, the offset and the width in bytes, so c0+8:4 is 4 bytes at offset 8
  // of cell 0. Giving the instruction back lets a call be named and kept in one step.
  uint32_t name(const char* key, uint32_t instruction) { return named[key] = instruction; }
  // The loaded value.
  uint32_t load(const char* key, uint32_t address, uint64_t offset, access a = access::i64) {
    uint32_t value = t.load(address, offset, a);
    name(key, t.of(value));
    return value;
  }
  void store(const char* key, uint32_t address, uint64_t offset, uint32_t value, access a = access::i64) {
    name(key, t.b.store(a, address, value, offset));
  }

  scene() {
    uint32_t a[6];
    // The six calls make cells 0 to 5 in this order, so the index in a is also the cell number in
    // the expected texts.
    for (uint32_t& x : a) x = t.cell();
    load("c0+0:8", a[0], 0);
    load("c0+8:4", a[0], 8, access::u32);
    load("c0+4:8", a[0], 4);
    load("c1+0:8", a[1], 0);
    load("c2+0:8", a[2], 0);
    load("c3[n]", t.add(a[3], t.n), 0);
    load("c3+0:8", a[3], 0);
    // The two bases differ so that g16 and g20 overlap only when offsets are counted from the
    // start of the area: one is base 16 plus 0, the other base 0 plus 20.
    uint32_t g1 = t.global(16), g2 = t.global(0);
    load("g16:8", g1, 0);
    store("g24:8", g2, 24, t.n);
    load("g20:8", g2, 20);
    // Storing the address of cell 2 in a global is what makes that cell escape.
    store("g0:8", g2, 0, a[2]);
    load("d:8", t.datum(), 0);
    load("p+0:8", t.p, 0);
    load("p+8:8", t.p, 8);
    load("p:bytes", t.p, 0, access::bytes);
    load("q+0:8", t.q, 0);
    // This pointer is read before the allocation f exists and so cannot point at it. The one named
    // after is read once f is there, and may. The keys l and m access memory through the two.
    uint32_t before = load("q+8:8", t.q, 8);
    uint32_t f = t.allocate();
    store("f+0:8", f, 0, t.n);
    load("f+8:8", f, 8);
    uint32_t after = t.load(t.q, 16);
    load("l+0:8", before, 0);
    load("m+0:8", after, 0);
    load("f2+0:8", t.allocate(), 0);
    // The call comes after f was allocated, so its result may be f as far as the analysis can
    // tell.
    load("r+0:8", t.b.code.insts[t.call({t.n}, 1)].result, 0);
    call_wide = name("call", t.call({a[5]}));
    // The last operand is the address of cell 4 and gets 24 bytes in writes below, so cell 4 is
    // kept. Cell 5 goes to the call above without such an entry and escapes.
    call_24 = name("call24", t.call({t.n, a[4]}));
    load("c4+16:8", a[4], 16);
    load("c4+24:8", a[4], 24);
    load("c5+0:8", a[5], 0);
    name("copy0", t.b.copy(a[1], t.p, 0));
    name("add", t.b.code.defining(t.plus(t.p, 1)));
    t.b.ret({});
    // This comes last because writes sizes its vector by the instructions present, and the queries
    // look up entries by instruction index.
    writes = t.writes({{call_24, 24}});
  }
};

struct pair_row {
  const char* first;
  const char* second;
  bool answer;
};

// Offsets are half open ranges: bytes 0 to 8 and 8 to 12 of cell 0 only meet at the border and do
// not alias, while 4 to 12 overlaps both. Each pair is asked in both orders, so a row stands for
// its mirror image too.
const pair_row alias_rows[] = {
    // Cells: distinct, the same at other offsets and widths, overlapping.
    {"c0+0:8", "c1+0:8", false},
    {"c0+0:8", "c0+8:4", false},
    {"c0+0:8", "c0+4:8", true},
    {"c0+8:4", "c0+4:8", true},
    // A cell whose address never escaped against what is not based on it.
    {"c0+0:8", "l+0:8", false},
    {"c0+0:8", "r+0:8", false},
    {"c0+0:8", "p+0:8", false},
    // An escaped cell: reachable through unknown pointers, never through
    // what lies outside the frame.
    {"c2+0:8", "l+0:8", true},
    {"c2+0:8", "r+0:8", true},
    {"c2+0:8", "p:bytes", false},
    {"c2+0:8", "g16:8", false},
    {"c2+0:8", "f+8:8", false},
    {"c2+0:8", "c0+0:8", false},
    // A cell plus an index covers the cell and escapes through the add.
    {"c3[n]", "c3+0:8", true},
    {"c3[n]", "m+0:8", true},
    {"c3[n]", "q+0:8", false},
    {"c3[n]", "c0+4:8", false},
    // Globals compare absolute offsets, whichever `global` gave them.
    {"g16:8", "g24:8", false},
    {"g16:8", "g20:8", true},
    {"g16:8", "p+0:8", true},
    // Constant data is never written.
    {"d:8", "p:bytes", false},
    {"d:8", "c2+0:8", false},
    // One base: offsets decide; a bytes access reaches every offset.
    {"p+0:8", "p+8:8", false},
    {"p:bytes", "p+8:8", true},
    {"p+0:8", "q+0:8", true},
    // Fresh allocations.
    {"f+0:8", "f+8:8", false},
    {"f+0:8", "g16:8", false},
    {"f+0:8", "p+0:8", false},
    {"f+0:8", "f2+0:8", false},
    {"f+0:8", "l+0:8", false},
    {"f+0:8", "m+0:8", true},
    {"f+0:8", "r+0:8", true},
    // Nothing touched.
    {"copy0", "c1+0:8", false},
};

TEST(Alias, MayAliasPairs) {
  scene s;
  const ci::code& c = s.t.b.code;
  ci::scratch_scope scope;
  co::aliases a = c.aliases_unfound(s.writes, {});
  a.find_escaped(c);
  // From the left, cells 2, 3 and 5 have escaped. Many rows rest on this, so it is checked first
  // to tell a wrong escape mark from a wrong alias answer.
  EXPECT_EQ(escapes(a.escaped), "001101");
  auto region = [&](const char* key) { return a.region_of(c, s.named.at(key), 0); };
  for (const pair_row& row : alias_rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + row.second);
    co::region x = region(row.first), y = region(row.second);
    EXPECT_EQ(a.may_alias(c, x, y), row.answer);
    EXPECT_EQ(a.may_alias(c, y, x), row.answer);
  }
}

// Here the order within a row matters: the first instruction writes and the second is the access.
// The 24 bytes of call24 end where c4+24:8 begins, so that load is not touched while c4+16:8 is.
const pair_row touch_rows[] = {
    // A call that returns nothing in memory writes anywhere but constant
    // data and the cells whose address never escaped.
    {"call", "g16:8", true},
    {"call", "p+0:8", true},
    {"call", "l+0:8", true},
    {"call", "c2+0:8", true},
    {"call", "c5+0:8", true},
    {"call", "d:8", false},
    {"call", "c0+0:8", false},
    {"call", "c4+16:8", false},
    // A call writing 24 result bytes into a kept cell reaches them only.
    {"call24", "c4+16:8", true},
    {"call24", "c4+24:8", false},
    {"call24", "c0+0:8", false},
    {"call24", "c2+0:8", true},
    {"call24", "d:8", false},
    // Stores, copies and clears write their place alone.
    {"g24:8", "g20:8", true},
    {"g24:8", "g16:8", false},
    {"g24:8", "p+0:8", true},
    {"g24:8", "c0+0:8", false},
    {"f+0:8", "l+0:8", false},
    {"f+0:8", "m+0:8", true},
    {"copy0", "c1+0:8", false},
    // Loads and pure operations write nothing.
    {"c0+0:8", "c0+0:8", false},
    {"add", "p+0:8", false},
};

TEST(Alias, WritesTouchingAccesses) {
  scene s;
  const ci::code& c = s.t.b.code;
  ci::scratch_scope scope;
  co::aliases a = c.aliases_unfound(s.writes, {});
  a.find_escaped(c);
  for (const pair_row& row : touch_rows) {
    SCOPED_TRACE(std::string(row.first) + " writes " + row.second);
    co::writing w = a.writes_of(c, s.named.at(row.first));
    EXPECT_EQ(a.touches(c, w, a.region_of(c, s.named.at(row.second), 0)), row.answer);
  }
}

// A pass may gather the escape facts at the first question that reads
// them: every other answer is the same with the facts gathered or not.
TEST(Alias, OnlyAskedQuestionsReadTheEscapeFacts) {
  scene s;
  const ci::code& c = s.t.b.code;
  ci::scratch_scope scope;
  // Both records describe the same body and differ just in whether the facts were gathered.
  // Without them all cells count as escaped, so the wide call touches c0+0:8 in this record and
  // not in the other.
  co::aliases unfound = c.aliases_unfound(s.writes, {});
  co::aliases found = c.aliases_unfound(s.writes, {});
  found.find_escaped(c);
  uint32_t unasked = 0, changed = 0;
  for (const auto& [writer, wi] : s.named) {
    const co::writing w = found.writes_of(c, wi);
    for (const auto& [access, ai] : s.named) {
      const co::region r = found.region_of(c, ai, 0);
      const bool before = unfound.touches(c, w, r), after = found.touches(c, w, r);
      // The question is decided from the writing and the region, without a record, so a pass can
      // ask it before it pays for gathering the facts.
      if (!co::aliases::asks_escapes(w, r)) {
        ++unasked;
        EXPECT_EQ(before, after) << writer << " writes " << access;
      } else if (before != after) {
        ++changed;
      }
    }
  }
  // Without these two counts the test would also pass if asks_escapes always said yes, or if the
  // facts made no difference to the scene.
  EXPECT_GT(unasked, 0u);
  EXPECT_GT(changed, 0u);
}

TEST(Alias, RegionsAndWritingsOfInstructions) {
  scene s;
  const ci::code& c = s.t.b.code;
  ci::scratch_scope scope;
  co::aliases a = c.aliases_unfound(s.writes, {});
  auto of = [&](const char* key, uint32_t operand) { return describe(a.region_of(c, s.named.at(key), operand)); };
  auto writes = [&](const char* key) {
    co::writing w = a.writes_of(c, s.named.at(key));
    // A wide writing may reach any memory that is not ruled out by kind or escape marks, in
    // addition to its place.
    return (w.wide ? "wide " : "") + describe(w.place);
  };
  EXPECT_EQ(of("c0+8:4", 0), "cell 0 +8 [4]");
  EXPECT_EQ(of("c0+8:4", 1), "cell 0 +8 [4]");  // a load reads through operand 0 whatever is asked
  EXPECT_EQ(of("p:bytes", 0), "given +0 [open]");
  EXPECT_EQ(of("g24:8", 0), "global +24 [8]");
  EXPECT_EQ(of("copy0", 0), "cell 1 +0 [0]");
  EXPECT_EQ(of("copy0", 1), "given +0 [0]");
  EXPECT_EQ(writes("g24:8"), "global +24 [8]");
  // An instruction that writes nothing gets a place of size 0, which overlaps nothing, so callers
  // need no separate case for it.
  EXPECT_EQ(writes("c0+0:8"), "other +0 [0]");
  EXPECT_EQ(writes("add"), "other +0 [0]");
  EXPECT_EQ(writes("call"), "wide other +0 [0]");
  EXPECT_EQ(writes("call24"), "wide cell 4 +0 [24]");
  // A call made after the record writes no result bytes.
  EXPECT_EQ(a.result_bytes(static_cast<uint32_t>(s.writes.size())), 0u);
}

TEST(Alias, OverlapsWrapsAndOpenExtents) {
  // Both regions share base 0 and the same kind, so offset and size are all that differ.
  auto r = [](uint64_t offset, uint64_t size) { return co::region{0, offset, size, base_kind::other, 0}; };
  EXPECT_TRUE(co::overlaps(r(0, 8), r(7, 1)));
  EXPECT_FALSE(co::overlaps(r(0, 8), r(8, 8)));
  EXPECT_FALSE(co::overlaps(r(8, 8), r(0, 8)));
  // The first region starts 4 bytes below the top and runs through offset 3, so it shares offsets
  // 2 and 3 with the second.
  EXPECT_TRUE(co::overlaps(r(all - 3, 8), r(2, 2)));  // wraps past the top
  // An open region starting at 1000 still overlaps offset 3, because open means both directions
  // and not just upwards.
  EXPECT_TRUE(co::overlaps(r(1000, all), r(3, 1)));
}

// b0 loads, allocates, loads and branches to b1 (allocates) or b2 (loads);
// both join in b3, which allocates.
TEST(Alias, LoadsReadBeforeAnAllocation) {
  // A pointer loaded before an allocation was made cannot point at it. Within a block the order of
  // instructions decides; across blocks the block of the load has to dominate that of the
  // allocation. So l1 in b0 comes before f3 in b3, but l2 in b2 does not, as b3 can also be
  // reached through b1.
  body t;
  uint32_t l0 = t.load(t.p), f0 = t.allocate(), l1 = t.load(t.p, 8);
  uint32_t b1 = t.b.new_block(), b2 = t.b.new_block(), b3 = t.b.new_block();
  t.b.branch(t.q, b1, b2);
  t.b.switch_to(b1);
  uint32_t f1 = t.allocate();
  t.b.jump(b3);
  t.b.switch_to(b2);
  uint32_t l2 = t.load(t.p);
  t.b.jump(b3);
  t.b.switch_to(b3);
  uint32_t f3 = t.allocate();
  t.b.ret({});
  ci::code& c = t.b.code;
  ci::scratch_scope scope;
  co::aliases a = c.aliases_unfound({}, c.block_dominators());
  struct {
    uint32_t load, allocation;
    bool before;
  } rows[] = {{l0, f0, true}, {l1, f0, false}, {l0, f1, true}, {l1, f3, true},
              {l2, f3, false}, {l2, f1, false}, {l0, f3, true}};
  for (auto row : rows) {
    SCOPED_TRACE("v" + std::to_string(row.load) + " before v" + std::to_string(row.allocation));
    EXPECT_EQ(a.read_before(c, row.load, row.allocation), row.before);
    // For a loaded pointer the two questions are opposites: it may point at an allocation exactly
    // when it was not read before it.
    EXPECT_EQ(a.may_point_at(c, a.region_at(c, row.load, 0, 8), row.allocation), !row.before);
  }
  // Without dominators nothing in another block counts as read before.
  co::aliases bare = c.aliases_unfound({}, {});
  EXPECT_FALSE(bare.read_before(c, l0, f1));
  // Both instructions are in b0, so their order is enough and no dominators are needed.
  EXPECT_TRUE(bare.read_before(c, l0, f0));
}

}  // namespace
