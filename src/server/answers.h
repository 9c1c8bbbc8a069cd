#pragma once
// The answers of the child processes: the frame of every answer (the entry
// path and a zero byte), the check answer with one line of diagnostics per
// file, and the locations and diagnostics the answers are made of.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "server/json.h"
#include "server/program.h"
#include "server/server.h"

namespace lsp {

// What an answer works on.
struct workplace {
  program& held;
  analyzer::checker& checker;
  const std::vector<document>& documents;
};

// The file and byte offset a position job asks about.
struct asked_file {
  uint32_t file = 0;
  uint32_t unit = 0;
  std::string_view text;
  uint32_t offset = 0;
};

// Appends the job's whole answer: the entry path, a zero byte, the task's answer.
void answer(const workplace& w, const job& j, std::string& text);
// The check answer, from a fresh check of the program that evaluates: one
// line per file with diagnostics: its URI, a blank, the JSON array, a line
// feed.
void answer_check(const workplace& w, std::string& text);
// The checked file and offset of a position job, none when it names none.
std::optional<asked_file> open_asked(const workplace& w, const job& j);
// One note of a file as an LSP diagnostic.
void write_diagnostic(const workplace& w, uint32_t file, const analyzer::note& n, json_writer& writer);
// {"uri","range"} of a byte range of a file; places in the built-in module
// point into its copy in the user's data folder.
void write_location(const workplace& w, uint32_t file, uint32_t start, uint32_t end, json_writer& writer);
// The folder the copy of the built-in module is kept in; empty when none is set.
std::string builtin_copy_folder();

}  // namespace lsp
