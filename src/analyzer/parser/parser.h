// The parser: turns the tokens of one file's syntax store into its nodes.
// Recursive descent with a binding-power loop for expressions; children of
// runs are gathered on one scratch stack; errors are noted once per broken
// stretch (panic mode) and every parsing function still answers a node.
#pragma once

#include <array>
#include <bit>
#include <span>
#include <string_view>
#include <vector>

#include "analyzer/kinds.h"
#include "analyzer/names.h"
#include "analyzer/note.h"
#include "analyzer/syntax.h"

namespace analyzer {

// The binding powers of expression operators, in increasing strength.
struct bp {
  enum e : u32 {
    none = 0, assign, fallback, ternary, range, logor, logand, bitor_, bitxor_, bitand_, equality,
    compare, shift, sum, product, cast, prefix, postfix,
  };
  static constexpr u32 of(tk kind);
};

constexpr u32 bp::of(tk kind) {
  switch (kind) {
    case tk::assign:
    case tk::pluseq:
    case tk::minuseq:
    case tk::stareq:
    case tk::slasheq:
    case tk::moduloeq:
    case tk::bitandeq:
    case tk::bitoreq:
    case tk::bitxoreq:
    case tk::lshifteq:
    case tk::rshifteq: return assign;
    case tk::kw_else: return fallback;
    case tk::quest: return ternary;
    case tk::cascade:
    case tk::cascadeeq: return range;
    case tk::logor: return logor;
    case tk::logand: return logand;
    case tk::bitor_: return bitor_;
    case tk::bitxor: return bitxor_;
    case tk::bitand_: return bitand_;
    case tk::equals:
    case tk::noteq: return equality;
    case tk::less:
    case tk::lesseq:
    case tk::more:
    case tk::moreeq: return compare;
    case tk::lshift:
    case tk::rshift: return shift;
    case tk::plus:
    case tk::minus: return sum;
    case tk::star:
    case tk::slash:
    case tk::modulo: return product;
    case tk::kw_as:
    case tk::kw_is: return cast;
    case tk::lparen:
    case tk::lbracket:
    case tk::dot:
    case tk::scope:
    case tk::increment:
    case tk::decrement: return postfix;
    default: return none;
  }
}

namespace parser_detail {

// Whether a token kind only begins a declaration outside every body.
constexpr bool outside_only(tk kind) {
  switch (kind) {
    case tk::kw_imp:
    case tk::kw_mod:
    case tk::kw_extern:
    case tk::kw_struct:
    case tk::kw_union:
    case tk::kw_trait:
    case tk::kw_enum: return true;
    default: return false;
  }
}

// Per token kind, what the cursor reads every token by: the binding power
// of the kind as an operator, and how many slots moving past it takes (a
// `>`-family token a slot per byte of its text; nothing at the end); and
// what the statement loop of a block stops at: its `}`, the end, or a
// declaration that cannot stand in a block.
struct tk_reading {
  u8 power[tk::count];
  u8 step[tk::count];
  bool outside[tk::count];
  bool ends_block[tk::count];
};

inline constexpr tk_reading reading = [] {
  tk_reading r{};
  for (int c = 0; c < tk::count; ++c) {
    tk k = static_cast<tk::e>(c);
    r.power[c] = static_cast<u8>(bp::of(k));
    r.step[c] = k == tk::eof ? 0 : tk::has(k, tt::angle) ? tk::width(k) : 1;
    r.outside[c] = outside_only(k);
    r.ends_block[c] = k == tk::rbrace || k == tk::eof || outside_only(k) || k == tk::kw_type;
  }
  return r;
}();

}  // namespace parser_detail

// Whether the tree under `root` numbers its nodes as every reader expects:
// each child comes before its parent, no node has two parents, the subtrees
// of siblings take ranges of ids that do not overlap (so each subtree is the
// range from its lowest node to its root), and every node ends at or after
// its own token. Under a document node each declaration is such a tree.
bool well_numbered(const syntax& syn, u32 root);

struct parser {
  // The kinds of comma-list items.
  enum class item : u8 { argument, element, field, param_type, rename, enumerator, value_arm, const_arm, type_arm };
  // Recovery scopes of panic mode.
  enum class scope : u8 { document, declarations, block, fields, members };
  // How path segments take type arguments.
  enum class args : u8 { plain, types, values };
  // Where a variable or function declaration stands.
  enum class place : i32 { top = 0, local = 1, field = 2, member = 3 };

