// Operators on narrow integers with constant operands: the value the
// checker knows, the constant the optimizer folds the operation to and the
// word the machine computes at run time must be the same, at every width.
// The machine's run of the unoptimized operation is the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/checker/knowns/knowns.h"
#include "../emitter/fixture.h"
#include "analyzer/checker/constants/constants.h"

namespace compiler::emitter_test {
namespace {

struct width {
  const char* name;
  uint32_t bits;
  bool signed_;
};

constexpr width widths[] = {{"i8", 8, true},   {"i16", 16, true},  {"i32", 32, true},  {"i64", 64, true},
                            {"u8", 8, false},  {"u16", 16, false}, {"u32", 32, false}, {"u64", 64, false}};

const char* const arithmetic[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"};
const char* const comparisons[] = {"==", "!=", "<", "<=", ">", ">="};

using wide = __int128;

wide lowest(const width& w) { return w.signed_ ? -(wide(1) << (w.bits - 1)) : 0; }
wide highest(const width& w) { return w.signed_ ? (wide(1) << (w.bits - 1)) - 1 : (wide(1) << w.bits) - 1; }

// The word a value of the width lives in.
uint64_t word_of(wide v) { return static_cast<uint64_t>(v); }

std::string text_of(wide v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string out;
  for (; m != 0; m /= 10) out.insert(out.begin(), char('0' + int(m % 10)));
  return negative ? "-" + out : out;
}

// A constant of the type as the program writes it: the smallest i64 has no
// literal of its own.
std::string literal(wide v, const width& w) {
  if (v == -(wide(1) << 63)) return "((-9223372036854775807 - 1) as " + std::string(w.name) + ")";
  return "(" + text_of(v) + " as " + w.name + ")";
}

std::vector<wide> operands(const width& w) {
  wide hi = highest(w), lo = lowest(w);
  if (w.signed_) return {0, 1, -1, 5, -7, hi, lo, hi / 3};
  return {0, 1, 5, 7, hi, (hi >> 1) + 1, hi / 3};
}

std::vector<wide> counts(const width& w) { return {0, 1, 3, w.bits - 1, w.bits, 63}; }

// Whether the checker folds the operation without a note: arithmetic whose
// exact result fits the type (a result past it is reported, not folded),
// divisions by what is not 0, shifts by less than 64 that lose no bit of
// the 64-bit word.
bool checker_folds(const std::string& op, wide a, wide b, const width& w) {
  wide exact = 0;
  if (op == "+") exact = a + b;
  else if (op == "-") exact = a - b;
  else if (op == "*") {
    // Two 64-bit words can make a product past even 128 bits: no type holds it.
    if (__builtin_mul_overflow(a, b, &exact)) return false;
  }
  else if (op == "/" || op == "%") {
    if (b == 0) return false;
    exact = op == "/" ? a / b : 0;
  } else if (op == "<<") {
    if (b >= 64) return false;
    unsigned __int128 m = static_cast<unsigned __int128>(a < 0 ? -a : a) << b;
    return m >> 64 == 0;
  } else {
    return true;
  }
  return exact >= lowest(w) && exact <= highest(w);
}

struct row {
  std::string what;   // for messages
  uint32_t number;    // of the functions and the constant
  uint64_t a, b;      // the operand words
  bool checked;       // the checker folds a constant of it
};

struct sweep {
  std::string text;
  std::vector<row> rows;

  void add(const width& w, const std::string& op, wide a, wide b) {
    const uint32_t n = static_cast<uint32_t>(rows.size());
    const std::string t = w.name, id = std::to_string(n);
    const bool compares = op != "<<" && op != ">>" && (op[0] == '<' || op[0] == '>' || op[0] == '=' || op[0] == '!');
    const std::string result = compares ? "bool" : t;
    const bool checked = checker_folds(op, a, b, w);
    if (checked)
      text += "const k" + id + ": " + result + " = " + literal(a, w) + " " + op + " " + literal(b, w) + ";\n";
    text += "def v" + id + "(): " + result + " { val a: " + t + " = " + literal(a, w) + "; val b: " + t + " = " +
            literal(b, w) + "; return a " + op + " b; }\n";
    text += "def r" + id + "(a: " + t + ", b: " + t + "): " + result + " { return a " + op + " b; }\n";
    rows.push_back({t + " " + text_of(a) + " " + op + " " + text_of(b), n, word_of(a), word_of(b), checked});
  }
};

sweep every_operation() {
  sweep s;
  for (const width& w : widths) {
    for (const char* op : arithmetic) {
      const bool shift = op[0] == '<' || op[0] == '>';
      for (wide a : operands(w))
        for (wide b : shift ? counts(w) : operands(w)) {
          if ((op[0] == '/' || op[0] == '%') && b == 0) continue;
          s.add(w, op, a, b);
        }
    }
    for (const char* op : comparisons)
      for (wide a : operands(w))
        for (wide b : operands(w)) s.add(w, op, a, b);
  }
  return s;
}

uint32_t function_id(const lowered& p, const std::string& name) {
  const auto& fs = p.lw->program.functions;
  for (uint32_t i = 0; i < fs.size(); ++i)
    if (fs[i].name == name && fs[i].lowered) return i;
  ADD_FAILURE() << "no lowered function " << name;
  return no_id;
}

// Runs the function with the words; its result word.
uint64_t result_of(machine::interpreter& m, uint32_t id, std::vector<uint64_t> words, const std::string& what) {
  machine::halt h = m.invoke(id, words);
  EXPECT_EQ(h, machine::halt::none) << what;
  return h == machine::halt::none ? m.results[0] : ~uint64_t(0);
}

TEST(NarrowFolds, CheckerOptimizerAndMachineAgree) {
  const sweep s = every_operation();
  lowered plain(s.text, lowering{.everything = true});
  ASSERT_EQ(plain.notes(), "");
  ASSERT_EQ(plain.problems(), "");
  lowered optimized(s.text, lowering{.everything = true, .level = 1});
  ASSERT_EQ(optimized.problems(), "");

  machine::interpreting interpreted;
  interpreted.interpret = true;
  machine::interpreter reference = machine::interpreter::new_(*plain.lw, interpreted);
  machine::interpreter slow = machine::interpreter::new_(*optimized.lw, interpreted);
  machine::interpreter fast = machine::interpreter::new_(*optimized.lw, {});

  analyzer::checker& c = *plain.c;
  c.use_table(c.units[0].table);
  uint32_t folded_by_checker = 0;
  for (const row& r : s.rows) {
    const std::string id = std::to_string(r.number);
    const uint64_t want = result_of(reference, function_id(plain, "r" + id), {r.a, r.b}, r.what + " computed");

    if (r.checked) {
      uint32_t k = analyzer::known_of(c, c.record_in(plain.decl("k" + id), analyzer::ri::variable::init), 0, 0);
      EXPECT_NE(k, 0u) << r.what << " has no known value";
      if (k != 0) {
        const analyzer::constant v = c.consts.knowns[k].value;
        EXPECT_FALSE(v.floating) << r.what;
        EXPECT_EQ(analyzer::twos_of(v), want) << r.what << " known while checking";
        ++folded_by_checker;
      }
    }

    const uint32_t v = function_id(optimized, "v" + id);
    if (v == no_id) continue;
    const intermediate::code& body = optimized.lw->program.functions[v].body;
    EXPECT_EQ(body.size(), 2u) << r.what << " is not folded to a constant\n" << body.print();
    EXPECT_EQ(result_of(slow, v, {}, r.what), want) << r.what << " folded";
    EXPECT_EQ(result_of(fast, v, {}, r.what), want) << r.what << " folded, compiled";
    const uint32_t computed = function_id(optimized, "r" + id);
    EXPECT_EQ(result_of(fast, computed, {r.a, r.b}, r.what), want) << r.what << " optimized, compiled";
  }
  EXPECT_GT(folded_by_checker, s.rows.size() / 2);
  reference.close();
  slow.close();
  fast.close();
}

// The reference itself, on the cases that wrap: what is shifted or carried
// past the width is gone, and a signed result takes the sign of its top bit.
TEST(NarrowFolds, NarrowResultsWrapToTheirWidth) {
  struct wrapped {
    const char* expression;
    const char* type;
    int64_t expected;
  };
  const wrapped cases[] = {
      {"(5 as u16) << 14", "u16", 16384},
      {"((5 as u16) << 14) >> 14", "u16", 1},
      {"(1 as i8) << 7", "i8", -128},
      {"(1 as u32) << 32", "u32", 0},
      {"(3 as i16) << 15", "i16", -32768},
      {"(255 as u8) << 4", "u8", 240},
      {"(-1 as i32) << 31", "i32", -2147483648},
      {"(-128 as i8) >> 1", "i8", -64},
      {"~(5 as u8)", "u8", 250},
  };
  std::string text;
  for (size_t i = 0; i < std::size(cases); ++i)
    text += "const k" + std::to_string(i) + ": " + cases[i].type + " = " + cases[i].expression + ";\n" + "def f" +
            std::to_string(i) + "(): " + cases[i].type + " { return " + cases[i].expression + "; }\n";
  lowered p(text, lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  analyzer::checker& c = *p.c;
  c.use_table(c.units[0].table);
  machine::interpreter m = machine::interpreter::new_(*p.lw, {});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(i);
    uint32_t k = analyzer::known_of(c, c.record_in(p.decl("k" + id), analyzer::ri::variable::init), 0, 0);
    ASSERT_NE(k, 0u) << cases[i].expression;
    EXPECT_EQ(analyzer::twos_of(c.consts.knowns[k].value), uint64_t(cases[i].expected)) << cases[i].expression;
    EXPECT_EQ(result_of(m, function_id(p, "f" + id), {}, cases[i].expression), uint64_t(cases[i].expected))
        << cases[i].expression;
  }
  m.close();
}

// A constant parameter's operations are worked out for each instance, and
// the instance's narrow type keeps what the machine would.
TEST(NarrowFolds, InstancesWrapTheirComputedValues) {
  lowered p(
      "struct box<const N: u8> { var items: u8[N << 6]; }\n"
      "def shifted<const N: u8>(): u8 { return N << 2; }\n"
      "def f(): u64 { var b: box<5> = undefined; return b.items.length + (shifted::<200>() as u64); }\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  ASSERT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("f", {}).value, 64u + 32u);
}

}  // namespace
}  // namespace compiler::emitter_test
