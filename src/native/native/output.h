// The files a native build writes: the executable and its debug files (the
// Linux debug file, the program database). Each is written whole beside its
// path first; only once every one is written are they renamed into place,
// so a build that fails anywhere leaves every old file as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary/sink.h"
#include "platform/file_output.h"

namespace native {

inline constexpr uint32_t executable_mode = 0755, data_file_mode = 0644;

inline constexpr std::string_view executable_named = "The executable";
inline constexpr std::string_view debugging_named = "The debugging information";

// The problem text of an output that could not be written: what it is and
// the path as the option gave it.
std::string unwritten(std::string_view what, std::string_view path, platform::write_error e);

class output_files {
 public:
  // `read` holds the paths of the files read for the program: an output
  // that is one of them (the same file, whatever its name) is refused.
  explicit output_files(std::span<const std::string> read) : read_(read) {}
  ~output_files();
  output_files(const output_files&) = delete;
  output_files& operator=(const output_files&) = delete;

  // Writes the bytes of one output beside its path, its permission bits
  // set on the new file alone. False when it could not be, with the
  // problem text in `failure`.
  bool add(std::string_view what, std::string_view path, std::span<const uint8_t> bytes, uint32_t mode);
  // The same for an output whose bytes `fill` puts into the sink it is
  // given, part by part, through a buffer of a bounded size. With `crc`
  // the CRC-32 of the bytes as they were put, before any patch, is given
  // there too.
  bool add(std::string_view what, std::string_view path, uint32_t mode,
           const std::function<void(binary::sink&)>& fill, uint32_t* crc = nullptr);
  // Puts every output added in place: those written in place (devices,
  // pipes) first, then each renamed over its path in the order added.
  // False at the first that fails, with its problem text in `failure`.
  bool put_in_place();

  std::string failure;
  platform::write_error reason = platform::write_error::none;  // why, for the tests

 private:
  struct added {
    std::string_view what;
    std::string path;
    platform::file_output file;
    bool in_place = false;  // a device or a pipe, written when all are put in place
  };
  std::span<const std::string> read_;
  std::vector<platform::file_identity> kept_;
  bool known_ = false;
  std::vector<added> files_;
};

}  // namespace native
