// Type expressions read into types (resolve_types.h): `type_reader` walks
// one written type; type arguments and constant parameters are read here too.
#include "analyzer/checker/resolve_types.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

constexpr u64 longest_array = 16777216;

bool is_type_node(nk k) {
  return k == nk::type_name || k == nk::type_ref || k == nk::type_ptr || k == nk::type_fixed ||
         k == nk::type_func || k == nk::type_of || k == nk::type_match;
}

// Whether a value of the type is read as an integer, through references
// and aliases.
bool integer_kind(checker& c, u32 type) {
  u32 r = unalias(c, read_type(c, type));
  return r != 0 && c.types.is_integer(r);
}

// Reads one type expression in the current frame.
struct type_reader {
  checker& c;

  std::string_view name_text(u32 name) const { return c.nms->text(name); }

  void operand_note(u32 node, u32 type, std::string_view message) {
    std::string text(message);
    text += " This is `";
    text += describe_type(c, type);
    text += "`.";
    c.report(node, ec::operands, text);
  }

  u32 type(u32 node) {
    if (node == 0) return 0;
    switch (c.kind_of(node)) {
      case nk::type_name: return named(node);
      case nk::type_ref:
      case nk::type_ptr: {
        u32 inner = type(c.left_of(node));
        if (u32 u = inner == 0 ? 0 : unalias(c, inner);
            u != 0 && c.types.kind_of(u) == ty::named && c.decls.kind(c.types.first_of(u)) == dk::trait_type &&
            bound_only(c, c.types.first_of(u))) {
          c.report(c.left_of(node), ec::not_type,
                   backquoted_then(c.decl_text(c.types.first_of(u)),
                          "` names `self`, asks for types, or has generic methods, or composes a trait that does, "
                          "which only what implements it gives, so it is only a bound, written in a `where` clause, "
                          "and never the type of a value or reference."));
          return 0;
        }
        bool writable = c.node_has(node, nf::mutable_);
        return c.kind_of(node) == nk::type_ref ? c.types.reference(inner, writable)
                                                : c.types.pointer(inner, writable);
      }
      case nk::type_fixed:
        return c.token_kind(node) == tk::spread ? pack_element(node) : fixed(node);
      case nk::type_func: return function(node);
      case nk::type_spread:
        c.report(node, ec::invalid,
                 "`...` follows only the last parameter type of a function type, or a pack passed on among type "
                 "arguments.");
        return 0;
      case nk::type_of:
        if (c.left_of(node) != 0) infer_expr(c, c.left_of(node));
        if (u32 one = reflected_one(c, c.left_of(node)); one != no_desc) return reflected_type(c, one);
        // Generic code is gone through again for each instance; elsewhere
        // the type reflection names is not worked out yet.
        if (!(c.at.instance == 0 && waits_for_instance())) c.unsupported();
        return 0;
      case nk::type_match: return resolve_type_match(c, node);
      default: return 0;
    }
  }

  bool arguments(u32 segment, u32 decl, std::vector<u32>& args) {
    // A lone name is its own segment and carries no arguments.
    if (c.kind_of(segment) != nk::segment) return true;
    for (u32 a : c.run_view(c.left_of(segment))) {
      u32 t = a == 0 ? 0 : type_arg_of(c, a, decl, static_cast<u32>(args.size()), args);
      args.push_back(t);
    }
    return true;
  }

  // Where a walk along a written type path stands: the declaration reached
  // with the type arguments gathered so far, or a module.
  struct path_walk {
    u32 decl = 0;
    u32 module = 0;
    std::vector<u32> args;
  };
  // What one segment of the walk did.
  enum class step : u8 { failed, declaration, module };

