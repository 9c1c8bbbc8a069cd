// Completion: what kind of place the cursor is at (read mostly from the
// tokens before it, since the code being typed rarely parses), the
// candidates gathered from the names in scope, the members after `.` and
// what a path holds after `::`, and the list in answer order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/queries/queries.h"

namespace analyzer {

struct place_kind {
  enum e : u8 { anywhere, type_only, imported, field, arm, test };
};

// The place of the cursor: its kind, the token that opened it (`match`, the
// literal's `{`, `is`) and the names already written in it.
struct completing {
  u8 kind = place_kind::anywhere;
  u32 opening = 0;
  std::vector<u32> written;
};

struct completion {
  std::string name;
  u8 kind = symbol::keyword;
  std::string signature;
  std::string documentation;
  std::string insert;
};

// The candidates being gathered: each name once, the first offer winning.
struct offering {
  std::vector<completion> items;
  std::vector<bool> fits;
  // The names offered so far: a hash of the name to the index of its item.
  keymap seen;
  bool types = false;  // only type-like names are taken
  u32 expected = 0;    // the type the place expects, 0 for none

  // Whether the name was offered.
  bool offered(std::string_view name) const;
  // Adds the name to those offered, for the item at `index`; false when it
  // was offered before.
  bool take(std::string_view name, u32 index);
};

inline constexpr u32 no_token = 0xFFFFFFFFu;

// The place of the cursor.
bool in_text(std::string_view text, u32 offset);
u32 word_start(std::string_view text, u32 offset);
completing place_of_completion(const checker& c, u32 file, u32 offset);
bool typed_place(std::span<const tk> kinds, u32 n, u32 depth);
u32 token_before(std::span<const tk> kinds, u32 i);
u32 literal_type(checker& c, u32 file, u32 opening, const std::vector<u32>& order);
u32 subject_type(checker& c, u32 file, u32 opening, const std::vector<u32>& order);
u32 tested_union(checker& c, u32 file, u32 opening, const std::vector<u32>& order);
bool node_holds(const checker& c, u32 file, u32 node, u32 offset);
bool in_library(const checker& c, u32 module);
void module_segments(const checker& c, u32 module, std::vector<std::string>& out);

// The candidates.
void offer_name(offering& o, std::string_view name, std::string signature, std::string documentation, u8 kind);
void offer_decl(checker& c, offering& o, u32 decl);
void offer_local(checker& c, offering& o, u32 file, u32 node);
void give_insert(offering& o, size_t index, std::string_view suffix);
void offer_locals(checker& c, offering& o, u32 file, u32 offset, const std::vector<u32>& order);
void offer_tests(checker& c, offering& o, u32 file, u32 node);
void offer_type_params(checker& c, offering& o, u32 file, u32 run);
void offer_type_param(checker& c, offering& o, u32 file, u32 node);
void offer_scope(checker& c, offering& o, u32 file, u32 offset, const keymap& decls);
void offer_module_decls(checker& c, offering& o, u32 module, bool inside);
void offer_modules(checker& c, offering& o, u32 parent);
void offer_module(checker& c, offering& o, u32 module);

// Members after `.` and paths before `::`.
void offer_value(checker& c, offering& o, u32 type);
void offer_members(checker& c, offering& o, u32 decl, bool instance);
void offer_fields(checker& c, offering& o, u32 decl, u32 depth);
void offer_trait(checker& c, offering& o, u32 decl, u32 depth);
void offer_path(checker& c, offering& o, std::string_view text, u32 colon);

// The candidates at the offset of the file, in answer order.
std::vector<completion> complete(checker& c, u32 file, u32 offset);

// The completion keywords, in the order they are offered.
extern const std::string_view completion_keywords[34];

}  // namespace analyzer
