// Jump relaxation and dispatch-loop pads. Selection emits every jump with a
// 32-bit displacement; once a function's blocks and stubs are emitted and
// its jumps resolved, `selector::relax` gives every jump whose displacement
// fits a byte its 2-byte form, cuts the pads so that each dispatch loop head
// starts on a 64-byte boundary, rewrites the function's code once and moves
// every position recorded in it.
#include "native/native/relax.h"

#include <algorithm>
#include <cstring>

#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

namespace {

constexpr uint8_t nops[longest_nop][longest_nop] = {
    {0x90},
    {0x66, 0x90},
    {0x0F, 0x1F, 0x00},
    {0x0F, 0x1F, 0x40, 0x00},
    {0x0F, 0x1F, 0x44, 0x00, 0x00},
    {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
    {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

constexpr uint8_t jmp_rel32 = 0xE9, jmp_rel8 = 0xEB, escape = 0x0F, jcc_rel32 = 0x80, jcc_rel8 = 0x70;

// What kind of displacement the log names at `at`, read from the opcode
// bytes in front of it (never reaching before the function's start).
fixup_kind kind_at(const amd64::code_bytes& code, uint64_t first, uint64_t at) {
  if (at >= first + 1 && code[at - 1] == jmp_rel32) return fixup_kind::jmp;
  if (at >= first + 2 && code[at - 2] == escape && (code[at - 1] & 0xF0) == jcc_rel32) return fixup_kind::jcc;
  return fixup_kind::other;
}

uint64_t get_u64(std::span<const uint8_t> code, uint64_t at) {
  uint64_t v = 0;
  std::memcpy(&v, code.data() + at, 8);
  return v;
}

void set_u64(std::span<uint8_t> code, uint64_t at, uint64_t v) { std::memcpy(code.data() + at, &v, 8); }

// Room for `count` entries in the scratch arena, left unwritten: each list
// of relaxation is written in full before it is read, so that filling it
// first would be work thrown away.
template <typename T>
std::span<T> room_for(size_t count) {
  return {compiler::own_arena()->alloc_array<T>(count == 0 ? 1 : count), count};
}

// Puts in order a list that is a few ascending runs one after another, as
// the log of a function's patches is (those made while its code is
// selected, those of its stubs, those of its jumps to labels). Entries that
// compare equal keep the order they had. Most lists are in order already
// and are only looked at; a short one is put in order in place, a long one
// by merging neighbouring runs until one is left, far fewer steps than
// sorting the whole.
constexpr size_t sorted_in_place = 32;

template <typename T, typename Less>
void merge_runs(std::span<T> list, Less less) {
  const size_t n = list.size();
  size_t i = 1;
  while (i < n && !less(list[i], list[i - 1])) i++;
  if (i >= n) return;
  if (n <= sorted_in_place) {
    for (; i < n; i++) {
      const T x = list[i];
      size_t j = i;
      for (; j > 0 && less(x, list[j - 1]); j--) list[j] = list[j - 1];
      list[j] = x;
    }
    return;
  }
  ir::scratch_vector<size_t> starts = ir::scratch_list<size_t>();
  starts.push_back(0);
  for (; i < n; i++)
    if (less(list[i], list[i - 1])) starts.push_back(i);
  starts.push_back(n);
  // Every run is merged or copied into it at each round, before it is read.
  const std::span<T> spare = room_for<T>(n);
  T* from = list.data();
  T* to = spare.data();
  while (starts.size() > 2) {
    size_t kept = 0;
    for (size_t r = 0; r + 1 < starts.size(); r += 2) {
      const size_t begin = starts[r], middle = starts[r + 1];
      const size_t end = r + 2 < starts.size() ? starts[r + 2] : middle;
      std::merge(from + begin, from + middle, from + middle, from + end, to + begin, less);
      starts[kept++] = begin;
    }
    starts[kept++] = n;
    starts.resize(kept);
    std::swap(from, to);
  }
  if (from != list.data()) std::copy(from, from + n, list.data());
}

// The logged displacements of the code from `first` to `last` in position
// order, as (position, target); of several patches of one position the last
// one logged stands.
template <typename Take>
void each_logged(const amd64::assembly& text, uint64_t first, uint64_t last, Take take) {
  struct patch {
    uint64_t at, target;
  };
  const uint64_t logged = text.fixups.size() / 2;
  const uint64_t* const log = text.fixups.data();
  // The patches themselves are put in order, rather than their places in
  // the log, so that no comparison reads through the log. The list is made
  // at its longest and cut to what it holds, rather than grown.
  const std::span<patch> room = room_for<patch>(logged);
  size_t held = 0;
  for (uint64_t i = 0; i < logged; i++) {
    const uint64_t at = log[2 * i];
    if (at >= first && at + 4 <= last) room[held++] = {at, log[2 * i + 1]};
  }
  const std::span<patch> order = room.first(held);
  // Jumps are mostly logged in the order they are emitted, and a sorted
  // log needs no merging. Entries at one position keep the order they were
  // logged in, which the list is in.
  merge_runs(order, [](const patch& x, const patch& y) { return x.at < y.at; });
  for (size_t k = 0; k < held; k++) {
    const uint64_t at = order[k].at;
    if (k + 1 < held && order[k + 1].at == at) continue;
    take(at, order[k].target);
  }
}

// The elements of the code from `first` to `last`, in position order: its
// logged displacements and its pads. Of several patches of one position the
// last one logged stands, so a re-targeted jump counts once. With `outside`,
// the same walk of the log lists there the displacements whose target lies
// outside the code: they change when the code moves. Each element's end
// goes to `ends` as the element is kept, which holds room for every
// logged patch and pad.
std::span<fixup> relaxable(const amd64::assembly& text, uint64_t first, uint64_t last, std::span<const uint64_t> pads,
                          std::vector<uint64_t>* outside, uint64_t* ends) {
  const amd64::code_bytes& code = text.bytes;
  // One element for each logged patch and pad at most: the list is made
  // that long and written in place, then cut to what was made.
  const std::span<fixup> elements = room_for<fixup>(text.fixups.size() / 2 + pads.size());
  // Selection never logs fields that overlap; should a log do so, no cut
  // runs through another element: a jump whose opcode lies inside the field
  // before it stays long, and a field or pad that overlaps the one before
  // it is left as it stands. `keep` puts f after the `kept` elements before
  // it, which are in order, at or before f's own place in the list.
  const auto keep = [&](fixup f, size_t& kept) {
    const uint64_t after = kept == 0 ? first : elements[kept - 1].end();
    if (f.at < after || (f.kind == fixup_kind::pad && f.first() < after)) return;
    if (f.kind != fixup_kind::pad && f.short_ && f.first() < after) {
      f.kind = fixup_kind::other;
      f.short_ = false;
    }
    ends[kept] = f.end();
    elements[kept++] = f;
  };
  // Without pads the log's walk gives the elements in order, each position
  // once, and each is kept or left as it comes; pads are merged in first.
  const bool in_order = pads.empty();
  size_t made = 0;
  if (outside != nullptr) outside->clear();
  each_logged(text, first, last, [&](uint64_t at, uint64_t target) {
    if (outside != nullptr && (target < first || target > last)) outside->push_back(at);
    fixup f;
    f.at = at;
    f.target = target;
    f.kind = kind_at(code, first, at);
    f.short_ = f.kind != fixup_kind::other && f.target >= first && f.target <= last;
    if (!f.short_) f.kind = fixup_kind::other;
    if (in_order)
      keep(f, made);
    else
      elements[made++] = f;
  });
  if (in_order) return elements.first(made);
  for (uint64_t pad : pads) {
    if (pad < first || pad + pad_size > last) continue;
    fixup f;
    f.at = pad + 59;
    f.kind = fixup_kind::pad;
    f.short_ = true;
    elements[made++] = f;
  }
  // The log's walk and the pads are each in order.
  merge_runs(elements.first(made), [](const fixup& x, const fixup& y) { return x.at < y.at; });
  size_t distinct = 0;
  for (size_t i = 0; i < made; i++) keep(elements[i], distinct);
  return elements.first(distinct);
}

// The count of `ends` at or before `target`, that of element i's jump: most
// jumps reach a few elements from their own, so the count steps out from
// element i and is searched for only past the first few.
size_t ends_before(std::span<const uint64_t> ends, size_t i, uint64_t target) {
  constexpr size_t steps = 8;
  const size_t n = ends.size();
  if (target >= ends[i]) {
    size_t k = i + 1;
    for (const size_t stop = std::min(n, i + 1 + steps); k < stop; k++)
      if (ends[k] > target) return k;
    return size_t(std::upper_bound(ends.begin() + ptrdiff_t(k), ends.end(), target) - ends.begin());
  }
  // ends[k] lies past the target.
  size_t k = i;
  for (const size_t stop = i > steps ? i - steps : 0; k > stop; k--)
    if (ends[k - 1] <= target) return k;
  return size_t(std::upper_bound(ends.begin(), ends.begin() + ptrdiff_t(k), target) - ends.begin());
}

// Every candidate starts short; one whose displacement no longer fits a
// byte turns long again. Turning long only lengthens the code, so the
// distances only grow and the loop ends. Only the jumps in `doubtful` are
// looked at: any other fits a byte even at its long form's distance, and
// the code only shrinks around it. Most functions have one jump that turns
// long, from a stub at their end back to their start, and few others in
// doubt. `saved` comes counted for every candidate short.
void shorten(std::span<fixup> elements, std::span<uint64_t> saved, std::span<const uint32_t> doubtful) {
  const size_t n = elements.size();
  for (;;) {
    size_t changed = n;
    for (const uint32_t i : doubtful) {
      fixup& f = elements[i];
      if (!f.short_) continue;
      const int64_t new_end = int64_t(f.at + 1 - saved[i]) - (f.kind == fixup_kind::jcc ? 1 : 0);
      const int64_t new_target = int64_t(f.target - saved[f.before]);
      if (!amd64::fits_byte(new_target - new_end)) {
        f.short_ = false;
        changed = std::min<size_t>(changed, i);
      }
    }
    if (changed == n) return;
    for (size_t i = changed; i < n; i++) saved[i + 1] = saved[i] + elements[i].removed();
  }
}

// Each pad keeps what brings the code after it to a multiple of 64.
// Cutting a pad only brings jumps across it closer, so every short jump
// still fits. The bytes removed are counted into `saved` on the way.
void cut_pads(std::span<fixup> elements, std::span<uint64_t> saved) {
  uint64_t removed = 0;
  saved[0] = 0;
  for (size_t i = 0; i < elements.size(); i++) {
    fixup& f = elements[i];
    if (f.kind == fixup_kind::pad) {
      const uint64_t kept = (removed - f.at - 5) & (loop_alignment - 1);
      f.cut = pad_size - kept;
    }
    removed += f.removed();
    saved[i + 1] = removed;
  }
}

// The function's new code, `total` bytes shorter, written over the old: the
// code only shrinks, so each piece goes to where it lay or before, and is
// read before anything is written over it. Every displacement points where
// its target went, written on the same walk: element i's target moves back
// by the bytes removed by the elements ending at or before it (`before`), so
// that it needs no search. A short jump's byte goes where the jump now
// begins; a long field is written where it lies still, past everything
// written so far, and goes back with the bytes around it.
void rewrite(amd64::code_bytes& code, std::span<const fixup> elements, uint64_t total, const code_move& move) {
  const uint64_t first = move.first, last = move.last;
  const std::span<const uint64_t> saved = move.saved;
  uint8_t* const bytes = code.data();
  uint64_t to = first, from = first;
  const auto copy = [&](uint64_t end) {
    if (end <= from) return;
    if (to != from) std::memmove(bytes + to, bytes + from, end - from);
    to += end - from;
  };
  for (const fixup& f : elements) {
    if (f.kind == fixup_kind::pad) {
      copy(f.first());
      const uint64_t kept = pad_size - f.cut;
      write_nops(kept, bytes + to);
      to += kept;
      from = f.at + 4;
      continue;
    }
    const uint64_t target = f.target >= first && f.target <= last ? f.target - saved[f.before] : f.target;
    if (f.short_) {
      copy(f.first());
      bytes[to] = f.kind == fixup_kind::jmp ? jmp_rel8 : uint8_t(jcc_rel8 | (bytes[f.at - 1] & 0x0F));
      bytes[to + 1] = uint8_t(target - to - 2);
      to += 2;
      from = f.at + 4;
    } else {
      // Its new place: the bytes before it move back by as many as the
      // walk has removed so far.
      const uint64_t at = f.at - (from - to);
      const uint32_t displacement = uint32_t(target - (at + 4));
      std::memcpy(bytes + f.at, &displacement, 4);
    }
  }
  copy(code.size());
  code.resize(code.size() - total);
}

}  // namespace

void write_nops(uint64_t count, uint8_t* destination) {
  while (count > 0) {
    const uint64_t n = std::min(count, longest_nop);
    std::memcpy(destination, nops[n - 1], n);
    destination += n;
    count -= n;
  }
}

uint64_t moved(std::span<const uint64_t> ends, std::span<const uint64_t> saved, uint64_t position) {
  const size_t k = size_t(std::upper_bound(ends.begin(), ends.end(), position) - ends.begin());
  return position - saved[k];
}

// A dispatch loop: a loop head that ends in a switch through a jump table.
bool selector::dispatches(uint32_t block) const {
  if (p.whole == nullptr || block >= body.blocks.size()) return false;
  const placing& whole = *p.whole;
  if (block >= whole.start_slots.size()) return false;
  if (block >= whole.loop_flags.size() || (whole.loop_flags[block] & 1) == 0) return false;
  const ir::inst& last = body.insts[body.blocks[block].last];
  if (last.kind != ir::op::switch_) return false;
  int64_t low = 0;
  return table_size(last, low) > 0;
}

// A tight loop: a block of at most `tight_slots` instructions that loops
// back to itself. Its head on a 64-byte boundary keeps its code in as few
// lines of the processor's decoded-instruction cache as it can.
bool selector::tight_loop(uint32_t block) const {
  if (p.whole == nullptr || block >= body.blocks.size()) return false;
  const placing& whole = *p.whole;
  if (block >= whole.start_slots.size()) return false;
  const uint64_t head = whole.start_slots[block], end = whole.end_slots[block];
  if (end - head > tight_slots) return false;
  return block < whole.loop_flags.size() && (whole.loop_flags[block] & 2) != 0;
}

void selector::pad_head() {
  amd64::assembly& text = a();
  const uint64_t at = text.length();
  pads.push_back(at);
  text.bytes.resize(at + pad_size);
  write_nops(pad_size, text.bytes.data() + at);
}

void selector::relax(std::span<uint32_t> ranges) {
  amd64::assembly& text = a();
  amd64::code_bytes& code = text.bytes;
  const uint64_t first = start, last = code.size();
  if (last == first) {
    text.fixups.clear();
    pads.clear();
    return;
  }

  ir::scratch_scope scope;
  uint64_t* const ends_room = room_for<uint64_t>(text.fixups.size() / 2 + pads.size()).data();
  const std::span<fixup> elements = relaxable(text, first, last, pads, movable ? &outside : nullptr, ends_room);
  const bool padded = !pads.empty();
  text.fixups.clear();
  pads.clear();
  if (elements.empty()) return;

  const size_t n = elements.size();
  const std::span<uint64_t> ends{ends_room, n};
  // What each element saves as it first stands is counted on the same walk.
  const std::span<uint64_t> saved = room_for<uint64_t>(n + 1);
  // The jumps that might not fit a byte: those whose long form's
  // displacement does not.
  const std::span<uint32_t> doubtful = room_for<uint32_t>(n);
  size_t doubts = 0;
  saved[0] = 0;
  for (size_t i = 0; i < n; i++) {
    fixup& f = elements[i];
    f.before = ends_before(ends, i, f.target);
    saved[i + 1] = saved[i] + f.removed();
    if (f.short_ && f.kind != fixup_kind::pad && !amd64::fits_byte(int64_t(f.target) - int64_t(f.end())))
      doubtful[doubts++] = uint32_t(i);
  }
  shorten(elements, saved, doubtful.first(doubts));
  // The last round of shortening counted what the jumps save as they now
  // stand; only the pads' cuts are left to count.
  if (padded) cut_pads(elements, saved);
  const uint64_t total = saved[n];
  if (total == 0) return;

  const code_move move{first, last, ends, saved};
  rewrite(code, elements, total, move);
  move_positions(move, ranges);
}

// The function's line rows are made as its code is emitted, so their
// offsets mostly only grow: the walk keeps the stretch of offsets between
// two element ends that the last row fell in, and a row in the same
// stretch moves back by the same count, found with one test. A row past it
// steps the stretch on; a row before it hands the rest to the general
// cursor, which gives the same offsets.
void selector::move_rows(const code_move& move) {
  line_row* row = b.rows->data() + rows_first;
  line_row* const end = b.rows->data() + b.rows->size();
  const uint64_t first = move.first, span = move.last - move.first;
  const uint64_t* const ends = move.ends.data();
  const uint64_t* const saved = move.saved.data();
  const size_t count = move.ends.size();
  // Offsets in [low, low + width) follow the first k elements, which
  // remove `shift` bytes; the last stretch reaches to the code's end.
  size_t k = 0;
  uint64_t low = 0, width = count > 0 ? ends[0] - first : span + 1, shift = 0;
  for (; row != end; row++) {
    const uint32_t offset = row->offset;
    // Below `low`, the difference wraps past any width.
    if (offset - low >= width) {
      if (offset < low || offset > span) break;
      uint64_t high = low + width;
      do {
        low = high;
        high = ++k < count ? ends[k] - first : span + 1;
      } while (offset >= high);
      width = high - low;
      shift = saved[k];
    }
    row->offset = uint32_t(offset - shift);
  }
  code_cursor rest{move};
  for (; row != end; row++) row->offset = uint32_t(rest.offset(row->offset));
}

// Every position recorded in the function, once its code is relaxed.
void selector::move_positions(const code_move& move, std::span<uint32_t> ranges) {
  amd64::code_bytes& code = a().bytes;
  // The labels of the laid-out blocks ascend in the order the blocks were
  // laid out in, so that walk finds each a step on from the last; a block
  // left out keeps its 0, which no move changes.
  code_cursor labels_at{move};
  if (p.whole != nullptr && p.whole->order.size() <= labels.size())
    for (uint32_t k : p.whole->order) labels[k] = labels_at(labels[k]);
  else
    for (uint64_t& label : labels) label = labels_at(label);
  for (table_entry& e : entries)
    if (e.block == no_block) e.at = move(e.at);
  for (switch_table& t : tables) t.patch = move(t.patch);
  code_cursor uses_at{move};
  for (uint64_t& use : constant_uses) use = uses_at(use >> 32) << 32 | (use & 0xFFFFFFFFu);
  for (uint64_t& at : addresses) {
    at = move(at);
    const uint64_t address = get_u64(code, at);
    if (address >= b.text_base) set_u64(code, at, b.text_base + move(address - b.text_base));
  }
  for (uint64_t& at : outside) at = move(at);
  code_cursor calls_at{move};
  for (uint64_t i = calls_first; i < b.calls->at.size(); i++) b.calls->at[i] = calls_at(b.calls->at[i]);
  if (b.rows != nullptr) move_rows(move);
  // The offsets left lie mostly in the prologue or ascend, a few steps from
  // the function's first elements: one cursor walks them rather than each
  // being searched for.
  code_cursor offsets{move};
  for (uint32_t& r : ranges) r = uint32_t(offsets.offset(r));
  opened = offsets.offset(opened);
  early_from = offsets.offset(early_from);
  early_to = offsets.offset(early_to);
  for (size_t i = 0; i + 1 < stub_spans.size(); i += 3) {
    stub_spans[i] = uint32_t(offsets.offset(stub_spans[i]));
    stub_spans[i + 1] = uint32_t(offsets.offset(stub_spans[i + 1]));
  }
  // The debug records of the function: the offset after the prologue,
  // where the saved registers are stored, its returns.
  if (b.records != nullptr) {
    debugging& d = *b.records;
    if (record < d.bodies.size()) d.bodies[record] = uint32_t(offsets.offset(d.bodies[record]));
    if (record < d.opened.size()) d.opened[record] = uint32_t(offsets.offset(d.opened[record]));
    if (record < d.saved_at.size()) d.saved_at[record] = uint32_t(offsets.offset(d.saved_at[record]));
    if (record < d.return_first.size())
      for (size_t i = d.return_first[record]; i < d.returns.size(); i++)
        d.returns[i] = uint32_t(offsets.offset(d.returns[i]));
  }
}

}  // namespace native
