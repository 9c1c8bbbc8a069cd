#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/lexer.h"
#include "analyzer/parser/parser.h"

using namespace analyzer;

namespace {

// Files parsed with one interner and checked as one program.
struct program {
  names n = names::new_();
  std::deque<source> sources;
  std::deque<syntax> trees;
  std::vector<u32> roots;
  std::vector<note> parse_notes;
  std::vector<note> notes;
  std::vector<std::string> paths;

  void file(std::string path, std::string_view text) {
    paths.push_back(std::move(path));
    u32 f = static_cast<u32>(sources.size());
    sources.push_back(source::from(paths.back(), text));
    trees.push_back(syntax::new_());
    lexer l = lexer::new_(sources.back(), n, f, parse_notes);
    l.tokenize_all(trees.back());
    parser p = parser::new_(trees.back(), n, f, parse_notes);
    roots.push_back(p.parse());
  }

  checker make(std::string_view os = "linux") {
    checker c = checker::new_(n, notes);
    c.target.os = n.intern(os);
    for (size_t f = 0; f < sources.size(); ++f) c.add(sources[f], trees[f], roots[f], true);
    return c;
  }

  std::string where(u32 file, u32 offset) const {
    place p = sources[file].place_of(offset);
    return std::to_string(file) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
  }

  // Every note as "file:line:column [warning ]code: message", with the related
  // place and its text after " | " when the note has one.
  std::string messages() const {
    std::string out;
    for (const note& x : notes) {
      if (!out.empty()) out += '\n';
      out += where(x.file, x.offset) + ' ' + (x.warning ? "warning " : "") + std::string(ec::label(x.code)) +
             ": " + x.detail;
      if (!x.related.empty()) out += " | " + where(x.related_file, x.related_offset) + ' ' + x.related;
    }
    return out;
  }
  std::string parse_messages() const {
    std::string out;
    for (const note& x : parse_notes) out += where(x.file, x.offset) + ' ' + x.detail + '\n';
    return out;
  }
};

// The declarations of a name, in id order.
std::vector<u32> named(const checker& c, std::string_view name) {
  std::vector<u32> out;
  for (u32 d = 1; d < c.decls.count(); ++d)
    if (c.decls.kinds[d] != dk::builtin && c.nms->text(c.decls.names[d]) == name) out.push_back(d);
  return out;
}

}  // namespace

TEST(Checker, ConstructionCounts) {
  program p;
  checker c = p.make();
  // Declaration 0 and twelve builtin declarations: `int`, `uint` and `float`
  // share those of `i64`, `u64` and `f64`.
  EXPECT_EQ(c.decls.count(), 13u);
  EXPECT_EQ(c.types.count(), 22u);
  EXPECT_EQ(c.builtins.get_or(fixed::int_, 0), c.builtins.get_or(fixed::i64, 0));
  u32 i64 = c.builtin_of[bt::int64];
  EXPECT_EQ(c.decls.types[i64], u32(bt::int64));
  EXPECT_TRUE(c.decls.has(i64, df::exported));
  EXPECT_EQ(c.nms->text(c.target.os), "linux");
  EXPECT_EQ(c.nms->text(c.target.backend), "vm");
  EXPECT_TRUE(check(c));
  EXPECT_EQ(c.outcome.skipped, 0u);
}

TEST(Checker, ImportsAndModules) {
  program p;
  p.file("a.quorel",
         "module app;\n"
         "def f(): void {}\n"
         "import lib;\n"
         "import nowhere;\n");
  p.file("b.quorel", "module lib;\ndef g(): void {}\n");
  ASSERT_EQ(p.parse_messages(), "");
  checker c = p.make();
  EXPECT_FALSE(check(c));
  EXPECT_EQ(p.messages(),
            "0:3:1 invalid: Imports come before every other declaration.\n"
            "0:4:1 invalid: Imports come before every other declaration.\n"
            "0:4:1 undefined: No file declares this module.");
  // The late import is still linked.
  ASSERT_EQ(c.decls.list_length(c.units[0].imports), 1u);
  EXPECT_EQ(c.nms->text(c.modules.names[c.decls.list_at(c.units[0].imports, 0)]), "lib");
  EXPECT_EQ(c.decls.list_length(c.units[1].imports), 0u);
  EXPECT_EQ(c.outcome.errors, 3u);
  // Each body of an own file counts as unchecked the lifetimes of its
  // references; its statements are checked.
  EXPECT_EQ(c.outcome.skipped, 2u);
}

