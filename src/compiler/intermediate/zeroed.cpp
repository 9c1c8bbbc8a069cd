#include "compiler/intermediate/zeroed.h"

#include <algorithm>
#include <array>

namespace compiler::intermediate {

namespace {

constexpr uint64_t all_words = ~uint64_t(0);

// The bits from `first` up to, not including, `last` (at most 64).
uint64_t word_bits(uint64_t first, uint64_t last) {
  if (last > 64) last = 64;
  if (first >= last) return 0;
  uint64_t upto = last == 64 ? all_words : (uint64_t(1) << last) - 1;
  return upto & ~((uint64_t(1) << first) - 1);
}

// The words a cell of `size` bytes has.
uint64_t cell_mask(uint64_t size) {
  if (size == 0) return 0;
  if (size > 512) return all_words;
  return word_bits(0, (size + 7) / 8);
}

// The whole words among the first `bytes` bytes of a cell.
uint64_t first_bytes(uint64_t bytes) { return word_bits(0, bytes / 8); }

// Inlined into the decoding of every load and store; a whole word on a
// word's boundary, the most common access, is one bit.
[[gnu::always_inline]] inline uint64_t words_touched(uint64_t offset, uint64_t size) {
  if (size == 8 && offset % 8 == 0) return offset < 512 ? uint64_t(1) << (offset / 8) : 0;
  if (size == 0 || offset / 8 >= 64) return 0;
  uint64_t end = offset + size;
  uint64_t last = end < offset ? 64 : (end + 7 < end ? 64 : (end + 7) / 8);
  return word_bits(offset / 8, last);
}

[[gnu::always_inline]] inline uint64_t words_whole(uint64_t offset, uint64_t size) {
  if (size == 8 && offset % 8 == 0) return offset < 512 ? uint64_t(1) << (offset / 8) : 0;
  uint64_t first = offset / 8 + (offset % 8 != 0 ? 1 : 0);
  uint64_t end = offset + size;
  uint64_t last = end < offset ? 64 : end / 8;
  if (last <= first || first >= 64) return 0;
  return word_bits(first, last);
}

// How the walk reads an instruction of each kind.
enum class form : uint8_t {
  operands,  // its operands, any of them a cell's address read whole
  load,      // a load from its first operand
  store,     // a store into its first operand
  access,    // a clear or copy, taken out of the loop
  edges,     // a jump, branch or switch: its operands and the values its edges hand along
  cell,      // the address of a cell
};

// Per kind: its form, and how many leading operands the access of the
// instruction reads as addresses (that of a load, store or clear, both of a
// copy); 0 for a kind with no such access.
struct kind_walk {
  form shape = form::operands;
  uint8_t addresses = 0;
};
constexpr auto walk_of = [] {
  std::array<kind_walk, 256> t{};
  t[static_cast<uint8_t>(op::load)] = {form::load, 1};
  t[static_cast<uint8_t>(op::store)] = {form::store, 1};
  t[static_cast<uint8_t>(op::clear)] = {form::access, 1};
  t[static_cast<uint8_t>(op::copy)] = {form::access, 2};
  t[static_cast<uint8_t>(op::jump)].shape = form::edges;
  t[static_cast<uint8_t>(op::branch)].shape = form::edges;
  t[static_cast<uint8_t>(op::switch_)].shape = form::edges;
  t[static_cast<uint8_t>(op::cell)].shape = form::cell;
  return t;
}();

// What an instruction does to a cell: a read of words that must have been
// written, or a write of words. Made without a value, as the list of them
// is sized ahead and each is written before it is read.
struct effect {
  uint32_t cell;
  bool writes;
  uint64_t words;
  effect() {}
  effect(uint32_t c, bool w, uint64_t ws) : cell(c), writes(w), words(ws) {}
};

// The walk over one block shared by the first pass and the quick proof:
// each instruction decoded into its effects on cells, handed to `Self`'s
// `read` and `write` in the order they happen. Each walker runs it inside
// its own loop over the blocks, in a function of its own, as it runs for
// every instruction of every body.
template <class Self>
struct block_walk {
  const inst* insts;
  uint32_t inst_count;
  const uint32_t* operand_words;
  const edge* edge_list;
  const uint32_t* cell_table;  // per value: 1 + the cell whose address it is, 0 for none
  uint32_t value_count;
  const uint64_t* masks;  // per cell: its words
  cell_fills written;

  // The instructions of the block whose first is `first`, in order.
  [[gnu::always_inline]] inline void decode_block(uint32_t first);
  // Any other instruction, taken out of the loop over a block so that the
  // loop keeps its columns in registers.
  [[gnu::noinline]] void decode(uint32_t id, const inst& in);

  uint32_t cell_at(uint32_t value) const { return value < value_count ? cell_table[value] - 1 : none_id; }
  Self& self() { return static_cast<Self&>(*this); }
  void read(uint32_t c, uint64_t words) { self().read(c, words); }
  void write(uint32_t c, uint64_t words) { self().write(c, words); }
};

// The effects of the blocks decoded so far, in the order they were met,
// for the passes to replay.
struct effect_log {
  effect* kept = nullptr;  // filled up to `count`, with room for `room`
  uint32_t count = 0;
  uint32_t room = 0;

