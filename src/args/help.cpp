/*
 * Builds the text of help pages. union_help and struct_help write the usage line and the
 * description straight into the output, then collect rows in a page; page::write lays them out
 * only when all are known, because the column width depends on the longest left text. option_rows
 * walks a record's fields and reads the defaults out of a record that holds its values from before
 * reading. A choices row belongs to the row added ahead of it, so the order of the add calls
 * matters.
 */
#include "args/help.h"

#include <algorithm>
#include <charconv>

#include "args/error.h"
#include "args/read.h"

namespace args {

// The three vectors are parallel, one index being one row, so they must grow together.
void page::add(row_place place, std::string left, std::string right) {
  places.push_back(place);
  lefts.push_back(std::move(left));
  rights.push_back(std::move(right));
}

namespace {
void pad_to(std::string& out, size_t line_start, size_t width) {
  size_t length = out.size() - line_start;
  if (length < width) out.append(width - length, ' ');
}
}  // namespace

void page::write(std::string& out) const {
  size_t width = 0;
  for (size_t i = 0; i < places.size(); i++) {
    // Choice rows have a column of their own; counting them here would let one long choice word
    // push the help text of the other rows to the right.
    if (places[i] != row_place::choices) width = std::max(width, lefts[i].size());
  }
  // This table fixes the order of the sections, whatever order the rows were added in. Choices
  // have no entry because they are printed under the row that owns them.
  static constexpr struct {
    row_place place;
    std::string_view title;
  } sections[] = {
      {row_place::arguments, "arguments"},
      {row_place::commands, "commands"},
      {row_place::options, "options"},
  };
  for (const auto& section : sections) {
    if (std::find(places.begin(), places.end(), section.place) == places.end()) continue;
    out += '\n';
    out += section.title;
    out += ":\n";
    for (size_t i = 0; i < places.size(); i++) {
      if (places[i] != section.place) continue;
      size_t start = out.size();
      out += lefts[i];
      if (!rights[i].empty()) {
        pad_to(out, start, width + 3);
        out += rights[i];
      }
      out += '\n';
      size_t run_end = i + 1;
      size_t longest = 0;
      // The owner's choices are the unbroken run of choices rows after it; the first row of
      // another place ends the run.
      while (run_end < places.size() && places[run_end] == row_place::choices) {
        longest = std::max(longest, lefts[run_end].size());
        run_end++;
      }
      for (size_t c = i + 1; c < run_end; c++) {
        start = out.size();
        // With width 12, the owner's help text starts at column 15 and its choices at column 17.
        // If the longest choice has 4 letters, the help of the choices starts at 12 + 4 + 7 = 23,
        // two blanks after that word.
        out.append(width + 5, ' ');
        out += lefts[c];
        if (!rights[c].empty()) {
          pad_to(out, start, width + longest + 7);
          out += rights[c];
        }
        out += '\n';
      }
    }
  }
}

void helped(page& p, bool short_free, bool long_free) {
  if (!short_free && !long_free) return;
  // The six blanks before a lone --help take the room of "  -h, ", so long names line up in one
  // column.
  std::string left = short_free && long_free ? "  -h, --help" : short_free ? "  -h" : "      --help";
  p.add(row_place::options, std::move(left), "Shows this help.");
}

void choices_of(page& p, const enumeration& e) {
  for (const enumerator& item : e.items) {
    p.add(row_place::choices, choice_word(item), std::string(item.desc.help));
  }
}

std::string default_of(const field& f, const void* place) {
  switch (f.type) {
    case value_type::number: {
      // The largest 32-bit value has 10 digits, so to_chars has room enough and its error code
      // needs no check.
      char digits[16];
      auto end = std::to_chars(digits, digits + sizeof digits, *static_cast<const uint32_t*>(place)).ptr;
      return std::string(digits, end);
    }
    case value_type::text:
      return std::string(*static_cast<const std::string_view*>(place));
    case value_type::choice: {
      uint8_t value = *static_cast<const uint8_t*>(place);
      // A value that matches no enumerator falls through to an empty text, and the option's row
      // then shows no default.
      for (const enumerator& item : f.choices->items) {
        if (item.value == value) return choice_word(item);
      }
      return {};
    }
    case value_type::flag:
    case value_type::texts:
    case value_type::maybe_choice:
    case value_type::record:
      break;
  }
  return {};
}

void option_rows(page& p, const record& r, const void* before) {
  void* record_place = const_cast<void*>(before);  // only read
  for (const field& f : r.fields) {
    if (f.kind == field_kind::group) {
      // A group's options appear where the group stands among the fields, and the group's own
      // address becomes the base for finding them.
      option_rows(p, *f.group, f.place(record_place));
      continue;
    }
    if (f.kind != field_kind::option) continue;
    std::string left;
    if (f.opt.short_ != 0) {
      left = "  ";
      left += short_written(f.opt.short_);
      left += ", --";
    } else {
      left = "      --";
    }
    left += long_name(f);
    if (f.type != value_type::flag && !f.opt.count) {
      left += ' ';
      left += value_name(f);
    }
    std::string right(f.opt.help);
    auto append = [&right](std::string_view words) {
      if (!right.empty()) right += ' ';
      right += words;
    };
    if (f.opt.required) {
      append("Required.");
    } else if (!f.opt.count) {
      // A help text "Port to use." with a number 8080 becomes "Port to use. Default: 8080." An
      // empty text default adds nothing.
      std::string shown = default_of(f, f.place(record_place));
      if (!shown.empty()) {
        append("Default: ");
        right += shown;
        right += '.';
      }
    }
    p.add(row_place::options, std::move(left), std::move(right));
    // This has to come directly after the add of the option's own row, since page::write ties
    // choices to the row before them.
    if (f.type == value_type::choice || f.type == value_type::maybe_choice) choices_of(p, *f.choices);
  }
}

// The value name FILE gives "FILE..." or, for the argument that takes the words after "--", "[--
// FILE...]".
std::string argument_shown(std::string_view value, bool rest) {
  std::string out;
  if (rest) {
    out = "[-- ";
    out += value;
    out += "...]";
  } else {
    out = value;
    out += "...";
  }
  return out;
}

std::string union_help(const program& p, std::string_view name) {
  std::string out = "usage: ";
  out += name;
  out += " [options] COMMAND ...\n";
  out += '\n';
  out += p.desc.help;
  out += '\n';
  page rows;
  for (const member& m : p.members) {
    rows.add(row_place::commands, "  " + command_word(m), std::string(m.desc.help));
  }
  // Ahead of the command word choose_command answers -h and --help itself, so no option of a
  // record can claim them on this page.
  helped(rows, true, true);
  rows.write(out);
  return out;
}

std::string struct_help(const record& r, const void* before, std::string_view name,
                        std::string_view description) {
  std::string out = "usage: ";
  out += name;
  out += " [options]";
  for (const field& f : r.fields) {
    if (f.kind != field_kind::argument) continue;
    out += ' ';
    out += argument_shown(value_name(f), f.arg.rest);
  }
  out += '\n';
  if (!description.empty()) {
    out += '\n';
    out += description;
    out += '\n';
  }
  page rows;
  for (const field& f : r.fields) {
    if (f.kind != field_kind::argument) continue;
    std::string left = "  ";
    if (f.arg.rest) left += "-- ";
    left += value_name(f);
    left += "...";
    rows.add(row_place::arguments, std::move(left), std::string(f.arg.help));
  }
  option_rows(rows, r, before);
  // The same two questions are asked when the words are read, so the row offers just the forms
  // that the reader will answer with help.
  helped(rows, helps(r, true), helps(r, false));
  rows.write(out);
  return out;
}

}  // namespace args
