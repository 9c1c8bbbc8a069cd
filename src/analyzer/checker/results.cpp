// Result tables: the rows that hold each node's type, referred declaration
// and flags, their conversions and values, and the node operations that read
// the current file's syntax tree.
#include <algorithm>
#include <cstring>

#include "analyzer/checker/checker.h"
#include "analyzer/column_storage.h"
#include "analyzer/checker/steps.h"
#include "platform/platform.h"

namespace analyzer {

void result_store::reserve_rows(u64 rows) {
  // About one node in seventeen takes an entry (mostly literals): room for
  // one in sixteen spares the list its regrowing copies, and stays below
  // the room doubling would reach.
  if (entries.room == 0) entries.reserve(rows / 16);
  // A plain check's window of body rows comes after every file's rows.
  if (releasing) rows += window_rows;
  if (r_refs.length() != 0 || rows <= zeroed) return;
  r_types.map(rows);
  r_refs.map(rows);
  r_flags.map(rows);
  zeroed = rows;
}

void result_store::add_rows(u64 rows) {
  // Mapped rows grow zero past their length: nothing to clear there.
  if (rows > zeroed && r_refs.mapped) {
    const u64 room = std::max(2 * r_refs.room, rows);
    r_types.remap(room);
    r_refs.remap(room);
    r_flags.remap(room);
    zeroed = room;
  }
  if (rows <= zeroed) {
    r_types.count = r_refs.count = r_flags.count = rows;
    return;
  }
  zeroed = 0;
  r_types.resize(rows);
  r_refs.resize(rows);
  r_flags.resize(rows);
}

void result_store::release_rows() {
  r_types.close();
  r_refs.close();
  r_flags.close();
  entries.close();
  window_entries.close();
  wide_types.close();
  converts.close();
  values.close();
  zeroed = 0;
}

void result_store::set_wide_type(u64 row, u32 type) {
  if (type < wide_type) {
    if (r_types[row] == wide_type) wide_types.remove(row);
    r_types[row] = static_cast<u16>(type);
    return;
  }
  r_types[row] = wide_type;
  wide_types.set(row, type);
}

row_entry& result_store::entry_of(u64 row) {
  const u32 word = r_refs[row];
  if (is_entry(word)) return entry_at(word);
  // Growing, or the fault, goes out of line, so that the common append calls
  // nothing and saves no registers.
  if (row_entry* e = new_entry_in_room(row)) [[likely]]
    return *e;
  return new_entry(row);
}

row_entry& result_store::new_entry(u64 row) {
  const u32 word = r_refs[row];
  const bool windowed = in_window(row);
  column<row_entry>& list = windowed ? window_entries : entries;
  const u64 e = list.length();
  if (e >= entry_limit) internal_fault("too many result rows with conversions or values");
  list.append(row_entry{word, 0, 0});
  r_refs[row] = entry_mark | static_cast<u32>(e) | (windowed ? window_entry : 0);
  return list[e];
}

void result_store::clear_extras(u64 row) {
  if (!is_entry(r_refs[row])) return;
  row_entry& e = entry_at(r_refs[row]);
  e.convert = 0;
  e.value = 0;
}

void result_store::clear_row(u64 row) {
  set_type(row, 0);
  set_ref(row, 0);
  clear_extras(row);
  r_flags[row] = 0;
}

namespace {

// The offset of a table whose rows are gone: every row it gives lies past
// the rows, so its nodes read as having none.
constexpr u32 gone_offset = 0xFFFFFFFFu;

}  // namespace

void result_store::reuse_window() {
  released = true;
  ++window_rounds;
  if (poisons) {
    for (u64 r = window_at; r < window_at + window_dirty; ++r) {
      if (r_types[r] == wide_type) wide_types.remove(r);
      r_types[r] = 1;
      r_refs[r] = 0;
      r_flags[r] = 0x7FFF;
    }
  } else {
    for (u32 t : window_tables) tables[t].offset = gone_offset;
  }
  window_tables.clear();
  window_entries.count = 0;
  window_top = 0;
}

bool result_store::place_in_window(u32 table) {
  const u64 count = tables[table].count;
  if (count > window_count) return false;
  if (window_top + count > window_count) {
    // Bodies still open keep their rows where they are.
    if (window_open != 0) return false;
    reuse_window();
  }
  const u64 from = window_at + window_top;
  const u64 used = std::min(window_top + count, window_dirty);
  if (window_top < used) {
    const u64 n = used - window_top;
    if (wide_types.count != 0)
      for (u64 r = from; r < from + n; ++r)
        if (r_types[r] == wide_type) wide_types.remove(r);
    std::memset(static_cast<void*>(&r_types[from]), 0, n * sizeof(u16));
    std::memset(static_cast<void*>(&r_refs[from]), 0, n * sizeof(u32));
    std::memset(static_cast<void*>(&r_flags[from]), 0, n * sizeof(u16));
  }
  window_dirty = std::max(window_dirty, window_top + count);
  window_top += count;
  tables[table].offset = static_cast<u32>(from);
  window_tables.push_back(table);
  ++window_open;
  return true;
}

void checker::split_bodies() {
  if (results.split || (!results.releasing && !results.keeping && !results.giving_back)) return;
  results.split = true;
  // Only a check that has not begun: every file has its one table, and every
  // row is still zero, so only the tables change.
  bool fresh = results.tables.size() == units.size() + 1;
  for (const unit& u : units) fresh = fresh && u.segments.size() == 1;
  if (!fresh) {
    results.releasing = results.keeping = false;
    return;
  }
  struct piece {
    u32 base = 0, count = 0;
  };
  std::vector<std::vector<piece>> bodies(units.size());
  for (u32 f = 0; f < units.size(); ++f) {
    use_table(units[f].table);
    u32 next = 0;
    for (u32 node : run_view(left_of(units[f].root))) {
      if (node == 0 || kind_of(node) != nk::function) continue;
      u32 body = record(node, ri::function::body);
      if (body == 0) continue;
      // Children come before their parents and siblings take ranges apart,
      // so the subtree's lowest node is found down its lowest children.
      u32 low = body;
      for (;;) {
        u32 least = low;
        syn().each_child(
            low, [&](u32 k) { least = k != 0 && k < least ? k : least; },
            [&](std::span<const u32> run) {
              for (u32 k : run) least = k != 0 && k < least ? k : least;
            });
        if (least == low) break;
        low = least;
      }
      if (low < next || low == 0) continue;
      bodies[f].push_back({low, body - low + 1});
      next = body + 1;
    }
  }
  const u64 rows = results.rows();
  // Room for every table at once: a body and the nodes before it each, and
  // one more per file.
  u64 most = 1;
  for (u32 f = 0; f < units.size(); ++f) most += 2 * bodies[f].size() + 1;
  results.tables.resize(1);
  // The check adds a table for each instance and unrolled copy: room for
  // some of them spares copying the whole list at the first.
  results.tables.reserve(most + most / 8 + 64);
  results.body_tables.assign(1, 0);
  results.body_tables.reserve(most);
  u64 offset = 0;
  auto table = [&](u32 f, u32 base, u32 count, u32 parent, bool body) {
    results.tables.push_back(rtable{f, base, count, static_cast<u32>(offset), 0, parent});
    results.body_tables.push_back(body ? 1 : 0);
    offset += count;
    return static_cast<u32>(results.tables.size() - 1);
  };
  // Every other node's rows first, then the bodies', each body's parent
  // being the table of the nodes just before it (its parameters).
  std::vector<std::vector<u32>> segments(units.size()), parents(units.size());
  for (u32 f = 0; f < units.size(); ++f) {
    u32 next = 0, last = 0;
    for (const piece& p : bodies[f]) {
      if (p.base > next) segments[f].push_back(last = table(f, next, p.base - next, 0, false));
      parents[f].push_back(last);
      next = p.base + p.count;
    }
    u32 nodes = units[f].syn->node_count();
    if (nodes > next || segments[f].empty()) segments[f].push_back(table(f, next, nodes > next ? nodes - next : 0, 0, false));
  }
  std::vector<size_t> others(units.size());
  for (u32 f = 0; f < units.size(); ++f) {
    others[f] = segments[f].size();
    for (size_t i = 0; i < bodies[f].size(); ++i)
      segments[f].push_back(table(f, bodies[f][i].base, bodies[f][i].count, parents[f][i], true));
  }
  for (u32 f = 0; f < units.size(); ++f) {
    // Two runs each in node order: the other nodes' tables, then the bodies'.
    std::vector<u32>& seg = segments[f];
    std::inplace_merge(seg.begin(), seg.begin() + static_cast<std::ptrdiff_t>(others[f]), seg.end(),
                       [&](u32 a, u32 b) { return results.tables[a].base < results.tables[b].base; });
    units[f].segments = std::move(seg);
    units[f].table = units[f].segments[0];
  }
  if (offset != rows) internal_fault("the body tables do not cover the rows");
  results.segment_blocks.assign(units.size(), {});
  for (u32 f = 0; f < units.size(); ++f) {
    const std::vector<u32>& seg = units[f].segments;
    const u32 nodes = units[f].syn->node_count();
    std::vector<u32>& blocks = results.segment_blocks[f];
    blocks.resize((u64(nodes) + (u64(1) << result_store::block_shift) - 1) >> result_store::block_shift);
    size_t i = 0;
    for (u32 b = 0; b < blocks.size(); ++b) {
      const u32 first = b << result_store::block_shift;
      while (i + 1 < seg.size() && u64(results.tables[seg[i]].base) + results.tables[seg[i]].count <= first) ++i;
      blocks[b] = static_cast<u32>(i);
    }
  }
  results.bodies_from = rows;
  for (u32 t = 1; t < results.tables.size(); ++t)
    if (results.body_tables[t] != 0) results.bodies_from = std::min<u64>(results.bodies_from, results.tables[t].offset);
  results.split_tables = static_cast<u32>(results.tables.size());
  results.first_body = results.split_tables;
  for (u32 t = 1; t < results.split_tables; ++t)
    if (results.body_tables[t] != 0) {
      results.first_body = t;
      break;
    }
  if (results.giving_back)
    for (u32 t = results.first_body; t < results.split_tables; ++t) results.body_placed.push_back(results.tables[t].offset);
  if (results.releasing && !results.keeping && results.window_rows != 0) {
    results.window_at = rows;
    results.window_count = results.window_rows;
    results.add_rows(rows + results.window_rows);
  }
}

bool checker::rows_read_again(u32 d) const {
  for (u32 x = d, steps = 0; x != 0 && steps < 8; x = decls.owners[x], ++steps) {
    if (decls.kinds[x] == dk::trait_type) return true;
    if (own_param_count(*this, x) != 0 || decls.list_length(decls.params[x]) != 0) return true;
  }
  return false;
}

bool checker::window_body(u32 d, u32 t) {
  if (!results.releasing || results.keeping || results.window_count == 0 || at.instance != 0) return false;
  if (t >= results.body_tables.size() || results.body_tables[t] == 0) return false;
  if (rows_read_again(d)) return false;
  return results.place_in_window(t);
}

u32 checker::body_table_of(u32 d) const {
  const u32 file = decls.files[d];
  const u32 own = units[file].table;
  if (!results.giving_back || results.body_tables.empty()) return own;
  // As the check chose it: a body within a body table is checked there.
  const u32 node = decls.nodes[d];
  if (node == 0 || decls.has(d, df::accessor) || units[file].syn->node_kinds[node] != nk::function) return own;
  const u32 body = record_in(d, ri::function::body);
  if (body == 0) return own;
  const u32 t = file_table_of(file, body);
  return t != none_table && t < results.body_tables.size() && results.body_tables[t] != 0 ? t : own;
}

bool result_store::free_or_moved(u32 x) {
  if (placed_free(x)) return true;
  // A small body checked but not to be lowered soon moves out of the way
  // of the pages about it; moving a large one would cost more than the
  // pages it shares with others.
  return body_tables[x] == checked_body && tables[x].count <= moved_most && move_body(x);
}

bool result_store::free_below(u32 t, u64 from) {
  for (u32 x = t; body_placed[x - first_body] > from;) {
    if (x == first_body) return false;
    --x;
    if (!free_or_moved(x)) return false;
  }
  return true;
}

bool result_store::move_body(u32 t) {
  const u64 from = tables[t].offset, count = tables[t].count, to = rows();
  // Only within the room the columns have, so that they stay where they
  // are while their pages are found.
  if (to + count > r_types.room || to + count > r_refs.room || to + count > r_flags.room) return false;
  add_rows(to + count);
  std::memcpy(static_cast<void*>(&r_types[to]), &r_types[from], count * sizeof(u16));
  std::memcpy(static_cast<void*>(&r_refs[to]), &r_refs[from], count * sizeof(u32));
  std::memcpy(static_cast<void*>(&r_flags[to]), &r_flags[from], count * sizeof(u16));
  if (wide_types.count != 0)
    for (u64 r = 0; r < count; ++r)
      if (r_types[from + r] == wide_type) {
        wide_types.set(to + r, wide_types.get_or(from + r, 0));
        wide_types.remove(from + r);
      }
  tables[t].offset = static_cast<u32>(to);
  return true;
}

namespace {

constexpr u16 poison_type = 1;
constexpr u16 poison_flags = 0x7FFF;

// Rows still zero are left so when `zeroed`: a body never checked reads
// zero rows from pages given back too, should it be checked after all.
void poison_rows(result_store& r, u64 from, u64 to, bool zeroed = false) {
  for (u64 row = from; row < to; ++row) {
    if (zeroed && r.r_types[row] == 0 && r.r_refs[row] == 0 && r.r_flags[row] == 0) continue;
    if (r.r_types[row] == result_store::wide_type) r.wide_types.remove(row);
    r.r_types[row] = poison_type;
    r.r_refs[row] = 0;
    r.r_flags[row] = poison_flags;
  }
}

// Gives back the whole pages of a column that hold only free rows among
// the runs of free bodies that begin at a body given back since the last
// time (`given`, in order).
template <typename T>
void give_back_column(result_store& r, const column<T>& col, std::span<const u32> given) {
  const uintptr_t page = platform::page_size();
  const uintptr_t base = reinterpret_cast<uintptr_t>(col.p);
  uintptr_t pending_from = 0, pending_to = 0;
  auto release = [&](uintptr_t from, uintptr_t to) {
    if (r.poisons) {
      // Every row of the pages, as though they were given back, so that a
      // row wrongly taken to be free reads nonsense too.
      poison_rows(r, (from - base) / sizeof(T), std::min<u64>((to - base) / sizeof(T), r.rows()), true);
      return;
    }
    platform::release_pages(reinterpret_cast<void*>(from), to - from);
  };
  size_t next = 0;
  while (next < given.size()) {
    const u32 a = given[next];
    u32 b = a;
    while (b + 1 < r.split_tables && r.free_or_moved(b + 1)) ++b;
    while (next < given.size() && given[next] <= b) ++next;
    const uintptr_t lo = base + u64(r.body_placed[a - r.first_body]) * sizeof(T);
    const uintptr_t hi = base + (u64(r.body_placed[b - r.first_body]) + r.tables[b].count) * sizeof(T);
    // The page the run ends in holds rows that are not free after it (or
    // not a body's); the one it begins in is free when the rows before it
    // there are (a page the column does not begin at a row of holds the
    // allocator's own words too).
    uintptr_t first = lo & ~(page - 1);
    const uintptr_t last = hi & ~(page - 1);
    if (first < lo && (first < base || !r.free_below(a, (first - base) / sizeof(T)))) first += page;
    if (last <= first) continue;
    // Runs mostly follow one another: their pages go together.
    if (pending_to != 0 && first <= pending_to) {
      pending_to = std::max(pending_to, last);
      continue;
    }
    if (pending_to != 0) release(pending_from, pending_to);
    pending_from = first;
    pending_to = last;
  }
  if (pending_to != 0) release(pending_from, pending_to);
}

}  // namespace

void result_store::give_back_body(u32 t) {
  if (t < first_body || t >= split_tables || r_refs.p == nullptr) return;
  // Not while lowering is to read the rows.
  if (body_tables[t] != checked_body) return;
  body_tables[t] = given_body;
  const u64 at = tables[t].offset, count = tables[t].count;
  if (poisons) poison_rows(*this, at, at + count);
  // Moved rows stay where they are, after every other.
  if (moved(t)) return;
  given_tables.push_back(t);
  given_rows += count;
  if (given_rows >= give_back_batch) give_back_pages();
}

void result_store::give_back_pages() {
  if (given_tables.empty() || r_refs.p == nullptr) return;
  std::sort(given_tables.begin(), given_tables.end());
  give_back_column(*this, r_types, given_tables);
  give_back_column(*this, r_refs, given_tables);
  give_back_column(*this, r_flags, given_tables);
  given_tables.clear();
  given_rows = 0;
}

u32 checker::add_table(u32 file, u32 base, u32 count, u32 inst) {
  rtable t;
  t.file = file;
  t.base = base;
  t.count = count;
  t.offset = static_cast<u32>(results.rows());
  t.instance = inst;
  results.tables.push_back(t);
  results.add_rows(results.rows() + count);
  return static_cast<u32>(results.tables.size() - 1);
}

u32 checker::add_child_table(u32 base, u32 count) {
  u32 id = add_table(at.file, base, count, results.tables[at.table].instance);
  results.tables[id].parent = at.table;
  return id;
}

void checker::use_table(u32 table) {
  const rtable& t = results.tables[table];
  at.table = table;
  at.file = t.file;
  at.base = t.base;
  at.offset = t.offset;
  at.count = t.count;
  // Only the bodies' tables move, into and out of the window.
  at.parent_base = at.parent_offset = at.parent_count = 0;
  if (t.parent != 0 && (t.parent >= results.body_tables.size() || results.body_tables[t.parent] == 0)) {
    const rtable& p = results.tables[t.parent];
    at.parent_base = p.base;
    at.parent_offset = p.offset;
    at.parent_count = p.count;
  }
  const syntax& s = *units[t.file].syn;
  at.kinds = s.node_kinds.data();
  at.tokens = &s.node_tokens;
  at.lefts = &s.node_lefts;
  at.rights = &s.node_rights;
  at.extras = s.extras.data();
  at.names = &s.token_values;
  at.tkinds = s.token_kinds.data();
}

static bool covers(const rtable& t, u32 node) { return node - t.base < t.count; }

u32 checker::holding(u32 node) const {
  const rtable& cur = results.tables[at.table];
  if (covers(cur, node)) return at.table;
  u32 t = cur.parent;
  for (u32 steps = 0; t != 0 && steps < 32; ++steps) {
    if (covers(results.tables[t], node)) return t;
    t = results.tables[t].parent;
  }
  if (cur.instance != 0) return none_table;
  return file_table_of(at.file, node);
}

u32 checker::file_table_of(u32 file, u32 node) const {
  if (file >= units.size()) return none_table;
  const std::vector<u32>& seg = units[file].segments;
  if (file < results.segment_blocks.size()) {
    const std::vector<u32>& blocks = results.segment_blocks[file];
    const u32 block = node >> result_store::block_shift;
    if (block < blocks.size()) {
      // Tables begin at nodes of their own, so the walk passes at most one
      // per node of the block; it is bounded all the same, should the
      // segments have changed since, and the search below settles it.
      const size_t from = blocks[block];
      const size_t end = std::min(seg.size(), from + (size_t(1) << result_store::block_shift) + 1);
      for (size_t i = from; i < end; ++i) {
        const rtable& t = results.tables[seg[i]];
        if (node < t.base) break;
        if (node - t.base < t.count) return seg[i];
      }
    }
  }
  size_t lo = 0, hi = seg.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const rtable& t = results.tables[seg[mid]];
    if (node < t.base)
      hi = mid;
    else if (node - t.base >= t.count)
      lo = mid + 1;
    else
      return seg[mid];
  }
  return none_table;
}

