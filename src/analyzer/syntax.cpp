#include "analyzer/syntax.h"

#include <algorithm>
#include <cstring>

#include "analyzer/column_storage.h"
#include "analyzer/names.h"

namespace analyzer {

void start_list::set_among(u32 node, u32 token) {
  u64 n = nodes.length();
  u64 at = static_cast<u64>(std::lower_bound(nodes.p, nodes.p + n, node) - nodes.p);
  if (nodes[at] != node) {
    nodes.append(0);
    tokens.append(0);
    std::memmove(nodes.p + at + 1, nodes.p + at, (n - at) * sizeof(u32));
    std::memmove(tokens.p + at + 1, tokens.p + at, (n - at) * sizeof(u32));
    nodes[at] = node;
  }
  tokens[at] = token;
}

u32 start_list::get_or(u32 node, u32 fallback) const {
  u64 n = nodes.length();
  u64 at = static_cast<u64>(std::lower_bound(nodes.p, nodes.p + n, node) - nodes.p);
  return at < n && nodes[at] == node ? tokens[at] : fallback;
}

void start_list::fit() {
  fitted(nodes);
  fitted(tokens);
}

syntax syntax::new_() {
  syntax s;
  s.reset();
  return s;
}

void syntax::reset() {
  node_kinds.count = 0;
  node_tokens.clear();
  node_lefts.clear();
  node_rights.clear();
  node_spans.clear();
  extras.count = 0;
  starts.clear();
  add_node(nk::error, 0, 0, 0, 0);
  extras.resize(6);
}

void syntax::clear_tokens() {
  token_kinds.count = 0;
  token_offsets.clear();
  token_values.clear();
  docs.count = 0;
  comments.count = 0;
}

u32 syntax::add_record(std::span<const u32> items) {
  u32 kept = 0;
  for (u32 i = 0; i < items.size(); ++i) kept |= u32(items[i] != 0) << i;
  if (kept == 0) return 0;
  // One test for room, then the words written in place: a masked record
  // writes every item and steps only past those that are not 0.
  u64 at = extras.length();
  u64 need = at + items.size() + 1;
  if (extras.room < need) extras.grow(std::max(2 * extras.room, need));
  u32* out = extras.p + at;
  if (!record_masked(static_cast<u32>(items.size()))) {
    std::memcpy(out, items.data(), items.size() * sizeof(u32));
    extras.count = at + items.size();
    return static_cast<u32>(at);
  }
  *out++ = kept;
  for (u32 v : items) {
    *out = v;
    out += v != 0;
  }
  extras.count = static_cast<u64>(out - extras.p);
  return static_cast<u32>(at);
}

void syntax::add_tokens(u32 n, const tk* kinds, const u32* offsets, u64 carrying, const u32* values) {
  // Column by column, so that each loop keeps its own column's state; a
  // whole block's kinds are one copy of known size.
  if (n == 64 && token_kinds.room - token_kinds.count >= 64) {
    std::memcpy(static_cast<void*>(token_kinds.p + token_kinds.count), kinds, 64);
    token_kinds.count += 64;
  } else {
    token_kinds.extend(std::span<const tk>(kinds, n));
  }
  token_offsets.append_run(offsets, n);
  if (values != nullptr)
    token_values.append_carried(carrying, values, n);
  else
    token_values.take_placed(carrying, n);
}

u32 syntax::add_parsed_node(nk kind, u32 token, u32 left, u32 right, u32 end) {
  return put_parsed_node(kind, token, left, right, end);
}

u32 syntax::add_escaped_node(nk kind, u32 token, u32 left, u32 right, u32 end) {
  u64 i = node_kinds.count;
  // The token escapes last, once every other column is known to take its
  // value, so that a node that goes the slow way after all took no escape.
  u32 l = node_lefts.code_within(i, left);
  u32 r = node_rights.code_within(i, right);
  u32 span = end - token;
  if ((l | r) >= slot_column::out_of_reach || !node_spans.fits_within(span) ||
      !node_tokens.escape_put_within(i, token)) [[unlikely]]
    return add_node_slowly(kind, token, left, right, end);
  node_lefts.put_within(i, l);
  node_rights.put_within(i, r);
  node_spans.put_within(i, span);
  node_kinds.p[i] = kind;
  node_kinds.count = i + 1;
  return static_cast<u32>(i);
}

u32 syntax::add_node(nk kind, u32 token, u32 left, u32 right, u32 end) {
  u32 node = add_parsed_node(kind, token, left, right, end);
  take_nodes();
  return node;
}

u32 syntax::add_node_slowly(nk kind, u32 token, u32 left, u32 right, u32 end) {
  u32 node = node_count();
  // The parser's nodes before this one may not be taken yet.
  take_nodes();
  u64 i = node;
  // A block's first node begins the block of every column in place.
  if ((i & (node_block - 1)) == 0 && i < node_room && node_tokens.can_begin() && node_lefts.can_begin() &&
      node_rights.can_begin() && node_spans.can_begin() && node_spans.fits_within(end - token)) {
    node_kinds.p[i] = kind;
    node_kinds.count = i + 1;
    node_tokens.begin_within(i, token);
    node_lefts.begin_within(i, left);
    node_rights.begin_within(i, right);
    node_spans.begin_within(i, end - token);
    return node;
  }
  // Most other nodes here are parents whose first token came long before
  // their block's: only the token escapes, in place.
  if ((i & (node_block - 1)) != 0 && i < node_room) {
    u32 t = node_tokens.code_within(i, token);
    u32 l = node_lefts.code_within(i, left);
    u32 r = node_rights.code_within(i, right);
    u32 span = end - token;
    if (t >= escape_column::out_of_reach && (l | r) < slot_column::out_of_reach && node_spans.fits_within(span) &&
        node_tokens.escape_within(i, token)) {
      node_kinds.p[i] = kind;
      node_kinds.count = i + 1;
      node_lefts.set_within(i, l);
      node_rights.set_within(i, r);
      node_spans.set_within(i, span);
      return node;
    }
  }
  node_kinds.append(kind);
  node_tokens.append(token);
  node_lefts.append(left);
  node_rights.append(right);
  node_spans.append(end - token);
  // Only a column that was full grows.
  if (node >= node_room) measure_nodes();
  return node;
}

void syntax::measure_nodes() {
  node_room = std::min({node_kinds.room, node_tokens.codes.room, node_lefts.codes.room, node_rights.codes.room,
                        node_spans.room()});
}

void syntax::set_node_end(u32 node, u32 end) { node_spans.put(node, end - node_tokens[node]); }

void syntax::reserve_for_text(u64 size) {
  // Every token but the last takes at least one byte, so room for one token
  // per byte is never outgrown; the pages past the last token are never
  // touched, and fitting returns them. Past 256 MiB of text that room could
  // exceed what the system lends at once, and the columns grow instead.
  u64 ahead = size < (u64(1) << 28) ? size + 1 : size / 4;
  u64 want = token_kinds.length() + ahead + 16;
  // The store may have been made on another thread than the one lexing it.
  reserve_anew(token_kinds, want);
  token_offsets.reserve_anew(want);
  token_values.reserve_anew(want, ahead + 16);
}

void syntax::reserve_for_tokens() {
  u64 q = 3 * token_kinds.length() / 4;
  u64 want = node_kinds.length() + q + 16;
  reserve_anew(node_kinds, want);
  node_tokens.reserve_anew(want);
  node_lefts.reserve_anew(want);
  node_rights.reserve_anew(want);
  node_spans.reserve_anew(want);
  reserve_anew(extras, extras.length() + q + 16);
  measure_nodes();
}

void syntax::fit_tokens() {
  fitted(token_kinds);
  token_offsets.fit();
  token_values.fit();
}

void syntax::fit_nodes() {
  fitted(node_kinds);
  node_tokens.fit();
  node_lefts.fit();
  node_rights.fit();
  node_spans.fit();
  fitted(extras);
  starts.fit();
  measure_nodes();
}

void syntax::keep_places_only() {
  node_kinds.close();
  node_lefts = slot_column();
  node_rights = slot_column();
  node_spans = span_column();
  extras.close();
  token_kinds.close();
  token_values = token_value_column();
  docs.close();
  comments.close();
  starts = start_list();
  measure_nodes();
}

void syntax::rename(std::span<const u32> map) {
  // Only name tokens carry ids; literals carry their lengths.
  u64 k = 0;
  for (u64 b = 0; b < token_values.present.length(); ++b)
    for (u64 word = token_values.present[b]; word != 0; word &= word - 1, ++k)
      if (token_kinds[(b << 6) | static_cast<u64>(__builtin_ctzll(word))] == tk::name)
        token_values.set(k, map[token_values.value(k)]);
}

u32 syntax::token_length(u32 token, const names& n) const {
  tk kind = token_kinds[token];
  if (u32 w = tk::width(kind)) return w;
  if (kind == tk::name) return static_cast<u32>(n.text(token_values[token]).size());
  return literal_length(token);
}

namespace {
// Powers of ten that an f64 holds exactly, so that a real's digits over one
// are rounded once, as reading its text rounds them.
constexpr double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr u32 decimals[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

u32 decimal_digits(u32 v) {
  u32 n = 1;
  while (n < 9 && v >= decimals[n]) ++n;
  return n;
}
}  // namespace

u64 syntax::real_carried(u32 v) {
  u32 digits = v & ((u32(1) << real_digits_bits) - 1);
  u32 after = ((v >> real_digits_bits) & 7) + 1;
  double r = static_cast<double>(digits) / tens[after];
  u64 bits;
  std::memcpy(&bits, &r, sizeof r);
  return bits;
}

u32 syntax::number_length(u32 token, tk kind, u32 carried) const {
  if (carried == long_number) return token_values.aside(token);
  if (kind != tk::float_) return decimal_digits(carried - number_value) + (kind == tk::unsigned_);
  u32 digits = carried & ((u32(1) << real_digits_bits) - 1);
  u32 after = ((carried >> real_digits_bits) & 7) + 1;
  return decimal_digits(digits / decimals[after]) + 1 + after;
}

u32 syntax::node_end(u32 node) const { return node_tokens[node] + node_spans[node]; }

u32 syntax::start_of(u32 node) const { return starts.get_or(node, node_tokens[node]); }

u32 syntax::attributes_of(u32 node) const {
  nk k = node_kinds[node];
  if (nk::has_attrs(k)) return record(node, nk::attrs_item(k));
  return k == nk::enumerator ? node_lefts[node] : 0;
}

u32 syntax::receiver_of(u32 node) const {
  nk k = node_kinds[node];
  return nk::has_receiver(k) ? record(node, nk::receiver_item(k)) : 0;
}

void syntax::children(u32 node, column<u32>& out) const {
  each_child(node, [&](u32 n) { out.append(n); }, [&](std::span<const u32> run) { out.extend(run); });
}

void syntax::slot_children(slot kind, u32 value, const slot_list& record_shape, column<u32>& out) const {
  auto add = [&](u32 n) { out.append(n); };
  auto add_run = [&](std::span<const u32> run) { out.extend(run); };
  each_slot_child(kind, value, record_shape, add, add_run);
}

}  // namespace analyzer