TEST(Checker, ExternModulesAndLibraries) {
  program p;
  p.file("a.quorel", "extern module c;\nstruct s {}\ndef f(): void;\ndef g(): void {}\n");
  p.file("b.quorel", "extern import \"m\" when os == linux;\ndef h(): void {}\n");
  p.file("c.quorel",
         "extern import \"one\";\nextern import \"two\";\nextern module c2 when os == windows;\ndef k(): void;\n");
  ASSERT_EQ(p.parse_messages(), "");
  {
    checker c = p.make();
    EXPECT_FALSE(check(c));
    EXPECT_EQ(p.messages(),
              "0:1:1 invalid: An `extern module` says which systems it's for: `when os == ...`, `arch == ...`, or both.\n"
              "1:1:1 warning invalid: Nothing in this file is C's, so nothing uses the libraries it imports: C's "
              "functions are declared in an `extern module`.");
    EXPECT_TRUE(c.decls.has(named(c, "s")[0], df::foreign));
    EXPECT_TRUE(c.decls.has(named(c, "f")[0], df::foreign));
    EXPECT_FALSE(c.decls.has(named(c, "g")[0], df::foreign));
    EXPECT_FALSE(c.decls.has(named(c, "h")[0], df::foreign));
    EXPECT_TRUE(named(c, "k").empty());
    EXPECT_EQ(c.libraries.size(), 3u);
  }
  p.notes.clear();
  {
    checker c = p.make("windows");
    check(c);
    EXPECT_NE(p.messages().find("2:2:1 invalid: A file names one library on Windows"), std::string::npos);
    EXPECT_EQ(c.libraries.size(), 1u);
    EXPECT_EQ(named(c, "k").size(), 1u);
  }
}

TEST(Checker, WarningsAloneDoNotFail) {
  program p;
  p.file("a.quorel", "extern import \"m\";\nextern import \"n\" when os == windows;\ndef h(): void {}\n");
  checker c = p.make();
  EXPECT_TRUE(check(c));
  EXPECT_EQ(p.messages(),
            "0:1:1 warning invalid: Nothing in this file is C's, so nothing uses the libraries it imports: C's "
            "functions are declared in an `extern module`.");
  // The import whose condition does not hold names no library.
  EXPECT_EQ(c.libraries.size(), 1u);
  EXPECT_EQ(c.outcome.errors, 0u);
}

TEST(Checker, WhenChains) {
  program p;
  p.file("a.quorel",
         "when os == windows { def f(): void {} } else when os == linux { def g(): void {} } else { def h(): void {} }\n"
         "when os == linx { def bad(): void {} }\n"
         "when system != linux { def other(): void {} }\n"
         "when os == windows && arch == arm { def both(): void {} }\n"
         "when os == linux || backend == jit { def either(): void {} }\n");
  ASSERT_EQ(p.parse_messages(), "");
  struct row {
    const char* os;
    const char* declared;
  } rows[] = {{"linux", "g"}, {"macos", "h"}, {"windows", "f"}};
  for (const row& r : rows) {
    p.notes.clear();
    checker c = p.make(r.os);
    EXPECT_FALSE(check(c));
    std::string seen;
    for (const char* name : {"f", "g", "h"})
      if (!named(c, name).empty()) seen += name;
    EXPECT_EQ(seen, r.declared) << r.os;
    EXPECT_TRUE(named(c, "bad").empty());
    EXPECT_EQ(named(c, "other").size(), 1u);
    EXPECT_TRUE(named(c, "both").empty());
    EXPECT_EQ(named(c, "either").size(), std::string_view(r.os) == "linux" ? 1u : 0u);
  }
  // With `windows` the second condition of the chain is never evaluated, and
  // both operands of `&&` and `||` are examined whatever the first gives.
  EXPECT_EQ(p.messages(),
            "0:2:12 invalid: `os` is `linux`, `macos`, `windows`, or `freebsd`.\n"
            "0:3:6 invalid: The target keys are `os`, `arch`, and `backend`.\n"
            "0:4:31 invalid: `arch` is `x86_64` or `aarch64`.\n"
            "0:5:32 invalid: `backend` is `vm` or `native`.");
}

