// Call nodes: what stands before the parentheses sends the call to a
// declared function and its overloads, to a value that is called, to a
// builtin method's signature, or to a call the checker answers itself; and
// the notes for callees that cannot be called.
#include <string>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Finds the type of a call node by first deciding what the callee is. `call` branches on the
// callee's node kind, and the handlers for names, paths and members end in `call_decl` for a
// declaration, in `call_signature` for a bare function type, or in `call_value`, which types the
// callee as an expression and then picks between those two. Where a handler gives up on the callee
// it returns 0, but runs the arguments through `infer_args` first, so that mistakes inside them
// are still noted. `compile_error` turns its argument into the text of a note.
constexpr std::string_view no_message = "The program reports an error here.";

// The tests run in this order because `kind` is asked only about a nonzero number that carries
// none of the mark bits.
bool is_function(const checker& c, u32 d) { return d != 0 && (d & ref_marks) == 0 && c.decls.kind(d) == dk::function; }

// The run of type arguments written on a path's last segment, 0 when none.
u32 last_type_args(const checker& c, u32 path) {
  // The path must have at least one segment, since the unsigned count less one would wrap at 0.
  u32 last = c.segment_node(path, c.segment_count(path) - 1);
  return c.kind_of(last) == nk::segment ? c.left_of(last) : 0;
}

// For a property `len` the note advises `x.len`. Nothing is returned, so the caller still has to
// type the arguments.
void report_property_called(checker& c, u32 callee, u32 property, u32 owner) {
  std::string_view name = c.decl_text(property);
  std::string text = "`";
  text += name;
  text += "` is a property, read of a value as a field is, as `x.";
  text += name;
  text += "`, and not called through its type.";
  if (name == "empty") {
    found blank = find_member_of(c, owner, c.nms->intern("blank"), false);
    // The hint is added only when the same owner really has a function `blank`, so the note never
    // points to a missing one.
    if (blank.decl != 0 && c.decls.kind(blank.decl) == dk::function) text += " An empty one is made with `blank()`.";
  }
  c.report(callee, ec::operands, text);
}

// Whether the code being checked is a generic declaration's own, checked
// once for all its instances.
bool generic_code(const checker& c) {
  // Inside an instance the type arguments are known, so the code counts as concrete even if its
  // declaration is generic.
  if (c.at.instance != 0) return false;
  // Owners are walked as well, because a method without type parameters of its own is still
  // generic inside a generic type: it fails the test at step 0 and its owner passes it at step 1.
  // The walk ends after 8 levels.
  for (u32 d = c.at.decl, steps = 0; d != 0 && steps < 8; d = c.decls.owners[d], ++steps)
    if (c.decls.has(d, df::generic) || c.decls.list_length(c.decls.params[d]) != 0) return true;
  return false;
}

// The signature a type parameter that `core`'s `signature` bounds is called
// by: its parameters as a pack, and its result.
u32 signature_of_param(checker& c, u32 r) {
  // Every step can come up empty, and each then returns 0, which leaves `call_value` to go on with
  // the type parameter as it is.
  u32 sig = std_decl(c, word::signature);
  if (sig == 0) return 0;
  resolve_decl(c, sig);
  u32 trait = c.decls.types[sig];
  if (trait == 0 || !satisfies(c, r, trait)) return 0;
  u32 params = trait_member(c, sig, word::params);
  u32 result = trait_member(c, sig, c.nms->intern("result"));
  if (params == 0 || result == 0) return 0;
  u32 p = projected(c, r, params, trait);
  u32 res = projected(c, r, result, trait);
  if (p == 0 || res == 0) return 0;
  // The pack is the single, variadic parameter, so `call_signature` takes any arguments for as
  // long as the pack is open.
  return c.types.function(res, {&p, 1}, true);
}

// Types only the arguments whose kind is still 0; the others got their type when the kinds were
// worked out.
void own_types(checker& c, std::span<const u32> args, std::span<const u32> kinds) {
  for (size_t i = 0; i < args.size(); ++i)
    if (kinds[i] == 0) own_type(c, args[i]);
}

