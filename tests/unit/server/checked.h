#pragma once
// A workspace program made from given files and checked, and the answer of
// one job about it, for the tests of the child processes' answers.

#include <string>
#include <string_view>
#include <vector>

#include "server/answers.h"

namespace servertest {

struct checked_program {
  lsp::program p;
  std::vector<analyzer::note> notes;
  analyzer::checker c = analyzer::checker::new_(p.names, notes);
  std::vector<std::string> none;
  std::vector<std::string> libraries;  // "NAME=DIR"
  std::vector<lsp::document> documents;

  void make(const std::vector<lsp::gathered>& list, std::string_view touched = {}) {
    lsp::gathering g{{}, {}, {}, &libraries, &none, &documents};
    p.parse(list, false, false, "linux", g);
    p.begin(c, p.choose(touched, {}));
    analyzer::check(c);
  }
  lsp::workplace place() { return lsp::workplace{p, c, documents}; }
  std::string answer(lsp::task t, std::string_view path = {}, uint32_t line = 0, uint32_t character = 0) {
    lsp::job j;
    j.task = t;
    j.path = std::string(path);
    j.line = line;
    j.character = character;
    std::string text;
    lsp::answer(place(), j, text);
    return text;
  }
};

}  // namespace servertest
