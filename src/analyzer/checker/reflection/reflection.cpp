// Reflection calls: descriptors of declarations made once per (declaration,
// parameter, owner), the lists `declarations`, `members_of`, `params_of`
// and `attributes_of` give, `decl_of`, `owner_of`, `attached` and
// `value_of`; the reflected values recorded on nodes.
#include "analyzer/checker/reflection/reflection.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

constexpr std::array<std::string_view, 10> reflection_names = {
    "declarations", "decl_of", "members_of", "owner_of", "attributes_of",
    "attached",     "value_of", "params_of", "name_of",  "path_of"};

// The descriptor text of a note: " takes a declaration known while ...".
constexpr std::string_view constant_note =
    " takes a declaration known while compiling, as the variable of `for const d in declarations()` is.";

bool reflectable_kind(u8 k) {
  return k == dk::function || k == dk::variable || k == dk::struct_type || k == dk::union_type ||
         k == dk::enum_type || k == dk::trait_type || k == dk::alias_type || k == dk::property;
}

// Whether `declarations` lists the declaration: a kind it lists, written
// at a node, a member only when written with its receiver, and exported
// or carrying an attribute the calling module declares.
bool reflectable(checker& c, u32 d) {
  if (!reflectable_kind(c.decls.kind(d)) || c.decls.has(d, df::accessor) || c.decls.nodes[d] == 0) return false;
  if (c.decls.owners[d] != 0 && !receiver_declared(c, d)) return false;
  // Exported declarations are answered before any attribute is resolved; the test for no
  // attributes below likewise spares entering the declaration's frame.
  if (c.decls.has(d, df::exported)) return true;
  if (attributes_at(c, d, 0) == 0) return false;
  for (u32 t : attribute_types(c, d, 0)) {
    u32 a = t == 0 ? 0 : type_decl(c, t);
    // `attribute_types` has put `c.at` back by now, so `home` is again the module that makes the
    // call and not that of `d`.
    if (a != 0 && c.decls.modules[a] == c.at.home) return true;
  }
  return false;
}

// The type argument of a call that takes exactly one, else 0.
u32 one_type_arg(checker& c, u32 type_args) {
  if (type_args == 0 || c.run_length(type_args) != 1) return 0;
  return resolve_type(c, c.run_at(type_args, 0));
}

// The declaration a type makes that `decl_of` describes, 0 for none.
u32 made_by(checker& c, u32 type) {
  u32 u = unalias(c, type);
  if (u == 0 || c.types.kind_of(u) != ty::named) return 0;
  u32 d = c.types.first_of(u);
  u8 k = c.decls.kind(d);
  return k == dk::struct_type || k == dk::union_type || k == dk::enum_type || k == dk::trait_type ? d : 0;
}

// The owner kept for a declaration seen through O: O when it is the
// declaration's own type, else none.
u32 kept_owner(checker& c, u32 owner, u32 decl) {
  // Seen through an instance of a generic struct, the struct itself keeps that instance, while a
  // declaration the owner type does not name gets 0.
  return owner != 0 && c.types.kind_of(owner) == ty::named && c.types.first_of(owner) == decl ? owner : 0;
}

// The attribute nodes written on a declaration or its parameter, read in
// the current file.
std::vector<u32> attribute_nodes(checker& c, u32 decl, u32 param) {
  // The caller must have switched to the declaration's file first, as `attribute_types` does by
  // entering the declaration and `attribute_decls` with `use_table`. Both go through this filter,
  // so their lists match index by index.
  std::vector<u32> out;
  for (u32 a : c.run_view(attributes_at(c, decl, param)))
    if (a != 0 && c.kind_of(a) == nk::attribute) out.push_back(a);
  return out;
}