u32 call_name(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 hint) {
  u32 name = c.name_of(callee);
  // A bound name comes before any declaration of the same name, so a local holding a function is
  // called as a value.
  if (bound(c, name) != 0) return call_value(c, node, callee, args, hint);
  found f = lookup_name(c, name, 0, false);
  if (f.decl == 0) {
    report_undeclared(c, callee, name);
    infer_args(c, args);
    return 0;
  }
  if (!is_function(c, f.decl)) return call_value(c, node, callee, args, hint);
  // Looked up again where it is written, for the notes of a name that
  // imported modules both declare.
  lookup_name(c, name, callee, false);
  // Both the flag and the name are asked for, so a program's own function called `compile_error`
  // stays an ordinary call.
  if (c.decls.has(f.decl, df::intrinsic) && c.decl_text(f.decl) == "compile_error")
    return compile_error(c, node, callee, f.decl, args);
  if (is_reflection(c, f.decl)) return reflect_call(c, node, callee, f.decl, 0, args, hint);
  // A hidden function is noted but still called, so the code around the call gets a type to go on
  // with.
  if (!visible(c, f.decl)) report_hidden(c, callee, f.decl);
  return call_decl(c, node, callee, f.decl, 0, f.owner, 0, 0, args, hint);
}

u32 call_path(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 hint) {
  found t = path_target(c, callee);
  if (t.decl == 0) {
    infer_args(c, args);
    return 0;
  }
  switch (c.decls.kind(t.decl)) {
    case dk::function: {
      if (is_reflection(c, t.decl))
        return reflect_call(c, node, callee, t.decl, last_type_args(c, callee), args, hint);
      // There is no receiver on a path, so the owner the path reached stands in for the receiver's
      // type too.
      u32 d = overloads_for(c, t.decl, 0, t.owner, t.owner, args);
      return call_decl(c, node, callee, d, 0, t.owner, t.owner, last_type_args(c, callee), args, hint);
    }
    case dk::property:
      report_property_called(c, callee, t.decl, t.owner);
      infer_args(c, args);
      return 0;
    default: return call_value(c, node, callee, args, hint);
  }
}

u32 call_member(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 hint) {
  u32 object = c.left_of(callee);
  u32 name = c.name_of(callee);
  u32 t = object == 0 ? 0 : infer_expr(c, object);
  // An untyped object, such as a bare number, gets its settled type first, as members are looked
  // up on that.
  if (t != 0 && c.types.is_untyped(t)) t = settle_expr(c, object);
  if (t == 0) {
    infer_args(c, args);
    return 0;
  }
  u32 r = reached(c, t);
  found f = find_member_of(c, r, name, false);
  u32 type_args = c.right_of(callee);
  if (f.decl == 0) {
    // With no declared member, a builtin method may answer. Its signature lists the receiver
    // first, hence the skip of 1.
    if (u32 b = builtin_method(c, r, name)) return call_signature(c, node, b, args, 1);
    report_no_member(c, callee, r, name);
    infer_args(c, args);
    return 0;
  }
  // A member that is not a function goes on as a value: what it holds may be callable, and a
  // property gets its own note there.
  if (c.decls.kind(f.decl) != dk::function) return call_value(c, node, callee, args, hint);
  u32 u = unalias(c, r);
  // True for types that are neither type parameters nor named ones, enums excepted. For these a
  // builtin method can stand beside a declared member of the same name.
  bool builtin_kind = u != 0 && (c.types.kind_of(u) != ty::named || named_kind(c, u) == dk::enum_type) &&
                      c.types.kind_of(u) != ty::param;
  // The declared member wins if one of its overloads fits; otherwise the builtin takes the call.
  // Written type arguments rule the builtin out.
  if (builtin_kind && type_args == 0)
    if (u32 b = builtin_method(c, r, name); b != 0 && !fits_overload(c, f.decl, object, f.owner, r, args))
      return call_signature(c, node, b, args, 1);
  u32 d = overloads_for(c, f.decl, object, f.owner, r, args);
  // Visibility is asked of the declaration chosen by `overloads_for`, which may differ from the
  // member first found.
  if (!visible(c, d)) report_hidden(c, callee, d);
  return call_decl(c, node, callee, d, object, f.owner, r, type_args, args, hint);
}

}  // namespace

