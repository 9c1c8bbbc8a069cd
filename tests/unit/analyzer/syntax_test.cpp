#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <random>
#include <vector>

#include "analyzer/names.h"
#include "analyzer/note.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

using namespace analyzer;

TEST(Syntax, NewStore) {
  syntax s = syntax::new_();
  EXPECT_EQ(s.node_count(), 1u);
  EXPECT_EQ(s.node_kinds[0], nk::error);
  EXPECT_EQ(s.extras.length(), 6u);
  EXPECT_EQ(s.node_end(0), 0u);
  EXPECT_EQ(s.run_length(0), 0u);
}

TEST(Syntax, WideSpans) {
  syntax s = syntax::new_();
  u32 a = s.add_node(nk::block, 10, 0, 0, 10 + 254);
  EXPECT_EQ(s.node_end(a), 264u);
  u32 b = s.add_node(nk::block, 10, 0, 0, 10 + 255);
  EXPECT_EQ(s.node_end(b), 265u);
  s.set_node_end(b, 70000);
  EXPECT_EQ(s.node_end(b), 70000u);
  EXPECT_EQ(s.node_spans.wide.count, 1u);
  s.set_node_end(b, 13);
  EXPECT_EQ(s.node_end(b), 13u);
  EXPECT_EQ(s.node_spans.wide.count, 0u);
  EXPECT_EQ(s.node_end(a), 264u);
}

