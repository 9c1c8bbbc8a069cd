// The syntax store of one file: its tokens and its tree as parallel arrays
// indexed by token and node number. The lexer fills the token side, the
// parser the node side; everything later only reads it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <string_view>
#include <vector>

#include "analyzer/column.h"
#include "analyzer/packed_column.h"
#include "analyzer/keymap.h"
#include "analyzer/kinds.h"
#include "analyzer/token_values.h"

namespace analyzer {

struct names;
struct note;

// A comment or a doc comment: the `#`, its length up to the line feed, and
// the number of the first token after it.
struct comment {
  u32 offset = 0;
  u32 length = 0;
  u32 token = 0;
};
using doc = comment;

// What a parse in place replaced: the old bytes `from` to `to`, and the
// move of every old offset at or after `to`.
struct text_change {
  u32 from = 0;
  u32 to = 0;
  u32 shift = 0;
};

// A record of more than two items keeps only the items that are not 0,
// behind a word whose bit i says item i is kept (most declarations leave
// most of theirs out); a shorter record keeps every item.
constexpr bool record_masked(u32 items) { return items > 2; }

// The number of items kept before item i, by the mask's bits below i: a
// record has at most seven items, so a small table answers at once.
inline constexpr std::array<u8, 64> kept_before = [] {
  std::array<u8, 64> t{};
  for (u32 m = 0; m < 64; ++m) t[m] = static_cast<u8>(std::popcount(m));
  return t;
}();

// Item `item` of the record at `at` of a kind whose records hold `items`.
inline u32 record_item(const u32* extras, u32 at, u32 item, u32 items) {
  if (!record_masked(items)) return extras[at + item];
  u32 kept = extras[at];
  u32 bit = u32(1) << item;
  if (!(kept & bit)) return 0;
  return extras[at + 1 + kept_before[kept & (bit - 1) & 63]];
}

// The first token of each node that starts before its own token (a
// declaration's attributes and `pub`), by rising node number: nodes get
// theirs as they are made, so entries are appended.
struct start_list {
  column<u32> nodes;
  column<u32> tokens;

  // Nodes are made in rising order, so an entry is nearly always appended.
  void set(u32 node, u32 token) {
    u64 n = nodes.length();
    if (n != 0 && nodes.p[n - 1] >= node) [[unlikely]]
      return set_among(node, token);
    nodes.append(node);
    tokens.append(token);
  }
  void set_among(u32 node, u32 token);
  u32 get_or(u32 node, u32 fallback) const;
  void clear() {
    nodes.count = 0;
    tokens.count = 0;
  }
  void fit();
};

struct syntax {
  column<nk> node_kinds;
  escape_column node_tokens;
  slot_column node_lefts;
  slot_column node_rights;
  span_column node_spans;
  column<u32> extras;
  column<tk> token_kinds;
  rising_column token_offsets;
  // A name token's name id and a literal token's byte length, or a plain
  // number's value (see `number_value`); the other tokens carry none (a
  // keyword's name id is its kind). Read them through `name_at`,
  // `literal_length` and `carried_number`.
  token_value_column token_values;
  column<doc> docs;
  start_list starts;
  column<comment> comments;
  u64 whole_nodes = 0;
  u64 whole_extras = 0;
  u32 parses = 0;
  // How many nodes every node column has room for; what changes their room
  // (growing, fitting, a column put in another's place) measures it again
  // (`measure_nodes`).
  u64 node_room = 0;
  static constexpr u64 node_block = 64;
  static_assert(escape_column::block == node_block && slot_column::block == node_block &&
                span_column::block == node_block);

  // A store holding node 0 and the six zero words of `extras`.
  static syntax new_();
  void reset();

  // Empties the token side, keeping its room.
  void clear_tokens();
  // The lexer calls this for every token, so it is inline and its columns
  // take their slow steps out of line.
  void add_token(tk kind, u32 offset, u32 length, u32 name) {
    u32 value = carried(kind, length, name);
    if (value == long_number && numeric(kind)) [[unlikely]]
      token_values.put_aside(token_count(), length);
    token_kinds.append(kind);
    token_offsets.append(offset);
    token_values.append(value);
  }
  // `n` tokens, within one block of 64 tokens: their kinds, their offsets,
  // and in order the values of those that carry one (token j when bit j of
  // `carrying` is set), each what `carried` gives for it.
  // Null `values` says the values were written at `token_values.placing_room`.
  void add_tokens(u32 n, const tk* kinds, const u32* offsets, u64 carrying, const u32* values);
  static constexpr u32 carried(tk kind, u32 length, u32 name) {
    if (kind == tk::name) return name;
    if (numeric(kind) && length >= long_number) return long_number;
    return tk::width(kind) == 0 ? length : 0;
  }

