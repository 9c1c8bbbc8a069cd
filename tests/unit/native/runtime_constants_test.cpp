// The numbers the runtime's Quorel shares with the back end: the words of
// the state record and of the tables that open `.rodata`, the layout kinds
// and accesses, the texts, and what threads, traces and value formatting
// agree on. Each is the C++ table's, so that moving a word there fails
// here rather than in a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/layout.h"
#include "machine/halt.h"
#include "machine/machine.h"
#include "native/native/lines.h"
#include "native/native/state.h"
#include "native/native/tables.h"

namespace {

namespace ir = compiler::intermediate;

struct source {
  std::string file;
  std::string text;
};

// Every file of the runtime folder, by name.
std::vector<source> runtime_sources() {
  std::vector<source> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(QUOREL_SOURCE_DIR "/lib/runtime", ec)) {
    if (entry.path().extension() != ".quorel") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    files.push_back({entry.path().filename().string(), text.str()});
  }
  EXPECT_FALSE(ec) << ec.message();
  std::sort(files.begin(), files.end(), [](const source& a, const source& b) { return a.file < b.file; });
  return files;
}

struct constant {
  std::string where;  // file: NAME
  int64_t value;
};

// Every `const NAME: TYPE = N;` of the runtime, by name.
std::map<std::string, std::vector<constant>> runtime_constants() {
  std::map<std::string, std::vector<constant>> found;
  const std::regex declared(R"(const ([A-Z0-9_]+): [iu][0-9]+ = (-?[0-9]+);)");
  for (const source& s : runtime_sources()) {
    for (std::sregex_iterator it(s.text.begin(), s.text.end(), declared), end; it != end; ++it) {
      const std::string digits = (*it)[2];
      const bool negative = digits[0] == '-';
      uint64_t magnitude = 0;
      std::from_chars(digits.data() + negative, digits.data() + digits.size(), magnitude);
      const int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
      found[(*it)[1]].push_back({s.file + ": " + std::string((*it)[1]), value});
    }
  }
  return found;
}