// Nodes read back as a plain list of them says, whichever way each went in,
// with children or as leaves: straight stores, a block's first node, a
// column found full (the room reserved ahead, then fitted to the length),
// or a value out of a column's reach, in blocks that keep their values
// whole too; made as the parser makes them, taken only at the end, or
// taken one by one; and after being rewritten and dropped.
TEST(Syntax, NodesReadBackWhateverTheyHold) {
  struct plain {
    nk kind;
    u32 token, left, right, end;
  };
  syntax s = syntax::new_();
  for (u32 t = 0; t < 8000; ++t) s.add_token(tk::comma, t, 1, 0);
  s.reserve_for_tokens();
  std::vector<plain> want{{nk::error, 0, 0, 0, 0}};
  std::mt19937 rng(3);
  u32 at = 50, extra = 900;
  // The same values appended column by column: a node takes no more room
  // than its columns would alone.
  escape_column alone_tokens;
  slot_column alone_lefts, alone_rights;
  span_column alone_spans;
  alone_tokens.append(0);
  alone_lefts.append(0);
  alone_rights.append(0);
  alone_spans.append(0);
  auto same_room = [&] {
    EXPECT_EQ(s.node_tokens.escapes.length(), alone_tokens.escapes.length());
    EXPECT_EQ(s.node_lefts.escapes.length(), alone_lefts.escapes.length());
    EXPECT_EQ(s.node_rights.escapes.length(), alone_rights.escapes.length());
    EXPECT_EQ(s.node_spans.bytes.length(), alone_spans.bytes.length());
    EXPECT_EQ(s.node_spans.wide.count, alone_spans.wide.count);
  };
  // As in a parse: 0, a child made just before, a flags word, words of the
  // extras near the last ones, and now and then a value out of every reach.
  auto slot = [&](u64 i, u32 r) -> u32 {
    if (r < 40) return 0;
    if (r < 65) return static_cast<u32>(i - 1 - rng() % std::min<u64>(i, 120));
    if (r < 72) return rng() % 20;
    if (r < 92) return extra += rng() % 6;
    if (r < 97) return rng() % 200000;
    if (r < 99) return 0xFFFFFFFFu - rng() % 3;
    return static_cast<u32>(i + rng() % 5);
  };
  auto add = [&](u32 n) {
    for (u32 k = 0; k < n; ++k) {
      u64 i = want.size();
      // Stretches where most values are out of reach, so that blocks keep
      // them whole and then take values in reach after all.
      bool far = (i / 640) % 4 == 3;
      u32 r = far ? 80 + rng() % 20 : rng() % 100;
      u32 token = r < 88 ? (at += rng() % 4) : r < 96 ? at - std::min<u32>(at, 300 + rng() % 5000) : 0x80000000u + rng() % 1000;
      u32 left = slot(i, rng() % 100);
      u32 right = slot(i, far ? 92 + rng() % 8 : rng() % 100);
      u32 q = rng() % 100;
      u32 span = q < 80 ? rng() % 14 : q < 95 ? 14 + rng() % 241 : q < 98 ? 255 + rng() % 3 : rng() % 2000000;
      nk kind = static_cast<nk::e>(rng() % nk::count);
      // A leaf's slots and span are 0: only its token is coded.
      if (rng() % 4 == 0) left = right = span = 0;
      // Stretches of nodes made as a parse makes them, their codes taken
      // only when another way of adding a node or the check comes.
      bool parsed = (i / 300) % 2 == 1;
      bool leaf = left == 0 && right == 0 && span == 0;
      u32 made = parsed ? (leaf ? s.add_parsed_leaf(kind, token) : s.add_parsed_node(kind, token, left, right, token + span))
                        : (leaf ? s.add_leaf(kind, token) : s.add_node(kind, token, left, right, token + span));
      ASSERT_EQ(made, i);
      want.push_back({kind, token, left, right, token + span});
      alone_tokens.append(token);
      alone_lefts.append(left);
      alone_rights.append(right);
      alone_spans.append(span);
    }
  };
  auto check_all = [&] {
    s.take_nodes();
    ASSERT_EQ(s.node_count(), want.size());
    ASSERT_EQ(s.node_tokens.length(), want.size());
    ASSERT_EQ(s.node_lefts.length(), want.size());
    ASSERT_EQ(s.node_rights.length(), want.size());
    ASSERT_EQ(s.node_spans.length(), want.size());
    for (u32 n = 0; n < want.size(); ++n) {
      ASSERT_EQ(s.node_kinds[n], want[n].kind) << n;
      ASSERT_EQ(s.node_tokens[n], want[n].token) << n;
      ASSERT_EQ(s.node_lefts[n], want[n].left) << n;
      ASSERT_EQ(s.node_rights[n], want[n].right) << n;
      ASSERT_EQ(s.node_end(n), want[n].end) << n;
    }
  };
  add(5000);
  check_all();
  same_room();
  s.fit_nodes();
  ASSERT_EQ(s.node_kinds.room, s.node_count());
  add(3000);
  check_all();
  same_room();
  for (u32 n = 1; n < want.size(); n += 7) {
    u32 left = slot(n, rng() % 100);
    s.node_lefts.put(n, left);
    want[n].left = left;
    u32 end = want[n].token + (n % 3 == 0 ? 300 : n % 14);
    s.set_node_end(n, end);
    want[n].end = end;
  }
  check_all();
  for (u32 k = 0; k < 130; ++k) {
    s.node_kinds.pop();
    s.node_tokens.pop();
    s.node_lefts.pop();
    s.node_rights.pop();
    s.node_spans.pop();
    want.pop_back();
  }
  add(300);
  check_all();
}