TEST(Checker, LongWhenConditions) {
  // A chain of `&&` or `||` is as deep as it is long. It is read whole, each
  // operand once and left to right, among declarations and statements alike.
  std::string all = "os == linux", none = "os == windows";
  for (int i = 0; i < 200000; ++i) all += " && os == linux", none += " || os == windows";
  const std::string declared = "when " + all + " { def f(): void {} }\n";
  const std::string skipped = "when " + none + " || os == linx { def g(): void {} }\n";
  const std::string stated = "def h(): void { when " + all + " { val x: u8 = 300; } when " + none + " { val y: u8 = 300; } }\n";
  program p;
  p.file("a.quorel", declared + skipped + stated);
  ASSERT_EQ(p.parse_messages(), "");
  checker c = p.make("linux");
  EXPECT_FALSE(check(c));
  EXPECT_EQ(named(c, "f").size(), 1u);
  EXPECT_TRUE(named(c, "g").empty());
  EXPECT_EQ(p.messages(), "0:2:" + std::to_string(skipped.find("linx") + 1) +
                              " invalid: `os` is `linux`, `macos`, `windows`, or `freebsd`.\n"
                              "0:3:" + std::to_string(stated.find("300") + 1) +
                              " overflow: The constant is outside the range of `u8`.");
}

TEST(Checker, InactiveModuleSections) {
  program p;
  p.file("a.quorel", "module m when os == windows;\ndef f(): void {}\nmodule n;\ndef g(): void {}\n");
  checker c = p.make();
  EXPECT_TRUE(check(c));
  EXPECT_TRUE(named(c, "f").empty());
  ASSERT_EQ(named(c, "g").size(), 1u);
  EXPECT_EQ(c.nms->text(c.modules.names[c.decls.modules[named(c, "g")[0]]]), "n");
}

TEST(Checker, DuplicatesAndOverloads) {
  program p;
  p.file("a.quorel",
         "def f(): void {}\n"
         "def f(x: i32): void {}\n"
         "val f: i32 = 1;\n"
         "struct s { var n: i32; }\n"
         "struct s::n {}\n"
         "struct s::t {}\n"
         "def s::t(&this): void {}\n");
  ASSERT_EQ(p.parse_messages(), "");
  checker c = p.make();
  EXPECT_FALSE(check(c));
  EXPECT_EQ(p.messages(),
            "0:3:5 duplicate: The name is already declared here. | 0:1:5 First declared here.\n"
            "0:7:8 duplicate: The name is already declared here. | 0:6:11 First declared here.");
  std::vector<u32> f = named(c, "f");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(c.decls.overloads[f[0]], f[1]);
  EXPECT_TRUE(c.decls.has(f[2], df::failed));
  u32 s = named(c, "s")[0];
  std::vector<u32> n = named(c, "n");
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(c.decls.member_in(s, c.decls.names[n[0]], false), n[0]);
  EXPECT_EQ(c.decls.member_in(s, c.decls.names[n[0]], true), n[1]);
  EXPECT_EQ(c.decls.list_length(c.decls.children[s]), 1u);
  EXPECT_TRUE(c.decls.has(named(c, "t")[1], df::failed));
}

TEST(Checker, CoreMembersTakeTheSlot) {
  program p;
  p.file("a.quorel", "module app;\ndef core::box::size(&this, n: i32): i32 { return n; }\n");
  p.file("b.quorel", "module core;\nstruct box {}\ndef box::size(&this): i32 { return 0; }\n");
  ASSERT_EQ(p.parse_messages(), "");
  checker c = p.make();
  EXPECT_TRUE(check(c)) << p.messages();
  std::vector<u32> size = named(c, "size");
  ASSERT_EQ(size.size(), 2u);
  u32 box = named(c, "box")[0];
  u32 name = c.decls.names[size[0]];
  EXPECT_EQ(c.decls.member(box, name), size[1]);
  EXPECT_EQ(c.decls.added_member(box, name), size[0]);
  EXPECT_EQ(c.decls.owners[size[0]], box);
}

TEST(Checker, CoreMemberDeclaredAfterOutsideOne) {
  // A core file read after the program's: the core member still takes the slot.
  program p;
  p.file("b.quorel", "module core;\nstruct box {}\ndef box::size(this): i32 { return 0; }\n");
  p.file("a.quorel", "module app;\ndef core::box::size(&this, n: i32): i32 { return n; }\n");
  checker c = p.make();
  EXPECT_TRUE(check(c)) << p.messages();
  std::vector<u32> size = named(c, "size");
  u32 box = named(c, "box")[0];
  EXPECT_EQ(c.decls.member(box, c.decls.names[size[0]]), size[0]);
  EXPECT_EQ(c.decls.added_member(box, c.decls.names[size[0]]), size[1]);
}

