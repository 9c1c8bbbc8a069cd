// The defaults of a record's fields, stored into a place: each field's
// declared default, lowered in the file that declares the field, and the
// defaults of nested records.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Records hold records only so deep before a layout would hold itself.
constexpr uint32_t record_depth = 64;

}  // namespace

void emitter::defaults(const location& place) {
  uint32_t t = unalias(place.kind);
  uint8_t kind = q().named_kind(t);
  if (kind != dk::struct_type && kind != dk::union_type) return;
  // Most records have no field that writes into a place in memory: once a
  // walk of one found none, it is not walked again.
  std::vector<uint8_t>& quiet = tables.quiet_records;
  bool in_memory_struct = kind == dk::struct_type && !place.held;
  if (in_memory_struct && t < quiet.size() && quiet[t] == 1) return;
  if (filling >= record_depth) return;
  ++filling;
  layout l = shape(t);
  if (kind == dk::union_type) {
    if (l.count != 0) {
      slot_field first = c.field_at(l, 0);
      if (c.layout_at(first.layout).kind == lk::record) defaults(within(place, first.offset, first.type_id));
    }
  } else {
    bool wrote = false;
    for (uint32_t i = 0; i < l.count; ++i) {
      slot_field f = c.field_at(l, i);
      uint32_t init = f.spread || f.decl == 0 ? 0 : q().record_in(f.decl, ri::field::init);
      // Most fields have no default and hold no record: they write nothing,
      // and a place in memory is not narrowed to them for it.
      if (init == 0 && !place.held && shape_now(f.type_id).kind != lk::record) continue;
      wrote = true;
      default_from(within(place, f.offset, f.type_id), f.decl, init);
    }
    if (in_memory_struct) {
      if (t >= quiet.size()) quiet.resize(t + 1, 0);
      quiet[t] = wrote ? 2 : 1;
    }
  }
  --filling;
}

void emitter::default_of(const location& place, uint32_t field, bool spread) {
  default_from(place, field, spread || field == 0 ? 0 : q().record_in(field, ri::field::init));
}

void emitter::default_from(const location& place, uint32_t field, uint32_t init) {
  if (init != 0) {
    operand v;
    {
      frame_keep keep_frame(q());
      q().use_table(q().file_table(q().decl_file(field)));
      v = value_as(init, place.kind);
    }
    adopt(v);
    store(place, v);
    return;
  }
  if (shape(place.kind).kind == lk::record) defaults(place);
}

}  // namespace compiler
