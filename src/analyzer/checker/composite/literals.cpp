// Struct, union and array literals.
#include <string>
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/composite/composite.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

// Whether some segment of the type name is written with type arguments.
bool written_args(const checker& c, u32 type_name) {
  if (c.left_of(type_name) == 0) return false;
  for (u32 i = 0, n = c.segment_count(type_name); i < n; ++i)
    if (c.run_length(c.left_of(c.segment_node(type_name, i))) != 0) return true;
  return false;
}

// The declaration the type name of a literal names; 0 after a note. A path
// is resolved as a type here, once, into `resolved`.
u32 type_name_decl(checker& c, u32 type_name, u32& resolved) {
  if (type_name == 0) return 0;
  if (c.segment_count(type_name) > 1) {
    resolved = resolve_type(c, type_name);
    return resolved == 0 ? 0 : type_decl(c, resolved);
  }
  u32 name = c.segment_name(type_name, 0);
  if (u32 b = bound(c, name); b != 0 && (b & binds_type) != 0) {
    c.set_ref(type_name, b);
    return type_decl(c, b & ref_low);
  }
  found f = lookup_named(c, name, 0);
  if (f.decl == 0 || !is_type_decl(c, f.decl)) {
    std::string text = "No struct or union `";
    text += c.nms->text(name);
    text += "` is declared where it is written.";
    c.report_text(type_name, ec::undefined, text);
    return 0;
  }
  c.set_ref(type_name, f.decl);
  return f.decl;
}

// The field's type in the literal's type, resolved.
u32 field_type_in(checker& c, u32 field, u32 decl, u32 type) {
  resolve_decl(c, field);
  u32 t = c.decls.types[field];
  return c.decls.owners[field] == decl ? instantiated(c, t, decl, type) : t;
}

u32 union_literal(checker& c, u32 node, u32 decl, u32 type, u32 run) {
  u32 n = c.run_length(run);
  if (n == 0) return type;
  if (n > 1) {
    c.report(node, ec::arguments, "A union literal names the one field it holds, as `res{ error = 5 }`.");
    check_inits(c, run);
    return type;
  }
  u32 init = c.run_at(run, 0);
  u32 f = c.node_has(init, nf::named) ? init_field(c, decl, init, 0) : 0;
  if (f == 0) {
    c.report(init, ec::member, "A union literal names the field it holds, as `res{ error = 5 }`.");
    infer_expr(c, c.left_of(init));
    return type;
  }
  check_reaches(c, init, type, f);
  check_expr(c, c.left_of(init), field_type_in(c, f, decl, type));
  c.set_ref(init, f);
  return type;
}

// The generic struct or union of a literal written without type arguments,
// its arguments taken from the values of its fields; 0 after a note.
u32 infer_struct(checker& c, u32 type_name, u32 d, u32 run) {
  inferred s = begin_inference(c, d, 0, {});
  u32 position = 0;
  for (u32 init : c.run_view(run)) {
    u32 i = position++;
    if (init == 0) continue;
    u32 f = init_field(c, d, init, i);
    u32 value = c.left_of(init);
    if (f == 0 || value == 0) continue;
    // These wait for the type their field gives them.
    nk k = c.kind_of(value);
    if (k == nk::array || k == nk::lambda || k == nk::range) continue;
    resolve_decl(c, f);
    unify(c, c.decls.types[f], infer_expr(c, value), s, 0);
  }
  if (u32 p = unbound(s)) {
    std::string text = "Nothing gives the type of `";
    text += c.decl_text(p);
    text += "`, so give the type arguments, as `";
    text += c.decl_text(d);
    text += "::<...>{...}`.";
    c.report_text(type_name, ec::generic, text);
    return 0;
  }
  return named_of(c, d, bound_args(s), type_name, true);
}

void report_count(checker& c, u32 node, u32 length, u32 written) {
  std::string text = "The array holds ";
  text += std::to_string(length);
  text += " elements, but ";
  text += std::to_string(written);
  text += " are written.";
  c.report_text(node, ec::mismatch, text);
}

}  // namespace

void check_inits(checker& c, u32 run) {
  for (u32 init : c.run_view(run))
    if (init != 0) infer_expr(c, c.left_of(init));
}

u32 init_field(checker& c, u32 decl, u32 init, u32 position) {
  if (c.node_has(init, nf::named)) {
    u32 f = find_member_of(c, c.decls.types[decl], c.name_of(init), false).decl;
    return f != 0 && c.decls.kind(f) == dk::field ? f : 0;
  }
  u32 i = 0;
  for (u32 f : c.decls.list_view(c.decls.children[decl])) {
    if (c.decls.kind(f) != dk::field) continue;
    if (i++ == position) return f;
  }
  return 0;
}

