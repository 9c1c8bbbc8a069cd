// Requests about what a name refers to: the name job, renamability and the
// rename edit.

#include <array>

#include "server/paths.h"
#include "server/server.h"

namespace lsp {
namespace {

// The keywords and reserved words of the language: no rename may make them.
constexpr std::array<std::string_view, 49> fixed_words = {
    "import", "module", "extern", "pub",   "const", "var",   "val",   "def",   "mut",   "return",
    "if",     "else",   "for",    "in",    "while", "break", "continue", "type", "enum", "struct",
    "union",  "trait",  "as",     "is",    "not",   "match", "when",  "where", "true",  "false",
    "null",   "this",   "bool",   "int",   "uint",  "float", "i8",    "i16",   "i32",   "i64",
    "u8",     "u16",    "u32",    "u64",   "f32",   "f64",   "void",  "self",  "_"};

// Takes ASCII only, so any byte of a longer UTF-8 sequence makes a new name invalid.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_name(std::string_view name) {
  // The loop below accepts digits anywhere, so the first character is checked here: "nd2" passes
  // and "2nd" does not. The emptiness test comes first because `name[0]` needs a character.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!is_word_byte(c)) return false;
  // Compares whole words, so "_" alone is refused while "_x" is allowed, and "import" is refused
  // while "imports" is allowed.
  for (std::string_view word : fixed_words)
    if (word == name) return false;
  return true;
}

void write_range_of(const json_value* location, json_writer& w) {
  const json_value* range = member_of(location, "range");
  // The caller has already written a key, so a value must follow even when there is no range; null
  // keeps the JSON well formed.
  if (range)
    w.value(*range);
  else
    w.Null();
}

// Gives true only with a non-empty answer. A position that cannot be made into a job, a job that
// fails, and a place where nothing is named all look the same to the caller.
bool server::ask_name(const json_value* params, lsp::task t, std::string& answer) {
  job j;
  if (!job_at(params, t, j)) return false;
  if (!run_job(j, answer)) return false;
  return !answer.empty();
}

// A path counts when it is a root, lies below one, or belongs to an open document, even one
// outside the roots. The "/" test keeps the root "/work/app" from taking in "/work/apple/x".
bool server::editable(std::string_view path) const {
  for (const std::string& root : roots)
    if (path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/'))
      return true;
  for (const document& d : documents)
    if (!d.path.empty() && d.path == path) return true;
  return false;
}

void server::refuse_rename(std::string_view id, std::string_view why) {
  respond_error(id, rpc_error::request_failed, why);
}

// Fills `answer` and gives true when the rename may go on. On false a reply has already been sent,
// so callers must return without responding again. With the name task only the declaration's file
// can be tested; the refer task brings "locations", and then the file of each one is tested too.
bool server::ask_renamable(std::string_view id, const json_value* params, lsp::task t, json_document& answer) {
  std::string text;
  bool asked = ask_name(params, t, text);
  // A failed job is replaced by the text "null", so parsing still succeeds and the test for an
  // object below turns it into the refusal. Only an answer that is not valid JSON gets a null
  // result.
  if (!parse_json(asked ? std::string_view(text) : std::string_view("null"), answer)) {
    respond(id, "null");
    return false;
  }
  if (!asked || !answer.IsObject()) {
    refuse_rename(id, "Nothing the checker resolved is named here.");
    return false;
  }
  std::string name = text_of(&answer, "name");
  if (const json_value* refusal = member_of(&answer, "refusal"); refusal && refusal->IsString()) {
    std::string why = "`" + name + "` cannot be renamed. ";
    why.append(refusal->GetString(), refusal->GetStringLength());
    refuse_rename(id, why);
    return false;
  }
  // The pointers lead into `answer`, which is not changed while they are in use. The declaration
  // is tested on its own because the name task gives no locations.
  std::vector<const json_value*> places;
  if (const json_value* declaration = member_of(&answer, "declaration")) places.push_back(declaration);
  if (const json_value* locations = member_of(&answer, "locations"); locations && locations->IsArray())
    for (const json_value& location : locations->GetArray()) places.push_back(&location);
  for (const json_value* place : places) {
    // One place outside the workspace refuses the whole rename, since editing the rest would leave
    // that place with the old name. A URI that yields no path is refused as well, with wording
    // that does not need one.
    std::optional<std::string> path = uri_path(text_of(place, "uri"));
    if (path && !path->empty() && editable(*path)) continue;
    std::string why = "`" + name + "` cannot be renamed. It is written in ";
    why += path && !path->empty() ? *path : std::string("a file the server cannot name");
    why += ", which is outside the workspace.";
    refuse_rename(id, why);
    return false;
  }
  return true;
}

void server::rename(std::string_view id, const json_value* params) {
  std::string new_name = text_of(params, "newName");
  // Tested before anything is asked, so a bad name costs no search through the programs.
  if (!is_name(new_name)) {
    refuse_rename(id, "`" + new_name +
                          "` is not a name: a name is a letter or `_`, then letters, digits, and `_`, and is not a "
                          "keyword.");
    return;
  }
  json_document answer;
  if (!ask_renamable(id, params, task::refer, answer)) return;
  message m;
  json_writer& w = reply(m, id);
  w.StartObject();
  w.key("changes");
  w.StartObject();
  const json_value* locations = member_of(&answer, "locations");
  if (locations && locations->IsArray()) {
    auto all = locations->GetArray();
    for (rapidjson::SizeType i = 0; i < all.Size(); ++i) {
      std::string uri = text_of(&all[i], "uri");
      bool earlier = false;
      // Each URI must be a key just once in "changes", so edits are grouped by file. For the URIs
      // a, b, a, the first round writes a with edits 0 and 2, the second writes b, and the third
      // finds a earlier and is skipped.
      for (rapidjson::SizeType k = 0; k < i && !earlier; ++k) earlier = text_of(&all[k], "uri") == uri;
      if (earlier) continue;
      w.key(uri);
      w.StartArray();
      // Starting at `i` is enough: had an earlier place the same URI, this round would have been
      // skipped.
      for (rapidjson::SizeType k = i; k < all.Size(); ++k) {
        if (text_of(&all[k], "uri") != uri) continue;
        w.StartObject();
        w.key("range");
        write_range_of(&all[k], w);
        w.key("newText");
        w.text(new_name);
        w.EndObject();
      }
      w.EndArray();
    }
  }
  w.EndObject();
  w.EndObject();
  send_written(m);
  // Comes after the edit is sent, so the message can say that the name was renamed. The places it
  // lists are not part of the edit.
  warn_unresolved(answer, text_of(&answer, "name"), new_name);
}

// Builds one message naming each unresolved place as path, line and column. Elements without a
// usable path or start are left out, and if none remains no message is sent.
void server::warn_unresolved(const json_value& answer, std::string_view old_name, std::string_view new_name) {
  const json_value* unresolved = member_of(&answer, "unresolved");
  if (!unresolved || !unresolved->IsArray()) return;
  std::string items;
  for (const json_value& element : unresolved->GetArray()) {
    std::optional<std::string> path = uri_path(text_of(&element, "uri"));
    if (!path) continue;
    auto start = position_in(member_of(member_of(&element, "range"), "start"));
    if (!start) continue;
    if (!items.empty()) items += ", ";
    items += shown_path(*path);
    items += ':';
    items += std::to_string(uint64_t{start->first} + 1);
    items += ':';
    items += std::to_string(uint64_t{start->second} + 1);
  }
  if (items.empty()) return;
  std::string text = "Renamed `";
  text += old_name;
  text += "` to `";
  text += new_name;
  text += "`, but `";
  text += old_name;
  text += "` is also written in code the checker does not read for this target, where it may be the same name, "
          "and there it was left as it is: ";
  text += items;
  text += '.';
  // Type 2 is a warning in the protocol.
  tell("window/showMessage", 2, text);
}

}  // namespace lsp
