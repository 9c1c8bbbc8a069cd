// Texts of types and declarations as a program would write them: every
// message, hover and generated type name that shows a type uses these.
#pragma once

#include <string>
#include <string_view>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// How named types are written: `owned` puts the names of the declarations
// that enclose a nested type before its own; `qualified` adds the module
// path as well.
struct name_style {
  bool owned = false;
  bool qualified = false;
};

// Appends the text of a type; callers start at depth 0. Past 16 levels of
// nesting the text is "...".
void describe_type_into(const checker& c, u32 type, std::string& out, u32 depth, name_style style = {});
// The text of a type as a new string.
std::string describe_type(const checker& c, u32 type, name_style style = {});
// Appends the texts of all parts of a type, separated by ", ", each a level
// deeper.
void describe_parts_into(const checker& c, u32 type, std::string& out, u32 depth, name_style style = {});
// Appends "name::" for the module and each module enclosing it, outermost
// first; at most 64, nothing for the root.
void module_path_into(const checker& c, u32 module, std::string& out);
// Appends "name::" for each declaration enclosing a nested type declaration,
// outermost first; at most 9.
void owner_names_into(const checker& c, u32 decl, std::string& out, u32 depth);
// The word for what a declaration is, as "function" or "type alias".
std::string_view decl_word(const checker& c, u32 decl);
// A message that starts with a quoted name: "`", the name, then `rest`,
// which closes the quote.
std::string backquoted_then(std::string_view name, std::string_view rest);

}  // namespace analyzer
