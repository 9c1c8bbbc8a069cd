// Names and the places that name the same thing: which name is written at
// an offset, where what it means is declared and whether it may be renamed,
// and every place of the program that names it, reaching from a method to
// the same-named members of the traits that ask for it and of the types
// implementing those. Places that spell the name where the checker found no
// meaning are kept apart: a rename leaves them alone.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "analyzer/queries/queries.h"

namespace analyzer {

// A token's place in a checker unit.
struct spot {
  u32 file = 0;
  u32 offset = 0;
  u32 length = 0;
};

// The name at a place: its token, the declaration's name token, and why it
// may not be renamed (empty when it may).
struct referent {
  spot at;
  spot declaration;
  bool declared = false;
  std::string_view refusal;
  bool local = false;   // a local of a body or a type parameter
  bool member = false;  // a declaration with an owner, not a type parameter
};

spot spot_of(const checker& c, u32 file, u32 token);
// The node of the name at (or just behind) the offset, its meaning in
// `out`; 0 when no name with a meaning is there.
u32 seek_name(checker& c, u32 file, u32 offset, meant& out);
// The name token that declares what the meaning names.
bool declared_at(const checker& c, const meant& m, spot& out);
// Why the meaning may not be renamed; empty when it may.
std::string_view refusal_of(checker& c, const meant& m);
std::optional<referent> name_at(checker& c, u32 file, u32 offset);
// Appends every place naming what the name at the offset names, and the
// places spelling it without a meaning, each list sorted.
void refer_all(checker& c, u32 file, u32 offset, std::vector<spot>& places, std::vector<spot>& unresolved);

// The traits that ask for a method of the name of `decl`: its owner when
// that is a trait, then the traits its owner composes that have the member.
std::vector<u32> traits_asking(checker& c, u32 decl);
// Whether trait `a` is trait `b` or composes it.
bool trait_composes(checker& c, u32 a, u32 b, u32 depth);
// Places by file path, then offset.
bool place_before(const checker& c, const spot& a, const spot& b);
void sort_places(const checker& c, std::vector<spot>& list);

}  // namespace analyzer
