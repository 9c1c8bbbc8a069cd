// Drives the base process's program through a fuzzed run of edits: open
// documents, each edit brought in by the base's own update (re-lexing,
// re-parsing in place, re-checking) and followed by a job answered from the
// updated program, as `lsp --base` does between jobs. No crash, no hang, no
// sanitizer report; and when the first byte asks for it, each check answer
// of the kept program must be the answer of a program made from scratch.
//
// The input: a flags byte, then parts split by form feeds. Part 0 is the
// first text of a.quorel, part 1 that of b.quorel when flag 1 asks for two
// files. Every later part is one edit: a byte choosing the file (bit 0) and
// the job (the bits above, taken modulo the job kinds), two bytes of the
// job's byte offset, then the file's whole new text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch.h"
#include "server/answers.h"
#include "server/child.h"

namespace {

const std::string std_io =
    "module std::io;\n"
    "#! Writes nothing.\n"
    "pub def put(n: i32): i32 { return n; }\n"
    "pub struct line { pub var width: i32; }\n";

// The toolchain folder `core` and a library `std`.
const std::string& scratch() {
  static const std::string root = fuzzing::scratch_folder(
      "edits", {"core", "std"}, {{"core/core.quorel", fuzzing::small_core}, {"std/io.quorel", std_io}});
  return root;
}

// A program with its checker, as a child holds it.
struct held {
  lsp::program p;
  analyzer::checker c = analyzer::checker::new_(p.names, p.check_notes);

  held(const lsp::server& s, const lsp::job& j, bool kept) {
    p.parse(lsp::gather_for(s, j), false, false, "linux", lsp::gathering_of(s));
    p.begin(c, p.choose(j.touched, j.entry));
    analyzer::check(c);
    p.kept = kept;
  }
};

std::string answer_of(held& h, const lsp::server& s, const lsp::job& j) {
  std::string text;
  lsp::answer(lsp::workplace{h.p, h.c, s.documents}, j, text);
  return text;
}

// The line and UTF-16 character of a byte offset, counting each byte of a
// line as one unit: `locate` stops at the line's end whatever it is given.
void place_job(lsp::job& j, std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line_start = 0;
  j.line = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') ++j.line, line_start = i + 1;
  j.character = static_cast<uint32_t>(offset - line_start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = scratch();
  if (size == 0 || size > 16384) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string_view> parts;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (size_t from = 0;;) {
    size_t feed = rest.find('\f', from);
    parts.push_back(rest.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from));
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  const size_t files = (flags & 1) ? 2 : 1;
  const bool compare = (flags & 2) != 0;
  if (parts.size() <= files || parts.size() > 24) return 0;

  lsp::server s;
  s.core = root + "/core";
  s.libraries = {"std=" + root + "/std"};
  const char* const names[] = {"/quorel-fuzz-nowhere/a.quorel", "/quorel-fuzz-nowhere/b.quorel"};
  for (size_t f = 0; f < files; ++f)
    s.documents.push_back({"file://" + std::string(names[f]), names[f], std::string(parts[f])});

  lsp::job j;
  j.touched = names[0];
  auto base = std::make_unique<held>(s, j, true);
  for (size_t k = files; k < parts.size(); ++k) {
    std::string_view edit = parts[k];
    if (edit.size() < 3) continue;
    const uint8_t choice = static_cast<uint8_t>(edit[0]);
    const size_t file = files == 2 ? (choice & 1) : 0;
    const size_t offset = static_cast<uint8_t>(edit[1]) | size_t(static_cast<uint8_t>(edit[2])) << 8;
    lsp::document& d = s.documents[file];
    d.text = std::string(edit.substr(3));
    j.task = static_cast<lsp::task>((choice >> 1) % 7);
    j.path = d.path;
    place_job(j, d.text, offset);
    j.touched = d.path;
    j.entry = base->p.entry == lsp::no_file ? std::string() : base->p.paths[base->p.entry];
    // A base that cannot take the edit in place is replaced, as the server
    // replaces the process.
    if (!lsp::sync(base->p, base->c, lsp::gather_for(s, j), j, lsp::gathering_of(s)))
      base = std::make_unique<held>(s, j, true);
    std::string answer = answer_of(*base, s, j);
    if (compare && j.task == lsp::task::check) {
      held fresh(s, j, false);
      const std::string fresh_answer = answer_of(fresh, s, j);
      if (answer != fresh_answer) {
        // What differed, for whoever reads the report; an answer begins
        // with the entry path and a zero byte.
        auto shown = [](std::string text) {
          for (char& ch : text)
            if (ch == '\0') ch = '|';
          return text;
        };
        std::fprintf(stderr, "edit %zu of %s:\n%s\nkept answer:\n%s\nfresh answer:\n%s\n", k, names[file],
                     d.text.c_str(), shown(answer).c_str(), shown(fresh_answer).c_str());
        std::abort();
      }
    }
  }
  return 0;
}
