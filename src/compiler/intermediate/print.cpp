// The text listing of a code: its cells, then the reached blocks in reverse
// postorder, with blocks and values renumbered in the order the listing
// first mentions them.
#include <charconv>
#include <string>

#include "compiler/intermediate/code.h"
#include "compiler/intermediate/numbers.h"

namespace compiler::intermediate {

namespace {

// Appends everything to one string that code::print owns, so the text comes out in the order the
// calls are made. code::print writes cells and block headers itself and hands each instruction to
// instruction(), which writes results, name, then whatever the operation's listing form asks for.
// Values get their listing number as a side effect of being printed, so changing the order of two
// calls renumbers the listing. Block numbers are fixed beforehand by reverse_postorder. Bad
// indices of values and edges print as placeholders, so a broken code can still be listed.
struct printer {
  const code& body;
  scratch_vector<uint32_t> value_numbers;  // listing number + 1, 0 when unprinted
  scratch_vector<uint32_t> block_numbers;
  uint32_t next_value = 0;
  std::string& out;

  void number(uint64_t n) { out += std::to_string(n); }
  void signed_number(uint64_t n) { out += std::to_string(static_cast<int64_t>(n)); }

  void value(uint32_t v) {
    if (!body.is_value(v)) {
      out += "v?";
      return;
    }
    // The first value printed, say value 7, stores 1 and prints as v0; the next new one stores 2
    // and prints as v1. Later mentions find the stored number and reuse it.
    if (value_numbers[v] == 0) value_numbers[v] = ++next_value;
    out += "v";
    number(value_numbers[v] - 1);
  }

  void args(uint32_t instruction, uint32_t from) {
    const inst& i = body.insts[instruction];
    for (uint32_t k = from; k < i.argc; ++k) {
      if (k != from) out += ", ";
      value(body.arg(instruction, k));
    }
  }

  // An edge index out of range prints "b?", while a good edge with a bad target prints the number
  // none_id. Arguments follow in parentheses, which are left out when there are none.
  void edge(uint32_t e) {
    if (e >= body.edges.size()) {
      out += "b?";
      return;
    }
    const intermediate::edge& to = body.edges[e];
    out += "b";
    number(to.target < block_numbers.size() ? block_numbers[to.target] : none_id);
    if (to.args.empty()) return;
    out += "(";
    for (uint32_t k = 0; k < to.args.size(); ++k) {
      if (k != 0) out += ", ";
      value(to.args[k]);
    }
    out += ")";
  }

  void real(uint64_t bits) {
    // std::to_chars without a precision writes the shortest digits that read back to the same
    // value, whatever the locale, so 64 characters are ample. On an error the appended range is
    // empty.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, real_of(bits));
    out.append(text, ec == std::errc() ? end : text);
  }

  void operands_after_space(uint32_t id) {
    if (body.insts[id].argc == 0) return;
    out += " ";
    args(id, 0);
  }

  // Results are consecutive values starting at i.result: a count of 2 with result 9 prints values
  // 9 and 10. Since this runs before the operands, results are numbered first.
  void results(const inst& i) {
    if (i.count == 0) return;
    for (uint32_t k = 0; k < i.count; ++k) {
      if (k != 0) out += ", ";
      value(i.result + k);
    }
    out += " = ";
  }

  void offset(const inst& i) {
    if (i.imm == 0) return;
    out += "+";
    number(i.imm);
  }

  void load(uint32_t id, const inst& i) {
    out += ".";
    out += access_name(i.aux);
    out += " ";
    args(id, 0);
    offset(i);
  }

  // The offset belongs to operand 0, so it is printed before the remaining operands: with an
  // offset of 8 the text reads like "v0+8, v1".
  void store(uint32_t id, const inst& i) {
    out += ".";
    out += access_name(i.aux);
    out += " ";
    if (i.argc > 0) value(body.arg(id, 0));
    offset(i);
    out += ", ";
    if (i.argc > 1) args(id, 1);
  }

  // Two numbers are packed in imm, the low byte and all bits above it: 0x203 prints as ".3.2"
  // after aux.
  void lanes(uint32_t id, const inst& i) {
    out += ".";
    number(i.aux);
    out += ".";
    number(i.imm & 0xFF);
    out += ".";
    number(i.imm >> 8);
    out += " ";
    args(id, 0);
  }

  // The low byte of imm selects the access and bit 8 adds ".unsigned": 0x102 means access 2,
  // unsigned.
  void atomic(uint32_t id, const inst& i) {
    out += ".";
    out += atomic_name(i.aux);
    out += ".";
    out += access_name(static_cast<uint32_t>(i.imm & 0xFF));
    if (i.imm & 0x100) out += ".unsigned";
    out += " ";
    args(id, 0);
  }

