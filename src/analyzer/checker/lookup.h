// What a written name means: the stack of bindings (locals, type
// parameters, `self`), then the scope types, the module chain, the imports,
// the builtin types and `core`; which declarations a module sees; and the
// notes for ambiguous, undeclared and hidden names.
#pragma once

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// A binding value with this bit names a type, whose id is the low 30 bits.
constexpr u32 binds_type = 0x40000000u;

// Pushes a binding; the name 0 and `_` are never bound.
void bind(checker& c, u32 name, u32 value);
// Removes every binding at `mark` and above, uncovering what they shadowed.
void unbind_to_slowly(checker& c, u32 mark);
inline void unbind_to(checker& c, u32 mark) {
  // The sentinel binding stays.
  if (c.binds.bind_names.length() > (mark == 0 ? 1 : mark)) unbind_to_slowly(c, mark);
}
inline u32 scope_mark(const checker& c) { return static_cast<u32>(c.binds.bind_names.length()); }
// The innermost binding of `name` made since the current declaration was
// entered, 0 when none. Every name read asks this first, so it is inline.
inline u32 bound(const checker& c, u32 name) {
  u32 i = c.binds.innermost.at_or_zero(name);
  if (i == 0 || i < c.at.marks) return 0;
  return c.binds.bind_values[i];
}

// Whether the scope types answer a name no declaration was entered under
// with nothing, and name no type on the way: there are none, or the
// innermost is declared outside any other, so the walk ends at it. A field
// or method names its struct so, and most written types are builtins'.
inline bool scope_finds_nothing(const checker& c, u32 scope) {
  if (scope == 0) return true;
  const u32 t = type_decl(c, scope);
  return t == 0 || c.decls.owners[t] == 0;
}
inline bool scope_finds_nothing(const checker& c) { return scope_finds_nothing(c, c.at.scope); }

// The full search for a name that no binding answers. A `node` of 0 makes no
// note; `types_only` leaves out the variables and enum members of scope types.
found lookup_name(checker& c, u32 name, u32 node, bool types_only);
// A binding's value, else the declaration the search finds.
u32 lookup(checker& c, u32 name, u32 node);
// The declarations of the scope types alone.
found in_scope(checker& c, u32 name, bool types_only);
// The module a first path segment names, 0 when none: a child of the home
// module or of a module around it, else a module the current file imports
// under that last name.
u32 lookup_module(const checker& c, u32 name);

// Whether the current module sees the declaration. A declaration exported,
// or of the current module and owned by no trait, is seen without a search.
bool visible_slowly(const checker& c, u32 decl);
inline bool visible(const checker& c, u32 decl) {
  if (c.decls.has(decl, df::exported)) return true;
  const u8 k = c.decls.kind(decl);
  if (k == dk::builtin) return true;
  if (k != dk::property && k != dk::enum_member && c.decls.modules[decl] == c.at.home) {
    const u32 o = c.decls.owners[decl];
    if (o == 0 || c.decls.kind(o) != dk::trait_type) return true;
  }
  return visible_slowly(c, decl);
}
// The declaration's path, as a::b::S::m.
std::string path_text(const checker& c, u32 decl);
void report_undeclared(checker& c, u32 node, u32 name);
void report_hidden(checker& c, u32 node, u32 decl);

}  // namespace analyzer
