// Declaring: the first pass over a file, which turns declaration nodes into
// declarations (the kind each node makes is in the list of decls.h) and
// enters their names; the module table; `when` conditions; the C libraries
// that files name; what a declaration's node keeps (attributes, a body).
#include "analyzer/checker/checker.h"
#include "analyzer/checker/incremental.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Turns syntax nodes into declaration entries and files each under its module or its owner. A
// top-level node goes through the choice of `when` branches, then gets an entry that is filled
// with flags, name, type parameters and members; members take the same path again with their owner
// set. Functions that share a name are chained behind the first one, while other clashes are
// reported and mark the newcomer failed. The current file and home module come from `c.at`, which
// has to be set before declaring starts. Module 0 is the root where walks up the parents end, and
// a step limit bounds those walks.
bool module_table::within(u32 inner, u32 outer) const {
  u32 m = inner;
  for (u32 steps = 0; steps <= 64; ++steps) {
    if (m == outer) return true;
    if (m == 0 || m >= parents.size()) return false;
    m = parents[m];
  }
  return false;
}

void declare_top(checker& c, u32 node) {
  // A chain of `when` blocks is followed iteratively: its conditions are
  // evaluated only until one holds.
  while (node != 0) {
    nk k = c.kind_of(node);
    if (k == nk::error) return;
    if (k != nk::when_block) {
      // The top node is set only while its own declarations are made, so those of a `when` body
      // record the inner node and not the block.
      c.decls.top = node;
      declare_decl(c, node, 0);
      c.decls.top = 0;
      return;
    }
    u32 chosen = 0;
    if (target_holds(c, c.left_of(node))) {
      chosen = c.record(node, ri::when_block::body);
    } else {
      u32 other = c.record(node, ri::when_block::else_);
      // An `else` that is itself a `when` continues the loop, so a long chain costs no recursion;
      // only blocks nested inside a body recurse.
      if (other != 0 && c.kind_of(other) == nk::when_block) {
        node = other;
        continue;
      }
      chosen = other;
    }
    if (chosen == 0) return;
    for (u32 d : c.run_view(c.left_of(chosen))) declare_top(c, d);
    return;
  }
}

u32 attribute_run(const checker& c, u32 node) { return c.syn().attributes_of(node); }

void mark_attributes(checker& c, u32 decl, u32 node) {
  for (u32 a : c.run_view(attribute_run(c, node))) {
    if (a == 0 || c.kind_of(a) != nk::attribute) continue;
    u32 name_node = c.left_of(a);
    if (name_node == 0) continue;
    u32 n = c.segment_count(name_node);
    if (n == 0) continue;
    // Only the last segment of the attribute's path is compared, so a qualified name marks the
    // same flag as the bare one. Names not listed here leave no flag.
    switch (c.segment_name(name_node, n - 1)) {
      case word::optional: c.decls.mark(decl, df::optional); break;
      case word::intrinsic: c.decls.mark(decl, df::intrinsic); break;
      case word::nodiscard: c.decls.mark(decl, df::nodiscard); break;
      case word::allow: c.decls.mark(decl, df::allows); break;
      case word::inline_: c.decls.mark(decl, df::inline_); break;
      default: break;
    }
  }
}

// A function is a method when its first parameter is `this`, either without a type or with a
// reference type. Mutability is read from the parameter in the first form and from the reference
// type in the second. A `this` of another written type sets neither flag.
void mark_signature(checker& c, u32 decl, u32 node) {
  u32 run = c.record(node, ri::function::params);
  u32 n = c.run_length(run);
  if (n == 0) return;
  u32 first = c.run_at(run, 0);
  if (first != 0 && c.name_of(first) == fixed::this_) {
    u32 type = c.left_of(first);
    if (type == 0) {
      c.decls.mark(decl, df::method);
      if (c.node_has(first, nf::mutable_)) c.decls.mark(decl, df::mut_this);
    } else if (c.kind_of(type) == nk::type_ref) {
      c.decls.mark(decl, df::method);
      if (c.node_has(type, nf::mutable_)) c.decls.mark(decl, df::mut_this);
    }
  }
  u32 last = c.run_at(run, n - 1);
  if (last != 0 && c.node_has(last, nf::variadic)) c.decls.mark(decl, df::variadic);
}

