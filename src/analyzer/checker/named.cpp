// Named types from a declaration and its written type arguments (named.h).
#include "analyzer/checker/named.h"

#include <string>
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

constexpr u32 pattern_bit = 0x80000000u;

void arity_note(checker& c, u32 decl, u32 node, u32 expected, u64 given, bool at_least) {
  std::string text = "`";
  text += c.decl_text(decl);
  text += at_least ? "` takes at least " : "` takes ";
  text += std::to_string(expected);
  text += " type arguments, but is given ";
  text += std::to_string(given);
  text += '.';
  c.report(node, ec::generic, text);
}

const char* const pack_for_plain =
    "A pack is passed on with `...` only for a pack parameter, as `Ts` of `box<Ts...>`.";

// The number of parameters a shape word binds.
u32 bound_by(u32 w) {
  if ((w & pattern_bit) == 0) return 1;
  if ((w & 0xC0000000u) == 0xC0000000u) return 2;
  return ((w & 0x7FFFFFFFu) >> 2) + (w & 1);
}

// An array given for an `L[N]` pattern: its element type, then its length
// (the value type of a length that depends on a parameter, else the `u64`
// value of the count).
bool destructure_array(checker& c, u32 decl, u32 arg, u32 node, std::vector<u32>& out) {
  u32 u = unalias(c, arg);
  if (u == 0 || c.types.kind_of(u) != ty::fixed) {
    std::string text = "`";
    text += c.decl_text(decl);
    text += "` is given a fixed array where it takes `L[N]`, as `f32[4]`, and this is `";
    text += describe_type(c, arg);
    text += "`.";
    c.report(node, ec::generic, text);
    return false;
  }
  out.push_back(c.types.first_of(u));
  if (c.types.part_count(u) != 0)
    out.push_back(c.types.part_at(u, 0));
  else
    out.push_back(known_type(c, known_number(c, constant{c.types.second_of(u), false, false}, bt::uint64)));
  return true;
}

// A function type given for a `def(...)` pattern: its first parameters, then
// the pack of the rest when the pattern ends in a pack, then its result when
// the pattern names one.
bool destructure(checker& c, u32 decl, u32 w, u32 arg, u32 node, std::vector<u32>& out) {
  u32 names = (w & 0x3FFFFFFFu) >> 2;
  bool packs = (w & 2) != 0, result = (w & 1) != 0;
  u32 fixed = packs && names > 0 ? names - 1 : names;
  u32 sig = signature_function(c, arg);
  u32 u = unalias(c, arg);
  auto noted = [&](std::string text) {
    c.report(node, ec::generic, text);
    return false;
  };
  std::string name(c.decl_text(decl));
  if (sig == 0 && u != 0 && c.types.kind_of(u) == ty::param) {
    u32 s = std_decl(c, word::signature);
    if (s != 0 && param_bounded(c, u, s)) {
      if (fixed == 0 && packs) {
        u32 bound = c.decls.types[s];
        out.push_back(projected(c, u, trait_member(c, s, word::params), bound));
        if (result) out.push_back(projected(c, u, trait_member(c, s, word::result), bound));
        return true;
      }
      std::string text = "`";
      text += describe_type(c, arg);
      text += "` is a signature whose parameters are not known yet, so the pattern of `";
      text += name;
      text += "` takes it only where it names them as one pack, as `def(Ts...): R`.";
      return noted(text);
    }
  }
  if (sig == 0) {
    std::string text = "`";
    text += name;
    text += "` is given a function type where it takes `def(...)`, as `def(i64): i64`, and this is `";
    text += describe_type(c, arg);
    text += "`.";
    return noted(text);
  }
  u32 pc = c.types.part_count(sig);
  bool spread = c.types.second_of(sig) != 0 && pc > 0;
  u32 given = spread ? pc - 1 : pc;
  bool open_tail = spread && c.types.is_open_pack(c.types.part_at(sig, pc - 1));
  bool agree = packs ? given >= fixed && (!open_tail || given == fixed) : !spread && given == fixed;
  if (!agree) {
    std::string text = "`";
    text += describe_type(c, arg);
    if (open_tail && fixed < given)
      text += "` ends in a pack whose types are not known yet, which a pattern's pack takes only alone.";
    else if (packs)
      text += "` does not have the parameters the pattern of `" + name +
              "` asks for: at least as many before any taking the rest as it names before its pack.";
    else
      text += "` does not have the parameters the pattern of `" + name +
              "` asks for: as many as it names, none taking the rest.";
    return noted(text);
  }
  for (u32 i = 0; i < fixed; ++i) out.push_back(c.types.part_at(sig, i));
  if (packs) out.push_back(open_tail ? c.types.part_at(sig, pc - 1) : c.types.params_pack(sig, fixed));
  if (result) out.push_back(c.types.first_of(sig));
  return true;
}

