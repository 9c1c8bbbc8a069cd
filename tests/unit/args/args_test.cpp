// The generic reader and help pages, over small records of their own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/parse.h"

namespace {

// A leading zero keeps a number decimal, so "08" is 8, while 0x, 0b and 0o switch the base in
// either case. Underscores may double up or trail, as in "1__0_" for 10, but need a digit of the
// number before them: "_1" and "0x_1" are refused.
TEST(Args, WholeNumbersAndTheirRange) {
  struct good {
    const char* text;
    uint32_t value;
  };
  const good accepted[] = {
      {"0", 0},      {"7", 7},         {"08", 8},     {"0x10", 16},          {"0X1f", 31},
      {"0b101", 5},  {"0B1", 1},       {"0o17", 15},  {"0O7", 7},            {"1_000", 1000},
      {"1__0_", 10}, {"0x1_0", 16},    {"+7", 7},     {"-0", 0},             {"4294967295", 4294967295u},
      {"0xffffffff", 4294967295u},     {"00", 0},     {"0_0", 0},
  };
  for (const auto& c : accepted) {
    // No accepted entry has the value 12345, so a call that reported success without storing would
    // show here; in the two loops below the same start value proves that a refusal leaves the
    // target untouched.
    uint32_t v = 12345;
    EXPECT_EQ(args::unsigned_within(c.text, v), "") << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // The last three are whole numbers to a reader, yet they exceed 64 bits: 18446744073709551616 is
  // UINT64_MAX + 1. They therefore get this message and not the one about the range.
  const char* not_whole[] = {"",   "_1",  "0x",   "0x_1", "12a", "1.5", " 1",  "1 ", "-",
                             "+",  "--1", "+-1",  "0b2",  "0o8", "0xg", "1e3", "٣",
                             "99999999999999999999", "18446744073709551616", "0x10000000000000000"};
  for (const char* t : not_whole) {
    uint32_t v = 12345;
    EXPECT_EQ(args::unsigned_within(t, v), "is not a whole number") << "[" << t << "]";
    EXPECT_EQ(v, 12345u);
  }
  // These parse within 64 bits and fail only against the 32-bit target. 4294967296 is one past its
  // maximum, and a minus sign is refused for any magnitude but zero, since "-0" is accepted above.
  const char* out_of_range[] = {"-3", "4294967296", "18446744073709551615", "-0x1"};
  for (const char* t : out_of_range) {
    uint32_t v = 12345;
    EXPECT_EQ(args::unsigned_within(t, v), "is not between 0 and 4294967295") << t;
    EXPECT_EQ(v, 12345u);
  }
  // The sign is kept apart from the magnitude, so the full unsigned 64-bit range fits and "-0b11"
  // gives 3 with the negative flag set.
  auto w = args::whole_of("18446744073709551615");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->magnitude, UINT64_MAX);
  auto n = args::whole_of("-0b11");
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(n->negative);
  EXPECT_EQ(n->magnitude, 3u);
}

TEST(Args, NamesMatchExactlyWithUnderscoresAsDashes) {
  EXPECT_TRUE(args::named_as("checks-report", "checks_report", ""));
  EXPECT_FALSE(args::named_as("checks_report", "checks_report", ""));
  EXPECT_FALSE(args::named_as("checks-rep", "checks_report", ""));
  EXPECT_FALSE(args::named_as("Check", "check", ""));
  // A given third name replaces the field's own name instead of adding to it, so "libraries" no
  // longer matches.
  EXPECT_TRUE(args::named_as("lib", "libraries", "lib"));
  EXPECT_FALSE(args::named_as("libraries", "libraries", "lib"));
  EXPECT_EQ(args::short_written('j'), "-j");
  EXPECT_EQ(args::short_written('Z'), "-Z");
  EXPECT_EQ(args::short_written('0'), "-0");
  // A character that is neither an ASCII letter nor a digit leaves the bare dash. The byte 0xC3 is
  // negative where char is signed, which covers that case too.
  EXPECT_EQ(args::short_written('%'), "-");
  EXPECT_EQ(args::short_written('\xc3'), "-");
}

// A record with what the program's own tables never use: a counted option,
// a required text without help, a text with a default, a choice whose
// default is no enumerator, and positional words of one word each.
enum class tone : uint8_t { low_key = 0, high = 1 };
struct sample {
  uint32_t loud = 0;
  std::string_view name = "x";
  std::string_view path;
  tone pitch = static_cast<tone>(7);
  std::optional<tone> other;
  bool h_flag = false;
  std::string_view source;
  std::vector<std::string_view> middle;
  std::string_view target_file;
};

// The numbers must equal the values of tone, as they are what ends up in the field. An empty first
// string falls back to the enumerator's name with dashes, low-key; "HIGH" replaces the name high
// altogether.
constexpr args::enumerator tone_items[] = {
    {"low_key", 0, {"", "Low."}},
    {"high", 1, {"HIGH", ""}},
};
constexpr args::enumeration tone_choices{tone_items};

// Order matters: positional words are dealt out in the order of the argument fields, and help rows
// follow the order of the table within their section.
constexpr args::field sample_fields[] = {
    args::option_field<&sample::loud>("loud", {.short_ = 'v', .help = "Louder.", .count = true}),
    args::option_field<&sample::name>("name", {.help = "A name."}),
    args::option_field<&sample::path>("path", {.required = true}),
    args::option_field<&sample::pitch>("pitch", {.help = "Pitch."}, &tone_choices),
    args::option_field<&sample::other>("other", {.help = "Other."}, &tone_choices),
    args::option_field<&sample::h_flag>("h_flag", {.short_ = 'h', .help = "Takes -h."}),
    args::argument_field<&sample::source>("source", {.help = "From."}),
    args::argument_field<&sample::middle>("middle", {.value = "MID", .help = ""}),
    args::argument_field<&sample::target_file>("target_file", {.help = "To."}),
};
constexpr args::record sample_record{sample_fields};

// The views point into the strings of the same object, so it must outlive them and every record
// read from it, whose text fields own nothing either. A copy would still view the strings of its
// source.
struct words_of {
  std::vector<std::string> owned;
  std::vector<std::string_view> views;
  explicit words_of(std::vector<std::string> w) : owned(std::move(w)) {
    for (const auto& s : owned) views.emplace_back(s);
  }
};

TEST(Args, HelpRowsShowDefaultsRequirementsAndChoices) {
  // The defaults on the page come from this record: name shows "x", while pitch holds 7, matches
  // no choice and so shows none.
  const sample before{};
  std::string page = args::struct_help(sample_record, &before, "tool sample", "");
  const std::string want =
      "usage: tool sample [options] SOURCE... MID... TARGET_FILE...\n"
      "\n"
      "arguments:\n"
      "  SOURCE...           From.\n"
      "  MID...\n"
      "  TARGET_FILE...      To.\n"
      "\n"
      "options:\n"
      "  -v, --loud          Louder.\n"
      "      --name NAME     A name. Default: x.\n"
      "      --path PATH     Required.\n"
      "      --pitch PITCH   Pitch.\n"
      "                        low-key  Low.\n"
      "                        HIGH\n"
      "      --other OTHER   Other.\n"
      "                        low-key  Low.\n"
      "                        HIGH\n"
      "  -h, --h-flag        Takes -h.\n"
      "      --help          Shows this help.\n";
  EXPECT_EQ(page, want);
}

// Arguments and options share one help column, set by the widest row, here "  --bb" plus three
// spaces. Choices stay under the option added before them, two places further in, and each run is
// measured alone: the long name in the first does not push "C." to the right.
TEST(Args, PageSectionsKeepTheirOrderAndChoiceRunsTheirOwnColumn) {
  args::page p;
  p.add(args::row_place::options, "  --a", "A.");
  p.add(args::row_place::choices, "a-very-long-choice-name", "Long.");
  p.add(args::row_place::choices, "b", "");
  p.add(args::row_place::arguments, "  X...", "");
  p.add(args::row_place::options, "  --bb", "B.");
  p.add(args::row_place::choices, "c", "C.");
  std::string out;
  p.write(out);
  const std::string want =
      "\narguments:\n"
      "  X...\n"
      "\noptions:\n"
      "  --a    A.\n"
      "           a-very-long-choice-name  Long.\n"
      "           b\n"
      "  --bb   B.\n"
      "           c  C.\n";
  EXPECT_EQ(out, want);
  // A page without rows writes no section headings either.
  args::page empty;
  std::string none;
  empty.write(none);
  EXPECT_EQ(none, "");
}

TEST(Args, PositionalWordsGoToOneWordAndManyWordFields) {
  // The first and last positional words go to the one-word fields and middle takes what is left,
  // here b and c. Options may follow the words; -vv counts two and --loud one more, giving 3.
  const words_of w({"--path", "p", "a", "b", "c", "d", "-vv", "--loud"});
  sample s{};
  auto e = args::read_struct(sample_record, &s, w.views, 0);
  // The streamed message is evaluated only when the assertion fails, which is when e holds an
  // error, so the dereference is valid.
  ASSERT_FALSE(e.has_value()) << e->describe();
  EXPECT_EQ(s.source, "a");
  EXPECT_EQ(s.middle, (std::vector<std::string_view>{"b", "c"}));
  EXPECT_EQ(s.target_file, "d");
  EXPECT_EQ(s.loud, 3u);

  // With a single word, source is served first and target_file is reported. The empty middle is no
  // error. The position 3 is the number of words, one past the last.
  const words_of one({"--path", "p", "a"});
  sample t{};
  e = args::read_struct(sample_record, &t, one.views, 0);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, args::error_kind::missing_argument);
  EXPECT_EQ(e->describe(), "TARGET_FILE is missing.");
  EXPECT_EQ(e->at, 3u);

