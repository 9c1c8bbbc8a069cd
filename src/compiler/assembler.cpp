// The assembler's stages before writing: parameters, order and positions,
// reads, fusion, live ranges, cells and the frame.
#include "compiler/assembler.h"

#include <algorithm>

#include "compiler/bytecode.h"
#include "compiler/lowerer.h"
#include "compiler/intermediate/zeroed.h"
#include "compiler/workers.h"

namespace compiler {

using intermediate::access;
using intermediate::ck;
using intermediate::none_id;
using intermediate::op;

namespace {

// Instructions below which a program's functions are assembled on the
// calling thread alone.
constexpr uint64_t assembled_apart = 16384;

uint64_t round_up(uint64_t x, uint64_t a) { return a <= 1 ? x : (x + a - 1) / a * a; }

bool fits_32(uint64_t k) { return machine::bc_constant(static_cast<uint32_t>(k)) == k; }

}  // namespace

// ---- Readers ----

uint32_t assembler::def_of(uint32_t value) const {
  if (!body.is_value(value) || body.origins[value].param) return 0;
  return body.origins[value].from;
}

uint32_t assembler::operand_cell(uint32_t instruction, uint32_t k) const {
  const intermediate::inst& i = body.insts[instruction];
  return k < i.argc ? cell_of(body.arg(instruction, k)) : scratch;
}

uint32_t assembler::result_cell(uint32_t instruction, uint32_t k) const {
  const intermediate::inst& i = body.insts[instruction];
  return k < i.count ? cell_of(i.result + k) : scratch;
}

uint32_t assembler::folded_through(uint32_t instruction, uint32_t k) const {
  if (k >= body.insts[instruction].argc) return 0;
  uint32_t d = def_of(body.arg(instruction, k));
  return d != 0 && folds[d] == instruction ? d : 0;
}

bool assembler::omitted(uint32_t instruction) const {
  if (folds[instruction] != none_id) return true;
  const intermediate::inst& i = body.insts[instruction];
  return (i.kind == op::iconst || i.kind == op::fconst) && left[i.result] == 0;
}

// ---- Stages ----

void assembler::find_escapes() {
  escaped.assign(body.cells.size(), 0);
  if (!watches) return;
  intermediate::cell_table table = body.make_cell_table();
  for (intermediate::code_walk w = intermediate::code_walk::over(body); w.more(); w.next()) {
    const intermediate::inst& in = body.insts[w.at];
    uint32_t k = 0;
    for (intermediate::read_walk r = body.reads_of(w.at); r.more(); ++k) {
      auto c = table.cell(r.next());
      if (!c) continue;
      bool operand = k < in.argc;
      bool addressed = k == 0 && (in.kind == op::load || in.kind == op::store || in.kind == op::copy ||
                                  in.kind == op::clear || in.kind == op::forget);
      if (operand && (addressed || (k == 1 && in.kind == op::copy))) continue;
      escaped[*c] = 1;
    }
  }
}

void assembler::place() {
  if (body.order_kept) {
    order.assign(body.kept_order.begin(), body.kept_order.end());
    number.assign(body.kept_number.begin(), body.kept_number.end());
  } else {
    body.reverse_postorder(order, number);
  }
  uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  number.resize(blocks, none_id);
  starts.assign(blocks, 0);
  ends.assign(blocks, 0);
  places.assign(body.insts.size(), 0);
  uint32_t x = 0;
  for (uint32_t b : order) {
    starts[b] = x;
    x += 2;
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next) {
      places[i] = x;
      x += 2;
    }
    ends[b] = x;
    x += 2;
  }
}

void assembler::count_reads() {
  left.assign(body.origins.size(), 0);
  takes.assign(body.insts.size(), no_take);
  folds.assign(body.insts.size(), none_id);
  for (uint32_t b : order)
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next)
      for (intermediate::read_walk r = body.reads_of(i); r.more();) {
        uint32_t v = r.next();
        if (v < left.size()) left[v] += 1;
      }
}