  // Room for `size` effects, at least one, made before the first is added.
  // Taken from the arena as it is: each effect is written before it is read.
  void open(uint32_t size) {
    kept = own_arena()->alloc_array<effect>(size);
    room = size;
  }
  // Doubled when full; the old room stays in the arena until its scope ends.
  [[gnu::noinline]] void grow() {
    effect* const more = own_arena()->alloc_array<effect>(size_t(room) * 2);
    std::copy(kept, kept + count, more);
    kept = more;
    room *= 2;
  }
  // The test for room is made inline, rather than by a call for every
  // effect.
  void add(uint32_t c, bool writes, uint64_t words) {
    if (count == room) grow();
    kept[count++] = effect{c, writes, words};
  }
};

// The first pass over one block: each instruction decoded into its effects,
// which are kept for the later passes and applied at once, on the state the
// block starts from.
struct first_pass : block_walk<first_pass> {
  uint64_t* work;    // per cell: the words written so far
  uint32_t* marked;  // per cell: read before written
  uint32_t unmarked;  // the cells not marked yet
  effect_log& log;

  first_pass(const block_walk<first_pass>& walk, uint64_t* work, uint32_t* marked, uint32_t unmarked, effect_log& log)
      : block_walk<first_pass>(walk), work(work), marked(marked), unmarked(unmarked), log(log) {}

  static constexpr bool sees_cells = false;
  void met_cell(const inst&) {}
  [[gnu::noinline]] void walk(uint32_t first) { decode_block(first); }

  void read(uint32_t c, uint64_t words) {
    log.add(c, false, words);
    if ((words & ~work[c]) && !marked[c]) mark(c);
  }
  void mark(uint32_t c) {
    marked[c] = 1;
    --unmarked;
  }
  void write(uint32_t c, uint64_t words) {
    log.add(c, true, words);
    work[c] |= words;
  }
};

// A proof, made in one walk of the blocks, that no cell is read before it is
// written, without the passes that meet the blocks' ends: every read is of
// words written before it in its own block, or of words the block of the
// cell's one `cell` instruction wrote after it. That block dominates every
// use of the address, so those words are written wherever it is read from
// then on. A read it cannot place so fails the proof, and the passes decide.
struct quick_proof : block_walk<quick_proof> {
  uint64_t* local;  // per cell: the words the block wrote so far
  uint64_t* made;   // per cell left not whole: the words its block wrote
  // Per cell: its `cell` instruction not met yet, met in this block and the
  // cell not yet whole, made whole in its block, or left not whole by it.
  uint32_t* state;
  // The cells the block wrote words of, up to `touched_count`: only their
  // words are cleared for the next block.
  uint32_t* touched;
  uint32_t touched_count = 0;
  uint32_t open = 0;  // cells met in this block and not yet whole
  bool failed = false;
  // When set, every effect decoded is logged too, as the first pass would
  // log it, and after each entry of `order` walked, how many are logged, in
  // `logged_to` up to `logged`: a proof that fails leaves the passes the
  // blocks it walked decoded already.
  effect_log* log = nullptr;
  uint32_t* logged_to = nullptr;
  uint32_t logged = 0;
  static constexpr uint32_t unmet = 0, opened = 1, whole = 2, partial = 3;

  quick_proof(const block_walk<quick_proof>& walk, uint64_t* local, uint64_t* made, uint32_t* state, uint32_t* touched)
      : block_walk<quick_proof>(walk), local(local), made(made), state(state), touched(touched) {}

  // The blocks walked in `order`, up to the first read the proof cannot
  // place. `local` and `made` start as zeros.
  [[gnu::noinline]] void walk(const code& body, std::span<const uint32_t> order, uint32_t cells) {
    const uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
    for (uint32_t b : order) {
      if (b < blocks) decode_block(body.blocks[b].first);
      if (log != nullptr) logged_to[logged++] = log->count;
      if (b >= blocks) continue;
      if (failed) return;
      if (open != 0) {
        for (uint32_t c = 0; c < cells; ++c)
          if (state[c] == opened) {
            state[c] = partial;
            made[c] = local[c];
          }
        open = 0;
      }
      for (uint32_t k = 0; k < touched_count; ++k) local[touched[k]] = 0;
      touched_count = 0;
    }
  }