  // What stands before a declaration's keyword.
  struct lead {
    u32 attrs = 0;
    bool exported = false;
    u32 start = 0;
  };
  // A declared name: its receiver, its token and its type parameters.
  struct declared {
    u32 receiver = 0;
    u32 name = 0;
    u32 params = 0;
  };
  // The accessors a property has declared so far.
  struct accessors {
    bool get = false;
    bool get_mut = false;
    bool set = false;
  };
  // A parameter list and its result type.
  struct signature {
    u32 params = 0;
    u32 result = 0;
  };

  static constexpr u32 max_depth = 100;
  static constexpr u32 note_limit = 100;

  syntax* syn = nullptr;
  const names* nms = nullptr;
  // The token kinds, which parsing never changes.
  const tk* kinds = nullptr;
  column<u32> scratch;
  u32 depth = 0;
  u32 file = 0;
  u32 index = 0;
  tk kind = tk::eof;
  u32 limit = 0;
  bool panic = false;
  bool halted = false;
  u32 begun = 0;
  // Set where the parse of part of a file met its limit in a way a parse of
  // the whole file, going on past it, would not have: failing or noting
  // there, or skipping into it.
  bool cut = false;
  bool angled = false;
  bool in_members = false;
  u32 member_params = 0;
  bool in_ensures = false;
  note_sink sink;

  static parser new_(syntax& syn, const names& nms, u32 file, std::vector<note>& notes);

  // Entry points.
  u32 parse();
  u32 declarations(u32 limit);

  // Cursor.
  tk raw_kind(u32 slot) const { return kinds[slot]; }
  tk kind_at(u32 slot) const { return slot < limit ? raw_kind(slot) : tk(tk::eof); }
  u32 name_at(u32 slot) const { return syn->name_at(slot); }
  void sync() { kind = kind_at(index); }
  // A `>`-family token takes a slot per byte of its text. `kind` is always
  // what `sync` gives, so at the end, where the step is 0, it stays `eof`.
  void advance() {
    index += parser_detail::reading.step[kind];
    sync();
  }
  tk peek(u32 n) const { return kind_at(index + n); }
  // At an end of the file that is only the limit of a partial parse.
  bool at_limit() const { return kind == tk::eof && limit + 1 < syn->token_count(); }
  bool check(tk k) const { return kind == k; }
  bool accept(tk k) {
    if (kind != k) return false;
    advance();
    return true;
  }
  bool expect(tk k, std::string_view message) {
    if (accept(k)) [[likely]]
      return true;
    fail(ec::token, message);
    return false;
  }
  bool at_word(u32 name) const { return kind == tk::name && name_at(index) == name; }

