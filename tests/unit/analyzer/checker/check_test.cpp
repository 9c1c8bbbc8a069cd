// The check of whole programs (declaring, linking, `when` conditions, the
// outcome) as a table of sources and the printed declaration table
// (analyzer/checker/listing.h), then the checker record's own operations:
// result tables, node helpers, notes, roots.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyzer/checker/listing.h"
#include "fixture.h"

using namespace analyzer;
using checker_test::decl_named;

namespace {

// One program: its files (path, text), the system checked for, whether the
// check passes, its notes, its declaration table and its outcome.
struct case_ {
  // Tests that need one particular program look it up by this name through case_named, which takes
  // the first match, so names stay unique. A failed expectation prints it as well.
  std::string_view name;
  // The order matters: a file's position is the first number in its notes, and the declarations of
  // earlier files get the lower numbers in the table. The two "core member" cases hold the same
  // files in opposite orders for that reason.
  std::vector<std::pair<std::string_view, std::string_view>> files;
  std::string_view os;
  bool passes;
  // Notes in the order they are made, not sorted by position: in "linking", the note at 0:2:5
  // follows the one at 0:7:5. Each starts with file:line:column, the file counted from 0 and the
  // others from 1. A related note follows after a bar, and no newline ends the last one.
  std::string_view notes;
  // The printed table starts at 13, because declaration 0 and the twelve builtins come first.
  // References such as `of 16` or `children [17]` use the same numbers, so a declaration added
  // early in a source shifts everything after it.
  std::string_view decls;
  std::string_view outcome;
};

// Five lines for five kinds of condition. The expected tables show that a comparison with a bad
// key or value counts as unequal, besides giving its note: `bad`, behind `==`, is declared on no
// system, while `other`, behind `!=`, is declared on each of the three. On Linux `either` is
// declared too, since its first operand already holds.
constexpr std::string_view when_chains =
    "when os == windows { def f(): void {} } else when os == linux { def g(): void {} } else { def h(): void {} }\n"
    "when os == linx { def bad(): void {} }\n"
    "when system != linux { def other(): void {} }\n"
    "when os == windows && arch == arm { def both(): void {} }\n"
    "when os == linux || backend == jit { def either(): void {} }\n";
// With `windows` the second condition of the chain is never evaluated, and
// both operands of `&&` and `||` are examined whatever the first gives.
constexpr std::string_view when_notes =
    "0:2:12 invalid: `os` is `linux`, `macos`, `windows`, or `freebsd`.\n"
    "0:3:6 invalid: The target keys are `os`, `arch`, and `backend`.\n"
    "0:4:31 invalid: `arch` is `x86_64` or `aarch64`.\n"
    "0:5:32 invalid: `backend` is `vm` or `native`.";

// The module has no `when`, which is an error on both systems, yet its contents are still
// declared. `f` has no body and becomes foreign; `g` has one and is an ordinary checked function
// in the same module.
constexpr std::string_view extern_a = "extern module c;\nstruct s {}\ndef f(): void;\ndef g(): void {}\n";
// The import counts on Linux alone. There it adds a library and draws the warning that nothing in
// the file is C's; on Windows it is as if not written, so the warning is gone as well.
constexpr std::string_view extern_b = "extern import \"m\" when os == linux;\ndef h(): void {}\n";
// On Linux both imports count, which with `m` from the file before gives 3 libraries, and `k` is
// left out with its section. On Windows the section is active and `k` is declared, but the second
// import is an error, so 1 library remains.
constexpr std::string_view extern_c =
    "extern import \"one\";\nextern import \"two\";\nextern module c2 when os == windows;\ndef k(): void;\n";

// Texts are compared whole, so a change to a message, a flag or the numbering shows up here.
// Several later tests borrow programs from this table by name and look up declarations in them, so
// changing a source can affect those tests too.
const case_ cases[] = {
    {"imports",
     {{"a.quorel", "module app;\ndef f(): void {}\nimport lib;\nimport nowhere;\n"},
      {"b.quorel", "module lib;\ndef g(): void {}\n"}},
     "linux",
     false,
     "0:3:1 invalid: Imports come before every other declaration.\n"
     "0:4:1 invalid: Imports come before every other declaration.\n"
     "0:4:1 undefined: No file declares this module.",
     "13 function f in app #checked: def(): void\n"
     "14 function g in lib #checked: def(): void\n",
     // The late import is still linked.
     "errors 3, unchecked 0, libraries 0\n"
     "a.quorel imports lib\n"},
    {"extern on linux",
     {{"a.quorel", extern_a}, {"b.quorel", extern_b}, {"c.quorel", extern_c}},
     "linux",
     false,
     "0:1:1 invalid: An `extern module` says which systems it's for: `when os == ...`, `arch == ...`, or both.\n"
     "1:1:1 warning invalid: Nothing in this file is C's, so nothing uses the libraries it imports: C's "
     "functions are declared in an `extern module`.",
     "13 struct_type s in c #foreign|checked|composed: s\n"
     "14 function f in c #foreign|checked: def(): void\n"
     "15 function g in c #checked: def(): void\n"
     "16 function h #checked: def(): void\n",
     "errors 1, unchecked 0, libraries 3\n"},
    {"extern on windows",
     {{"a.quorel", extern_a}, {"b.quorel", extern_b}, {"c.quorel", extern_c}},
     "windows",
     false,
     "0:1:1 invalid: An `extern module` says which systems it's for: `when os == ...`, `arch == ...`, or both.\n"
     "2:2:1 invalid: A file names one library on Windows, which lists each C function under its library: "
     "declare the functions of another in a file of their own.",
     "13 struct_type s in c #foreign|checked|composed: s\n"
     "14 function f in c #foreign|checked: def(): void\n"
     "15 function g in c #checked: def(): void\n"
     "16 function h #checked: def(): void\n"
     "17 function k in c2 #foreign|checked: def(): void\n",
     "errors 2, unchecked 0, libraries 1\n"},
    // Warnings alone do not fail; the import whose condition does not hold
    // names no library.
    {"warnings",
     {{"a.quorel", "extern import \"m\";\nextern import \"n\" when os == windows;\ndef h(): void {}\n"}},
     "linux",
     true,
     "0:1:1 warning invalid: Nothing in this file is C's, so nothing uses the libraries it imports: C's "
     "functions are declared in an `extern module`.",
     "13 function h #checked: def(): void\n",
     "errors 0, unchecked 0, libraries 1\n"},
    {"when on linux",
     {{"a.quorel", when_chains}},
     "linux",
     false,
     when_notes,
     "13 function g #checked: def(): void\n"
     "14 function other #checked: def(): void\n"
     "15 function either #checked: def(): void\n",
     "errors 4, unchecked 0, libraries 0\n"},
    {"when on macos",
     {{"a.quorel", when_chains}},
     "macos",
     false,
     when_notes,
     "13 function h #checked: def(): void\n"
     "14 function other #checked: def(): void\n",
     "errors 4, unchecked 0, libraries 0\n"},
    {"when on windows",
     {{"a.quorel", when_chains}},
     "windows",
     false,
     when_notes,
     "13 function f #checked: def(): void\n"
     "14 function other #checked: def(): void\n",
     "errors 4, unchecked 0, libraries 0\n"},
    {"inactive module section",
     {{"a.quorel", "module m when os == windows;\ndef f(): void {}\nmodule n;\ndef g(): void {}\n"}},
     "linux",
     true,
     "",
     "13 function g in n #checked: def(): void\n",
     "errors 0, unchecked 0, libraries 0\n"},
    {"duplicates",
     {{"a.quorel",
       "def f(): void {}\n"
       "def f(x: i32): void {}\n"
       "val f: i32 = 1;\n"
       "struct s { var n: i32; }\n"
       "struct s::n {}\n"
       "struct s::t {}\n"
       "def s::t(&this): void {}\n"}},
     "linux",
     false,
     "0:3:5 duplicate: The name is already declared here. | 0:1:5 First declared here.\n"
     "0:7:8 duplicate: The name is already declared here. | 0:6:11 First declared here.",
     "13 function f then 14 #checked: def(): void\n"
     "14 function f #checked: def(i32): void\n"
     "15 variable f #failed: i32\n"
     "16 struct_type s children [17] #checked|composed: s\n"
     "17 field n of 16 #mutable|checked: i32\n"
     "18 struct_type n of 16 #checked|composed: n\n"
     "19 struct_type t of 16 #checked|composed: t\n"
     "20 function t of 16 #method|failed: def(&s): void\n",
     "errors 2, unchecked 0, libraries 0\n"},
    {"core member",
     {{"a.quorel", "module app;\ndef core::box::size(&this, n: i32): i32 { return n; }\n"},
      {"b.quorel", "module core;\nstruct box {}\ndef box::size(&this): i32 { return 0; }\n"}},
     "linux",
     true,
     "",
     "13 function size in app of 14 #method|checked: def(&box, i32): i32\n"
     "14 struct_type box in core #checked|composed: box\n"
     "15 function size in core of 14 #method|checked: def(&box): i32\n",
     "errors 0, unchecked 0, libraries 0\n"},
    // A core file read after the program's.
    {"core member read last",
     {{"b.quorel", "module core;\nstruct box {}\ndef box::size(&this): i32 { return 0; }\n"},
      {"a.quorel", "module app;\ndef core::box::size(&this, n: i32): i32 { return n; }\n"}},
     "linux",
     true,
     "",
     "13 struct_type box in core #checked|composed: box\n"
     "14 function size in core of 13 #method|checked: def(&box): i32\n"
     "15 function size in app of 13 #method|checked: def(&box, i32): i32\n",
     "errors 0, unchecked 0, libraries 0\n"},
    // Accessors take the type parameters that their property takes from its
    // receiver. Checking the declarations: accessors outside a trait have
    // bodies, and attributes name the structs of `core`, which this program
    // lacks.
    {"flags, parameters and accessors",
     {{"a.quorel",
       "pub def f<T>(a: T, b: i32...): void {}\n"
       "def g<def(Ts...): R, L[N]>(): void {}\n"
       "struct q<def(Ts...): R, L[N]> {}\n"
       "type a<T...> = i32;\n"
       "struct s<T> {}\n"
       "var s<T>::x: i32 { get; set; }\n"
       "def s<T>::m(&mut this): void {}\n"
       "@inline def k(@optional x: i32): void {}\n"
       "enum e: u8 { @nodiscard A, B = 2 }\n"}},
     "linux",
     false,
     "0:2:7 generic: Only a struct, union, or trait takes a pattern parameter, as `def(Ts...): R` or `L[N]`.\n"
     "0:2:22 generic: Only a struct, union, or trait takes a pattern parameter, as `def(Ts...): R` or `L[N]`.\n"
     "0:4:8 generic: Only a function, struct, union, or trait takes a pack.\n"
     "0:6:20 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a "
     "function with no body is C's only in an `extern module`.\n"
     "0:6:25 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a "
     "function with no body is C's only in an `extern module`.\n"
     "0:8:2 undefined: No type `inline` is declared where it is written.\n"
     "0:8:16 undefined: No type `optional` is declared where it is written.\n"
     "0:9:15 undefined: No type `nodiscard` is declared where it is written.",
     "13 function f params [14] #exported|variadic|generic|checked: def(T, i32...): void\n"
     "14 type_param T of 13 #checked: T\n"
     "15 function g params [16 17 18 19] #generic|checked: def(): void\n"
     "16 type_param Ts of 15 #packed|checked: Ts...\n"
     "17 type_param R of 15 #checked: R\n"
     "18 type_param L of 15 #checked: L\n"
     "19 type_param N of 15 #checked|valued: N = uint\n"
     "20 struct_type q params [21 22 23 24] #generic|checked|composed: q<def(Ts...): R, L[N]>\n"
     "21 type_param Ts of 20 #packed|checked: Ts...\n"
     "22 type_param R of 20 #checked: R\n"
     "23 type_param L of 20 #checked: L\n"
     "24 type_param N of 20 #checked|valued: N = uint\n"
     "25 alias_type a params [26] #generic|checked: a<T...> = i32\n"
     "26 type_param T of 25 #packed|checked: T...\n"
     "27 struct_type s params [28] #generic|checked|composed: s<T>\n"
     "28 type_param T of 27 #checked: T\n"
     "29 property x of 27 params [37] children [30 31] #mutable|generic|checked: i32\n"
     "30 function x of 29 params [37] #method|generic|accessor|checked|flawed: def(&s<T>): i32\n"
     "31 function x of 29 params [37] #method|mut_this|generic|accessor|setter|checked|flawed: "
     "def(&mut s<T>, i32): void\n"
     "32 function m of 27 params [38] #method|mut_this|generic|checked: def(&mut s<T>): void\n"
     "33 function k #checked|inline: def(i32): void\n"
     "34 enum_type e children [35 36] #checked: e = u8\n"
     "35 enum_member A of 34 #checked|nodiscard: e\n"
     "36 enum_member B of 34 #checked: e\n"
     "37 type_param T of 29 #checked: T\n"
     "38 type_param T of 32 #checked: T\n",
     "errors 8, unchecked 0, libraries 0\n"},
    {"linking",
     {{"a.quorel",
       "def outer::inner::get(&this): i32 { return 0; }\n"
       "def nothing::here(): void {}\n"
       "def box<T>::get(&this, t: T): T { return t; }\n"
       "def tr::m(&this): void {}\n"
       "def tr::make(): void {}\n"
       "def tr::ask(): void {}\n"
       "val pair<A, B>::zero: i32 = 0;\n"
       "def pair<A, B>::first(&this, a: A): A { return a; }\n"},
      {"b.quorel",
       "struct outer {}\n"
       "struct outer::inner {}\n"
       "struct box<K, V> {}\n"
       "trait tr { def ask(): void; }\n"
       "struct pair<X, Y> {}\n"}},
     "linux",
     false,
     "0:3:5 generic: `box` takes 2 type parameters, which a declaration through it names, as `box<T>::get`.\n"
     "0:4:5 invalid: A trait has no methods, associated variables, or nested types declared outside it. What "
     "it asks for is declared within it, and outside it only functions of its own, which take no `this`, as "
     "`def real::parse<T>(text: strview)`.\n"
     "0:6:9 duplicate: The trait already asks for a member of this name.\n"
     "0:7:5 invalid: A generic type has no variables of its own, since each instance would need its own; "
     "declare it through an alias of one instance, as `val vec3f::zero`.\n"
     "0:2:5 not_type: A declaration is made through a type, and this names none.",
     "13 function get of 22 #method|checked: def(&inner): i32\n"
     "14 function here #failed: def(): void\n"
     "15 function get of 23 params [31] #method|generic|checked: def(&box<T, ?>, T): T\n"
     "16 function m #method|failed: def(&?): void\n"
     "17 function make of 26 #checked: def(): void\n"
     "18 function ask #failed: def(): void\n"
     "19 variable zero of 28 params [32 33] #generic|failed: i32\n"
     "20 function first of 28 params [34 35] #method|generic|checked: def(&pair<A, B>, A): A\n"
     "21 struct_type outer #checked|composed: outer\n"
     "22 struct_type inner of 21 #checked|composed: inner\n"
     "23 struct_type box params [24 25] #generic|checked|composed: box<K, V>\n"
     "24 type_param K of 23 #checked: K\n"
     "25 type_param V of 23 #checked: V\n"
     "26 trait_type tr children [27] #checked|composed: tr\n"
     "27 function ask of 26 #checked: def(): void\n"
     "28 struct_type pair params [29 30] #generic|checked|composed: pair<X, Y>\n"
     "29 type_param X of 28 #checked: X\n"
     "30 type_param Y of 28 #checked: Y\n"
     "31 type_param T of 15 #checked: T\n"
     "32 type_param A of 19 #checked: A\n"
     "33 type_param B of 19 #checked: B\n"
     "34 type_param A of 20 #checked: A\n"
     "35 type_param B of 20 #checked: B\n"
     "36 type_param self of 26 #checked: self\n",
     "errors 5, unchecked 0, libraries 0\n"},
    // A path that ends at a module answers nothing without a note.
    {"receiver that is no type",
     {{"a.quorel", "def f(): void {}\ndef f::g(): void {}\nmodule m;\ndef m::h(): void {}\n"}},
     "linux",
     false,
     "0:2:5 not_type: A declaration is made through a type, and this names none.",
     "13 function f #checked: def(): void\n"
     "14 function g #failed: def(): void\n"
     "15 function h in m #failed: def(): void\n",
     "errors 1, unchecked 0, libraries 0\n"},
};

// The outcome's counts, then the modules each file imports.
std::string outcome(const checker& c) {
  // The field `skipped` is printed under the word "unchecked". This line is always written, so a
  // case without imports still expects the three counts.
  std::string out = "errors " + std::to_string(c.outcome.errors) + ", unchecked " +
                    std::to_string(c.outcome.skipped) + ", libraries " + std::to_string(c.libraries.size()) + "\n";
  for (const unit& u : c.units) {
    // A file whose import list is empty gets no line, which keeps most expected outcomes to the
    // counts alone.
    if (c.decls.list_length(u.imports) == 0) continue;
    out += std::string(u.src->path) + " imports";
    // The list holds module numbers, not names: each is looked up in the module table for a name
    // id, and that id in the name store for its text.
    for (u32 m : c.decls.list_view(u.imports)) out += ' ' + std::string(c.nms->text(c.modules.names[m]));
    out += '\n';
  }
  return out;
}

// A case's files, parsed without a note.
fixture::program parsed(const case_& k) {
  // The program owns the sources and collects the notes, and it is returned before any checker is
  // made on it. The notes found after checking therefore come on top of an empty list.
  fixture::program p;
  for (auto [path, text] : k.files) p.file(path, text);
  // Without this, a slip in a case's syntax would show up as a confusing difference in the check's
  // notes. The expectation does not stop the test; it reports the case's name and goes on.
  EXPECT_EQ(p.placed_notes(), "") << k.name;
  return p;
}

// Returns a reference into the static table, so the result stays valid for the whole run.
const case_& case_named(std::string_view name) {
  for (const case_& k : cases)
    if (k.name == name) return k;
  // An unknown name is recorded as a failure of the calling test. The first case is returned
  // afterwards only so that there is something to refer to; the test has failed whatever it then
  // finds.
  ADD_FAILURE() << name;
  return cases[0];
}

}  // namespace

