// Memory accesses: loads at every width, stores, copies and clears, with
// their null checks, and the check and retrait operations with their trap
// sites.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "bench.h"
#include "native/native/select.h"
#include "platform/platform.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::access;
using ir::op;
using ir::vt;
using native::loc;

// Selects instruction i through the dispatch, with the placement columns
// covering every instruction made so far.
void emit(stand& t, native::selector& s, uint32_t i) {
  // Tests go on making instructions after the selector exists, so the columns are brought to size
  // here, at the last moment before they are read.
  t.size_columns();
  t.select(s, i);
}

// Marks the instructions as merged into their readers.
void fold(stand& t, std::initializer_list<uint32_t> values) {
  // Sized first because the marks are written by instruction index. Call this after the values are
  // made and before the reader is selected, otherwise the reader finds an unmerged operand.
  t.size_columns();
  for (uint32_t v : values) t.folded[inst_of(t, v)] = 1;
}

// A word in register r.
uint32_t word_in(stand& t, amd64::reg r) {
  uint32_t v = t.bl.word(0);
  t.place(v, loc::in_gpr(r));
  return v;
}

// A remade constant.
uint32_t constant(stand& t, uint64_t bits) {
  uint32_t v = t.bl.word(bits);
  // Placed as itself: the reader gets the bits and may use them as an immediate instead of reading
  // a register or slot.
  t.place(v, loc::remade_of(v));
  return v;
}

// A load of `how` at `offset` from a base in r12 into rbx (or xmm9).
void load_from_r12(stand& t, native::selector& s, access how, uint64_t offset, bool single = false) {
  // r12 as a base needs an SIB byte, the 24 in the expected encodings, so these rows cover that
  // form along with the width.
  uint32_t base = word_in(t, amd64::r12);
  uint32_t v = t.bl.load(how, base, offset);
  t.place(v, how == access::f32 || how == access::f64 ? loc::in_xmm(9) : loc::in_gpr(amd64::rbx));
  // One entry per value, sized after the load is made so that v has an entry. A set entry keeps an
  // f32 result in single precision; a clear one has it widened to double.
  s.single.assign(t.body().origins.size(), 0);
  s.single[v] = single;
  emit(t, s, inst_of(t, v));
}

TEST(Access, LoadsByWidth) {
  // In each row the flag after the name is true where the expected code is VEX-encoded. The 32-bit
  // forms such as movzbl and plain mov to ebx rely on the processor clearing the upper half of the
  // register.
  const form_case cases[] = {
      {"i8 sign-extends", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::i8, 8); },
       "49 0F BE 5C 24 08", "movsbq 0x8(%r12),%rbx"},
      {"u8 zero-extends", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::u8, 8); },
       "41 0F B6 5C 24 08", "movzbl 0x8(%r12),%ebx"},
      {"i16", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::i16, 8); },
       "49 0F BF 5C 24 08", "movswq 0x8(%r12),%rbx"},
      {"u16", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::u16, 8); },
       "41 0F B7 5C 24 08", "movzwl 0x8(%r12),%ebx"},
      {"i32 sign-extends", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::i32, 8); },
       "49 63 5C 24 08", "movslq 0x8(%r12),%rbx"},
      {"u32 clears the upper half", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::u32, 8); },
       "41 8B 5C 24 08", "mov 0x8(%r12),%ebx"},
      {"i64", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::i64, 8); },
       "49 8B 5C 24 08", "mov 0x8(%r12),%rbx"},
      {"bytes is a word", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::bytes, 0); },
       "49 8B 1C 24", "mov (%r12),%rbx"},
      {"f64", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::f64, 16); },
       "F2 45 0F 10 4C 24 10", "movsd 0x10(%r12),%xmm9"},
      {"f32 widens a real", false, [](stand& t, native::selector& s) { load_from_r12(t, s, access::f32, 16); },
       "F3 45 0F 10 4C 24 10 F3 45 0F 5A C9", "movss 0x10(%r12),%xmm9; cvtss2sd %xmm9,%xmm9"},
      {"f32 into a single stays single", false, [](stand& t, native::selector& s) {
         load_from_r12(t, s, access::f32, 16, true);
       }, "F3 45 0F 10 4C 24 10", "movss 0x10(%r12),%xmm9"},
      {"an unread word is still loaded, into rax", false, [](stand& t, native::selector& s) {
         // The result gets no place. The load must still be emitted, since it is the access itself
         // that faults on a null base near address 0; rax merely receives the word.
         uint32_t base = word_in(t, amd64::rsi);
         emit(t, s, inst_of(t, t.bl.load(access::u16, base, 2)));
       }, "0F B7 46 02", "movzwl 0x2(%rsi),%eax"},
      {"a word result in its slot", false, [](stand& t, native::selector& s) {
         // Slot 2 is at rbp - 16 - 8 * 2, that is -0x20. x86 has no move from memory to memory, so
         // the word passes through rax.
         uint32_t base = word_in(t, amd64::rsi);
         uint32_t v = t.bl.load(access::i32, base, 0);
         t.in_slot(v, 2);
         emit(t, s, inst_of(t, v));
       }, "48 63 06 48 89 45 E0", "movslq (%rsi),%rax; mov %rax,-0x20(%rbp)"},
  };
  check_forms(cases);
}

// A load from a frame cell into v, the cell 0x40 below rbp: [rbp + offset
// - 0x40], with no null check.
void load_from_cell(stand& t, native::selector& s, access how, uint64_t offset, loc to) {
  // The body needs an entry for cell 0 and the selector its distance below rbp. The address is
  // remade, so it is folded into the load's operand and takes no register: offset 8 gives 8 - 0x40
  // = -0x38.
  t.body().cells.push_back({});
  s.cells = {0x40};
  uint32_t c = t.bl.cell_address(0);
  t.place(c, loc::remade_of(c));
  uint32_t v = t.bl.load(how, c, offset);
  t.place(v, to);
  emit(t, s, inst_of(t, v));
}

