// The functions of the program's `runtime` module that generated code and
// the start-up code call.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace native {

// By index into `building::helpers`: X(name, parameter count). The count is
// only told in the problem of a missing one.
#define QUOREL_HELPERS(X) \
  X(fail, 3)              \
  X(arguments, 1)         \
  X(allocate_zeroed, 1)   \
  X(allocate, 1)          \
  X(release, 1)           \
  X(resize, 2)            \
  X(equal, 3)             \
  X(format_begin, 0)      \
  X(format_text, 2)       \
  X(format_value, 2)      \
  X(format_owned, 1)      \
  X(exit, 1)              \
  X(abort, 0)             \
  X(fault, 2)             \
  X(processor, 1)         \
  X(start_thread, 1)      \
  X(thread_main, 0)

enum class helper : uint8_t {
#define QUOREL_HELPER_MEMBER(name, params) name,
  QUOREL_HELPERS(QUOREL_HELPER_MEMBER)
#undef QUOREL_HELPER_MEMBER
      count
};
inline constexpr uint32_t helper_count = static_cast<uint32_t>(helper::count);

struct helper_row {
  std::string_view name;
  uint32_t params;
};
inline constexpr std::array<helper_row, helper_count> helper_rows{{
#define QUOREL_HELPER_ROW(name, params) {#name, params},
    QUOREL_HELPERS(QUOREL_HELPER_ROW)
#undef QUOREL_HELPER_ROW
}};
inline constexpr uint32_t helper_index(helper h) { return static_cast<uint32_t>(h); }

}  // namespace native
