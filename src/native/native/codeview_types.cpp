// CodeView types of the lowered layouts: scalars are built-in indexes,
// everything else gets records in the type table on first use. A pointer
// refers to a forward declaration of what is written as a structure, so
// recursive types end; the full structure, with the same unique name, is
// made when something holds it by value. Layouts that hold others by value
// are made after those, from an explicit stack, so no nesting of layouts
// can overflow the native stack.
#include <string>

#include "compiler/lowerer.h"
#include "native/native/codeview.h"

namespace native {

namespace {

using compiler::lk;

constexpr uint32_t no_layout = 0xFFFFFFFFu;

bool written_as_struct(lk kind) {
  return kind == lk::trait_reference || kind == lk::record || kind == lk::variant || kind == lk::function;
}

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
  uint32_t tag = 0;  // the tag enumeration of a variant without niche
  bool entered = false;
};

}  // namespace

uint32_t codeview_writer::layout_count() const { return uint32_t(b.c.program.layouts.size()); }

std::string codeview_writer::type_name(const compiler::layout& l) const {
  std::string text;
  if (l.type_id != 0) b.c.checker.describe_into(l.type_id, text, 0);
  if (text.empty() && l.name != 0) text = b.c.checker.name_text(l.name);
  return text.empty() ? std::string("?") : text;
}

void codeview_writer::fields(const compiler::layout& l, pdb::field_list& list) {
  const compiler::program& p = b.c.program;
  for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++) {
    const compiler::slot_field& field = p.fields[k];
    if (field.layout == no_layout || field.layout >= p.layouts.size() || p.layouts[field.layout].kind == lk::empty)
      continue;
    list.member(type_of(field.layout), field.offset, b.c.checker.name_text(field.name));
  }
}

uint32_t codeview_writer::structure(uint32_t key, const compiler::layout& l, const pdb::field_list& list) {
  const uint32_t members = file.types.fields(list);
  return file.types.structure(type_name(l), unique_name(key), members, list.count, l.size, false);
}

uint32_t codeview_writer::reached(uint32_t key) {
  const compiler::program& p = b.c.program;
  if (key >= p.layouts.size() || !written_as_struct(p.layouts[key].kind)) return type_of(key);
  if (declared[key] == 0)
    declared[key] = file.types.structure(type_name(p.layouts[key]), unique_name(key), 0, 0, 0, true);
  return declared[key];
}

// What must be complete before the key's own records: the layouts it
// holds by value, and the full target of a pointer to what is no structure.
bool codeview_writer::depends(uint32_t key, std::vector<uint32_t>& needs) const {
  const compiler::program& p = b.c.program;
  if (key >= p.layouts.size()) return false;
  const compiler::layout& l = p.layouts[key];
  switch (l.kind) {
    case lk::reference:
    case lk::pointer:
      if (l.element != 0 && l.element - 1 < p.layouts.size()) {
        const lk target = p.layouts[l.element - 1].kind;
        if (target != lk::empty && !written_as_struct(target)) needs.push_back(l.element - 1);
      }
      break;
    case lk::fixed:
      if (l.element != 0 && l.element - 1 < p.layouts.size()) needs.push_back(l.element - 1);
      break;
    case lk::record:
    case lk::variant:
      for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++) {
        const uint32_t at = p.fields[k].layout;
        if (at != no_layout && at < p.layouts.size() && p.layouts[at].kind != lk::empty) needs.push_back(at);
      }
      break;
    default: break;
  }
  return !needs.empty();
}

// A variant that keeps its tag in a word of its own: the enumeration of
// its cases, made before the cases' own types.
uint32_t codeview_writer::tag_of(uint32_t key) {
  const compiler::program& p = b.c.program;
  if (key >= p.layouts.size()) return 0;
  const compiler::layout& l = p.layouts[key];
  if (l.kind != lk::variant || l.niche != 0) return 0;
  pdb::field_list cases;
  int64_t k = 0;
  for (uint64_t i = l.fields; i < uint64_t(l.fields) + l.count && i < p.fields.size(); i++, k++)
    cases.enumerate(k, b.c.checker.name_text(p.fields[i].name));
  const uint32_t list = file.types.fields(cases);
  return file.types.enumeration(type_name(l) + "::tag", unique_name(key) + ".tag", pdb::simple::uint64, list,
                                cases.count, false);
}

uint32_t codeview_writer::finish_type(uint32_t key, uint32_t tag) {
  if (key == word_key()) return pdb::simple::uint64;
  if (key == widened_key()) return pdb::simple::real64;
  if (key >= layout_count()) return pdb::simple::address;
  const compiler::program& p = b.c.program;
  const compiler::layout& l = p.layouts[key];
  pdb::field_list list;
  switch (l.kind) {
    case lk::signed_:
    case lk::unsigned_: {
      const uint32_t underlying = integer_type(l.size, l.kind == lk::signed_);
      // An enumeration's rows are its members; a plain integer has none.
      if (l.count == 0) return underlying;
      for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++)
        list.enumerate(int64_t(p.fields[k].offset), b.c.checker.name_text(p.fields[k].name));
      const uint32_t members = file.types.fields(list);
      return file.types.enumeration(type_name(l), unique_name(key), underlying, members, list.count, false);
    }
    case lk::floating: return l.size == 4 ? pdb::simple::real32 : pdb::simple::real64;
    case lk::boolean: return pdb::simple::boolean;
    case lk::reference:
    case lk::pointer:
      if (l.element == 0 || l.element - 1 >= p.layouts.size() || p.layouts[l.element - 1].kind == lk::empty)
        return pdb::simple::address;
      return file.types.pointer(reached(l.element - 1), l.kind == lk::reference);
    case lk::fixed: {
      const bool known = l.element != 0 && l.element - 1 < p.layouts.size();
      return file.types.array(type_of(known ? l.element - 1 : address_key()), l.size);
    }
    case lk::trait_reference:
      list.member(pdb::simple::address, 0, "address");
      list.member(pdb::simple::uint64, 8, "vtable");
      break;
    case lk::function:
      list.member(pdb::simple::uint64, 0, "function");
      list.member(pdb::simple::address, 8, "environment");
      break;
    case lk::variant:
      if (l.niche == 0) list.member(tag, 0, "tag");
      fields(l, list);
      break;
    case lk::record: fields(l, list); break;
    default: break;
  }
  return structure(key, l, list);
}

uint32_t codeview_writer::type_of(uint32_t key) {
  if (key >= complete.size()) key = address_key();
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
