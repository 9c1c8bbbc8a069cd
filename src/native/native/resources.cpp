/*
 * Checks the icon files and version texts meant for a Windows executable, and builds its resource
 * section from the build options. The checks and the section share the same builders: each icon
 * file is tried in an icon group and the version resource is built once just for its size, so a
 * problem can be reported before the section is made. Each check has a form that collects messages
 * in a string and a thin one that writes them to descriptor 2.
 */
#include "native/native/resources.h"

#include "analyzer/decimal.h"
#include "analyzer/source.h"
#include "binary/pe/icons.h"
#include "binary/pe/resources.h"
#include "binary/pe/version.h"
#include "platform/bounded_read.h"
#include "platform/platform.h"

namespace native {

namespace {

// The span borrows the text's memory, so the string behind it must outlive every use of the
// result.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// "quorel: the icon PATH" and the rest of the line.
void tell_icon(std::string& told, std::string_view path, std::string_view rest) {
  told += "quorel: the icon ";
  told += analyzer::printable_path(path);
  told += rest;
  told += '\n';
}

}  // namespace

// On false, `icons` still holds the files accepted before the one that failed.
bool read_icons(std::span<const std::string_view> paths, std::vector<std::string>& icons, std::string& told) {
  uint64_t images = 0;
  for (std::string_view path : paths) {
    // An embedded null would end the path early once it is handed to the system as a C string.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
      told += "quorel: `";
      told += analyzer::printable_path(path);
      told += "` is no path to an icon\n";
      return false;
    }
    std::string bytes;
    const platform::read_error e = platform::read_regular_file(std::string(path), icon_file_most, bytes);
    if (e == platform::read_error::too_large) {
      std::string rest = " is larger than ";
      // The limit is 64 << 20 bytes, so the shift back prints 64.
      analyzer::append_decimal(rest, icon_file_most >> 20);
      rest += " MiB, far more than an icon file needs, so it isn't read";
      tell_icon(told, path, rest);
      return false;
    }
    if (e != platform::read_error::none) {
      std::string rest = " could not be read: ";
      rest += platform::reason_of(e);
      tell_icon(told, path, rest);
      return false;
    }
    // A fresh group for each file keeps its image count to that file alone; the group is dropped
    // and only the raw bytes are kept.
    pe::icon_group scratch;
    switch (scratch.add(bytes_of(bytes))) {
      case pe::icon_read::added: break;
      case pe::icon_read::too_large: {
        const pe::png_size s = pe::png_size_of(bytes_of(bytes));
        std::string rest = " is ";
        analyzer::append_decimal(rest, s.width);
        rest += 'x';
        analyzer::append_decimal(rest, s.height);
        rest += ", larger than a Windows icon's images, at most 256x256, so it's left out";
        tell_icon(told, path, rest);
        // Goes on to the next path, past the count and the append below, so a left-out PNG uses up
        // none of the image limit.
        continue;
      }
      case pe::icon_read::unknown: tell_icon(told, path, " is neither a PNG nor an icon file"); return false;
      case pe::icon_read::broken:
        tell_icon(told, path, " is cut short, or its images aren't where it says");
        return false;
    }
    // The sum runs over all files: 65530 images followed by a file of 6 gives 65536 and is
    // refused, while exactly 65535 passes.
    images += scratch.images.size();
    if (images > icon_images_most) {
      std::string rest = " brings the icons to ";
      analyzer::append_decimal(rest, images);
      rest += " images, more than the 65535 a Windows executable's icon group lists";
      tell_icon(told, path, rest);
      return false;
    }
    icons.push_back(std::move(bytes));
  }
  return true;
}

bool read_icons(std::span<const std::string_view> paths, std::vector<std::string>& icons) {
  std::string told;
  const bool read = read_icons(paths, icons, told);
  platform::write_all(2, told);
  return read;
}

bool version_fits(std::string_view output, std::string_view title, std::string_view semv, std::string& told) {
  if (title.empty() && semv.empty()) return true;
  // The size depends on all three texts together, so the resource is built in full and measured.
  const uint64_t size = pe::version_resource(output, title, semv).size();
  if (size <= pe::version_most) return true;
  told += "quorel: the version resource of `--title`, `--semv` and the executable's name would take ";
  analyzer::append_decimal(told, size);
  told += " bytes, more than the 65535 a Windows executable's version resource holds\n";
  return false;
}

bool version_fits(std::string_view output, std::string_view title, std::string_view semv) {
  std::string told;
  const bool fits = version_fits(output, title, semv, told);
  platform::write_all(2, told);
  return fits;
}

std::vector<uint8_t> resource_section(const build_options& options, uint32_t rva) {
  pe::resources set;
  pe::icon_group group;
  // The result of `add` isn't looked at here; telling the user about an unusable file is left to
  // `read_icons`.
  for (const std::string& file : options.icons) group.add(bytes_of(file));
  set.add_icon(group);
  if (!options.title.empty() || !options.semv.empty())
    set.add(pe::version_resource_kind, 1, pe::us_english,
            pe::version_resource(options.output, options.title, options.semv));
  if (set.entries.empty()) return {};
  return set.bytes(rva);
}

std::vector<uint8_t> building::pe_resources(uint32_t rva) const { return resource_section(options, rva); }

}  // namespace native