// Loads from frame cells, by the displacement's size, the result's place
// and the width, take the forms of any other base.
TEST(Access, LoadsFromFrameCells) {
  const form_case cases[] = {
      {"a word at a byte's displacement", false, [](stand& t, native::selector& s) {
         load_from_cell(t, s, access::i64, 8, loc::in_gpr(amd64::rbx));
       }, "48 8B 5D C8", "mov -0x38(%rbp),%rbx"},
      {"into a high register", false, [](stand& t, native::selector& s) {
         load_from_cell(t, s, access::i64, 0, loc::in_gpr(amd64::r9));
       }, "4C 8B 4D C0", "mov -0x40(%rbp),%r9"},
      {"at rbp itself, still with a displacement byte", false, [](stand& t, native::selector& s) {
         // The offset cancels the cell's distance. A base of rbp with no displacement cannot be
         // encoded, so a zero byte stays in the instruction.
         load_from_cell(t, s, access::i64, 0x40, loc::in_gpr(amd64::rcx));
       }, "48 8B 4D 00", "mov 0x0(%rbp),%rcx"},
      {"past a byte's displacement", false, [](stand& t, native::selector& s) {
         // 0x1000 - 0x40 = 0xfc0 is above 127, the largest signed byte, so the displacement takes
         // four bytes.
         load_from_cell(t, s, access::i64, 0x1000, loc::in_gpr(amd64::rdx));
       }, "48 8B 95 C0 0F 00 00", "mov 0xfc0(%rbp),%rdx"},
      {"into the result's slot", false, [](stand& t, native::selector& s) {
         // Written out because load_from_cell places its result by a loc, while in_slot does the
         // placing itself.
         t.body().cells.push_back({});
         s.cells = {0x40};
         uint32_t c = t.bl.cell_address(0);
         t.place(c, loc::remade_of(c));
         uint32_t v = t.bl.load(access::i64, c, 0);
         t.in_slot(v, 2);
         emit(t, s, inst_of(t, v));
       }, "48 8B 45 C0 48 89 45 E0", "mov -0x40(%rbp),%rax; mov %rax,-0x20(%rbp)"},
      {"unread, into rax", false, [](stand& t, native::selector& s) {
         load_from_cell(t, s, access::i64, 0, loc{});
       }, "48 8B 45 C0", "mov -0x40(%rbp),%rax"},
      {"a narrow word", false, [](stand& t, native::selector& s) {
         load_from_cell(t, s, access::i32, 0, loc::in_gpr(amd64::rbx));
       }, "48 63 5D C0", "movslq -0x40(%rbp),%rbx"},
      {"a real", false, [](stand& t, native::selector& s) {
         t.body().cells.push_back({});
         s.cells = {0x40};
         uint32_t c = t.bl.cell_address(0);
         t.place(c, loc::remade_of(c));
         uint32_t v = t.bl.load(access::f64, c, 0);
         t.place(v, loc::in_xmm(9));
         // As in load_from_r12, the column is sized once v exists; 0 means that v is held as a
         // double.
         s.single.assign(t.body().origins.size(), 0);
         emit(t, s, inst_of(t, v));
       }, "F2 44 0F 10 4D C0", "movsd -0x40(%rbp),%xmm9"},
  };
  check_forms(cases);
}

// The first page is left to fault: only an access that may reach past 4096
// bytes from a base that may be null is tested.
TEST(Access, NullChecksAroundTheFirstPage) {
  // An access is checked when offset plus size exceeds 4096: a u8 at 4095 ends at 4096 and passes,
  // one at 4096 ends at 4097 and is tested. For the i32 store the edge lies between 4092 and 4093,
  // and for a clear between 4096 and 4097 bytes.
  struct extent_case {
    const char* name;
    // Builds on the stand it is given, because instruction numbers have no meaning on another one.
    std::function<uint32_t(stand&)> make;  // gives the instruction
    bool checked;
  };
  const extent_case cases[] = {
      {"u8 load at 4095", [](stand& t) { return inst_of(t, t.bl.load(access::u8, word_in(t, amd64::rdi), 4095)); },
       false},
      {"u8 load at 4096", [](stand& t) { return inst_of(t, t.bl.load(access::u8, word_in(t, amd64::rdi), 4096)); },
       true},
      {"unread load at 4096",
       [](stand& t) {
         uint32_t v = t.bl.load(access::i64, word_in(t, amd64::rdi), 4096);
         // An unread result does not excuse the check: the program must still stop on a null base.
         t.place(v, loc{});
         return inst_of(t, v);
       },
       true},
      {"load from a cell at 8000",
       [](stand& t) {
         // A cell's address comes from rbp and cannot be null, so even a distant offset needs no
         // test.
         t.body().cells.push_back({});
         uint32_t c = t.bl.cell_address(0);
         t.place(c, loc::remade_of(c));
         return inst_of(t, t.bl.load(access::i64, c, 8000));
       },
       false},
      {"load from a global at 8000",
       [](stand& t) {
         // The same holds for a global, whose address is fixed and not null.
         uint32_t g = t.bl.value(op::global, {}, vt::word, 0, 0);
         t.place(g, loc::remade_of(g));
         return inst_of(t, t.bl.load(access::i64, g, 8000));
       },
       false},
      {"i32 store at 4092",
       [](stand& t) { return t.bl.store(access::i32, word_in(t, amd64::rdi), word_in(t, amd64::rsi), 4092); }, false},
      {"i32 store at 4093",
       [](stand& t) { return t.bl.store(access::i32, word_in(t, amd64::rdi), word_in(t, amd64::rsi), 4093); }, true},
      {"clear of 4096", [](stand& t) { return t.bl.clear(word_in(t, amd64::rdi), 4096); }, false},
      {"clear of 4097", [](stand& t) { return t.bl.clear(word_in(t, amd64::rdi), 4097); }, true},
  };
  // The second round repeats the cases with checks off, where none may emit a test or record a
  // trap.
  for (int off = 0; off < 2; off++) {
    for (const extent_case& c : cases) {
      stand t;
      native::selector s = t.make();
      // Set for all cases, though just the cell case reads it.
      s.cells = {0x40};
      uint32_t i = c.make(t);
      // A mark put on the instruction, so that the trap's at can be seen to come from it.
      t.body().insts[i].at = 77;
      // Set after the selector was made, so this works only while the selector looks at t.build
      // during selection and keeps no earlier copy of the flag.
      t.build.checks_off = off == 1;
      emit(t, s, i);
      EXPECT_TRUE(t.problems.empty()) << c.name;
      bool checked = c.checked && off == 0;
      std::string listing = listing_of(t.text.bytes);
      // rfind with position 0 matches at the start alone: the test must come before the access it
      // guards, not just somewhere in the code.
      EXPECT_EQ(listing.rfind("test %rdi,%rdi; je ", 0) == 0, checked) << c.name << ": " << listing;
      ASSERT_EQ(s.traps.size(), checked ? 1u : 0u) << c.name;
      if (checked) {
        EXPECT_EQ(s.traps[0].code, native::halt_null_reference) << c.name;
        // test %rdi,%rdi takes 3 bytes and the je opcode 2, so the displacement to patch begins at
        // byte 5.
        EXPECT_EQ(s.traps[0].patch, 5u) << c.name;
        EXPECT_EQ(s.traps[0].at, 77u) << c.name;
        EXPECT_EQ(s.traps[0].index, i) << c.name;
      }
    }
  }
}

