// The allocator's keeping of freed memory, for processes that answer one
// request after another.
#pragma once

namespace platform {

// Blocks up to the allocator's largest threshold come from its heaps, and
// memory freed there is kept for the next request: handing a large answer's
// pages back and faulting them in again costs more than building it.
void keep_freed_blocks();

}  // namespace platform
