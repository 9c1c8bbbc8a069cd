/*
 * Feeds short sources to the parser and compares the printed trees and the reported notes with
 * literal text. One table pairs a valid declaration with its full tree and expects no notes; a
 * second pairs a faulty source with its exact notes. The single tests cover what the tables leave
 * open, such as recovery between declarations, where bounds end up, and which nodes survive an
 * error. A `parsed` object is built from the source, and its store is then read through node
 * indexes such as `root` and `decl(i)`.
 */
#include <gtest/gtest.h>

#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// One valid source with its tree. Both members point into string literals, so a row stays valid
// for the whole run, however long googletest holds it before the test executes.
struct decl_case {
  const char* text;
  // The exact text of `decls()`, spaces included. Several declarations would be joined by a
  // newline, as in the `where` test below; each row here has one.
  const char* tree;
};

class declaration_trees : public ::testing::TestWithParam<decl_case> {};

// Runs once for each row of the `forms` table. The `EXPECT_` checks let the test go on after a
// failure, so a broken row shows its unexpected notes beside the wrong tree.
TEST_P(declaration_trees, parse) {
  parsed p(GetParam().text);
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(p.decls(), GetParam().tree);
  // Checked apart from the text, since the printed tree shows no node indexes and can't reveal a
  // fault in them.
  EXPECT_TRUE(well_numbered(p.store, p.root));
}

