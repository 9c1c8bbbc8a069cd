#include "analyzer/reading.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

#include "analyzer/builtin.h"
#include "analyzer/listing.h"
#include "analyzer/resolver.h"
#include "fixture.h"
#include "../../resident.h"

namespace {

using analyzer::note;

TEST(ReadingInWaves, ExtraThreads) {
  struct case_ {
    uint32_t files, threads, extra;
  };
  const case_ cases[] = {{10, 4, 3}, {3, 8, 2}, {1, 8, 0}, {0, 8, 0}, {5, 1, 0}, {5, 0, 0}, {2, 2, 1}, {100, 8, 7}};
  for (const case_& c : cases) EXPECT_EQ(analyzer::extra_threads(c.files, c.threads), c.extra) << c.files << " " << c.threads;
}

// Everything a wave leaves behind that later stages read.
struct outcome {
  std::vector<std::string> names;
  std::vector<std::vector<uint32_t>> token_names;
  std::vector<std::vector<uint32_t>> nodes;  // kinds, tokens and slots of every node
  std::vector<uint32_t> roots;
  std::vector<std::vector<std::string>> notes;  // per file, in the order they were made
  std::vector<uint32_t> reads;                  // `read` calls per file
  bool operator==(const outcome&) const = default;
};

// Reads the texts as waves of the given sizes with a thread count.
outcome read_waves(const std::vector<std::string>& texts, const std::vector<uint32_t>& waves, uint32_t threads,
                   analyzer::names* keep = nullptr, analyzer::reading_times* times = nullptr) {
  const uint32_t count = static_cast<uint32_t>(texts.size());
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < count; i++) paths.push_back("f" + std::to_string(i) + ".quorel");
  std::vector<analyzer::source> sources;
  std::vector<analyzer::syntax> trees;
  std::vector<uint32_t> roots;
  analyzer::names program = analyzer::names::new_();
  outcome out;
  out.notes.resize(count);
  out.reads.resize(count);
  std::mutex guard;
  analyzer::listener heard;
  heard.noted = [&](note& n) {
    std::lock_guard<std::mutex> lock(guard);
    out.notes[n.file].push_back(std::to_string(n.offset) + ":" + std::string(analyzer::ec::label(n.code)) + ":" +
                                n.detail + (n.lexed ? ":lexed" : ""));
  };
  heard.read = [&](uint32_t file) {
    std::lock_guard<std::mutex> lock(guard);
    out.reads[file]++;
  };
  heard.times = times;
  uint32_t start = 0;
  for (uint32_t size : waves) {
    uint32_t end = start + size;
    for (uint32_t i = start; i < end; i++) {
      sources.push_back(analyzer::source::from(paths[i], texts[i]));
      trees.push_back(analyzer::syntax::new_());
    }
    analyzer::read_files(sources, trees, roots, program, threads, heard, start, end);
    start = end;
  }
  for (uint32_t id = 0; id < program.count(); id++) out.names.emplace_back(program.text(id));
  for (const analyzer::syntax& t : trees) {
    std::vector<uint32_t>& ids = out.token_names.emplace_back();
    for (uint64_t i = 0; i < t.token_count(); ++i) ids.push_back(t.name_at(i));
    std::vector<uint32_t> nodes;
    for (uint32_t n = 0; n < t.node_count(); n++) {
      nodes.insert(nodes.end(), {uint32_t(t.node_kinds[n]), t.node_tokens[n], t.node_lefts[n], t.node_rights[n]});
    }
    out.nodes.push_back(std::move(nodes));
  }
  out.roots = roots;
  if (keep) *keep = std::move(program);
  return out;
}

std::vector<std::string> generated_files(uint32_t count) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count; i++) {
    std::string n = std::to_string(i);
    std::string text = "module app::m" + std::to_string(i % 5) + ";\nimport std::io;\n\n";
    text += "pub struct shape" + n + " {\n  pub var side_" + std::to_string(i % 7) + ": i32;\n}\n\n";
    text += "def area" + n + "(s: &shape" + n + "): i32 {\n  return s.side_" + std::to_string(i % 7) +
            " * common_" + std::to_string(i % 3) + "(own_" + n + ");\n}\n";
    if (i % 6 == 1) text += "def broken" + n + "( {\n";  // a parser note
    if (i % 9 == 4) text += "var x = 0b2; \x01\n";       // lexer notes
    texts.push_back(std::move(text));
  }
  texts.emplace_back(analyzer::builtin_text());
  return texts;
}

