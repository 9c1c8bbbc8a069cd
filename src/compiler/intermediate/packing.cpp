// A body that waits whole for its machine code is held as one run of bytes:
// each field is written only where it differs from what the one before
// foretells, as a variable-length number, so the tables take about a sixth
// of their room until selection reads them back.
#include "analyzer/column.h"
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

namespace {

// The most bytes one number takes: seven bits a byte.
constexpr size_t word_bytes = 5;
constexpr size_t wide_bytes = 10;

inline uint8_t* put(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v) | 0x80;
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

inline uint8_t* put_signed(uint8_t* p, int64_t v) { return put(p, (uint64_t(v) << 1) ^ uint64_t(v >> 63)); }

// Reads what `put` wrote; the bytes are the packer's own, so only the end
// is checked, once, by the caller.
struct reader {
  const uint8_t* at;

  uint64_t get() {
    uint64_t v = *at++;
    if (v < 0x80) [[likely]]
      return v;
    v &= 0x7F;
    for (unsigned shift = 7;; shift += 7) {
      const uint64_t b = *at++;
      v |= (b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }
  uint32_t word() { return static_cast<uint32_t>(get()); }
  int64_t get_signed() {
    const uint64_t v = get();
    return int64_t(v >> 1) ^ -int64_t(v & 1);
  }
};

// Which fields of an instruction are written; the others are what the one
// before foretells: no `aux` or `imm`, operands following the last ones, the
// next value ids, the same block, the next instruction, the same position.
enum inst_field : uint32_t {
  has_aux = 1,
  has_imm = 2,
  own_args = 4,
  has_argc = 8,
  no_result = 16,
  own_result = 32,
  own_block = 64,
  ends_block = 128,
  own_next = 256,
  same_at = 512,
};

// A value's byte: its kind in the low three bits, then these.
enum origin_field : uint8_t {
  is_param = 8,
  first_index = 16,
  same_from = 32,
  next_from = 64,
};

constexpr size_t table_count = 11;

// An instruction's operands are written beside it when they continue the
// ones written so far, each against the value count at the instruction (the
// first result it would have), as an operand mostly names a value made
// shortly before; the rest are written after the instructions.
inline bool operands_beside(const inst& in, uint64_t covered, size_t operands) {
  return in.args == covered && uint64_t(in.args) + in.argc <= operands;
}

}  // namespace

void code::move_packed(code& to) {
  scratch_scope scope;
  arena& room = *own_arena();
  size_t bound = 1 + wide_bytes * table_count + insts.size() * (4 + 6 * word_bytes + 2 * wide_bytes) +
                 operands.size() * word_bytes + origins.size() * (1 + 2 * word_bytes) +
                 (inst_sites.size() + kept_order.size() + kept_number.size() + kept_idom.size()) * word_bytes +
                 cells.size() * (1 + 3 * word_bytes) + results.size();
  for (const block& b : blocks) bound += (5 + b.params.size() + b.preds.size()) * word_bytes;
  for (const edge& e : edges) bound += (3 + e.args.size()) * word_bytes + wide_bytes;
  uint8_t* const start = room.alloc_array<uint8_t>(bound);
  uint8_t* p = start;

  for (size_t n : {insts.size(), operands.size(), origins.size(), blocks.size(), edges.size(), cells.size(),
                   results.size(), inst_sites.size(), kept_order.size(), kept_number.size(), kept_idom.size()})
    p = put(p, n);
  *p++ = static_cast<uint8_t>(uint8_t(order_kept) | uint8_t(idom_kept) << 1);

  uint64_t args = 0, at = 0, covered = 0;
  uint32_t result = 0, in_block = 0, references = 0;
  for (uint32_t i = 0; i < insts.size(); i++) {
    const inst& in = insts[i];
    if (is_reference(in.kind)) ++references;
    const uint64_t position = in.at;
    uint32_t fields = 0;
    if (in.aux != 0) fields |= has_aux;
    if (uint64_t(in.imm) != 0) fields |= has_imm;
    if (in.args != args) fields |= own_args;
    if (in.argc != 0) fields |= has_argc;
    if (in.result == 0) fields |= no_result;
    else if (in.result != result) fields |= own_result;
    if (in.block != in_block) fields |= own_block;
    if (in.next == 0) fields |= ends_block;
    else if (in.next != i + 1) fields |= own_next;
    if (position == at) fields |= same_at;
    *p++ = static_cast<uint8_t>(in.kind);
    *p++ = in.count;
    p = put(p, fields);
    if (fields & has_aux) p = put(p, in.aux);
    if (fields & has_imm) p = put_signed(p, int64_t(uint64_t(in.imm)));
    if (fields & own_args) p = put(p, in.args);
    if (fields & has_argc) p = put(p, in.argc);
    if (fields & own_result) p = put(p, in.result);
    if (fields & own_block) p = put(p, in.block);
    if (fields & own_next) p = put(p, in.next);
    if (!(fields & same_at)) p = put_signed(p, int64_t(position - at));
    if (operands_beside(in, covered, operands.size())) {
      for (uint32_t k = 0; k < in.argc; k++) p = put_signed(p, int64_t(result) - int64_t(operands[in.args + k]));
      covered += in.argc;
    }
    args = uint64_t(in.args) + in.argc;
    if (in.result != 0) result = in.result + in.count;
    in_block = in.block;
    at = position;
  }

  for (size_t k = covered; k < operands.size(); k++) p = put(p, operands[k]);

  uint32_t from = 0;
  for (const origin& o : origins) {
    uint8_t first = static_cast<uint8_t>(o.kind);
    if (o.param) first |= is_param;
    if (o.index == 0) first |= first_index;
    if (o.from == from) first |= same_from;
    else if (o.from == from + 1) first |= next_from;
    *p++ = first;
    if (!(first & (same_from | next_from))) p = put_signed(p, int64_t(o.from) - int64_t(from));
    if (!(first & first_index)) p = put(p, o.index);
    from = o.from;
  }

  for (const block& b : blocks) {
    p = put(p, b.first);
    p = put_signed(p, int64_t(b.last) - int64_t(b.first));
    p = put(p, uint64_t(b.params.size()) << 1 | uint64_t(b.gone));
    for (uint32_t v : b.params) p = put(p, v);
    p = put(p, b.preds.size());
    for (uint32_t e : b.preds) p = put(p, e);
  }

  uint32_t leaving = 0;
  for (const edge& e : edges) {
    p = put_signed(p, int64_t(e.from) - int64_t(leaving));
    p = put(p, e.target);
    p = put(p, e.args.size());
    for (uint32_t v : e.args) p = put(p, v);
    p = put_signed(p, int64_t(e.case_));
    leaving = e.from;
  }

  for (const cell& c : cells) {
    p = put(p, c.size);
    p = put(p, c.align);
    *p++ = static_cast<uint8_t>(c.kind);
    p = put(p, c.name);
  }
  for (vt k : results) *p++ = static_cast<uint8_t>(k);
  for (const std::vector<uint32_t>* list : {&inst_sites, &kept_order, &kept_number, &kept_idom})
    for (uint32_t v : *list) p = put(p, v);

  to.release_code();
  to.packed.assign(start, p);
  to.packed_insts = static_cast<uint32_t>(insts.size());
  // The count takes in instructions no walk reaches, so the room holds at
  // least what the walk fills, taken once.
  to.packed_refs.reserve(3 * uint64_t(references));
  each_reference([&](uint32_t instruction, op kind, uint32_t aux) {
    to.packed_refs.push_back(instruction);
    to.packed_refs.push_back(static_cast<uint32_t>(kind));
    to.packed_refs.push_back(aux);
  });
  // What the debug writers and the frame read stays as it is.
  to.sites.assign(std::make_move_iterator(sites.begin()), std::make_move_iterator(sites.end()));
  to.variables.assign(std::make_move_iterator(variables.begin()), std::make_move_iterator(variables.end()));
  to.bindings.assign(std::make_move_iterator(bindings.begin()), std::make_move_iterator(bindings.end()));
  to.returned = returned;
  to.vectors = vectors;
  to.wide = wide;
  reset();
}

void code::unpack() {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> refs;
  unpack(bytes, refs);
}

void code::unpack(std::vector<uint8_t>& bytes, std::vector<uint32_t>& refs) {
  if (packed.empty()) return;
  unpack_into(*this);
  bytes = std::move(packed);
  refs = std::move(packed_refs);
  packed.clear();
  packed_refs.clear();
  packed_insts = 0;
}

void code::unpack_into(code& to) const {
  reader r{packed.data()};
  size_t counts[table_count];
  for (size_t& n : counts) n = r.get();
  const uint8_t kept = *r.at++;
  to.order_kept = (kept & 1) != 0;
  to.idom_kept = (kept & 2) != 0;

  to.insts.clear();
  to.insts.reserve(counts[0]);
  to.operands.resize(counts[1]);
  uint32_t* const operand = to.operands.data();
  uint64_t args = 0, at = 0, covered = 0;
  uint32_t result = 0, in_block = 0;
  for (uint32_t i = 0; i < counts[0]; i++) {
    inst in;
    in.kind = static_cast<op>(*r.at++);
    in.count = *r.at++;
    const uint64_t fields = r.get();
    in.aux = fields & has_aux ? r.word() : 0;
    in.imm = fields & has_imm ? uint64_t(r.get_signed()) : 0;
    in.args = fields & own_args ? r.word() : static_cast<uint32_t>(args);
    in.argc = fields & has_argc ? r.word() : 0;
    in.result = fields & no_result ? 0 : fields & own_result ? r.word() : result;
    in.block = fields & own_block ? r.word() : in_block;
    in.next = fields & ends_block ? 0 : fields & own_next ? r.word() : i + 1;
    if (!(fields & same_at)) at += uint64_t(r.get_signed());
    in.at = at;
    if (operands_beside(in, covered, counts[1])) {
      for (uint32_t k = 0; k < in.argc; k++)
        operand[in.args + k] = static_cast<uint32_t>(int64_t(result) - r.get_signed());
      covered += in.argc;
    }
    args = uint64_t(in.args) + in.argc;
    if (in.result != 0) result = in.result + in.count;
    in_block = in.block;
    to.insts.push_back(in);
  }
  for (size_t k = covered; k < counts[1]; k++) operand[k] = r.word();

  to.origins.resize(counts[2]);
  uint32_t from = 0;
  for (origin& o : to.origins) {
    const uint8_t first = *r.at++;
    o.kind = static_cast<vt>(first & 7);
    o.param = (first & is_param) != 0;
    o.from = first & same_from ? from : first & next_from ? from + 1 : static_cast<uint32_t>(from + r.get_signed());
    o.index = first & first_index ? 0 : r.word();
    from = o.from;
  }

  to.blocks.resize(counts[3]);
  for (block& b : to.blocks) {
    b.first = r.word();
    b.last = static_cast<uint32_t>(b.first + r.get_signed());
    const uint64_t params = r.get();
    b.gone = (params & 1) != 0;
    b.params.clear();
    for (uint64_t k = 0; k < params >> 1; k++) b.params.append(r.word());
    const uint64_t preds = r.get();
    b.preds.clear();
    for (uint64_t k = 0; k < preds; k++) b.preds.append(r.word());
  }

  to.edges.resize(counts[4]);
  uint32_t leaving = 0;
  for (edge& e : to.edges) {
    e.from = static_cast<uint32_t>(leaving + r.get_signed());
    e.target = r.word();
    const uint64_t count = r.get();
    e.args.clear();
    for (uint64_t k = 0; k < count; k++) e.args.append(r.word());
    e.case_ = uint64_t(r.get_signed());
    leaving = e.from;
  }

  to.cells.resize(counts[5]);
  for (cell& c : to.cells) {
    c.size = r.word();
    c.align = r.word();
    c.kind = static_cast<ck>(*r.at++);
    c.name = r.word();
  }
  to.results.resize(counts[6]);
  for (vt& k : to.results) k = static_cast<vt>(*r.at++);
  std::vector<uint32_t>* lists[] = {&to.inst_sites, &to.kept_order, &to.kept_number, &to.kept_idom};
  for (size_t l = 0; l < 4; l++) {
    lists[l]->resize(counts[7 + l]);
    for (uint32_t& v : *lists[l]) v = r.word();
  }
  if (r.at != packed.data() + packed.size()) analyzer::internal_fault("a packed body does not read back whole");
  to.returned = returned;
  to.vectors = vectors;
  to.wide = wide;
}

}  // namespace compiler::intermediate
