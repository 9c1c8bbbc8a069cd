// The checker record's construction and its files, and the order of the
// check: declaring, linking, resolving, then the declaration checks of what
// the program reaches.
#include <algorithm>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

// Builds an empty checker around the caller's names and notes, which it holds by pointer, so both
// must outlive it. It then fills in the reserved first entries and the builtin types that the
// later steps count on.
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
  c.deps.tracks = true;
  // The first entry of these lists is a filler, so that id 0 can mean "none" and real entries
  // start at 1.
  c.results.tables.push_back(rtable{});
  c.consts.knowns.push_back(known{});
  c.generics.instances.push_back(instance{});
  c.binds.bind_names.append(0);
  c.binds.bind_values.append(0);
  c.binds.bind_prev.append(0);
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
  // `builtin_named` has `names::fixed_count` slots and the loop below indexes it by `row.name`
  // unchecked, so a name past the end has to stop the build here.
  static_assert([] {
    for (const auto& row : rows)
      if (row.name >= names::fixed_count) return false;
    return true;
  }());
  for (const auto& row : rows) {
    // Several names may share one type: the first row for a type makes the declaration and later
    // rows only add a name for it. `i64` comes first and makes the declaration of `bt::int64`; the
    // `int_` row then finds it and points to the same one. The 15 rows thus make 12 declarations,
    // and moving a row can change which name a declaration carries.
    u32 d = c.builtin_of[row.type];
    if (d == 0) {
      d = c.decls.add(dk::builtin, row.name, 0, 0, 0);
      c.decls.types[d] = row.type;
      c.decls.states[d] = ds::resolved;
      c.decls.mark(d, df::exported);
      c.builtin_of[row.type] = d;
    }
    c.builtins.set(row.name, d);
    c.builtin_named[row.name] = d;
  }
  return c;
}

// Adds a file and returns its index in `units`, which is the file id used everywhere else. The
// source and syntax are kept by pointer and must outlive the checker. The file's first result
// table covers all its nodes and is also its first segment.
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

// Says whether a declaration is checked even if nothing reaches it. With `whole` set that is every
// declaration; otherwise it needs a node in one of the program's own files, which leaves out the
// builtins.
bool is_root(const checker& c, u32 decl) {
  if (c.whole) return true;
  return c.decls.nodes[decl] != 0 && c.decls.files[decl] < c.units.size() && c.units[c.decls.files[decl]].own;
}

// Walks a file's top-level items in written order. A module header sets `at.home`, `active` and
// `external` for the items after it, up to the next header, so the order of the walk matters.
void declare_unit(checker& c, u32 file) {
  c.use_table(c.units[file].table);
  c.at.home = 0;
  c.at.scope = 0;
  c.external = false;
  bool active = true, seen_other = false, extern_module_seen = false;
  u32 first_c_import = 0;
  for (u32 node : c.run_view(c.left_of(c.units[file].root))) {
    if (node == 0) continue;
    nk k = c.kind_of(node);
    if (k == nk::import_decl || k == nk::extern_import) {
      if (seen_other) c.report(node, ec::invalid, "Imports come before every other declaration.");
      if (k == nk::import_decl) {
        // An import waits for `link`, because the module it names may be declared in a file not
        // walked yet.
        c.pending_imports.push_back({file, node});
        continue;
      }
      u32 condition = c.right_of(node);
      // A C import whose condition fails adds no library and does not count for the warning at the
      // end.
      if (condition != 0 && !target_holds(c, condition)) continue;
      if (first_c_import == 0) first_c_import = node;
      add_library(c, file, node);
    } else if (k == nk::module_decl || k == nk::extern_module) {
      c.at.home = module_path(c, c.left_of(node), true);
      c.modules.named[c.at.home] = true;
      u32 condition = c.right_of(node);
      // A header whose condition fails switches off the declarations after it; the next header
      // decides afresh, and one without a condition switches them on.
      active = condition == 0 ? true : target_holds(c, condition);
      c.external = k == nk::extern_module;
      if (k == nk::extern_module) {
        if (condition == 0 || !names_system(c, condition))
          c.report(node, ec::invalid,
                 "An `extern module` says which systems it's for: `when os == ...`, `arch == ...`, or both.");
        extern_module_seen = true;
      }
      seen_other = true;
    } else {
      // Set even for an inactive declaration, so that whether a late import is reported does not
      // depend on the target.
      seen_other = true;
      if (active) declare_top(c, node);
    }
  }
  c.external = false;
  // An `extern module` counts here even when its condition fails, so a file written for another
  // system gets no warning.
  if (first_c_import != 0 && !extern_module_seen)
    c.warn(first_c_import, ec::invalid,
         "Nothing in this file is C's, so nothing uses the libraries it imports: C's functions are declared in an "
         "`extern module`.");
}