TEST(ReadingInWaves, SameOutcomeWithOneAndEightThreads) {
  std::vector<std::string> texts = generated_files(60);
  outcome one = read_waves(texts, {1, 20, 40}, 1);
  outcome eight = read_waves(texts, {1, 20, 40}, 8);
  EXPECT_EQ(one.names, eight.names);
  EXPECT_EQ(one.token_names, eight.token_names);
  EXPECT_EQ(one.nodes, eight.nodes);
  EXPECT_EQ(one.roots, eight.roots);
  EXPECT_EQ(one.notes, eight.notes);
  EXPECT_EQ(eight.reads, std::vector<uint32_t>(texts.size(), 1));
  size_t noted = 0;
  for (const auto& n : one.notes) noted += n.size();
  EXPECT_GT(noted, 10u);  // the broken files did note something
  for (int run = 0; run < 5; run++) EXPECT_EQ(read_waves(texts, {61}, 4), read_waves(texts, {61}, 1));
  // A wave longer than threads may run ahead of the merge.
  std::vector<std::string> many = generated_files(300);
  EXPECT_EQ(read_waves(many, {301}, 8), read_waves(many, {301}, 1));
  // Tiny files finish while another thread merges, and are left to it.
  std::vector<std::string> tiny;
  for (uint32_t i = 0; i < 2000; i++) tiny.push_back("n" + std::to_string(i % 300) + " m" + std::to_string(i));
  const outcome alone = read_waves(tiny, {2000}, 1);
  for (int run = 0; run < 3; run++) EXPECT_EQ(read_waves(tiny, {2000}, 8), alone);
}

TEST(ReadingInWaves, NamesEnterInFileOrderAndMapToTheProgram) {
  analyzer::names program;
  std::vector<std::string> texts = {"zeta alpha zeta", "alpha beta", "gamma beta zeta"};
  analyzer::reading_times times;
  outcome out = read_waves(texts, {3}, 3, &program, &times);
  // Each file's own names go through the merge once: 2, 2 and 3 of them.
  EXPECT_EQ(times.names_merged.load(), 7u);
  EXPECT_GT(times.cpu_ns.load(), 0u);
  ASSERT_EQ(out.names.size(), 154u);
  EXPECT_EQ(out.names[150], "zeta");
  EXPECT_EQ(out.names[151], "alpha");
  EXPECT_EQ(out.names[152], "beta");
  EXPECT_EQ(out.names[153], "gamma");
  EXPECT_EQ(out.token_names[1][0], 151u);
  EXPECT_EQ(out.token_names[2][2], 150u);
  // Keywords and fixed words keep their ids.
  out = read_waves({"module core;", "import std;"}, {2}, 2, &program);
  EXPECT_EQ(out.token_names[0][0], 1u);
  EXPECT_EQ(out.token_names[0][1], 59u);
  EXPECT_EQ(out.token_names[1][1], 58u);
  EXPECT_EQ(out.names.size(), 150u);
}

TEST(ReadingInWaves, EmptyWaveAndNoteLimits) {
  std::vector<analyzer::source> sources;
  std::vector<analyzer::syntax> trees;
  std::vector<uint32_t> roots;
  analyzer::names program = analyzer::names::new_();
  analyzer::listener heard;
  uint32_t calls = 0;
  heard.noted = [&](note&) { calls++; };
  heard.read = [&](uint32_t) { calls++; };
  analyzer::read_files(sources, trees, roots, program, 8, heard, 0, 0);
  EXPECT_EQ(calls, 0u);
  EXPECT_TRUE(roots.empty());

  // More than 100 lexer problems stop at 100 for the lexer.
  std::string bad(150, '\x01');
  outcome out = read_waves({bad, "def f("}, {2}, 2);
  size_t lexed = 0;
  for (const std::string& n : out.notes[0]) lexed += n.ends_with(":lexed");
  EXPECT_EQ(lexed, 100u);
  EXPECT_FALSE(out.notes[1].empty());
}

// One reading of files `start` to `end` - 1 that the reading threads load
// themselves, its notes going to `noted`.
struct loaded_read {
  std::vector<analyzer::source> sources;
  std::vector<analyzer::syntax> trees;
  std::vector<uint32_t> roots;
  analyzer::names program = analyzer::names::new_();

  loaded_read(const analyzer::texts_from& from, uint32_t threads, uint32_t start, uint32_t end,
              std::function<void(note&)> noted)
      : sources(from.paths.size()) {
    for (size_t i = 0; i < from.paths.size(); i++) trees.push_back(analyzer::syntax::new_());
    analyzer::listener heard;
    heard.noted = std::move(noted);
    analyzer::read_files(sources, trees, roots, program, threads, heard, start, end, &from);
  }
};

