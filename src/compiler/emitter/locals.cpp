// Locals in builder variables or frame cells, their scopes and debug
// descriptions; temporary cells taken per statement and reused; values kept
// for closing, each with a run-time drop flag.
#include <algorithm>

#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Cells are whole 8-byte words and never empty: size 0 gives 8, 12 gives 16, and 16 stays 16.
uint32_t cell_size(uint64_t size) { return static_cast<uint32_t>(size == 0 ? 8 : (size + 7) / 8 * 8); }
uint32_t cell_align(uint64_t align) { return static_cast<uint32_t>(std::max<uint64_t>(align, 8)); }

}  // namespace

// Finds the frame cell whose address a value is, as the cell id plus one. 0 covers values that are
// not cell addresses, parameters among them.
uint32_t emitter::cell_of(uint32_t value) const {
  const intermediate::code& body = build.code;
  if (!body.is_value(value)) return 0;
  const intermediate::origin& o = body.origins[value];
  if (o.param || body.insts[o.from].kind != op::cell) return 0;
  return body.insts[o.from].aux + 1;
}

// Chooses where a declared local lives: a frame cell, marked `framed`, or one builder variable per
// word, marked `held`. Types that must be in memory get a cell; options, checks and the function's
// plan can force one for the rest.
location emitter::new_place(uint32_t node, uint32_t type, ck kind) {
  layout l = shape(type);
  uint32_t words = word_count(l);
  bool cell = in_memory(l) || ((c.options.keep_locals || c.options.locals_in_cells) && words > 0) ||
              (c.options.checks && kind == ck::undefined && words > 0);
  // The plan is read only where it decides.
  if (!cell && node != 0) cell = planned_cell(node);
  location place;
  place.kind = type;
  if (cell) {
    uint32_t id = build.code.add_cell(cell_size(l.size), cell_align(l.align), kind, node == 0 ? 0 : q().node_name(node));
    place.address = build.cell_address(id);
    place.framed = true;
    return place;
  }
  place.held = true;
  for (uint32_t w = 0; w < words; ++w) place.vars[w] = build.variable(word_type(l));
  // The name is looked up only where a description records it.
  uint32_t name = c.options.describe && !c.options.keep_locals && node != 0 ? q().param_name(node) : 0;
  if (name != 0) {
    intermediate::variable_info v;
    v.name = name;
    v.at = place_at(node);
    v.kind = type;
    v.param = q().node_kind(node) == nk::param;
    v.held = true;
    uint32_t index = static_cast<uint32_t>(build.code.variables.size());
    build.code.variables.push_back(v);
    // Packs the description's index and the word number into one value: index 3, word 1 gives 769,
    // which `bind` splits back with 256. The word number must therefore stay below 256.
    for (uint32_t w = 0; w < words; ++w) named[place.vars[w]] = uint64_t(index) * 256 + w;
  }
  return place;
}

// Unlike `new_place`, consults neither the plan nor the options and records no description; only
// the type decides between cell and variables.
location emitter::fresh_place(uint32_t type) {
  layout l = shape(type);
  location place;
  place.kind = type;
  if (in_memory(l)) {
    uint32_t id = build.code.add_cell(cell_size(l.size), cell_align(l.align), ck::local, 0);
    place.address = build.cell_address(id);
    place.framed = true;
    return place;
  }
  place.held = true;
  for (uint32_t w = 0; w < word_count(l); ++w) place.vars[w] = build.variable(word_type(l));
  return place;
}