  u32 named(u32 node) {
    // The run of segments is read once; a lone name is its own segment.
    u32 run = c.left_of(node);
    u32 n = run == 0 ? 1 : c.run_length(run);
    if (n == 0) return 0;
    // A first name bound to a type: a type parameter, `self` or an asked type.
    u32 seg = run == 0 ? node : c.run_at(run, 0);
    u32 first = c.name_of(seg);
    if (u32 b = bound(c, first); (b & binds_type) != 0) return bound_first(node, b, first);
    // A lone name no declaration was entered under, where the scope types
    // find nothing, is a builtin type's or nothing's: most written types are
    // such.
    if (run == 0 && scope_finds_nothing(c) && !c.decls.entered(first))
      if (u32 d = c.builtin_named_as(first)) {
        depend_name(c, first);
        c.set_ref(node, d);
        return c.decls.types[d];
      }
    path_walk w;
    for (u32 i = 0; i < n; ++i) {
      u32 name = first;
      if (i != 0) {
        seg = c.run_at(run, i);
        name = c.name_of(seg);
      }
      step done = i == 0 ? first_segment(node, seg, name, n, w) : w.decl == 0 ? module_segment(seg, name, w)
                                                                                : nested_segment(seg, name, w);
      if (done == step::failed) return 0;
      if (done == step::declaration) {
        c.set_ref(seg, w.decl);
        arguments(seg, w.decl, w.args);
      }
    }
    return named_type(node, w.decl, w.args);
  }

  // A path whose first name is bound to the type `b` stands for.
  u32 bound_first(u32 node, u32 b, u32 first) {
    u32 t = b & (binds_type - 1);
    u32 seg = c.segment_node(node, 0);
    if (is_constant_arg(c, t)) {
      c.report(seg, ec::not_type, backquoted_then(name_text(first), "` is a constant, not a type."));
      return 0;
    }
    c.set_ref(seg, b);
    if (c.segment_count(node) > 1) return projection(node, t, first);
    if (c.kind_of(seg) == nk::segment && c.run_length(c.left_of(seg)) != 0)
      c.report(node, ec::generic, "A type parameter takes no type arguments.");
    return t;
  }

  // The first segment: a module when the path goes on through one, else a
  // declaration looked up, else a module again.
  step first_segment(u32 node, u32 seg, u32 name, u32 segments, path_walk& w) {
    bool module_first = false;
    if (segments > 1) {
      w.module = lookup_module(c, name);
      module_first = w.module != 0 && !type_over_module(w.module, node, name);
    }
    if (module_first) {
      c.set_ref(seg, 0);
      return step::module;
    }
    found f = lookup_name(c, name, seg, true);
    w.decl = f.decl;
    if (w.decl != 0) {
      w.module = 0;
      if (f.owner != 0 && is_type_decl(c, w.decl) && c.types.kind_of(f.owner) == ty::named) {
        auto outer = c.types.parts_view(f.owner);
        w.args.assign(outer.begin(), outer.end());
      }
      return step::declaration;
    }
    w.module = lookup_module(c, name);
    if (w.module == 0) {
      c.report(seg, ec::undefined, "No type `" + std::string(name_text(name)) + "` is declared where it is written.");
      return step::failed;
    }
    c.set_ref(seg, 0);
    return step::module;
  }

  // A segment after a module: a declaration of the module or a module in it.
  step module_segment(u32 seg, u32 name, path_walk& w) {
    // A declaration of the name appearing in the module changes the path.
    depend_name(c, name);
    if (u32 d = c.modules.decl_of(w.module, name)) {
      w.decl = d;
      w.module = 0;
      return step::declaration;
    }
    if (u32 m = c.modules.child(w.module, name)) {
      w.module = m;
      return step::module;
    }
    c.report(seg, ec::undefined, "The module declares no `" + std::string(name_text(name)) + "`.");
    return step::failed;
  }

  // A segment after a declaration: a type nested in it. Outside `core`, a
  // type the program declares through a `core` type is found first.
  step nested_segment(u32 seg, u32 name, path_walk& w) {
    u32 next = 0;
    if (!in_core(c, c.at.home) && c.cores_own == 0) {
      u32 kept = c.decls.added_member(w.decl, name);
      if (kept != 0 && is_type_decl(c, kept)) next = kept;
    }
    if (next == 0) next = c.decls.path_member(w.decl, name);
    if (next == 0 || !is_type_decl(c, next)) {
      c.report(seg, ec::undefined,
               backquoted_then(c.decl_text(w.decl), "` declares no type `") + std::string(name_text(name)) + "`.");
      return step::failed;
    }
    w.decl = next;
    return step::declaration;
  }

