// Resolving declarations once and on demand (resolve.h): types named over
// their parameters, aliases, enums, variables, functions and properties,
// entering a declaration's frame, and the bounds a trait method proves.
#include "analyzer/checker/resolve.h"

#include <optional>
#include <string>
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

void bind_own_params(checker& c, u32 decl) {
  for (u32 p : c.decls.list_view(c.decls.params[decl])) {
    u32 t = c.decls.types[p];
    if (t != 0) bind(c, c.decls.names[p], t | binds_type);
  }
}

u32 mirror_of(const checker& c, u32 d) { return c.generics.mirrors.get_or(d, 0); }

// The substitution from the mirrors of the owner's parameters (declarations,
// as the substitution takes them) to those parameters' own types.
void mirror_substitution(const checker& c, u32 d, std::vector<u32>& from, std::vector<u32>& to) {
  u32 o = c.decls.owners[d];
  if (o == 0) return;
  for (u32 p : c.decls.list_view(c.decls.params[o]))
    if (u32 m = mirror_of(c, p)) {
      from.push_back(m);
      to.push_back(c.decls.types[p]);
    }
}

// Aliases resolving the aliases they name nest at most this deep: a longer
// chain is reported as endless rather than followed down the stack.
constexpr u32 alias_chain = 32;

void resolve_alias(checker& c, u32 d) {
  u32 t = resolve_type(c, c.right_of(c.decls.nodes[d]));
  c.decls.targets[d] = t;
  if (!is_alias(c, t)) return;
  resolve_decl(c, c.types.first_of(t));
  if (c.decls.has(d, df::failed)) c.decls.targets[d] = 0;
}

void resolve_enum(checker& c, u32 d) {
  u32 node = c.decls.nodes[d];
  u32 written = c.record(node, ri::enumeration::base);
  u32 base = bt::int32;
  if (written != 0) {
    u32 t = resolve_type(c, written);
    if (t == 0 || c.types.is_integer(t)) {
      base = t;
    } else {
      c.report(written, ec::not_type, "An enum is held as an integer type.");
    }
  }
  c.decls.targets[d] = base;
  constant next;
  // Set when counting up went past the largest value a constant holds.
  bool past = false;
  std::vector<constant> earlier;
  for (u32 m : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(m) != dk::enum_member) continue;
    u32 member = c.decls.nodes[m];
    u32 value_node = member == 0 ? 0 : c.right_of(member);
    constant value = next;
    if (value_node == 0) {
      for (const constant& e : earlier)
        if (compare_constants(e, value) == 0) {
          c.report(member, ec::duplicate,
                   "The member counts up onto the value of an earlier one; give it a value of its own.");
          break;
        }
      if (base != 0 && (past || !in_range(c, base, value))) {
        std::string text = "The member's value is outside the range of `";
        text += describe_type(c, base);
        text += "`.";
        c.report(member, ec::overflow, text);
      }
    } else {
      check_expr(c, value_node, base);
      if (c.is_known(value_node)) {
        value = c.value_at(value_node);
      } else if (c.type_at(value_node) != 0) {
        c.report(value_node, ec::constant,
                 "A member's value is known while compiling: a literal, a constant, or another member.");
      }
    }
    earlier.push_back(value);
    c.decl_values.set(m, c.value_known(value));
    c.decls.types[m] = c.decls.types[d];
    c.decls.states[m] = ds::resolved;
    past = !fold_add(value, 1, false, next);
  }
}

// The declarations whose declared values take their type: every type
// declaration but a trait.
bool takes_owner_type(u8 k) { return dk::is_type(k) && k != dk::trait_type; }

