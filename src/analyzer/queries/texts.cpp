/*
 * Builds the source-like text of a declaration, local or module by appending pieces to one string.
 * signature_of resolves a declaration, picks a layout by its kind and hands names, generics,
 * traits, where clauses and members to the smaller writers; local_signature starts from a syntax
 * node instead. Parameter names and bounds are read from the file's syntax tree, types and values
 * from the checker's tables, so a declaration has to be resolved before its types are read. An
 * unknown type or value shows as "?". Resolving can move the checker's current frame:
 * local_signature puts it back, signature_of leaves that to its caller.
 */
#include "analyzer/queries/texts.h"

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"
#include "analyzer/queries/queries.h"

namespace analyzer {

namespace {

// A type lists at most this many members of one kind.
constexpr u32 member_limit = 48;

// The texts write a type declared inside another with its owners' names.
constexpr name_style shown{true, false};

// A type argument; the members of a pack that is not open one by one.
void describe_shown_arg(const checker& c, u32 type, std::string& out, u32 depth, bool& written) {
  // A closed pack is flattened: arguments A and a pack of B and C give "A, B, C". The shared
  // `written` flag lets an empty pack add neither text nor a stray comma. From depth 16 on, a
  // nested pack is described as one type, which bounds the recursion.
  if (type != 0 && c.types.kind_of(type) == ty::pack && !c.types.is_open_pack(type) && depth < 16) {
    for (u32 part : c.types.parts_view(type)) describe_shown_arg(c, part, out, depth + 1, written);
    return;
  }
  if (written) out += ", ";
  describe_type_into(c, type, out, depth, shown);
  written = true;
}

const syntax& syntax_of(const checker& c, u32 file) { return *c.units[file].syn; }

std::string_view name_text(const checker& c, u32 name) { return c.nms->text(name); }

// The members of a type of one kind, resolved first when asked.
void members_text(checker& c, u32 d, u8 kind, std::string& out, bool& any) {
  // Counts members of the wanted kind only, so fields do not use up the limit for methods. The
  // 49th ends the list without any mark that more exist.
  u32 taken = 0;
  // The loop walks its own vector because resolving a member inside it works on a mutable checker.
  std::vector<u32> children = c.decls.list_of(c.decls.children[d]);
  for (u32 m : children) {
    if (c.decls.kind(m) != kind) continue;
    if (++taken > member_limit) break;
    any = true;
    out += "\n  ";
    switch (kind) {
      case dk::field:
        if (c.decls.has(m, df::exported)) out += "pub ";
        field_text(c, m, c.decls.names[m], out);
        out += ";";
        break;
      case dk::enum_member:
        // The value is read from what resolution stored, so this has to come before value_text.
        // The field case needs no such call, as field_text resolves the field itself.
        resolve_decl(c, m);
        out += name_text(c, c.decls.names[m]);
        out += " = ";
        value_text(c, m, out);
        out += ",";
        break;
      default:
        resolve_decl(c, m);
        instance_text_of(c, m, false, 0, out);
        out += ";";
        break;
    }
  }
}

// Finds the run of type parameters, or 0 for a declaration without a node or of a kind that takes
// none. The record index depends on the node kind, hence the lookup instead of a fixed item.
u32 type_params_run(const checker& c, u32 decl) {
  u32 node = c.decls.nodes[decl];
  if (node == 0) return 0;
  const syntax& s = syntax_of(c, c.decls.files[decl]);
  nk k = s.node_kinds[node];
  if (!nk::has_type_params(k)) return 0;
  return record_of(s, node, nk::type_params_item(k));
}

}  // namespace

u32 record_of(const syntax& s, u32 node, u32 item) {
  if (node == 0 || node >= s.node_count()) return 0;
  const shape& sh = nk::shape(s.node_kinds[node]);
  // The node's shape tells which of its two slots points to the record; the left one wins if both
  // do. Without such a slot r stays 0, which reads as "no record".
  u32 r = sh.left == slot::extra ? s.node_lefts[node] : sh.right == slot::extra ? s.node_rights[node] : 0;
  if (r == 0 || item >= sh.record.size()) return 0;
  return record_item(s.extras.p, r, item, sh.record.size());
}

// Returns a view into the file's source text, so it must not outlive that text. Out-of-range
// nodes, tokens and offsets give an empty view, which lets the writers append the result
// unchecked.
std::string_view token_text(const checker& c, u32 file, u32 node) {
  const syntax& s = syntax_of(c, file);
  if (node == 0 || node >= s.node_count()) return {};
  u32 t = s.node_tokens[node];
  if (t >= s.token_count()) return {};
  std::string_view text = c.units[file].src->text;
  u32 offset = s.token_offsets[t];
  if (offset > text.size()) return {};
  return text.substr(offset, s.token_length(t, *c.nms));
}

std::string signature_of(checker& c, u32 d) {
  std::string out;
  if (d == 0 || d >= c.decls.count()) return out;
  resolve_decl(c, d);
  u8 k = c.decls.kind(d);
  // Enum members, type parameters and builtins show no "pub " even when flagged as exported.
  if (c.decls.has(d, df::exported) && k != dk::enum_member && k != dk::type_param && k != dk::builtin) out += "pub ";
  std::string_view name = name_text(c, c.decls.names[d]);
  switch (k) {
    case dk::builtin:
      out += "type ";
      type_text(c, c.decls.types[d], out);
      break;
    case dk::function:
      // An accessor's owner is its property, so hovering a getter or a setter shows the same `val`
      // or `var` line.
      if (c.decls.has(d, df::accessor))
        property_text(c, c.decls.owners[d], out);
      else
        instance_text_of(c, d, true, 0, out);
      break;
    case dk::variable:
    case dk::attribute:
      // The constant flag is tested first, so a declaration with both flags shows as "const".
      out += c.decls.has(d, df::constant) ? "const " : c.decls.has(d, df::mutable_) ? "var " : "val ";
      owner_prefix(c, d, out);
      out += name;
      out += ": ";
      type_text(c, c.decls.types[d], out);
      break;
    case dk::field: field_text(c, d, c.decls.names[d], out); break;
    case dk::struct_type:
    case dk::union_type: {
      u32 file = c.decls.files[d];
      // One run serves two writers: generics_text lists the bare names and where_text adds the
      // bounds behind the traits. A parameter T bound by Copy on a struct Box with the trait Show
      // gives "struct Box<T>: Show where T: Copy {".
      u32 run = type_params_run(c, d);
      out += k == dk::struct_type ? "struct " : "union ";
      type_name_text(c, d, out);
      generics_text(c, file, run, out);
      traits_text(c, d, out);
      where_text(c, file, run, out);
      out += " {";
      bool any = false;
      members_text(c, d, dk::field, out, any);
      // With no member written the braces close on the same line, as in "struct Empty {}".
      out += any ? "\n}" : "}";
      break;
    }
    case dk::enum_type: {
      out += "enum ";
      type_name_text(c, d, out);
      out += ": ";
      type_text(c, c.decls.targets[d], out);
      out += " {";
      bool any = false;
      members_text(c, d, dk::enum_member, out, any);
      out += any ? "\n}" : "}";
      break;
    }
    case dk::enum_member:
      owner_prefix(c, d, out);
      out += name;
      out += " = ";
      value_text(c, d, out);
      break;
    case dk::trait_type: {
      out += "trait ";
      type_name_text(c, d, out);
      generics_text(c, c.decls.files[d], type_params_run(c, d), out);
      traits_text(c, d, out);
      out += " {";
      bool any = false;
      // Methods are written without the owner prefix, since the enclosing braces already show the
      // owner.
      members_text(c, d, dk::function, out, any);
      out += any ? "\n}" : "}";
      break;
    }
    case dk::alias_type: {
      u32 file = c.decls.files[d];
      u32 run = type_params_run(c, d);
      out += "type ";
      type_name_text(c, d, out);
      generics_text(c, file, run, out);
      out += " = ";
      type_text(c, c.decls.targets[d], out);
      where_text(c, file, run, out);
      break;
    }
    case dk::type_param: {
      out += c.decls.has(d, df::valued) ? "constant parameter " : "type parameter ";
      u32 node = c.decls.nodes[d];
      const syntax& s = syntax_of(c, c.decls.files[d]);
      // A parameter with no node, or declared by a node of another kind, falls back to its bare
      // name below, because param_text reads slots that have their meaning only in parameter
      // nodes.
      nk nkind = node != 0 && node < s.node_count() ? s.node_kinds[node] : nk(nk::error);
      if (nkind == nk::type_param || nkind == nk::const_param)
        param_text(c, c.decls.files[d], node, out);
      else
        out += name;
      break;
    }
    case dk::assoc_type: {
      out += "type ";
      out += name;
      bool first = true;
      // The children of an associated type are used as type ids, not as declarations: two of them
      // give "type Item: A + B".
      for (u32 t : c.decls.list_of(c.decls.children[d])) {
        out += first ? ": " : " + ";
        first = false;
        type_text(c, t, out);
      }
      break;
    }
    case dk::property: property_text(c, d, out); break;
    default:
      out += "type ";
      out += name;
      break;
  }
  return out;
}

// Parameter names come from the syntax tree and their types from a function type, matched by
// position. With inst 0 that type is the declaration's own and the generics and where clause are
// shown; otherwise the instance supplies the type and its concrete arguments replace the generics.
void instance_text_of(checker& c, u32 d, bool owned, u32 inst, std::string& out) {
  if (c.decls.has(d, df::optional)) out += "@optional ";
  if (c.decls.has(d, df::intrinsic))
    out += "@intrinsic ";
  else if (c.decls.has(d, df::constant))
    out += "const ";
  out += "def ";
  if (owned) owner_prefix(c, d, out);
  out += name_text(c, c.decls.names[d]);
  u32 file = c.decls.files[d];
  const syntax& s = syntax_of(c, file);
  u32 node = c.decls.nodes[d];
  bool is_function_node = node != 0 && node < s.node_count() && s.node_kinds[node] == nk::function;
  u32 type_params = is_function_node ? record_of(s, node, ri::function::type_params) : 0;
  u32 f = c.decls.types[d];
  if (inst == 0) {
    generics_text(c, file, type_params, out);
  } else {
    const instance& in = c.generics.instances[inst];
    f = in.kind;
    u32 own = own_param_count(c, d);
    u32 args = in.args;
    // The function's own arguments are the last `own` parts of the pack, and those in front are
    // left out: with 3 parts and own 1 the loop starts at index 2. Requiring at least `own` parts
    // keeps the unsigned subtraction from wrapping.
    if (own > 0 && args != 0 && c.types.kind_of(args) == ty::pack && c.types.part_count(args) >= own) {
      out += "<";
      bool any = false;
      auto parts = c.types.parts_view(args);
      for (size_t i = parts.size() - own; i < parts.size(); ++i) describe_shown_arg(c, parts[i], out, 0, any);
      out += ">";
    }
  }
  // If f is not a function type, the parameter names are still listed, with "?" for each type and
  // for the result.
  bool is_function_type = f != 0 && c.types.kind_of(f) == ty::function;
  auto param_types = is_function_type ? c.types.parts_view(f) : std::span<const u32>{};
  out += "(";
  u32 params = is_function_node ? record_of(s, node, ri::function::params) : 0;
  u32 count = params == 0 ? 0 : s.run_length(params);
  for (u32 i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    u32 p = s.run_at(params, i);
    out += token_text(c, file, p);
    out += ": ";
    u32 t = i < param_types.size() ? param_types[i] : 0;
    type_text(c, t, out);
    // Dots go on the last parameter of a variadic function only, and not when its type is unknown
    // or an open pack.
    if (i + 1 == count && c.decls.has(d, df::variadic) && t != 0 && !c.types.is_open_pack(t)) out += "...";
  }
  out += "): ";
  type_text(c, is_function_type ? c.types.first_of(f) : 0, out);
  if (inst == 0) where_text(c, file, type_params, out);
}

void property_text(checker& c, u32 d, std::string& out) {
  if (d == 0 || d >= c.decls.count()) return;
  resolve_decl(c, d);
  // The property counts as intrinsic if it or one of its accessors carries the flag.
  bool intrinsic = c.decls.has(d, df::intrinsic);
  for (u32 a : c.decls.list_of(c.decls.children[d]))
    if (a < c.decls.count() && c.decls.has(a, df::intrinsic)) intrinsic = true;
  if (intrinsic) out += "@intrinsic ";
  out += property_setter(c, d) != 0 ? "var " : "val ";
  owner_prefix(c, d, out);
  out += name_text(c, c.decls.names[d]);
  out += ": ";
  type_text(c, c.decls.types[d], out);
}

// The name is passed apart from the field, so the caller decides which name is shown. The flags
// and type are read after resolving.
void field_text(checker& c, u32 f, u32 name, std::string& out) {
  resolve_decl(c, f);
  out += c.decls.has(f, df::mutable_) ? "var " : "val ";
  out += name_text(c, name);
  out += ": ";
  if (is_spread(c, f)) out += "...";
  type_text(c, c.decls.types[f], out);
}

void type_text(const checker& c, u32 type, std::string& out) {
  if (type == 0) {
    out += "?";
    return;
  }
  describe_type_into(c, type, out, 0, shown);
}

// Writes the direct owner only, as a plain name without generics; an owner's own owner is not
// shown.
void owner_prefix(const checker& c, u32 d, std::string& out) {
  u32 owner = c.decls.owners[d];
  if (owner == 0) return;
  out += name_text(c, c.decls.names[owner]);
  out += "::";
}

void value_text(const checker& c, u32 d, std::string& out) {
  // Index 0 and indexes past the table mean no known value. The sign is kept apart from the word,
  // so a negative value with word 5 gives "-5".
  u32 k = c.decl_value(d);
  if (k == 0 || k >= c.consts.knowns.size()) {
    out += "?";
    return;
  }
  const constant& v = c.consts.knowns[k].value;
  if (v.negative) out += "-";
  out += std::to_string(v.floating ? 0 : v.word);
}

void type_name_text(const checker& c, u32 d, std::string& out) {
  u32 node = c.decls.nodes[d];
  u32 file = c.decls.files[d];
  const syntax& s = syntax_of(c, file);
  // A type declared inside another names its owners in a receiver path. A path without a segment
  // run is a single token; otherwise each segment is written with its generics, so segments A<T>
  // and B before the name C give "A<T>::B::C".
  u32 path = node != 0 && node < s.node_count() ? s.receiver_of(node) : 0;
  if (path != 0) {
    u32 run = s.node_lefts[path];
    if (run == 0) {
      out += token_text(c, file, path);
      out += "::";
    } else {
      for (u32 seg : s.run_view(run)) {
        out += token_text(c, file, seg);
        generics_text(c, file, s.node_lefts[seg], out);
        out += "::";
      }
    }
  }
  out += name_text(c, c.decls.names[d]);
}

void generics_text(const checker& c, u32 file, u32 run, std::string& out) {
  const syntax& s = syntax_of(c, file);
  if (run == 0 || s.run_length(run) == 0) return;
  out += "<";
  bool first = true;
  for (u32 item : s.run_view(run)) {
    if (!first) out += ", ";
    first = false;
    nk k = item < s.node_count() ? s.node_kinds[item] : nk(nk::error);
    // A pattern has no single name token that stands for it, so its whole source text is shown.
    if (k == nk::type_pattern || k == nk::array_pattern)
      out += written(c, file, item);
    else
      out += token_text(c, file, item);
  }
  out += ">";
}

void where_text(const checker& c, u32 file, u32 run, std::string& out) {
  const syntax& s = syntax_of(c, file);
  if (run == 0) return;
  bool first = true;
  for (u32 item : s.run_view(run)) {
    if (item == 0 || item >= s.node_count()) continue;
    nk k = s.node_kinds[item];
    // Type patterns add nothing here. An array pattern holds the parameter in its left slot, and
    // that parameter's bounds are used. Parameters without bounds are skipped, so T with A and B
    // next to a plain U gives " where T: A + B".
    if (k == nk::type_pattern) continue;
    u32 p = k == nk::array_pattern ? s.node_lefts[item] : item;
    if (p == 0 || p >= s.node_count()) continue;
    u32 bounds = s.node_lefts[p];
    if (bounds == 0 || s.run_length(bounds) == 0) continue;
    out += first ? " where " : ", ";
    first = false;
    param_text(c, file, p, out);
  }
}

void param_text(const checker& c, u32 file, u32 p, std::string& out) {
  const syntax& s = syntax_of(c, file);
  if (p == 0 || p >= s.node_count()) return;
  nk k = s.node_kinds[p];
  out += token_text(c, file, p);
  // The right slot holds flags for a type parameter but a type node for a constant parameter, so
  // the kind must be checked before reading it.
  if (k == nk::type_param && (s.node_rights[p] & nf::packed) != 0) out += "...";
  if (k == nk::const_param) {
    out += ": ";
    if (u32 t = s.node_rights[p])
      out += written(c, file, t);
    else
      out += "u64";
  }
  if (k != nk::type_param && k != nk::const_param) return;
  u32 bounds = s.node_lefts[p];
  if (bounds == 0) return;
  bool first = true;
  for (u32 b : s.run_view(bounds)) {
    // A constant parameter has already used its colon for the type, so its first bound is joined
    // with " + " as well.
    out += first ? (k == nk::type_param ? ": " : " + ") : " + ";
    first = false;
    out += written(c, file, b);
  }
}

void traits_text(const checker& c, u32 d, std::string& out) {
  u32 node = c.decls.nodes[d];
  u32 file = c.decls.files[d];
  const syntax& s = syntax_of(c, file);
  if (node == 0 || node >= s.node_count()) return;
  nk k = s.node_kinds[node];
  if (k != nk::struct_decl && k != nk::union_decl && k != nk::trait_decl) return;
  // The same item index is used for structs, unions and traits, so all three records must keep
  // their bases at that place.
  u32 run = record_of(s, node, ri::struct_decl::bases);
  if (run == 0 || s.run_length(run) == 0) return;
  bool first = true;
  for (u32 t : s.run_view(run)) {
    out += first ? ": " : ", ";
    first = false;
    out += written(c, file, t);
  }
}

std::string local_text(const checker& c, u32 file, u32 node) {
  const syntax& s = syntax_of(c, file);
  std::string_view own = token_text(c, file, node);
  // An implied parameter has no name of its own in the source. Its token reads "set" for the
  // incoming value of a setter, shown as "value"; the other implied ones show as "this".
  if (node < s.node_count() && s.node_kinds[node] == nk::param && (s.flags_at(node) & nf::implied) != 0)
    return own == "set" && (s.flags_at(node) & nf::mutable_) == 0 ? "value" : "this";
  return std::string(own);
}

std::string local_signature(checker& c, u32 file, u32 node) {
  std::string out;
  const syntax& s = syntax_of(c, file);
  if (node == 0 || node >= s.node_count()) return out;
  // Saved before the table is switched and put back at the end; a return added in between would
  // leave the checker on this file's table.
  frame saved = c.at;
  c.use_table(c.units[file].table);
  u32 t = c.type_at(node);
  std::string name = local_text(c, file, node);
  nk k = s.node_kinds[node];
  if (k == nk::param) {
    u32 p = 0;
    if (c.has_flag(node, rf::local)) {
      p = t;
    } else {
      // Without the local flag the type is found through the function whose parameter run contains
      // the node: a node at index 2 takes part 2 of that function's type.
      for (u32 d : c.decls.by_file.of(file)) {
        if (c.decls.kind(d) != dk::function) continue;
        u32 dn = c.decls.nodes[d];
        if (dn == 0 || dn >= s.node_count()) continue;
        // An accessor keeps its parameter run directly in the left slot, a function in its record.
        u32 run = s.node_kinds[dn] == nk::accessor  ? s.node_lefts[dn]
                  : s.node_kinds[dn] == nk::function ? record_of(s, dn, ri::function::params)
                                                     : 0;
        if (run == 0) continue;
        auto items = s.run_view(run);
        u32 index = 0;
        bool found = false;
        for (; index < items.size(); ++index)
          if (items[index] == node) {
            found = true;
            break;
          }
        if (!found) continue;
        // Safe for the enclosing walk because the loop breaks right after. The table is selected
        // again in case resolving switched it.
        resolve_decl(c, d);
        c.use_table(c.units[file].table);
        u32 f = c.decls.types[d];
        if (f != 0 && c.types.kind_of(f) == ty::function) {
          auto types = c.types.parts_view(f);
          p = index < types.size() ? types[index] : 0;
        }
        break;
      }
    }
    out += name;
    out += ": ";
    // Inside the function a variadic parameter has a named type with one part; that part is shown
    // with dots, so an element type X gives "rest: X...".
    if ((s.flags_at(node) & nf::variadic) != 0 && p != 0 && c.types.kind_of(p) == ty::named &&
        c.types.part_count(p) == 1) {
      type_text(c, c.types.part_at(p, 0), out);
      out += "...";
    } else {
      type_text(c, p, out);
    }
  } else {
    if (k == nk::variable && (s.flags_at(node) & nf::constant) != 0)
      out += "const ";
    else if (c.has_flag(node, rf::mutable_) || (k == nk::variable && (s.flags_at(node) & nf::mutable_) != 0))
      out += "var ";
    else
      out += "val ";
    out += name;
    out += ": ";
    type_text(c, t, out);
  }
  c.at = saved;
  return out;
}

std::string module_signature(const checker& c, u32 module) {
  std::string out = "module ";
  module_text(c, module, out);
  return out;
}

}  // namespace analyzer
