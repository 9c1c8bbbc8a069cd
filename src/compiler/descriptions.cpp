// Constant data describing declarations: one description record per
// descriptor reflection gave, back to back in one datum, with the texts it
// names as relocations to shared text data.
#include <algorithm>
#include <string>

#include "compiler/lowerer.h"

namespace compiler {

namespace {

// The owners a path or a description may walk through.
constexpr uint32_t module_chain = 64;

// Writes the low bytes first and stops at eight bytes or at the end of `bytes`. A wider field
// keeps its remaining bytes as they were, and a narrower one truncates: 300 in a one-byte field
// stores 44.
void write_integer(std::vector<uint8_t>& bytes, uint64_t at, uint64_t size, uint64_t value) {
  for (uint64_t b = 0; b < size && b < 8 && at + b < bytes.size(); ++b) bytes[at + b] = uint8_t(value >> (8 * b));
}

}  // namespace

// Appends the declaration's text up to the first `{` or line break, without trailing blanks, so
// `f() {` gives `f()`. Declaration 0 appends nothing.
void lowerer::signature_text(uint32_t decl, std::string& out) {
  if (decl == 0) return;
  std::string text = checker.declared_text(decl);
  size_t cut = text.find_first_of("{\n");
  if (cut != std::string::npos) text.resize(cut);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  out += text;
}

// A text takes two words: its address as a relocation at `at` and its length at `at + 8`. An empty
// text leaves both untouched and needs no relocation.
void lowerer::write_text(std::vector<uint8_t>& bytes, std::vector<relocation>& relocations, uint64_t at,
                         std::string_view text) {
  if (text.empty() || at + 16 > bytes.size()) return;
  relocations.push_back({at, text_datum(text), 0});
  write_integer(bytes, at + 8, 8, text.size());
}

// Modules are gathered from the innermost outwards and written in reverse. A method `m` of type
// `T` in module `b` inside `a` gives `a::b::T::m`. Beyond 64 modules the outermost names are
// dropped.
std::string lowerer::declaration_path(uint32_t decl) {
  std::string out;
  uint32_t chain[module_chain];
  uint32_t n = 0;
  for (uint32_t m = checker.decl_module(decl); m != 0 && n < module_chain; m = checker.module_parent(m))
    chain[n++] = m;
  while (n > 0) {
    out += checker.name_text(checker.module_name(chain[--n]));
    out += "::";
  }
  uint32_t owner = checker.decl_owner(decl);
  // An accessor belongs to a property, so one more step reaches the owner that the path names; the
  // property's own name is left out.
  if (owner != 0 && checker.decl_kind(owner) == dk::property) owner = checker.decl_owner(owner);
  if (owner != 0 && checker.decl_kind(owner) != dk::type_param) {
    out += checker.name_text(checker.decl_name(owner));
    out += "::";
  }
  out += checker.name_text(checker.decl_name(decl));
  return out;
}

// Record `k` starts at `l.size * k`. The returned value is the datum's index in program.data.
uint32_t lowerer::descriptions(uint32_t record_type, std::span<const uint32_t> ids) {
  const layout l = shape_of(checker.unalias(record_type));
  datum d;
  // One byte more than the records need, so the datum is not empty even without ids: three records
  // of 40 bytes take 121.
  d.bytes.assign(l.size * ids.size() + 1, 0);
  d.align = std::max<uint64_t>(l.align, 8);
  for (size_t k = 0; k < ids.size(); ++k) {
    const uint64_t base = l.size * k;
    checked::descriptor desc = checker.descriptor_at(ids[k]);
    // The record of a descriptor that is not found stays zero, which leaves the records after it
    // in place.
    if (!desc.found) continue;
    const uint32_t h = desc.decl, p = desc.param;
    std::string name;
    if (p != 0) {
      frame_keep keep_frame(checker);
      // The parameter nodes belong to the declaring file, so its table must be in use before they
      // are read.
      checker.use_table(checker.file_table(checker.decl_file(h)));
      uint32_t node = checker.decl_node(h);
      uint32_t params = checker.decl_has(h, df::accessor) ? checker.left_of(node)
                                                          : checker.record(node, ri::function::params);
      // Parameters count from 1, with 0 meaning the declaration itself, hence `p - 1`.
      if (node != 0 && p - 1 < checker.run_length(params))
        name = checker.name_text(checker.param_name(checker.run_at(params, p - 1)));
    } else {
      name = checker.name_text(checker.decl_name(h));
    }
    const std::string path = declaration_path(h);
    std::string signature;
    signature_text(h, signature);
    const uint32_t file = checker.decl_file(h);
    const analyzer::place at = checker.line_column(file, checker.node_offset(file, checker.decl_node(h)));
    // A field too small for a text's two words keeps its zeros.
    auto text_field = [&](uint64_t o, uint64_t size, std::string_view text) {
      if (size >= 16) write_text(d.bytes, d.relocations, o, text);
    };
    // Fields are matched by name, so their order in the record type is free, and a field with an
    // unknown name keeps its zeros. Integers are cut to the field's laid-out size.
    for (uint32_t i = 0; i < l.count; ++i) {
      const slot_field f = field_at(l, i);
      const uint64_t o = base + f.offset;
      const uint64_t size = layout_at(f.layout).size;
      std::string_view field = checker.name_text(f.name);
      if (field == "id") {
        write_integer(d.bytes, o, size, h);
      } else if (std::optional<uint64_t> known = checker.described_field(h, p, field)) {
        // The flags are one byte each.
        write_integer(d.bytes, o, field == "kind" ? size : std::min<uint64_t>(size, 1), *known);
      } else if (field == "name") {
        text_field(o, size, name);
      } else if (field == "path") {
        text_field(o, size, path);
      } else if (field == "at") {
        const layout w = layout_at(f.layout);
        if (w.kind != lk::record) continue;
        for (uint32_t j = 0; j < w.count; ++j) {
          const slot_field g = field_at(w, j);
          const uint64_t go = o + g.offset;
          const uint64_t gsize = layout_at(g.layout).size;
          std::string_view part = checker.name_text(g.name);
          if (part == "path")
            text_field(go, gsize, checker.file_path(file));
          else if (part == "line")
            write_integer(d.bytes, go, gsize, at.line);
          else if (part == "column")
            write_integer(d.bytes, go, gsize, at.column);
          else if (part == "signature")
            text_field(go, gsize, signature);
        }
      }
    }
  }
  // The datum is built aside and appended last, since writing its texts may add data of their own;
  // its index is known only now.
  program.data.push_back(std::move(d));
  return static_cast<uint32_t>(program.data.size() - 1);
}

}  // namespace compiler
