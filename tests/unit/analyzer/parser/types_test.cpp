/*
 * Checks how types parse, alone and in the lists of type parameters, and how import paths are
 * kept. `typed` makes a text the declared type of a variable and reads back just that part of the
 * tree, which serves one table of trees and one of notes. The tests after the tables parse whole
 * declarations, where the matter is what surrounds a type: a token shared with the initializer,
 * the rules of a parameter list, or the end of the file.
 */
#include <gtest/gtest.h>

#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// The type of `val x: TYPE;`.
struct typed {
  parsed p;
  // The seven characters before the type put its first one at column 8, from which the columns of
  // the expected notes count. The `;` added after it is what an unfinished type runs into, hence
  // the many notes that end in "Found `;`".
  explicit typed(const std::string& type) : p("val x: " + type + ";") {}
  // Only the type field of the variable's record is printed, so the trees leave out the
  // declaration around it.
  std::string type() const { return p.tree(p.store.record(p.decl(0), ri::variable::type)); }
};

// The tests of notes use the same struct, with the expected notes in `tree`.
struct type_case {
  const char* text;
  const char* tree;
};

class type_trees : public ::testing::TestWithParam<type_case> {};

// The tree is printed with its tokens, so a name or number taken from the wrong place fails as
// surely as a wrong shape.
TEST_P(type_trees, parse) {
  typed t(GetParam().text);
  EXPECT_EQ(t.p.messages(), "");
  EXPECT_EQ(t.type(), GetParam().tree);
  EXPECT_TRUE(well_numbered(t.p.store, t.p.root));
}

// Lengths bind before prefixes, so `&T[4]` is a reference to an array, and `(*T)[2]` needs its
// parentheses to be an array of pointers. In `T[2][3]` the last length is the outermost node. A
// plain name has no segments, while a path or a name with arguments has one for each part, the
// first included. A type argument may be a type or a value: `T` alone is a `type_name`, but the
// `N` of `N + 1` is a `name` and the `a::b` of `a::b + 1` a `path`, since the operator makes them
// expressions.
INSTANTIATE_TEST_SUITE_P(
    forms, type_trees,
    ::testing::Values(
        type_case{"i32", "(type_name i32 [])"},
        type_case{"&mut T", "(type_ref & (type_name T []) #mut)"},
        type_case{"*mut *T", "(type_ptr * (type_ptr * (type_name T [])) #mut)"},
        type_case{"&T[4]", "(type_ref & (type_fixed [ (type_name T []) (number 4)))"},
        type_case{"T[2][3]", "(type_fixed [ (type_fixed [ (type_name T []) (number 2)) (number 3))"},
        type_case{"Ts...[0]", "(type_fixed ... (type_name Ts []) (number 0))"},
        type_case{"(*T)[2]", "(type_fixed [ (type_ptr * (type_name T [])) (number 2))"},
        type_case{"def(i32, Ts...): bool",
                  "(type_func def [(type_name i32 []) (type_spread ... (type_name Ts []))] (type_name bool []))"},
        type_case{"std::list<T>",
                  "(type_name std [(segment std []) (segment list [(type_name T [])])])"},
        type_case{"map<K, list<V>>",
                  "(type_name map [(segment map [(type_name K []) (type_name list [(segment list [(type_name V [])])])])])"},
        type_case{"a<b<c<d>>>",
                  "(type_name a [(segment a [(type_name b [(segment b [(type_name c [(segment c [(type_name d [])])])])])])])"},
        type_case{"vec<T, N + 1>", "(type_name vec [(segment vec [(type_name T []) (binary + (name N) (number 1))])])"},
        type_case{"vec<-1, (2)>", "(type_name vec [(segment vec [(unary - (number 1)) (number 2)])])"},
        type_case{"vec<(*T), p { x = 1 }>",
                  "(type_name vec [(segment vec [(type_ptr * (type_name T [])) "
                  "(construct { (type_name p []) [(field_init x (number 1) #named)])])])"},
        type_case{"T::item", "(type_name T [(segment T []) (segment item [])])"},
        type_case{"iter<T>::item[2]",
                  "(type_fixed [ (type_name iter [(segment iter [(type_name T [])]) (segment item [])]) (number 2))"},
        type_case{"tuple<Ts...>", "(type_name tuple [(segment tuple [(type_spread ... (type_name Ts []))])])"},
        type_case{"box<a::b + 1>",
                  "(type_name box [(segment box [(binary + (path a [(segment a []) (segment b [])]) (number 1))])])"},
        type_case{"type_of(a.b)", "(type_of type_of (member b (name a) []))"},
        type_case{"match const T { i32 => u8, else => T, }",
                  "(type_match match (type_name T []) [(match_arm i32 [(type_name i32 [])] (type_name u8 [])) "
                  "(match_arm else [] (type_name T []))])"}));

