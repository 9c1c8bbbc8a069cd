/*
 * Builds the hover text for the token at an offset by trying the nodes that carry the token until
 * one yields something to show. For a declaration the signature is put together in order:
 * attribute lines, the text as seen at this node, then the contract clauses; documentation is
 * fetched separately. signature_seen relies on called_by to learn which generic instance a call
 * uses. The checker must be on the hovered file while nodes are inspected, so hover_at returns to
 * it after building declaration texts and closes its query at the end.
 */
#include "analyzer/queries/hover.h"

#include "analyzer/checker/resolve.h"
#include "analyzer/queries/docs.h"
#include "analyzer/queries/texts.h"

namespace analyzer {

namespace {

std::optional<u32> called_entry(const checker& c, u32 node) {
  // The key packs the table into the high 32 bits and the node into the low 32. A node without a
  // table of its own is looked up under the current frame's table.
  u32 table = c.holding(node);
  if (table == checker::none_table) table = c.at.table;
  return c.generics.called.get((u64(table) << 32) | node);
}

// The text of declaration d as seen at node n.
std::string signature_seen(checker& c, u32 d, u32 n, const tree_walk& walked) {
  std::string out;
  // What the node recorded is read before resolving moves the frame.
  nk k = c.kind_of(n);
  u32 seen = k == nk::member || k == nk::field_init ? c.type_at(n) : 0;
  if (c.decls.kind(d) == dk::function && !c.decls.has(d, df::accessor)) {
    u32 inst = called_by(c, n, walked);
    // The instance is used only if it belongs to this declaration, since the node may have
    // recorded a call of another one.
    if (inst != 0 && inst < c.generics.instances.size() && c.generics.instances[inst].decl == d) {
      resolve_decl(c, d);
      if (c.decls.has(d, df::exported)) out += "pub ";
      instance_text_of(c, d, true, inst, out);
      return out;
    }
  }
  if (seen != 0 && c.decls.kind(d) == dk::field) {
    resolve_decl(c, d);
    // When the type recorded at this place differs from the declared one, the line is built by
    // hand: a field declared as `T` and seen as `i32` shows `val x: i32`. Equal types fall through
    // to the ordinary signature.
    if (c.decls.types[d] != seen) {
      if (c.decls.has(d, df::exported)) out += "pub ";
      out += c.decls.has(d, df::mutable_) ? "var " : "val ";
      out += c.nms->text(c.decls.names[d]);
      out += ": ";
      type_text(c, seen, out);
      return out;
    }
  }
  return signature_of(c, d);
}

}  // namespace

void attributes_text(const checker& c, u32 d, std::string& out) {
  u32 node = c.decls.nodes[d];
  u32 file = c.decls.files[d];
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count() || s.node_kinds[node] == nk::param) return;
  u32 run = s.attributes_of(node);
  if (run == 0) return;
  for (u32 a : s.run_view(run)) {
    out += written(c, file, a);
    out += '\n';
  }
}

// Reads nodes through the checker's current unit, so that unit must be the one holding the node. A
// segment is first looked up by its enclosing path or type name, then by itself.
u32 called_by(checker& c, u32 n, const tree_walk& walked) {
  u32 callee = n;
  if (c.kind_of(n) == nk::segment) {
    u32 parent = walked.parent(n);
    if (parent != 0 && (c.kind_of(parent) == nk::type_name || c.kind_of(parent) == nk::path)) callee = parent;
  }
  std::optional<u32> found = called_entry(c, callee);
  if ((!found || *found == 0) && callee != n) found = called_entry(c, n);
  if (!found) {
    // As a last resort, scans the unit for the call whose callee is this node, because the
    // instance may be recorded on the call itself. Node 0 stands for none, so the scan begins at
    // 1.
    u32 count = c.syn().node_count();
    for (u32 call = 1; call < count; ++call) {
      if (c.kind_of(call) == nk::call && c.left_of(call) == callee) {
        found = called_entry(c, call);
        break;
      }
    }
  }
  return found ? *found : 0;
}

std::optional<hover> hover_at(checker& c, u32 file, u32 offset) {
  if (file >= c.units.size()) return std::nullopt;
  u32 t = token_at(c, file, offset);
  const syntax& s = *c.units[file].syn;
  if (t >= s.token_count()) return std::nullopt;
  query q = begin_query(c, file);
  std::optional<hover> h;
  // Several nodes can share one token; a node that yields nothing leaves the search to the next.
  for (u32 n : q.walked.order) {
    if (s.node_tokens[n] != t) continue;
    meant m = q.meaning_of(n);
    if (m.is_module) {
      h = hover{module_signature(c, m.named_module), {}, 0, 0};
    } else if (m.decl != 0) {
      u32 d = m.decl;
      hover found;
      attributes_text(c, d, found.signature);
      found.signature += signature_seen(c, d, n, q.walked);
      std::string contract = contract_of(c, d);
      if (!contract.empty()) {
        found.signature += '\n';
        found.signature += contract;
      }
      found.documentation = documentation_of(c, c.decls.files[d], c.decls.nodes[d]);
      query_file(c, file);
      h = std::move(found);
    } else if (m.is_local()) {
      h = hover{local_signature(c, m.file, m.local), documentation_of(c, m.file, m.local), 0, 0};
    } else if (c.kind_of(n) == nk::member && c.type_at(n) != 0) {
      // A member with a recorded type but no declaration still gets a line made from its name and
      // that type.
      hover found;
      found.signature = "val ";
      found.signature += c.text_of(n);
      found.signature += ": ";
      type_text(c, c.type_at(n), found.signature);
      h = std::move(found);
    }
    if (h) break;
  }
  if (h) {
    // Offset and length are filled in here for all cases, from the token and not from the node.
    h->offset = s.token_offsets[t];
    h->length = s.token_length(t, *c.nms);
  }
  q.close();
  return h;
}

}  // namespace analyzer
