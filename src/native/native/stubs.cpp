// Line rows, which tie every emitted instruction to its source position and
// inline site, and the stubs after a function's last block: a safe point
// that fires calls the safe-point routine and jumps back; a failed check
// calls the trap routine with its halt code.
#include "native/native/select.h"

namespace native {

namespace {

// The rare push that moves the list, out of line: the common one then
// saves no registers.
[[gnu::noinline]] void push_moving(std::vector<line_row>& rows, const line_row& row) { rows.push_back(row); }

}  // namespace

void selector::new_row(uint64_t at, uint32_t site) {
  last_at = at;
  last_site = site;
  if (b.rows == nullptr) return;
  std::vector<line_row>& rows = *b.rows;
  const line_row row{.offset = uint32_t(a().length() - start), .site = site, .at = at};
  if (rows.size() == rows.capacity())
    push_moving(rows, row);
  else
    rows.push_back(row);
}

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
