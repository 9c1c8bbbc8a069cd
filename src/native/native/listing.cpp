// The listing of a placement: the block order with its slots, each placed
// value's pieces, then the gap and edge moves.
//
//   order b0 [0, 4] b2 [5, 8] ...
//   v3 [7, 13) rdi, [13, 21) slot 0
//   gap s5: rdi -> slot v3
//   edge e1: rsi -> rdi, xmm5 -> xmm6
#include <string>

#include "native/native/placing.h"

namespace native {

namespace {

// A slot is named by the value it belongs to, so a move's text shows whose slot it touches, not
// which slot number that value was given.
std::string name_of(const loc& l) {
  switch (l.kind) {
    // The mask keeps the index within sixteen names whatever the number holds.
    case place::gpr: return std::string(general_names[l.number & 15]);
    case place::xmm: return "xmm" + std::to_string(l.number);
    case place::slot: return "slot v" + std::to_string(l.value);
    case place::remade: return "remade v" + std::to_string(l.value);
    case place::out: return "out " + std::to_string(l.value);
    case place::incoming: return "incoming " + std::to_string(l.value);
    default: return "none";
  }
}

void print_moves(std::string& out, std::span<const transfer> moves) {
  for (size_t k = 0; k < moves.size(); ++k) {
    out += k == 0 ? " " : ", ";
    out += name_of(moves[k].from) + " -> " + name_of(moves[k].to);
    // Eight bytes is the unmarked width; another one follows the move, as in "xmm5 -> xmm6 (16)".
    if (moves[k].bytes != 8) out += " (" + std::to_string(moves[k].bytes) + ")";
  }
}

}  // namespace

std::string placing::print() const {
  std::string out = "order";
  // These bounds are slots with the end included. Liveness counts four positions to a slot, so
  // block [5, 8] spans positions 20 up to but not including 36.
  for (uint32_t b : order)
    out += " b" + std::to_string(b) + " [" + std::to_string(start_slots[b]) + ", " + std::to_string(end_slots[b]) +
           "]";
  out += "\n";
  // Value 0 stands for none. Reading entry v + 1 needs `child_first` to hold one entry past the
  // last value.
  for (uint32_t v = 1; v < value_count(); ++v) {
    uint32_t first = child_first[v], end = child_first[v + 1];
    if (first == end) continue;
    out += "v" + std::to_string(v);
    for (uint32_t k = first; k < end; ++k) {
      out += k == first ? " " : ", ";
      out += "[" + std::to_string(child_starts[k]) + ", " + std::to_string(child_ends[k]) + ") ";
      // A piece shows the slot's number where a move shows its value: v3 in slot 0 is "slot 0"
      // here and "slot v3" in a gap.
      out += child_locs[k].kind == place::slot ? "slot " + std::to_string(slot_of[v]) : name_of(child_locs[k]);
    }
    out += "\n";
  }
  for (uint32_t s = 0; s < gap_moves.keys(); ++s) {
    std::span<const transfer> moves = gap_moves.of(s);
    if (moves.empty()) continue;
    out += "gap s" + std::to_string(s) + ":";
    print_moves(out, moves);
    out += "\n";
  }
  // Adding to e, not subtracting from the size, keeps an empty `edge_first` from wrapping around.
  // Edges without moves are left out, but the others keep their numbers.
  for (uint32_t e = 0; e + 1 < edge_first.size(); ++e) {
    if (edge_first[e] == edge_first[e + 1]) continue;
    out += "edge e" + std::to_string(e) + ":";
    print_moves(out, {edge_moves.data() + edge_first[e], edge_first[e + 1] - edge_first[e]});
    out += "\n";
  }
  return out;
}

}  // namespace native