// A node prints as its kind, the spelling of its token, then its parts. `_` marks an optional part
// left out, `[...]` a list, and `#a|b` the flags set. So `pub var count: i32 = 0;` gives
// `(variable count [] _ (type_name i32 []) (number 0) #pub|mut)`: no attributes, no receiver, a
// type, a value and two flags. `var` sets `mut`, `const` sets `const`, and `val` sets neither.
// Parameters an accessor has without writing them are flagged `implied` and print the accessor's
// own word. Googletest numbers rows by position, so a row added in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    forms, declaration_trees,
    ::testing::Values(
        decl_case{"import std::io;", "(import_decl import (path std [(segment std []) (segment io [])]))"},
        decl_case{"module a when os == linux;",
                  "(module_decl module (path a []) (binary == (name os) (name linux)))"},
        decl_case{"extern import \"m.so\" when os != windows;",
                  "(extern_import extern (string \"m.so\") (binary != (name os) (name windows)))"},
        decl_case{"extern module c;", "(extern_module extern (path c []) _)"},
        decl_case{"@inline @doc { text = \"x\" } pub const def f(): void;",
                  "(function f [(attribute @ (type_name inline []) []) (attribute @ (type_name doc []) "
                  "[(field_init text (string \"x\") #named)])] _ [] [] (type_name void []) _ [] #pub|const)"},
        decl_case{"def point::sum(&this): i32 { return this.x; }",
                  "(function sum [] (type_name point [(segment point [])]) [] [(param this _ _ [])] (type_name i32 []) "
                  "(block { [(return_stmt return (member x (name this) []))]) [])"},
        decl_case{"def box<T>::set(&mut this, v: T): void {}",
                  "(function set [] (type_name box [(segment box [(type_param T [])])]) [] "
                  "[(param this _ _ #mut []) (param v (type_name T []) _ [])] (type_name void []) (block { []) [])"},
        decl_case{"def f<T>(a: i32, b: i32 = 2, @x c: T...): T;",
                  "(function f [] _ [(type_param T [])] [(param a (type_name i32 []) _ []) "
                  "(param b (type_name i32 []) (number 2) []) "
                  "(param c (type_name T []) _ #variadic [(attribute @ (type_name x []) [])])] (type_name T []) _ [])"},
        decl_case{"pub var count: i32 = 0;", "(variable count [] _ (type_name i32 []) (number 0) #pub|mut)"},
        decl_case{"const limit := 10;", "(variable limit [] _ _ (number 10) #const)"},
        decl_case{"val box<T>::empty: box<T> = 1;",
                  "(variable empty [] (type_name box [(segment box [(type_param T [])])]) "
                  "(type_name box [(segment box [(type_name T [])])]) (number 1))"},
        decl_case{"struct point: show, eq { pub var x: i32; val y: i32 = 1; var b: ...base { a as b }; }",
                  "(struct_decl point [] _ [] [(type_name show []) (type_name eq [])] "
                  "[(field x [] _ (type_name i32 []) _ #pub|mut) (field y [] _ (type_name i32 []) (number 1)) "
                  "(field b [] _ (spread ... (type_name base []) [(rename a (name b))]) _ #mut)])"},
        decl_case{"union u<T> { var a: T; }",
                  "(union_decl u [] _ [(type_param T [])] [] [(field a [] _ (type_name T []) _ #mut)])"},
        decl_case{"trait show<T>: base { def show(&this): string; val n: i32 { get; } const k: i32 = 1; "
                  "type item...: eq = i32; }",
                  "(trait_decl show [] _ [(type_param T [])] [(type_name base [])] "
                  "[(function show [] _ [] [(param this _ _ [])] (type_name string []) _ []) "
                  "(property n [] _ (type_name i32 []) [(accessor get [(param get _ _ #implied [])] _)]) "
                  "(variable k [] _ (type_name i32 []) (number 1) #const) "
                  "(assoc_type item [] [(type_name eq [])] #packed (type_name i32 []))])"},
        decl_case{"enum color: u8 { red = 1, @x green, }",
                  "(enumeration color [] _ (type_name u8 []) [(enumerator red [] (number 1)) "
                  "(enumerator green [(attribute @ (type_name x []) [])] _)])"},
        decl_case{"pub type pair<T> = tuple<T, T>;",
                  "(alias pair [] _ [(type_param T [])] #pub (type_name tuple [(segment tuple [(type_name T []) "
                  "(type_name T [])])]))"},
        decl_case{"var rect::area: i32 { get => this.w; pub set { this.w = value; } }",
                  "(property area [] (type_name rect [(segment rect [])]) (type_name i32 []) #mut "
                  "[(accessor get [(param get _ _ #implied [])] (block => [(return_stmt => (member w (name this) []))])) "
                  "(accessor set [(param set _ _ #mut|implied []) (param set _ _ #implied [])] "
                  "(block { [(expr_stmt this (assign = (member w (name this) []) (name value)))]) #pub)])"},
        decl_case{"var rect::v: i32 { get mut; set => this.v = value; }",
                  "(property v [] (type_name rect [(segment rect [])]) (type_name i32 []) #mut "
                  "[(accessor get [(param get _ _ #mut|implied [])] _) (accessor set [(param set _ _ #mut|implied []) "
                  "(param set _ _ #implied [])] (block => [(expr_stmt => (assign = (member v (name this) []) (name value)))]))])"},
        decl_case{"when os == linux { def f(): void; } else { val x := 1; }",
                  "(when_block when (binary == (name os) (name linux)) (block { [(function f [] _ [] [] "
                  "(type_name void []) _ [])]) (block { [(variable x [] _ _ (number 1))]))"}));

