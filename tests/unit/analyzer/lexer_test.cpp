#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analyzer/checker/constants/constants.h"
#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

using namespace analyzer;

namespace {

struct lexed {
  source src;
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;

  explicit lexed(std::string_view text) : src(source::from("t.quorel", text)) {
    lexer l = lexer::new_(src, n, 3, notes);
    l.tokenize_all(store);
  }

  // Every token but the last as "label@offset+length", space separated.
  std::string tokens() const {
    std::string out;
    for (u32 t = 0; t + 1 < store.token_count(); ++t) {
      if (!out.empty()) out += ' ';
      out += tk::label(store.token_kinds[t]);
      out += '@' + std::to_string(store.token_offsets[t]) + '+' + std::to_string(store.token_length(t, n));
    }
    return out;
  }
  // Every note as "code@offset+length".
  std::string places() const {
    std::string out;
    for (const note& x : notes) {
      if (!out.empty()) out += ' ';
      out += std::string(ec::label(x.code)) + '@' + std::to_string(x.offset) + '+' + std::to_string(x.length);
    }
    return out;
  }
};

struct row {
  const char* text;
  const char* tokens;
  const char* notes;
};

void check(const row& r) {
  lexed l(r.text);
  EXPECT_EQ(l.tokens(), r.tokens) << "text: " << r.text;
  EXPECT_EQ(l.places(), r.notes) << "text: " << r.text;
  // The last token is always the end of the file, at the text's end.
  ASSERT_GT(l.store.token_count(), 0u);
  EXPECT_EQ(l.store.token_kinds[l.store.token_count() - 1], tk::eof);
  EXPECT_EQ(l.store.token_offsets[l.store.token_count() - 1], l.src.text.size());
  for (const note& x : l.notes) {
    EXPECT_TRUE(x.lexed);
    EXPECT_EQ(x.file, 3u);
  }
}

}  // namespace

TEST(Lexer, WordsAndPunctuation) {
  const row rows[] = {
      {"", "", ""},
      {"a.b", "name@0+1 dot@1+1 name@2+1", ""},
      {"a..b", "name@0+1 cascade@1+2 name@3+1", ""},
      {"a...b", "name@0+1 spread@1+3 name@4+1", ""},
      {"a..=b", "name@0+1 cascadeeq@1+3 name@4+1", ""},
      {"while whiles _x9", "kw_while@0+5 name@6+6 name@13+3", ""},
      {"&&= &&& ||= :: => == != <<= ++ -- ~=",
       "logandeq@0+3 logand@4+2 bitand@6+1 logoreq@8+3 scope@12+2 arrow@15+2 equals@18+2 noteq@21+2 "
       "lshifteq@24+3 increment@28+2 decrement@31+2 bitnoteq@34+2",
       ""},
      {"( ) { } [ ] ; , : ? @ % ^ ~ * / + - < > = !",
       "lparen@0+1 rparen@2+1 lbrace@4+1 rbrace@6+1 lbracket@8+1 rbracket@10+1 semicolon@12+1 comma@14+1 "
       "colon@16+1 quest@18+1 attr@20+1 modulo@22+1 bitxor@24+1 bitnot@26+1 star@28+1 slash@30+1 plus@32+1 "
       "minus@34+1 less@36+1 more@38+1 assign@40+1 negate@42+1",
       ""},
  };
  for (const row& r : rows) check(r);
}

TEST(Lexer, AngleSplitting) {
  const row rows[] = {
      {"a>>=b", "name@0+1 rshifteq@1+3 moreeq@2+2 assign@3+1 name@4+1", ""},
      {"a>>b", "name@0+1 rshift@1+2 more@2+1 name@3+1", ""},
      {"a>=b", "name@0+1 moreeq@1+2 assign@2+1 name@3+1", ""},
      {">>>", "rshift@0+2 more@1+1 more@2+1", ""},
      {">>==", "rshifteq@0+3 moreeq@1+2 assign@2+1 assign@3+1", ""},
      {">>= =", "rshifteq@0+3 moreeq@1+2 assign@2+1 assign@4+1", ""},
  };
  for (const row& r : rows) check(r);
}

