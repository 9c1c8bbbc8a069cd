// Declaring: the first pass over a file, which turns declaration nodes into
// declarations and enters their names; the module table; `when` conditions;
// the C libraries that files name.
#include "analyzer/checker/checker.h"

namespace analyzer {

bool module_table::within(u32 inner, u32 outer) const {
  u32 m = inner;
  for (u32 steps = 0; steps <= 64; ++steps) {
    if (m == outer) return true;
    if (m == 0 || m >= parents.size()) return false;
    m = parents[m];
  }
  return false;
}

static u8 decl_kind_of(nk k) {
  switch (k) {
    case nk::function: return dk::function;
    case nk::variable: return dk::variable;
    case nk::field: return dk::field;
    case nk::property: return dk::property;
    case nk::struct_decl: return dk::struct_type;
    case nk::union_decl: return dk::union_type;
    case nk::trait_decl: return dk::trait_type;
    case nk::assoc_type: return dk::assoc_type;
    case nk::enumeration: return dk::enum_type;
    case nk::enumerator: return dk::enum_member;
    case nk::alias: return dk::alias_type;
    default: return dk::none;
  }
}

void checker::declare_top(u32 node) {
  // A chain of `when` blocks is followed iteratively: its conditions are
  // evaluated only until one holds.
  while (node != 0) {
    nk k = kind_of(node);
    if (k == nk::error) return;
    if (k != nk::when_block) {
      decls.top = node;
      declare_decl(node, 0);
      decls.top = 0;
      return;
    }
    u32 chosen = 0;
    if (target_holds(left_of(node))) {
      chosen = record(node, ri::when_block::body);
    } else {
      u32 other = record(node, ri::when_block::else_);
      if (other != 0 && kind_of(other) == nk::when_block) {
        node = other;
        continue;
      }
      chosen = other;
    }
    if (chosen == 0) return;
    for (u32 d : run_view(left_of(chosen))) declare_top(d);
    return;
  }
}

u32 checker::attribute_run(u32 node) const { return syn().attributes_of(node); }

void checker::mark_attributes(u32 decl, u32 node) {
  for (u32 a : run_view(attribute_run(node))) {
    if (a == 0 || kind_of(a) != nk::attribute) continue;
    u32 name_node = left_of(a);
    if (name_node == 0) continue;
    u32 n = segment_count(name_node);
    if (n == 0) continue;
    switch (segment_name(name_node, n - 1)) {
      case word::optional: decls.mark(decl, df::optional); break;
      case word::intrinsic: decls.mark(decl, df::intrinsic); break;
      case word::nodiscard: decls.mark(decl, df::nodiscard); break;
      case word::allow: decls.mark(decl, df::allows); break;
      case word::inline_: decls.mark(decl, df::inline_); break;
      default: break;
    }
  }
}

void checker::mark_signature(u32 decl, u32 node) {
  u32 run = record(node, ri::function::params);
  u32 n = run_length(run);
  if (n == 0) return;
  u32 first = run_at(run, 0);
  if (first != 0 && name_of(first) == fixed::this_) {
    u32 type = left_of(first);
    if (type == 0) {
      decls.mark(decl, df::method);
      if (node_has(first, nf::mutable_)) decls.mark(decl, df::mut_this);
    } else if (kind_of(type) == nk::type_ref) {
      decls.mark(decl, df::method);
      if (node_has(type, nf::mutable_)) decls.mark(decl, df::mut_this);
    }
  }
  u32 last = run_at(run, n - 1);
  if (last != 0 && node_has(last, nf::variadic)) decls.mark(decl, df::variadic);
}

u32 checker::declare_decl(u32 node, u32 owner) {
  nk k = kind_of(node);
  u8 kind = decl_kind_of(k);
  if (kind == dk::none) return 0;
  u32 d = decls.add(kind, name_of(node), at.file, node, at.home);
  decl_values.resize(decls.count());
  u32 f = node_flags(node);
  decls.flags[d] |= f & (df::exported | df::mutable_ | df::constant);
  if (k == nk::assoc_type && (f & nf::packed)) decls.mark(d, df::packed);
  if (k == nk::alias && right_of(node) != 0 && kind_of(right_of(node)) == nk::type_match) {
    decls.mark(d, df::chooses);
    ++choosing_aliases;
  }
  mark_attributes(d, node);
  if (external && owner == 0 &&
      (k == nk::struct_decl || k == nk::union_decl || (k == nk::function && record(node, ri::function::body) == 0)))
    decls.mark(d, df::foreign);
  if (k == nk::function) mark_signature(d, node);

  bool through = false;
  if (owner != 0) {
    add_member(owner, d);
  } else {
    if (receiver_of(node) != 0) {
      through = true;
      pending.push_back(d);
    } else {
      add_global(d);
    }
  }

  bool takes_params = nk::has_type_params(k);
  u32 run = takes_params ? record(node, nk::type_params_item(k)) : 0;
  std::vector<u32> made;
  if (takes_params) made = declare_params(run, d);
  record_shape(d, run);
  if (k == nk::function || k == nk::alias) {
    for (u32 item : run_view(run))
      if (item != 0 && (kind_of(item) == nk::type_pattern || kind_of(item) == nk::array_pattern))
        report(item, ec::generic, "Only a struct, union, or trait takes a pattern parameter, as `def(Ts...): R` or `L[N]`.");
  }
  if (k == nk::function && run_length(run) > 0) {
    u32 name = decls.names[d];
    if (generic_names.size() <= name) generic_names.resize(u64(name) + 1, false);
    generic_names[name] = true;
  }
  if (!made.empty()) {
    decls.params[d] = decls.make_list(made);
    if (!through) decls.mark(d, df::generic);
  }
  declare_members(d, node);
  return d;
}

std::vector<u32> checker::declare_params(u32 run, u32 owner) {
  std::vector<u32> made;
  u8 owner_kind = decls.kinds[owner];
  bool packs = owner_kind == dk::function || owner_kind == dk::struct_type || owner_kind == dk::union_type ||
               owner_kind == dk::trait_type;
  auto one = [&](u32 item) -> u32 {
    u32 p = decls.add(dk::type_param, name_of(item), at.file, item, at.home);
    decl_values.resize(decls.count());
    decls.own(p, owner);
    made.push_back(p);
    return p;
  };
  // Patterns nest; an explicit stack walks them in order.
  std::vector<u32> todo;
  for (size_t i = run_length(run); i-- > 0;) todo.push_back(run_at(run, static_cast<u32>(i)));
  while (!todo.empty()) {
    u32 item = todo.back();
    todo.pop_back();
    if (item == 0) continue;
    if (item & 0x80000000u) {
      decls.mark(one(item & 0x7FFFFFFFu), df::valued);
      continue;
    }
    switch (kind_of(item)) {
      case nk::type_param: {
        u32 p = one(item);
        if (node_has(item, nf::packed)) {
          decls.mark(p, df::packed);
          if (!packs) report(item, ec::generic, "Only a function, struct, union, or trait takes a pack.");
        }
        break;
      }
      case nk::const_param: decls.mark(one(item), df::valued); break;
      case nk::type_pattern: {
        if (right_of(item) != 0) todo.push_back(right_of(item));
        u32 inner = left_of(item);
        for (size_t i = run_length(inner); i-- > 0;) todo.push_back(run_at(inner, static_cast<u32>(i)));
        break;
      }
      case nk::array_pattern: {
        u32 length = right_of(item);
        if (length != 0) {
          // The length parameter is `valued` whatever its written form.
          todo.push_back(length | 0x80000000u);
        }
        todo.push_back(left_of(item));
        break;
      }
      default: break;
    }
  }
  return made;
}

void checker::declare_members(u32 decl, u32 node) {
  nk k = kind_of(node);
  std::vector<u32> made;
  if (k == nk::struct_decl || k == nk::union_decl || k == nk::trait_decl || k == nk::enumeration) {
    for (u32 m : run_view(right_of(node))) {
      if (m == 0) continue;
      if (u32 d = declare_decl(m, decl)) made.push_back(d);
    }
  } else if (k == nk::property) {
    bool exported = decls.has(decl, df::exported);
    bool inl = decls.has(decl, df::inline_);
    for (u32 a : run_view(right_of(node))) {
      if (a == 0 || kind_of(a) != nk::accessor) continue;
      u32 d = decls.add(dk::function, decls.names[decl], at.file, a, at.home);
      decl_values.resize(decls.count());
      decls.own(d, decl);
      decls.mark(d, df::accessor | df::method);
      if (name_of(a) == fixed::set) decls.mark(d, df::setter);
      if (exported || node_has(a, nf::exported)) decls.mark(d, df::exported);
      if (inl) decls.mark(d, df::inline_);
      u32 params = left_of(a);
      if (run_length(params) > 0 && run_at(params, 0) != 0 && node_has(run_at(params, 0), nf::mutable_))
        decls.mark(d, df::mut_this);
      made.push_back(d);
    }
  } else {
    return;
  }
  decls.children[decl] = decls.make_list(made);
}

void checker::add_global(u32 decl) {
  u64 key = owner_key(decls.modules[decl], decls.names[decl]);
  u32 entry = modules.decls.get_or(key, 0);
  if (entry == 0) {
    modules.decls.set(key, decl);
    return;
  }
  if (decls.kinds[entry] == dk::function && decls.kinds[decl] == dk::function) {
    decls.chain(entry, decl);
    return;
  }
  report_decl_related(decl, ec::duplicate, "The name is already declared here.", entry, "First declared here.");
  decls.mark(decl, df::failed);
}

void checker::add_member(u32 owner, u32 member) {
  u32 name = decls.names[member];
  u64 key = owner_key(owner, name);
  bool is_type = decls.nests(member);
  bool member_core = in_core(decls.modules[member]);
  auto decl_core = [&](u32 d) { return d != 0 && in_core(decls.modules[d]); };
  // Setting a member aside restarts the placement; each restart removes one
  // entry, so two rounds are enough.
  for (int round = 0; round < 3; ++round) {
    u32 s = decls.member_in(owner, name, is_type);
    u32 x = decls.member_in(owner, name, !is_type);
    if (!member_core && (decl_core(s) || decl_core(x))) {
      decls.own(member, owner);
      u32 a = decls.added.get_or(key, 0);
      if (a != 0 && !(decls.kinds[a] == dk::function && decls.kinds[member] == dk::function)) {
        report_decl_related(member, ec::duplicate, "The name is already declared here.", a, "First declared here.");
        decls.mark(member, df::failed);
      } else {
        decls.add_added(member);
      }
      return;
    }
    if (member_core && decls.added.get_or(key, 0) == 0) {
      if (s != 0 && !decl_core(s)) {
        decls.set_aside(owner, name, is_type);
        continue;
      }
      if (x != 0 && !decl_core(x)) {
        decls.set_aside(owner, name, !is_type);
        continue;
      }
    }
    decls.own(member, owner);
    bool conflict = false;
    if (x != 0) {
      u32 value_member = is_type ? x : member;
      u8 vk = decls.kinds[value_member];
      if (vk != dk::field && vk != dk::property) conflict = true;
    }
    if (s != 0) {
      if (decls.kinds[s] == dk::function && decls.kinds[member] == dk::function)
        decls.chain(s, member);
      else
        conflict = true;
    }
    if (conflict) {
      report_decl_related(member, ec::duplicate, "The name is already declared here.", s != 0 ? s : x,
                          "First declared here.");
      decls.mark(member, df::failed);
      return;
    }
    if (s == 0) (is_type ? decls.nested : decls.members).set(key, member);
    return;
  }
}

u32 checker::module_path(u32 path, bool create) {
  if (path == 0) return 0;
  u32 n = segment_count(path);
  if (left_of(path) != 0 && n == 0) return 0;
  u32 parent = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 name = segment_name(path, i);
    u64 key = owner_key(parent, name);
    u32 child = modules.children.get_or(key, 0);
    if (child == 0) {
      if (!create) return 0;
      child = modules.count();
      modules.names.push_back(name);
      modules.parents.push_back(parent);
      modules.named.push_back(false);
      modules.children.set(key, child);
    }
    parent = child;
  }
  return parent;
}