  // A number token of a plain text carries its value, marked by this bit,
  // in place of its length, so that reading it needs no text: an integer's
  // digits alone (and an unsigned one's `u`), without a leading 0 and below
  // 2^23; a real's digits, point and digits, up to 8 after the point, with
  // the 20 low bits the digits' value and the 3 above the count after the
  // point less 1. The length follows from the value. A number longer than
  // `long_number` less 1 carries `long_number`, its length kept aside.
  static constexpr u32 number_value = u32(1) << 23;
  static constexpr u32 long_number = number_value - 1;
  static constexpr u32 real_digits_bits = 20;
  static constexpr bool numeric(tk kind) { return kind == tk::signed_ || kind == tk::unsigned_ || kind == tk::float_; }
  // A number token's own value when it carries one: an integer's, or a
  // real's f64 bits.
  bool carried_number(u32 token, tk kind, u64& value) const {
    u32 v = token_values[token];
    if (v < number_value) return false;
    value = kind == tk::float_ ? real_carried(v) : v - number_value;
    return true;
  }
  static u64 real_carried(u32 v);
  // The parser calls this for every node. The node columns share their
  // blocks of 64, so one test says that each has begun the node's block and
  // has room for it; then, when every value is in reach of its column's
  // codes, the node is straight stores.
  u32 add_node(nk kind, u32 token, u32 left, u32 right, u32 end);
  // The same for the parser, which makes every node of a file in a row: the
  // codes of the token, slot and span columns are written but not taken, so
  // that their lengths lag `node_kinds`'s until `take_nodes`. Every other
  // way of making, dropping, rewriting or reading a span of a node takes
  // them first, or (`add_node`) takes them with its own.
  u32 add_parsed_node(nk kind, u32 token, u32 left, u32 right, u32 end);
  // The same written out in the caller, for the parser's commonest nodes.
  [[gnu::always_inline]] u32 put_parsed_node(nk kind, u32 token, u32 left, u32 right, u32 end) {
    u64 i = node_kinds.count;
    if ((i & (node_block - 1)) == 0 || i >= node_room) [[unlikely]]
      return add_node_slowly(kind, token, left, right, end);
    // Each code is written as soon as it is known to be in reach, so that few
    // values are live at once.
    u32 t = node_tokens.code_within(i, token);
    if (t == escape_column::out_of_reach) [[unlikely]]
      return add_escaped_node(kind, token, left, right, end);
    node_tokens.put_within(i, t);
    u32 l = node_lefts.code_within(i, left);
    if (l == slot_column::out_of_reach) [[unlikely]]
      return add_node_slowly(kind, token, left, right, end);
    node_lefts.put_within(i, l);
    u32 r = node_rights.code_within(i, right);
    if (r == slot_column::out_of_reach) [[unlikely]]
      return add_node_slowly(kind, token, left, right, end);
    node_rights.put_within(i, r);
    u32 span = end - token;
    if (!node_spans.fits_within(span)) [[unlikely]]
      return add_node_slowly(kind, token, left, right, end);
    node_spans.put_within(i, span);
    node_kinds.p[i] = kind;
    node_kinds.count = i + 1;
    return static_cast<u32>(i);
  }
  void take_nodes() {
    u64 n = node_kinds.count;
    node_tokens.codes.count = n;
    node_lefts.codes.count = n;
    node_rights.codes.count = n;
    node_spans.take(n);
  }
  // A node without children whose span is its own token, as `add_node`
  // gives it with both slots and the span 0: only its token is coded.
  u32 add_leaf(nk kind, u32 token) {
    u32 node = add_parsed_leaf(kind, token);
    take_nodes();
    return node;
  }
  // The same with the codes untaken, as `add_parsed_node` leaves them.
  u32 add_parsed_leaf(nk kind, u32 token) {
    u64 i = node_kinds.count;
    if ((i & (node_block - 1)) == 0 || i >= node_room) [[unlikely]]
      return add_node_slowly(kind, token, 0, 0, token);
    u32 t = node_tokens.code_within(i, token);
    if (t >= escape_column::out_of_reach) [[unlikely]]
      return add_escaped_node(kind, token, 0, 0, token);
    node_kinds.p[i] = kind;
    node_kinds.count = i + 1;
    node_tokens.put_within(i, t);
    node_lefts.put_within(i, 0);
    node_rights.put_within(i, 0);
    node_spans.put_within(i, 0);
    return static_cast<u32>(i);
  }
  // Writes a record of the items `items` names in order (see
  // `record_masked`); 0 when every item is 0. Records of a kind have one
  // size, so the parser's go through the form that knows it.
  u32 add_record(std::span<const u32> items);
  template <u32 N>
  u32 add_record(const std::array<u32, N>& items) {
    // A record has a few items, so its loops are written out in full.
    u32 kept = 0;
#pragma GCC unroll 8
    for (u32 i = 0; i < N; ++i) kept |= u32(items[i] != 0) << i;
    if (kept == 0) return 0;
    u64 at = extras.length();
    u64 need = at + N + 1;
    if (extras.room < need) [[unlikely]]
      extras.grow(std::max(2 * extras.room, need));
    u32* out = extras.p + at;
    if constexpr (!record_masked(N)) {
#pragma GCC unroll 8
      for (u32 i = 0; i < N; ++i) out[i] = items[i];
      extras.count = at + N;
    } else {
      // Every item is written and only those that are not 0 are stepped past.
      *out++ = kept;
#pragma GCC unroll 8
      for (u32 i = 0; i < N; ++i) {
        *out = items[i];
        out += items[i] != 0;
      }
      extras.count = static_cast<u64>(out - extras.p);
    }
    return static_cast<u32>(at);
  }
  // A parsed node whose token is out of its block's reach (a parent whose
  // first token came long before), in a block begun and with room: the
  // token becomes one of the block's escapes, in place, with the codes
  // untaken as `add_parsed_node` leaves them.
  [[gnu::noinline]] u32 add_escaped_node(nk kind, u32 token, u32 left, u32 right, u32 end);
  // Any node, each column its own way.
  [[gnu::noinline]] u32 add_node_slowly(nk kind, u32 token, u32 left, u32 right, u32 end);
  void measure_nodes();
  void set_node_end(u32 node, u32 end);
  void reserve_for_text(u64 size);
  void reserve_for_tokens();
  void fit_tokens();
  void fit_nodes();
  // Gives back the tree and the tokens once nothing reads them, keeping only
  // what places a node's own token in the text (`offset_of`): the nodes'
  // tokens and the tokens' offsets.
  void keep_places_only();
  // The byte offset of the node's own token; 0 for a node or token the
  // store does not hold. Reads only what `keep_places_only` keeps.
  u32 offset_of(u32 node) const {
    if (node >= node_tokens.length()) return 0;
    u32 token = node_tokens[node];
    return token < token_offsets.length() ? token_offsets[token] : 0;
  }
  void rename(std::span<const u32> map);

