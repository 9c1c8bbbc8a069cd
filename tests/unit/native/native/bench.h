// A small stand for selection tests: a function body made with the builder,
// a placement given per value (one place everywhere, or another at the
// definition), the build's addresses, and the listing of the emitted code
// as the disassembler reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <map>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"
#include "native/native/select.h"
#include "platform/platform.h"
#include "../../objdump_oracle.h"

namespace bench_stand {

namespace ir = compiler::intermediate;
using native::loc;

struct stand {
  ir::builder bl;
  std::vector<loc> everywhere;  // per value: its place at every position
  std::vector<loc> at_def;      // per value: its place at its definition, when set
  std::vector<uint8_t> def_set;
  std::vector<uint32_t> slots, def_at, slot_of;
  std::vector<uint8_t> bytes, remade, memory_params, folded;
  native::placed_view view;
  amd64::assembly text;
  amd64::fixup_list calls;
  std::vector<std::string> problems;
  std::vector<uint64_t> data_at = {0x40, 0x100};
  std::vector<uint32_t> c_slots = {0, 3};
  std::vector<uint32_t> callback_slots = {0xFFFFFFFF, 2};
  native::building_view build;

  stand() {
    build.text = &text;
    build.calls = &calls;
    build.problems = &problems;
    build.rodata_base = 0x4001C8;
    build.data_base = 0x402000;
    build.globals = 0x402100;
    build.got = 0x402800;
    build.image_address = 0x400300;
    build.callbacks_at = 0x200;
    build.data_at = data_at;
    build.slots = c_slots;
    build.callback_slots = callback_slots;
    for (uint32_t h = 0; h < native::helper_count; h++) build.helpers[h] = 100 + h;
  }

  ir::code& body() { return bl.code; }

  // Makes the placement columns as long as the body, every value first with
  // no place and an 8-byte size; instruction i is at slot i.
  void size_columns() {
    size_t values = body().origins.size(), insts = body().insts.size();
    everywhere.resize(values);
    at_def.resize(values);
    def_set.resize(values);
    slot_of.resize(values);
    bytes.resize(values, 8);
    remade.resize(values);
    memory_params.resize(values);
    def_at.resize(values);
    folded.resize(insts);
    slots.resize(insts);
    for (size_t i = 0; i < insts; i++) slots[i] = uint32_t(i);
    for (size_t v = 1; v < values; v++) {
      const ir::origin& o = body().origins[v];
      def_at[v] = o.param ? 0 : 4 * o.from + 3;
    }
    view.slots = slots;
    view.def_at = def_at;
    view.slot_of = slot_of;
    view.bytes = bytes;
    view.remade = remade;
    view.memory_params = memory_params;
    view.folded = folded;
    view.context = this;
    view.locate = [](const void* c, uint32_t v, uint32_t position) {
      const stand& s = *static_cast<const stand*>(c);
      if (v >= s.everywhere.size()) return loc{};
      if (s.def_set[v] && position == s.def_at[v]) return s.at_def[v];
      return s.everywhere[v];
    };
  }

  void place(uint32_t v, loc l) {
    size_columns();
    everywhere[v] = l;
    if (l.kind == native::place::remade) remade[v] = 1;
  }
  void place_def(uint32_t v, loc l) {
    size_columns();
    at_def[v] = l;
    def_set[v] = 1;
  }
  // The value in its own frame slot, first slot `first`.
  void in_slot(uint32_t v, uint32_t first, uint8_t size = 8) {
    place(v, loc::slot_of(v));
    slot_of[v] = first;
    bytes[v] = size;
  }

  native::selector make() {
    size_columns();
    native::selector s(build, body(), view);
    s.slot_base = 8;
    s.scratch_at = 0x60;
    return s;
  }
  // A selector holds the body's tables and the placement as they stood when
  // it was made; a case that adds instructions or places values after
  // making it hands them over again before it selects.
  void renew(native::selector& s) {
    s.p = view;
    s.insts = body().insts;
    s.operands = body().operands;
    s.origins = body().origins;
  }
  // Selects instruction i through the dispatch.
  void select(native::selector& s, uint32_t i) {
    renew(s);
    s.emit(i, body().insts[i]);
  }
};

using objdump_oracle::spaced_hex;
inline std::string hex_of(const std::vector<uint8_t>& bytes) { return spaced_hex(bytes); }

// The instructions as the disassembler reads them, joined by "; ".
inline std::string listing_of(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "";
  std::string objdump = objdump_oracle::find_objdump();
  if (objdump.empty()) return "<no objdump>";
  std::string out;
  for (const auto& [at, text] : objdump_oracle::disassemble(objdump, bytes)) {
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

inline uint32_t inst_of(stand& t, uint32_t v) { return t.body().origins[v].from; }

// Selects the instruction that defines v.
inline void select_def(stand& t, native::selector& s, uint32_t v) {
  uint32_t i = inst_of(t, v);
  t.size_columns();
  t.select(s, i);
}

// Runs code that ends in a ret as a function of one pointer argument.
inline bool run_on_processor(const std::vector<uint8_t>& code, void* block) {
  void* at = platform::map_memory(code.size(), platform::access::read_write);
  if (!at) return false;
  std::memcpy(at, code.data(), code.size());
  if (!platform::protect_memory(at, code.size(), platform::access::read_execute)) return false;
  reinterpret_cast<void (*)(void*)>(at)(block);
  platform::unmap_memory(at, code.size());
  return true;
}

// Runs code that ends in a ret as a function of one pointer argument, where
// the bytes from `offset` on begin with what the selector emitted: its
// constant pool goes after the code, in the first 2 GiB where the pool's
// 32-bit absolute addresses reach, and each load of it is patched.
inline bool run_with_pool(const std::vector<uint8_t>& code, size_t offset, const native::selector& s, void* block) {
  const size_t pool_at = (code.size() + 31) & ~size_t(31);
  const size_t size = pool_at + s.constants.size();
  void* at = platform::map_memory_low(size, platform::access::read_write);
  if (!at) return false;
  uint8_t* bytes = static_cast<uint8_t*>(at);
  std::memcpy(bytes, code.data(), code.size());
  if (!s.constants.empty()) std::memcpy(bytes + pool_at, s.constants.data(), s.constants.size());
  const uint64_t pool = reinterpret_cast<uint64_t>(bytes) + pool_at;
  for (uint64_t use : s.constant_uses) {
    const uint32_t address = uint32_t(pool + 32 * (use & 0xFFFFFFFFu));
    std::memcpy(bytes + offset + (use >> 32), &address, 4);
  }
  if (!platform::protect_memory(at, size, platform::access::read_execute)) return false;
  reinterpret_cast<void (*)(void*)>(at)(block);
  platform::unmap_memory(at, size);
  return true;
}

// One selection form: what to build and select, the bytes it must give and
// their disassembly.
struct form_case {
  const char* name;
  bool avx;
  std::function<void(stand&, native::selector&)> run;
  const char* bytes;
  const char* listing;
};

inline void check_forms(std::span<const form_case> cases) {
  for (const form_case& c : cases) {
    stand t;
    native::selector s = t.make();
    t.text.avx = c.avx;
    c.run(t, s);
    EXPECT_EQ(hex_of(t.text.bytes), c.bytes) << c.name;
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.name;
    EXPECT_TRUE(t.problems.empty()) << c.name << ": " << (t.problems.empty() ? "" : t.problems[0]);
  }
}

}  // namespace bench_stand
