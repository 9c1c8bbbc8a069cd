// The unwind data of a Windows executable: a description of how the trap
// routine, the handlers that open with one stack allocation, the process
// entry, the thread-start routine and every function of the usual framed
// shape changed the stack, so that the system can walk through them. Code
// of any other shape (stubs, tables) gets no row. Each description is
// stated only after the code bytes confirm the shape it assumes.
#include <span>

#include "binary/pe/unwind.h"
#include "compiler/lowerer.h"
#include "native/native/driver.h"

namespace native {

namespace {

constexpr uint64_t image_base = 0x400000;
constexpr uint8_t sub_rsp[] = {0x48, 0x83, 0xEC};
constexpr uint8_t framed_opening[] = {0x55, 0x48, 0x89, 0xE5};  // push rbp; mov rbp, rsp
// What the thread-start routine pushes first, in order.
constexpr uint8_t thread_pushes[] = {amd64::rbp, amd64::rbx, amd64::rsi, amd64::rdi,
                                     amd64::r12, amd64::r13, amd64::r14, amd64::r15};
constexpr uint8_t thread_frame = 56;
// The kept registers a function may save, in the order its prologue pushes them.
constexpr uint8_t function_saves[] = {amd64::rbx, amd64::r12, amd64::r13, amd64::r14, amd64::r15};

// Whether the code holds these bytes at the position.
bool holds(std::span<const uint8_t> code, uint64_t at, std::span<const uint8_t> bytes) {
  if (at > code.size() || code.size() - at < bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); i++)
    if (code[at + i] != bytes[i]) return false;
  return true;
}

// The bytes of `push r`.
std::span<const uint8_t> push_of(uint8_t r, uint8_t (&room)[2]) {
  if (r < 8) {
    room[0] = uint8_t(0x50 + r);
    return std::span<const uint8_t>(room, 1);
  }
  room[0] = 0x41;
  room[1] = uint8_t(0x50 + (r & 7));
  return std::span<const uint8_t>(room, 2);
}

}  // namespace

void building::unwinds(pe::unwind_table& table, pe::function_table& rows, uint64_t xdata, uint64_t begin,
                       uint64_t end, const pe::unwind_info& info) const {
  const uint64_t at = table.add(info.bytes());
  rows.add(image_base, text_base + begin, text_base + end, xdata + at);
}

void building::unwind_functions(pe::unwind_table& table, pe::function_table& rows, uint64_t xdata) const {
  const std::span<const uint8_t> code = text.bytes;
  // A range that holds no code describes nothing.
  auto covered = [&](uint64_t begin, uint64_t end) { return begin < end && end <= code.size(); };

  // The trap routine saves rbp and makes it the frame.
  if (trap_based - trap_stub < 256 && covered(trap_stub, faults)) {
    pe::unwind_info u;
    u.code(uint8_t(trap_framed - trap_stub), pe::unwind_op::push_nonvol, pe::unwind_rbp);
    u.code(uint8_t(trap_based - trap_stub), pe::unwind_op::set_fpreg, 0);
    u.register_ = pe::unwind_rbp;
    unwinds(table, rows, xdata, trap_stub, faults, u);
  }

  // The handlers and the process entry open with sub rsp, n.
  const struct {
    uint64_t begin, end;
    uint8_t size;
  } opened[] = {{signalled, noting, 40}, {noting, catching, 40}, {catching, stranger, 56}, {start, entry_end, 56}};
  for (const auto& r : opened) {
    const uint8_t opening[] = {sub_rsp[0], sub_rsp[1], sub_rsp[2], r.size};
    if (!covered(r.begin, r.end) || !holds(code, r.begin, opening)) continue;
    pe::unwind_info u;
    u.allocated(4, r.size);
    unwinds(table, rows, xdata, r.begin, r.end, u);
  }

  // The thread-start routine pushes every kept register, then takes 56 bytes.
  if (covered(beginning, overflow_stub)) {
    pe::unwind_info u;
    uint64_t at = beginning;
    bool shaped = true;
    for (uint8_t r : thread_pushes) {
      uint8_t room[2];
      const std::span<const uint8_t> push = push_of(r, room);
      if (!holds(code, at, push) || at + push.size() - beginning > 255) {
        shaped = false;
        break;
      }
      at += push.size();
      u.code(uint8_t(at - beginning), pe::unwind_op::push_nonvol, r);
    }
    const uint8_t allocation[] = {sub_rsp[0], sub_rsp[1], sub_rsp[2], thread_frame};
    if (shaped && holds(code, at, allocation) && at + 4 - beginning <= 255) {
      u.allocated(uint8_t(at + 4 - beginning), thread_frame);
      unwinds(table, rows, xdata, beginning, overflow_stub, u);
    }
  }

  // Every function of the framed shape: push rbp; mov rbp, rsp; then the
  // stack check and the pushes of the kept registers it uses. An early
  // exit or a version's feature test may come first: up to the push, the
  // prologue's operations are not yet done, so the unwinder takes the
  // return address at rsp there, the early exit's ret included.
  const uint64_t n = c.program.functions.size();
  for (uint32_t h = 0; h < n && h < starts.size() && h < ends.size(); h++) {
    if (starts[h] == missing || ends[h] <= starts[h] || !covered(starts[h], ends[h])) continue;
    if (h >= debug.saves.size() || h >= debug.saved_at.size() || debug.saved_at[h] > 255) continue;
    const uint32_t opened = h < debug.opened.size() ? debug.opened[h] : 0;
    if (opened + 4 > 255 || !holds(code, starts[h] + opened, framed_opening)) continue;
    uint8_t saved[std::size(function_saves)];
    uint32_t count = 0;
    for (uint8_t r : function_saves)
      if (debug.saves[h] & (1u << r)) saved[count++] = r;
    // The last push ends at `saved_at`; each earlier one a push's length before.
    uint32_t ends_at[std::size(function_saves)];
    uint32_t at = debug.saved_at[h];
    bool fits = true;
    for (uint32_t i = count; i-- > 0;) {
      ends_at[i] = at;
      const uint32_t length = saved[i] < 8 ? 1 : 2;
      fits = fits && at >= length;
      at -= fits ? length : 0;
    }
    if (!fits) continue;
    const uint64_t area = 16 * ((uint64_t(count) + 1) / 2);
    pe::unwind_info u;
    u.code(uint8_t(opened + 1), pe::unwind_op::push_nonvol, pe::unwind_rbp);
    if (area != 0) u.allocated(uint8_t(opened + 4), area);
    u.code(uint8_t(opened + 4), pe::unwind_op::set_fpreg, 0);
    u.register_ = pe::unwind_rbp;
    u.offset = uint8_t(area / 16);
    for (uint32_t i = 0; i < count; i++) u.saved(uint8_t(ends_at[i]), saved[i], area - 8 * (uint64_t(i) + 1));
    unwinds(table, rows, xdata, starts[h], ends[h], u);
  }
}

}  // namespace native
