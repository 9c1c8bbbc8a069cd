// Line rows, which tie every emitted instruction to its source position and
// inline site, and the stubs after a function's last block: a safe point
// that fires calls the safe-point routine and jumps back; a failed check
// calls the trap routine with its halt code.
#include "native/native/select.h"

namespace native {

[[gnu::noinline]] void selector::push_moving(const line_row& row) { b.rows->push_back(row); }

void selector::note_stub(uint32_t index, uint64_t start_offset) {
  if (!b.debug) return;
  stub_spans.push_back(uint32_t(start_offset));
  stub_spans.push_back(uint32_t(a().length() - start));
  stub_spans.push_back(index);
}

void selector::stubs() {
  amd64::assembly& t = a();
  for (const safe_site& s : safe_points) {
    t.land(s.patch);
    const uint64_t begun = t.length() - start;
    mark(s.at, s.site);
    t.patch(t.call(), b.safe_point);
    t.patch(t.jmp(), s.back);
    note_stub(s.index, begun);
  }
  for (const early_site& s : early_values) {
    t.land(s.patch);
    const uint64_t begun = t.length() - start;
    mark(s.at, s.site);
    const uint8_t* code = b.earlies->bytes.data() + s.code;
    t.bytes.insert(t.bytes.end(), code, code + s.length);
    t.patch(t.jmp(), s.back);
    note_stub(s.index, begun);
  }
  // Ten bytes each: mov edi, code; call the trap routine, whose return
  // address lies inside the stub, on the check's own line row.
  for (const trap_site& s : traps) {
    t.land(s.patch);
    const uint64_t begun = t.length() - start;
    mark(s.at, s.site);
    t.byte(0xBF);
    t.u32(s.code);
    t.patch(t.call(), b.trap_stub);
    note_stub(s.index, begun);
  }
}

}  // namespace native