bool checker::target_holds(u32 node) {
  if (node == 0) return false;
  nk k = kind_of(node);
  if (k == nk::unary) return !target_holds(left_of(node));
  if (k != nk::binary) return false;
  tk op = token_kind(node);
  if (op == tk::logand || op == tk::logor) {
    bool a = target_holds(left_of(node));
    bool b = target_holds(right_of(node));
    return op == tk::logand ? (a && b) : (a || b);
  }
  if (op != tk::equals && op != tk::noteq) return false;
  u32 key_node = left_of(node), value_node = right_of(node);
  u32 key = key_node ? name_of(key_node) : 0;
  u32 value = value_node ? name_of(value_node) : 0;
  std::string_view text = value_node ? nms->text(value) : std::string_view{};
  bool same = false;
  if (key == word::os) {
    if (text != "linux" && text != "macos" && text != "windows" && text != "freebsd")
      report(value_node, ec::invalid, "`os` is `linux`, `macos`, `windows`, or `freebsd`.");
    same = value == target.os;
  } else if (key == word::arch) {
    if (text != "x86_64" && text != "aarch64") report(value_node, ec::invalid, "`arch` is `x86_64` or `aarch64`.");
    same = value == target.arch;
  } else if (key == word::backend) {
    if (text != "vm" && text != "native") report(value_node, ec::invalid, "`backend` is `vm` or `native`.");
    same = value == target.backend;
  } else {
    report(key_node, ec::invalid, "The target keys are `os`, `arch`, and `backend`.");
    same = false;
  }
  return op == tk::equals ? same : !same;
}

