// The completion list: the place of the cursor decides which sources are
// asked, in a fixed order, and candidates that fit the expected type come
// first.
#include <algorithm>

#include "analyzer/checker/lookup.h"
#include "analyzer/queries/calls.h"
#include "analyzer/queries/completion.h"
#include "analyzer/queries/texts.h"

namespace analyzer {

// The count is repeated in the header's declaration, so a new word means changing both.
const std::string_view completion_keywords[34] = {
    "var",   "val",    "mut",  "def",   "return", "if",     "else",   "for",     "in",      "while",   "break",   "continue",
    "match", "when",   "where", "as",   "is",     "not",    "true",   "false",   "null",    "type",    "struct",  "union",
    "trait", "enum",   "const", "pub",  "import", "module", "extern", "expects", "asserts", "ensures",
};

namespace {

bool is_written(const completing& place, u32 name) {
  return std::find(place.written.begin(), place.written.end(), name) != place.written.end();
}

// The first offer of a name wins, so the order of these calls decides which declaration a shared
// name shows: nearer sources come before farther ones. c.at.home must already be set, as it picks
// the module whose own declarations are offered.
void general_sources(checker& c, offering& o, u32 file, u32 offset, const query& q) {
  offer_locals(c, o, file, offset, q.walked.order);
  offer_scope(c, o, file, offset, q.decls);
  u32 home = c.at.home;
  offer_module_decls(c, o, home, true);
  u32 imports = c.units[file].imports;
  std::vector<u32> imported = imports == 0 ? std::vector<u32>{} : c.decls.list_of(imports);
  // The imports are walked twice: modules outside the library here, library modules after the
  // builtins, so that a library name does not displace a user's own.
  for (u32 m : imported)
    if (!in_library(c, m)) offer_module_decls(c, o, m, false);
  for (u64 slot = 0; slot < c.builtins.capacity(); ++slot) {
    u64 key = c.builtins.key_at(slot);
    if (key == keymap::empty_key) continue;
    u32 d = c.builtins.value_at(slot);
    std::string_view name = c.nms->text(static_cast<u32>(key));
    // Testing the name first avoids building a signature for a candidate that would be dropped.
    if (name.empty() || o.offered(name)) continue;
    offer_name(o, name, signature_of(c, d), {}, symbol::type_name);
  }
  for (u32 m : imported)
    if (in_library(c, m)) offer_module_decls(c, o, m, false);
  if (u32 core = c.modules.child(0, word::core)) offer_module_decls(c, o, core, c.modules.within(home, core));
  if (c.modules.count() >= 2) offer_modules(c, o, 0);
  for (u32 m : imported) offer_module(c, o, m);
  // The type filter is lifted because keywords are not type names; the loop does its own filtering
  // and lets just `def` and `mut` through in a type place. The flag is not restored, so keywords
  // have to come last.
  bool types = o.types;
  o.types = false;
  for (std::string_view k : completion_keywords)
    if (!types || k == "def" || k == "mut") offer_name(o, k, {}, {}, symbol::keyword);
}

}  // namespace

std::vector<completion> complete(checker& c, u32 file, u32 offset) {
  offering o;
  if (file >= c.units.size()) return {};
  std::string_view text = c.units[file].src->text;
  if (offset > text.size() || in_text(text, offset)) return {};
  // Moves back to the start of the word being typed, so that the half-typed word counts neither as
  // a token before the cursor nor as a name already written. For `foo.ba` with the cursor at 6,
  // the offset becomes 4 and the dot is found at 3.
  offset = word_start(text, offset);
  query q = begin_query(c, file);
  c.at.home = home_at(c, file, offset);
  // A second dot before this one means `..`, which is not member access.
  if (offset > 0 && text[offset - 1] == '.' && (offset < 2 || text[offset - 2] != '.')) {
    for (u32 n : q.walked.order) {
      if (c.kind_of(n) != nk::member) continue;
      u32 t = c.token_of(n);
      // The member node is recognised by its name token starting exactly at the cursor's word; its
      // left child is the value whose members are offered.
      if (t >= c.syn().token_count() || c.syn().token_offsets[t] != offset) continue;
      if (u32 value = c.type_at(c.left_of(n))) offer_value(c, o, value);
      break;
    }
    return std::move(o.items);
  }
  if (offset >= 2 && text[offset - 1] == ':' && text[offset - 2] == ':') {
    offer_path(c, o, text, offset - 2);
    return std::move(o.items);
  }
  completing place = place_of_completion(c, file, offset);
  switch (place.kind) {
    case place_kind::anywhere:
      // The expected type has to be known before candidates are gathered, since the reordering at
      // the end depends on it.
      o.expected = argument_type(c, file, offset, q.walked, q.decls);
      query_file(c, file);
      general_sources(c, o, file, offset, q);
      break;
    case place_kind::type_only:
      o.types = true;
      general_sources(c, o, file, offset, q);
      break;
    case place_kind::imported:
      if (c.modules.count() >= 2) offer_modules(c, o, 0);
      break;
    case place_kind::field: {
      if (u32 d = literal_type(c, file, place.opening, q.walked.order)) {
        for (u32 m : c.decls.list_of(c.decls.children[d])) {
          if (c.decls.kind(m) != dk::field || is_written(place, c.decls.names[m]) || !visible(c, m)) continue;
          // The size before the offer is the index a new item will get, which is how give_insert
          // finds the item to extend.
          size_t at = o.items.size();
          offer_decl(c, o, m);
          give_insert(o, at, " = ");
        }
      }
      query_file(c, file);
      // The place was judged from tokens alone and the brace may open a plain block, so the
      // general sources follow whether or not a literal's type was found.
      general_sources(c, o, file, offset, q);
      break;
    }
    case place_kind::arm: {
      u32 t = subject_type(c, file, place.opening, q.walked.order);
      // Without a known enum or union there are no arms to list, so the general names are offered
      // instead.
      if (t == 0) {
        general_sources(c, o, file, offset, q);
        break;
      }
      u32 d = type_decl(c, t);
      for (u32 m : c.decls.list_of(c.decls.children[d])) {
        u8 k = c.decls.kind(m);
        if ((k != dk::field && k != dk::enum_member) || is_written(place, c.decls.names[m])) continue;
        size_t at = o.items.size();
        offer_decl(c, o, m);
        give_insert(o, at, " => ");
      }
      size_t at = o.items.size();
      offer_name(o, "else", {}, {}, symbol::keyword);
      give_insert(o, at, " => ");
      break;
    }
    case place_kind::test: {
      if (u32 u = tested_union(c, file, place.opening, q.walked.order)) {
        for (u32 m : c.decls.list_of(c.decls.children[type_decl(c, u)]))
          if (c.decls.kind(m) == dk::field) offer_decl(c, o, m);
      }
      query_file(c, file);
      // Set after the union's fields are offered, because fields are not type-like names and the
      // filter is meant for the general sources.
      o.types = true;
      general_sources(c, o, file, offset, q);
      break;
    }
    default: break;
  }
  std::vector<completion> items = std::move(o.items);
  // Two passes keep the gathered order within each group: with items 1 and 3 of 0 to 3 fitting,
  // the result is 1, 3, 0, 2. `fits` must run parallel to `items`.
  if (o.expected != 0) {
    std::vector<completion> ordered;
    ordered.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
      if (o.fits[i]) ordered.push_back(std::move(items[i]));
    for (size_t i = 0; i < items.size(); ++i)
      if (!o.fits[i]) ordered.push_back(std::move(items[i]));
    items = std::move(ordered);
  }
  return items;
}

}  // namespace analyzer
