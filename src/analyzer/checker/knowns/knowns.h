// Values known while compiling: the hash-consed `known` records, their text
// form, the small operations that make and retype them and the types that
// stand for them in type arguments; and the values known of checked
// expressions, their conversions, arithmetic and the zero values of types.
// None of these makes a note: 0 means "not known", and the caller says why.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// The parts of a known. A view lasts until the next known is interned.
u32 known_count(const checker& c, u32 id);
u32 known_part(const checker& c, u32 id, u32 i);
std::span<const u32> known_view(const checker& c, u32 id);
// The bytes of a text known; empty for any other.
std::string_view known_text(const checker& c, u32 id);
// Whether two records are one known, given the parts and bytes of the second.
bool same_known(const checker& c, const known& have, const known& k, std::span<const u32> parts,
                std::string_view text);

// Appends the text of a known as messages and instance names show it;
// past 8 levels of nesting the text is "...".
void describe_known(const checker& c, u32 id, std::string& out, u32 depth);
// The spelling of an operator token; "?" for any other token.
std::string_view operator_text(tk op);

// The number or real of a type; an integer given a floating type becomes a
// real, rounded to single precision for a 32-bit one.
u32 known_number(checker& c, constant value, u32 type);
// The same value with the type replaced.
u32 known_as(checker& c, u32 id, u32 type);
// The known that a type stands for in type arguments (a `value` type's own,
// or the param known of a constant parameter), and that value's type.
u32 constant_known(checker& c, u32 type);
u32 constant_type(checker& c, u32 type);
// The type that stands for a known in type arguments.
u32 known_type(checker& c, u32 id);
// Appends, in first-seen order, the parameter types a known depends on.
void known_params(const checker& c, u32 id, std::vector<u32>& out, u32 depth);
// Whether a known depends on parameters that only an instance gives.
bool known_depends(const checker& c, u32 id);

// The value known of a checked expression node, retyped to `want` when that
// is not 0; 0 when not known or past 32 levels.
u32 known_of(checker& c, u32 node, u32 want, u32 depth);
// The same without the node's implicit conversion.
u32 known_raw(checker& c, u32 node, u32 want, u32 depth);
// `known_of` for a node of another file.
u32 known_in(checker& c, u32 file, u32 node, u32 want, u32 depth);
// The symbolic known of kind unary, binary, cast or opaque for a node.
u32 known_over(checker& c, u8 kind, u32 node, std::span<const u32> parts);
// A binary operator over two computed knowns, or 0.
u32 known_compute(checker& c, tk op, u32 a, u32 b, u32 type);
// The known converted to a type as `as` converts, or 0.
u32 known_convert(checker& c, u32 id, u32 type);
// The index of the field named so among a struct's or union's fields, or
// 0xFFFFFFFF.
u32 field_index(checker& c, u32 type, u32 name);
// The zero value of a type, or 0 when it has none known (or past 16 levels).
u32 known_zero(checker& c, u32 type, u32 depth);

}  // namespace analyzer
