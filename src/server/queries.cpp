// The position answers of the child processes: hover, signature help,
// semantic tokens and completion, each written as the JSON result the
// server sends on unchanged.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/queries/calls.h"
#include "analyzer/queries/completion.h"
#include "analyzer/queries/highlights.h"
#include "analyzer/queries/hover.h"
#include "server/answers.h"
#include "server/markdown.h"
#include "server/paths.h"
#include "analyzer/source.h"

namespace lsp {

namespace {

// Appends nothing when the JSON is unfinished, so a half-written document cannot reach the answer;
// the caller's text then stays as it was.
void append_written(std::string& text, const rapidjson::StringBuffer& buffer, const json_writer& writer) {
  if (writer.IsComplete()) text.append(buffer.GetString(), buffer.GetSize());
}

// UTF-16 code units of the bytes of a text before the offset.
uint32_t units_before(std::string_view text, size_t offset) {
  // Four UTF-8 bytes become a surrogate pair, two units; shorter sequences become one. For "é😀("
  // the offset of "(" is 6 bytes but 3 units. A length of 0 still moves on by one byte, since
  // otherwise the loop would not end.
  uint32_t units = 0;
  for (size_t at = 0; at < offset && at < text.size();) {
    unsigned n = utf8_length(text, at);
    units += n == 4 ? 2 : 1;
    at += n == 0 ? 1 : n;
  }
  return units;
}

// The legend index of each symbol kind.
constexpr uint8_t legend[] = {12, 0, 10, 11, 7, 7, 6, 8, 1, 2, 3, 9, 4, 5};
// The values are positions in the "tokenTypes" list of the server's capabilities, so that list and
// this table must change together. The table is indexed by kind without a bounds check; a kind
// added before `type_param` stops the build here until it has an entry.
static_assert(std::size(legend) == analyzer::symbol::type_param + 1);

// The completion item kind of each symbol kind.
constexpr uint8_t item_kinds[] = {14, 9, 3, 2, 6, 21, 6, 5, 22, 8, 13, 20, 7, 25};
// Indexed by kind like the legend, but these numbers are the protocol's own completion kinds, so
// they do not depend on the capabilities text.
static_assert(std::size(item_kinds) == analyzer::symbol::type_param + 1);

// Without a line break `find` gives npos and the whole text is returned.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// The cast keeps bytes above 127 from arriving as negative values where `char` is signed.
bool is_word(char ch) { return analyzer::is_word_byte(static_cast<uint8_t>(ch)); }

// Appends the documentation an item keeps for "completionItem/resolve".
void append_item_documentation(std::string& out, const analyzer::completion& item) {
  // A signature of one line is left out here because the item's "detail" already shows that line
  // whole. The blank line is added only when a signature went in before, so documentation on its
  // own does not start with empty lines. An item with neither part adds nothing, which the caller
  // detects by the unchanged size.
  size_t start = out.size();
  if (item.signature.find('\n') != std::string::npos) append_code(out, item.signature);
  if (!item.documentation.empty()) {
    if (out.size() > start) out += "\n\n";
    append_markdown(out, item.documentation);
  }
}

// About the length of the answer's JSON, so its buffer is sized once.
size_t written_estimate(const std::vector<analyzer::completion>& items) {
  // Only a guess: the buffer still grows when it is too small. The signature counts twice because
  // its text can appear both in "detail" and in "labelDetails".
  size_t bytes = 64;
  for (const analyzer::completion& item : items)
    bytes += 2 * item.signature.size() + item.name.size() + item.insert.size() + 128;
  return bytes;
}

}  // namespace

// Finds where each parameter stands inside a signature, in UTF-16 units from the label's start.
// For "f(a: int, b: T<int, int>)" it gives 2 to 8 and 10 to 24: the comma inside "<>" is at depth
// 1 and does not split. A label without "(" or ending right after it gives an empty list.
std::vector<std::pair<uint32_t, uint32_t>> parameter_ranges(std::string_view label) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  size_t open = label.find('(');
  if (open == std::string_view::npos || open + 1 >= label.size()) return ranges;
  // Counts the brackets open inside the parameter list. The list's own "(" is not counted, so a
  // ")" met at depth 0 is the one that closes it.
  uint32_t depth = 0;
  size_t start = open + 1;
  for (size_t at = open + 1; at < label.size(); ++at) {
    char ch = label[at];
    if (ch == '(' || ch == '[' || ch == '<') {
      ++depth;
    } else if ((ch == ')' || ch == ']' || ch == '>') && depth > 0) {
      // All three bracket kinds share one counter, and a closer met at depth 0 does not lower it,
      // so the unsigned depth cannot wrap.
      --depth;
    } else if (depth == 0 && (ch == ',' || ch == ')')) {
      size_t from = start;
      while (from < at && label[from] == ' ') ++from;
      // "f()" and stretches of blanks have no text between the separators and give no range. The
      // conversion starts from the label's beginning each time, since units before a byte offset
      // depend on all the text before it.
      if (from < at) ranges.emplace_back(units_before(label, from), units_before(label, at));
      if (ch == ')') break;
      start = at + 1;
    }
  }
  return ranges;
}

