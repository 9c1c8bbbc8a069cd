// The rules a declaration meets beyond its type: attributes, overloads, the
// program's `main`, C functions and types, and what a trait asks for.
#include <optional>
#include <string>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// Applies the rules that depend on what kind of declaration is at hand. check_attributes pairs
// each run of attributes with a target bit and a word for messages, and hands them to
// check_attribute_run. check_overloads compares a function, through same_params, with those before
// it in its chain. check_foreign and check_c_type both rely on crosses but start it at different
// depths, which decides whether a fixed array is accepted.
bool owned_by_trait(const checker& c, u32 d) {
  u32 o = c.decls.owners[d];
  return o != 0 && c.decls.kind(o) == dk::trait_type && !receiver_declared(c, d);
}

}  // namespace

// The trait test comes first, so a method a trait asks for is not called one of the "methods".
// target_name in attributes.cpp sorts declarations in much the same way, but its words are enum
// member names and must match those.
std::string_view target_word(const checker& c, u32 d) {
  if (owned_by_trait(c, d)) return "what a trait declares";
  u8 k = c.decls.kind(d);
  if (k == dk::function && c.decls.owners[d] != 0) return "methods";
  if (k == dk::variable && c.decls.has(d, df::constant)) return "constants";
  return dk::words(k);
}

void check_attributes(checker& c, u32 d) {
  u32 node = c.decls.nodes[d];
  u32 run = attribute_run(c, node);
  if (c.run_length(run) != 0) check_attribute_run(c, d, run, target_bit(c, d), target_word(c, d));
  if (c.kind_of(node) != nk::function) return;
  // Few parameters carry attributes, so the target's bit is looked up at
  // the first that does.
  std::optional<u64> bit;
  for (u32 p : c.run_view(c.record(node, ri::function::params))) {
    if (p == 0 || c.kind_of(p) != nk::param) continue;
    u32 own = c.record(p, ri::param::attrs);
    if (c.run_length(own) == 0) continue;
    // The optional keeps "not looked up yet" apart from a bit of 0, which is a valid answer, so
    // the lookup runs at most once.
    if (!bit) bit = target_named(c, "parameters");
    check_attribute_run(c, d, own, *bit, "parameters");
  }
}

bool same_params(const checker& c, u32 o, u32 d) {
  auto same_flag = [&](u32 bit) { return c.decls.has(o, bit) == c.decls.has(d, bit); };
  if (!same_flag(df::method) || !same_flag(df::mut_this)) return false;
  // A generic on either side is never counted as the same, even when both are generic.
  if (c.decls.has(o, df::generic) || c.decls.has(d, df::generic)) return false;
  u32 a = c.decls.types[o], b = c.decls.types[d];
  if (c.types.part_count(a) != c.types.part_count(b)) return false;
  if ((c.types.second_of(a) != 0) != (c.types.second_of(b) != 0)) return false;
  // Type ids are compared directly, since types are interned and equal ids mean the same type.
  for (u32 i = 0; i < c.types.part_count(a); ++i)
    if (c.types.part_at(a, i) != c.types.part_at(b, i)) return false;
  return true;
}

void check_overloads(checker& c, u32 d) {
  u32 owner = c.decls.owners[d];
  if (c.decls.has(d, df::accessor)) return;
  // Without tracking, no entry under a module's name changes once made, so a
  // global entered first heads its chain and has nothing before it.
  if (owner == 0 && !c.deps.tracks && c.decls.is_head(d)) return;
  u32 first = owner == 0 || c.decls.kind(owner) == dk::property
                  ? c.modules.decl_of(c.decls.modules[d], c.decls.names[d])
                  : first_member(c, d);
  if (first == 0 || first == d) return;
  // A chain never holds more declarations than the table.
  u32 budget = c.decls.count();
  // Stops at `d`, so only earlier overloads are compared and a clashing pair is reported once, on
  // the later one. In a chain of a, b and c, checking c looks at a and b, while checking a returns
  // above.
  for (u32 o = first; o != 0 && o != d && budget-- != 0; o = c.decls.overloads[o]) {
    // same_params reads the type column, so the other overload has to be resolved first.
    resolve_decl(c, o);
    if (c.decls.kind(o) == dk::function && same_params(c, o, d)) {
      c.report_decl_related(d, ec::duplicate,
                            "Another overload of this name takes the same parameters, so no call could choose "
                            "between them.",
                            o, "The other overload.");
      return;
    }
  }
}