TEST(Checker, Programs) {
  for (const case_& k : cases) {
    // Declared before the checker, so it is destroyed after it. The notes the checker makes are
    // read back from here.
    fixture::program p = parsed(k);
    checker c = p.make(k.os);
    // The check has to run before the three comparisons below, which read what it leaves in the
    // program and in the checker. They are expectations, not assertions, so one run shows every
    // difference in every case.
    EXPECT_EQ(check(c), k.passes) << k.name;
    EXPECT_EQ(p.placed_notes(), k.notes) << k.name;
    EXPECT_EQ(list_decls(c), k.decls) << k.name;
    EXPECT_EQ(outcome(c), k.outcome) << k.name;
  }
}

// What the programs above leave outside the declaration table: the member
// maps, the generic tables and attributes.
TEST(Checker, ProgramsMapsAndGenerics) {
  {
    fixture::program p = parsed(case_named("duplicates"));
    checker c = p.checked();
    // Both the field and the nested struct are called `n`. The last argument of decl_named picks
    // among declarations of equal name in table order: by default the first, which is field 17,
    // and with 1 the second, which is struct 18.
    u32 s = decl_named(c, "s"), field = decl_named(c, "n"), nested = decl_named(c, "n", 1);
    // The flag says which of the two namespaces is searched: false finds the value member and true
    // the type. That is why a field and a nested type may share a name without a duplicate note.
    EXPECT_EQ(c.decls.member_in(s, c.decls.names[field], false), field);
    EXPECT_EQ(c.decls.member_in(s, c.decls.names[field], true), nested);
  }
  // The core member takes the slot, whichever file comes first; the
  // program's own is added.
  for (std::string_view name : {"core member", "core member read last"}) {
    fixture::program p = parsed(case_named(name));
    checker c = p.checked();
    // Both functions have the same name id, so either `size` will do for getting it.
    u32 box = decl_named(c, "box"), name_id = c.decls.names[decl_named(c, "size")];
    u32 core_size = 0, own_size = 0;
    // Which `size` comes first in the table depends on the file order, so the two are told apart
    // by the name of their module and not by their position.
    for (u32 i = 0; i < 2; ++i) {
      u32 d = decl_named(c, "size", i);
      (c.nms->text(c.modules.names[c.decls.modules[d]]) == "core" ? core_size : own_size) = d;
    }
    // A plain lookup gives the core's function even where the program's file was read first and
    // its function has the lower number, as 13 against 15 in "core member".
    EXPECT_EQ(c.decls.member(box, name_id), core_size) << name;
    EXPECT_EQ(c.decls.added_member(box, name_id), own_size) << name;
  }
  {
    fixture::program p = parsed(case_named("flags, parameters and accessors"));
    checker c = p.checked();
    // This table is indexed by name id, not by declaration number, so the name is taken from the
    // declaration first.
    EXPECT_TRUE(c.generic_names[c.decls.names[decl_named(c, "f")]]);
    // `q` has the pattern parameters `def(Ts...): R` and `L[N]`, whose shape is kept apart from
    // the flat parameter list [21 22 23 24]. A result of 0 would mean that no shape was recorded.
    EXPECT_NE(c.generics.shapes.get_or(decl_named(c, "q"), 0), 0u);
    u32 k = decl_named(c, "k"), a = decl_named(c, "A");
    // Position 0 stands for the declaration itself and 1 for its first parameter. `k` has
    // `@optional` on `x`, its single parameter, so position 1 has attributes and position 2 has
    // none; the enum member `A` has `@nodiscard` at position 0.
    EXPECT_NE(attributes_at(c, k, 1), 0u);
    EXPECT_EQ(attributes_at(c, k, 2), 0u);
    EXPECT_NE(attributes_at(c, a, 0), 0u);
  }
  {
    // A parameter written through a path mirrors the type's own.
    fixture::program p = parsed(case_named("linking"));
    checker c = p.checked();
    u32 first = decl_named(c, "first");
    // `first` is declared through `pair<A, B>`, while the struct says `pair<X, Y>`. Index 1 of its
    // parameters is `B`, which must lead to `Y`, the struct's parameter at the same place.
    EXPECT_EQ(c.generics.mirrors.get_or(c.decls.list_at(c.decls.params[first], 1), 0), decl_named(c, "Y"));
  }
}