// The type an attribute's name names, quietly; 0 when none.
u32 attribute_type(checker& c, u32 name_node) {
  if (name_node == 0) return 0;
  if (c.segment_count(name_node) == 1) {
    u32 d = lookup_named(c, c.segment_name(name_node, 0), 0).decl;
    // An answer carrying `ref_marks` bits is no plain declaration id and must not index `decls`. A
    // generic type is left to the slower path below, which reads its arguments.
    if (d != 0 && (d & ref_marks) == 0 && is_type_decl(c, d) && c.decls.list_length(c.decls.params[d]) == 0) {
      resolve_decl(c, d);
      return c.decls.types[d];
    }
  }
  // Notes are held back until the matching decrement, so no return may be put between the two.
  ++c.outcome.quiet;
  u32 t = 0;
  if (c.kind_of(name_node) == nk::type_name) {
    t = resolve_type(c, name_node);
  } else if (c.kind_of(name_node) == nk::path) {
    found f = path_target(c, name_node);
    if (f.decl != 0 && is_type_decl(c, f.decl)) {
      resolve_decl(c, f.decl);
      t = c.decls.types[f.decl];
    }
  }
  --c.outcome.quiet;
  return t;
}

// The declarations made for the attributes written on X or its parameter,
// each made once.
std::vector<u32> attribute_decls(checker& c, u32 decl, u32 param) {
  std::vector<u32> types = attribute_types(c, decl, param);
  frame saved = c.at;
  u32 file = c.decls.files[decl];
  c.use_table(c.units[file].table);
  std::vector<u32> out;
  std::vector<u32> nodes = attribute_nodes(c, decl, param);
  // Types and nodes are paired by position. An attribute whose type is 0 is skipped, so the result
  // can be shorter than the list of written attributes and its indices need not match theirs.
  for (size_t k = 0; k < nodes.size() && k < types.size(); ++k) {
    if (types[k] == 0) continue;
    // The file and node identify the written attribute, so asking again finds the same declaration
    // and, through `describe_owned`, the same descriptor.
    file_node key{file, nodes[k]};
    u32 d = c.reflection.attr_decls.get_or(key, 0);
    if (d == 0) {
      std::string name = "@";
      name += describe_type(c, types[k]);
      d = c.decls.add(dk::attribute, c.nms->intern(name), file, nodes[k], c.decls.modules[decl]);
      c.decls.types[d] = types[k];
      // The type is filled in by hand above, so the declaration is marked resolved and
      // `resolve_decl` leaves it as it is.
      c.decls.states[d] = ds::resolved;
      c.decls.mark(d, df::constant | df::checked);
      c.reflection.attr_decls.set(key, d);
    }
    out.push_back(d);
  }
  c.at = saved;
  return out;
}

void record_list(checker& c, u32 node, const std::vector<u32>& ids) { set_reflected(c, node, rk::list, ids); }

void record_one(checker& c, u32 node, u32 id) { set_reflected(c, node, rk::one, {&id, 1}); }

u32 function_result(checker& c, u32 fn) {
  resolve_decl(c, fn);
  u32 t = c.decls.types[fn];
  return t == 0 || c.types.kind_of(t) != ty::function ? 0 : c.types.first_of(t);
}

