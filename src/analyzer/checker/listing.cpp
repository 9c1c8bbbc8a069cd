// The listings of the declaration table and of result rows.
#include "analyzer/checker/listing.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <vector>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/decimal.h"
#include "analyzer/tree_text.h"

namespace analyzer {

namespace {

// A scalar as the source would write it; a real by its shortest form.
void constant_text(std::string& out, const constant& v) {
  // For a real, `word` holds the bits of a double, not a number to convert. The shortest form of a
  // double takes at most 24 characters, so the buffer can't run out and the error code needs no
  // test.
  if (v.floating) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, std::bit_cast<double>(v.word)).ptr;
    out.append(buffer, end);
    return;
  }
  // The sign is kept apart from the magnitude: -5 is `negative` with a word of 5.
  if (v.negative) out += '-';
  append_decimal(out, v.word);
}

// " word [a b c]", nothing for an empty list.
void ids(std::string& out, std::string_view word, std::span<const u32> list) {
  if (list.empty()) return;
  out += word;
  out += " [";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    append_decimal(out, list[i]);
  }
  out += ']';
}

// " word [t, u]" of type texts, nothing for an empty list.
void types(const checker& c, std::string& out, std::string_view word, std::span<const u32> list) {
  if (list.empty()) return;
  out += word;
  out += " [";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    describe_type_into(c, list[i], out, 0);
  }
  out += ']';
}

// What a row refers to: a declaration's id, the node of a local binding, or
// the type of a compile-time parameter.
void ref_text(const checker& c, std::string& out, u32 ref) {
  // The high bits tell the three forms apart and `ref_low` strips them, so the plain id is printed
  // only after both flags have been ruled out.
  if (ref & ref_local) {
    out += "local ";
    append_decimal(out, ref & ref_low);
  } else if (ref & ref_param) {
    out += "param ";
    describe_type_into(c, ref & ref_low, out, 0);
  } else {
    append_decimal(out, ref);
  }
}

}  // namespace

// One line for each declaration, in id order from 1, since 0 stands for none. Builtins left out
// still keep their ids, so the numbers may have gaps, and an owner or overload printed by id may
// have no line of its own.
std::string list_decls(const checker& c, bool builtins) {
  std::string out;
  for (u32 d = 1; d < c.decls.count(); ++d) {
    u8 kind = c.decls.kinds[d];
    if (kind == dk::builtin && !builtins) continue;
    append_decimal(out, d);
    out += ' ';
    out += dk::label(kind);
    out += ' ';
    out += c.decl_text(d);
    if (u32 m = c.decls.modules[d]; m != 0) {
      std::string path;
      module_path_into(c, m, path);
      out += " in ";
      // Drops the last two characters, so that a path built as `a::b::` is listed as `a::b`.
      out.append(path, 0, path.size() - 2);
    }
    if (u32 o = c.decls.owners[d]; o != 0) {
      out += " of ";
      append_decimal(out, o);
    }
    // Names only the next overload; the rest of the chain is followed from that declaration's own
    // line.
    if (u32 next = c.decls.overloads[d]; next != 0) {
      out += " then ";
      append_decimal(out, next);
    }
    ids(out, " params", c.decls.list_view(c.decls.params[d]));
    // A type parameter's or an associated type's children are its bounds.
    if (kind == dk::type_param || kind == dk::assoc_type)
      types(c, out, " bounds", c.decls.list_view(c.decls.children[d]));
    else
      ids(out, " children", c.decls.list_view(c.decls.children[d]));
    if (u32 f = c.decls.flags[d]; f != 0) {
      out += ' ';
      flags_text(f, df::names, out);
    }
    if (u32 t = c.decls.types[d]; t != 0) {
      out += ": ";
      describe_type_into(c, t, out, 0);
    }
    if (u32 t = c.decls.targets[d]; t != 0) {
      out += " = ";
      describe_type_into(c, t, out, 0);
    }
    out += '\n';
  }
  return out;
}

// Rows are read through the current table, so the frame is switched to the declaration's file and
// restored before returning. A declaration without a node, or with a file outside the units, gives
// an empty text before anything is switched.
std::string list_results(checker& c, u32 decl) {
  std::string out;
  u32 root = c.decls.nodes[decl];
  u32 file = c.decls.files[decl];
  if (root == 0 || file >= c.units.size()) return out;
  frame saved = c.at;
  c.use_table(c.units[file].table);
  const syntax& s = c.syn();
  std::vector<u32> nodes;
  node_walk w = node_walk::new_(root);
  while (w.more()) {
    u32 n = w.next();
    nodes.push_back(n);
    // The walk goes below a node only when that node is entered, so without this call just the
    // root would be listed.
    w.enter(s, n);
  }
  // Puts the rows in node id order, whatever order the walk met them in.
  std::sort(nodes.begin(), nodes.end());
  for (u32 n : nodes) {
    u32 type = c.type_at(n), ref = c.ref_at(n), flags = c.flags_at(n), as = c.converted(n);
    // A node with nothing recorded gets no row. An unconverted value reads back its own type here,
    // so `as` matters only where it differs, as in `: i32 as i64`.
    if (type == 0 && ref == 0 && flags == 0 && as == type) continue;
    append_decimal(out, n);
    out += ' ';
    out += nk::label(c.kind_of(n));
    out += " `";
    out += c.text_of(n);
    out += '`';
    if (type != 0) {
      out += ": ";
      describe_type_into(c, type, out, 0);
    }
    if (as != type) {
      out += " as ";
      describe_type_into(c, as, out, 0);
    }
    // The flag decides, not the value, so a known 0 is still printed as ` = 0`.
    if (flags & rf::known) {
      out += " = ";
      constant_text(out, c.value_at(n));
    }
    if (ref != 0) {
      out += " -> ";
      ref_text(c, out, ref);
    }
    if (flags != 0) {
      out += ' ';
      flags_text(flags, rf::names, out);
    }
    out += '\n';
  }
  c.at = saved;
  return out;
}

}  // namespace analyzer