// Binds written arguments to the parameters: the enclosing declarations'
// parameters first, then one per shape word. Empty with `ok` false when the
// arguments do not fit.
std::vector<u32> bind_written(checker& c, u32 decl, std::span<const u32> written, u32 node, u32 n, bool& ok) {
  ok = false;
  std::vector<u32> out;
  std::vector<u32> shape = shape_of(c, decl);
  u32 names = 0;
  for (u32 w : shape) names += bound_by(w);
  u32 outer = names <= n ? n - names : 0;
  u32 expected = outer + static_cast<u32>(shape.size());
  bool ends_in_pack = !shape.empty() && shape.back() == 1;
  u32 j = 0;
  for (; j < outer && j < written.size(); ++j) out.push_back(written[j]);
  for (u32 w : shape) {
    if (w == 1) {
      u32 p = gather_pack(c, written, j, node);
      if (p == 0) return {};
      out.push_back(p);
      j = static_cast<u32>(written.size());
      continue;
    }
    if (j >= written.size()) break;
    if ((w & 0xC0000000u) == 0xC0000000u) {
      if (!destructure_array(c, decl, written[j], node, out)) return {};
      ++j;
      continue;
    }
    if (w & pattern_bit) {
      if (!destructure(c, decl, w, written[j], node, out)) return {};
      ++j;
      continue;
    }
    if (c.types.kind_of(written[j]) == ty::pack) {
      c.report(node, ec::generic, pack_for_plain);
      return {};
    }
    out.push_back(written[j]);
    ++j;
  }
  if (j != written.size() || out.size() != n) {
    arity_note(c, decl, node, ends_in_pack ? expected - 1 : expected, written.size(), ends_in_pack);
    return {};
  }
  ok = true;
  return out;
}

// The type declared under the name in a named type's declaration, with the
// type's arguments put in for the parameters it is written in: a type
// declared through a generic type (`type buf<N>::items`) has parameters of
// its own, standing for the owner's.
u32 declared_member_type(checker& c, u32 u, u32 name) {
  if (c.types.kind_of(u) != ty::named) return 0;
  u32 owner = c.types.first_of(u);
  u32 m = c.decls.path_member(owner, name);
  if (m == 0 || !is_type_decl(c, m)) return 0;
  resolve_decl(c, m);
  u32 t = c.decls.types[m];
  if (t == 0 || !c.types.is_open(t)) return t;
  u32 n = c.types.part_count(u);
  u32 params = c.decls.params[m];
  if (c.decls.list_length(params) != n) params = c.decls.params[owner];
  if (c.decls.list_length(params) != n) return t;
  std::vector<u32> from = c.decls.list_of(params);
  std::vector<u32> args = c.types.parts_of(u);
  // As an instance's types are, with the values inside worked out.
  return substitute(c, t, from, args);
}

// The substitution that reads a trait member through a type and a bound:
// the type for the trait's `self`, the bound's parts for its parameters.
void trait_substitution(checker& c, u32 trait, u32 type, u32 bound, std::vector<u32>& from,
                        std::vector<u32>& to) {
  if (trait == 0 || c.decls.kind(trait) != dk::trait_type) return;
  from.push_back(self_decl(c, trait));
  to.push_back(type);
  auto params = c.decls.list_view(c.decls.params[trait]);
  for (size_t i = 0; i < params.size(); ++i) {
    from.push_back(params[i]);
    to.push_back(bound != 0 && i < c.types.part_count(bound) ? c.types.part_at(bound, static_cast<u32>(i)) : 0);
  }
}