TEST(Checker, FlagsParamsAndAccessors) {
  program p;
  p.file("a.quorel",
         "pub def f<T>(a: T, b: i32...): void {}\n"
         "def g<def(Ts...): R, L[N]>(): void {}\n"
         "struct q<def(Ts...): R, L[N]> {}\n"
         "type a<T...> = i32;\n"
         "struct s<T> {}\n"
         "var s<T>::x: i32 { get; set; }\n"
         "def s<T>::m(&mut this): void {}\n"
         "@inline def k(@optional x: i32): void {}\n"
         "enum e: u8 { @nodiscard A, B = 2 }\n");
  ASSERT_EQ(p.parse_messages(), "");
  checker c = p.make();
  EXPECT_FALSE(check(c));
  EXPECT_EQ(p.messages(),
            "0:2:7 generic: Only a struct, union, or trait takes a pattern parameter, as `def(Ts...): R` or `L[N]`.\n"
            "0:2:22 generic: Only a struct, union, or trait takes a pattern parameter, as `def(Ts...): R` or `L[N]`.\n"
            "0:4:8 generic: Only a function, struct, union, or trait takes a pack.\n"
            // Checking the declarations: accessors outside a trait have bodies, and
            // attributes name the structs of `core`, which this program lacks.
            "0:6:20 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a "
            "function with no body is C's only in an `extern module`.\n"
            "0:6:25 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a "
            "function with no body is C's only in an `extern module`.\n"
            "0:8:2 undefined: No type `inline` is declared where it is written.\n"
            "0:8:16 undefined: No type `optional` is declared where it is written.\n"
            "0:9:15 undefined: No type `nodiscard` is declared where it is written.");
  u32 f = named(c, "f")[0];
  EXPECT_TRUE(c.decls.has(f, df::generic | df::exported));
  EXPECT_TRUE(c.decls.has(f, df::variadic));
  EXPECT_FALSE(c.decls.has(f, df::method));
  EXPECT_TRUE(c.generic_names[c.decls.names[f]]);
  u32 q = named(c, "q")[0];
  std::string params;
  for (u32 d : c.decls.list_view(c.decls.params[q]))
    params += std::string(c.decl_text(d)) + (c.decls.has(d, df::valued) ? "!" : "") + " ";
  EXPECT_EQ(params, "Ts R L N! ");
  EXPECT_NE(c.generics.shapes.get_or(q, 0), 0u);
  u32 x = named(c, "x")[0];
  ASSERT_EQ(c.decls.list_length(c.decls.children[x]), 2u);
  u32 get = c.decls.list_at(c.decls.children[x], 0), set = c.decls.list_at(c.decls.children[x], 1);
  EXPECT_EQ(c.decls.kinds[get], dk::function);
  EXPECT_TRUE(c.decls.has(get, df::accessor | df::method));
  EXPECT_FALSE(c.decls.has(get, df::setter));
  EXPECT_TRUE(c.decls.has(set, df::setter));
  EXPECT_TRUE(c.decls.has(set, df::mut_this));
  // Accessors take the type parameters that their property takes from its
  // receiver.
  EXPECT_TRUE(c.decls.has(get, df::generic));
  EXPECT_EQ(c.decls.params[get], c.decls.params[x]);
  u32 m = named(c, "m")[0];
  EXPECT_TRUE(c.decls.has(m, df::method) && c.decls.has(m, df::mut_this));
  u32 k = named(c, "k")[0];
  EXPECT_TRUE(c.decls.has(k, df::inline_));
  EXPECT_NE(attributes_at(c, k, 1), 0u);
  EXPECT_EQ(attributes_at(c, k, 2), 0u);
  u32 a = named(c, "A")[0];
  EXPECT_TRUE(c.decls.has(a, df::nodiscard));
  EXPECT_NE(attributes_at(c, a, 0), 0u);
}