class type_notes : public ::testing::TestWithParam<type_case> {};

TEST_P(type_notes, report) {
  typed t(GetParam().text);
  // `tree` holds the notes here. The type that is left after the error is not compared.
  EXPECT_EQ(t.p.messages(), GetParam().tree);
}

// `T[]` is the one case with two notes, both at the `]` in column 10: the first explains what to
// write, the second comes from reading the length as an expression. The other cases must stop at
// one note each, placed at the token found instead of the one expected.
INSTANTIATE_TEST_SUITE_P(
    messages, type_notes,
    ::testing::Values(
        type_case{"T[]",
                  "1:10 token: Expected the number of elements, as `T[4]`: a run of elements whose number is not known "
                  "is a `std::list<T>`, and a view of one a `slice<T>`. Found `]`.\n"
                  "1:10 expr: Expected an expression. Found `]`."},
        type_case{"T[4", "1:11 token: Expected `]` after the number of elements. Found `;`."},
        type_case{"Ts...[0", "1:15 token: Expected `]` after the index of the pack's type. Found `;`."},
        type_case{"def i32", "1:12 token: Expected `(` to begin the parameter types. Found `i32`."},
        type_case{"def(i32 bool", "1:16 token: Expected `)` to close the parameter types. Found `bool`."},
        type_case{"def(i32) bool", "1:17 token: Expected `:` followed by the return type. Found `bool`."},
        type_case{"(T", "1:10 token: Expected `)` to close the type. Found `;`."},
        type_case{"match T {}", "1:14 token: Expected `const` after `match`: a type is chosen by `match const T { "
                                "... }`. Found `T`."},
        type_case{"match const T", "1:21 token: Expected `{` to begin the arms of the match. Found `;`."},
        type_case{"type_of(x", "1:17 token: Expected `)` after the declaration whose type it is. Found `;`."},
        type_case{"list<T", "1:14 token: Expected `>` to close the type arguments. Found `;`."},
        type_case{"std::", "1:13 ident: Expected an identifier in the path. Found `;`."},
        type_case{"3", "1:8 kind: Expected a type name. Found `3`."}));

// The `>>=` is used up in parts: one `>` closes the list of `b`, the next that of `a`, and the `=`
// left over begins the initializer `d`.
TEST(types, one_shift_token_closes_two_lists_and_leaves_the_rest) {
  parsed p("val x: a<b<c>>= d;");
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(p.decls(), "(variable x [] _ (type_name a [(segment a [(type_name b [(segment b [(type_name c [])])])])]) "
                       "(name d))");
}

// The pack `As...` is followed by more parameters, but it is the last within its own `def(...)`,
// which is what counts. The `M` of `L[M]` becomes a constant parameter whose type is absent,
// printed as `_`.
TEST(types, type_parameters_and_patterns) {
  parsed p("def f<T, const N: u64, L[M], def(As...): R, Ts...>(): void;");
  EXPECT_EQ(p.messages(), "");
  u32 run = p.store.record(p.decl(0), ri::function::type_params);
  std::string items;
  // Each item ends in a line break, the last one too, so the expected text does as well.
  for (u32 i = 0; i < p.store.run_length(run); ++i) items += p.tree(p.store.run_at(run, i)) + "\n";
  EXPECT_EQ(items,
            "(type_param T [])\n"
            "(const_param N [] (type_name u64 []))\n"
            "(array_pattern L (type_param L []) (const_param M [] _))\n"
            "(type_pattern def [(type_param As [] #packed)] (type_param R []))\n"
            "(type_param Ts [] #packed)\n");
  EXPECT_TRUE(well_numbered(p.store, p.root));
}

