// The contents of declarations: function bodies with their parameters, the
// values of variables and fields, the traits a struct or union names, and
// whether a type holds itself.
#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Checks what a resolved declaration contains. check_function_body binds the parameters in order,
// then checks the body against the result type it put in `c.at`. check_value enters and leaves the
// declaration itself, so its initializer is checked in the declaration's own frame.
// check_implements and check_contains work from types alone: one asks whether each named trait is
// satisfied, the other searches fields held by value through holds.
u32 part_or_none(const checker& c, u32 t, u32 i) { return i < c.types.part_count(t) ? c.types.part_at(t, i) : 0; }

void leave(checker& c, const frame& saved) {
  // Unbinding comes first because it needs the mark of the frame being left, which the next line
  // overwrites.
  if (scope_mark(c) > c.at.marks) unbind_to(c, c.at.marks);
  c.at = saved;
}

}  // namespace

void check_function_body(checker& c, u32 d, u32 t) {
  u32 node = c.decls.nodes[d];
  bool accessor = c.decls.has(d, df::accessor);
  u32 body = accessor ? c.record(node, ri::accessor::body) : c.record(node, ri::function::body);
  u32 params = accessor ? c.left_of(node) : c.record(node, ri::function::params);
  u32 count = c.run_length(params);
  if (body == 0) {
    bool in_trait = enclosing_trait(c, d) != 0;
    if (!c.decls.has(d, df::intrinsic) && !c.decls.has(d, df::foreign) && !in_trait)
      c.report(node, ec::invalid,
               "A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a function with no "
               "body is C's only in an `extern module`.");
    if (!accessor && in_trait) {
      for (u32 i = 0; i < count; ++i) {
        u32 p = c.run_at(params, i);
        if (p == 0) continue;
        u32 type = part_or_none(c, t, i);
        // The default is checked before its own parameter is declared, so it can use the
        // parameters to its left but not itself.
        if (u32 value = c.record(p, ri::param::init)) check_expr(c, value, type);
        declare_local(c, p, c.param_name(p), type);
      }
    }
    return;
  }
  c.at.result = c.types.first_of(t);
  u32 parts = c.types.part_count(t);
  bool variadic = c.types.second_of(t) != 0;
  size_t proved = c.proved_params.size();
  // Skipped for an instance, so only the declared form of a function takes on these outer facts.
  if (c.at.instance == 0) prove_outer(c, d);
  u32 declared = c.decls.types[d];
  u32 n = c.types.part_count(declared);
  bool pack_param = c.decls.has(d, df::variadic) && n >= 1 && c.types.is_open_pack(c.types.part_at(declared, n - 1));
  for (u32 i = 0; i < count; ++i) {
    u32 p = c.run_at(params, i);
    if (p == 0) continue;
    u32 type = part_or_none(c, t, i);
    // The last declared parameter takes all the remaining types of `t`. With two declared
    // parameters and an instance type of four parts, `i` is 1 and the pack gets parts 1, 2 and 3;
    // with one part, the pack is empty. A part that is still an open pack is used as it is.
    if (pack_param && i + 1 == n) {
      std::vector<u32> rest;
      for (u32 j = i; j < parts; ++j) rest.push_back(c.types.part_at(t, j));
      if (i < parts && c.types.is_open_pack(c.types.part_at(t, i)))
        type = c.types.part_at(t, i);
      else
        type = c.types.intern(ty::pack, 0, variadic && !rest.empty() ? 1 : 0, rest);
    } else if (variadic && i + 1 == parts) {
      // Inside the body, the last parameter of a variadic function is a span of its written type,
      // unless it is a pack already.
      if (c.types.kind_of(type) != ty::pack) type = span_of(c, type);
    }
    if (!accessor)
      if (u32 value = c.record(p, ri::param::init)) check_expr(c, value, type);
    declare_local(c, p, c.param_name(p), type);
    c.set_flag(p, rf::mutable_);
  }
  c.at.body = body;
  // A statement whose flow is not worked out yet answers that control goes
  // on; then whether the function can end without a value is not known.
  u32 unsure = c.flows_unsure;
  flow f = check_block(c, body);
  // Drops the facts gathered for this function. One mark, taken from `proved_params`, cuts both
  // lists, so the two must grow in step. The minimum keeps resize from adding blank entries when a
  // list is already shorter.
  c.proved_params.resize(std::min(proved, c.proved_params.size()));
  c.proved_bounds.resize(std::min(proved, c.proved_bounds.size()));
  // A result type of 0 did not resolve and gets no further note here.
  if (f == flow::goes_on && c.flows_unsure == unsure && c.at.result != bt::void_type && c.at.result != 0)
    c.report(node, ec::control, "The function can end without returning a value.");
}

