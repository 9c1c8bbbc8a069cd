#include <string_view>
#include <vector>

#include "entry/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::install_fault_handlers();
  // The words live until the process ends: main never returns.
  static std::vector<std::string_view> words;
  for (int i = 1; i < argc; i++) words.emplace_back(argv[i]);
  platform::exit_process(entry::enter(words));
}