// Ends at the closing fence with no line break after it, so callers that add prose put a blank
// line in between themselves.
void append_code(std::string& out, std::string_view code) {
  out += "```quorel\n";
  out += code;
  out += "\n```";
}

// Resolves the asked place, then builds the markdown first and the JSON around it. Each early
// return leaves `text` untouched, which is how a place with nothing to show is told apart from an
// answer.
void answer_hover(const workplace& w, const job& j, std::string& text) {
  std::optional<asked_file> asked = open_asked(w, j);
  if (!asked) return;
  std::optional<analyzer::hover> h = analyzer::hover_at(w.checker, asked->unit, asked->offset);
  if (!h) return;
  std::string markdown;
  append_code(markdown, h->signature);
  if (!h->documentation.empty()) {
    markdown += "\n\n";
    append_markdown(markdown, h->documentation);
  }
  const analyzer::source& src = w.held.sources[asked->file];
  rapidjson::StringBuffer buffer;
  json_writer writer(buffer);
  writer.StartObject();
  writer.key("contents");
  write_markdown(writer, markdown);
  writer.key("range");
  // The range covers the hovered name, not just the asked position. Its byte offsets are turned
  // into line and character with the line starts of the same file, so text and lines must belong
  // together.
  write_range(writer, asked->text, src.line_starts().view(), h->offset, h->offset + h->length);
  writer.EndObject();
  append_written(text, buffer, writer);
}

