#pragma once
// Gathering the workspace: which source files the children's program is
// made from, in which order, and with which texts (an open document's text
// in place of the file's).

#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"

namespace lsp {

// What the gathering reads of a server; views, valid while it is unchanged.
struct gathering {
  std::string_view core;
  std::string_view system;
  std::string_view runtime;
  const std::vector<std::string>* libraries = nullptr;
  const std::vector<std::string>* roots = nullptr;
  const std::vector<document>* documents = nullptr;
};

gathering gathering_of(const server& s);

// One gathered file.
struct gathered {
  std::string path;
  std::string text;
};

// The whole list: the built-in module and `core` (with a `core` folder), the
// open documents in the other toolchain folders and the libraries, the
// source files under the roots, or without roots every open source document.
std::vector<gathered> gather_all(const gathering& g);
// Appends the source files of a folder tree: a folder's own files first,
// then its subfolders, each in byte order of their names.
void gather_directory(const gathering& g, const std::string& folder, std::vector<gathered>& list, uint32_t depth,
                      bool toolchain);
// Appends one file unless its path is gathered already.
void gather_file(const gathering& g, std::string_view path, std::vector<gathered>& list);
// The folder of a library specification "NAME=DIR".
std::string_view library_folder(std::string_view spec);
// Whether a path names a source file (byte-exact extension).
bool is_quorel(std::string_view path);

}  // namespace lsp
