#pragma once
// The answers of the child processes: the frame of every answer (the entry
// path and a zero byte), the check answer with one line of diagnostics per
// file, and the locations and diagnostics the answers are made of.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/queries/completion.h"
#include "analyzer/queries/names.h"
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

// One kept place of an answer: a program file and its byte range.
struct placed {
  uint32_t file = 0;
  uint32_t start = 0;
  uint32_t end = 0;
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
// The hover of the token at the job's place: its text in a code block, its
// documentation and its range; nothing when there is none.
void answer_hover(const workplace& w, const job& j, std::string& text);
// The signatures of the call being written at the job's place.
void answer_call(const workplace& w, const job& j, std::string& text);
// The parameters' ranges in a signature's label, in UTF-16 code units.
std::vector<std::pair<uint32_t, uint32_t>> parameter_ranges(std::string_view label);
// The semantic tokens of the job's file.
void answer_tokens(const workplace& w, const job& j, std::string& text);
// The completion candidates at the job's place, then each item's
// documentation after a zero byte of its own.
void answer_complete(const workplace& w, const job& j, std::string& text);
// The short signature beside a function or value item.
void write_label_details(const analyzer::completion& item, bool after_dot, json_writer& w);
// The name at the job's place: its text, its place, its declaration and why
// it may not be renamed.
void answer_name(const workplace& w, const job& j, std::string& text);
// The name at the job's place and every place naming the same thing, in this
// program and in the workspace's other programs, with the places spelling it
// where the checker found no meaning.
void answer_refer(const workplace& w, const job& j, std::string& text);
// Keeps a place of a program file unless a place there was kept already.
void keep_once(uint32_t file, const analyzer::spot& s, std::vector<placed>& list, std::unordered_set<uint64_t>& seen);
void write_places(const workplace& w, const std::vector<placed>& list, json_writer& writer);
// Whether the text holds the name as a whole word.
bool mentions(std::string_view text, std::string_view name);
// Appends a fenced block of Quorel code.
void append_code(std::string& out, std::string_view code);
// The folder the copy of the built-in module is kept in; empty when none is set.
std::string builtin_copy_folder();

}  // namespace lsp
