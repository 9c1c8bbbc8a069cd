/*
 * Derives the words a command line shows and accepts from the description tables. A word given in
 * a description wins; otherwise one is made from the declared name, with dashes for options,
 * commands and choices and capitals for values.
 */
#include "args/description.h"

namespace args {

bool named_as(std::string_view word, std::string_view name, std::string_view given) {
  // A given name must match exactly, and the field's own name then no longer matches.
  if (!given.empty()) return word == given;
  if (word.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    // Compares without building a string: "dry_run" is matched by "dry-run" but not by "dry_run".
    char want = name[i] == '_' ? '-' : name[i];
    if (word[i] != want) return false;
  }
  return true;
}

namespace {
std::string dashed(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string capitals(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}
}  // namespace

std::string long_name(const field& f) {
  if (!f.opt.name.empty()) return std::string(f.opt.name);
  return dashed(f.name);
}

std::string value_name(const field& f) {
  if (f.kind == field_kind::argument) {
    if (!f.arg.value.empty()) return std::string(f.arg.value);
    return capitals(f.name);
  }
  if (!f.opt.value.empty()) return std::string(f.opt.value);
  // A dash in the option's name stays: "out-dir" gives "OUT-DIR", while a field `out_dir` gives
  // "OUT_DIR".
  if (!f.opt.name.empty()) return capitals(f.opt.name);
  return capitals(f.name);
}

std::string command_word(const member& m) {
  if (!m.desc.name.empty()) return std::string(m.desc.name);
  return dashed(m.name);
}

std::string choice_word(const enumerator& e) {
  if (!e.desc.name.empty()) return std::string(e.desc.name);
  return dashed(e.name);
}

std::string_view program_name(const program& p) {
  if (!p.desc.name.empty()) return p.desc.name;
  return p.type_name;
}

shape shape_of(const field& f) {
  return f.type == value_type::texts ? shape::many : shape::one;
}

}  // namespace args
