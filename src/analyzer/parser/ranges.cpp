// The numbering check of parsed trees, used by debug builds, tests and the
// fuzz target.
#include <algorithm>
#include <utility>
#include <vector>

#include "analyzer/parser/parser.h"

namespace analyzer {

// Walks down from the root on an explicit stack, recording parents and rejecting bad links, then
// takes the reached nodes in ascending order to find each subtree's lowest id and compare sibling
// ranges. Root 0 passes as an empty tree.
bool well_numbered(const syntax& syn, u32 root) {
  u32 count = syn.node_count();
  if (root == 0 || root >= count) return root == 0;
  std::vector<u32> parent(count, 0);
  std::vector<u32> reached;
  column<u32> kids;
  std::vector<u32> stack;
  auto tops = [&](u32 r) {
    kids.count = 0;
    if (syn.node_kinds[r] == nk::document) syn.children(r, kids);
    else kids.append(r);
    return std::vector<u32>(kids.begin(), kids.end());
  };
  std::vector<u32> roots = tops(root);
  for (u32 r : roots) {
    if (r == 0 || r >= count || parent[r] != 0) return false;
    // A root is its own parent, so a later link to it fails as a second one.
    parent[r] = r;
    stack.push_back(r);
  }
  while (!stack.empty()) {
    u32 n = stack.back();
    stack.pop_back();
    reached.push_back(n);
    if (syn.node_end(n) < syn.node_tokens[n]) return false;
    kids.count = 0;
    syn.children(n, kids);
    for (u32 c : kids) {
      if (c == 0) continue;
      // Ids falling at every step also keep `parent[c]` in bounds.
      if (c >= n || parent[c] != 0) return false;
      parent[c] = n;
      stack.push_back(c);
    }
  }
  // Children have lower ids, so `lo[c]` is filled before its parent reads it.
  std::sort(reached.begin(), reached.end());
  std::vector<u32> lo(count, 0);
  std::vector<std::pair<u32, u32>> spans;
  for (u32 n : reached) {
    u32 low = n;
    kids.count = 0;
    syn.children(n, kids);
    spans.clear();
    for (u32 c : kids) {
      if (c == 0) continue;
      low = std::min(low, lo[c]);
      spans.push_back({lo[c], c});
    }
    std::sort(spans.begin(), spans.end());
    // Once sorted, neighbours suffice: {3, 5} before {5, 8} fails, before {6, 8} passes.
    for (size_t i = 1; i < spans.size(); ++i)
      if (spans[i].first <= spans[i - 1].second) return false;
    lo[n] = low;
  }
  spans.clear();
  // Declarations under a document have no common parent checked above, so they are compared here.
  for (u32 r : roots) spans.push_back({lo[r], r});
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first <= spans[i - 1].second) return false;
  return true;
}

}  // namespace analyzer