// Writes at most one "labelDetails" member into the item object the caller has open. For the
// method `push` with "def push(this: List, x: int): bool where T", asked after a dot, the detail
// is "(x: int)" and the description "bool". A signature that does not fit the expected shape
// writes nothing, and the item stays valid without the member.
void write_label_details(const analyzer::completion& item, bool after_dot, json_writer& w) {
  using analyzer::symbol;
  bool callable = item.kind == symbol::function || item.kind == symbol::method;
  bool valued = item.kind == symbol::variable || item.kind == symbol::constant || item.kind == symbol::parameter ||
                item.kind == symbol::field;
  if (!callable && !valued) return;
  std::string_view line = first_line(item.signature);
  std::string_view name = item.name;
  size_t found = std::string_view::npos;
  for (size_t i = 0; i + name.size() <= line.size(); ++i) {
    // The byte before must not be a word byte, so for "val a: int" the "a" inside "val" is passed
    // over and the one at index 4 is taken.
    if (line.substr(i, name.size()) != name || (i > 0 && is_word(line[i - 1]))) continue;
    size_t after = i + name.size();
    // One of these three characters must follow the name, which also rules out a longer word that
    // merely begins with it.
    if (after < line.size() && (line[after] == ':' || line[after] == '<' || line[after] == '(')) {
      found = after;
      break;
    }
  }
  if (found == std::string_view::npos) return;
  // Holds at least one character, because `found` was accepted only below the line's length;
  // `rest[0]` relies on that.
  std::string_view rest = line.substr(found);
  if (valued && rest[0] == ':') {
    std::string_view type = rest.substr(1);
    if (!type.empty() && type[0] == ' ') type.remove_prefix(1);
    w.key("labelDetails");
    w.StartObject();
    w.key("description");
    w.text(type);
    w.EndObject();
    return;
  }
  // Anything between the name and "(" stays in the detail, so type parameters are shown too:
  // "<T>(x: T)".
  size_t open = rest.find('(');
  if (open == std::string_view::npos || !callable) return;
  size_t end = std::string_view::npos;
  // Counts round brackets only, to find the partner of the first one past nested pairs: in "(f:
  // (int), n: int)" the inner ")" brings the depth back to 1, not 0.
  int depth = 0;
  for (size_t i = open; i < rest.size(); ++i) {
    if (rest[i] == '(') {
      ++depth;
    } else if (rest[i] == ')' && depth > 0 && --depth == 0) {
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos) return;
  std::string detail;
  // After a dot the receiver is already written, so the "this" parameter is dropped from what is
  // shown. With "(this)" alone, `open + 5` equals `end` and the detail becomes "()".
  if (after_dot && item.kind == symbol::method && open + 5 <= end && rest.substr(open + 1, 4) == "this") {
    size_t at = open + 5;
    while (at < end && rest[at] != ',' && rest[at] != ')') ++at;
    // The comma and the blanks after "this" go with it; otherwise the detail would begin with ",
    // ".
    if (at < end && rest[at] == ',') ++at;
    while (at < end && rest[at] == ' ') ++at;
    detail = std::string(rest.substr(0, open + 1));
    detail += rest.substr(at, end + 1 - at);
  } else {
    detail = std::string(rest.substr(0, end + 1));
  }
  w.key("labelDetails");
  w.StartObject();
  w.key("detail");
  w.text(detail);
  std::string_view result = rest.substr(end + 1);
  // At least three characters means that a type follows the ": ", so an empty description is not
  // written.
  if (result.size() >= 3 && result.starts_with(": ")) {
    result.remove_prefix(2);
    // Cuts the constraints off the result type; without a " where " the search gives npos and the
    // whole result stays.
    result = result.substr(0, result.find(" where "));
    w.key("description");
    w.text(result);
  }
  w.EndObject();
}

// Writes two parts into one answer: the JSON list, a zero byte, then the documentation texts, each
// closed by its own zero byte. The documentation is gathered before the JSON because each item
// carries the stamp of all of it.
void answer_complete(const workplace& w, const job& j, std::string& text) {
  std::optional<asked_file> asked = open_asked(w, j);
  if (!asked) return;
  std::vector<analyzer::completion> items = analyzer::complete(w.checker, asked->unit, asked->offset);
  uint32_t start = analyzer::word_start(asked->text, asked->offset);
  // Looks at the byte before the word being typed, not before the cursor: with "a.pu" and the
  // cursor at its end, the word starts at 2 and the byte at 1 is the dot.
  bool after_dot = start > 0 && asked->text[start - 1] == '.';
  rapidjson::StringBuffer buffer;
  buffer.Reserve(written_estimate(items));
  json_writer writer(buffer);
  // Each item's documentation text followed by a zero byte, and the stamp
  // of the list they make, which the items carry so that the server tells
  // them from another list's.
  std::string documentation;
  std::vector<uint8_t> has_documentation(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t before = documentation.size();
    append_item_documentation(documentation, items[i]);
    // Must be taken before the zero byte is pushed, or each item would seem to have documentation.
    has_documentation[i] = documentation.size() > before;
    // Pushed for items without documentation too, so that the text's place in the sequence equals
    // the item's index.
    documentation.push_back('\0');
  }
  const std::string stamp = documentation_stamp(documentation);
  writer.StartObject();
  writer.key("isIncomplete");
  writer.Bool(false);
  writer.key("items");
  writer.StartArray();
  for (size_t i = 0; i < items.size(); ++i) {
    const analyzer::completion& item = items[i];
    writer.StartObject();
    writer.key("label");
    writer.text(item.name);
    writer.key("kind");
    writer.Uint(item_kinds[item.kind]);
    writer.key("sortText");
    std::string sort = std::to_string(i);
    // Clients compare sort texts as strings, where "10" comes before "9". Padded to five digits,
    // item 9 is "00009" and item 10 is "00010", which keeps the analyzer's order.
    if (sort.size() < 5) sort.insert(0, 5 - sort.size(), '0');
    writer.text(sort);
    // When this member is absent, clients insert the label instead.
    if (!item.insert.empty()) {
      writer.key("insertText");
      writer.text(item.insert);
    }
    write_label_details(item, after_dot, writer);
    if (!item.signature.empty()) {
      writer.key("detail");
      writer.text(first_line(item.signature));
    }
    if (has_documentation[i]) {
      // `server::resolve` reads this pair back: the index picks the text, the stamp proves the
      // list. An item without documentation has no pair.
      writer.key("data");
      writer.StartArray();
      writer.Uint64(i);
      writer.text(stamp);
      writer.EndArray();
    }
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  // `append_written` would skip unfinished JSON by itself, but the zero byte and the documentation
  // would still follow, giving an answer without its first part.
  if (!writer.IsComplete()) return;
  text.reserve(text.size() + buffer.GetSize() + 1 + documentation.size());
  append_written(text, buffer, writer);
  text.push_back('\0');
  text += documentation;
}

// Lists all overloads of the call around the asked place, with the contract as code above the
// documentation. The first overload is always the one marked active.
void answer_call(const workplace& w, const job& j, std::string& text) {
  std::optional<asked_file> asked = open_asked(w, j);
  if (!asked) return;
  std::optional<analyzer::calls> found = analyzer::calls_at(w.checker, asked->unit, asked->offset);
  if (!found) return;
  rapidjson::StringBuffer buffer;
  json_writer writer(buffer);
  writer.StartObject();
  writer.key("signatures");
  writer.StartArray();
  for (const analyzer::overload& o : found->overloads) {
    writer.StartObject();
    writer.key("label");
    writer.text(o.signature);
    if (!o.documentation.empty() || !o.contract.empty()) {
      std::string markdown;
      if (!o.contract.empty()) append_code(markdown, o.contract);
      if (!o.documentation.empty()) {
        if (!markdown.empty()) markdown += "\n\n";
        append_markdown(markdown, o.documentation);
      }
      writer.key("documentation");
      write_markdown(writer, markdown);
    }
    writer.key("parameters");
    writer.StartArray();
    for (auto [from, to] : parameter_ranges(o.signature)) {
      writer.StartObject();
      writer.key("label");
      writer.StartArray();
      writer.Uint(from);
      writer.Uint(to);
      writer.EndArray();
      writer.EndObject();
    }
    writer.EndArray();
    writer.key("activeParameter");
    // In a variadic overload, arguments past the last parameter belong to that parameter: with
    // arity 2 and argument index 4 this writes 1. The test for an arity above 0 keeps `arity - 1`
    // from going below zero. The member further down, outside the list, holds the index without
    // this limit.
    writer.Uint(o.variadic && o.arity > 0 ? std::min(found->parameter, o.arity - 1) : found->parameter);
    writer.EndObject();
  }
  writer.EndArray();
  writer.key("activeSignature");
  writer.Uint(0);
  writer.key("activeParameter");
  writer.Uint(found->parameter);
  writer.EndObject();
  append_written(text, buffer, writer);
}

void answer_tokens(const workplace& w, const job& j, std::string& text) {
  std::optional<asked_file> asked = open_asked(w, j);
  if (!asked) return;
  std::vector<analyzer::highlight> found = analyzer::highlights(w.checker, asked->unit);
  std::span<const uint32_t> lines = w.held.sources[asked->file].line_starts().view();
  rapidjson::StringBuffer buffer;
  json_writer writer(buffer);
  writer.StartObject();
  writer.key("data");
  writer.StartArray();
  uint32_t previous_line = 0, previous_character = 0;
  for (const analyzer::highlight& h : found) {
    auto start = position_of(asked->text, lines, h.offset);
    auto end = position_of(asked->text, lines, h.offset + h.length);
    // Skips what the encoding cannot hold: tokens over several lines, empty ones, and ones on an
    // earlier line, whose unsigned line difference would wrap. Skipped tokens leave the previous
    // place alone, so the next difference is still counted from the last token written.
    if (end.first != start.first || end.second <= start.second || start.first < previous_line) continue;
    writer.Uint(start.first - previous_line);
    // The character is relative only on the same line; on a new line it counts from the line's
    // start. Within a line this expects the highlights in order of offset.
    writer.Uint(start.first == previous_line ? start.second - previous_character : start.second);
    writer.Uint(end.second - start.second);
    writer.Uint(legend[h.kind]);
    // The bits follow the order of "tokenModifiers" in the capabilities: bit 0 is "declaration",
    // bit 1 is "readonly", so a declared readonly name gives 3.
    writer.Uint((h.declared ? 1u : 0u) | (h.readonly ? 2u : 0u));
    previous_line = start.first;
    previous_character = start.second;
  }
  writer.EndArray();
  writer.EndObject();
  append_written(text, buffer, writer);
}

}  // namespace lsp
