/*
 * Reads the argument words into the record of one command. choose_command picks the command and
 * gives the index after its word; read_struct goes on from there and sorts the words into options,
 * positionals and the tail after "--", with a walk holding the state. Options are stored as they
 * are met, while positionals are kept as word indexes and handed out at the end, because their
 * split depends on how many there are. The first error ends the reading and can leave the record
 * partly filled. Errors carry views, so texts built here go through keep.
 */
#include "args/read.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>

namespace args {

std::string_view keep(std::string text) {
  // A deque never moves its elements as it grows, so the views it hands out
  // stay valid; the texts are never released.
  static std::deque<std::string> kept;
  kept.push_back(std::move(text));
  return kept.back();
}

std::string_view short_written(char letter) {
  static constexpr std::string_view forms =
      "-0-1-2-3-4-5-6-7-8-9"
      "-A-B-C-D-E-F-G-H-I-J-K-L-M-N-O-P-Q-R-S-T-U-V-W-X-Y-Z"
      "-a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t-u-v-w-x-y-z";
  size_t at;
  if (letter >= '0' && letter <= '9') {
    at = static_cast<size_t>(letter - '0');
  } else if (letter >= 'A' && letter <= 'Z') {
    at = 10 + static_cast<size_t>(letter - 'A');
  } else if (letter >= 'a' && letter <= 'z') {
    at = 36 + static_cast<size_t>(letter - 'a');
  } else {
    return forms.substr(0, 1);
  }
  // Each form is two bytes, in the order digits, capitals, small letters. For 'b' the index is 36
  // + 1 = 37, so the view starts at byte 74. The views point into a constant, so an error can
  // carry them without keep.
  return forms.substr(at * 2, 2);
}

// Takes an optional sign, then an optional 0b, 0o or 0x, then digits with underscores among them:
// "-0x1F" gives magnitude 31 and negative, "1_000" gives 1000. A leading zero alone does not
// change the base, so "010" is ten.
std::optional<whole> whole_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  whole w;
  size_t i = 0;
  if (text[0] == '-') w.negative = true;
  if (text[0] == '-' || text[0] == '+') i = 1;
  uint64_t base = 10;
  if (text.size() - i >= 2 && text[i] == '0') {
    switch (text[i + 1]) {
      case 'b': case 'B': base = 2; i += 2; break;
      case 'o': case 'O': base = 8; i += 2; break;
      case 'x': case 'X': base = 16; i += 2; break;
      default: break;
    }
  }
  bool digits = false;
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c == '_') {
      // An underscore needs a digit before it, and a prefix does not count as one, so "_1" and
      // "0x_1" are refused.
      if (!digits) return std::nullopt;
      continue;
    }
    uint64_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      d = 10 + static_cast<uint64_t>(c - 'a');
    } else if (c >= 'A' && c <= 'Z') {
      d = 10 + static_cast<uint64_t>(c - 'A');
    } else {
      return std::nullopt;
    }
    // Letters were given values up to 35 whatever the base; this is the test that refuses 'a' in a
    // decimal number or '2' in a binary one.
    if (d >= base) return std::nullopt;
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. For
    // 18446744073709551615 the last step has magnitude 1844674407370955161 and d = 5, and (top -
    // 5) / 10 is that same number, so it passes; a last digit of 6 lowers the limit by one and is
    // refused.
    if (w.magnitude > (top - d) / base) return std::nullopt;
    w.magnitude = w.magnitude * base + d;
    digits = true;
  }
  // Catches texts with no digit at all, such as "-" or "0x".
  if (!digits) return std::nullopt;
  return w;
}

std::string_view unsigned_within(std::string_view text, uint32_t& value) {
  auto w = whole_of(text);
  if (!w) return "is not a whole number";
  constexpr uint64_t top = std::numeric_limits<uint32_t>::max();
  // A minus sign is refused unless the magnitude is zero, so "-0" reads as 0 while "-1" and
  // "4294967296" are out of range. On refusal value is left as it was.
  if (w->magnitude > top || (w->negative && w->magnitude != 0)) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, top).ptr;
    std::string reason = "is not between 0 and ";
    reason.append(digits, end);
    return keep(std::move(reason));
  }
  value = static_cast<uint32_t>(w->magnitude);
  return {};
}

// The answer decides how a word such as "-5" is read: as an option if some option here or in a
// nested group has a digit letter, otherwise as a positional.
bool digit_named(const record& r) {
  for (const field& f : r.fields) {
    if (f.kind == field_kind::group && digit_named(*f.group)) return true;
    if (f.kind == field_kind::option && f.opt.short_ >= '0' && f.opt.short_ <= '9') return true;
  }
  return false;
}

