// Parses whole files: no crash, every node ends at or after its own token,
// trees numbered children first, and at most 100 parser notes per file.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/parser/parser.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

using namespace analyzer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  source src = source::from("fuzz.quorel", text);
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  lexer l = lexer::new_(src, n, 0, notes);
  l.tokenize_all(store);
  size_t lexed = notes.size();
  parser p = parser::new_(store, n, 0, notes);
  u32 root = p.parse();
  if (notes.size() - lexed > parser::note_limit) __builtin_trap();
  for (u32 node = 0; node < store.node_count(); ++node)
    if (store.node_end(node) < store.node_tokens[node]) __builtin_trap();
  if (store.node_end(root) + 1 != store.token_count()) __builtin_trap();
  if (!well_numbered(store, root)) __builtin_trap();
  return 0;
}