// No file is added, so whatever is counted here comes from making the checker. The other tests
// depend on it: their declaration numbers start at 13 because of these twelve.
TEST(Checker, ConstructionCounts) {
  fixture::program p;
  checker c = p.make();
  // Declaration 0 and twelve builtin declarations: `int`, `uint` and `float`
  // share those of `i64`, `u64` and `f64`.
  EXPECT_EQ(list_decls(c, true),
            "1 builtin void #exported: void\n"
            "2 builtin bool #exported: bool\n"
            "3 builtin i8 #exported: i8\n"
            "4 builtin i16 #exported: i16\n"
            "5 builtin i32 #exported: i32\n"
            "6 builtin i64 #exported: int\n"
            "7 builtin u8 #exported: u8\n"
            "8 builtin u16 #exported: u16\n"
            "9 builtin u32 #exported: u32\n"
            "10 builtin u64 #exported: uint\n"
            "11 builtin f32 #exported: f32\n"
            "12 builtin f64 #exported: float\n");
  EXPECT_EQ(c.types.count(), 22u);
  // Two names lead to one declaration, so `int` and `i64` are the same type and not two
  // convertible ones. The table above prints it as `int`.
  EXPECT_EQ(c.builtins.get_or(fixed::int_, 0), c.builtins.get_or(fixed::i64, 0));
  // Goes round the circle: from the type's number to its declaration and back to the number. The
  // two tables have to agree for every use of a builtin.
  EXPECT_EQ(c.decls.types[c.builtin_of[bt::int64]], u32(bt::int64));
  // The system and the backend used when a test names neither.
  EXPECT_EQ(c.nms->text(c.target.os), "linux");
  EXPECT_EQ(c.nms->text(c.target.backend), "vm");
  // A program with no files passes and leaves nothing unchecked.
  EXPECT_TRUE(check(c));
  EXPECT_EQ(c.outcome.skipped, 0u);
}