TEST(ReadingInWaves, TextsLoadedOnTheCrewWithCutsAndTheBuiltInModule) {
  modules_test::tree t;
  t.file("a.quorel", "\xEF\xBB\xBFmodule a when os == windows;\npub def f() {}\n");
  t.file("b.quorel", "module b;\r\ndef g() {}\r\n");
  const analyzer::file_list paths = {"given.quorel", t.at("a.quorel"), std::string(analyzer::builtin_path),
                                      t.at("b.quorel"), t.at("missing.quorel")};
  analyzer::resolver r = analyzer::resolver::new_();
  r.read_for("linux", "x86_64", "vm");
  r.head(t.at("a.quorel"));
  std::vector<uint64_t> cuts;  // for files 1 to 4
  for (size_t i = 1; i < paths.size(); i++) cuts.push_back(r.cut_of(paths[i]));
  EXPECT_EQ(cuts[0], 31u);  // the mark counts, as the file is read
  auto expect_loaded = [&](const std::vector<analyzer::source>& sources, const std::string& how) {
    EXPECT_EQ(sources[0].text, "") << how;  // not part of the wave
    EXPECT_EQ(sources[1].text, "module a when os == windows;") << how;
    EXPECT_EQ(sources[2].text, analyzer::builtin_text()) << how;
    EXPECT_EQ(sources[2].path, "<built-in>") << how;
    EXPECT_EQ(sources[3].text, "module b;\ndef g() {}\n") << how;
    EXPECT_EQ(sources[4].text, "") << how;
    for (size_t i = 1; i < paths.size(); i++) EXPECT_EQ(sources[i].path.data(), paths[i].data()) << how;
  };
  std::vector<analyzer::source> sources(paths.size());
  analyzer::load_texts(sources, paths, cuts, 1, 5, 4);
  expect_loaded(sources, "on the crew");
  // The same texts when each reading thread loads the files it reads, and
  // the trees are those of the texts.
  const analyzer::texts_from from{paths, cuts};
  std::vector<std::vector<uint64_t>> tokens;
  for (uint32_t threads : {1u, 4u}) {
    loaded_read r(from, threads, 1, 5, [](note&) {});
    expect_loaded(r.sources, "in the wave, threads " + std::to_string(threads));
    EXPECT_GT(r.trees[3].token_count(), 8u);
    std::vector<uint64_t>& counts = tokens.emplace_back();
    for (const analyzer::syntax& t : r.trees) counts.push_back(t.token_count());
  }
  EXPECT_EQ(tokens[0], tokens[1]);
}

// Texts large enough to be mapped rather than read: once lexed, their
// pages go back to the system, those of a wave once its threads are done
// (or as a thread's lexed texts grow large), yet they read the same after.
TEST(ReadingInWaves, MappedTextsAreLetGoOfOnceLexedAndReadTheSameAfter) {
  modules_test::tree t;
  analyzer::file_list paths;
  std::vector<std::string> texts;
  // Sixty of 300 KiB: on two threads, each lexes more than it keeps.
  for (uint32_t i = 0; i < 60; i++) {
    std::string text = "module app::big;\n";
    for (uint32_t k = 0; text.size() < (300u << 10); k++)
      text += "def f" + std::to_string(i) + "_" + std::to_string(k) + "(x: i64): i64 {\n  return x * 3 + y" +
              std::to_string(k % 50) + ";\n}\n";
    const std::string name = "big" + std::to_string(i) + ".quorel";
    t.file(name, text);
    paths.push_back(t.at(name));
    texts.push_back(std::move(text));
  }
  const std::vector<uint64_t> cuts(paths.size(), 0);
  const analyzer::texts_from from{paths, cuts};
  const uint32_t count = static_cast<uint32_t>(paths.size());
  std::vector<std::vector<uint32_t>> first;
  for (uint32_t threads : {1u, 2u, 8u}) {
    loaded_read r(from, threads, 0, count,
                  [](note& n) { ADD_FAILURE() << analyzer::ec::label(n.code) << " " << n.detail; });
    std::vector<std::vector<uint32_t>> names;
    for (uint32_t i = 0; i < count; i++) {
      const analyzer::source& s = r.sources[i];
      if (!s.mapped()) GTEST_SKIP() << "files are read here, not mapped";
      EXPECT_LE(resident::bytes_of_mapping(s.text.data()), int64_t(platform::page_size())) << i << " " << threads;
      std::vector<uint32_t>& ids = names.emplace_back();
      for (uint64_t k = 0; k < r.trees[i].token_count(); ++k) ids.push_back(r.trees[i].name_at(k));
      EXPECT_EQ(s.read(100000, 40), std::string_view(texts[i]).substr(100000, 40)) << i << " " << threads;
      EXPECT_EQ(s.text, texts[i]) << i << " " << threads;
    }
    if (first.empty()) first = std::move(names);
    else EXPECT_EQ(names, first) << threads;
  }
}

}  // namespace

