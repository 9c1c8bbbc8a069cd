// Function bodies checked on their own: the program's declarations are
// declared and resolved (no body is checked on the way), then one function is
// entered, its parameters declared and its body block checked.
#pragma once

#include <string>
#include <string_view>

#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "fixture.h"

namespace analyzer::checker_test {

inline const char* flow_name(flow f) {
  switch (f) {
    case flow::goes_on: return "goes_on";
    case flow::leaves: return "leaves";
    case flow::skips: return "skips";
  }
  return "?";
}

struct body_program : fixture::program {
  checker c;

  // The program in "a.quorel", with a `core` module in "core.quorel" when
  // `core` is not empty.
  explicit body_program(std::string_view text, std::string_view core = {}) {
    file("a.quorel", text);
    if (!core.empty()) file("core.quorel", core);
    c = make();
    for (u32 f = 0; f < c.units.size(); ++f) declare_unit(c, f);
    link(c);
    name_types(c);
    u32 count = c.decls.count();
    for (u32 d = 1; d < count; ++d) resolve_decl(c, d);
    EXPECT_EQ(take_notes(notes), "") << "the program's declarations are expected to check";
  }

  u32 function(std::string_view name) {
    u32 f = decl_named(c, name);
    EXPECT_NE(f, 0u) << name;
    return f;
  }

  // The body block of the function.
  u32 body(std::string_view name) {
    u32 f = function(name);
    frame saved = c.at;
    enter_decl(c, f);
    u32 b = c.record(c.decls.nodes[f], ri::function::body);
    c.at = saved;
    return b;
  }

  // Checks the function's body as a function body is checked, and gives its
  // flow; `out` collects the notes as "line code: text" lines.
  flow run(std::string_view name, std::string& out) {
    u32 f = function(name);
    frame saved = c.at;
    enter_decl(c, f);
    u32 node = c.decls.nodes[f];
    u32 type = c.decls.types[f];
    c.at.result = type == 0 ? 0 : c.types.first_of(type);
    c.at.body = c.record(node, ri::function::body);
    auto params = c.run_view(c.record(node, ri::function::params));
    for (u32 i = 0; i < params.size(); ++i) {
      declare_local(c, params[i], c.param_name(params[i]),
                    type != 0 && i < c.types.part_count(type) ? c.types.part_at(type, i) : 0);
      // Parameters are written like `var`s.
      c.set_flag(params[i], rf::mutable_);
    }
    flow result = check_block(c, c.at.body);
    unbind_to(c, c.at.marks);
    c.at = saved;
    out = take_notes(notes, &sources.front(), placed::line);
    return result;
  }

  std::string notes_of(std::string_view name) {
    std::string out;
    run(name, out);
    return out;
  }
};

}  // namespace analyzer::checker_test