// A `where` clause leaves no node of its own. Its bounds go to the parameter they name if the
// declaration or its receiver declares it: `T` gets `eq` inside the receiver's `box<T>`, `U` gets
// `show` and `hash`, and the pack `Us` gets `eq`. In a trait method, `self` and the trait's `A`
// are declared outside the method, so their bounds go into the function's last list instead.
TEST(declarations, where_clauses_bound_own_receiver_and_trait_parameters) {
  parsed p("def box<T>::map<U, Us...>(&this): U where T: eq where U: show, hash where Us...: eq;\n"
           "trait t<A> { def m(&this): void where self: eq where A: show where self: hash; }");
  EXPECT_EQ(p.messages(), "");
  // In the second tree `self` is bounded by two clauses with one for `A` between them, yet it has
  // a single entry holding `eq` and `hash`. The trait's own `(type_param A [])` stays without
  // bounds, since `show` is asked for by this method alone.
  EXPECT_EQ(p.decls(),
            "(function map [] (type_name box [(segment box [(type_param T [(type_name eq [])])])]) "
            "[(type_param U [(type_name show []) (type_name hash [])]) (type_param Us [(type_name eq [])] #packed)] "
            "[(param this _ _ [])] (type_name U []) _ [])\n"
            "(trait_decl t [] _ [(type_param A [])] [] [(function m [] _ [] [(param this _ _ [])] (type_name void []) _ "
            "[(type_param self [(type_name eq []) (type_name hash [])]) (type_param A [(type_name show [])])])])");
  EXPECT_TRUE(well_numbered(p.store, p.root));
}

TEST(declarations, a_broken_declaration_between_two_good_ones) {
  parsed p("def f(): void {}\nstruct s { var x: i32 = ; }\nval y: i32 = 2;");
  EXPECT_EQ(p.messages(), "2:25 expr: Expected an expression. Found `;`.");
  // Passing `false` leaves out the spelling of tokens, so `f` and `void` are missing here while
  // the shape stays. Flags are still printed in this form.
  EXPECT_EQ(p.tree(p.decl(0), false), "(function [] _ [] [] (type_name []) (block []) [])");
  EXPECT_EQ(p.tree(p.decl(2)), "(variable y [] _ (type_name i32 []) (number 2))");
  // Here the error lies deeper, within an open parenthesis in a function body. The missing `)`
  // gets no note of its own: one fault is reported once, at the `;` in column 26.
  parsed q("def f(): void {}\ndef g(): void { x = (1 + ; }\nval y: i32 = 2;");
  EXPECT_EQ(q.messages(), "2:26 expr: Expected an expression. Found `;`.");
  // The root's left slot holds the run of declarations. Taking the last one by the run's length,
  // less 1 because items count from 0, keeps the check independent of how many entries recovery
  // leaves before it.
  EXPECT_EQ(q.tree(q.decl(q.store.run_length(q.store.node_lefts[q.root]) - 1)),
            "(variable y [] _ (type_name i32 []) (number 2))");
  EXPECT_TRUE(well_numbered(q.store, q.root));
}

TEST(declarations, a_body_left_open_before_the_next_declaration_is_one_note) {
  parsed p("def f(): void { x = 1;\nstruct s { var x: i32;\nenum e { a }\ntrait t { def m(): void;\nimport a;");
  EXPECT_EQ(p.messages(),
            "2:1 token: Expected `}` to close the block. Found `struct`.\n"
            "3:1 token: Expected `}` to close the members. Found `enum`.\n"
            "5:1 token: Expected `}` to close the members. Found `import`.");
  // Five lines for five declarations: had the struct been taken into the open function, there
  // would be fewer. What was read before the gap, such as `x = 1;`, is kept.
  EXPECT_EQ(p.decls(false),
            "(function [] _ [] [] (type_name []) (block [(expr_stmt (assign (name) (number)))]) [])\n"
            "(struct_decl [] _ [] [] [(field [] _ (type_name []) _ #mut)])\n"
            "(enumeration [] _ _ [(enumerator [] _)])\n"
            "(trait_decl [] _ [] [] [(function [] _ [] [] (type_name []) _ [])])\n"
            "(import_decl (path []))");
}

// An attribute on the wrong side of `pub` is noted but not thrown away. Both attributes end up in
// the function's one list, and the `pub` flag is still set.
TEST(declarations, attributes_then_pub_then_attributes_join) {
  parsed p("@a pub @b def f(): void;");
  EXPECT_EQ(p.messages(), "1:8 token: Attributes are written before `pub`, as `@name pub def f(): void {}`.");
  EXPECT_EQ(p.decls(false),
            "(function [(attribute (type_name []) []) (attribute (type_name []) [])] _ [] [] (type_name []) _ [] #pub)");
}

