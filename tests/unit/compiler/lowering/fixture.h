// Checked programs to lower: a small `core` with the standard library's
// text and view types, the test's own files, the check, and a lowerer over
// the checked program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "../../analyzer/checker/fixture.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"
#include "compiler/lowerer.h"

namespace compiler::lowering_test {

inline constexpr std::string_view small_core =
    "module core;\n"
    "pub struct string { var data: *u8; var length: u64; }\n"
    "pub struct span<T> { var data: *T; var length: u64; }\n"
    "pub struct slice<T> { var data: *T; var length: u64; }\n"
    "pub struct cfn<F> { var _address: *u8; }\n";

struct checked_program {
  analyzer::fixture::program f;
  std::unique_ptr<analyzer::checker> c;
  std::unique_ptr<lowerer> lw;

  // Each text is one file, "a.quorel", "b.quorel" and so on, after `core`.
  explicit checked_program(std::initializer_list<std::string_view> texts, lowering options = {}) {
    f.file("core/core.quorel", small_core);
    char name = 'a';
    for (std::string_view text : texts) f.file(std::string(1, name++) + ".quorel", text);
    c = std::make_unique<analyzer::checker>(f.checked());
    lw = std::make_unique<lowerer>(*c, options);
  }
  explicit checked_program(std::string_view text, lowering options = {}) : checked_program({text}, options) {}

  // The notes of parsing and checking, one "code: text" line each.
  std::string notes() { return analyzer::checker_test::take_notes(f.notes); }

  uint32_t decl(std::string_view name, uint32_t nth = 0) const {
    uint32_t d = analyzer::checker_test::decl_named(*c, name, nth);
    EXPECT_NE(d, 0u) << name;
    return d;
  }
  // The declared type of a declaration: a global's or a field's type, a
  // type declaration's own type.
  uint32_t type_of(std::string_view name) {
    uint32_t d = decl(name);
    analyzer::resolve_decl(*c, d);
    return c->decls.types[d];
  }
  const layout& shape(std::string_view name) { return lw->shape_of(type_of(name)); }
  uint32_t id(std::string_view name) { return lw->layout_of(type_of(name)); }
  const slot_field& row(const layout& l, uint32_t i) const { return lw->field_at(l, i); }
};

}  // namespace compiler::lowering_test