namespace {

// One option of a command in id order, with where it is stored.
struct slot {
  const field* f;
  void* place;
};

// The position in out becomes the option's id, counted through groups in field order. The slots
// point into the record, so it must stay where it is while the words are read.
void flatten(const record& r, void* rec, std::vector<slot>& out) {
  for (const field& f : r.fields) {
    if (f.kind == field_kind::group) {
      flatten(*f.group, f.place(rec), out);
    } else if (f.kind == field_kind::option) {
      out.push_back({&f, f.place(rec)});
    }
  }
}

error make(error_kind kind, uint64_t at, std::string_view text = {}, std::string_view name = {},
           std::string_view reason = {}) {
  error e;
  e.kind = kind;
  e.at = at;
  e.text = text;
  e.name = name;
  e.reason = reason;
  return e;
}

error asked(uint64_t at, std::string_view word) { return make(error_kind::help_asked, at, word, word); }

error refused(uint64_t at, std::string_view value, std::string_view written, std::string_view reason) {
  return make(error_kind::invalid_value, at, value, written, reason);
}

// The reason a choice word is refused, or empty.
std::string_view read_value(const enumeration& e, std::string_view word, uint8_t& value) {
  for (const enumerator& item : e.items) {
    if (named_as(word, item.name, item.desc.name)) {
      value = item.value;
      return {};
    }
  }
  return "is not one of the choices";
}

// Stores a value into an option's field; the reason it is refused, or empty.
std::string_view store(const field& f, void* place, std::string_view value) {
  switch (f.type) {
    case value_type::text:
      *static_cast<std::string_view*>(place) = value;
      return {};
    case value_type::texts:
      static_cast<std::vector<std::string_view>*>(place)->push_back(value);
      return {};
    case value_type::number: {
      uint32_t n = 0;
      std::string_view reason = unsigned_within(value, n);
      if (reason.empty()) *static_cast<uint32_t*>(place) = n;
      return reason;
    }
    case value_type::choice:
    case value_type::maybe_choice: {
      uint8_t v = 0;
      std::string_view reason = read_value(*f.choices, value, v);
      if (reason.empty()) f.set_choice(place, v);
      return reason;
    }
    case value_type::flag:
    case value_type::record:
      break;
  }
  return {};
}

struct walk {
  const record& r;
  words w;
  std::vector<slot> options;
  // Ids of the options met, with repeats; required_left searches it.
  std::vector<uint32_t> given;
  // Indexes of the positional words before "--" and of the words after it. Indexes are kept rather
  // than texts so that an error can still name the place of a word.
  std::vector<size_t> before;
  std::vector<size_t> after;
  bool ended = false;
  bool short_help;
  bool long_help;
  bool digits;

  walk(const record& rec_desc, void* rec, words words_)
      : r(rec_desc), w(words_), short_help(helps(rec_desc, true)), long_help(helps(rec_desc, false)),
        digits(digit_named(rec_desc)) {
    flatten(rec_desc, rec, options);
  }

  std::optional<uint32_t> option_named(std::string_view name) const {
    for (uint32_t id = 0; id < options.size(); id++) {
      if (named_as(name, options[id].f->name, options[id].f->opt.name)) return id;
    }
    return std::nullopt;
  }

  std::optional<uint32_t> option_lettered(char letter) const {
    // Zero in short_ means that the option has no letter, so a zero byte inside a word must not
    // match such an option.
    if (letter == 0) return std::nullopt;
    for (uint32_t id = 0; id < options.size(); id++) {
      if (options[id].f->opt.short_ == letter) return id;
    }
    return std::nullopt;
  }

  // Switches and counted options take no value.
  bool takes_value(uint32_t id) const {
    return options[id].f->type != value_type::flag && !options[id].f->opt.count;
  }

  std::optional<error> take_option(uint32_t id, std::string_view value, std::string_view written,
                                   size_t at) {
    const slot& s = options[id];
    if (s.f->opt.count) {
      // Each appearance adds one to the value already there, so "-vvv" raises a field that starts
      // at 0 to 3.
      if (s.f->type == value_type::number) (*static_cast<uint32_t*>(s.place))++;
      return std::nullopt;
    }
    if (s.f->type == value_type::flag) {
      *static_cast<bool*>(s.place) = true;
      return std::nullopt;
    }
    std::string_view reason = store(*s.f, s.place, value);
    if (!reason.empty()) return refused(at, value, written, reason);
    return std::nullopt;
  }