// Every case gives exactly one note, so a broken rule must not make the rest of the declaration
// fail.
TEST(types, type_parameter_rules_are_reported_and_the_list_kept) {
  parsed a("def f<Ts..., U>(): void;");
  // The note stands at the pack in column 7, not at the `U` that comes after it.
  EXPECT_EQ(a.messages(), "1:7 token: A pack takes every type argument after the type parameters before it, so it is "
                          "the last.");
  // Both `Ts` and `U` are still in the list in spite of the note.
  EXPECT_EQ(a.store.run_length(a.store.record(a.decl(0), ri::function::type_params)), 2u);
  parsed b("def f<const N...: u64>(): void;");
  EXPECT_EQ(b.messages(), "1:13 token: A constant parameter stands for one value, so it is not a pack.");
  parsed c("def f<def(As..., B): R>(): void;");
  EXPECT_EQ(c.messages(), "1:11 token: A pack takes every parameter type after those before it, so it is the last.");
  // The comma after `A` is accepted in the inner list, while the one after `T` leads to a note at
  // the `>` in column 21: the outer list takes no trailing comma.
  parsed d("def f<def(A,): R, T,>(): void;");
  EXPECT_EQ(d.messages(), "1:21 ident: Expected the name of a type parameter. Found `>`.");
  parsed e("def f<const 3>(): void;");
  EXPECT_EQ(e.messages(), "1:13 ident: Expected the name of a constant parameter, as `const N: u64`. Found `3`.");
  parsed f("def f<L[3]>(): void;");
  EXPECT_EQ(f.messages(), "1:9 ident: Expected the name of the constant parameter the length is, as `N` of `L[N]`. "
                          "Found `3`.");
  // The type parameters are right here. What fails is the parameter list after them, which must be
  // noted at its own token, the `:` in column 10.
  parsed g("def f<T>(: void;");
  EXPECT_EQ(g.messages(), "1:10 ident: Expected a parameter name. Found `:`.");
}

// A path of one name has an empty list of segments, while `a::b` lists both parts, so code that
// reads a path has to handle the two forms.
TEST(types, paths_of_imports) {
  parsed p("import a; import a::b;");
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(p.decls(), "(import_decl import (path a []))\n(import_decl import (path a [(segment a []) (segment b [])]))");
}

}  // namespace

namespace {

TEST(types, a_lone_name_is_a_leaf_up_to_the_end_and_the_nesting_bound) {
  // The last token of the text: the name is still the whole type.
  parsed end("val x: T");
  EXPECT_EQ(end.messages(), "1:9 token: Expected `;` after the declaration. Found the end of the file.");
  // The variable is kept though its `;` is missing, and the `_` at the end is its absent
  // initializer.
  EXPECT_EQ(end.tree(end.decl(0)), "(variable x [] _ (type_name T []) _)");
  EXPECT_TRUE(well_numbered(end.store, end.root));
  // A name standing where the nesting bound is reached is noted like any type.
  std::string under = "val x: " + std::string(99, '*');
  // The 99 pointers and the name make 100 levels, which still fit.
  parsed fits(under + "T;");
  EXPECT_EQ(fits.messages(), "");
  // One more `*` makes the name the 101st level. The note stands at the name, after 7 + 100
  // characters and so in column 108, which shows that a lone name is counted against the bound and
  // not let through by a shorter way.
  parsed deep(under + "*T;");
  EXPECT_EQ(deep.messages(), "1:108 syntax: Nesting exceeds the maximum depth.");
}

}  // namespace
