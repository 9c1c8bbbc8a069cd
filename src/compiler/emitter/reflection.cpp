// Reflection values: what the checker recorded on a node while compiling
// becomes constant data of description records, one datum per use; the
// attributes written on a described declaration become records built where
// they are asked for.
#include "compiler/emitter/emitter.h"

namespace compiler {

// One record is loaded straight from its datum. Several become a 16-byte view in a temporary: the
// address of the data at 0, the count at 8.
operand emitter::reflected_value(uint32_t node) {
  const uint32_t t = q().type_at(node);
  checked::reflection r = q().reflected(node);
  if (!r.recorded) {
    problem(node, "Reflection gives nothing here.");
    return zero_value(t);
  }
  if (r.one) {
    location place;
    place.kind = t;
    place.address = build.value(op::datum, {}, vt::word, c.descriptions(t, r.ids), 0);
    return load(place);
  }
  const uint32_t cell = temporary_of(t);
  // An empty list needs no datum: its view is a null address and a zero count.
  if (r.ids.empty()) {
    build.clear(cell, 16);
    return operand::at(t, cell);
  }
  const uint32_t element = c.viewed(unalias(t));
  const uint32_t data = build.value(op::datum, {}, vt::word, c.descriptions(element, r.ids), 0);
  build.store(access::i64, cell, data, 0);
  build.store(access::i64, cell, build.word(r.ids.size()), 8);
  return operand::at(t, cell);
}

// The value is stored in a local declared under the node itself, with nothing to close at the end
// of its scope.
void emitter::reflected_pass(uint32_t node) {
  operand v = reflected_value(node);
  adopt(v);
  location place = new_place(node, q().type_at(node), ck::local);
  store(place, v);
  declare(node, place, false);
}

// Gives a view of the attributes whose type is the view's element type. The view is cleared first,
// so each early return hands back an empty one.
operand emitter::attached(uint32_t n, uint32_t type) {
  const uint32_t view = temporary_of(type);
  build.clear(view, 16);
  const uint32_t element = c.viewed(unalias(type));
  const uint32_t args = q().right_of(n);
  if (element == 0 || q().run_length(args) == 0) return operand::at(type, view);
  checked::reflection r = q().reflected(q().run_at(args, 0));
  if (!r.recorded || !r.one || r.ids.size() != 1) return operand::at(type, view);
  checked::descriptor d = q().descriptor_at(r.ids[0]);
  if (!d.found) return operand::at(type, view);
  std::vector<uint32_t> types = q().attribute_types(d.decl, d.param);
  const uint32_t wanted = q().strip(element);
  // The attribute nodes belong to the file of the described declaration, so its table must be in
  // use before they are read or constructed. The argument nodes are read above, while the caller's
  // table still is.
  frame_keep keep_frame(q());
  q().use_table(q().file_table(q().decl_file(d.decl)));
  const uint32_t run = q().attributes_at(d.decl, d.param);
  std::vector<uint32_t> taken;
  // k counts only attribute nodes, keeping it in step with `types`; i also passes over empty and
  // other entries.
  for (uint32_t i = 0, k = 0; i < q().run_length(run); ++i) {
    uint32_t a = q().run_at(run, i);
    if (a == 0 || q().node_kind(a) != nk::attribute) continue;
    if (k < types.size() && types[k] != 0 && q().strip(types[k]) == wanted) taken.push_back(a);
    ++k;
  }
  if (taken.empty()) return operand::at(type, view);
  const layout l = shape(element);
  const uint64_t size = l.size * taken.size();
  // One cell holds all records side by side, its size rounded up to a multiple of 8 and at least
  // 8: three records of 12 bytes take 36, so 40.
  const uint32_t id = build.code.add_cell(static_cast<uint32_t>(size == 0 ? 8 : (size + 7) / 8 * 8),
                                          static_cast<uint32_t>(l.align < 8 ? 8 : l.align), ck::local, 0);
  const uint32_t cell = build.cell_address(id);
  for (size_t i = 0; i < taken.size(); ++i) {
    operand v = construct_of(element, q().right_of(taken[i]));
    adopt(v);
    location place;
    place.kind = element;
    place.address = cell;
    place.offset = l.size * i;
    place.framed = true;
    store(place, v);
  }
  build.store(access::i64, view, cell, 0);
  build.store(access::i64, view, build.word(taken.size()), 8);
  return operand::at(type, view);
}

// The written arguments are constructed under the table of the declaring file, where their nodes
// live.
operand emitter::attribute_value(uint32_t decl) {
  frame_keep keep_frame(q());
  q().use_table(q().file_table(q().decl_file(decl)));
  return construct_of(q().decl_type(decl), q().right_of(q().decl_node(decl)));
}

}  // namespace compiler