  // The type the declaration a path ends at names with the arguments given.
  u32 named_type(u32 node, u32 decl, const std::vector<u32>& args) {
    if (decl == 0) {
      c.report(node, ec::not_type, "A module is not a type.");
      return 0;
    }
    // A builtin type is seen everywhere; named without arguments it is the
    // type its declaration holds.
    if (args.empty() && c.decls.kind(decl) == dk::builtin) return c.decls.types[decl];
    if (!is_type_decl(c, decl)) {
      std::string text = backquoted_then(c.decl_text(decl), "` is a ");
      text += decl_word(c, decl);
      text += ", not a type.";
      c.report(node, ec::not_type, text);
      return 0;
    }
    if (!visible(c, decl)) report_hidden(c, node, decl);
    u32 t = named_of(c, decl, args, node, false);
    // An alias stands for its target only when its chain of aliases ends;
    // a builtin type is none.
    if (t != 0 && c.decls.kind(decl) != dk::builtin && !c.types.is_open(t)) return chase_aliases(c, t);
    return t;
  }

  // The type parameter of the current declaration or its owners named
  // `name`, 0 when none.
  u32 param_named(u32 name) const {
    u32 d = c.at.decl;
    for (u32 steps = 0; d != 0 && steps < 4; ++steps, d = c.decls.owners[d]) {
      u32 hit = 0;
      for (u32 p : c.decls.list_view(c.decls.params[d]))
        if (c.decls.names[p] == name) hit = p;
      if (hit != 0) return hit;
    }
    return 0;
  }

  // `T::name`: the types asked of a type bound in scope, segment by segment.
  u32 projection(u32 node, u32 t, u32 first) {
    u32 cur = t;
    u32 p = param_named(first);
    u32 n = c.segment_count(node);
    for (u32 j = 1; j < n; ++j) {
      u32 name = c.segment_name(node, j);
      u32 r = member_type(c, cur, name);
      if (r == 0 && j == 1 && p != 0) {
        u32 u = unalias(c, cur);
        if (u != 0 && c.types.kind_of(u) != ty::param) r = asked_of_bounds(c, cur, p, name);
      }
      if (r == 0) {
        c.report(c.segment_node(node, j), ec::undefined,
                 backquoted_then(describe_type(c, cur), "` has no type `") + std::string(name_text(name)) + "`.");
        return 0;
      }
      cur = r;
    }
    return cur;
  }

  // Whether the first name of a path is taken as a type though a module has
  // that name: the module has nothing named like the second segment, and
  // the name is a type here.
  bool type_over_module(u32 module, u32 node, u32 first) {
    u32 second = c.segment_name(node, 1);
    if (c.modules.decl_of(module, second) != 0 || c.modules.child(module, second) != 0) return false;
    u32 d = lookup_name(c, first, 0, true).decl;
    return d != 0 && is_type_decl(c, d);
  }