// `params_of`, `members_of`, `owner_of`, `attached` and `attributes_of`,
// given the first argument's descriptor.
u32 described_call(checker& c, u32 node, std::string_view name, const desc& d, u32 t, u32 result) {
  if (name == "params_of") {
    std::vector<u32> ids;
    if (d.param == 0 && c.decls.kind(d.decl) == dk::function) {
      resolve_decl(c, d.decl);
      u32 type = c.decls.types[d.decl];
      u32 n = type == 0 ? 0 : c.types.part_count(type);
      // Parameters count from 1 because 0 stands for the declaration itself. A method's receiver
      // is the first part of its type, so a method with a receiver and one more parameter gives 1
      // and 2.
      for (u32 i = 1; i <= n; ++i) ids.push_back(describe_owned(c, d.decl, i, d.owner));
    }
    record_list(c, node, ids);
    return result;
  }
  if (name == "members_of") {
    std::vector<u32> ids;
    if (d.param == 0) {
      u32 owner = kept_owner(c, d.owner, d.decl);
      // The type's own children come first, in their order. Those found through `by_owner` follow
      // when they declare a receiver and are visible, and the ones already among the children are
      // skipped so that none is listed twice.
      std::vector<u32> members = c.decls.list_of(c.decls.children[d.decl]);
      for (u32 m : members) ids.push_back(describe_owned(c, m, 0, owner));
      for (u32 m : c.decls.by_owner.of(d.decl)) {
        if (!receiver_declared(c, m) || !visible(c, m)) continue;
        if (std::find(members.begin(), members.end(), m) != members.end()) continue;
        ids.push_back(describe_owned(c, m, 0, owner));
      }
    }
    record_list(c, node, ids);
    return result;
  }
  if (name == "owner_of") {
    u32 of = d.param != 0 ? d.decl : c.decls.owners[d.decl];
    // For a member seen through an instance, the owner type names the declaration being described,
    // so the instance is kept. A declaration without an owner records nothing.
    if (of != 0) record_one(c, node, describe_owned(c, of, 0, kept_owner(c, d.owner, of)));
    return result;
  }
  // The attributes' field values are checked with their declaration, which
  // the program may otherwise never reach; lowering builds them.
  if (name == "attached" || name == "attributes_of") reach(c, d.decl);
  if (name == "attached") {
    // Only attributes of exactly the asked type count: with types A, B, A and `t` = A the count is
    // 2. It is kept in `lengths` rather than as a reflected run, and `reflected_field` reads it
    // back for `.length`.
    u32 count = 0;
    if (t != 0)
      for (u32 a : attribute_types(c, d.decl, d.param)) count += a == t ? 1 : 0;
    c.reflection.lengths.set(c.table_node_of(node), count);
    return t == 0 ? 0 : span_of(c, t);
  }
  if (name == "attributes_of") {
    std::vector<u32> ids;
    for (u32 a : attribute_decls(c, d.decl, d.param)) ids.push_back(describe_owned(c, a, 0, 0));
    record_list(c, node, ids);
    return result;
  }
  return result;
}

}  // namespace

bool is_reflection(const checker& c, u32 decl) {
  // The range is tested before the flag is read, since callers pass whatever reference a node
  // holds. The name alone is not enough: a program's own function called `decl_of` is not an
  // intrinsic.
  if (decl == 0 || decl >= c.decls.count() || !c.decls.has(decl, df::intrinsic)) return false;
  std::string_view name = c.decl_text(decl);
  for (std::string_view n : reflection_names)
    if (n == name) return true;
  return false;
}