TEST(Checker, LongWhenConditions) {
  // A chain of `&&` or `||` is as deep as it is long. It is read whole, each
  // operand once and left to right, among declarations and statements alike.
  std::string all = "os == linux", none = "os == windows";
  // Each text ends up with 200001 operands. A walk that called itself once per operand would go
  // that deep and could run out of stack. The operands are chosen so that no early one decides the
  // result: all are true for `&&` and all false for `||`.
  for (int i = 0; i < 200000; ++i) all += " && os == linux", none += " || os == windows";
  const std::string declared = "when " + all + " { def f(): void {} }\n";
  // The misspelt system stands at the very end, so its note proves that the chain was read to its
  // last operand. It compares as unequal, the whole condition is false, and `g` is not declared.
  const std::string skipped = "when " + none + " || os == linx { def g(): void {} }\n";
  // Both blocks hold a constant too large for `u8`. The first condition holds and its block gives
  // an overflow note; the second does not, and its block must give none.
  const std::string stated = "def h(): void { when " + all + " { val x: u8 = 300; } when " + none + " { val y: u8 = 300; } }\n";
  fixture::program p;
  p.file("a.quorel", declared + skipped + stated);
  ASSERT_EQ(p.placed_notes(), "");
  checker c = p.make("linux");
  EXPECT_FALSE(check(c));
  EXPECT_EQ(list_decls(c),
            "13 function f #checked: def(): void\n"
            "14 function h #checked|flawed: def(): void\n");
  // Columns count from 1 while find counts from 0, hence the added 1. Computing them is needed
  // because the positions lie behind the long chains. Exactly two notes also shows that no operand
  // was examined twice.
  EXPECT_EQ(p.placed_notes(), "0:2:" + std::to_string(skipped.find("linx") + 1) +
                                  " invalid: `os` is `linux`, `macos`, `windows`, or `freebsd`.\n"
                                  "0:3:" + std::to_string(stated.find("300") + 1) +
                                  " overflow: The constant is outside the range of `u8`.");
}

