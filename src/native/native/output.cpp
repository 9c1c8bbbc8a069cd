#include "native/native/output.h"

#include <zlib.h>

#include <optional>

namespace native {

namespace {

// The bytes of one output on their way to its new file, a bounded buffer
// at a time; the first failure stops the rest.
class output_stream final : public binary::sink {
 public:
  static constexpr size_t buffer_size = size_t(1) << 20;

  output_stream(platform::file_output& file, bool crc) : file_(file), crc_wanted_(crc) {
    buffer_.reserve(buffer_size);
    if (crc) crc_ = crc32(0L, Z_NULL, 0);
  }

  void patch(uint64_t to, std::span<const uint8_t> bytes) override {
    if (failed != platform::write_error::none) return;
    // What is still in the buffer changes there; what has gone out is
    // written again in the file.
    if (to < flushed_) {
      const uint64_t out = std::min<uint64_t>(bytes.size(), flushed_ - to);
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), out);
      if (platform::write_error e = platform::patch_output(file_, to, text); e != platform::write_error::none) {
        failed = e;
        return;
      }
      bytes = bytes.subspan(out);
      to += out;
    }
    const uint64_t in = to - flushed_;
    if (in <= buffer_.size() && bytes.size() <= buffer_.size() - in)
      std::copy(bytes.begin(), bytes.end(), buffer_.begin() + long(in));
    else if (!bytes.empty())
      failed = platform::write_error::write_failed;
  }

  // Sends what the buffer holds; the failure of any step so far.
  platform::write_error flush() {
    if (failed == platform::write_error::none && !buffer_.empty()) {
      const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
      failed = platform::append_output(file_, text);
      flushed_ += buffer_.size();
    }
    buffer_.clear();
    return failed;
  }
  uint32_t crc() const { return uint32_t(crc_); }

  platform::write_error failed = platform::write_error::none;

 protected:
  void take(std::span<const uint8_t> bytes) override {
    if (failed != platform::write_error::none) return;
    if (crc_wanted_) crc_ = feed(crc_, bytes);
    // A part larger than the buffer goes out as it is, after what is held.
    if (bytes.size() >= buffer_size) {
      if (flush() != platform::write_error::none) return;
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      failed = platform::append_output(file_, text);
      flushed_ += bytes.size();
      return;
    }
    if (buffer_.size() + bytes.size() > buffer_size && flush() != platform::write_error::none) return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }

 private:
  // zlib takes lengths in 32 bits: a gigabyte at a time.
  static uLong feed(uLong crc, std::span<const uint8_t> bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const size_t take = std::min<size_t>(bytes.size() - at, size_t(1) << 30);
      crc = crc32(crc, bytes.data() + at, uInt(take));
      at += take;
    }
    return crc;
  }

  platform::file_output& file_;
  std::vector<uint8_t> buffer_;
  uint64_t flushed_ = 0;  // bytes sent to the file before the buffer's first
  bool crc_wanted_;
  uLong crc_ = 0;
};

}  // namespace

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
  return add(what, path, mode, [&](binary::sink& out) { out.put(bytes); });
}

bool output_files::add(std::string_view what, std::string_view path, uint32_t mode,
                       const std::function<void(binary::sink&)>& fill, uint32_t* crc) {
  // The files read are looked up once, as they stand when the first
  // output is written.
  if (!known_) {
    for (const std::string& p : read_)
      if (std::optional<platform::file_identity> id = platform::identity_of(p)) kept_.push_back(*id);
    known_ = true;
  }
  added a{what, std::string(path), {}};
  platform::write_error e = platform::open_output(a.path, mode, kept_, a.file);
  if (e == platform::write_error::none) {
    output_stream out(a.file, crc != nullptr);
    fill(out);
    e = out.flush();
    if (e == platform::write_error::none) e = platform::close_output(a.file);
    if (crc != nullptr) *crc = out.crc();
  }
  if (e != platform::write_error::none) {
    platform::abandon_output(a.file);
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
