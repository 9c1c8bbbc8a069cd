/*
 * Walks a file's syntax nodes, asks the query what each name token means, and records its symbol
 * kind, whether it is the declaration and whether it is read-only. Looking into a meaning can move
 * the checker to another file, so highlights returns it to the asked file before the next node.
 * The collected list is then sorted and thinned to one entry per offset, and the query is closed
 * before returning.
 */
#include "analyzer/queries/highlights.h"

#include <algorithm>

#include "analyzer/checker/access/access.h"

namespace analyzer {

namespace {

bool type_like(u8 kind) {
  return kind == symbol::struct_type || kind == symbol::trait_type || kind == symbol::enum_type ||
         kind == symbol::type_name || kind == symbol::type_param;
}

bool heads_module(const checker& c, u32 node) {
  return node != 0 && (c.kind_of(node) == nk::module_decl || c.kind_of(node) == nk::extern_module);
}

}  // namespace

u8 symbol_meant(const checker& c, const meant& m) {
  if (m.is_module) return symbol::namespace_;
  if (m.decl != 0) return symbol_of(c, m.decl);
  const syntax& s = *c.units[m.file].syn;
  return m.local < s.node_count() && s.node_kinds[m.local] == nk::param ? symbol::parameter : symbol::variable;
}

bool readonly_meant(checker& c, const meant& m) {
  if (m.is_module) return true;
  if (m.decl != 0) {
    switch (c.decls.kind(m.decl)) {
      case dk::variable:
      case dk::field:
      case dk::attribute: return !c.decls.has(m.decl, df::mutable_);
      case dk::enum_member:
      case dk::type_param: return true;
      case dk::property: return property_setter(c, m.decl) == 0;
      default: return false;
    }
  }
  const syntax& s = *c.units[m.file].syn;
  if (m.local < s.node_count() && s.node_kinds[m.local] == nk::param) return false;
  // The mutable flag is read through the table of the local's own unit, so the frame is switched
  // for one lookup and then put back; otherwise the caller would go on reading from the wrong
  // table.
  frame saved = c.at;
  c.use_table(c.units[m.file].table);
  bool assignable = c.has_flag(m.local, rf::mutable_);
  c.at = saved;
  return !assignable;
}

std::vector<highlight> highlights(checker& c, u32 file) {
  std::vector<highlight> found;
  if (file >= c.units.size()) return found;
  query q = begin_query(c, file);
  const syntax& s = *c.units[file].syn;
  for (u32 n : q.walked.order) {
    u32 t = s.node_tokens[n];
    if (t >= s.token_count()) continue;
    nk k = s.node_kinds[n];
    highlight h;
    h.offset = s.token_offsets[t];
    h.length = s.token_length(t, *c.nms);
    // These nodes need no meaning and keep the default kind, `symbol::keyword`.
    if (k == nk::contract || k == nk::old_value || k == nk::undefined) {
      found.push_back(h);
      continue;
    }
    if (s.token_kinds[t] != tk::name) continue;
    meant m = q.meaning_of(n);
    if (m.none()) continue;
    if (m.is_module) {
      // The name can sit directly under the module head or one level lower, so both parent and
      // grandparent are tried.
      u32 parent = q.walked.parent(n);
      h.declared = heads_module(c, parent) || heads_module(c, q.walked.parent(parent));
    } else if (m.decl != 0) {
      h.declared = c.decls.nodes[m.decl] == n && c.decls.files[m.decl] == file;
    } else {
      h.declared = m.local == n && m.file == file;
    }
    h.kind = symbol_meant(c, m);
    // A type's name is read-only where it is used; at its declaration only readonly_meant decides.
    h.readonly = readonly_meant(c, m) || (type_like(h.kind) && !h.declared);
    found.push_back(h);
    query_file(c, file);
  }
  // Removing duplicates compares neighbours only, so sorting must come first. The stable sort lets
  // the node met first in the walk win an offset.
  std::stable_sort(found.begin(), found.end(),
                   [](const highlight& a, const highlight& b) { return a.offset < b.offset; });
  auto end = std::unique(found.begin(), found.end(),
                         [](const highlight& a, const highlight& b) { return a.offset == b.offset; });
  found.erase(end, found.end());
  q.close();
  return found;
}

}  // namespace analyzer
