// Folder listing: the sub-folders and source files of folders, in byte order
// of their names, for the module resolver and its users.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/library.h"

namespace analyzer {

// The program's list of files, in file order. It only grows, and its paths
// never move while it grows, so sources may view them.
using file_list = std::deque<std::string>;

// The extension of source files; case counts.
inline constexpr std::string_view source_extension = ".quorel";

// One kept entry of a folder listing.
struct listed_entry {
  std::string path;     // the folder text, "/" and the entry's name
  bool folder = false;  // a sub-folder (links followed) rather than a source file
};

// The sub-folders and source files of one folder, hidden names and what is
// neither a regular file nor a folder (pipes, sockets, devices) left out,
// sorted by path in byte order; empty when the folder cannot be opened.
std::vector<listed_entry> listing(std::string_view folder);
// Appends every source file of the folder tree, depth first in listing order.
// A folder already on the current walk (reached again through a link) is
// not entered again.
void every_file(std::string_view folder, file_list& out);
// Whether some source file of the folder tree declares the module in its head.
bool folder_of(std::string_view folder, std::string_view module);
// The module path that a file's head declares, empty when it declares none.
std::string first_module(std::string_view path);
// The names of the modules directly inside a module path, each once: the
// next segment of every library whose name extends the path, then the
// sub-folders and source files of the covering library's folder for the
// path that declare a module of the extended path.
std::vector<std::string> modules_within(std::span<const library> libraries, std::span<const std::string> segments);

}  // namespace analyzer