  // The letter h belongs to an option here, so it asks for no help.
  const words_of h({"-h", "a", "b", "--path=q"});
  sample u{};
  e = args::read_struct(sample_record, &u, h.views, 0);
  ASSERT_FALSE(e.has_value()) << e->describe();
  EXPECT_TRUE(u.h_flag);
  EXPECT_FALSE(args::helps(sample_record, true));
  EXPECT_TRUE(args::helps(sample_record, false));

  const words_of lower({"--path", "p", "--pitch", "low-key", "--other", "HIGH", "s", "t"});
  sample v{};
  e = args::read_struct(sample_record, &v, lower.views, 0);
  ASSERT_FALSE(e.has_value()) << e->describe();
  EXPECT_EQ(v.pitch, tone::low_key);
  EXPECT_EQ(v.other, tone::high);
  // The spelling "HIGH" has replaced "high" and case counts. The positional words are missing here
  // as well, but the bad choice is what gets reported.
  const words_of refused({"--path", "p", "--pitch", "high"});
  sample x{};
  e = args::read_struct(sample_record, &x, refused.views, 0);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->describe(), "`--pitch high`: high is not one of the choices.");
}

TEST(Args, DescriptionsOfEveryKind) {
  args::error e;
  e.kind = args::error_kind::invalid_value;
  e.name = "FILE";
  e.text = "x";
  e.reason = "is odd";
  EXPECT_EQ(e.describe(), "FILE `x` is odd.");
  e.name = "";
  EXPECT_EQ(e.describe(), " `x` is odd.");
  // The kind alone picks the sentence: text and reason are still set from above and do not appear.
  e.kind = args::error_kind::help_asked;
  EXPECT_EQ(e.describe(), "The help text is asked for.");
  e.kind = args::error_kind::version_asked;
  EXPECT_EQ(e.describe(), "The version is asked for.");
}

}  // namespace