// Unlike a misplaced attribute, a second `pub` turns the declaration into an error node. The note
// falls on that second `pub`, in column 8.
TEST(declarations, two_pubs_make_an_error_node) {
  parsed p("@a pub pub def f(): void;");
  EXPECT_EQ(p.messages(), "1:8 token: A declaration is `pub` once.");
  // Seven characters are compared, the length of `(error ` with its space. That fixes the kind of
  // node and leaves open what recovery stores in it.
  EXPECT_EQ(p.tree(p.decl(0), false).substr(0, 7), "(error ");
}

// A faulty source and its notes. The unnamed namespace keeps the type local to this file, so
// another test file can have its own `note_case` without a clash.
struct note_case {
  const char* text;
  // The notes in order, as `line:column kind: text`, with a newline between two of them. The whole
  // text is compared, so a reworded message or one extra note fails the row.
  const char* messages;
};

class declaration_notes : public ::testing::TestWithParam<note_case> {};

// Checks the notes and the numbering but not the tree, so a change in what recovery keeps goes
// unnoticed here. A source whose tree matters after an error needs a test of its own, as at the
// end of the file.
TEST_P(declaration_notes, report) {
  parsed p(GetParam().text);
  EXPECT_EQ(p.messages(), GetParam().messages);
  EXPECT_TRUE(well_numbered(p.store, p.root));
}