// Each branch infers the arguments itself, so their notes are made whatever the outcome. What the
// call describes is recorded on `node` for later readers, while the returned type is mostly the
// intrinsic's declared result; `value_of` and `attached` work theirs out.
u32 reflect_call(checker& c, u32 node, u32 callee, u32 fn, u32 type_args, std::span<const u32> args, u32 expected) {
  u32 result = function_result(c, fn);
  c.set_ref(callee, fn);
  std::string name(c.decl_text(fn));
  if (name == "value_of") {
    if (args.size() != 1) {
      infer_args(c, args);
      return 0;
    }
    infer_expr(c, args[0]);
    u32 id = described_arg(c, args[0], "`value_of`");
    if (id == no_desc || c.reflection.descs[id].param != 0) return 0;
    // The consent covers this one lookup, and the earlier value is put back so that a `value_of`
    // met inside another does not end the outer one's.
    u32 saved = c.consent;
    c.consent = c.reflection.descs[id].decl;
    u32 t = decl_value_of(c, node, c.consent, expected);
    c.consent = saved;
    return t;
  }
  if (name == "declarations") {
    infer_args(c, args);
    std::vector<u32> ids;
    // Id 0 means no declaration, so the walk starts at 1. The count is taken beforehand: resolving
    // attribute types can add declarations, and those are not visited.
    u32 n = c.decls.count();
    for (u32 d = 1; d < n; ++d)
      if (reflectable(c, d)) ids.push_back(describe_owned(c, d, 0, 0));
    record_list(c, node, ids);
    return result;
  }
  if (name == "decl_of" || name == "name_of" || name == "path_of") {
    infer_args(c, args);
    u32 t = one_type_arg(c, type_args);
    if (name != "decl_of") {
      // These two describe no declaration, so the type argument is left on the callee node
      // instead; it is 0 unless exactly one was written.
      c.set_type(callee, t);
      return result;
    }
    // A type still open over parameters may turn out to be one a declaration makes, so nothing is
    // recorded and no note is made yet.
    if (t == 0 || c.types.is_open(t)) return result;
    if (u32 d = made_by(c, t)) {
      // Only a generic declaration keeps the type as its owner. With 0 for the others, `decl_of`
      // and `declarations` arrive at the same descriptor for the same struct.
      u32 owner = c.decls.list_length(c.decls.params[d]) != 0 ? unalias(c, t) : 0;
      record_one(c, node, describe_owned(c, d, 0, owner));
      return result;
    }
    std::string text = "`decl_of` takes a type a declaration makes, as a struct, union, enum, or trait, and `";
    describe_into(c, t, text, 0);
    text += "` is none: `name_of` and `path_of` name any type.";
    c.report_text(node, ec::invalid, text);
    return result;
  }
  // Inference is what records a reflected value on an argument, so it has to run before
  // `described_arg` looks for one.
  for (u32 a : args) infer_expr(c, a);
  u32 t = name == "attached" ? one_type_arg(c, type_args) : 0;
  u32 id = args.empty() ? no_desc : described_arg(c, args[0], "`" + name + "`");
  if (id == no_desc) {
    // The span type depends only on the type argument, so it is still given when the descriptor is
    // missing and the code around the call can be checked.
    if (name == "attached") return t == 0 ? 0 : span_of(c, t);
    return result;
  }
  // This is a copy on purpose: `described_call` adds descriptors while it still reads this one,
  // and growing `descs` could leave a reference dangling.
  desc d = c.reflection.descs[id];
  return described_call(c, node, name, d, t, result);
}

u32 described_arg(checker& c, u32 node, std::string_view function) {
  u32 one = reflected_one(c, node);
  if (one != no_desc) return one;
  // A reflection call that recorded nothing made its own note.
  if (c.kind_of(node) == nk::call && !c.has_flag(node, rf::reflected) &&
      is_reflection(c, c.ref_at(c.left_of(node))))
    return no_desc;
  // The note is held back in a generic body that waits for its instance, and for an argument
  // without a type.
  if (!(c.at.instance == 0 && waits_for_instance(c)) && c.type_at(node) != 0)
    c.report_text(node, ec::constant, std::string(function) + std::string(constant_note));
  return no_desc;
}

u32 describe_owned(checker& c, u32 decl, u32 param, u32 owner) {
  // The declaration fills the high half and the parameter the low half: declaration 5 with
  // parameter 2 gives 5 * 2^32 + 2 = 21474836482, so no two pairs share a key.
  u64 key = (u64(decl) << 32) | param;
  // Descriptors that differ only in owner form a chain through `next`, newest first. A new one
  // points to the old head and becomes the head itself; ids are indices into `descs`, so entries
  // must not be moved or removed.
  u32 head = c.reflection.desc_ids.get_or(key, no_desc);
  for (u32 i = head; i != no_desc; i = c.reflection.descs[i].next)
    if (c.reflection.descs[i].owner == owner) return i;
  u32 id = static_cast<u32>(c.reflection.descs.size());
  c.reflection.descs.push_back({decl, param, owner, head});
  c.reflection.desc_ids.set(key, id);
  return id;
}

void set_reflected(checker& c, u32 node, u32 kind, std::span<const u32> items) {
  column<u32>& runs = c.reflection.reflected;
  // A run is laid out as kind, count, items: a list of 7 and 9 recorded at 10 fills 10 to 13 with
  // 2, 2, 7, 9. Recording on the same node again appends a new run and points the node at it.
  u32 run = static_cast<u32>(runs.length());
  runs.append(kind);
  runs.append(static_cast<u32>(items.size()));
  for (u32 i : items) runs.append(i);
  c.reflection.reflections.set(c.table_node_of(node), run);
  c.set_flag(node, rf::reflected);
}