// A node in the middle of a block whose columns are coded one by one, and
// one of them out of reach after the others were written: it takes the slow
// way whole, and it and the nodes after it read back as they went in, made
// as the parser makes them or taken at once. A token out of reach takes one
// escape, whether or not another column is out of reach too.
TEST(Syntax, NodesOutOfReachAfterOthersWereCodedReadBack) {
  const u32 all_ones = 0xFFFFFFFFu;
  struct odd {
    const char* name;
    u32 token, left, right, span;
  };
  // Token 100 begins the block, so its codes step from 84.
  const odd odds[] = {
      {"token", 5000, 0, 0, 0},          {"left", 101, all_ones, 0, 0},
      {"right", 102, 0, all_ones, 3},    {"right after a child", 103, 1, 70000, 2},
      {"span in a byte", 104, 1, 2, 40}, {"span past a byte", 105, 1, 2, 300},
      {"token with children", 5000, 1, 2, 7}, {"token and left", 5000, all_ones, 0, 0},
      {"token and right", 5000, 1, all_ones, 1}, {"token and a span past a byte", 5000, 1, 2, 300},
  };
  // At an even entry and at an odd one, which shares its span's byte.
  for (const odd& o : odds) {
    for (u32 pad = 0; pad < 2; ++pad) {
      for (bool parsed : {false, true}) {
        syntax s = syntax::new_();
        for (u32 t = 0; t < 6000; ++t) s.add_token(tk::comma, t, 1, 0);
        s.reserve_for_tokens();
        while (s.node_count() % syntax::node_block != 0) s.add_leaf(nk::name, 90);
        u32 first = s.add_node(nk::binary, 100, 0, 0, 100);
        if (pad) s.add_node(nk::unary, 100, first, 0, 101);
        u32 child = s.add_leaf(nk::name, 100);
        u32 left = o.left == 1 ? child : o.left, right = o.right == 2 ? child : o.right;
        u32 node = parsed ? s.add_parsed_node(nk::block, o.token, left, right, o.token + o.span)
                          : s.add_node(nk::block, o.token, left, right, o.token + o.span);
        u32 next = parsed ? s.add_parsed_node(nk::call, 110, node, child, 111) : s.add_node(nk::call, 110, node, child, 111);
        s.take_nodes();
        EXPECT_EQ(s.node_tokens.escapes.length(), o.token > 1000 ? 1u : 0u) << o.name;
        EXPECT_EQ(s.node_kinds[first], nk::binary) << o.name;
        EXPECT_EQ(s.node_tokens[node], o.token) << o.name;
        EXPECT_EQ(s.node_lefts[node], left) << o.name;
        EXPECT_EQ(s.node_rights[node], right) << o.name;
        EXPECT_EQ(s.node_end(node), o.token + o.span) << o.name;
        EXPECT_EQ(s.node_kinds[node], nk::block) << o.name;
        EXPECT_EQ(s.node_tokens[next], 110u) << o.name;
        EXPECT_EQ(s.node_lefts[next], node) << o.name;
        EXPECT_EQ(s.node_rights[next], child) << o.name;
        EXPECT_EQ(s.node_end(next), 111u) << o.name;
        EXPECT_EQ(s.node_count(), next + 1) << o.name;
        EXPECT_EQ(s.node_tokens.length(), next + 1) << o.name;
        EXPECT_EQ(s.node_spans.length(), next + 1) << o.name;
      }
    }
  }
}

// A block's first node is coded in place of every column; values no code
// reaches (a slot of all ones, which no window can hold) still escape.
TEST(Syntax, FirstNodesOfBlocksTakeAnyValue) {
  syntax s = syntax::new_();
  for (u32 t = 0; t < 400; ++t) s.add_token(tk::comma, t, 1, 0);
  s.reserve_for_tokens();
  const u32 all_ones = 0xFFFFFFFFu;
  struct first {
    u32 token, left, right, span;
  };
  const first firsts[] = {{70, all_ones, 0, 0}, {5, 63, all_ones, 20}, {190, 100000, 9, 300}, {200, 0, 0, 0}};
  for (const first& f : firsts) {
    while (s.node_count() % syntax::node_block != 0) s.add_leaf(nk::name, s.node_count());
    u32 node = s.add_node(nk::block, f.token, f.left, f.right, f.token + f.span);
    u32 next = s.add_node(nk::binary, f.token + 1, node, all_ones - 1, f.token + 1);
    EXPECT_EQ(s.node_kinds[node], nk::block);
    EXPECT_EQ(s.node_tokens[node], f.token);
    EXPECT_EQ(s.node_lefts[node], f.left);
    EXPECT_EQ(s.node_rights[node], f.right);
    EXPECT_EQ(s.node_end(node), f.token + f.span);
    EXPECT_EQ(s.node_lefts[next], node);
    EXPECT_EQ(s.node_rights[next], all_ones - 1);
  }
  for (u32 n = 1; n < s.node_count(); ++n)
    if (s.node_kinds[n] == nk::name) {
      ASSERT_EQ(s.node_tokens[n], n) << n;
    }
}

