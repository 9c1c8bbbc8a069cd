// CodeView types of the described layouts: scalars are built-in indexes,
// everything else gets records in the type table on first use. A pointer
// refers to a forward declaration of what is written as a structure, so
// recursive types end; the full structure, with the same unique name, is
// made when something holds it by value. Layouts that hold others by value
// are made after those, from an explicit stack, so no nesting of layouts
// can overflow the native stack.
#include <string>

#include "native/native/codeview.h"

namespace native {

namespace {

bool written_as_struct(shape form) { return form == shape::structure || form == shape::tagged; }

uint32_t integer_type(uint64_t size, bool signed_) {
  switch (size) {
    case 1: return signed_ ? pdb::simple::int8 : pdb::simple::uint8;
    case 2: return signed_ ? pdb::simple::int16 : pdb::simple::uint16;
    case 4: return signed_ ? pdb::simple::int32 : pdb::simple::uint32;
    default: return signed_ ? pdb::simple::int64 : pdb::simple::uint64;
  }
}

std::string unique_name(uint32_t key) { return "quorel@" + std::to_string(key); }

// One layout whose type is being made: first its dependencies, then itself.
struct pending {
  uint32_t key = 0;
  uint32_t tag = 0;  // the tag enumeration of a tagged variant
  bool entered = false;
};

}  // namespace

void codeview_writer::members(const described_type& t, pdb::field_list& list) {
  for (uint32_t k = t.members; k < t.members + t.member_count; k++) {
    const described_member& m = d.members[k];
    list.member(type_of(m.type), m.offset, m.name);
  }
}

uint32_t codeview_writer::structure(uint32_t key, const pdb::field_list& list) {
  const described_type& t = d.types[key];
  const uint32_t fields = file.types.fields(list);
  return file.types.structure(t.name, unique_name(key), fields, list.count, t.size, false);
}

uint32_t codeview_writer::reached(uint32_t key) {
  if (key >= d.types.size() || !written_as_struct(d.types[key].form)) return type_of(key);
  if (declared[key] == 0) declared[key] = file.types.structure(d.types[key].name, unique_name(key), 0, 0, 0, true);
  return declared[key];
}

// What must be complete before the key's own records: the types it holds
// by value, and the full target of a pointer to what is no structure.
bool codeview_writer::depends(uint32_t key, std::vector<uint32_t>& needs) const {
  const described_type& t = d.types[key];
  switch (t.form) {
    case shape::pointer:
    case shape::reference:
      if (t.target != no_key && !written_as_struct(d.types[t.target].form)) needs.push_back(t.target);
      break;
    case shape::array: needs.push_back(t.target); break;
    case shape::structure:
    case shape::tagged:
      for (uint32_t k = t.members; k < t.members + t.member_count; k++)
        if (d.members[k].type < layout_count()) needs.push_back(d.members[k].type);
      break;
    default: break;
  }
  return !needs.empty();
}

// A variant that keeps its tag in a word of its own: the enumeration of
// its cases, made before the cases' own types.
uint32_t codeview_writer::tag_of(uint32_t key) {
  const described_type& t = d.types[key];
  if (t.form != shape::tagged) return 0;
  pdb::field_list cases;
  for (uint32_t k = t.enumerators; k < t.enumerators + t.enumerator_count; k++)
    cases.enumerate(d.enumerators[k].value, d.enumerators[k].name);
  const uint32_t list = file.types.fields(cases);
  return file.types.enumeration(t.name + "::tag", unique_name(key) + ".tag", pdb::simple::uint64, list, cases.count,
                                false);
}

uint32_t codeview_writer::finish_type(uint32_t key, uint32_t tag) {
  const described_type& t = d.types[key];
  pdb::field_list list;
  switch (t.form) {
    case shape::word: return pdb::simple::uint64;
    case shape::widened: return pdb::simple::real64;
    case shape::address: return pdb::simple::address;
    case shape::integer: return integer_type(t.size, t.signed_);
    case shape::enumeration: {
      for (uint32_t k = t.enumerators; k < t.enumerators + t.enumerator_count; k++)
        list.enumerate(d.enumerators[k].value, d.enumerators[k].name);
      const uint32_t fields = file.types.fields(list);
      return file.types.enumeration(t.name, unique_name(key), integer_type(t.size, t.signed_), fields, list.count,
                                    false);
    }
    case shape::real: return t.size == 4 ? pdb::simple::real32 : pdb::simple::real64;
    case shape::boolean: return pdb::simple::boolean;
    case shape::pointer:
    case shape::reference:
      if (t.target == no_key) return pdb::simple::address;
      return file.types.pointer(reached(t.target), t.form == shape::reference);
    case shape::array: return file.types.array(type_of(t.target), t.size);
    case shape::tagged:
      list.member(tag, 0, "tag");
      members(t, list);
      break;
    case shape::structure: members(t, list); break;
    case shape::opaque: break;
  }
  return structure(key, list);
}

uint32_t codeview_writer::type_of(uint32_t key) {
  if (key >= complete.size()) key = d.address_key;
  if (complete[key] != 0) return complete[key];
  // A layout that reaches itself other than through a structure has no
  // type yet where it is met again: it is an untyped address there.
  if (in_progress[key]) return pdb::simple::address;
  std::vector<pending> stack{{key, 0, false}};
  std::vector<uint32_t> needs;
  while (!stack.empty()) {
    const pending top = stack.back();
    if (complete[top.key] != 0) {
      stack.pop_back();
      continue;
    }
    if (!top.entered) {
      stack.back().entered = true;
      in_progress[top.key] = 1;
      stack.back().tag = tag_of(top.key);
      needs.clear();
      depends(top.key, needs);
      for (auto it = needs.rbegin(); it != needs.rend(); ++it)
        if (complete[*it] == 0 && !in_progress[*it]) stack.push_back({*it, 0, false});
      continue;
    }
    stack.pop_back();
    complete[top.key] = finish_type(top.key, top.tag);
    in_progress[top.key] = 0;
  }
  return complete[key];
}

}  // namespace native