  // Scratch stack, runs and records.
  u32 mark() const { return static_cast<u32>(scratch.count); }
  void push(u32 item) { scratch.append(item); }
  void drop(u32 m) { scratch.count = m; }
  u32 make_run(u32 m);
  // A record written with its items named, as
  // `make_record(ri::lambda::items{.result = r, .body = b})`; 0 when every
  // item is 0.
  template <typename Items>
  u32 make_record(const Items& items) {
    return syn->add_record<Items::size>(std::bit_cast<std::array<u32, Items::size>>(items));
  }
  u32 record_words(std::span<const u32> items);
  u32 join_runs(u32 first, u32 second);
  // Where a node from `token` ends: at the token before the current one, or
  // at its own when nothing was read since.
  u32 end_from(u32 token) const { return token < index ? index - 1 : token; }
  u32 make_node(nk k, u32 token, u32 left, u32 right) {
    return syn->add_parsed_node(k, token, left, right, end_from(token));
  }
  u32 make_node_to(nk k, u32 token, u32 left, u32 right, u32 end) {
    return syn->add_parsed_node(k, token, left, right, end);
  }
  // The same written out in place, where most nodes are made: the operator
  // loop, statements and blocks.
  [[gnu::always_inline]] u32 make_node_inline(nk k, u32 token, u32 left, u32 right, u32 end) {
    return syn->put_parsed_node(k, token, left, right, end);
  }
  [[gnu::always_inline]] u32 make_node_inline(nk k, u32 token, u32 left, u32 right) {
    return syn->put_parsed_node(k, token, left, right, end_from(token));
  }
  // A node without children over the one-slot token just passed.
  u32 make_leaf(nk k, u32 token) { return syn->add_parsed_leaf(k, token); }
  // The current token, a one-slot one, passed and made a leaf.
  u32 take_leaf(nk k) {
    u32 t = index;
    advance();
    return make_leaf(k, t);
  }
  // The same when the current token is a one-slot one and `next` is what
  // `peek(1)` gave.
  u32 take_leaf_before(nk k, tk next) {
    u32 t = index++;
    kind = next;
    return make_leaf(k, t);
  }
  u32 branch(nk kind, u32 token, u32 left, u32 a, u32 b);
  u32 relocate(u32 node, u32 left);
  u32 deep_copy(u32 node);
  void forget_last(u32 node);
  void set_kind(u32 node, nk k) { syn->node_kinds[node] = k; }
  nk kind_of(u32 node) const { return static_cast<nk::e>(static_cast<u8>(syn->node_kinds[node])); }

  // Whether the current token can only begin a declaration outside every
  // body, so that a body reaching it was not closed.
  bool outside_only() const { return parser_detail::reading.outside[kind]; }

  // Nesting.
  bool enter() {
    if (depth < max_depth) [[likely]] {
      ++depth;
      return true;
    }
    return enter_too_deep();
  }
  bool enter_too_deep();
  void leave() { --depth; }
  u32 declaration_end() const;
  void resume(u32 given);

  // Lists and recovery.
  u32 list(item what, tk closer, std::string_view message);
  u32 list_item(item what);
  bool skip_item(tk closer);
  void synchronize(scope where);
  bool close_angle(std::string_view message);

  // Notes.
  void report_at(u32 token, ec code, std::string_view message);
  void report(u32 token, std::string_view message) { report_at(token, ec::token, message); }
  void fail_at(u32 token, ec code, std::string_view message);
  void fail(ec code, std::string_view message) { fail_at(index, code, message); }
  u32 error_here() { return make_node_to(nk::error, index, 0, 0, index); }
  u32 error_with(u32 left) { return make_node_to(nk::error, index, left, 0, index); }

  // Expressions.
  u32 expression();
  u32 condition_expr();
  u32 pratt(u32 min, bool literals);
  // An operand and the operators binding tighter than `min` behind it. A
  // reading of its own whether structure literals are read, so that the
  // loop keeps no register for it.
  template <bool literals>
  [[gnu::noinline]] u32 operation(u32 min);
  u32 operation(u32 min, bool literals) { return literals ? operation<true>(min) : operation<false>(min); }
  // What an expression begins with: a prefix form or a primary.
  u32 operand(bool literals);
  u32 lambda();
  // A name, a path, `type_of(...)`, `old(...)`, or a structure literal.
  u32 name_primary(bool literals);
  // Asked after every operand.
  u32 power(u32 left) const {
    // Kinds that are no operator end the loop whatever else holds.
    u32 p = parser_detail::reading.power[kind];
    if (p == bp::none) return 0;
    if (kind == tk::kw_else && peek(1) == tk::arrow) return 0;
    if (angled && (tk::has(kind, tt::angle) || p == bp::assign)) return 0;
    if (kind == tk::scope) return (kind_of(left) == nk::call && peek(1) == tk::less) ? u32(bp::postfix) : 0u;
    return p;
  }
  u32 infix(u32 left, u32 p, bool literals);
  u32 cast_or_test(u32 left);
  // The `is` of `cast_or_test`, apart so that a cast saves few registers.
  [[gnu::noinline]] u32 type_test(u32 left);
  u32 postfix(u32 left);
  u32 interpolated();
  u32 name_node();