// Gives 0 for a node that makes no declaration, which callers must skip. The entry is added before
// it is filled, so its members and type parameters can already name it as their owner.
u32 declare_decl(checker& c, u32 node, u32 owner) {
  nk k = c.kind_of(node);
  u8 kind = dk::of_node(k);
  if (kind == dk::none) return 0;
  u32 d = c.decls.add(kind, c.name_of(node), c.at.file, node, c.at.home);
  declare_as(c, d, node, owner);
  return d;
}

void declare_as(checker& c, u32 d, u32 node, u32 owner) {
  nk k = c.kind_of(node);
  u32 f = c.node_flags(node);
  // The bits are copied without translation, so these three flags must have the same values among
  // node flags and declaration flags.
  c.decls.flags[d] |= f & (df::exported | df::mutable_ | df::constant);
  if (k == nk::assoc_type && (f & nf::packed)) c.decls.mark(d, df::packed);
  if (k == nk::alias && c.right_of(node) != 0 && c.kind_of(c.right_of(node)) == nk::type_match) {
    c.decls.mark(d, df::chooses);
    ++c.choosing_aliases;
  }
  mark_attributes(c, d, node);
  // In an external context, top-level structs and unions are foreign, but a function is so only
  // when it has no body. Members are not marked here.
  if (c.external && owner == 0 &&
      (k == nk::struct_decl || k == nk::union_decl || (k == nk::function && c.record(node, ri::function::body) == 0)))
    c.decls.mark(d, df::foreign);
  if (k == nk::function) mark_signature(c, d, node);

  bool through = false;
  if (owner != 0) {
    add_member(c, owner, d);
  } else {
    if (receiver_of(c, node) != 0) {
      through = true;
      // A declaration with a receiver is not entered as a global name; it waits in `pending`,
      // because its owner is not looked up during this step.
      c.pending.push_back(d);
    } else {
      add_global(c, d);
    }
  }

  bool takes_params = nk::has_type_params(k);
  u32 run = takes_params ? c.record(node, nk::type_params_item(k)) : 0;
  std::vector<u32> made;
  if (takes_params) made = declare_params(c, run, d);
  record_shape(c, d, run);
  if (k == nk::function || k == nk::alias) {
    for (u32 item : c.run_view(run))
      if (item != 0 && (c.kind_of(item) == nk::type_pattern || c.kind_of(item) == nk::array_pattern))
        c.report(item, ec::generic, "Only a struct, union, or trait takes a pattern parameter, as `def(Ts...): R` or `L[N]`.");
  }
  if (k == nk::function && c.run_length(run) > 0) {
    // The table is indexed by name and grows on demand: name 10 in a table of 4 entries makes it
    // 11 long. Widening to 64 bits first keeps the largest name from wrapping to 0.
    u32 name = c.decls.names[d];
    if (c.generic_names.size() <= name) c.generic_names.resize(u64(name) + 1, false);
    c.generic_names[name] = true;
  }
  if (!made.empty()) {
    c.decls.params[d] = c.decls.make_list(made);
    // A declaration with a receiver keeps its parameter list but is not marked generic here.
    if (!through) c.decls.mark(d, df::generic);
  }
  declare_members(c, d, node);
}