  u32 fixed(u32 node) {
    u32 element = type(c.left_of(node));
    u32 length = c.right_of(node);
    if (length == 0) return 0;
    u32 of = infer_expr(c, length);
    if (of == 0) return 0;
    u32 named = unalias(c, of);
    bool enumeration =
        named != 0 && c.types.kind_of(named) == ty::named && c.decls.kind(c.types.first_of(named)) == dk::enum_type;
    if (!integer_kind(c, of) && !enumeration) {
      operand_note(length, of, "The length of a fixed array is an integer.");
      return 0;
    }
    constant v;
    if (c.is_known(length)) {
      v = c.value_at(length);
    } else {
      u32 k = known_of(c, length, settle(c, of), 0);
      // A length that depends on a parameter is worked out per instance.
      if (k != 0 && known_depends(c, k)) {
        u32 kt = element == 0 ? 0 : known_type(c, k);
        return kt == 0 ? 0 : c.types.fixed_of(element, kt);
      }
      if (k != 0 && k < c.consts.knowns.size() && c.consts.knowns[k].kind == kk::number) {
        v = c.consts.knowns[k].value;
      } else {
        // A generic body's lengths are worked out in each of its instances.
        if (c.at.instance == 0 && waits_for_instance()) return 0;
        evaluation_answer answer;
        if (!run_value(c, length, answer)) {
          if (!answer.noted && !c.outcome.failed && c.evaluator)
            c.report(length, ec::constant,
                     "The length of a fixed array is known while compiling: a literal, a constant, or what a "
                     "function gives of them.");
          // Without an evaluator the length stays unchecked.
          if (!c.evaluator) {
            c.unsupported();
            unevaluated(c);
          }
          return 0;
        }
        v = c.value_at(length);
      }
    }
    if ((v.negative && v.word != 0) || v.word > longest_array) {
      c.report(length, ec::limit, "A fixed array holds from 0 to 16777216 elements.");
      return 0;
    }
    if (element == 0) return 0;
    return c.types.fixed(element, v.floating ? 0 : static_cast<u32>(v.word));
  }

  bool waits_for_instance() { return analyzer::waits_for_instance(c); }

  // Whether the expression reads a constant through a parameter of the
  // current declaration, as `T::size`.
  bool reads_param_constant(u32 node) {
    node_walk w = node_walk::new_(node);
    while (w.more()) {
      u32 n = w.next();
      if (c.kind_of(n) == nk::path && c.segment_count(n) > 1 && param_named(c.segment_name(n, 0)) != 0) return true;
      w.enter(c.syn(), n);
    }
    return false;
  }

  u32 pack_element(u32 node) {
    u32 pack = type(c.left_of(node));
    if (pack == 0) return 0;
    if (c.types.kind_of(pack) != ty::pack) {
      c.report(c.left_of(node), ec::not_type,
               "Only a pack's types are reached with `...[i]`, as `Ts...[0]`: an array's length is written "
               "without `...`.");
      return 0;
    }
    u32 index = c.right_of(node);
    if (index == 0) return 0;
    u32 of = infer_expr(c, index);
    if (of == 0) return 0;
    if (!integer_kind(c, of)) {
      operand_note(index, of, "A pack's types are reached at an integer index.");
      return 0;
    }
    constant v;
    if (c.is_known(index)) {
      v = c.value_at(index);
    } else if (u32 k = known_of(c, index, settle(c, of), 0);
               k != 0 && k < c.consts.knowns.size() && c.consts.knowns[k].kind == kk::number) {
      v = c.consts.knowns[k].value;
    } else {
      // Generic code is gone through again for each instance.
      if (c.at.instance == 0 && waits_for_instance()) return 0;
      c.report(index, ec::constant, "A pack's types are reached at an index known while compiling.");
      return 0;
    }
    bool negative = v.negative && v.word != 0;
    if (!negative && v.word < 0x80000000u && c.types.is_open_pack(pack)) return element_param(c, pack, static_cast<u32>(v.word));
    if (negative || v.word >= c.types.part_count(pack)) {
      c.report(index, ec::overflow, "The index is past the last of the pack's types.");
      return 0;
    }
    u32 x = c.types.part_at(pack, static_cast<u32>(v.word));
    if (is_constant_arg(c, x)) {
      c.report(node, ec::not_type, "The pack holds a constant at the index, not a type.");
      return 0;
    }
    return x;
  }