  // Types. Most are one name: a leaf, made at once without the walk through
  // the forms; `lengthens_name` are the kinds after a first name that make
  // more of it (type arguments, a path, `type_of(...)`, `[n]`, `...[i]`).
  static constexpr std::array<bool, tk::count> lengthens_name = [] {
    std::array<bool, tk::count> r{};
    for (tk k : {tk::less, tk::scope, tk::lparen, tk::lbracket, tk::spread}) r[k] = true;
    return r;
  }();
  u32 type_expr() {
    tk next = peek(1);
    if (kind == tk::name && depth < max_depth && !lengthens_name[next]) [[likely]]
      return take_leaf_before(nk::type_name, next);
    return type_form();
  }
  u32 type_form();
  u32 type_primary();
  u32 type_name();
  u32 segments(args mode);
  u32 path();
  u32 type_args();
  u32 type_arg();
  bool continues_value() const;
  bool follows_cast(u32 less) const;
  u32 constant_arg(u32 head);
  u32 type_params();
  u32 named_types();

  // Statements.
  u32 block();
  u32 statement();
  u32 statement_inner();
  [[gnu::noinline]] u32 misplaced();
  u32 simple();
  u32 if_stmt();
  u32 match_expr(bool value);
  u32 arm(bool in_list, bool constant, bool types);
  u32 jump(nk k);
  // A jump's trailing `if`, apart so that a plain jump saves few registers.
  [[gnu::noinline]] u32 jump_if(u32 node, u32 t);
  u32 local_function();
  u32 contract();
  u32 for_stmt();
  u32 while_stmt();

  // `when` and attributes.
  u32 when_block(bool among_declarations);
  u32 decl_block();
  u32 condition();
  u32 condition_and();
  u32 condition_operand();
  u32 attributes();

  // Declarations.
  u32 declaration();
  u32 declaration_form(lead& ld);
  u32 path_decl(nk k);
  u32 extern_decl();
  u32 alias(const lead& ld);
  u32 enumeration(const lead& ld);
  u32 aggregate(const lead& ld, nk k);
  u32 member(bool trait);
  u32 asked_type(const lead& ld);
  u32 function(const lead& ld, bool constant, place where);
  // Most declared names are one name, read in place; the rest take the path.
  declared decl_name(bool qualified) {
    tk next = peek(1);
    if (kind == tk::name && next != tk::less && (next != tk::scope || !qualified)) [[likely]] {
      declared d;
      d.name = index++;
      kind = next;
      return d;
    }
    return decl_path(qualified);
  }
  declared decl_path(bool qualified);
  bool take_pub(lead& ld, std::string_view late_attrs);

  // Parameters, variables and properties.
  signature params(bool anonymous, bool this_allowed);
  u32 this_param(bool allowed);
  u32 variable(const lead& ld, place where);
  u32 property(const lead& ld, place where, u32 name, u32 receiver, u32 type, bool mut);
  // One accessor of a property, pushed; false when the list stops here.
  bool accessor(place where, u32 receiver, bool mut, accessors& seen);
  u32 accessor_params(u32 accessor_token, bool is_get, bool is_set, bool get_mut, place where, u32 receiver);
  u32 accessor_body(bool is_get);
  // Passes the rest of a broken accessor list, up to its `}`.
  void skip_accessors();
  // Most declarations have no `where`, which is seen here without the
  // frame of the clauses' reader.
  u32 where_clause(u32 own, u32& receiver) { return kind == tk::kw_where ? where_clauses(own, receiver) : 0; }
  [[gnu::noinline]] u32 where_clauses(u32 own, u32& receiver);
  u32 find_in(u32 run, u32 name) const;
  u32 find_slot(u32 run, u32 name) const;
};

}  // namespace analyzer