void construct_struct(checker& c, u32 node, u32 type, u32 run) {
  u32 u = unalias(c, type);
  if (u == 0 || c.types.kind_of(u) != ty::named) return;
  u32 d = c.types.first_of(u);
  std::vector<u32> given;
  u32 position = 0;
  for (u32 init : c.run_view(run)) {
    u32 i = position++;
    if (init == 0) continue;
    u32 value = c.left_of(init);
    u32 f = init_field(c, d, init, i);
    if (f == 0) {
      if (c.node_has(init, nf::named))
        report_no_member(c, init, type, c.name_of(init));
      else
        c.report(init, ec::arguments, "The literal gives more values than the struct has fields.");
      infer_expr(c, value);
      continue;
    }
    bool again = false;
    for (u32 g : given) again = again || g == f;
    if (again) c.report(init, ec::duplicate, "The field is given a value twice.");
    given.push_back(f);
    check_reaches(c, init, type, f);
    u32 ft = field_type_in(c, f, d, u);
    check_expr(c, value, ft);
    check_owned(c, value, ft);
    c.set_ref(init, f);
  }
  // Copied: resolving a field may add lists, which moves the store.
  for (u32 f : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(f) != dk::field || c.record_in(f, ri::field::init) != 0) continue;
    bool written = false;
    for (u32 g : given) written = written || g == f;
    if (written || has_zero(c, field_type_in(c, f, d, u), 0)) continue;
    std::string text = "`";
    text += c.decl_text(f);
    text += "` has no zero value, so the literal gives it a value.";
    c.report_text(node, ec::zero_value, text);
  }
}

u32 construct(checker& c, u32 node, u32 expected) {
  u32 type_name = c.left_of(node), run = c.right_of(node);
  u32 t = 0;
  u32 d = type_name_decl(c, type_name, t);
  if (d == 0) {
    check_inits(c, run);
    return 0;
  }
  u32 e = expected == 0 ? 0 : unalias(c, expected);
  bool one_name = c.segment_count(type_name) == 1;
  if (c.decls.has(d, df::generic) && one_name && !written_args(c, type_name) &&
      (bound(c, c.segment_name(type_name, 0)) != 0 || own_param_count(c, d) != 0)) {
    if (e != 0 && c.types.kind_of(e) == ty::named && c.types.first_of(e) == d) {
      t = e;
    } else {
      t = infer_struct(c, type_name, d, run);
      if (t == 0) {
        check_inits(c, run);
        return 0;
      }
    }
  } else if (one_name) {
    t = resolve_type(c, type_name);
  }
  if (t == 0) {
    check_inits(c, run);
    return 0;
  }
  u32 u = unalias(c, t);
  if (u == bt::void_type) {
    if (c.run_length(run) != 0) {
      c.report(c.run_at(run, 0), ec::invalid, "`void` holds nothing, so `void {}` is given no fields.");
      check_inits(c, run);
    }
    return t;
  }
  u8 k = named_kind(c, u);
  if (k == dk::struct_type) {
    construct_struct(c, node, t, run);
    return t;
  }
  if (k == dk::union_type) return union_literal(c, node, c.types.first_of(u), u, run);
  c.report(type_name, ec::not_type, "Only a struct or a union is made with `{}`.");
  check_inits(c, run);
  return 0;
}

u32 array(checker& c, u32 node, u32 expected) {
  std::span<const u32> elements = c.run_view(c.left_of(node));
  u32 n = static_cast<u32>(elements.size());
  u32 e = expected == 0 ? 0 : unalias(c, expected);
  if (e != 0 && c.types.kind_of(e) == ty::fixed) {
    for (u32 x : elements) check_expr(c, x, c.types.first_of(e));
    if (c.types.part_count(e) == 0 && n != c.types.second_of(e)) report_count(c, node, c.types.second_of(e), n);
    return expected;
  }
  if (e != 0 && is_std(c, e, word::span) && c.types.part_count(e) >= 1) {
    for (u32 x : elements) check_expr(c, x, c.types.part_at(e, 0));
    return expected;
  }
  if (n == 0) {
    c.report(node, ec::mismatch, "An empty array takes its type from where it is written, and nothing gives it here.");
    return 0;
  }
  u32 shared = 0;
  for (u32 x : elements) {
    u32 t = infer_expr(c, x);
    if (t == 0) continue;
    if (shared == 0) {
      shared = t;
      continue;
    }
    u32 both = t == shared ? shared : common(c, shared, t);
    if (both == 0) report_operands(c, x, shared, t, "are elements of one array, which share no type");
    shared = both;
  }
  if (shared == 0) return 0;
  shared = settle(c, shared);
  if (shared == 0) return 0;
  for (u32 x : elements)
    if (c.type_at(x) != 0) convert(c, x, shared);
  return c.types.fixed(shared, n);
}

}  // namespace analyzer
