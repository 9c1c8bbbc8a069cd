#include "native/native/output.h"

#include <optional>

namespace native {

std::string unwritten(std::string_view what, std::string_view path, platform::write_error e) {
  std::string text(what);
  text += " could not be written to ";
  text += path;
  // Why a write failed is not the user's to act on, but an output that
  // would replace one of the program's own files is.
  if (e == platform::write_error::source_file) text += ", which is a file the program is read from";
  text += '.';
  return text;
}

output_files::~output_files() {
  for (added& a : files_) platform::abandon_output(a.file);
}

bool output_files::add(std::string_view what, std::string_view path, std::span<const uint8_t> bytes, uint32_t mode) {
  // The files read are looked up once, as they stand when the first
  // output is written.
  if (!known_) {
    for (const std::string& p : read_)
      if (std::optional<platform::file_identity> id = platform::identity_of(p)) kept_.push_back(*id);
    known_ = true;
  }
  added a{what, std::string(path), {}};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const platform::write_error e = platform::begin_output(a.path, text, mode, kept_, a.file);
  if (e != platform::write_error::none) {
    failure = unwritten(what, path, e);
    reason = e;
    return false;
  }
  a.in_place = a.file.temp.empty();
  files_.push_back(std::move(a));
  return true;
}

bool output_files::put_in_place() {
  for (const bool in_place : {true, false})
    for (added& a : files_) {
      if (a.in_place != in_place) continue;
      const platform::write_error e = platform::put_in_place(a.file);
      if (e != platform::write_error::none) {
        failure = unwritten(a.what, a.path, e);
        reason = e;
        return false;
      }
    }
  files_.clear();
  return true;
}

}  // namespace native
