// Linking: declarations written through a type join that type once every
// file is declared; accessors take their property's type parameters.
#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/lookup.h"

namespace analyzer {

// Joins each pending declaration written through a type path to the type that path names.
// attach_pending runs attach over the waiting list in rounds, because one declaration's path may
// lead through another that is itself still waiting. attach resolves the path with receiver_decl,
// declares the type parameters its segments name, ties them to the type's own and ends with
// add_member. It works by moving the checker's current frame to the declaration's file, so the
// frame must be put back on every way out. give_accessors_params belongs after this, once the
// parameter lists are final.
bool is_type_decl(const checker& c, u32 decl) { return dk::is_type(c.decls.kinds[decl]); }

u32 receiver_of(const checker& c, u32 node) { return c.syn().receiver_of(node); }

// Reads the tree of the declaration's own file, where receiver_of reads the current one; node ids
// mean nothing in another file's tree. A declaration without a node counts as not declared through
// a type.
bool receiver_declared(const checker& c, u32 decl) {
  u32 node = c.decls.nodes[decl];
  if (node == 0) return false;
  return c.units[c.decls.files[decl]].syn->receiver_of(node) != 0;
}

// The declaration a first path segment names from the current file, by the
// full search of names.
found lookup_named(checker& c, u32 name, u32 node) { return lookup_name(c, name, node, false); }

// Returns 0 both for an empty path and for one that does not resolve. Reports come only with
// `final_`, so earlier rounds can fail quietly and be tried again.
u32 receiver_decl(checker& c, u32 path, bool final_) {
  if (path == 0) return 0;
  u32 n = c.segment_count(path);
  if (n == 0) {
    if (final_) c.report(path, ec::not_type, "A declaration is made through a type, and this names none.");
    return 0;
  }
  // After each step exactly one of these is nonzero, and a declaration wins over a module of the
  // same name. For `m::box`, the first step leaves module m and the second looks box up in it;
  // once a declaration is reached, later segments are searched among its members only.
  u32 decl = 0, module = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 name = c.segment_name(path, i);
    u32 next_decl = 0, next_module = 0;
    if (i == 0) {
      next_decl = lookup_named(c, name, path).decl;
      if (next_decl == 0) next_module = lookup_module(c, name);
    } else if (decl != 0) {
      next_decl = c.decls.path_member(decl, name);
    } else {
      next_decl = c.modules.decl_of(module, name);
      if (next_decl == 0) next_module = c.modules.child(module, name);
    }
    if (next_decl == 0 && next_module == 0) {
      if (final_)
        c.report(c.segment_node(path, i), ec::not_type, "A declaration is made through a type, and this names none.");
      return 0;
    }
    decl = next_decl;
    module = next_module;
  }
  if (decl == 0) return 0;
  if (!is_type_decl(c, decl)) {
    if (final_) c.report(path, ec::not_type, "A declaration is made through a type, and this names none.");
    return 0;
  }
  return decl;
}

