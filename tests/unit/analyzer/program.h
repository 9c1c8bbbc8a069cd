// The analyzer's test programs: files lexed and parsed with one interner,
// their trees printed by the analyzer's tree printer, and a checker over
// them as one program. The parser's tests view one file of it
// (parser/tree.h); the checker's tests add their shorthands in
// checker/fixture.h and the fixtures beside it; the benchmarks of checking
// and lowering read their generated programs and the toolchain's `core`
// through it.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/builtin.h"
#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/lexer.h"
#include "analyzer/parser/parser.h"
#include "analyzer/tree_text.h"
#include "platform/platform.h"

namespace analyzer::fixture {

struct program {
  names n = names::new_();
  // Sources view their paths, so the paths live as long as the files.
  std::deque<std::string> paths;
  std::deque<source> sources;
  std::deque<syntax> trees;
  std::vector<u32> roots;
  // The notes of parsing, then of checking.
  std::vector<note> notes;

  program() = default;
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  program(program&&) = default;

  // Lexes and parses one more file; gives its number.
  u32 file(std::string_view path, std::string_view text) {
    u32 f = static_cast<u32>(sources.size());
    paths.emplace_back(path);
    sources.push_back(source::from(paths.back(), text));
    trees.push_back(syntax::new_());
    lexer l = lexer::new_(sources.back(), n, f, notes);
    l.tokenize_all(trees.back());
    parser p = parser::new_(trees.back(), n, f, notes);
    roots.push_back(p.parse());
    return f;
  }

  // The builtin module's file, then the source files of the `core` folder
  // beside the executable `exe`, in name order.
  void toolchain_core(std::string_view exe) {
    file(builtin_path, builtin_text());
    std::string core = std::string(exe.substr(0, exe.rfind('/'))) + "/core";
    if (auto entries = platform::list_folder(core)) {
      std::vector<std::string> found;
      for (const auto& e : *entries)
        if (e.name.ends_with(".quorel")) found.push_back(core + "/" + e.name);
      std::sort(found.begin(), found.end());
      for (const std::string& path : found) file(path, platform::read_file(path).value_or(""));
    }
  }

  // A checker over every file, for the system `os`, before the check; the
  // files before `libraries` are the program's own, the others a library's.
  checker make(std::string_view os = "linux", size_t libraries = ~size_t(0)) {
    checker c = checker::new_(n, notes);
    c.target.os = n.intern(os);
    for (size_t f = 0; f < sources.size(); ++f) c.add(sources[f], trees[f], roots[f], f < libraries);
    return c;
  }
  // The same after the check.
  checker checked() {
    checker c = make();
    check(c);
    return c;
  }

  // A node of a file as an S-expression.
  std::string tree(u32 file, u32 node, bool tokens = true) const {
    return tree_text(trees[file], n, sources[file].text, node, tokens);
  }
  // The nth declaration of a file's document.
  u32 decl(u32 file, u32 i) const { return trees[file].extras[trees[file].node_lefts[roots[file]] + 1 + i]; }
  // The declarations of a file, one tree per line.
  std::string decls(u32 file, bool tokens = true) const {
    std::string out;
    const syntax& s = trees[file];
    u32 run = s.node_lefts[roots[file]];
    for (u32 i = 0; run != 0 && i < s.extras[run]; ++i) {
      if (!out.empty()) out += '\n';
      tree_text_into(s, n, sources[file].text, s.extras[run + 1 + i], tokens, out);
    }
    return out;
  }

  // "file:line:column" of an offset in a file.
  std::string where(u32 file, u32 offset) const {
    place p = sources[file].place_of(offset);
    return std::to_string(file) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
  }
  // Every note as "file:line:column [warning ]code: detail", with the
  // related place and its text after " | " when the note has one.
  std::string placed_notes() const {
    std::string out;
    for (const note& x : notes) {
      if (!out.empty()) out += '\n';
      out += where(x.file, x.offset) + ' ' + (x.warning ? "warning " : "") + std::string(ec::label(x.code)) +
             ": " + x.detail;
      if (!x.related.empty()) out += " | " + where(x.related_file, x.related_offset) + ' ' + x.related;
    }
    return out;
  }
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

}  // namespace analyzer::fixture
