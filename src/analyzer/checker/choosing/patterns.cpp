// Type patterns of `match const` and `is`: how a type fits a concrete type,
// a trait or a bare generic, with and without the facts of the cases in
// force; `match const` types made, reduced and proved; the arm a statement
// or value chooses.
#include <string>
#include <vector>

#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/traits/satisfy.h"

namespace analyzer {

namespace {

constexpr u32 reducing_limit = 32;

bool is_trait(checker& c, u32 t) { return t != 0 && named_kind(c, t) == dk::trait_type; }

// The type parameter declaration the type is, aliases chased; 0 when none.
u32 param_of(checker& c, u32 t) {
  u32 u = t == 0 ? 0 : unalias(c, t);
  return u != 0 && c.types.kind_of(u) == ty::param ? c.types.first_of(u) : 0;
}

void report_no_fit(checker& c, u32 file, u32 node, u32 subject) {
  std::string text = "No arm of the `match const` fits `";
  describe_into(c, subject, text, 0);
  text += "`, and it has no `else`.";
  c.report_place(file, node, ec::arms, text);
}

}  // namespace

u32 const_pattern(checker& c, u32 node) {
  if (node == 0) return 0;
  if (u32 g = bare_generic(c, node)) return c.types.named(g, {});
  u32 t = resolve_type(c, node);
  return t == 0 ? 0 : trait_of_alias(c, t);
}

std::vector<u32> arm_patterns(checker& c, u32 match) {
  std::vector<u32> out;
  for (u32 arm : c.run_view(c.right_of(match)))
    for (u32 p : c.run_view(c.left_of(arm))) out.push_back(const_pattern(c, p));
  return out;
}

u32 instance_pattern(checker& c, u32 pattern) {
  if (pattern == 0 || c.types.kind_of(pattern) != ty::named || c.types.part_count(pattern) != 0) return 0;
  u32 d = c.types.first_of(pattern);
  u8 k = c.decls.kind(d);
  if (k != dk::struct_type && k != dk::union_type) return 0;
  return c.decls.list_length(c.decls.params[d]) != 0 ? d : 0;
}

u32 pattern_bound(checker& c, u32 pattern) {
  if (pattern == 0) return 0;
  if (instance_pattern(c, pattern) != 0) {
    u32 g = std_decl(c, word::generic);
    if (g == 0) return 0;
    resolve_decl(c, g);
    return c.decls.types[g];
  }
  return is_trait(c, pattern) ? pattern : 0;
}

int pattern_fits(checker& c, u32 type, u32 pattern) {
  if (type == 0 || pattern == 0) return 0;
  u32 t = c.types.is_untyped(type) ? settle(c, type) : type;
  if (t == 0) return 0;
  bool fits = false;
  if (u32 g = instance_pattern(c, pattern)) {
    u32 u = unalias(c, t);
    fits = u != 0 && c.types.kind_of(u) == ty::named && c.types.part_count(u) != 0 && c.types.first_of(u) == g;
  } else if (is_trait(c, pattern)) {
    fits = satisfies(c, t, pattern);
  } else {
    // An alias names the very type it stands for. Each chase may make
    // types, so the two run in turn.
    fits = t == pattern;
    if (!fits) {
      u32 given = unalias(c, t);
      fits = given == unalias(c, pattern);
    }
  }
  if (fits) return 1;
  if (c.types.is_open(t) || c.types.is_open(pattern)) return -1;
  return 0;
}

int proved_fit(checker& c, u32 type, u32 pattern) {
  if (type == 0) return 0;
  int r = pattern_fits(c, type, pattern);
  if (r != -1) return r;
  u32 p = param_of(c, type);
  if (p == 0) return -1;
  for (size_t i = c.proved_params.size(); i-- > 0;) {
    u32 entry = c.proved_params[i], q = c.proved_bounds[i];
    if (entry == (p | proved_not)) {
      if (q == pattern) return 0;
    } else if (entry == (p | proved_is)) {
      if (q == pattern) return 1;
      if (pattern_bound(c, q) == 0) return pattern_fits(c, q, pattern);
      if (instance_pattern(c, q) != 0 && instance_pattern(c, pattern) != 0) return 0;
    }
  }
  if (pattern_bound(c, pattern) != 0 || c.types.is_open(pattern)) return -1;
  // A closed concrete type that misses a bound the parameter has is ruled
  // out.
  resolve_decl(c, p);
  for (u32 b : c.decls.list_of(c.decls.children[p]))
    if (is_trait(c, b) && !satisfies(c, pattern, b)) return 0;
  for (size_t i = 0; i < c.proved_params.size(); ++i)
    if (c.proved_params[i] == p && !satisfies(c, pattern, c.proved_bounds[i])) return 0;
  return -1;
}

bool choosable(checker& c, u32 type) {
  if (type == 0 || c.types.kind_of(type) != ty::matched) return false;
  auto parts = c.types.parts_view(type);
  if (parts.empty() || c.types.is_open(parts[0])) return false;
  for (size_t i = 1; i < parts.size(); i += 2)
    if (parts[i] != 0 && c.types.is_open(parts[i])) return false;
  return true;
}

u32 reduce_match(checker& c, u32 type) {
  if (c.depths.reducing >= reducing_limit) {
    report_endless(c, type);
    return 0;
  }
  ++c.depths.reducing;
  // Copied: fitting may make types, which can move the store.
  std::vector<u32> parts = c.types.parts_of(type);
  u32 chosen = 0;
  bool found = false;
  for (size_t i = 1; i + 1 < parts.size() && !found; i += 2) {
    if (parts[i] == 0 || pattern_fits(c, parts[0], parts[i]) == 1) {
      chosen = parts[i + 1];
      found = true;
    }
  }
  --c.depths.reducing;
  if (found) return chosen;
  u8& flags = c.types.flags[type];
  if (c.outcome.quiet == 0 && (flags & type_flag::reported) == 0) {
    flags |= type_flag::reported;
    report_no_fit(c, c.types.first_of(type), c.types.second_of(type), parts.empty() ? 0 : parts[0]);
  }
  return 0;
}

u32 proved_choice(checker& c, u32 type) {
  std::vector<u32> parts = c.types.parts_of(type);
  if (parts.empty()) return 0;
  for (size_t i = 1; i + 1 < parts.size(); i += 2) {
    if (parts[i] == 0) return parts[i + 1];
    int d = parts[0] == 0 ? 0 : proved_fit(c, parts[0], parts[i]);
    if (d == -1) return 0;
    if (d == 1) return parts[i + 1];
  }
  return 0;
}

u32 choose_arm(checker& c, u32 node, u32 subject, std::span<const u32> patterns, u32& chosen) {
  chosen = 0;
  size_t at = 0;
  for (u32 arm : c.run_view(c.right_of(node))) {
    u32 run = c.left_of(arm);
    if (run == 0) return arm;
    for (u32 i = 0; i < c.run_length(run); ++i, ++at) {
      u32 q = at < patterns.size() ? patterns[at] : 0;
      if (q == 0 || subject == 0) continue;
      int d = proved_fit(c, subject, q);
      if (d == -1) return undecided_arm;
      if (d == 1) {
        chosen = q;
        return arm;
      }
    }
  }
  return 0;
}

void report_no_arm(checker& c, u32 node, u32 subject) { report_no_fit(c, c.at.file, node, subject); }

u32 resolve_type_match(checker& c, u32 node) {
  u32 subject = resolve_type(c, c.left_of(node));
  if (subject == 0) return 0;
  u32 arms = c.right_of(node);
  if (c.run_length(arms) == 0) {
    c.report(node, ec::arms,
             "A `match const` type has arms, each a trait or type `=>` the type it gives, and may end with `else`.");
    return 0;
  }
  std::vector<u32> patterns = arm_patterns(c, node);
  bool failed = false;
  for (u32 p : patterns) failed |= p == 0;
  u32 param = param_of(c, subject);
  std::vector<u32> parts{subject};
  u32 before = 0;
  for (u32 arm : c.run_view(arms)) {
    u32 count = c.run_length(c.left_of(arm));
    cases cs = arm_cases(c, param, patterns, before, count);
    bool repeated = cs.count() > 1;
    if (repeated) ++c.outcome.repeating;
    u32 result = 0;
    for (u32 k = 0; k < std::max(count, 1u); ++k) {
      // Without a parameter to decide, every pattern of the arm gives the
      // same result, worked out (and noted) once.
      if (repeated || k == 0) {
        u64 proved = c.proved_params.size();
        u32 mark = scope_mark(c);
        std::string text = c.outcome.case_text;
        ++c.outcome.case_serial;
        apply_case(c, cs, repeated ? k : 0, true);
        if (repeated) case_words(c, cs, k);
        result = resolve_type(c, c.right_of(arm));
        c.outcome.case_text = text;
        unbind_to(c, mark);
        c.proved_params.resize(proved);
        c.proved_bounds.resize(proved);
      }
      failed |= result == 0;
      parts.push_back(count == 0 ? 0 : patterns[before + k]);
      parts.push_back(result);
    }
    if (repeated) end_repeat(c);
    before += count;
  }
  if (failed) return 0;
  u32 m = c.types.intern(ty::matched, c.at.file, node, parts);
  if (!choosable(c, m)) return m;
  return chosen_type(c, reduce_match(c, m), 0);
}

}  // namespace analyzer
