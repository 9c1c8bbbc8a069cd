// The vocabulary of the syntax store: token kinds with their texts, widths
// and traits, node kinds with their shapes, and the node flags. Each set of
// kinds is defined once, in one list below; every table and printer reads it
// (the tree printer, tree_text.h, prints node kinds and node flags by these
// names).
//
// Members whose names are C++ keywords carry a trailing underscore; `label`
// gives every member's printed name without it.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

#include "analyzer/column.h"

namespace analyzer {

// Token traits, one bit per set of token kinds.
struct tt {
  // The bits combine with `|` in the last column of the token list and are tested with `tk::has`.
  // The row of `kw_const`, for instance, holds declares, states and members, which is 2 + 8 + 32 =
  // 42. A new trait needs a power of two not yet taken.
  enum e : u32 {
    assigns = 1, declares = 2, imports = 4, states = 8, fields = 16, members = 32,
    // `angle` is set on the four kinds whose text begins with `>`: `>`, `>=`, `>>` and `>>=`.
    // `istring_beg` opens and `istring_end` closes just as brackets do, while `istring_mid` has
    // neither bit, so a depth counted from these two bits stays the same across it.
    opens = 64, closes = 128, text = 256, piece = 512, angle = 1024,
    // A literal piece of interpolated text, as against a literal in a hole.
    interpolated = 2048,
  };
};

// X(member, printed name, fixed text, traits). A kind with an empty text has
// no fixed width: its length is kept elsewhere.
#define QUOREL_TOKENS(X)                                                              \
  X(kw_imp, "kw_imp", "import", tt::imports)                                          \
  X(kw_mod, "kw_mod", "module", tt::imports)                                          \
  X(kw_extern, "kw_extern", "extern", tt::imports)                                    \
  X(kw_pub, "kw_pub", "pub", tt::declares | tt::fields)                               \
  X(kw_const, "kw_const", "const", tt::declares | tt::states | tt::members)           \
  X(kw_var, "kw_var", "var", tt::declares | tt::states | tt::fields)                  \
  X(kw_val, "kw_val", "val", tt::declares | tt::states | tt::fields)                  \
  X(kw_def, "kw_def", "def", tt::declares | tt::members)                              \
  X(kw_mut, "kw_mut", "mut", tt::piece)                                               \
  X(kw_ret, "kw_ret", "return", tt::states)                                           \
  X(kw_if, "kw_if", "if", tt::states)                                                 \
  X(kw_else, "kw_else", "else", 0)                                                    \
  X(kw_for, "kw_for", "for", tt::states)                                              \
  X(kw_in, "kw_in", "in", 0)                                                          \
  X(kw_while, "kw_while", "while", tt::states)                                        \
  X(kw_break, "kw_break", "break", tt::states)                                        \
  X(kw_cont, "kw_cont", "continue", tt::states)                                       \
  X(kw_type, "kw_type", "type", tt::declares)                                         \
  X(kw_enum, "kw_enum", "enum", tt::declares)                                         \
  X(kw_struct, "kw_struct", "struct", tt::declares)                                   \
  X(kw_union, "kw_union", "union", tt::declares)                                      \
  X(kw_trait, "kw_trait", "trait", tt::declares)                                      \
  X(kw_as, "kw_as", "as", 0)                                                          \
  X(kw_is, "kw_is", "is", 0)                                                          \
  X(kw_not, "kw_not", "not", tt::piece)                                               \
  X(kw_match, "kw_match", "match", tt::states)                                        \
  X(kw_when, "kw_when", "when", tt::declares | tt::states)                            \
  X(kw_where, "kw_where", "where", 0)                                                 \
  X(kw_true, "kw_true", "true", 0)                                                    \
  X(kw_false, "kw_false", "false", 0)                                                 \
  X(kw_null, "kw_null", "null", 0)                                                    \
  X(name, "name", "", tt::piece)                                                      \
  X(unknown, "unknown", "", 0)                                                        \
  X(signed_, "signed", "", 0)                                                         \
  X(unsigned_, "unsigned", "", 0)                                                     \
  X(float_, "float", "", 0)                                                           \
  X(char_, "char", "", tt::text)                                                      \
  X(string, "string", "", tt::text)                                                   \
  X(istring, "istring", "", tt::text | tt::interpolated)                              \
  X(istring_beg, "istring_beg", "", tt::text | tt::opens | tt::interpolated)          \
  X(istring_mid, "istring_mid", "", tt::text | tt::interpolated)                      \
  X(istring_end, "istring_end", "", tt::text | tt::closes | tt::interpolated)         \
  X(lparen, "lparen", "(", tt::opens)                                                 \
  X(rparen, "rparen", ")", tt::closes)                                                \
  X(lbrace, "lbrace", "{", tt::opens)                                                 \
  X(rbrace, "rbrace", "}", tt::closes)                                                \
  X(lbracket, "lbracket", "[", tt::opens)                                             \
  X(rbracket, "rbracket", "]", tt::closes)                                            \
  X(semicolon, "semicolon", ";", 0)                                                   \
  X(comma, "comma", ",", 0)                                                           \
  X(dot, "dot", ".", 0)                                                               \
  X(cascade, "cascade", "..", 0)                                                      \
  X(spread, "spread", "...", 0)                                                       \
  X(colon, "colon", ":", 0)                                                           \
  X(quest, "quest", "?", 0)                                                           \
  X(attr, "attr", "@", tt::declares | tt::fields | tt::members)                       \
  X(assign, "assign", "=", tt::assigns)                                               \
  X(arrow, "arrow", "=>", 0)                                                          \
  X(equals, "equals", "==", 0)                                                        \
  X(negate, "negate", "!", 0)                                                         \
  X(noteq, "noteq", "!=", 0)                                                          \
  X(less, "less", "<", 0)                                                             \
  X(lesseq, "lesseq", "<=", 0)                                                        \
  X(more, "more", ">", tt::angle)                                                     \
  X(moreeq, "moreeq", ">=", tt::angle)                                                \
  X(plus, "plus", "+", 0)                                                             \
  X(minus, "minus", "-", 0)                                                           \
  X(star, "star", "*", tt::piece)                                                     \
  X(slash, "slash", "/", 0)                                                           \
  X(modulo, "modulo", "%", 0)                                                         \
  X(logand, "logand", "&&", 0)                                                        \
  X(logor, "logor", "||", 0)                                                          \
  X(bitand_, "bitand", "&", tt::piece)                                                \
  X(bitor_, "bitor", "|", 0)                                                          \
  X(bitxor, "bitxor", "^", 0)                                                         \
  X(bitnot, "bitnot", "~", 0)                                                         \
  X(lshift, "lshift", "<<", 0)                                                        \
  X(rshift, "rshift", ">>", tt::angle)                                                \
  X(scope, "scope", "::", tt::piece)                                                  \
  X(pluseq, "pluseq", "+=", tt::assigns)                                              \
  X(minuseq, "minuseq", "-=", tt::assigns)                                            \
  X(stareq, "stareq", "*=", tt::assigns)                                              \
  X(slasheq, "slasheq", "/=", tt::assigns)                                            \
  X(moduloeq, "moduloeq", "%=", tt::assigns)                                          \
  X(logandeq, "logandeq", "&&=", tt::assigns)                                         \
  X(logoreq, "logoreq", "||=", tt::assigns)                                           \
  X(bitandeq, "bitandeq", "&=", tt::assigns)                                          \
  X(bitoreq, "bitoreq", "|=", tt::assigns)                                            \
  X(bitxoreq, "bitxoreq", "^=", tt::assigns)                                          \
  X(bitnoteq, "bitnoteq", "~=", tt::assigns)                                          \
  X(lshifteq, "lshifteq", "<<=", tt::assigns)                                         \
  X(rshifteq, "rshifteq", ">>=", tt::assigns | tt::angle)                             \
  X(increment, "increment", "++", 0)                                                  \
  X(decrement, "decrement", "--", 0)                                                  \
  X(cascadeeq, "cascadeeq", "..=", 0)                                                 \
  X(eof, "eof", "", 0)                                                                \
  X(bad_number, "bad_number", "", 0)                                                  \
  X(bad_quote, "bad_quote", "", 0)

// A token kind (one byte).
struct tk {
  // Members take their values from their position in the list, and the same value indexes
  // `tk_rows` and the tables of `tk_moves`. Keywords have to stay together at the front, since
  // code below tells them from punctuation by comparing with `kw_end`.
  enum e : u8 {
#define QUOREL_TK_MEMBER(member, label, text, traits) member,
    QUOREL_TOKENS(QUOREL_TK_MEMBER)
#undef QUOREL_TK_MEMBER
    count,
    // These aliases come after `count`, so they add no kind and do not disturb its value. `kw_end`
    // is the last keyword itself, not one past it, so a range test must use `<=`.
    kw_beg = kw_imp,
    kw_end = kw_null,
  };
  e v;

