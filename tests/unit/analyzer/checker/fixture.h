// Programs for the checker's tests: files lexed and parsed with one interner,
// then checked as one program.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/lexer.h"
#include "analyzer/parser/parser.h"

namespace analyzer::checker_test {

struct files {
  names n = names::new_();
  std::deque<source> sources;
  std::deque<syntax> trees;
  std::vector<u32> roots;
  std::vector<note> notes;

  void file(std::string_view path, std::string_view text) {
    u32 f = static_cast<u32>(sources.size());
    sources.push_back(source::from(std::string(path), text));
    trees.push_back(syntax::new_());
    lexer l = lexer::new_(sources.back(), n, f, notes);
    l.tokenize_all(trees.back());
    parser p = parser::new_(trees.back(), n, f, notes);
    roots.push_back(p.parse());
  }

  // A checker over every file as the program's own, after the check.
  checker checked() {
    checker c = checker::new_(n, notes);
    for (size_t f = 0; f < sources.size(); ++f) c.add(sources[f], trees[f], roots[f], true);
    check(c);
    return c;
  }
};

// One file named "a.quorel".
struct one_file : files {
  explicit one_file(std::string_view text) { file("a.quorel", text); }
  const source& src() const { return sources.front(); }
};

enum class placed { no, line, line_and_column };

// The notes as lines "code: text", after the place when asked; clears them.
inline std::string take_notes(std::vector<note>& notes, const source* src = nullptr, placed how = placed::no) {
  std::string out;
  for (const note& x : notes) {
    if (how != placed::no && src) {
      place at = src->place_of(x.offset);
      out += std::to_string(at.line);
      if (how == placed::line_and_column) out += ':' + std::to_string(at.column);
      out += ' ';
    }
    out += std::string(ec::label(x.code)) + ": " + x.detail + "\n";
  }
  notes.clear();
  return out;
}

// The nth declaration of the name that is not a builtin, or 0.
inline u32 decl_named(const checker& c, std::string_view name, u32 nth = 0) {
  for (u32 d = 1; d < c.decls.count(); ++d)
    if (c.decls.kinds[d] != dk::builtin && c.nms->text(c.decls.names[d]) == name && nth-- == 0) return d;
  return 0;
}

}  // namespace analyzer::checker_test
