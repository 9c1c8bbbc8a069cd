// Programs lowered as the compile road lowers them: the test's files first,
// then the built-in module and the toolchain's `core`, checked as one
// program; then compiled, and every lowered function verified.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../analyzer/checker/fixture.h"
#include "analyzer/builtin.h"
#include "compiler/emitter/emitter.h"
#include "machine/machine.h"
#include "platform/platform.h"

namespace compiler::emitter_test {

// The build links the toolchain folders beside the executable.
inline std::string core_folder() {
  std::string exe = QUOREL_EXE;
  return exe.substr(0, exe.rfind('/')) + "/core";
}

inline std::vector<std::string> core_paths() {
  std::vector<std::string> out;
  auto entries = platform::list_folder(core_folder());
  if (!entries) return out;
  for (const auto& e : *entries)
    if (e.kind == platform::file_kind::file && e.name.ends_with(".quorel")) out.push_back(core_folder() + "/" + e.name);
  std::sort(out.begin(), out.end());
  return out;
}

struct lowered {
  analyzer::fixture::program f;
  std::unique_ptr<analyzer::checker> c;
  std::unique_ptr<lowerer> lw;
  std::vector<std::string> texts;

  // Each text is one file, "a.quorel", "b.quorel" and so on. With
  // `compile` false the lowerer is made but nothing is lowered.
  explicit lowered(std::initializer_list<std::string_view> files, lowering options = {}, bool compile = true) {
    char name = 'a';
    for (std::string_view text : files) f.file(std::string(1, name++) + ".quorel", text);
    f.file(analyzer::builtin_path, analyzer::builtin_text());
    for (const std::string& path : core_paths()) {
      texts.push_back(platform::read_file(path).value_or(""));
      f.file(path, texts.back());
    }
    c = std::make_unique<analyzer::checker>(f.checked());
    options.verify = true;
    lw = std::make_unique<lowerer>(*c, options);
    if (compile) lw->compile();
  }
  explicit lowered(std::string_view text, lowering options = {}, bool compile = true)
      : lowered({text}, options, compile) {}

  std::string notes() { return analyzer::checker_test::take_notes(f.notes); }

  // The function of the name, or nullptr.
  const function* find(std::string_view name) const {
    for (const function& fn : lw->program.functions)
      if (fn.name == name && fn.lowered) return &fn;
    return nullptr;
  }
  // The listing of the function of the name.
  std::string code(std::string_view name) const {
    const function* fn = find(name);
    if (fn == nullptr) {
      ADD_FAILURE() << "no lowered function " << name;
      return "";
    }
    return fn->body.print();
  }
  std::string problems() const {
    std::string out;
    for (const std::string& p : lw->problems) out += p + "\n";
    return out;
  }
  // Every lowered function passes the verifier.
  void verify_all() const {
    for (const function& fn : lw->program.functions) {
      if (!fn.lowered) continue;
      std::vector<std::string> messages = fn.body.verify();
      std::string all;
      for (const std::string& m : messages) all += m + "\n";
      EXPECT_EQ(all, "") << fn.name << "\n" << fn.body.print();
    }
  }
  // Runs the lowered function of the name on the machine with word
  // arguments; its halt, and its first result word when it returned.
  struct outcome {
    machine::halt stop = machine::halt::none;
    uint64_t value = 0;
    std::string fault;  // the text a `fault` stopped with
  };
  outcome run(std::string_view name, std::vector<uint64_t> words) {
    uint32_t id = no_id;
    for (uint32_t i = 0; i < lw->program.functions.size(); ++i)
      if (lw->program.functions[i].name == name && lw->program.functions[i].lowered) id = i;
    EXPECT_NE(id, no_id) << name;
    if (id == no_id) return {};
    machine::interpreter m = machine::interpreter::new_(*lw, {});
    machine::halt h = m.invoke(id, words);
    outcome o{h, h == machine::halt::none ? m.results[0] : 0, m.fault_text};
    m.close();
    return o;
  }
  // The nodes of the first file of the kind, in node order.
  std::vector<uint32_t> nodes(nk kind) const {
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n < f.trees[0].node_count(); ++n)
      if (lw->checker.node_kind(n) == kind) out.push_back(n);
    return out;
  }
  uint32_t decl(std::string_view name, uint32_t nth = 0) const {
    uint32_t d = analyzer::checker_test::decl_named(*c, name, nth);
    EXPECT_NE(d, 0u) << name;
    return d;
  }
};

// Runs the work on a thread of a small stack, so that a walk that recursed
// once per statement would fault instead of passing.
template <typename Work>
inline void on_small_stack(Work work, size_t stack = 256 * 1024) {
  struct box {
    Work* work;
  } b{&work};
  auto body = [](void* arg) { (*static_cast<box*>(arg)->work)(); };
  std::optional<platform::thread> t = platform::start_thread(body, &b, stack);
  ASSERT_TRUE(t.has_value());
  platform::join_thread(*t);
}

// Lowers the program on a small stack and gives its function of the name,
// which must exist and lower without problems.
inline void lowers_on_small_stack(const std::string& text, std::string_view name, size_t blocks_at_least) {
  lowered p(text, lowering{.everything = true}, false);
  ASSERT_EQ(p.notes(), "");
  on_small_stack([&] { p.lw->compile(); });
  const function* f = p.find(name);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->body.blocks.size(), blocks_at_least);
  EXPECT_EQ(p.problems(), "");
}

// The lines of a listing from the first line that holds `from`, for as many
// lines as `count`.
inline std::string lines_from(const std::string& listing, std::string_view from, size_t count) {
  size_t at = listing.find(from);
  if (at == std::string::npos) return "";
  at = listing.rfind('\n', at);
  at = at == std::string::npos ? 0 : at + 1;
  size_t end = at;
  for (size_t i = 0; i < count && end < listing.size(); ++i) {
    size_t next = listing.find('\n', end);
    end = next == std::string::npos ? listing.size() : next + 1;
  }
  return listing.substr(at, end - at);
}

// The code of `f` in `text` (lowered with everything) without its block
// header, once it checks, lowers and verifies with nothing to say.
inline std::string clean_body_of_f(const std::string& text, lowering options) {
  options.everything = true;
  lowered p(text, options);
  EXPECT_EQ(p.notes(), "") << text;
  EXPECT_EQ(p.problems(), "") << text;
  p.verify_all();
  std::string code = p.code("f");
  size_t at = code.find('\n');
  return at == std::string::npos ? code : code.substr(at + 1);
}

}  // namespace compiler::emitter_test
