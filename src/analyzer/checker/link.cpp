// Linking: declarations written through a type join that type once every
// file is declared; accessors take their property's type parameters.
#include "analyzer/checker/checker.h"
#include "analyzer/checker/lookup.h"

namespace analyzer {

bool checker::is_type_decl(u32 decl) const {
  switch (decls.kinds[decl]) {
    case dk::builtin:
    case dk::struct_type:
    case dk::union_type:
    case dk::enum_type:
    case dk::trait_type:
    case dk::alias_type:
    case dk::type_param:
    case dk::assoc_type: return true;
    default: return false;
  }
}

u32 checker::receiver_of(u32 node) const { return syn().receiver_of(node); }

bool checker::receiver_declared(u32 decl) const {
  u32 node = decls.nodes[decl];
  if (node == 0) return false;
  return units[decls.files[decl]].syn->receiver_of(node) != 0;
}

// The declaration a first path segment names from the current file, by the
// full search of names.
found checker::lookup_named(u32 name, u32 node) { return lookup_name(*this, name, node, false); }

u32 checker::lookup_module(u32 name) const {
  u32 m = at.home;
  for (u32 steps = 0; steps <= 64; ++steps) {
    if (u32 c = modules.child(m, name)) return c;
    if (m == 0) break;
    m = modules.parents[m];
  }
  return 0;
}

u32 checker::receiver_decl(u32 path, bool final_) {
  if (path == 0) return 0;
  u32 n = segment_count(path);
  if (n == 0) {
    if (final_) report(path, ec::not_type, "A declaration is made through a type, and this names none.");
    return 0;
  }
  u32 decl = 0, module = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 name = segment_name(path, i);
    u32 next_decl = 0, next_module = 0;
    if (i == 0) {
      next_decl = lookup_named(name, path).decl;
      if (next_decl == 0) next_module = lookup_module(name);
    } else if (decl != 0) {
      next_decl = decls.path_member(decl, name);
    } else {
      next_decl = modules.decl_of(module, name);
      if (next_decl == 0) next_module = modules.child(module, name);
    }
    if (next_decl == 0 && next_module == 0) {
      if (final_)
        report(segment_node(path, i), ec::not_type, "A declaration is made through a type, and this names none.");
      return 0;
    }
    decl = next_decl;
    module = next_module;
  }
  if (decl == 0) return 0;
  if (!is_type_decl(decl)) {
    if (final_) report(path, ec::not_type, "A declaration is made through a type, and this names none.");
    return 0;
  }
  return decl;
}

u32 checker::own_param_count(u32 decl) const {
  if (decl == 0 || decls.kinds[decl] == dk::builtin || decls.kinds[decl] == dk::none) return 0;
  u32 node = decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *units[decls.files[decl]].syn;
  nk k = s.node_kinds[node];
  if (!nk::has_type_params(k)) return 0;
  u32 run = s.record(node, nk::type_params_item(k));
  if (run == 0) return 0;
  u32 count = 0;
  for (u32 item : s.run_view(run)) {
    if (item == 0) {
      ++count;
      continue;
    }
    nk ik = s.node_kinds[item];
    if (ik == nk::array_pattern)
      count += s.node_rights[item] != 0 ? 2 : 1;
    else if (ik == nk::type_pattern)
      count += s.run_length(s.node_lefts[item]) * (s.node_lefts[item] != 0) + (s.node_rights[item] != 0 ? 1 : 0);
    else
      ++count;
  }
  return count;
}

bool checker::attach(u32 decl, bool final_) {
  frame saved = at;
  u32 t = 0;
  bool done = true;
  do {
    use_table(units[decls.files[decl]].table);
    at.home = decls.modules[decl];
    at.scope = 0;
    decls.top = decls.tops[decl];
    u32 node = decls.nodes[decl];
    u32 path = receiver_of(node);
    t = receiver_decl(path, final_);
    if (t == 0) {
      if (final_)
        decls.mark(decl, df::failed);
      else
        done = false;
      break;
    }
    if (decls.kinds[t] == dk::trait_type) {
      if (!(decls.kinds[decl] == dk::function && !decls.has(decl, df::method))) {
        report(path, ec::invalid,
               "A trait has no methods, associated variables, or nested types declared outside it. What it asks "
               "for is declared within it, and outside it only functions of its own, which take no `this`, as "
               "`def real::parse<T>(text: strview)`.");
        decls.mark(decl, df::failed);
        break;
      }
      u32 same = decls.member(t, decls.names[decl]);
      if (same != 0 && decls.owners[same] == t && !receiver_declared(same)) {
        report(node, ec::duplicate, "The trait already asks for a member of this name.");
        decls.mark(decl, df::failed);
        break;
      }
    }
    std::vector<u32> from_path;
    u32 s_decl = t;
    u32 n_segments = segment_count(path);
    for (u32 i = n_segments; i-- > 0;) {
      u32 segment = segment_node(path, i);
      u32 args = segment == path ? 0 : left_of(segment);
      std::vector<u32> made = declare_params(args, decl);
      for (u32 item : run_view(args))
        if (item != 0 && kind_of(item) == nk::type_param && left_of(item) != 0) decls.mark(decl, df::bounding);
      u32 n = own_param_count(s_decl);
      u32 own_list = s_decl ? decls.params[s_decl] : 0;
      u32 l = decls.list_length(own_list);
      for (u32 j = 0; j < made.size(); ++j) {
        u32 p = made[j];
        if (j < n && n <= l) {
          u32 mirror = decls.list_at(own_list, l - n + j);
          mirrors.put(p, mirror);
          if (decls.has(mirror, df::valued))
            decls.mark(p, df::valued);
          else if (kind_of(decls.nodes[p]) == nk::const_param)
            report(decls.nodes[p], ec::generic, "A type parameter of the type is named here without `const`.");
        }
      }
      if (s_decl != 0 && made.size() != n) {
        std::string text = "`";
        text += decl_text(s_decl);
        text += "` takes " + std::to_string(n) +
                " type parameters, which a declaration through it names, as `box<T>::get`.";
        report(segment, ec::generic, text);
      }
      from_path.insert(from_path.begin(), made.begin(), made.end());
      s_decl = s_decl ? decls.owners[s_decl] : 0;
      if (s_decl == 0 || decls.kinds[s_decl] == dk::none) break;
    }
    if (decls.kinds[decl] == dk::variable && !from_path.empty()) {
      report(path, ec::invalid,
             "A generic type has no variables of its own, since each instance would need its own; declare it "
             "through an alias of one instance, as `val vec3f::zero`.");
      decls.mark(decl, df::failed);
    }
    std::vector<u32> all = from_path;
    for (u32 p : decls.list_view(decls.params[decl])) all.push_back(p);
    decls.params[decl] = decls.make_list(all);
    if (!all.empty()) decls.mark(decl, df::generic);
    add_member(t, decl);
  } while (false);
  at = saved;
  decls.top = 0;
  return done;
}

void checker::attach_pending() {
  std::vector<u32> work = pending;
  while (!work.empty()) {
    std::vector<u32> left;
    bool any = false;
    for (u32 d : work) {
      if (attach(d, false))
        any = true;
      else
        left.push_back(d);
    }
    work = std::move(left);
    if (!any) break;
  }
  for (u32 d : work) attach(d, true);
}

void checker::give_accessors_params() {
  for (u32 d = 1; d < decls.count(); ++d) {
    if (!decls.has(d, df::accessor) || decls.kinds[d] == dk::none) continue;
    decls.params[d] = decls.params[decls.owners[d]];
    if (decls.params[d] != 0) decls.mark(d, df::generic);
  }
}

}  // namespace analyzer