TEST(Checker, Linking) {
  program p;
  p.file("a.quorel",
         "def outer::inner::get(&this): i32 { return 0; }\n"
         "def nothing::here(): void {}\n"
         "def box<T>::get(&this, t: T): T { return t; }\n"
         "def tr::m(&this): void {}\n"
         "def tr::make(): void {}\n"
         "def tr::ask(): void {}\n"
         "val pair<A, B>::zero: i32 = 0;\n"
         "def pair<A, B>::first(&this, a: A): A { return a; }\n");
  p.file("b.quorel",
         "struct outer {}\n"
         "struct outer::inner {}\n"
         "struct box<K, V> {}\n"
         "trait tr { def ask(): void; }\n"
         "struct pair<X, Y> {}\n");
  ASSERT_EQ(p.parse_messages(), "");
  checker c = p.make();
  EXPECT_FALSE(check(c));
  EXPECT_EQ(p.messages(),
            "0:3:5 generic: `box` takes 2 type parameters, which a declaration through it names, as `box<T>::get`.\n"
            "0:4:5 invalid: A trait has no methods, associated variables, or nested types declared outside it. What "
            "it asks for is declared within it, and outside it only functions of its own, which take no `this`, as "
            "`def real::parse<T>(text: strview)`.\n"
            "0:6:9 duplicate: The trait already asks for a member of this name.\n"
            "0:7:5 invalid: A generic type has no variables of its own, since each instance would need its own; "
            "declare it through an alias of one instance, as `val vec3f::zero`.\n"
            "0:2:5 not_type: A declaration is made through a type, and this names none.");
  u32 inner = named(c, "inner")[0];
  std::vector<u32> get = named(c, "get");
  EXPECT_EQ(c.decls.owners[get[0]], inner);
  EXPECT_TRUE(c.decls.has(named(c, "here")[0], df::failed));
  EXPECT_EQ(c.decls.owners[named(c, "make")[0]], named(c, "tr")[0]);
  u32 zero = named(c, "zero")[0];
  EXPECT_TRUE(c.decls.has(zero, df::failed));
  EXPECT_EQ(c.decls.owners[zero], named(c, "pair")[0]);
  u32 first = named(c, "first")[0];
  EXPECT_TRUE(c.decls.has(first, df::generic));
  ASSERT_EQ(c.decls.list_length(c.decls.params[first]), 2u);
  EXPECT_EQ(c.generics.mirrors[c.decls.list_at(c.decls.params[first], 1)], named(c, "Y")[0]);
}

TEST(Checker, ResultTables) {
  program p;
  p.file("a.quorel", "def f(a: i32, b: i32): i32 { return a + b; }\n");
  checker c = p.make();
  c.use_table(c.units[0].table);
  u32 nodes = p.trees[0].node_count();
  ASSERT_GT(nodes, 6u);
  c.set_type(3, bt::int32);
  c.set_flag(3, rf::place | rf::writable);
  c.clear_flag(3, rf::place);
  EXPECT_EQ(c.type_at(3), u32(bt::int32));
  EXPECT_EQ(c.flags_at(3), rf::writable);
  // A conversion of 0 removes an earlier one.
  c.set_convert(3, bt::int64);
  EXPECT_EQ(c.converted(3), u32(bt::int64));
  c.set_convert(3, 0);
  EXPECT_EQ(c.converted(3), u32(bt::int32));
  // Values: equal constants share one known; a row without `known` reads zero.
  c.set_value(4, constant{42, false, false});
  EXPECT_TRUE(c.is_known(4));
  EXPECT_EQ(c.value_at(4).word, 42u);
  EXPECT_EQ(c.value_known(constant{42, false, false}), c.value_known(constant{42, false, false}));
  EXPECT_NE(c.value_known(constant{42, true, false}), c.value_known(constant{42, false, false}));
  c.results.r_flags[c.slot(4)] = 0;
  EXPECT_EQ(c.value_at(4).word, 0u);

  // A child table holds its own nodes and finds its parent's through the chain.
  c.set_type(5, bt::int16);
  u32 child = c.add_child_table(2, 2);
  c.use_table(child);
  c.set_type(2, bt::boolean);
  EXPECT_EQ(c.holding(2), child);
  EXPECT_EQ(c.holding(5), c.units[0].table);
  EXPECT_EQ(c.type_at(5), u32(bt::int16));
  EXPECT_EQ(c.type_at(3), 0u);
  c.use_table(c.units[0].table);
  EXPECT_NE(c.type_at(2), u32(bt::boolean));

  // Inside an instance's table, nodes outside it have no row: reads give 0,
  // writes are dropped and conversions go to the keyed map.
  c.generics.instances.push_back(instance{});
  u32 inst = c.add_table(0, 1, 2, 1);
  c.use_table(inst);
  EXPECT_EQ(c.holding(5), checker::none_table);
  c.set_type(5, bt::int8);
  EXPECT_EQ(c.type_at(5), 0u);
  c.set_convert(5, bt::uint8);
  EXPECT_EQ(c.converted(5), u32(bt::uint8));
  EXPECT_EQ(c.results.converts.get_or(table_node{inst, 5}, 0), u32(bt::uint8));
  c.set_value(5, constant{7, false, false});
  EXPECT_EQ(c.value_at(5).word, 7u);

  // A chain of parents is followed for at most 32 tables.
  c.use_table(c.units[0].table);
  u32 far = c.add_child_table(nodes - 1, 1);
  u32 start = far;
  for (int i = 0; i < 32; ++i) {
    c.use_table(far);
    far = c.add_child_table(0, 0);
  }
  c.use_table(far);
  EXPECT_EQ(c.holding(nodes - 1), start);
  far = c.add_child_table(0, 0);
  c.use_table(far);
  EXPECT_EQ(c.holding(nodes - 1), c.units[0].table);
}