  static constexpr bool sees_cells = true;
  void met_cell(const inst& in) {
    const uint32_t c = cell_at(in.result);
    if (c == none_id) return;
    // A cell made at two places may be whole at one and not at the other.
    if (state[c] != unmet) {
      failed = true;
      return;
    }
    if (masks[c] & ~local[c]) {
      state[c] = opened;
      ++open;
    } else {
      state[c] = whole;
    }
  }
  void read(uint32_t c, uint64_t words) {
    if (log != nullptr) log->add(c, false, words);
    const uint64_t missing = words & ~local[c];
    if (missing == 0) return;
    if (state[c] == whole ? (words & ~masks[c]) != 0 : state[c] != partial || (missing & ~made[c]) != 0) failed = true;
  }
  void write(uint32_t c, uint64_t words) {
    if (log != nullptr) log->add(c, true, words);
    const uint64_t before = local[c];
    local[c] = before | words;
    if (before == 0 && words != 0) touched[touched_count++] = c;
    if (state[c] == opened && (masks[c] & ~local[c]) == 0) {
      state[c] = whole;
      --open;
    }
  }
};

// The common shapes are handled in the loop: a load from an address, a
// store of a value that is no cell's address, an instruction with no cell
// among its operands or the values its edges hand along. Each does what
// `decode` would.
template <class Self>
inline void block_walk<Self>::decode_block(uint32_t first) {
  const inst* const insts = this->insts;
  const uint32_t* const operand_words = this->operand_words;
  const uint32_t* const cell_table = this->cell_table;
  const uint32_t value_count = this->value_count;
  const edge* const edge_list = this->edge_list;
  auto cell_of = [&](uint32_t value) __attribute__((always_inline)) -> uint32_t {
    return value < value_count ? cell_table[value] - 1 : none_id;
  };
  for (uint32_t id = first, left = inst_count; id != 0 && left != 0; --left) {
    const inst& in = insts[id];
    const op kind = in.kind;
    const uint32_t argc = in.argc;
    const uint32_t* const operands = operand_words + in.args;
    switch (walk_of[static_cast<uint8_t>(kind)].shape) {
      case form::load:
        if (argc != 1)
          decode(id, in);
        else if (const uint32_t c = cell_of(operands[0]); c != none_id)
          read(c, words_touched(in.imm, access_width(in.aux)));
        break;
      case form::store:
        if (argc != 2 || cell_of(operands[1]) != none_id)
          decode(id, in);
        else if (const uint32_t c = cell_of(operands[0]); c != none_id)
          write(c, words_whole(in.imm, access_width(in.aux)));
        break;
      case form::access: decode(id, in); break;
      case form::edges: {
        bool named = false;
        for (uint32_t position = 0; position < argc && !named; ++position) named = cell_of(operands[position]) != none_id;
        for (uint32_t e = in.aux, end = in.aux + in.edge_count(); e < end && !named; ++e)
          for (uint32_t v : edge_list[e].args)
            if (cell_of(v) != none_id) {
              named = true;
              break;
            }
        if (named) decode(id, in);
        break;
      }
      case form::cell:
        if constexpr (Self::sees_cells)
          if (in.count != 0) self().met_cell(in);
        [[fallthrough]];
      case form::operands:
        for (uint32_t position = 0; position < argc; ++position)
          if (cell_of(operands[position]) != none_id) {
            decode(id, in);
            break;
          }
        break;
      // Every entry of the table is one of the forms above.
      default: __builtin_unreachable();
    }
    id = in.next;
  }
}

template <class Self>
void block_walk<Self>::decode(uint32_t id, const inst& in) {
  const op kind = in.kind;
  const uint32_t argc = in.argc;
  // Operands handled by the access below.
  const uint32_t skipped = walk_of[static_cast<uint8_t>(kind)].addresses;
  uint32_t remembered = none_id;
  uint64_t fills = 0;
  const uint32_t* const operands = operand_words + in.args;
  if (argc > skipped) {
    const uint32_t last = argc - 1;
    for (uint32_t position = skipped; position < last; ++position)
      if (const uint32_t c = cell_at(operands[position]); c != none_id) read(c, masks[c]);
    // The last operand may be where the instruction writes its result.
    if (const uint32_t c = cell_at(operands[last]); c != none_id) {
      fills = written.bytes(written.context, id);
      if (fills != 0)
        remembered = c;
      else
        read(c, masks[c]);
    }
  }
  // An address handed along an edge goes out like any other read.
  if (kind == op::jump || kind == op::branch || kind == op::switch_) {
    const uint32_t edge_count = in.edge_count();
    for (uint32_t e = in.aux, end = in.aux + edge_count; e < end; ++e)
      for (uint32_t v : edge_list[e].args)
        if (const uint32_t c = cell_at(v); c != none_id) read(c, masks[c]);
  }
  if (remembered != none_id) write(remembered, first_bytes(fills));

  if (argc != 0 && skipped != 0) {
    const uint32_t target = cell_at(operands[0]);
    switch (kind) {
      case op::load:
        if (target != none_id) read(target, words_touched(in.imm, access_width(in.aux)));
        break;
      case op::store:
        if (target != none_id) write(target, words_whole(in.imm, access_width(in.aux)));
        break;
      case op::copy: {
        if (argc < 2) break;
        if (const uint32_t source = cell_at(operands[1]); source != none_id) read(source, cell_mask(in.imm));
        if (target != none_id) write(target, first_bytes(in.imm));
        break;
      }
      case op::clear:
        if (target != none_id) write(target, first_bytes(in.imm));
        break;
      default: break;
    }
  }
}

// Whether the passes settle within a few more than `most` passes over a body
// with more edges back than that. Each pass takes in the paths from the
// entry with one more edge back, and only paths that meet no block twice
// matter, as a block met again adds no word not written the first time. An
// edge back to a block that dominates the one it leaves is on no such path:
// only the other edges back count, and most bodies have none.
[[gnu::noinline]] bool settles_soon(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
                                    uint32_t most) {
  const uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  // The body's own tree, when it holds one for its present blocks, is the
  // one a fresh walk would find.
  auto found = scratch_list<uint32_t>();
  std::span<const uint32_t> idom = body.kept_idom;
  if (!body.idom_kept || body.kept_idom.size() != blocks) {
    auto rpo = scratch_list<uint32_t>();
    auto at = scratch_list<uint32_t>();
    body.reverse_postorder(rpo, at);
    found.assign(blocks, none_id);
    body.dominators_into(rpo, at, found.data());
    idom = found;
  }
  const dominance tree(idom);
  uint32_t around = 0;
  for (uint32_t b : order) {
    if (b >= blocks || b >= number.size()) continue;
    for (uint32_t e : body.blocks[b].preds) {
      const uint32_t s = body.edge_source(e);
      if (s >= blocks || s >= number.size() || number[s] == none_id || number[s] < number[b]) continue;
      if (!tree.holds(b, s) && ++around > most) return false;
    }
  }
  return true;
}

// Whether every cell some value is the address of is made once, and its
// address, where the block of its making names it after the making, first
// named there by a write of the whole cell. That block dominates every use
// of the address, and the write comes before each one there, so every read
// of the cell finds it whole; the quick proof finds so too, as it meets the
// making first. The cells whose address the block does not name go to
// `left`, up to `left_count`. `makers` holds a maker of each cell, 0 for
// none, of `made` in all. Each walk stops at the first use, mostly a few
// instructions on; past `steps` of them in all the answer is no, and the
// quick proof decides.
[[gnu::noinline]] bool whole_when_made(const code& body, std::span<const uint32_t> makers, uint32_t made,
                                       const uint64_t* masks, size_t steps, uint32_t* left, uint32_t& left_count) {
  const inst* const insts = body.insts.data();
  const uint32_t* const operand_words = body.operands.data();
  const uint32_t cells = static_cast<uint32_t>(makers.size());
  uint32_t cells_made = 0;
  for (uint32_t c = 0; c < cells; ++c) {
    if (makers[c] == 0) continue;
    ++cells_made;
    const inst& cell = insts[makers[c]];
    if (cell.count != 1) return false;
    const uint32_t address = cell.result;
    // The first instruction after the making that names the address as an
    // operand.
    const inst* w = nullptr;
    uint32_t position = 0;
    for (uint32_t at = cell.next; w == nullptr && at != 0; at = insts[at].next) {
      if (steps-- == 0) return false;
      const inst& in = insts[at];
      const uint32_t* const operands = operand_words + in.args;
      for (uint32_t k = 0; k < in.argc; ++k)
        if (operands[k] == address) {
          w = &in;
          position = k;
          break;
        }
    }
    if (w == nullptr) {
      left[left_count++] = c;
      continue;
    }
    if (position != 0) return false;
    const uint32_t* const operands = operand_words + w->args;
    const uint64_t mask = masks[c];
    if (w->kind == op::store && w->argc == 2 && operands[1] != address) {
      if ((words_whole(w->imm, access_width(w->aux)) & mask) != mask) return false;
    } else if (w->kind == op::clear && w->argc == 1) {
      if ((first_bytes(w->imm) & mask) != mask) return false;
    } else {
      return false;
    }
  }
  return cells_made == made;
}

// Whether no load or copy reads words past the end of the cell it reads;
// every other read of a cell reads its words.
[[gnu::noinline]] bool reads_inside(const inst* insts, uint32_t inst_count, const uint32_t* operand_words,
                                    const uint32_t* cell_table, uint32_t value_count, const uint64_t* masks) {
  for (uint32_t id = 1; id < inst_count; ++id) {
    const inst& in = insts[id];
    uint32_t value;
    uint64_t words;
    if (in.kind == op::load) {
      if (in.argc == 0) continue;
      value = operand_words[in.args];
      if (value >= value_count || cell_table[value] == 0) continue;
      words = words_touched(in.imm, access_width(in.aux));
    } else if (in.kind == op::copy) {
      if (in.argc < 2) continue;
      value = operand_words[in.args + 1];
      if (value >= value_count || cell_table[value] == 0) continue;
      words = cell_mask(in.imm);
    } else {
      continue;
    }
    if (words & ~masks[cell_table[value] - 1]) return false;
  }
  return true;
}

// A mark on a value's cell, for the cells whose address the block of their
// making leaves unnamed.
constexpr uint32_t left_mark = uint32_t(1) << 31;

// The blocks that name the address of a cell its block left unnamed, as an
// operand or along an edge, into `users` up to `user_count`, once each: only
// there may the cell be read. The block of its making dominates every use of
// the address, so only that block and those reached from it are looked
// through; `roots` holds the blocks of the makings, `reached` marks each
// block as it is reached, and `waiting`, with room for every block, holds
// those still to look through. `names` tells such an address; `settles`,
// given a block and the instruction that first names one there as the
// operand at a position, whether the walk of the users would pass that block
// whatever follows, so that it is left out. False when the walk leaves the
// body's blocks or edges, or a block of a making hands an address along: the
// walk of the users would fail there.
template <class Names, class Settles>
[[gnu::always_inline]] inline bool note_users(const code& body, Names names, Settles settles,
                                              std::span<const uint32_t> roots, uint8_t* reached, uint32_t* waiting,
                                              uint32_t* users, uint32_t& user_count) {
  const inst* const insts = body.insts.data();
  const uint32_t inst_count = static_cast<uint32_t>(body.insts.size());
  const uint32_t* const operand_words = body.operands.data();
  const edge* const edge_list = body.edges.data();
  const uint32_t edge_count = static_cast<uint32_t>(body.edges.size());
  const block* const heads = body.blocks.data();
  const uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  // The edges an instruction leaves by, when they are in the table.
  auto edges_of = [&](const inst& in, uint32_t& first, uint32_t& end) __attribute__((always_inline)) {
    first = end = 0;
    if (in.kind != op::jump && in.kind != op::branch && in.kind != op::switch_) return true;
    const uint32_t count = in.edge_count();
    if (in.aux > edge_count || count > edge_count - in.aux) return false;
    first = in.aux;
    end = first + count;
    return true;
  };
  auto named_along = [&](uint32_t first, uint32_t end) __attribute__((always_inline)) {
    for (uint32_t e = first; e < end; ++e)
      for (uint32_t v : edge_list[e].args)
        if (names(v)) return true;
    return false;
  };
  // The blocks entered from the end of `b`, each waiting once at most.
  uint32_t waiting_count = 0;
  auto leave = [&](uint32_t b) __attribute__((always_inline)) {
    const uint32_t last = heads[b].last;
    if (last == 0 || last >= inst_count) return true;
    uint32_t first, end;
    if (!edges_of(insts[last], first, end)) return false;
    for (uint32_t e = first; e < end; ++e) {
      const uint32_t to = edge_list[e].target;
      if (to >= blocks) return false;
      if (!reached[to]) {
        reached[to] = 1;
        waiting[waiting_count++] = to;
      }
    }
    return true;
  };
  // A block of a making names no such address after it but along the edges
  // its end hands values on, and one that does is walked to no avail: the
  // walk meets the making again. It is looked through in full only when
  // reached from another.
  for (uint32_t b : roots) {
    if (b >= blocks) return false;
    if (const uint32_t last = heads[b].last; last != 0 && last < inst_count) {
      uint32_t first, end;
      if (!edges_of(insts[last], first, end) || named_along(first, end)) return false;
    }
    if (!leave(b)) return false;
  }
  while (waiting_count != 0) {
    const uint32_t b = waiting[--waiting_count];
    bool named = false;
    bool settled = false;
    for (uint32_t id = heads[b].first, left = inst_count; id != 0 && left != 0 && !named; --left) {
      if (id >= inst_count) return false;
      const inst& in = insts[id];
      const uint32_t argc = in.argc;
      const uint32_t* const operands = operand_words + in.args;
      uint32_t k = 0;
      while (k < argc && !names(operands[k])) ++k;
      named = k < argc;
      uint32_t first, end;
      if (!edges_of(in, first, end)) return false;
      settled = named && settles(b, in, k);
      named = named || named_along(first, end);
      id = in.next;
    }
    if (named && !settled) users[user_count++] = b;
    if (!leave(b)) return false;
  }
  return true;
}

// Mostly one cell is left, and each operand is compared with its address
// alone; else each is looked up in `cell_table`, where `left_mark` marks
// the cells left, `left` up to `left_count`. `users` has room for every
// block. A block that first names the one cell left by a write of all of it
// passes the walk of the users whatever follows: every read after that is of
// words written, as no load or copy reads past a cell's end, and the walk
// sees no other cell. Such a block, the most common user, is left out.
[[gnu::noinline]] bool users_of_left(const code& body, const uint32_t* cell_table, std::span<const uint32_t> makers,
                                     const uint64_t* masks, const uint32_t* left, uint32_t left_count,
                                     uint32_t* users, uint32_t& user_count) {
  const inst* const insts = body.insts.data();
  const uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  uint8_t* const reached = own_arena()->alloc_zeroed<uint8_t>(blocks);
  uint32_t* const waiting = own_arena()->alloc_array<uint32_t>(blocks);
  if (left_count == 1) {
    const inst& made = insts[makers[left[0]]];
    const uint32_t root[1] = {made.block};
    const uint32_t address = made.result;
    const uint64_t mask = masks[left[0]];
    const uint32_t* const operand_words = body.operands.data();
    auto settles = [&](uint32_t b, const inst& w, uint32_t position) __attribute__((always_inline)) {
      if (position != 0 || b == root[0]) return false;
      if (w.kind == op::store && w.argc == 2 && operand_words[w.args + 1] != address)
        return (words_whole(w.imm, access_width(w.aux)) & mask) == mask;
      if (w.kind == op::clear && w.argc == 1) return (first_bytes(w.imm) & mask) == mask;
      return false;
    };
    return note_users(
        body, [address](uint32_t v) { return v == address; }, settles, root, reached, waiting, users, user_count);
  }
  uint32_t* const roots = own_arena()->alloc_array<uint32_t>(left_count);
  for (uint32_t k = 0; k < left_count; ++k) roots[k] = insts[makers[left[k]]].block;
  const uint32_t value_count = static_cast<uint32_t>(body.origins.size());
  return note_users(
      body, [=](uint32_t v) { return v < value_count && (cell_table[v] & left_mark) != 0; },
      [](uint32_t, const inst&, uint32_t) { return false; }, std::span<const uint32_t>(roots, left_count), reached,
      waiting, users, user_count);
}

// What a load or copy of a cell reads past the cell's end, as `find_makers`
// tells it: nothing, something, or not known for a read whose address is
// made by a later instruction, met before the table was filled for it.
enum class reads_past : uint8_t { none, some, unknown };

// What `find_makers` does with an instruction of each kind: one read of
// this passes over every other kind, stores among them.
enum class met : uint8_t { passed, cell, load, copy };
constexpr auto met_as = [] {
  std::array<met, 256> t{};
  t[static_cast<uint8_t>(op::cell)] = met::cell;
  t[static_cast<uint8_t>(op::load)] = met::load;
  t[static_cast<uint8_t>(op::copy)] = met::copy;
  return t;
}();

// The `cell` instructions that name a cell, as `cell_table` (one up) and
// `makers` hold them, and `made` counts them; in the same walk, whether a
// load or copy reads past the end of its cell, as `reads_inside` answers.
[[gnu::noinline]] reads_past find_makers(const code& body, uint32_t cells, const uint64_t* masks,
                                         uint32_t* cell_table, uint32_t* makers, uint32_t& made) {
  const inst* const insts = body.insts.data();
  const uint32_t inst_count = static_cast<uint32_t>(body.insts.size());
  const origin* const origins = body.origins.data();
  const uint32_t value_count = static_cast<uint32_t>(body.origins.size());
  const uint32_t* const operand_words = body.operands.data();
  reads_past past = reads_past::none;
  // A read from a value the table does not name yet is a read of no cell,
  // unless an instruction later in the walk makes the value.
  auto read = [&](const inst* at, uint32_t value, uint64_t words) __attribute__((always_inline)) {
    if (value >= value_count) return;
    if (const uint32_t c = cell_table[value]; c != 0) {
      if (words & ~masks[c - 1]) past = reads_past::some;
    } else if (!origins[value].param && origins[value].from > static_cast<uint32_t>(at - insts) &&
               past == reads_past::none) {
      past = reads_past::unknown;
    }
  };
  // Walked by address, the instruction's id worked out only where it is
  // asked for: most instructions are passed over by the one test.
  const inst* const end = insts + inst_count;
  for (const inst* at = insts + std::min(inst_count, 1u); at < end; ++at) {
    const met as = met_as[static_cast<uint8_t>(at->kind)];
    if (as == met::passed) continue;
    const inst& d = *at;
    switch (as) {
      case met::passed: break;
      case met::cell: {
        if (d.count == 0 || d.aux >= cells) break;
        const uint32_t id = static_cast<uint32_t>(at - insts);
        bool named = false;
        for (uint32_t v = d.result, end = d.result + d.count; v < end && v < value_count; ++v)
          if (v != 0 && !origins[v].param && origins[v].from == id) {
            cell_table[v] = d.aux + 1;
            named = true;
          }
        if (named) {
          makers[d.aux] = id;
          ++made;
        }
        break;
      }
      case met::load:
        if (d.argc != 0) read(at, operand_words[d.args], words_touched(d.imm, access_width(d.aux)));
        break;
      case met::copy:
        if (d.argc >= 2) read(at, operand_words[d.args + 1], cell_mask(d.imm));
        break;
    }
  }
  return past;
}

// Beyond this many edges back, `settles_soon` decides whether the quick
// proof stands for the passes.
constexpr uint32_t most_back_edges = 32;

// The edges back into block `b`, as the quick proof counts them.
[[gnu::always_inline]] inline uint32_t back_edges_into(const code& body, uint32_t b, std::span<const uint32_t> number) {
  const uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  uint32_t back_edges = 0;
  for (uint32_t e : body.blocks[b].preds) {
    const uint32_t s = body.edge_source(e);
    if (s >= blocks || s >= number.size() || number[s] == none_id) continue;
    if (b < number.size() && number[s] >= number[b]) ++back_edges;
  }
  return back_edges;
}

}  // namespace

uint64_t cell_words_touched(uint64_t offset, uint64_t size) { return words_touched(offset, size); }

uint64_t cell_words_whole(uint64_t offset, uint64_t size) { return words_whole(offset, size); }

std::vector<bool> zeroed_cells(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
                               std::span<const uint32_t> written) {
  cell_fills fills{&written, [](const void* context, uint32_t inst) -> uint32_t {
                     auto& bytes = *static_cast<const std::span<const uint32_t>*>(context);
                     return inst < bytes.size() ? bytes[inst] : 0;
                   }};
  return zeroed_cells(body, order, number, fills);
}

std::vector<bool> zeroed_cells(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
                               cell_fills written) {
  uint32_t cells = static_cast<uint32_t>(body.cells.size());
  std::vector<bool> zeroed(cells, false);
  if (cells == 0) return zeroed;
  scratch_scope scope;
  const uint32_t value_count = static_cast<uint32_t>(body.origins.size());
  // A word a cell while the passes run: they set marks for many reads, and
  // the answer's bits are written once, at the end. The cells' makers, the
  // quick proof's two lists and the cell of each value (see below) follow
  // in the same list. It and the words are taken at their lengths, as
  // neither grows.
  uint32_t* const marks = own_arena()->alloc_zeroed<uint32_t>(size_t(4) * cells + value_count);
  // Per cell, in one list: its words, the words written so far, and the
  // words the quick proof finds its block of making wrote.
  uint64_t* const cell_words = own_arena()->alloc_zeroed<uint64_t>(size_t(3) * cells);
  // The cells not marked yet: once there are none, the passes have nothing
  // left to find.
  uint32_t unmarked = cells;
  for (uint32_t c = 0; c < cells; ++c) {
    const uint32_t size = body.cells[c].size;
    if (size > 512) {
      marks[c] = 1;
      --unmarked;
    }
    cell_words[c] = cell_mask(size);
  }
  uint32_t* const marked = marks;
  const uint64_t* const masks = cell_words;

  uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  uint64_t* const work = cell_words + cells;
  uint64_t* const proof_made = cell_words + size_t(2) * cells;
  // The code's columns, read once: the effects list grows as the first
  // pass decodes, so lengths read through `body` would be read again at
  // every step.
  const inst* const insts = body.insts.data();
  const uint32_t inst_count = static_cast<uint32_t>(body.insts.size());
  const uint32_t* const operand_words = body.operands.data();
  const edge* const edge_list = body.edges.data();
  // The cell whose address each value is, from the instructions that define
  // one, so that an operand costs one read rather than two far ones; held
  // one up, so that the list starts as zeros.
  uint32_t* const cell_of = marks + size_t(4) * cells;
  // Per cell: the last instruction whose address of it some value is, 0 for
  // none; `made` counts them all, so that a cell made twice shows.
  const std::span<uint32_t> makers{marks + cells, cells};
  uint32_t made = 0;
  reads_past past = find_makers(body, cells, masks, cell_of, makers.data(), made);
  // Every read of a cell after the write that makes it whole, seen from the
  // cells alone, is what the quick proof would find, without its walk. A
  // cell whose address its block leaves unnamed passes the proof only if
  // each block that reads it wrote it first: those blocks alone, the ones
  // that name the address, are walked for it, and the whole walk decides
  // when they fail.
  uint32_t* const proof_state = marks + size_t(2) * cells;
  uint32_t* const proof_touched = marks + size_t(3) * cells;
  uint32_t left_count = 0;
  // The effects the passes replay: made one effect for every four
  // instructions long, as most bodies need at most, doubled when full, and
  // only for the bodies that walk every block of `order`.
  effect_log log;
  // The entries of `order` the quick proof logged the effects of, and after
  // each, how many are logged.
  uint32_t* logged_to = nullptr;
  uint32_t logged = 0;
  // The quick proof over the blocks of `walked`, seeing the cells `table`
  // names; `logging`, it logs the effects it decodes for the passes.
  const auto quick = [&](const uint32_t* table, std::span<const uint32_t> walked, bool logging) {
    quick_proof proof{{insts, inst_count, operand_words, edge_list, table, value_count, masks, written},
                      work,
                      proof_made,
                      proof_state,
                      proof_touched};
    if (logging) {
      log.open(inst_count / 4 + 16);
      logged_to = own_arena()->alloc_array<uint32_t>(walked.size());
      proof.log = &log;
      proof.logged_to = logged_to;
    }
    proof.walk(body, walked, cells);
    if (logging) logged = proof.logged;
    return !proof.failed;
  };
  bool proved = cells < left_mark &&
                whole_when_made(body, makers, made, masks, size_t(2) * inst_count, proof_touched, left_count);
  if (proved && past == reads_past::unknown)
    past = reads_inside(insts, inst_count, operand_words, cell_of, value_count, masks) ? reads_past::none
                                                                                              : reads_past::some;
  proved = proved && past == reads_past::none;
  if (proved && left_count != 0) {
    // The cells left, marked among all for the search of their users.
    for (uint32_t k = 0; k < left_count; ++k) cell_of[insts[makers[proof_touched[k]]].result] |= left_mark;
    uint32_t* const users = own_arena()->alloc_array<uint32_t>(blocks);
    uint32_t user_count = 0;
    proved = users_of_left(body, cell_of, makers, masks, proof_touched, left_count, users, user_count);
    for (uint32_t k = 0; k < left_count; ++k) cell_of[insts[makers[proof_touched[k]]].result] &= ~left_mark;
    // Mostly no users are left to walk, and the walk of none would pass.
    if (proved && user_count != 0) {
      // The cells left, alone in a table of their own for the walk.
      uint32_t* const left_of = own_arena()->alloc_zeroed<uint32_t>(value_count);
      for (uint32_t k = 0; k < left_count; ++k) {
        const uint32_t c = proof_touched[k];
        left_of[insts[makers[c]].result] = c + 1;
        proof_state[c] = quick_proof::partial;
      }
      proved = quick(left_of, std::span<const uint32_t>(users, user_count), false);
      if (!proved) std::fill(work, work + cells, 0);
      std::fill(proof_state, proof_state + cells, 0);
    }
  }
  if (!proved) {
    // Most bodies pass the quick proof, which needs no passes; the passes
    // would have settled well before they stop short (see `settles_soon`).
    // The words written so far, zeros yet, serve as the proof's words of
    // its block: the passes set them at each block before reading them.
    // Its effects are logged, so that the passes, when it fails, decode
    // none of the blocks it walked again.
    proved = quick(cell_of, order, true);
  }
  // Whether the edges back into the blocks of `order` are few. Most bodies
  // have fewer edges into those blocks in all than the bound, and need no
  // count of which go back.
  const auto few_back_edges = [&] {
    uint64_t entering = 0;
    for (uint32_t b : order)
      if (b < blocks) entering += body.blocks[b].preds.size();
    if (entering <= most_back_edges) return true;
    uint32_t back_edges = 0;
    for (uint32_t b : order)
      if (b < blocks) back_edges += back_edges_into(body, b, number);
    return back_edges <= most_back_edges;
  };
  if (proved && (few_back_edges() || settles_soon(body, order, number, most_back_edges))) {
    // Only the cells too large to follow are zeroed.
    for (uint32_t c = 0; c < cells; ++c)
      if (marked[c]) zeroed[c] = true;
    return zeroed;
  }
  auto ends = scratch_list<uint64_t>(size_t(blocks) * cells, all_words);
  if (log.kept == nullptr) log.open(inst_count / 4 + 16);
  first_pass decoding{{insts, inst_count, operand_words, edge_list, cell_of, value_count, masks, written},
                      work,
                      marked,
                      unmarked,
                      log};
  auto replay = [&](uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
      const effect& f = log.kept[k];
      if (f.writes)
        work[f.cell] |= f.words;
      else if ((f.words & ~work[f.cell]) && !marked[f.cell])
        decoding.mark(f.cell);
    }
  };
  // Per block, in one list: the range of its effects; whether the first
  // pass has been through it, as a predecessor met before its successor
  // there already holds its final state, and when every one is, a second
  // pass would change nothing; and when its end last changed and when it
  // was last worked out, counted in `changes`, the ends changed so far. A
  // block is worked out again only when the end of a predecessor changed
  // since it was last worked out: from the same ends it would come to the
  // same end and mark nothing new.
  struct block_state {
    uint32_t effect_from, effect_to, changed_at, looked_at;
    bool seen;
  };
  auto states = scratch_list<block_state>(blocks, block_state{});
  block_state* const state = states.data();
  bool ahead = false;
  uint32_t changes = 0;
  bool changed = true;
  uint32_t passes = 0;
  while (changed && passes < 64) {
    changed = false;
    ++passes;
    for (uint32_t at = 0; at < order.size(); ++at) {
      const uint32_t b = order[at];
      if (b >= blocks) continue;
      const block& here = body.blocks[b];
      if (passes > 1) {
        bool stale = false;
        for (uint32_t e : here.preds) {
          const uint32_t s = body.edge_source(e);
          if (s >= blocks || s >= number.size() || number[s] == none_id) continue;
          if (state[s].changed_at > state[b].looked_at) {
            stale = true;
            break;
          }
        }
        if (!stale) continue;
      }
      state[b].looked_at = changes;
      // The meet of the predecessors' ends: the first one's copied, the
      // rest anded in; nothing is written yet at the entry.
      bool met = b == 0;
      if (met) std::fill(work, work + cells, 0);
      for (uint32_t e : here.preds) {
        uint32_t s = body.edge_source(e);
        if (s >= blocks || s >= number.size() || number[s] == none_id) continue;
        if (!state[s].seen) ahead = true;
        const uint64_t* at_end = ends.data() + size_t(s) * cells;
        if (b == 0) continue;
        if (!met) {
          std::copy(at_end, at_end + cells, work);
          met = true;
        } else {
          for (uint32_t c = 0; c < cells; ++c) work[c] &= at_end[c];
        }
      }
      if (!met) std::fill(work, work + cells, all_words);
      if (passes == 1 && at < logged) {
        // Decoded by the quick proof: its effects are logged in order.
        state[b].effect_from = at == 0 ? 0 : logged_to[at - 1];
        state[b].effect_to = logged_to[at];
        replay(state[b].effect_from, state[b].effect_to);
      } else if (passes == 1) {
        state[b].effect_from = log.count;
        decoding.walk(here.first);
        state[b].effect_to = log.count;
      } else {
        replay(state[b].effect_from, state[b].effect_to);
      }
      // Every cell is marked: whatever the passes meet later, the answer
      // is every cell.
      if (decoding.unmarked == 0) {
        zeroed.assign(cells, true);
        return zeroed;
      }
      uint64_t* at_end = ends.data() + size_t(b) * cells;
      if (!std::equal(work, work + cells, at_end)) {
        std::copy(work, work + cells, at_end);
        changed = true;
        state[b].changed_at = ++changes;
      }
      state[b].seen = true;
    }
    if (!ahead) changed = false;
  }
  if (changed) {
    zeroed.assign(cells, true);
    return zeroed;
  }
  for (uint32_t c = 0; c < cells; ++c)
    if (marked[c]) zeroed[c] = true;
  return zeroed;
}

}  // namespace compiler::intermediate