  void switch_edges(uint32_t id, const inst& i) {
    out += " ";
    args(id, 0);
    out += ", [";
    uint32_t count = i.edge_count();
    // The last edge has no case value and is printed after the bracket. With aux 10 and three
    // edges, 10 and 11 are listed as cases and 12 follows. Writing k + 1 < count rather than k <
    // count - 1 keeps a count of 0 from wrapping around.
    for (uint32_t k = 0; k + 1 < count; ++k) {
      if (k != 0) out += ", ";
      uint32_t e = i.aux + k;
      number(e < body.edges.size() ? uint64_t(body.edges[e].case_) : 0);
      out += ": ";
      edge(e);
    }
    out += "], ";
    if (count != 0) edge(i.aux + count - 1);
  }

  // What follows the operation's name, by the listing form of its table row.
  void after_name(uint32_t id) {
    const inst& i = body.insts[id];
    switch (info_of(i.kind).form) {
      case listing_form::plain: operands_after_space(id); break;
      // The word is reread as signed, so one with all bits set prints as -1.
      case listing_form::iconst: out += " "; signed_number(i.imm); break;
      case listing_form::fconst: out += " "; real(i.imm); break;
      case listing_form::wrap:
        out += " ";
        args(id, 0);
        out += ", ";
        number(i.aux);
        out += i.imm != 0 ? ", signed" : ", unsigned";
        break;
      case listing_form::cell: out += " c"; number(i.aux); break;
      case listing_form::global: out += " "; number(i.imm); break;
      case listing_form::datum: out += " d"; number(i.aux); out += "+"; number(i.imm); break;
      case listing_form::load: load(id, i); break;
      case listing_form::store: store(id, i); break;
      case listing_form::sized: out += " "; args(id, 0); out += ", "; number(i.imm); break;
      case listing_form::call: out += " f"; number(i.aux); out += "("; args(id, 0); out += ")"; break;
      case listing_form::call_trait:
        out += " s";
        number(i.aux);
        out += "[";
        number(i.imm);
        out += "](";
        args(id, 0);
        out += ")";
        break;
      case listing_form::call_sig: out += " s"; number(i.aux); out += "("; args(id, 0); out += ")"; break;
      case listing_form::linked: out += " x"; number(i.aux); break;
      case listing_form::function: out += " f"; number(i.aux); break;
      case listing_form::equal: out += " "; args(id, 0); out += ", l"; number(i.aux); break;
      case listing_form::retrait: out += " "; args(id, 0); out += ", r"; number(i.aux); break;
      case listing_form::check: out += " "; args(id, 0); out += ", "; out += error_name(i.aux); break;
      case listing_form::text: out += " d"; number(i.aux); break;
      case listing_form::value:
        out += " l";
        number(i.aux);
        if (i.argc != 0) { out += ", "; args(id, 0); }
        break;
      case listing_form::ready: out += " e"; number(i.aux); break;
      case listing_form::lanes: lanes(id, i); break;
      case listing_form::atomic: atomic(id, i); break;
      case listing_form::jump: out += " "; edge(i.aux); break;
      // The two edges of a branch lie next to each other, at aux and aux + 1.
      case listing_form::branch:
        out += " ";
        args(id, 0);
        out += ", ";
        edge(i.aux);
        out += ", ";
        edge(i.aux + 1);
        break;
      case listing_form::switch_: switch_edges(id, i); break;
      // Without operands the error is fixed and named by aux; otherwise the operand supplies it
      // and aux is not printed.
      case listing_form::trap:
        out += " ";
        if (i.argc == 0) {
          out += error_name(i.aux);
        } else {
          args(id, 0);
        }
        break;
    }
  }

  void instruction(uint32_t id) {
    const inst& i = body.insts[id];
    out += "  ";
    results(i);
    out += info_of(i.kind).name;
    after_name(id);
    out += "\n";
  }
};

}  // namespace

std::string code::print() const {
  std::string out;
  scratch_scope scope;
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  reverse_postorder(order, number);
  // This fills the fields by position, so it must follow their order in printer. The block numbers
  // are moved in and read only through p from here on; order stays behind for the loop below.
  printer p{*this, scratch_list<uint32_t>(origins.size(), 0), std::move(number), 0, out};

  for (uint32_t c = 0; c < cells.size(); ++c) {
    out += "c";
    p.number(c);
    out += ": ";
    p.number(cells[c].size);
    out += ", ";
    p.number(cells[c].align);
    out += "\n";
  }
  for (uint32_t b : order) {
    const block& here = blocks[b];
    // A block skipped here keeps its number, so the labels may have a gap.
    if (here.gone) continue;
    out += "b";
    p.number(p.block_numbers[b]);
    if (!here.params.empty()) {
      out += "(";
      for (uint32_t k = 0; k < here.params.size(); ++k) {
        if (k != 0) out += ", ";
        uint32_t v = here.params[k];
        p.value(v);
        out += ": ";
        out += vt_name(v < origins.size() ? origins[v].kind : vt::none);
      }
      out += ")";
    }
    out += ":\n";
    // Index 0 ends a chain, and the count of steps stops a chain that loops back on itself after
    // at most insts.size() instructions.
    uint32_t walked = 0;
    for (uint32_t id = here.first; id != 0 && id < insts.size() && walked < insts.size(); id = insts[id].next) {
      ++walked;
      p.instruction(id);
    }
  }
  return out;
}

}  // namespace compiler::intermediate
