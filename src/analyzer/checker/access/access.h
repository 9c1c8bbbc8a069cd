// Reaching into values: the members a type has under a name (its own
// declarations, what other modules add to it, fields reached through spread
// fields, trait defaults, what a trait or a type parameter's bounds ask
// for), which of them the code at hand sees, and the checks of member, index
// and slice expressions.
#pragma once

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Member lookup. Nothing here makes a note; what is found depends on where
// the checker stands (the home module, the file's imports, `cores_own` and
// the bounds proved around the code).

// The member of the type under the name, with the type through which it was
// found. The path flag is set for a name written after `::`, which takes
// nested declarations first.
found find_member_of(checker& c, u32 type, u32 name, bool path);
// A name written after `.`.
found find_member(checker& c, u32 type, u32 name);
// The member that the type declaration itself gives under the name and the
// code at hand sees (one another module adds first), 0 when none: the first
// step of a lookup, without the dependency on the type.
u32 member_here(checker& c, u32 decl, u32 name, bool path);
// Whether a member that some module declares for a type is seen here.
bool member_seen(const checker& c, u32 decl);
// The declaration itself when it is seen, else the first of its overloads
// that is; 0 when none. Most members are declared in their type's module,
// and so seen wherever the type is.
u32 first_seen_slowly(const checker& c, u32 decl);
inline u32 first_seen(const checker& c, u32 decl) {
  if (decl == 0) return 0;
  const u32 o = c.decls.owners[decl];
  if (o == 0 || (c.decls.kind(o) != dk::builtin && c.decls.kind(o) != dk::property &&
                 c.decls.modules[o] == c.decls.modules[decl]))
    return decl;
  return first_seen_slowly(c, decl);
}
// The type's own member that the added member shadows; 0 when none.
u32 core_behind(const checker& c, u32 decl);
// What the bounds of a type parameter (its own, then those proved around the
// code, then for `self` its trait) ask for under the name, with the bound
// that declares it.
found find_in_bounds(checker& c, u32 param_type, u32 name);
// The default body that a trait the declaration implements or composes gives
// under the name, searched depth first through at most 16 levels.
found find_default(checker& c, u32 decl, u32 name, u32 depth);
// Whether the field is written with `...` before its type.
bool is_spread(const checker& c, u32 field);
// The inner name that a spread field's renames give for the name; the name
// itself when no rename makes it.
u32 renamed(const checker& c, u32 field, u32 name);
// The spread field through which the type reaches the field named so, 0
// when the type has it of its own or reaches it through none.
u32 spread_of(checker& c, u32 type, u32 name);

// Notes about members.

// Reports a member the code at the node may not use (itself, or the spread
// field it is reached through).
void check_reaches(checker& c, u32 node, u32 type, u32 member);
// Reports that the type has no member of the name.
void report_no_member(checker& c, u32 node, u32 type, u32 name);
// Appends the module's path, outermost first, joined by "::".
void module_text(const checker& c, u32 module, std::string& text);

// The function type of the method the type answers under the name without
// a declaration, its receiver `&T` for the type as given; 0 when none.
u32 builtin_method(checker& c, u32 type, u32 name);
// Whether the type has a declared or a builtin method of the name.
bool has_method(checker& c, u32 type, u32 name);

// The function type of a method called on a receiver of the type.
u32 method_type(checker& c, u32 method, u32 receiver);
// Whether the value the node gives, of the type, can be written through what
// reaches it: the last of a chain of references, a pointer, or the place.
bool reaches_writable(checker& c, u32 type, u32 node);

// Properties.

// The property's `get` (`mutable_` clear) or `get mut` (set); 0 when none.
u32 property_reader(const checker& c, u32 property, bool mutable_);
// The property's `set`; 0 when none.
u32 property_setter(const checker& c, u32 property);
// The type of the member node that reads the property found on the value
// node of the type; 0 after a note.
u32 property_read(checker& c, u32 node, u32 value, u32 type, found f);
// Asks for the instance of a generic accessor, or other method without type
// parameters of its own, for the owner's arguments.
void want_accessor(checker& c, u32 accessor, u32 owner, u32 node);

// Member, index and slice expressions: each gives the node's type, 0 after
// a note.
u32 member(checker& c, u32 node);
u32 index(checker& c, u32 node);
u32 slice(checker& c, u32 node);
// Checks one index or bound (nothing for node 0).
void check_index(checker& c, u32 node);
// The overload of the view method `span_of` or `slice_of` that a slice of a
// value of the type calls, 0 when none.
u32 view_function(checker& c, u32 type, u32 name);
// The referenced type when the type itself is a reference (one level, no
// aliases chased), else the type.
u32 reached_value(const checker& c, u32 type);

}  // namespace analyzer
