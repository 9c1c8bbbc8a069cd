// Names and paths as values: locals and bindings, compile-time parameters,
// variables and constants, enum members and functions.
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/expressions/handlers.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/expressions/peers.h"
#include "analyzer/checker/generics/inference.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/patterns/patterns.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/traits/satisfy.h"

namespace analyzer {

namespace {

// Whether the function is generic and takes type arguments of its own.
bool own_generic(const checker& c, u32 f) { return c.decls.has(f, df::generic) && own_param_count(c, f) > 0; }

// A function of the program that C calls back: neither generic, a method
// nor `@intrinsic`, and only of types C lays out.
void called_back(checker& c, u32 node, u32 f, u32 t) {
  if (c.decls.has(f, df::generic) || c.decls.has(f, df::method) || c.decls.has(f, df::intrinsic)) {
    c.report(node, ec::invalid, "C calls back a function of the program that is neither generic, a method, nor `@intrinsic`.");
    return;
  }
  if (t == 0 || c.types.kind_of(t) != ty::function) return;
  // Parameters and the result are asked about with a different flag, so the same type may pass as
  // one and not as the other. A void result is not asked about. Each part that cannot cross gets
  // its own note.
  for (u32 p : c.types.parts_of(t))
    if (!crosses(c, p, true, 0)) report_crossing(c, node, p);
  u32 r = c.types.first_of(t);
  if (r != bt::void_type && !crosses(c, r, false, 0)) report_crossing(c, node, r);
}

// The function value: the function itself, the one of its overloads the
// expected type names, or the note that says why there is none.
u32 function_value(checker& c, u32 node, u32 decl, u32 hint) {
  bool overloaded = c.decls.overloads[decl] != 0;
  bool consented = decl == c.consent;
  if (!overloaded && !consented) {
    resolve_decl(c, decl);
    // A generic function is first tried as an instance chosen by the expected type. If that gives
    // nothing the work goes on below, where a function with type arguments of its own gets its
    // note.
    if (c.decls.has(decl, df::generic) && (own_param_count(c, decl) > 0 || c.decls.owners[decl] != 0))
      if (u32 t = function_instance(c, node, decl, hint, 0)) return t;
  }
  u32 f = hint == 0 ? 0 : unalias(c, hint);
  bool callback = false;
  // Where a `cfn` is expected, its one part is the function type to match. The flag remembers
  // this, so that the type is wrapped in `cfn` again at the end.
  if (f != 0 && is_std(c, f, word::cfn) && c.types.part_count(f) == 1) {
    f = c.types.part_at(f, 0);
    callback = true;
  }
  u32 chosen = decl;
  if (!overloaded) {
    if (own_generic(c, decl)) {
      if (consented) return 0;
      c.report(node, ec::generic, "A generic function is a value once given its type arguments, as `max::<i64>`.");
      return 0;
    }
  } else {
    // The first pass looks for an overload of exactly the expected type, and a hit ends the search
    // before any prices are compared. Each overload is resolved here, so the second pass can read
    // its type.
    chosen = 0;
    overload_walk w = c.decls.walk_overloads(decl);
    for (u32 o = w.next(); o != 0; o = w.next()) {
      resolve_decl(c, o);
      if (f != 0 && c.decls.types[o] == f) {
        chosen = o;
        break;
      }
    }
    if (chosen == 0) {
      if (f == 0 || c.types.kind_of(f) != ty::function) {
        c.report(node, ec::ambiguous,
                 "The function is overloaded, so it is a value only where the type of one of them is expected, or "
                 "one a call as that type asks chooses.");
        return 0;
      }
      // The overload that adapts to the expected type at the lowest price;
      // a tie chooses none.
      i64 best_cost = -1;
      // Costs of 3, 1 and 1 choose the second overload and set the tie, which makes the use
      // ambiguous; a later cost of 0 would take over and clear it.
      bool tie = false;
      overload_walk priced = c.decls.walk_overloads(decl);
      for (u32 o = priced.next(); o != 0; o = priced.next()) {
        if (own_generic(c, o)) continue;
        u32 type = c.decls.types[o];
        if (c.decls.has(o, df::generic)) {
          // A method of a generic type takes its type from inference.
          inferred s = begin_inference(c, o, 0, {});
          type = instance_type(c, o, f, s);
          if (type == 0) continue;
        }
        i64 cost = adapt_cost(c, o, type, f);
        // A negative cost means that the overload does not adapt at all, so it takes no part in
        // the comparison.
        if (cost < 0) continue;
        if (chosen == 0 || cost < best_cost) {
          chosen = o;
          best_cost = cost;
          tie = false;
        } else if (cost == best_cost) {
          tie = true;
        }
      }
      if (chosen == 0 || tie) {
        c.report(node, ec::ambiguous,
                 "The function is overloaded, so it is a value only where the type of one of them is expected, or "
                 "one a call as that type asks chooses.");
        return 0;
      }
    }
  }
  c.set_ref(node, chosen);
  // A chosen overload that is generic only through its owner still needs an instance, since the
  // try at the top is made for functions without overloads.
  if (overloaded && c.decls.has(chosen, df::generic) && own_param_count(c, chosen) == 0)
    if (u32 t = function_instance(c, node, chosen, hint, 0)) return t;
  u32 cfn = std_decl(c, word::cfn);
  // A foreign function is a `cfn` as a value even where none was expected. One of the program
  // becomes a `cfn` only on demand, and then has to pass `called_back`. Its notes do not hold back
  // the type.
  if ((c.decls.has(chosen, df::foreign) || callback) && cfn != 0) {
    u32 t = c.decls.types[chosen];
    if (!c.decls.has(chosen, df::foreign)) called_back(c, node, chosen, t);
    c.decls.mark(chosen, df::callback);
    return c.types.named(cfn, {&t, 1});
  }
  return c.decls.types[chosen];
}

// The function's type as a member of the owner type: the owner's type
// arguments put for its declaration's parameters.

// The enum member's value type: an instance of a generic enum as the owner
// gives the owner type.
u32 member_type_for(checker& c, u32 decl, u32 owner, u32 t) {
  // For an enum member of a generic enum reached through `opt<i64>`, the declaration's own type
  // still has the parameter in it, so the owner `opt<i64>` is given instead. Anything else keeps
  // the type it came with.
  if (t == 0 || c.decls.kind(decl) != dk::enum_member || owner == 0) return t;
  if (c.types.kind_of(owner) == ty::named && c.types.part_count(owner) != 0 &&
      c.types.first_of(owner) == c.decls.owners[decl])
    return owner;
  return t;
}

// Whether a type whose name is also a module's takes the first segment.
bool type_over_module(checker& c, u32 module, u32 node, u32 first) {
  // The module keeps the first segment when it declares the second or has a child module of that
  // name; only otherwise may a type of the same name take it. The path must therefore have at
  // least two segments.
  u32 second = c.segment_name(node, 1);
  if (c.modules.decl_of(module, second) != 0 || c.modules.child(module, second) != 0) return false;
  u32 d = lookup_name(c, first, 0, true).decl;
  return d != 0 && is_type_decl(c, d);
}

bool has_written_args(const checker& c, u32 seg) {
  return c.kind_of(seg) == nk::segment && c.run_length(c.left_of(seg)) != 0;
}

// The type a type declaration names as the owner of the next segment; 0
// when it cannot be made here.
u32 owner_type(checker& c, u32 decl, u32 outer, u32 seg) {
  if (c.decls.kind(decl) == dk::builtin) return c.decls.types[decl];
  std::vector<u32> args;
  // Arguments of the enclosing type lead the list and those written on this segment follow:
  // `a<i64>::b<u8>` gives {i64, u8} for `b`. Each written argument is resolved with the ones
  // before it at hand.
  if (c.types.kind_of(outer) == ty::named) args = c.types.parts_of(outer);
  if (has_written_args(c, seg)) {
    u32 lead = static_cast<u32>(args.size());
    for (u32 a : c.run_view(c.left_of(seg))) {
      u32 t = a == 0 ? 0 : type_arg_of(c, a, decl, static_cast<u32>(args.size()), args);
      args.push_back(t);
    }
    // Failed arguments are looked for only after all have been resolved, so each makes its note.
    // Those of the enclosing type are not tested again.
    for (u32 i = lead; i < args.size(); ++i)
      if (args[i] == 0) return 0;
    return named_of(c, decl, args, seg, false);
  }
  u32 wanted = c.decls.list_length(c.decls.params[decl]);
  // A generic type named without its arguments leaves them to the
  // inference of what follows, as `box::make(1)`.
  if (wanted != 0 && args.empty()) return c.types.named(decl, {});
  // Without written arguments the enclosing type has to supply exactly as many as the declaration
  // wants; any other count is left undecided.
  if (wanted != args.size()) {
    c.unsupported();
    return 0;
  }
  if (wanted == 0) {
    resolve_decl(c, decl);
    u32 t = c.decls.types[decl];
    return t != 0 ? t : c.types.named(decl, {});
  }
  return named_of(c, decl, args, seg, true);
}

// Declared ahead since `decl_value_of` calls it before its body. The last flag is false for
// `path_value`, whose segments were judged one by one, so a hidden name is not noted twice.
u32 value_of_decl(checker& c, u32 node, u32 decl, u32 hint, bool judge_visibility);

// A generic function named with its type arguments, after the owner's: the
// instance's type. Inside generic code whose arguments are still open, the
// function's type written for them.
u32 written_instance(checker& c, u32 node, u32 decl, u32 owner, u32 last) {
  std::vector<u32> written = written_args(c, decl, owner, c.left_of(last));
  for (u32 a : written)
    // A written argument that failed has made its note.
    if (a == 0) return 0;
  inferred s = begin_inference(c, decl, owner == 0 ? 0 : unalias(c, owner), written);
  u32 own = own_param_count(c, decl);
  // When the last parameter is a pack it takes any number of arguments, so the test for too many
  // is dropped. Parameters still unbound are an error in either case.
  bool packs = !s.params.empty() && c.decls.has(s.params.back(), df::packed);
  if (unbound(s) != 0 || (!packs && written.size() > own)) {
    std::string text = backquoted_then(c.decl_text(decl), "` takes ");
    text += std::to_string(own) + " type arguments, but is given " + std::to_string(written.size()) + ".";
    c.report(last, ec::generic, text);
    return 0;
  }
  std::vector<u32> args = bound_args(s);
  bool open = false;
  for (u32 a : args) open |= c.types.is_open(a);
  c.set_ref(node, decl);
  // With an argument still open, as a parameter `T` of the code around it, no instance is made and
  // no bounds are checked; only the type is written out with the arguments in place.
  if (open) return substitute(c, c.decls.types[decl], s.params, args);
  if (!check_args_bounds(c, decl, c.decls.params[decl], args, last)) return 0;
  u32 made = instance_of(c, decl, args, node);
  if (made == 0) return 0;
  record_called(c, node, made);
  return c.generics.instances[made].kind;
}

}  // namespace

u32 member_function_type(checker& c, u32 owner, u32 f) {
  resolve_decl(c, f);
  u32 t = c.decls.types[f];
  // An owner without type arguments, or a function type with no parameter left in it, needs
  // nothing put in.
  if (t == 0 || c.types.kind_of(owner) != ty::named || c.types.part_count(owner) == 0 || !c.types.is_open(t)) return t;
  // The owner's type arguments put in for the parameters the function is
  // written with for its owner (`def box<T>::f`), which lead its list, and
  // for those of the owner's declaration.
  std::vector<u32> args = c.types.parts_of(owner);
  std::vector<u32> from, to;
  auto put = [&](std::span<const u32> params) {
    // A list shorter than the arguments cannot be the owner's, so it is skipped. Otherwise only
    // the leading parameters are paired: for `box<i64>` and a list {T, U}, T becomes i64 and U,
    // the function's own, stays open.
    if (params.size() < args.size()) return;
    for (size_t i = 0; i < args.size(); ++i) {
      from.push_back(params[i]);
      to.push_back(args[i]);
    }
  };
  put(c.decls.list_view(c.decls.params[f]));
  u32 d = c.types.first_of(owner);
  // The declaration's parameters are used only when their number matches exactly, unlike the
  // function's list, which may go on with parameters of its own.
  if (c.decls.list_length(c.decls.params[d]) == args.size()) put(c.decls.list_view(c.decls.params[d]));
  return substitute(c, t, from, to);
}

u32 name_value(checker& c, u32 node, u32 hint) {
  u32 name = c.name_of(node);
  // Bound names are asked first, so a local or a compile-time parameter hides a declaration of the
  // same name.
  if (u32 b = bound(c, name)) return ref_value(c, node, b, hint);
  return unbound_value(c, node, name, hint);
}

u32 unbound_value(checker& c, u32 node, u32 name, u32 hint) {
  found f = lookup_name(c, name, node, false);
  if (f.decl == 0) {
    report_undeclared(c, node, name);
    return 0;
  }
  // A declaration found without an owner carries no marks, so `ref_value` passes it on to
  // `decl_value_of`. With an owner, an enum member may still need the owner's type arguments.
  if (f.owner == 0) return ref_value(c, node, f.decl, hint);
  return member_type_for(c, f.decl, f.owner, decl_value_of(c, node, f.decl, hint));
}

u32 ref_value(checker& c, u32 node, u32 ref, u32 hint) {
  if (ref & ref_local) {
    // Every read of a local goes through here: its row and the node's are
    // found once for its flags, value and type.
    u32 b = ref & ref_low;
    u64 rb = c.slot(b);
    u64 r = c.slot(node);
    // The usual case, where both the local and this node have rows in the results. The code below
    // does the same work step by step for when one of them has none.
    if (rb < c.results.rows() && r < c.results.rows()) return local_value_in(c, node, ref, rb, r);
    c.set_ref(node, ref);
    // A local without a row has no flags or type to read, so it counts as not writable, may still
    // give a known value, and has no type.
    if (rb >= c.results.rows()) {
      mark_place(c, node, false);
      give_known(c, node, known_id_at(c, b));
      return 0;
    }
    u16 flags = c.results.r_flags[rb];
    mark_place(c, node, (flags & rf::mutable_) != 0);
    if (flags & rf::known) give_known(c, node, c.results.value_in(rb));
    // A local holding a descriptor names it wherever it is read.
    if (flags & rf::reflected)
      if (u32 run = reflected_at(c, b); run != no_run) {
        c.reflection.reflections.set(c.table_node_of(node), run);
        c.set_flag(node, rf::reflected);
      }
    return c.results.type(rb);
  }
  c.set_ref(node, ref);
  if (ref & ref_param) {
    u32 p = ref & ref_low;
    // A parameter may stand for a type or for a constant, and only the constant can be read as a
    // value.
    if (!is_constant_arg(c, p)) {
      c.report(node, ec::not_value, "A type is not a value.");
      return 0;
    }
    if (c.types.kind_of(p) == ty::value) {
      // A parameter bound to a value keeps the number of a known in its second part. The number is
      // tested against the table, and only numbers and reals are folded; the type is given in any
      // case.
      u32 id = c.types.second_of(p);
      if (id < c.consts.knowns.size() && (c.consts.knowns[id].kind == kk::number || c.consts.knowns[id].kind == kk::real))
        give_known(c, node, id);
    }
    return constant_type(c, p);
  }
  return decl_value_of(c, node, ref, hint);
}

// Passes the descriptor on from local `b` to the node reading it. The flag is written straight
// into row `r` without a test, so the caller has to make sure that the row exists.
void reflect_read(checker& c, u32 node, u32 b, u64 r) {
  if (u32 run = reflected_at(c, b); run != no_run) {
    c.reflection.reflections.set(c.table_node_of(node), run);
    c.results.r_flags[r] |= rf::reflected;
  }
}

u32 decl_value_of(checker& c, u32 node, u32 decl, u32 hint) { return value_of_decl(c, node, decl, hint, true); }

namespace {

u32 value_of_decl(checker& c, u32 node, u32 decl, u32 hint, bool judge_visibility) {
  u8 kind = c.decls.kind(decl);
  if (kind == dk::property) {
    // Reading a property is reading the function behind it. The second kind of reader is asked for
    // only when the first is absent. A property with neither falls through to the note that it is
    // not a value.
    u32 reader = property_reader(c, decl, false);
    if (reader == 0) reader = property_reader(c, decl, true);
    if (reader != 0) return value_of_decl(c, node, reader, hint, judge_visibility);
  }
  if (judge_visibility && decl != c.consent && !visible(c, decl)) report_hidden(c, node, decl);
  c.set_ref(node, decl);
  switch (kind) {
    case dk::variable:
      resolve_decl(c, decl);
      // Writable only as a mutable variable that is not a constant. The declaration is resolved
      // first, since its value and type are read from the tables right after.
      mark_place(c, node, c.decls.has(decl, df::mutable_) && !c.decls.has(decl, df::constant));
      give_known(c, node, c.decl_value(decl));
      return c.decls.types[decl];
    case dk::enum_member:
      resolve_decl(c, decl);
      give_known(c, node, c.decl_value(decl));
      return c.decls.types[decl];
    case dk::attribute: return c.decls.types[decl];
    case dk::function: return function_value(c, node, decl, hint);
    default: {
      std::string_view word = decl_word(c, decl);
      // Picks the article by the first letter, as `an enum` against `a struct`.
      std::string text = backquoted_then(c.decl_text(decl), !word.empty() && word[0] == 'e' ? "` is an " : "` is a ");
      text += word;
      text += ", not a value.";
      c.report(node, ec::not_value, text);
      return 0;
    }
  }
}

}  // namespace

u32 path_value(checker& c, u32 node, u32 hint) {
  found t = path_target(c, node);
  u32 decl = t.decl;
  if (decl == 0) return 0;
  u8 kind = c.decls.kind(decl);
  // Written type arguments make an instance directly, but only for a function without overloads;
  // an overloaded one goes on to the choice by expected type.
  if (kind == dk::function && c.decls.overloads[decl] == 0) {
    resolve_decl(c, decl);
    u32 last = c.segment_node(node, c.segment_count(node) - 1);
    if (has_written_args(c, last) && own_generic(c, decl)) return written_instance(c, node, decl, t.owner, last);
  }
  constant decided;
  // A constant that the owner decides is answered here, before the kinds are told apart, so the
  // node gets the owner's value and not the one of the declaration.
  if (decided_value(c, t.owner, decl, decided)) {
    c.set_ref(node, decl);
    c.set_value(node, decided);
    resolve_decl(c, decl);
    return c.decls.types[decl];
  }
  if (kind == dk::property && t.owner != 0) {
    u32 reader = property_reader(c, decl, false);
    if (reader == 0) reader = property_reader(c, decl, true);
    if (reader != 0) {
      if (!visible(c, reader)) report_hidden(c, node, reader);
      // From here on the property is treated as its reader, a function with an owner. The reader
      // is judged on its own, since the path was judged by the property.
      decl = reader;
      kind = dk::function;
    }
  }
  // A function that C is to call back is judged as such, whatever owns it.
  bool callback = hint != 0 && is_std(c, unalias(c, hint), word::cfn);
  if (kind == dk::function && t.owner != 0 && !callback) {
    c.set_ref(node, decl);
    resolve_decl(c, decl);
    // An owner named without its arguments leaves them to the expected type.
    bool bare = c.types.kind_of(t.owner) == ty::named && c.types.part_count(t.owner) == 0 &&
                c.decls.list_length(c.decls.params[c.types.first_of(t.owner)]) != 0 &&
                c.decls.has(decl, df::generic) && c.decls.overloads[decl] == 0 && !trait_asks(c, decl);
    // For `box::make` with `box` generic and left bare, the expected function type has to supply
    // the arguments of `box`. If it does not, the instance is tried once more below and then
    // noted.
    if (bare && own_param_count(c, decl) == 0) {
      if (u32 made = function_instance(c, node, decl, hint, t.owner)) return made;
    } else if (c.decls.overloads[decl] != 0 || own_param_count(c, decl) == 0) {
      // No instance is made here: an overloaded function, or one without type arguments of its
      // own, only gets its type with the owner put in. What a trait asks for goes through
      // `method_type` instead.
      return trait_asks(c, decl) ? method_type(c, decl, t.owner) : member_function_type(c, t.owner, decl);
    }
    if (u32 made = function_instance(c, node, decl, hint, t.owner)) return made;
    c.report(node, ec::generic,
             "A generic function is a value once given its type arguments, and the function type expected doesn't "
             "give them all: write them, as `max::<i64>`.");
    return 0;
  }
  // The path's segments were judged for visibility as they were found.
  return member_type_for(c, decl, t.owner, value_of_decl(c, node, decl, hint, false));
}

u32 type_args_value(checker& c, u32 node) {
  u32 left = c.left_of(node);
  // For `value_of(d)::<i64>` the left of the node is the call, and the left of that its callee.
  // Any other shape leaves `fn` at 0 and ends in the note below.
  u32 callee = left != 0 && c.kind_of(left) == nk::call ? c.left_of(left) : 0;
  u32 fn = callee != 0 && c.kind_of(callee) == nk::name && c.name_of(callee) == c.nms->intern("value_of")
               ? lookup_name(c, c.name_of(callee), 0, false).decl
               : 0;
  if (!is_reflection(c, fn) || c.run_length(c.right_of(left)) != 1) {
    c.report(node, ec::generic,
             "Type arguments are given after a value only to `value_of` of a generic function, as "
             "`value_of(d)::<i64>`.");
    return 0;
  }
  // The value of a generic function that reflection describes, made for
  // the written type arguments.
  c.set_ref(callee, fn);
  u32 arg = c.run_at(c.right_of(left), 0);
  infer_expr(c, arg);
  u32 id = described_arg(c, arg, "`value_of`");
  if (id == no_desc) return 0;
  u32 d = c.reflection.descs[id].decl;
  resolve_decl(c, d);
  // The descriptor has to be of a generic function that takes type arguments of its own, and not
  // of a parameter; otherwise there is nothing for the written arguments to bind.
  if (c.reflection.descs[id].param != 0 || c.decls.kind(d) != dk::function || !c.decls.has(d, df::generic) ||
      own_param_count(c, d) == 0) {
    c.report(node, ec::generic, "The function takes no type arguments.");
    return 0;
  }
  std::vector<u32> args = written_args(c, d, 0, c.right_of(node));
  for (u32 a : args)
    if (a == 0) return 0;
  u32 made = instance_of(c, d, args, node);
  if (made == 0) return 0;
  c.set_ref(node, d);
  record_called(c, node, made);
  return c.generics.instances[made].kind;
}

found path_target(checker& c, u32 node) {
  table_node key = c.table_node_of(node);
  // A path is resolved once for each node and then answered from the table. Failures are kept too,
  // so asking again does not repeat their notes.
  if (std::optional<u32> i = c.calling.named_ids.get(key)) return c.calling.named_paths[*i];
  found t = find_path_target(c, node);
  // The number stored is the place the result takes in the next line, so nothing may be added to
  // `named_paths` between the two.
  c.calling.named_ids.set(key, static_cast<u32>(c.calling.named_paths.size()));
  c.calling.named_paths.push_back(t);
  return t;
}

found find_path_target(checker& c, u32 node) {
  u32 n = c.segment_count(node);
  // At most one of `module` and `decl` leads at a time. For `m::box::make` the first segment sets
  // `module`, the second finds `box` in it, clears `module` and makes the owner type, and the
  // third looks up `make` in that owner.
  u32 module = 0, decl = 0, owner = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 seg = c.segment_node(node, i);
    u32 name = c.segment_name(node, i);
    bool more = i + 1 < n;
    bool looked_up = false;
    if (i == 0) {
      u32 b = bound(c, name);
      // A compile-time parameter as the first segment. Its low bits are the type it stands for,
      // either still a parameter, whose bounds are searched, or a type already given.
      if (b != 0 && (b & ref_local) == 0 && (b & ref_param) != 0) {
        u32 type = b & ref_low;
        decl = type_decl(c, type);
        if (c.types.kind_of(type) == ty::param && n >= 2) {
          // What the parameter's bounds ask for, or a constant they leave
          // to the type.
          u32 seg1 = c.segment_node(node, 1), name1 = c.segment_name(node, 1);
          found m = find_in_bounds(c, type, name1);
          // Tried only where the path ends here, since a constant has no members of its own to go
          // on with.
          if (m.decl == 0 && n == 2) m.decl = decided_constant_of_bounds(c, type, name1);
          if (m.decl == 0) {
            c.report(seg1, ec::member,
                     backquoted_then(describe_type(c, type), "` has no member `") + std::string(c.nms->text(name1)) + "`.");
            return {};
          }
          // A segment that is the path node itself is left alone, here and below: the node's own
          // ref is set by whoever asked for the path.
          if (seg != node) c.set_ref(seg, b);
          if (seg1 != node) c.set_ref(seg1, m.decl);
          if (n == 2) return {m.decl, type};
          // Deeper paths through what a bound asks are read as types.
          c.unsupported();
          return {};
        }
        if (decl == 0) {
          // A type without a declaration has no members named with `::`.
          c.unsupported();
          return {};
        }
        // The parameter stands for a known type, so that type is the owner in which the next
        // segment is looked up, type arguments included.
        owner = type;
        if (seg != node) c.set_ref(seg, b);
        continue;
      }
      // A single name is not taken as a module at first, so a declaration of that name wins. A
      // module is tried again only when no declaration is found.
      u32 m = more ? lookup_module(c, name) : 0;
      if (m != 0 && !type_over_module(c, m, node, name)) {
        module = m;
        continue;
      }
      found f = lookup_name(c, name, seg, false);
      if (f.decl != 0) {
        decl = f.decl;
        owner = f.owner;
        looked_up = true;
      } else {
        module = lookup_module(c, name);
        if (module == 0) {
          report_undeclared(c, seg, name);
          return {};
        }
        continue;
      }
    } else if (decl == 0) {
      depend_name(c, name);
      // Within a module a declaration goes before a child module of the same name. Once found it
      // leads the rest of the path, so `module` is cleared.
      if (u32 d = c.modules.decl_of(module, name)) {
        decl = d;
        owner = 0;
        module = 0;
        looked_up = true;
      } else if (u32 m = c.modules.child(module, name)) {
        module = m;
        continue;
      } else {
        c.report(seg, ec::undefined, backquoted_then(c.nms->text(name), "`.").insert(0, "The module declares no "));
        return {};
      }
    } else {
      if (!is_type_decl(c, decl)) {
        c.report(seg, ec::member, "Only a module or a type has members named with `::`.");
        return {};
      }
      found m = find_member_of(c, owner, name, true);
      if (m.decl == 0) {
        c.report(seg, ec::member,
                 backquoted_then(describe_type(c, owner), "` has no member `") + std::string(c.nms->text(name)) + "`.");
        return {};
      }
      u32 od = type_decl(c, unalias(c, owner));
      // Through the trait's own name only methods may be named, since a static function or a
      // constant has no implementing type to be taken from. The alias is removed first, so an
      // alias of a trait is judged the same way.
      if (od != 0 && c.decls.kind(od) == dk::trait_type && trait_asks(c, m.decl)) {
        if (c.decls.kind(m.decl) == dk::function && !c.decls.has(m.decl, df::method)) {
          c.report(seg, ec::invalid,
                   "A static method of a trait belongs to the types implementing it, so call it through a type "
                   "parameter the trait bounds, as `T::name()`.");
          return {};
        }
        if (c.decls.kind(m.decl) == dk::variable) {
          c.report(seg, ec::invalid,
                   "A constant of a trait belongs to the types implementing it, so read it through a type "
                   "parameter the trait bounds, as `T::name`.");
          return {};
        }
      }
      // The owner becomes the type in which the member was found, which can differ from the one
      // written, as when an alias was followed or a trait supplied a default.
      owner = m.owner;
      decl = m.decl;
      looked_up = true;
    }
    if (looked_up) {
      if (decl != c.consent && !visible(c, decl)) report_hidden(c, seg, decl);
      if (seg != node) c.set_ref(seg, decl);
      // Only a type with a segment after it is turned into the next owner. For the last segment
      // the owner stays the type that contains the declaration, which is what the callers need for
      // its type arguments.
      if (more && is_type_decl(c, decl)) {
        owner = owner_type(c, decl, owner, seg);
        if (owner == 0) return {};
      }
    }
  }
  // Every segment named a module, so the path never reached a declaration.
  if (decl == 0) {
    c.report(node, ec::not_value, "A module is not a value.");
    return {};
  }
  return {decl, owner};
}

}  // namespace analyzer
