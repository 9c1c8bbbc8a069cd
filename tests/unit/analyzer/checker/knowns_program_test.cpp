// Values known while compiling, as whole programs use them: constant
// arguments of generic types worked out from the expressions written.
#include <gtest/gtest.h>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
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
      "const half := 0.5;\n"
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

}  // namespace
}  // namespace analyzer