TEST(Lexer, Numbers) {
  const char* bad = "token";
  (void)bad;
  const row rows[] = {
      {"0x1F", "signed@0+4", ""},
      {"0x", "bad_number@0+2", "token@0+2"},
      {"0b102", "bad_number@0+5", "token@0+5"},
      {"0X1F", "bad_number@0+4", "token@0+4"},
      {"0o17u", "unsigned@0+5", ""},
      {"0b1u2", "bad_number@0+5", "token@0+5"},
      {"1.5", "float@0+3", ""},
      {"1.e5", "signed@0+1 dot@1+1 name@2+2", ""},
      {"1..2", "signed@0+1 cascade@1+2 signed@3+1", ""},
      {"1e5 1E+5 2f 1e-3f", "float@0+3 float@4+4 float@9+2 float@12+5", ""},
      {"3u", "unsigned@0+2", ""},
      {"1.5u", "bad_number@0+4", "token@0+4"},
      {"1e", "bad_number@0+2", "token@0+2"},
      {"1e+", "bad_number@0+2 plus@2+1", "token@0+2"},
      {"1_000", "bad_number@0+5", "token@0+5"},
      {"12abc+1", "bad_number@0+5 plus@5+1 signed@6+1", "token@0+5"},
      {"0.5.x", "float@0+3 dot@3+1 name@4+1", ""},
  };
  for (const row& r : rows) check(r);
  lexed l("0x");
  ASSERT_EQ(l.notes.size(), 1u);
  EXPECT_EQ(l.notes[0].detail, "The number is malformed, as a digit outside its base or letters after it.");
}

TEST(Lexer, PlainNumbersCarryTheValueTheirTextReadsAs) {
  // Whether each number carries its value, and that the value and the
  // length it gives are those of its text.
  struct number {
    const char* text;
    bool carried;
  };
  const number numbers[] = {
      {"0", true},         {"7", true},          {"8388607", true},     {"8388608", false},   {"9999999", false},
      {"1234567890123", false}, {"007", false},  {"00", false},         {"0x1F", false},      {"0b1u", false},
      {"12u", true},       {"0u", true},         {"012u", false},       {"8388608u", false},  {"0.5", true},
      {"0.05", true},      {"10.250", true},     {"1048.575", true},    {"1048.576", false},  {"0.12345678", false},
      {"1.2345678", false}, {"1.04857", true}, {"0.00000001", true}, {"00.5", false},      {"1.5f", false},       {"1e5", false},       {"2.5e-3", false},
      {"5f", false},
  };
  for (const number& x : numbers) {
    std::string text = std::string("(") + x.text + ")";
    lexed l(text);
    ASSERT_EQ(l.store.token_count(), 4u) << x.text;
    tk kind = l.store.token_kinds[1];
    EXPECT_EQ(l.store.token_length(1, l.n), std::strlen(x.text)) << x.text;
    EXPECT_EQ(l.store.token_offsets[2], 1 + std::strlen(x.text)) << x.text;
    u64 value = 0;
    ASSERT_EQ(l.store.carried_number(1, kind, value), x.carried) << x.text;
    if (!x.carried) continue;
    if (kind == tk::float_) {
      double want = read_real(x.text);
      u64 bits;
      std::memcpy(&bits, &want, sizeof want);
      EXPECT_EQ(value, bits) << x.text;
    } else {
      constant want;
      ASSERT_TRUE(read_integer(x.text, want));
      EXPECT_EQ(value, want.word) << x.text;
    }
  }
}

TEST(Lexer, CarriedRealsRoundAsTheirTextsDo) {
  // Digits over a power of ten are rounded once; reading the text rounds
  // the same real, for every count of digits after the point.
  std::mt19937 rng(11);
  std::string text;
  std::vector<std::string> reals;
  for (u32 i = 0; i < 4000; ++i) {
    u32 digits = rng() % (u32(1) << 20);
    u32 after = 1 + rng() % 8;
    std::string d = std::to_string(digits);
    if (d.size() <= after) d.insert(0, after + 1 - d.size(), '0');
    d.insert(d.size() - after, ".");
    reals.push_back(d);
    text += d + " ";
  }
  lexed l(text);
  ASSERT_EQ(l.store.token_count(), reals.size() + 1);
  for (u32 t = 0; t < reals.size(); ++t) {
    u64 value = 0;
    ASSERT_TRUE(l.store.carried_number(t, tk::float_, value)) << reals[t];
    double want = read_real(reals[t]);
    u64 bits;
    std::memcpy(&bits, &want, sizeof want);
    ASSERT_EQ(value, bits) << reals[t];
    ASSERT_EQ(l.store.token_length(t, l.n), reals[t].size()) << reals[t];
  }
}