table_node checker::table_node_of(u32 node) const {
  u32 t = holding(node);
  return {t == none_table ? at.table : results.key_table(t, units[results.tables[t].file].table), node};
}

u64 checker::slot_outside(u32 node) const {
  u32 t = holding(node);
  if (t == none_table) return results.rows();
  return u64(results.tables[t].offset) + (node - results.tables[t].base);
}

void checker::set_convert(u32 node, u32 type) {
  u64 r = slot(node);
  if (r < results.rows()) {
    results.set_convert_in(r, type);
    return;
  }
  table_node key = table_node_of(node);
  if (type == 0)
    results.converts.remove(key);
  else
    results.converts.set(key, type);
}

u32 checker::converted_outside(u32 node) const { return results.converts.get_or(table_node_of(node), 0); }

void checker::set_value(u32 node, constant c) {
  u32 k = value_known(c);
  u64 r = slot(node);
  if (r < results.rows()) {
    results.set_value_in(r, k);
    results.r_flags[r] |= rf::known;
    return;
  }
  results.values.set(table_node_of(node), k);
}

constant checker::value_at(u32 node) const {
  u64 r = slot(node);
  if (r < results.rows()) {
    if (!(results.r_flags[r] & rf::known)) return {};
    return consts.knowns[results.value_in(r)].value;
  }
  return consts.knowns[results.values.get_or(table_node_of(node), 0)].value;
}

