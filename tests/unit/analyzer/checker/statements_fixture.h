// Function bodies checked on their own: the program is checked, which checks
// every body with its declaration, then one function is entered, its
// parameters declared and its body block checked again in a fresh result
// table, so that nothing the first check left behind decides the second.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "fixture.h"

namespace analyzer::checker_test {

struct body_program : files {
  checker c;
  // The notes of the program's own check, bodies and all.
  std::vector<note> program;

  // The program in "a.quorel", with a `core` module in "core.quorel" when
  // `core` is not empty.
  explicit body_program(std::string_view text, std::string_view core = {}) {
    file("a.quorel", text);
    if (!core.empty()) file("core.quorel", core);
    c = checked();
    program = notes;
    notes.clear();
  }

  // The notes of the program's own check, as "line code: text" lines.
  std::string program_notes() {
    std::vector<note> copy = program;
    return take_notes(copy, &sources.front(), placed::line);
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
    u32 b = c.record(c.decls.nodes[f], 5);
    c.at = saved;
    return b;
  }

  // Checks the function's body as a function body is checked, and gives its
  // flow; `out` collects the notes as "line code: text" lines. The check is
  // made in a fresh result table unless `fresh` is false, when it is made
  // again in the table the program's check filled, with whatever results a
  // test gave its nodes by hand.
  flow run(std::string_view name, std::string& out, bool fresh = true) {
    u32 f = function(name);
    frame saved = c.at;
    enter_decl(c, f);
    if (fresh) c.use_table(c.add_table(c.at.file, 0, c.syn().node_count(), 0));
    u32 node = c.decls.nodes[f];
    u32 type = c.decls.types[f];
    c.at.result = type == 0 ? 0 : c.types.first_of(type);
    c.at.body = c.record(node, 5);
    auto params = c.run_view(c.record(node, 3));
    for (u32 i = 0; i < params.size(); ++i)
      declare_local(c, params[i], c.param_name(params[i]),
                    type != 0 && i < c.types.part_count(type) ? c.types.part_at(type, i) : 0);
    flow result = check_block(c, c.at.body);
    unbind_to(c, c.at.marks);
    c.at = saved;
    // The program's check of the body gave every note the body gives.
    for (const note& x : fresh ? notes : std::vector<note>{}) {
      bool given = false;
      for (const note& y : program) given = given || (y.code == x.code && y.offset == x.offset && y.detail == x.detail);
      EXPECT_TRUE(given) << x.detail;
    }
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
