// The answers behind definition, references and renaming: the name at the
// asked place with its declaration and refusal, and every place naming the
// same thing in the workspace program and in the workspace's other
// programs (the other files declaring `main`).
#include <unordered_set>
#include <vector>

#include "analyzer/queries/names.h"
#include "server/answers.h"

namespace lsp {

namespace {

// Unfinished JSON is dropped whole, which leaves `text` empty for a caller that passed it empty.
void append_written(std::string& text, const rapidjson::StringBuffer& buffer, const json_writer& writer) {
  if (writer.IsComplete()) text.append(buffer.GetString(), buffer.GetSize());
}

// `char` may be signed, so the cast makes bytes above 127 arrive as 128 to 255 and not as negative
// numbers.
bool is_word(char ch) { return analyzer::is_word_byte(static_cast<uint8_t>(ch)); }

// The text of a spot in its file, cut at the text's end.
std::string_view spot_text(std::string_view text, const analyzer::spot& s) {
  // `substr` throws for a start beyond the end, so such a spot gives an empty text here. A length
  // that runs too far is cut by `substr` itself.
  if (s.offset >= text.size()) return {};
  return text.substr(s.offset, s.length);
}

// `s.file` is a unit number of the workplace's checker and goes through `held.files` to become a
// file number. Spots from another checker number their units differently and must not be passed
// here.
void write_spot(const workplace& w, const analyzer::spot& s, json_writer& writer) {
  write_location(w, w.held.files[s.file], s.offset, s.offset + s.length, writer);
}

// The places of an answer; each place is kept once over both lists.
struct kept {
  std::vector<placed> places;
  std::vector<placed> unresolved;
  // Holds the file number in the upper 32 bits and the offset in the lower 32, as `keep_once`
  // builds it.
  std::unordered_set<uint64_t> seen;
};

// The places of one more program of the workspace, the one whose `main` is
// in `other`, for a declaration in file `declaring`.
void refer_in(const workplace& w, uint32_t other, uint32_t declaring, uint32_t offset, kept& k) {
  program& p = w.held;
  std::vector<analyzer::note> notes;
  analyzer::checker second = analyzer::checker::new_(p.names, notes);
  target_checker(second, p.system, p.native);
  // These two translate between file numbers and the second checker's unit numbers, and rely on
  // `add` numbering units in the order they are added. With four files, `main` in 1 and 3, and
  // `other` 3, the files 0, 2 and 3 become units 0, 1 and 2.
  std::vector<uint32_t> unit_of(p.count(), no_file);
  std::vector<uint32_t> file_of;
  for (uint32_t file = 0; file < p.count(); ++file) {
    // Files with another `main` stay out, so the program built here has just the one in `other`,
    // beside the usable files without a `main`.
    if ((p.mains[file] && file != other) || !p.usable(file)) continue;
    unit_of[file] = second.add(p.sources[file], p.syntaxes[file], p.roots[file], file < p.given);
    file_of.push_back(file);
  }
  // The declaring file was not usable and has no unit, so there is nothing to ask about; leaving
  // here also saves the whole check.
  if (unit_of[declaring] == no_file) return;
  analyzer::check(second);
  std::vector<analyzer::spot> places, unresolved;
  analyzer::refer_all(second, unit_of[declaring], offset, places, unresolved);
  // Spots hold unit numbers of the second checker, so they are mapped through its own `file_of`
  // and not through `held.files`. Files shared with the first program turn up again here, and
  // `seen` drops them.
  for (const analyzer::spot& s : places) keep_once(file_of[s.file], s, k.places, k.seen);
  for (const analyzer::spot& s : unresolved) keep_once(file_of[s.file], s, k.unresolved, k.seen);
}

void refer_elsewhere(const workplace& w, const analyzer::spot& declaration, std::string_view name, kept& k) {
  const program& p = w.held;
  uint32_t declaring = p.files[declaration.file];
  // A declaring file that has a `main` is part of no other program, so nothing elsewhere can refer
  // to its names.
  if (p.mains[declaring] || name.empty()) return;
  for (uint32_t file = 0; file < p.count(); ++file) {
    // The entry's program was already searched by the workplace's checker. Each remaining program
    // costs a full check, so a plain text search first rules out the `main` files that do not
    // contain the name.
    if (!p.mains[file] || file == p.entry || !mentions(p.sources[file].text, name)) continue;
    refer_in(w, file, declaring, declaration.offset, k);
  }
}

}  // namespace

// Finds the name as a whole word: for "len" in "length len" the match at 0 fails because "g"
// follows, and the one at 7 counts. It knows no syntax, so a comment or a string matches too; it
// can rule a file out, but not prove a reference.
bool mentions(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    size_t after = at + name.size();
    if ((at == 0 || !is_word(text[at - 1])) && (after >= text.size() || !is_word(text[after]))) return true;
  }
  return false;
}