void check_value(checker& c, u32 d) {
  resolve_decl(c, d);
  // A field written without a value has nothing more to check.
  if (c.decls.kind(d) == dk::field && c.record_in(d, ri::variable::init) == 0 && frame_leaves_nothing(c, d)) return;
  frame saved = c.at;
  enter_decl(c, d);
  u32 node = c.decls.nodes[d];
  u32 value = c.record(node, ri::variable::init);
  u32 type = c.decls.types[d];
  // Only a variable needs a zero value when none is written; a field without one passes through
  // with no note.
  if (value != 0) {
    if (!c.has_flag(value, rf::checked)) check_expr(c, value, type);
  } else if (c.decls.kind(d) == dk::variable && !trait_asks(c, d) && !has_zero(c, type, 0)) {
    // What a trait asks for is given its value by each type implementing it.
    std::string text = "`";
    describe_into(c, type, text, 0);
    text += "` has no zero value, so the variable is given a value where it is declared.";
    c.report_text(node, ec::zero_value, text);
  }
  leave(c, saved);
}

void check_implements(checker& c, u32 d) {
  u32 list = composed_of(c, d);
  u32 type = c.decls.types[d];
  if (type == 0) return;
  for (u32 r : c.decls.list_of(list)) {
    if (satisfies(c, type, r)) continue;
    std::string text = "`";
    text += c.decl_text(d);
    text += "` names `";
    describe_into(c, r, text, 0);
    text += "` but does not implement all of it";
    u32 trait = c.types.kind_of(r) == ty::named ? c.types.first_of(r) : 0;
    // Names only the first required member that is not met. If `r` is not a named type, list 0 is
    // walked, which is empty, and the note ends without a member.
    for (u32 m : c.decls.list_of(trait == 0 ? 0 : c.decls.children[trait])) {
      if (c.decls.has(m, df::optional) || meets(c, type, r, m)) continue;
      text += ": it has no `";
      text += c.decl_text(m);
      text += "` of the signature the trait asks for";
      if (c.decls.kind(m) == dk::function && gives_defaults(c, m)) text += ", with a default for each parameter the trait gives one";
      break;
    }
    text += ".";
    c.report_decl(d, ec::bound, text);
  }
}

bool holds(checker& c, u32 t, u32 d, std::vector<u32>& seen, u32 depth) {
  if (depth > 32 || t == 0) return false;
  t = unalias(c, t);
  if (t == 0) return false;
  if (c.types.kind_of(t) == ty::fixed) return holds(c, c.types.first_of(t), d, seen, depth + 1);
  if (c.types.kind_of(t) != ty::named) return false;
  u32 e = c.types.first_of(t);
  if (c.decls.kind(e) != dk::struct_type && c.decls.kind(e) != dk::union_type) return false;
  // Must come before the `seen` test, since the starting type is put in `seen` at depth 0 and
  // would otherwise be answered false when met again. If A holds B and B holds an array of A, the
  // walk meets B at depth 1, the array at 2 and A at 3, and answers true.
  if (e == d && depth != 0) return true;
  // Types are compared here, not declarations, so each instance of a generic is searched.
  // Instances that keep growing never repeat, and the depth limit ends those.
  if (std::find(seen.begin(), seen.end(), t) != seen.end()) return false;
  seen.push_back(t);
  for (u32 f : field_types(c, t))
    if (holds(c, f, d, seen, depth + 1)) return true;
  return false;
}

void check_contains(checker& c, u32 d) {
  std::vector<u32> seen;
  if (!holds(c, c.decls.types[d], d, seen, 0)) return;
  std::string text = "`";
  text += c.decl_text(d);
  text += "` holds itself, which only a pointer or a reference to it can.";
  c.report_decl(d, ec::recursive, text);
}

}  // namespace analyzer
