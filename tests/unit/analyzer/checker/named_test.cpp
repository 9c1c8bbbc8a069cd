/*
 * Drives `named_of`, which makes a named type from a declaration and its arguments, and
 * `chosen_type`, which rewrites types that name a choosing alias, by direct calls. A test checks a
 * small program first, makes a unit's table current and looks declarations up by name. Results are
 * then compared as type ids with ones built through the type table, which works because equal
 * types share one id. Taking the notes also empties them, so each comparison of messages covers
 * just the calls since the one before, and the order of calls and comparisons matters.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/knowns/knowns.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// A one-file program whose own check is not under test: `make` throws its notes away, so
// `messages` gives what the direct calls added.
struct program : one_file {
  using one_file::one_file;
  // The unit's table is made current before the checker is handed out, as the tests ask it about
  // types straight away. The notes are cleared last, after `checked` has had its chance to add
  // some.
  checker make() {
    checker c = checked();
    c.use_table(c.units[0].table);
    notes.clear();
    return c;
  }
  std::string messages() { return take_notes(notes); }
};

}  // namespace

// A wrong number of arguments gives type 0 and one note; a right one gives the interned type.
TEST(NamedTypes, WrittenArgumentsAreCounted) {
  program p("struct box<T> {}\nstruct many<A, Ts...> {}\nstruct plain {}\n");
  checker c = p.make();
  type_table& t = c.types;
  u32 box = decl_named(c, "box"), many = decl_named(c, "many"), plain = decl_named(c, "plain");
  ASSERT_TRUE(box && many && plain);
  u32 at = c.decls.nodes[box];
  u32 one[] = {bt::int32};
  u32 two[] = {bt::int32, bt::boolean};
  u32 three[] = {bt::int32, bt::boolean, bt::uint8};
  // The last argument tells whether the list is already one entry per parameter (`true`) or as
  // written (`false`), where a pack parameter still has to gather its share.
  u32 b = named_of(c, box, one, at, false);
  EXPECT_EQ(b, t.named(box, one));
  // Asking again must give the same id, not a second `box<i32>`.
  EXPECT_EQ(named_of(c, box, one, at, false), b);
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(named_of(c, box, two, at, false), 0u);
  EXPECT_EQ(named_of(c, box, {}, at, false), 0u);
  EXPECT_EQ(named_of(c, plain, one, at, false), 0u);
  // The count is tested in the per-parameter form too, which is why the first note comes back as
  // the fourth.
  EXPECT_EQ(named_of(c, box, two, at, true), 0u);
  EXPECT_EQ(p.messages(),
            "generic: `box` takes 1 type arguments, but is given 2.\n"
            "generic: `box` takes 1 type arguments, but is given 0.\n"
            "generic: `plain` takes 0 type arguments, but is given 1.\n"
            "generic: `box` takes 1 type arguments, but is given 2.\n");
  // A pack parameter takes the rest, spliced into one pack.
  u32 rest[] = {bt::boolean, bt::uint8};
  // For `many<A, Ts...>` given i32, bool, u8: `A` takes i32 and `Ts` the pack of bool and u8, so
  // three written arguments become two.
  u32 gathered[] = {bt::int32, t.pack(rest)};
  EXPECT_EQ(named_of(c, many, three, at, false), t.named(many, gathered));
  // With one argument nothing is left for `Ts`, which still gets an entry, the empty pack. The
  // type therefore has two arguments however few were written.
  u32 empty[] = {bt::int32, t.pack({})};
  EXPECT_EQ(named_of(c, many, one, at, false), t.named(many, empty));
  EXPECT_EQ(named_of(c, many, {}, at, false), 0u);
  EXPECT_EQ(p.messages(), "generic: `many` takes at least 1 type arguments, but is given 0.\n");
  // Nothing more is said of an argument that already failed.
  u32 failed[] = {0u};
  // An argument of 0 is a type that failed earlier. The result is 0 again, without a second note
  // for the same mistake.
  EXPECT_EQ(named_of(c, box, failed, at, false), 0u);
  EXPECT_EQ(p.messages(), "");
}

// A closed pack holds known types, while an open one stands for a pack parameter such as `Us`. The
// tests here cover where each may be given, written out or per parameter.
TEST(NamedTypes, PacksMeetPackParameters) {
  program p("struct box<T> {}\nstruct many<Ts...> {}\ndef f<Us...>(): void {}\n");
  checker c = p.make();
  type_table& t = c.types;
  u32 box = decl_named(c, "box"), many = decl_named(c, "many"), us = decl_named(c, "Us");
  ASSERT_TRUE(box && many && us);
  u32 at = c.decls.nodes[box];
  u32 elems[] = {bt::int32, bt::uint8};
  // The pack counts as one argument, and `box` takes one, so the count is right and the refusal
  // comes from a pack meeting a plain parameter.
  u32 packed[] = {t.pack(elems)};
  EXPECT_EQ(named_of(c, box, packed, at, false), 0u);
  // An open pack passes on alone; among other types it cannot.
  u32 open[] = {t.open_pack(us)};
  // The open pack is itself the argument of the resulting type; it is not wrapped in another pack.
  EXPECT_EQ(named_of(c, many, open, at, false), t.named(many, open));
  u32 mixed[] = {bt::int32, t.open_pack(us)};
  EXPECT_EQ(named_of(c, many, mixed, at, false), 0u);
  // Arguments given per parameter must already hold a pack for a pack.
  u32 bare[] = {bt::int32};
  // In the per-parameter form nothing is gathered, so a bare i32 is not turned into a pack of one
  // type and is refused.
  EXPECT_EQ(named_of(c, many, bare, at, true), 0u);
  EXPECT_EQ(named_of(c, box, packed, at, true), 0u);
  EXPECT_EQ(p.messages(),
            "generic: A pack is passed on with `...` only for a pack parameter, as `Ts` of `box<Ts...>`.\n"
            "generic: A pack whose types are not known yet is passed on alone, as the whole of what a pack "
            "parameter is given.\n"
            "generic: A pack parameter is given types, or a pack passed on as `Ts...`.\n"
            "generic: A pack is passed on with `...` only for a pack parameter, as `Ts` of `box<Ts...>`.\n");
  // A builtin type or a type parameter takes no arguments, and keeps its type.
  u32 i32 = c.builtin_of[bt::int32];
  // Unlike the failures above, this gives the builtin type back instead of 0, although the note is
  // made.
  EXPECT_EQ(named_of(c, i32, bare, at, false), u32(bt::int32));
  EXPECT_EQ(p.messages(), "generic: The type takes no type arguments.\n");
}

namespace {

// `core`'s vector types beside a program.
struct with_lanes : fixture::program {
  // `core` is added first, so it is unit 0 and the program unit 1. `other` has the same parameters
  // as `simd`, so that a difference between them can come from the declaration alone.
  with_lanes() {
    file("core.quorel",
         "module core;\npub struct simd<T, const N: u64> {}\npub struct mask<T, const N: u64> {}\n"
         "pub struct other<T, const N: u64> {}\n");
    file("a.quorel", "module app;\ntype lane = f32;\n");
  }
};

}  // namespace

// The size of a vector is the element's size times the count, and it has to be one a register
// holds. A bad size is noted, but the type is made all the same.
TEST(NamedTypes, LanesOfVectorTypesFitARegister) {
  with_lanes p;
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  c.use_table(c.units[1].table);
  u32 simd = decl_named(c, "simd"), mask = decl_named(c, "mask"), other = decl_named(c, "other"),
      lane = decl_named(c, "lane");
  ASSERT_TRUE(simd && mask && other && lane);
  // Notes go at a node of the program's file, whose table is current.
  u32 at = c.decls.nodes[lane];
  // A count is passed as a type argument, so the number is interned as a value type of `u64`
  // around the known constant.
  auto lanes = [&](u64 n) { return c.types.intern(ty::value, bt::uint64, c.value_known(constant{n, false, false}), {}); };
  // Sizes in the rows: f32 by 4 is 16 bytes, u8 by 32 and i64 by 4 are 32, and f32 by 16 is 64
  // bytes in 16 lanes. The alias `lane` counts as the f32 it names. u8 by 64 is also 64 bytes but
  // has more than 32 lanes, f32 by 3 is 12 bytes, and bool is no number. For 2^61 lanes of u8 the
  // size in bits would be 2^64, which wraps to 0 in 64 bits, so the row guards against a size that
  // overflows into an accepted one.
  struct row {
    u32 decl, element;
    u64 count;
    const char* note;
  } rows[] = {
      {simd, bt::float32, 4, ""},
      {simd, bt::uint8, 32, ""},
      {simd, bt::float32, 16, ""},
      {mask, bt::int64, 4, ""},
      {simd, c.decls.types[lane], 8, ""},
      {simd, bt::uint8, 64,
       "generic: `simd` holds 16 or 32 bytes of numbers, as `f32[4]` or `u8[32]`, or 64 of at most 32, as "
       "`f32[16]`, and is given `u8[64]`.\n"},
      {mask, bt::float32, 3,
       "generic: `mask` holds 16 or 32 bytes of numbers, as `f32[4]` or `u8[32]`, or 64 of at most 32, as "
       "`f32[16]`, and is given `f32[3]`.\n"},
      {simd, bt::boolean, 16,
       "generic: `simd` holds 16 or 32 bytes of numbers, as `f32[4]` or `u8[32]`, or 64 of at most 32, as "
       "`f32[16]`, and is given `bool[16]`.\n"},
      {simd, bt::uint8, u64(1) << 61,
       "generic: `simd` holds 16 or 32 bytes of numbers, as `f32[4]` or `u8[32]`, or 64 of at most 32, as "
       "`f32[16]`, and is given `u8[2305843009213693952]`.\n"},
      // Only the library's own vector types are held to registers.
      {other, bt::uint8, 3, ""},
  };
  for (const row& r : rows) {
    u32 args[] = {r.element, lanes(r.count)};
    u32 t = named_of(c, r.decl, args, at, false);
    // The note leaves the type as it is.
    EXPECT_EQ(t, c.types.named(r.decl, args)) << r.count;
    // Taking the notes inside the loop keeps one row's note out of the next row's comparison.
    EXPECT_EQ(take_notes(p.notes), r.note) << r.count;
  }
  // Lanes of a parameter's type, or a count that is not known, wait.
  u32 n = decl_named(c, "N");
  // Three lanes were refused above for f32. With `T` as the element the size cannot be worked out,
  // so silence here shows that the test is put off rather than passed.
  u32 open[] = {c.decls.types[decl_named(c, "T")], lanes(3)};
  u32 unknown[] = {bt::uint8, c.decls.types[n]};
  named_of(c, simd, open, at, false);
  named_of(c, simd, unknown, at, false);
  EXPECT_EQ(take_notes(p.notes), "");
}

// An alias normally stays in a type as written. `chosen_type` replaces one marked as choosing by
// what it stands for and rebuilds the types around it.
TEST(NamedTypes, ChoicesAreMadeOnlyWhereAnAliasChooses) {
  one_file p("type pick = u8;\nstruct box<T> {}\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  c.use_table(c.units[0].table);
  type_table& t = c.types;
  u32 pick = decl_named(c, "pick"), box = decl_named(c, "box");
  // This holds the alias's own type, not u8, so `box<pick>` and `box<u8>` are different ids until
  // the alias is stepped through.
  u32 picked[] = {c.decls.types[pick]};
  u32 boxed = t.named(box, picked);
  u32 ref = t.reference(boxed, false);
  // Nothing chooses: every type stays as it is.
  EXPECT_EQ(c.choosing_aliases, 0u);
  // The depth starts at 0, and the same id has to come back, not an equal copy.
  EXPECT_EQ(chosen_type(c, ref, 0), ref);
  // An alias that chooses is stepped through wherever it is named.
  c.decls.mark(pick, df::chooses);
  // Nothing in this program chooses by itself, so the test sets both the mark on the declaration
  // and the checker's count of such aliases by hand.
  c.choosing_aliases = 1;
  u32 u8s[] = {bt::uint8};
  // The alias sits two levels down, in the argument of `box` under a reference, so both outer
  // types are built anew.
  EXPECT_EQ(chosen_type(c, ref, 0), t.reference(t.named(box, u8s), false));
  u32 fn = t.function(c.decls.types[pick], picked, false);
  u32 plain[] = {bt::uint8};
  // The result and the parameters of a function type are both rewritten.
  EXPECT_EQ(chosen_type(c, fn, 0), t.function(bt::uint8, plain, false));
  EXPECT_EQ(chosen_type(c, bt::int32, 0), u32(bt::int32));
  // Past depth 32 nothing more is rewritten.
  EXPECT_EQ(chosen_type(c, ref, 33), ref);
  EXPECT_EQ(take_notes(p.notes), "");
}

namespace {

struct with_patterns : fixture::program {
  // The patterns differ in what they name: an array's element and count, a lone pack, two single
  // parameters, or one parameter and a pack. In `f`, `S` is bounded by `signature` and `P` is not,
  // which decides whether either can stand for a function.
  with_patterns() {
    file("core.quorel",
         "module core;\npub trait signature { type params...; type result; }\npub struct cfn<F> {}\n");
    file("a.quorel",
         "module app;\n"
         "struct table<L[N]> {}\n"
         "struct call<def(Ts...): R> {}\n"
         "struct two<def(A, B): R> {}\n"
         "struct head<def(A, Ts...): R> {}\n"
         "def f<S, P, Us...>(): void where S: signature {}\n");
  }
};

}  // namespace

// One argument is taken apart by the parameter's pattern, and the resulting type holds the pieces,
// not the argument itself.
TEST(NamedTypes, PatternParametersTakeArraysAndFunctionsApart) {
  with_patterns p;
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  c.use_table(c.units[1].table);
  type_table& t = c.types;
  u32 table = decl_named(c, "table"), call = decl_named(c, "call"), two = decl_named(c, "two"),
      head = decl_named(c, "head"), cfn = decl_named(c, "cfn");
  ASSERT_TRUE(table && call && two && head && cfn);
  u32 at = c.decls.nodes[table];
  // Gives the type, or "0" when none was made, then a space and the notes. A success without notes
  // therefore ends in a space, as in "call<S> ".
  auto text = [&](u32 decl, u32 arg) {
    u32 args[] = {arg};
    u32 r = named_of(c, decl, args, at, false);
    return (r == 0 ? std::string("0") : describe_type(c, r)) + " " + take_notes(p.notes);
  };
  // An array pattern binds the element and the `u64` count.
  u32 four = t.fixed(bt::float32, 4);
  // The bound count has to be the same id that the pattern makes, so it is built as a known `u64`
  // number and then as a type.
  u32 k4 = known_type(c, known_number(c, constant{4, false, false}, bt::uint64));
  u32 bound[] = {bt::float32, k4};
  u32 one[] = {four};
  EXPECT_EQ(named_of(c, table, one, at, false), t.named(table, bound));
  EXPECT_EQ(text(table, bt::int32),
            "0 generic: `table` is given a fixed array where it takes `L[N]`, as `f32[4]`, and this is `i32`.\n");
  u32 p3[] = {bt::int32, bt::uint8, bt::boolean};
  u32 f3 = t.function(bt::float64, p3, false);
  // Three parameters for a pattern of two names without a pack.
  EXPECT_EQ(text(two, f3),
            "0 generic: `def(i32, u8, bool): float` does not have the parameters the pattern of `two` asks for: as "
            "many as it names, none taking the rest.\n");
  // One name and a pack: the first, the pack of the other two, the result.
  u32 rest[] = {bt::uint8, bt::boolean};
  u32 headed[] = {bt::int32, t.pack(rest), bt::float64};
  u32 f3s[] = {f3};
  EXPECT_EQ(named_of(c, head, f3s, at, false), t.named(head, headed));
  // `call` names just a pack, so all three parameters go into it and the result type follows: two
  // arguments in all.
  u32 all[] = {t.pack(p3), bt::float64};
  EXPECT_EQ(named_of(c, call, f3s, at, false), t.named(call, all));
  // A C function stands for its function type.
  u32 c_of[] = {f3};
  // `cfn` around the function type has to give the very type that the function alone gave.
  u32 c_fn[] = {t.named(cfn, c_of)};
  EXPECT_EQ(named_of(c, call, c_fn, at, false), t.named(call, all));
  EXPECT_EQ(text(call, bt::int32),
            "0 generic: `call` is given a function type where it takes `def(...)`, as `def(i64): i64`, and this is "
            "`i32`.\n");
  // Taking the rest where the pattern names no pack, or too few before it.
  u32 variadic = t.function(bt::void_type, p3, true);
  EXPECT_EQ(text(two, variadic),
            "0 generic: `def(i32, u8, bool...): void` does not have the parameters the pattern of `two` asks for: as "
            "many as it names, none taking the rest.\n");
  // `head` needs one parameter for `A` before its pack, and this function has none.
  EXPECT_EQ(text(head, t.function(bt::void_type, {}, false)),
            "0 generic: `def(): void` does not have the parameters the pattern of `head` asks for: at least as many "
            "before any taking the rest as it names before its pack.\n");
  // A tail whose types are open is taken only by the pack alone.
  u32 us = c.decls.types[decl_named(c, "Us")];
  u32 tail[] = {bt::int32, us};
  u32 open_tail = t.function(bt::boolean, tail, true);
  // `A` takes i32, the open `Us` goes on as the whole pack, and bool is the result. `call` has no
  // name for the i32, which would have to share a pack with `Us`, so it is refused next.
  u32 given_tail[] = {bt::int32, us, bt::boolean};
  u32 ot[] = {open_tail};
  EXPECT_EQ(named_of(c, head, ot, at, false), t.named(head, given_tail));
  EXPECT_EQ(text(call, open_tail),
            "0 generic: `def(i32, Us...): bool` ends in a pack whose types are not known yet, which a pattern's pack "
            "takes only alone.\n");
  // A parameter bounded by `signature` is taken only as one pack.
  u32 s = c.decls.types[decl_named(c, "S")], unbounded = c.decls.types[decl_named(c, "P")];
  // The signature's parameters are unknown, so there is nothing to split: the type keeps `S` as
  // its argument. `two` has to tell `A` from `B` and cannot.
  EXPECT_EQ(text(call, s), "call<S> ");
  u32 again[] = {s};
  EXPECT_EQ(named_of(c, call, again, at, false), named_of(c, call, again, at, false));
  EXPECT_EQ(text(two, s),
            "0 generic: `S` is a signature whose parameters are not known yet, so the pattern of `two` takes it only "
            "where it names them as one pack, as `def(Ts...): R`.\n");
  EXPECT_EQ(text(call, unbounded),
            "0 generic: `call` is given a function type where it takes `def(...)`, as `def(i64): i64`, and this is "
            "`P`.\n");
}

// A type whose argument misses a bound is still made; the missing bound costs a note, not the
// type.
TEST(NamedTypes, BoundsAreCheckedWhereTheTypeIsMade) {
  program p(
      "trait eq { def equals(&this, o: &self): bool; }\nstruct keyed<K> where K: eq {}\nstruct free<T> {}\n"
      "struct plain {}\n");
  checker c = p.make();
  u32 keyed = decl_named(c, "keyed"), free_ = decl_named(c, "free");
  u32 at = c.decls.nodes[keyed];
  u32 plain[] = {c.decls.types[decl_named(c, "plain")]};
  u32 number[] = {bt::int32};
  // The count of skipped work is compared later to show that these bounds were decided, not passed
  // over.
  u32 before = c.outcome.skipped;
  EXPECT_EQ(named_of(c, free_, plain, at, false), c.types.named(free_, plain));
  // Place 0 gives a note nowhere to go, so the type is made in silence. The same call with a real
  // place makes the note.
  EXPECT_EQ(named_of(c, keyed, plain, 0, false), c.types.named(keyed, plain));
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(named_of(c, keyed, plain, at, false), c.types.named(keyed, plain));
  EXPECT_EQ(p.messages(), "bound: `plain` does not implement `eq`, which `K` of `keyed` requires.\n");
  EXPECT_EQ(c.outcome.skipped, before);
  // A number meets `eq` with the `equals` the compiler gives it.
  EXPECT_EQ(named_of(c, keyed, number, at, false), c.types.named(keyed, number));
  EXPECT_EQ(c.outcome.skipped, before);
  EXPECT_EQ(p.messages(), "");
}
