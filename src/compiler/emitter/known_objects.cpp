// Constant arguments of generic instances rebuilt at run time: scalars as
// constants, texts as text values, records, arrays and unions in a cleared
// temporary, part by part. A known value nests no deeper than its type.
#include "compiler/emitter/emitter.h"

namespace compiler {

// A constant argument is a type of kind `value` whose second part is the index of the known value.
// Anything else is reported and replaced by zero.
operand emitter::known_argument(uint32_t type_id, uint32_t type) {
  if (type_id != 0 && q().type_kind(type_id) == ty::value) return known_object(q().type_second(type_id), type);
  problem(0, "A constant parameter is given no value.");
  return zero_value(type);
}

// Scalars, texts and functions come back as operands directly, while composites are filled in
// memory by calling this again for each part with that part's type.
operand emitter::known_object(uint32_t k, uint32_t type) {
  known_value v = q().known_at(k);
  layout l = shape(type);
  switch (v.kind) {
    case kk::number:
    case kk::real: return known(v.value, type);
    case kk::text: return text_value(q().known_text(k), type);
    case kk::null_lit: return zero_value(type);
    case kk::function: {
      uint32_t f = c.function_of(v.decl, 0);
      c.program.functions[f].taken = true;
      c.names(function, f);
      uint32_t no_context = build.word(0);
      // The function's index is stored plus one, so function 0 becomes 1 and differs from a zero
      // value. The second word, the context, is 0.
      return operand::two(type, build.word(f + 1), no_context);
    }
    case kk::address: return reference_to(type, global_place(v.decl));
    case kk::fields:
    case kk::held: {
      uint32_t temporary = temporary_of(type);
      // Parts the known value does not give stay zero because of this.
      if (l.size != 0) build.clear(temporary, l.size);
      location base;
      base.kind = type;
      base.address = temporary;
      base.framed = true;
      uint32_t u = unalias(type);
      uint32_t parts = q().known_count(k);
      if (v.kind == kk::fields && l.kind == lk::fixed) {
        uint32_t element = q().type_first(u);
        uint64_t size = shape(element).size;
        // Elements lie one size apart: with 8-byte elements, part 2 goes to offset 16.
        for (uint32_t i = 0; i < parts; ++i) {
          operand part = known_object(q().known_part(k, i), element);
          store(within(base, i * size, element), part);
        }
      } else if (v.kind == kk::fields) {
        for (uint32_t i = 0; i < parts && i < l.count; ++i) {
          slot_field row = c.field_at(l, i);
          operand part = known_object(q().known_part(k, i), row.type_id);
          store(within(base, row.offset, row.type_id), part);
        }
      } else {
        // For a union, the value's word is the index of the field it holds.
        uint32_t index = v.value.floating ? 0 : static_cast<uint32_t>(v.value.word);
        // Without a niche, the index is written as a 64-bit tag at offset 0. With one, no tag is
        // stored.
        if (l.niche == 0) {
          location tag;
          tag.kind = bt::int64;
          tag.address = temporary;
          tag.framed = true;
          store(tag, operand::one(bt::int64, build.word(index)));
        }
        // A held field with no known part leaves its bytes cleared.
        if (index < l.count && parts > 0) {
          slot_field row = c.field_at(l, index);
          location held;
          held.kind = row.type_id;
          held.address = temporary;
          held.offset = row.offset;
          held.framed = true;
          store(held, known_object(q().known_part(k, 0), row.type_id));
        }
      }
      return operand::at(type, temporary);
    }
    default:
      problem(0, "A constant argument is not worked out.");
      return zero_value(type);
  }
}

}  // namespace compiler
