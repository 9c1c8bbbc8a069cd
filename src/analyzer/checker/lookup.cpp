// Name lookup (lookup.h): the binding stack, then scope types, modules,
// imports, builtins and `core`, with the notes for names that fail.
#include "analyzer/checker/lookup.h"

#include <vector>

namespace analyzer {

namespace {

// Bounds each walk up the parent modules; in `visible_slowly` a walk that runs out of steps
// answers false.
constexpr u32 module_chain = 64;
constexpr u32 scope_chain = 16;

// The path of a module, outermost first, joined by "::".
void module_path_into(const checker& c, u32 module, std::string& out, bool trailing) {
  std::vector<u32> chain;
  // Module 0 ends the walk and is never pushed, so its path is empty text. For c inside b inside
  // a, the chain is c, b, a and prints as `a::b::c`.
  for (u32 m = module; m != 0 && chain.size() < module_chain; m = c.modules.parents[m]) chain.push_back(m);
  for (size_t i = chain.size(); i-- > 0;) {
    out += c.nms->text(c.modules.names[chain[i]]);
    if (trailing || i > 0) out += "::";
  }
}

// The scope type around the scope type `s`: the type enclosing its
// declaration, carrying the arguments `s` has for it.
u32 outer_scope(checker& c, u32 s, u32 decl) {
  u32 o = c.decls.owners[decl];
  if (o == 0) return 0;
  u8 k = c.decls.kind(o);
  if (k == dk::builtin) return c.decls.types[o];
  if (k != dk::struct_type && k != dk::union_type && k != dk::enum_type) return 0;
  u32 n = c.decls.list_length(c.decls.params[o]);
  // A part stays 0 when `s` is not a named type or its part count differs from the owner's
  // parameter count.
  std::vector<u32> parts(n, 0);
  if (c.types.kind_of(s) == ty::named && c.types.part_count(s) == n)
    for (u32 i = 0; i < n; ++i) parts[i] = c.types.part_at(s, i);
  return c.types.named(o, parts);
}

}  // namespace

void bind(checker& c, u32 name, u32 value) {
  // Nothing is pushed for these names, so a caller must unwind to a `scope_mark`, not by counting
  // its calls.
  if (name == 0 || name == fixed::underscore) return;
  if (c.binds.innermost.length() <= name) c.binds.innermost.resize(u64(name) + 1);
  c.binds.bind_names.append(name);
  c.binds.bind_values.append(value);
  // Read before `innermost` is overwritten. If `x` is bound at index 1 and again at 5,
  // `bind_prev[5]` is 1 and `innermost[x]` becomes 5.
  c.binds.bind_prev.append(c.binds.innermost[name]);
  c.binds.innermost.put(name, static_cast<u32>(c.binds.bind_names.length() - 1));
}

void unbind_to_slowly(checker& c, u32 mark) {
  // `bound` takes index 0 to mean no binding, so slot 0 must stay occupied or the next name bound
  // there would not be found.
  if (mark == 0) mark = 1;  // the sentinel stays
  u64 n = c.binds.bind_names.length();
  if (n <= mark) return;
  // Newest first, so a name bound twice above the mark ends at its oldest link: with bindings at 5
  // and 7 over one at 1, it goes back to 5, then to 1. The other order would leave it at the
  // removed 5.
  for (u64 i = n; i-- > mark;) c.binds.innermost.put(c.binds.bind_names[i], c.binds.bind_prev[i]);
  c.binds.bind_names.resize(mark);
  c.binds.bind_values.resize(mark);
  c.binds.bind_prev.resize(mark);
}

bool visible_slowly(const checker& c, u32 decl) {
  // Owners are followed at most a few steps: an enum member is as visible as
  // its enum, a trait's member as its trait.
  for (u32 steps = 0; steps < 4; ++steps) {
    if (c.decls.has(decl, df::exported) || c.decls.kind(decl) == dk::builtin) return true;
    // One exported declaration among a property's children is enough to make the property visible.
    if (c.decls.kind(decl) == dk::property) {
      u32 list = c.decls.children[decl];
      for (u32 a : c.decls.list_view(list))
        if (c.decls.has(a, df::exported)) return true;
    }
    u32 o = c.decls.owners[decl];
    if (o != 0 && c.decls.kind(decl) == dk::enum_member) {
      decl = o;
      continue;
    }
    if (o != 0 && c.decls.kind(o) == dk::trait_type && !receiver_declared(c, decl)) {
      decl = o;
      continue;
    }
    break;
  }
  // `decl` may by now be the enum or trait that owns the one asked about.
  u32 own = c.decls.modules[decl];
  u32 m = c.at.home;
  for (u32 steps = 0; steps < module_chain; ++steps) {
    // Tested before the root check, so what module 0 declares is seen from the modules within it.
    // A private declaration of `a` is seen from `a::b`, but one of `a::b` is not seen from `a`.
    if (m == own) return true;
    if (m == 0) return false;
    m = c.modules.parents[m];
  }
  return false;
}

std::string path_text(const checker& c, u32 decl) {
  std::vector<u32> owners;
  u32 d = decl;
  // Owners are gathered innermost first, bounded like the scope walk.
  while (owners.size() < scope_chain && c.decls.owners[d] != 0 && c.decls.kind(d) != dk::type_param) {
    d = c.decls.owners[d];
    owners.push_back(d);
  }
  std::string out;
  // `d` is now the outermost owner gathered, or `decl` itself when there is none, so its module
  // starts the path.
  module_path_into(c, c.decls.modules[d], out, true);
  for (size_t i = owners.size(); i-- > 0;) {
    out += c.decl_text(owners[i]);
    out += "::";
  }
  out += c.decl_text(decl);
  return out;
}

found in_scope(checker& c, u32 name, bool types_only) {
  u32 s = c.at.scope;
  if (s == 0) return {};
  bool entered = c.decls.entered(name);
  for (u32 steps = 0; steps < scope_chain && s != 0; ++steps) {
    u32 t = type_decl(c, s);
    if (t == 0) return {};
    u32 hit = entered ? c.decls.member_in(t, name, true) : 0;
    if (hit != 0) {
      // A type that is not visible sends the walk outward without trying this scope's variables
      // and enum members.
      if (visible(c, hit)) return {hit, s};
    } else if (!types_only && entered) {
      u32 m = c.decls.member_in(t, name, false);
      if (m != 0 && visible(c, m) &&
          (c.decls.kind(m) == dk::variable || c.decls.kind(m) == dk::enum_member))
        return {m, s};
    }
    s = outer_scope(c, s, t);
  }
  return {};
}

found lookup_name(checker& c, u32 name, u32 node, bool types_only) {
  depend_name(c, name);
  // A name no declaration was entered under (a builtin type's, mostly) is
  // in no module: only the builtins can answer it. The walk of the scope
  // types still names the outer ones, as it would for any name.
  bool entered = c.decls.entered(name);
  if (!entered) {
    if (c.at.scope != 0) in_scope(c, name, types_only);
    return {c.builtin_named_as(name), 0};
  }
  found e = in_scope(c, name, types_only);
  u32 m = c.at.home;
  for (u32 steps = 0; steps < module_chain; ++steps) {
    if (u32 t = c.modules.decl_of(m, name)) {
      if (e.decl != 0 && e.decl != t && node != 0) {
        std::string text = "`";
        text += c.nms->text(name);
        text += "` names both `";
        text += path_text(c, e.decl);
        // A declaration of module 0 without an owner has a path that is just its name, so writing
        // the path could not tell the two apart; the other note suggests a rename.
        if (c.decls.modules[t] != 0 || c.decls.owners[t] != 0) {
          text += "` and `";
          text += path_text(c, t);
          text += "`, so write the path of the one meant.";
        } else {
          text += "` and the program's own `";
          text += c.nms->text(name);
          text += "`, so write `";
          text += path_text(c, e.decl);
          text += "` for the first, or rename one of them.";
        }
        c.report(node, ec::ambiguous, text);
      }
      // The scope type's member wins even after the note, so the caller still gets one answer.
      return e.decl != 0 ? e : found{t, 0};
    }
    // Stops short of stepping to module 0, which is therefore searched here only when it is the
    // home module.
    if (m == 0 || c.modules.parents[m] == 0) break;
    m = c.modules.parents[m];
  }
  if (e.decl != 0) return e;
  // `hidden` keeps a match the current module may not see, returned only if nothing visible is
  // found; `held` is the first visible one.
  u32 hidden = 0, held = 0;
  u32 imports = c.units[c.at.file].imports;
  if (imports != 0)
    for (u32 mod : c.decls.list_view(imports)) {
      u32 d = c.modules.decl_of(mod, name);
      if (d == 0) continue;
      if (!visible(c, d)) {
        hidden = d;
        continue;
      }
      // The same declaration reached through two imports is not ambiguous; only a different one
      // is, and then the first still answers.
      if (held == 0) {
        held = d;
      } else if (d != held) {
        if (node != 0)
          c.report(node, ec::ambiguous,
                   "More than one imported module declares `" + std::string(c.nms->text(name)) +
                       "`, so write the module it is of, as `io::println`.");
        return {held, 0};
      }
    }
  if (held != 0) return {held, 0};
  // Builtins come after scope types, modules and imports, so a declaration found there takes the
  // name from a builtin.
  if (u32 b = c.builtin_named_as(name)) return {b, 0};
  u32 core = c.modules.child(0, word::core);
  if (core != 0 && core != c.at.home) {
    if (u32 d = c.modules.decl_of(core, name)) {
      if (visible(c, d)) return {d, 0};
      if (hidden == 0) hidden = d;
    }
  }
  // The result may be a declaration that is not visible, so the caller has to test `visible`
  // before using it.
  return {hidden, 0};
}

u32 lookup(checker& c, u32 name, u32 node) {
  // A binding's value is returned as it is and may carry `binds_type`, so the result is not always
  // a declaration id.
  if (u32 b = bound(c, name)) return b;
  return lookup_name(c, name, node, false).decl;
}

u32 lookup_module(const checker& c, u32 name) {
  u32 m = c.at.home;
  for (u32 steps = 0; steps < module_chain; ++steps) {
    // The nearest module wins: from `a::b`, the name `io` is tried as `a::b::io`, then `a::io`,
    // then `io`. Unlike the walk in `lookup_name`, this one includes module 0.
    if (u32 child = c.modules.child(m, name)) return child;
    if (m == 0) break;
    m = c.modules.parents[m];
  }
  u32 imports = c.units[c.at.file].imports;
  if (imports != 0)
    for (u32 mod : c.decls.list_view(imports))
      if (c.modules.names[mod] == name) return mod;
  return 0;
}

void report_undeclared(checker& c, u32 node, u32 name) {
  std::string text = "`";
  text += c.nms->text(name);
  text += "` is not declared where it is used.";
  u32 m = c.modules.parents[c.at.home];
  for (u32 steps = 0; steps < module_chain && m != 0; ++steps, m = c.modules.parents[m]) {
    // Only the nearest enclosing module without this flag is mentioned; module 0 is never
    // considered.
    if (c.modules.named[m]) continue;
    text += " No file of `";
    module_path_into(c, m, text, false);
    text += "`, which holds this file's module and whose names it sees, was read: is one missing?";
    break;
  }
  c.report(node, ec::undefined, text);
}

void report_hidden(checker& c, u32 node, u32 decl) {
  std::string text = "`";
  text += c.decl_text(decl);
  text += "` is not `pub`, so only its own module and those within it see it.";
  c.report(node, ec::hidden, text);
}

}  // namespace analyzer
