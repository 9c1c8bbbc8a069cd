// Printed forms of a syntax tree: each node as an S-expression, and flags
// words by the names of their bits. Tests compare these texts; the checker's
// listings (checker/listing.h) print their flags the same way.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "analyzer/kinds.h"

namespace analyzer {

struct names;
struct syntax;

// Appends "#" and the names of the set bits joined by "|", in the order of
// `named`; a bit without a name shows as its hex value. Nothing for 0.
void flags_text(u32 flags, std::span<const flag_name> named, std::string& out);

// Appends the node and everything under it. A node prints as
// "(kind token slots...)": its kind, the text of its own token (left out when
// `tokens` is false) and its two slots in shape order. A node slot prints the
// child or "_" for none; a run prints "[items]"; a record prints its items in
// order; a flags word prints its node flags, and nothing when it is 0. `text`
// is the file's source text. The walk keeps its own stack, so any depth
// prints.
void tree_text_into(const syntax& s, const names& n, std::string_view text, u32 node, bool tokens,
                    std::string& out);
std::string tree_text(const syntax& s, const names& n, std::string_view text, u32 node, bool tokens = true);

}  // namespace analyzer