// Needs every file declared first. Imports are gathered per file, since each unit keeps its own as
// one list; a path that leads to no module is reported and left out.
void link(checker& c) {
  std::vector<std::vector<u32>> imported(c.units.size());
  for (const file_node& fn : c.pending_imports) {
    c.use_table(c.units[fn.file].table);
    u32 m = module_path(c, c.left_of(fn.node), false);
    if (m == 0)
      c.report(fn.node, ec::undefined, "No file declares this module.");
    else
      imported[fn.file].push_back(m);
  }
  for (size_t f = 0; f < c.units.size(); ++f) c.units[f].imports = c.decls.make_list(imported[f]);
  attach_pending(c);
  if (c.decls.count() > 1) give_accessors_params(c);
}

// Marks a declaration reached and queues it for its declaration check.
void reach(checker& c, u32 decl) {
  if (decl == 0) return;
  // Declarations can be added during the check, so the column grows on demand, to at least the
  // current count so that it seldom has to grow again.
  if (c.deps.depended.length() <= decl) c.deps.depended.resize(std::max<u64>(u64(decl) + 1, c.decls.count()));
  if (c.deps.depended[decl]) return;
  c.deps.depended[decl] = 1;
  c.deps.queued.push_back(decl);
}

// Climbs the owners to the declaration written at the top level, the unit in which dependencies
// are kept. It gives up after 8 steps or at the end of the chain and then returns the declaration
// it was given.
u32 top_decl(const checker& c, u32 decl) {
  u32 x = decl;
  for (u32 steps = 0; steps < 8 && x != 0; ++steps) {
    if (c.decls.tops[x] == 0 || c.decls.tops[x] == c.decls.nodes[x]) return x;
    x = c.decls.owners[x];
  }
  return decl;
}

void add_dependency(checker& c, u32 from, u32 to) {
  // Both ids are packed into one key, so a pair such as 5 and 9 is listed once however often it is
  // met. `dep_from` and `dep_to` are parallel: the same index gives both ends.
  u64 key = (u64(from) << 32) | to;
  if (c.deps.dep_seen.get(key)) return;
  c.deps.dep_seen.set(key, 1);
  c.deps.dep_from.push_back(from);
  c.deps.dep_to.push_back(to);
}

// Does nothing outside a declaration or for one that names itself. The target is queued even with
// tracking off, because the check itself needs the queue; only the recorded pair is optional.
void depend_slowly(checker& c, u32 decl) {
  u32 from = top_decl(c, c.at.decl);
  if (from == 0 || decl == 0 || from == decl) return;
  reach(c, decl);
  if (c.deps.tracks) add_dependency(c, from, decl);
}

void depend_name_slowly(checker& c, u32 name) {
  // The top bit marks a name rather than a declaration in `dep_to`: name 12 is kept as 0x8000000C.
  add_dependency(c, top_decl(c, c.at.decl), name | 0x80000000u);
}

namespace {

// Whether the attribute check has anything to look at: attributes written on
// the declaration, or on a parameter of a function. Read in the declaration's
// own file, without entering its frame.
bool writes_attributes(const checker& c, u32 d) {
  const syntax& s = *c.units[c.decls.files[d]].syn;
  const u32 node = c.decls.nodes[d];
  if (u32 run = s.attributes_of(node); run != 0 && s.run_length(run) != 0) return true;
  if (s.node_kinds[node] != nk::function) return false;
  u32 params = s.record(node, ri::function::params);
  if (params == 0) return false;
  for (u32 p : s.run_view(params)) {
    if (p == 0 || s.node_kinds[p] != nk::param) continue;
    if (u32 own = s.record(p, ri::param::attrs); own != 0 && s.run_length(own) != 0) return true;
  }
  return false;
}

}  // namespace