TEST(Lexer, NumbersLongerThanTheirValuesRoomKeepTheirLengths) {
  // Between two plain numbers, so that the length kept aside is found by
  // its own token.
  for (u32 length : {syntax::long_number - 1, syntax::long_number, syntax::long_number + 9}) {
    std::string text = "5 " + std::string(length, '7') + " 6";
    lexed l(text);
    ASSERT_EQ(l.store.token_count(), 4u);
    EXPECT_EQ(l.store.token_length(1, l.n), length);
    EXPECT_EQ(l.store.token_length(0, l.n), 1u);
    EXPECT_EQ(l.store.token_length(2, l.n), 1u);
    EXPECT_EQ(l.store.token_offsets[2], length + 3);
    u64 value = 0;
    EXPECT_FALSE(l.store.carried_number(1, tk::signed_, value));
    EXPECT_TRUE(l.store.carried_number(2, tk::signed_, value));
    EXPECT_EQ(value, 6u);
  }
}

TEST(Lexer, CharactersOutsideTheLanguage) {
  const row rows[] = {
      {"a \xC3\xA9 b", "name@0+1 name@5+1", "token@2+2"},
      {"\xE2\x82\xAC", "", "token@0+3"},
      {"\xF0\x9F\x98\x80x", "name@4+1", "token@0+4"},
      {"\x80\x80", "", "token@0+2"},
      {"a$b", "name@0+1 name@2+1", "token@1+1"},
      {"`\\", "", "token@0+1 token@1+1"},
  };
  for (const row& r : rows) check(r);
  lexed nul(std::string_view("a\0b", 3));
  EXPECT_EQ(nul.tokens(), "name@0+1 name@2+1");
  EXPECT_EQ(nul.places(), "token@1+1");
  lexed l("\xC3\xA9");
  ASSERT_EQ(l.notes.size(), 1u);
  EXPECT_EQ(l.notes[0].detail, "The character is no part of the language.");
}

TEST(Lexer, Comments) {
  lexed l("# a\nx #! doc");
  EXPECT_EQ(l.tokens(), "name@4+1");
  ASSERT_EQ(l.store.comments.length(), 1u);
  EXPECT_EQ(l.store.comments[0].offset, 0u);
  EXPECT_EQ(l.store.comments[0].length, 3u);
  EXPECT_EQ(l.store.comments[0].token, 0u);
  ASSERT_EQ(l.store.docs.length(), 1u);
  EXPECT_EQ(l.store.docs[0].offset, 6u);
  EXPECT_EQ(l.store.docs[0].length, 6u);
  EXPECT_EQ(l.store.docs[0].token, 1u);  // the end of the file
  lexed crlf("#c\r\ny");
  EXPECT_EQ(crlf.store.comments[0].length, 2u);
  EXPECT_EQ(crlf.tokens(), "name@3+1");
}

TEST(Lexer, NoteLimit) {
  std::string text(250, '`');
  text += " done";
  lexed l(text);
  EXPECT_EQ(l.notes.size(), 100u);
  EXPECT_EQ(l.tokens(), "name@251+4");
  EXPECT_EQ(l.notes.back().offset, 99u);
}

TEST(Lexer, Strings) {
  const row rows[] = {
      {"\"\"", "string@0+2", ""},
      {"''", "char@0+2", "char@0+2"},
      {"'a' '\\n' '\xC3\xA9' 'ab'", "char@0+3 char@4+4 char@9+4 char@14+4", "char@14+4"},
      {"\"it's\" '\"'", "string@0+6 char@7+3", ""},
      {"\"abc\ndef\"", "bad_quote@0+4 kw_def@5+3 bad_quote@8+1", "token@0+1 token@8+1"},
      {"x \"abcdefghijklmnopqrstuvwxyz", "name@0+1 bad_quote@2+27", "token@2+1"},
      {"\"a{b}c\"", "string@0+7", ""},
      {"\"\\x41\" \"\\x4G\" \"\\q\"", "string@0+6 string@7+6 string@14+4", "escape@8+2 escape@15+2"},
      {"\"\\{\\}\\0\\\\\\'\\\"\\t\\r\"", "string@0+18", ""},
      {"'\\", "bad_quote@0+2", "escape@1+1 token@0+1"},
      {"\"ab\\\nc\"", "bad_quote@0+4 name@5+1 bad_quote@6+1", "escape@3+1 token@0+1 token@6+1"},
      {"'\\q'", "char@0+4", "escape@1+2"},
  };
  for (const row& r : rows) check(r);
  lexed l("\"\\q\"");
  ASSERT_EQ(l.notes.size(), 1u);
  EXPECT_EQ(l.notes[0].detail, R"(Valid escapes are \n, \t, \r, \0, \\, \', \", \{, \}, and \xHH.)");
  EXPECT_EQ(l.notes[0].detail.size(), 63u);
  lexed c("'ab'");
  EXPECT_EQ(c.notes[0].detail, "Character literals must contain exactly one character or escape.");
  lexed u("\"ab");
  EXPECT_EQ(u.notes[0].detail, "The text is not closed before the end of its line, or of the file.");
}

