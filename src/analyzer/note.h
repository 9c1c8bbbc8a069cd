// Notes: the problems found in a source, their codes, and the sinks that
// producers put them into.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/column.h"

namespace analyzer {

struct source;

#define QUOREL_NOTE_CODES(X)                                                                                   \
  X(syntax, "syntax") X(token, "token") X(expr, "expr") X(ident, "ident") X(kind, "kind") X(decl, "decl")      \
  X(escape, "escape") X(char_, "char") X(block, "block") X(undefined, "undefined") X(duplicate, "duplicate")   \
  X(ambiguous, "ambiguous") X(hidden, "hidden") X(not_type, "not_type") X(not_value, "not_value")              \
  X(mismatch, "mismatch") X(operands, "operands") X(overflow, "overflow") X(conversion, "conversion")          \
  X(callable, "callable") X(arguments, "arguments") X(member, "member") X(assignable, "assignable")            \
  X(generic, "generic") X(bound, "bound") X(cycle, "cycle") X(limit, "limit") X(control, "control")            \
  X(arms, "arms") X(constant, "constant") X(zero_value, "zero_value") X(invalid, "invalid")                    \
  X(recursive, "recursive") X(unhandled, "unhandled") X(owned, "owned") X(lifetime, "lifetime")

// A note code (signed 32-bit), printed by its label.
struct ec {
  enum e : i32 {
#define QUOREL_EC_MEMBER(member, label) member,
    QUOREL_NOTE_CODES(QUOREL_EC_MEMBER)
#undef QUOREL_EC_MEMBER
    count,
  };
  e v;

  ec() = default;
  constexpr ec(e x) : v(x) {}
  constexpr operator e() const { return v; }

  static constexpr std::string_view label(ec c) {
    constexpr std::string_view labels[] = {
#define QUOREL_EC_LABEL(member, label) label,
        QUOREL_NOTE_CODES(QUOREL_EC_LABEL)
#undef QUOREL_EC_LABEL
    };
    return labels[c];
  }
};
static_assert(ec::count == 36 && ec::lifetime == 35 && ec::char_ == 7);

struct note {
  u32 file = 0;
  u32 offset = 0;
  u32 length = 0;
  ec code = ec::syntax;
  bool warning = false;
  std::string detail;
  bool found = false;
  bool lexed = false;
  std::string instance;
  u32 related_file = 0;
  u32 related_offset = 0;
  u32 related_length = 0;
  std::string related;
  u32 origin = 0;

  // The text shown after the note's code: the detail, then what stands at
  // the place when `found` is set.
  std::string message(const source& src) const;
};

// A note's whole message, as the console and the editor show it: the
// message, then the instance text in parentheses when it has one.
std::string note_text(const note& n, const source& src);

struct note_sink {
  std::vector<note>* notes = nullptr;
  std::function<void(note&)> heard;
  u32 count = 0;
  u32 limit = 0;

  // True (and counted) while below the limit.
  bool admits() {
    if (count >= limit) return false;
    ++count;
    return true;
  }
  void give(note&& n) {
    if (heard)
      heard(n);
    else if (notes)
      notes->push_back(std::move(n));
  }
  bool full() const { return count >= limit; }
};

// A note that the checker holds back while it checks one block once per case.
struct held_note {
  u64 key = 0;
  u64 serial = 0;
  u32 passes = 0;
  note made;
  std::string text;
};

}  // namespace analyzer
