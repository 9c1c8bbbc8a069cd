// Programs for the tests of fitting and type queries: one file of the
// program's own and a small `core` with the well-known types.
#pragma once

#include <string>
#include <string_view>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "fixture.h"

namespace analyzer::checker_test {

inline constexpr std::string_view small_core =
    "module core;\n"
    "pub struct string {}\n"
    "pub struct strview {}\n"
    "pub struct span<T> {}\n"
    "pub struct slice<T> {}\n"
    "pub struct simd<T> {}\n"
    "pub struct mask<T> {}\n"
    "pub struct cfn<F> {}\n"
    "pub trait numeric {}\n"
    "pub trait integer {}\n"
    "pub trait real {}\n"
    "pub trait owning {}\n";

struct with_core : fixture::program {
  checker c;
  explicit with_core(std::string_view text, std::string_view core = small_core) : c(make(text, core)) {}

  checker make(std::string_view text, std::string_view core) {
    file("a.quorel", text);
    if (!core.empty()) file("core/core.quorel", core);
    return checked();
  }
  // The declared type of the declaration of that name, resolved.
  u32 type_of(std::string_view name) {
    u32 d = decl_named(c, name);
    EXPECT_NE(d, 0u) << name;
    resolve_decl(c, d);
    return c.decls.types[d];
  }
  u32 decl(std::string_view name) { return decl_named(c, name); }
  std::string text(u32 type) { return describe_type(c, type); }
  std::string messages() { return take_notes(notes, &sources.front(), placed::line); }
};

}  // namespace analyzer::checker_test
