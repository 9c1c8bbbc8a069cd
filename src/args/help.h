#pragma once
// Help pages: rows collected by section, then laid out in aligned columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "args/description.h"

namespace args {

enum class row_place : uint8_t { arguments = 0, commands = 1, options = 2, choices = 3 };

// The rows of one help page, in the order added.
struct page {
  std::vector<row_place> places;
  std::vector<std::string> lefts;
  std::vector<std::string> rights;

  void add(row_place place, std::string left, std::string right);
  // Appends the laid-out sections to `out`.
  void write(std::string& out) const;
};

// The help row, when `-h` or `--help` is free.
void helped(page& p, bool short_free, bool long_free);

// The rows of every option of a record; `before` is the record before reading.
void option_rows(page& p, const record& r, const void* before);

// The rows of the allowed values of an enumeration.
void choices_of(page& p, const enumeration& e);

// The default a row shows for an option, or empty.
std::string default_of(const field& f, const void* place);

// How a positional argument is shown in the usage line.
std::string argument_shown(std::string_view value, bool rest);

// The top page of the program.
std::string union_help(const program& p, std::string_view name);

// The page of one command record.
std::string struct_help(const record& r, const void* before, std::string_view name,
                        std::string_view description);

namespace detail {
template <class U, size_t... I>
std::string member_help(const program& p, size_t m, std::string_view name, std::index_sequence<I...>) {
  std::string out;
  auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
    const std::variant_alternative_t<J, U> before{};
    out = struct_help(*p.members[J].rec, &before, name, p.members[J].desc.help);
  };
  ((m == I ? (one(std::integral_constant<size_t, I>()), 0) : 0), ...);
  return out;
}
}  // namespace detail

// The page for the command words of a path, from `position` on: the page of
// the command named there, else the top page.
template <class U>
std::string help_at(const program& p, const std::vector<std::string_view>& path, size_t position,
                    std::string_view name) {
  if (position < path.size()) {
    for (size_t m = 0; m < p.members.size(); m++) {
      const member& mem = p.members[m];
      if (!named_as(path[position], mem.name, mem.desc.name)) continue;
      std::string full(name);
      full += ' ';
      full += path[position];
      return detail::member_help<U>(p, m, full, std::make_index_sequence<std::variant_size_v<U>>());
    }
  }
  return union_help(p, name);
}

}  // namespace args