bool assembler::take(uint32_t instruction, uint32_t operand, bool negate) {
  if (operand >= body.insts[instruction].argc) return false;
  uint32_t v = body.arg(instruction, operand);
  auto k = body.word_constant(v);
  if (!k) return false;
  uint64_t taken = negate ? 0 - *k : *k;
  if (!fits_32(taken)) return false;
  takes[instruction] = static_cast<uint8_t>(operand);
  left[v] -= 1;
  return true;
}

void assembler::take_stored(uint32_t instruction) {
  const intermediate::inst& in = body.insts[instruction];
  access a = access(in.aux);
  bool vector = a == access::f32 || a == access::v128 || a == access::v256 || a == access::v512;
  if (!vector && in.argc >= 2) {
    uint32_t v = body.arg(instruction, 1);
    if (body.word_constant(v) || body.real_constant(v)) {
      takes[instruction] = 1;
      left[v] -= 1;
      return;
    }
  }
  if (!watches) fold_address(instruction);
}

// A divisor that is a constant other than 0 goes into the instruction
// whole, so that the machine's compiler divides without a divide
// instruction; a 0 stays a cell, and the division halts as it runs.
void assembler::take_divisor(uint32_t instruction) {
  if (body.insts[instruction].argc < 2) return;
  uint32_t v = body.arg(instruction, 1);
  auto k = body.word_constant(v);
  if (!k || *k == 0) return;
  takes[instruction] = 1;
  left[v] -= 1;
}

void assembler::fold_address(uint32_t instruction) {
  if (watches) return;
  const intermediate::inst& in = body.insts[instruction];
  access a = access(in.aux);
  bool byte = in.kind == op::load ? a == access::u8 : a == access::i8 || a == access::u8;
  if (!byte || in.argc == 0) return;
  uint32_t v = body.arg(instruction, 0);
  uint32_t d = def_of(v);
  if (d == 0 || left[v] != 1 || body.insts[d].kind != op::add || body.insts[d].block != in.block) return;
  if (takes[d] != no_take) return;
  folds[d] = instruction;
  left[v] = 0;
}

void assembler::fold(uint32_t instruction) {
  const intermediate::inst& in = body.insts[instruction];
  if (in.argc == 0) return;
  uint32_t v = body.arg(instruction, 0);
  uint32_t d = def_of(v);
  if (d == 0 || left[v] != 1 || body.insts[d].block != in.block) return;
  op k = body.insts[d].kind;
  if (in.kind == op::branch) {
    if (k != op::eq && k != op::ne && k != op::lts && k != op::ltu && k != op::les && k != op::leu) return;
    folds[d] = instruction;
    left[v] = 0;
    if (!take(d, 1, false)) take(d, 0, false);
    return;
  }
  bool against_zero = false;
  if (k == op::ne && body.insts[d].argc >= 2) {
    auto zero = body.word_constant(body.arg(d, 1));
    against_zero = zero && *zero == 0;
  }
  if (k != op::ltu && !against_zero) return;
  folds[d] = instruction;
  left[v] = 0;
  take(d, 1, false);
}

void assembler::fold_single(uint32_t instruction) {
  const intermediate::inst& in = body.insts[instruction];
  if (in.argc == 0) return;
  uint32_t v = body.arg(instruction, 0);
  uint32_t d = def_of(v);
  if (d == 0 || left[v] != 1 || body.insts[d].block != in.block) return;
  op k = body.insts[d].kind;
  if (k != op::fadd && k != op::fsub && k != op::fmul && k != op::fdiv) return;
  folds[d] = instruction;
  left[v] = 0;
}

