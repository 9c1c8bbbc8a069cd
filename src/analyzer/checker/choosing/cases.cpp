// The cases code under a choice on type parameters is checked in: made from
// an `if const` condition or from the arms of a `match const`, each checked
// once with its facts in force, and the notes of all cases joined so that a
// problem found in every case reads as it would outside any.
#include <string>

#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

// Most cases one condition gives; past it the condition gives one case.
constexpr u32 case_limit = 8;
// Deeper conditions than this give one case, so that no chain of `&&`
// runs the native stack out.
constexpr u32 condition_depth = 64;

// Pairs each case of `l` with each case of `r`, since both sides must hold at once. Two cases
// against three give six; three against three would give nine, past the limit, so the result falls
// back to one case without facts. A side that is itself `cases::one()` leaves the other side's
// cases as they were.
cases all_of(const cases& l, const cases& r) {
  if (u64(l.count()) * r.count() > case_limit) return cases::one();
  cases out;
  for (u32 i = 0; i < l.count(); ++i)
    for (u32 j = 0; j < r.count(); ++j) out.add_joined(l, i, r, j);
  return out;
}

// Either side is enough, so the cases of `l` and then those of `r` stand side by side. They may
// overlap: a case from `r` doesn't record that `l` failed.
cases any_of(const cases& l, const cases& r) {
  if (l.count() + r.count() > case_limit) return cases::one();
  cases out;
  for (u32 i = 0; i < l.count(); ++i) out.add_case(l, i);
  for (u32 j = 0; j < r.count(); ++j) out.add_case(r, j);
  return out;
}

cases test_cases(checker& c, u32 node, bool want) {
  if (c.node_has(node, nf::computed)) return cases::one();
  u32 left = c.left_of(node);
  ++c.outcome.quiet;
  u32 t = tested_type(c, left);
  --c.outcome.quiet;
  // When the left side gives no tested type, the type written at that node is read instead. A
  // subject that still isn't a type parameter after unaliasing yields no facts.
  if (t == 0 && left != 0 && c.type_at(left) != 0) t = read_type(c, c.type_at(left));
  u32 u = t == 0 ? 0 : unalias(c, t);
  if (u == 0 || c.types.kind_of(u) != ty::param) return cases::one();
  ++c.outcome.quiet;
  u32 pattern = const_pattern(c, c.record(node, ri::is_test::type));
  --c.outcome.quiet;
  if (pattern == 0) return cases::one();
  cases out;
  // The fact holds when exactly one of "negated" and "wanted" is true. A plain test that is wanted
  // gives true, a negated test that is wanted gives false, and a negated test in the branch where
  // the condition fails gives true again.
  out.facts.push_back({c.types.first_of(u), pattern, c.node_has(node, nf::negated) != want});
  out.ends.push_back(1);
  return out;
}

cases condition_cases(checker& c, u32 node, bool want, u32 depth) {
  if (node == 0 || depth > condition_depth) return cases::one();
  switch (c.kind_of(node)) {
    case nk::is_test: return test_cases(c, node, want);
    case nk::binary: {
      tk op = c.token_kind(node);
      if (op != tk::logand && op != tk::logor) return cases::one();
      cases l = condition_cases(c, c.left_of(node), want, depth + 1);
      cases r = condition_cases(c, c.right_of(node), want, depth + 1);
      // Without this, an `||` between two ordinary conditions would give two empty cases, and the
      // block would be checked twice for nothing.
      if (l.facts.empty() && r.facts.empty()) return cases::one();
      // De Morgan's rule: a wanted `&&` and an unwanted `||` need both sides, the other two need
      // just one. For `!(A && B)` the negation flips `want` to false, each side is read as
      // failing, and the result is two cases, not A and not B.
      bool all = (op == tk::logand) == want;
      return all ? all_of(l, r) : any_of(l, r);
    }
    case nk::unary:
      if (c.token_kind(node) == tk::negate) return condition_cases(c, c.left_of(node), !want, depth + 1);
      return cases::one();
    default: return cases::one();
  }
}

// The lowest node of the subtree, which with the root bounds its ids.
u32 lowest_node(checker& c, u32 root) {
  u32 low = root;
  node_walk w = node_walk::new_(root);
  while (w.more()) {
    u32 n = w.next();
    if (n < low) low = n;
    w.enter(c.syn(), n);
  }
  return low;
}

}  // namespace

// `a` and `b` must not be this object: their spans point into their own `facts`, which a push here
// could reallocate.
void cases::add_joined(const cases& a, u32 k, const cases& b, u32 j) {
  for (const fact& f : a.of(k)) facts.push_back(f);
  for (const fact& f : b.of(j)) facts.push_back(f);
  ends.push_back(facts.size());
}

void cases::add_case(const cases& a, u32 k) {
  for (const fact& f : a.of(k)) facts.push_back(f);
  ends.push_back(facts.size());
}

cases cases_of(checker& c, u32 node, bool want) { return condition_cases(c, node, want, 0); }

cases arm_cases(checker& c, u32 param, std::span<const u32> patterns, u32 before, u32 count) {
  (void)c;
  if (param == 0) return cases::one();
  cases out;
  // With patterns A, B, C, `before` 1 and `count` 2, the cases are "not A, is B" and "not A, is
  // C". A `count` of 0 still runs once and gives a case of denials alone. Patterns that are 0 add
  // no fact.
  for (u32 k = 0; k < std::max(count, 1u); ++k) {
    for (u32 j = 0; j < before && j < patterns.size(); ++j)
      if (patterns[j] != 0) out.facts.push_back({param, patterns[j], false});
    if (count != 0 && before + k < patterns.size() && patterns[before + k] != 0)
      out.facts.push_back({param, patterns[before + k], true});
    out.ends.push_back(out.facts.size());
  }
  if (out.facts.empty()) return cases::one();
  return out;
}

