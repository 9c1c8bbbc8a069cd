// The lowerer's own records: function records and the queue, the slots of
// globals, the language's own libraries, type-argument texts and text data.
#include "fixture.h"

namespace compiler::lowering_test {
namespace {

using analyzer::bt;

// Absent ids are no_id rather than 0, because 0 is a real id: the first function added gets it.
TEST(Lowerer, StartsEmpty) {
  checked_program p("");
  const lowerer& lw = *p.lw;
  EXPECT_EQ(lw.program.init, no_id);
  EXPECT_EQ(lw.program.main, no_id);
  EXPECT_EQ(lw.dispatch, no_id);
  EXPECT_EQ(lw.scanning, no_id);
  EXPECT_EQ(lw.program.globals, 0u);
  EXPECT_TRUE(lw.program.layouts.empty());
  EXPECT_TRUE(lw.queue.empty());
}

// Ids are indexes into program.functions, given in the order of the add_function calls. Adding a
// function does not queue it; want does, and the second want(1) leaves the queue at 1, 0.
TEST(Lowerer, FunctionsAreQueuedOnceAndNameEachOtherOnce) {
  checked_program p("");
  lowerer& lw = *p.lw;
  EXPECT_EQ(lw.add_function("first", 3), 0u);
  EXPECT_EQ(lw.add_function("second", 4), 1u);
  EXPECT_EQ(lw.program.functions[1].name, "second");
  EXPECT_EQ(lw.program.functions[1].signature, 4u);
  EXPECT_FALSE(lw.program.functions[1].queued);
  lw.want(1);
  lw.want(0);
  lw.want(1);
  EXPECT_EQ(lw.queue, (std::vector<uint32_t>{1, 0}));
  // Emptying the queue does not let a function in again.
  lw.queue.clear();
  lw.want(0);
  EXPECT_TRUE(lw.queue.empty());
  // A function may name itself, so the pair 0, 0 is kept, while the repeated pair 0, 1 adds
  // nothing. The list keeps the order of first naming.
  lw.names(0, 1);
  lw.names(0, 0);
  lw.names(0, 1);
  EXPECT_EQ(lw.program.functions[0].named, (std::vector<uint32_t>{1, 0}));
}

// With evaluating off, small fills byte 0, wide is aligned up to 8 and ends at 16, and both empty
// slots sit at 16. With it on, each slot is one byte longer: wide ends at 17, e1 takes 17, e2
// takes 18 and the area ends at 19.
TEST(Lowerer, GlobalsTakeAlignedSlotsInTheOrderAsked) {
  const char* text = "struct none {}\nvar small: u8;\nvar wide: i64;\nvar e1: none;\nvar e2: none;\n";
  for (bool evaluating : {false, true}) {
    SCOPED_TRACE(evaluating);
    lowering o;
    o.evaluating = evaluating;
    checked_program p(text, o);
    ASSERT_EQ(p.notes(), "");
    EXPECT_EQ(p.lw->global_of(p.decl("small")), 0u);
    EXPECT_EQ(p.lw->global_of(p.decl("wide")), 8u);
    // An offset is fixed by the first question about a global, so asking again neither moves it
    // nor enlarges the area.
    EXPECT_EQ(p.lw->global_of(p.decl("small")), 0u);
    // Slots of nothing share an offset, except while evaluating, where each
    // has a spare byte.
    uint64_t e1 = p.lw->global_of(p.decl("e1"));
    uint64_t e2 = p.lw->global_of(p.decl("e2"));
    EXPECT_EQ(e1, evaluating ? 17u : 16u);
    EXPECT_EQ(e2, evaluating ? 18u : 16u);
    EXPECT_EQ(p.lw->program.globals, evaluating ? 19u : 16u);
  }
}

// A declaration counts as the language's own when its module is std, lies below std as std::inner
// does, or is system. The unnamed module and other do not count.
TEST(Lowerer, OwnLibraries) {
  checked_program p({"def mine(): void {}\n", "module other;\ndef theirs(): void {}\n",
                     "module std::inner;\npub def deep(): void {}\n", "module system;\npub def sys(): void {}\n"});
  ASSERT_EQ(p.notes(), "");
  EXPECT_FALSE(p.lw->in_std(p.decl("mine")));
  EXPECT_FALSE(p.lw->in_std(p.decl("theirs")));
  EXPECT_TRUE(p.lw->in_std(p.decl("deep")));
  EXPECT_TRUE(p.lw->in_std(p.decl("sys")));
  EXPECT_TRUE(p.lw->in_std(analyzer::std_decl(*p.c, analyzer::word::string)));
}

TEST(Lowerer, TypeArgumentsWithPacksOpened) {
  checked_program p("struct box {}\n");
  analyzer::type_table& t = p.c->types;
  const uint32_t inner[] = {bt::boolean, p.type_of("box")};
  uint32_t pack = t.pack(inner);
  // The two numbers passed to type_args are the first index and the index past the last, so 1, 5
  // leaves out the int64 at index 0. The pack is written as its two members, and the empty pack
  // adds neither a name nor a comma.
  const uint32_t args[] = {bt::int64, bt::int32, pack, t.pack({}), bt::uint8};
  std::string text = "f";
  // The list is appended to what text already holds, which is why the f stays in front and why
  // text is cleared before the next call.
  p.lw->type_args(args, 1, 5, text);
  EXPECT_EQ(text, "f<i32, bool, box, u8>");
  text.clear();
  p.lw->type_args(args, 0, 1, text);
  EXPECT_EQ(text, "<int>");
}

// A text is stored with a closing zero byte, so the empty text still has a datum of one byte.
// Equal texts share an id, which leaves two data after three calls.
TEST(Lowerer, OneDatumPerText) {
  checked_program p("");
  lowerer& lw = *p.lw;
  uint32_t hello = lw.text_datum("hello");
  uint32_t empty = lw.text_datum("");
  EXPECT_EQ(lw.text_datum("hello"), hello);
  EXPECT_NE(empty, hello);
  EXPECT_EQ(lw.program.data.size(), 2u);
  EXPECT_EQ(lw.program.data[hello].bytes, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(lw.program.data[empty].bytes, (std::vector<uint8_t>{0}));
  EXPECT_EQ(lw.program.data[empty].align, 1u);
  EXPECT_TRUE(lw.program.data[hello].relocations.empty());
}

}  // namespace
}  // namespace compiler::lowering_test