// Enters a local in `locals` and `local_ids` together. The two grow in step, which lets
// `forget_locals` cut both back to one mark. With `closes` set, `close_locals` will close it.
uint32_t emitter::declare(uint32_t node, const location& place, bool closes) {
  local_info info;
  info.node = node;
  info.place = place;
  info.closes = closes;
  // Only a described body records its locals: their records are read by
  // the debug description alone, and kept locals without one would be
  // named, recorded and copied out for nothing.
  uint32_t name = node != 0 && !place.held && place.address != 0 && place.offset == 0 && c.options.describe
                      ? q().param_name(node)
                      : 0;
  if (name != 0) {
    const intermediate::code& body = build.code;
    const intermediate::origin& o = body.origins[place.address];
    // Both are kept plus one, so 0 means none: `cell` for a local in a frame cell, `given` for one
    // whose address came in as a parameter.
    uint32_t cell = cell_of(place.address), given = 0;
    if (o.param && o.from == 0 && place.framed) given = o.index + 1;
    if (cell != 0 || given != 0) {
      intermediate::variable_info v;
      v.name = name;
      v.at = place_at(node);
      v.kind = place.kind;
      v.cell = cell;
      v.given = given;
      v.param = q().node_kind(node) == nk::param;
      // The description covers instructions from here up to the `end` that `forget_locals` fills
      // in.
      v.first = static_cast<uint32_t>(build.code.insts.size());
      build.code.variables.push_back(v);
      // Read after the push, so this is the description's index plus one, and 0 stays free for
      // locals without one.
      info.record = static_cast<uint32_t>(build.code.variables.size());
    }
  }
  uint32_t index = static_cast<uint32_t>(locals.size());
  locals.push_back(info);
  // Stored plus one, so a lookup that gives 0 means the node has no local.
  local_ids.set(local_key(q().current_file(), node), index + 1);
  return index;
}

// Notes that a described variable's word has `value` from this point on, after the last
// instruction now in the current block.
void emitter::bind(uint32_t variable, uint32_t value) {
  // Only a described body names its variables.
  if (named.empty()) return;
  auto found = named.find(variable);
  if (found == named.end()) return;
  intermediate::binding b;
  b.variable = static_cast<uint32_t>(found->second / 256);
  b.word = static_cast<uint32_t>(found->second % 256);
  b.value = value;
  b.after = build.code.blocks[build.at].last;
  b.block = build.at;
  build.code.bindings.push_back(b);
}

// Drops locals down to the mark and ends their descriptions, but emits no closing code;
// `close_locals` must have run first where the path needs it.
void emitter::forget_locals(uint64_t mark) {
  while (locals.size() > mark) {
    uint32_t record = locals.back().record;
    if (record != 0) build.code.variables[record - 1].end = static_cast<uint32_t>(build.code.insts.size());
    locals.pop_back();
  }
  local_ids.rewind(mark);
}

// Emits the closing of locals above the mark, newest first, and leaves the list as it was. That
// lets `leave_loop` emit the same closings on a `break` path while the code after it still sees
// the locals. The local declared at node `skip` is passed over.
void emitter::close_locals(uint64_t mark, uint32_t skip) {
  for (uint64_t i = locals.size(); i-- > mark;) {
    // Most locals close nothing: only those that do are copied, as closing
    // may declare more.
    if (!locals[i].closes || locals[i].node == skip) continue;
    local_info local = locals[i];
    if (local.checks) {
      check_ensures(local);
      continue;
    }
    if (local.count == 0) {
      close(local.place);
      continue;
    }
    // A pack's elements are closed last to first, like the locals themselves.
    for (uint32_t k = local.count; k-- > 0;) close(packs[local.pack + k]);
  }
}

// Takes a free cell of exactly the rounded size, or adds one: a request for 12 bytes reuses a
// 16-byte cell but not a 24-byte one. Cells for lanes and other cells are never exchanged. The
// cell stays in `taken` until `release`.
uint32_t emitter::temporary_for(uint64_t size, uint64_t align, bool lanes) {
  uint32_t want = cell_size(size), aligned = cell_align(align);
  for (size_t i = 0; i < free.size(); ++i) {
    uint32_t id = free[i];
    const intermediate::cell& cell = build.code.cells[id];
    // `lanes_cells` grows only when a lanes cell is made, so an id past its end is an ordinary
    // cell.
    bool is_lanes = id < lanes_cells.size() && lanes_cells[id];
    if (cell.size == want && cell.align >= aligned && is_lanes == lanes) {
      free.erase(free.begin() + static_cast<ptrdiff_t>(i));
      taken.push_back(id);
      return id;
    }
  }
  uint32_t id = build.code.add_cell(want, aligned, ck::temporary, 0);
  if (lanes) {
    if (lanes_cells.size() <= id) lanes_cells.resize(id + 1, false);
    lanes_cells[id] = true;
  }
  taken.push_back(id);
  return id;
}

