#include "server/answers.h"

#include <algorithm>
#include <tuple>

#include "analyzer/builtin.h"
#include "machine/compile_time.h"
#include "platform/platform.h"
#include "server/paths.h"
#include "server/pipes.h"

namespace lsp {

namespace {

std::string nonempty_environment(const char* name) {
  std::optional<std::string> value = platform::environment(name);
  return value ? *value : std::string();
}

// Makes a folder and the folders above it.
void make_folders(const std::string& folder) {
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
    platform::make_folder(folder.substr(0, at));
  platform::make_folder(folder);
}

// The path of the copy of the built-in module, written when it is missing or
// differs; empty when it cannot be kept.
std::string builtin_copy() {
  std::string folder = builtin_copy_folder();
  if (folder.empty() || folder.find('\0') != std::string::npos) return {};
  std::string copy = folder + "/built-in.quorel";
  std::string text;
  if (read_text(copy, text) && text == analyzer::builtin_text()) return copy;
  make_folders(folder);
  if (!platform::write_file(copy, analyzer::builtin_text())) return {};
  return copy;
}

void append_line_uri(std::string& text, const workplace& w, std::string_view path) {
  for (const document& d : w.documents) {
    if (d.path != path) continue;
    if (d.uri.find(' ') == std::string::npos && d.uri.find('\n') == std::string::npos) {
      text += d.uri;
      return;
    }
    break;
  }
  append_uri(text, path);
}

// Appends a finished writer's JSON unless it failed.
void append_written(std::string& text, const rapidjson::StringBuffer& buffer, const json_writer& writer) {
  if (writer.IsComplete()) text.append(buffer.GetString(), buffer.GetSize());
}

// Everything a diagnostic shows of a note, place first.
auto note_order(const analyzer::note& n) {
  return std::tie(n.offset, n.length, n.warning, n.code.v, n.detail, n.found, n.instance, n.related_file,
                  n.related_offset, n.related_length, n.related);
}

}  // namespace

std::string builtin_copy_folder() {
  std::string base = nonempty_environment("LOCALAPPDATA");
  if (base.empty()) base = nonempty_environment("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = nonempty_environment("HOME");
    if (!home.empty()) base = home + "/.local/share";
  }
  return base.empty() ? std::string() : base + "/quorel";
}

void answer(const workplace& w, const job& j, std::string& text) {
  if (w.held.entry != no_file) text += w.held.paths[w.held.entry];
  text.push_back('\0');
  switch (j.task) {
    case task::check: answer_check(w, text); break;
    case task::hover: answer_hover(w, j, text); break;
    case task::call: answer_call(w, j, text); break;
    case task::tokens: answer_tokens(w, j, text); break;
    case task::complete: answer_complete(w, j, text); break;
    case task::name: answer_name(w, j, text); break;
    case task::refer: answer_refer(w, j, text); break;
  }
}

void answer_check(const workplace& w, std::string& text) {
  program& p = w.held;
  bool parsed = true;
  for (uint32_t file : p.files) parsed = parsed && !p.broken(file);
  // The kept checker's notes are a fresh check's when evaluating could not
  // change them; else a fresh checker per answer evaluates what must be
  // known while compiling.
  std::vector<analyzer::note> fresh;
  const std::vector<analyzer::note>* notes = &p.check_notes;
  uint32_t units = static_cast<uint32_t>(p.files.size());
  if (p.kept && (!parsed || !machine::evaluation_matters(w.checker))) {
    ++p.kept_answers;
  } else {
    analyzer::checker c = analyzer::checker::new_(p.names, fresh);
    // Nothing is checked again from this checker: no dependencies to keep.
    c.deps.tracks = false;
    p.give_whole(c);
    machine::check_evaluating(c, parsed);
    units = static_cast<uint32_t>(c.units.size());
    notes = &fresh;
  }
  std::vector<std::vector<const analyzer::note*>> by_unit(units);
  for (const analyzer::note& n : *notes)
    if (n.file < by_unit.size()) by_unit[n.file].push_back(&n);
  // By place: a kept checker lists the notes of what it checked again last.
  for (std::vector<const analyzer::note*>& list : by_unit)
    std::stable_sort(list.begin(), list.end(), [](const analyzer::note* a, const analyzer::note* b) {
      return note_order(*a) < note_order(*b);
    });
  for (uint32_t file = 0; file < p.count(); ++file) {
    rapidjson::StringBuffer buffer;
    json_writer writer(buffer);
    writer.StartArray();
    bool any = false;
    for (const analyzer::note& n : p.parse_notes[file]) {
      write_diagnostic(w, file, n, writer);
      any = true;
    }
    if (p.parse_notes[file].empty() && p.units[file] != no_file && p.units[file] < by_unit.size()) {
      for (const analyzer::note* n : by_unit[p.units[file]]) {
        write_diagnostic(w, file, *n, writer);
        any = true;
      }
    }
    writer.EndArray();
    if (!any || !writer.IsComplete()) continue;
    append_line_uri(text, w, p.paths[file]);
    text.push_back(' ');
    append_written(text, buffer, writer);
    text.push_back('\n');
  }
}

std::optional<asked_file> open_asked(const workplace& w, const job& j) {
  const program& p = w.held;
  for (uint32_t file = 0; file < p.count(); ++file) {
    if (p.paths[file] != j.path) continue;
    if (p.units[file] == no_file) return std::nullopt;
    std::string_view text = p.sources[file].text;
    return asked_file{file, p.units[file], text, locate(text, j.line, j.character)};
  }
  return std::nullopt;
}

void write_diagnostic(const workplace& w, uint32_t file, const analyzer::note& n, json_writer& writer) {
  const program& p = w.held;
  const analyzer::source& src = p.sources[file];
  std::string_view text = src.text;
  uint32_t start = n.offset;
  uint32_t end = n.offset + n.length;
  // An empty note is widened to the character it stands at, so that the
  // editor shows it.
  if (end == start && start < text.size() && text[start] != '\n') {
    unsigned length = utf8_length(text, start);
    end = start + (length == 0 ? 1 : length);
  }
  if (end > text.size()) end = static_cast<uint32_t>(text.size());
  writer.StartObject();
  writer.key("range");
  write_range(writer, text, src.line_starts().view(), start, end);
  writer.key("severity");
  writer.Uint(n.warning ? 2 : 1);
  writer.key("source");
  writer.text("quorel");
  writer.key("code");
  writer.text(analyzer::ec::label(n.code));
  writer.key("message");
  writer.text(analyzer::note_text(n, src));
  if (!n.related.empty() && p.units[file] != no_file && n.related_file < p.files.size()) {
    writer.key("relatedInformation");
    writer.StartArray();
    writer.StartObject();
    writer.key("location");
    write_location(w, p.files[n.related_file], n.related_offset, n.related_offset + n.related_length, writer);
    writer.key("message");
    writer.text(n.related);
    writer.EndObject();
    writer.EndArray();
  }
  writer.EndObject();
}

void write_location(const workplace& w, uint32_t file, uint32_t start, uint32_t end, json_writer& writer) {
  const program& p = w.held;
  std::string_view path = p.paths[file];
  std::string uri;
  if (analyzer::is_builtin(path)) {
    if (std::string copy = builtin_copy(); !copy.empty()) append_uri(uri, copy);
  }
  if (uri.empty()) {
    for (const document& d : w.documents) {
      if (d.path == path) {
        uri = d.uri;
        break;
      }
    }
  }
  if (uri.empty()) append_uri(uri, path);
  writer.StartObject();
  writer.key("uri");
  writer.text(uri);
  writer.key("range");
  const analyzer::source& src = p.sources[file];
  write_range(writer, src.text, src.line_starts().view(), start, end);
  writer.EndObject();
}

}  // namespace lsp