// The declaration check of one declaration: its attributes, then what its
// kind asks. Each declaration is checked once between two re-checks.
void check_decl(checker& c, u32 d) {
  if (d == 0 || d >= c.decls.count() || c.decls.kinds[d] == dk::none || c.abandoned) return;
  if (c.decls.has(d, df::checked) || c.decls.has(d, df::failed)) return;
  // Marked before the work starts, so that a declaration met again through a cycle returns at
  // once.
  c.decls.mark(d, df::checked);
  // What the check notes outside the declaration's own frame is still its
  // own, so that checking it again drops those notes too.
  struct checking {
    checker& c;
    u32 outer;
    // Runs on every return path below. The frames saved further down are taken after `at.decl` is
    // set to `d`, so restoring them keeps `d`, and this puts the outer declaration back.
    ~checking() { c.at.decl = outer; }
  } current{c, c.at.decl};
  c.at.decl = d;
  u8 k = c.decls.kinds[d];
  // Most declarations carry no attributes; their frame is entered only when
  // entering it has effects of its own to keep.
  if (k != dk::type_param && k != dk::builtin && !c.decls.has(d, df::accessor) && c.decls.nodes[d] != 0 &&
      (writes_attributes(c, d) || !frame_leaves_nothing(c, d))) {
    frame saved = c.at;
    enter_decl(c, d);
    check_attributes(c, d);
    // The mark belongs to the entered frame, so the bindings must go before the saved frame
    // returns.
    unbind_to(c, c.at.marks);
    c.at = saved;
  }
  switch (k) {
    case dk::function: break;
    case dk::variable:
    case dk::field: {
      if (k == dk::variable) ++c.checked_globals;
      // Comparing the error count before and after tells whether this check noted an error,
      // without each step having to return it.
      u64 before = c.outcome.errors;
      check_value(c, d);
      if (c.outcome.errors != before) c.decls.mark(d, df::flawed);
      return;
    }
    case dk::struct_type:
    case dk::union_type:
      for (u32 f : c.decls.list_of(c.decls.children[d]))
        if (c.decls.kinds[f] == dk::field) reach(c, f);
      check_implements(c, d);
      check_contains(c, d);
      if (c.decls.has(d, df::foreign)) {
        frame saved = c.at;
        // Nodes are read through the current frame, and `d` may have been reached from another
        // file, so its own file's table is entered first.
        c.use_table(c.units[c.decls.files[d]].table);
        check_c_type(c, d);
        c.at = saved;
      }
      return;
    case dk::trait_type: resolve_composed(c, d); return;
    default: resolve_decl(c, d); return;
  }
  resolve_decl(c, d);
  check_overloads(c, d);
  check_main(c, d);
  if (c.decls.has(d, df::foreign)) {
    frame saved = c.at;
    c.use_table(c.units[c.decls.files[d]].table);
    check_foreign(c, d);
    c.at = saved;
  }
  if (c.decls.has(d, df::intrinsic)) return;
  if (c.decls.has(d, df::foreign) && !has_body(c, d)) return;
  if (c.decls.nodes[d] == 0) return;
  frame saved = c.at;
  enter_decl(c, d);
  check_asked(c, d);
  // A body with a table of its own is checked in it, so that its nodes'
  // rows are found at once.
  const u32 node = c.decls.nodes[d];
  u32 body = c.decls.has(d, df::accessor) || c.kind_of(node) != nk::function ? 0 : c.record(node, ri::function::body);
  bool windowed = false;
  if (body != 0 && !c.results.body_tables.empty()) {
    u32 t = segment_of(c, c.at.file, body);
    if (t != checker::none_table && t < c.results.body_tables.size() && c.results.body_tables[t] != 0) {
      const rtable& r = c.results.tables[t];
      // The window is used only when the body is the table's last node: for body node 120, a table
      // with base 90 and count 31 ends at 121 and matches. A function declared inside another body
      // finds the outer body's table, fails the test and leaves those rows in place.
      windowed = r.base + r.count == body + 1 && c.window_body(d, t);
      if (c.results.body_tables[t] == result_store::body) c.results.body_tables[t] = result_store::checked_body;
      // Comes after `window_body`, which may move the table's rows, because the frame keeps its
      // own copy of the row offset.
      c.use_table(t);
    }
  }
  // Taken here, so errors from the signature checks above do not mark the function flawed, while
  // those from its body and lifetimes do.
  u64 before = c.outcome.errors;
  bool watched = begin_lifetimes(c, d);
  c.bodies_open.push_back(d);
  check_function_body(c, d, c.decls.types[d]);
  c.bodies_open.pop_back();
  if (watched) end_lifetimes(c, d, before);
  if (c.outcome.errors != before) c.decls.mark(d, df::flawed);
  unbind_to(c, c.at.marks);
  // Balances a successful `window_body`; the window can begin again only once no body in it is
  // open.
  if (windowed) c.results.leave_window();
  c.at = saved;
}

