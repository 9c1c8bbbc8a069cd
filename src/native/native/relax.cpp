// Jump relaxation and dispatch-loop pads.
#include "native/native/select.h"

namespace native {

bool selector::dispatches(uint32_t) const { return false; }

void selector::pad_head() {}

void selector::relax(std::span<uint32_t>) { a().fixups.clear(); }

}  // namespace native