void resolve_variable(checker& c, u32 d) {
  u32 node = c.decls.nodes[d];
  // Variables and fields keep their records alike.
  u32 written = c.record(node, ri::variable::type);
  u32 value = c.record(node, ri::variable::init);
  u32 t = 0;
  if (written != 0 && c.kind_of(written) == nk::spread) {
    t = resolve_type(c, c.left_of(written));
  } else if (written != 0) {
    t = resolve_type(c, written);
    if (!valid_value(c, written, t)) t = 0;
  } else if (value != 0) {
    u32 w = infer_expr(c, value);
    // Settled as a local's value is, so that an untyped integer above the
    // largest `i64` becomes `u64` rather than an `i64` it does not fit.
    t = w == 0 ? 0 : settle_expr(c, value);
    // An untyped value declared in a type's body takes that type where it
    // fits as a constant, as `val zero = 0` in a struct of numbers.
    u32 owner = c.decls.owners[d];
    u32 owner_type = owner != 0 && takes_owner_type(c.decls.kind(owner)) ? c.decls.types[owner] : 0;
    if (w != 0 && c.types.is_untyped(w) && owner_type != 0 && fits_node(c, value, owner_type) == fit::constant) {
      t = owner_type;
      c.set_convert(value, t);
    } else if (t != 0 && t != w) {
      c.set_convert(value, t);
    }
    c.set_flag(value, rf::checked);
  }
  c.decls.types[d] = t;
  if (c.decls.has(d, df::constant) && value != 0) {
    if (written != 0) check_expr(c, value, t);
    if (c.is_known(value)) {
      c.decl_values.set(d, c.value_known(c.value_at(value)));
    }
  }
}

void resolve_function(checker& c, u32 d) {
  size_t proved = c.proved_params.size();
  prove_outer(c, d);
  u32 node = c.decls.nodes[d];
  // Resolving a parameter's type can resolve another function, which takes
  // its own mark above this one.
  column<u32>& params = c.types.scratch;
  u64 mark = params.length();
  auto items = c.run_view(c.record(node, ri::function::params));
  bool variadic = c.decls.has(d, df::variadic);
  for (size_t i = 0; i < items.size(); ++i) {
    u32 item = items[i];
    u32 written = item == 0 ? 0 : c.left_of(item);
    if (i == 0 && c.decls.has(d, df::method)) {
      u32 receiver = c.types.reference(self_type(c, d), c.decls.has(d, df::mut_this));
      params.append(receiver);
      // A type written on the receiver says nothing more; its notes are not made.
      if (written != 0) {
        ++c.outcome.quiet;
        resolve_type(c, written);
        --c.outcome.quiet;
      }
      continue;
    }
    u32 t = resolve_type(c, written);
    bool last_pack = i + 1 == items.size() && variadic && t != 0 && c.types.kind_of(t) == ty::pack;
    if (!last_pack && !valid_value(c, written, t)) t = 0;
    params.append(t);
  }
  u32 result = bt::void_type;
  if (u32 written = c.record(node, ri::function::result)) {
    result = resolve_type(c, written);
    if (result != bt::void_type && !valid_value(c, written, result)) result = 0;
  }
  c.decls.types[d] = c.types.intern_scratch(ty::function, result, variadic ? 1 : 0, mark);
  c.proved_params.resize(proved);
  c.proved_bounds.resize(proved);
}

// An accessor's types come from its property: the receiver, the written
// parameters (the property's type where none is written) and its result.
void resolve_accessor(checker& c, u32 d) {
  u32 property = c.decls.owners[d];
  resolve_decl(c, property);
  u32 p = property == 0 ? 0 : c.decls.types[property];
  column<u32>& params = c.types.scratch;
  u64 mark = params.length();
  u32 receiver = c.types.reference(self_type(c, d), c.decls.has(d, df::mut_this));
  params.append(receiver);
  auto items = c.run_view(c.left_of(c.decls.nodes[d]));
  for (size_t i = 1; i < items.size(); ++i) {
    u32 written = items[i] == 0 ? 0 : c.left_of(items[i]);
    u32 t = written == 0 ? p : resolve_type(c, written);
    params.append(t);
  }
  u32 result = p;
  if (c.decls.has(d, df::setter))
    result = bt::void_type;
  else if (c.decls.has(d, df::mut_this))
    result = writing_reference(c, p);
  c.decls.types[d] = c.types.intern_scratch(ty::function, result, 0, mark);
}

// The bounds written for a type parameter or an asked type become its
// children: traits, or 0 where a bound did not resolve.
void resolve_bounds(checker& c, u32 d, u32 run) {
  std::vector<u32> bounds;
  for (u32 b : c.run_view(run)) {
    if (b == 0) continue;
    u32 t = resolve_type(c, b);
    if (t != 0) t = trait_of_alias(c, t);
    if (t == 0 || (c.types.kind_of(t) == ty::named && c.decls.kind(c.types.first_of(t)) == dk::trait_type)) {
      bounds.push_back(t);
      continue;
    }
    c.report(b, ec::not_type, "A bound is a trait.");
  }
  c.decls.children[d] = c.decls.make_list(bounds);
}