// Works on the tables directly and does not run the check, so the rows hold nothing but what is
// written here. The steps build on each other: later lines rely on the types given to nodes 3 and
// 5.
TEST(Checker, ResultTables) {
  fixture::program p;
  p.file("a.quorel", "def f(a: i32, b: i32): i32 { return a + b; }\n");
  checker c = p.make();
  // Reads and writes by node go to the table in use, so one has to be chosen before any of the
  // calls below.
  c.use_table(c.units[0].table);
  u32 nodes = p.trees[0].node_count();
  // The node numbers up to 5 used below have to exist in this tree; the test stops here if the
  // source parses to fewer.
  ASSERT_GT(nodes, 6u);
  c.set_type(3, bt::int32);
  c.set_flag(3, rf::place | rf::writable);
  // Clearing one flag must leave the other: of `place` and `writable`, only the latter remains.
  c.clear_flag(3, rf::place);
  EXPECT_EQ(c.type_at(3), u32(bt::int32));
  EXPECT_EQ(c.flags_at(3), rf::writable);
  // A conversion of 0 removes an earlier one.
  c.set_convert(3, bt::int64);
  EXPECT_EQ(c.converted(3), u32(bt::int64));
  c.set_convert(3, 0);
  // With no conversion, the converted type is the node's own type, here the `i32` set above and
  // not 0.
  EXPECT_EQ(c.converted(3), u32(bt::int32));
  // Values: equal constants share one known; a row without `known` reads zero.
  c.set_value(4, constant{42, false, false});
  EXPECT_TRUE(c.is_known(4));
  EXPECT_EQ(c.value_at(4).word, 42u);
  EXPECT_EQ(c.value_known(constant{42, false, false}), c.value_known(constant{42, false, false}));
  // The sign is part of what makes two constants equal, so 42 and -42 must not share a number.
  EXPECT_NE(c.value_known(constant{42, true, false}), c.value_known(constant{42, false, false}));
  // Clears the flags behind the accessors' back, including the one that marks the value as known.
  // The value read must then be 0 and not the old 42.
  c.results.r_flags[c.slot(4)] = 0;
  EXPECT_EQ(c.value_at(4).word, 0u);

  // A child table holds its own nodes and finds its parent's through the chain.
  c.set_type(5, bt::int16);
  // The child starts at node 2 and holds two nodes, so it covers 2 and 3 while 5 is still found in
  // the parent.
  u32 child = c.add_child_table(2, 2);
  c.use_table(child);
  c.set_type(2, bt::boolean);
  EXPECT_EQ(c.holding(2), child);
  EXPECT_EQ(c.holding(5), c.units[0].table);
  EXPECT_EQ(c.type_at(5), u32(bt::int16));
  // Node 3 is `i32` in the parent, but the child has a row of its own for it. That empty row hides
  // the parent's, so the answer is 0.
  EXPECT_EQ(c.type_at(3), 0u);
  c.use_table(c.units[0].table);
  // The write made through the child must not have reached the parent's row for the same node.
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
  // The key is the table together with the node, so two instances can convert the same outside
  // node differently.
  EXPECT_EQ(c.results.converts.get_or(table_node{inst, 5}, 0), u32(bt::uint8));
  c.set_value(5, constant{7, false, false});
  // Unlike the type set above, a value given to a node without a row is not lost and reads back.
  EXPECT_EQ(c.value_at(5).word, 7u);

  // A chain of parents is followed for at most 32 tables.
  c.use_table(c.units[0].table);
  // Holds just the last node of the tree, which makes it easy to see whether the search got this
  // far.
  u32 far = c.add_child_table(nodes - 1, 1);
  u32 start = far;
  // Hangs 32 empty tables below `start`, each a child of the one before. A table of no nodes can
  // hold nothing, so a search from the last one has to take 32 steps up, and the last step reaches
  // `start`.
  for (int i = 0; i < 32; ++i) {
    c.use_table(far);
    far = c.add_child_table(0, 0);
  }
  c.use_table(far);
  EXPECT_EQ(c.holding(nodes - 1), start);
  far = c.add_child_table(0, 0);
  c.use_table(far);
  // One table more puts `start` 33 steps away, past the limit. The search then gives up on the
  // chain and answers with the file's own table.
  EXPECT_EQ(c.holding(nodes - 1), c.units[0].table);
}

// Rows taken zeroed at once read as empty rows, as do the rows added past
// them, which are cleared as they come; written rows keep their values as
// the columns grow.
TEST(Checker, ReservedRowsReadEmpty) {
  result_store r;
  // Reserving makes room but adds no rows. The room may be larger than asked for, hence the
  // comparisons by at least.
  r.reserve_rows(100);
  EXPECT_GE(r.r_types.room, 100u);
  EXPECT_GE(r.r_refs.room, 100u);
  // The argument is the new total and not an increase: after 60, 100 and 250 there are 250 rows,
  // not 410.
  r.add_rows(60);
  r.set_type(10, 7);
  r.set_ref(11, 0x80000005u);
  r.set_value_in(59, 3);
  r.set_convert_in(0, 9);
  r.add_rows(100);
  // Goes past the 100 rows reserved, so rows with values must survive the growth and the rows
  // added must be empty.
  r.add_rows(250);
  EXPECT_EQ(r.rows(), 250u);
  // Every row is read in each column, so a value that strays to a neighbour is found as well as
  // one that is lost.
  for (u64 row = 0; row < 250; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(r.type(row), row == 10 ? 7u : 0u);
    EXPECT_EQ(r.ref(row), row == 11 ? 0x80000005u : 0u);
    EXPECT_EQ(r.value_in(row), row == 59 ? 3u : 0u);
    EXPECT_EQ(r.convert_in(row), row == 0 ? 9u : 0u);
    EXPECT_EQ(r.r_flags[row], 0u);
  }
}