TEST(Access, VectorLoadsAndStores) {
  const form_case cases[] = {
      {"v128 load into a register", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.load(access::v128, word_in(t, amd64::rsi), 32);
         t.place(v, loc::in_xmm(11));
         emit(t, s, inst_of(t, v));
       }, "F3 44 0F 6F 5E 20", "movdqu 0x20(%rsi),%xmm11"},
      {"v128 load into a slot", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.load(access::v128, word_in(t, amd64::rsi), 0);
         // A value of n bytes in slot 0 starts at rbp - 8 - n: 16 bytes at -0x18, and the 64-byte
         // ones further down at -0x48.
         t.in_slot(v, 0, 16);
         emit(t, s, inst_of(t, v));
       }, "F3 0F 6F 06 F3 0F 7F 45 E8", "movdqu (%rsi),%xmm0; movdqu %xmm0,-0x18(%rbp)"},
      {"v512 load into its slot", false, [](stand& t, native::selector& s) {
         // Sixteen bytes at a time through xmm0, so a 64-byte value needs no vector register of
         // its own.
         uint32_t v = t.bl.load(access::v512, word_in(t, amd64::rsi), 0);
         t.in_slot(v, 0, 64);
         emit(t, s, inst_of(t, v));
       }, "F3 0F 6F 06 F3 0F 7F 45 B8 F3 0F 6F 46 10 F3 0F 7F 45 C8 F3 0F 6F 46 20 F3 0F 7F 45 D8 F3 0F 6F 46 30 F3 0F 7F 45 E8",
       "movdqu (%rsi),%xmm0; movdqu %xmm0,-0x48(%rbp); movdqu 0x10(%rsi),%xmm0; movdqu %xmm0,-0x38(%rbp); "
       "movdqu 0x20(%rsi),%xmm0; movdqu %xmm0,-0x28(%rbp); movdqu 0x30(%rsi),%xmm0; movdqu %xmm0,-0x18(%rbp)"},
      {"an unread vector load emits nothing", false, [](stand& t, native::selector& s) {
         // Unlike an unread word, which is still loaded into rax, an unread vector leaves no code.
         emit(t, s, inst_of(t, t.bl.load(access::v512, word_in(t, amd64::rsi), 0)));
       }, "", ""},
      {"v256 load in wide code, by halves", true, [](stand& t, native::selector& s) {
         // Wide code may leave the upper halves of the registers in use, so no vzeroupper follows,
         // in contrast to the case after the table.
         t.body().wide = true;
         uint32_t v = t.bl.load(access::v256, word_in(t, amd64::r9), 0);
         t.place(v, loc::in_xmm(6));
         emit(t, s, inst_of(t, v));
       }, "C4 C1 7A 6F 31 C4 C3 4D 18 71 10 01", "vmovdqu (%r9),%xmm6; vinsertf128 $0x1,0x10(%r9),%ymm6,%ymm6"},
      {"v128 store of a register", false, [](stand& t, native::selector& s) {
         uint32_t x = t.bl.value(op::vzero, {}, vt::v128);
         // With a register as its place the zero vector is stored like any other value; the next
         // row gives it no place and gets the zero made in xmm0.
         t.place(x, loc::in_xmm(12));
         emit(t, s, t.bl.store(access::v128, word_in(t, amd64::rdi), x, 16));
       }, "F3 44 0F 7F 67 10", "movdqu %xmm12,0x10(%rdi)"},
      {"v128 store of a zero vector", false, [](stand& t, native::selector& s) {
         uint32_t x = t.bl.value(op::vzero, {}, vt::v128);
         emit(t, s, t.bl.store(access::v128, word_in(t, amd64::rdi), x, 0));
       }, "0F 57 C0 F3 0F 7F 07", "xorps %xmm0,%xmm0; movdqu %xmm0,(%rdi)"},
      {"v256 store of a zero vector in wide code", true, [](stand& t, native::selector& s) {
         t.body().wide = true;
         uint32_t x = t.bl.value(op::vzero, {}, vt::v256);
         emit(t, s, t.bl.store(access::v256, word_in(t, amd64::rdi), x, 0));
       }, "C5 FC 57 C0 C5 FE 7F 07", "vxorps %ymm0,%ymm0,%ymm0; vmovdqu %ymm0,(%rdi)"},
      {"v512 store of a zero vector is 64 zero bytes", false, [](stand& t, native::selector& s) {
         // The zero is made once and stored four times.
         uint32_t x = t.bl.value(op::vzero, {}, vt::v512);
         emit(t, s, t.bl.store(access::v512, word_in(t, amd64::rdi), x, 0));
       }, "0F 57 C0 F3 0F 7F 07 F3 0F 7F 47 10 F3 0F 7F 47 20 F3 0F 7F 47 30",
       "xorps %xmm0,%xmm0; movdqu %xmm0,(%rdi); movdqu %xmm0,0x10(%rdi); movdqu %xmm0,0x20(%rdi); "
       "movdqu %xmm0,0x30(%rdi)"},
      {"v512 store from its slot", false, [](stand& t, native::selector& s) {
         uint32_t x = t.bl.value(op::vzero, {}, vt::v512);
         t.in_slot(x, 0, 64);
         emit(t, s, t.bl.store(access::v512, word_in(t, amd64::rdi), x, 0));
       }, "F3 0F 6F 45 B8 F3 0F 7F 07 F3 0F 6F 45 C8 F3 0F 7F 47 10 F3 0F 6F 45 D8 F3 0F 7F 47 20 F3 0F 6F 45 E8 F3 0F 7F 47 30",
       "movdqu -0x48(%rbp),%xmm0; movdqu %xmm0,(%rdi); movdqu -0x38(%rbp),%xmm0; movdqu %xmm0,0x10(%rdi); "
       "movdqu -0x28(%rbp),%xmm0; movdqu %xmm0,0x20(%rdi); movdqu -0x18(%rbp),%xmm0; movdqu %xmm0,0x30(%rdi)"},
  };
  check_forms(cases);

  // Outside wide code a 32-byte access is followed by vzeroupper, except
  // while a 32-byte value stays live in a vector register: the loaded value
  // lives in ymm6 from the load to the store.
  stand t;
  uint32_t base = word_in(t, amd64::rsi);
  uint32_t v = t.bl.load(access::v256, base, 0);
  t.place(v, loc::in_xmm(6));
  uint32_t stored = t.bl.store(access::v256, base, v, 32);
  native::selector s = t.make();
  // A live range of a 32-byte value, start in the high half and end in the low half, in positions
  // that run four to an instruction. For a load at instruction 1 and a store at 2 it would be 7 to
  // 9. It must be there before the load is selected, or a vzeroupper after the load would destroy
  // the upper half of ymm6 before the store reads it.
  s.upper_parts.push_back(uint64_t(4 * inst_of(t, v) + 3) << 32 | (4 * stored + 1));
  emit(t, s, inst_of(t, v));
  // The range ends within this store, so vzeroupper comes after it and not after the load.
  emit(t, s, stored);
  EXPECT_EQ(hex_of(t.text.bytes), "C5 FA 6F 36 C4 E3 4D 18 76 10 01 C5 FE 7F 76 20 C5 F8 77");
  EXPECT_EQ(listing_of(t.text.bytes),
            "vmovdqu (%rsi),%xmm6; vinsertf128 $0x1,0x10(%rsi),%ymm6,%ymm6; vmovdqu %ymm6,0x20(%rsi); vzeroupper");
  EXPECT_TRUE(t.problems.empty());
}