namespace {

// About how many declarations the files make: their top-level items and
// the members of those that have them; generics and accessors add a few
// more later.
struct written_decls {
  u64 all = 0;
  u64 top = 0;
};

// Counts from syntax alone, before anything is declared. A file with a struct of three members and
// one function gives `top` 2 and `all` 5.
written_decls declarations_written(checker& c) {
  written_decls n;
  for (u32 f = 0; f < c.units.size(); ++f) {
    c.use_table(c.units[f].table);
    for (u32 node : c.run_view(c.left_of(c.units[f].root))) {
      if (node == 0) continue;
      ++n.top;
      nk k = c.kind_of(node);
      if (k == nk::struct_decl || k == nk::union_decl || k == nk::trait_decl || k == nk::enumeration ||
          k == nk::property)
        n.all += c.run_length(c.right_of(node));
    }
  }
  n.all += n.top;
  return n;
}

// Room for the declarations to come, taken once rather than grown.
void reserve_decls(checker& c, written_decls more) {
  // Adds a sixteenth and 256 more: 1600 becomes 1956.
  auto padded = [](u64 n) { return n + n / 16 + 256; };
  u64 n = c.decls.count() + padded(more.all);
  c.decls.reserve(n, c.units.size());
  c.modules.decls.reserve(c.modules.decls.count + padded(more.top));
}

}  // namespace

bool check(checker& c) {
  c.split_bodies();
  reserve_decls(c, declarations_written(c));
  for (u32 f = 0; f < c.units.size(); ++f) declare_unit(c, f);
  link(c);
  name_types(c);
  // The count is fixed before the loop, so declarations added while resolving are not visited by
  // it. It is taken again below, so that they are still considered as roots.
  u32 resolving = c.decls.count();
  for (u32 d = 1; d < resolving; ++d) resolve_decl(c, d);
  u32 n = c.decls.count();
  for (u32 d = 1; d < n; ++d)
    if (is_root(c, d)) check_decl(c, d);
  check_reached(c);
  return !c.outcome.failed;
}

// Repeats until nothing is left: checking a declaration may queue others or ask for generic
// instances, and those may reach more. The queue is walked by index because it can grow during the
// walk.
void check_reached(checker& c) {
  for (;;) {
    if (c.abandoned) return;
    while (c.deps.queued_checked < c.deps.queued.size()) check_decl(c, c.deps.queued[c.deps.queued_checked++]);
    check_wanted(c);
    // Once `handle` in the system module is reached, `dispatch` must be checked too, even if no
    // code names it. This is asked when the queue is empty; reaching `dispatch` refills it, so the
    // exit test below fails and another round runs.
    if (c.deps.queued_checked == c.deps.queued.size()) {
      if (u32 sys = c.modules.child(0, word::system)) {
        u32 handle = c.modules.decl_of(sys, c.nms->intern("handle"));
        u32 dispatch = c.modules.decl_of(sys, c.nms->intern("dispatch"));
        // `depended` grows only as declarations are reached, so an id past its end means not
        // reached.
        bool handle_reached = handle != 0 && handle < c.deps.depended.length() && c.deps.depended[handle];
        bool dispatch_reached = dispatch != 0 && dispatch < c.deps.depended.length() && c.deps.depended[dispatch];
        if (handle_reached && dispatch != 0 && !dispatch_reached) reach(c, dispatch);
      }
    }
    if (c.deps.queued_checked == c.deps.queued.size() && c.generics.wants_checked == c.generics.wants.size()) break;
  }
}

}  // namespace analyzer