  // A word of "--" and at least one byte; `i` moves past a value word taken.
  std::optional<error> read_long(size_t& i) {
    std::string_view word = w[i];
    std::string_view part = word.substr(2);
    size_t eq = part.find('=');
    // Without '=' eq is npos and substr takes the whole part. For "--port=80" the name is "port"
    // and written is "--port", the form that messages quote.
    std::string_view name = part.substr(0, eq);
    std::string_view written = word.substr(0, 2 + name.size());
    auto id = option_named(name);
    if (!id) {
      // Reached only when no option of the record matched, so a record's own help option goes
      // ahead of the help request. "--help=x" is an unknown option.
      if (name == "help" && eq == std::string_view::npos && long_help) return asked(i, word);
      return make(error_kind::unknown_option, i, word, written);
    }
    given.push_back(*id);
    if (!takes_value(*id)) {
      if (eq != std::string_view::npos) {
        return make(error_kind::switch_given_value, i, part.substr(eq + 1), written);
      }
      return take_option(*id, {}, written, i);
    }
    if (eq != std::string_view::npos) return take_option(*id, part.substr(eq + 1), written, i);
    if (i + 1 < w.size()) {
      // The following word is the value whatever it looks like, even "--" or "-x". Moving i on
      // keeps the loop in read_struct from reading it a second time.
      i++;
      return take_option(*id, w[i], written, i);
    }
    // The place reported is one past the last word, since that is where the value would have
    // stood.
    return make(error_kind::missing_value, w.size(), word, written);
  }

  // A word of "-" and one or more letters.
  std::optional<error> read_short(size_t& i) {
    std::string_view word = w[i];
    for (size_t k = 1; k < word.size(); k++) {
      char letter = word[k];
      std::string_view written = short_written(letter);
      auto id = option_lettered(letter);
      if (!id) {
        if (letter == 'h' && short_help) return asked(i, word);
        // A byte that is not an ASCII letter or digit has no two-byte form, so the message quotes
        // the whole word instead.
        return make(error_kind::unknown_option, i, word, written.size() == 2 ? written : word);
      }
      given.push_back(*id);
      if (!takes_value(*id)) {
        if (auto e = take_option(*id, {}, written, i)) return e;
        continue;
      }
      if (k + 1 < word.size()) return take_option(*id, word.substr(k + 1), written, i);
      if (i + 1 < w.size()) {
        i++;
        return take_option(*id, w[i], written, i);
      }
      return make(error_kind::missing_value, w.size(), word, written);
    }
    return std::nullopt;
  }

  // The long name of the first required option not given, or empty.
  std::string required_left(const record& rec_desc, uint32_t& id) const {
    for (const field& f : rec_desc.fields) {
      if (f.kind == field_kind::group) {
        std::string left = required_left(*f.group, id);
        if (!left.empty()) return left;
      } else if (f.kind == field_kind::option) {
        if (f.opt.required && std::find(given.begin(), given.end(), id) == given.end()) {
          return long_name(f);
        }
        id++;
      }
    }
    return {};
  }