TEST(Access, WordAndRealStores) {
  const form_case cases[] = {
      {"i64 constant -1 is an immediate", false, [](stand& t, native::selector& s) {
         // A 64-bit store has room for a 32-bit immediate that the processor sign-extends, and FF
         // FF FF FF extends to -1.
         emit(t, s, t.bl.store(access::i64, word_in(t, amd64::rdi), constant(t, uint64_t(-1)), 8));
       }, "48 C7 47 08 FF FF FF FF", "movq $0xffffffffffffffff,0x8(%rdi)"},
      {"i64 constant 0xFFFFFFFF goes through a register", false, [](stand& t, native::selector& s) {
         // As an immediate these 32 bits would be sign-extended and store -1. Moving them to ecx
         // clears the upper half of rcx, which gives the right word.
         emit(t, s, t.bl.store(access::i64, word_in(t, amd64::rdi), constant(t, 0xFFFFFFFF), 8));
       }, "B9 FF FF FF FF 48 89 4F 08", "mov $0xffffffff,%ecx; mov %rcx,0x8(%rdi)"},
      {"i64 constant 2^32 goes through a register", false, [](stand& t, native::selector& s) {
         // More than 32 bits, so the register is loaded with the full 8-byte constant.
         emit(t, s, t.bl.store(access::i64, word_in(t, amd64::rdi), constant(t, 0x100000000), 0));
       }, "48 B9 00 00 00 00 01 00 00 00 48 89 0F", "movabs $0x100000000,%rcx; mov %rcx,(%rdi)"},
      {"narrow constants keep their low bits", false, [](stand& t, native::selector& s) {
         // The width cuts the constant: the low 32 bits are 0x90abcdef, the low 16 are 0xcdef and
         // the low 8 are 0xef. Its size as a 64-bit number does not force it through a register.
         uint32_t base = word_in(t, amd64::rdi), big = constant(t, 0x1234567890ABCDEF);
         emit(t, s, t.bl.store(access::u32, base, big, 0));
         emit(t, s, t.bl.store(access::i16, base, big, 4));
         emit(t, s, t.bl.store(access::u8, base, big, 6));
       }, "C7 07 EF CD AB 90 66 C7 47 04 EF CD C6 47 06 EF",
       "movl $0x90abcdef,(%rdi); movw $0xcdef,0x4(%rdi); movb $0xef,0x6(%rdi)"},
      {"stores of a register by size; a byte of rsi takes REX", false, [](stand& t, native::selector& s) {
         // The base r11 already calls for a REX prefix in all four stores, so the byte store
         // reaches sil at no extra cost; the next row has a base that does not.
         uint32_t base = word_in(t, amd64::r11), v = word_in(t, amd64::rsi);
         for (access how : {access::i64, access::i32, access::u16, access::u8}) emit(t, s, t.bl.store(how, base, v, 0));
       }, "49 89 33 41 89 33 66 41 89 33 41 88 33",
       "mov %rsi,(%r11); mov %esi,(%r11); mov %si,(%r11); mov %sil,(%r11)"},
      {"a byte of rsi to a low base", false, [](stand& t, native::selector& s) {
         // Without the empty prefix 40, the same register number would mean dh, and the wrong byte
         // would be stored.
         emit(t, s, t.bl.store(access::i8, word_in(t, amd64::rdi), word_in(t, amd64::rsi), 1));
       }, "40 88 77 01", "mov %sil,0x1(%rdi)"},
      {"a word from a slot goes through rcx", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0);
         // Slot 1 is at rbp - 0x18. rcx carries the word, which leaves the base in rdi intact.
         t.in_slot(v, 1);
         emit(t, s, t.bl.store(access::i64, word_in(t, amd64::rdi), v, 0));
       }, "48 8B 4D E8 48 89 0F", "mov -0x18(%rbp),%rcx; mov %rcx,(%rdi)"},
      {"f64 of a real", false, [](stand& t, native::selector& s) {
         uint32_t x = t.bl.real(0);
         t.place(x, loc::in_xmm(7));
         emit(t, s, t.bl.store(access::f64, word_in(t, amd64::rdi), x, 8));
       }, "F2 0F 11 7F 08", "movsd %xmm7,0x8(%rdi)"},
      {"f32 of a real narrows in xmm0", false, [](stand& t, native::selector& s) {
         // cvtsd2ss writes just the low part of its target, so xmm0 is cleared first to cut the
         // dependency on its old contents. The source in xmm7 stays a double for later readers.
         uint32_t x = t.bl.real(0);
         t.place(x, loc::in_xmm(7));
         emit(t, s, t.bl.store(access::f32, word_in(t, amd64::rdi), x, 8));
       }, "0F 57 C0 F2 0F 5A C7 F3 0F 11 47 08", "xorps %xmm0,%xmm0; cvtsd2ss %xmm7,%xmm0; movss %xmm0,0x8(%rdi)"},
      {"f32 of a real under AVX", true, [](stand& t, native::selector& s) {
         // The VEX form names a second source of its own, and no clearing instruction is expected.
         uint32_t x = t.bl.real(0);
         t.place(x, loc::in_xmm(7));
         emit(t, s, t.bl.store(access::f32, word_in(t, amd64::rdi), x, 8));
       }, "C5 FB 5A C7 C5 FA 11 47 08", "vcvtsd2ss %xmm7,%xmm0,%xmm0; vmovss %xmm0,0x8(%rdi)"},
      {"f32 of a single is stored as held", false, [](stand& t, native::selector& s) {
         uint32_t x = t.bl.real(0), y = t.bl.real(0);
         t.place(x, loc::in_xmm(7));
         t.in_slot(y, 0);
         // Marks both reals as singles once they exist. The stores then must not convert: x goes
         // straight from xmm7, and y is moved from its slot through xmm0 with movss.
         s.single.assign(t.body().origins.size(), 1);
         uint32_t base = word_in(t, amd64::rdi);
         emit(t, s, t.bl.store(access::f32, base, x, 0));
         emit(t, s, t.bl.store(access::f32, base, y, 4));
       }, "F3 0F 11 3F F3 0F 10 45 F0 F3 0F 11 47 04",
       "movss %xmm7,(%rdi); movss -0x10(%rbp),%xmm0; movss %xmm0,0x4(%rdi)"},
      {"a remade real loads from the pool beside an index loaded into rcx", false, [](stand& t, native::selector& s) {
         // The store's address is the folded sum of rdi and an index in a slot, so rcx is taken
         // from the address load until the store. The constant therefore has to come through xmm0
         // and must leave rcx alone. The four zero bytes in its load are the place of the pool
         // address.
         uint32_t base = word_in(t, amd64::rdi), i = t.bl.word(0);
         t.in_slot(i, 0);
         uint32_t sum = t.bl.binary(op::add, base, i);
         fold(t, {sum});
         uint32_t one = t.bl.real(0x3FF0000000000000);
         t.place(one, loc::remade_of(one));
         emit(t, s, t.bl.store(access::f64, sum, one, 0));
       }, "48 8B 4D F0 F2 0F 10 04 25 00 00 00 00 F2 0F 11 04 0F",
       "mov -0x10(%rbp),%rcx; movsd 0x0,%xmm0; movsd %xmm0,(%rdi,%rcx,1)"},
  };
  check_forms(cases);
}