void check_main(checker& c, u32 d) {
  if (c.decls.names[d] != word::main || c.decls.modules[d] != 0 || c.decls.owners[d] != 0) return;
  u32 t = c.decls.types[d];
  bool right = false;
  if (c.types.kind_of(t) == ty::function && c.types.first_of(t) == bt::void_type) {
    u32 n = c.types.part_count(t);
    if (n == 0) {
      right = true;
    } else if (n == 1) {
      // The one parameter allowed is a span of spans of bytes. Both sides go through strip before
      // their ids are compared.
      u32 want = span_of(c, span_of(c, bt::uint8));
      if (want != 0) {
        u32 given = strip(c, c.types.part_at(t, 0), 0);
        right = given == strip(c, want, 0);
      }
    }
  }
  // Catches overloading from both ends. Of two functions named `main`, the first has a next
  // overload, and the second is not the one the module finds under the name.
  if (c.decls.overloads[d] != 0 || c.modules.decl_of(0, word::main) != d || !right)
    c.report_decl(d, ec::invalid,
                  "`main` is `def main(): void` or `def main(args: span<strview>): void`, and is not overloaded.");
}

void check_foreign(checker& c, u32 d) {
  u32 node = c.decls.nodes[d];
  if (c.decls.has(d, df::generic) || c.decls.has(d, df::method) || c.decls.overloads[d] != 0) {
    c.report(node, ec::invalid, "A C function is never generic, overloaded, or a method.");
    return;
  }
  u32 t = c.decls.types[d];
  for (u32 i = 0; i < c.types.part_count(t); ++i) {
    u32 p = c.types.part_at(t, i);
    if (!crosses(c, p, true, 0)) report_crossing(c, node, p);
  }
  u32 result = c.types.first_of(t);
  // `void` is let through before crosses is asked. Passing false refuses a reference as a result,
  // although the loop above accepts one as a parameter.
  if (result != bt::void_type && !crosses(c, result, false, 0)) report_crossing(c, node, result);
}

void check_asked(checker& c, u32 d) {
  if (!trait_asks(c, d) || c.decls.has(d, df::accessor)) return;
  u32 node = c.decls.nodes[d];
  bool body = has_body(c, d);
  u32 type_params = c.record(node, ri::function::type_params);
  if (c.run_length(type_params) != 0 && !body)
    c.report(c.run_at(type_params, 0), ec::generic,
             "A trait's generic method gives a default, which each type implementing the trait takes as its own, "
             "since no table holds a generic.");
  // A static method is one without the method flag; without a body it passes.
  if (!c.decls.has(d, df::method) && body)
    c.report(node, ec::invalid,
             "Static methods of a trait have no default, since nothing within the trait names the type implementing "
             "them.");
}

void check_c_type(checker& c, u32 d) {
  if (c.decls.has(d, df::generic)) {
    c.report(c.decls.nodes[d], ec::invalid,
             "A struct or union of an `extern module` is laid out as C's, so it is never generic.");
    return;
  }
  for (u32 f : c.decls.list_view(c.decls.children[d])) {
    if (c.decls.kind(f) != dk::field) continue;
    resolve_decl(c, f);
    u32 t = c.decls.types[f];
    // Depth 1 lets a fixed array through as a field, and false refuses a reference. Each field
    // that fails gets its own note, at its own node.
    if (!crosses(c, t, false, 1)) report_crossing(c, c.decls.nodes[f], t);
  }
}

bool lifetimes_wanted(const checker& c, u32 d) {
  if (c.decls.has(d, df::generic) || c.decls.has(d, df::allows) || c.decls.has(d, df::accessor)) return false;
  u32 node = c.decls.nodes[d];
  // The node's kind is read from the syntax of the declaration's own file, so the answer does not
  // depend on which file is current.
  if (node == 0 || c.units[c.decls.files[d]].syn->node_kinds[node] != nk::function) return false;
  return c.at.instance == 0;
}

}  // namespace analyzer