std::vector<u32> declare_params(checker& c, u32 run, u32 owner) {
  std::vector<u32> made;
  u8 owner_kind = c.decls.kinds[owner];
  bool packs = dk::takes_packs(owner_kind);
  auto one = [&](u32 item) -> u32 {
    u32 p = c.decls.add(dk::type_param, c.name_of(item), c.at.file, item, c.at.home);
    c.decls.own(p, owner);
    made.push_back(p);
    return p;
  };
  // Patterns nest; an explicit stack walks them in order.
  std::vector<u32> todo;
  // Pushed from last to first, so that popping gives written order: A, B, C goes on as C, B, A.
  for (size_t i = c.run_length(run); i-- > 0;) todo.push_back(c.run_at(run, static_cast<u32>(i)));
  while (!todo.empty()) {
    u32 item = todo.back();
    todo.pop_back();
    if (item == 0) continue;
    // The top bit is a tag that says the node is a value parameter, so node indexes must stay
    // below 0x80000000. The tag is removed before the node is used, and the kind switch is
    // skipped.
    if (item & 0x80000000u) {
      c.decls.mark(one(item & 0x7FFFFFFFu), df::valued);
      continue;
    }
    switch (c.kind_of(item)) {
      case nk::type_param: {
        u32 p = one(item);
        if (c.node_has(item, nf::packed)) {
          c.decls.mark(p, df::packed);
          // The pack is declared and marked even when refused, so later uses of its name still
          // find a parameter.
          if (!packs) c.report(item, ec::generic, "Only a function, struct, union, or trait takes a pack.");
        }
        break;
      }
      case nk::const_param: c.decls.mark(one(item), df::valued); break;
      case nk::type_pattern: {
        // The result goes on the stack first and so comes off last: `def(Ts...): R` declares Ts,
        // then R.
        if (c.right_of(item) != 0) todo.push_back(c.right_of(item));
        u32 inner = c.left_of(item);
        for (size_t i = c.run_length(inner); i-- > 0;) todo.push_back(c.run_at(inner, static_cast<u32>(i)));
        break;
      }
      case nk::array_pattern: {
        u32 length = c.right_of(item);
        if (length != 0) {
          // The length parameter is `valued` whatever its written form.
          todo.push_back(length | 0x80000000u);
        }
        // Pushed after the length, so `L[N]` declares L, then N.
        todo.push_back(c.left_of(item));
        break;
      }
      default: break;
    }
  }
  return made;
}

void declare_members(checker& c, u32 decl, u32 node) {
  nk k = c.kind_of(node);
  if (k != nk::struct_decl && k != nk::union_decl && k != nk::trait_decl && k != nk::enumeration &&
      k != nk::property)
    return;
  // A member that is a type declares its own members above this mark.
  column<u32>& made = c.types.scratch;
  // The scratch column is shared with nested calls. Each call appends above its own mark and cuts
  // back to it at the end, so an outer type's partial list survives the declaring of an inner one.
  const u64 mark = made.length();
  if (k != nk::property) {
    for (u32 m : c.run_view(c.right_of(node))) {
      if (m == 0) continue;
      if (u32 d = declare_decl(c, m, decl)) made.append(d);
    }
  } else {
    bool exported = c.decls.has(decl, df::exported);
    bool inl = c.decls.has(decl, df::inline_);
    for (u32 a : c.run_view(c.right_of(node))) {
      if (a == 0 || c.kind_of(a) != nk::accessor) continue;
      // Accessors take the property's name but are owned directly, without `add_member`, where two
      // functions beside a property of that name would clash.
      u32 d = c.decls.add(dk::function, c.decls.names[decl], c.at.file, a, c.at.home);
      c.decls.own(d, decl);
      c.decls.mark(d, df::accessor | df::method);
      if (c.name_of(a) == fixed::set) c.decls.mark(d, df::setter);
      if (exported || c.node_has(a, nf::exported)) c.decls.mark(d, df::exported);
      if (inl) c.decls.mark(d, df::inline_);
      u32 params = c.left_of(a);
      if (c.run_length(params) > 0 && c.run_at(params, 0) != 0 && c.node_has(c.run_at(params, 0), nf::mutable_))
        c.decls.mark(d, df::mut_this);
      made.append(d);
    }
  }
  // The address is taken only now, after the last append, since growth can move the column. The
  // list must be made before the count is cut back.
  c.decls.children[decl] = c.decls.make_list({made.p + mark, static_cast<size_t>(made.length() - mark)});
  made.count = mark;
}