bool checker::names_system(u32 node) const {
  // Walked with an explicit stack: conditions can nest deeply.
  std::vector<u32> todo{node};
  while (!todo.empty()) {
    u32 n = todo.back();
    todo.pop_back();
    if (n == 0) continue;
    nk k = kind_of(n);
    if (k == nk::unary) {
      todo.push_back(left_of(n));
    } else if (k == nk::binary) {
      tk op = token_kind(n);
      if (op == tk::logand || op == tk::logor) {
        todo.push_back(right_of(n));
        todo.push_back(left_of(n));
      } else if (op == tk::equals || op == tk::noteq) {
        u32 key = left_of(n) ? name_of(left_of(n)) : 0;
        if (key == word::os || key == word::arch) return true;
      }
    }
  }
  return false;
}

void checker::add_library(u32 file, u32 node) {
  if (nms->text(target.os) == "windows") {
    for (const file_node& l : libraries)
      if (l.file == file) {
        report(node, ec::invalid,
               "A file names one library on Windows, which lists each C function under its library: declare "
               "the functions of another in a file of their own.");
        return;
      }
  }
  libraries.push_back({file, node});
}

u32 checker::attributes_at(u32 decl, u32 index) const {
  u32 node = decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = *units[decls.files[decl]].syn;
  nk k = s.node_kinds[node];
  if (index == 0) return s.attributes_of(node);
  if (k != nk::function || decls.has(decl, df::accessor)) return 0;
  u32 run = s.record(node, ri::function::params);
  if (run == 0 || index > s.run_length(run)) return 0;
  u32 param = s.run_at(run, index - 1);
  return param == 0 ? 0 : s.record(param, ri::param::attrs);
}

