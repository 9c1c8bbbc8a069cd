#pragma once
// The workspace program of a child process: every gathered file and every
// library file its imports reach, lexed and parsed with their notes, the
// entry file chosen among those declaring `main`, and the hand-over to a
// checker.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/names.h"
#include "analyzer/note.h"
#include "analyzer/resolver.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"
#include "server/gather.h"

namespace lsp {

inline constexpr uint32_t no_file = 0xFFFFFFFFu;

// Per file (a file's number is its index in every list): path, text,
// source, syntax, root, notes and whether it declares `main`; per checker
// unit its file.
struct program {
  analyzer::names names = analyzer::names::new_();
  std::vector<std::vector<analyzer::note>> parse_notes;
  std::vector<analyzer::note> check_notes;
  std::deque<std::string> paths;  // sources view them, so they never move
  std::vector<std::string> texts;
  std::deque<analyzer::source> sources;  // a checker holds their addresses
  std::deque<analyzer::syntax> syntaxes;
  std::vector<uint32_t> roots;
  std::vector<bool> mains;
  std::vector<uint32_t> units;  // no_file: left out of the check
  std::vector<uint32_t> files;
  uint32_t entry = no_file;
  bool strict = false;  // files with parse notes are not used
  bool native = false;
  std::string system;
  uint64_t given = 0;  // files below this were gathered; the rest came from the resolver
  uint32_t whole_checks = 0;  // times a change made the program be checked from scratch
  // The program's own checker is kept checked through every change, as the
  // base process keeps it, so a check answer may be read from it.
  bool kept = false;
  uint32_t kept_answers = 0;  // check answers read from the kept checker
  analyzer::resolver finder = analyzer::resolver::new_();

  program() = default;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // Makes the program of the gathered files and the library files their
  // imports reach, in waves.
  void parse(const std::vector<gathered>& list, bool strict_, bool native_, std::string_view os,
             const gathering& g);
  // Adds one file, lexed and parsed, at the next file number.
  void add(std::string_view path, std::string_view text);
  // The entry file for the touched and the current entry paths; no_file for none.
  uint32_t choose(std::string_view touched, std::string_view entry_path) const;
  // Stores the entry and adds the files of its program to the checker.
  void begin(analyzer::checker& c, uint32_t chosen);
  // Adds every checked file to a fresh checker, numbered as `units` says.
  void give_whole(analyzer::checker& c) const;
  // Takes a file's new text: lexed whole, its tree updated in place where
  // the edit allows, and `change` says what it replaced. False when the
  // text is too large to be a source.
  bool reparse(uint32_t file, std::string_view text, analyzer::text_change& change);
  // Checks the program again after its files changed.
  void recheck(analyzer::checker& c);

  uint32_t count() const { return static_cast<uint32_t>(paths.size()); }
  bool broken(uint32_t file) const { return !parse_notes[file].empty(); }
  bool usable(uint32_t file) const { return !strict || !broken(file); }
};

// The text of a library file: an open document's whole text, else the file
// cut to `cut` bytes when that is not 0; empty when it cannot be read.
std::string library_text(const gathering& g, std::string_view path, uint64_t cut);

// Whether a file declares a free function `main` before any `module` or
// `extern module` declaration, `when` branches included.
bool declares_main(const analyzer::syntax& syn, uint32_t root, uint32_t main_name);

// Sets the checker's target system word, and its backend when native.
void target_checker(analyzer::checker& c, std::string_view os, bool native);

}  // namespace lsp
