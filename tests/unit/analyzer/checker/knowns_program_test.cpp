// Values known while compiling, as whole programs use them: constant
// arguments of generic types worked out from the expressions written.
#include <gtest/gtest.h>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/knowns/knowns.h"
#include "convert_fixture.h"
#include "fixture.h"

namespace analyzer {
namespace {

using checker_test::decl_named;

TEST(KnownPrograms, ConstantArgumentsAreWorkedOut) {
  checker_test::one_file p(
      "struct buf<const N: u64> {}\n"
      "struct scaled<const F: f32> {}\n"
      "const base: u64 = 2;\n"
      "const again: u64 = base;\n"
      "const half: f32 = 0.5;\n"
      "type two = buf<again>;\n"
      "type chosen = buf<(true ? 7 : 8)>;\n"
      "type top = buf<18446744073709551615>;\n"
      "type real = scaled<half>;\n"
      "type tenth = scaled<0.1>;\n");
  checker c = p.checked();
  auto target = [&](std::string_view name) {
    u32 d = decl_named(c, name);
    resolve_decl(c, d);
    return describe_type(c, c.decls.targets[d]);
  };
  EXPECT_EQ(target("two"), "buf<2>");
  EXPECT_EQ(target("chosen"), "buf<7>");
  EXPECT_EQ(target("top"), "buf<18446744073709551615>");
  EXPECT_EQ(target("real"), "scaled<0.5>");
  // Rounded to single precision, as the parameter's type holds it.
  EXPECT_EQ(target("tenth"), "scaled<0.10000000149011612>");
  EXPECT_EQ(checker_test::take_notes(p.notes, &p.src(), checker_test::placed::line), "");
}

TEST(KnownPrograms, EnumCountingPastTheLargestValue) {
  checker_test::one_file p("enum big : u64 { a = 18446744073709551615, b, c = 1, d }\n");
  checker c = p.checked();
  for (const char* name : {"a", "b", "c", "d"}) resolve_decl(c, decl_named(c, name));
  EXPECT_EQ(checker_test::take_notes(p.notes),
            "overflow: The member's value is outside the range of `uint`.\n");
  EXPECT_EQ(c.consts.knowns[c.decl_value(decl_named(c, "d"))].value.word, 2u);
}

TEST(KnownPrograms, WellKnownTypes) {
  checker_test::with_core p(
      "type bytes = span<u8>;\n"
      "type ints = span<i32>;\n"
      "type letters = slice<i8>;\n"
      "type byte = u8;\n"
      "const word := \"hi\";\n");
  checker& c = p.c;
  auto zero = [&](std::string_view alias) {
    u32 k = known_zero(c, p.type_of(alias), 0);
    std::string out;
    if (k != 0) describe_known(c, k, out, 0);
    return k == 0 ? std::string("none") : out;
  };
  EXPECT_EQ(zero("bytes"), "\"\"");
  EXPECT_EQ(zero("letters"), "\"\"");
  EXPECT_EQ(zero("ints"), "[]");
  // A cast through an alias truncates to the aliased width and keeps the alias.
  u32 byte = p.type_of("byte");
  u32 k = known_convert(c, known_number(c, {300, false, false}, bt::int64), byte);
  ASSERT_NE(k, 0u);
  EXPECT_EQ(c.consts.knowns[k].value.word, 44u);
  EXPECT_EQ(c.consts.knowns[k].of, byte);
  // A text literal is a text of the type it settles to.
  c.use_table(c.units[0].table);
  u32 word = known_of(c, c.record_in(decl_named(c, "word"), ri::variable::init), 0, 0);
  ASSERT_NE(word, 0u);
  EXPECT_EQ(known_text(c, word), "hi");
  EXPECT_EQ(describe_type(c, c.consts.knowns[word].of), "strview");
}

}  // namespace
}  // namespace analyzer