void infer_args(checker& c, std::span<const u32> args) {
  for (u32 arg : args) own_type(c, arg);
}

u32 call(checker& c, u32 node, u32 hint) {
  u32 callee = c.left_of(node);
  std::span<const u32> args = c.run_view(c.right_of(node));
  if (callee == 0) {
    infer_args(c, args);
    return 0;
  }
  switch (c.kind_of(callee)) {
    case nk::name: return call_name(c, node, callee, args, hint);
    case nk::path: return call_path(c, node, callee, args, hint);
    case nk::member: return call_member(c, node, callee, args, hint);
    case nk::member_of: return call_member_of(c, node, callee, args, hint);
    default: return call_value(c, node, callee, args, hint);
  }
}

u32 call_value(checker& c, u32 node, u32 callee, std::span<const u32> args, u32 expected) {
  u32 t = infer_expr(c, callee);
  if (t == 0) {
    infer_args(c, args);
    return 0;
  }
  u32 r = read_type(c, t);
  u32 ru = r == 0 ? 0 : unalias(c, r);
  // A `cfn` carries its function type as its first type argument, so the call is checked against
  // that. One without arguments is left as it is.
  if (ru != 0 && is_std(c, ru, word::cfn) && c.types.part_count(ru) != 0) {
    r = c.types.part_at(ru, 0);
    ru = unalias(c, r);
  }
  if (ru != 0 && c.types.kind_of(ru) == ty::param)
    if (u32 s = signature_of_param(c, ru)) ru = s;
  if (ru != 0 && c.types.kind_of(ru) == ty::function) return call_signature(c, node, ru, args, 0);
  u32 reach = reached(c, t);
  found invoke = find_member_of(c, reach, word::invoke, false);
  if (invoke.decl != 0 && c.decls.kind(invoke.decl) == dk::function) {
    if (!visible(c, invoke.decl)) report_hidden(c, callee, invoke.decl);
    c.set_flag(node, rf::invokes);
    // The callee expression becomes the receiver of `invoke`, so the call node itself is passed in
    // the callee's place.
    return call_decl(c, node, node, invoke.decl, callee, invoke.owner, reach, 0, args, expected);
  }
  // Calling a property's value by mistake gets a note of its own, ahead of the general one. The
  // object's type is read back, as typing the callee has already recorded it.
  if (c.kind_of(callee) == nk::member) {
    u32 object = c.left_of(callee);
    u32 ot = object == 0 ? 0 : c.type_at(object);
    found m = ot == 0 ? found{} : find_member_of(c, reached(c, ot), c.name_of(callee), false);
    if (m.decl != 0 && c.decls.kind(m.decl) == dk::property) {
      std::string text = "`";
      text += c.decl_text(m.decl);
      text += "` is a property, read as a field is, without `()`.";
      c.report(callee, ec::operands, text);
      infer_args(c, args);
      return 0;
    }
  }
  report_operand(c, callee, t, "Only a function is called, or a value of a type with an `invoke`, as `invokable` asks for.");
  infer_args(c, args);
  return 0;
}

u32 call_signature(checker& c, u32 node, u32 f, std::span<const u32> args, u32 skip) {
  u32 p = c.types.part_count(f);
  // Asking for a parameter here keeps `p - 1` below from wrapping.
  bool variadic = c.types.second_of(f) != 0 && p > 0;
  std::vector<u32> kinds = arg_kinds(c, args, false, false);
  bool open = variadic && c.types.is_open_pack(c.types.part_at(f, p - 1));
  for (size_t i = 0; i < args.size() && !open; ++i)
    if (is_spread_arg(c, args[i]) && kinds[i] != 0 && c.types.is_open_pack(reached(c, kinds[i]))) open = true;
  // With a pack of open length the number of values is unknown, so arity and fits are not checked
  // and only the result type is given.
  if (open) {
    own_types(c, args, kinds);
    return c.types.first_of(f);
  }
  u32 n = p >= skip ? p - skip : 0;
  u32 g = given_count(c, args, kinds);
  bool spread = reports_spread(c, f, skip, args, kinds);
  // The variadic parameter may receive nothing: with n = 2 one value is enough, as 1 + 1 is not
  // below 2. Writing `g + 1 < n` also avoids the wrap that `n - 1` would have at n = 0.
  if (spread || (variadic && g + 1 < n) || (!variadic && g != n)) {
    if (!spread) {
      std::string text = variadic ? "The function takes at least " + std::to_string(n - 1)
                                  : "The function takes " + std::to_string(n);
      text += " arguments, but is given " + std::to_string(g) + ".";
      c.report(node, ec::arguments, text);
    }
    own_types(c, args, kinds);
    // The result type is returned even after the note, so the enclosing expression can still be
    // checked.
    return c.types.first_of(f);
  }
  pass_args(c, f, args, kinds, skip, variadic);
  return c.types.first_of(f);
}

