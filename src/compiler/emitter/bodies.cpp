// The frame of a function: parameters taken from the entry block into
// places, the body lowered, and every way out closing what it must and
// ending in `ret`.
#include "compiler/emitter/emitter.h"

namespace compiler {

// Moves a function's incoming words into places, lowers the body and emits the code that closes
// and returns. One cursor runs through all the take_param calls of a function, so parameters have
// to be taken in signature order. lower_body then handles a block or a single expression, and an
// expression's value goes through return_value, return_made and give_back, which close what is
// still open before the `ret`.
operand emitter::take_param(uint32_t signature_id, uint32_t index, uint32_t& cursor) {
  const signature& s = c.program.signatures[signature_id];
  layout l = c.layout_at(s.params[index]);
  if (in_memory(l)) return operand::at(l.type_id, build.param(cursor));
  operand o;
  o.kind = l.type_id;
  o.count = word_count(l);
  for (uint32_t w = 0; w < o.count; ++w) o.words[w] = build.param(cursor);
  return o;
}

void emitter::take_params(uint32_t decl, uint32_t params, uint32_t function_type) {
  uint32_t sig = record().signature;
  uint32_t n = q().run_length(params);
  uint32_t s = static_cast<uint32_t>(c.program.signatures[sig].params.size());
  uint32_t ft = unalias(function_type);
  uint32_t parts = q().part_count(ft);
  bool variadic = decl != 0 && q().decl_has(decl, df::variadic) && parts != 0 &&
                  q().is_open_pack(q().part_at(ft, parts - 1));
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t node = q().run_at(params, i);
    // The last node of an open pack stands for all the signature parameters that remain. With 3
    // nodes and 5 signature parameters, node 2 takes parameters 2, 3 and 4, and its local records
    // where they start in packs and a count of 3. When none remain the count is 0.
    if (variadic && i + 1 == n) {
      uint32_t first = static_cast<uint32_t>(packs.size());
      for (uint32_t k = i; k < s; ++k) {
        operand o = take_param(sig, k, cursor);
        location place;
        if (o.address != 0) {
          place.kind = o.kind;
          place.address = o.address;
          place.framed = true;
        } else {
          place = fresh_place(o.kind);
          store(place, o);
        }
        packs.push_back(place);
      }
      location whole;
      whole.kind = q().type_at(node);
      uint32_t local = declare(node, whole, true);
      locals[local].pack = first;
      locals[local].count = static_cast<uint32_t>(packs.size()) - first;
      return;
    }
    if (i >= s) return;
    bind_param(node, take_param(sig, i, cursor));
  }
}

// A parameter that arrives by address is used where it already lies, while one that arrives in
// words is stored into a place of its own. It is declared as closing when its type closes, so the
// function that receives a value is the one that closes it.
void emitter::bind_param(uint32_t node, const operand& o) {
  location place;
  if (o.address != 0) {
    place.kind = o.kind;
    place.address = o.address;
    place.framed = true;
  } else {
    place = node != 0 ? new_place(node, o.kind, ck::local) : fresh_place(o.kind);
    store(place, o);
  }
  declare(node, place, o.kind != 0 && q().closes(o.kind));
}

void emitter::lower_body(uint32_t body) {
  bool gives = c.layout_type(result) != bt::void_type;
  if (body != 0 && q().node_kind(body) == nk::block) {
    lower_block(body);
    if (build.ended()) return;
    // Control that runs off the end of a block in a function that gives a value has nothing to
    // return, so it traps instead of reaching a `ret`.
    if (gives) {
      build.trap(halts::unreachable);
      return;
    }
    close_locals(0, 0);
    build.ret({});
    return;
  }
  statement_mark mark = begin_statement();
  at_node(body);
  if (gives) {
    return_value(mark, body);
    return;
  }
  if (body != 0) value(body);
  end_statement(mark);
  close_locals(0, 0);
  build.ret({});
}

void emitter::return_value(const statement_mark& mark, uint32_t node) {
  operand v = value_as(node, result);
  uint32_t skip = 0;
  uint32_t ref = q().ref_at(node);
  // Returning a local by its bare name hands its value out, so that local is skipped when the
  // others are closed. A skip of 0 means that no local is spared.
  if (node != 0 && q().node_kind(node) == nk::name && (ref & ref_local) != 0) skip = ref & ref_low;
  return_made(skip, mark, v);
}

// The value is already made on entry, because the closings below may end the locals and
// temporaries it was computed from. The returning flag is set only while the locals close, and the
// statement's cells are released after that.
void emitter::return_made(uint32_t skip, const statement_mark& mark, operand v) {
  adopt(v);
  // What passes the value: its address, else its words, at most two.
  uint32_t held[2] = {0, 0};
  uint32_t count = 0;
  if (v.address != 0)
    held[count++] = v.address;
  else
    for (uint32_t i = 0; i < v.count; ++i) held[count++] = v.words[i];
  drop_texts(0);
  close_kept(mark.kept);
  leave_kept(0);
  returned = v;
  returning = true;
  close_locals(0, skip);
  returning = false;
  if (taken.size() > mark.cells) release(mark.cells);
  give_back(std::span<const uint32_t>(held, count));
}

void emitter::give_back(std::span<const uint32_t> values) {
  if (build.ended()) return;
  const intermediate::code& body = build.code;
  if (body.results.empty() && body.returned == 0) {
    build.ret({});
    return;
  }
  // A value that lowering could not make still returns one word of each
  // kind the function gives, so the code stays whole.
  size_t want = body.returned != 0 ? 1 : body.results.size();
  if (values.size() == want) {
    build.ret(values);
    return;
  }
  // Surplus words are cut and lacking ones are filled by kind. If the function gives a word and a
  // real but one value came, the first is kept and a real 0 is added.
  std::vector<uint32_t> fixed(values.begin(), values.begin() + std::min(values.size(), want));
  while (fixed.size() < want) {
    if (body.returned != 0) {
      fixed.push_back(zero_value(result).address);
    } else {
      fixed.push_back(body.results[fixed.size()] == vt::real ? build.real(0) : build.word(0));
    }
  }
  build.ret(fixed);
}

}  // namespace compiler
