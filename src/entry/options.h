#pragma once
// The option records of the four commands: what the command line fills in.
// Texts are views into the argument words, which live until the process ends.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

// GNU dialects predefine `linux` as a macro; the enumerator needs the word.
#ifdef linux
#undef linux
#endif

namespace entry {

// The system an executable is for.
enum class platform : uint8_t {
  linux = 0,
  windows = 1,
};

// How much the code is optimized.
enum class optimization : uint8_t {
  none = 0,
  local = 1,
  inlined = 2,
};

// Whether contracts are checked or left out.
enum class contracting : uint8_t {
  on = 0,
  off = 1,
};

using text = std::string_view;
using texts = std::vector<std::string_view>;

// Options that every reading command shares.
struct reading_args {
  texts libraries;
  text deps;
};

// Options that every optimizing command shares.
struct optimizing {
  optimization optimize = optimization::inlined;
  uint32_t inline_limit = 16;
};

struct check_args {
  reading_args reading;
  std::optional<platform> target;
  optimization optimize = optimization::inlined;
  uint32_t inline_limit = 16;
  bool verify = false;
  bool lower = false;
  bool ir = false;
  bool bytecode = false;
  bool all = false;
  text only;
  std::optional<contracting> contracts;
  bool checks = false;
  bool fast = false;
  bool checks_report = false;
  uint32_t threads = 0;
  texts files;
};

struct run_args {
  reading_args reading;
  struct optimizing optimizing;
  bool verify = false;
  bool checks = false;
  bool fast = false;
  bool interpret = false;
  std::optional<contracting> contracts;
  uint32_t threads = 0;
  texts files;
  texts arguments;
};

struct build_args {
  reading_args reading;
  std::optional<platform> target;
  struct optimizing optimizing;
  bool verify = false;
  bool debug = false;
  bool checks = false;
  std::optional<contracting> contracts;
  text output;
  uint32_t threads = 0;
  texts icon;
  text title;
  text semv;
  bool windowed = false;
  texts files;
};

struct lsp_args {
  texts libraries;
  std::optional<platform> target;
  bool stdio = false;
};

// The parsed command line: exactly one of the four commands, in this order.
using commands = std::variant<check_args, run_args, build_args, lsp_args>;

}  // namespace entry