  std::optional<error> read_positional(void* rec) {
    struct place {
      const field* f;
      shape s;
      size_t take;
    };
    std::vector<place> fields;
    bool any_rest = false;
    for (const field& f : r.fields) {
      if (f.kind != field_kind::argument) continue;
      fields.push_back({&f, shape_of(f), 0});
      any_rest = any_rest || f.arg.rest;
    }
    // Without an argument that claims the tail, words after "--" are ordinary positionals, and
    // "--" only stops them from being read as options.
    if (!any_rest) before.insert(before.end(), after.begin(), after.end());
    size_t left = before.size();
    for (size_t k = 0; k < fields.size(); k++) {
      // Counts the later arguments that need exactly one word, so that an optional or repeated one
      // leaves enough for them. With one, many, one and four words, the first takes 1, the middle
      // one 3 - 1 = 2, and the last 1. Optional arguments later on get no reserve.
      size_t reserve = 0;
      for (size_t later = k + 1; later < fields.size(); later++) {
        if (fields[later].s == shape::one && !fields[later].f->arg.rest) reserve++;
      }
      place& p = fields[k];
      if (p.f->arg.rest) {
        p.take = 0;
      } else if (p.s == shape::one) {
        p.take = left > 0 ? 1 : 0;
      } else if (p.s == shape::optional) {
        p.take = reserve < left ? 1 : 0;
      } else {
        p.take = reserve < left ? left - reserve : 0;
      }
      left -= p.take;
    }
    if (left != 0) {
      // Words are handed out from the front, so the ones left over are at the end, and this is the
      // first of them.
      size_t at = before[before.size() - left];
      return make(error_kind::unexpected_argument, at, w[at]);
    }
    size_t cursor = 0;
    for (const place& p : fields) {
      void* to = p.f->place(rec);
      auto put = [&](size_t index) {
        if (p.f->type == value_type::texts) {
          static_cast<std::vector<std::string_view>*>(to)->push_back(w[index]);
        } else {
          *static_cast<std::string_view*>(to) = w[index];
        }
      };
      if (p.f->arg.rest) {
        // This argument takes the words after "--" and none from before it; it may get no words
        // without causing an error.
        for (size_t index : after) put(index);
        continue;
      }
      if (p.s == shape::one && p.take == 0) {
        std::string name = value_name(*p.f);
        // The name is built here and the error holds only a view of it, so it has to be kept
        // beyond this function.
        return make(error_kind::missing_argument, w.size(), {}, keep(std::move(name)));
      }
      for (size_t k = 0; k < p.take; k++) put(before[cursor + k]);
      cursor += p.take;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<error> read_struct(const record& r, void* rec, words w, size_t first) {
  walk k(r, rec, w);
  for (size_t i = first; i < w.size(); i++) {
    std::string_view word = w[i];
    // Tested first, so that after "--" nothing is read as an option, and a second "--" becomes an
    // ordinary word.
    if (k.ended) {
      k.after.push_back(i);
      continue;
    }
    if (word == "--") {
      k.ended = true;
      continue;
    }
    std::optional<error> e;
    if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
      e = k.read_long(i);
    } else if (word.size() <= 1 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9' && !k.digits)) {
      k.before.push_back(i);
    } else {
      e = k.read_short(i);
    }
    if (e) return e;
  }
  uint32_t id = 0;
  // Required options are checked before positionals, so when both are lacking the option is the
  // one reported. A help request has already returned from the loop by then, and so works without
  // them.
  std::string left = k.required_left(r, id);
  if (!left.empty()) {
    return make(error_kind::missing_option, w.size(), {}, keep("--" + left));
  }
  return k.read_positional(rec);
}

std::variant<chosen, error> choose_command(const program& p, words w, size_t first,
                                           std::vector<std::string_view>& path) {
  size_t i = first;
  // A leading "--" is skipped and the next word is taken as a command even if it starts with a
  // dash. It has no effect on the words after the command, where read_struct starts afresh.
  if (i < w.size() && w[i] == "--") {
    i++;
  } else if (i < w.size() && w[i].size() >= 2 && w[i][0] == '-') {
    if (w[i] == "-h" || w[i] == "--help") return asked(i, w[i]);
    return make(error_kind::unknown_option, i, w[i], w[i]);
  }
  if (i >= w.size()) return make(error_kind::missing_command, w.size());
  for (size_t m = 0; m < p.members.size(); m++) {
    if (named_as(w[i], p.members[m].name, {})) {
      // The path grows only on a match, so a suggestion after an unknown command names the program
      // alone.
      path.push_back(w[i]);
      return chosen{m, i + 1};
    }
  }
  return make(error_kind::unknown_command, i, w[i], w[i]);
}

namespace {
// Clears distinct on a repeat and never sets it, so the caller must start it as true and can carry
// one flag through several records. Repeated names are still added to the lists.
void gather(const record& r, command_names& out, bool& distinct) {
  for (const field& f : r.fields) {
    if (f.kind == field_kind::group) {
      gather(*f.group, out, distinct);
    } else if (f.kind == field_kind::option) {
      std::string name = long_name(f);
      if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) distinct = false;
      out.names.push_back(std::move(name));
      if (f.opt.short_ != 0) {
        if (out.letters.find(f.opt.short_) != std::string::npos) distinct = false;
        out.letters.push_back(f.opt.short_);
      }
    }
  }
}
}  // namespace

command_names names_of(const record& r) {
  command_names out;
  bool distinct = true;
  gather(r, out, distinct);
  return out;
}

bool check_commands(const program& p) {
  bool distinct = true;
  std::vector<std::string> words;
  for (const member& m : p.members) {
    // Each command gets fresh lists, since two commands may share an option name; the command
    // words are compared across the whole program.
    command_names names;
    gather(*m.rec, names, distinct);
    std::string word = command_word(m);
    if (std::find(words.begin(), words.end(), word) != words.end()) distinct = false;
    words.push_back(std::move(word));
  }
  return distinct;
}

}  // namespace args