TEST(Checker, ConversionsAndValuesOfRowsShareOneEntryPerRow) {
  result_store r;
  r.add_rows(8);
  // Clearing what was never set makes no entry.
  r.set_convert_in(1, 0);
  r.set_value_in(2, 0);
  r.clear_extras(3);
  r.set_ref(3, 0);
  EXPECT_EQ(r.entries.length(), 0u);
  r.set_convert_in(4, 11);
  r.set_value_in(4, 5);
  r.set_value_in(6, 8);
  // Two entries for three writes: the conversion and the value of row 4 share one, and row 6 has
  // the other.
  EXPECT_EQ(r.entries.length(), 2u);
  EXPECT_EQ(r.convert_in(4), 11u);
  EXPECT_EQ(r.value_in(4), 5u);
  // An entry made for a value alone must give 0 for the conversion, not whatever its space held
  // before.
  EXPECT_EQ(r.convert_in(6), 0u);
  EXPECT_EQ(r.value_in(6), 8u);
  // A cleared row keeps its entry, so checking it again takes no more room.
  r.clear_extras(4);
  EXPECT_EQ(r.convert_in(4), 0u);
  EXPECT_EQ(r.value_in(4), 0u);
  // Uses the entry that row 4 kept, so the count stays at 2. The value of row 6 is read again
  // below to show that the reuse did not touch its entry.
  r.set_convert_in(4, 12);
  EXPECT_EQ(r.entries.length(), 2u);
  EXPECT_EQ(r.convert_in(4), 12u);
  EXPECT_EQ(r.value_in(6), 8u);
}

// A row's reference shares its word with the row's entry: every reference
// form, set before or after the row's conversion or value, reads back
// unchanged, and neither side disturbs the other or the next row.
TEST(Checker, ReferencesOfRowsWithEntriesReadBackWhole) {
  // The list covers all four settings of the top two bits, from 0x3FFFFFFF for 00 to 0xFFFFFFFF
  // for 11, with values at the edges between them. Any of them could be mistaken for the mark of
  // an entry if a form were handled wrongly.
  const u32 refs[] = {0, 1, 143163, 0x3FFFFFFFu, 0x40000007u, 0x80000009u, 0xBFFFFFFFu,
                      0xC0000000u, 0xC0000001u, 0xFFFFFFFFu};
  for (u32 ref : refs)
    for (int ref_first = 0; ref_first < 2; ++ref_first) {
      SCOPED_TRACE(testing::Message() << std::hex << ref << (ref_first ? " first" : " last"));
      result_store r;
      r.add_rows(3);
      // A neighbour with a reference and no entry, read again below to show that work on row 1
      // stays in row 1.
      r.set_ref(2, 77);
      // Both orders take different paths. If the reference comes first, making the entry must
      // carry it along; if it comes last, it must not overwrite the link to the entry.
      if (ref_first) r.set_ref(1, ref);
      r.set_value_in(1, 4);
      r.set_convert_in(1, 6);
      if (!ref_first) r.set_ref(1, ref);
      EXPECT_EQ(r.ref(1), ref);
      EXPECT_EQ(r.value_in(1), 4u);
      EXPECT_EQ(r.convert_in(1), 6u);
      EXPECT_EQ(r.ref(2), 77u);
      EXPECT_EQ(r.value_in(2), 0u);
      // Replaces the reference while the entry exists: the new one is read back and the value 4
      // stays.
      r.set_ref(1, 0x80000003u);
      EXPECT_EQ(r.ref(1), 0x80000003u);
      EXPECT_EQ(r.value_in(1), 4u);
      // A reference alone of the form entries are marked with still reads back.
      r.set_ref(0, ref);
      EXPECT_EQ(r.ref(0), ref);
      EXPECT_EQ(r.convert_in(0), 0u);
      // Unlike clear_extras, which the test before uses for the conversion and value, this empties
      // the reference too.
      r.clear_row(1);
      EXPECT_EQ(r.ref(1), 0u);
      EXPECT_EQ(r.value_in(1), 0u);
      EXPECT_EQ(r.convert_in(1), 0u);
    }
}

// Types of any id read back; those past 16 bits are kept aside and leave
// when the row's type is replaced or cleared.
TEST(Checker, TypesOfRowsReadBackWhateverTheirId) {
  result_store r;
  r.add_rows(6);
  const u32 types[] = {0, 1, 0xFFFE, 0xFFFF, 0x10000, 0xFFFFFFFEu};
  for (u64 row = 0; row < 6; ++row) r.set_type(row, types[row]);
  for (u64 row = 0; row < 6; ++row) EXPECT_EQ(r.type(row), types[row]) << row;
  // The three are 0xFFFF, 0x10000 and 0xFFFFFFFE. Although 0xFFFF would fit in 16 bits, it is kept
  // aside as well, so 0xFFFE is the largest id stored in the row itself.
  EXPECT_EQ(r.wide_types.count, 3u);
  // Three ways for a wide type to leave: row 3 gets another wide one, row 4 a narrow one, and row
  // 5 is cleared. Only row 3 still needs a place aside, which is why the count ends at 1.
  r.set_type(3, 0x20000);
  r.set_type(4, 5);
  r.clear_row(5);
  EXPECT_EQ(r.type(3), 0x20000u);
  EXPECT_EQ(r.type(4), 5u);
  EXPECT_EQ(r.type(5), 0u);
  EXPECT_EQ(r.wide_types.count, 1u);
}