  // The name id of a token: a keyword's, a name's, else 0.
  u32 name_at(u32 token) const {
    tk kind = token_kinds[token];
    return kind <= tk::kw_end ? u32(kind) : kind == tk::name ? token_values[token] : 0;
  }
  u32 token_count() const { return static_cast<u32>(token_kinds.length()); }
  u32 node_count() const { return static_cast<u32>(node_kinds.length()); }
  u32 token_length(u32 token, const names& n) const;
  u32 literal_length(u32 token) const {
    tk kind = token_kinds[token];
    if (kind == tk::name) return 0;
    u32 v = token_values[token];
    if (v >= long_number && numeric(kind)) [[unlikely]]
      return number_length(token, kind, v);
    return v;
  }
  u32 number_length(u32 token, tk kind, u32 carried) const;

  u32 node_end(u32 node) const;
  u32 start_of(u32 node) const;
  // Item `item` of the node's record, named as `ri::function::body`.
  u32 record(u32 node, u32 item) const {
    const shape& sh = nk::shape(node_kinds[node]);
    u32 r = sh.left == slot::extra ? node_lefts[node] : node_rights[node];
    return r == 0 ? 0 : record_item(extras.p, r, item, sh.record.size());
  }
  // A declaration node's attribute run: its `attrs` item, or an
  // enumerator's left slot; 0 for kinds that keep none.
  u32 attributes_of(u32 node) const;
  // The path a declaration node is made through: its `receiver` item; 0 for
  // kinds that keep none.
  u32 receiver_of(u32 node) const;
  // The node's flags word, found where its kind keeps it.
  u32 flags_at(u32 node) const {
    const u32 at = nk::flags_place(node_kinds[node]);
    if (at == nk::flags_in_right) return node_rights[node];
    if (at == nk::flags_in_left) return node_lefts[node];
    return at == nk::no_item ? 0 : record(node, at);
  }
  u32 run_length(u32 run) const { return extras[run]; }
  u32 run_at(u32 run, u32 i) const { return extras[run + 1 + i]; }
  std::span<const u32> run_view(u32 run) const { return {extras.p + run + 1, extras[run]}; }

