// `match` statements and values: patterns against the subject (fields of a
// union, members of an enum, values compared with `==`), the names union
// arms bind, the arms' blocks or values, and whether every case is handled.
#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/statements/statements_local.h"

namespace analyzer {

namespace {

// What the arms of one `match` are checked against.
struct subject_of {
  u32 node = 0;
  u32 type = 0;     // the subject's type, 0 when it has none
  u32 read = 0;     // the type it is read as, aliases chased
  u32 decl = 0;     // the union or enum declaration, else 0
  u8 kind = dk::none;
};

subject_of read_subject(checker& c, u32 node) {
  subject_of s;
  s.node = node;
  s.type = node == 0 ? 0 : infer_expr(c, node);
  if (s.type == 0) return s;
  s.read = unalias(c, read_type(c, s.type));
  u8 k = s.read == 0 ? u8(dk::none) : named_kind(c, s.read);
  if (k == dk::union_type || k == dk::enum_type) {
    s.kind = k;
    s.decl = c.types.first_of(s.read);
  }
  return s;
}

void enum_pattern(checker& c, const subject_of& s, u32 p, std::vector<u32>& handled) {
  if (c.kind_of(p) == nk::name) {
    u32 m = c.decls.member(s.decl, c.name_of(p));
    if (m != 0 && c.decls.kind(m) == dk::enum_member) {
      resolve_decl(c, m);
      handled.push_back(enum_canonical(c, s.decl, m));
      c.set_ref(p, m);
      c.set_type(p, s.read);
      c.set_flag(p, rf::checked);
      give_known(c, p, c.decl_value(m));
      return;
    }
  }
  check_expr(c, p, s.read);
  u32 r = c.ref_at(p);
  if (r != 0 && (r & ref_marks) == 0 && r < c.decls.count() && c.decls.kind(r) == dk::enum_member &&
      c.decls.owners[r] == s.decl)
    handled.push_back(enum_canonical(c, s.decl, r));
}

void union_pattern(checker& c, const subject_of& s, u32 p, std::vector<u32>& handled) {
  u32 name = c.kind_of(p) == nk::call ? c.left_of(p) : p;
  u32 f = name != 0 && c.kind_of(name) == nk::name ? c.decls.member(s.decl, c.name_of(name)) : 0;
  if (f == 0 || c.decls.kind(f) != dk::field) {
    c.report(p, ec::arms, "An arm on a union names one of its fields.");
    return;
  }
  handled.push_back(f);
  c.set_ref(p, f);
  if (name != p) c.set_ref(name, f);
  check_reaches(c, p, s.read, f);
  if (c.kind_of(p) != nk::call || c.run_length(c.right_of(p)) != 1) return;
  u32 binding = c.run_at(c.right_of(p), 0);
  resolve_decl(c, f);
  declare_binding(c, binding, instantiated(c, c.decls.types[f], s.decl, s.read), s.node);
  u32 bound_node = c.kind_of(binding) == nk::reference ? c.left_of(binding) : binding;
  if (bound_node != 0 && c.kind_of(bound_node) == nk::name) bind(c, c.name_of(bound_node), bound_node | ref_local);
}

// The cases the subject has: a union's fields, or an enum's members that do
// not repeat an earlier member's value.
u32 case_count(checker& c, const subject_of& s) {
  u32 n = 0;
  for (u32 d : c.decls.list_view(c.decls.children[s.decl])) {
    if (s.kind == dk::union_type && c.decls.kind(d) == dk::field) ++n;
    if (s.kind == dk::enum_type && c.decls.kind(d) == dk::enum_member) {
      resolve_decl(c, d);
      if (enum_canonical(c, s.decl, d) == d) ++n;
    }
  }
  return n;
}

// Joins an arm's value type into the type the arms share.
void join_value(checker& c, u32 value, u32 t, matched& m, bool& clashed) {
  if (t == 0) return;
  if (m.shared == 0) {
    m.shared = t;
    return;
  }
  u32 joined = common(c, m.shared, t);
  if (joined == 0) {
    report_operands(c, value, m.shared, t, "are the values of arms of one match, which share no type");
    clashed = true;
  }
  m.shared = joined;
}

bool is_match_const(const checker& c, u32 node) { return c.token_kind(node) == tk::kw_const; }

}  // namespace

u32 enum_canonical(checker& c, u32 enum_decl, u32 member) {
  u32 own = c.decl_value(member);
  if (own == 0 || own >= c.consts.knowns.size()) return member;
  constant v = c.consts.knowns[own].value;
  for (u32 d : c.decls.list_view(c.decls.children[enum_decl])) {
    if (c.decls.kind(d) != dk::enum_member) continue;
    u32 id = c.decl_value(d);
    if (id != 0 && id < c.consts.knowns.size() && compare_constants(c.consts.knowns[id].value, v) == 0) return d;
  }
  return member;
}

bool gives_binding(checker& c, u32 arm) {
  u32 value = c.right_of(arm), patterns = c.left_of(arm);
  if (value == 0 || c.kind_of(value) != nk::name || c.run_length(patterns) != 1) return false;
  u32 ref = c.ref_at(value);
  if ((ref & ref_local) == 0) return false;
  u32 p = c.run_at(patterns, 0);
  if (c.kind_of(p) != nk::call || c.run_length(c.right_of(p)) != 1) return false;
  u32 binding = c.run_at(c.right_of(p), 0);
  u32 named = c.kind_of(binding) == nk::reference ? c.left_of(binding) : binding;
  return (ref & ref_low) == named;
}

void check_match(checker& c, u32 node, bool value, u32 expected, matched& m) {
  subject_of s = read_subject(c, c.left_of(node));
  if (s.kind == dk::union_type && c.decls.has(s.decl, df::foreign))
    c.report(s.node, ec::invalid,
             "A C union holds nothing saying which field it holds, so `is` and `match` can't ask: read the field it "
             "was written through.");
  std::vector<u32> handled;
  bool otherwise = false;
  // Once two arms' values share no type, the arms are not converted to
  // what the later ones share, which would note the same clash again.
  bool clashed = false;
  std::span<const u32> arms = c.run_view(c.right_of(node));
  for (u32 arm : arms) {
    u32 mark = scope_mark(c);
    lifetime_scope_guard scope(c, arm);
    u32 patterns = c.left_of(arm), body = c.right_of(arm);
    if (patterns == 0) otherwise = true;
    if (s.type != 0) {
      for (u32 p : c.run_view(patterns)) {
        if (s.kind == dk::enum_type) {
          enum_pattern(c, s, p, handled);
        } else if (s.kind == dk::union_type) {
          union_pattern(c, s, p, handled);
        } else {
          check_expr(c, p, read_type(c, s.type));
          check_compared(c, p, tk::equals, s.type);
        }
      }
    }
    if (!value) {
      if (check_block(c, body) == flow::goes_on) m.all_leave = false;
    } else if (expected != 0) {
      check_expr(c, body, expected);
      if (!gives_binding(c, arm)) check_owned(c, body, expected);
    } else {
      join_value(c, body, infer_expr(c, body), m, clashed);
    }
    unbind_to(c, mark);
  }
  if (value && expected == 0 && m.shared != 0) m.shared = settle(c, m.shared);
  if (value && expected == 0 && m.shared != 0 && !clashed) {
    for (u32 arm : arms) {
      u32 body = c.right_of(arm);
      if (body == 0 || c.type_at(body) == 0) continue;
      convert(c, body, m.shared);
      if (!gives_binding(c, arm)) check_owned(c, body, m.shared);
    }
  }
  if (s.type == 0 || otherwise) {
    m.every = true;
  } else if (s.kind != dk::none) {
    std::sort(handled.begin(), handled.end());
    u32 distinct = static_cast<u32>(std::unique(handled.begin(), handled.end()) - handled.begin());
    m.every = case_count(c, s) <= distinct;
  } else {
    m.every = false;
  }
  if (!value && !m.every && s.kind != dk::none)
    c.report(node, ec::arms, "The match does not handle every case; handle each, or end with `else`.");
}

u32 match_value(checker& c, u32 node, u32 expected) {
  if (is_match_const(c, node)) {
    u32 type = 0;
    check_match_const(c, node, true, expected, type);
    return type;
  }
  matched m;
  u64 errors = c.outcome.errors;
  u32 skipped = c.outcome.skipped;
  check_match(c, node, true, expected, m);
  if (!m.every) c.report(node, ec::arms, "A match used as a value handles every case, or ends with `else`.");
  if (expected != 0) return expected;
  // A value without a type and without a note would pass the check and
  // leave the lowering nothing to make: a match of no arms over an enum of
  // no members.
  if (m.shared == 0 && c.outcome.errors == errors && c.outcome.skipped == skipped)
    c.report(node, ec::arms, "No arm of the match gives a value, so the match has no type.");
  return m.shared;
}

flow check_match_stmt(checker& c, u32 node) {
  if (is_match_const(c, node)) {
    u32 type = 0;
    return check_match_const(c, node, false, 0, type);
  }
  matched m;
  check_match(c, node, false, 0, m);
  return m.every && m.all_leave ? flow::leaves : flow::goes_on;
}

}  // namespace analyzer