u32 known_type(checker& c, u32 type, u32 known) { return c.types.intern(ty::value, type, known, {}); }

// The value a type decides for a `core` trait constant by itself: whether a
// pointer or reference writes, a fixed array's length. False for others.
bool decided_value(checker& c, u32 u, u32 asked, constant& out) {
  if (!in_core(c, c.decls.modules[asked])) return false;
  u32 name = c.decls.names[asked];
  u8 k = c.types.kind_of(u);
  if (name == word::mutable_ && (k == ty::pointer || k == ty::reference)) {
    out = constant{c.types.second_of(u) != 0 ? 1u : 0u, false, false};
    return true;
  }
  if (name == word::length && k == ty::fixed && c.types.part_count(u) == 0) {
    out = constant{c.types.second_of(u), false, false};
    return true;
  }
  return false;
}

// The placeholder constant parameter for a constant asked of a type
// parameter, made once per (type, constant).
u32 constant_projected(checker& c, u32 u, u32 asked, u32 arguments) {
  u64 key = u64(u) << 32 | asked;
  if (u32 known = c.generics.projections.get_or(key, 0)) return c.decls.types[known];
  u32 param = c.types.first_of(u);
  std::string text(c.decl_text(param));
  text += "::";
  text += c.decl_text(asked);
  u32 name = c.nms->intern(text);
  u32 p = c.decls.add(dk::type_param, name, c.decls.files[param], c.decls.nodes[param], c.decls.modules[param]);
  if (u32 owner = c.decls.owners[param]) c.decls.own(p, owner);
  c.decls.mark(p, df::valued);
  resolve_decl(c, asked);
  std::vector<u32> from, to;
  trait_substitution(c, c.decls.owners[asked], u, arguments, from, to);
  c.decls.targets[p] = c.types.substitute(c.decls.types[asked], from, to);
  c.decls.types[p] = c.types.param(p);
  c.decls.states[p] = ds::resolved;
  c.generics.projections.set(key, p);
  c.generics.stand_ins.push_back({u, asked, p, arguments});
  return c.decls.types[p];
}

// Lanes of `simd` and `mask`: 16 or 32 bytes of numbers, or 64 bytes of at
// most 32 lanes. A note when they do not fit; the type is kept either way.
void check_lanes(checker& c, u32 decl, u32 t, u32 node) {
  if (c.types.part_count(t) < 2) return;
  if (decl != std_decl(c, word::simd) && decl != std_decl(c, word::mask)) return;
  u32 part0 = c.types.part_at(t, 0), lanes = c.types.part_at(t, 1);
  u32 e = unalias(c, part0);
  if (e == 0 || c.types.is_open(e) || c.types.kind_of(lanes) != ty::value) return;
  u32 k = c.types.second_of(lanes);
  bool fits = false;
  u8 ek = c.types.kind_of(e);
  if ((ek == ty::signed_ || ek == ty::unsigned_ || ek == ty::floating) && k < c.consts.knowns.size() &&
      c.consts.knowns[k].kind == kk::number && !(c.consts.knowns[k].value.negative && c.consts.knowns[k].value.word != 0)) {
    u64 n = c.consts.knowns[k].value.word;
    u64 bits = c.types.first_of(e);
    // Counts past any register are refused before they are multiplied.
    if (n <= 64) {
      u64 bytes = n * bits / 8;
      fits = bytes == 16 || bytes == 32 || (bytes == 64 && n <= 32);
    }
  }
  if (fits) return;
  std::string text = "`";
  text += c.decl_text(decl);
  text += "` holds 16 or 32 bytes of numbers, as `f32[4]` or `u8[32]`, or 64 of at most 32, as `f32[16]`, and is "
          "given `";
  text += describe_type(c, part0);
  text += '[';
  text += describe_type(c, lanes);
  text += "]`.";
  c.report(node, ec::generic, text);
}

