// Compile-time choice by type: the cases a choice on type parameters is
// checked under (facts about the parameters, each case checked once, the
// notes of the cases joined), type patterns and how a type fits them, and
// the `match const` choice as a type, a statement and a value.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// That a type parameter is (or is not) a pattern: a concrete type, a trait,
// or a generic struct or union named without type arguments.
struct fact {
  u32 param = 0;
  u32 pattern = 0;
  bool holds = false;
};

// Conjunctions of facts: case k holds facts[ends[k-1] .. ends[k]).
struct cases {
  std::vector<fact> facts;
  std::vector<u64> ends;

  // The single case without facts: code no choice depends on.
  static cases one() {
    cases c;
    c.ends.push_back(0);
    return c;
  }
  u32 count() const { return static_cast<u32>(ends.size()); }
  std::span<const fact> of(u32 k) const {
    u64 from = k == 0 ? 0 : ends[k - 1];
    return {facts.data() + from, static_cast<size_t>(ends[k] - from)};
  }
  // Appends case k of `a` joined with case j of `b`.
  void add_joined(const cases& a, u32 k, const cases& b, u32 j);
  // Appends case k of `a` alone.
  void add_case(const cases& a, u32 k);
};

// What one case's check changed, restored when it ends.
struct case_pass {
  u64 proved = 0;
  u32 mark = 0;
  bool named = false;
  u32 outer = checker::none_table;
  std::string text;
  // The case was not checked: the declaration spent its budget of copies.
  bool skipped = false;
};

// The marks of proved entries: the parameter is the pattern, or is not it.
// A plain entry says the parameter meets the trait type beside it.
inline constexpr u32 proved_is = 0x40000000u;
inline constexpr u32 proved_not = 0x80000000u;

// The cases under which an `if const` condition is `want`.
cases cases_of(checker& c, u32 node, bool want);
// The cases under which the arm whose patterns are patterns[before ..
// before + count) is taken, P being the subject's type parameter (0: one).
cases arm_cases(checker& c, u32 param, std::span<const u32> patterns, u32 before, u32 count);
// Checks the block once per case; true when no case's check goes on past
// its end.
bool check_cases(checker& c, u32 block, const cases& cs);
case_pass begin_case(checker& c, const cases& cs, u32 k, u32 block);
void end_case(checker& c, const case_pass& pass);
// Ends one level of checking per case; at the outermost, gives out the
// held notes, a note made under one case only with that case's words.
void end_repeat(checker& c);
// Puts case k's facts in force; true when a parameter's name was bound to a
// concrete type (only with `bind`).
bool apply_case(checker& c, const cases& cs, u32 k, bool bind);
// Sets the words notes carry under case k: "(Where `T` is `i32`.)".
void case_words(checker& c, const cases& cs, u32 k);
// Puts a bound-like pattern's bound in force on the subject, when it names
// a type parameter of the code being checked.
void give_kind(checker& c, u32 node, u32 pattern);
// The type parameter declaration a written name stands for, 0 when none.
u32 param_named(checker& c, u32 name);

// Patterns: a node read as a pattern, and the patterns of all arms in order
// (0 for one that does not resolve).
u32 const_pattern(checker& c, u32 node);
std::vector<u32> arm_patterns(checker& c, u32 match);
// The generic declaration a bare-generic pattern stands for, else 0.
u32 instance_pattern(checker& c, u32 pattern);
// The trait a pattern makes a bound: the trait itself, `core`'s `generic`
// for a bare generic, 0 for a concrete type.
u32 pattern_bound(checker& c, u32 pattern);
// Whether the type fits the pattern: 1, 0, or -1 while undecided.
int pattern_fits(checker& c, u32 type, u32 pattern);
// The same with the facts of the cases in force.
int proved_fit(checker& c, u32 type, u32 pattern);
// Whether a `matched` type's subject and patterns are all closed.
bool choosable(checker& c, u32 type);
// The result a `matched` type chooses, 0 after the note when none does.
u32 reduce_match(checker& c, u32 type);
// The result the facts in force decide for a `matched` type, 0 when none.
u32 proved_choice(checker& c, u32 type);
// The arm a `match const` chooses for the subject type: the arm node, 0 when
// no arm fits and there is no `else`, `undecided_arm` while undecided.
inline constexpr u32 undecided_arm = 0xFFFFFFFFu;
u32 choose_arm(checker& c, u32 node, u32 subject, std::span<const u32> patterns, u32& chosen);
void report_no_arm(checker& c, u32 node, u32 subject);
// The type a `type_match` node denotes: reduced when it can be, else a
// `matched` type.
u32 resolve_type_match(checker& c, u32 node);

}  // namespace analyzer
