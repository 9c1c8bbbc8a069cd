// The choice among a function's overloads: arguments typed once up front,
// each overload tried and rated by its worst and total fit, the best one
// applied, and the one note that says why none fits.
#include <string>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/inference.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"

namespace analyzer {

namespace {

// Chooses the overload a call goes to by typing the arguments once, rating each eligible overload
// against those types, and applying the best. `kinds` runs index for index beside `args`, and a 0
// in it marks an argument without a type of its own yet, such as a range, array or lambda, which
// its parameter is to decide. `call_decl` drives the work: `arg_kinds`, the shortcut of
// `plain_fit`, then `try_candidate` and `keep_better` for each overload, and finally
// `apply_candidate` or `report_no_fit`. `fits_overload` does the same trying but applies nothing.
bool deferred(const checker& c, u32 arg) {
  nk k = c.kind_of(arg);
  return k == nk::range || k == nk::array || k == nk::lambda;
}

bool is_function(const checker& c, u32 d) { return d != 0 && (d & ref_marks) == 0 && c.decls.kind(d) == dk::function; }

// The flag alone is not enough: a declaration without type parameters of its own does not count.
bool own_generic(const checker& c, u32 d) { return c.decls.has(d, df::generic) && own_param_count(c, d) > 0; }

// A plain name of a generic function, or of an overloaded one, whose type
// its parameter decides.
bool names_wait(checker& c, u32 arg) {
  u32 name = c.name_of(arg);
  // A bound name hides the function, and its type is already known, so it need not wait.
  if (bound(c, name) != 0) return false;
  u32 d = lookup_name(c, name, 0, false).decl;
  if (!is_function(c, d)) return false;
  if (c.decls.overloads[d] != 0) return true;
  // The name table may be shorter than the name's number, so its size is tested before it is
  // indexed.
  return name < c.generic_names.size() && c.generic_names[name] && own_generic(c, d);
}

// The property's `get`, else its `get mut`.
u32 reader_of(const checker& c, u32 property) {
  // Two passes keep the preference independent of declaration order: a `get mut` written first
  // must not win over a plain `get`. A property with only a setter gives 0.
  for (u32 a : c.decls.list_view(c.decls.children[property]))
    if (c.decls.has(a, df::accessor) && !c.decls.has(a, df::setter) && !c.decls.has(a, df::mut_this)) return a;
  for (u32 a : c.decls.list_view(c.decls.children[property]))
    if (c.decls.has(a, df::accessor) && !c.decls.has(a, df::setter)) return a;
  return 0;
}

bool gives_args(const checker& c, u32 owner) {
  return owner != 0 && c.types.kind_of(owner) == ty::named && c.types.part_count(owner) != 0;
}

bool path_waits(checker& c, u32 arg) {
  u32 last = c.segment_node(arg, c.segment_count(arg) - 1);
  // Type arguments written on the last segment already decide the function, so nothing is left to
  // wait for.
  if (c.kind_of(last) == nk::segment && c.run_length(c.left_of(last)) != 0) return false;
  found t = path_target(c, arg);
  u32 d = t.decl;
  if (d == 0) return false;
  // A property reached through a type without type arguments is judged by its reader function.
  if (c.decls.kind(d) == dk::property && !gives_args(c, t.owner)) d = reader_of(c, d);
  if (!is_function(c, d)) return false;
  if (c.decls.overloads[d] != 0) return true;
  // The declaration is resolved before its generic flag is read.
  resolve_decl(c, d);
  if (!c.decls.has(d, df::generic)) return false;
  // A function without type parameters of its own still waits when its owner was named without
  // arguments, as the owner's parameters are then open.
  return own_param_count(c, d) > 0 || !gives_args(c, t.owner);
}

// The overload's function type seen through what it is reached through.
u32 declared_kind(checker& c, u32 d, u32 owner, u32 receiver_type) {
  // A method that a trait asks for is seen through the receiver's own type; others are seen
  // through their owner, with the receiver's type as the fallback.
  u32 through = trait_asks(c, d) ? receiver_type : owner != 0 ? owner : receiver_type;
  if (through == 0 || c.decls.owners[d] == 0) return c.decls.types[d];
  return method_type(c, d, through);
}

// Leaves the closing backquote to the caller, whose text must begin with it.
std::string quoted_name(const checker& c, u32 d) {
  std::string text = "`";
  text += c.decl_text(d);
  return text;
}

void infer_waiting(checker& c, std::span<const u32> args, std::span<const u32> kinds) {
  for (size_t i = 0; i < args.size(); ++i)
    if (kinds[i] == 0) own_type(c, args[i]);
}

// Gives 1 when the function type's first parameter is the receiver, which is not among the
// arguments.
u32 skip_of(const checker& c, u32 receiver, u32 d) { return receiver != 0 && c.decls.has(d, df::method) ? 1 : 0; }

// Whether the number of values given is one the overload takes.
bool arity_fits(const checker& c, u32 d, u32 kind, u32 skip, u32 given) {
  // The receiver and the variadic parameter are taken off the required count. With 2 required, a
  // receiver and 3 parameters in all, `least` is 1 and the upper test is given + 1 <= 3, so 1 or 2
  // values fit. The guard keeps the unsigned subtraction from wrapping.
  u32 var = c.decls.has(d, df::variadic) ? 1 : 0;
  u32 r = required_params(c, d);
  u32 least = skip + var <= r ? r - skip - var : 0;
  if (given < least) return false;
  u32 n = c.types.part_count(kind);
  return c.types.second_of(kind) != 0 || given + skip <= n;
}

void report_arity(checker& c, u32 callee, u32 head, u32 kind, u32 skip, size_t given) {
  u32 n = c.types.part_count(kind);
  std::string text = quoted_name(c, head);
  text += "` takes " + std::to_string(n >= skip ? n - skip : 0) + " arguments, but is given " +
          std::to_string(given) + ".";
  c.report(callee, ec::arguments, text);
}

void report_mut_this(checker& c, u32 receiver) {
  c.report(receiver, ec::assignable,
           "The method takes `&mut this`, so it is called on what can be written: a `var`, or what a `&mut` "
           "reaches.");
}

u32 report_no_fit(checker& c, u32 node, u32 callee, u32 head, u32 receiver, u32 count, const candidate& last,
                  std::span<const u32> args, std::span<const u32> kinds) {
  // The waiting arguments are typed first, because a mistake inside one explains the failure
  // better: `args_failed` then sees it and no second note is made.
  infer_waiting(c, args, kinds);
  if (c.decls.has(head, df::failed) || args_failed(c, args)) return 0;
  // Also taken at a count of 0, when every overload was passed over before being tried.
  if (count != 1) {
    c.report(callee, ec::arguments, "No overload of " + quoted_name(c, head) + "` takes these arguments.");
    return 0;
  }
  // Inference stopped at this parameter, so the note names it and shows where to write the type
  // arguments.
  if (last.infers != 0) {
    std::string text = c.decls.has(last.infers, df::valued) ? "Nothing gives the value of `" : "Nothing gives the type of `";
    text += c.decl_text(last.infers);
    text += "`, so give the type arguments, as `";
    text += c.decl_text(head);
    text += "::<...>`.";
    c.report(callee, ec::generic, text);
    return 0;
  }
  // The number of arguments was right, so the one overload is applied anyway: checking each
  // argument against its parameter puts the note on the one that does not fit.
  if (last.arity) {
    if (receiver != 0 && c.decls.has(last.decl, df::mut_this) && !receiver_writable(c, receiver)) {
      report_mut_this(c, receiver);
      return 0;
    }
    return apply_candidate(c, node, callee, last, receiver, args, kinds);
  }
  u32 skip = skip_of(c, receiver, last.decl);
  // A misplaced spread makes its own note, and a wrong count would only repeat it.
  if (reports_spread(c, last.kind, skip, args, kinds)) return 0;
  report_arity(c, callee, head, last.kind, skip, args.size());
  return 0;
}

// The function type of a plain function whose one declaration takes the
// arguments as they are, each of its scalar parameter's type or an untyped
// scalar that settles to it, as trying it would find fitting exactly; else 0.
// What it asks leaves nothing behind that trying it would not.
u32 plain_fit(checker& c, u32 d, u32 owner, u32 receiver_type, std::span<const u32> args,
              std::span<const u32> kinds) {
  // Resolving comes first, since the flags and the type are read right after it.
  resolve_decl(c, d);
  if (c.decls.has(d, df::failed) || c.decls.has(d, df::generic) || c.decls.has(d, df::variadic)) return 0;
  // A member reached through a type may need its signature seen through that type, which only the
  // full trying does.
  if ((owner != 0 || receiver_type != 0) && c.decls.owners[d] != 0) return 0;
  const u32 f = c.decls.types[d];
  if (f == 0 || c.types.kind_of(f) != ty::function || c.types.second_of(f) != 0 ||
      c.types.part_count(f) != args.size())
    return 0;
  const u32 given = static_cast<u32>(args.size());
  if (!arity_fits(c, d, f, 0, given)) return 0;
  for (u32 i = 0; i < given; ++i) {
    const u32 kind = kinds[i], p = c.types.part_at(f, i);
    if (kind == 0 || is_spread_arg(c, args[i]) || c.types.is_untyped(p) ||
        !(c.types.is_numeric(p) || c.types.is_boolean(p)))
      return 0;
    // An untyped number passes only if the type it settles to is exactly the parameter's. One that
    // would have to become another type returns 0 and takes the full road.
    if (kind != p && !(c.types.is_untyped(kind) && (c.types.is_numeric(kind) || c.types.is_boolean(kind)) &&
                       settle(c, kind) == p))
      return 0;
  }
  return f;
}

}  // namespace

u32 call_decl(checker& c, u32 node, u32 callee, u32 head, u32 receiver, u32 owner, u32 receiver_type, u32 type_args,
              std::span<const u32> args, u32 expected) {
  std::vector<u32> written;
  if (type_args != 0) written = written_args(c, head, trait_asks(c, head) ? 0 : owner, type_args);
  // With a single generic declaration there is no choice to make, so nested calls among the
  // arguments may wait for their parameter's type.
  bool sole = c.decls.overloads[head] == 0 && c.decls.has(head, df::generic);
  std::vector<u32> kinds = arg_kinds(c, args, true, sole);
  // Most calls name a plain function of one declaration and pass it
  // scalars: that declaration is applied without the trying and rating.
  if (receiver == 0 && type_args == 0 && c.decls.overloads[head] == 0 && member_seen(c, head))
    if (const u32 f = plain_fit(c, head, owner, receiver_type, args, kinds)) {
      // Filled in by hand as trying would leave it: an exact fit with a total of 0 and no type
      // arguments bound.
      candidate k;
      k.decl = head;
      k.kind = f;
      k.worst = fit::exact;
      return apply_candidate(c, node, callee, k, 0, args, kinds);
    }
  bool writable = false, open = false;
  if (receiver != 0) {
    writable = receiver_writable(c, receiver);
    u32 r = receiver_type == 0 ? 0 : unalias(c, reached(c, receiver_type));
    // On a receiver whose type is a type parameter or a trait, optional methods are left out of
    // the choice below.
    open = r != 0 && (c.types.kind_of(r) == ty::param || named_kind(c, r) == dk::trait_type);
  }
  candidate kept, last;
  bool ambiguous = false;
  u32 count = 0;
  overload_walk w = c.decls.walk_overloads(head);
  for (u32 d = w.next(); d != 0; d = w.next()) {
    if (receiver != 0 && !c.decls.has(d, df::method)) continue;
    if (open && c.decls.has(d, df::optional)) continue;
    if (!member_seen(c, d)) continue;
    candidate tried = try_candidate(c, d, receiver, owner, receiver_type, written, args, kinds, expected, sole);
    // An open pack gives no number of values to choose by, so the call yields 0 without a note,
    // after its arguments are typed.
    if (tried.later) {
      infer_waiting(c, args, kinds);
      return 0;
    }
    // Only overloads really tried are counted. `last` describes the sole candidate when the count
    // ends at 1, which the notes rely on.
    ++count;
    last = tried;
    if (tried.worst == fit::none || tried.worst == fit::overflow) continue;
    keep_better(c, tried, kept, ambiguous, receiver != 0, writable);
  }
  // An ambiguous call is noted but still applied with the first of the equals, so it keeps a type.
  // The note is held back when an argument has already failed.
  if (kept.decl != 0) {
    if (ambiguous && !args_failed(c, args))
      c.report(callee, ec::ambiguous,
               "The call fits more than one overload of " + quoted_name(c, head) +
                   "` as well, so convert an argument to the type of the one meant.");
    return apply_candidate(c, node, callee, kept, receiver, args, kinds);
  }
  // This call is an argument being typed ahead of its parameter. It stays silent here, and
  // `waiting` clears its mark so that it can be checked again with the expected type.
  if (count == 1 && node == c.calling.waits_for && last.infers != 0) return 0;
  return report_no_fit(c, node, callee, head, receiver, count, last, args, kinds);
}

candidate try_candidate(checker& c, u32 d, u32 receiver, u32 owner, u32 receiver_type, std::span<const u32> written,
                        std::span<const u32> args, std::span<const u32> kinds, u32 expected, bool sole) {
  resolve_decl(c, d);
  candidate k;
  // `worst` starts as `none`, so each early return below means that the overload does not fit,
  // unless `later` is set.
  k.decl = d;
  if (c.decls.has(d, df::failed)) return k;
  u32 f = declared_kind(c, d, owner, receiver_type);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_spread_arg(c, args[i]) || kinds[i] == 0) continue;
    // Tested before arity and fits, as neither can be judged while the pack's length is open.
    if (c.types.is_open_pack(reached(c, kinds[i]))) {
      k.later = true;
      k.worst = fit::exact;
      return k;
    }
  }
  if (f == 0 || c.types.kind_of(f) != ty::function) return k;
  if (c.decls.has(d, df::generic) && !(trait_asks(c, d) && !typed_default(c, d))) {
    if (!infer_candidate(c, k, f, receiver, owner, receiver_type, written, args, kinds, expected, sole)) return k;
    // A length the arguments make impossible is noted when the call is
    // applied, where the instance is asked for.
    if (k.kind == 0) return k;
    // From here on the inferred function type replaces the declared one, so arguments are rated
    // against the concrete parameters.
    f = k.kind;
  }
  k.kind = f;
  u32 skip = skip_of(c, receiver, d);
  if (!arity_fits(c, d, f, skip, given_count(c, args, kinds))) {
    k.arity = false;
    return k;
  }
  // Returns with `arity` still true, by which `report_no_fit` knows to look at the receiver
  // instead of the count.
  if (receiver != 0 && c.decls.has(d, df::mut_this) && !receiver_writable(c, receiver)) return k;
  u32 n = c.types.part_count(f);
  bool variadic = c.types.second_of(f) != 0;
  u32 position = skip;
  fit worst = fit::exact;
  u32 total = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    u32 arg = args[i], kind = kinds[i];
    // Each element of the pack takes a parameter of its own: a pack of 2 starting at position 1
    // fills 1 and 2, and the next argument goes to 3.
    if (spreads_pack(c, arg, kind)) {
      u32 m = c.types.part_count(kind);
      for (u32 e = 0; e < m; ++e, ++position) {
        u32 p = param_at(c, f, position);
        u32 et = c.types.part_at(kind, e);
        fit x = !spread_fits(c, kind, e, position, f) ? fit::none : et == p ? fit::exact : fits(c, et, p, {}, false, 0);
        if (x > worst) worst = x;
        total += static_cast<u32>(x);
      }
      continue;
    }
    u32 p = param_at(c, f, position);
    fit x = arg_fit(c, arg, kind, p, variadic && n != 0 && position >= n - 1);
    u32 pu = p == 0 ? 0 : unalias(c, p);
    // Counts parameters that are mutable references; `keep_better` uses the number to break ties.
    if (pu != 0 && c.types.kind_of(pu) == ty::reference && c.types.second_of(pu) != 0) ++k.writes;
    // A larger fit value is a worse fit, so the maximum is the worst argument and the sum the
    // overall cost.
    if (x > worst) worst = x;
    total += static_cast<u32>(x);
    ++position;
  }
  k.worst = worst;
  k.total = total;
  return k;
}