TEST(Syntax, RecordsFlagsAndChildren) {
  syntax s = syntax::new_();
  // A function whose record is all zeros is not written.
  u32 bare = s.add_node(nk::function, 1, 0, nf::exported, 1);
  for (u32 i = 0; i < ri::function::count; ++i) EXPECT_EQ(s.record(bare, i), 0u);
  EXPECT_EQ(s.flags_at(bare), u32(nf::exported));
  column<u32> kids;
  s.children(bare, kids);
  EXPECT_EQ(kids.length(), 0u);

  u32 n1 = s.add_node(nk::name, 2, 0, 0, 2);
  u32 n2 = s.add_node(nk::name, 3, 0, 0, 3);
  u32 n3 = s.add_node(nk::name, 4, 0, 0, 4);
  // param: left node (type), right extra [default, flags, attributes run].
  u32 run = static_cast<u32>(s.extras.length());
  s.extras.append(2);
  s.extras.append(n2);
  s.extras.append(n3);
  const u32 items[] = {n1, nf::variadic, run};
  u32 rec = s.add_record(items);
  u32 param = s.add_node(nk::param, 2, n3, rec, 4);
  EXPECT_EQ(s.flags_at(param), u32(nf::variadic));
  EXPECT_EQ(s.record(param, ri::param::init), n1);
  s.children(param, kids);
  EXPECT_EQ(std::vector<u32>(kids.begin(), kids.end()), (std::vector<u32>{n3, n1, n2, n3}));
  EXPECT_EQ(s.flags_at(n1), 0u);

  node_walk w = node_walk::new_(param);
  std::vector<u32> seen;
  while (w.more()) {
    u32 n = w.next();
    seen.push_back(n);
    w.enter(s, n);
  }
  EXPECT_EQ(seen, (std::vector<u32>{param, n3, n2, n1, n3}));

  s.starts.set(param, 1);
  EXPECT_EQ(s.start_of(param), 1u);
  EXPECT_EQ(s.start_of(n1), 2u);

  s.reset();
  EXPECT_EQ(s.node_count(), 1u);
  EXPECT_EQ(s.extras.length(), 6u);
  EXPECT_EQ(s.extras[5], 0u);
  EXPECT_EQ(s.starts.nodes.length(), 0u);
}

// A long record keeps only the items that are not 0; every item still reads
// back, and the children come in item order. A record of two items keeps
// both words.
TEST(Syntax, RecordsKeepOnlyTheirItemsThatAreNotZero) {
  syntax s = syntax::new_();
  u32 param = s.add_node(nk::name, 1, 0, 0, 1);
  u32 result = s.add_node(nk::name, 2, 0, 0, 2);
  u32 body = s.add_node(nk::block, 3, 0, 0, 4);
  u32 run = static_cast<u32>(s.extras.length());
  s.extras.append(1);
  s.extras.append(param);
  const struct {
    ri::function::items items;
    u32 words;
  } cases[] = {
      {{.params = 0, .result = result, .body = body}, 3},
      {{.attrs = run, .bounds = run}, 3},
      {{.receiver = result}, 2},
      {{.attrs = run, .receiver = result, .type_params = run, .params = run, .result = result, .body = body,
        .bounds = run},
       8},
  };
  for (const auto& c : cases) {
    auto words = std::bit_cast<std::array<u32, ri::function::count>>(c.items);
    u64 before = s.extras.length();
    u32 rec = s.add_record(words);
    EXPECT_EQ(s.extras.length() - before, c.words);
    // The form that knows the size writes the same words.
    u32 sized = s.add_record<ri::function::count>(words);
    ASSERT_EQ(s.extras.length() - before, 2 * c.words);
    for (u32 w = 0; w < c.words; ++w) EXPECT_EQ(s.extras[sized + w], s.extras[rec + w]) << "word " << w;
    u32 fn = s.add_node(nk::function, 5, rec, 0, 5);
    std::vector<u32> want;
    for (u32 i = 0; i < words.size(); ++i) {
      EXPECT_EQ(s.record(fn, i), words[i]) << "item " << i;
      if (words[i] != 0) want.push_back(nk::shape(nk::function).record[i] == slot::node ? words[i] : param);
    }
    column<u32> kids;
    s.children(fn, kids);
    EXPECT_EQ(std::vector<u32>(kids.begin(), kids.end()), want);
  }
  const ri::function::items none{};
  EXPECT_EQ(s.add_record(std::bit_cast<std::array<u32, ri::function::count>>(none)), 0u);

  u64 before = s.extras.length();
  u32 rec = s.add_record<2>(std::array<u32, 2>{body, 0});
  EXPECT_EQ(s.extras.length() - before, 2u);
  EXPECT_EQ(s.add_record<2>(std::array<u32, 2>{0, 0}), 0u);
  u32 branch = s.add_node(nk::if_stmt, 6, result, rec, 6);
  EXPECT_EQ(s.record(branch, ri::if_stmt::then), body);
  EXPECT_EQ(s.record(branch, ri::if_stmt::else_), 0u);
  // A record of two keeps both items whole, a 0 among them too.
  column<u32> kids;
  s.children(branch, kids);
  EXPECT_EQ(std::vector<u32>(kids.begin(), kids.end()), (std::vector<u32>{result, body}));
}