TEST(Access, CopiesAndClears) {
  const form_case cases[] = {
      {"copy of 15 bytes is 8 + 4 + 2 + 1", false, [](stand& t, native::selector& s) {
         // Pieces go from large to small, so the tail begins where the last one ended: offsets 0,
         // 8, 12 and 14. rdx carries the data, and neither base register changes.
         emit(t, s, t.bl.copy(word_in(t, amd64::rdi), word_in(t, amd64::rsi), 15));
       }, "48 8B 16 48 89 17 8B 56 08 89 57 08 0F B7 56 0C 66 89 57 0C 0F B6 56 0E 88 57 0E",
       "mov (%rsi),%rdx; mov %rdx,(%rdi); mov 0x8(%rsi),%edx; mov %edx,0x8(%rdi); movzwl 0xc(%rsi),%edx; "
       "mov %dx,0xc(%rdi); movzbl 0xe(%rsi),%edx; mov %dl,0xe(%rdi)"},
      {"copy of 23 bytes is 16 + 4 + 2 + 1", false, [](stand& t, native::selector& s) {
         // After the 16-byte piece 7 bytes remain, so no 8-byte move follows; the others land at
         // 0x10, 0x14 and 0x16.
         emit(t, s, t.bl.copy(word_in(t, amd64::rdi), word_in(t, amd64::rsi), 23));
       }, "F3 0F 6F 06 F3 0F 7F 07 8B 56 10 89 57 10 0F B7 56 14 66 89 57 14 0F B6 56 16 88 57 16",
       "movdqu (%rsi),%xmm0; movdqu %xmm0,(%rdi); mov 0x10(%rsi),%edx; mov %edx,0x10(%rdi); "
       "movzwl 0x14(%rsi),%edx; mov %dx,0x14(%rdi); movzbl 0x16(%rsi),%edx; mov %dl,0x16(%rdi)"},
      {"copy of 129 bytes is a string move", false, [](stand& t, native::selector& s) {
         // One byte over the inline limit. Both addresses are worked out into rax and rdx before
         // rsi and rdi are pushed and overwritten, since an operand may itself use those
         // registers. The pops run in the reverse order of the pushes.
         emit(t, s, t.bl.copy(word_in(t, amd64::r8), word_in(t, amd64::r9), 129));
       }, "49 8D 00 49 8D 11 56 57 48 89 C7 48 89 D6 B9 81 00 00 00 F3 A4 5F 5E",
       "lea (%r8),%rax; lea (%r9),%rdx; push %rsi; push %rdi; mov %rax,%rdi; mov %rdx,%rsi; mov $0x81,%ecx; "
       "rep movsb %ds:(%rsi),%es:(%rdi); pop %rdi; pop %rsi"},
      {"copy between cells", false, [](stand& t, native::selector& s) {
         t.body().cells.resize(2);
         uint32_t c0 = t.bl.cell_address(0), c1 = t.bl.cell_address(1);
         t.place(c0, loc::remade_of(c0));
         t.place(c1, loc::remade_of(c1));
         // Distances in the order of the cells' numbers: the target, cell 0, is at rbp - 0x20 and
         // the source at rbp - 0x40. 12 bytes go as 8 and 4.
         s.cells = {0x20, 0x40};
         emit(t, s, t.bl.copy(c0, c1, 12));
       }, "48 8B 55 C0 48 89 55 E0 8B 55 C8 89 55 E8",
       "mov -0x40(%rbp),%rdx; mov %rdx,-0x20(%rbp); mov -0x38(%rbp),%edx; mov %edx,-0x18(%rbp)"},
      {"indexes loaded into rdx are folded before the next operand", false, [](stand& t, native::selector& s) {
         // Both indexes sit in slots and are loaded into the same rdx. The target's address must
         // be folded into rax before the second index overwrites rdx, and the source's into rcx
         // before rdx carries data.
         uint32_t d = word_in(t, amd64::rdi), i = t.bl.word(0), src = word_in(t, amd64::rsi), j = t.bl.word(0);
         t.in_slot(i, 0);
         t.in_slot(j, 1);
         uint32_t to = t.bl.binary(op::add, d, i), from = t.bl.binary(op::add, src, j);
         fold(t, {to, from});
         emit(t, s, t.bl.copy(to, from, 9));
       }, "48 8B 55 F0 48 8D 04 17 48 8B 55 E8 48 8D 0C 16 48 8B 11 48 89 10 0F B6 51 08 88 50 08",
       "mov -0x10(%rbp),%rdx; lea (%rdi,%rdx,1),%rax; mov -0x18(%rbp),%rdx; lea (%rsi,%rdx,1),%rcx; "
       "mov (%rcx),%rdx; mov %rdx,(%rax); movzbl 0x8(%rcx),%edx; mov %dl,0x8(%rax)"},
      {"clear of 0 bytes emits nothing", false, [](stand& t, native::selector& s) {
         emit(t, s, t.bl.clear(word_in(t, amd64::rdi), 0));
       }, "", ""},
      {"clear of 19 bytes", false, [](stand& t, native::selector& s) {
         // 19 is 16 + 2 + 1. The small pieces are immediate zeros, so a clear needs no general
         // register for its data.
         emit(t, s, t.bl.clear(word_in(t, amd64::rbx), 19));
       }, "66 0F EF C0 F3 0F 7F 03 66 C7 43 10 00 00 C6 43 12 00",
       "pxor %xmm0,%xmm0; movdqu %xmm0,(%rbx); movw $0x0,0x10(%rbx); movb $0x0,0x12(%rbx)"},
      {"clear of 129 bytes is a string store", false, [](stand& t, native::selector& s) {
         // rep stos writes through rdi, so the address is taken first and rdi alone is saved and
         // restored; rsi plays no part in a clear.
         emit(t, s, t.bl.clear(word_in(t, amd64::rbx), 129));
       }, "48 8D 13 57 48 89 D7 B8 00 00 00 00 B9 81 00 00 00 F3 AA 5F",
       "lea (%rbx),%rdx; push %rdi; mov %rdx,%rdi; mov $0x0,%eax; mov $0x81,%ecx; rep stos %al,%es:(%rdi); pop %rdi"},
  };
  check_forms(cases);

  // Up to 128 bytes the copy and the clear are inline: 16-byte pieces only.
  for (bool clearing : {false, true}) {
    stand t;
    uint32_t to = word_in(t, amd64::rdi), from = word_in(t, amd64::rsi);
    uint32_t i = clearing ? t.bl.clear(to, 128) : t.bl.copy(to, from, 128);
    native::selector s = t.make();
    emit(t, s, i);
    std::string listing = listing_of(t.text.bytes);
    size_t stores = 0;
    // The comma after xmm0 makes the search count stores: in a load xmm0 comes last and no comma
    // follows it.
    for (size_t at = listing.find("movdqu %xmm0,"); at != std::string::npos; at = listing.find("movdqu %xmm0,", at + 1))
      stores++;
    // 128 / 16 = 8 pieces, the last at 0x70; nothing is left over for a smaller move.
    EXPECT_EQ(stores, 8u) << listing;
    EXPECT_EQ(listing.find("rep"), std::string::npos) << listing;
    EXPECT_NE(listing.find("movdqu %xmm0,0x70(%rdi)"), std::string::npos) << listing;
  }
}

