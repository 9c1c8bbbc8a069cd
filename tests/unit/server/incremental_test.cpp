// The base process's program, kept up to date edit by edit, against a
// program made from scratch for the same workspace: after every edit of a
// recorded sequence the base's answer and what its checker holds of every
// node must be what a fresh check gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "server/answers.h"
#include "server/child.h"
#include "session.h"
// After the server's headers: a step of the checker has the name of a
// resolver's record.
#include "analyzer/checker/steps.h"

namespace {

using analyzer::u32;

// A workspace on disk with open documents, and the real `core`, as the
// server's state gives it to a child.
struct workspace {
  std::string root = servertest::temp_folder();
  std::string library = servertest::temp_folder();
  lsp::server s;

  workspace() {
    platform::write_file(library + "/extra.quorel", "module extra;\npub def twice(x: i32): i32 { return x * 2; }\n");
    s.core = QUOREL_SOURCE_DIR "/lib/core";
    s.libraries = {"extra=" + library};
    s.roots = {root};
  }
  lsp::gathering view() const { return lsp::gathering_of(s); }
  // A name within the workspace, or a whole path.
  std::string path(std::string_view name) const {
    return name.starts_with('/') ? std::string(name) : root + "/" + std::string(name);
  }
  void open(std::string_view name, std::string_view text) {
    platform::write_file(path(name), text);
    s.documents.push_back({"file://" + path(name), path(name), std::string(text)});
  }
  void edit(std::string_view name, std::string_view text) {
    for (lsp::document& d : s.documents)
      if (d.path == path(name)) d.text = std::string(text);
  }
};

// A program with its checker, as a child holds it.
struct held {
  lsp::program p;
  analyzer::checker c = analyzer::checker::new_(p.names, p.check_notes);