// The part of a type that the type's shape gives for what a word trait of
// `core` asks; 0 when the shape gives none.
u32 decided_part(checker& c, u32 u, u32 asked) {
  u32 owner = c.decls.owners[asked];
  if (owner == 0 || std_decl(c, c.decls.names[owner]) != owner) return 0;
  u32 trait = c.decls.names[owner], name = c.decls.names[asked];
  u8 k = c.types.kind_of(u);
  if (trait == word::signature) {
    u32 f = signature_function(c, u);
    if (f == 0) return 0;
    if (name == word::result) return c.types.first_of(f);
    if (name != word::params) return 0;
    if (c.types.second_of(f) != 0 && c.types.part_count(f) == 1 && c.types.is_open_pack(c.types.part_at(f, 0)))
      return c.types.part_at(f, 0);
    return c.types.params_pack(f, 0);
  }
  if (name == word::target && ((trait == word::pointer && k == ty::pointer) || (trait == word::reference && k == ty::reference)))
    return c.types.first_of(u);
  if (name == word::element && trait == word::array && k == ty::fixed) return c.types.first_of(u);
  if (name == word::args && trait == word::generic && k == ty::named && c.types.part_count(u) != 0)
    return gather_pack(c, c.types.parts_of(u), 0, 0);
  return 0;
}

}  // namespace

u32 asked_type(checker& c, u32 type, u32 asked, u32 bound) {
  if (type == 0 || asked == 0) return 0;
  if (c.decls.kind(asked) == dk::variable) return asked_constant(c, type, asked, bound);
  u32 owner = c.decls.owners[asked];
  bool core = owner != 0 && in_core(c, c.decls.modules[owner]);
  if (core) ++c.cores_own;
  u32 answer = 0;
  u32 u = unalias(c, type);
  if (u != 0 && c.types.kind_of(u) == ty::param) {
    answer = projected(c, u, asked, bound);
  } else if (u != 0 && (answer = decided_part(c, u, asked)) == 0) {
    found f = find_member_of(c, reached(c, type), c.decls.names[asked], true);
    if (f.decl != 0 && f.decl != asked && is_type_decl(c, f.decl)) {
      resolve_decl(c, f.decl);
      u32 t = c.decls.types[f.decl];
      u32 o = f.owner == 0 ? 0 : unalias(c, f.owner);
      answer = o != 0 && c.types.kind_of(o) == ty::named ? instantiated(c, t, c.types.first_of(o), o) : t;
    } else {
      // What the trait gives when the type gives nothing of its own.
      resolve_decl(c, asked);
      if (u32 fallback = c.decls.targets[asked]) {
        std::vector<u32> from, to;
        trait_substitution(c, owner, type, bound, from, to);
        answer = c.types.substitute(fallback, from, to);
      }
    }
  }
  if (core) --c.cores_own;
  return answer;
}

u32 asked_constant(checker& c, u32 type, u32 asked, u32 arguments) {
  if (type == 0) return 0;
  u32 u = unalias(c, type);
  if (u == 0) return 0;
  if (c.types.kind_of(u) == ty::param) return constant_projected(c, u, asked, arguments);
  resolve_decl(c, asked);
  constant decided;
  if (asked != 0 && decided_value(c, u, asked, decided))
    return known_type(c, c.decls.types[asked], c.value_known(decided));
  // The type's own constant of that name, else the trait's default.
  u32 k = asked;
  if (c.types.kind_of(u) == ty::named)
    if (u32 m = c.decls.path_member(c.types.first_of(u), c.decls.names[asked])) k = m;
  if (k == 0 || c.decls.kind(k) != dk::variable || !c.decls.has(k, df::constant)) return 0;
  resolve_decl(c, k);
  if (c.record_in(k, ri::variable::init) == 0) return 0;
  // Resolving a constant records the value it is known to have.
  u32 known = c.decl_value(k);
  return known == 0 ? 0 : known_type(c, c.decls.types[k], known);
}

u32 element_param(checker& c, u32 pack, u32 index) {
  u64 key = u64(pack) << 32 | (index | 0x80000000u);
  if (u32 known = c.generics.projections.get_or(key, 0)) return c.decls.types[known];
  u32 p = c.types.first_of(pack);
  std::string text;
  for (const stand_in& s : c.generics.stand_ins)
    if (s.param == p) {
      text = describe_type(c, s.base);
      text += "::";
      break;
    }
  text += c.decl_text(p);
  text += "...[";
  text += std::to_string(index);
  text += ']';
  u32 name = c.nms->intern(text);
  u32 d = c.decls.add(dk::type_param, name, c.decls.files[p], c.decls.nodes[p], c.decls.modules[p]);
  if (u32 owner = c.decls.owners[p]) c.decls.own(d, owner);
  c.decls.types[d] = c.types.param(d);
  c.decls.states[d] = ds::resolved;
  resolve_decl(c, p);
  c.decls.children[d] = c.decls.children[p];
  c.generics.projections.set(key, d);
  c.generics.element_ins.push_back({pack, index, d});
  return c.decls.types[d];
}