// A parameter written again on a receiver path takes the bounds of the type's
// own parameter that it mirrors as well.
void inherit_bounds(checker& c, u32 d) {
  u32 m = mirror_of(c, d);
  if (m == 0) return;
  resolve_decl(c, m);
  auto theirs = c.decls.list_view(c.decls.children[m]);
  if (theirs.empty()) return;
  std::vector<u32> from, to;
  mirror_substitution(c, d, from, to);
  std::vector<u32> all = c.decls.list_of(c.decls.children[d]);
  for (u32 b : theirs) all.push_back(c.types.substitute(b, from, to));
  c.decls.children[d] = c.decls.make_list(all);
}

void check_constant_type(checker& c, u32 written, u32 l) {
  if (c.types.is_open(l)) return;
  u32 r = unalias(c, l);
  u32 cfn = std_decl(c, word::cfn);
  if (cfn != 0 && r != 0 && c.types.kind_of(r) == ty::named && c.types.first_of(r) == cfn) {
    c.report(written, ec::generic,
             "The address of a C function is only known once the program runs, so it is no constant.");
  } else if (r != 0 && c.types.kind_of(r) == ty::pack) {
    c.report(written, ec::generic, "A pack is many values, so it is no constant.");
  }
}

// A constant parameter: the type of its value, u64 where none is written.
void resolve_constant(checker& c, u32 d) {
  u32 node = c.decls.nodes[d];
  auto bounds = c.run_view(c.left_of(node));
  for (u32 b : bounds)
    if (b != 0) {
      c.report(b, ec::generic, "A constant parameter is a value of the type written for it, so it takes no bounds.");
      break;
    }
  bool const_param = c.kind_of(node) == nk::const_param;
  u32 written = const_param ? c.right_of(node) : 0;
  u32 l = 0;
  if (written != 0) {
    l = resolve_type(c, written);
    if (!valid_value(c, written, l)) l = 0;
  } else if (const_param) {
    l = bt::uint64;
  }
  if (u32 m = mirror_of(c, d)) {
    resolve_decl(c, m);
    std::vector<u32> from, to;
    mirror_substitution(c, d, from, to);
    u32 mirrored = c.types.substitute(c.decls.targets[m], from, to);
    if (written != 0 && l != 0 && mirrored != 0 && l != mirrored)
      c.report(written, ec::generic,
               "The constant is of `" + describe_type(c, mirrored) +
                   "` where its type declares it, so it is written that way here, or by its name alone.");
    c.decls.targets[d] = mirrored;
    return;
  }
  c.decls.targets[d] = l;
  if (written != 0 && l != 0) check_constant_type(c, written, l);
}

void resolve_property(checker& c, u32 d) {
  u32 written = c.record(c.decls.nodes[d], ri::property::type);
  u32 t = resolve_type(c, written);
  if (t == bt::void_type) c.report(written, ec::invalid, "A property holds a value, so its type is not `void`.");
  c.decls.types[d] = t;
}

}  // namespace

u32 enclosing_trait(const checker& c, u32 d) {
  for (u32 steps = 0; steps < 4 && d != 0; ++steps, d = c.decls.owners[d])
    if (c.decls.kind(d) == dk::trait_type) return d;
  return 0;
}

bool valid_value_slowly(checker& c, u32 node, u32 t) {
  if (t == 0) return true;
  u32 u = unalias(c, t);
  if (u != 0 && c.types.kind_of(u) == ty::named && c.decls.kind(c.types.first_of(u)) == dk::trait_type) {
    c.report(node, ec::not_type,
             "A trait is no value's type: refer to a value implementing it with `&`, or bound a type parameter by it.");
    return false;
  }
  if (c.types.kind_of(t) == ty::pack) {
    c.report(node, ec::not_type,
             "A pack is the type only of a variadic parameter, as `args: Ts...`, and is passed on with `...`.");
    return false;
  }
  return true;
}

u32 writing_reference(checker& c, u32 t) {
  u32 u = unalias(c, t);
  if (u != 0 && c.types.kind_of(u) == ty::reference && c.types.second_of(u) == 0)
    return c.types.reference(c.types.first_of(u), true);
  return t;
}

u32 trait_of_alias(checker& c, u32 t) {
  if (!is_alias(c, t)) return t;
  u32 end = unalias(c, t);
  if (end != 0 && c.types.kind_of(end) == ty::named && c.decls.kind(c.types.first_of(end)) == dk::trait_type)
    return end;
  return t;
}