  // `kept`: the checker is kept checked from edit to edit, as the base
  // process keeps it.
  held(const workspace& w, const std::vector<lsp::gathered>& list, const lsp::job& j, bool kept = false) {
    p.parse(list, false, false, "linux", w.view());
    p.begin(c, p.choose(j.touched, j.entry));
    analyzer::check(c);
    p.kept = kept;
  }
};

// What a program's checker holds of the nodes of its own files, walked in
// tree order: each node's place, kind, type, converted type, the kind and
// name of what it refers to, and its flags.
std::string results(held& h, std::string_view root) {
  analyzer::checker& c = h.c;
  std::string out;
  for (u32 file = 0; file < h.p.given; ++file) {
    u32 unit = h.p.units[file];
    // `core` is checked the same way whatever the edit.
    if (unit == lsp::no_file || h.p.broken(file) || !h.p.paths[file].starts_with(root)) continue;
    c.use_table(c.units[unit].table);
    const analyzer::syntax& syn = h.p.syntaxes[file];
    out += h.p.paths[file] + '\n';
    analyzer::node_walk walk = analyzer::node_walk::new_(h.p.roots[file]);
    while (walk.more()) {
      u32 node = walk.next();
      walk.enter(syn, node);
      u32 type = c.type_at(node);
      u32 ref = c.ref_at(node);
      if (type == 0 && ref == 0 && c.flags_at(node) == 0) continue;
      out += std::to_string(syn.token_offsets[syn.node_tokens[node]]) + ' ';
      out += analyzer::nk::label(syn.node_kinds[node]);
      out += ' ';
      analyzer::describe_into(c, type, out, 0);
      if (u32 to = c.converted(node)) {
        out += " as ";
        analyzer::describe_into(c, to, out, 0);
      }
      if (ref != 0 && ref < c.decls.count()) {
        out += " -> ";
        out += analyzer::dk::label(c.decls.kinds[ref]);
        out += ' ';
        out += c.decl_text(ref);
      }
      out += " #" + std::to_string(c.flags_at(node)) + '\n';
    }
  }
  return out;
}

// The notes of a program's checker by place, so that one kept up to date,
// which makes them in another order, compares with a fresh one's.
std::string notes_of(const held& h) {
  std::vector<std::string> lines;
  for (const analyzer::note& n : h.p.check_notes) {
    std::string line = std::to_string(n.file) + ':' + std::to_string(n.offset) + '+' + std::to_string(n.length) + ' ';
    line += analyzer::ec::label(n.code);
    line += (n.warning ? " warning " : " ") + n.detail + " (" + n.instance + ") " + n.related + '@' +
            std::to_string(n.related_file) + ':' + std::to_string(n.related_offset);
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + '\n';
  return out;
}

// The declarations whose checks asked for an evaluation with no evaluator
// there to answer.
std::string unasked_of(held& h) {
  std::vector<std::string> lines;
  for (u32 origin : h.c.unasked) lines.push_back(origin == 0 ? std::string("-") : std::string(h.c.decl_text(analyzer::top_decl(h.c, origin))));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + '\n';
  return out;
}

std::string answer_of(held& h, const workspace& w, const lsp::job& j) {
  std::string text;
  lsp::answer(lsp::workplace{h.p, h.c, w.s.documents}, j, text);
  return text;
}

// One step of the recorded sequence: the file it writes (opened when new,
// saved to disk beside the documents when `on_disk`), its text, the job's
// touched file, and whether the base can take it in place.
struct step {
  const char* what;
  std::string file;
  std::string text;
  bool in_place;
  const char* touched = "main.quorel";
  bool on_disk = false;
  // A text the answer shows, so that the step is seen to check something.
  const char* shows = "";
  // Whether the checker takes the change in place (else the base checks
  // its program from scratch).
  bool checked_in_place = false;
  // A completion job right after the first "s." of the file, in place of a
  // check job.
  bool completes = false;
  // The answer needs an evaluating check, so it is not read from the kept
  // checker.
  bool evaluates = false;
};

const std::string shapes_v1 =
    "module shapes;\n"
    "pub struct square { var side: i32; }\n"
    "pub def side_of(s: square): i32 { return s.side; }\n"
    "pub const limit: u8 = 200;\n";

const std::string main_v1 =
    "import shapes;\n"
    "def helper(x: i32): i32 { return x + 1; }\n"
    "def main(): void {\n"
    "  var s: shapes::square;\n"
    "  val n := shapes::side_of(s);\n"
    "  val m := helper(n);\n"
    "}\n";

// Declarations enough that the entry file's store does not double over the
// sequence's edits, so that they stay in place.
std::string fillers() {
  std::string out;
  for (int i = 0; i < 40; ++i) out += "def filler" + std::to_string(i) + "(a: i32): i32 { return a * " + std::to_string(i) + "; }\n";
  return out;
}

TEST(Incremental, TheBaseAnswersAsAFreshCheckAfterEveryEdit) {
  workspace w;
  std::string main_text = main_v1 + fillers();
  std::string shapes = shapes_v1 + fillers();
  w.open("main.quorel", main_text);
  w.open("shapes.quorel", shapes);
  w.open("other.quorel", "def unused(): i32 { return 0; }\n");
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::vector<step> steps;
  auto add = [&](const char* what, const char* file, std::string& text, std::string next, bool in_place,
                 const char* shows = "") {
    text = std::move(next);
    steps.push_back({what, file, text, in_place, "main.quorel", false, shows});
    steps.back().checked_in_place = in_place;
  };
  add("a function inserted", "shapes.quorel", shapes,
      shapes + "pub def area(s: square): i32 { return s.side * s.side; }\n", true);
  add("a literal of the same length", "shapes.quorel", shapes, replace(shapes, "= 200", "= 300"), true,
      "overflow");
  add("a body edited", "main.quorel", main_text, replace(main_text, "x + 1", "x + 1 + shapes::area(s)"), true,
      "undefined");
  steps.back().checked_in_place = true;
  add("a body fixed", "main.quorel", main_text, replace(main_text, " + shapes::area(s)", ""), true);
  steps.back().checked_in_place = true;
  add("a body given a wrong call", "main.quorel", main_text, replace(main_text, "helper(n)", "helper(true)"), true,
      "mismatch");
  steps.back().checked_in_place = true;
  // The note of the call stays and moves with the text.
  add("a body before the note grows", "main.quorel", main_text, replace(main_text, "x + 1", "x + 1 + 100"), true,
      "mismatch");
  steps.back().checked_in_place = true;
  add("and shrinks", "main.quorel", main_text, replace(main_text, "x + 1 + 100", "x + 1"), true, "mismatch");
  steps.back().checked_in_place = true;
  add("the call mended", "main.quorel", main_text, replace(main_text, "helper(true)", "helper(n)"), true);
  steps.back().checked_in_place = true;
  add("a used function deleted", "shapes.quorel", shapes,
      replace(shapes, "pub def side_of(s: square): i32 { return s.side; }\n", ""), true, "undefined");
  add("it comes back renamed", "shapes.quorel", shapes,
      replace(shapes, "pub const", "pub def length_of(s: square): i32 { return s.side; }\npub const"), true);
  add("the caller renamed", "main.quorel", main_text, replace(main_text, "side_of", "length_of"), true);
  steps.back().checked_in_place = true;
  add("a field's type changed", "shapes.quorel", shapes, replace(shapes, "var side: i32", "var side: bool"), true,
      "mismatch");
  add("the field's type back", "shapes.quorel", shapes, replace(shapes, "var side: bool", "var side: i32"), true);
  add("a method used before it is declared", "main.quorel", main_text,
      replace(main_text, "helper(n);", "helper(n) + s.doubled();"), true);
  add("the method declared through its type", "shapes.quorel", shapes,
      shapes + "pub def square::doubled(&this): i32 { return this.side * 2; }\n", true);
  add("a generic function added and used", "shapes.quorel", shapes,
      shapes + "pub def first_of<T>(x: T): T { return x; }\n", true);
  add("its user", "main.quorel", main_text, replace(main_text, "val m := ", "val g := shapes::first_of(n);\n  val m := "),
      true);
  add("the generic body changed", "shapes.quorel", shapes, replace(shapes, "T { return x; }", "T { val y := x; return y; }"),
      true);
  add("a declaration moved into a branch that does not hold", "shapes.quorel", shapes,
      replace(shapes, "pub const limit: u8 = 300;", "when os == windows { pub const limit: u8 = 300; }"), true);
  add("and back out", "shapes.quorel", shapes,
      replace(shapes, "when os == windows { pub const limit: u8 = 300; }", "pub const limit: u8 = 300;"), true,
      "overflow");
  add("a syntax error", "shapes.quorel", shapes, replace(shapes, "return s.side * s.side;", "return s.side *;"), true,
      "expr");
  steps.back().checked_in_place = true;
  add("the syntax error mended", "shapes.quorel", shapes, replace(shapes, "return s.side *;", "return s.side * s.side;"),
      true);
  steps.back().checked_in_place = true;
  add("a closing brace deleted", "shapes.quorel", shapes, replace(shapes, "s.side * s.side; }", "s.side * s.side;"),
      true, "Expected");
  steps.back().checked_in_place = true;
  add("the brace back", "shapes.quorel", shapes, replace(shapes, "s.side * s.side;\n", "s.side * s.side; }\n"), true);
  steps.back().checked_in_place = true;
  // A local constant that a call gives is run by an evaluating check; once
  // it is gone the kept checker answers again.
  add("a constant read", "main.quorel", main_text, replace(main_text, "val m := ", "val q := shapes::limit;\n  val m := "),
      true);
  steps.back().checked_in_place = true;
  add("a local constant computed", "main.quorel", main_text,
      replace(main_text, "val q := shapes::limit;", "const q: i32 = helper(1);"), true);
  steps.back().checked_in_place = true;
  steps.back().evaluates = true;
  add("the constant gone", "main.quorel", main_text, replace(main_text, "const q: i32 = helper(1);\n  ", ""), true);
  steps.back().checked_in_place = true;
  add("a message computed while compiling", "main.quorel", main_text,
      main_text + "def message(): string { return \"the message is computed\"; }\n"
                  "def warns(): void { compile_error(message()); }\n",
      true, "the message is computed");
  steps.back().checked_in_place = true;
  steps.back().evaluates = true;
  add("a syntax error elsewhere stops evaluating", "shapes.quorel", shapes, replace(shapes, "return s.side;", "return s.side"),
      true, "Expected");
  steps.back().checked_in_place = true;
  add("mended", "shapes.quorel", shapes, replace(shapes, "return s.side", "return s.side;"), true,
      "the message is computed");
  steps.back().checked_in_place = true;
  steps.back().evaluates = true;
  add("the computed message gone", "main.quorel", main_text, replace(main_text, "def warns(): void { compile_error(message()); }\n", ""),
      true);
  steps.back().checked_in_place = true;
  add("a comment and blank lines", "main.quorel", main_text, "# the program\n\n" + main_text, true);
  add("an import of a module read already", "main.quorel", main_text, replace(main_text, "import shapes;", "import shapes;\nimport core;"),
      true);
  add("a module nobody declares", "main.quorel", main_text, replace(main_text, "import core;", "import nowhere;"), true,
      "No file declares this module.");
  add("an import of an unread module", "main.quorel", main_text, replace(main_text, "import nowhere;", "import extra;"),
      false);
  add("a member being written", "main.quorel", main_text, replace(main_text, "val m := ", "val k := s.;\n  val m := "),
      true, "Expected a member name");
  steps.back().checked_in_place = true;
  // The placeholder makes the place a member access: a note of the checker,
  // no longer of the parser.
  steps.push_back({"a completion after the dot", "main.quorel", main_text, true});
  steps.back().completes = true;
  steps.back().checked_in_place = true;
  add("the check after it, without the placeholder", "main.quorel", main_text, main_text, true,
      "Expected a member name");
  steps.back().checked_in_place = true;
  add("the member written", "main.quorel", main_text, replace(main_text, "val k := s.;\n  ", ""), true);
  steps.back().checked_in_place = true;
  add("the unread module used", "main.quorel", main_text, replace(main_text, "helper(n)", "extra::twice(n)"), true);
  steps.back().checked_in_place = true;
  // A library file changed on disk, no document open, is read again.
  steps.push_back({"a library file changed on disk", w.library + "/extra.quorel",
                   "module extra;\npub def twice(x: i32): i32 { return x * false; }\n", true});
  steps.back().on_disk = true;
  steps.back().shows = "operands";
  steps.back().checked_in_place = true;
  add("main removed", "main.quorel", main_text, replace(main_text, "def main()", "def start()"), false);
  add("main added back", "main.quorel", main_text, replace(main_text, "def start()", "def main()"), false);
  steps.push_back({"a second main, the entry unchanged", "other.quorel", "def main(): void {}\n", false});
  steps.push_back({"the entry changed by touching the other main", "other.quorel", "def main(): void {}\n", false,
                   "other.quorel"});
  steps.push_back({"a new file saved", "new.quorel", "def fresh(): i32 { return 1; }\n", false, "other.quorel", true});

  lsp::job j;
  j.touched = w.path("main.quorel");
  std::unique_ptr<held> base = std::make_unique<held>(w, lsp::gather_for(w.s, j), j, true);
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.on_disk) {
      platform::write_file(w.path(s.file), s.text);
    } else {
      w.edit(s.file, s.text);
    }
    j.touched = w.path(s.touched);
    j.task = lsp::task::check;
    if (s.completes) {
      j.task = lsp::task::complete;
      j.path = w.path(s.file);
      size_t dot = s.text.find("s.;") + 2;
      j.line = static_cast<uint32_t>(std::count(s.text.begin(), s.text.begin() + dot, '\n'));
      j.character = static_cast<uint32_t>(dot - (s.text.rfind('\n', dot) + 1));
    }
    j.entry = base->p.entry == lsp::no_file ? std::string() : base->p.paths[base->p.entry];
    const uint32_t whole_checks = base->p.whole_checks;
    bool synced = lsp::sync(base->p, base->c, lsp::gather_for(w.s, j), j, w.view());
    EXPECT_EQ(synced, s.in_place);
    if (synced) {
      EXPECT_EQ(base->p.whole_checks == whole_checks, s.checked_in_place);
    }
    // A base that cannot take the edit is replaced by a new one.
    if (!synced) base = std::make_unique<held>(w, lsp::gather_for(w.s, j), j, true);
    held fresh(w, lsp::gather_for(w.s, j), j);
    if (s.completes) {
      bool placed = false;
      for (const std::string& text : base->p.texts) placed |= text.find("s.quorel__completion;") != std::string::npos;
      EXPECT_TRUE(placed);
      // The answers of a completion job compare as the check's do.
      j.task = lsp::task::check;
    }
    const uint32_t kept_answers = base->p.kept_answers;
    std::string answer = answer_of(*base, w, j);
    EXPECT_EQ(base->p.kept_answers - kept_answers, s.evaluates ? 0u : 1u);
    EXPECT_EQ(fresh.p.kept_answers, 0u);
    EXPECT_EQ(answer, answer_of(fresh, w, j));
    EXPECT_EQ(unasked_of(*base), unasked_of(fresh));
    EXPECT_NE(answer.find(s.shows), std::string::npos) << answer;
    EXPECT_EQ(results(*base, w.root), results(fresh, w.root));
    EXPECT_EQ(notes_of(*base), notes_of(fresh));
  }
}

