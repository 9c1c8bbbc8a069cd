// The halt codes: every way in which the machine stops, with the number that
// halt words, JIT status and built executables carry and the text a failed
// run reports. Defined once here; the intermediate code's `check` and `trap`
// and every reader of halt numbers use this list.
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {

// Who may name a halt by its number in code (a `check`, `trap` or
// `trap_word` halt word): `word` halts stand for themselves there; any other
// number there means `unsupported`.
enum class halt_naming : uint8_t { none, word };

// X(member, number, naming, text). The numbers 1, 10, 12 and 14 are no members.
#define QUOREL_HALTS(X)                                                                                               \
  X(none, 0, none, "")                                                                                                \
  X(no_main, 2, none, "Program has no `main` function.")                                                              \
  X(unsupported, 3, word, "Program uses a construct that cannot be compiled.")                                        \
  X(out_of_bounds, 4, word, "Index or slice is out of bounds.")                                                       \
  X(null_reference, 5, word, "Null reference was unwrapped.")                                                         \
  X(division, 6, word, "Division by zero.")                                                                           \
  X(not_held, 7, word, "Union does not hold the field that was read.")                                                \
  X(stack_overflow, 8, word, "Stack overflowed.")                                                                     \
  X(unreachable, 9, word, "Function ended without returning a value.")                                                \
  X(invalid_release, 11, word, "Released memory that was not allocated, or was already released.")                    \
  X(not_member, 13, word, "Value is not a member of its enum.")                                                       \
  X(not_constant, 15, word, "Function does not run while compiling.")                                                 \
  X(evaluation_limit, 16, word, "Evaluation took too many steps, as an endless loop or recursion would.")             \
  X(not_evaluated, 17, word, "Constant has not been evaluated yet.")                                                  \
  X(invalid_access, 18, word,                                                                                         \
    "Pointer reaches memory the program does not hold, as past the end of what it points into, or memory "            \
    "released.")                                                                                                      \
  X(address, 19, word,                                                                                                \
    "Pointers into different memory are compared or subtracted, which depends on where the memory is.")               \
  X(exited, 20, none, "Program exited.")                                                                              \
  X(aborted, 21, word, "Program aborted.")                                                                            \
  X(foreign_missing, 22, none, "C function could not be found, nor the library holding it.")                          \
  X(callback, 23, none, "C called a function of the program while the program was not calling C.")                    \
  X(out_of_memory, 24, none, "Out of memory.")                                                                        \
  X(elsewhere, 25, none, "Another thread stopped the program.")                                                       \
  X(faulted, 26, word, "Program faulted.")                                                                            \
  X(unwritten, 27, none,                                                                                              \
    "Memory was read before anything wrote it, as memory `raw_allocate` gives or a variable `undefined`.")            \
  X(step_limit, 28, none, "Call took more steps than it was allowed, as an endless loop or recursion would.")         \
  X(overflow, 29, word, "Integer arithmetic overflowed.")                                                             \
  X(race, 30, none, "Threads raced: memory one wrote, another read or wrote, with nothing ordering the two.")

// A halt code (unsigned 32 bits, numbered as the list gives).
enum class halt : uint32_t {
#define QUOREL_HALT_MEMBER(member, number, naming, text) member = number,
  QUOREL_HALTS(QUOREL_HALT_MEMBER)
#undef QUOREL_HALT_MEMBER
};

// One past the highest number of a halt code.
inline constexpr uint32_t halt_end = [] {
  uint32_t end = 0;
#define QUOREL_HALT_END(member, number, naming, text) end = number >= end ? number + 1 : end;
  QUOREL_HALTS(QUOREL_HALT_END)
#undef QUOREL_HALT_END
  return end;
}();
static_assert(halt_end == 31);

struct halt_row {
  std::string_view name;  // empty for a number that is no member
  std::string_view text;
  halt_naming naming = halt_naming::none;
};

namespace halt_detail {
inline constexpr auto rows = [] {
  struct table {
    halt_row at[halt_end]{};
  } t;
#define QUOREL_HALT_ROW(member, number, naming, text) t.at[number] = {#member, text, halt_naming::naming};
  QUOREL_HALTS(QUOREL_HALT_ROW)
#undef QUOREL_HALT_ROW
  return t;
}();
}  // namespace halt_detail

// The row of a halt number; a number that is no member has an empty row.
constexpr halt_row row_of(uint32_t code) {
  return code < halt_end ? halt_detail::rows.at[code] : halt_row{};
}
constexpr bool is_halt(uint32_t code) { return !row_of(code).name.empty(); }

// The text a failed run reports; "Unknown machine error" for a number
// without one.
constexpr std::string_view describe(halt h) {
  std::string_view text = row_of(static_cast<uint32_t>(h)).text;
  return text.empty() ? std::string_view("Unknown machine error") : text;
}

// The halt of a halt word in code.
constexpr halt halt_of(uint64_t word) {
  return word < halt_end && row_of(static_cast<uint32_t>(word)).naming == halt_naming::word ? halt(word)
                                                                                           : halt::unsupported;
}

// The halt of a status that machine code stops with: 0 and every code from
// 2 to 30 stand for themselves.
constexpr halt halt_numbered(uint64_t status) {
  return status < halt_end && (status == 0 || is_halt(static_cast<uint32_t>(status))) ? halt(status)
                                                                                     : halt::unsupported;
}

}  // namespace machine