TEST(Lexer, Interpolation) {
  const row rows[] = {
      {"$\"hi\"", "istring@0+5", ""},
      {"$\"a{x}b{y}c\"", "istring_beg@0+4 name@4+1 istring_mid@5+3 name@8+1 istring_end@9+3", ""},
      {"$\"{ {a} }\"", "istring_beg@0+3 lbrace@4+1 name@5+1 rbrace@6+1 istring_end@8+2", ""},
      {"$\"{$\"{x}\"}\"", "istring_beg@0+3 istring_beg@3+3 name@6+1 istring_end@7+2 istring_end@9+2", ""},
      {"$\"a\\{b\"", "istring@0+7", ""},
      {"$\"abc", "bad_quote@0+5", "token@0+1"},
      {"$\"{x\ny", "istring_beg@0+3 name@3+1 name@5+1", ""},
      {"$\"{x}abc", "istring_beg@0+3 name@3+1 bad_quote@4+4", "token@4+1"},
      {"$\"{\"}\"}\"", "istring_beg@0+3 string@3+3 istring_end@6+2", ""},
      {"}", "rbrace@0+1", ""},
      // Braces are plain again once every hole is closed, and stay a hole's
      // while one is left open past a line's end.
      {"{ $\"{x}\" }", "lbrace@0+1 istring_beg@2+3 name@5+1 istring_end@6+2 rbrace@9+1", ""},
      {"$\"{x}\"{}", "istring_beg@0+3 name@3+1 istring_end@4+2 lbrace@6+1 rbrace@7+1", ""},
      {"$\"{x\n{y}}\"}", "istring_beg@0+3 name@3+1 lbrace@5+1 name@6+1 rbrace@7+1 istring_end@8+2 rbrace@10+1",
       ""},
  };
  for (const row& r : rows) check(r);
}

TEST(Lexer, InterpolationNestingLimit) {
  // Sixteen strings nested one in another's hole are accepted.
  std::string text;
  for (int i = 0; i < 16; ++i) text += "$\"{";
  text += "x";
  for (int i = 0; i < 16; ++i) text += "}\"";
  lexed ok(text);
  EXPECT_TRUE(ok.notes.empty());
  EXPECT_EQ(ok.store.token_count(), 16u + 1 + 16 + 1);

  // The seventeenth is refused at its first text byte; its `}` then closes
  // the enclosing hole.
  std::string deep;
  for (int i = 0; i < 17; ++i) deep += "$\"{";
  deep += "x";
  for (int i = 0; i < 17; ++i) deep += "}\"";
  lexed l(deep);
  // The refused string's `}"` closes the sixteenth hole, so the last `}` is a
  // plain brace and the last quote opens a string that is never closed.
  ASSERT_EQ(l.notes.size(), 2u);
  EXPECT_EQ(l.places(), "token@50+1 token@85+1");
  EXPECT_EQ(l.notes[0].detail, "Interpolated strings are nested within each other's holes too deeply.");
  EXPECT_EQ(l.store.token_kinds[16], tk::bad_quote);
  EXPECT_EQ(l.store.token_offsets[16], 48u);
  EXPECT_EQ(l.store.token_length(16, l.n), 3u);
  EXPECT_EQ(l.store.token_kinds[17], tk::name);
  EXPECT_EQ(l.store.token_kinds[18], tk::istring_end);
  EXPECT_EQ(l.store.token_kinds[34], tk::rbrace);
  EXPECT_EQ(l.store.token_kinds[35], tk::bad_quote);
}

