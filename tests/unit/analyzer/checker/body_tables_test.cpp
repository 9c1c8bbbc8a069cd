// The tables bodies are split into: the table a node is found in, through
// the per-file index of node blocks, is the one a plain search of the
// file's segments finds, whatever the bodies' sizes and whether the
// segments changed since the index was made.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

using namespace analyzer;

namespace {

// The segment holding the node by a walk over all of them.
u32 searched(const checker& c, u32 file, u32 node) {
  for (u32 t : c.units[file].segments) {
    const rtable& r = c.results.tables[t];
    if (node >= r.base && node - r.base < r.count) return t;
  }
  return checker::none_table;
}

// Every node of every file, and a few past the last one.
void expect_as_searched(const checker& c) {
  for (u32 f = 0; f < c.units.size(); ++f) {
    const u32 nodes = c.units[f].syn->node_count();
    for (u32 node = 0; node < nodes + 130; ++node)
      ASSERT_EQ(c.file_table_of(f, node), searched(c, f, node)) << "file " << f << " node " << node;
  }
}

std::string bodies(int count, int from) {
  std::string t;
  for (int k = from; k < from + count; ++k) {
    std::string n = std::to_string(k);
    // Bodies of sizes from a few nodes to a few blocks, so that tables
    // begin and end anywhere in a block, some several in one.
    std::string body = "return a;";
    for (int s = 0; s < k % 9; ++s) body += " a += " + n + " * a;";
    if (k % 4 == 0) body += " var s: i64 = 0; while s < a { s += 1; if s > 3 { s ^= a; } }";
    t += "def g" + n + "(a: i64): i64 { " + body + " }\n";
    if (k % 5 == 0) t += "struct r" + n + " { var x: i64; }\n";
  }
  return t;
}

TEST(BodyTables, NodesAreFoundInTheTablesTheSegmentsGive) {
  fixture::program p;
  p.file("a.quorel", bodies(300, 0));
  p.file("b.quorel", "struct only { var x: i64; }\nconst k: i64 = 4;\n");  // no bodies
  p.file("c.quorel", "def tiny(): void {}\n" + bodies(3, 400));
  p.file("d.quorel", "");
  checker c = p.make();
  c.results.keeping = true;
  c.split_bodies();
  ASSERT_TRUE(c.results.split);
  ASSERT_EQ(c.results.segment_blocks.size(), 4u);
  EXPECT_GT(c.units[0].segments.size(), 400u);
  EXPECT_EQ(c.units[1].segments.size(), 1u);
  // Each block's entry names the segment holding its first node.
  for (u32 f = 0; f < c.units.size(); ++f) {
    const std::vector<u32>& blocks = c.results.segment_blocks[f];
    ASSERT_EQ(blocks.size(), (c.units[f].syn->node_count() + 63) / 64) << f;
    for (u32 b = 0; b < blocks.size(); ++b)
      ASSERT_EQ(c.units[f].segments[blocks[b]], searched(c, f, b * 64)) << "file " << f << " block " << b;
  }
  expect_as_searched(c);
  EXPECT_EQ(c.file_table_of(4, 0), checker::none_table);

  // The check leaves the tables as they were.
  check(c);
  expect_as_searched(c);

  // Segments changed after the index was made, as a file parsed again
  // gives: one table for the whole file, or one more table after the
  // others.
  u32 whole = c.add_table(0, 0, c.units[0].syn->node_count(), 0);
  c.units[0].segments.assign(1, whole);
  const u32 c_nodes = c.units[2].syn->node_count();
  const rtable last = c.results.tables[c.units[2].segments.back()];
  ASSERT_EQ(last.base + last.count, c_nodes);
  c.units[2].segments.pop_back();
  u32 tail = c.add_table(2, last.base, c_nodes - last.base + 70, 0);
  c.units[2].segments.push_back(tail);
  expect_as_searched(c);
  EXPECT_EQ(c.file_table_of(0, 5), whole);
  EXPECT_EQ(c.file_table_of(2, c_nodes + 20), tail);
}

}  // namespace
