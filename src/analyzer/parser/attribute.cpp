// Attribute lists: `@name` or `@name { field = value, ... }` before a declaration.
#include "analyzer/parser/parser.h"

namespace analyzer {

u32 parser::attributes() {
  u32 m = mark();
  while (kind == tk::attr) {
    u32 t = index;
    advance();
    u32 n = type_name();
    if (kind_of(n) == nk::error) {
      forget_last(n);
      break;
    }
    u32 fields = 0;
    if (accept(tk::lbrace)) fields = list(item::field, tk::rbrace, "Expected `}` to close the structure literal.");
    push(make_node(nk::attribute, t, n, fields));
  }
  return make_run(m);
}

}  // namespace analyzer
