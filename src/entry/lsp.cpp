/*
 * Checks the library options, fills the server's options from them and runs the server loop on the
 * given descriptors. Everything the server needs is set before `serve` takes over.
 */
#include "entry/lsp.h"

#include <string>
#include <vector>

#include "entry/job.h"
#include "platform/platform.h"
#include "server/serve.h"
#include "server/system/toolchain.h"

namespace entry {

int serve_lsp(const lsp_args& args, int input, int output, std::string_view children) {
  // Stops before any server exists, so a bad library gives exit code 2.
  if (!toolchain::libraries_named(args.libraries)) return 2;
  std::vector<std::string> found = toolchain::found_std(args.libraries);
  lsp::server_options options;
  options.native = args.target.has_value();
  // Without a target the program is checked for the system the server runs on.
  options.system = system_of(args.target);
  for (std::string_view library : args.libraries) options.libraries.emplace_back(library);
  // The standard library folders found go after the ones named by the user.
  for (std::string& library : found) options.libraries.push_back(std::move(library));
  ::platform::ignore_broken_pipe();
  lsp::server s = lsp::make_server(options);
  s.output = output;
  s.child_program = children.empty() ? ::platform::executable_path() : std::string(children);
  s.libraries = lsp::spelled_folders(s.options.libraries);
  return lsp::serve(s, input);
}

}  // namespace entry
