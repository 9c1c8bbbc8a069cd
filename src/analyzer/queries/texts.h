// Declarations shown as one line of source-like text (hover, signature help
// and completion): `def` lines of functions and their generic instances,
// `val`/`var` lines, types with their members in braces, locals and
// parameters. Types are written as the checker describes them.
#pragma once

#include <string>

#include "analyzer/checker/checker.h"

namespace analyzer {

std::string signature_of(checker& c, u32 decl);
// The `def` line of a function, or of one generic instance of it (0: none);
// the caller resolved the function.
void instance_text_of(checker& c, u32 decl, bool owned, u32 inst, std::string& out);
void property_text(checker& c, u32 decl, std::string& out);
void field_text(checker& c, u32 field, u32 name, std::string& out);
void type_text(const checker& c, u32 type, std::string& out);
void owner_prefix(const checker& c, u32 decl, std::string& out);
void value_text(const checker& c, u32 decl, std::string& out);
void type_name_text(const checker& c, u32 decl, std::string& out);
void generics_text(const checker& c, u32 file, u32 run, std::string& out);
void where_text(const checker& c, u32 file, u32 run, std::string& out);
void param_text(const checker& c, u32 file, u32 node, std::string& out);
void traits_text(const checker& c, u32 decl, std::string& out);
// The line of a local or parameter declared by the node of the file.
std::string local_signature(checker& c, u32 file, u32 node);
std::string local_text(const checker& c, u32 file, u32 node);
// "module " and the module's path.
std::string module_signature(const checker& c, u32 module);

// A node's record item read in the given file's own tree; 0 for a node
// without a record or without the item.
u32 record_of(const syntax& s, u32 node, u32 item);
// The text of a node's own token in a file.
std::string_view token_text(const checker& c, u32 file, u32 node);

}  // namespace analyzer