void assembler::fuse() {
  for (uint32_t b : order)
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next) {
      switch (body.insts[i].kind) {
        case op::add:
        case op::mul:
        case op::band:
          if (!take(i, 1, false)) take(i, 0, false);
          break;
        case op::sub: take(i, 1, true); break;
        case op::divs:
        case op::divu:
        case op::rems:
        case op::remu: take_divisor(i); break;
        case op::shl:
        case op::shrs:
        case op::shru: take(i, 1, false); break;
        case op::load:
          if (!watches) fold_address(i);
          break;
        case op::store: take_stored(i); break;
        case op::branch:
        case op::check: fold(i); break;
        case op::fsingle: fold_single(i); break;
        default: break;
      }
    }
}

void assembler::each_read(bool fill) {
  auto at = intermediate::scratch_list<uint32_t>();
  if (fill) at.assign(read_starts.begin(), read_starts.end() - 1);
  auto note = [&](uint32_t v, uint32_t b, uint32_t position) {
    if (v >= left.size()) return;
    if (fill)
      reads[at[v]++] = {b, position};
    else
      read_starts[v + 1] += 1;
  };
  for (uint32_t b : order)
    for (uint32_t h = body.blocks[b].first; h != 0; h = body.insts[h].next) {
      const intermediate::inst& in = body.insts[h];
      uint32_t a = folds[h] != none_id ? folds[h] : h;
      for (uint32_t k = 0; k < in.argc; ++k) {
        if (k == takes[h] || folded_through(h, k) != 0) continue;
        note(body.arg(h, k), b, places[a]);
      }
      auto [first, last] = body.edges_of(h);
      for (uint32_t e = first; e < last; ++e)
        for (uint32_t v : body.edges[e].args) {
          uint32_t d = def_of(v);
          if (d != 0 && folds[d] == h) continue;
          note(v, b, ends[b]);
        }
    }
}

void assembler::extend(uint32_t value, intermediate::live_walk& walk) {
  uint32_t first = read_starts[value], last = read_starts[value + 1];
  if (first == last) return;
  const intermediate::origin& o = body.origins[value];
  uint32_t home = o.param ? o.from : body.insts[o.from].block;
  walk.begin(value, home);
  for (uint32_t r = first; r < last; ++r) {
    const value_read& read = reads[r];
    lows[value] = std::min(lows[value], read.place);
    highs[value] = std::max(highs[value], read.place);
    walk.read(read.block, read.place);
  }
  walk.walk(body, number, true);
  for (uint32_t t : walk.touched) {
    const intermediate::block_reach& reach = walk.reaches[t];
    if (reach.into) lows[value] = std::min(lows[value], starts[t]);
    if (reach.out) highs[value] = std::max(highs[value], ends[t]);
  }
}

void assembler::live() {
  uint32_t values = static_cast<uint32_t>(body.origins.size());
  lows.assign(values, none_id);
  highs.assign(values, 0);
  for (uint32_t b : order) {
    for (uint32_t p : body.blocks[b].params) lows[p] = highs[p] = starts[b];
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next) {
      const intermediate::inst& in = body.insts[i];
      for (uint32_t k = 0; k < in.count; ++k) lows[in.result + k] = highs[in.result + k] = places[i] + 1;
    }
  }
  read_starts.assign(size_t(values) + 1, 0);
  each_read(false);
  for (uint32_t v = 0; v < values; ++v) read_starts[v + 1] += read_starts[v];
  reads.assign(read_starts[values], value_read{});
  each_read(true);
  intermediate::live_walk walk(own_arena(), static_cast<uint32_t>(body.blocks.size()));
  for (uint32_t v = 1; v < values; ++v)
    if (lows[v] != none_id) extend(v, walk);
}

