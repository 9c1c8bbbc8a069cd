/*
 * Builds the constant tables that a running executable reads about itself. `building::image`
 * reserves zones of words in `rodata`, appends strings and constant data behind them, and writes
 * addresses back into the reserved words, which works because it keeps byte positions and adds
 * `rodata_base` only to what it stores. `error_text` supplies the numbered texts for the first
 * table. The positions it leaves in members such as `vtable_methods`, `data_at` and
 * `callback_slots` let later steps find the words left unfilled here.
 */
#include "native/native/tables.h"

#include <algorithm>
#include <array>

#include "compiler/lowerer.h"
#include "machine/halt.h"
#include "native/native/driver.h"

namespace native {

namespace {

// Reasons an executable reports beside those the machine's halt codes give
// the same text, and the halts of the machine alone, which an executable
// never stops with and so has no text for.
struct own_reason {
  uint32_t index;
  std::string_view text;
};
// An entry here wins over the machine's row of the same number, so an empty text is a deliberate
// answer and not a fall-through.
constexpr std::array<own_reason, 11> own_reasons{{
    {0, "Machine input was null."},
    {1, "Context was not checked successfully."},
    {10, "Machine was not initialized."},
    {12, "Context was checked for a target other than this machine."},
    {14, "Alignment of an allocation is not a power of two."},
    {24, ""},
    {25, ""},
    {27, ""},
    {28, ""},
    {30, ""},
    {31, "Allocator out of memory"},
}};

// Expanded from the same list as `report_piece`, so a piece's place here equals its enum value,
// which `error_text` relies on.
constexpr std::string_view report_pieces[] = {
#define QUOREL_REPORT_PIECE_TEXT(name, text) text,
    QUOREL_REPORT_PIECES(QUOREL_REPORT_PIECE_TEXT)
#undef QUOREL_REPORT_PIECE_TEXT
};

// `at` is a byte position in the writer, not an address, and `field` a word number:
// `layout_word::flags` is word 9, so it lands at `at` + 72.
template <class word>
void put(binary::writer& w, uint64_t at, word field, uint64_t value) {
  w.set_u64(at + 8 * static_cast<uint64_t>(field), value);
}

}  // namespace

// Numbers below 32 are halt codes and 32 to 37 are report pieces: 33 gives piece 1, "  at ". The
// bounds are tested first, so `row_of` sees only numbers below `reason_count`.
std::string_view error_text(uint32_t index) {
  if (index >= text_count) return {};
  if (index >= reason_count) return report_pieces[index - reason_count];
  for (const own_reason& r : own_reasons)
    if (r.index == index) return r.text;
  return machine::row_of(index).text;
}

void building::image() {
  const compiler::program& p = c.program;
  const compiler::checked& q = c.checker;
  auto name_of = [&](uint32_t name) { return name == 0 ? std::string_view() : q.name_text(name); };
  // Appends the bytes where `rodata` ends, unaligned; gives their address.
  auto bytes_at = [&](std::string_view text) {
    // Taken before the append, which moves the end.
    const uint64_t at = rodata_base + rodata.length();
    rodata.append(text);
    return at;
  };

  image_address = words(header_words);
  texts_at = words(slice_words * text_count);
  for (uint32_t i = 0; i < text_count; i++) {
    const std::string_view t = error_text(i);
    const uint64_t slice = texts_at + 8 * uint64_t(slice_words) * i;
    rodata.set_u64(slice, bytes_at(t));
    rodata.set_u64(slice + 8, t.size());
  }

  // Every record is reserved before any is filled, since an element or member may refer to a
  // layout that comes later.
  layouts_at = words(uint64_t(layout_words) * p.layouts.size());
  for (uint32_t n = 0; n < p.layouts.size(); n++) {
    const compiler::layout& l = p.layouts[n];
    // A fixed layout gets no member rows, yet its `count` is still written below; a reader must
    // not take a nonzero count as proof of rows.
    const bool rows = l.kind != compiler::lk::fixed && l.count != 0;
    // The members of an enum are its enumerators, which have no layout.
    const bool enumerators =
        l.kind == compiler::lk::signed_ || l.kind == compiler::lk::unsigned_ || l.kind == compiler::lk::boolean;
    uint64_t fields_at = 0;
    if (rows) {
      fields_at = words(uint64_t(member_words) * l.count);
      for (uint32_t m = 0; m < l.count; m++) {
        const compiler::slot_field& f = p.fields[l.fields + m];
        const std::string_view name = name_of(f.name);
        const uint64_t row = fields_at + 8 * uint64_t(member_words) * m;
        put(rodata, row, member_word::layout, enumerators ? 0 : layout_address(f.layout));
        put(rodata, row, member_word::offset, f.offset);
        put(rodata, row, member_word::name, bytes_at(name));
        put(rodata, row, member_word::name_length, name.size());
      }
    }
    const std::string_view name = name_of(l.name);
    const uint64_t name_at = bytes_at(name);
    // Both numbers are one-based with 0 for none, hence the `element - 1` below: 5 means layout 4.
    const uint32_t element = l.element != 0 ? l.element : l.viewed;
    uint64_t flags = (l.niche != 0 ? has_niche : 0) | (l.texts ? is_text : 0) | (l.views ? is_view : 0);
    // With `text` 1, a text layout without a niche gets 4 + (1 << 8) = 260.
    if (l.texts || l.views) flags |= uint64_t(l.text) << text_shift;
    const uint64_t record = layouts_at + layout_bytes * n;
    put(rodata, record, layout_word::kind, uint64_t(l.kind));
    put(rodata, record, layout_word::access, uint64_t(l.how));
    put(rodata, record, layout_word::bits, l.bits);
    put(rodata, record, layout_word::size, l.size);
    put(rodata, record, layout_word::align, l.align);
    put(rodata, record, layout_word::frame, l.frame);
    put(rodata, record, layout_word::element, element != 0 ? layout_address(element - 1) : 0);
    put(rodata, record, layout_word::fields, rows ? rodata_base + fields_at : 0);
    put(rodata, record, layout_word::count, l.count);
    put(rodata, record, layout_word::flags, flags);
    put(rodata, record, layout_word::name, name_at);
    put(rodata, record, layout_word::name_length, name.size());
  }

  // Data aligned against its address: a dynamically linked Linux image
  // starts `.rodata` at a multiple of 8 only, so a position that is a
  // multiple of 16 need not be an address that is.
  data_at.assign(p.data.size(), 0);
  // All data is placed before any relocation is applied, because a relocation may target a later
  // datum.
  for (uint32_t d = 0; d < p.data.size(); d++) {
    // An alignment of 0 counts as 1.
    rodata.pad_address(rodata_base, std::max<uint64_t>(p.data[d].align, 1));
    data_at[d] = rodata.length();
    rodata.append(p.data[d].bytes);
  }
  for (uint32_t d = 0; d < p.data.size(); d++) {
    for (const compiler::relocation& r : p.data[d].relocations) {
      // An address that would not lie inside its datum, or a target that is
      // no datum, would write over other data.
      if (r.at > p.data[d].bytes.size() || p.data[d].bytes.size() - r.at < 8 || r.target >= p.data.size()) {
        // In 16 bytes the last position accepted is 8. Testing `at` against the size first keeps
        // the unsigned subtraction from wrapping.
        problem("A constant's address lies outside the constant that holds it.");
        continue;
      }
      rodata.set_u64(data_at[d] + r.at, datum_address(r.target) + r.addend);
    }
  }

  function_table = rodata_base + words(p.functions.size());

  // Two levels: one word per vtable holds the address of its method words, which are only reserved
  // here.
  const uint64_t vtables_at = words(p.vtables.size());
  vtable_table = rodata_base + vtables_at;
  vtable_methods.assign(p.vtables.size(), 0);
  for (uint32_t v = 0; v < p.vtables.size(); v++) {
    vtable_methods[v] = words(p.vtables[v].functions.size());
    rodata.set_u64(vtables_at + 8 * uint64_t(v), rodata_base + vtable_methods[v]);
  }

  records_at = words(uint64_t(function_words) * p.functions.size());
  for (uint32_t f = 0; f < p.functions.size(); f++) {
    const std::string_view name = p.functions[f].name;
    const uint64_t row = records_at + 8 * uint64_t(function_words) * f;
    put(rodata, row, function_word::name, bytes_at(name));
    put(rodata, row, function_word::name_length, name.size());
    // `runtime` may be shorter than the function list; functions past its end count as not
    // runtime.
    put(rodata, row, function_word::runtime, f < runtime.size() && runtime[f] ? 1 : 0);
  }

  retraits_at.assign(p.retraits.size(), 0);
  for (uint32_t r = 0; r < p.retraits.size(); r++) {
    const std::vector<uint32_t>& targets = p.retraits[r].vtables;
    retraits_at[r] = words(targets.size());
    // These words hold vtable numbers, not addresses.
    for (uint64_t k = 0; k < targets.size(); k++) rodata.set_u64(retraits_at[r] + 8 * k, targets[k]);
  }

  // A second table indexed by vtable number, giving each one's layout record.
  const uint64_t vtable_layouts = words(p.vtables.size());
  for (uint32_t v = 0; v < p.vtables.size(); v++)
    rodata.set_u64(vtable_layouts + 8 * uint64_t(v), layout_address(p.vtables[v].layout));

  // Slots are dense and follow function order: if only functions 2 and 5 are lowered callbacks,
  // they get 0 and 1, and the rest keep `no_slot`.
  callback_slots.assign(p.functions.size(), no_slot);
  uint32_t callbacks = 0;
  for (uint32_t f = 0; f < p.functions.size(); f++)
    if (p.functions[f].callback && p.functions[f].lowered) callback_slots[f] = callbacks++;
  callbacks_at = words(callbacks);

  // `state` and `globals` wait for the address of `.data`, `spare_image`
  // for the code's, and `paths` and `sites` for the line tables.
  put(rodata, image_address, header::layouts, rodata_base + layouts_at);
  put(rodata, image_address, header::layout_count, p.layouts.size());
  put(rodata, image_address, header::functions, rodata_base + records_at);
  put(rodata, image_address, header::function_count, p.functions.size());
  put(rodata, image_address, header::texts, rodata_base + texts_at);
  put(rodata, image_address, header::text_count, text_count);
  put(rodata, image_address, header::globals_size, p.globals);
  // The header's `vtables` points at the layout words, not at `vtable_table`.
  put(rodata, image_address, header::vtables, rodata_base + vtable_layouts);
  put(rodata, image_address, header::vtable_count, p.vtables.size());
}

}  // namespace native