  u32 function(u32 node) {
    std::vector<u32> params;
    bool variadic = false;
    auto items = c.run_view(c.left_of(node));
    for (size_t i = 0; i < items.size(); ++i) {
      u32 item = items[i];
      bool last = i + 1 == items.size();
      if (item != 0 && c.kind_of(item) == nk::type_spread) {
        if (!last)
          c.report(c.left_of(item), ec::invalid,
                   "Only the last parameter type is written `T...`, since it takes every argument after those "
                   "before it.");
        u32 t = type(c.left_of(item));
        if (t != 0 && c.types.kind_of(t) == ty::pack && !c.types.is_open_pack(t) && last) {
          auto parts = c.types.parts_view(t);
          params.insert(params.end(), parts.begin(), parts.end());
          variadic = c.types.second_of(t) != 0;
        } else {
          params.push_back(t);
          variadic = last;
        }
        continue;
      }
      u32 t = type(item);
      if (t != 0 && c.types.kind_of(t) == ty::pack) {
        c.report(item, ec::invalid, "A pack is the last parameter type, written `Ts...`.");
        t = 0;
      }
      params.push_back(t);
    }
    u32 result = type(c.right_of(node));
    return c.types.function(result, params, variadic);
  }
};

// The parameter a written argument at `position` stands for: with pattern
// parameters, as the shape of the parameters maps the position; else the
// parameter at the position. 0 for none.
u32 param_written_at(checker& c, u32 decl, u32 position) {
  auto params = c.decls.list_of(c.decls.params[decl]);
  if (c.generics.shapes.get_or(decl, 0) == 0) return position < params.size() ? params[position] : 0;
  std::vector<u32> shape = shape_of(c, decl);
  auto binds = [](u32 w) -> u32 {
    if ((w & 0x80000000u) == 0) return 1;
    if ((w & 0xC0000000u) == 0xC0000000u) return 2;
    return ((w & 0x7FFFFFFFu) >> 2) + (w & 1);
  };
  u32 names = 0;
  for (u32 w : shape) names += binds(w);
  u32 n = static_cast<u32>(params.size());
  u32 outer = names <= n ? n - names : 0;
  if (position < outer) return params[position];
  u32 k = outer;
  for (size_t i = 0; i < shape.size(); ++i) {
    u32 w = shape[i];
    bool here = position == outer + i;
    if (w == 1 && position >= outer + i) return k < n ? params[k] : 0;
    if (here) return (w & 0x80000000u) || k >= n ? 0 : params[k];
    k += binds(w);
  }
  return 0;
}

bool type_form(nk k) { return is_type_node(k) || k == nk::type_spread; }

u32 named_constant(checker& c, u32 name_node, u32 p, u32 generic);

// The type of the value a constant argument stands for. A constant
// parameter named in its own generic's signature may not be resolved yet.
u32 value_type_of(checker& c, u32 arg) {
  if (c.types.kind_of(arg) == ty::value) return c.types.first_of(arg);
  if (c.types.kind_of(arg) != ty::param) return 0;
  u32 p = c.types.first_of(arg);
  resolve_decl(c, p);
  return c.decls.targets[p];
}

// The value given to a constant parameter by a written name: a constant
// parameter bound in scope, a constant or an enum member, which must convert
// to the parameter's type `e` when that is closed; 0 after a note.
u32 named_value(checker& c, u32 name_node, u32 p, u32 generic, u32 e) {
  u32 v = named_constant(c, name_node, p, generic);
  if (v == 0) return 0;
  u32 of = value_type_of(c, v);
  c.set_type(name_node, of);
  c.set_flag(name_node, rf::checked);
  // The name has the value of what it names, which fitting reads.
  u32 k = c.types.kind_of(v) == ty::value ? c.types.second_of(v) : 0;
  if (k != 0 && k < c.consts.knowns.size() && (c.consts.knowns[k].kind == kk::number || c.consts.knowns[k].kind == kk::real))
    c.set_value(name_node, c.consts.knowns[k].value);
  if (of == 0) return 0;
  if (e != 0 && !c.types.is_open(e) && !convert(c, name_node, e)) return 0;
  return v;
}