bool mentions(const checker& c, u32 t, u32 target, u32 depth) {
  if (t == target) return true;
  if (depth > 16 || t == 0 || !c.types.is_open(t)) return false;
  switch (c.types.kind_of(t)) {
    case ty::reference:
    case ty::pointer: return mentions(c, c.types.first_of(t), target, depth + 1);
    case ty::fixed:
      if (c.types.part_count(t) != 0 && mentions(c, c.types.part_at(t, 0), target, depth + 1)) return true;
      return mentions(c, c.types.first_of(t), target, depth + 1);
    default: break;
  }
  for (u32 p : c.types.parts_view(t))
    if (mentions(c, p, target, depth + 1)) return true;
  return c.types.kind_of(t) == ty::function && mentions(c, c.types.first_of(t), target, depth + 1);
}

bool bound_only(checker& c, u32 trait) {
  if (std::optional<u32> known = c.memos.only_bounds.get(trait)) return *known != 0;
  // Met again through itself while it is worked out, the trait counts as
  // not only a bound.
  c.memos.only_bounds.set(trait, 0);
  u32 self = c.decls.types[self_decl(c, trait)];
  bool answer = false, provisional = false;
  for (u32 m : c.decls.list_of(c.decls.children[trait])) {
    u8 k = c.decls.kind(m);
    if (k == dk::assoc_type) {
      answer = true;
      break;
    }
    if (k != dk::function) continue;
    if (c.decls.states[m] == ds::resolving) {
      provisional = true;
      continue;
    }
    bool generic = c.decls.list_length(c.decls.params[m]) != 0 || writes_outer(c, m);
    if (generic && trait_asks(c, m)) {
      answer = true;
      break;
    }
    resolve_decl(c, m);
    u32 f = c.decls.types[m];
    if (f == 0 || c.types.kind_of(f) != ty::function) continue;
    auto params = c.types.parts_view(f);
    for (size_t i = c.decls.has(m, df::method) ? 1 : 0; i < params.size() && !answer; ++i)
      answer = mentions(c, params[i], self, 0);
    if (!answer) answer = mentions(c, c.types.first_of(f), self, 0);
    if (answer) break;
  }
  // A trait that composes one that is only a bound is only a bound too.
  if (!answer)
    for (u32 t : c.decls.list_of(composed_of(c, trait)))
      if (t != 0 && c.types.kind_of(t) == ty::named && bound_only(c, c.types.first_of(t))) {
        answer = true;
        break;
      }
  if (provisional && !answer)
    c.memos.only_bounds.remove(trait);
  else
    c.memos.only_bounds.set(trait, answer ? 1 : 0);
  return answer;
}

bool writes_outer(const checker& c, u32 d) {
  return !c.decls.has(d, df::accessor) && c.record(c.decls.nodes[d], ri::function::bounds) != 0;
}

u32 outer_bounds(checker& c, u32 d) {
  if (d == 0 || c.decls.kind(d) != dk::function) return 0;
  // Most functions are in no trait, which is asked before the record is read.
  u32 trait = enclosing_trait(c, d);
  if (trait == 0 || trait == d || !writes_outer(c, d)) return 0;
  // An entry of 0 stands while the list is made, which ends a recursion.
  if (std::optional<u32> known = c.memos.outers.get(d)) return *known;
  c.memos.outers.set(d, 0);
  frame saved = c.at;
  enter_decl(c, d);
  std::vector<u32> pairs;
  std::vector<u32> trait_params = c.decls.list_of(c.decls.params[trait]);
  for (u32 entry : c.run_view(c.record(c.decls.nodes[d], ri::function::bounds))) {
    if (entry == 0) continue;
    u32 name = c.name_of(entry);
    u32 p = 0;
    for (u32 q : trait_params)
      if (c.decls.names[q] == name) p = q;
    if (p == 0 && name == fixed::self) p = self_decl(c, trait);
    // An entry of the method's own parameters is its parameters' bounds.
    if (p == 0) continue;
    for (u32 b : c.run_view(c.left_of(entry))) {
      if (b == 0) continue;
      u32 t = resolve_type(c, b);
      if (t != 0) t = trait_of_alias(c, t);
      if (t == 0) continue;
      if (c.types.kind_of(t) != ty::named || c.decls.kind(c.types.first_of(t)) != dk::trait_type) {
        c.report(b, ec::not_type, "A bound is a trait.");
        continue;
      }
      pairs.push_back(p);
      pairs.push_back(t);
    }
  }
  unbind_to(c, c.at.marks);
  c.at = saved;
  u32 list = c.decls.make_list(pairs);
  c.memos.outers.set(d, list);
  return list;
}

