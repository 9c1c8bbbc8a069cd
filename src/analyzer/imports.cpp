// Import resolution: the module paths a parsed file uses, tried relative to
// the file's own modules and their parents before the root, bring in the
// files of the modules they name.
#include <emmintrin.h>

#include "analyzer/kinds.h"
#include "analyzer/keymap.h"
#include "analyzer/names.h"
#include "analyzer/resolver.h"
#include "analyzer/syntax.h"

namespace analyzer {

std::vector<std::string> resolver::segments_of(uint32_t entry, const names& interner) const {
  std::vector<std::string> segments(paths[entry].depth);
  for (uint32_t at = entry; at != 0; at = paths[at].parent) {
    segments[paths[at].depth - 1] = std::string(interner.text(paths[at].name));
  }
  return segments;
}

void resolver::find_node(uint32_t entry, const names& interner, file_list& list) {
  if (paths[entry].found) return;
  paths[entry].found = true;
  find_module(segments_of(entry, interner), list);
}

uint32_t resolver::path_node(const syntax& tree, uint32_t node) {
  if (node == 0) return 0;
  nk kind = tree.node_kinds[node];
  if (kind != nk::path && kind != nk::type_name && kind != nk::name) return 0;
  uint32_t left = tree.node_lefts[node];
  if (kind == nk::name || left == 0) return child(0, tree.name_at(tree.node_tokens[node]));
  uint32_t entry = 0;
  for (uint32_t i = 0, n = tree.run_length(left); i < n; i++) {
    entry = child(entry, tree.name_at(tree.node_tokens[tree.run_at(left, i)]));
  }
  return entry;
}

// The name of the first segment of the path `path_node` reads, as it reads
// it; all ones where it reads none.
uint32_t resolver::first_name(const syntax& tree, uint32_t node) {
  constexpr uint32_t none = 0xFFFFFFFFu;
  if (node == 0) return none;
  nk kind = tree.node_kinds[node];
  if (kind != nk::path && kind != nk::type_name && kind != nk::name) return none;
  uint32_t left = tree.node_lefts[node];
  if (kind == nk::name || left == 0) return tree.name_at(tree.node_tokens[node]);
  if (tree.run_length(left) == 0) return none;
  return tree.name_at(tree.node_tokens[tree.run_at(left, 0)]);
}

bool resolver::holds_library(std::span<const std::string> segments) const {
  if (segments.empty()) return false;
  for (const library& lib : libraries) {
    if (holds(lib.name, segments)) return true;
  }
  return false;
}

bool resolver::module_exists(std::span<const std::string> segments) {
  std::optional<shelf> chosen = library_for(segments);
  if (!chosen) return holds_library(segments);
  if (chosen->depth == segments.size()) return true;  // a library's root module
  std::string key = module_key(segments);
  if (auto found = exists.find(key); found != exists.end()) return found->second;
  uint32_t id = module_id(key);
  std::string path = within(*chosen, segments);
  bool answer = folder_holds(folder(path), id) || file_of(path + std::string(source_extension), id) ||
                holds_library(segments);
  exists.emplace(std::move(key), answer);
  return answer;
}

bool resolver::names_module(uint32_t entry, const names& interner) {
  if (paths[entry].named == 0) paths[entry].named = module_exists(segments_of(entry, interner)) ? 2 : 1;
  return paths[entry].named == 2;
}

void resolver::find_prefixes(uint32_t entry, const names& interner, file_list& list) {
  std::vector<uint32_t> chain;
  for (uint32_t at = entry; at != 0; at = paths[at].parent) chain.push_back(at);
  for (size_t i = chain.size(); i-- > 0;) find_node(chain[i], interner, list);
}

void resolver::find_deeper(uint32_t entry, std::span<const uint32_t> rest, const names& interner,
                           file_list& list) {
  find_node(entry, interner, list);
  for (uint32_t name : rest) {
    entry = child(entry, name);
    if (!names_module(entry, interner)) return;
    find_node(entry, interner, list);
  }
}

uint32_t resolver::first_module(uint32_t name, std::span<const uint32_t> own, const names& interner) {
  for (uint32_t module : own) {
    for (uint32_t at = module; at != 0; at = paths[at].parent) {
      uint32_t first = child(at, name);
      if (names_module(first, interner)) return first;
    }
  }
  uint32_t first = child(0, name);
  return names_module(first, interner) ? first : 0;
}

void resolver::find_path(uint32_t entry, std::span<const uint32_t> own, const names& interner,
                         file_list& list) {
  std::vector<uint32_t> ids(paths[entry].depth);
  for (uint32_t at = entry; at != 0; at = paths[at].parent) ids[paths[at].depth - 1] = paths[at].name;
  if (ids.empty()) return;
  if (uint32_t first = first_module(ids[0], own, interner))
    find_deeper(first, std::span<const uint32_t>(ids).subspan(1), interner, list);
}

namespace {

// Bit i set when node `base + i` is of a kind the walk below looks at. Few
// nodes are, so sixteen kinds are tested at once.
unsigned wanted_kinds(const nk* kinds, uint32_t base, uint32_t count) {
  auto wanted = [](nk kind) {
    return kind == nk::module_decl || kind == nk::extern_module || kind == nk::import_decl || kind == nk::path ||
           kind == nk::type_name;
  };
  if (count - base < 16) {
    unsigned bits = 0;
    for (uint32_t i = 0; base + i < count; i++) bits |= unsigned(wanted(kinds[base + i])) << i;
    return bits;
  }
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + base));
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(nk::module_decl))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(char(nk::extern_module))));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(nk::import_decl))));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(nk::path))));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(nk::type_name))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Bit i of word i / 64 set for each node the tree of `root` reaches.
std::vector<uint64_t> reached_from(const syntax& tree, uint32_t root) {
  const uint32_t count = tree.node_count();
  std::vector<uint64_t> reached((count + 63) / 64);
  node_walk walk = node_walk::new_(root);
  while (walk.more()) {
    const uint32_t node = walk.next();
    if (node >= count || (reached[node / 64] >> (node % 64) & 1) != 0) continue;
    reached[node / 64] |= uint64_t(1) << (node % 64);
    walk.enter(tree, node);
  }
  return reached;
}

}  // namespace

