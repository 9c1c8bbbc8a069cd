// The per-thread runtime record of every built executable, as generated
// code and the start-up code see it, and the processor feature word the
// start-up probe fills.
//
// Generated code reaches the running thread's record through GS (on Linux
// the GS base is the record itself); the main thread's record is the first
// 32 words of `.data`, addressed absolutely. The runtime library owns the
// fields no generated code touches; they are named here so that none is
// touched by accident.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "compiler/lanes.h"

namespace native {

// X(field, first word, words)
#define QUOREL_STATE_WORDS(X) \
  X(shadow_base, 0, 1)        \
  X(shadow_limit, 1, 1)       \
  X(trap_frame, 2, 1)         \
  X(itself, 3, 1)             \
  X(argc, 4, 1)               \
  X(argv, 5, 1)               \
  X(reporting, 6, 1)          \
  X(c_top, 7, 1)              \
  X(c_frame, 8, 1)            \
  X(c_return, 9, 1)           \
  X(features, 10, 1)          \
  X(signals, 11, 1)           \
  X(spare_word, 12, 1)        \
  X(next, 13, 1)              \
  X(tid, 14, 1)               \
  X(cache, 15, 1)             \
  X(builders, 16, 1)          \
  X(builder_count, 17, 1)     \
  X(builder_capacity, 18, 1)  \
  X(body, 19, 2)              \
  X(context, 21, 1)           \
  X(map, 22, 1)               \
  X(map_size, 23, 1)          \
  X(spare_map, 24, 2)         \
  X(running, 26, 1)           \
  X(spare, 27, 5)

// The runtime's and the back end's own uses of the words the fields above
// leave to them (`c_top`, `spare_map` and `spare`), named here so that no
// two of them share a word: X(field, word, words). The `spare` words are
// used in the main record only.
#define QUOREL_OWN_WORDS(X)                                                                   \
  X(reason, 7, 1)         /* the address of a runtime fault's reason, in `c_top` */           \
  X(handle, 24, 1)        /* a thread's handle: the C library's (linked Linux) or Windows' */ \
  X(reason_length, 25, 1) /* the length of that reason */                                     \
  X(gs_readable, 27, 1)   /* the system lets user code read the GS base (rdgsbase) */         \
  X(thread_lock, 28, 1)   /* the lock of the list of thread records */                        \
  X(signal_event, 29, 1)  /* Windows: the event a noted signal sets, 0 until asked for */     \
  X(dispositions, 30, 1)  /* Windows: the console handler, signals caught and ignored */      \
  X(thread_count, 31, 1)  /* the threads started so far */

// The first word of each field.
namespace state_word {
#define QUOREL_STATE_WORD(name, word, words) inline constexpr uint32_t name = word;
QUOREL_STATE_WORDS(QUOREL_STATE_WORD)
QUOREL_OWN_WORDS(QUOREL_STATE_WORD)
#undef QUOREL_STATE_WORD
}  // namespace state_word

struct state_field {
  std::string_view name;
  uint32_t word;
  uint32_t words;
};
inline constexpr state_field state_fields[] = {
#define QUOREL_STATE_FIELD(name, word, words) {#name, word, words},
    QUOREL_STATE_WORDS(QUOREL_STATE_FIELD)
#undef QUOREL_STATE_FIELD
};
inline constexpr state_field own_words[] = {
#define QUOREL_STATE_FIELD(name, word, words) {#name, word, words},
    QUOREL_OWN_WORDS(QUOREL_STATE_FIELD)
#undef QUOREL_STATE_FIELD
};
inline constexpr uint32_t state_words = 32;
inline constexpr uint64_t state_bytes = 8 * uint64_t(state_words);

// The byte displacement of a word of the record.
constexpr int32_t word_offset(uint32_t word) { return int32_t(8 * word); }

// The reserve between a thread's stack limit (`shadow_limit`) and its true
// end (`trap_frame`), where the report of an overflow runs.
inline constexpr uint64_t linux_reserve = 0x40000, windows_reserve = 0x50000;

// A prologue compares the stack pointer itself with the limit when its
// frame is at most this big, so the limit stays this far above the
// stack's true end even while a report runs in the reserve.
inline constexpr uint64_t limit_margin = 4096;

// What starting a thread gives when none could be started.
inline constexpr int64_t no_thread = -11;

// The signal mask of every thread a program starts, however it starts:
// all blocked but SIGILL, SIGTRAP, SIGBUS, SIGFPE and SIGSEGV.
inline constexpr int64_t thread_signal_mask = -1241;

// The processor feature word's bits, as the probe fills them and op `cpu`
// gives them.
namespace feature_bit = compiler::feature_bit;

}  // namespace native