// Runs of whole-text edits of one file: after each, the kept program says
// what a program made from scratch says, or the base gives the job up.
TEST(Incremental, EditRunsAnswerAsAFreshCheck) {
  struct row {
    const char* what;
    std::vector<std::string> texts;
    // For each edit, whether the checker takes it in place ("1") or the
    // base checks its program from scratch ("0"), as it does where a note
    // of declaring or joining comes up.
    const char* in_place;
    // A second file, which the edits leave as it is.
    std::string other = "";
  } rows[] = {
      {"a line end after a lone `pub` taken away", {"pub\n", "pub"}, "1"},
      {"a struct renamed while a method still names it",
       {"struct s { var a: i32; }\ndef s::get(&this): i32 { return this.a; }\n",
        "struct A { var a: i32; }\ndef s::get(&this): i32 { return this.a; }\n"},
       "0"},
      {"a stray `<` before a word made a brace", {"<val", "{val"}, "1"},
      {"a method of a type declared after a colon", {";;}", "struct s", ":n\ndef s:n"}, "11"},
      {"a struct renamed and back while another file's method names it",
       {"struct s { var a: i32; }\n", "struct A { var a: i32; }\n", "struct s { var a: i32; }\n",
        "struct s { var a: bool; }\n"},
       "011", "def s::get(&this): i32 { return this.a; }\n"},
      {"an overload declared before one that stays",
       {"p\ndef uses(): i32 { return 1; }\n", "def uses(): r;\ndef uses(): i32 { return 1; }\n"}, "1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    workspace w;
    w.open("a.quorel", r.texts[0]);
    if (!r.other.empty()) w.open("b.quorel", r.other);
    lsp::job j;
    j.touched = w.path("a.quorel");
    auto base = std::make_unique<held>(w, lsp::gather_for(w.s, j), j, true);
    for (size_t k = 1; k < r.texts.size(); ++k) {
      SCOPED_TRACE(k);
      w.edit("a.quorel", r.texts[k]);
      j.entry = base->p.entry == lsp::no_file ? std::string() : base->p.paths[base->p.entry];
      const uint32_t whole_checks = base->p.whole_checks;
      if (!lsp::sync(base->p, base->c, lsp::gather_for(w.s, j), j, w.view()))
        base = std::make_unique<held>(w, lsp::gather_for(w.s, j), j, true);
      EXPECT_EQ(base->p.whole_checks == whole_checks, r.in_place[k - 1] == '1');
      held fresh(w, lsp::gather_for(w.s, j), j);
      EXPECT_EQ(answer_of(*base, w, j), answer_of(fresh, w, j));
      EXPECT_EQ(results(*base, w.root), results(fresh, w.root));
      EXPECT_EQ(notes_of(*base), notes_of(fresh));
    }
  }
}

// The check answer's own checker evaluates what must be known while
// compiling, unless a checked file has parse notes; the program's checker
// does not evaluate.
TEST(Incremental, TheCheckAnswerEvaluatesInAFreshChecker) {
  const std::string main_text =
      "def message(): string { return \"the message is computed\"; }\n"
      "def main(): i32 { compile_error(message()); return 0; }\n";
  workspace w;
  w.open("main.quorel", main_text);
  w.open("other.quorel", "def other(): i32 { return 1; }\n");
  lsp::job j;
  j.touched = w.path("main.quorel");
  // Kept or not, the checker's own check asked for what it could not have.
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    held h(w, lsp::gather_for(w.s, j), j, kept);
    const std::string answer = answer_of(h, w, j);
    EXPECT_NE(answer.find("the message is computed"), std::string::npos) << answer;
    EXPECT_EQ(notes_of(h).find("the message is computed"), std::string::npos) << notes_of(h);
    EXPECT_EQ(h.p.kept_answers, 0u);
  }
  w.edit("other.quorel", "def other(): i32 { return 1 }\n");
  // With parse notes nothing evaluates: the kept checker answers alike.
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    held broken(w, lsp::gather_for(w.s, j), j, kept);
    const std::string without = answer_of(broken, w, j);
    EXPECT_EQ(without.find("the message is computed"), std::string::npos) << without;
    EXPECT_NE(without.find("other.quorel"), std::string::npos) << without;
    EXPECT_EQ(broken.p.kept_answers, kept ? 1u : 0u);
  }
}

// A constant that must be run after a check without errors makes the kept
// checker's notes differ from an evaluating check's.
TEST(Incremental, ConstantsRunAfterTheCheckAreAnsweredByAnEvaluatingCheck) {
  workspace w;
  w.open("main.quorel",
         "def local(): *i32 { var x: i32 = 4; return &x as *i32; }\n"
         "const dangling: *i32 = local();\n"
         "def main(): void {}\n");
  lsp::job j;
  j.touched = w.path("main.quorel");
  held kept(w, lsp::gather_for(w.s, j), j, true);
  held fresh(w, lsp::gather_for(w.s, j), j);
  const std::string answer = answer_of(kept, w, j);
  EXPECT_NE(answer.find("`dangling` holds the address"), std::string::npos) << answer;
  EXPECT_EQ(answer, answer_of(fresh, w, j));
  EXPECT_EQ(kept.p.kept_answers, 0u);
}

}  // namespace