TEST(Checker, NodeHelpers) {
  fixture::program p;
  p.file("a.quorel", "var s::x: i32 { get; set; }\nstruct s {}\ndef a::b::c(): void {}\n");
  checker c = p.make();
  // The result is not looked at, since accessors without bodies and the unknown `a::b` are errors.
  // The declarations are made all the same, and they are all this test needs.
  check(c);
  c.use_table(c.units[0].table);
  u32 x = decl_named(c, "x");
  // A property's children are its accessors in the order written, so index 0 is `get` and index 1
  // is `set`.
  u32 set = c.decls.list_at(c.decls.children[x], 1);
  u32 params = c.left_of(c.decls.nodes[set]);
  // The source says just `set;`, so neither parameter is written there. The accessor's node still
  // has a run of two, `this` and `value`, which can be read like any other parameters.
  ASSERT_EQ(c.run_length(params), 2u);
  EXPECT_EQ(c.param_name(c.run_at(params, 0)), u32(fixed::this_));
  EXPECT_EQ(c.param_name(c.run_at(params, 1)), u32(fixed::value));
  u32 fn = c.decls.nodes[decl_named(c, "c")];
  // For `a::b::c` the receiver is the path without its last name, so it has two segments, `a` and
  // `b`.
  u32 path = receiver_of(c, fn);
  EXPECT_EQ(c.segment_count(path), 2u);
  EXPECT_EQ(c.nms->text(c.segment_name(path, 1)), "b");
  std::string text;
  c.written_text(path, text);
  EXPECT_EQ(text, "a::b");
  // The same string is used for both calls, so the first result is taken out before the second.
  text.clear();
  c.written_text(fn, text);
  // From the lowest token under the node: the keyword belongs to no node.
  EXPECT_EQ(text, "a::b::c(): void {}");
}

TEST(Checker, Reporting) {
  fixture::program p;
  p.file("a.quorel", "def f(): void { return 1 + 2; }\n");
  checker c = p.make();
  c.use_table(c.units[0].table);
  // Node 0 stands for no node, so it serves as "not found" and the search starts at 1. The source
  // has a single binary expression.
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
  // Column 26 is the `+` itself, while the whole expression starts at column 24 with the `1`. The
  // length of 1 below covers that same token.
  EXPECT_EQ(p.placed_notes(), "0:1:26 warning invalid: careful\n0:1:26 operands: loud");
  EXPECT_EQ(p.notes[1].length, 1u);

  // Repeated checking: a note made in two cases is held once.
  p.notes.clear();
  // While this is set, notes are held back instead of being sent, and the case's number and text
  // are kept with them.
  c.outcome.repeating = 1;
  c.outcome.case_serial = 1;
  c.outcome.case_text = "(case one)";
  c.report(plus, ec::mismatch, "twice");
  c.report(plus, ec::mismatch, "twice");
  // Two reports in case one and one in case two make 2 passes, not 3: a repeat within the same
  // case does not count again.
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
  // One more than the 200 notes the sink takes, so the last report finds it full. The errors reach
  // 201 while the notes stay at 200.
  for (int i = 0; i < 201; ++i) d.report(plus, ec::operands, "again");
  EXPECT_EQ(d.outcome.errors, 201u);
  EXPECT_EQ(p.notes.size(), 200u);
  EXPECT_TRUE(d.sink.full());
  EXPECT_EQ(d.notes_made(), 200u);
}

TEST(Checker, InstanceText) {
  fixture::program p;
  p.file("a.quorel", "struct box<T> {}\ndef f(): void { g(1); }\n");
  checker c = p.make();
  check(c);
  u32 box = decl_named(c, "box");
  u32 call = 0;
  c.use_table(c.units[0].table);
  for (u32 n = 1; n < p.trees[0].node_count(); ++n)
    if (c.kind_of(n) == nk::call) call = n;
  ASSERT_NE(call, 0u);
  // Types are numbers: the first is a builtin's, the second is made here and prints as `&mut
  // bool`, the true giving the `mut`.
  u32 args[] = {bt::int32, c.types.reference(bt::boolean, true)};
  instance inst;
  inst.decl = box;
  inst.args = c.types.pack(args);
  inst.made_file = 0;
  inst.made_node = call;
  // The instance is made by hand, as the source never uses `box<...>`. It has to be in the list
  // before its index is set as the current one, because the text is built from that index.
  c.generics.instances.push_back(inst);
  c.at.instance = static_cast<u32>(c.generics.instances.size() - 1);
  EXPECT_EQ(c.instance_text(), "In `box<i32, &mut bool>`, made at a.quorel:2:17");
  // Drops whatever the check reported, so the one note left is the one made inside the instance.
  p.notes.clear();
  c.report(call, ec::arguments, "x");
  ASSERT_EQ(p.notes.size(), 1u);
  EXPECT_EQ(p.notes[0].related, "The instance is made here.");
  // The related place is an offset from the start of the file's text, counted from 0, where the
  // text above gives line and column.
  EXPECT_EQ(p.notes[0].related_offset, p.sources[0].text.find("g(1)"));
}

TEST(Checker, RootsAndDispatch) {
  fixture::program p;
  p.file("a.quorel", "def main(): void {}\n");
  p.file("sys.quorel", "module system;\ndef handle(): void {}\ndef dispatch(): void {}\ndef other(): void {}\n");
  {
    // With 1 as the second argument, the first file is checked from the start. What the second
    // file declares is listed without `checked` until something reaches it.
    checker c = p.make("linux", 1);
    EXPECT_TRUE(check(c));
    // Every function checked is checked whole, its lifetimes included.
    EXPECT_EQ(c.outcome.skipped, 0u);
    EXPECT_FALSE(is_root(c, decl_named(c, "other")));
    EXPECT_EQ(list_decls(c),
              "13 function main #checked: def(): void\n"
              "14 function handle in system: def(): void\n"
              "15 function dispatch in system: def(): void\n"
              "16 function other in system: def(): void\n");
    // Reaching `handle` of the top-level module `system` reaches `dispatch`.
    reach(c, decl_named(c, "handle"));
    check_reached(c);
    EXPECT_EQ(list_decls(c),
              "13 function main #checked: def(): void\n"
              "14 function handle in system #checked: def(): void\n"
              "15 function dispatch in system #checked: def(): void\n"
              "16 function other in system: def(): void\n");
    EXPECT_EQ(c.outcome.skipped, 0u);
  }
  {
    checker c = p.make("linux", 1);
    // Has to be set before the check runs, as the check reads it. It is tried on a fresh checker,
    // since the one above has already been through its check.
    c.whole = true;
    EXPECT_TRUE(check(c));
    EXPECT_EQ(c.outcome.skipped, 0u);
  }
}