// Runs selected code as a C function of (rdi, rsi) that answers
// rdi - rsi, so that a clobbered rdi or rsi shows in the answer.
bool run_with(std::vector<uint8_t> code, uint8_t* to, uint8_t* from, uint64_t& answer) {
  // Appended so that the selected code runs straight into it. The code must therefore leave the
  // stack pointer where it found it, or the ret would take a wrong address.
  const uint8_t tail[] = {0x48, 0x89, 0xF8, 0x48, 0x29, 0xF0, 0xC3};  // mov rax, rdi; sub rax, rsi; ret
  code.insert(code.end(), tail, tail + sizeof tail);
  // Mapped writable, filled, then switched to executable, so the page is not writable and
  // executable at the same time.
  void* at = platform::map_memory(code.size(), platform::access::read_write);
  if (!at) return false;
  std::memcpy(at, code.data(), code.size());
  if (!platform::protect_memory(at, code.size(), platform::access::read_execute)) return false;
  // Under System V the two pointers arrive in rdi and rsi, the registers in which word_in placed
  // the operands.
  answer = reinterpret_cast<uint64_t (*)(uint8_t*, uint8_t*)>(at)(to, from);
  platform::unmap_memory(at, code.size());
  return true;
}

// Copies and clears of every size class run on the processor touch exactly
// their bytes and keep rsi and rdi, also through addresses whose index the
// operand loaded into a scratch register.
TEST(Access, CopiesAndClearsRunOnTheProcessor) {
  for (bool clearing : {false, true}) {
    for (bool indexed : {false, true}) {
      // Small tails, whole 16-byte pieces, the last inline sizes 127 and 128, and the string forms
      // from 129 on.
      for (uint64_t n : {1, 7, 15, 23, 64, 127, 128, 129, 300}) {
        stand t;
        uint32_t to = word_in(t, amd64::rdi), from = word_in(t, amd64::rsi);
        if (indexed) {
          // + an index with no place, read as 0 through a scratch register
          uint32_t i = t.bl.word(0), j = t.bl.word(0);
          to = t.bl.binary(op::add, to, i);
          from = t.bl.binary(op::add, from, j);
          // Without the marks the sums would be values of their own with no place, and the index
          // path would not be tried.
          fold(t, {to, from});
        }
        uint32_t inst = clearing ? t.bl.clear(to, n) : t.bl.copy(to, from, n);
        native::selector s = t.make();
        emit(t, s, inst);
        ASSERT_TRUE(t.problems.empty());
        // Sixteen bytes of 0xEE stand on either side of the n target bytes, so a piece that is too
        // wide or starts too early shows as a changed guard.
        std::vector<uint8_t> target(n + 32, 0xEE), source(n + 32);
        for (size_t k = 0; k < source.size(); k++) source[k] = uint8_t(k * 7 + 1);
        uint64_t answer = 0;
        ASSERT_TRUE(run_with(t.text.bytes, target.data() + 16, source.data() + 16, answer));
        // Both pointers were moved by the same 16, so their difference is that of the buffers.
        EXPECT_EQ(answer, uint64_t(target.data() - source.data())) << n;
        for (size_t k = 0; k < target.size(); k++) {
          // The payload begins at index 16 in both vectors, so byte k of the target is compared
          // with byte k of the source.
          uint8_t expected = k < 16 || k >= 16 + n ? 0xEE : clearing ? 0 : source[k];
          ASSERT_EQ(target[k], expected) << (clearing ? "clear " : "copy ") << n << (indexed ? " indexed" : "")
                                         << ", byte " << k << ": " << listing_of(t.text.bytes);
        }
      }
    }
  }
}

// Where an operand of a copy lives: its value in a register, its value in a
// frame slot, the address of a frame cell, or a folded sum of a base and an
// index that both live in frame slots.
enum class where { reg, slot, cell, sum };