TEST(Checker, NodeHelpers) {
  program p;
  p.file("a.quorel", "var s::x: i32 { get; set; }\nstruct s {}\ndef a::b::c(): void {}\n");
  checker c = p.make();
  check(c);
  c.use_table(c.units[0].table);
  u32 x = named(c, "x")[0];
  u32 set = c.decls.list_at(c.decls.children[x], 1);
  u32 params = c.left_of(c.decls.nodes[set]);
  ASSERT_EQ(c.run_length(params), 2u);
  EXPECT_EQ(c.param_name(c.run_at(params, 0)), u32(fixed::this_));
  EXPECT_EQ(c.param_name(c.run_at(params, 1)), u32(fixed::value));
  u32 fn = c.decls.nodes[named(c, "c")[0]];
  u32 path = receiver_of(c, fn);
  EXPECT_EQ(c.segment_count(path), 2u);
  EXPECT_EQ(c.nms->text(c.segment_name(path, 1)), "b");
  std::string text;
  c.written_text(path, text);
  EXPECT_EQ(text, "a::b");
  text.clear();
  c.written_text(fn, text);
  // From the lowest token under the node: the keyword belongs to no node.
  EXPECT_EQ(text, "a::b::c(): void {}");
}

TEST(Checker, Reporting) {
  program p;
  p.file("a.quorel", "def f(): void { return 1 + 2; }\n");
  checker c = p.make();
  c.use_table(c.units[0].table);
  u32 plus = 0;
  for (u32 n = 1; n < p.trees[0].node_count(); ++n)
    if (c.kind_of(n) == nk::binary) plus = n;
  ASSERT_NE(plus, 0u);
  // Quiet: nothing is made or counted.
  ++c.outcome.quiet;
  c.report(plus, ec::operands, "quiet");
  --c.outcome.quiet;
  EXPECT_EQ(c.outcome.errors, 0u);
  EXPECT_FALSE(c.outcome.failed);
  // A warning never fails the check; a note stands on the node's own token.
  c.warn(plus, ec::invalid, "careful");
  EXPECT_FALSE(c.outcome.failed);
  c.report(plus, ec::operands, "loud");
  EXPECT_TRUE(c.outcome.failed);
  EXPECT_EQ(p.messages(), "0:1:26 warning invalid: careful\n0:1:26 operands: loud");
  EXPECT_EQ(p.notes[1].length, 1u);

  // Repeated checking: a note made in two cases is held once.
  p.notes.clear();
  c.outcome.repeating = 1;
  c.outcome.case_serial = 1;
  c.outcome.case_text = "(case one)";
  c.report(plus, ec::mismatch, "twice");
  c.report(plus, ec::mismatch, "twice");
  c.outcome.case_serial = 2;
  c.report(plus, ec::mismatch, "twice");
  EXPECT_TRUE(p.notes.empty());
  ASSERT_EQ(c.outcome.held_notes.size(), 1u);
  EXPECT_EQ(c.outcome.held_notes[0].passes, 2u);
  EXPECT_EQ(c.outcome.held_notes[0].text, "(case one)");
  c.outcome.repeating = 0;

  // The sink's limit drops notes but every error still counts.
  checker d = p.make();
  d.use_table(d.units[0].table);
  p.notes.clear();
  for (int i = 0; i < 201; ++i) d.report(plus, ec::operands, "again");
  EXPECT_EQ(d.outcome.errors, 201u);
  EXPECT_EQ(p.notes.size(), 200u);
  EXPECT_TRUE(d.sink.full());
  EXPECT_EQ(d.notes_made(), 200u);
}