namespace {

// The driver's loop over waves, as a test of the resolver and the reading
// together: the given files, the built-in module and the `core` tree first,
// then the files of every module that the files read so far use.
struct program_read {
  analyzer::file_list list;
  std::vector<analyzer::source> sources;
  std::vector<analyzer::syntax> trees;
  std::vector<uint32_t> roots;
  analyzer::names program = analyzer::names::new_();
  std::vector<uint32_t> wave_ends;
};

program_read read_program(const modules_test::tree& t, uint32_t threads) {
  program_read p;
  analyzer::resolver r = analyzer::resolver::new_();
  r.read_for("linux", "x86_64", "vm");
  r.whole("core", t.at("core"));
  r.add_library("std", t.at("std"));
  p.list = {t.at("app/main.quorel"), std::string(analyzer::builtin_path)};
  analyzer::every_file(t.at("core"), p.list);
  for (const std::string& path : p.list) r.mark(path);
  analyzer::listener heard;
  heard.noted = [](analyzer::note&) {};
  uint32_t done = 0;
  while (done < p.list.size()) {
    const uint32_t end = static_cast<uint32_t>(p.list.size());
    std::vector<uint64_t> cuts;
    for (uint32_t i = done; i < end; i++) {
      cuts.push_back(r.cut_of(p.list[i]));
      p.trees.push_back(analyzer::syntax::new_());
    }
    p.sources.resize(end);
    // As the driver reads: the texts loaded first on one thread, by the
    // reading threads on more.
    const analyzer::texts_from from{p.list, cuts};
    if (threads <= 1) analyzer::load_texts(p.sources, p.list, cuts, done, end, threads);
    analyzer::read_files(p.sources, p.trees, p.roots, p.program, threads, heard, done, end,
                         threads <= 1 ? nullptr : &from);
    for (uint32_t i = done; i < end; i++) r.refer(p.trees[i], p.program, p.list);
    p.wave_ends.push_back(end);
    done = end;
  }
  return p;
}

TEST(ReadingInWaves, WavesOfAProgram) {
  modules_test::tree t;
  t.file("core/a.quorel", "module core;\npub struct c {}\n");
  t.link(".", "core/again");  // a link loop inside the tree that is read whole
  t.file("std/std.quorel", "module std;\n");
  t.file("std/fs.quorel", "module std::fs;\n");
  t.file("std/io/print.quorel", "module std::io;\nimport std::fs;\npub def print() {}\n");
  t.file("std/io/win.quorel", "module std::io when os == windows;\npub def w() {}\n");
  t.file("std/io/linux.quorel", "module std::io when os == linux;\npub def l() {}\n");
  t.file("app/main.quorel", "module app;\nimport std::io;\ndef main() { io::print(); }\n");
  program_read one = read_program(t, 1);
  std::vector<std::string> expected = {t.at("app/main.quorel"),    "<built-in>",
                                       t.at("core/a.quorel"),      t.at("std/std.quorel"),
                                       t.at("std/io/linux.quorel"), t.at("std/io/print.quorel"),
                                       t.at("std/io/win.quorel"),  t.at("std/fs.quorel")};
  EXPECT_EQ(std::vector<std::string>(one.list.begin(), one.list.end()), expected);
  EXPECT_EQ(one.wave_ends, (std::vector<uint32_t>{3, 7, 8}));
  EXPECT_EQ(one.sources[6].text, "module std::io when os == windows;");
  program_read eight = read_program(t, 8);
  EXPECT_EQ(std::vector<std::string>(eight.list.begin(), eight.list.end()), expected);
  // Every source views its own entry of the list, which never moved.
  for (size_t i = 0; i < eight.list.size(); i++) EXPECT_EQ(eight.sources[i].path.data(), eight.list[i].data());
  ASSERT_EQ(one.program.count(), eight.program.count());
  for (uint32_t id = 0; id < one.program.count(); id++) EXPECT_EQ(one.program.text(id), eight.program.text(id));
}

}  // namespace
