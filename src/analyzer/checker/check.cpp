// The checker record's construction, its files and the order of the check.
#include <algorithm>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

checker checker::new_(names& n, std::vector<note>& notes) {
  checker c;
  c.nms = &n;
  c.sink.notes = &notes;
  c.sink.limit = note_limit;
  c.types = type_table::new_();
  c.decls = decl_table::new_();
  c.modules = module_table::new_();
  c.target.os = n.intern("linux");
  c.target.arch = n.intern("x86_64");
  c.target.backend = n.intern("vm");
  c.tracks = true;
  c.tables.push_back(rtable{});
  c.knowns.push_back(known{});
  c.instances.push_back(instance{});
  c.bind_names.append(0);
  c.bind_values.append(0);
  c.bind_prev.append(0);
  c.decl_values.resize(1);
  c.builtin_of.assign(bt::count, 0);
  static constexpr struct {
    u32 name;
    u32 type;
  } rows[15] = {
      {fixed::void_, bt::void_type}, {fixed::bool_, bt::boolean}, {fixed::i8, bt::int8},
      {fixed::i16, bt::int16},       {fixed::i32, bt::int32},     {fixed::i64, bt::int64},
      {fixed::u8, bt::uint8},        {fixed::u16, bt::uint16},    {fixed::u32, bt::uint32},
      {fixed::u64, bt::uint64},      {fixed::f32, bt::float32},   {fixed::f64, bt::float64},
      {fixed::int_, bt::int64},      {fixed::uint, bt::uint64},   {fixed::float_, bt::float64},
  };
  for (const auto& row : rows) {
    u32 d = c.builtin_of[row.type];
    if (d == 0) {
      d = c.decls.add(dk::builtin, row.name, 0, 0, 0);
      c.decls.types[d] = row.type;
      c.decls.states[d] = ds::resolved;
      c.decls.mark(d, df::exported);
      c.builtin_of[row.type] = d;
    }
    c.builtins.set(row.name, d);
  }
  c.decl_values.resize(c.decls.count());
  return c;
}

u32 checker::add(const source& src, const syntax& syn, u32 root, bool own) {
  u32 file = static_cast<u32>(units.size());
  unit u;
  u.src = &src;
  u.syn = &syn;
  u.root = root;
  u.parses = syn.parses;
  u.own = own;
  units.push_back(std::move(u));
  u32 t = add_table(file, 0, syn.node_count(), 0);
  units[file].table = t;
  units[file].segments.push_back(t);
  return file;
}

bool checker::is_root(u32 decl) const {
  if (whole) return true;
  return decls.nodes[decl] != 0 && decls.files[decl] < units.size() && units[decls.files[decl]].own;
}

void checker::declare_unit(u32 file) {
  use_table(units[file].table);
  at.home = 0;
  at.scope = 0;
  external = false;
  bool active = true, seen_other = false, extern_module_seen = false;
  u32 first_c_import = 0;
  for (u32 node : run_view(left_of(units[file].root))) {
    if (node == 0) continue;
    nk k = kind_of(node);
    if (k == nk::import_decl || k == nk::extern_import) {
      if (seen_other) report(node, ec::invalid, "Imports come before every other declaration.");
      if (k == nk::import_decl) {
        pending_imports.push_back({file, node});
        continue;
      }
      u32 condition = right_of(node);
      if (condition != 0 && !target_holds(condition)) continue;
      if (first_c_import == 0) first_c_import = node;
      add_library(file, node);
    } else if (k == nk::module_decl || k == nk::extern_module) {
      at.home = module_path(left_of(node), true);
      modules.named[at.home] = true;
      u32 condition = right_of(node);
      active = condition == 0 ? true : target_holds(condition);
      external = k == nk::extern_module;
      if (k == nk::extern_module) {
        if (condition == 0 || !names_system(condition))
          report(node, ec::invalid,
                 "An `extern module` says which systems it's for: `when os == ...`, `arch == ...`, or both.");
        extern_module_seen = true;
      }
      seen_other = true;
    } else {
      seen_other = true;
      if (active) declare_top(node);
    }
  }
  external = false;
  if (first_c_import != 0 && !extern_module_seen)
    warn(first_c_import, ec::invalid,
         "Nothing in this file is C's, so nothing uses the libraries it imports: C's functions are declared in an "
         "`extern module`.");
}

void checker::link() {
  std::vector<std::vector<u32>> imported(units.size());
  for (const file_node& fn : pending_imports) {
    use_table(units[fn.file].table);
    u32 m = module_path(left_of(fn.node), false);
    if (m == 0)
      report(fn.node, ec::undefined, "No file declares this module.");
    else
      imported[fn.file].push_back(m);
  }
  for (size_t f = 0; f < units.size(); ++f) units[f].imports = decls.make_list(imported[f]);
  attach_pending();
  if (decls.count() > 1) give_accessors_params();
}