void prove_outer(checker& c, u32 d) {
  u32 list = outer_bounds(c, d);
  auto pairs = c.decls.list_view(list);
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    c.proved_params.push_back(pairs[i]);
    c.proved_bounds.push_back(pairs[i + 1]);
  }
}

void name_types(checker& c) {
  for (u32 d = 1; d < c.decls.count(); ++d) {
    u8 k = c.decls.kind(d);
    if (k == dk::type_param || k == dk::assoc_type) {
      c.decls.types[d] = c.decls.has(d, df::packed) && k == dk::type_param ? c.types.open_pack(d) : c.types.param(d);
    }
  }
  for (u32 d = 1; d < c.decls.count(); ++d) {
    // The kinds that nest are those that name a type over their own parameters.
    if (!dk::nests(c.decls.kind(d))) continue;
    std::vector<u32> parts;
    for (u32 p : c.decls.list_view(c.decls.params[d])) parts.push_back(c.decls.types[p]);
    c.decls.types[d] = c.types.named(d, parts);
  }
}

u32 self_decl(checker& c, u32 trait) {
  if (u32 known = c.memos.selves.get_or(trait, 0)) return known;
  u32 d = c.decls.add(dk::type_param, fixed::self, c.decls.files[trait], c.decls.nodes[trait],
                      c.decls.modules[trait]);
  c.decls.own(d, trait);
  c.decls.types[d] = c.types.param(d);
  c.decls.states[d] = ds::resolved;
  c.memos.selves.set(trait, d);
  return d;
}

u32 own_scope(checker& c, u32 type, u32 member, u32 args) {
  if (c.decls.kind(type) == dk::builtin) return c.decls.types[type];
  auto params = c.decls.list_view(c.decls.params[type]);
  if (params.empty()) return c.types.named_bare(type, c.decls.types[type]);
  auto members = member == 0 ? std::span<const u32>{} : c.decls.list_view(c.decls.params[member]);
  u32 given = args == 0 ? 0 : c.types.part_count(args);
  std::vector<u32> parts(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    if (i < given)
      parts[i] = c.types.part_at(args, static_cast<u32>(i));
    else if (i < members.size())
      parts[i] = c.decls.types[members[i]];
  }
  return c.types.named(type, parts);
}

u32 scope_of(checker& c, u32 d, u32 args) {
  u32 o = c.decls.owners[d];
  switch (c.decls.kind(d)) {
    case dk::function:
    case dk::variable:
    case dk::trait_type:
    case dk::alias_type:
    case dk::property: {
      u32 member = d;
      if (o != 0 && c.decls.kind(o) == dk::property) {
        member = o;
        o = c.decls.owners[o];
      }
      return o != 0 && dk::gives_scope(c.decls.kind(o)) ? own_scope(c, o, member, args) : 0;
    }
    case dk::field:
    case dk::enum_member: return o != 0 && dk::gives_scope(c.decls.kind(o)) ? c.decls.types[o] : 0;
    case dk::struct_type:
    case dk::union_type:
    case dk::enum_type: return own_scope(c, d, d, args);
    case dk::type_param: return o == 0 ? 0 : scope_of(c, o, 0);
    default: return 0;
  }
}

u32 self_type(checker& c, u32 d) {
  u32 o = c.decls.owners[d];
  u32 member = d;
  if (o != 0 && c.decls.kind(o) == dk::property) {
    member = o;
    o = c.decls.owners[o];
  }
  if (o == 0) return 0;
  if (c.decls.kind(o) == dk::trait_type) return c.decls.types[self_decl(c, o)];
  return own_scope(c, o, member, 0);
}

void bind_params_from(checker& c, u32 d, u32 args, u32 offset) {
  u32 given = args == 0 ? 0 : c.types.part_count(args);
  auto params = c.decls.list_view(c.decls.params[d]);
  for (size_t i = 0; i < params.size(); ++i) {
    u32 p = params[i];
    u64 at = u64(offset) + i;
    u32 t = at < given ? c.types.part_at(args, static_cast<u32>(at)) : c.decls.types[p];
    bind(c, c.decls.names[p], t | binds_type);
  }
}