int better(const checker& c, const candidate& tried, const candidate& kept) {
  // The worst argument decides before the sum: a worst of 1 with a total of 3 beats a worst of 2
  // with a total of 2. After that, plain beats generic and a fixed parameter list beats a variadic
  // one.
  if (tried.worst != kept.worst) return tried.worst < kept.worst ? 1 : -1;
  if (tried.total != kept.total) return tried.total < kept.total ? 1 : -1;
  if (tried.generic != kept.generic) return tried.generic ? -1 : 1;
  bool tv = tried.decl != 0 && c.decls.has(tried.decl, df::variadic);
  bool kv = kept.decl != 0 && c.decls.has(kept.decl, df::variadic);
  if (tv != kv) return tv ? -1 : 1;
  return 0;
}

void keep_better(const checker& c, const candidate& tried, candidate& kept, bool& ambiguous, bool has_receiver,
                 bool writable) {
  if (kept.decl == 0) {
    kept = tried;
    ambiguous = false;
    return;
  }
  int b = better(c, tried, kept);
  if (b == 0 && has_receiver) {
    bool tm = c.decls.has(tried.decl, df::mut_this), km = c.decls.has(kept.decl, df::mut_this);
    // Between two otherwise equal methods, a writable receiver goes to the `mut this` one and any
    // other receiver to the plain one.
    if (tm != km) b = tm == writable ? 1 : -1;
  }
  // The last tie-break favours the overload that takes more arguments by `&mut`.
  if (b == 0 && tried.writes != kept.writes) b = tried.writes > kept.writes ? 1 : -1;
  if (b > 0) {
    kept = tried;
    // A strictly better candidate clears an earlier tie, which was between overloads that have now
    // both lost. A worse one leaves the mark alone.
    ambiguous = false;
  } else if (b == 0) {
    ambiguous = true;
  }
}