// Every inline copy size with each operand in each place gives the bytes
// the machine's copy (memmove) gives, writes nothing else and keeps rsi and
// rdi: an operand whose base was loaded into a scratch register keeps it
// through the copy's own pieces.
TEST(Access, InlineCopiesFromEveryPlaceMatchTheMachine) {
  // One block holds the frame (rbp in its middle, slots just below, cells
  // further down) and the two buffers above rbp.
  constexpr size_t block_size = 4096, frame_at = 2048, to_at = frame_at + 256, from_at = frame_at + 512;
  // The cells lie 0x100 apart and a copy has at most 128 bytes, so source and target do not
  // overlap, nor do they reach the slots, which end at rbp - 40.
  constexpr uint64_t to_cell = 0x200, from_cell = 0x300, index_bytes = 24;
  constexpr where places[] = {where::reg, where::slot, where::cell, where::sum};
  // The frame's slot k holds its word at rbp - 16 - 8k.
  auto slot_word = [](uint8_t* rbp, uint32_t k) { return rbp - 16 - 8 * k; };
  // AVX code would stop a processor that lacks it, so that round is skipped there.
  const bool avx_too = __builtin_cpu_supports("avx");
  for (bool avx : {false, true}) {
    if (avx && !avx_too) continue;
    for (where to_in : places) {
      for (where from_in : places) {
        // Every size in place of a sample: two encodings, four places for either operand and 128
        // sizes make 4096 copies where AVX is present.
        for (uint64_t n = 1; n <= 128; n++) {
          stand t;
          t.body().cells.resize(2);
          std::vector<uint8_t> block(block_size);
          // A varied pattern fills the slots, cells and buffers alike, so that bytes read from a
          // wrong address or written outside the target are likely to differ from the expected
          // block.
          for (size_t k = 0; k < block.size(); k++) block[k] = uint8_t(k * 13 + 5);
          uint8_t* rbp = block.data() + frame_at;
          // Operand `side` (0 the destination, 1 the source), using slots
          // 2·side and 2·side + 1; gives the value and the address it names.
          auto operand = [&](where in, int side) -> std::pair<uint32_t, uint8_t*> {
            uint8_t* buffer = block.data() + (side == 0 ? to_at : from_at);
            // The destination uses slots 0 and 1 and the source 2 and 3, so that two operands of
            // the same kind do not share a slot.
            uint32_t k = 2 * uint32_t(side);
            switch (in) {
              case where::reg: return {word_in(t, side == 0 ? amd64::rdi : amd64::rsi), buffer};
              case where::slot: {
                uint32_t v = t.bl.word(0);
                t.in_slot(v, k);
                uint64_t at = uint64_t(buffer);
                // The real address is put into the frame memory the code will read; in_slot only
                // tells the selector where to look.
                std::memcpy(slot_word(rbp, k), &at, 8);
                return {v, buffer};
              }
              case where::cell: {
                uint32_t v = t.bl.cell_address(uint32_t(side));
                t.place(v, loc::remade_of(v));
                // The bytes named here lie in the frame itself, not in the buffer that rdi or rsi
                // points at.
                return {v, rbp - (side == 0 ? to_cell : from_cell)};
              }
              case where::sum: {
                uint32_t base = t.bl.word(0), i = t.bl.word(0);
                t.in_slot(base, k);
                t.in_slot(i, k + 1);
                // The base is 24 bytes short and the index makes up for it: code that lost the
                // index would copy from or to a place 24 bytes too low.
                uint64_t at = uint64_t(buffer) - index_bytes, by = index_bytes;
                std::memcpy(slot_word(rbp, k), &at, 8);
                std::memcpy(slot_word(rbp, k + 1), &by, 8);
                uint32_t sum = t.bl.binary(op::add, base, i);
                fold(t, {sum});
                return {sum, buffer};
              }
            }
            return {0, nullptr};
          };
          auto [to, to_address] = operand(to_in, 0);
          auto [from, from_address] = operand(from_in, 1);
          uint32_t inst = t.bl.copy(to, from, n);
          native::selector s = t.make();
          // Cell 0 is the destination and cell 1 the source, the same numbering as `side` in
          // operand.
          s.cells = {to_cell, from_cell};
          t.text.avx = avx;
          emit(t, s, inst);
          ASSERT_TRUE(t.problems.empty());

          // Taken after the operands have written their slots and before the code runs, so those
          // words belong to the expected block too.
          std::vector<uint8_t> expected = block;
          // Both addresses point into block, so their offsets are carried over to the copy of it.
          std::memmove(expected.data() + (to_address - block.data()), expected.data() + (from_address - block.data()), n);
          // The copy with rbp = the third argument, answering rdi - rsi.
          amd64::assembly h;
          // The caller's rbp is saved around the code, which sees the block's frame in its place.
          // The third argument comes in rdx and must be moved before the copy, because rdx is one
          // of its scratch registers.
          h.push(amd64::rbp);
          h.mov(amd64::rbp, amd64::rdx);
          h.bytes.insert(h.bytes.end(), t.text.bytes.begin(), t.text.bytes.end());
          h.pop(amd64::rbp);
          h.mov(amd64::rax, amd64::rdi);
          h.alu_reg(amd64::alu::sub, amd64::rax, amd64::rsi);
          h.byte(0xC3);
          const std::vector<uint8_t>& code = h.bytes;
          void* at = platform::map_memory(code.size(), platform::access::read_write);
          ASSERT_NE(at, nullptr);
          std::memcpy(at, code.data(), code.size());
          ASSERT_TRUE(platform::protect_memory(at, code.size(), platform::access::read_execute));
          // rdi and rsi receive the buffers in every round, also when the operands live in slots
          // or cells, so the answer shows a clobbered register whatever the placement.
          uint8_t* to_buffer = block.data() + to_at;
          uint8_t* from_buffer = block.data() + from_at;
          uint64_t answer = reinterpret_cast<uint64_t (*)(uint8_t*, uint8_t*, uint8_t*)>(at)(to_buffer, from_buffer, rbp);
          platform::unmap_memory(at, code.size());

          // The places print as their enum numbers: 0 register, 1 slot, 2 cell, 3 sum.
          const std::string label = "copy of " + std::to_string(n) + " bytes, places " + std::to_string(int(to_in)) +
                                    " and " + std::to_string(int(from_in)) + (avx ? " (avx)" : "") + ": ";
          EXPECT_EQ(answer, uint64_t(to_buffer - from_buffer)) << label << listing_of(t.text.bytes);
          // Compares the whole block, so a stray write to a slot, a cell or the other buffer fails
          // as well as a wrong byte in the target.
          ASSERT_TRUE(block == expected) << label << listing_of(t.text.bytes);
        }
      }
    }
  }
}

TEST(Access, LoadsIntoAGivenRegister) {
  const form_case cases[] = {
      {"from another register", false, [](stand& t, native::selector& s) {
         uint32_t v = word_in(t, amd64::r13);
         // The second argument is the instruction at which the value is read, here the one right
         // after its definition.
         s.load_into(v, inst_of(t, v) + 1, amd64::rax);
       }, "4C 89 E8", "mov %r13,%rax"},
      {"already there", false, [](stand& t, native::selector& s) {
         uint32_t v = word_in(t, amd64::rax);
         // The value is in the wanted register, so a move would be wasted and none is expected.
         s.load_into(v, inst_of(t, v) + 1, amd64::rax);
       }, "", ""},
      {"from a slot and from xmm", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0), w = t.bl.word(0);
         t.in_slot(v, 0);
         t.place(w, loc::in_xmm(8));
         // Both loads ask at a point after w, the later of the two definitions, where both values
         // exist.
         s.load_into(v, inst_of(t, w) + 1, amd64::rdx);
         s.load_into(w, inst_of(t, w) + 1, amd64::r10);
       }, "48 8B 55 F0 66 4D 0F 7E C2", "mov -0x10(%rbp),%rdx; movq %xmm8,%r10"},
  };
  check_forms(cases);
}

