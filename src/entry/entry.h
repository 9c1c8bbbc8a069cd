#pragma once
// The choice of road: a child process of the language server, or a command
// read from the command line and handed to what carries it out.

#include <span>
#include <string_view>

namespace entry {

// Whether the words start a child process of the language server: exactly
// `lsp --base` (base set) or exactly `lsp --worker`.
bool child_process(std::span<const std::string_view> words, bool& base);

// Runs the road the words ask for and answers the process's exit code; a
// command-line error or help request ends the process itself. The words
// must live until the process ends.
int enter(std::span<const std::string_view> words);

}  // namespace entry