// Starts are appended as nodes are made; one given out of order or given
// again still lands in its place, against a map.
TEST(Syntax, StartsOfNodesInAnyOrder) {
  start_list starts;
  std::map<u32, u32> model;
  u32 seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (u32 i = 0; i < 3000; ++i) {
    u32 node = i % 5 == 0 ? next() % 4000 : 2 * i;
    u32 token = next() % 100000;
    starts.set(node, token);
    model[node] = token;
  }
  for (u32 node = 0; node < 7000; ++node) {
    auto found = model.find(node);
    ASSERT_EQ(starts.get_or(node, 0xFFFFFFFFu), found == model.end() ? 0xFFFFFFFFu : found->second) << node;
  }
  EXPECT_EQ(starts.nodes.length(), model.size());
  EXPECT_TRUE(std::is_sorted(starts.nodes.begin(), starts.nodes.end()));
  // The last node given again takes its new token in place.
  u32 last = starts.nodes.back();
  starts.set(last, 5);
  EXPECT_EQ(starts.get_or(last, 0), 5u);
  EXPECT_EQ(starts.nodes.length(), model.size());
}

TEST(Syntax, TokenLengthsAndRename) {
  names n = names::new_();
  syntax s = syntax::new_();
  u32 id = n.intern(std::string_view("hello"));
  s.add_token(tk::kw_while, 0, 5, tk::kw_while);
  s.add_token(tk::name, 6, 5, id);
  s.add_token(tk::string, 12, 7, 0);
  s.add_token(tk::signed_, 20, 0, 0);
  s.add_token(tk::float_, 20, syntax::long_number + 4, 0);
  s.add_token(tk::eof, 20, 0, 0);
  // The name, the string and the long real carry values; `0` of length 0
  // carries none.
  EXPECT_EQ(s.token_values.stored_count(), 3u);
  EXPECT_EQ(s.token_length(0, n), 5u);
  EXPECT_EQ(s.token_length(1, n), 5u);
  EXPECT_EQ(s.token_length(2, n), 7u);
  EXPECT_EQ(s.token_length(3, n), 0u);
  EXPECT_EQ(s.token_length(4, n), syntax::long_number + 4);
  EXPECT_EQ(s.token_length(5, n), 0u);

  // Moving ids into another interner keeps every fixed id.
  names other = names::new_();
  other.intern(std::string_view("first"));
  std::vector<u32> map(n.count());
  for (u32 i = 0; i < n.count(); ++i) map[i] = other.intern(n.text(i));
  s.rename(map);
  EXPECT_EQ(s.name_at(0), u32(tk::kw_while));
  EXPECT_EQ(s.name_at(1), 151u);
  EXPECT_EQ(s.name_at(2), 0u);
  EXPECT_EQ(s.token_length(4, n), syntax::long_number + 4);
}

