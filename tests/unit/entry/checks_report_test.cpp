/*
 * Tests how run-time checks are sorted into kinds, placed at the call they were inlined from, and
 * counted line by line in the printed report.
 */
#include "entry/checks_report.h"

#include <gtest/gtest.h>

#include "../compiler/emitter/fixture.h"

namespace {

namespace ci = compiler::intermediate;
using entry::checked;
using machine::halt;

// The operation decides before the halt code does: an add with out_of_bounds still gives
// checked::count, the answer where no kind fits.
TEST(ChecksReport, KindsOfInstructions) {
  struct row {
    ci::op kind;
    halt aux;
    checked want;
  } rows[] = {
      {ci::op::check, halt::out_of_bounds, checked::index},  {ci::op::check, halt::not_held, checked::field},
      {ci::op::check, halt::not_member, checked::member},    {ci::op::check, halt::overflow, checked::overflow},
      {ci::op::check, halt::null_reference, checked::count}, {ci::op::trap, halt::not_member, checked::member},
      {ci::op::trap, halt::unreachable, checked::count},     {ci::op::fault, halt::none, checked::fault},
      {ci::op::add, halt::out_of_bounds, checked::count},
  };
  for (const row& r : rows) {
    ci::inst i;
    i.kind = r.kind;
    i.aux = uint32_t(r.aux);
    EXPECT_EQ(entry::check_kind(i), r.want) << ci::op_name(r.kind) << " " << uint32_t(r.aux);
  }
}

TEST(ChecksReport, InlinedChecksCountAtTheirCall) {
  ci::code body;
  body.sites.push_back({7, uint64_t(1) << 32 | 40, 0});
  body.sites.push_back({8, uint64_t(1) << 32 | 90, 1});
  // Sites are numbered from 1, and 0 means not inlined. Site 2 has site 1 as its parent and site 1
  // has none, so the walk ends at the place of site 1.
  EXPECT_EQ(entry::own_place(uint64_t(2) << 32 | 5, 2, body), uint64_t(1) << 32 | 40);
  EXPECT_EQ(entry::own_place(uint64_t(2) << 32 | 5, 0, body), uint64_t(2) << 32 | 5);
}

TEST(ChecksReport, KindsOfOneLineShareItsLine) {
  compiler::lowering options;
  options.overflow_files = 1;
  compiler::emitter_test::lowered l(
      "def at(i: i64): i32 {\n  var a: i32[4];\n  return a[i] + 1;\n}\n\ndef main(): void {\n  val x: i32 = at(1);\n}\n",
      options);
  EXPECT_EQ(l.problems(), "");
  auto source_of = [&](uint32_t file) { return file < l.f.sources.size() ? &l.f.sources[file] : nullptr; };
  EXPECT_EQ(entry::checks_report(*l.lw, source_of), "a.quorel:3: at: 1 index, 1 overflow\n2 checks at 1 line\n");
}

}  // namespace
