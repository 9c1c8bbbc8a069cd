/*
 * Turns a command-line error into the text a user sees, and ends the process. error_lines puts the
 * program name ahead of describe() and adds a second line that suggests --help; stop_with in
 * parse.h places that text in a stopping, which finish writes out before it exits. helps serves
 * both the reader and the help page: it tells whether a record leaves -h or --help unclaimed.
 */
#include "args/error.h"

#include "args/parse.h"
#include "platform/platform.h"

namespace args {

namespace {
void append_backquoted(std::string& out, std::string_view text) {
  out += '`';
  out += text;
  out += '`';
}
}  // namespace

std::string error::describe() const {
  std::string out;
  switch (kind) {
    case error_kind::unknown_option:
      append_backquoted(out, name);
      out += " is not an option.";
      break;
    case error_kind::missing_value:
      append_backquoted(out, name);
      out += " needs a value.";
      break;
    case error_kind::invalid_value:
      // A leading dash marks an option, which is quoted together with its value: name --port, text
      // x and reason "is not a whole number" give "`--port x`: x is not a whole number." A name
      // without a dash stands bare before the quoted value.
      if (!name.empty() && name[0] == '-') {
        std::string both(name);
        both += ' ';
        both += text;
        append_backquoted(out, both);
        out += ": ";
        out += text;
      } else {
        out += name;
        out += ' ';
        append_backquoted(out, text);
      }
      out += ' ';
      out += reason;
      out += '.';
      break;
    case error_kind::switch_given_value:
      append_backquoted(out, name);
      out += " takes no value, but is given ";
      append_backquoted(out, text);
      out += '.';
      break;
    case error_kind::missing_option:
      append_backquoted(out, name);
      out += " is required.";
      break;
    case error_kind::missing_argument:
      out += name;
      out += " is missing.";
      break;
    case error_kind::unexpected_argument:
      append_backquoted(out, text);
      out += " is more than the arguments taken.";
      break;
    case error_kind::unknown_command:
      append_backquoted(out, text);
      out += " is not a command.";
      break;
    case error_kind::missing_command:
      out += "A command is needed.";
      break;
    case error_kind::help_asked:
      out += "The help text is asked for.";
      break;
    case error_kind::version_asked:
      out += "The version is asked for.";
      break;
  }
  return out;
}

// A nested group counts as part of the record, so one option inside it that claims the letter or
// the name is enough for false. A record without options gives true.
bool helps(const record& r, bool short_) {
  for (const field& f : r.fields) {
    if (f.kind == field_kind::group) {
      if (!helps(*f.group, short_)) return false;
    } else if (f.kind == field_kind::option) {
      if (short_ && f.opt.short_ == 'h') return false;
      if (!short_ && named_as("help", f.name, f.opt.name)) return false;
    }
  }
  return true;
}

std::string error_lines(const program& p, const error& e, const reach& r) {
  std::string_view name = program_name(p);
  std::string command(name);
  // The command words already taken go into the suggestion, so an error after the word add in prog
  // ends with "Try `prog add --help`."
  for (std::string_view word : r.words) {
    command += ' ';
    command += word;
  }
  std::string out(name);
  out += ": ";
  out += e.describe();
  out += "\nTry `";
  out += command;
  out += " --help`.\n";
  return out;
}

void finish(const stopping& s) {
  if (!s.out.empty()) platform::write_all(1, s.out);
  if (!s.err.empty()) platform::write_all(2, s.err);
  platform::exit_process(s.code);
}

}  // namespace args