  // Parsing again (parser/reparse.cpp). Whether an old token is a new one
  // with the new text moved by `shift` bytes; literals are compared by
  // their bytes in the two texts.
  static bool same_token(const syntax& old, std::string_view old_text, u32 old_token, const syntax& fresh,
                         std::string_view new_text, u32 new_token, u32 shift);
  // The whole file parsed again from the tokens it holds: its parser notes
  // are made anew, the lexer's kept, and `parses` grows by one.
  u32 parse_again(const names& n, std::vector<note>& notes, u32 file);
  // The store brought up to the tokens of `fresh` in place: only the
  // top-level declarations the change touches are parsed again, the others
  // keep their nodes, and the notes behind the change move with it. Falls
  // back on a whole parse when the change cannot be spliced or the store
  // has doubled. Gives the root; `change` says what was replaced.
  u32 reparse(u32 root, std::string_view old_text, syntax& fresh, std::string_view new_text, std::vector<note>& notes,
              std::vector<note>& fresh_notes, const names& n, u32 file, text_change& change);

  void children(u32 node, column<u32>& out) const;
  void slot_children(slot kind, u32 value, const slot_list& record_shape, column<u32>& out) const;
  // The node's children in `children`'s order, each handed to `add`, and
  // runs to `add_run`, so that a caller fills its own container directly.
  // Walks get here for every node they meet, so it all inlines into the
  // caller.
  template <class Add, class AddRun>
  [[gnu::always_inline]] void each_child(u32 node, Add&& add, AddRun&& add_run) const {
    if (node == 0) return;
    const shape& sh = nk::shape(node_kinds[node]);
    each_slot_child(sh.left, node_lefts[node], sh.record, add, add_run);
    each_slot_child(sh.right, node_rights[node], sh.record, add, add_run);
  }
  template <class Add, class AddRun>
  [[gnu::always_inline]] void each_slot_child(slot kind, u32 value, const slot_list& record_shape, Add& add,
                                              AddRun& add_run) const {
    if (kind != slot::extra) {
      each_item_child(kind, value, add, add_run);
      return;
    }
    if (value == 0) return;
    const u32 items = static_cast<u32>(record_shape.size());
    const u32* at = extras.p + value;
    if (!record_masked(items)) {
      for (u32 i = 0; i < items; ++i) each_item_child(record_shape[i], at[i], add, add_run);
      return;
    }
    // The kept items follow the mask in order, and an item left out is 0,
    // which is no node and an empty run.
    u32 kept = *at++;
    for (u32 i = 0; kept != 0; ++i, kept >>= 1)
      if (kept & 1) each_item_child(record_shape[i], *at++, add, add_run);
  }
  // One slot that holds no record of its own: an item of a record holds no
  // record, so an `extra` there has no children.
  template <class Add, class AddRun>
  [[gnu::always_inline]] void each_item_child(slot kind, u32 value, Add& add, AddRun& add_run) const {
    switch (kind) {
      case slot::node:
        if (value != 0) add(value);
        break;
      case slot::run:
      case slot::bounds:
        add_run(run_view(value));
        break;
      case slot::extra:
      case slot::flags:
      case slot::none:
        break;
    }
  }
};

// A depth-first walk over nodes with an explicit stack.
struct node_walk {
  column<u32> todo;

  static node_walk new_(u32 root) {
    node_walk w;
    w.todo.append(root);
    return w;
  }
  bool more() {
    while (!todo.empty() && todo.back() == 0) todo.pop();
    return !todo.empty();
  }
  u32 next() {
    u32 n = todo.back();
    todo.pop();
    return n;
  }
  void enter(const syntax& s, u32 node) { s.children(node, todo); }
};

}  // namespace analyzer
