// Constant data of values evaluated while compiling: the value's own block,
// the nested blocks it points into, and the addresses between them, which
// become relocations (or function ids, for functions).
#include <algorithm>

#include "compiler/lowerer.h"

namespace compiler {

namespace {

constexpr uint64_t nested_align = 16;
constexpr uint64_t address_size = 8;

}  // namespace

uint32_t lowerer::evaluated_datum(uint64_t key, uint32_t type) {
  if (auto found = constant_data.find(key); found != constant_data.end()) return found->second;
  auto value = evaluated.values.find(key);
  if (value == evaluated.values.end()) return no_id;
  // Copied: making the data of other constants may add outcomes.
  compiler::evaluated v = value->second;
  uint32_t base = static_cast<uint32_t>(program.data.size());
  uint32_t blocks = static_cast<uint32_t>(v.blocks.size());
  for (uint32_t i = 0; i < blocks; ++i) program.data.emplace_back().align = nested_align;
  // The value's own datum is reserved and recorded before any address is
  // placed, so constants whose values refer to each other find it.
  uint32_t own = static_cast<uint32_t>(program.data.size());
  program.data.emplace_back().align = std::max<uint64_t>(type == 0 ? 1 : shape_of(type).align, 8);
  constant_data.emplace(key, own);
  for (uint32_t i = 0; i < blocks; ++i) {
    std::vector<uint8_t> bytes = v.blocks[i].bytes;
    std::vector<relocation> relocations = place_addresses(v.blocks[i].addresses, bytes, base, blocks);
    bytes.push_back(0);
    program.data[base + i].bytes = std::move(bytes);
    program.data[base + i].relocations = std::move(relocations);
  }
  std::vector<uint8_t> bytes = v.bytes;
  std::vector<relocation> relocations = place_addresses(v.addresses, bytes, base, blocks);
  bytes.push_back(0);
  program.data[own].bytes = std::move(bytes);
  program.data[own].relocations = std::move(relocations);
  return own;
}

std::vector<relocation> lowerer::place_addresses(std::span<const kept_address> addresses,
                                                 std::vector<uint8_t>& bytes, uint32_t base, uint32_t blocks) {
  std::vector<relocation> out;
  for (const kept_address& a : addresses) {
    if (a.at > bytes.size() || bytes.size() - a.at < address_size) {
      problems.emplace_back("An evaluated constant keeps an address outside its bytes.");
      continue;
    }
    if (a.block == kept_address::constant_block) {
      uint32_t target;
      if (a.decl != 0) {
        target = evaluated_datum(a.decl, checker.decl_type(a.decl));
      } else {
        frame_keep keep_frame(checker);
        checker.use_table(a.table);
        target = evaluated_datum(key_mark | uint64_t(a.table) << 32 | a.node, checker.type_at(a.node));
      }
      if (target == no_id) {
        problems.emplace_back("An evaluated constant points at a constant with no value.");
        continue;
      }
      out.push_back({a.at, target, a.addend});
      continue;
    }
    if (a.block == kept_address::function_block) {
      uint32_t f;
      if (a.decl != 0) {
        f = function_of(a.decl, a.instance);
      } else {
        frame_keep keep_frame(checker);
        checker.use_table(a.table);
        f = lambda_of(a.table, a.node, a.file, checker.type_at(a.node), false);
      }
      program.functions[f].taken = true;
      uint64_t id = uint64_t(f) + 1;
      for (uint64_t i = 0; i < address_size; ++i) bytes[a.at + i] = static_cast<uint8_t>(id >> (8 * i));
      continue;
    }
    if (a.block >= blocks) {
      problems.emplace_back("An evaluated constant points at a block it does not keep.");
      continue;
    }
    out.push_back({a.at, base + a.block, a.addend});
  }
  return out;
}

}  // namespace compiler