// The first declaration of a name in a module becomes its head. Later functions chain onto a head
// that is also a function; any other pair reports the newcomer and leaves the head in place, so
// lookups keep finding the first.
void add_global(checker& c, u32 decl) {
  c.decls.enter_name(c.decls.names[decl]);
  u64 key = owner_key(c.decls.modules[decl], c.decls.names[decl]);
  u32 entry = c.modules.decls.get_or(key, 0);
  if (entry == 0) {
    c.modules.decls.set(key, decl);
    c.decls.mark_head(decl);
    return;
  }
  if (c.decls.kinds[entry] == dk::function && c.decls.kinds[decl] == dk::function) {
    c.decls.chain(entry, decl);
    return;
  }
  c.report_decl_related(decl, ec::duplicate, "The name is already declared here.", entry, "First declared here.");
  c.decls.mark(decl, df::failed);
}

// An owner has two tables, one for nested types and one for other members. `s` is what holds the
// name in the member's own table and `x` what holds it in the other. Members from `core` take
// precedence over ones added from other modules, whichever is declared first.
void add_member(checker& c, u32 owner, u32 member) {
  u32 name = c.decls.names[member];
  c.decls.enter_name(name);
  u64 key = owner_key(owner, name);
  bool is_type = c.decls.nests(member);
  bool member_core = in_core(c, c.decls.modules[member]);
  auto decl_core = [&](u32 d) { return d != 0 && in_core(c, c.decls.modules[d]); };
  // Setting a member aside restarts the placement; each restart removes one
  // entry, so two rounds are enough.
  for (int round = 0; round < 3; ++round) {
    u32 s = c.decls.member_in(owner, name, is_type);
    u32 x = c.decls.member_in(owner, name, !is_type);
    // A `core` member already holds the name, so this one goes among the added members instead.
    // There it may join other functions, but any other second entry is a duplicate.
    if (!member_core && (decl_core(s) || decl_core(x))) {
      c.decls.own(member, owner);
      u32 a = c.decls.added.get_or(key, 0);
      if (a != 0 && !(c.decls.kinds[a] == dk::function && c.decls.kinds[member] == dk::function)) {
        c.report_decl_related(member, ec::duplicate, "The name is already declared here.", a, "First declared here.");
        c.decls.mark(member, df::failed);
      } else {
        c.decls.add_added(member);
      }
      return;
    }
    // The reverse order: a `core` member arrives after an outside one took its place. The outsider
    // is set aside and placement starts over, so the result does not depend on which file came
    // first.
    if (member_core && c.decls.added.get_or(key, 0) == 0) {
      if (s != 0 && !decl_core(s)) {
        c.decls.set_aside(owner, name, is_type);
        continue;
      }
      if (x != 0 && !decl_core(x)) {
        c.decls.set_aside(owner, name, !is_type);
        continue;
      }
    }
    c.decls.own(member, owner);
    bool conflict = false;
    if (x != 0) {
      // Exactly one of the two is a type. A field or property may share its name with a nested
      // type, as a field `Kind` of a type `Kind`; a function or another kind of value may not.
      u32 value_member = is_type ? x : member;
      u8 vk = c.decls.kinds[value_member];
      if (vk != dk::field && vk != dk::property) conflict = true;
    }
    if (s != 0) {
      if (c.decls.kinds[s] == dk::function && c.decls.kinds[member] == dk::function)
        c.decls.chain(s, member);
      else
        conflict = true;
    }
    if (conflict) {
      c.report_decl_related(member, ec::duplicate, "The name is already declared here.", s != 0 ? s : x,
                          "First declared here.");
      c.decls.mark(member, df::failed);
      return;
    }
    // Only the first holder of a name enters the table; a later function is reached through the
    // chain of `s`.
    if (s == 0) (is_type ? c.decls.nested : c.decls.members).set(key, member);
    return;
  }
}

// Walks the path from the root, one segment at a time: `a.b` looks up `a` under 0, then `b` under
// the module found. Without `create`, the first missing segment gives 0, the same answer as for an
// empty path.
u32 module_path(checker& c, u32 path, bool create) {
  if (path == 0) return 0;
  u32 n = c.segment_count(path);
  if (c.left_of(path) != 0 && n == 0) return 0;
  u32 parent = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 name = c.segment_name(path, i);
    u64 key = owner_key(parent, name);
    u32 child = c.modules.children.get_or(key, 0);
    if (child == 0) {
      if (!create) return 0;
      // The new index is taken before the pushes, and the three columns grow together, so that one
      // index serves them all.
      child = c.modules.count();
      c.modules.names.push_back(name);
      c.modules.parents.push_back(parent);
      c.modules.named.push_back(false);
      c.modules.children.set(key, child);
    }
    parent = child;
  }
  return parent;
}