TEST(Lexer, TextBlocks) {
  const row rows[] = {
      // A well-formed block: the closing quotes set the indentation.
      {"\"\"\"\n    ab\n\n \n    cd\n    \"\"\"", "string@0+28", ""},
      // Text after the opening quotes, or a block closed on its opening line.
      {"\"\"\"x\n  \"\"\"", "string@0+10", "block@0+3"},
      {"\"\"\"\"\"\"", "string@0+6", "block@0+3"},
      {"a \"\"\"  \"\"\"", "name@0+1 string@2+8", "block@2+3"},
      // Text before the closing quotes on their line.
      {"\"\"\"\nab\n  x\"\"\"", "string@0+13", "block@7+6"},
      // A line indented less than the closing quotes.
      {"\"\"\"\n    ok\n  no\n\n \n    \"\"\"", "string@0+26", "block@11+4"},
      {"\"\"\"\n\tx\n\t\"\"\"", "string@0+11", ""},
      // Lone quotes and braces are text in a block; it may span lines.
      {"\"\"\"\n a\"b}\n \"\"\"", "string@0+14", ""},
      {"\"\"\"", "bad_quote@0+3", "token@0+1"},
      {"\"\"\"\nabc", "bad_quote@0+7", "token@0+1"},
      // Interpolated blocks follow the same rules.
      {"$\"\"\"\n  {x}\n  \"\"\"", "istring_beg@0+8 name@8+1 istring_end@9+7", ""},
      {"$\"\"\"{x}\"\"\"", "istring_beg@0+5 name@5+1 istring_end@6+4", "block@1+3"},
      {"$\"\"\"\n a\n  \"\"\"", "istring@0+13", "block@5+2"},
  };
  for (const row& r : rows) check(r);
  lexed l("\"\"\"x\n\"\"\"");
  EXPECT_EQ(l.notes[0].detail,
            "The text of a block begins on the line below the `\"\"\"` that opens it, so nothing else is written there.");
  lexed c("\"\"\"\nab\n  x\"\"\"");
  EXPECT_EQ(c.notes[0].detail,
            "The `\"\"\"` that closes a block is written on a line of its own, and how far it is indented is how far "
            "its text is.");
  lexed i("\"\"\"\n    ok\n  no\n    \"\"\"");
  EXPECT_EQ(i.notes[0].detail,
            "This line is indented less than the `\"\"\"` that closes the block, so the block cannot take that much "
            "off it.");
}

TEST(Lexer, QuotedRunsAgree) {
  std::string text = "abcdefgh\"ijklmnop\\qrstuvwx{yz0123456789\nABCDEFGHIJKLMNOPQRSTUVWXYZ{";
  for (int rot = 0; rot < 40; ++rot) {
    for (u32 from = 0; from < text.size(); ++from)
      for (bool braces : {false, true}) {
        u32 size = static_cast<u32>(text.size());
        u32 reference = from;
        // Byte by byte over whole 8-byte groups.
        for (;;) {
          if (u64(reference) + 8 > size) break;
          u32 k = 0;
          for (; k < 8; ++k) {
            char c = text[reference + k];
            if (c == '"' || c == '\\' || c == '\n' || (braces && c == '{')) break;
          }
          if (k < 8) {
            reference += k;
            break;
          }
          reference += 8;
        }
        ASSERT_EQ(quoted_run(text.data(), from, size, braces), reference) << from;
        ASSERT_EQ(quoted_run_words(text.data(), from, size, braces), reference) << from;
      }
    std::rotate(text.begin(), text.begin() + 7, text.end());
  }
}

TEST(Lexer, KeywordTokensCarryTheirIds) {
  lexed l("while null import x");
  EXPECT_EQ(l.store.name_at(0), 14u);
  EXPECT_EQ(l.store.token_kinds[0], tk::kw_while);
  EXPECT_EQ(l.store.name_at(1), 30u);
  EXPECT_EQ(l.store.name_at(2), 0u);
  EXPECT_EQ(l.store.token_kinds[2], tk::kw_imp);
  EXPECT_EQ(l.store.name_at(3), 150u);
  EXPECT_EQ(l.store.name_at(4), 0u);  // eof
  // Only the name token stores its id; a keyword's follows from its kind.
  EXPECT_EQ(l.store.token_values.stored_count(), 1u);
}