// Marks a declaration reached and queues it for its declaration check.
void checker::reach(u32 decl) {
  if (decl == 0) return;
  if (depended.length() <= decl) depended.resize(std::max<u64>(u64(decl) + 1, decls.count()));
  if (depended[decl]) return;
  depended[decl] = 1;
  queued.push_back(decl);
}

u32 checker::top_decl(u32 decl) const {
  u32 x = decl;
  for (u32 steps = 0; steps < 8 && x != 0; ++steps) {
    if (decls.tops[x] == 0 || decls.tops[x] == decls.nodes[x]) return x;
    x = decls.owners[x];
  }
  return decl;
}

void checker::add_dependency(u32 from, u32 to) {
  u64 key = (u64(from) << 32) | to;
  if (dep_seen.get(key)) return;
  dep_seen.set(key, 1);
  dep_from.push_back(from);
  dep_to.push_back(to);
}

void checker::depend(u32 decl) {
  u32 from = at.decl == 0 ? 0 : top_decl(at.decl);
  if (from == 0 || decl == 0 || from == decl) return;
  reach(decl);
  if (tracks) add_dependency(from, decl);
}

void checker::depend_name(u32 name) {
  if (!tracks || at.decl == 0) return;
  add_dependency(top_decl(at.decl), name | 0x80000000u);
}

// The declaration check of one declaration: its attributes, then what its
// kind asks. Each declaration is checked once between two re-checks.
void checker::check_decl(u32 d) {
  if (d == 0 || d >= decls.count() || decls.kinds[d] == dk::none) return;
  if (decls.has(d, df::checked) || decls.has(d, df::failed)) return;
  decls.mark(d, df::checked);
  u8 k = decls.kinds[d];
  if (k != dk::type_param && k != dk::builtin && !decls.has(d, df::accessor) && decls.nodes[d] != 0) {
    frame saved = at;
    enter_decl(*this, d);
    check_attributes(*this, d);
    unbind_to(*this, at.marks);
    at = saved;
  }
  switch (k) {
    case dk::function: break;
    case dk::variable:
    case dk::field: {
      if (k == dk::variable) ++checked_globals;
      u64 before = errors;
      check_value(*this, d);
      if (errors != before) decls.mark(d, df::flawed);
      return;
    }
    case dk::struct_type:
    case dk::union_type:
      for (u32 f : decls.list_of(decls.children[d]))
        if (decls.kinds[f] == dk::field) reach(f);
      check_implements(*this, d);
      check_contains(*this, d);
      if (decls.has(d, df::foreign)) {
        frame saved = at;
        use_table(units[decls.files[d]].table);
        check_c_type(*this, d);
        at = saved;
      }
      return;
    case dk::trait_type: resolve_composed(*this, d); return;
    default: resolve_decl(*this, d); return;
  }
  resolve_decl(*this, d);
  check_overloads(*this, d);
  check_main(*this, d);
  if (decls.has(d, df::foreign)) {
    frame saved = at;
    use_table(units[decls.files[d]].table);
    check_foreign(*this, d);
    at = saved;
  }
  if (decls.has(d, df::intrinsic)) return;
  if (decls.has(d, df::foreign) && !has_body(*this, d)) return;
  if (decls.nodes[d] == 0) return;
  frame saved = at;
  enter_decl(*this, d);
  check_asked(*this, d);
  u64 before = errors;
  // The references a body could let outlive what they refer to are not
  // examined yet: a body that would be watched counts as unchecked.
  if (lifetimes_wanted(*this, d) && has_body(*this, d)) unsupported();
  check_function_body(*this, d, decls.types[d]);
  if (errors != before) decls.mark(d, df::flawed);
  unbind_to(*this, at.marks);
  at = saved;
}

bool checker::check() {
  for (u32 f = 0; f < units.size(); ++f) declare_unit(f);
  link();
  name_types(*this);
  u32 resolving = decls.count();
  for (u32 d = 1; d < resolving; ++d) resolve_decl(*this, d);
  u32 n = decls.count();
  for (u32 d = 1; d < n; ++d)
    if (is_root(d)) check_decl(d);
  check_reached();
  return !failed;
}

void checker::check_reached() {
  for (;;) {
    while (queued_checked < queued.size()) check_decl(queued[queued_checked++]);
    while (wants_checked < wants.size()) {
      // Generic instances are checked with their bodies; until then each one
      // wanted counts as unchecked.
      ++wants_checked;
      unsupported();
    }
    if (queued_checked == queued.size()) {
      if (u32 sys = modules.child(0, word::system)) {
        u32 handle = modules.decl_of(sys, nms->intern("handle"));
        u32 dispatch = modules.decl_of(sys, nms->intern("dispatch"));
        bool handle_reached = handle != 0 && handle < depended.length() && depended[handle];
        bool dispatch_reached = dispatch != 0 && dispatch < depended.length() && depended[dispatch];
        if (handle_reached && dispatch != 0 && !dispatch_reached) reach(dispatch);
      }
    }
    if (queued_checked == queued.size() && wants_checked == wants.size()) break;
  }
}

}  // namespace analyzer