TEST(Checker, ExpressionServicesCheckEachValueOnce) {
  fixture::program p;
  p.file("a.quorel", "val y: i32 = 1;\nval x: i32 = y.(y);\n");
  p.file("b.quorel", "module core;\nstruct strview {}\n");
  checker c = p.make();
  check(c);
  // The value is checked with its declaration: `y` describes no member, a
  // note and no type, and nothing is left unchecked.
  EXPECT_EQ(c.outcome.skipped, 0u);
  // Remembered so that the calls below can be shown to add nothing to it.
  u32 notes = static_cast<u32>(p.notes.size());
  EXPECT_EQ(notes, 1u);
  c.use_table(c.units[0].table);
  // Fetches the node of the initializer `y.(y)` from the declaration's record.
  u32 value = c.record_in(decl_named(c, "x"), ri::variable::init);
  ASSERT_EQ(c.kind_of(value), nk::member_of);
  // This flag tells that the value has already been visited. Checking or inferring it again then
  // gives the stored answer, type 0 for a failed expression, without a second note.
  EXPECT_TRUE(c.has_flag(value, rf::checked));
  // Asking again reports nothing more.
  EXPECT_EQ(check_expr(c, value, bt::int32), 0u);
  EXPECT_EQ(infer_expr(c, value), 0u);
  // Node 0, standing for an expression that is not there, gives type 0 and no note.
  EXPECT_EQ(check_expr(c, 0, 0), 0u);
  EXPECT_EQ(p.notes.size(), notes);
  EXPECT_EQ(c.outcome.skipped, 0u);
  // An untyped text settles to `core`'s `strview`.
  EXPECT_EQ(settle(c, bt::untyped_text), c.types.named(decl_named(c, "strview"), {}));
  // Settling looks through a reference: the untyped character inside becomes `u32` and the
  // reference is made anew around it. Comparing numbers is enough, because equal types have the
  // same one.
  EXPECT_EQ(settle(c, c.types.reference(bt::untyped_char, false)), c.types.reference(bt::uint32, false));
  // Nodes below a declaration are numbered before the declaration's own, so the first of them has
  // a smaller number.
  EXPECT_EQ(first_node(c, decl_named(c, "x")) < c.decls.nodes[decl_named(c, "x")], true);
}

TEST(Checker, Constants) {
  // A constant is a magnitude with a separate sign, so {2, true} is -2, and a zero with the sign
  // set can be written.
  constant minus_two{2, true, false}, three{3, false, false}, zero_neg{0, true, false};
  EXPECT_EQ(compare_constants(minus_two, three), -1);
  EXPECT_EQ(compare_constants(three, minus_two), 1);
  // Zero with the sign set equals plain zero, so the signs cannot simply be compared first.
  EXPECT_EQ(compare_constants(zero_neg, constant{}), 0);
  // Between two negatives the order of the magnitudes turns round: 5 is more than 2, but -5 is
  // less than -2.
  EXPECT_EQ(compare_constants(constant{5, true, false}, minus_two), -1);
  constant sum;
  ASSERT_TRUE(fold_add(minus_two, 3, false, sum));
  EXPECT_EQ(sum.word, 1u);
  EXPECT_FALSE(sum.negative);
  ASSERT_TRUE(fold_add(minus_two, 2, false, sum));
  // The sum of -2 and 2 has to come out as zero without a sign, not as a negative zero.
  EXPECT_FALSE(sum.negative);
  fixture::program p;
  checker c = p.make();
  // The range of a signed type is not symmetric: the magnitude 128 fits `i8` with the sign and
  // does not fit without it.
  EXPECT_TRUE(in_range(c, bt::int8, constant{128, true, false}));
  EXPECT_FALSE(in_range(c, bt::int8, constant{128, false, false}));
  EXPECT_FALSE(in_range(c, bt::uint8, constant{1, true, false}));
  EXPECT_TRUE(in_range(c, bt::uint64, constant{~0ull, false, false}));
  EXPECT_FALSE(in_range(c, bt::untyped_uint, constant{1, true, false}));
  EXPECT_TRUE(in_range(c, bt::float64, constant{1, true, false}));
}

TEST(Checker, BrokenSourcesAreDeclaredWithoutFaults) {
  // Each text lacks something that declaring would like to read: a name, a condition, a type or a
  // closing bracket. The parser's own notes are expected here, so they are not compared.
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
    fixture::program p;
    p.file("a.quorel", text);
    checker c = p.make();
    check(c);
    // Whatever the check makes of a text, its failed mark and its error count have to agree.
    EXPECT_EQ(c.outcome.failed, c.outcome.errors > 0) << text;
    // An offset equal to the length is allowed: a note may stand at the end of the text, where
    // something is missing.
    for (const note& n : p.notes) EXPECT_LE(n.offset, p.sources[0].text.size()) << text;
  }
}

TEST(Checker, ResolvingReachesWhatADeclarationUses) {
  fixture::program p;
  p.file("main.quorel", "module app;\nvar v: used;\n");
  p.file("core/a.quorel", "module core;\npub struct used {}\npub struct unused {}\n");
  checker c = p.make("linux", 1);
  EXPECT_TRUE(check(c));
  EXPECT_EQ(p.placed_notes(), "");
  // The library's used declaration is checked as reached; the unused one is not.
  EXPECT_EQ(list_decls(c),
            "13 variable v in app #mutable|checked: used\n"
            "14 struct_type used in core #exported|checked|composed: used\n"
            "15 struct_type unused in core #exported: unused\n");
  u32 v = decl_named(c, "v"), used = decl_named(c, "used"), unused = decl_named(c, "unused");
  // The table of reached declarations can be shorter than the declarations themselves, so the
  // length is tested before the index is used. A declaration past its end counts as not reached.
  auto reached = [&](u32 d) { return d < c.deps.depended.length() && c.deps.depended[d] != 0; };
  EXPECT_TRUE(reached(used));
  EXPECT_FALSE(reached(unused));
  bool recorded = false;
  // Two lists of equal length hold the uses, one entry of each making a pair: position i says that
  // dep_from[i] uses dep_to[i]. The test looks for the pair of `v` and `used` anywhere, as the
  // order is not part of what it checks.
  for (size_t i = 0; i < c.deps.dep_from.size(); ++i) recorded |= c.deps.dep_from[i] == v && c.deps.dep_to[i] == used;
  EXPECT_TRUE(recorded);
}
