#pragma once
// The `lsp` command: its options turned into the language server's, then
// the server loop until the client ends it.

#include <string_view>

#include "entry/options.h"

namespace entry {

// Runs the `lsp` command on the given descriptors and gives its exit code:
// 2 for a bad `--lib`, 0 when the client said "shutdown" before the end,
// 1 otherwise. The child processes are started from `children`, the running
// executable when it is empty.
int serve_lsp(const lsp_args& args, int input = 0, int output = 1, std::string_view children = {});

}  // namespace entry
