// The just-in-time compiler: one walk over a function's instructions, each
// translated into a fixed code shape, rare paths moved out of line after
// the epilogue, every jump resolved at the end; code memory, the batches of
// steps, and the compiler's set-up and release.
#include <cstring>
#include <iterator>
#include <string>

#include "machine/jit.h"
#include "machine/machine.h"
#include "machine/opcodes.h"
#include "machine/room.h"
#include "platform/platform.h"

namespace machine {

using namespace x86;

namespace {

constexpr uint64_t chunk_size = 0x100000;
constexpr uint64_t chunk_grain = 0x10000;
constexpr uint64_t no_step_limit = uint64_t(1) << 62;

// The code of one cold path, entered from its jump.
void emit_cold(interpreter& m, jit_function& j, const uint32_t* code, const jit_cold& c) {
  machine_code& o = j.out;
  const int64_t origin = static_cast<int64_t>(j.layout.origin);
  const int64_t left = static_cast<int64_t>(j.layout.left);
  // A halt leaves the frame as the interpreter would: the words held in
  // registers go back to their cells (eax, the status, is untouched).
  auto to_epilogue = [&] {
    j.spill_all(c.pc);
    o.reach(o.jmp(), j.at[j.exit]);
  };
  auto tail = [&] {
    o.load(r15, r12, left);
    if (c.refill != jit_unset) o.sse_mem(0xF2, 0x0F10, 2, rbx, jit_function::cell(c.refill));  // movsd xmm2
    o.test_status();
    o.reach(o.jcc(cc_e), c.back);
    o.store_imm(r12, origin, static_cast<int64_t>(c.pc));
    to_epilogue();
  };
  switch (c.kind) {
    case cold_kind::stop_code:
      o.store_imm(r12, origin, static_cast<int64_t>(c.pc));
      o.mov_imm(rax, c.value);
      to_epilogue();
      break;
    case cold_kind::stop_status:
      o.store_imm(r12, origin, static_cast<int64_t>(c.pc));
      to_epilogue();
      break;
    case cold_kind::tick:
      o.store(r12, left, r15);
      o.mov(rcx, r12);
      j.call_quorel(j.layout.tick);
      tail();
      break;
    case cold_kind::call: {
      std::vector<uint32_t> reads, writes;
      bool known = helper_words(code, c.pc, reads, writes);
      if (known) {
        for (uint32_t w : reads) j.spill(w);
      } else {
        j.spill_all(c.pc);
      }
      j.sync();
      o.mov(rcx, r12);
      o.mov(rdx, rbx);
      o.mov_imm(r8, j.function);
      o.mov_imm(r9, c.pc);
      j.call_quorel(j.layout.call);
      if (known) {
        for (uint32_t w : writes) j.reload(w);
      } else {
        j.reload_all(c.pc);
      }
      tail();
      break;
    }
    case cold_kind::grow: {
      o.mov(rcx, r12);
      j.call_quorel(j.layout.grow);
      // No memory for more records stops the call with the helper's status.
      o.test_status();
      const uint64_t stop = o.jcc(cc_ne);
      // A direct call keeps its callee's entry in rax, which the helper took.
      if (c.value != 0) o.load_rax_absolute(c.value);
      o.reach(o.jmp(), c.back);
      o.land(stop);
      o.store_imm(r12, origin, static_cast<int64_t>(c.pc));
      to_epilogue();
      break;
    }
    case cold_kind::pass: to_epilogue(); break;
    case cold_kind::tick_branch: {
      const uint32_t* compare = code + c.value;
      const uint32_t* jump = code + c.pc;
      j.compare_reals(compare[0], compare[1], compare[2], compare[3]);
      o.store(r12, left, r15);
      o.mov(rcx, r12);
      j.call_quorel(j.layout.tick);
      o.load(r15, r12, left);
      o.test_status();
      const uint64_t stop = o.jcc(cc_ne);
      j.test_word(jump[1]);
      j.jump_to(bc(jump[0]) == bc::jump_if ? cc_ne : cc_e, jump[2]);
      j.jump_to(0, c.pc + op_width(jump), true);
      o.land(stop);
      o.store_imm(r12, origin, static_cast<int64_t>(c.pc));
      to_epilogue();
      break;
    }
  }
  static_cast<void>(m);
}

}  // namespace

// Only the pool registers that held words take are saved: a function using
// none of them saves nothing. Generated code calls helpers only through the
// guard stub, which gives them their shadow space, so the frame needs none;
// rsp stays 16-byte aligned at every call the code makes.
void jit_function::prologue() {
  saves = 0;
  for (uint32_t w : held) {
    if (place_of(w) == place::general)
      saves |= 1u << regs[w];
    else if (place_of(w) != place::memory)
      saves |= 1u << (16 + regs[w]);
  }
  uint64_t pushed = 0, vectors = 0;
  for (uint8_t r : general_pool)
    if (saves & (1u << r)) {
      out.push(r);
      pushed += 1;
    }
  for (uint8_t x : vector_pool)
    if (saves & (1u << (16 + x))) vectors += 1;
  reserved = 16 * vectors + (pushed % 2 == 1 ? 0 : 8);
  if (reserved != 0) out.alu_imm(alu_sub, rsp, static_cast<int64_t>(reserved));
  int64_t slot = 0;
  for (uint8_t x : vector_pool)
    if (saves & (1u << (16 + x))) {
      out.save_xmm(x, slot);
      slot += 16;
    }
}

// Touches neither eax nor the result registers rdx, rcx and r8.
void jit_function::epilogue() {
  int64_t slot = 0;
  for (uint8_t x : vector_pool)
    if (saves & (1u << (16 + x))) {
      out.restore_xmm(x, slot);
      slot += 16;
    }
  if (reserved != 0) out.alu_imm(alu_add, rsp, static_cast<int64_t>(reserved));
  for (size_t i = std::size(general_pool); i-- > 0;)
    if (saves & (1u << general_pool[i])) out.pop(general_pool[i]);
  out.ret();
}

uint64_t interpreter::jit_compile(uint32_t function) {
  if (function >= routines.size()) return 0;
  const routine& r = routines[function];
  if (r.code == nullptr) return 0;
  const std::vector<uint32_t>& words = program->functions[function].compiled().code;
  const uint64_t length = words.size();
  // Positions are stored as sign-extended 32-bit immediates.
  if (length == 0 || length > 0x7FFFFFFF || r.frame > jit_frame_limit) return 0;
  const uint32_t* code = words.data();

  jit_function j;
  j.function = function;
  j.frame = r.frame;
  j.exit = length;
  j.layout = jit_at;
  j.at.assign(length + 1, jit_unset);
  const uint64_t P = jit_place_words(j, r, code, length);
  machine_code& o = j.out;

  j.prologue();
  // Exactly the bytes the interpreter clears: memory cells after them may
  // already hold arguments.
  if (r.cells < r.zeroed) j.zero(rbx, static_cast<int64_t>(r.cells), r.zeroed - r.cells);
  for (uint32_t w : j.held)
    if (w < P || (r.closure && w == r.env / 8)) j.reload(w);

  const std::span<const uint32_t> all(code, length);
  for (uint64_t p = 0; p < length;) {
    const uint64_t width = op_width(all, p);
    j.at[p] = o.length();
    j.position = p;
    j.marks.push_back(o.length() << 32 | p);
    if (p + width > length || !jit_op(j, code, p)) {
      j.close();
      return 0;
    }
    p += width;
  }
  j.at[length] = o.length();
  j.epilogue();

  for (size_t k = 0; k < j.colds.size(); ++k) {
    const jit_cold c = j.colds[k];
    o.land(c.from);
    j.marks.push_back(o.length() << 32 | c.pc);
    emit_cold(*this, j, code, c);
  }
  for (size_t k = 0; k + 1 < j.jumps.size(); k += 2) {
    uint64_t target = j.jumps[k + 1];
    if (target > length || j.at[target] == jit_unset) {
      j.close();
      return 0;
    }
    o.reach(j.jumps[k], j.at[target]);
  }
  uint64_t address = jit_place(o);
  if (address != 0) {
    // The extent last: marks without it are never read.
    const uint64_t first = jit_marks.size();
    jit_marks.insert(jit_marks.end(), j.marks.begin(), j.marks.end());
    jit_extents.push_back({address, address + o.length(), first, j.marks.size(), function});
  }
  j.close();
  return address;
}

uint64_t interpreter::native_of(uint32_t function) {
  if (function >= jit_table.size()) return 0;
  if (jit_table[function] != 0 || jit_tried[function]) return jit_table[function];
  jit_tried[function] = true;
  // A function there is no memory to compile stays interpreted. A fault
  // while compiling is the compiler's own, not the program's.
  uint64_t entry = 0;
  const bool caught = platform::catch_faults(false);
  if (!fallible([&] { entry = jit_compile(function); })) entry = 0;
  platform::catch_faults(caught);
  jit_table[function] = entry;
  return entry;
}

// Code memory is never writable and executable at one address: a chunk is
// seen at two addresses, one written and one run, and where the system
// cannot give that, the pages a new piece of code lands on are writable
// while it is copied and executable after. Only the strand holding the
// turn places code, and nothing runs in those pages meanwhile.
uint64_t interpreter::jit_place(const machine_code& code) {
  const uint64_t size = (code.length() + 15) / 16 * 16;
  if (size == 0) return 0;
  if (jit_chunks.empty() || jit_used + size > jit_limit) {
    uint64_t bytes = size > chunk_size ? (size + chunk_grain - 1) / chunk_grain * chunk_grain : chunk_size;
    platform::code_views views = platform::map_code_views(bytes);
    void* at = views.executable;
    if (at == nullptr) at = platform::map_memory(bytes, platform::access::read_write);
    if (at == nullptr) return 0;
    jit_chunks.push_back(reinterpret_cast<uint64_t>(at));
    jit_chunks.push_back(bytes);
    jit_writable.push_back(reinterpret_cast<uint64_t>(views.writable));
    jit_used = reinterpret_cast<uint64_t>(at);
    jit_limit = jit_used + bytes;
  }
  const uint64_t writable = jit_writable.back();
  if (writable != 0) {
    const uint64_t into = writable + (jit_used - jit_chunks[jit_chunks.size() - 2]);
    std::memcpy(reinterpret_cast<void*>(into), code.bytes().data(), code.length());
  } else {
    const uint64_t page = platform::page_size();
    const uint64_t first = jit_used / page * page;
    const uint64_t last = (jit_used + size + page - 1) / page * page;
    void* pages = reinterpret_cast<void*>(first);
    if (!platform::protect_memory(pages, last - first, platform::access::read_write)) return 0;
    std::memcpy(reinterpret_cast<void*>(jit_used), code.bytes().data(), code.length());
    if (!platform::protect_memory(pages, last - first, platform::access::read_execute)) return 0;
  }
  platform::code_written(reinterpret_cast<void*>(jit_used), size);
  const uint64_t address = jit_used;
  jit_used += size;
  return address;
}

void interpreter::jit_arm() {
  uint64_t n = no_step_limit;
  if (options.steps != 0 && budget < n) n = budget + 1;
  if (threads && countdown < n) n = countdown;
  if (n == 0) n = 1;
  jit_batch = jit_left = n;
}

void interpreter::jit_settle() {
  const uint64_t spent = jit_batch - jit_left;
  if (options.steps != 0) budget = spent > budget ? 0 : budget - spent;
  if (threads) countdown = spent >= countdown ? 1 : countdown - spent;
  jit_batch = jit_left = 0;
}

void interpreter::jit_end() {
  // Strands still waiting for a turn keep everything they may return to.
  if (!threads) {
    for (size_t k = 0; k + 1 < jit_chunks.size(); k += 2) {
      void* at = reinterpret_cast<void*>(jit_chunks[k]);
      if (jit_writable[k / 2] != 0)
        platform::unmap_code_views({reinterpret_cast<void*>(jit_writable[k / 2]), at}, jit_chunks[k + 1]);
      else
        platform::unmap_memory(at, jit_chunks[k + 1]);
    }
  }
  jit_chunks.clear();
  jit_writable.clear();
  jit_table.clear();
  jit_tried.clear();
  jit_extents.clear();
  jit_marks.clear();
  jit_used = jit_limit = jit_stub = 0;
  jit_on = false;
}

}  // namespace machine