uint32_t emitter::temporary_of(uint32_t type) {
  layout l = shape(type);
  uint32_t id = temporary_for(l.size, l.align, type != 0 && q().is_lanes_type(type));
  return build.cell_address(id);
}

// Gives back temporaries taken since the mark. A cell that still holds a kept value goes to `held`
// instead of `free`, since reusing it would overwrite a value that has yet to be closed.
void emitter::release(uint64_t mark) {
  while (taken.size() > mark) {
    uint32_t id = taken.back();
    taken.pop_back();
    bool occupied = std::any_of(kept.begin(), kept.end(), [&](const kept_value& k) { return k.cell == id + 1; });
    (occupied ? held : free).push_back(id);
  }
}

// Frees a cell once its kept value is gone. A cell not in `held` is left alone, because `release`
// has not reached it and will sort it out.
void emitter::unhold(uint32_t cell_plus_one) {
  if (cell_plus_one == 0) return;
  auto found = std::find(held.begin(), held.end(), cell_plus_one - 1);
  if (found == held.end()) return;
  held.erase(found);
  free.push_back(cell_plus_one - 1);
}

// Makes sure an operand is in memory: one that has an address is used where it is, any other is
// stored into a temporary.
location emitter::hold(const operand& o) {
  location place;
  place.kind = o.kind;
  place.framed = true;
  if (o.address != 0) {
    place.address = o.address;
    return place;
  }
  place.address = temporary_of(o.kind);
  store(place, o);
  return place;
}

// Registers a temporary value to be closed later. Values without an address or with nothing to
// close are ignored, and an address already registered is not added again, so it is closed once.
void emitter::keep(const operand& o) {
  if (o.address == 0 || o.kind == 0 || !q().closes(o.kind)) return;
  for (const kept_value& k : kept)
    if (k.address == o.address) return;
  kept_value k;
  k.address = o.address;
  k.cell = cell_of(o.address);
  k.kind = o.kind;
  k.flag = build.variable(vt::word);
  // Set to 1 here, where the value comes into being, and back to 0 when it is closed; where paths
  // join, the flag tells whether there is something left to close.
  build.assign(k.flag, build.word(1));
  kept.push_back(k);
}

// Takes a value off the list without closing it, because its new owner will. Calling it before the
// value is declared, as `for_iterator` does, keeps it from being closed twice.
void emitter::adopt(const operand& o) {
  if (o.address == 0) return;
  for (size_t i = kept.size(); i-- > 0;) {
    if (kept[i].address != o.address) continue;
    uint32_t cell = kept[i].cell;
    kept.erase(kept.begin() + static_cast<ptrdiff_t>(i));
    unhold(cell);
    return;
  }
}

// Emits the closing of kept values above the mark, newest first, but leaves the entries in place,
// so `leave_loop` can use it for a jump out while the code that follows still tracks them.
void emitter::leave_kept(uint64_t mark) {
  for (uint64_t i = kept.size(); i-- > mark;) {
    kept_value k = kept[i];
    uint32_t flag = build.read(k.flag);
    const intermediate::origin& o = build.code.origins[flag];
    location place;
    place.kind = k.kind;
    place.framed = true;
    // A flag known to be 1 here needs no test, so the value is closed without a branch.
    if (!o.param && build.code.word_constant(flag) == 1) {
      place.address = k.address;
      close(place);
      build.assign(k.flag, build.word(0));
      continue;
    }
    uint32_t closing = build.new_block(), after = build.new_block();
    build.branch(flag, closing, after);
    build.seal(closing);
    build.switch_to(closing);
    // The recorded address need not be reachable from here; a cell's
    // address is taken again.
    place.address = k.cell != 0 ? build.cell_address(k.cell - 1) : k.address;
    close(place);
    build.assign(k.flag, build.word(0));
    build.jump(after);
    build.seal(after);
    build.switch_to(after);
  }
}

// The lasting form of `leave_kept`: after the closings it drops the entries and lets their cells
// be reused.
void emitter::close_kept(uint64_t mark) {
  leave_kept(mark);
  while (kept.size() > mark) {
    uint32_t cell = kept.back().cell;
    kept.pop_back();
    unhold(cell);
  }
}

}  // namespace compiler
