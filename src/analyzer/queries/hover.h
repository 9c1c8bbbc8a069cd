// What the token at a place is, as hover shows it: the declaration text of
// what it means (attributes, the text seen at this place, the contract) and
// its documentation.
#pragma once

#include <optional>
#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/queries/queries.h"

namespace analyzer {

struct hover {
  std::string signature;
  std::string documentation;
  u32 offset = 0;
  u32 length = 0;
};

// The hover of the token covering the offset of the file; none when no token
// is there or it means nothing that can be shown.
std::optional<hover> hover_at(checker& c, u32 file, u32 offset);

// The attribute lines of a declaration, each followed by a line feed.
void attributes_text(const checker& c, u32 decl, std::string& out);
// The generic instance the node calls, 0 when none is recorded.
u32 called_by(checker& c, u32 node, const tree_walk& walked);

}  // namespace analyzer
