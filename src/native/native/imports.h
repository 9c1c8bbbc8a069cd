// The kernel32 functions that the start-up code and the runtime routines
// of a Windows executable call, in the order of their import words:
// `building::imports_at` holds each one's word, by its `system_import`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace native {

#define QUOREL_SYSTEM_IMPORTS(X)                              \
  X(tls_alloc, "TlsAlloc")                                    \
  X(get_current_thread_id, "GetCurrentThreadId")              \
  X(virtual_alloc, "VirtualAlloc")                            \
  X(get_current_thread_stack_limits, "GetCurrentThreadStackLimits") \
  X(exit_process, "ExitProcess")                              \
  X(add_vectored_exception_handler, "AddVectoredExceptionHandler") \
  X(set_console_ctrl_handler, "SetConsoleCtrlHandler")        \
  X(create_event, "CreateEventW")                             \
  X(set_event, "SetEvent")                                    \
  X(reset_event, "ResetEvent")                                \
  X(close_handle, "CloseHandle")                              \
  X(open_thread, "OpenThread")                                \
  X(cancel_synchronous_io, "CancelSynchronousIo")             \
  X(sleep, "Sleep")                                           \
  X(get_std_handle, "GetStdHandle")                           \
  X(write_file, "WriteFile")                                  \
  X(create_thread, "CreateThread")

enum class system_import : uint8_t {
#define QUOREL_SYSTEM_IMPORT_MEMBER(member, name) member,
  QUOREL_SYSTEM_IMPORTS(QUOREL_SYSTEM_IMPORT_MEMBER)
#undef QUOREL_SYSTEM_IMPORT_MEMBER
      count
};
inline constexpr uint32_t system_import_count = static_cast<uint32_t>(system_import::count);

inline constexpr std::array<std::string_view, system_import_count> system_import_names{{
#define QUOREL_SYSTEM_IMPORT_NAME(member, name) name,
    QUOREL_SYSTEM_IMPORTS(QUOREL_SYSTEM_IMPORT_NAME)
#undef QUOREL_SYSTEM_IMPORT_NAME
}};

// The library they all come from, always the first of an executable.
inline constexpr std::string_view system_library = "kernel32.dll";

}  // namespace native