TEST(Lexer, FileRoadWithPlaces) {
  // A file read from disk with a mark and CRLF line ends: notes land on the
  // lines and byte columns that a reader of the file sees.
  auto path = std::filesystem::temp_directory_path() / "quorel_lexer_road.quorel";
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF" "def main() {\r\n"
        << "  val s = \"caf\xC3\xA9 \\q\"\r\n"
        << "  val n = 0b12 \xE2\x82\xAC\r\n"
        << "}\r\n";
  }
  std::string p = path.string();
  source src = source::open(p);
  std::filesystem::remove(path);
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  lexer l = lexer::new_(src, n, 0, notes);
  l.tokenize_all(store);
  std::vector<std::string> seen;
  for (const note& x : notes) {
    place at = src.place_of(x.offset);
    seen.push_back(std::to_string(at.line) + ":" + std::to_string(at.column) + " " + std::string(ec::label(x.code)) +
                   " " + std::string(src.make_lexeme(x.offset, x.length)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2:18 escape \\q", "3:11 token 0b12", "3:16 token \xE2\x82\xAC"}));
  EXPECT_EQ(store.token_kinds[0], tk::kw_def);
  EXPECT_EQ(store.token_offsets[0], 0u);
  EXPECT_EQ(src.place_of(store.token_offsets[store.token_count() - 1]), (place{5, 1}));
}

TEST(Lexer, WordsAndBlanksEndWhereTheirBytesEnd) {
  // Words and blank runs of every length across the 16-byte steps, ending
  // at the text's end or at a byte just outside their class.
  const std::string word_bytes = "aZ_09zA9_bQ";
  const std::string blank_bytes = " \t\r \v\f  \n";  // no CR before LF
  struct stop {
    const char* text;
    const char* token;  // the token it makes, or "" for a byte no token takes
  } stops[] = {{"", ""},  {"@", "attr"}, {"[", "lbracket"}, {"`", ""},     {"{", "lbrace"}, {"/", "slash"},
               {":", "colon"}, {"\x7f", ""}, {"\x80", ""},    {"\xff", ""}, {"\x08", ""},    {"!", "negate"}};
  for (u32 length = 1; length <= 40; ++length) {
    std::string word;
    for (u32 k = 0; k < length; ++k) word += word_bytes[(k * 5 + length) % word_bytes.size()];
    if (word[0] >= '0' && word[0] <= '9') word[0] = 'q';
    std::string blanks;
    for (u32 k = 0; k < length; ++k) blanks += blank_bytes[(k * 3 + length) % blank_bytes.size()];
    for (const stop& s : stops) {
      std::string text = blanks + word + s.text;
      lexed l(text);
      std::string want = "name@" + std::to_string(length) + "+" + std::to_string(length);
      if (*s.token) want += std::string(" ") + s.token + "@" + std::to_string(2 * length) + "+1";
      EXPECT_EQ(l.tokens(), want) << length << " " << int(static_cast<u8>(s.text[0]));
      EXPECT_EQ(l.store.name_at(0), l.n.intern(word));
      EXPECT_EQ(l.notes.size(), *s.text && !*s.token ? 1u : 0u);
      // The same word with blanks after it, up to the text's end.
      lexed after(word + s.text + blanks);
      EXPECT_EQ(after.store.token_offsets[after.store.token_count() - 1], text.size());
      EXPECT_EQ(after.store.token_length(0, after.n), length);
    }
  }
}

TEST(Lexer, WordsSharingTheirFirstBytesStayApart) {
  // Short words are told apart by their first bytes alone, so words that
  // share them, met again in any order and before any following byte, must
  // still each get their own name.
  const char* words[] = {"a",        "ab",        "a_",       "a1",       "abc",          "abcdefg",
                         "abcdefgh", "abcdefghi", "abcdefgh_", "abcdefghijklmnop", "abcdefghijklmnopq", "b"};
  const char* after[] = {" ", "(", ".", "\n", "\xc3\xa9", "\r\n", "::", ""};
  std::mt19937 rng(3);
  std::string text;
  std::vector<std::string> want;
  for (u32 k = 0; k < 300; ++k) {
    want.emplace_back(words[rng() % std::size(words)]);
    text += want.back();
    text += after[rng() % std::size(after)];
    if (text.back() != ' ' && text.back() != '\n') text += ' ';
  }
  lexed l(text);
  std::vector<std::string> got;
  for (u32 t = 0; t < l.store.token_count(); ++t)
    if (l.store.token_kinds[t] == tk::name) got.emplace_back(l.n.text(l.store.name_at(t)));
  EXPECT_EQ(got, want);
}

TEST(Lexer, TokensAtTheTextsEndAreThoseBeforeABlank) {
  // Every punctuation text, a number and a name, each cut off by the end of
  // the text at every length: the text's end stops them as a blank does.
  std::vector<std::string> texts = {"12", "0", "x", "ab"};
  for (u32 k = tk::kw_end + 1; k < tk::count; ++k)
    if (tk::width(tk(static_cast<tk::e>(k))) != 0) texts.emplace_back(tk::text(tk(static_cast<tk::e>(k))));
  for (const std::string& whole : texts)
    for (size_t cut = 1; cut <= whole.size(); ++cut) {
      std::string text = "a " + whole.substr(0, cut);
      lexed at_end(text);
      lexed blank(text + " ");
      EXPECT_EQ(at_end.tokens(), blank.tokens()) << text;
      EXPECT_EQ(at_end.places(), blank.places()) << text;
    }
}

TEST(Lexer, CommentsAmidARunKeepEveryTokensValue) {
  // Tokens go to the store a block of 64 at a time, and a comment sends the
  // run early: the text lexed with its comments and with blanks in their
  // place gives the same tokens, names and lengths, whatever the block
  // place each comment falls at.
  const char* pieces[] = {"a", "bc", "x1", "longer_name_here", "7", "12345678", "0.5", "\"str\"", "'c'", "$\"q{a}r\"",
                          "{", "}", "+=", ">>", "(", ")", "v", "val", "if", "0x1F"};
  std::mt19937 rng(5);
  for (u32 every : {1u, 7u, 37u, 63u, 64u, 65u}) {
    std::string with, blank;
    for (u32 k = 0; k < 400; ++k) {
      std::string p = pieces[rng() % std::size(pieces)];
      with += p + ' ';
      blank += p + ' ';
      if (k % every == every - 1) {
        with += "# note\n";
        blank += "      \n";
      }
    }
    lexed a(with), b(blank);
    ASSERT_EQ(a.tokens(), b.tokens()) << every;
    EXPECT_EQ(a.store.comments.length(), 400 / every);
    EXPECT_TRUE(a.notes.empty());
    for (u32 t = 0; t < a.store.token_count(); ++t) {
      ASSERT_EQ(a.n.text(a.store.name_at(t)), b.n.text(b.store.name_at(t))) << every << " token " << t;
      ASSERT_EQ(a.store.literal_length(t), b.store.literal_length(t)) << every << " token " << t;
    }
    for (u32 c = 0; c < a.store.comments.length(); ++c) {
      u32 t = a.store.comments[c].token;
      ASSERT_LT(t, a.store.token_count());
      ASSERT_GT(a.store.token_offsets[t], a.store.comments[c].offset);
      if (t > 0) {
        ASSERT_LT(a.store.token_offsets[t - 1], a.store.comments[c].offset);
      }
    }
  }
}

TEST(Lexer, ALiteralPastThreeBytesOfLengthKeepsEveryValue) {
  // A string over 16 MiB carries a length that needs a fourth byte: the
  // tokens before it, it, and those after it all keep their values.
  std::string text;
  for (u32 k = 0; k < 100; ++k) text += "n" + std::to_string(k) + ' ';
  const u32 quoted = (u32(1) << 24) + 5;
  text += '"' + std::string(quoted - 2, 'x') + "\" ";
  for (u32 k = 0; k < 100; ++k) text += "m" + std::to_string(k) + " 7 ";
  lexed l(text);
  ASSERT_TRUE(l.notes.empty());
  ASSERT_EQ(l.store.token_count(), 100u + 1 + 200 + 1);
  for (u32 k = 0; k < 100; ++k) {
    EXPECT_EQ(l.n.text(l.store.name_at(k)), "n" + std::to_string(k));
    u32 after = 101 + 2 * k;
    EXPECT_EQ(l.n.text(l.store.name_at(after)), "m" + std::to_string(k));
    EXPECT_EQ(l.store.token_kinds[after + 1], tk::signed_);
    u64 value = 0;
    EXPECT_TRUE(l.store.carried_number(after + 1, tk::signed_, value));
    EXPECT_EQ(value, 7u);
  }
  EXPECT_EQ(l.store.token_kinds[100], tk::string);
  EXPECT_EQ(l.store.literal_length(100), quoted);
}
