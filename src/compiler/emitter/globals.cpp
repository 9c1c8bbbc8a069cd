// The global initializer: each checked global gets its initial value, the
// globals its value reads first, either as preset bytes of the globals area
// or by code that stores it into its slot.
#include <cstring>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// A constant a trait asks for is each implementing type's, and has no
// storage of its own.
bool is_global(checked& q, uint32_t decl) {
  // Failed declarations and ones with no node are refused here, so callers can read the node and
  // the type without testing again.
  if (q.decl_kind(decl) != dk::variable || q.decl_has(decl, df::failed) || q.decl_node(decl) == 0) return false;
  uint32_t owner = q.decl_owner(decl);
  return owner == 0 || q.decl_kind(owner) != dk::trait_type;
}

// Bytes a scalar access covers. The 0 for every other access tells `preset` that the value cannot
// be laid down as bytes.
uint32_t width_of(access a) {
  switch (a) {
    case access::i8:
    case access::u8: return 1;
    case access::i16:
    case access::u16: return 2;
    case access::i32:
    case access::u32: return 4;
    case access::i64:
    case access::f64: return 8;
    default: return 0;
  }
}

}  // namespace

// Walks depth first and emits a global only once the globals its initializer names have been
// handled. If a reads b and b reads c, the order is c, b, a. `begin_global` turns away a global
// that was already begun, so shared reads are emitted once and a cycle ends.
void emitter::lower_global(uint32_t decl) {
  // Chains of globals that read globals can be as long as a program likes,
  // so the walk keeps its own stack.
  struct frame {
    uint32_t decl;
    std::vector<uint32_t> reads;
    size_t next = 0;
  };
  std::vector<frame> stack;
  std::vector<uint32_t> reads;
  if (!begin_global(decl, reads)) return;
  stack.push_back({decl, std::move(reads)});
  while (!stack.empty()) {
    // `top` points into the vector, so it must not be used after the `push_back` below, which may
    // move the frames. The next round fetches it again.
    frame& top = stack.back();
    if (top.next < top.reads.size()) {
      uint32_t d = top.reads[top.next++];
      std::vector<uint32_t> inner;
      if (begin_global(d, inner)) stack.push_back({d, std::move(inner)});
      continue;
    }
    uint32_t done = top.decl;
    stack.pop_back();
    emit_global(done);
  }
}

// True means the caller owes this global an `emit_global`. False means there is nothing to do: it
// has no storage, its constant value is already evaluated, or it was begun before. `reads` may
// name a global twice, as the second visit is refused here.
bool emitter::begin_global(uint32_t decl, std::vector<uint32_t>& reads) {
  if (!is_global(q(), decl)) return false;
  if (q().decl_has(decl, df::constant) && c.evaluated.values.count(decl) != 0) return false;
  // Marked before its reads are followed, so a chain that leads back here stops.
  if (!c.begun_globals.insert(decl).second) return false;
  frame_keep keep_frame(q());
  q().use_table(q().file_table(q().decl_file(decl)));
  uint32_t init = q().record(q().decl_node(decl), ri::variable::init);
  // A global with no initializer still has to be emitted, to receive its defaults.
  if (init == 0) return true;
  std::vector<uint32_t> stack{init};
  while (!stack.empty()) {
    uint32_t node = stack.back();
    stack.pop_back();
    if (node == 0) continue;
    nk kind = q().node_kind(node);
    if (kind == nk::name || kind == nk::path) {
      uint32_t d = q().ref_at(node);
      if (is_decl_ref(d) && is_global(q(), d)) reads.push_back(d);
    }
    // A lambda's body is not entered, so a global named only inside it does not count as read by
    // this initializer.
    if (kind != nk::lambda) q().children(node, stack);
  }
  return true;
}

void emitter::emit_global(uint32_t decl) {
  frame_keep keep_frame(q());
  uint32_t file_table = q().file_table(q().decl_file(decl));
  q().use_table(file_table);
  table = file_table;
  uint32_t node = q().decl_node(decl);
  uint32_t init = q().record(node, ri::variable::init);
  at_node(node);
  statement_mark mark = begin_statement();
  q().resolve(decl);
  uint32_t type = q().decl_type(decl);
  location place = global_place(decl);
  if (init == 0) {
    defaults(place);
  } else if (refers_to_temporary(init)) {
    // The initializer refers to a temporary of type `m`. That value gets its own room in the
    // globals area, because the reference stored in the global outlives this statement.
    uint32_t j = unalias(q().type_at(init));
    uint32_t m = j == 0 ? 0 : q().type_first(j);
    operand v = value_as(q().left_of(init), m);
    adopt(v);
    layout l = shape(m);
    uint64_t align = l.align == 0 ? 1 : l.align;
    // Rounds up to the alignment: with 13 bytes used and an alignment of 8, the offset is 16. An
    // empty value still takes one byte, so the next one gets another address.
    uint64_t offset = (c.program.globals + align - 1) / align * align;
    c.program.globals = offset + (l.size == 0 ? 1 : l.size);
    location temporary;
    temporary.kind = m;
    temporary.address = build.value(op::global, {}, vt::word, 0, offset);
    store(temporary, v);
    store(place, convert(reference_to(q().type_at(init), temporary), type));
  } else {
    operand v = value_as(init, type);
    adopt(v);
    if (!preset(decl, place, v)) store(place, v);
  }
  end_statement(mark);
  table = 0;
}

// Tries to write a constant straight into the preset bytes. On false no byte has been changed and
// the caller must emit a store instead. Only a single-word constant going to the start of a
// global's slot qualifies.
bool emitter::preset(uint32_t decl, const location& place, const operand& v) {
  if (q().decl_has(decl, df::mutable_) || v.address != 0 || v.count != 1 || place.held || place.offset != 0)
    return false;
  const intermediate::code& body = build.code;
  if (!body.is_value(place.address) || !body.is_value(v.words[0])) return false;
  const intermediate::origin& at = body.origins[place.address];
  const intermediate::origin& value_origin = body.origins[v.words[0]];
  // Parameters are ruled out first, since `from` is used as an instruction index only for other
  // values.
  if (at.param || value_origin.param || body.insts[at.from].kind != op::global) return false;
  const intermediate::inst& constant_inst = body.insts[value_origin.from];
  bool word = constant_inst.kind == op::iconst, real = constant_inst.kind == op::fconst;
  if (!word && !real) return false;
  access how = shape(place.kind).how;
  uint32_t width = width_of(how);
  if (width == 0 || (real && how != access::f64)) return false;
  uint64_t offset = body.insts[at.from].imm;
  std::vector<uint8_t>& bytes = c.program.preset;
  // The vector grows only as far as the last preset global, and gaps read as zero.
  if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
  uint64_t bits = constant_inst.imm;
  // Lowest byte first: 0x0102 in a two-byte slot becomes 02, 01. Higher bits than the slot holds
  // are dropped.
  for (uint32_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
  return true;
}

}  // namespace compiler
