// Problem reporting: every note the checker makes goes through here.
#include "analyzer/checker/checker.h"
#include "analyzer/checker/patterns/patterns.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/describe.h"

namespace analyzer {

// Turns a problem at a syntax node into a `note` and hands it to the sink. The `report_*` wrappers
// look up files, nodes and places and end in `report_place`, the one that counts errors; warnings
// go through `warn_place`, which counts nothing. Both do nothing while `outcome.quiet` is above
// zero, and both name the generic instance being checked and where it was made. While
// `outcome.repeating` is above zero, errors are gathered in `outcome.held_notes` instead of going
// to the sink.
void checker::token_place(u32 file, u32 node, u32& offset, u32& length) const {
  const syntax& s = *units[file].syn;
  u32 token = s.node_tokens[node];
  // A node whose token index lies past the last token gets the place 0, 0, so `token_offsets` is
  // not read beyond its end.
  if (token >= s.token_count()) {
    offset = length = 0;
    return;
  }
  offset = s.token_offsets[token];
  length = s.token_length(token, *nms);
}

void checker::report_place(u32 file, u32 node, ec code, std::string_view message, u32 related_file,
                           u32 related_offset, u32 related_length, std::string_view related) {
  if (outcome.quiet > 0) return;
  // The node fills bits 8 to 39, between the file above it and the low 8 bits of the code: file 2,
  // node 5, code 3 gives `2 << 40 | 0x503`. The message is no part of the key, so while repeating,
  // two texts with one code at one node count as the same note.
  u64 key = (u64(file) << 40) | (u64(node) << 8) | u64(static_cast<u32>(code.v) & 0xFF);
  if (outcome.repeating > 0) {
    for (held_note& h : outcome.held_notes)
      if (h.key == key) {
        // `passes` counts cases, not reports: a note met twice in one case and once in the next
        // ends at 2. The return below also keeps a repeat out of the error count.
        if (h.serial != outcome.case_serial) {
          h.serial = outcome.case_serial;
          ++h.passes;
        }
        return;
      }
  }
  // Set before the sink is asked, so a sink that admits no more notes still leaves the check
  // failed and the error counted.
  outcome.failed = true;
  ++outcome.errors;
  if (!sink.admits()) return;
  note n;
  n.file = file;
  token_place(file, node, n.offset, n.length);
  n.code = code;
  n.warning = false;
  n.detail = std::string(message);
  n.instance = instance_text();
  n.related_file = related_file;
  n.related_offset = related_offset;
  n.related_length = related_length;
  n.related = std::string(related);
  n.origin = at.decl;
  if (n.related.empty()) relate_instance(n);
  if (outcome.repeating > 0) {
    held_note h;
    h.key = key;
    h.serial = outcome.case_serial;
    h.passes = 1;
    h.made = std::move(n);
    h.text = outcome.case_text;
    outcome.held_notes.push_back(std::move(h));
    return;
  }
  sink.give(std::move(n));
}

void checker::warn_place(u32 node, ec code, std::string_view message, u32 related_node) {
  if (outcome.quiet > 0 || !sink.admits()) return;
  note n;
  n.file = at.file;
  token_place(at.file, node, n.offset, n.length);
  n.code = code;
  n.warning = true;
  n.detail = std::string(message);
  n.instance = instance_text();
  n.origin = at.decl;
  // A `related_node` of 0 means there is none, and the related place then falls to where the
  // instance was made.
  if (related_node != 0) {
    n.related_file = at.file;
    token_place(at.file, related_node, n.related_offset, n.related_length);
    n.related = "It is declared here.";
  } else {
    relate_instance(n);
  }
  sink.give(std::move(n));
}

void checker::report_decl(u32 decl, ec code, std::string_view message) {
  // The place is in the declaration's own file, which need not be `at.file`.
  report_place(decls.files[decl], decls.nodes[decl], code, message);
}

void checker::report_related(u32 node, ec code, std::string_view message, u32 related_node,
                             std::string_view related) {
  report_related_in(at.file, node, code, message, at.file, related_node, related);
}

void checker::report_related_in(u32 file, u32 node, ec code, std::string_view message, u32 related_file,
                                u32 related_node, std::string_view related) {
  u32 offset = 0, length = 0;
  token_place(related_file, related_node, offset, length);
  report_place(file, node, code, message, related_file, offset, length, related);
}

void checker::report_decl_related(u32 decl, ec code, std::string_view message, u32 related_decl,
                                  std::string_view related) {
  report_related_in(decls.files[decl], decls.nodes[decl], code, message, decls.files[related_decl],
                    decls.nodes[related_decl], related);
}

u32 checker::made_token(u32 file, u32 node) const {
  const syntax& s = *units[file].syn;
  // A call is placed at the token of what it calls; other nodes, and a call with no left node, at
  // their own.
  if (s.node_kinds[node] == nk::call && s.node_lefts[node] != 0) return s.node_tokens[s.node_lefts[node]];
  return s.node_tokens[node];
}

// Follows `made_in` outward to the outermost instance that has a recorded node: if 7 was made in
// 4, and 4 in none, the answer is where 4 was made. The last line indexes the table unchecked, so
// callers test `at.instance` against its size first.
file_node checker::instance_made() const {
  u32 i = at.instance;
  // Each step moves to an instance made earlier, so the walk is bounded by
  // the number of instances.
  for (size_t steps = 0; steps < generics.instances.size(); ++steps) {
    u32 up = generics.instances[i].made_in;
    if (up == 0 || generics.instances[up].made_node == 0) break;
    i = up;
  }
  return {generics.instances[i].made_file, generics.instances[i].made_node};
}

std::string checker::instance_text() const {
  if (at.instance == 0 || at.instance >= generics.instances.size()) return {};
  const instance& inst = generics.instances[at.instance];
  std::string text = "In `";
  text += decl_text(inst.decl);
  text += '<';
  describe_args(*this, inst.args, text, 0);
  text += ">`";
  file_node made = instance_made();
  if (made.node != 0) {
    const syntax& s = *units[made.file].syn;
    const source& where = *units[made.file].src;
    place p = where.place_of(s.token_offsets[made_token(made.file, made.node)]);
    text += ", made at ";
    text += where.path;
    text += ':' + std::to_string(p.line) + ':' + std::to_string(p.column);
  }
  return text;
}

void checker::relate_instance(note& n) const {
  if (at.instance == 0 || at.instance >= generics.instances.size()) return;
  file_node made = instance_made();
  if (made.node == 0) return;
  const syntax& s = *units[made.file].syn;
  u32 token = made_token(made.file, made.node);
  n.related_file = made.file;
  n.related_offset = s.token_offsets[token];
  n.related_length = s.token_length(token, *nms);
  n.related = "The instance is made here.";
}

void describe_args(const checker& c, u32 args, std::string& text, u32 depth) {
  // Nothing is written for 0 or a type that is no pack, so `instance_text` then gives empty angle
  // brackets.
  if (args == 0 || c.types.kind_of(args) != ty::pack) return;
  bool written = false;
  for (u32 a : c.types.parts_view(args)) describe_arg(c, a, text, depth + 1, written);
}

// The text of a type, as every message writes it.
void describe_into(const checker& c, u32 type, std::string& text, u32 depth) {
  describe_type_into(c, type, text, depth);
}

}  // namespace analyzer
