// C functions: the symbol of a function declared in an `extern module` and
// the libraries that its source file imports.
#include "compiler/lowerer.h"

namespace compiler {

uint32_t lowerer::linked_of(uint32_t decl) {
  // The id is the entry's index in `program.linked`, read before the push; a second request
  // returns it from `linked_ids` and adds no entry.
  if (std::optional<uint32_t> found = linked_ids.get(decl)) return *found;
  uint32_t id = static_cast<uint32_t>(program.linked.size());
  compiler::linked l;
  l.libraries = libraries_of(decl);
  // The first import in the declaring file's order is the main library; with no imports, `library`
  // keeps its default.
  if (!l.libraries.empty()) l.library = l.libraries.front();
  l.name = checker.decl_name(decl);
  l.decl = decl;
  program.linked.push_back(std::move(l));
  linked_ids.set(decl, id);
  return id;
}

std::vector<std::string> lowerer::libraries_of(uint32_t decl) {
  std::vector<std::string> out;
  uint32_t file = checker.decl_file(decl);
  frame_keep kept(checker);
  checker.use_table(checker.file_table(file));
  for (const analyzer::file_node& import : checker.libraries()) {
    if (import.file != file) continue;
    std::string_view text = checker.text_of(checker.left_of(import.node));
    // Cuts the first and last character, the quotes, so five characters leave three. A text
    // shorter than two gives an empty body, since `size() - 2` would wrap around.
    std::string_view body = text.size() < 2 ? std::string_view() : text.substr(1, text.size() - 2);
    std::string decoded;
    checked::decode_text(body, decoded);
    out.push_back(std::move(decoded));
  }
  return out;
}

}  // namespace compiler
