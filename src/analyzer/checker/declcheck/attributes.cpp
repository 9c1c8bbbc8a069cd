// Attributes: which struct an attribute names, where its `@usage` lets it be
// written and how often, the target bits of declarations, and which types
// cross to C.
#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/checker/composite/composite.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Checks attributes against the struct each one names and that struct's own `@usage`, and decides
// which types C can take. check_attribute_run resolves each path, checks the field values, then
// tests the places usage_of allows against a target bit its caller looked up. That bit is the
// value of the enum member whose name target_name picks, and 0 means no placement rule applies.
// crosses is separate: it walks a type by value, and report_crossing words the refusal.
std::string_view target_name(const checker& c, u32 d) {
  u32 o = c.decls.owners[d];
  if (o != 0 && c.decls.kind(o) == dk::trait_type && !receiver_declared(c, d)) return "requirements";
  switch (c.decls.kind(d)) {
    case dk::function: return o != 0 ? "methods" : "functions";
    case dk::variable: return c.decls.has(d, df::constant) ? "constants" : "variables";
    case dk::field: return "fields";
    case dk::struct_type: return "structs";
    case dk::union_type: return "unions";
    case dk::enum_type: return "enums";
    case dk::enum_member: return "members";
    case dk::trait_type: return "traits";
    case dk::alias_type: return "aliases";
    case dk::property: return "properties";
    case dk::attribute: return "constants";
    default: return "all";
  }
}

// Leaves a declaration entered after `saved` was taken.
void leave(checker& c, const frame& saved) {
  // The mark read here belongs to the frame being left, so names are unbound before `c.at` is put
  // back.
  if (scope_mark(c) > c.at.marks) unbind_to(c, c.at.marks);
  c.at = saved;
}

}  // namespace

// A missing enum, a missing member, an unknown value and a negative or floating value all answer
// 0. check_attribute_run takes 0 as no restriction, so a failed lookup never causes a placement
// note.
u64 target_named(checker& c, std::string_view member) {
  u32 target = std_decl(c, word::target);
  if (target == 0 || c.decls.kind(target) != dk::enum_type) return 0;
  u32 m = c.decls.member(target, c.nms->intern(member));
  if (m == 0) return 0;
  resolve_decl(c, target);
  u32 id = c.decl_value(m);
  if (id == 0 || id >= c.consts.knowns.size()) return 0;
  const constant& v = c.consts.knowns[id].value;
  return v.negative || v.floating ? 0 : v.word;
}

u64 target_bit(checker& c, u32 d) { return target_named(c, target_name(c, d)); }

// Starts from the defaults and overwrites only what is named and known, so `@usage` giving just
// `many` keeps `on` at 65535. The struct is entered first, so that the values are inferred in its
// frame rather than where the attribute is used.
usage usage_of(checker& c, u32 s) {
  usage u;
  if (std_decl(c, word::usage) == 0) return u;
  u32 on = c.nms->intern("on"), many = c.nms->intern("many");
  frame saved = c.at;
  enter_decl(c, s);
  for (u32 a : c.run_view(attribute_run(c, c.decls.nodes[s]))) {
    if (a == 0 || c.kind_of(a) != nk::attribute) continue;
    u32 path = c.left_of(a);
    u32 n = path == 0 ? 0 : c.segment_count(path);
    if (n == 0 || c.segment_name(path, n - 1) != word::usage) continue;
    for (u32 init : c.run_view(c.right_of(a))) {
      if (init == 0 || c.kind_of(init) != nk::field_init) continue;
      u32 value = c.left_of(init);
      if (value == 0) continue;
      infer_expr(c, value);
      if (!c.is_known(value) || !c.node_has(init, nf::named)) continue;
      constant v = c.value_at(value);
      // A negative `on` becomes 0, which shares no bit with any target, so the attribute is
      // refused wherever the bit is nonzero.
      u64 magnitude = v.negative ? 0 : v.word;
      u32 field = c.name_of(init);
      if (field == on) u.on = magnitude;
      else if (field == many) u.many = magnitude != 0;
    }
  }
  leave(c, saved);
  return u;
}

