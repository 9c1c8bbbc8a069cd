// Values: constants of every type, zero values, and the conversions that
// append code, made by an emitter directly on a checked program.
#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/intermediate/numbers.h"
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

using intermediate::bits_of_real;

// An emitter for a function of its own, over the checked program.
struct probe {
  lowered p;
  emitter e;
  explicit probe(std::string_view text = "def main(): void {}\n")
      : p(text, {}, false), e(make(p)) {}
  static emitter make(lowered& l) {
    uint32_t type = l.lw->checker.function_type(bt::void_type, {}, false);
    uint32_t id = l.lw->add_function("probe", l.lw->signature_of(type));
    l.lw->checker.use_table(l.lw->checker.file_table(0));
    return emitter::new_(*l.lw, id);
  }
  // The immediate of the instruction that defines the value.
  uint64_t imm(uint32_t value) const {
    const intermediate::code& body = e.build.code;
    return body.insts[body.origins[value].from].imm;
  }
  std::string listing() {
    e.build.ret({});
    e.finish();
    return p.lw->program.functions.back().body.print();
  }
};

constant integer(uint64_t magnitude, bool negative = false) { return constant{magnitude, negative, false}; }
constant real(double x) { return constant{bits_of_real(x), false, true}; }

TEST(Values, KnownConstantsAsWords) {
  probe t;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    constant value;
    uint32_t type;
    uint64_t word;
  } rows[] = {
      {integer(1, true), bt::uint64, 18446744073709551615ull},
      {integer(5), bt::int32, 5},
      {integer(9223372036854775808ull, true), bt::int64, 0x8000000000000000ull},
      {real(-2.7), bt::int64, static_cast<uint64_t>(-2)},
      {real(1e30), bt::int64, 18446744073709551615ull},
      {real(1e30), bt::uint64, 18446744073709551615ull},
      {real(nan), bt::int64, 0},
      {real(9.5e18), bt::uint64, 9500000000000000000ull},
      // Past the signed range a negative real saturates as the conversions
      // of reals to words do, where the plain two's complement gave 1.
      {real(-1e30), bt::int64, 0x8000000000000000ull},
      {real(-1e30), bt::uint64, 0},
      {real(-18446744073709551615.0), bt::int64, 0x8000000000000000ull},
  };
  for (const row& r : rows) {
    operand o = t.e.known(r.value, r.type);
    ASSERT_EQ(o.count, 1u);
    EXPECT_EQ(t.imm(o.words[0]), r.word) << r.value.word << " as type " << r.type;
  }
}

TEST(Values, KnownConstantsAsReals) {
  probe t;
  operand single = t.e.known(real(0.1), bt::float32);
  EXPECT_EQ(t.imm(single.words[0]), bits_of_real(static_cast<double>(0.1f)));
  EXPECT_NE(t.imm(single.words[0]), bits_of_real(0.1));
  operand wide = t.e.known(real(0.1), bt::float64);
  EXPECT_EQ(t.imm(wide.words[0]), bits_of_real(0.1));
  operand from_integer = t.e.known(integer(3, true), bt::float64);
  EXPECT_EQ(t.imm(from_integer.words[0]), bits_of_real(-3.0));
  EXPECT_EQ(t.e.build.code.type_of(from_integer.words[0]), vt::real);
}

TEST(Values, ZeroValues) {
  probe t("struct empty {}\nstruct rec { var a: i64; var b: f64; }\ndef main(): void {}\n");
  lowerer& lw = *t.p.lw;
  auto type_of = [&](std::string_view name) {
    uint32_t d = t.p.decl(name);
    lw.checker.resolve(d);
    return lw.checker.decl_type(d);
  };
  operand none = t.e.zero_value(type_of("empty"));
  EXPECT_NE(none.address, 0u);
  operand rec = t.e.zero_value(type_of("rec"));
  EXPECT_NE(rec.address, 0u);
  uint32_t fn = lw.checker.function_type(bt::int64, {}, false);
  operand value = t.e.zero_value(fn);
  EXPECT_EQ(value.count, 2u);
  EXPECT_EQ(t.e.zero_value(bt::void_type).count, 0u);
  // The empty record's temporary is not cleared, the record's is; a
  // function value is two zero words.
  EXPECT_EQ(t.listing(),
            "c0: 8, 8\n"
            "c1: 16, 8\n"
            "b0:\n"
            "  v0 = cell c0\n"
            "  v1 = cell c1\n"
            "  clear v1, 16\n"
            "  v2 = iconst 0\n"
            "  v3 = iconst 0\n"
            "  ret\n");
}

TEST(Values, NumberConversions) {
  probe t;
  checked& q = t.p.lw->checker;
  struct row {
    uint32_t from, to;
    std::vector<op> ops;  // what is appended, in order
  } rows[] = {
      {bt::int32, bt::int64, {}},
      {bt::uint8, bt::uint64, {}},
      {bt::float32, bt::float64, {}},
      {bt::uint64, bt::float32, {op::utof, op::fsingle}},
      {bt::int64, bt::float64, {op::itof}},
      {bt::untyped_int, bt::float64, {op::itof}},
  };
  for (const row& r : rows) {
    intermediate::code& body = t.e.build.code;
    uint32_t v = r.from == bt::float32 ? t.e.build.real(0) : t.e.build.word(0);
    size_t before = body.insts.size();
    operand out = t.e.convert(operand::one(r.from, v), r.to);
    EXPECT_EQ(out.kind, r.to);
    std::vector<op> made;
    for (size_t i = before; i < body.insts.size(); ++i) made.push_back(body.insts[i].kind);
    EXPECT_EQ(made, r.ops) << r.from << " to " << r.to;
  }
  // A value of no type, or no target type, is left alone.
  operand nothing = t.e.convert(operand::one(bt::int32, t.e.build.word(1)), 0);
  EXPECT_EQ(nothing.kind, bt::int32);
  (void)q;
}

TEST(Values, ReferencesToTraitsCarryTheirVtable) {
  lowered p(
      "trait shape { def area(&this): i64; }\n"
      "struct square: shape { var side: i64; }\n"
      "def square::area(&this): i64 { return this.side; }\n"
      "def measure(s: &shape): i64 { return s.area(); }\n"
      "def again(s: &shape): i64 { return measure(s); }\n"
      "def main(): void { var q: square; val a: i64 = measure(&q); val b: i64 = measure(&q); }\n");
  ASSERT_EQ(p.notes(), "");
  // The address and the vtable's number; one vtable however often asked.
  // The vtable asks for `square::area` (f2) before the call asks for
  // `measure` (f3).
  EXPECT_EQ(p.code("main"),
            "c0: 8, 8\n"
            "b0:\n"
            "  v0 = cell c0\n"
            "  clear v0, 8\n"
            "  v1 = iconst 0\n"
            "  v2 = call f3(v0, v1)\n"
            "  v3 = iconst 0\n"
            "  v4 = call f3(v0, v3)\n"
            "  ret\n");
  ASSERT_EQ(p.lw->program.vtables.size(), 1u);
  EXPECT_EQ(p.lw->program.vtables[0].functions, std::vector<uint32_t>{2u});
  // A trait method is called at its slot through the vtable.
  EXPECT_EQ(p.code("measure"), "b0(v0: i64, v1: i64):\n  v2 = call_trait s2[0](v0, v1)\n  ret v2\n");
  p.verify_all();
}

}  // namespace
}  // namespace compiler::emitter_test