// Literal lengths are found from a guess at the token's share of the
// literals: every token of stores where literals crowd at one end, the
// other, the middle, or stand alone still gets its own length, and tokens
// that are no literal get 0.
TEST(Syntax, LiteralLengthsWhereverTheLiteralsStand) {
  struct spread {
    const char* name;
    u32 tokens;
    bool (*literal)(u32 token, u32 tokens);
  };
  const spread spreads[] = {
      {"every token", 300, [](u32, u32) { return true; }},
      {"every third", 300, [](u32 t, u32) { return t % 3 == 1; }},
      {"first tenth", 1000, [](u32 t, u32 n) { return t < n / 10; }},
      {"last tenth", 1000, [](u32 t, u32 n) { return t >= n - n / 10; }},
      {"middle run", 1000, [](u32 t, u32 n) { return t > n / 2 && t < n / 2 + 20; }},
      {"first and last", 1000, [](u32 t, u32 n) { return t == 0 || t == n - 2; }},
      {"one", 1000, [](u32 t, u32) { return t == 517; }},
      {"none", 50, [](u32, u32) { return false; }},
  };
  names n = names::new_();
  for (const spread& sp : spreads) {
    syntax s = syntax::new_();
    for (u32 t = 0; t + 1 < sp.tokens; ++t) {
      if (sp.literal(t, sp.tokens))
        s.add_token(tk::string, t * 10, 2 + t % 7, 0);
      else
        s.add_token(tk::comma, t * 10, 1, 0);
    }
    s.add_token(tk::eof, sp.tokens * 10, 0, 0);
    for (u32 t = 0; t < sp.tokens + 5; ++t) {
      u32 want = t + 1 < sp.tokens && sp.literal(t, sp.tokens) ? 2 + t % 7 : 0;
      ASSERT_EQ(s.literal_length(t), want) << sp.name << ", token " << t;
    }
  }
}

// Once the tree is given back, each node's own token is still placed where
// it was in the text, tokens far apart and nodes whose token escapes their
// block's reach alike; the rest holds no room.
TEST(Syntax, PlacesOutliveTheTree) {
  syntax s = syntax::new_();
  u32 offset = 0;
  for (u32 t = 0; t < 3000; ++t) {
    offset += t % 97 == 0 ? 100000 : 3;
    s.add_token(t % 5 == 0 ? tk::name : tk::comma, offset, 1, t);
  }
  s.reserve_for_tokens();
  std::mt19937 rng(7);
  for (u32 n = 1; n < 2000; ++n) {
    u32 token = rng() % 4 == 0 ? rng() % 3000 : n;
    s.add_node(nk::block, token, n - 1, 0, token);
  }
  s.add_record(std::array<u32, 3>{5, 0, 7});
  s.fit_tokens();
  s.fit_nodes();
  std::vector<u32> before;
  for (u32 n = 0; n < s.node_count(); ++n) before.push_back(s.token_offsets[s.node_tokens[n]]);
  s.keep_places_only();
  for (u32 n = 0; n < before.size(); ++n) ASSERT_EQ(s.offset_of(n), before[n]) << n;
  EXPECT_EQ(s.offset_of(u32(before.size())), 0u);
  EXPECT_EQ(s.node_kinds.room + s.extras.room + s.token_kinds.room + s.node_lefts.codes.room, 0u);
  EXPECT_EQ(s.token_values.present.room + s.node_spans.nibbles.room + s.starts.nodes.room, 0u);
}

TEST(Syntax, Fitting) {
  column<u32> a;
  a.grow(128);
  a.resize(100);
  fitted(a);
  EXPECT_EQ(a.room, 128u);
  column<u32> b;
  b.grow(129);
  b.resize(100);
  b[99] = 42;
  fitted(b);
  EXPECT_EQ(b.room, 100u);
  EXPECT_EQ(b[99], 42u);
}

TEST(Notes, SinkLimitsAndCallbacks) {
  std::vector<note> list;
  note_sink none{&list, nullptr, 0, 0};
  EXPECT_FALSE(none.admits());
  EXPECT_TRUE(none.full());

  note_sink sink{&list, nullptr, 0, 100};
  for (int i = 0; i < 101; ++i)
    if (sink.admits()) sink.give(note{});
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(sink.count, 100u);
  EXPECT_TRUE(sink.full());

  std::vector<note> untouched;
  int heard = 0;
  note_sink called{&untouched, [&](note& n) { heard += n.offset; }, 0, 10};
  for (u32 i = 0; i < 5; ++i)
    if (called.admits()) {
      note n;
      n.offset = i;
      called.give(std::move(n));
    }
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(heard, 10);
}

TEST(Notes, FoundText) {
  source src = source::from("t", "abcdef");
  note n;
  n.detail = "Expected a name.";
  EXPECT_EQ(n.message(src), "Expected a name.");
  n.found = true;
  EXPECT_EQ(n.message(src), "Expected a name. Found the end of the file.");
  n.length = 3;
  EXPECT_EQ(n.message(src), "Expected a name. Found `abc`.");
}
