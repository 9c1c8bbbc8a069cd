// The emitter's frame: making one for a function, finishing its code,
// problems with their source places, positions and safepoints.
#include <charconv>

#include "compiler/emitter/emitter.h"

namespace compiler {

void operand::args(std::vector<uint32_t>& list, const operand& o) {
  if (o.address != 0) {
    list.push_back(o.address);
    return;
  }
  for (uint32_t i = 0; i < o.count; ++i) list.push_back(o.words[i]);
}

emitter::emitter(lowerer& l, uint32_t function_index, std::span<const vt> param_kinds)
    : c(l), build(l.take_builder(param_kinds)), tables(l.take_tables()), function(function_index) {}

void emitter_tables::clear() {
  locals.clear();
  local_ids.clear();
  packs.clear();
  kept.clear();
  loops.clear();
  free.clear();
  lanes_cells.clear();
  taken.clear();
  held.clear();
  texts.clear();
}

void lowerer::drop_tables::operator()(emitter_tables* t) const { delete t; }

emitter emitter::new_(lowerer& l, uint32_t function_index) {
  const compiler::function& f = l.program.functions[function_index];
  const signature& s = l.program.signatures[f.signature];
  // The kinds are read only while the builder is reset, before anything
  // could make another emitter.
  std::vector<vt>& kinds = l.spare_kinds;
  l.param_types(s, kinds);
  if (f.closure) kinds.push_back(vt::word);
  emitter e(l, function_index, kinds);
  const layout& r = l.layout_at(s.result);
  if (in_memory(r)) {
    e.build.code.returned = static_cast<uint32_t>(r.size);
  } else {
    e.build.code.results.assign(word_count(r), word_type(r));
  }
  return e;
}

void emitter::finish() {
  build.finish();
  intermediate::code& body = build.code;
  body.vectors = !c.options.evaluating && q().backend() == "native";
  bool verifying = c.options.verify;
#ifndef NDEBUG
  verifying = true;
#endif
  if (verifying) {
    for (const std::string& message : body.verify()) {
      std::string text = c.program.functions[function].name;
      text += ": ";
      text += message;
      c.problems.push_back(std::move(text));
    }
  }
  // Unoptimized code is final here, so it takes only the room it fills and
  // the builder keeps its tables for the next function; the optimizer
  // rebuilds an optimized body and grows it from the room it has.
  intermediate::code& kept = c.program.functions[function].body;
  if (c.options.level == optimizer::level_none && c.options.pack)
    body.move_packed(kept);
  else if (c.options.level == optimizer::level_none)
    body.move_fitted(kept);
  else
    kept = std::move(body);
  c.give_back(build);
  c.give_back(tables);
}

void emitter::problem(uint32_t node, std::string_view text) {
  std::string line;
  if (node == 0) {
    line = c.program.functions[function].name;
  } else {
    uint32_t file = q().current_file();
    analyzer::place p = q().line_column(file, q().node_offset(file, node));
    line = q().file_path(file);
    char digits[24];
    line += ':';
    line.append(digits, std::to_chars(digits, digits + sizeof digits, p.line).ptr);
    line += ':';
    line.append(digits, std::to_chars(digits, digits + sizeof digits, p.column).ptr);
  }
  line += ": ";
  line += text;
  c.problems.push_back(std::move(line));
}

void emitter::safepoint() {
  if (c.dispatch == no_id) return;
  const compiler::function& f = c.program.functions[function];
  if (f.builtin != 0) return;
  uint32_t owner = f.decl != 0 ? f.decl : f.outer;
  if (owner == 0 || c.in_std(owner)) return;
  build.effect(op::safepoint, {}, c.dispatch, 0);
}

bool emitter::checking() const { return !c.checker.checks_off() || c.options.evaluating; }

}  // namespace compiler