bool has_body(const checker& c, u32 d) {
  if (d == 0 || c.decls.nodes[d] == 0) return false;
  return c.record_in(d, c.decls.has(d, df::accessor) ? ri::accessor::body : ri::function::body) != 0;
}

bool checker::in_core(u32 module) const {
  if (module == 0) return false;
  u32 m = module;
  for (u32 steps = 0; steps < 64 && modules.parents[m] != 0; ++steps) m = modules.parents[m];
  return modules.parents[m] == 0 && modules.names[m] == word::core;
}

void checker::record_shape(u32 decl, u32 run) {
  std::vector<u32> words;
  bool pattern = false;
  for (u32 item : run_view(run)) {
    if (item == 0) continue;
    switch (kind_of(item)) {
      case nk::type_param: words.push_back(node_has(item, nf::packed) ? 1u : 0u); break;
      case nk::const_param: words.push_back(0); break;
      case nk::array_pattern:
        pattern = true;
        words.push_back(0x80000000u | 0x40000000u);
        break;
      case nk::type_pattern: {
        pattern = true;
        u32 inner = left_of(item);
        u32 n = run_length(inner);
        u32 w = 0x80000000u | (n << 2);
        if (n > 0 && run_at(inner, n - 1) != 0 && node_has(run_at(inner, n - 1), nf::packed)) w |= 2;
        if (right_of(item) != 0) w |= 1;
        words.push_back(w);
        break;
      }
      default: words.push_back(0); break;
    }
  }
  if (!pattern) return;
  shapes.set(decl, decls.make_list(words));
}

u32 checker::type_decl(u32 type) const {
  if (type < bt::count) return builtin_of[type];
  u8 k = types.kind_of(type);
  if (k == ty::named || k == ty::param) return types.first_of(type);
  return 0;
}

}  // namespace analyzer