bool trait_asks(const checker& c, u32 d) {
  u32 o = c.decls.owners[d];
  if (o != 0 && c.decls.kind(o) == dk::property) o = c.decls.owners[o];
  return o != 0 && c.decls.kind(o) == dk::trait_type && !receiver_declared(c, d);
}

bool typed_default(checker& c, u32 d) {
  if (!trait_asks(c, d)) return false;
  if (c.decls.kind(d) != dk::function || !has_body(c, d)) return false;
  u32 trait = enclosing_trait(c, d);
  return trait != 0 && trait != d && bound_only(c, trait);
}

u32 segment_of(checker& c, u32 file, u32 node) {
  unit& u = c.units[file];
  const std::vector<u32>& seg = u.segments;
  const u32 n = static_cast<u32>(seg.size());
  auto holds = [&](u32 i) {
    const rtable& t = c.results.tables[seg[i]];
    return node >= t.base && node - t.base < t.count;
  };
  for (u32 i = u.near; i < n && i - u.near < 3; ++i)
    if (holds(i)) {
      u.near = i;
      return seg[i];
    }
  u32 lo = 0, hi = n;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (node < c.results.tables[seg[mid]].base)
      hi = mid;
    else if (!holds(mid))
      lo = mid + 1;
    else {
      u.near = mid;
      return seg[mid];
    }
  }
  return checker::none_table;
}

namespace {

// The table a declaration's frame stands in: the one holding its node, or
// for a function whose body has a table of its own, the one before the
// body's, which holds the parameters and the result, so that the rows the
// frame reads are found at once.
u32 frame_table(checker& c, u32 d) {
  const u32 file = c.decls.files[d], node = c.decls.nodes[d];
  const unit& u = c.units[file];
  if (node == 0 || u.segments.size() < 2) return u.table;
  const syntax& s = *u.syn;
  u32 at = node;
  if (s.node_kinds[node] == nk::function)
    if (u32 body = s.record(node, ri::function::body)) at = body;
  u32 t = segment_of(c, file, at);
  if (t == checker::none_table) return u.table;
  if (at != node && t < c.results.body_tables.size() && c.results.body_tables[t] != 0 &&
      c.results.tables[t].parent != 0)
    t = c.results.tables[t].parent;
  return t;
}

}  // namespace

bool frame_leaves_nothing(const checker& c, u32 d) {
  if (enclosing_trait(c, d) != 0) return false;
  u32 o = c.decls.owners[d];
  if (o != 0 && c.decls.kind(o) == dk::property) o = c.decls.owners[o];
  return o == 0 || c.decls.list_length(c.decls.params[o]) == 0;
}

void enter_decl(checker& c, u32 d, u32 args) {
  c.use_table(frame_table(c, d));
  c.at.home = c.decls.modules[d];
  c.at.decl = d;
  c.at.instance = 0;
  c.at.loops = 0;
  c.at.result = bt::void_type;
  c.at.marks = c.at.opened = scope_mark(c);
  c.at.scope = scope_of(c, d, args);
  u32 trait = enclosing_trait(c, d);
  u32 offset = 0;
  if (trait != 0) {
    u32 n = c.decls.list_length(c.decls.params[trait]);
    u32 given = args == 0 ? 0 : c.types.part_count(args);
    if (trait != d && args != 0 && typed_default(c, d)) {
      // The trait's arguments come first, then the type that implements it.
      bind(c, fixed::self, (n < given ? c.types.part_at(args, n) : 0) | binds_type);
      bind_params_from(c, trait, args, 0);
      offset = n + 1;
    } else if (trait != d && args != 0 && n != 0) {
      std::vector<u32> head;
      for (u32 i = 0; i < n; ++i) head.push_back(i < given ? c.types.part_at(args, i) : 0);
      bind(c, fixed::self, c.types.named(trait, head) | binds_type);
      bind_params_from(c, trait, args, 0);
      offset = n;
    } else {
      bind(c, fixed::self, c.decls.types[self_decl(c, trait)] | binds_type);
      if (trait != d) bind_own_params(c, trait);
    }
    for (u32 a : c.decls.list_view(c.decls.children[trait]))
      if (c.decls.kind(a) == dk::assoc_type && c.decls.types[a] != 0)
        bind(c, c.decls.names[a], c.decls.types[a] | binds_type);
  }
  u32 o = c.decls.owners[d];
  u8 k = c.decls.kind(d);
  if (o != 0 && o != trait &&
      (k == dk::field || k == dk::enum_member || k == dk::type_param || k == dk::assoc_type))
    bind_own_params(c, o);
  bind_params_from(c, d, args, offset);
}