TEST(Checks, ChecksAndRetraits) {
  const form_case cases[] = {
      {"the constant 1 passes without code", false, [](stand& t, native::selector& s) {
         // The outcome is known while selecting, so there is neither a test nor a trap to record.
         emit(t, s, t.bl.check(constant(t, 1), 4));
         EXPECT_TRUE(s.traps.empty());
       }, "", ""},
      {"the constant 0 always stops", false, [](stand& t, native::selector& s) {
         emit(t, s, t.bl.check(constant(t, 0), 4));
         ASSERT_EQ(s.traps.size(), 1u);
         EXPECT_EQ(s.traps[0].code, 4u);
         // The jump is a single opcode byte, so its displacement begins at byte 1; it is
         // unconditional because no condition is left to test.
         EXPECT_EQ(s.traps[0].patch, 1u);
       }, "E9 00 00 00 00", "jmp 0x5"},
      {"a condition in a register", false, [](stand& t, native::selector& s) {
         uint32_t i = t.bl.check(word_in(t, amd64::r10), 6);
         emit(t, s, i);
         ASSERT_EQ(s.traps.size(), 1u);
         EXPECT_EQ(s.traps[0].code, 6u);
         // Three bytes of test and two of the je opcode come before the displacement.
         EXPECT_EQ(s.traps[0].patch, 5u);
         EXPECT_EQ(s.traps[0].index, i);
       }, "4D 85 D2 0F 84 00 00 00 00", "test %r10,%r10; je 0x9"},
      {"a condition in a slot", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0);
         t.in_slot(v, 0);
         emit(t, s, t.bl.check(v, 4));
       }, "48 8B 45 F0 48 85 C0 0F 84 00 00 00 00", "mov -0x10(%rbp),%rax; test %rax,%rax; je 0xd"},
      {"retrait: bound-checked table word", false, [](stand& t, native::selector& s) {
         uint32_t from = word_in(t, amd64::rsi);
         uint32_t to = t.bl.value(op::retrait, std::vector<uint32_t>{from}, vt::word, 1);
         t.place(to, loc::in_gpr(amd64::rbx));
         emit(t, s, inst_of(t, to));
         ASSERT_EQ(s.traps.size(), 1u);
         EXPECT_EQ(s.traps[0].code, native::halt_null_reference);
         // 3 bytes of mov, 5 for the size, 3 of cmp and 2 of the jae opcode make 13. The
         // comparison is unsigned, so an index that is negative as a signed number is also caught.
         EXPECT_EQ(s.traps[0].patch, 13u);
       }, "48 89 F0 B9 03 00 00 00 48 39 C8 0F 83 00 00 00 00 48 8B 1C C5 D8 01 40 00",
       "mov %rsi,%rax; mov $0x3,%ecx; cmp %rcx,%rax; jae 0x11; mov 0x4001d8(,%rax,8),%rbx"},
  };
  // Two tables of 8-byte words: table 0 has 2 words at offset 0, so table 1 starts at 0x10 and has
  // 3. The expected addresses 0x4001c8 and 0x4001d8 differ by that 0x10, and the size 3 is the
  // bound in the compare above.
  const uint64_t retraits_at[] = {0x0, 0x10};
  const uint32_t retrait_sizes[] = {2, 3};
  for (const form_case& c : cases) {
    stand t;
    // The tables are set before the selector is made, which is why this loop stands here instead
    // of a call to check_forms.
    t.build.retraits_at = retraits_at;
    t.build.retrait_sizes = retrait_sizes;
    native::selector s = t.make();
    c.run(t, s);
    EXPECT_EQ(hex_of(t.text.bytes), c.bytes) << c.name;
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.name;
    EXPECT_TRUE(t.problems.empty()) << c.name;
  }

  // With checks off a retrait only looks up; a retrait the program does not
  // have stops as a null reference.
  stand t;
  t.build.retraits_at = retraits_at;
  t.build.retrait_sizes = retrait_sizes;
  t.build.checks_off = true;
  uint32_t from = constant(t, 1);
  uint32_t to = t.bl.value(op::retrait, std::vector<uint32_t>{from}, vt::word, 0);
  // Table 2 does not exist, as the arrays describe 0 and 1.
  uint32_t stray = t.bl.value(op::retrait, std::vector<uint32_t>{from}, vt::word, 2);
  native::selector s = t.make();
  emit(t, s, inst_of(t, to));
  EXPECT_EQ(listing_of(t.text.bytes), "mov $0x1,%eax; mov 0x4001c8(,%rax,8),%rax");
  // Dropped so that the second listing starts at byte 0 and holds the stray retrait alone.
  t.text.bytes.clear();
  emit(t, s, inst_of(t, stray));
  EXPECT_EQ(hex_of(t.text.bytes), "E9 00 00 00 00");
  // One trap in total: the lookup in table 0 recorded none with checks off, while the stray one
  // stops even so.
  ASSERT_EQ(s.traps.size(), 1u);
  EXPECT_EQ(s.traps[0].code, native::halt_null_reference);
}

// A comparison fused into its check sets the flags, and the trap is taken on
// the opposite condition: `i <u n` compares and jumps when above or equal.
TEST(Checks, FusedComparisonTrapsOnTheOppositeCondition) {
  stand t;
  uint32_t i = word_in(t, amd64::rsi), n = word_in(t, amd64::rdi);
  uint32_t below = t.bl.binary(op::ltu, i, n);
  uint32_t guarded = t.bl.check(below, 4);
  native::selector s = t.make();
  // Marked before the check is selected; the comparison then leaves no 0 or 1 in a register, and
  // the check reads the flags directly.
  fold(t, {below});
  emit(t, s, guarded);
  EXPECT_TRUE(t.problems.empty());
  // cmp %rdi,%rsi sets the flags from rsi - rdi, that is i - n. With i = 5 and n = 5 there is no
  // borrow, so jae is taken and the trap stops an index equal to the bound.
  EXPECT_EQ(hex_of(t.text.bytes), "48 39 FE 0F 83 00 00 00 00");
  EXPECT_EQ(listing_of(t.text.bytes), "cmp %rdi,%rsi; jae 0x9");
  ASSERT_EQ(s.traps.size(), 1u);
  EXPECT_EQ(s.traps[0].code, 4u);
}

}  // namespace