// Counts the parameters written on the declaration itself, without those of its owners, from the
// syntax of its own file. A pattern can declare several: a type pattern with two items on its left
// and something on its right counts 3. An empty item still counts 1, so that positions stay
// aligned.
u32 own_param_count(const checker& c, u32 decl) {
  if (decl == 0 || c.decls.kinds[decl] == dk::builtin || c.decls.kinds[decl] == dk::none) return 0;
  u32 node = c.decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *c.units[c.decls.files[decl]].syn;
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

// False means only that the path did not resolve yet and the call should be repeated. A
// declaration rejected with a report returns true, as trying it again would report it twice. The
// single-pass loop lets each `break` reach the code that restores the frame.
bool attach(checker& c, u32 decl, bool final_) {
  frame saved = c.at;
  u32 t = 0;
  bool done = true;
  do {
    c.use_table(c.units[c.decls.files[decl]].table);
    c.at.home = c.decls.modules[decl];
    c.at.scope = 0;
    c.decls.top = c.decls.tops[decl];
    u32 node = c.decls.nodes[decl];
    u32 path = receiver_of(c, node);
    t = receiver_decl(c, path, final_);
    if (t == 0) {
      if (final_)
        c.decls.mark(decl, df::failed);
      else
        done = false;
      break;
    }
    if (c.decls.kinds[t] == dk::trait_type) {
      if (!(c.decls.kinds[decl] == dk::function && !c.decls.has(decl, df::method))) {
        c.report(path, ec::invalid,
               "A trait has no methods, associated variables, or nested types declared outside it. What it asks "
               "for is declared within it, and outside it only functions of its own, which take no `this`, as "
               "`def real::parse<T>(text: strview)`.");
        c.decls.mark(decl, df::failed);
        break;
      }
      // Only a member declared inside the trait clashes here; one that itself came through a path
      // passes this test.
      u32 same = c.decls.member(t, c.decls.names[decl]);
      if (same != 0 && c.decls.owners[same] == t && !receiver_declared(c, same)) {
        c.report(node, ec::duplicate, "The trait already asks for a member of this name.");
        c.decls.mark(decl, df::failed);
        break;
      }
    }
    std::vector<u32> from_path;
    u32 s_decl = t;
    u32 n_segments = c.segment_count(path);
    // Goes from the last segment outwards, in step with the owners of the type found. It stops
    // when no owner is left, so leading module segments are never matched against a type.
    for (u32 i = n_segments; i-- > 0;) {
      u32 segment = c.segment_node(path, i);
      u32 args = segment == path ? 0 : c.left_of(segment);
      std::vector<u32> made = declare_params(c, args, decl);
      for (u32 item : c.run_view(args))
        if (item != 0 && c.kind_of(item) == nk::type_param && c.left_of(item) != 0) c.decls.mark(decl, df::bounding);
      u32 n = own_param_count(c, s_decl);
      u32 own_list = s_decl ? c.decls.params[s_decl] : 0;
      u32 l = c.decls.list_length(own_list);
      for (u32 j = 0; j < made.size(); ++j) {
        u32 p = made[j];
        if (j < n && n <= l) {
          // The type's list holds its owners' parameters first and its own last, so its own start
          // at l - n. With 3 in the list and 2 its own, j = 0 gives index 1 and j = 1 gives index
          // 2. The test n <= l keeps the unsigned subtraction from wrapping.
          u32 mirror = c.decls.list_at(own_list, l - n + j);
          c.generics.mirrors.set(p, mirror);
          if (c.decls.has(mirror, df::valued))
            c.decls.mark(p, df::valued);
          else if (c.kind_of(c.decls.nodes[p]) == nk::const_param)
            c.report(c.decls.nodes[p], ec::generic, "A type parameter of the type is named here without `const`.");
        }
      }
      if (s_decl != 0 && made.size() != n) {
        std::string text = "`";
        text += c.decl_text(s_decl);
        text += "` takes " + std::to_string(n) +
                " type parameters, which a declaration through it names, as `box<T>::get`.";
        c.report(segment, ec::generic, text);
      }
      // Inserted in front because the walk runs inwards to outwards: `a<T>::b<U>` yields [U], then
      // [T, U]. The declaration's own parameters follow below, which keeps the order the index
      // above relies on.
      from_path.insert(from_path.begin(), made.begin(), made.end());
      s_decl = s_decl ? c.decls.owners[s_decl] : 0;
      if (s_decl == 0 || c.decls.kinds[s_decl] == dk::none) break;
    }
    if (c.decls.kinds[decl] == dk::variable && !from_path.empty()) {
      c.report(path, ec::invalid,
             "A generic type has no variables of its own, since each instance would need its own; declare it "
             "through an alias of one instance, as `val vec3f::zero`.");
      c.decls.mark(decl, df::failed);
    }
    std::vector<u32> all = from_path;
    for (u32 p : c.decls.list_view(c.decls.params[decl])) all.push_back(p);
    c.decls.params[decl] = c.decls.make_list(all);
    if (!all.empty()) c.decls.mark(decl, df::generic);
    add_member(c, t, decl);
  } while (false);
  c.at = saved;
  c.decls.top = 0;
  return done;
}

// Each further round needs at least one declaration settled in the last, so the list shrinks and
// the loop ends. What remains when a round settles nothing can't resolve, and the last pass
// reports it.
void attach_pending(checker& c) {
  std::vector<u32> work = c.pending;
  while (!work.empty()) {
    std::vector<u32> left;
    bool any = false;
    for (u32 d : work) {
      if (attach(c, d, false))
        any = true;
      else
        left.push_back(d);
    }
    work = std::move(left);
    if (!any) break;
  }
  for (u32 d : work) attach(c, d, true);
}

// The accessor shares its owner's list id rather than a copy. attach gives a declaration a newly
// made list, so an id taken before that would still name the old one, without the parameters from
// the path.
void give_accessors_params(checker& c) {
  for (u32 d = 1; d < c.decls.count(); ++d) {
    if (!c.decls.has(d, df::accessor) || c.decls.kinds[d] == dk::none) continue;
    c.decls.params[d] = c.decls.params[c.decls.owners[d]];
    if (c.decls.params[d] != 0) c.decls.mark(d, df::generic);
  }
}

}  // namespace analyzer