  // Being defaulted, this leaves `v` unset in a plain `tk k;`, while `tk{}` zeroes it and so gives
  // `kw_imp`, the first member, rather than `unknown`.
  tk() = default;
  constexpr tk(e x) : v(x) {}
  // The implicit conversion lets a `tk` index a table, stand in a `switch` and compare directly
  // with the enum members.
  constexpr operator e() const { return v; }

  // The byte length of a keyword or punctuation text; 0 for every other kind.
  static constexpr u8 width(tk k);
  static constexpr std::string_view text(tk k);
  static constexpr std::string_view label(tk k);
  static constexpr u32 traits(tk k);
  // True when at least one of the given bits is set, not only when they all are, so a caller can
  // ask about several traits in one call.
  static constexpr bool has(tk k, u32 traits);
  static constexpr bool compares(tk k);
  // The operator a compound assignment applies; every other kind maps to itself.
  static constexpr tk applied(tk k);
  // The punctuation kind whose text is that of `k` and then `next`, or `unknown`.
  static constexpr tk from(tk k, u8 next);
  // The punctuation kind of a single byte, or `unknown`.
  static constexpr tk single(u8 c);
  // Whether some punctuation text extends the text of `k`.
  static constexpr bool grows(tk k);
};
static_assert(sizeof(tk) == 1);
// Pins the layout of the list: keywords fill 0 to 30, `name` follows at 31 and `eof` is at 95,
// with the two `bad_` kinds after it. Adding, removing or moving a token shifts these numbers and
// stops the build here until they are brought up to date.
static_assert(tk::count == 98 && tk::kw_null == 30 && tk::name == 31 && tk::eof == 95);

namespace kinds_detail {

// One line of the token list. The label is for printing and the text is what the source spells,
// and the two often differ: `kw_ret` has the label "kw_ret" and the text "return".
struct tk_row {
  std::string_view label;
  std::string_view text;
  u32 traits;
};

// Built from the same list as the enum, so row `k` always describes kind `k`. The cast gives the
// trait cell one type, whether the list has a plain 0 or an OR of bits.
inline constexpr tk_row tk_rows[] = {
#define QUOREL_TK_ROW(member, label, text, traits) {label, text, static_cast<u32>(traits)},
    QUOREL_TOKENS(QUOREL_TK_ROW)
#undef QUOREL_TK_ROW
};

// Transition tables for reading punctuation a byte at a time. `single` starts from the first byte,
// `next` goes from a kind and one more byte to the longer kind, and `grows` tells whether a row of
// `next` has any real entry.
struct tk_moves {
  // Columns cover only the 7-bit bytes, which is enough because every punctuation text is ASCII.
  // `tk::from` has to turn larger bytes away before it indexes a row.
  u8 next[tk::count][128];
  u8 single[256];
  bool grows[tk::count];
};

// Runs at compile time, so the tables are constant data and reading them needs no set-up at start.
// They are worked out from `tk_rows` alone, so a new punctuation row needs no edit here.
inline constexpr tk_moves moves = [] {
  tk_moves m{};
  // A zeroed cell would read as kind 0, which is `kw_imp`, so every cell is first set to `unknown`
  // to mean that no punctuation matches.
  for (auto& row : m.next)
    for (u8& cell : row) cell = tk::unknown;
  for (u8& cell : m.single) cell = tk::unknown;
  for (int c = 0; c < tk::count; ++c) {
    std::string_view t = tk_rows[c].text;
    // Kinds without a fixed text have nothing to enter, and keywords are left out because these
    // tables serve punctuation only.
    if (t.empty() || c <= tk::kw_end) continue;
    // A one-byte text has no prefix to extend, so it goes into the starting table and the search
    // for a prefix is skipped.
    if (t.size() == 1) {
      m.single[static_cast<u8>(t[0])] = static_cast<u8>(c);
      continue;
    }
    // Every longer text is entered as a step from the kind that spells all but its last byte. For
    // `>>=` the prefix is `>>`, so the row of `rshift` gets `rshifteq` in the column of `=`. If a
    // new text has a prefix that is no kind of its own, no cell is written and `from` can never
    // return it.
    std::string_view prefix = t.substr(0, t.size() - 1);
    // The search starts after the keywords. Rows with an empty text cannot match, since the prefix
    // of a text of two or more bytes has at least one byte.
    for (int a = tk::kw_end + 1; a < tk::count; ++a)
      if (tk_rows[a].text == prefix) {
        m.next[a][static_cast<u8>(t.back())] = static_cast<u8>(c);
        // Set on the shorter kind, not on the one being entered. `>>` is marked by `>>=`, while
        // `>>=` itself stays false because no text extends it.
        m.grows[a] = true;
      }
  }
  return m;
}();

}  // namespace kinds_detail

// These members are defined out here because the tables they read are sized or indexed by `tk`,
// which has to be complete first. The longest fixed text, `continue`, has 8 bytes, so the cast to
// one byte loses nothing, and an empty text gives 0.
constexpr u8 tk::width(tk k) { return static_cast<u8>(kinds_detail::tk_rows[k].text.size()); }
constexpr std::string_view tk::text(tk k) { return kinds_detail::tk_rows[k].text; }
constexpr std::string_view tk::label(tk k) { return kinds_detail::tk_rows[k].label; }
constexpr u32 tk::traits(tk k) { return kinds_detail::tk_rows[k].traits; }
constexpr bool tk::has(tk k, u32 t) { return (kinds_detail::tk_rows[k].traits & t) != 0; }
constexpr bool tk::compares(tk k) {
  return k == equals || k == noteq || k == less || k == lesseq || k == more || k == moreeq;
}
// Turns `+=` into `+`, so that a compound assignment can be handled as its binary operator
// followed by a store. The plain `=` reaches the default and comes back as `assign`, so a result
// equal to the argument means there is no operator to apply.
constexpr tk tk::applied(tk k) {
  switch (k) {
    case pluseq: return plus;
    case minuseq: return minus;
    case stareq: return star;
    case slasheq: return slash;
    case moduloeq: return modulo;
    case bitandeq: return bitand_;
    case bitoreq: return bitor_;
    case bitxoreq: return bitxor;
    case lshifteq: return lshift;
    case rshifteq: return rshift;
    default: return k;
  }
}
// One step of a longest match. For the bytes `..=`, `single('.')` gives `dot`, `from(dot, '.')`
// gives `cascade` and `from(cascade, '=')` gives `cascadeeq`, where `grows` is false and the
// reader can stop.
constexpr tk tk::from(tk k, u8 next) {
  // The rows of `next` have 128 columns, so a byte of a multi-byte UTF-8 character would index
  // past the end of its row.
  if (next >= 128) return unknown;
  return static_cast<e>(kinds_detail::moves.next[k][next]);
}
// Needs no range test, because `single` has a cell for each of the 256 values of a byte.
constexpr tk tk::single(u8 c) { return static_cast<e>(kinds_detail::moves.single[c]); }
constexpr bool tk::grows(tk k) { return kinds_detail::moves.grows[k]; }

// What a node slot or a record item holds.
struct slot {
  // `none` is 0, so zeroed slots read as unused. `extra` in a left or right slot is what tells
  // `record_places_of` that the kind keeps a record; it does not occur as a record item itself.
  enum e : u8 { none = 0, node = 1, extra = 2, run = 3, flags = 4, bounds = 5 };
  e v;
  slot() = default;
  constexpr slot(e x) : v(x) {}
  constexpr operator e() const { return v; }
  static constexpr std::string_view label(slot s) {
    // Indexed by the enum value, so the order here has to follow that of `e`, and a new slot kind
    // needs its label at the same position.
    constexpr std::string_view labels[] = {"none", "node", "extra", "run", "flags", "bounds"};
    return labels[s];
  }
};

// The item kinds of a node's record, in order (at most seven).
struct slot_list {
  u8 count = 0;
  // Entries from `count` on stay `none`. Seven is exactly what the largest record, that of
  // `function`, needs.
  slot items[7] = {};
  // Chosen for kinds without a record, whose entry in `record_slots` expands to `slot_list{}`.
  constexpr slot_list() = default;
  constexpr slot_list(std::initializer_list<slot::e> list) {
    // There is no bounds test, but the lists of this file are built in constant expressions, where
    // a write to an eighth entry is a compile error. A longer record needs this array and
    // `nk_row::items` enlarged together.
    for (slot::e s : list) items[count++] = s;
  }
  constexpr u32 size() const { return count; }
  constexpr bool empty() const { return count == 0; }
  // The index is not checked against `count`: one between `count` and 6 gives `none`, and a larger
  // one reads outside the array.
  constexpr slot operator[](u32 i) const { return items[i]; }
  constexpr const slot* begin() const { return items; }
  constexpr const slot* end() const { return items + count; }
};

// Describes how the two slots of a node of some kind are to be read, and the record that goes with
// them. When one of the two is `extra`, `record` lists the items; for kinds with neither slot
// `extra` it is empty.
struct shape {
  slot left;
  slot right;
  slot_list record;
};

// A named bit of a flags word, as printers show it.
struct flag_name {
  u32 bit;
  std::string_view label;
};

// The enum members and the names of a flags list written X(member, bit): the
// name is the member's without a keyword's underscore.
#define QUOREL_FLAG_MEMBER(member, bit) member = bit,
// Takes the printed name from the spelling of the member, so `mutable_` would print as "mutable".
// `printed` is declared further down, so the macro can be expanded only after that point; the full
// qualification lets it be used from any namespace.
#define QUOREL_FLAG_NAME(member, bit) {bit, ::analyzer::kinds_detail::printed(#member)},

// Node flags, the words kept in `flags` slots and record items:
// X(member, bit, printed name), the printed name as the source writes it.
#define QUOREL_NODE_FLAGS(X)                                                                           \
  X(exported, 1, "pub") X(mutable_, 2, "mut") X(constant, 4, "const") X(reference, 8, "ref")           \
  X(variadic, 16, "variadic") X(packed, 32, "packed") X(negated, 64, "negated")                        \
  X(computed, 128, "computed") X(function, 256, "function") X(named, 512, "named")                     \
  X(inclusive, 1024, "inclusive") X(implied, 2048, "implied")

// The flags combine into one word, for example `exported | constant` is 1 + 4 = 5. They use macros
// of their own rather than the general pair above, because the printed name is a separate column
// here: `exported` prints as "pub".
struct nf {
  enum e : u32 {
#define QUOREL_NF_MEMBER(member, bit, label) member = bit,
    QUOREL_NODE_FLAGS(QUOREL_NF_MEMBER)
#undef QUOREL_NF_MEMBER
  };
  // Every flag in bit order.
  static constexpr flag_name names[] = {
#define QUOREL_NF_NAME(member, bit, label) {bit, label},
      QUOREL_NODE_FLAGS(QUOREL_NF_NAME)
#undef QUOREL_NF_NAME
  };
};
// Checks both the number of flags and that the last name belongs to `implied`, so a flag added to
// the list makes the build stop here until the numbers are revised.
static_assert(std::size(nf::names) == 12 && nf::names[11].bit == nf::implied);

// X(member, left, right, record items), the items written I(slot, name) one
// after another: each item of a kind's record has its name here, and every
// writer and reader of the record goes through that name (`ri` below).
#define QUOREL_NODES(X, I)                                                                          \
  X(error, run, none)                                                                               \
  X(document, run, none)                                                                            \
  X(block, run, none)                                                                               \
  X(import_decl, node, none)                                                                        \
  X(module_decl, node, node)                                                                        \
  X(extern_import, node, node)                                                                      \
  X(extern_module, node, node)                                                                      \
  X(when_block, node, extra, I(node, body) I(node, else_))                                          \
  X(function, extra, flags,                                                                         \
    I(run, attrs) I(node, receiver) I(run, type_params) I(run, params) I(node, result) I(node, body) \
    I(bounds, bounds))                                                                              \
  X(param, node, extra, I(node, init) I(flags, flags) I(run, attrs))                                \
  X(variable, extra, flags, I(run, attrs) I(node, receiver) I(node, type) I(node, init))           \
  X(field, extra, flags, I(run, attrs) I(node, receiver) I(node, type) I(node, init))              \
  X(spread, node, run)                                                                              \
  X(rename, node, none)                                                                             \
  X(property, extra, run, I(run, attrs) I(node, receiver) I(node, type) I(flags, flags))           \
  X(accessor, run, extra, I(node, body) I(flags, flags))                                            \
  X(struct_decl, extra, run,                                                                        \
    I(run, attrs) I(node, receiver) I(run, type_params) I(run, bases) I(flags, flags))             \
  X(union_decl, extra, run,                                                                         \
    I(run, attrs) I(node, receiver) I(run, type_params) I(run, bases) I(flags, flags))             \
  X(trait_decl, extra, run,                                                                         \
    I(run, attrs) I(node, receiver) I(run, type_params) I(run, bases) I(flags, flags))             \
  X(assoc_type, extra, node, I(run, attrs) I(run, bounds) I(flags, flags))                          \
  X(enumeration, extra, run, I(run, attrs) I(node, receiver) I(node, base) I(flags, flags))        \
  X(enumerator, run, node)                                                                          \
  X(alias, extra, node, I(run, attrs) I(node, receiver) I(run, type_params) I(flags, flags))       \
  X(attribute, node, run)                                                                           \
  X(type_param, run, flags)                                                                         \
  X(const_param, run, node)                                                                         \
  X(type_pattern, run, node)                                                                        \
  X(array_pattern, node, node)                                                                      \
  X(segment, run, none)                                                                             \
  X(type_name, run, none)                                                                           \
  X(type_ref, node, flags)                                                                          \
  X(type_ptr, node, flags)                                                                          \
  X(type_fixed, node, node)                                                                         \
  X(type_func, run, node)                                                                           \
  X(type_spread, node, none)                                                                        \
  X(type_of, node, none)                                                                            \
  X(type_match, node, run)                                                                          \
  X(if_stmt, node, extra, I(node, then) I(node, else_))                                             \
  X(if_const, node, extra, I(node, then) I(node, else_))                                            \
  X(while_stmt, node, node)                                                                         \
  X(for_stmt, extra, node, I(node, index) I(node, item) I(node, low) I(node, high) I(flags, flags)) \
  X(match_stmt, node, run)                                                                          \
  X(match_arm, run, node)                                                                           \
  X(return_stmt, node, none)                                                                        \
  X(break_stmt, none, none)                                                                         \
  X(continue_stmt, none, none)                                                                      \
  X(expr_stmt, node, none)                                                                          \
  X(contract, node, extra, I(node, binding) I(node, message))                                       \
  X(name, none, none)                                                                               \
  X(path, run, none)                                                                                \
  X(number, none, none)                                                                             \
  X(character, none, none)                                                                          \
  X(string, none, none)                                                                             \
  X(istring, run, none)                                                                             \
  X(boolean, none, none)                                                                            \
  X(null_lit, none, none)                                                                           \
  X(unary, node, none)                                                                              \
  X(postfix, node, none)                                                                            \
  X(reference, node, flags)                                                                         \
  X(binary, node, node)                                                                             \
  X(assign, node, node)                                                                             \
  X(ternary, node, extra, I(node, then) I(node, else_))                                             \
  X(fallback, node, extra, I(node, binding) I(node, other))                                         \
  X(call, node, run)                                                                                \
  X(type_args, node, run)                                                                           \
  X(index, node, node)                                                                              \
  X(slice, node, extra, I(node, low) I(node, high))                                                 \
  X(member, node, run)                                                                              \
  X(member_of, node, node)                                                                          \
  X(cast, node, node)                                                                               \
  X(is_test, node, extra, I(node, type) I(node, binding) I(flags, flags))                           \
  X(construct, node, run)                                                                           \
  X(field_init, node, flags)                                                                        \
  X(array, run, none)                                                                               \
  X(lambda, run, extra, I(node, result) I(node, body))                                              \
  X(match_value, node, run)                                                                         \
  X(range, node, node)                                                                              \
  X(old_value, node, none)                                                                          \
  X(undefined, none, none)

// A node kind (one byte).
struct nk {
  // As with tokens, the position in the list is the value, and it indexes `rows`, `record_slots`
  // and every per-kind table below.
  enum e : u8 {
#define QUOREL_NK_MEMBER(member, ...) member,
// The list always wants a second macro for record items. Here it expands to nothing, since the
// enum needs only the names of the kinds.
#define QUOREL_NK_NO_ITEM(slot_kind, item)
    QUOREL_NODES(QUOREL_NK_MEMBER, QUOREL_NK_NO_ITEM)
#undef QUOREL_NK_MEMBER
#undef QUOREL_NK_NO_ITEM
    count,
  };
  e v;

