// A library of a program: a module path bound to a folder.
#pragma once

#include <string>

namespace analyzer {

struct library {
  std::string name;     // a module path such as `std` or `std::net`
  std::string folder;   // exactly as the caller passed it
  bool whole = false;   // every file is in the list from the start, as `core`'s
};

}  // namespace analyzer