namespace {

// Resolving without entering a frame, for the declarations whose frame
// would bind nothing and whose scope types would find nothing under a lone
// name: the types written for them that are builtin scalars' names are
// answered as `resolve_type` answers them in the frame, the written node
// taking the builtin's declaration in the row the frame gives it.
struct frameless {
  checker& c;
  const syntax& s;
  const rtable* rows = nullptr;
  nk::record_place place;
  u32 record;

  static frameless of(checker& c, u32 d) {
    const syntax& s = *c.units[c.decls.files[d]].syn;
    const u32 node = c.decls.nodes[d];
    const nk::record_place p = nk::record_at(s.node_kinds[node]);
    return {c, s, nullptr, p, p.in_left ? s.node_lefts[node] : u32(s.node_rights[node])};
  }
  u32 item(u32 i) const { return i >= place.items || record == 0 ? 0 : record_item(s.extras.p, record, i, place.items); }
  // The builtin scalar's declaration the written type names, its row in
  // `row`; 0 for any other written type, or one without a row in the
  // frame's table.
  u32 scalar(u32 written, u64& row) const {
    if (written == 0 || s.node_kinds[written] != nk::type_name || s.node_lefts[written] != 0) return 0;
    const u32 token = s.node_tokens[written];
    const tk k = s.token_kinds[token];
    const u32 name = k <= tk::kw_end ? u32(k) : k == tk::name ? u32(s.token_values[token]) : 0;
    if (c.decls.entered(name)) return 0;
    const u32 b = c.builtin_named_as(name);
    if (b == 0 || (!c.types.is_numeric(c.decls.types[b]) && !c.types.is_boolean(c.decls.types[b]))) return 0;
    if (written - rows->base >= rows->count) return 0;
    row = u64(rows->offset) + (written - rows->base);
    return row < c.results.rows() ? b : 0;
  }
};

// Whether entering the declaration would bind nothing and give it no scope
// type a name could be found in; while dependencies are tracked the frame
// is entered, since its declaration depends on each name it reads.
bool binds_nothing(const checker& c, u32 d) {
  if (c.deps.tracks || !frame_leaves_nothing(c, d) || c.decls.list_length(c.decls.params[d]) != 0) return false;
  const u32 o = c.decls.owners[d];
  return scope_finds_nothing(c, o != 0 && dk::gives_scope(c.decls.kind(o)) ? c.decls.types[o] : 0);
}

// A field written with a builtin scalar's name and no value, as most are.
bool resolve_plain_field(checker& c, u32 d) {
  if (!binds_nothing(c, d)) return false;
  frameless f = frameless::of(c, d);
  const u32 written = f.item(ri::variable::type);
  if (written == 0 || f.item(ri::variable::init) != 0) return false;
  f.rows = &c.results.tables[frame_table(c, d)];
  u64 row = 0;
  const u32 b = f.scalar(written, row);
  if (b == 0) return false;
  c.results.set_ref(row, b);
  c.decls.types[d] = c.decls.types[b];
  return true;
}

// A function outside any type, of fixed arity, whose parameters and result
// are all written as builtin scalars: most are so.
bool resolve_plain_function(checker& c, u32 d) {
  if (c.decls.owners[d] != 0 || c.decls.has(d, df::accessor) || c.decls.has(d, df::method) ||
      c.decls.has(d, df::variadic) || !binds_nothing(c, d))
    return false;
  frameless f = frameless::of(c, d);
  const u32 params = f.item(ri::function::params);
  const u32 count = params == 0 ? 0 : f.s.extras[params];
  constexpr u32 most = 8;
  if (count > most) return false;
  f.rows = &c.results.tables[frame_table(c, d)];
  // Every written type is looked at before any row is written.
  u64 rows[most + 1];
  u32 found[most + 1];
  for (u32 i = 0; i < count; ++i) {
    const u32 item = f.s.extras[params + 1 + i];
    if (item == 0 || (found[i] = f.scalar(f.s.node_lefts[item], rows[i])) == 0) return false;
  }
  u32 result = bt::void_type;
  if (const u32 written = f.item(ri::function::result)) {
    if ((found[count] = f.scalar(written, rows[count])) == 0) return false;
    result = c.decls.types[found[count]];
    c.results.set_ref(rows[count], found[count]);
  }
  column<u32>& scratch = c.types.scratch;
  const u64 mark = scratch.length();
  for (u32 i = 0; i < count; ++i) {
    c.results.set_ref(rows[i], found[i]);
    scratch.append(c.decls.types[found[i]]);
  }
  c.decls.types[d] = c.types.intern_scratch(ty::function, result, 0, mark);
  return true;
}

// A struct or union resolves nothing of its own; when it is neither generic
// nor in a trait, entering its frame leaves only its scope type made.
bool frame_resolves_nothing(checker& c, u32 d) {
  if (enclosing_trait(c, d) != 0 || c.decls.list_length(c.decls.params[d]) != 0) return false;
  c.types.named_bare(d, c.decls.types[d]);
  return true;
}

// The work of `resolve_decl` once the declaration is not resolved yet, kept
// out of line: nearly every call finds it resolved, and the frame this
// saves would weigh on each of them.
[[gnu::noinline]] void resolve_unresolved(checker& c, u32 d) {
  u8 state = c.decls.states[d];
  if (state == ds::resolving) {
    if (c.decls.kind(d) == dk::type_param && !c.decls.has(d, df::valued)) return;
    if (c.decls.has(d, df::failed)) return;
    c.decls.mark(d, df::failed);
    c.report_decl(d, ec::cycle, std::string("`") + std::string(c.decl_text(d)) +
                                    "` depends on itself, so what it is cannot be worked out.");
    return;
  }
  u8 kind = c.decls.kind(d);
  if (kind == dk::enum_member) {
    // A member's value is given by its enum, which counts them all.
    u32 owner = c.decls.owners[d];
    if (owner != 0 && c.decls.kind(owner) == dk::enum_type) resolve_decl(c, owner);
    return;
  }
  if (c.decls.nodes[d] != 0 &&
      (kind == dk::field      ? resolve_plain_field(c, d)
       : kind == dk::function ? resolve_plain_function(c, d)
                              : (kind == dk::struct_type || kind == dk::union_type) && frame_resolves_nothing(c, d))) {
    c.decls.states[d] = ds::resolved;
    return;
  }
  c.decls.states[d] = ds::resolving;
  frame saved = c.at;
  u32 quiet = c.outcome.quiet;
  c.outcome.quiet = 0;
  if (c.decls.nodes[d] != 0) {
    enter_decl(c, d);
    switch (kind) {
      case dk::alias_type:
        if (c.depths.aliases_open >= alias_chain) {
          report_endless(c, c.decls.types[d]);
          c.decls.targets[d] = 0;
          break;
        }
        ++c.depths.aliases_open;
        resolve_alias(c, d);
        --c.depths.aliases_open;
        break;
      case dk::enum_type: resolve_enum(c, d); break;
      case dk::variable:
      case dk::field: resolve_variable(c, d); break;
      case dk::function:
        if (c.decls.has(d, df::accessor)) resolve_accessor(c, d);
        else resolve_function(c, d);
        break;
      case dk::property: resolve_property(c, d); break;
      case dk::type_param:
        if (c.decls.has(d, df::valued)) {
          resolve_constant(c, d);
        } else {
          resolve_bounds(c, d, c.left_of(c.decls.nodes[d]));
          inherit_bounds(c, d);
        }
        break;
      case dk::assoc_type:
        resolve_bounds(c, d, c.record(c.decls.nodes[d], ri::assoc_type::bounds));
        c.decls.targets[d] = resolve_type(c, c.right_of(c.decls.nodes[d]));
        break;
      default: break;
    }
    unbind_to(c, c.at.marks);
  }
  c.at = saved;
  c.outcome.quiet = quiet;
  c.decls.states[d] = ds::resolved;
}

}  // namespace

void resolve_decl_slowly(checker& c, u32 d) {
  if (d == 0 || d >= c.decls.count()) return;
  // Without tracking, `depend` records nothing for a declaration reached
  // already.
  if (c.deps.tracks || d >= c.deps.depended.length() || c.deps.depended[d] == 0) depend(c, d);
  if (c.decls.states[d] != ds::resolved) resolve_unresolved(c, d);
}

}  // namespace analyzer