namespace {

// One comparison of a target key with a value, with the notes of a key or
// value that is none of the target's.
bool target_compares(checker& c, u32 node) {
  if (node == 0 || c.kind_of(node) != nk::binary) return false;
  tk op = c.token_kind(node);
  if (op != tk::equals && op != tk::noteq) return false;
  u32 key_node = c.left_of(node), value_node = c.right_of(node);
  u32 key = key_node ? c.name_of(key_node) : 0;
  u32 value = value_node ? c.name_of(value_node) : 0;
  std::string_view text = value_node ? c.nms->text(value) : std::string_view{};
  bool same = false;
  if (key == word::os) {
    if (text != "linux" && text != "macos" && text != "windows" && text != "freebsd")
      c.report(value_node, ec::invalid, "`os` is `linux`, `macos`, `windows`, or `freebsd`.");
    same = value == c.target.os;
  } else if (key == word::arch) {
    if (text != "x86_64" && text != "aarch64") c.report(value_node, ec::invalid, "`arch` is `x86_64` or `aarch64`.");
    same = value == c.target.arch;
  } else if (key == word::backend) {
    if (text != "vm" && text != "native") c.report(value_node, ec::invalid, "`backend` is `vm` or `native`.");
    same = value == c.target.backend;
  } else {
    c.report(key_node, ec::invalid, "The target keys are `os`, `arch`, and `backend`.");
    same = false;
  }
  return op == tk::equals ? same : !same;
}

bool joins(const checker& c, u32 node) {
  if (c.kind_of(node) != nk::binary) return false;
  tk op = c.token_kind(node);
  return op == tk::logand || op == tk::logor;
}

}  // namespace

// Operands leave their values on `values`, and a node returns with `joined` set to combine them.
// For `a && b` the join, `b` and `a` are pushed, so `a` is evaluated first, then `b`; the join
// then pops `b` and folds it into `a`. A missing node counts as false, so one value is left at the
// end.
bool target_holds(checker& c, u32 node) {
  // Walked with an explicit stack, as `names_system` is: a chain of `&&` or
  // `||` is as deep as it is long. Every operand is read, left to right, so
  // that each gives its notes.
  struct step {
    u32 node;
    bool joined;  // its operands' values are on `values`
  };
  std::vector<step> todo{{node, false}};
  std::vector<bool> values;
  while (!todo.empty()) {
    step s = todo.back();
    todo.pop_back();
    u32 n = s.node;
    if (n != 0 && c.kind_of(n) == nk::unary) {
      if (s.joined) {
        values.back() = !values.back();
      } else {
        todo.push_back({n, true});
        todo.push_back({c.left_of(n), false});
      }
    } else if (n != 0 && joins(c, n)) {
      if (s.joined) {
        bool b = values.back();
        values.pop_back();
        bool a = values.back();
        values.back() = c.token_kind(n) == tk::logand ? (a && b) : (a || b);
      } else {
        todo.push_back({n, true});
        todo.push_back({c.right_of(n), false});
        todo.push_back({c.left_of(n), false});
      }
    } else {
      values.push_back(target_compares(c, n));
    }
  }
  return values.back();
}

// Tells whether a condition depends on `os` or `arch`, without evaluating it or giving notes. A
// comparison of `backend` does not count.
bool names_system(const checker& c, u32 node) {
  // Walked with an explicit stack: conditions can nest deeply.
  std::vector<u32> todo{node};
  while (!todo.empty()) {
    u32 n = todo.back();
    todo.pop_back();
    if (n == 0) continue;
    nk k = c.kind_of(n);
    if (k == nk::unary) {
      todo.push_back(c.left_of(n));
    } else if (k == nk::binary) {
      tk op = c.token_kind(n);
      if (op == tk::logand || op == tk::logor) {
        todo.push_back(c.right_of(n));
        todo.push_back(c.left_of(n));
      } else if (op == tk::equals || op == tk::noteq) {
        u32 key = c.left_of(n) ? c.name_of(c.left_of(n)) : 0;
        if (key == word::os || key == word::arch) return true;
      }
    }
  }
  return false;
}