// Columns count from 1, and a note on something missing points at what was found instead. `import
// a` is 8 characters long, so its missing `;` is noted at 1:9, just past the end. Where a source
// breaks two rules the row fixes what is reported: `@x pub when os == a {}` gives the note on
// `pub` and none on the attribute. Separate faults add up: in `val t::a: i32 { get(x => 1; }` the
// `(` is noted in column 20, `x` in 21, and `=>` in 23, where `)` is missing.
INSTANTIATE_TEST_SUITE_P(
    messages, declaration_notes,
    ::testing::Values(
        note_case{"pub import a;", "1:5 token: Only a declaration of a name can be `pub`, and this declares none."},
        note_case{"@x import a;", "1:4 token: Attributes describe a declaration of a name, and this declares none."},
        note_case{"@x pub when os == a {}",
                  "1:8 token: Only a declaration of a name can be `pub`, and this declares none."},
        note_case{"foo;", "1:1 decl: Expected an import, module, `extern`, `when`, function, struct, enum, trait, "
                          "type, variable, or constant. Found `foo`."},
        note_case{"import a", "1:9 token: Expected `;` after the path. Found the end of the file."},
        note_case{"extern def f(): void;", "1:8 token: Expected `import` or `module` after `extern`: `extern import "
                                           "\"library\";` names a library, and `extern module path when ...;` begins "
                                           "C's declarations. Found `def`."},
        note_case{"extern import m;",
                  "1:15 token: Expected the library, as `\"libvulkan.so.1\"` or `\"kernel32.dll\"`. Found `m`."},
        note_case{"extern import \"m\"", "1:18 token: Expected `;` after the library. Found the end of the file."},
        note_case{"type t i32;", "1:8 token: Expected `=` followed by the aliased type. Found `i32`."},
        note_case{"type t = a | b;", "1:12 token: A value that is one of several types is a `union`, as `union "
                                     "name { var a: A; var b: B; }`."},
        note_case{"type t = a & b;", "1:12 token: Types are combined as the fields of a `struct`, as `struct name { "
                                     "var a: A; var b: B; }`."},
        note_case{"type t = a", "1:11 token: Expected `;` after the type. Found the end of the file."},
        note_case{"enum { a }", "1:6 ident: Expected the name of the enumeration. Found `{`."},
        note_case{"enum e<T> { a }", "1:6 token: An enum is never generic, though it may be nested in a type that is."},
        note_case{"enum e a", "1:8 token: Expected `{` to begin the members. Found `a`."},
        note_case{"enum e { a b }", "1:12 token: Expected `,` between the members, or `}` to close them. Found `b`."},
        note_case{"enum e { 1 }", "1:10 ident: Expected the name of a member. Found `1`."},
        note_case{"struct s { def f(): void; var x: i32; }",
                  "1:12 token: Expected a field declared with `var` or `val`. Found `def`."},
        note_case{"struct s { @a pub @b var x: i32; }",
                  "1:19 token: Attributes are written before `pub`, as `@name pub var x: T;`."},
        note_case{"struct s { var x: i32;", "1:23 token: Expected `}` to close the members. Found the end of the file."},
        note_case{"struct s { var b: ...base { 1 }; }",
                  "1:29 ident: Expected the name of a field to rename. Found `1`."},
        note_case{"struct s { var b: ...base { a b }; }",
                  "1:31 token: Expected `as` followed by the new name. Found `b`."},
        note_case{"struct s { var b: ...base { a as }; }", "1:34 ident: Expected the new field name. Found `}`."},
        note_case{"struct s { var b: ...base { a as c d }; }",
                  "1:36 token: Expected `}` to close the renames. Found `d`."},
        note_case{"struct s x", "1:10 token: Expected `{` to begin the members. Found `x`."},
        note_case{"trait t { pub def f(): void; }",
                  "1:11 token: A trait's members are as visible as the trait, so they are never `pub`."},
        note_case{"trait t { var x: i32; }",
                  "1:11 token: A trait declares a property with its accessors, as `val area: int { get; }`, and a "
                  "constant with `const`."},
        note_case{"trait t { x; }", "1:11 token: Expected a method signature declared with `def`, a property with "
                                    "`var` or `val`, a constant with `const`, or a type with `type`. Found `x`."},
        note_case{"trait t { type; }", "1:15 ident: Expected the name of the type the trait asks for. Found `;`."},
        note_case{"trait t { type a }", "1:18 token: Expected `;` after the type the trait asks for. Found `}`."},
        note_case{"trait t { def a::b(): void; }", "1:16 token: Expected `(` to begin the parameters. Found `::`."},
        note_case{"def (): void;", "1:5 ident: Expected a name for the declaration. Found `(`."},
        note_case{"def a::b<T::(): void;", "1:11 token: Expected `>` to close the type parameters. Found `::`."},
        note_case{"def a::(): void;", "1:8 ident: Expected a name after `::`. Found `(`."},
        note_case{"def f();", "1:8 token: Expected `:` followed by the return type. Found `;`."},
        note_case{"def f(a): void;", "1:8 token: Expected `:` followed by the parameter type. Found `)`."},
        note_case{"def f(a: i32;", "1:13 token: Expected `)` to close the parameters. Found `;`."},
        note_case{"def f(&self): void;", "1:8 ident: Expected `this`; other parameters are written `name: type`. "
                                         "Found `self`."},
        note_case{"def f(&this): void;", "1:8 token: Only methods, declared as `type::name`, take `this`."},
        note_case{"def t::f(&this a: i32): void;", "1:16 token: Expected `,` or `)` after `this`. Found `a`."},
        note_case{"def f(a: i32..., b: i32): void;",
                  "1:18 token: A variadic parameter takes every argument after the parameters before it, so it is "
                  "the last."},
        note_case{"def f(a: i32... = 1): void;",
                  "1:17 token: A variadic parameter takes no default value, since a call giving no arguments for it "
                  "gives it none."},
        note_case{"def f(a: i32 = 1, b: i32): void;",
                  "1:19 token: A parameter after one with a default value is given one too, so a call leaving "
                  "arguments out always leaves out the last."},
        note_case{"val f := def(@a x) => x;",
                  "1:14 token: An anonymous function's parameters take no attributes; a declared function's do."},
        note_case{"val f := def(x: i32...) => x;",
                  "1:20 token: Only a function declared by name takes a variadic parameter; an anonymous function "
                  "takes a `span<T>`."},
        note_case{"var x = 1;", "1:7 token: Expected `:` after the name, followed by a type, `=`, or both. Found `=`."},
        note_case{"var x;", "1:6 token: Expected `:` after the name, followed by a type, `=`, or both. Found `;`."},
        note_case{"var x:;", "1:7 kind: Expected a type or `=` followed by a value to infer it from. Found `;`."},
        note_case{"var x: i32", "1:11 token: Expected `;` after the declaration. Found the end of the file."},
        note_case{"val x<T>: i32;",
                  "1:5 token: Only functions, types, and aliases take type parameters of their own; a member of a "
                  "generic type is declared through it, as `box<T>::empty`."},
        note_case{"val area: i32 { get; }",
                  "1:5 token: A property belongs to a type, so it is declared as `type::name`."},
        note_case{"val t::a: i32 { get; set; }",
                  "1:22 token: A `val` property only reads, so it has no `set`; declare it with `var` to write it."},
        note_case{"var t::a: i32 { set; }",
                  "1:8 decl: A property is read through `get`, or `get mut`, which it must declare."},
        note_case{"val t::a: i32 { get; get; }", "1:22 token: The property already has a `get`."},
        note_case{"val t::a: i32 { get mut; get mut; }",
                  "1:26 token: The property already has a `get mut`."},
        note_case{"var t::a: i32 { get; set; set; }", "1:27 token: The property already has a `set`."},
        note_case{"val t::a: i32 { x; }",
                  "1:17 token: Expected `get` or `set`, the accessors of a property. Found `x`."},
        note_case{"val t::a: i32 { pub x; }",
                  "1:21 token: Expected `get` or `set` after `pub`, the accessors of a property. Found `x`."},
        note_case{"val t::a: i32 { get => 1 }",
                  "1:26 token: Expected `;` after the accessor's expression. Found `}`."},
        note_case{"val t::a: i32 { get;", "1:21 token: Expected `}` to close the accessors. Found the end of the file."},
        note_case{"val t::a: i32 { get(&this) => 1; }",
                  "1:20 token: A `get` takes no parameters written: it has `this`, as `get => this.w;` or `get { "
                  "return this.w; }`."},
        note_case{"var t::a: i32 { get; set(v) {} }",
                  "1:25 token: A `set` takes no parameters written: it has `this`, and `value` of the property's "
                  "type, as `set => this.w = value;` or `set { this.w = value; }`.\n"
                  "1:26 token: A setter changes the value it belongs to, so it takes `&mut this` and the value to "
                  "store."},
        note_case{"val t::a: i32 { get(x => 1; }",
                  "1:20 token: A `get` takes no parameters written: it has `this`, as `get => this.w;` or `get { "
                  "return this.w; }`.\n"
                  "1:21 token: A getter reads the value it belongs to, so it takes `&this`.\n"
                  "1:23 token: Expected `)` to close the parameters of the accessor. Found `=>`."},
        note_case{"trait t { val a: i32 { pub get; } }",
                  "1:24 token: A trait's members are as visible as the trait, so its accessors are never `pub`."},
        note_case{"trait t { val a: i32 { get mut; } }",
                  "1:24 token: A trait asks for a property's `get` and `set`; a `get mut` is the implementer's own."},
        note_case{"def f<T>(): void where U: eq;",
                  "1:24 token: Only the type parameters of the declaration, and of its receiver, are bounded here."},
        note_case{"trait t { def f(): void where U: eq; }",
                  "1:31 token: Only the type parameters of the method, of its trait, and `self` are bounded here."},
        note_case{"def f<T>(): void where T...: eq;",
                  "1:24 token: Only a pack, declared `Ts...`, is bounded as `Ts...`."},
        note_case{"def f<Ts...>(): void where Ts: eq;",
                  "1:28 token: A pack's bounds are each of its types', written `where Ts...: Show`."},
        note_case{"def f<T>(): void where;", "1:23 ident: Expected the name of a type parameter to bound. Found `;`."},
        note_case{"def f<T>(): void where T eq;", "1:26 token: Expected `:` followed by the bounds. Found `eq`."},
        note_case{"when os == a { import b; def f(): void; }",
                  "1:16 decl: Imports and modules cannot be within `when`; a whole section of a file can be declared "
                  "`module path when condition;`."},
        note_case{"when os == a def f(): void;", "1:14 token: Expected `{` to begin the declarations. Found `def`."},
        note_case{"when os == a { def f(): void;",
                  "1:30 token: Expected `}` to close the declarations. Found the end of the file."},
        note_case{"@ def f(): void;", "1:3 kind: Expected a type name. Found `def`."},
        note_case{"@a { x = 1 def f(): void;",
                  "1:12 token: Expected `}` to close the structure literal. Found `def`."}));

