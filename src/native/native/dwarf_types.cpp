// Type DIEs, from the lowered layouts: a reference is a placeholder and a
// queued layout key until the queue is drained after the functions; every
// type is then written once, at the end of the unit, and the placeholders
// are patched.
#include "compiler/lowerer.h"
#include "native/native/dwarf.h"

namespace native {

namespace {

using compiler::lk;

constexpr uint32_t no_layout = 0xFFFFFFFFu;

}  // namespace

void dwarf_writer::type_ref(uint32_t key) {
  if (key >= types.size()) key = address_key();
  if (types[key] != 0) {
    info.u32(types[key]);
    return;
  }
  fixups.add(info.length(), key);
  info.u32(0);
  if (!queued[key]) {
    queued[key] = true;
    queue.push_back(key);
  }
}

void dwarf_writer::type_name(const compiler::layout& l) {
  std::string text;
  if (l.type_id != 0) b.c.checker.describe_into(l.type_id, text, 0);
  if (text.empty() && l.name != 0) text = b.c.checker.name_text(l.name);
  name(text.empty() ? std::string_view("?") : std::string_view(text));
}

void dwarf_writer::member(std::string_view member_name, uint32_t key, uint64_t offset) {
  dwarf::uleb(info, die::member);
  name(member_name);
  type_ref(key);
  dwarf::uleb(info, offset);
}

void dwarf_writer::fields(const compiler::layout& l, uint64_t base) {
  const compiler::program& p = lowered();
  for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++) {
    const compiler::slot_field& field = p.fields[k];
    if (field.layout == no_layout || kind_of(field.layout) == lk::empty) continue;
    member(b.c.checker.name_text(field.name), field.layout, field.offset >= base ? field.offset - base : 0);
  }
}

// A variant that keeps its tag in a word of its own: the tag, an
// enumeration of the cases, then a union of the payloads after it.
void dwarf_writer::variant(const compiler::layout& l) {
  const compiler::program& p = lowered();
  dwarf::uleb(info, die::structure);
  type_name(l);
  dwarf::uleb(info, l.size);

  const uint32_t tag_type = uint32_t(info.length());
  dwarf::uleb(info, die::enumeration);
  name("tag");
  dwarf::uleb(info, 8);
  for (uint32_t k = 0; k < l.count && uint64_t(l.fields) + k < p.fields.size(); k++) {
    dwarf::uleb(info, die::enumerator);
    name(b.c.checker.name_text(p.fields[l.fields + k].name));
    dwarf::sleb(info, k);
  }
  info.byte(0);
  dwarf::uleb(info, die::member);
  name("tag");
  info.u32(tag_type);
  dwarf::uleb(info, 0);

  const uint32_t payloads = uint32_t(info.length());
  dwarf::uleb(info, die::union_);
  dwarf::uleb(info, l.size > 8 ? l.size - 8 : 0);
  fields(l, 8);
  info.byte(0);
  dwarf::uleb(info, die::unnamed_member);
  info.u32(payloads);
  dwarf::uleb(info, 8);
  info.byte(0);
}

void dwarf_writer::write_type(uint32_t key) {
  types[key] = uint32_t(info.length());
  auto base_type = [&](std::string_view text, uint8_t encoding, uint64_t size) {
    dwarf::uleb(info, die::base_type);
    name(text);
    info.byte(encoding);
    dwarf::uleb(info, size);
  };
  if (key == word_key()) return base_type("u64", dwarf::ate::unsigned_, 8);
  if (key == widened_key()) return base_type("f32", dwarf::ate::float_, 8);
  if (key == address_key()) {
    dwarf::uleb(info, die::untyped_pointer);
    dwarf::uleb(info, 8);
    return;
  }
  const compiler::program& p = lowered();
  const compiler::layout& l = p.layouts[key];
  auto named_base = [&](uint8_t encoding) {
    dwarf::uleb(info, die::base_type);
    type_name(l);
    info.byte(encoding);
    dwarf::uleb(info, l.size);
  };
  auto structure = [&] {
    dwarf::uleb(info, die::structure);
    type_name(l);
    dwarf::uleb(info, l.size);
  };
  switch (l.kind) {
    case lk::signed_:
    case lk::unsigned_:
      // An enumeration's rows are its enumerators; a plain integer has none.
      if (l.count != 0) {
        dwarf::uleb(info, die::enumeration);
        type_name(l);
        dwarf::uleb(info, l.size);
        for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++) {
          dwarf::uleb(info, die::enumerator);
          name(b.c.checker.name_text(p.fields[k].name));
          dwarf::sleb(info, int64_t(p.fields[k].offset));
        }
        info.byte(0);
        return;
      }
      return named_base(l.kind == lk::signed_ ? dwarf::ate::signed_ : dwarf::ate::unsigned_);
    case lk::floating: return named_base(dwarf::ate::float_);
    case lk::boolean: return named_base(dwarf::ate::boolean);
    case lk::reference:
    case lk::pointer:
      if (l.element == 0 || kind_of(l.element - 1) == lk::empty) {
        dwarf::uleb(info, die::untyped_pointer);
      } else {
        dwarf::uleb(info, l.kind == lk::reference ? die::reference : die::pointer);
        type_ref(l.element - 1);
      }
      dwarf::uleb(info, 8);
      return;
    case lk::trait_reference:
      structure();
      member("address", address_key(), 0);
      member("vtable", word_key(), 8);
      info.byte(0);
      return;
    case lk::fixed:
      if (l.element == 0 || l.element - 1 >= p.layouts.size()) break;
      dwarf::uleb(info, die::array);
      type_ref(l.element - 1);
      dwarf::uleb(info, die::subrange);
      dwarf::uleb(info, l.count);
      info.byte(0);
      return;
    case lk::record:
      structure();
      fields(l, 0);
      info.byte(0);
      return;
    case lk::variant:
      if (l.niche == 0) return variant(l);
      structure();
      fields(l, 0);
      info.byte(0);
      return;
    case lk::function:
      structure();
      member("function", word_key(), 0);
      member("environment", address_key(), 8);
      info.byte(0);
      return;
    default: break;
  }
  dwarf::uleb(info, die::unspecified);
  type_name(l);
}

}  // namespace native
