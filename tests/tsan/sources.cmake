# Library sources compiled into the thread-sanitized test binary.
set(TSAN_LIB_SOURCES
  ${CMAKE_SOURCE_DIR}/src/compiler/scratch.cpp
  ${CMAKE_SOURCE_DIR}/src/compiler/workers.cpp
  ${CMAKE_SOURCE_DIR}/platform/platform.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_output.cpp)