u32 reflected_at(const checker& c, u32 node) {
  if (node == 0 || !c.has_flag(node, rf::reflected)) return no_run;
  return c.reflection.reflections.get_or(c.table_node_of(node), no_run);
}

// No kind in `rk` is 0, so 0 can stand for having no value.
u32 reflected_kind(const checker& c, u32 run) { return run == no_run ? 0 : c.reflection.reflected[run]; }

std::span<const u32> reflected_items(const checker& c, u32 run) {
  if (run == no_run) return {};
  return {c.reflection.reflected.p + run + 2, c.reflection.reflected[run + 1]};
}

u32 reflected_one(const checker& c, u32 node) {
  u32 run = reflected_at(c, node);
  // A list gives no descriptor here even when it holds a single item.
  if (reflected_kind(c, run) != rk::one) return no_desc;
  auto items = reflected_items(c, run);
  return items.empty() ? no_desc : items[0];
}

std::optional<u64> described_field(checker& c, u32 decl, u32 param, std::string_view field) {
  // A parameter's kind is the `parameters` target, which no declaration has.
  constexpr u64 parameter_bit = 8192;
  if (field == "kind") return param != 0 ? parameter_bit : target_bit(c, decl);
  // For a parameter, `exported` and `generic` are known to be 0, which differs from the empty
  // answer given for a field that is not known while compiling.
  if (field == "exported") return param == 0 && c.decls.has(decl, df::exported) ? 1u : 0u;
  if (field == "generic") return param == 0 && decl != 0 && own_param_count(c, decl) != 0 ? 1u : 0u;
  return std::nullopt;
}

void reflected_field(checker& c, u32 node, u32 left, u32 name) {
  if (name == word::length) {
    // A call of `attached` stores its count here and records no run, so this is asked before the
    // run is. When neither has an answer, no value is set on the node.
    if (std::optional<u32> n = c.reflection.lengths.get(c.table_node_of(left))) {
      c.set_value(node, constant{*n, false, false});
      return;
    }
    u32 run = reflected_at(c, left);
    if (reflected_kind(c, run) == rk::list) c.set_value(node, constant{reflected_items(c, run).size(), false, false});
    return;
  }
  u32 one = reflected_one(c, left);
  if (one == no_desc) return;
  desc d = c.reflection.descs[one];
  if (std::optional<u64> v = described_field(c, d.decl, d.param, c.nms->text(name)))
    c.set_value(node, constant{*v, false, false});
}

u32 reflected_type(checker& c, u32 id) {
  if (id >= c.reflection.descs.size()) return 0;
  desc d = c.reflection.descs[id];
  resolve_decl(c, d.decl);
  u32 t = c.decls.types[d.decl];
  // The whole type is instantiated before a parameter is picked from it, so the parameter's type
  // comes out in the owner's instance too.
  if (t != 0 && d.owner != 0) t = instantiated(c, t, type_decl(c, d.owner), d.owner);
  if (d.param == 0 || t == 0) return t;
  // Parameters count from 1 and parts from 0, so parameter 2 reads part 1.
  return d.param <= c.types.part_count(t) ? c.types.part_at(t, d.param - 1) : 0;
}

std::vector<u32> attribute_types(checker& c, u32 decl, u32 param) {
  frame saved = c.at;
  // Attribute names are looked up where the declaration stands, not where the caller does.
  enter_decl(c, decl);
  std::vector<u32> out;
  // An unresolved name adds a 0 rather than being dropped, which keeps the positions that
  // `attribute_decls` relies on.
  for (u32 a : attribute_nodes(c, decl, param)) out.push_back(attribute_type(c, c.left_of(a)));
  // The names bound on entry are released while `c.at` still holds the mark taken then; restoring
  // the frame first would lose that mark.
  unbind_to(c, c.at.marks);
  c.at = saved;
  return out;
}

}  // namespace analyzer