void resolver::refer(const syntax& tree, const names& interner, file_list& list, uint32_t root) {
  // One pass over the nodes: the file's own modules are found at once, the
  // paths it uses are kept and tried once every own module is known.
  std::vector<uint32_t> own;
  std::vector<uint32_t> used;
  const uint32_t count = tree.node_count();
  const nk* kinds = tree.node_kinds.data();
  const std::vector<uint64_t> reached = root != 0 ? reached_from(tree, root) : std::vector<uint64_t>();
  for (uint32_t base = 0; base < count; base += 16) {
    unsigned hits = wanted_kinds(kinds, base, count);
    if (base == 0) hits &= ~1u;
    if (!reached.empty()) hits &= static_cast<unsigned>(reached[base / 64] >> (base % 64)) & 0xFFFFu;
    for (; hits != 0; hits &= hits - 1) {
      const uint32_t node = base + static_cast<uint32_t>(__builtin_ctz(hits));
      nk kind = kinds[node];
      if (kind == nk::module_decl || kind == nk::extern_module) {
        uint32_t entry = path_node(tree, tree.node_lefts[node]);
        if (entry == 0) continue;
        find_prefixes(entry, interner, list);
        own.push_back(entry);
      } else if (kind == nk::import_decl) {
        if (uint32_t path = tree.node_lefts[node]) used.push_back(path);
      } else {
        uint32_t left = tree.node_lefts[node];
        if (left != 0 && tree.run_length(left) >= 2) used.push_back(node);
      }
    }
  }
  // Most paths a file uses start with a name that is no module (a type, a
  // declaration of its own module): what a first name names is asked once
  // per name, and a path whose first name is known to name none is passed
  // over unread.
  constexpr uint32_t unasked = 0xFFFFFFFFu;
  keymap firsts;
  keymap handled;
  for (uint32_t path : used) {
    if (firsts.get_or(first_name(tree, path), unasked) == 0) continue;
    uint32_t entry = path_node(tree, path);
    if (entry == 0) continue;
    uint32_t head = entry;
    while (paths[head].parent != 0) head = paths[head].parent;
    uint32_t first = firsts.get_or(paths[head].name, unasked);
    if (first == unasked) {
      first = first_module(paths[head].name, own, interner);
      firsts.set(paths[head].name, first);
    }
    if (first == 0 || !handled.insert(entry, 1)) continue;
    find_path(entry, own, interner, list);
  }
}

}  // namespace analyzer