bool fits_overload(checker& c, u32 decl, u32 receiver, u32 owner, u32 receiver_type, std::span<const u32> args) {
  std::vector<u32> kinds = arg_kinds(c, args, true, false);
  overload_walk w = c.decls.walk_overloads(decl);
  for (u32 d = w.next(); d != 0; d = w.next()) {
    if (receiver != 0 && !c.decls.has(d, df::method)) continue;
    if (!member_seen(c, d)) continue;
    candidate k = try_candidate(c, d, receiver, owner, receiver_type, {}, args, kinds, 0, false);
    // An overload that must wait counts as fitting, because it cannot be ruled out yet.
    if (k.later || (k.worst != fit::none && k.worst != fit::overflow)) return true;
  }
  return false;
}

u32 overloads_for(checker& c, u32 decl, u32 receiver, u32 owner, u32 receiver_type, std::span<const u32> args) {
  u32 behind = core_behind(c, decl);
  // With no core declaration behind the member, nothing is tried at all.
  if (behind != 0 && !fits_overload(c, decl, receiver, owner, receiver_type, args)) return behind;
  return decl;
}

std::vector<u32> arg_kinds(checker& c, std::span<const u32> args, bool names_wait_, bool sole) {
  std::vector<u32> kinds(args.size(), 0);
  for (size_t i = 0; i < args.size(); ++i) {
    u32 arg = args[i];
    // A missing argument and one of these forms both keep the kind 0.
    if (arg == 0 || deferred(c, arg)) continue;
    nk k = c.kind_of(arg);
    if (names_wait_ && k == nk::name && names_wait(c, arg)) continue;
    if (names_wait_ && k == nk::path && path_waits(c, arg)) continue;
    if (is_spread_arg(c, arg)) {
      // For a spread the kind is its operand's type, the pack itself, which `spreads_pack` and
      // `given_count` take apart later.
      kinds[i] = own_type(c, arg);
      continue;
    }
    kinds[i] = sole && k == nk::call ? waiting(c, arg) : infer_expr(c, arg);
  }
  return kinds;
}