// `&c` given for a constant parameter: the address of the constant `c`,
// whose reference type must convert to `e` when that is given.
u32 constant_address(checker& c, u32 node, u32 name_node, u32 p, u32 generic, u32 e) {
  u32 v = named_value(c, name_node, p, generic, 0);
  if (v == 0) return 0;
  u32 d = c.ref_at(name_node);
  if (d == 0 || (d & ref_marks) != 0 || c.decls.kind(d) != dk::variable) {
    std::string text = "`";
    text += c.decl_text(p);
    text += "` of `";
    text += c.decl_text(generic);
    text += "` is given a constant, which is worked out while checking: a literal, a `const`, a member of an enum, a "
            "function, `null`, the address of a constant, a struct, union, or array literal of those, or arithmetic "
            "over them.";
    c.report(node, ec::constant, text);
    return 0;
  }
  u32 rt = c.types.reference(value_type_of(c, v), c.node_has(node, nf::mutable_));
  c.set_type(node, rt);
  c.set_flag(node, rf::checked);
  if (e != 0 && !convert(c, node, e)) return 0;
  known k;
  k.kind = kk::address;
  k.of = rt;
  k.decl = d;
  return known_type(c, c.intern_known(k, {}, {}));
}

// The constant a written name stands for, before it is fitted.
u32 named_constant(checker& c, u32 name_node, u32 p, u32 generic) {
  u32 n = c.segment_count(name_node);
  if (n == 0) return 0;
  auto constant_note = [&](u32 at) {
    std::string text = "`";
    text += c.decl_text(p);
    text += "` of `";
    text += c.decl_text(generic);
    text += "` is given a constant, which is worked out while checking: a literal, a `const`, a member of an enum, a "
            "function, `null`, the address of a constant, a struct, union, or array literal of those, or arithmetic "
            "over them.";
    c.report(at, ec::constant, text);
    return 0u;
  };
  u32 first = c.segment_name(name_node, 0);
  u32 d = 0;
  if (n == 1) {
    u32 b = lookup(c, first, name_node);
    if (b & binds_type) return b & (binds_type - 1);
    // A local is no declaration: it gives a constant only when it is a
    // local `const`, whose value is known.
    if (b & ref_local) {
      u32 local = b & ref_low;
      u32 k = known_id_at(c, local);
      if (k == 0) return constant_note(name_node);
      u32 type = c.type_at(local);
      return known_type(c, type != 0 ? known_as(c, k, type) : k);
    }
    d = b;
    if (d == 0) {
      report_undeclared(c, name_node, first);
      return 0;
    }
  } else {
    // A member of a type, as `colour::red`, or a module's declaration.
    found f = lookup_name(c, first, c.segment_node(name_node, 0), true);
    d = f.decl;
    u32 module = d == 0 ? lookup_module(c, first) : 0;
    for (u32 i = 1; i < n && (d != 0 || module != 0); ++i) {
      u32 name = c.segment_name(name_node, i);
      if (d != 0) {
        d = c.decls.path_member(d, name);
      } else if (depend_name(c, name); u32 in = c.modules.decl_of(module, name)) {
        d = in;
        module = 0;
      } else {
        module = c.modules.child(module, name);
      }
    }
    if (d == 0) {
      report_undeclared(c, name_node, c.segment_name(name_node, n - 1));
      return 0;
    }
  }
  u8 k = c.decls.kind(d);
  if (k != dk::enum_member && !(k == dk::variable && c.decls.has(d, df::constant))) return constant_note(name_node);
  c.set_ref(name_node, d);
  resolve_decl(c, d);
  u32 v = c.decl_value(d);
  if (v == 0) return constant_note(name_node);
  // The value is read as the declaration's type.
  return known_type(c, c.decls.types[d] != 0 ? known_as(c, v, c.decls.types[d]) : v);
}

}  // namespace