void keep_once(uint32_t file, const analyzer::spot& s, std::vector<placed>& list, std::unordered_set<uint64_t>& seen) {
  // The end is not part of the key, so of two spots with the same start the first wins. Since
  // callers share `seen` between their lists, a place already kept as resolved is not added as
  // unresolved.
  if (!seen.insert((uint64_t{file} << 32) | s.offset).second) return;
  list.push_back(placed{file, s.offset, s.offset + s.length});
}

// An empty list still writes "[]", so the key before it always gets a value.
void write_places(const workplace& w, const std::vector<placed>& list, json_writer& writer) {
  writer.StartArray();
  for (const placed& at : list) write_location(w, at.file, at.start, at.end, writer);
  writer.EndArray();
}

void answer_name(const workplace& w, const job& j, std::string& text) {
  std::optional<asked_file> asked = open_asked(w, j);
  if (!asked) return;
  std::optional<analyzer::referent> r = analyzer::name_at(w.checker, asked->unit, asked->offset);
  if (!r) return;
  rapidjson::StringBuffer buffer;
  json_writer writer(buffer);
  writer.StartObject();
  writer.key("name");
  writer.text(spot_text(asked->text, r->at));
  writer.key("at");
  write_spot(w, r->at, writer);
  // The member is left out when there is no declaration; `server::define` takes its absence as a
  // null result.
  if (r->declared) {
    writer.key("declaration");
    write_spot(w, r->declaration, writer);
  }
  if (!r->refusal.empty()) {
    writer.key("refusal");
    writer.text(r->refusal);
  }
  writer.EndObject();
  append_written(text, buffer, writer);
}

// Gathers places in two steps, first from the checker already at hand, then from the other
// programs, and writes them as one answer. The name is a view into the asked text, so `asked` has
// to live until the writing is done.
void answer_refer(const workplace& w, const job& j, std::string& text) {
  std::optional<asked_file> asked = open_asked(w, j);
  if (!asked) return;
  std::optional<analyzer::referent> r = analyzer::name_at(w.checker, asked->unit, asked->offset);
  if (!r) return;
  std::string_view name = spot_text(asked->text, r->at);
  std::vector<analyzer::spot> places, unresolved;
  analyzer::refer_all(w.checker, asked->unit, asked->offset, places, unresolved);
  kept k;
  // Resolved places go in before unresolved ones, because the first list to take a place keeps it.
  for (const analyzer::spot& s : places) keep_once(w.held.files[s.file], s, k.places, k.seen);
  for (const analyzer::spot& s : unresolved) keep_once(w.held.files[s.file], s, k.unresolved, k.seen);
  // A local name cannot be used from another program, and without a declaration there is nothing
  // to look up there, so both skip the costly part.
  if (r->declared && !r->local) refer_elsewhere(w, r->declaration, name, k);

  rapidjson::StringBuffer buffer;
  json_writer writer(buffer);
  writer.StartObject();
  writer.key("name");
  writer.text(name);
  writer.key("locations");
  write_places(w, k.places, writer);
  if (r->declared) {
    writer.key("declaration");
    write_spot(w, r->declaration, writer);
  }
  if (!r->refusal.empty()) {
    writer.key("refusal");
    writer.text(r->refusal);
  }
  writer.key("local");
  writer.Bool(r->local);
  writer.key("member");
  writer.Bool(r->member);
  // Kept apart from "locations" because a rename edits those, while these are only reported to the
  // user.
  writer.key("unresolved");
  write_places(w, k.unresolved, writer);
  writer.EndObject();
  append_written(text, buffer, writer);
}

}  // namespace lsp