TEST(Checker, InstanceText) {
  program p;
  p.file("a.quorel", "struct box<T> {}\ndef f(): void { g(1); }\n");
  checker c = p.make();
  check(c);
  u32 box = named(c, "box")[0];
  u32 call = 0;
  c.use_table(c.units[0].table);
  for (u32 n = 1; n < p.trees[0].node_count(); ++n)
    if (c.kind_of(n) == nk::call) call = n;
  ASSERT_NE(call, 0u);
  u32 args[] = {bt::int32, c.types.reference(bt::boolean, true)};
  instance inst;
  inst.decl = box;
  inst.args = c.types.pack(args);
  inst.made_file = 0;
  inst.made_node = call;
  c.generics.instances.push_back(inst);
  c.at.instance = static_cast<u32>(c.generics.instances.size() - 1);
  EXPECT_EQ(c.instance_text(), "In `box<i32, &mut bool>`, made at a.quorel:2:17");
  p.notes.clear();
  c.report(call, ec::arguments, "x");
  ASSERT_EQ(p.notes.size(), 1u);
  EXPECT_EQ(p.notes[0].related, "The instance is made here.");
  EXPECT_EQ(p.notes[0].related_offset, p.sources[0].text.find("g(1)"));
}

TEST(Checker, RootsAndDispatch) {
  program p;
  p.file("a.quorel", "def main(): void {}\n");
  p.file("sys.quorel", "module system;\ndef handle(): void {}\ndef dispatch(): void {}\ndef other(): void {}\n");
  {
    checker c = checker::new_(p.n, p.notes);
    c.add(p.sources[0], p.trees[0], p.roots[0], true);
    c.add(p.sources[1], p.trees[1], p.roots[1], false);
    EXPECT_TRUE(check(c));
    // Each function checked counts the lifetimes of its body unchecked.
    EXPECT_EQ(c.outcome.skipped, 1u);
    EXPECT_FALSE(is_root(c, named(c, "other")[0]));
    // Reaching `handle` of the top-level module `system` reaches `dispatch`.
    reach(c, named(c, "handle")[0]);
    check_reached(c);
    EXPECT_TRUE(c.decls.has(named(c, "dispatch")[0], df::checked));
    EXPECT_FALSE(c.decls.has(named(c, "other")[0], df::checked));
    EXPECT_EQ(c.outcome.skipped, 3u);
  }
  {
    checker c = checker::new_(p.n, p.notes);
    c.whole = true;
    c.add(p.sources[0], p.trees[0], p.roots[0], true);
    c.add(p.sources[1], p.trees[1], p.roots[1], false);
    EXPECT_TRUE(check(c));
    EXPECT_EQ(c.outcome.skipped, 4u);
  }
}

TEST(Checker, ReceiverThatIsNoType) {
  program p;
  p.file("a.quorel", "def f(): void {}\ndef f::g(): void {}\nmodule m;\ndef m::h(): void {}\n");
  checker c = p.make();
  EXPECT_FALSE(check(c));
  // A path that ends at a module answers nothing without a note.
  EXPECT_EQ(p.messages(), "0:2:5 not_type: A declaration is made through a type, and this names none.");
  EXPECT_TRUE(c.decls.has(named(c, "h")[0], df::failed));
}

