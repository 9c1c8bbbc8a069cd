#pragma once
// Command-line errors, help requests, and how the process stops on them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "args/description.h"

namespace args {

enum class error_kind : uint8_t {
  unknown_option = 0,
  missing_value = 1,
  invalid_value = 2,
  switch_given_value = 3,
  missing_option = 4,
  missing_argument = 5,
  unexpected_argument = 6,
  unknown_command = 7,
  missing_command = 8,
  help_asked = 9,
  version_asked = 10,
};

// One command-line error; a help request travels as one too. The texts are
// views of the argument words or of kept texts.
struct error {
  error_kind kind = error_kind::unknown_option;
  uint64_t at = 0;
  std::string_view text;
  std::string_view name;
  std::string_view reason;

  // The one-line description, without a line end.
  std::string describe() const;
};

// What the reading had walked when it stopped.
struct reach {
  std::vector<std::string_view> words;  // the command words taken
  std::string_view version;
};

// Whether `-h` (short) or `--help` is free for a help request in a record.
bool helps(const record& r, bool short_);

// What stopping prints and the code the process exits with.
struct stopping {
  int code = 0;
  std::string out;  // for the standard output
  std::string err;  // for the error output
};

// The two lines of an error: the message, then the suggestion of `--help`.
std::string error_lines(const program& p, const error& e, const reach& r);

}  // namespace args
