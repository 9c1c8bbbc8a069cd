// Kept memory of evaluated values: the value in an evaluation's slot is
// copied with every block of memory its addresses reach, so that lowering
// can make program data of it; heap blocks the value does not keep are
// released after each run.
#include <algorithm>
#include <cstring>

#include "machine/machine.h"

namespace machine {

namespace {

using compiler::kept_address;
using compiler::lk;

// Bounds both recursions, `walk` and `holds_addresses`: depth 256 is still visited, 257 is not.
inline constexpr uint32_t deepest = 256;

// The copy may hold a word at an unaligned offset, hence memcpy. A word not wholly inside the
// bytes reads as 0, which `walk` takes for a null address; the second test catches an offset so
// large that adding 8 wraps.
uint64_t word_in(const std::vector<uint8_t>& bytes, uint64_t at) {
  uint64_t w = 0;
  if (at + 8 <= bytes.size() && at + 8 > at) std::memcpy(&w, bytes.data() + at, 8);
  return w;
}

}  // namespace

// Unit 0 is the copy of the evaluation's own slot, and `walk` appends one unit for each block it
// reaches. On failure `out` is left untouched.
bool interpreter::keep_value(uint32_t id, compiler::evaluated& out) {
  const compiler::evaluation& e = c->evaluations[id];
  const uint32_t l = c->layout_of(e.kind);
  keeping k;
  add_unit(k, reinterpret_cast<uint64_t>(globals) + e.offset, program->layouts[l].size, 0, false);
  walk(id, k, 0, 0, l, 0);
  if (k.failed) return false;
  // While walking, blocks are numbered with the slot as unit 0, but `out.blocks` leaves the slot
  // out, so an address into unit 3 becomes one into `blocks[2]`. The two marker values are no
  // indexes and stay. No entry names unit 0, so the subtraction cannot wrap.
  for (compiler::kept_block& unit : k.units)
    for (kept_address& a : unit.addresses)
      if (a.block != kept_address::function_block && a.block != kept_address::constant_block) a.block -= 1;
  out.bytes = std::move(k.units[0].bytes);
  out.addresses = std::move(k.units[0].addresses);
  out.blocks.clear();
  for (size_t i = 1; i < k.units.size(); ++i) out.blocks.push_back(std::move(k.units[i]));
  return true;
}

uint32_t interpreter::add_unit(keeping& k, uint64_t address, uint64_t size, uint64_t base, bool heap) {
  compiler::kept_block unit;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(address);
  unit.bytes.assign(from, from + size);
  k.units.push_back(std::move(unit));
  k.bases.push_back(base);
  k.blocks.push_back(heap);
  const uint32_t index = static_cast<uint32_t>(k.units.size() - 1);
  // Unit 0 stays out of the index, so a lookup by base finds only blocks reached through an
  // address.
  if (index != 0) k.by_base.emplace(base, index);
  return index;
}

// Reads the copy in unit `u` at `off` by its layout and records each address found. The unit is
// passed as an index, not a reference, because `add_unit` may grow `k.units` and move its
// elements.
void interpreter::walk(uint32_t id, keeping& k, uint32_t u, uint64_t off, uint32_t layout_id, uint32_t depth) {
  if (k.failed) return;
  if (depth > deepest) {
    k.failed = true;
    c->report_evaluation(id, "The value points into memory that points into memory too deeply to keep.");
    return;
  }
  const compiler::layout& l = program->layouts[layout_id];
  switch (l.kind) {
    case lk::reference:
    case lk::pointer: {
      const uint64_t a = word_in(k.units[u].bytes, off);
      if (a == 0) return;
      uint32_t other = 0;
      uint64_t at = 0;
      // Asked before `promote`, so memory of another finished constant is referred to by that
      // constant's identity and not copied again.
      if (constant_at(id, a, other, at)) {
        const compiler::evaluation& o = c->evaluations[other];
        kept_address entry;
        entry.at = off;
        entry.block = kept_address::constant_block;
        entry.addend = at;
        entry.decl = o.decl;
        entry.table = o.table;
        entry.node = o.node;
        k.units[u].addresses.push_back(entry);
        return;
      }
      promote(id, k, u, off, layout_id, a, depth);
      return;
    }
    case lk::trait_reference: escaped(id, k); return;
    case lk::function: {
      if (word_in(k.units[u].bytes, off + 8) != 0) {
        escaped(id, k);
        return;
      }
      const uint64_t w = word_in(k.units[u].bytes, off);
      // The word is the function's index plus one: 1 names `functions[0]`, and 0 names none.
      if (w == 0 || w - 1 >= program->functions.size()) return;
      const compiler::function& f = program->functions[w - 1];
      kept_address entry;
      entry.at = off;
      entry.block = kept_address::function_block;
      entry.decl = f.decl;
      entry.instance = f.instance;
      if (f.decl == 0) {
        entry.table = f.table;
        entry.node = f.node;
        entry.file = f.file;
      }
      k.units[u].addresses.push_back(entry);
      return;
    }
    case lk::fixed: {
      // `element` is a layout index plus one, 0 meaning none. The second test spares visiting each
      // element of a long array of plain numbers.
      if (l.element == 0 || !holds_addresses(layout_id, depth)) return;
      const uint32_t element = l.element - 1;
      const uint64_t size = program->layouts[element].size;
      for (uint32_t i = 0; i < l.count && !k.failed; ++i) walk(id, k, u, off + i * size, element, depth + 1);
      return;
    }
    case lk::record: {
      if (!holds_addresses(layout_id, depth)) return;
      for (uint32_t i = 0; i < l.count && !k.failed; ++i) {
        const compiler::slot_field& f = program->fields[l.fields + i];
        walk(id, k, u, off + f.offset, f.layout, depth + 1);
      }
      return;
    }
    case lk::variant: {
      // Only the field held now is walked; words of the others could be mistaken for addresses.
      const uint32_t held = compiler::held_field(l.niche, word_in(k.units[u].bytes, off));
      if (held >= l.count) return;
      const compiler::slot_field& f = program->fields[l.fields + held];
      walk(id, k, u, off + f.offset, f.layout, depth + 1);
      return;
    }
    default: return;
  }
}

void interpreter::promote(uint32_t id, keeping& k, uint32_t u, uint64_t off, uint32_t layout_id, uint64_t a,
                          uint32_t depth) {
  // The heap block or data copy that holds the address; one past a heap
  // block's end still belongs to it.
  uint64_t base = 0, size = 0;
  bool heap = false, found = false;
  // The last span starting at or below `a` is the one before the upper bound: with spans at 100
  // and 200, address 150 steps back from 200 to 100.
  auto span = spans.upper_bound(a);
  if (span != spans.begin()) {
    --span;
    auto block = blocks.find(span->first);
    if (block != blocks.end()) {
      if (a <= span->first + block->second) {
        base = span->first;
        size = block->second;
        heap = found = true;
      }
    } else if (a < span->second) {
      base = span->first;
      // The zero byte that ends each datum is not part of the value.
      size = span->second == span->first ? 0 : span->second - span->first - 1;
      found = true;
    }
  }
  if (!found) {
    escaped(id, k);
    return;
  }
  uint32_t v = 0;
  // `add_unit` enters the base before the contents are walked, so shared blocks are copied once
  // and a block that points back to itself ends the recursion here.
  if (auto known = k.by_base.find(base); known != k.by_base.end()) {
    v = known->second;
  } else {
    v = add_unit(k, base, size, base, heap);
    if (heap) kept[base] = true;
    const compiler::layout& l = program->layouts[layout_id];
    if (l.element != 0) {
      const uint32_t pointee = l.element - 1;
      const uint64_t step = program->layouts[pointee].size;
      // A zero step would never advance the loop. Bytes short of a whole element are copied but
      // not walked: of 40 bytes with step 16, elements at 0 and 16 are.
      if (step != 0 && holds_addresses(pointee, 0))
        for (uint64_t p = 0; p + step <= size && !k.failed; p += step) walk(id, k, v, p, pointee, depth + 1);
    }
  }
  if (k.failed) return;
  kept_address entry;
  entry.at = off;
  entry.block = v;
  entry.addend = a - base;
  k.units[u].addresses.push_back(entry);
}

// Pass 0 looks for a slot containing the address, pass 1 for one ending exactly there. With slots
// at 0 to 16 and 16 to 24, address 16 is offset 0 of the second, or offset 16 of the first if the
// second is not ready.
bool interpreter::constant_at(uint32_t id, uint64_t a, uint32_t& evaluation, uint64_t& offset) const {
  const uint64_t g = reinterpret_cast<uint64_t>(globals);
  const auto& all = c->evaluations;
  for (uint32_t pass = 0; pass < 2; ++pass)
    for (uint32_t k = 0; k < all.size(); ++k) {
      if (k == id || k >= ready.size() || !ready[k] || all[k].condition) continue;
      const uint64_t start = g + all[k].offset, z = c->shape_of(all[k].kind).size;
      if ((pass == 0 && start <= a && a < start + z) || (pass == 1 && z != 0 && a == start + z)) {
        evaluation = k;
        offset = a - start;
        return true;
      }
    }
  return false;
}

// A pointer answers without looking at its pointee, so types recursive through pointers end here.
// A variant counts if any field holds addresses, held or not.
bool interpreter::holds_addresses(uint32_t layout_id, uint32_t depth) const {
  if (depth > deepest) return false;
  const compiler::layout& l = program->layouts[layout_id];
  switch (l.kind) {
    case lk::reference:
    case lk::trait_reference:
    case lk::function:
    case lk::pointer: return true;
    case lk::fixed: return l.element != 0 && holds_addresses(l.element - 1, depth + 1);
    case lk::record:
    case lk::variant:
      for (uint32_t i = 0; i < l.count; ++i)
        if (holds_addresses(program->fields[l.fields + i].layout, depth + 1)) return true;
      return false;
    default: return false;
  }
}

// Only the first failure is reported; the flag then makes the walks under way return.
void interpreter::escaped(uint32_t id, keeping& k) {
  if (k.failed) return;
  k.failed = true;
  c->report_evaluation(id, c->evaluation_name(id) +
                               " holds the address of memory only the compiler has, such as a variable of the value "
                               "being computed or memory already released, which goes away once it has run. A "
                               "constant keeps the memory it allocated and still holds, and the bytes of text, which "
                               "the program is given again.");
}

uint64_t interpreter::release_unkept() {
  // The starts are gathered first so that `release` is not called while `blocks` is being
  // iterated, and sorted so that the order of release follows addresses.
  std::vector<uint64_t> starts;
  for (const auto& [start, size] : blocks)
    if (kept.find(start) == kept.end()) starts.push_back(start);
  std::sort(starts.begin(), starts.end());
  for (uint64_t start : starts) release(start);
  return starts.size();
}

}  // namespace machine