void check_attribute_run(checker& c, u32 d, u32 run, u64 bit, std::string_view word_text) {
  u32 attribute = std_decl(c, word::attribute);
  std::vector<u32> written;
  for (u32 a : c.run_view(run)) {
    if (a == 0 || c.kind_of(a) != nk::attribute) continue;
    u32 path = c.left_of(a);
    u32 n = path == 0 ? 0 : c.segment_count(path);
    if (n == 0) continue;
    u32 name = c.segment_name(path, n - 1);
    // Asked before the path is resolved, and only when lookup finds nothing, so a program's own
    // struct named `link` is still taken as an attribute.
    if ((name == word::foreign || name == word::link) && n == 1 && lookup_name(c, name, 0, false).decl == 0) {
      c.report(a, ec::invalid,
               "`@foreign` and `@link` are gone: C's functions, structs, and unions are declared in an `extern "
               "module`, and `extern import` names their library.");
      continue;
    }
    u32 t = resolve_type(c, path);
    if (t == 0) continue;
    u32 s = c.types.kind_of(t) == ty::named ? c.types.first_of(t) : 0;
    if (s == 0 || c.decls.kind(s) != dk::struct_type || (attribute != 0 && !names_trait(c, t, attribute))) {
      std::string text = "`";
      describe_into(c, t, text, 0);
      text += "` is not an attribute: an attribute's type is a struct declaring `attribute`.";
      c.report_text(a, ec::invalid, text);
      continue;
    }
    // The field values are checked as a struct literal of the attribute.
    construct_struct(c, a, t, c.right_of(a));
    usage u = usage_of(c, s);
    // With bit 4, an `on` of 6 leaves 4 and passes, while an `on` of 3 leaves 0 and is reported.
    if (bit != 0 && (bit & u.on) == 0) {
      std::string text = "`";
      text += c.decl_text(s);
      text += "` is not written on ";
      text += word_text;
      text += ", as its `@usage` says.";
      c.report_text(a, ec::invalid, text);
    }
    u8 k = c.decls.kind(d);
    if (name == word::inline_ && (k == dk::function || k == dk::property) &&
        (c.decls.has(d, df::intrinsic) || c.decls.has(d, df::foreign)))
      c.report(a, ec::invalid,
               "`@inline` copies a function's body where it is called, and a function C or the compiler gives has "
               "none.");
    // Repeats are compared by struct declaration, not spelling. Of three uses without `many`, the
    // second and third are each reported. The list covers one run, so two parameters may carry the
    // same attribute.
    bool again = std::find(written.begin(), written.end(), s) != written.end();
    if (again && !u.many) {
      std::string text = "`";
      text += c.decl_text(s);
      text += "` is written once on a declaration, unless its `@usage` says `many = true`.";
      c.report_text(a, ec::duplicate, text);
    }
    written.push_back(s);
  }
}

// Unresolved types answer true, so they get no crossing note. So does nesting deeper than 8, which
// ends the walk of a struct that holds itself. Nested calls pass `param` as false, so a reference
// crosses only as a parameter itself, never inside a struct.
bool crosses(checker& c, u32 t, bool param, u32 depth) {
  if (depth > 8 || t == 0) return true;
  t = unalias(c, t);
  if (t == 0) return true;
  switch (c.types.kind_of(t)) {
    case ty::boolean:
    case ty::signed_:
    case ty::unsigned_:
    case ty::floating:
    case ty::pointer: return true;
    case ty::reference: return param;
    // An array is refused at depth 0, as a parameter or result. check_c_type starts at depth 1, so
    // a field that is an array of numbers passes, its element being checked at depth 2.
    case ty::fixed: return depth != 0 && crosses(c, c.types.first_of(t), false, depth + 1);
    case ty::named: {
      u32 d = c.types.first_of(t);
      u8 k = c.decls.kind(d);
      if (k == dk::enum_type) return true;
      u32 cfn = std_decl(c, word::cfn);
      if (cfn != 0 && d == cfn) return true;
      if (k == dk::struct_type || (k == dk::union_type && c.decls.has(d, df::foreign))) {
        for (u32 f : field_types(c, t))
          if (!crosses(c, f, false, depth + 1)) return false;
        return true;
      }
      return false;
    }
    default: return false;
  }
}

void report_crossing(checker& c, u32 node, u32 t) {
  std::string text = "`";
  describe_into(c, t, text, 0);
  text +=
      "` does not cross to C, which lays out only numbers, `bool`, enums, pointers, function pointers, and structs "
      "and C's unions of them.";
  c.report_text(node, ec::invalid, text);
}

}  // namespace analyzer