std::string capitals(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The C++ tables whose rows the runtime names by a prefix and the row's
// name in capitals, with the few names the runtime spells its own way.
std::map<std::string, int64_t> prefixed_rows() {
  std::map<std::string, int64_t> rows;
  auto add = [&](std::string_view prefix, std::string_view name, int64_t value) {
    rows[std::string(prefix) + capitals(name)] = value;
  };
  for (const native::state_field& f : native::state_fields) add("STATE_", f.name, f.word);
  for (const native::state_field& f : native::own_words) add("STATE_", f.name, f.word);
  for (uint32_t w = 0; w < native::header_words; w++) add("IMAGE_", native::header_names[w], w);
  add("IMAGE_", "spare", int64_t(native::header::spare_image));
  for (uint32_t w = 0; w < native::layout_words; w++) add("LAYOUT_", native::layout_names[w], w);
  for (uint32_t w = 0; w < native::member_words; w++) add("MEMBER_", native::member_names[w], w);
  add("MEMBER_", "words", native::member_words);
  for (uint32_t w = 0; w < native::function_words; w++) add("FUNCTION_", native::function_names[w], w);
  add("FUNCTION_", "words", native::function_words);
  for (uint32_t k = 0; k < std::size(compiler::lk_names); k++) add("KIND_", compiler::lk_names[k], k);
  for (uint32_t a = 0; a < ir::access_count; a++) add("ACCESS_", ir::access_table[a].name, a);
  const uint32_t pieces = static_cast<uint32_t>(native::report_piece::count);
  for (uint32_t p = 0; p < pieces; p++) add("TEXT_", native::report_piece_names[p], native::reason_count + p);
  add("TEXT_", "reasons", native::reason_count);
  // A reason's text is numbered by its halt code.
  for (uint32_t h = 0; h < native::reason_count; h++) {
    const std::string_view name = machine::row_of(h).name;
    if (name != "none" && !name.empty()) add("TEXT_", name, h);
  }
  add("TEXT_", "not_allocated", int64_t(machine::halt::invalid_release));
  return rows;
}

// The runtime's other constants that spell a C++ fact, each by its name.
const std::map<std::string, int64_t> named_facts = {
    {"HAS_NICHE", int64_t(native::has_niche)},
    {"IS_TEXT", int64_t(native::is_text)},
    {"IS_VIEW", int64_t(native::is_view)},
    {"TEXT_SHIFT", native::text_shift},
    {"RECORD_BYTES", int64_t(native::state_bytes)},
    {"STACK_RESERVE", int64_t(native::linux_reserve)},
    {"NO_THREAD", native::no_thread},
    {"NULL_REFERENCE", int64_t(machine::halt::null_reference)},
    {"SHOWN_INNER", int64_t(machine::shown_inner)},
    {"SHOWN_OUTER", int64_t(machine::shown_outer)},
    {"KEPT", int64_t(machine::shown_outer + 1)},
    {"NESTING", int64_t(machine::nesting_limit)},
    {"NULL_PAGE", int64_t(machine::null_limit)},
};

// The prefixes of the tables above: a runtime constant with one of them
// must name a row.
const std::string_view prefixes[] = {"STATE_", "IMAGE_", "LAYOUT_", "MEMBER_", "FUNCTION_", "KIND_", "ACCESS_",
                                     "TEXT_"};

TEST(RuntimeConstants, EachIsTheValueOfItsRowOrFact) {
  const std::map<std::string, int64_t> rows = prefixed_rows();
  const std::map<std::string, std::vector<constant>> found = runtime_constants();
  size_t checked = 0;
  for (const auto& [name, declarations] : found) {
    auto row = rows.find(name);
    auto fact = named_facts.find(name);
    const std::string& key = name;  // clang 14 cannot capture a structured binding
    const bool prefixed =
        std::any_of(std::begin(prefixes), std::end(prefixes), [&](std::string_view p) { return key.starts_with(p); });
    if (fact != named_facts.end()) {
      for (const constant& c : declarations) EXPECT_EQ(c.value, fact->second) << c.where;
      checked++;
    } else if (row != rows.end()) {
      for (const constant& c : declarations) EXPECT_EQ(c.value, row->second) << c.where;
      checked++;
    } else if (prefixed) {
      ADD_FAILURE() << declarations.front().where << " names no row of its table";
    }
  }
  // A fact the runtime no longer names would be checked no more.
  for (const auto& [name, value] : named_facts) EXPECT_TRUE(found.count(name)) << name << " is not in the runtime";
  EXPECT_GE(checked, 90u);
}

// Numbers the runtime writes in its code rather than by a name, each found
// by the code around it (`#` the number).
struct written {
  std::string_view file;
  std::string_view code;
  uint64_t value;
};
const written in_code[] = {
    {"image.quorel", "(image[IMAGE_TEXTS] + # * index)", 8 * native::slice_words},
    {"report.quorel", "(image[IMAGE_PATHS] + # * u16_at(", native::path_slice_size},
    {"report.quorel", "u32_at(lines + # * middle)", native::line_record_size},
    {"report.quorel", "lines + # * (low - 1)", native::line_record_size},
    {"report.quorel", "image[IMAGE_SITES] + # * (site - 1)", native::site_record_size},
    {"runtime.quorel", "var machine_state: u64[#];", native::state_words},
};

TEST(RuntimeConstants, NumbersInTheCodeAreTheTables) {
  const std::vector<source> files = runtime_sources();
  for (const written& w : in_code) {
    std::string pattern;
    for (char c : w.code) {
      if (c == '#') pattern += "([0-9]+)";
      else if (std::string_view("()[]*+.?^$|{}\\").find(c) != std::string_view::npos) pattern += std::string("\\") + c;
      else pattern += c;
    }
    const std::regex re(pattern);
    size_t seen = 0;
    for (const source& s : files) {
      if (s.file != w.file) continue;
      for (std::sregex_iterator it(s.text.begin(), s.text.end(), re), end; it != end; ++it) {
        const std::string digits = (*it)[1];
        uint64_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        EXPECT_EQ(value, w.value) << w.file << ": " << w.code;
        seen++;
      }
    }
    EXPECT_GT(seen, 0u) << w.file << " no longer has " << w.code;
  }
}

}  // namespace