// The table above checks the note for this same source; here the result counts. The import is
// refused, but the damage ends at its `;`, so the block holds the function and nothing for the
// import.
TEST(declarations, an_import_within_when_leaves_the_declarations_after_it) {
  parsed p("when os == a { import b; def f(): void; }");
  u32 body = p.store.record(p.decl(0), ri::when_block::body);
  EXPECT_EQ(p.tree(body, false), "(block [(function [] _ [] [] (type_name []) _ [])])");
}

// The variable itself is well formed and breaks only a rule of traits, so it is wrapped in an
// error node instead of dropped. Its name, type and `mut` flag stay readable there.
TEST(declarations, a_trait_var_without_accessors_is_kept_in_an_error_node) {
  parsed p("trait t { var x: i32; }");
  // A trait's right slot holds the run of its members. The member is taken from that run by index,
  // since `decl` counts top-level declarations.
  u32 members = p.store.node_rights[p.decl(0)];
  EXPECT_EQ(p.tree(p.store.run_at(members, 0)), "(error var [(variable x [] _ (type_name i32 []) _ #mut)])");
}

}  // namespace

namespace {

TEST(declarations, a_local_of_one_named_type_up_to_the_end_and_the_nesting_bound) {
  parsed last("def f(): void { val x: T; }\nval y: T;");
  EXPECT_EQ(last.messages(), "");
  EXPECT_EQ(last.tree(last.decl(1)), "(variable y [] _ (type_name T []) _)");
  // The source is 10 characters long, so the missing value is noted at 1:11. No second note
  // follows for the missing `;`.
  parsed open("val x: T =");
  EXPECT_EQ(open.messages(), "1:11 expr: Expected an expression. Found the end of the file.");
  // An error node stands in for the value, which keeps the declaration and its type. The two
  // spaces in `(error  [])` are meant: the token's spelling goes between them, and at the end of
  // the file it is empty.
  EXPECT_EQ(open.tree(open.decl(0)), "(variable x [] _ (type_name T []) (error  []))");
  // A local whose type stands where the nesting bound is reached is noted
  // at its type, like any type there.
  auto nested = [](int n) { return "def f(): void " + std::string(n, '{') + "var x: T;" + std::string(n, '}'); };
  // The first of the 99 braces opens the function's own body. At this depth the type is still
  // within the bound.
  parsed fits(nested(99));
  EXPECT_EQ(fits.messages(), "");
  EXPECT_TRUE(well_numbered(fits.store, fits.root));
  // One more brace reaches the bound. The 14 characters of `def f(): void ` and 100 braces put
  // `var` at column 115 and `T` at 122, so the column shows that the note falls on the type and
  // not on the last brace, at 114.
  parsed deep(nested(100));
  EXPECT_EQ(deep.messages(), "1:122 syntax: Nesting exceeds the maximum depth.");
}

}  // namespace
