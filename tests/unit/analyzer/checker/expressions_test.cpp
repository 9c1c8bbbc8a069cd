/*
 * Checks small programs written as strings and compares what the checker records about their
 * expressions: types, known values, the declarations names refer to, node flags, and the notes
 * given. The struct `program` parses and checks its text in its constructor, so a test starts from
 * finished results and reads them by name. Some tests then call entry points such as `infer_expr`,
 * `settle_expr` or `decide` again on nodes of that checked program. Taking the notes empties them,
 * so a second `messages()` in a test reports what was added since the first. Tests over several
 * files build a `fixture::program` themselves and must pick the file's source and node table
 * before looking things up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// A program checked whole; its notes are kept for `messages`.
struct program : fixture::program {
  checker c;
  // Parsing has to leave no notes, so what `messages()` returns later comes from checking. The
  // table of the first unit is selected last, because node numbers are read against the table in
  // use.
  explicit program(std::string_view text) {
    file("a.quorel", text);
    EXPECT_EQ(take_notes(notes), "");
    c = checked();
    c.use_table(c.units[0].table);
  }
  // Notes read as "line kind: text", with lines counted in the program's one file, so the expected
  // strings depend on where the `\n`s stand in the test's program.
  std::string messages() { return take_notes(notes, &sources.front(), placed::line); }

  // `nth` counts from 0 among declarations sharing the name, so `decl("o", 1)` is the second `o`.
  // A missing name fails the test but doesn't stop it: 0 is returned and later lookups run on it.
  u32 decl(std::string_view name, u32 nth = 0) {
    u32 d = decl_named(c, name, nth);
    EXPECT_NE(d, 0u) << name;
    return d;
  }
  // The initializer of a declared variable or constant.
  u32 init(std::string_view name) { return c.record_in(decl(name), ri::variable::init); }
  // This is the type of the declaration, not of its initializer. For `const r32 := 1.5f` the
  // initializer stays `untyped_float32` while the declaration is `f32`.
  std::string type_of(std::string_view name) { return describe_type(c, c.decls.types[decl(name)]); }
  // The value of the initializer as text (`value_text`).
  std::string value_of(std::string_view name) { return value_text(c, init(name)); }
};

}  // namespace

// A literal's node keeps its untyped type even after the constant it initializes has been given a
// concrete one, so both are looked at here.
TEST(Expressions, LiteralsAreUntypedConstants) {
  program p(
      "const i := 5;\nconst u := 5u;\nconst ch := 'A';\nconst r := 1.5;\nconst r32 := 1.5f;\n"
      "const yes := true;\nconst no := false;\nconst s := \"text\";\nconst big := 18446744073709551615;\n"
      "const over := 18446744073709551616;\n");
  // Values are compared as `value_text` prints them: 'A' is the number 65, 1.5 is cut to "f:1.50",
  // and text has no known value, hence "none". The row `big` is 2^64 - 1, the largest integer a
  // literal can hold.
  struct row {
    const char* name;
    u32 type;
    const char* value;
  } rows[] = {
      {"i", bt::untyped_int, "5"},         {"u", bt::untyped_uint, "5"},     {"ch", bt::untyped_char, "65"},
      {"r", bt::untyped_float, "f:1.50"},  {"r32", bt::untyped_float32, "f:1.50"},
      {"yes", bt::untyped_bool, "1"},      {"no", bt::untyped_bool, "0"},    {"s", bt::untyped_text, "none"},
      {"big", bt::untyped_int, "18446744073709551615"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(p.c.type_at(p.init(r.name)), r.type) << r.name;
    EXPECT_EQ(p.value_of(r.name), r.value) << r.name;
  }
  // `over` is 2^64, one more than `big`. The literal then has type 0, the mark of an expression
  // that failed, and the failure is noted once, though the constant declared from it depends on
  // it.
  EXPECT_EQ(p.c.type_at(p.init("over")), 0u);
  EXPECT_EQ(p.messages(), "10 overflow: Integer constants fit in 64 bits.\n");
  // Without a written type the declaration takes the default of its literal's type: the `f` suffix
  // leads to `f32` and a character to `u32`.
  EXPECT_EQ(p.type_of("r32"), "f32");
  EXPECT_EQ(p.type_of("ch"), "u32");
}

// `infer_expr` finds a type, `check_expr` fits the expression to an expected one, and
// `settle_expr` gives an untyped constant a concrete type. The constants sit on either side of the
// signed limit: `edge` is 2^63 - 1 and still settles to `int64`, while `top`, 2^64 - 1, needs
// `uint64`.
TEST(Expressions, EntryPointsAndSettling) {
  program p("const top := 18446744073709551615;\nconst edge := 9223372036854775807;\nconst neg := -5;\n"
            "const t := 7;\n");
  checker& c = p.c;
  // Node 0 is no expression through every entry point.
  EXPECT_EQ(infer_expr(c, 0), 0u);
  EXPECT_EQ(check_expr(c, 0, bt::int32), 0u);
  EXPECT_EQ(hinted_expr(c, 0, bt::int32), 0u);
  EXPECT_EQ(settle_expr(c, 0), 0u);
  EXPECT_EQ(settle_expr(c, p.init("top")), u32(bt::uint64));
  // Settling records its result as the node's conversion, beside the node's own type, so code that
  // needs the concrete type reads `converted` and not `type_at`.
  EXPECT_EQ(c.converted(p.init("top")), u32(bt::uint64));
  EXPECT_EQ(settle_expr(c, p.init("edge")), u32(bt::int64));
  EXPECT_EQ(settle_expr(c, p.init("neg")), u32(bt::int64));
  // Without an expected type the inferred type comes back; with one, that
  // type or 0.
  u32 n = p.init("t");
  // An expected type of 0 means that nothing is expected, so the literal 7 comes back as an
  // untyped integer.
  EXPECT_EQ(check_expr(c, n, 0), u32(bt::untyped_int));
  EXPECT_EQ(check_expr(c, n, bt::int32), u32(bt::int32));
  // 7 is no `bool`, so the result is 0 and a note is made. The next line asks just that some note
  // exists, since its wording is not what this test is about.
  EXPECT_EQ(check_expr(c, n, bt::boolean), 0u);
  EXPECT_NE(p.messages(), "");
  // Outside a generic instance a decision is the fresh one.
  EXPECT_TRUE(decide(c, n, rf::relent, true));
  // `decide` both returns the answer and, outside an instance, stores a true one as a flag on the
  // node, which is what instances read later.
  EXPECT_TRUE(c.has_flag(n, rf::relent));
  EXPECT_FALSE(decide(c, n, rf::valued, false));
}

// The program is checked without a `core` module, so `1..2` has no `range<T>` to be a value of;
// the expression gets type 0 and a note in place of a made-up type.
TEST(Expressions, ARangeValueNeedsCoresRange) {
  program p("const b := 1..2;\n");
  EXPECT_EQ(p.c.type_at(p.init("b")), 0u);
  EXPECT_EQ(p.messages(), "1 undefined: A range is std's `range<T>`, which is not declared here.\n");
}

// `outcome.skipped` counts nodes of kinds the expression checker doesn't handle. Such a node makes
// no note, so the counter is the sole trace looked at here.
TEST(Expressions, KindsNotCheckedHereCountAndStaySilent) {
  // A member named by a value that is no descriptor is checked, not counted.
  program plain("const a := 1;\nconst b := 1;\nconst e := x;\n");
  program p("const a := 1;\nconst b := a.(a);\nconst e := x;\n");
  // `plain` differs from `p` just in `b`, so equal counts show that `a.(a)` added no skip,
  // whatever the rest of the program contributes.
  EXPECT_EQ(p.c.outcome.skipped, plain.c.outcome.skipped);
  EXPECT_EQ(p.c.type_at(p.init("b")), 0u);
  // A failed expression has type 0 but is still flagged as checked, which is how it differs from
  // one not yet visited.
  EXPECT_TRUE(p.c.has_flag(p.init("b"), rf::checked));
  EXPECT_EQ(p.messages(),
            "2 constant: A member written `x.(d)` takes a declaration known while compiling, as the variable of "
            "`for const d in declarations()` is.\n3 undefined: `x` is not declared where it is used.\n");
  EXPECT_EQ(plain.messages(), "3 undefined: `x` is not declared where it is used.\n");
  // A type reached as an expression is not checked here: it counts, once.
  program typed("var t: u8;\n");
  // The written type `u8` of `t` is taken as a node and handed to `infer_expr` directly, to reach
  // the case of a type standing where an expression is wanted.
  u32 written = typed.c.record_in(typed.decl("t"), ri::variable::type);
  u32 skipped = typed.c.outcome.skipped;
  EXPECT_EQ(infer_expr(typed.c, written), 0u);
  EXPECT_EQ(infer_expr(typed.c, written), 0u);
  // Two calls raise the count by one: the second finds the node already dealt with and doesn't
  // count it again.
  EXPECT_EQ(typed.c.outcome.skipped, skipped + 1);
  EXPECT_EQ(typed.messages(), "");
}

// Instances of a generic share its nodes, so a flag set while checking the generic must hold for
// them too. The instance number is set by hand here, which is enough to make `decide` read flags
// instead of taking the fresh answer.
TEST(Expressions, InstancesDecideAsTheirGenericDid) {
  program p("const a := 1;\nconst b := 2;\n");
  checker& c = p.c;
  u32 a = p.init("a"), b = p.init("b");
  c.set_flag(a, rf::relent);
  // Inside an instance, the generic's own check of the node decides.
  c.at.instance = 1;
  // The fresh answer passed in is the opposite of the stored one in both calls, so the results can
  // come only from the flags: `a` was flagged, `b` was not.
  EXPECT_TRUE(decide(c, a, rf::relent, false));
  EXPECT_FALSE(decide(c, b, rf::relent, true));
  // An instance must not write flags either, or one instance would change what the generic and its
  // other instances see.
  EXPECT_FALSE(c.has_flag(b, rf::relent));
  // Back outside an instance, the same call that was refused for `b` takes the fresh answer again.
  c.at.instance = 0;
  EXPECT_TRUE(decide(c, b, rf::relent, true));
}

// Folding works on the operand's type, not on a plain 64-bit word: the same zero flipped gives 255
// as `u8`, -1 as `i32`, and 2^64 - 1 as an unsigned literal.
TEST(Expressions, PrefixOperatorsFold) {
  program p(
      "const a := -5;\nconst z := -0;\nconst fz := -0.0;\nconst nu := -5u;\nconst b: u8 = 0;\n"
      "const fb := ~b;\nconst i: i32 = 0;\nconst fi := ~i;\nconst fu := ~0u;\nconst d := !3;\n"
      "const t := !true;\nconst w := -a;\nconst m := -\"s\";\nconst k: u8 = 5;\nconst nk := -k;\n"
      "const tilde := ~1.5;\n");
  EXPECT_EQ(p.value_of("a"), "-5");
  // An integer zero carries no sign after negation, so it prints as "0". A floating zero keeps its
  // sign, and "-0.000000" cut to four characters is "f:-0.0".
  EXPECT_EQ(p.value_of("z"), "0");
  EXPECT_EQ(p.value_of("fz"), "f:-0.0");
  EXPECT_EQ(p.value_of("fb"), "255");
  EXPECT_EQ(p.type_of("fb"), "u8");
  EXPECT_EQ(p.value_of("fi"), "-1");
  EXPECT_EQ(p.value_of("fu"), "18446744073709551615");
  EXPECT_EQ(p.value_of("t"), "0");
  EXPECT_EQ(p.c.type_at(p.init("t")), u32(bt::untyped_bool));
  // `a` is the known value -5, so negating the name folds to 5. Its type is `int` because `a` was
  // declared and settled, unlike the bare literal.
  EXPECT_EQ(p.value_of("w"), "5");
  EXPECT_EQ(p.type_of("w"), "int");
  // Four kinds of failure: a negated unsigned literal, operands of the wrong type, and `-k`, where
  // -5 can't be held by the operand's own type `u8` although it would fit a wider one.
  EXPECT_EQ(p.messages(),
            "4 overflow: An integer written with `u` is unsigned, so it cannot be negated.\n"
            "10 operands: `!` denies a `bool`. This is `integer constant`.\n"
            "13 operands: `-` negates a number. This is `text`.\n"
            "15 overflow: The constant is outside the range of `u8`.\n"
            "16 operands: `~` flips the bits of an integer. This is `float constant`.\n");
}

// With a known condition and no expected type the whole expression takes the value of the branch
// chosen: `true ? 1 : 2` is 1 and `false ? 1 : 2` is 2, both still untyped.
TEST(Expressions, ConditionalValues) {
  program p(
      "const a := true ? 1 : 2;\nconst h: i64 = true ? 1 : 2;\nvar v: i64;\nconst s := true ? v : \"x\";\n"
      "const c := 3 ? 1 : 2;\nconst f := false ? 1 : 2;\n");
  EXPECT_EQ(p.value_of("a"), "1");
  EXPECT_EQ(p.c.type_at(p.init("a")), u32(bt::untyped_int));
  // Checked against an expected type, nothing is folded.
  EXPECT_EQ(p.c.type_at(p.init("h")), u32(bt::int64));
  EXPECT_EQ(p.value_of("h"), "none");
  EXPECT_EQ(p.value_of("f"), "2");
  // Two notes are searched for instead of comparing the whole text, so the full wording of the
  // mismatch for the condition `3` isn't fixed here. `v` is an `i64` and is described as `int`.
  std::string m = p.messages();
  EXPECT_NE(m.find("4 operands: `int` and `text` are the branches, which share no type.\n"),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("5 mismatch:"), std::string::npos) << m;
}

// Being a place and being writable are separate answers about the operand of `&`, reached with
// `left_of`. `k` is a place that can't be written, `*p` is one through `*i32`, and `*q` is
// writable because its pointer is `*mut`.
TEST(Expressions, ReferencesAndPlaces) {
  program p(
      "var v: i32;\nconst k := 1;\nvar a := &mut v;\nvar b := &mut k;\nvar c := &k;\nvar p: *i32;\n"
      "var q: *mut i32;\nvar d := &mut *p;\nvar e := &mut *q;\nvar r: &i32 = &v;\nvar f := &r;\nvar g := &mut r;\n"
      "var h := *v;\nvar w := &mut 5;\n");
  checker& c = p.c;
  EXPECT_TRUE(is_place(c, c.left_of(p.init("a"))));
  EXPECT_TRUE(is_writable(c, c.left_of(p.init("a"))));
  EXPECT_TRUE(is_place(c, c.left_of(p.init("c"))));
  EXPECT_FALSE(is_writable(c, c.left_of(p.init("c"))));
  EXPECT_TRUE(is_place(c, c.left_of(p.init("d"))));
  EXPECT_FALSE(is_writable(c, c.left_of(p.init("d"))));
  EXPECT_TRUE(is_writable(c, c.left_of(p.init("e"))));
  EXPECT_FALSE(is_place(c, c.left_of(p.init("w"))));
  EXPECT_FALSE(is_place(c, 0));
  EXPECT_EQ(p.type_of("a"), "&mut i32");
  EXPECT_EQ(p.type_of("c"), "&int");
  // A reference taken of a reference lends the same one again.
  EXPECT_EQ(p.type_of("f"), "&i32");
  // `rf::relent` marks the `&` that passes on an existing reference. Without it `&r` could not be
  // told from `&v`, which makes a new reference, since both have the type `&i32`.
  EXPECT_TRUE(c.has_flag(p.init("f"), rf::relent));
  EXPECT_FALSE(c.has_flag(p.init("a"), rf::relent));
  EXPECT_EQ(p.type_of("w"), "&mut int");
  EXPECT_EQ(p.messages(),
            "4 assignable: `&mut` refers to what can be written, and this is a `val` or a constant, or reached "
            "through `&`.\n"
            "8 assignable: `&mut` refers to what can be written, and this is a `val` or a constant, or reached "
            "through `&`.\n"
            "12 assignable: `&mut` refers to what can be written, and this is reached through `&`.\n"
            "13 operands: `*` reaches what a pointer points at. This is `i32`.\n");
}

// The expected `&i32` is passed down to the operand: 5 keeps its untyped type and is recorded as
// converted to `i32`. With no type expected, the reference's node is left pointing at an untyped
// integer.
TEST(Expressions, ReferenceOfAnUntypedConstantTakesThePointee) {
  program p("const r: &i32 = &5;\nconst n := &5;\n");
  EXPECT_EQ(p.c.type_at(p.init("r")), p.c.types.reference(bt::int32, false));
  EXPECT_EQ(p.c.type_at(p.c.left_of(p.init("r"))), u32(bt::untyped_int));
  EXPECT_EQ(p.c.converted(p.c.left_of(p.init("r"))), u32(bt::int32));
  EXPECT_EQ(p.c.type_at(p.init("n")), p.c.types.reference(bt::untyped_int, false));
  EXPECT_EQ(p.messages(), "");
}

// Both a constant with a written type and one without are refused, so knowing the type doesn't
// make `undefined` a value.
TEST(Expressions, UndefinedIsNoValueOutsideALocalVar) {
  program p("const u := undefined;\nconst w: i32 = undefined;\n");
  EXPECT_EQ(p.messages(),
            "1 invalid: `undefined` is only a local `var`'s value, which leaves its memory as it is.\n"
            "2 invalid: `undefined` is only a local `var`'s value, which leaves its memory as it is.\n");
}

// A name used as a value copies the value and type of its declaration and records which
// declaration it found. `z` follows `y = 5`, so `e::z` is 6, and its type is the enum and not
// `u8`.
TEST(Expressions, NamesOfDeclarations) {
  program p(
      "const a := 5;\nconst b := a;\nenum e: u8 { x, y = 5, z }\nconst c := e::z;\nconst d := e;\n"
      "const f := u8;\nconst g := e::w;\nconst h := nope;\nstruct s {}\nconst i := s;\n");
  EXPECT_EQ(p.value_of("b"), "5");
  EXPECT_EQ(p.type_of("b"), "int");
  EXPECT_EQ(p.c.ref_at(p.init("b")), p.decl("a"));
  EXPECT_EQ(p.value_of("c"), "6");
  EXPECT_EQ(p.type_of("c"), "e");
  EXPECT_EQ(p.c.ref_at(p.init("c")), p.decl("z"));
  // A name that is found but isn't a value, as a type is, gets `not_value`; one that isn't found
  // gets `undefined`, or `member` when it was looked for inside a type.
  EXPECT_EQ(p.messages(),
            "5 not_value: `e` is an enum, not a value.\n"
            "6 not_value: `u8` is a type, not a value.\n"
            "7 member: `e` has no member `w`.\n"
            "8 undefined: `nope` is not declared where it is used.\n"
            "10 not_value: `s` is a struct, not a value.\n");
}

// A member without a value is one more than the member before it, and the first is 0. The check is
// against the enum's written type: in `f`, `b` would be 256, which `u8` can't hold.
TEST(Expressions, EnumMembersCountFromTheirValues) {
  program p("enum e: u8 { a, b = 5, c }\nenum f: u8 { a = 255, b }\n");
  // Members have no initializer node to read in the `a` and `c` cases, so the value is taken from
  // the declaration through its entry in the table of knowns.
  auto value = [&](u32 d) {
    constant v = p.c.consts.knowns[p.c.decl_value(d)].value;
    std::string text = v.negative ? "-" : "";
    text += std::to_string(v.word);
    return text;
  };
  // Both enums have an `a` and a `b`; `decl` returns the first of each, which are those of `e`.
  EXPECT_EQ(value(p.decl("a")), "0");
  EXPECT_EQ(value(p.decl("b")), "5");
  EXPECT_EQ(value(p.decl("c")), "6");
  EXPECT_EQ(p.messages(), "2 overflow: The member's value is outside the range of `u8`.\n");
}

// Checks the lookup order by hand: a binding is pushed, the already checked name is made
// unchecked, and `infer_expr` runs on it again. The type tells what was found, `i16` for the
// binding and `i32` for the global `m`.
TEST(Expressions, LocalBindingsHideGlobals) {
  program p("var m: i32;\nconst use := m;\n");
  checker& c = p.c;
  u32 name = p.init("use");
  EXPECT_TRUE(is_writable(c, name));
  // A binding of the same name, declared by a node of its own, hides the
  // global; the name is a place writable as the binding is.
  u32 declaring = c.decls.nodes[p.decl("m")];
  c.set_type(declaring, bt::int16);
  c.set_value(declaring, constant{9, false, false});
  // Without clearing `checked`, `infer_expr` would answer with its earlier result. The place flags
  // go too, so that the answers below come from the new lookup.
  c.clear_flag(name, rf::checked | rf::place | rf::writable);
  // The mark is taken before `bind`, so the new binding lies above it: it is visible to the
  // current frame, and `unbind_to` removes it again.
  u32 mark = scope_mark(c);
  c.at.marks = mark;
  bind(c, c.name_of(name), ref_local | declaring);
  EXPECT_EQ(infer_expr(c, name), u32(bt::int16));
  EXPECT_EQ(c.ref_at(name), ref_local | declaring);
  EXPECT_TRUE(is_place(c, name));
  // The global was writable and the binding isn't, so this also shows that nothing is left over
  // from the first lookup.
  EXPECT_FALSE(is_writable(c, name));
  EXPECT_EQ(c.value_at(name).word, 9u);
  // A binding below the frame's marks belongs to an enclosing function.
  c.at.marks = mark + 1;
  c.clear_flag(name, rf::checked);
  EXPECT_EQ(infer_expr(c, name), u32(bt::int32));
  EXPECT_EQ(c.ref_at(name), p.decl("m"));
  unbind_to(c, mark);
  EXPECT_EQ(p.messages(), "");
}

// A function's name is a value when it stands for exactly one function. `r` names the overloaded
// `o`, and its written type picks the `f64` version, the second declaration; `q` has no type to
// pick by.
TEST(Expressions, FunctionsAsValues) {
  program p(
      "def f(x: i32): i32 { return x; }\nconst g := f;\ndef max<T>(a: T, b: T): T { return a; }\nconst h := max;\n"
      "def o(x: i32): void {}\ndef o(x: f64): void {}\nconst q := o;\nconst r: def(f64): void = o;\n");
  EXPECT_EQ(p.type_of("g"), "def(i32): i32");
  EXPECT_EQ(p.c.ref_at(p.init("g")), p.decl("f"));
  EXPECT_EQ(p.c.ref_at(p.init("r")), p.decl("o", 1));
  EXPECT_EQ(p.messages(),
            "4 generic: A generic function is a value once given its type arguments, as `max::<i64>`.\n"
            "7 ambiguous: The function is overloaded, so it is a value only where the type of one of them is "
            "expected, or one a call as that type asks chooses.\n");
}

// A path through a type also searches the traits it implements and the fields it spreads. `a` is
// reached through `...base`, so it is reported as a field that is no value, while `zz` is found
// nowhere and is no member.
TEST(Expressions, MembersThroughTraitsAndSpreads) {
  program p(
      "trait greet { def hello(): i32 { return 1; } def bye(): i32; }\nstruct s : greet { var x: i32; }\n"
      "def s::bye(): i32 { return 2; }\nstruct base { var a: i32; }\nstruct wrap { var w: ...base; }\n"
      "const h := s::hello;\nconst b := s::bye;\nconst f := wrap::a;\nconst n := wrap::zz;\n");
  // A default the trait gives, and the type's own member.
  EXPECT_EQ(p.type_of("h"), "def(): i32");
  EXPECT_EQ(p.c.ref_at(p.init("h")), p.decl("hello"));
  // `bye` is declared in both the trait and `s`, so the owner of the declaration found is
  // compared; the type's own member wins.
  EXPECT_EQ(p.c.decls.owners[p.c.ref_at(p.init("b"))], p.decl("s"));
  EXPECT_EQ(p.messages(),
            "8 not_value: `a` is a field, not a value.\n"
            "9 member: `wrap` has no member `zz`.\n"
            // Checking the trait's declarations.
            "1 invalid: Static methods of a trait have no default, since nothing within the trait names the type "
            "implementing them.\n");
}

// No overload takes an `i16` exactly. For `o`, an `i16` can become an `i32` but not a `bool`,
// which leaves one candidate; for `t`, widening to `i32` and to `i64` cost the same, so neither is
// preferred.
TEST(Expressions, OverloadsChosenByTheirPrice) {
  program p(
      "def o(x: i32): void {}\ndef o(x: bool): void {}\nconst q: def(i16): void = o;\n"
      "def t(x: i32): void {}\ndef t(x: i64): void {}\nconst u: def(i16): void = t;\n");
  // The one overload that adapts is chosen, and wrapped to the type.
  EXPECT_EQ(p.c.ref_at(p.init("q")), p.decl("o"));
  EXPECT_TRUE(p.c.has_flag(p.init("q"), rf::adapted));
  // Two that adapt at the same price choose none.
  EXPECT_EQ(p.c.type_at(p.init("u")), 0u);
  EXPECT_EQ(p.messages(),
            "6 ambiguous: The function is overloaded, so it is a value only where the type of one of them is "
            "expected, or one a call as that type asks chooses.\n");
}

// `geo::k` is found relative to the module `app`, and `app::geo::area` by its full path. A name
// inside `geo` isn't visible bare in `app`, even when it is `pub`, so `k::x` fails at `k`.
TEST(Expressions, PathsThroughModules) {
  fixture::program f;
  f.file("geo.quorel", "module app::geo;\npub const k := 4;\nconst secret := 1;\npub def area(): i32 { return 0; }\n");
  f.file("a.quorel",
         "module app;\nconst a := geo::k;\nconst b := app::geo;\nconst c := geo::nope;\nconst d := geo::secret;\n"
         "const e := app::geo::area;\nconst g := k::x;\n");
  EXPECT_EQ(take_notes(f.notes), "");
  checker c = f.checked();
  // The file under test was added second, so its source and its unit are both number 1. Using
  // index 0 would place the notes by the wrong file's lines.
  EXPECT_EQ(take_notes(f.notes, &f.sources[1], placed::line),
            "3 not_value: A module is not a value.\n"
            "4 undefined: The module declares no `nope`.\n"
            "5 hidden: `secret` is not `pub`, so only its own module and those within it see it.\n"
            "7 undefined: `k` is not declared where it is used.\n");
  // Needed before reading initializers or other nodes; declarations are numbered across the whole
  // program, nodes within their file.
  c.use_table(c.units[1].table);
  u32 a = decl_named(c, "a"), e = decl_named(c, "e");
  EXPECT_EQ(c.consts.knowns[c.decl_value(a)].value.word, 4u);
  EXPECT_EQ(describe_type(c, c.decls.types[e]), "def(): i32");
}

// A cycle is noted at the declaration where it was entered: `a` and `b` depend on each other, and
// `b` gets no note of its own. In the enum, `x` needs `y`, which counts on from `x`, so the cycle
// is that of `e`.
TEST(Expressions, CyclesThroughValuesAreNotedOnce) {
  program p("const a := b;\nconst b := a;\nconst c := -c;\nenum e { x = e::y, y }\nconst t := f(1)::<i32>;\n");
  EXPECT_EQ(p.messages(),
            "1 cycle: `a` depends on itself, so what it is cannot be worked out.\n"
            "3 cycle: `c` depends on itself, so what it is cannot be worked out.\n"
            "4 cycle: `e` depends on itself, so what it is cannot be worked out.\n"
            "5 generic: Type arguments are given after a value only to `value_of` of a generic function, as "
            "`value_of(d)::<i64>`.\n");
}

// The note comes from `u8[T]`, where a type parameter stands as a length. `u8[N]` is accepted,
// since `N` is a constant parameter.
TEST(Expressions, TypeParametersAreNoValues) {
  program p("struct box<T, const N: u64> { var a: u8[N]; var b: u8[T]; }\n");
  EXPECT_EQ(p.messages(), "1 not_value: A type is not a value.\n");
  // The constant parameter stands for a value of its declared type.
  u32 n = p.c.record_in(p.decl("a"), ri::field::type);
  // The length is the right child of the array type's node. Its reference carries a mark in the
  // bits of `ref_marks`, which says that it names a parameter and not an ordinary declaration.
  u32 length = p.c.right_of(n);
  EXPECT_EQ(p.c.type_at(length), u32(bt::uint64));
  EXPECT_EQ(p.c.ref_at(length) & ref_marks, ref_param);
}

// The module `app::inner` also sees the names of `app`, and no file of `app` was given. The note
// for an undeclared name then adds that such a file may be missing, which programs without an
// outer module don't get.
TEST(Expressions, UndeclaredNamesSayWhichModuleFileIsMissing) {
  program p("module app::inner;\nconst d := x;\n");
  EXPECT_EQ(p.messages(),
            "2 undefined: `x` is not declared where it is used. No file of `app`, which holds this file's module "
            "and whose names it sees, was read: is one missing?\n");
}

// A method named through its type is a function whose first parameter is the receiver, so `s::get`
// has the type `def(&s): i32`. A trait's own static methods and constants are refused, because the
// trait alone doesn't say which type's version is meant.
TEST(Expressions, PathsThroughTypes) {
  program p(
      "trait tr { def make(): i32; const size: i32; }\nconst f := tr::make;\nconst g := tr::size;\n"
      "struct s { var x: i32; }\ndef s::new(): s { var made: s; return made; }\ndef s::get(&this): i32 { return 0; }\n"
      "const h := s::new;\n"
      "const i := s::get;\nconst j := s::nope;\nconst k := i32::nope;\nconst l := s::x;\n"
      "struct box<T> { var x: *T; }\ndef box<T>::new(): box<T> { var made: box<T>; return made; }\nconst m := box::new;\n");
  EXPECT_EQ(p.type_of("h"), "def(): s");
  EXPECT_EQ(p.type_of("i"), "def(&s): i32");
  EXPECT_EQ(p.c.ref_at(p.init("i")), p.decl("get"));
  // A generic type named without its arguments leaves them to the expected
  // type, and there is none.
  EXPECT_EQ(p.c.type_at(p.init("m")), 0u);
  EXPECT_EQ(p.messages(),
            "2 invalid: A static method of a trait belongs to the types implementing it, so call it through a type "
            "parameter the trait bounds, as `T::name()`.\n"
            "3 invalid: A constant of a trait belongs to the types implementing it, so read it through a type "
            "parameter the trait bounds, as `T::name`.\n"
            "9 member: `s` has no member `nope`.\n"
            "10 member: `i32` has no member `nope`.\n"
            "11 not_value: `x` is a field, not a value.\n"
            "14 generic: A generic function is a value once given its type arguments, and the function type "
            "expected doesn't give them all: write them, as `max::<i64>`.\n");
}

namespace {

// The `core` declarations that `else` and interpolated text name.
constexpr std::string_view stand_in_core =
    "module core;\npub struct maybe<T> { var v: T; }\npub struct result<T, E> { var v: T; var e: E; }\n"
    "pub struct string {}\n";

}  // namespace

TEST(Expressions, FallbacksTakeWhatAMaybeOrAResultHolds) {
  fixture::program f;
  f.file("core.quorel", stand_in_core);
  f.file("a.quorel",
         "module app;\nvar m: maybe<i64>;\nconst a := m else 0;\nvar r: result<i32, u8>;\nconst b := r else 1;\n"
         "const c := 5 else 1;\nconst d := m else true;\nconst e := nope else 1 + 2;\nconst s := $\"x{a}y{1.5}\";\n"
         "const g := m else (err) { };\n");
  EXPECT_EQ(take_notes(f.notes), "");
  checker c = f.checked();
  std::string notes = take_notes(f.notes, &f.sources[1], placed::line);
  // The fallback is fitted to what the `maybe` holds; fitting words the
  // mismatch.
  size_t mismatch = notes.find("7 mismatch: ");
  // An assertion, because `erase` below needs a valid position. Removing that one line, newline
  // included, lets the remaining notes be compared exactly.
  ASSERT_NE(mismatch, std::string::npos) << notes;
  notes.erase(mismatch, notes.find('\n', mismatch) + 1 - mismatch);
  EXPECT_EQ(notes,
            "6 operands: `else` takes what a `result` or a `maybe` holds. This is `integer constant`.\n"
            "8 undefined: `nope` is not declared where it is used.\n"
            "10 invalid: A `maybe` holds no error, so `else` names none.\n"
            "10 control: The block standing in for the value leaves, by `return`, `break`, or `continue`.\n");
  c.use_table(c.units[1].table);
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "a")]), "int");
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "b")]), "i32");
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "s")]), "string");
  // The values of interpolated text settle to their default types.
  u32 s = c.record_in(decl_named(c, "s"), ri::variable::init);
  auto parts = c.run_view(c.left_of(s));
  // The text parts are skipped. `a` already has a concrete type and adds 0, while `1.5` must have
  // been converted to `float64` and adds 2, so 2 at the end means the literal was settled.
  u32 settled = 0;
  for (u32 part : parts)
    if (c.kind_of(part) != nk::string) settled |= c.converted(part) == bt::float64 ? 2u : 0u;
  EXPECT_EQ(settled, 2u);
}

TEST(Expressions, FallbacksTakeNoCopyOfWhatCloses) {
  // A type that names `owning` closes where it has a `close`; a local's
  // value is then not copied out by `else`, neither the one tested nor the
  // one given instead, and a `result`'s error is not named. Unwrapping what
  // a call made copies nothing.
  auto run = [](std::string_view held) {
    fixture::program f;
    // `owning` is added for this test alone. `h` and `p` both name it, but only `h` has a `close`,
    // which is the difference the two runs compare.
    f.file("core.quorel", std::string(stand_in_core) + "pub trait owning {}\n");
    f.file("a.quorel", "module app;\nstruct h : owning {}\ndef h::close(&mut this): void {}\nstruct p : owning {}\n"
                       "def m(): maybe<" + std::string(held) + "> { var v: maybe<" + std::string(held) +
                           ">; return v; }\ndef r(): result<i32, " + std::string(held) + "> { var v: result<i32, " +
                           std::string(held) + ">; return v; }\ndef f(z: " + std::string(held) + "): void {\n  val x := m();\n  val a := x else z;\n"
                           "  val b := m() else z;\n  val c := r() else (e) { return; };\n"
                           "  val d := r() else (_) { return; };\n}\n");
    checker c = f.checked();
    // If part of the program had been skipped, the empty result for `p` would prove nothing.
    EXPECT_EQ(c.outcome.skipped, 0u) << held;
    return take_notes(f.notes, &f.sources[1], placed::line);
  };
  EXPECT_EQ(run("h"),
            "9 owned: `h` is closed where its scope ends, so the variable tested owns it; name it in place with `if x "
            "is not value(&v) { ... }` instead.\n"
            "9 owned: `h` is closed where its scope ends, so it has one owner and is not copied out of the place "
            "holding it. Refer to it with `&` or `&mut`, or copy or move it by name.\n"
            "10 owned: `h` is closed where its scope ends, so it has one owner and is not copied out of the place "
            "holding it. Refer to it with `&` or `&mut`, or copy or move it by name.\n"
            "11 owned: `h` is closed where its scope ends, so the result owns the error; leave it unnamed, with `else "
            "(_)`, or test the result with `is` or `match`.\n");
  EXPECT_EQ(run("p"), "");
}

TEST(Expressions, ChainsOfValuesAreBoundedNotOverflowed) {
  // Each constant names the next; resolving the first nests one check within
  // another for every link, so a long enough chain ends in a note instead of
  // running the stack out.
  std::string text;
  // `c0` names `c1` and so on up to `c30000`, declared last, so nothing a constant needs has been
  // worked out when it is reached.
  for (int i = 0; i < 30000; ++i) text += "const c" + std::to_string(i) + " := c" + std::to_string(i + 1) + ";\n";
  text += "const c30000 := 1;\n";
  program p(text);
  std::string m = p.messages();
  EXPECT_EQ(m.rfind("1025 limit: The value rests on more than 1024 values within one another, through the declarations "
                    "it names, which is too deep to work out.\n",
                    0),
            0u)
      << m.substr(0, 300);
  // A chain within the bound is worked out whole.
  std::string shorter;
  // 1000 links and a final value make 1001 constants, just inside the bound of 1024, so the 7 at
  // the end must travel back to `c0`.
  for (int i = 0; i < 1000; ++i) shorter += "const c" + std::to_string(i) + " := c" + std::to_string(i + 1) + ";\n";
  shorter += "const c1000 := 7;\n";
  program q(shorter);
  EXPECT_EQ(q.messages(), "");
  EXPECT_EQ(q.value_of("c0"), "7");
}
