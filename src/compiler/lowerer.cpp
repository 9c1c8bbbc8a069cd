/*
 * Hands out ids for functions and constant texts and offsets for global slots, each taken from the
 * current end of the lowered program's tables. Adding a function only makes its row; wanting it
 * puts it on the work queue, once. Globals and texts are remembered by key, so repeated requests
 * return the first answer.
 */
#include "compiler/lowerer.h"

#include <algorithm>

namespace compiler {

namespace {

// A module chain longer than this is cut; the module reached then is tested.
constexpr uint32_t module_steps = 64;

// Needs a nonzero `align`: 5 rounded to 8 gives 8, and 8 stays 8.
uint64_t round_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

}  // namespace

uint32_t text_set::intern(std::string_view text) {
  // `count()` is the size of `items` before the append, so a new text's index matches its position
  // there.
  auto [at, made] = index.try_emplace(std::string(text), count());
  if (made) items.emplace_back(text);
  return at->second;
}

uint32_t lowerer::add_function(std::string name, uint32_t signature) {
  uint32_t id = static_cast<uint32_t>(program.functions.size());
  function& f = program.functions.emplace_back();
  f.name = std::move(name);
  f.signature = signature;
  return id;
}

void lowerer::want(uint32_t id) {
  function& f = program.functions[id];
  if (f.queued) return;
  f.queued = true;
  queue.push_back(id);
  read_rows(id);
}

void lowerer::names(uint32_t id, uint32_t named) {
  std::vector<uint32_t>& list = program.functions[id].named;
  // Keeps the list free of duplicates, in the order first named.
  if (std::find(list.begin(), list.end(), named) == list.end()) list.push_back(named);
}

void lowerer::type_args(std::span<const uint32_t> types, uint32_t first, uint32_t end, std::string& text) const {
  text += '<';
  bool separated = false;
  for (uint32_t i = first; i < end; ++i) checker.describe_arg(types[i], text, separated);
  text += '>';
}

bool lowerer::in_std(uint32_t decl) const {
  uint32_t m = checker.decl_module(decl);
  if (m == 0) return false;
  for (uint32_t step = 0; step < module_steps && checker.module_parent(m) != 0; ++step) m = checker.module_parent(m);
  uint32_t name = checker.module_name(m);
  return name == word::std || name == word::core || name == word::system;
}

uint64_t lowerer::global_of(uint32_t decl) {
  if (auto found = global_ids.find(decl); found != global_ids.end()) return found->second;
  checker.resolve(decl);
  const layout& l = shape_of(checker.decl_type(decl));
  // With 5 bytes used, a 4-byte global aligned to 4 starts at 8 and leaves `globals` at 12, or 13
  // while evaluating.
  uint64_t offset = round_up(program.globals, l.align);
  global_ids.emplace(decl, offset);
  program.globals = offset + l.size;
  // While evaluating, every slot has a spare byte after it, so no two slots
  // share an address even when they hold nothing.
  if (options.evaluating) program.globals += 1;
  return offset;
}

uint32_t lowerer::text_datum(std::string_view text) {
  uint32_t i = texts.intern(text);
  // `text_data` runs parallel to `texts`: a new text's index equals its size, so the push below
  // lands at `i`.
  if (i < text_data.size()) return text_data[i];
  uint32_t id = static_cast<uint32_t>(program.data.size());
  datum& d = program.data.emplace_back();
  d.bytes.assign(text.begin(), text.end());
  d.bytes.push_back(0);
  d.align = 1;
  text_data.push_back(id);
  return id;
}

}  // namespace compiler
