/*
 * Reads documentation and contract text out of the source bytes, with the syntax tree supplying
 * only the places to look. documentation_of sends parameter nodes to param_documentation, which
 * finds the declaration owning the parameter, takes that declaration's text from
 * node_documentation and keeps the entry for the one name; other nodes go to node_documentation
 * directly. contract_of starts from a declaration instead of a node and joins the contract
 * statements that open a function's body. The checker is only read, and a missing text comes back
 * as an empty string.
 */
#include "analyzer/queries/docs.h"

#include <vector>

#include "analyzer/names.h"
#include "analyzer/queries/texts.h"

namespace analyzer {

namespace {

// At most this many comment lines are taken from above a declaration.
constexpr u32 line_limit = 64;

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Bytes allowed between the start of a line and a declaration's first token. `(`, `=` and `;` are
// not among them, nor is a byte of 0x80 or more, so for `a` in `f(a: i32)` the `(` shows that
// comments above the line belong to something else.
bool qualifies_before(char ch) {
  u8 b = static_cast<u8>(ch);
  return ch == ' ' || ch == '\t' || ch == ':' || ch == '<' || ch == '>' || ch == ',' || ch == '&' || ch == '_' ||
         (b < 0x80 && is_word_byte(b));
}

bool in_run(const syntax& s, u32 run, u32 node) {
  if (run == 0) return false;
  for (u32 item : s.run_view(run))
    if (item == node) return true;
  return false;
}

std::string node_documentation(const checker& c, u32 file, u32 n) {
  std::string out;
  const syntax& s = *c.units[file].syn;
  std::string_view text = c.units[file].src->text;
  if (n == 0 || n >= s.node_count()) return out;
  u32 first = s.start_of(n);
  if (first >= s.token_count()) return out;
  u32 f = s.token_offsets[first];
  if (f > text.size()) return out;
  u32 line = f;
  while (line > 0 && text[line - 1] != '\n') --line;
  bool qualifies = true;
  for (u32 i = line; i < f; ++i)
    if (!qualifies_before(text[i])) qualifies = false;
  if (qualifies) {
    std::vector<std::string> above;
    u32 end = line;  // the start of the line below the one looked at
    // Climbs one line per turn and stops at the first line that is not a `#!` comment, so a blank
    // line cuts off what stands above it.
    while (end > 0 && above.size() < line_limit) {
      u32 stop = end - 1;  // its line feed
      u32 begin = stop;
      while (begin > 0 && text[begin - 1] != '\n') --begin;
      u32 at = begin;
      while (at < stop && (text[at] == ' ' || text[at] == '\t')) ++at;
      // The length test comes first so that both marker bytes lie within the line. A line opening
      // with `#!<` also ends the run, although the trailing scan further down accepts that form.
      if (stop - at < 2 || text[at] != '#' || text[at + 1] != '!' || (at + 2 < stop && text[at + 2] == '<')) break;
      above.push_back(comment_text(text, at + 2));
      end = begin;
    }
    // The lines were gathered from the bottom up, so they are written out backwards to restore
    // their order.
    for (size_t i = above.size(); i-- > 0;) {
      out += above[i];
      out += '\n';
    }
  }
  // The trailing comment, after the declaration's own token on its line.
  u32 own = s.node_tokens[n];
  if (own < s.token_count()) {
    u64 at = u64(s.token_offsets[own]) + s.token_length(own, *c.nms);
    char quote = 0;
    // Scans the rest of the line with quoted text skipped, so after the name in `val s = "#! a" #!
    // b` only `b` is taken.
    for (; at < text.size() && text[at] != '\n'; ++at) {
      char ch = text[at];
      if (quote != 0) {
        // An escaped byte is stepped over, so `\"` does not end the string.
        if (ch == '\\')
          ++at;
        else if (ch == quote)
          quote = 0;
        continue;
      }
      if (ch == '"' || ch == '\'') {
        quote = ch;
        continue;
      }
      if (ch != '#') continue;
      if (at + 1 < text.size() && text[at + 1] == '!') {
        u64 from = at + 2;
        if (from < text.size() && text[from] == '<') ++from;
        out += comment_text(text, static_cast<u32>(from));
        out += '\n';
      }
      // The first `#` outside quotes ends the search either way: a `#!` inside a plain `#` comment
      // is not documentation.
      break;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Searches the file's declarations for the first whose parameters, type parameters or receiver
// hold the node, then filters that owner's documentation. For `x`, the lines `@param[in] x the
// count` and `  of items` give `the count of items`: the tag, the bracketed part and the name are
// removed, and the next line is joined with one space.
std::string param_documentation(const checker& c, u32 file, u32 n) {
  const syntax& s = *c.units[file].syn;
  u32 owner = 0;
  for (u32 d : c.decls.by_file.of(file)) {
    u32 node = c.decls.nodes[d];
    if (node == 0 || node >= s.node_count()) continue;
    nk k = s.node_kinds[node];
    bool holds = false;
    switch (k) {
      case nk::function:
        holds = in_run(s, record_of(s, node, ri::function::params), n) ||
                in_run(s, record_of(s, node, ri::function::type_params), n) ||
                receiver_holds(s, record_of(s, node, ri::function::receiver), n);
        break;
      case nk::variable:
      case nk::property: holds = receiver_holds(s, s.receiver_of(node), n); break;
      case nk::struct_decl:
      case nk::union_decl:
      case nk::trait_decl:
      case nk::alias: holds = in_run(s, record_of(s, node, nk::type_params_item(k)), n); break;
      default: break;
    }
    if (holds) {
      owner = node;
      break;
    }
  }
  if (owner == 0) return {};
  std::string doc = node_documentation(c, file, owner);
  // Type parameters and constant parameters share the `tparam` tag.
  std::string_view tag = s.node_kinds[n] == nk::param ? "param" : "tparam";
  std::string_view name = token_text(c, file, n);
  std::string out;
  bool continuing = false;
  std::string_view rest = doc;
  while (!rest.empty()) {
    size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at < line.size() && (line[at] == '@' || line[at] == '\\')) {
      std::string_view entry = line.substr(at + 1);
      bool match = false;
      if (entry.starts_with(tag)) {
        entry.remove_prefix(tag.size());
        if (!entry.empty() && entry[0] == '[') {
          size_t close = entry.find(']');
          entry = close == std::string_view::npos ? std::string_view() : entry.substr(close + 1);
        }
        while (!entry.empty() && (entry[0] == ' ' || entry[0] == '\t')) entry.remove_prefix(1);
        size_t word = 0;
        while (word < entry.size() && is_word_byte(static_cast<u8>(entry[word]))) ++word;
        // The whole word is compared, so an entry for `xs` is not taken for `x`.
        if (word > 0 && entry.substr(0, word) == name) {
          match = true;
          entry.remove_prefix(word);
          while (!entry.empty() && (entry[0] == ' ' || entry[0] == '\t')) entry.remove_prefix(1);
          out += entry;
        }
      }
      // A line with any tag decides anew whether the following lines are kept, so text under
      // another parameter's entry is left out. A blank line does not end an entry.
      continuing = match;
      continue;
    }
    if (at < line.size() && continuing) {
      out += ' ';
      out += line.substr(at);
    }
  }
  return out;
}

}  // namespace

// Drops one leading space and all trailing spaces and carriage returns. Further leading spaces
// stay, so indentation within a comment survives; an offset at or past the end gives an empty
// string.
std::string comment_text(std::string_view text, u32 offset) {
  if (offset >= text.size()) return {};
  size_t end = text.find('\n', offset);
  if (end == std::string_view::npos) end = text.size();
  size_t from = offset;
  if (from < end && text[from] == ' ') ++from;
  while (end > from && (text[end - 1] == ' ' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(from, end - from));
}

// The path's left child is its run of segments, and each segment's left child is the run of its
// generic parameters; 0 means there is no run in both places.
bool receiver_holds(const syntax& s, u32 path, u32 node) {
  if (path == 0 || path >= s.node_count()) return false;
  u32 run = s.node_lefts[path];
  if (run == 0) return false;
  for (u32 seg : s.run_view(run))
    if (seg < s.node_count() && in_run(s, s.node_lefts[seg], node)) return true;
  return false;
}

std::string documentation_of(const checker& c, u32 file, u32 node) {
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count()) return {};
  nk k = s.node_kinds[node];
  if (k == nk::param || k == nk::type_param || k == nk::const_param) return param_documentation(c, file, node);
  return node_documentation(c, file, node);
}

std::string contract_of(const checker& c, u32 d) {
  std::string out;
  if (d == 0 || d >= c.decls.count() || c.decls.kind(d) != dk::function || c.decls.has(d, df::accessor)) return out;
  u32 file = c.decls.files[d];
  u32 node = c.decls.nodes[d];
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count() || s.node_kinds[node] != nk::function) return out;
  u32 body = record_of(s, node, ri::function::body);
  if (body == 0 || s.node_kinds[body] != nk::block) return out;
  std::string_view text = c.units[file].src->text;
  bool any = false;
  for (u32 st : s.run_view(s.node_lefts[body])) {
    // Only the contract statements that open the body count: the first statement of another kind
    // ends the list.
    if (st == 0 || st >= s.node_count() || s.node_kinds[st] != nk::contract) break;
    u32 own = s.node_tokens[st];
    // An `asserts` clause is passed over without ending the loop, so clauses after it are still
    // collected.
    if (own >= s.token_count() || s.name_at(own) == fixed::asserts) continue;
    u32 last = s.node_end(st);
    if (last >= s.token_count() || last < own) last = own;
    // The closing semicolon is left out of the text, while the clause keeps at least its own
    // token.
    if (last > own && s.token_kinds[last] == tk::semicolon) --last;
    u64 from = s.token_offsets[own];
    u64 to = u64(s.token_offsets[last]) + s.token_length(last, *c.nms);
    if (to > text.size()) to = text.size();
    if (to <= from) continue;
    if (any) out += '\n';
    any = true;
    bool gap = false;
    // Each stretch of white space shrinks to one space, or to none after `(` and before `)`, so a
    // clause spread over lines such as `expects (`, `a > 0`, `)` becomes `expects (a > 0)`.
    for (u64 i = from; i < to; ++i) {
      char ch = text[i];
      if (is_space(ch)) {
        gap = true;
        continue;
      }
      if (gap && !out.empty() && out.back() != '(' && out.back() != '\n' && ch != ')') out += ' ';
      gap = false;
      out += ch;
    }
  }
  return out;
}

}  // namespace analyzer
