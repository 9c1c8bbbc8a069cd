// Substituting an instance's arguments into types and known values: the
// type table's structural replacement, extended to asked types and pack
// elements of the parameters, with the values riding inside types (constant
// arguments, lengths of fixed arrays) recomputed.
#include <vector>

#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/named.h"

namespace analyzer {

namespace {

// Whether asked types or pack elements of the parameters stand in the code,
// so that they are replaced too. The parameters they stand for are entered
// as the records are made, so each question reads only the parameters.
bool needs_extended(checker& c, std::span<const u32> params) {
  generic_state& g = c.generics;
  for (; g.stand_ins_seen < g.stand_ins.size(); ++g.stand_ins_seen) {
    u32 base = g.stand_ins[g.stand_ins_seen].base;
    if (c.types.kind_of(base) == ty::param) g.stood_for.set(c.types.first_of(base), 1);
  }
  // A pack element whose pack is itself an asked type is entered through
  // that asked type's base, above.
  for (; g.element_ins_seen < g.element_ins.size(); ++g.element_ins_seen)
    g.stood_for.set(c.types.first_of(g.element_ins[g.element_ins_seen].pack), 1);
  if (g.stood_for.count == 0) return false;
  for (u32 p : params)
    if (g.stood_for.get_or(p, 0) != 0) return true;
  return false;
}

u32 plain(checker& c, u32 t, std::span<const u32> params, std::span<const u32> args) {
  u32 r = c.types.is_open(t) ? c.types.substitute_open(t, params, args) : t;  // the lists are copies already
  if (c.types.holds_value(t)) r = settle_values(c, params, args, r, 0);
  return r;
}

u32 projected_subst(checker& c, u32 t, std::span<const u32> params, std::span<const u32> args) {
  std::vector<u32> from(params.begin(), params.end());
  std::vector<u32> to(args.begin(), args.end());
  to.resize(from.size(), 0);
  // Records made on the way are not walked again.
  size_t stands = c.generics.stand_ins.size(), elements = c.generics.element_ins.size();
  for (size_t k = 0; k < stands; ++k) {
    stand_in s = c.generics.stand_ins[k];
    if (c.types.kind_of(s.base) != ty::param) continue;
    u32 base = c.types.first_of(s.base);
    for (size_t i = 0; i < params.size() && i < args.size(); ++i) {
      if (params[i] != base) continue;
      u32 bound = c.types.substitute(s.bound, params, args);
      from.push_back(s.param);
      to.push_back(asked_type(c, args[i], s.asked, bound));
    }
  }
  for (size_t k = 0; k < elements; ++k) {
    element_in e = c.generics.element_ins[k];
    u32 p = c.types.substitute(e.pack, params, args);
    if (p == e.pack) continue;
    u32 arg = 0;
    if (c.types.is_open_pack(p))
      arg = element_param(c, p, e.index);
    else if (c.types.kind_of(p) == ty::pack && e.index < c.types.part_count(p))
      arg = c.types.part_at(p, e.index);
    else
      continue;
    from.push_back(e.param);
    to.push_back(arg);
  }
  u32 r = c.types.substitute(t, from, to);
  if (c.types.holds_value(t)) r = settle_values(c, from, to, r, 0);
  return r;
}

// The fixed array of a length that is now a value: a number from 0 to the
// longest length gives the plain array, anything else the error type.
u32 settled_length(checker& c, u32 element, u32 length) {
  if (c.types.kind_of(length) != ty::value) return c.types.fixed_of(element, length);
  u32 k = c.types.second_of(length);
  if (known_depends(c, k)) return c.types.fixed_of(element, length);
  const known& v = c.consts.knowns[k];
  bool negative = v.value.negative && v.value.word != 0;
  if (v.kind != kk::number || negative || v.value.word > longest_length) {
    ++c.generics.lengths_refused;
    return 0;
  }
  if (element == 0) return 0;
  return c.types.fixed(element, static_cast<u32>(v.value.word));
}

constexpr u32 values_depth = 16;
// Knowns nest through their parts; past this the rest is kept as it is.
constexpr u32 known_depth = 64;

u32 subst_known(checker& c, std::span<const u32> params, std::span<const u32> args, u32 id, u32 depth);

u32 computed(checker& c, const known& k, std::span<const u32> parts) {
  switch (k.kind) {
    case kk::binary: return parts.size() == 2 ? known_compute(c, k.op, parts[0], parts[1], k.of) : 0;
    case kk::cast: return parts.size() == 1 ? known_convert(c, parts[0], k.of) : 0;
    case kk::unary: {
      if (parts.size() != 1) return 0;
      const known v = c.consts.knowns[parts[0]];
      if (v.kind == kk::real && k.op == tk::minus) return known_number(c, real_constant(-real_of(v.value)), k.of);
      if (v.kind != kk::number) return 0;
      switch (k.op) {
        case tk::minus:
          return known_number(c, wrap_constant(c, integer_of(v.value.word, !v.value.negative), k.of), k.of);
        case tk::negate: return known_number(c, truth_of(v.value.word == 0), k.of);
        case tk::bitnot: return known_number(c, wrap_constant(c, signed_of(~twos_of(v.value)), k.of), k.of);
        default: return 0;
      }
    }
    default: return 0;
  }
}

u32 subst_known(checker& c, std::span<const u32> params, std::span<const u32> args, u32 id, u32 depth) {
  if (id == 0 || id >= c.consts.knowns.size() || depth > known_depth || !known_depends(c, id)) return id;
  const known k = c.consts.knowns[id];
  if (k.kind == kk::param) {
    for (size_t i = 0; i < params.size(); ++i)
      if (params[i] == k.decl) {
        if (i < args.size() && is_constant_arg(c, args[i])) return known_as(c, constant_known(c, args[i]), k.of);
        return id;
      }
    return id;
  }
  if (k.kind == kk::opaque) return id;
  std::vector<u32> parts;
  for (u32 p : known_view(c, id)) parts.push_back(p);
  bool changed = false, depends = false;
  for (u32& p : parts) {
    u32 s = subst_known(c, params, args, p, depth + 1);
    changed |= s != p;
    p = s;
    depends |= known_depends(c, p);
  }
  if (!changed) return id;
  if (!depends)
    if (u32 r = computed(c, k, parts)) return r;
  std::string bytes(known_text(c, id));
  return c.intern_known(k, parts, bytes);
}

}  // namespace

u32 substitute(checker& c, u32 t, std::span<const u32> params, std::span<const u32> args) {
  if (t == 0 || !c.types.is_open(t) || params.empty()) return t;
  // The lists may be runs of the type table, which substituting can move.
  std::vector<u32> own_params(params.begin(), params.end());
  std::vector<u32> own_args(args.begin(), args.end());
  params = own_params;
  args = own_args;
  u32 r = needs_extended(c, params) ? projected_subst(c, t, params, args) : plain(c, t, params, args);
  return r == 0 ? 0 : chosen_type(c, r, 0);
}

u32 settle_values(checker& c, std::span<const u32> params, std::span<const u32> args, u32 t, u32 depth) {
  if (t == 0 || depth > values_depth) return t;
  u8 kind = c.types.kind_of(t);
  switch (kind) {
    case ty::value: {
      u32 v = substitute(c, c.types.first_of(t), params, args);
      u32 k = known_subst(c, params, args, c.types.second_of(t));
      return known_type(c, known_as(c, k, v));
    }
    case ty::fixed:
    case ty::reference:
    case ty::pointer: {
      u32 first = c.types.first_of(t);
      u32 e = settle_values(c, params, args, first, depth + 1);
      if (kind == ty::fixed && c.types.part_count(t) != 0) {
        u32 n = settle_values(c, params, args, c.types.part_at(t, 0), depth + 1);
        return settled_length(c, e, n);
      }
      if (e == first) return t;
      return e == 0 ? 0 : c.types.intern(kind, e, c.types.second_of(t), {});
    }
    case ty::function:
    case ty::named:
    case ty::pack:
    case ty::matched: {
      std::vector<u32> parts = c.types.parts_of(t);
      bool changed = false;
      for (u32& p : parts) {
        u32 s = settle_values(c, params, args, p, depth + 1);
        if (s == 0 && p != 0) return 0;
        changed |= s != p;
        p = s;
      }
      u32 first = c.types.first_of(t);
      if (kind == ty::function) {
        u32 s = settle_values(c, params, args, first, depth + 1);
        if (s == 0 && first != 0) return 0;
        changed |= s != first;
        first = s;
      }
      return changed ? c.types.intern(kind, first, c.types.second_of(t), parts) : t;
    }
    default: return t;
  }
}

u32 known_subst(checker& c, std::span<const u32> params, std::span<const u32> args, u32 id) {
  return subst_known(c, params, args, id, 0);
}

}  // namespace analyzer