void add_library(checker& c, u32 file, u32 node) {
  // On Windows a second library for the same file is reported and not recorded; on other systems a
  // file may add several.
  if (c.nms->text(c.target.os) == "windows") {
    for (const file_node& l : c.libraries)
      if (l.file == file) {
        c.report(node, ec::invalid,
               "A file names one library on Windows, which lists each C function under its library: declare "
               "the functions of another in a file of their own.");
        return;
      }
  }
  c.libraries.push_back({file, node});
}

// Index 0 asks for the declaration's own attributes and index i for those of parameter i, counted
// from 1, so index 1 reads place 0 of the run. The syntax is taken from the declaration's own
// file, which need not be the current one. Accessors answer only index 0, as their node has a
// different record from a function's.
u32 attributes_at(const checker& c, u32 decl, u32 index) {
  u32 node = c.decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *c.units[c.decls.files[decl]].syn;
  nk k = s.node_kinds[node];
  if (index == 0) return s.attributes_of(node);
  if (k != nk::function || c.decls.has(decl, df::accessor)) return 0;
  u32 run = s.record(node, ri::function::params);
  if (run == 0 || index > s.run_length(run)) return 0;
  u32 param = s.run_at(run, index - 1);
  return param == 0 ? 0 : s.record(param, ri::param::attrs);
}

bool has_body(const checker& c, u32 d) {
  if (d == 0 || c.decls.nodes[d] == 0) return false;
  // Accessor and function nodes keep the body at different places in their records, so the flag
  // has to choose the place.
  return c.record_in(d, c.decls.has(d, df::accessor) ? ri::accessor::body : ri::function::body) != 0;
}

// Climbs to the outermost module and compares its name, so `core.a.b` counts as well as `core`.
// The parent is tested again because the climb may have stopped at the step limit before reaching
// the top.
bool in_core(const checker& c, u32 module) {
  if (module == 0) return false;
  u32 m = module;
  for (u32 steps = 0; steps < 64 && c.modules.parents[m] != 0; ++steps) m = c.modules.parents[m];
  return c.modules.parents[m] == 0 && c.modules.names[m] == word::core;
}

// Encodes each parameter in one word: 0 for a plain one, 1 for a pack, 0xC0000000 for an array
// pattern. A type pattern sets the top bit, holds its inner count from bit 2 up, and uses bit 1
// for a trailing pack and bit 0 for a result. `def(Ts...): R` thus gives 0x80000000 + 4 + 2 + 1 =
// 0x80000007.
void record_shape(checker& c, u32 decl, u32 run) {
  std::vector<u32> words;
  bool pattern = false;
  for (u32 item : c.run_view(run)) {
    if (item == 0) continue;
    switch (c.kind_of(item)) {
      case nk::type_param: words.push_back(c.node_has(item, nf::packed) ? 1u : 0u); break;
      case nk::const_param: words.push_back(0); break;
      case nk::array_pattern:
        pattern = true;
        words.push_back(0x80000000u | 0x40000000u);
        break;
      case nk::type_pattern: {
        pattern = true;
        u32 inner = c.left_of(item);
        u32 n = c.run_length(inner);
        u32 w = 0x80000000u | (n << 2);
        if (n > 0 && c.run_at(inner, n - 1) != 0 && c.node_has(c.run_at(inner, n - 1), nf::packed)) w |= 2;
        if (c.right_of(item) != 0) w |= 1;
        words.push_back(w);
        break;
      }
      default: words.push_back(0); break;
    }
  }
  // Shapes are stored only when some parameter is a pattern, so an absent entry means that the
  // list has none.
  if (!pattern) return;
  c.generics.shapes.set(decl, c.decls.make_list(words));
}

}  // namespace analyzer
