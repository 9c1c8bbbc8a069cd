// Loops that walk a collection in place, and the warning when their body
// may change that collection whole (reassign it, refer to it with `&mut`,
// or pass it where it is written), which can move or release what the loop
// reads next.
#include <string>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/ownership/ownership.h"

namespace analyzer {

namespace {

constexpr u32 strip_steps = 16;
constexpr u32 place_steps = 32;

bool names_decl(const checker& c, u32 node, u32 kind) {
  u32 ref = c.ref_at(node);
  return ref != 0 && (ref & ref_marks) == 0 && ref < c.decls.count() && c.decls.kind(ref) == kind;
}

// A member read through a property or an accessor.
bool read_by_accessor(const checker& c, u32 member) {
  u32 ref = c.ref_at(member);
  if (ref == 0 || (ref & ref_marks) != 0 || ref >= c.decls.count()) return false;
  return c.decls.kind(ref) == dk::property || (c.decls.kind(ref) == dk::function && c.decls.has(ref, df::accessor));
}

// A call of a method named `iter` on a member access: its receiver.
u32 iter_receiver(const checker& c, u32 node) {
  if (c.kind_of(node) != nk::call) return 0;
  u32 callee = c.left_of(node);
  if (callee == 0 || c.kind_of(callee) != nk::member || c.name_of(callee) != word::iter) return 0;
  return c.left_of(callee);
}

// A place of fields, indexes that are known or named, and dereferences,
// down to a name or path of something other than a type.
bool plain_place(const checker& c, u32 node) {
  u32 n = node;
  for (u32 steps = 0; steps < place_steps && n != 0; ++steps) {
    switch (c.kind_of(n)) {
      case nk::member:
        if (!names_decl(c, n, dk::field)) return false;
        n = c.left_of(n);
        continue;
      case nk::index: {
        u32 i = c.right_of(n);
        if (i == 0 || (!c.is_known(i) && !(c.kind_of(i) == nk::name && c.ref_at(i) != 0))) return false;
        n = c.left_of(n);
        continue;
      }
      case nk::unary:
        if (c.token_kind(n) != tk::star) return false;
        n = c.left_of(n);
        continue;
      case nk::name:
      case nk::path: {
        u32 ref = c.ref_at(n);
        return ref != 0 && (ref & ref_param) == 0;
      }
      default: return false;
    }
  }
  return false;
}

}  // namespace

bool lends_walk(checker& c, u32 type) {
  u32 t = type == 0 ? 0 : unalias(c, reached(c, type));
  if (t == 0 || c.types.kind_of(t) != ty::named) return false;
  u32 d = c.types.first_of(t);
  if (d == std_decl(c, word::span) || d == std_decl(c, word::slice)) return true;
  return find_member_of(c, t, word::next, false).decl != 0;
}

u32 walked_place(checker& c, u32 node) {
  u32 w = node;
  for (u32 steps = 0; steps < strip_steps && w != 0; ++steps) {
    if (c.kind_of(w) == nk::slice) {
      w = c.left_of(w);
    } else if (c.kind_of(w) == nk::member && read_by_accessor(c, w) && lends_walk(c, c.type_at(w))) {
      w = c.left_of(w);
    } else if (u32 r = iter_receiver(c, w)) {
      w = r;
    } else {
      break;
    }
  }
  if (w == 0 || !plain_place(c, w)) return 0;
  u32 t = c.type_at(w);
  if (t == 0 || lends_walk(c, t)) return 0;
  u32 u = unalias(c, reached(c, t));
  return u != 0 && c.types.kind_of(u) == ty::named ? w : 0;
}

bool same_place(checker& c, u32 a, u32 b) {
  for (u32 steps = 0; steps < place_steps; ++steps) {
    if (a == 0 || b == 0 || c.kind_of(a) != c.kind_of(b)) return false;
    switch (c.kind_of(a)) {
      case nk::name:
      case nk::path: return c.ref_at(a) != 0 && c.ref_at(a) == c.ref_at(b);
      case nk::member:
        if (c.ref_at(a) == 0 || c.ref_at(a) != c.ref_at(b)) return false;
        break;
      case nk::index: {
        u32 i = c.right_of(a), j = c.right_of(b);
        if (i == 0 || j == 0) return false;
        if (c.is_known(i) && c.is_known(j)) {
          if (c.value_at(i).word != c.value_at(j).word) return false;
        } else if (c.kind_of(i) != nk::name || c.kind_of(j) != nk::name || c.ref_at(i) == 0 ||
                   c.ref_at(i) != c.ref_at(j)) {
          return false;
        }
        break;
      }
      case nk::unary:
        if (c.token_kind(a) != tk::star || c.token_kind(b) != tk::star) return false;
        break;
      default: return false;
    }
    a = c.left_of(a);
    b = c.left_of(b);
  }
  return false;
}

void check_walked_slowly(checker& c, u32 node) {
  if (node == 0) return;
  for (u64 entry : c.walked) {
    if (u32(entry >> 32) != c.at.table || !same_place(c, node, u32(entry))) continue;
    std::string text = "`";
    c.written_text(u32(entry), text);
    text += "` is walked by the loop around this, and changing it whole, as this may, can move or release what the "
            "loop reads next. Walk a copy of it, or its indexes, to change it.";
    c.warn_text(node, ec::lifetime, text);
    return;
  }
}

walk_guard::walk_guard(checker& k, u32 place) : c(k) {
  if (place == 0) return;
  c.walked.push_back((u64(c.at.table) << 32) | place);
  pushed = true;
}

walk_guard::~walk_guard() {
  if (pushed) c.walked.pop_back();
}

}  // namespace analyzer
