#pragma once
// Descriptions of a command line: constant tables attached to the program,
// each command, each field of an option record and each enumerator. The
// reader, the option-table pass and the help pages are written once over
// these tables; a record's fields are walked in declaration order and a
// group's fields at the group's place.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace args {

// A command, or the program as a whole.
struct command {
  std::string_view name{};     // empty: the member's own name
  std::string_view help{};     // one-line description
  std::string_view version{};  // empty: none
};

// A field set by a named option.
struct option {
  std::string_view name{};   // long name; empty: the field's name, "_" as "-"
  char short_ = 0;         // short letter; 0: none
  std::string_view value{};  // value word; empty: derived
  std::string_view help{};
  bool required = false;
  bool count = false;  // counts its appearances; no option of ours does
};

// A field that takes positional words.
struct argument {
  std::string_view value{};  // value word; empty: derived from the field name
  std::string_view help{};
  bool rest = false;  // takes the words after "--"
};

// An enumerator of an enumeration that an option takes.
struct choice {
  std::string_view name{};  // the word that selects it
  std::string_view help{};
};

// How many positional words an argument field takes.
enum class shape : uint8_t { one = 0, optional = 1, many = 2 };

enum class field_kind : uint8_t { option, argument, group };

// The value types of option records.
enum class value_type : uint8_t {
  flag,          // bool
  number,        // uint32_t
  text,          // std::string_view
  texts,         // std::vector<std::string_view>
  choice,        // a one-byte enumeration
  maybe_choice,  // std::optional of a one-byte enumeration
  record,        // a group of options
};

struct enumerator {
  std::string_view name{};  // the enumerator's own name
  uint8_t value = 0;
  choice desc;
};

struct enumeration {
  std::span<const enumerator> items;  // in declaration order
};

struct record;

// One field of an option record with its description.
struct field {
  std::string_view name{};
  field_kind kind = field_kind::option;
  value_type type = value_type::flag;
  option opt{};                          // kind option
  argument arg{};                        // kind argument
  const enumeration* choices = nullptr;  // choice and maybe_choice
  const record* group = nullptr;         // kind group
  void* (*place)(void* rec) = nullptr;   // the field inside a record
  void (*set_choice)(void* place, uint8_t value) = nullptr;
};

// The description of an option record: its fields in declaration order.
struct record {
  std::span<const field> fields;
};

// One member of the union of commands.
struct member {
  std::string_view name{};
  command desc;
  const record* rec = nullptr;
};

// The program: a union of commands.
struct program {
  std::string_view type_name{};
  command desc;
  std::span<const member> members;  // in declaration order
};

// ---- Building the tables ----

namespace detail {

template <class P>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
  using owner = C;
  using type = M;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

template <class M>
constexpr value_type type_of() {
  if constexpr (std::is_same_v<M, bool>) {
    return value_type::flag;
  } else if constexpr (std::is_same_v<M, uint32_t>) {
    return value_type::number;
  } else if constexpr (std::is_same_v<M, std::string_view>) {
    return value_type::text;
  } else if constexpr (std::is_same_v<M, std::vector<std::string_view>>) {
    return value_type::texts;
  } else if constexpr (std::is_enum_v<M>) {
    static_assert(sizeof(M) == 1, "choices are one byte");
    return value_type::choice;
  } else if constexpr (is_optional<M>::value) {
    static_assert(std::is_enum_v<typename is_optional<M>::inner> &&
                      sizeof(typename is_optional<M>::inner) == 1,
                  "an optional field holds a one-byte choice");
    return value_type::maybe_choice;
  } else {
    static_assert(std::is_class_v<M>, "unsupported option field type");
    return value_type::record;
  }
}

template <auto M>
void* place_of(void* rec) {
  using owner = typename member_of<decltype(M)>::owner;
  return &(static_cast<owner*>(rec)->*M);
}

template <class M>
void set_choice_of(void* place, uint8_t value) {
  if constexpr (std::is_enum_v<M>) {
    *static_cast<M*>(place) = static_cast<M>(value);
  } else if constexpr (is_optional<M>::value) {
    *static_cast<M*>(place) = static_cast<typename is_optional<M>::inner>(value);
  }
}

// Not constexpr: calling it while a table is built stops the build.
inline void table_error(const char*) {}

}  // namespace detail

// An option field. Choice fields name their enumeration.
template <auto M>
constexpr field option_field(std::string_view name, option opt, const enumeration* choices = nullptr) {
  using type = typename detail::member_of<decltype(M)>::type;
  constexpr value_type vt = detail::type_of<type>();
  static_assert(vt != value_type::record, "a group field is made with group_field");
  if ((vt == value_type::choice || vt == value_type::maybe_choice) != (choices != nullptr)) {
    detail::table_error("a choice option names its enumeration, and only a choice option");
  }
  field f;
  f.name = name;
  f.kind = field_kind::option;
  f.type = vt;
  f.opt = opt;
  f.choices = choices;
  f.place = &detail::place_of<M>;
  if constexpr (vt == value_type::choice || vt == value_type::maybe_choice) {
    f.set_choice = &detail::set_choice_of<type>;
  }
  return f;
}

// A positional field: a list of words, or a single word.
template <auto M>
constexpr field argument_field(std::string_view name, argument arg) {
  using type = typename detail::member_of<decltype(M)>::type;
  constexpr value_type vt = detail::type_of<type>();
  static_assert(vt == value_type::texts || vt == value_type::text, "an argument holds words");
  field f;
  f.name = name;
  f.kind = field_kind::argument;
  f.type = vt;
  f.arg = arg;
  f.place = &detail::place_of<M>;
  return f;
}

// A group field: a record of options spliced in at its place.
template <auto M>
constexpr field group_field(std::string_view name, const record& group) {
  using type = typename detail::member_of<decltype(M)>::type;
  static_assert(detail::type_of<type>() == value_type::record, "a group is a record");
  field f;
  f.name = name;
  f.kind = field_kind::group;
  f.type = value_type::record;
  f.group = &group;
  f.place = &detail::place_of<M>;
  return f;
}

// ---- Naming rules ----

// Whether a word spells a name: equal to the given name when there is one,
// else equal to the name with each "_" standing for "-".
bool named_as(std::string_view word, std::string_view name, std::string_view given);

// "--" and the option's long name is written after it: the description's
// name, else the field name with "_" written "-".
std::string long_name(const field& f);

// The word shown for a value: the description's value word, else its name,
// else the field name, with a to z in capitals.
std::string value_name(const field& f);

// The word of a command of the program.
std::string command_word(const member& m);

// The word that selects an enumerator.
std::string choice_word(const enumerator& e);

// The program's name in messages and usage lines.
std::string_view program_name(const program& p);

// The shape of a positional field, from its type.
shape shape_of(const field& f);

}  // namespace args