u32 type_arg_of(checker& c, u32 node, u32 generic, u32 position, std::span<const u32> given) {
  nk kind = c.kind_of(node);
  u32 p = param_written_at(c, generic, position);
  auto names_of = [&](std::string_view tail) {
    std::string text = "`";
    text += c.decl_text(p);
    text += "` of `";
    text += c.decl_text(generic);
    text += tail;
    return text;
  };
  if (p != 0 && c.decls.has(p, df::valued)) {
    resolve_decl(c, p);
    u32 e = c.decls.targets[p];
    auto params = c.decls.list_of(c.decls.params[generic]);
    size_t put = std::min(params.size(), given.size());
    if (e != 0 && put != 0)
      e = c.types.substitute(e, std::span<const u32>(params.data(), put), given.subspan(0, put));
    bool closed = e != 0 && !c.types.is_open(e);
    u32 name_node = kind == nk::type_name ? node
                    : kind == nk::type_ref && c.left_of(node) != 0 && c.kind_of(c.left_of(node)) == nk::type_name
                        ? c.left_of(node)
                        : 0;
    if (name_node != 0) {
      // A name that is a type is no value.
      if (c.segment_count(name_node) == 1) {
        u32 name = c.segment_name(name_node, 0);
        u32 b = bound(c, name);
        bool a_type = false;
        if (b & binds_type)
          a_type = !is_constant_arg(c, b & (binds_type - 1));
        else if (b == 0)
          if (u32 d = lookup_name(c, name, 0, true).decl) a_type = is_type_decl(c, d);
        if (a_type) {
          std::string text = names_of("` is a constant, so it is given a value, not the type `");
          text += c.nms->text(name);
          text += "`.";
          c.report(name_node, ec::generic, text);
          return 0;
        }
      }
      if (kind == nk::type_ref) return constant_address(c, node, name_node, p, generic, closed ? e : 0);
      return named_value(c, name_node, p, generic, e);
    }
    if (type_form(kind)) {
      c.report(node, ec::generic, names_of("` is a constant, so it is given a value rather than a type."));
      return 0;
    }
    u32 t = closed ? check_expr(c, node, e) : infer_expr(c, node);
    if (t == 0) return 0;
    u32 want = closed ? e : settle(c, t);
    u32 k = known_of(c, node, want, 0);
    if (k == 0) {
      c.report(node, ec::constant,
               names_of("` is given a constant, which is worked out while checking: a literal, a `const`, a member "
                        "of an enum, a function, `null`, the address of a constant, a struct, union, or array literal "
                        "of those, or arithmetic over them."));
      return 0;
    }
    if (k < c.consts.knowns.size() && c.consts.knowns[k].kind == kk::number) {
      u32 w = unalias(c, want);
      if (w != 0 && (c.types.kind_of(w) == ty::signed_ || c.types.kind_of(w) == ty::unsigned_) &&
          !in_range(c, w, c.consts.knowns[k].value)) {
        report_out_of_range(c, node, w);
        return 0;
      }
    }
    return known_type(c, k);
  }
  if (p != 0 && !type_form(kind) && kind != nk::error && !c.decls.has(p, df::packed)) {
    c.report(node, ec::generic, names_of("` takes a type, so it is not given a value."));
    infer_expr(c, node);
    return 0;
  }
  if (!type_form(kind)) {
    if (kind != nk::error) {
      c.report(node, ec::generic, "A value is given only to a constant parameter, as `N` of `struct buffer<const N: u64>`.");
      infer_expr(c, node);
    }
    return 0;
  }
  if (kind == nk::type_spread) {
    u32 t = resolve_type(c, c.left_of(node));
    if (t == 0 || c.types.kind_of(t) == ty::pack) return t;
    c.report(node, ec::generic, "Only a pack is passed on with `...`, as `Ts...`.");
    return 0;
  }
  u32 t = resolve_type(c, node);
  if (t != 0 && c.types.kind_of(t) == ty::pack) {
    c.report(node, ec::generic, "A pack is passed on among type arguments written `Ts...`.");
    return 0;
  }
  return t;
}

u32 resolve_type_slowly(checker& c, u32 node) { return type_reader{c}.type(node); }

}  // namespace analyzer
