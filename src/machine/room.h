// Growth on the program's behalf. The standard containers tell of memory
// running out by throwing; where the machine grows one because of what the
// program does, running out is the program's "Out of memory." halt, not the
// tool's end, and the growth goes through here to answer false instead.
#pragma once

#include <new>
#include <stdexcept>

namespace machine {

template <class F>
bool fallible(F&& grow) noexcept {
  try {
    grow();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace machine