TEST(Checker, ExpressionServicesCountWhatTheyDoNotCheck) {
  program p;
  p.file("a.quorel", "val x: i32 = 1..2;\n");
  p.file("b.quorel", "module core;\nstruct strview {}\n");
  checker c = p.make();
  check(c);
  // The value is checked with its declaration, and counted once.
  u32 before = c.outcome.skipped;
  EXPECT_EQ(before, 1u);
  c.use_table(c.units[0].table);
  u32 value = c.record_in(named(c, "x")[0], ri::variable::init);
  ASSERT_EQ(c.kind_of(value), nk::range);
  EXPECT_TRUE(c.has_flag(value, rf::checked));
  EXPECT_EQ(check_expr(c, value, bt::int32), 0u);
  EXPECT_EQ(infer_expr(c, value), 0u);
  EXPECT_EQ(c.outcome.skipped, before);
  EXPECT_EQ(check_expr(c, 0, 0), 0u);
  EXPECT_EQ(c.outcome.skipped, before);
  // An untyped text settles to `core`'s `strview`.
  EXPECT_EQ(settle(c, bt::untyped_text), c.types.named(named(c, "strview")[0], {}));
  EXPECT_EQ(settle(c, c.types.reference(bt::untyped_char, false)), c.types.reference(bt::uint32, false));
  EXPECT_EQ(first_node(c, named(c, "x")[0]) < c.decls.nodes[named(c, "x")[0]], true);
}

TEST(Checker, Constants) {
  constant minus_two{2, true, false}, three{3, false, false}, zero_neg{0, true, false};
  EXPECT_EQ(compare_constants(minus_two, three), -1);
  EXPECT_EQ(compare_constants(three, minus_two), 1);
  EXPECT_EQ(compare_constants(zero_neg, constant{}), 0);
  EXPECT_EQ(compare_constants(constant{5, true, false}, minus_two), -1);
  constant sum;
  ASSERT_TRUE(fold_add(minus_two, 3, false, sum));
  EXPECT_EQ(sum.word, 1u);
  EXPECT_FALSE(sum.negative);
  ASSERT_TRUE(fold_add(minus_two, 2, false, sum));
  EXPECT_FALSE(sum.negative);
  program p;
  checker c = p.make();
  EXPECT_TRUE(in_range(c, bt::int8, constant{128, true, false}));
  EXPECT_FALSE(in_range(c, bt::int8, constant{128, false, false}));
  EXPECT_FALSE(in_range(c, bt::uint8, constant{1, true, false}));
  EXPECT_TRUE(in_range(c, bt::uint64, constant{~0ull, false, false}));
  EXPECT_FALSE(in_range(c, bt::untyped_uint, constant{1, true, false}));
  EXPECT_TRUE(in_range(c, bt::float64, constant{1, true, false}));
}

TEST(Checker, BrokenSourcesAreDeclaredWithoutFaults) {
  const char* texts[] = {
      "def ::(): void {}",
      "struct <",
      "when os == { def f(): void {} }",
      "when { }",
      "module ;\nimport ;\nextern module when;",
      "def a<def(: R>::b(): void {}",
      "var ::x: i32 { get; set; }",
      "def s<T, U>::t<V>::u(): void {}\nstruct s<T> {}",
      "enum e { A = , B }\ntype t = ;\ntrait r { type q...; def f(&this): void; }",
      "when os == linux && (arch == x86_64 || !(backend == vm)) { val v: i32 = 1; } else when",
  };
  for (const char* text : texts) {
    program p;
    p.file("a.quorel", text);
    checker c = p.make();
    check(c);
    EXPECT_EQ(c.outcome.failed, c.outcome.errors > 0) << text;
    for (const note& n : p.notes) EXPECT_LE(n.offset, p.sources[0].text.size()) << text;
  }
}

TEST(Checker, ResolvingReachesWhatADeclarationUses) {
  program p;
  p.file("main.quorel", "module app;\nvar v: used;\n");
  p.file("core/a.quorel", "module core;\npub struct used {}\npub struct unused {}\n");
  checker c = checker::new_(p.n, p.notes);
  c.add(p.sources[0], p.trees[0], p.roots[0], true);
  c.add(p.sources[1], p.trees[1], p.roots[1], false);
  EXPECT_TRUE(check(c));
  EXPECT_EQ(p.messages(), "");
  u32 v = named(c, "v")[0], used = named(c, "used")[0], unused = named(c, "unused")[0];
  auto reached = [&](u32 d) { return d < c.deps.depended.length() && c.deps.depended[d] != 0; };
  EXPECT_TRUE(reached(used));
  EXPECT_FALSE(reached(unused));
  // The library's used declaration is checked as reached; the unused one is not.
  EXPECT_TRUE(c.decls.has(used, df::checked));
  EXPECT_FALSE(c.decls.has(unused, df::checked));
  bool recorded = false;
  for (size_t i = 0; i < c.deps.dep_from.size(); ++i) recorded |= c.deps.dep_from[i] == v && c.deps.dep_to[i] == used;
  EXPECT_TRUE(recorded);
}
