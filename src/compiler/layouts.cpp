// Layouts of types, made on first request. A record needs its fields'
// layouts first, so making one is a depth-first walk over the types it
// holds; the walk keeps its own stack, since a program can nest records as
// deep as it likes. A type met again while it is being laid out answers its
// placeholder, and references only ever need the 8-byte reference layout, so
// the walk always ends.
#include <algorithm>

#include "compiler/lowerer.h"

namespace compiler {

namespace {

uint64_t round_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

// One layout being made.
struct making {
  uint32_t id = 0;
  uint32_t type = 0;   // settled
  uint32_t decl = 0;   // of a named type
  uint8_t shape = 0;   // the declaration kind of a named type, else dk::none
  layout out;
  std::vector<slot_field> rows;
  std::vector<uint32_t> children;  // types whose layouts are needed, in order
  std::vector<uint32_t> made;      // their layout ids
  bool view_checked = false;       // the viewed element was looked for
  bool asked_view = false;         // and added, last, to `children`
};

access integer_access(bool is_signed, uint64_t size) {
  switch (size) {
    case 1: return is_signed ? access::i8 : access::u8;
    case 2: return is_signed ? access::i16 : access::u16;
    case 4: return is_signed ? access::i32 : access::u32;
    default: return access::i64;
  }
}

void set_scalar(layout& l, lk kind, access how, uint32_t bits, uint64_t size) {
  l.kind = kind;
  l.how = how;
  l.bits = bits;
  l.size = size;
  l.align = size;
}

void set_word(layout& l, lk kind) { set_scalar(l, kind, access::i64, 0, 8); }

void set_pair(layout& l, lk kind) {
  l.kind = kind;
  l.how = access::bytes;
  l.size = 16;
  l.align = 8;
}

uint64_t frame_of(const layout& l) {
  switch (l.kind) {
    case lk::signed_:
    case lk::unsigned_:
    case lk::floating:
    case lk::boolean:
    case lk::pointer: return 8;
    default: return round_up(l.size, 8);
  }
}

}  // namespace

uint32_t lowerer::layout_type(uint32_t type) {
  uint32_t t = checker.unalias(type);
  uint8_t k = checker.type_kind(t);
  if (k == ty::null_type || (k >= ty::untyped_int && k <= ty::empty)) t = checker.unalias(checker.settle(t));
  return t;
}

uint32_t lowerer::viewed(uint32_t type) {
  uint32_t t = checker.unalias(type);
  if (checker.type_kind(t) != ty::named) return 0;
  uint32_t d = checker.type_first(t);
  uint32_t span = checker.std_decl(word::span), slice = checker.std_decl(word::slice);
  if ((span == 0 || d != span) && (slice == 0 || d != slice)) return 0;
  return checker.part_count(t) == 0 ? 0 : checker.part_at(t, 0);
}

bool lowerer::is_string(uint32_t type) {
  uint32_t t = checker.unalias(type);
  if (checker.type_kind(t) != ty::named) return false;
  uint32_t d = checker.std_decl(word::string);
  return d != 0 && checker.type_first(t) == d;
}

bool lowerer::find_reference(uint32_t type) {
  if (type == 0) return false;
  bool reference = checker.type_kind(checker.unalias(type)) == ty::reference;
  note_fact(type, fact::reference_found | (reference ? fact::reference : 0));
  return reference;
}

bool lowerer::never_null(const layout& start) const {
  const layout* l = &start;
  // A chain of single-field records that leads back to itself (a record
  // holding itself, which checking refuses) ends after as many steps as
  // there are layouts.
  for (size_t step = 0; l->kind == lk::record && l->count == 1; ++step) {
    if (step > program.layouts.size()) return false;
    const slot_field& f = field_at(*l, 0);
    const layout& inner = program.layouts[f.layout];
    if (f.offset != 0 || inner.size != l->size) return false;
    l = &inner;
  }
  return l->kind == lk::reference || l->kind == lk::trait_reference || l->kind == lk::function;
}

namespace {

// Works out what a new layout needs before its fields' layouts are known:
// the scalar shapes at once, the field rows and child types of the rest.
void start(lowerer& lw, making& m) {
  checked& q = lw.checker;
  layout& l = m.out;
  uint32_t t = m.type;
  switch (q.type_kind(t)) {
    case ty::boolean:
    case ty::untyped_bool: set_scalar(l, lk::boolean, access::u8, 8, 1); return;
    case ty::signed_:
    case ty::unsigned_: {
      bool is_signed = q.type_kind(t) == ty::signed_;
      uint32_t w = q.type_first(t);
      uint64_t size = w <= 8 ? 1 : w <= 16 ? 2 : w <= 32 ? 4 : 8;
      set_scalar(l, is_signed ? lk::signed_ : lk::unsigned_, integer_access(is_signed, size), w, size);
      return;
    }
    case ty::floating: {
      uint32_t w = q.type_first(t);
      set_scalar(l, lk::floating, w <= 32 ? access::f32 : access::f64, w, w <= 32 ? 4 : 8);
      return;
    }
    case ty::reference: {
      uint32_t referent = q.unalias(q.type_first(t));
      bool trait = q.type_kind(referent) == ty::named && q.decl_kind(q.type_first(referent)) == dk::trait_type;
      if (trait) set_pair(l, lk::trait_reference);
      else set_word(l, lk::reference);
      return;
    }
    case ty::null_type: set_word(l, lk::reference); return;
    case ty::pointer: set_word(l, lk::pointer); return;
    case ty::fixed:
      l.kind = lk::fixed;
      l.count = q.part_count(t) == 0 ? q.type_second(t) : 0;
      m.children.push_back(q.type_first(t));
      return;
    case ty::function: set_pair(l, lk::function); return;
    case ty::named: break;
    default: return;
  }
  uint32_t d = q.type_first(t);
  uint32_t cfn = q.std_decl(word::cfn);
  if (cfn != 0 && d == cfn) {
    set_word(l, lk::pointer);
    return;
  }
  uint8_t k = q.decl_kind(d);
  m.decl = d;
  m.shape = k;
  if (k == dk::enum_type) {
    l.name = q.decl_name(d);
    m.children.push_back(q.enum_base(d));
    return;
  }
  if (k != dk::struct_type && k != dk::union_type) return;
  l.kind = k == dk::struct_type ? lk::record : lk::variant;
  if (q.part_count(t) == 0) {
    l.name = q.decl_name(d);
  } else {
    // Each instance of a generic record is named by its own text.
    std::string text;
    q.describe_into(t, text, 0);
    l.name = q.intern(text);
  }
  std::vector<uint32_t> members = q.decl_children(d);
  // Room for every member at once: most members of a record are fields.
  m.rows.reserve(members.size());
  m.children.reserve(members.size());
  m.made.reserve(members.size() + 1);
  for (uint32_t f : members) {
    if (q.decl_kind(f) != dk::field) continue;
    q.resolve(f);
    uint32_t field_type = q.instantiated(q.decl_type(f), d, t);
    m.rows.push_back({q.decl_name(f), 0, field_type, 0, f, q.is_spread(f)});
    m.children.push_back(field_type);
  }
}

void place_record(lowerer& lw, making& m) {
  uint64_t size = 0, align = 1;
  for (slot_field& row : m.rows) {
    const layout& f = lw.layout_at(row.layout);
    size = round_up(size, f.align);
    row.offset = size;
    size += f.size;
    align = std::max(align, f.align);
  }
  m.out.size = size;
  m.out.align = align;
}

void place_variant(lowerer& lw, making& m) {
  layout& l = m.out;
  if (lw.checker.decl_has(m.decl, df::foreign)) {
    // C's union: every field at offset 0.
    l.kind = lk::record;
    for (const slot_field& row : m.rows) {
      const layout& f = lw.layout_at(row.layout);
      l.size = std::max(l.size, f.size);
      l.align = std::max(l.align, f.align);
    }
    return;
  }
  if (m.rows.size() == 2) {
    const layout& a = lw.layout_at(m.rows[0].layout);
    const layout& b = lw.layout_at(m.rows[1].layout);
    if (a.size == 0 && lw.never_null(b)) l.niche = 2;
    else if (b.size == 0 && lw.never_null(a)) l.niche = 1;
    if (l.niche != 0) {
      // The all-zero value stands for the empty member.
      const layout& stored = l.niche == 2 ? b : a;
      l.size = stored.size;
      l.align = stored.align;
      return;
    }
  }
  // A tag word at offset 0 holds the member's index.
  uint64_t largest = 0, align = 8;
  for (slot_field& row : m.rows) {
    const layout& f = lw.layout_at(row.layout);
    row.offset = 8;
    largest = std::max(largest, f.size);
    align = std::max(align, f.align);
  }
  l.size = 8 + largest;
  l.align = align;
}

void place_enum(lowerer& lw, making& m) {
  const layout& base = lw.layout_at(m.made[0]);
  layout& l = m.out;
  l.kind = base.kind;
  l.how = base.how;
  l.bits = base.bits;
  l.size = base.size;
  l.align = base.align;
  for (uint32_t member : lw.checker.decl_children(m.decl))
    m.rows.push_back({lw.checker.decl_name(member), 0, 0, lw.checker.enum_integer(member), member, false});
}

// The text and view facts of a record with two fields or more, given the
// layout of the element it views (no_id when none).
void mark_text(lowerer& lw, making& m, bool is_string, uint32_t element) {
  bool text_like = is_string;
  if (element != no_id) {
    const layout& e = lw.layout_at(element);
    text_like = text_like || (e.size == 1 && e.kind != lk::record);
  }
  if (!is_string && element == no_id) return;
  for (uint32_t i = 0; i + 1 < m.rows.size(); ++i) {
    if (lw.layout_at(m.rows[i].layout).kind != lk::pointer) continue;
    m.out.text = i;
    m.out.texts = text_like;
    m.out.views = !text_like;
    m.out.viewed = text_like || element == no_id ? 0 : element + 1;
    return;
  }
}

bool holds_pointers(const lowerer& lw, const making& m) {
  switch (m.out.kind) {
    case lk::reference:
    case lk::trait_reference:
    case lk::function: return true;
    case lk::fixed: return m.out.element != 0 && lw.layout_at(m.out.element - 1).pointers;
    case lk::record:
    case lk::variant:
      // Layout id 0 is a real layout here: only enum member rows use 0 for
      // none, and enums are neither records nor variants.
      for (const slot_field& row : m.rows)
        if (lw.layout_at(row.layout).pointers) return true;
      return false;
    default: return false;
  }
}

// Places the fields once their layouts are known and writes the finished
// layout over the placeholder.
void finish(lowerer& lw, making& m) {
  layout& l = m.out;
  switch (l.kind) {
    case lk::fixed: {
      const layout& e = lw.layout_at(m.made[0]);
      l.element = m.made[0] + 1;
      l.size = e.size * l.count;
      l.align = e.align;
      break;
    }
    case lk::record:
    case lk::variant:
      for (size_t i = 0; i < m.rows.size(); ++i) m.rows[i].layout = m.made[i];
      if (m.shape == dk::struct_type) place_record(lw, m);
      else place_variant(lw, m);
      break;
    default:
      if (m.shape == dk::enum_type) place_enum(lw, m);
      break;
  }
  if (m.shape == dk::struct_type && m.rows.size() >= 2)
    mark_text(lw, m, lw.is_string(m.type), m.asked_view ? m.made.back() : no_id);
  l.size = round_up(l.size, l.align);
  l.frame = frame_of(l);
  l.fields = static_cast<uint32_t>(lw.program.fields.size());
  lw.program.fields.insert(lw.program.fields.end(), m.rows.begin(), m.rows.end());
  if (l.kind != lk::fixed) l.count = static_cast<uint32_t>(m.rows.size());
  l.pointers = holds_pointers(lw, m);
  lw.program.layouts[m.id] = l;
  // The element of a reference or pointer is filled once the outermost
  // request is done.
  uint8_t k = lw.checker.type_kind(m.type);
  if ((k == ty::reference && l.kind == lk::reference) || k == ty::pointer) {
    lw.referents.push_back(m.id);
    lw.referents.push_back(lw.checker.type_first(m.type));
  }
}

// Appends the placeholder that the type answers while it is laid out, and
// begins the work on it.
void open(lowerer& lw, std::vector<making>& stack, uint32_t type) {
  making& m = stack.emplace_back();
  m.id = static_cast<uint32_t>(lw.program.layouts.size());
  m.type = type;
  m.out.type_id = type;
  lw.program.layouts.push_back(m.out);
  lw.layout_ids.set(type, m.id);
  start(lw, m);
}

}  // namespace

uint32_t lowerer::layout_kept(uint32_t type) {
  uint32_t id = layout_anew(type);
  if (type >= layout_cache.size()) layout_cache.resize(std::max<size_t>(type + 1, 2 * layout_cache.size()), 0);
  layout_cache[type] = id + 1;
  return id;
}

uint32_t lowerer::layout_anew(uint32_t type) {
  uint32_t t = layout_type(type);
  if (std::optional<uint32_t> found = layout_ids.get(t)) return *found;
  ++laying;
  uint32_t id = static_cast<uint32_t>(program.layouts.size());
  std::vector<making> stack;
  open(*this, stack, t);
  while (!stack.empty()) {
    making& m = stack.back();
    if (m.made.size() < m.children.size()) {
      uint32_t child = layout_type(m.children[m.made.size()]);
      if (std::optional<uint32_t> found = layout_ids.get(child)) m.made.push_back(*found);
      else open(*this, stack, child);
      continue;
    }
    if (m.shape == dk::struct_type && !m.view_checked && m.rows.size() >= 2) {
      // A view's element is laid out after its fields.
      m.view_checked = true;
      if (uint32_t element = viewed(m.type)) {
        m.asked_view = true;
        m.children.push_back(element);
        continue;
      }
    }
    finish(*this, m);
    uint32_t done = m.id;
    stack.pop_back();
    if (!stack.empty()) stack.back().made.push_back(done);
  }
  if (--laying == 0) {
    laying = 1;
    for (size_t i = 0; i < referents.size(); i += 2) {
      uint32_t element = layout_of(referents[i + 1]);
      program.layouts[referents[i]].element = element + 1;
    }
    referents.clear();
    laying = 0;
  }
  return id;
}

}  // namespace compiler
