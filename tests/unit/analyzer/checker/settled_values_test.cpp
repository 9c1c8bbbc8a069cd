#include <gtest/gtest.h>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/describe.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// A declared value without a written type takes the type its value settles
// to; an integer above the largest `i64` settles to `u64` (written `uint`).
TEST(SettledValues, DeclaredConstantsTakeTheTypeTheirValueSettlesTo) {
  struct row {
    const char* text;
    const char* type;
  } rows[] = {
      {"const v := 9223372036854775807;", "int"},
      {"const v := 9223372036854775808;", "uint"},
      {"const v := 18446744073709551615;", "uint"},
      {"const v := -9223372036854775808;", "int"},
      {"const v := 1.5;", "float"},
      {"const v := true;", "bool"},
  };
  for (const row& r : rows) {
    one_file f(r.text);
    checker c = f.checked();
    EXPECT_EQ(take_notes(f.notes), "") << r.text;
    EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "v")]), r.type) << r.text;
  }
}

}  // namespace
