// Whether types satisfy traits, asked of checked programs: by shape, through
// bounds, by the members a struct has, through references and composition,
// and the notes of bound checks on written type arguments.
#include <string>

#include "analyzer/checker/traits/satisfy.h"
#include "fixture.h"

namespace analyzer::checker_test {

namespace {

constexpr std::string_view words_core =
    "module core;\npub trait integer {}\npub trait ordinal {}\npub trait real {}\npub trait lockfree {}\n"
    "pub trait owning {}\npub trait zeroable {}\npub trait pointer {}\npub trait generic {}\n";

struct program {
  fixture::program f;
  checker c;
  program(std::string_view text, bool core = true)
      : f(make(text, core)), c(f.checked()) {}
  static fixture::program make(std::string_view text, bool core) {
    fixture::program out;
    if (core) out.file("core.quorel", words_core);
    out.file("a.quorel", std::string("module app;\n") + std::string(text));
    return out;
  }
  u32 type(std::string_view name) { return c.decls.types[decl_named(c, name)]; }
  u32 ref(std::string_view name, bool writes = false) { return c.types.reference(type(name), writes); }
  bool sat(u32 t, std::string_view trait) { return satisfies(c, t, type(trait)); }
  std::string notes() { return take_notes(f.notes, &f.sources.back(), placed::line); }
};

}  // namespace

TEST(TraitsSatisfy, StructsHaveWhatTheTraitAsks) {
  program p(
      "trait shape { def area(&this): i32; def scale(&mut this, by: i32): void; }\n"
      "struct full { var x: i32; }\ndef full::area(&this): i32 { return 1; }\n"
      "def full::scale(&this, by: i32): void {}\n"
      "struct wrong { var x: i32; }\ndef wrong::area(&this): i64 { return 1; }\n"
      "def wrong::scale(&mut this, by: i32): void {}\n"
      "struct half { var x: i32; }\ndef half::area(&this): i32 { return 1; }\n"
      "struct field { var area: i32; }\ndef field::scale(&mut this, by: i32): void {}\n"
      "trait look { def at(&this): i32; }\nstruct writer { var x: i32; }\ndef writer::at(&mut this): i32 { return 1; }\n"
      "trait free { def make(): i32; }\nstruct maker {}\ndef maker::make(): i32 { return 2; }\n"
      "struct method_maker {}\ndef method_maker::make(&this): i32 { return 2; }\n"
      "trait given { def go(&this, a: i32, b: i32 = 1): void; }\n"
      "struct needs_more {}\ndef needs_more::go(&this, a: i32, b: i32): void {}\n"
      "struct takes_fewer {}\ndef takes_fewer::go(&this, a: i32, b: i32 = 2): void {}\n"
      "trait kind { def it(&this): i32 { return 0; } def other(&this): i32; }\n"
      "struct only_other {}\ndef only_other::other(&this): i32 { return 1; }\n");
  EXPECT_EQ(p.notes(), "");
  // A member asked with `mut this` is met by one taking `this`; the reverse
  // is not; a field is no method; signatures must match.
  EXPECT_TRUE(p.sat(p.type("full"), "shape"));
  EXPECT_FALSE(p.sat(p.type("wrong"), "shape"));
  EXPECT_FALSE(p.sat(p.type("half"), "shape"));
  EXPECT_FALSE(p.sat(p.type("field"), "shape"));
  EXPECT_FALSE(p.sat(p.type("writer"), "look"));
  EXPECT_TRUE(p.sat(p.type("maker"), "free"));
  EXPECT_FALSE(p.sat(p.type("method_maker"), "free"));
  // Defaults for trailing parameters: an implementation needing more does
  // not meet the member.
  EXPECT_FALSE(p.sat(p.type("needs_more"), "given"));
  EXPECT_TRUE(p.sat(p.type("takes_fewer"), "given"));
  // A member with a default body is never asked.
  EXPECT_TRUE(p.sat(p.type("only_other"), "kind"));
  // The answers are kept per pair.
  u64 key = (u64(p.type("full")) << 32) | p.type("shape");
  EXPECT_EQ(p.c.memos.satisfied.get_or(key, 7), 1u);
  key = (u64(p.type("half")) << 32) | p.type("shape");
  EXPECT_EQ(p.c.memos.satisfied.get_or(key, 7), 0u);
  EXPECT_TRUE(satisfies(p.c, 0, p.type("shape")));
  EXPECT_TRUE(satisfies(p.c, p.type("half"), 0));
}

TEST(TraitsSatisfy, WordTraitsGoByShape) {
  program p("enum e { a, b }\nstruct s {}\nstruct h : owning {}\n");
  u32 f32_ptr = p.c.types.intern(ty::pointer, bt::float32, 0, {});
  struct row {
    u32 type;
    const char* trait;
    bool want;
  } rows[] = {
      {bt::int32, "integer", true},       {bt::uint8, "integer", true},      {bt::untyped_int, "integer", false},
      {bt::float64, "integer", false},    {bt::float64, "real", true},       {bt::untyped_float, "real", false},
      {p.type("e"), "ordinal", true},     {bt::int16, "ordinal", true},      {bt::float32, "ordinal", false},
      {bt::boolean, "lockfree", true},    {p.type("e"), "lockfree", true},   {f32_ptr, "lockfree", true},
      {bt::float32, "lockfree", false},   {f32_ptr, "pointer", true},        {bt::int32, "pointer", false},
      {p.type("s"), "owning", false},     {p.type("h"), "owning", true},     {bt::int32, "zeroable", true},
      {p.c.types.reference(bt::int32, false), "zeroable", false},
      {p.c.types.reference(bt::int32, false), "integer", false},
      {p.c.types.reference(p.type("h"), false), "owning", false},
      {p.type("s"), "generic", false},
  };
  for (const row& r : rows) EXPECT_EQ(p.sat(r.type, r.trait), r.want) << r.type << " " << r.trait;
}

TEST(TraitsSatisfy, ReferencesLendWhatTheyReach) {
  program p(
      "trait reads { def get(&this): i32; }\ntrait writes { def put(&mut this): void; }\n"
      "trait gives { def copy(&this): self; }\ntrait takes { def with(&this, o: self): void; }\n"
      "trait by_ref { def with(&this, o: &self): void; }\ntrait bare { def make(): i32; }\n"
      "struct s {}\ndef s::get(&this): i32 { return 1; }\ndef s::put(&mut this): void {}\n"
      "def s::copy(&this): s { return s{}; }\ndef s::with(&this, o: s): void {}\ndef s::make(): i32 { return 1; }\n"
      "struct r {}\ndef r::with(&this, o: &r): void {}\n");
  EXPECT_TRUE(p.sat(p.ref("s"), "reads"));
  EXPECT_FALSE(p.sat(p.ref("s"), "writes"));
  EXPECT_TRUE(p.sat(p.ref("s", true), "writes"));
  EXPECT_FALSE(p.sat(p.ref("s"), "gives"));
  EXPECT_FALSE(p.sat(p.ref("s"), "takes"));
  EXPECT_TRUE(p.sat(p.ref("r"), "by_ref"));
  EXPECT_FALSE(p.sat(p.ref("s"), "bare"));
  EXPECT_EQ(unreached(p.c, decl_named(p.c, "writes"), false, 0), decl_named(p.c, "put"));
  EXPECT_EQ(unreached(p.c, decl_named(p.c, "writes"), true, 0), 0u);
}

TEST(TraitsSatisfy, CompositionAndBounds) {
  program p(
      "trait named { def name(&this): i32; }\ntrait shown : named { def show(&this): i32; }\n"
      "struct doc {}\ndef doc::name(&this): i32 { return 1; }\ndef doc::show(&this): i32 { return 2; }\n"
      "struct half {}\ndef half::show(&this): i32 { return 2; }\n"
      "struct says : shown {}\n"
      "def f<T>(t: &T): void where T: shown {}\n");
  EXPECT_TRUE(p.sat(p.type("doc"), "shown"));
  EXPECT_FALSE(p.sat(p.type("half"), "shown"));
  // Naming a trait gives nothing: what it asks for must be there.
  EXPECT_FALSE(p.sat(p.type("says"), "shown"));
  // A type parameter satisfies only through its bounds; a trait used as a
  // type through what it composes.
  EXPECT_TRUE(p.sat(p.type("T"), "named"));
  EXPECT_FALSE(p.sat(p.type("T"), "integer"));
  EXPECT_TRUE(p.sat(p.type("shown"), "named"));
  EXPECT_FALSE(p.sat(p.type("named"), "shown"));
}

TEST(TraitsSatisfy, APairAskedWhileWorkedOutAnswersTrue) {
  // Checking `list<node>` asks whether `node` is `twin`; meeting `pair`
  // resolves its signature, which names `list<node>` again and so asks the
  // same pair while it is worked out.
  program p(
      "var c: list<node>;\ntrait twin { def pair(&this, o: &list<self>): i32; }\n"
      "struct list<T> where T: twin { var t: T; }\nstruct node { var n: i32; }\n"
      "def node::pair(&this, o: &list<node>): i32 { return 1; }\n");
  EXPECT_EQ(p.notes(), "");
  u64 key = (u64(p.type("node")) << 32) | p.type("twin");
  EXPECT_EQ(p.c.memos.satisfied.get_or(key, 7), 1u);
}

TEST(TraitsSatisfy, BoundNotesSayWhatIsLacking) {
  program p(
      "trait shape { def area(&this): i32; }\ntrait grow { def add(&mut this): void; }\n"
      "trait solid { def mass(&this): i32; }\n"
      "struct sq {}\ndef sq::area(&this): i32 { return 1; }\ndef sq::add(&mut this): void {}\n"
      "struct blob {}\nenum e { a = 1, b }\n"
      "struct keyed<K> where K: shape { var k: K; }\nstruct pile<G> where G: grow { var g: G; }\n"
      "struct two<T> where T: shape, solid { var t: T; }\nstruct z<T> where T: zeroable {}\n"
      "struct ints<Ts...> where Ts...: integer {}\n"
      "var a: keyed<sq>;\nvar b: keyed<blob>;\nvar c: keyed<*sq>;\ndef d(p: pile<&sq>): void {}\nvar e2: two<blob>;\n"
      "var f: z<&sq>;\nvar g: ints<i32, f64, u8>;\ndef i(p: keyed<&sq>, q: pile<&mut sq>): void {}\n");
  EXPECT_EQ(p.notes(),
            "16 bound: `blob` does not implement `shape`, which `K` of `keyed` requires.\n"
            "17 bound: `*sq` does not implement `shape`, though what it refers to does: a pointer is an address, so "
            "what it points at is reached through `*p`. `K` of `keyed` requires it.\n"
            "18 bound: `&sq` does not implement `grow`, though what it refers to does: `add` takes `&mut this`, and "
            "the reference only reads. `G` of `pile` requires it.\n"
            "19 bound: `blob` does not implement `shape`, which `T` of `two` requires.\n"
            "19 bound: `blob` does not implement `solid`, which `T` of `two` requires.\n"
            "20 bound: `&sq` is not `zeroable`, which `T` of `z` requires: a reference has no zero value.\n"
            "21 bound: `float` does not implement `integer`, which `Ts` of `ints` requires.\n");
  // Silent with node 0; an empty pack meets every bound.
  u32 zd = decl_named(p.c, "z"), ints = decl_named(p.c, "ints");
  u32 fn[] = {p.c.types.function(bt::void_type, {}, false)};
  EXPECT_FALSE(check_args_bounds(p.c, zd, p.c.decls.params[zd], fn, 0));
  EXPECT_EQ(p.notes(), "");
  u32 empty[] = {p.c.types.pack({})};
  EXPECT_TRUE(check_args_bounds(p.c, ints, p.c.decls.params[ints], empty, 1));
  // An enum without a member of value 0 has no zero value.
  u32 before = p.c.outcome.skipped;
  u32 en[] = {p.type("e")};
  EXPECT_FALSE(check_args_bounds(p.c, zd, p.c.decls.params[zd], en, 1));
  EXPECT_EQ(p.c.outcome.skipped, before);
  EXPECT_EQ(p.notes(), "1 bound: `e` is not `zeroable`, which `T` of `z` requires: no member of `e` has the value 0.\n");
}

}  // namespace analyzer::checker_test

namespace analyzer::checker_test {

TEST(TraitsSatisfy, GenericTypesMeetThroughTheirArguments) {
  // Methods written outside a generic struct name parameters of their own;
  // they are read for the type's arguments. Traits composing each other in
  // a ring end, for closed and open types alike.
  program p(
      "trait a : b { def x(&this): i32; }\ntrait b : a { def y(&this, o: &self): i32; }\n"
      "struct box<T> { var t: T; }\ndef box<T>::x(&this): i32 { return 1; }\n"
      "def box<T>::y(&this, o: &box<T>): i32 { return 1; }\n"
      "struct bad<T> { var t: T; }\ndef bad<T>::x(&this): i32 { return 1; }\n"
      "def bad<T>::y(&this, o: &bad<i32>): i32 { return 1; }\n"
      "struct need<T> where T: a { var t: T; }\nstruct outer<U> { var n: need<box<U>>; }\n"
      "var v: need<box<u8>>;\nvar w: need<bad<u8>>;\nvar z: need<bad<i32>>;\n");
  EXPECT_EQ(p.notes(),
            "13 bound: `bad<u8>` does not implement `a`, which `T` of `need` requires.\n");
}

}  // namespace analyzer::checker_test