  // The index `item` gives for a name the kind's record lacks.
  static constexpr u32 no_item = 0xFF;

  // A plain `nk k;` is left unset, while `nk{}` is zeroed and therefore equals `error`, the first
  // kind.
  nk() = default;
  constexpr nk(e x) : v(x) {}
  constexpr operator e() const { return v; }

  // The return type is written with its namespace because inside `nk` the bare name `shape` means
  // this function.
  static constexpr const analyzer::shape& shape(nk k);
  static constexpr std::string_view label(nk k);
  // The name of item `i` of the kind's record.
  static constexpr std::string_view item_name(nk k, u32 i);
  // The index of the record item named `name`, or `no_item`.
  static constexpr u32 item(nk k, std::string_view name);
  // Kinds whose record keeps the attributes, the path a declaration is made
  // through, or the written type parameters: the index of that item, or
  // `no_item`.
  static constexpr u32 attrs_item(nk k);
  static constexpr u32 receiver_item(nk k);
  static constexpr u32 type_params_item(nk k);
  // `no_item` has to be ruled out before the index is used, and index 0 is a valid answer: `attrs`
  // is the first item of many records. Testing the index for zero would therefore give the wrong
  // result.
  static constexpr bool has_attrs(nk k) { return attrs_item(k) != no_item; }
  static constexpr bool has_receiver(nk k) { return receiver_item(k) != no_item; }
  static constexpr bool has_type_params(nk k) { return type_params_item(k) != no_item; }
  // Where the kind keeps its flags word: its right slot, its left slot, the
  // index of its record's item, or `no_item` for none.
  static constexpr u32 flags_in_right = 0xFE;
  // These markers sit just below `no_item`, at 0xFD and 0xFE. They are far above the largest
  // record index, 6, and still fit the one-byte cells of the tables.
  static constexpr u32 flags_in_left = 0xFD;
  // The result mixes real indices with the three markers, so a caller has to compare it with
  // `flags_in_right`, `flags_in_left` and `no_item` before using it to index a record.
  static constexpr u32 flags_place(nk k);
  // Where the kind keeps its record, left slot first as `shape` reads, and
  // how many items it holds; 0 items for a kind that keeps none.
  struct record_place {
    // Also false for a kind without a record, so it means "in the right slot" only when `items` is
    // not 0.
    bool in_left;
    u8 items;
  };
  static constexpr record_place record_at(nk k);
};
static_assert(sizeof(nk) == 1);
// Guards the numbering of node kinds: 79 kinds, `undefined` last at 78 and `name` at 48. A kind
// put in anywhere before `name` changes all three numbers.
static_assert(nk::count == 79 && nk::undefined == 78 && nk::name == 48);

// Record items by name: `ri::function::body` is the index of a function's
// body in its record, and `ri::function::items` the whole record, as the
// parser writes it with named fields.
namespace ri {
// Lists the item names inside a scoped enum, which numbers them from 0. The scope matters, because
// the next pass declares constants with the same names in the surrounding namespace, and an
// unscoped enum would clash with them.
#define QUOREL_RI_ORDER(slot_kind, item) item,
// Lifts each position out of the enum as a plain `u32`. For `if_stmt` this gives `then` = 0 and
// `else_` = 1, while the closing `count` of the enum gives 2.
#define QUOREL_RI_INDEX(slot_kind, item) inline constexpr u32 item = static_cast<u32>(order::item);
// Each item becomes a field that starts at 0, so a writer may leave out the items a node lacks.
#define QUOREL_RI_FIELD(slot_kind, item) u32 item = 0;
#define QUOREL_RI_ORDERS(member, left, right, ...) \
  namespace member {                              \
  enum class order : u32 { __VA_ARGS__ count };   \
  }
// `kind` and `count` share the namespace with the item constants, so no record item may be given
// either name. A kind without a record still gets its namespace, with a `count` of 0.
#define QUOREL_RI_KIND(member, left, right, ...)                   \
  namespace member {                                              \
  inline constexpr nk::e kind = nk::member;                       \
  inline constexpr u32 count = static_cast<u32>(order::count);    \
  __VA_ARGS__                                                     \
  }
// The fields stand in list order and are all one word wide, so the struct has the layout of the
// record. `size` is static and takes no space in it, but it does rule out an item of that name.
#define QUOREL_RI_ITEMS(member, left, right, ...) \
  namespace member {                             \
  struct items {                                 \
    static constexpr u32 size = count;           \
    __VA_ARGS__                                  \
  };                                             \
  }
// The list is expanded three times because one expansion can take only one item macro. The order
// is fixed: the constants read `order`, and `items` reads `count`, so each pass needs what the
// pass before it declared.
QUOREL_NODES(QUOREL_RI_ORDERS, QUOREL_RI_ORDER)
QUOREL_NODES(QUOREL_RI_KIND, QUOREL_RI_INDEX)
QUOREL_NODES(QUOREL_RI_ITEMS, QUOREL_RI_FIELD)
#undef QUOREL_RI_ORDERS
#undef QUOREL_RI_KIND
#undef QUOREL_RI_ITEMS
#undef QUOREL_RI_ORDER
#undef QUOREL_RI_INDEX
#undef QUOREL_RI_FIELD
}  // namespace ri

namespace kinds_detail {

// A member's printed name: its name without a keyword's underscore.
constexpr std::string_view printed(std::string_view member) {
  // Only one underscore at the very end is dropped: `else_` becomes "else", while `type_params` is
  // returned unchanged.
  return member.ends_with('_') ? member.substr(0, member.size() - 1) : member;
}

// Everything the tables know about one node kind. `items` runs parallel to `shape.record`, so name
// `i` belongs to slot `i`, and entries past the size of the record are empty views.
struct nk_row {
  std::string_view label;
  // Qualified because a member called `shape` may not be declared with the bare type name `shape`
  // in the same class.
  analyzer::shape shape;
  std::string_view items[7];
};

namespace node_rows {
// The slot names of the list stand unqualified here.
using enum slot::e;
// Leaves a comma after every item. The last one is harmless, since a braced list may end in a
// comma, and a kind without items yields plain empty braces.
#define QUOREL_NK_SLOT(slot_kind, item) slot_kind,
// Kept apart from `rows` because a row needs both the slot and the name of each item, and a single
// expansion of the list can produce only one of them. The slots are therefore built first and
// picked up by kind.
inline constexpr slot_list record_slots[] = {
#define QUOREL_NK_SLOTS(member, left, right, ...) slot_list{__VA_ARGS__},
    QUOREL_NODES(QUOREL_NK_SLOTS, QUOREL_NK_SLOT)
#undef QUOREL_NK_SLOTS
};
#undef QUOREL_NK_SLOT
// Stringizes the item as the list spells it and strips the underscore, so a search for the item
// `else_` has to ask for "else".
#define QUOREL_NK_ITEM_NAME(slot_kind, item) printed(#item),
// `left` and `right` are the bare words of the list, such as `run` or `node`, and resolve through
// the `using enum` above. That is also why these tables have a namespace of their own: the short
// names do not leak into the rest of `kinds_detail`.
inline constexpr nk_row rows[] = {
#define QUOREL_NK_ROW(member, left, right, ...) {#member, {left, right, record_slots[nk::member]}, {__VA_ARGS__}},
    QUOREL_NODES(QUOREL_NK_ROW, QUOREL_NK_ITEM_NAME)
#undef QUOREL_NK_ROW
};
#undef QUOREL_NK_ITEM_NAME
}  // namespace node_rows

// A linear search that stops at the size of the record, so the unused name entries are never
// compared. Names within a record cannot repeat, because the scoped enum in `ri` would then fail
// to compile.
constexpr u32 find_item(const nk_row& row, std::string_view name) {
  for (u32 i = 0; i < row.shape.record.size(); ++i)
    if (row.items[i] == name) return i;
  return nk::no_item;
}

// One byte per node kind, holding a record index or one of the markers of `nk`.
struct item_table {
  u8 at[nk::count];
};

// Does the search by name once for every kind at compile time, so that a query such as
// `nk::attrs_item` is a single table read with no string comparison.
constexpr item_table items_named(std::string_view name) {
  item_table t{};
  // The cast keeps `no_item` intact, since 0xFF is the largest value of a byte.
  for (u32 k = 0; k < nk::count; ++k) t.at[k] = static_cast<u8>(find_item(node_rows::rows[k], name));
  return t;
}

// The right slot first, then the left, then the first record item, as a
// reader of the flags would look.
constexpr item_table flags_places_of() {
  item_table t{};
  for (u32 k = 0; k < nk::count; ++k) {
    const shape& sh = node_rows::rows[k].shape;
    u32 at = nk::no_item;
    // A flags word in a slot of the node wins over one in the record. `variable` has its record on
    // the left and its flags on the right, and so gets `flags_in_right`.
    if (sh.right == slot::flags) {
      at = nk::flags_in_right;
    } else if (sh.left == slot::flags) {
      at = nk::flags_in_left;
    } else {
      // Walks down from the last item and lets later writes replace earlier ones, so the lowest
      // index is what remains. For `for_stmt` that is 4, after `index`, `item`, `low` and `high`.
      // Testing before the decrement keeps the unsigned counter from wrapping on an empty record.
      for (u32 i = sh.record.size(); i-- > 0;)
        if (sh.record[i] == slot::flags) at = i;
    }
    t.at[k] = static_cast<u8>(at);
  }
  return t;
}

struct record_table {
  nk::record_place at[nk::count];
};

// Finds the slot marked `extra`. `function` has it on the left and gives {true, 7}, `if_stmt` has
// it on the right and gives {false, 2}, and `binary` has none and gives {false, 0}.
constexpr record_table record_places_of() {
  record_table t{};
  for (u32 k = 0; k < nk::count; ++k) {
    const shape& sh = node_rows::rows[k].shape;
    bool left = sh.left == slot::extra;
    bool kept = left || sh.right == slot::extra;
    // The left slot is taken whenever it is `extra`, even if the right one were too, so a kind can
    // keep at most one record.
    t.at[k] = {left, static_cast<u8>(kept ? sh.record.size() : 0)};
  }
  return t;
}

// These constants must follow the functions and `rows`, because a constant expression can call
// only what has already been defined.
inline constexpr record_table record_places = record_places_of();
// The strings have to equal the printed item names in the node list. If an item is renamed there
// and not here, the search finds nothing and every cell of its table becomes `no_item`.
inline constexpr item_table attrs_items = items_named("attrs");
inline constexpr item_table receiver_items = items_named("receiver");
inline constexpr item_table type_params_items = items_named("type_params");
inline constexpr item_table flags_places = flags_places_of();

}  // namespace kinds_detail

// Returns a reference into the constant table, which lives as long as the program, so callers may
// keep it. The members are defined down here because the tables need the complete `nk` and its
// `count`.
constexpr const shape& nk::shape(nk k) { return kinds_detail::node_rows::rows[k].shape; }
constexpr std::string_view nk::label(nk k) { return kinds_detail::node_rows::rows[k].label; }
// `i` should be below the size of the record. From there up to 6 the name is empty, and beyond
// that the read leaves the array.
constexpr std::string_view nk::item_name(nk k, u32 i) { return kinds_detail::node_rows::rows[k].items[i]; }
// Compares strings at each call, unlike the queries below that read prepared tables. Where the
// kind is known in advance, the constants of `ri` give the same index without a search.
constexpr u32 nk::item(nk k, std::string_view name) { return kinds_detail::find_item(kinds_detail::node_rows::rows[k], name); }
constexpr u32 nk::attrs_item(nk k) { return kinds_detail::attrs_items.at[k]; }
constexpr u32 nk::receiver_item(nk k) { return kinds_detail::receiver_items.at[k]; }
constexpr u32 nk::type_params_item(nk k) { return kinds_detail::type_params_items.at[k]; }
constexpr u32 nk::flags_place(nk k) { return kinds_detail::flags_places.at[k]; }
constexpr nk::record_place nk::record_at(nk k) { return kinds_detail::record_places.at[k]; }

// Each kind's named items match its record's slots, one word each.
#define QUOREL_RI_CHECK(member, left, right, ...)                             \
  static_assert(ri::member::count == nk::shape(nk::member).record.size() && \
                sizeof(ri::member::items) == (ri::member::count == 0 ? 1 : 4 * ri::member::count));
// The check needs only the kind and the length of its record, so the items themselves expand to
// nothing.
#define QUOREL_RI_NO_ITEM(slot_kind, item)
// Expands to one assertion per node kind. `function` must have 7 items and an `items` struct of 28
// bytes; a kind without a record has an empty struct, whose size in C++ is 1 rather than 0. This
// catches padding or a field of another width.
QUOREL_NODES(QUOREL_RI_CHECK, QUOREL_RI_NO_ITEM)
#undef QUOREL_RI_CHECK
#undef QUOREL_RI_NO_ITEM
static_assert(nk::item_name(nk::if_stmt, ri::if_stmt::else_) == "else");
// Spot checks of the tables searched by name: they fail if the strings "attrs" or "receiver" no
// longer match the list, or if `enumerator` is given attributes.
static_assert(nk::has_attrs(nk::enumeration) && !nk::has_attrs(nk::enumerator) && nk::has_receiver(nk::alias));
// Covers three outcomes of `flags_place`: a record index for `param`, the right slot for
// `variable`, and no flags at all for `name`.
static_assert(nk::flags_place(nk::param) == ri::param::flags && nk::flags_place(nk::variable) == nk::flags_in_right &&
              nk::flags_place(nk::name) == nk::no_item);
}  // namespace analyzer