bool args_failed(const checker& c, std::span<const u32> args) {
  for (u32 arg : args) {
    u32 n = is_spread_arg(c, arg) ? c.left_of(arg) : arg;
    // Only nodes already checked count as failed. A waiting argument has no type either, but that
    // is no failure.
    if (n != 0 && c.has_flag(n, rf::checked) && c.type_at(n) == 0) return true;
  }
  return false;
}

u32 given_count(const checker& c, std::span<const u32> args, std::span<const u32> kinds) {
  u32 n = 0;
  // A pack of known length counts by its elements: a value, a pack of 2 and another value give 4.
  for (size_t i = 0; i < args.size(); ++i) n += spreads_pack(c, args[i], kinds[i]) ? c.types.part_count(kinds[i]) : 1;
  return n;
}

u32 waiting(checker& c, u32 node) {
  if (node == 0) return 0;
  if (c.has_flag(node, rf::checked)) return c.type_at(node);
  switch (c.kind_of(node)) {
    case nk::call: {
      // The mark is saved and put back, as this call may itself lie inside another one that is
      // waiting.
      u32 saved = c.calling.waits_for;
      u64 errors = c.outcome.errors;
      c.calling.waits_for = node;
      u32 t = expr(c, node, 0);
      c.calling.waits_for = saved;
      // Only a choice that waited silently is checked again under its
      // parameter's type; one that made its note keeps it.
      if (t == 0 && c.outcome.errors == errors) c.clear_flag(node, rf::checked);
      return t;
    }
    case nk::array:
      // An array waits as soon as one element does, because its own type depends on theirs.
      for (u32 e : c.run_view(c.left_of(node)))
        if (waiting(c, e) == 0) return 0;
      return infer_expr(c, node);
    default: return infer_expr(c, node);
  }
}

std::vector<u32> written_args(checker& c, u32 decl, u32 owner, u32 type_args) {
  std::vector<u32> scope, out;
  u32 o = owner == 0 ? 0 : unalias(c, owner);
  // The owner's type arguments come first in the scope, so with 2 of them the first written
  // argument gets position 2 and the next one 3.
  if (o != 0 && c.types.kind_of(o) == ty::named) scope = c.types.parts_of(o);
  for (u32 a : c.run_view(type_args)) {
    u32 t = a == 0 ? 0 : type_arg_of(c, a, decl, static_cast<u32>(scope.size()), scope);
    // Added even when it is 0, so that the positions of later arguments stay right, and each can
    // refer to those before it.
    scope.push_back(t);
    out.push_back(t);
  }
  return out;
}

}  // namespace analyzer
