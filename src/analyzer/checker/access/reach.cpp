// What the code at hand may do with a member it found: the visibility notes,
// the note for a member a type does not have, a method's type for its
// receiver, and whether a value can be written through what reaches it.
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Bounds the climb through parent modules, so a longer chain loses its outermost names.
constexpr u32 module_chain = 64;
// Bounds how many nested references `reaches_writable` looks through.
constexpr u32 reference_levels = 8;

}  // namespace

// Parents are gathered from the inside out and written in reverse: a chain of `c`, `b`, `a`
// becomes `a::b::c`. The path is appended, so what `text` already holds stays.
void module_text(const checker& c, u32 module, std::string& text) {
  std::vector<u32> chain;
  for (u32 m = module; m != 0 && chain.size() < module_chain; m = c.modules.parents[m]) chain.push_back(m);
  for (size_t i = chain.size(); i-- > 0;) {
    text += c.nms->text(c.modules.names[chain[i]]);
    if (i > 0) text += "::";
  }
}

// Gives at most one note: for the member if it is hidden, else for the spread field that leads to
// it.
void check_reaches(checker& c, u32 node, u32 type, u32 m) {
  if (m == 0) return;
  if (!visible(c, m)) {
    report_hidden(c, node, m);
    return;
  }
  // Methods and properties are not lent by spread fields, so only a field can have a hidden one on
  // its way.
  if (c.decls.kind(m) != dk::field) return;
  // A field of the type's own declaration is reached through no spread field.
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u != 0 && c.types.kind_of(u) == ty::named && c.decls.owners[m] == c.types.first_of(u)) return;
  u32 through = spread_of(c, type, c.decls.names[m]);
  if (through != 0 && !visible(c, through)) report_hidden(c, node, through);
}

void report_no_member(checker& c, u32 node, u32 type, u32 name) {
  std::string_view n = c.nms->text(name);
  u32 u = type == 0 ? 0 : unalias(c, type);
  std::string text;
  if (u != 0 && c.types.kind_of(u) == ty::pointer) {
    text = "A pointer is an address, whose only members are `equals`, `compare`, and `hash`. Reach what it points "
           "at with `(*p).";
    text += n;
    text += "`, `p[0].";
    text += n;
    text += "`, or `through(p).";
    text += n;
    text += "`.";
    c.report(node, ec::member, text);
    return;
  }
  text = "`";
  text += describe_type(c, type);
  u32 d = u == 0 ? 0 : type_decl(c, u);
  u32 m = d == 0 ? 0 : c.decls.member(d, name);
  // The declaration table holds the member whether or not it is seen here, so a hit that is not
  // seen means an import would bring it in.
  if (m != 0 && !member_seen(c, m)) {
    std::string module;
    module_text(c, c.decls.modules[m], module);
    text += "` has `";
    text += n;
    text += "` where `";
    text += module;
    text += "` is imported, as `import ";
    text += module;
    text += ";`, since that module declares it.";
  } else {
    text += "` has no field, property, or method `";
    text += n;
    text += "`.";
  }
  c.report(node, ec::member, text);
}

// What a trait asks for is written in the trait's own terms and is rewritten for the trait as the
// receiver reaches it. Other members take the receiver's type directly.
u32 method_type(checker& c, u32 m, u32 receiver) {
  if (m == 0) return 0;
  resolve_decl(c, m);
  u32 t = c.decls.types[m];
  if (t == 0) return 0;
  if (trait_asks(c, m)) {
    u32 r = receiver == 0 ? 0 : unalias(c, receiver);
    u32 through = trait_reached(c, m, r);
    return trait_in_terms(c, t, enclosing_trait(c, m), through, r);
  }
  u32 r = receiver == 0 ? 0 : unalias(c, receiver);
  // Only a named type is passed unaliased; any other receiver goes in as it was given.
  return member_function_type(c, r != 0 && c.types.kind_of(r) == ty::named ? r : receiver, m);
}

// For references and pointers the mark in the type decides; for any other type, the marks of the
// node itself do.
bool reaches_writable(checker& c, u32 type, u32 node) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0) return is_writable(c, node);
  u8 k = c.types.kind_of(u);
  if (k == ty::reference) {
    for (u32 steps = 0; steps < reference_levels; ++steps) {
      u32 next = unalias(c, c.types.first_of(u));
      // The innermost reference decides. For a `&` to a `&mut T` the loop steps inward once and
      // answers true.
      if (next == 0 || c.types.kind_of(next) != ty::reference) return c.types.second_of(u) != 0;
      u = next;
    }
    // Reached only when the references nest deeper than the limit; the node's own marks then
    // answer.
    return is_writable(c, node);
  }
  if (k == ty::pointer) return c.types.second_of(u) != 0;
  return is_writable(c, node);
}

}  // namespace analyzer