u32 compile_error(checker& c, u32 node, u32 callee, u32 decl, std::span<const u32> args) {
  c.set_ref(callee, decl);
  infer_args(c, args);
  // In quiet, undecided or generic code the call is typed but reports nothing, as it is not
  // settled that the call is reached there.
  if (c.outcome.quiet > 0 || c.undecided != 0 || generic_code(c)) return bt::void_type;
  std::string message;
  if (args.empty()) {
    message = no_message;
  } else if (u32 first = args[0]; c.kind_of(first) == nk::string) {
    message = literal_text(c.text_of(first));
  } else if (u32 k = known_of(c, first, 0, 0); k != 0 && k < c.consts.knowns.size() && c.consts.knowns[k].kind == kk::text) {
    message = known_text(c, k);
  } else if (u32 read = runtime_local_read(c, first)) {
    report_runtime_read(c, read);
    return bt::void_type;
  } else if (!c.evaluator) {
    // Without an evaluator the message is not worked out: unchecked.
    c.unsupported();
    unevaluated(c);
    return bt::void_type;
  } else {
    evaluation_answer answer;
    // The evaluator gets the whole call node. If it fails with a note of its own, nothing is
    // added; if it fails without one, the stock message is used.
    if (ask_evaluator(c, evaluation_kind::text, node, answer)) {
      message = std::move(answer.text);
    } else if (answer.noted) {
      return bt::void_type;
    }
  }
  if (message.empty()) message = no_message;
  c.report(node, ec::invalid, message);
  return bt::void_type;
}

std::string literal_text(std::string_view t) {
  // Six characters are the least that hold both quote runs without overlap, so `"""""` is not
  // taken for a text block.
  if (t.size() >= 6 && t.substr(0, 3) == "\"\"\"" && t.substr(t.size() - 3) == "\"\"\"") {
    std::string_view body = t.substr(3, t.size() - 6);
    if (body.starts_with("\r\n"))
      body.remove_prefix(2);
    else if (body.starts_with("\n"))
      body.remove_prefix(1);
    // The blanks at the very end of the body are the closing quotes' indentation. With 4 of them,
    // lines indented by 4 and 6 come out indented by 0 and 2.
    size_t indent = 0;
    while (indent < body.size()) {
      char ch = body[body.size() - 1 - indent];
      if (ch != ' ' && ch != '\t') break;
      ++indent;
    }
    std::string out;
    size_t i = 0;
    while (i < body.size()) {
      size_t skipped = 0;
      // A line indented by less than the closing quotes loses just the blanks it has, never any
      // text.
      while (skipped < indent && i < body.size() && (body[i] == ' ' || body[i] == '\t')) {
        ++i;
        ++skipped;
      }
      size_t end = body.find('\n', i);
      if (end == std::string_view::npos) end = body.size();
      else ++end;
      out.append(body.substr(i, end - i));
      i = end;
    }
    // The line break before the closing quotes belongs to the layout, so one `\n` or `\r\n` is
    // dropped.
    if (!out.empty() && out.back() == '\n') {
      out.pop_back();
      if (!out.empty() && out.back() == '\r') out.pop_back();
    }
    return out;
  }
  if (t.size() < 2) return {};
  return std::string(t.substr(1, t.size() - 2));
}

}  // namespace analyzer
