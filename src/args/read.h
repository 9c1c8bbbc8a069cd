#pragma once
// Reading the argument words into the record of one command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "args/description.h"
#include "args/error.h"

namespace args {

using words = std::span<const std::string_view>;

// A view of a text that lasts until the process ends.
std::string_view keep(std::string text);

// "-" and the letter for ASCII letters and digits, else "-" alone.
std::string_view short_written(char letter);

// A whole number before its range is checked.
struct whole {
  uint64_t magnitude = 0;
  bool negative = false;
};
std::optional<whole> whole_of(std::string_view text);

// Reads an unsigned 32-bit value; the reason it is refused, or empty.
std::string_view unsigned_within(std::string_view text, uint32_t& value);

// Whether any option of a record has a digit for its letter.
bool digit_named(const record& r);

// Walks the words of one command from `first` into `rec`, whose fields hold
// their values before reading. Nothing when the record is filled.
std::optional<error> read_struct(const record& r, void* rec, words w, size_t first);

// The command choice: the member chosen and the index after its word. The
// word is appended to the path.
struct chosen {
  size_t member = 0;
  size_t next = 0;
};
std::variant<chosen, error> choose_command(const program& p, words w, size_t first,
                                           std::vector<std::string_view>& path);

// The option-table pass: the long names and letters of every command, in the
// order of its help page. Answers whether every command's names and letters
// are distinct and the command words too.
struct command_names {
  std::vector<std::string> names;
  std::string letters;
};
command_names names_of(const record& r);
bool check_commands(const program& p);

template <class T>
struct parsed {
  std::optional<T> value;
  error failure{};
};

namespace detail {
template <class U, size_t I>
parsed<U> read_member(const program& p, words w, size_t next) {
  parsed<U> out;
  std::variant_alternative_t<I, U> rec{};
  if (auto e = read_struct(*p.members[I].rec, &rec, w, next)) {
    out.failure = *e;
    return out;
  }
  out.value.emplace(std::in_place_index<I>, std::move(rec));
  return out;
}

template <class U, size_t... I>
parsed<U> read_member_at(const program& p, words w, const chosen& c, std::index_sequence<I...>) {
  parsed<U> out;
  ((c.member == I ? (out = read_member<U, I>(p, w, c.next), 0) : 0), ...);
  return out;
}
}  // namespace detail

// Reads a union of commands (a std::variant whose alternatives are the
// members' records, in the members' order).
template <class U>
parsed<U> read_part(const program& p, words w, size_t first, std::vector<std::string_view>& path) {
  static_assert(std::variant_size_v<U> > 0);
  auto c = choose_command(p, w, first, path);
  if (auto* e = std::get_if<error>(&c)) {
    parsed<U> out;
    out.failure = *e;
    return out;
  }
  return detail::read_member_at<U>(p, w, std::get<chosen>(c), std::make_index_sequence<std::variant_size_v<U>>());
}

// The option-table pass, then the reading from the first word.
template <class U>
parsed<U> read_command(const program& p, words w, std::vector<std::string_view>& path) {
  check_commands(p);
  return read_part<U>(p, w, 0, path);
}

}  // namespace args