// A cell once given to a real value is given only to reals again, and one
// given to a word only to words: the machine's compiler keeps each cell in
// one kind of register, so a cell holding an integer here and a real there
// would be moved between the two at every use.
void assembler::assign(uint32_t value, scratch_vector<uint32_t>& active, scratch_vector<uint32_t>* free) {
  if (slots[value] != none_id) return;
  for (size_t j = active.size(); j-- > 0;) {
    uint32_t u = active[j];
    if (highs[u] < lows[value]) {
      free[body.type_of(u) == intermediate::vt::real].push_back(slots[u]);
      active[j] = active.back();
      active.pop_back();
    }
  }
  scratch_vector<uint32_t>& mine = free[body.type_of(value) == intermediate::vt::real];
  if (!mine.empty()) {
    slots[value] = mine.back();
    mine.pop_back();
  } else {
    slots[value] = scratch++;
  }
  active.push_back(value);
}

void assembler::allocate() {
  slots.assign(body.origins.size(), none_id);
  const intermediate::ids& entry = body.blocks[0].params;
  for (uint32_t i = 0; i < entry.size(); ++i)
    if (i < arg_cells.size() && arg_cells[i] != none_id) slots[entry[i]] = arg_cells[i];
  scratch = static_cast<uint32_t>(arg_area / 8);  // the next free cell until the end
  auto active = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> free[2] = {intermediate::scratch_list<uint32_t>(), intermediate::scratch_list<uint32_t>()};
  for (uint32_t b : order) {
    for (uint32_t p : body.blocks[b].params) assign(p, active, free);
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next) {
      if (omitted(i)) continue;
      const intermediate::inst& in = body.insts[i];
      for (uint32_t k = 0; k < in.count; ++k) assign(in.result + k, active, free);
    }
  }
}

// ---- One function ----

uint64_t result_write(const program& p, const intermediate::inst& in) {
  uint32_t signature = no_id;
  if (in.kind == op::call) {
    if (in.aux < p.functions.size()) signature = p.functions[in.aux].signature;
  } else if (in.kind == op::call_trait || in.kind == op::call_value || in.kind == op::call_c) {
    signature = in.aux;
  } else {
    return 0;
  }
  if (signature >= p.signatures.size()) return 0;
  uint32_t result = p.signatures[signature].result;
  if (result < p.layouts.size() && in_memory(p.layouts[result])) return p.layouts[result].size;
  return 0;
}

std::vector<uint64_t> result_writes(const program& p, uint32_t function) {
  const intermediate::code& c = p.functions[function].body;
  std::vector<uint64_t> writes(c.insts.size(), 0);
  // Only calls write a result into memory; the rest keep their 0 without
  // the call out.
  for (uint32_t i = 1; i < c.insts.size(); ++i) {
    const op kind = c.insts[i].kind;
    if (kind == op::call || kind == op::call_trait || kind == op::call_value || kind == op::call_c)
      writes[i] = result_write(p, c.insts[i]);
  }
  return writes;
}

std::vector<bool> entry_zeroed(const program& p, uint32_t function, std::span<const uint32_t> order,
                               std::span<const uint32_t> number) {
  const intermediate::code& body = p.functions[function].body;
  // Asked only of the instructions that hand a cell's address last, rather
  // than worked out for every instruction ahead.
  struct asked {
    const program& p;
    const intermediate::code& body;
  } context{p, body};
  intermediate::cell_fills fills{&context, [](const void* at, uint32_t inst) -> uint32_t {
                                   const asked& a = *static_cast<const asked*>(at);
                                   if (inst == 0 || inst >= a.body.insts.size()) return 0;
                                   return static_cast<uint32_t>(
                                       std::min<uint64_t>(result_write(a.p, a.body.insts[inst]), UINT32_MAX));
                                 }};
  std::vector<bool> zero = intermediate::zeroed_cells(body, order, number, fills);
  for (size_t c = 0; c < zero.size() && c < body.cells.size(); ++c)
    if (body.cells[c].kind == ck::inlined || body.cells[c].kind == ck::undefined) zero[c] = false;
  return zero;
}

