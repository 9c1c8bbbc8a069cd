// What `is` tests leave on the names they bind, which the lowering of tests
// and the writability checks read: the binding's type and its flags.
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "statements_fixture.h"

namespace analyzer::checker_test {

namespace {

// The flags of a binding that the lowering reads, in a fixed order.
std::string flag_text(const checker& c, u32 node) {
  std::string out;
  for (auto [bit, name] : {std::pair{rf::narrowed, "narrowed"}, std::pair{rf::mutable_, "mutable"},
                           std::pair{rf::valued, "valued"}, std::pair{rf::relent, "relent"}})
    if (c.has_flag(node, bit)) {
      if (!out.empty()) out += ' ';
      out += name;
    }
  return out;
}

}  // namespace

TEST(IsBindings, TypesAndFlagsByHowTheFieldIsNamed) {
  body_program p(
      "union u { var n: i32; var r: &i32; var m: &mut i32; }\n"
      "def f(x: u): void {\n"
      "  if x is n(a) {}\n"
      "  if x is n(&b) {}\n"
      "  if x is n(&mut c) {}\n"
      "  if x is r(d) {}\n"
      "  if x is r(&e) {}\n"
      "  if x is m(&mut g) {}\n"
      "  if x is n(_) {}\n"
      "}\n");
  std::string notes;
  p.run("f", notes);
  EXPECT_EQ(notes, "");
  struct row {
    u32 statement;
    std::string_view type, flags, flags_of_reference;
  } rows[] = {
      {0, "i32", "narrowed mutable", ""},
      {1, "&i32", "narrowed", ""},
      {2, "&mut i32", "narrowed", ""},
      // A field holding a reference: by value the binding copies what it
      // refers to; by `&` the reference is lent on.
      {3, "i32", "narrowed valued", ""},
      {4, "&i32", "narrowed", "relent"},
      {5, "&mut i32", "narrowed", "relent"},
      {6, "i32", "narrowed mutable", ""},
  };
  u32 body = p.body("f");
  for (const row& r : rows) {
    SCOPED_TRACE(r.statement);
    u32 test = p.c.left_of(p.c.run_at(p.c.left_of(body), r.statement));
    ASSERT_EQ(p.c.kind_of(test), nk::is_test);
    EXPECT_EQ(p.c.type_at(test), u32(bt::boolean));
    u32 binding = p.c.record(test, ri::is_test::binding);
    u32 name = p.c.kind_of(binding) == nk::reference ? p.c.left_of(binding) : binding;
    EXPECT_EQ(describe_type(p.c, p.c.type_at(name)), r.type);
    EXPECT_EQ(flag_text(p.c, name), r.flags);
    if (binding != name) {
      EXPECT_EQ(flag_text(p.c, binding), r.flags_of_reference);
    }
    // The test refers to the field it names.
    EXPECT_EQ(p.c.decls.kind(p.c.ref_at(test)), dk::field);
  }
}

}  // namespace analyzer::checker_test
