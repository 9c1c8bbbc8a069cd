// Construction of struct and union values in a temporary: only the bytes no
// initialiser writes are cleared, then the initialisers are stored and the
// fields left out take their declared defaults.
#include <vector>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Gaps up to this long are cleared by plain stores of zero.
constexpr uint64_t stored_gap = 32;

}  // namespace

operand emitter::construct(uint32_t node) { return construct_of(q().type_at(node), q().right_of(node)); }

// Walks from `start` to `start + length`, each time taking the widest store that the remaining
// length and the alignment of the offset allow. A gap of 11 bytes at offset 5 becomes one byte at
// 5, two bytes at 6 and eight bytes at 8. A gap of exactly 32 bytes is still stored this way; 33
// bytes go to `build.clear`.
void emitter::clear_gap(uint32_t address, uint64_t start, uint64_t length) {
  if (length > stored_gap) {
    uint32_t at = start == 0 ? address : build.binary(op::add, address, build.word(start));
    build.clear(at, length);
    return;
  }
  uint32_t zero = build.word(0);
  for (uint64_t o = start, end = start + length; o < end;) {
    uint64_t left = end - o;
    if (left >= 8 && o % 8 == 0) {
      build.store(access::i64, address, zero, o);
      o += 8;
    } else if (left >= 4 && o % 4 == 0) {
      build.store(access::u32, address, zero, o);
      o += 4;
    } else if (left >= 2 && o % 2 == 0) {
      build.store(access::u16, address, zero, o);
      o += 2;
    } else {
      build.store(access::u8, address, zero, o);
      o += 1;
    }
  }
}

// Expects the initialisers to be stored already, since it skips every field in `written` and gives
// the others their defaults. Fields are matched by declaration, so one list serves the nested
// spread records as well.
void emitter::fill_unwritten(const location& place, std::span<const uint32_t> written) {
  uint32_t t = unalias(place.kind);
  // The depth counter is shared with `defaults`, so the two together stop at 64 nested records.
  if (filling >= 64) return;
  ++filling;
  layout l = shape(t);
  for (uint32_t i = 0; i < l.count; ++i) {
    slot_field f = c.field_at(l, i);
    bool given = false;
    for (uint32_t w : written) given = given || w == f.decl;
    if (given) continue;
    location part = within(place, f.offset, f.type_id);
    // A spread record some of whose fields were written keeps them: only
    // the rest of it takes defaults.
    bool inside = false;
    if (f.spread && q().named_kind(unalias(f.type_id)) == dk::struct_type)
      for (uint32_t w : written) inside = inside || holds_field(unalias(f.type_id), w, 0);
    if (inside)
      fill_unwritten(part, written);
    else
      default_of(part, f.decl, f.spread);
  }
  --filling;
}

// Builds the value in a temporary cell and returns its address, whatever its size. Clearing comes
// first, then the initialisers in run order, then the defaults, so code in a default runs after
// the code of every initialiser.
operand emitter::construct_of(uint32_t type, uint32_t run) {
  uint32_t t = unalias(type);
  // Nothing to store: the operand returned has neither words nor an address.
  if (t == bt::void_type || t == 0) {
    operand none;
    none.kind = type;
    return none;
  }
  layout l = shape(t);
  uint32_t cell = temporary_for(l.size, l.align, q().is_lanes_type(t));
  uint32_t a = build.cell_address(cell);
  const uint32_t n = q().run_length(run);
  const bool variant = l.kind == lk::variant;
  const bool is_union = variant || q().named_kind(t) == dk::union_type;
  std::vector<uint32_t> written;
  // Entry i of `written` is the field that initialiser i of the run names; the loops below rely on
  // the two staying parallel.
  for (uint32_t i = 0; i < n; ++i) written.push_back(q().ref_at(q().run_at(run, i)));
  if (is_union) {
    // The fields of a union may overlap and differ in size, so the whole value is zeroed instead
    // of the gaps around one field.
    if (l.size != 0) build.clear(a, l.size);
  } else {
    // One flag for each byte that a direct initialiser will overwrite. Padding is never marked, so
    // it is zeroed too: with four bytes written at 0 and eight at 8, the gap from 4 to 8 takes a
    // single four-byte store.
    std::vector<bool> marked(l.size, false);
    for (uint32_t i = 0; i < l.count; ++i) {
      slot_field f = c.field_at(l, i);
      // A spread record stays unmarked and is cleared whole, even if an initialiser names a field
      // inside it; that store comes later and wins.
      if (f.spread) continue;
      bool given = false;
      for (uint32_t w : written) given = given || w == f.decl;
      if (!given) continue;
      uint64_t size = c.layout_at(f.layout).size;
      for (uint64_t b = f.offset; b < f.offset + size && b < l.size; ++b) marked[b] = true;
    }
    for (uint64_t b = 0; b < l.size;) {
      if (marked[b]) {
        ++b;
        continue;
      }
      uint64_t start = b;
      while (b < l.size && !marked[b]) ++b;
      clear_gap(a, start, b - start);
    }
  }
  location place;
  place.kind = type;
  place.address = a;
  place.framed = true;
  if (variant) {
    // With no initialiser the cleared bytes stand, and `defaults` looks at the first field only.
    if (n == 0) {
      defaults(place);
    } else {
      uint32_t init = q().run_at(run, 0);
      for (uint32_t i = 0; i < l.count; ++i) {
        slot_field f = c.field_at(l, i);
        if (f.decl != written[0]) continue;
        // The word at offset 0 holds the index of the chosen field, except in a layout with a
        // niche, where no index is written.
        if (l.niche == 0) build.store(access::i64, a, build.word(i), 0);
        operand v = value_as(q().left_of(init), f.type_id);
        adopt(v);
        store(within(place, f.offset, f.type_id), v);
        break;
      }
    }
    return operand::at(type, a);
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t init = q().run_at(run, i);
    // The field may lie inside a spread record, so its place is looked up from the declaration,
    // and the value is then lowered as the type of that place.
    location field = field_in(place, t, written[i], 0);
    operand v = value_as(q().left_of(init), field.kind);
    adopt(v);
    store(field, v);
  }
  if (is_union) {
    if (n == 0) defaults(place);
  } else {
    fill_unwritten(place, written);
  }
  return operand::at(type, a);
}

}  // namespace compiler
