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
  if (filling >= record_depth) return;
  ++filling;
  layout l = shape(t);
  if (kind == dk::union_type) {
    if (l.count != 0) {
      slot_field first = c.field_at(l, 0);
      if (c.layout_at(first.layout).kind == lk::record) defaults(within(place, first.offset, first.type_id));
    }
  } else {
    for (uint32_t i = 0; i < l.count; ++i) {
      slot_field f = c.field_at(l, i);
      default_of(within(place, f.offset, f.type_id), f.decl, f.spread);
    }
  }
  --filling;
}

void emitter::default_of(const location& place, uint32_t field, bool spread) {
  uint32_t init = spread || field == 0 ? 0 : q().record_in(field, ri::field::init);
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