// `proved_params` and `proved_bounds` are parallel, so each push to one needs a push to the other.
// The marks occupy the top two bits of the parameter entry. A fact that holds for a trait adds two
// entries, the plain bound and the `proved_is` one; a concrete type adds only the latter and may
// also bind the parameter's name.
bool apply_case(checker& c, const cases& cs, u32 k, bool bind_names) {
  bool named = false;
  for (const fact& f : cs.of(k)) {
    if (!f.holds) {
      c.proved_params.push_back(f.param | proved_not);
      c.proved_bounds.push_back(f.pattern);
      continue;
    }
    u32 b = pattern_bound(c, f.pattern);
    if (b != 0) {
      c.proved_params.push_back(f.param);
      c.proved_bounds.push_back(b);
    }
    c.proved_params.push_back(f.param | proved_is);
    c.proved_bounds.push_back(f.pattern);
    if (b == 0 && bind_names) {
      u32 name = c.decls.names[f.param];
      if (name != fixed::underscore) bind(c, name, f.pattern | binds_type);
      named = true;
    }
  }
  return named;
}

// Only facts that hold are worded, so a case made of denials leaves the text empty. Two that hold
// read "(Where `T` is `i32`, and `U` is `bool`.)".
void case_words(checker& c, const cases& cs, u32 k) {
  std::string& text = c.outcome.case_text;
  text.clear();
  for (const fact& f : cs.of(k)) {
    if (!f.holds) continue;
    text += text.empty() ? "(Where `" : ", and `";
    text += c.decl_text(f.param);
    text += "` is `";
    describe_into(c, f.pattern, text, 0);
    text += "`";
  }
  if (!text.empty()) text += ".)";
}

case_pass begin_case(checker& c, const cases& cs, u32 k, u32 block) {
  case_pass pass;
  pass.proved = c.proved_params.size();
  pass.mark = scope_mark(c);
  pass.text = c.outcome.case_text;
  // The first case uses the table already in place. Later ones get a child table spanning the
  // block's ids, so that a block with root 120 and lowest node 100 takes 21 entries. The budget is
  // spent before anything is changed, which lets `end_case` return at once for a skipped pass.
  if (k > 0 && block != 0) {
    u32 low = lowest_node(c, block);
    if (!spend_copy(c, block, block - low + 1,
                    "Compile-time choices within one declaration check at most 65536 copies of code, and 16777216 "
                    "nodes of them, in all.")) {
      pass.skipped = true;
      return pass;
    }
    pass.outer = c.at.table;
    c.use_table(c.add_child_table(low, block - low + 1));
  }
  ++c.outcome.case_serial;
  pass.named = apply_case(c, cs, k, true);
  if (pass.named) ++c.outcome.quiet;
  if (cs.count() > 1) case_words(c, cs, k);
  return pass;
}

// Undoes `begin_case`, so passes must end in the reverse order of their start. Both proved lists
// are cut to the one saved size, which relies on their having equal length.
void end_case(checker& c, const case_pass& pass) {
  if (pass.skipped) return;
  if (pass.named) --c.outcome.quiet;
  c.outcome.case_text = pass.text;
  unbind_to(c, pass.mark);
  c.proved_params.resize(pass.proved);
  c.proved_bounds.resize(pass.proved);
  if (pass.outer != checker::none_table) c.use_table(pass.outer);
}

void end_repeat(checker& c) {
  if (--c.outcome.repeating != 0) return;
  // The list is moved out and cleared before any note is given to the sink, so the loop doesn't
  // depend on the shared list.
  std::vector<held_note> held = std::move(c.outcome.held_notes);
  c.outcome.held_notes.clear();
  for (held_note& h : held) {
    if (h.passes == 1 && !h.text.empty()) {
      h.made.detail += ' ';
      h.made.detail += h.text;
    }
    c.sink.give(std::move(h.made));
  }
}

bool check_cases(checker& c, u32 block, const cases& cs) {
  u32 n = cs.count();
  // A single case needs no joining, so `repeating` stays untouched; the matching `end_repeat` is
  // under the same condition.
  if (n > 1) ++c.outcome.repeating;
  bool left = true;
  for (u32 k = 0; k < n; ++k) {
    case_pass pass = begin_case(c, cs, k, block);
    if (!pass.skipped && check_block(c, block) == flow::goes_on) left = false;
    end_case(c, pass);
  }
  if (n > 1) end_repeat(c);
  return left;
}

u32 param_named(checker& c, u32 name) {
  u32 b = bound(c, name);
  if ((b & ref_local) != 0 || (b & binds_type) == 0) return 0;
  u32 t = b & ref_low;
  if (t == 0 || c.types.kind_of(t) != ty::param) return 0;
  return c.types.first_of(t);
}

// A pattern with no bound, such as a concrete type, changes nothing. The entry added is not
// removed here; it lasts until the proved lists are cut back, as `end_case` does.
void give_kind(checker& c, u32 node, u32 pattern) {
  if (pattern == 0 || node == 0 || c.kind_of(node) != nk::name || c.at.decl == 0) return;
  u32 p = param_named(c, c.name_of(node));
  u32 b = p == 0 ? 0 : pattern_bound(c, pattern);
  if (b == 0) return;
  c.proved_params.push_back(p);
  c.proved_bounds.push_back(b);
}

}  // namespace analyzer