u32 projected(checker& c, u32 type, u32 asked, u32 bound) {
  u64 key = u64(type) << 32 | asked;
  if (u32 known = c.generics.projections.get_or(key, 0)) return c.decls.types[known];
  u32 p = c.decls.add(dk::type_param, c.decls.names[asked], c.decls.files[asked], c.decls.nodes[asked],
                      c.decls.modules[asked]);
  u32 owner = c.decls.owners[asked];
  if (owner != 0) c.decls.own(p, owner);
  if (c.decls.has(asked, df::packed)) {
    c.decls.mark(p, df::packed);
    c.decls.types[p] = c.types.open_pack(p);
  } else {
    c.decls.types[p] = c.types.param(p);
  }
  c.decls.states[p] = ds::resolved;
  c.generics.projections.set(key, p);
  c.generics.stand_ins.push_back({type, asked, p, bound});
  resolve_decl(c, asked);
  // The asked type's bounds, read with the type and the bound's arguments
  // put in for `self` and the trait's parameters.
  std::vector<u32> from, to;
  trait_substitution(c, owner, type, bound, from, to);
  std::vector<u32> bounds;
  for (u32 b : c.decls.list_view(c.decls.children[asked])) bounds.push_back(c.types.substitute(b, from, to));
  c.decls.children[p] = c.decls.make_list(bounds);
  return c.decls.types[p];
}

u32 member_type(checker& c, u32 type, u32 name) {
  u32 u = unalias(c, type);
  if (u == 0) return 0;
  if (c.types.kind_of(u) == ty::param) {
    found f = find_in_bounds(c, u, name);
    if (f.decl == 0 || c.decls.kind(f.decl) != dk::assoc_type) return 0;
    return projected(c, u, f.decl, f.owner);
  }
  return declared_member_type(c, u, name);
}

u32 asked_of_bound(checker& c, u32 type, u32 bound, u32 name) {
  if (bound == 0 || c.types.kind_of(bound) != ty::named) return 0;
  u32 a = trait_member(c, c.types.first_of(bound), name);
  if (a == 0 || c.decls.kind(a) != dk::assoc_type) return 0;
  return asked_type(c, type, a, declaring_bound(c, bound, a));
}

u32 asked_of_bounds(checker& c, u32 type, u32 param, u32 name) {
  resolve_decl(c, param);
  // Copied: making a placeholder adds lists, which may move the store.
  for (u32 b : c.decls.list_of(c.decls.children[param]))
    if (u32 r = asked_of_bound(c, type, b, name)) return r;
  for (size_t i = 0; i < c.proved_params.size(); ++i)
    if (c.proved_params[i] == param)
      if (u32 r = asked_of_bound(c, type, c.proved_bounds[i], name)) return r;
  return 0;
}

u32 gather_pack(checker& c, std::span<const u32> args, u32 from, u32 node) {
  std::vector<u32> items;
  for (size_t i = from; i < args.size(); ++i) {
    u32 a = args[i];
    if (c.types.is_open_pack(a)) {
      if (i == from && i + 1 == args.size()) return a;
      if (node != 0)
        c.report(node, ec::generic,
                 "A pack whose types are not known yet is passed on alone, as the whole of what a pack "
                 "parameter is given.");
      return 0;
    }
    if (c.types.kind_of(a) == ty::pack) {
      auto parts = c.types.parts_view(a);
      items.insert(items.end(), parts.begin(), parts.end());
    } else {
      items.push_back(a);
    }
  }
  return c.types.pack(items);
}

