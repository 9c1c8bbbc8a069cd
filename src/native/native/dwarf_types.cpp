// Type DIEs, from the described layouts: a reference is a placeholder and a
// queued layout key until the queue is drained after the functions; every
// type is then written once, at the end of the unit, and the placeholders
// are patched.
#include "native/native/dwarf.h"

namespace native {

// Writes a four-byte reference to the DIE of a type. A nonzero entry in types is the offset of a
// DIE already begun, so it goes out directly; otherwise a zero holds the place. A key past the
// table falls back to the address type.
void dwarf_writer::type_ref(uint32_t key) {
  if (key >= types.size()) key = d.address_key;
  if (types[key] != 0) {
    info.u32(types[key]);
    return;
  }
  // The offset is taken before the zero is written, so the fixup names the placeholder itself.
  // Each unresolved reference gets its own fixup, while queued lets the key into the queue once.
  fixups.add(info.length(), key);
  info.u32(0);
  if (!queued[key]) {
    queued[key] = true;
    queue.push_back(key);
  }
}

void dwarf_writer::member(std::string_view member_name, uint32_t key, uint64_t offset) {
  dwarf::uleb(info, die::member);
  name(member_name);
  type_ref(key);
  dwarf::uleb(info, offset);
}

// Offsets are written relative to base: with base 8, a member at 24 is written at 16. One below
// base becomes 0, since the unsigned subtraction would wrap.
void dwarf_writer::members(const described_type& t, uint64_t base) {
  for (uint32_t k = t.members; k < t.members + t.member_count; k++) {
    const described_member& m = d.members[k];
    member(m.name, m.type, m.offset >= base ? m.offset - base : 0);
  }
}

// A variant that keeps its tag in a word of its own: the tag, an
// enumeration of the cases, then a union of the payloads after it.
void dwarf_writer::tagged(const described_type& t) {
  dwarf::uleb(info, die::structure);
  name(t.name);
  dwarf::uleb(info, t.size);

  // Keeping the offset of the enumeration lets the tag member refer to it directly, as it has no
  // layout key for type_ref.
  const uint32_t tag_type = uint32_t(info.length());
  dwarf::uleb(info, die::enumeration);
  name("tag");
  dwarf::uleb(info, 8);
  for (uint32_t k = t.enumerators; k < t.enumerators + t.enumerator_count; k++) {
    dwarf::uleb(info, die::enumerator);
    name(d.enumerators[k].name);
    dwarf::sleb(info, d.enumerators[k].value);
  }
  // The zero byte ends the enumeration's children; without it the tag member would be read as one
  // of them.
  info.byte(0);
  dwarf::uleb(info, die::member);
  name("tag");
  info.u32(tag_type);
  dwarf::uleb(info, 0);

  const uint32_t payloads = uint32_t(info.length());
  dwarf::uleb(info, die::union_);
  // The tag's 8 bytes are left out: a variant of 24 bytes has a union of 16, and one of 8 or less
  // has a union of 0.
  dwarf::uleb(info, t.size > 8 ? t.size - 8 : 0);
  members(t, 8);
  info.byte(0);
  dwarf::uleb(info, die::unnamed_member);
  info.u32(payloads);
  dwarf::uleb(info, 8);
  info.byte(0);
}

void dwarf_writer::write_type(uint32_t key) {
  // The offset is recorded before any member is written, so a type that refers to itself finds its
  // own DIE and needs no fixup.
  types[key] = uint32_t(info.length());
  const described_type& t = d.types[key];
  auto base_type = [&](uint8_t encoding) {
    dwarf::uleb(info, die::base_type);
    name(t.name);
    info.byte(encoding);
    dwarf::uleb(info, t.size);
  };
  auto structure = [&] {
    dwarf::uleb(info, die::structure);
    name(t.name);
    dwarf::uleb(info, t.size);
  };
  switch (t.form) {
    case shape::word: return base_type(dwarf::ate::unsigned_);
    case shape::widened:
    case shape::real: return base_type(dwarf::ate::float_);
    case shape::address:
      dwarf::uleb(info, die::untyped_pointer);
      dwarf::uleb(info, 8);
      return;
    case shape::integer: return base_type(t.signed_ ? dwarf::ate::signed_ : dwarf::ate::unsigned_);
    case shape::boolean: return base_type(dwarf::ate::boolean);
    case shape::enumeration:
      dwarf::uleb(info, die::enumeration);
      name(t.name);
      dwarf::uleb(info, t.size);
      for (uint32_t k = t.enumerators; k < t.enumerators + t.enumerator_count; k++) {
        dwarf::uleb(info, die::enumerator);
        name(d.enumerators[k].name);
        dwarf::sleb(info, d.enumerators[k].value);
      }
      info.byte(0);
      return;
    case shape::pointer:
    case shape::reference:
      if (t.target == no_key) {
        dwarf::uleb(info, die::untyped_pointer);
      } else {
        dwarf::uleb(info, t.form == shape::reference ? die::reference : die::pointer);
        type_ref(t.target);
      }
      dwarf::uleb(info, 8);
      return;
    case shape::array:
      dwarf::uleb(info, die::array);
      type_ref(t.target);
      dwarf::uleb(info, die::subrange);
      dwarf::uleb(info, t.count);
      info.byte(0);
      return;
    case shape::structure:
      structure();
      members(t, 0);
      info.byte(0);
      return;
    case shape::tagged: return tagged(t);
    case shape::opaque: break;
  }
  // An opaque type reaches this point and is written by name alone, with no size.
  dwarf::uleb(info, die::unspecified);
  name(t.name);
}

}  // namespace native
