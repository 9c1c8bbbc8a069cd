// C functions: their symbols and the libraries their files import.
#include "fixture.h"

namespace compiler::lowering_test {
namespace {

// The id from linked_of indexes program.linked, and asking twice for one declaration gives the
// same id. The four calls here leave three records, one each for puts, putchar and abs.
TEST(Linked, LibrariesOfTheDeclaringFileInImportOrder) {
  // The escape \x2e is a full stop, so the second import comes out as b.1: records hold decoded
  // text, not the spelling in the source. Both functions of the file get the whole list, and
  // library repeats its first entry.
  checked_program p({"extern import \"a\";\nextern import \"b\\x2e1\";\nextern module c when os == linux;\n"
                     "def puts(s: *u8): i32;\ndef putchar(c: i32): i32;\n",
                     "extern module d when os == linux;\ndef abs(n: i32): i32;\n"});
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t puts = lw.linked_of(p.decl("puts"));
  uint32_t putchar = lw.linked_of(p.decl("putchar"));
  EXPECT_EQ(lw.linked_of(p.decl("puts")), puts);
  EXPECT_NE(putchar, puts);
  for (uint32_t id : {puts, putchar}) {
    const linked& l = lw.program.linked[id];
    EXPECT_EQ(l.libraries, (std::vector<std::string>{"a", "b.1"}));
    EXPECT_EQ(l.library, "a");
  }
  EXPECT_EQ(p.c->nms->text(lw.program.linked[puts].name), "puts");
  EXPECT_EQ(lw.program.linked[puts].decl, p.decl("puts"));
  // A file that imports nothing names no library.
  const linked& abs = lw.program.linked[lw.linked_of(p.decl("abs"))];
  EXPECT_TRUE(abs.libraries.empty());
  EXPECT_EQ(abs.library, "");
  EXPECT_EQ(lw.program.linked.size(), 3u);
}

TEST(Linked, TheCheckerIsLeftWhereItStood) {
  checked_program p({"def here(): void {}\n", "extern import \"m\";\nextern module c when os == linux;\n"
                                               "def far(): void;\n"});
  ASSERT_EQ(p.notes(), "");
  // The checker is first put on a known table, because linked_of has to read the file that
  // declares far. File and table are compared separately, since both have to be back in place
  // afterwards.
  p.c->use_table(p.c->units[1].table);
  uint32_t file = p.c->at.file, table = p.c->at.table;
  p.lw->linked_of(p.decl("far"));
  EXPECT_EQ(p.c->at.file, file);
  EXPECT_EQ(p.c->at.table, table);
}

}  // namespace
}  // namespace compiler::lowering_test