std::string_view checker::text_of(u32 node) const {
  u32 token = token_of(node);
  const syntax& s = syn();
  return src().read(s.token_offsets[token], s.token_length(token, *nms));
}

u32 checker::record_in(u32 decl, u32 i) const {
  u32 node = decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *units[decls.files[decl]].syn;
  const shape& sh = nk::shape(s.node_kinds[node]);
  if (i >= sh.record.size()) return 0;
  return s.record(node, i);
}

u32 checker::param_name(u32 node) const {
  if (node_has(node, nf::implied)) {
    if (name_of(node) != fixed::set) return fixed::this_;
    return node_has(node, nf::mutable_) ? u32(fixed::this_) : u32(fixed::value);
  }
  return name_of(node);
}

void checker::written_text(u32 node, std::string& text) const {
  if (node == 0) return;
  const syntax& s = syn();
  // The lowest token among the node and its descendants.
  u32 low = s.node_tokens[node];
  node_walk w = node_walk::new_(node);
  while (w.more()) {
    u32 n = w.next();
    if (s.node_tokens[n] < low) low = s.node_tokens[n];
    w.enter(s, n);
  }
  u32 last = s.node_end(node);
  if (last >= s.token_count()) return;
  u32 begin = s.token_offsets[low];
  u32 end = s.token_offsets[last] + s.token_length(last, *nms);
  if (end > begin) text.append(src().read(begin, end - begin));
}

}  // namespace analyzer