machine::bytecode assemble(const program& p, uint32_t function, bool watches, bool copies) {
  const compiler::function& f = p.functions[function];
  intermediate::scratch_scope scope;
  assembler a(f.body);
  a.watches = watches;
  a.copies = copies;
  machine::bytecode record;

  // Parameters.
  if (f.signature < p.signatures.size()) {
    const signature& s = p.signatures[f.signature];
    for (size_t k = 0; k < s.params.size(); ++k) {
      uint64_t o = k < s.offsets.size() ? s.offsets[k] : 0;
      const layout& l = p.layouts[s.params[k]];
      if (in_memory(l)) {
        record.params.push_back({true, 0, o, l.size});
        a.arg_cells.push_back(none_id);
        a.param_offsets.push_back(o);
      } else {
        uint32_t w = word_count(l);
        record.params.push_back({false, w, o, 0});
        for (uint32_t j = 0; j < w; ++j) {
          a.arg_cells.push_back(static_cast<uint32_t>(o / 8 + j));
          a.param_offsets.push_back(0);
        }
      }
    }
    a.arg_area = s.size;
    record.env = s.size;
    if (f.closure) {
      a.arg_cells.push_back(static_cast<uint32_t>(s.size / 8));
      a.param_offsets.push_back(0);
      a.arg_area += 8;
    }
  }
  record.returned = f.body.returned;

  a.find_escapes();
  a.place();
  a.count_reads();
  a.fuse();
  a.live();
  a.allocate();

  // The frame: value cells and the scratch cell, then the memory cells that
  // must read as zero, then the others.
  std::vector<bool> zero = entry_zeroed(p, function, a.order, a.number);
  a.cells.assign(f.body.cells.size(), 0);
  uint64_t u = round_up((uint64_t(a.scratch) + 1) * 8, 16);
  record.cells = u;
  auto lay = [&](bool first_pass) {
    for (size_t c = 0; c < f.body.cells.size(); ++c) {
      const intermediate::cell& m = f.body.cells[c];
      bool takes_place = m.kind != ck::inlined && m.kind != ck::undefined;
      if ((takes_place && zero[c]) != first_pass) continue;
      a.cells[c] = round_up(u, m.align);
      u = a.cells[c] + m.size;
    }
  };
  lay(true);
  record.zeroed = u;
  lay(false);
  record.frame = round_up(u, 16);

  // Memory parameters get their address before anything else runs.
  const intermediate::ids& entry = f.body.blocks[0].params;
  for (uint32_t i = 0; i < entry.size() && i < a.arg_cells.size(); ++i)
    if (a.arg_cells[i] == none_id)
      a.emit2(machine::bc::cell, a.cell_of(entry[i]), static_cast<uint32_t>(a.param_offsets[i]));
  a.emit_all();

  record.code = std::move(a.out);
  record.lines = std::move(a.lines);
  record.sites = f.body.sites;
  record.done = true;
  return record;
}

std::vector<uint64_t> lowerer::result_writes(uint32_t function) const { return compiler::result_writes(program, function); }

bool lowerer::copies_bytes(uint32_t function) const {
  uint32_t decl = program.functions[function].decl;
  if (!options.checks || decl == 0 || !in_std(decl)) return false;
  std::string_view name = checker.name_text(checker.decl_name(decl));
  return name == "memcpy" || name == "copyfwd" || name == "copybwd";
}

void lowerer::assemble(uint32_t function) {
  compiler::function& f = program.functions[function];
  if (!f.lowered || !f.finished || f.compiled().done) return;
  f.assembled =
      std::make_unique<machine::bytecode>(compiler::assemble(program, function, options.checks, copies_bytes(function)));
}

void lowerer::assemble_all() {
  // A few small functions are assembled sooner than a crew starts.
  uint64_t size = 0;
  for (const function& f : program.functions)
    if (f.lowered && f.finished && !f.compiled().done) size += f.body.insts.size();
  share_out(program.functions.size(), threads_worth(options.threads, size, assembled_apart),
            [&](uint64_t i) { assemble(static_cast<uint32_t>(i)); });
}

}  // namespace compiler