u32 signature_function(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0) return 0;
  if (c.types.kind_of(u) == ty::function) return u;
  u32 cfn = std_decl(c, word::cfn);
  if (cfn != 0 && c.types.kind_of(u) == ty::named && c.types.first_of(u) == cfn && c.types.part_count(u) != 0) {
    u32 f = unalias(c, c.types.part_at(u, 0));
    if (f != 0 && c.types.kind_of(f) == ty::function) return f;
  }
  return 0;
}

bool chooses_now(const checker& c, u32 t) {
  if (t == 0 || c.types.kind_of(t) != ty::named || c.types.is_open(t)) return false;
  u32 d = c.types.first_of(t);
  return c.decls.has(d, df::chooses) && c.decls.states[d] != ds::resolving;
}

u32 chosen_type(checker& c, u32 t, u32 depth) {
  if (c.choosing_aliases == 0 || t < bt::count || depth > 32) return t;
  u8 k = c.types.kind_of(t);
  u32 r = t;
  if (k == ty::reference || k == ty::pointer || k == ty::fixed) {
    u32 first = c.types.first_of(t);
    u32 made = chosen_type(c, first, depth + 1);
    if (made != first) r = c.types.intern(k, made, c.types.second_of(t), c.types.parts_of(t));
  } else if (k == ty::function || k == ty::named || k == ty::pack) {
    std::vector<u32> parts = c.types.parts_of(t);
    bool changed = false;
    for (u32& p : parts) {
      u32 made = chosen_type(c, p, depth + 1);
      changed |= made != p;
      p = made;
    }
    u32 first = c.types.first_of(t);
    if (k == ty::function) {
      u32 made = chosen_type(c, first, depth + 1);
      changed |= made != first;
      first = made;
    }
    if (changed) r = c.types.intern(k, first, c.types.second_of(t), parts);
  }
  if (!chooses_now(c, r)) return r;
  u32 reached = r;
  for (u32 steps = 0; chooses_now(c, reached); ++steps) {
    if (steps == 32) {
      report_endless(c, r);
      return 0;
    }
    reached = alias_target(c, reached);
    if (choosable(c, reached)) reached = reduce_match(c, reached);
    if (reached == 0) return 0;
  }
  return chosen_type(c, reached, depth + 1);
}

u32 named_of(checker& c, u32 decl, std::span<const u32> args, u32 node, bool per_param) {
  u8 kind = c.decls.kind(decl);
  if (kind == dk::builtin || kind == dk::type_param) {
    if (!args.empty()) c.report(node, ec::generic, "The type takes no type arguments.");
    return c.decls.types[decl];
  }
  if (kind == dk::assoc_type) return c.decls.types[decl];
  depend(c, decl);
  for (u32 a : args)
    if (a == 0) return 0;
  // A declaration without parameters, named without arguments: nothing to
  // bind, count or check (patterns that name nothing take no arguments).
  if (args.empty() && c.decls.list_length(c.decls.params[decl]) == 0)
    return chosen_type(c, c.types.named_bare(decl, c.decls.types[decl]), 0);
  // Copied: taking patterns apart may make placeholders, whose lists can
  // move the store.
  std::vector<u32> params = c.decls.list_of(c.decls.params[decl]);
  u32 n = static_cast<u32>(params.size());
  std::vector<u32> out;
  if (per_param) {
    if (args.size() != n) {
      arity_note(c, decl, node, n, args.size(), false);
      return 0;
    }
    out.assign(args.begin(), args.end());
  } else {
    bool ok = false;
    out = bind_written(c, decl, args, node, n, ok);
    if (!ok) return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    bool is_pack = c.types.kind_of(out[i]) == ty::pack;
    bool packed = c.decls.has(params[i], df::packed);
    if (is_pack && !packed) {
      c.report(node, ec::generic, pack_for_plain);
      return 0;
    }
    if (packed && !is_pack) {
      c.report(node, ec::generic, "A pack parameter is given types, or a pack passed on as `Ts...`.");
      return 0;
    }
  }
  u32 t = c.types.named(decl, out);
  if (!out.empty()) {
    // A type made at a node of the code is checked against its parameters'
    // bounds there.
    if (node != 0) check_bounds_of(c, decl, params, out, node);
    check_lanes(c, decl, t, node);
  }
  return chosen_type(c, t, 0);
}

}  // namespace analyzer
