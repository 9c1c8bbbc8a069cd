// PE32+ images read back with llvm-readobj and objdump: headers, the
// section table with its raw blocks, names in the string table, COFF
// symbols, the debug directory and its CodeView record, and the unwind
// blocks and function rows.

#include "binary/pe/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/pe/debug.h"
#include "binary/pe/unwind.h"
#include "readers.h"
#include "../../objdump_oracle.h"

namespace {

using elf_tools::lines_with;

// The image base for the function rows below. Addresses are given to the image and the rows in
// full, while the files hold them less this base: 0x402050 is stored as 0x2050.
constexpr uint64_t base = 0x400000;

// Reads four bytes, lowest first. The top byte is widened to unsigned before its shift, because
// 0x80 or more moved up by 24 would not fit a signed int. There is no bounds check, so `at + 3`
// must lie inside the bytes.
uint32_t u32_at(const std::vector<uint8_t>& b, uint64_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A section header by its number from 0: name field, virtual size and
// address, raw size and offset, characteristics.
struct header {
  // The eight name bytes packed with the first character lowest, so that name_text() can take them
  // off from the low end.
  uint64_t name;
  uint32_t size, address, raw, offset, flags;
};
header header_of(const std::vector<uint8_t>& b, uint32_t i) {
  // The section table starts at 0x148: the PE header at 0x40, then 4 bytes of signature, 20 of
  // file header and 240 of optional header. Each section header takes 40 bytes, so number 1 is at
  // 0x170.
  const uint64_t h = 0x148 + 40 * i;
  uint64_t name = 0;
  for (int k = 0; k < 8; k++) name |= uint64_t(b[h + k]) << (8 * k);
  return {name, u32_at(b, h + 8), u32_at(b, h + 12), u32_at(b, h + 16), u32_at(b, h + 20), u32_at(b, h + 36)};
}

std::string name_text(uint64_t word) {
  // Stops at a zero byte or after eight characters, since a name such as ".buildid" fills the
  // field and has no terminator.
  std::string out;
  for (int k = 0; k < 8 && uint8_t(word >> (8 * k)) != 0; k++) out += char(word >> (8 * k));
  return out;
}

// An image of each kind of section: read-only, writable with a virtual size
// past its data, code, an empty one, long names and an 8-byte one.
struct sample {
  // The section bytes are members next to the image, so that they live as long as it does and are
  // still there when file() is called.
  std::vector<uint8_t> rodata = std::vector<uint8_t>(40, 0x11);
  std::vector<uint8_t> data = std::vector<uint8_t>(16, 0x22);
  std::vector<uint8_t> code = {0x48, 0x83, 0xEC, 0x28, 0xB9, 0x2A, 0, 0, 0, 0xC3};
  std::vector<uint8_t> info = std::vector<uint8_t>(5000, 0x33);
  std::vector<uint8_t> id = std::vector<uint8_t>(8, 0x44);
  pe::image image;

  sample() {
    image.entry = 0x404000;
    image.stack_reserve = 0x8100000;
    image.stack_commit = 0x10000;
    image.section(".rodata", 0x401000, rodata, rodata.size(), pe::reads);
    // Only 16 bytes are given for a virtual size of 0x2018. The raw block must cover the virtual
    // size, rounded up to 0x3000 with zeros.
    image.section(".data", 0x402000, data, 0x2018, pe::reads | pe::writes);
    image.section(".text", 0x405000, code, code.size(), pe::reads | pe::executes);
    // An empty section shares its address with the next one. That causes no overlap, because it
    // gets neither a header nor a raw block.
    image.section(".debug_line", 0x406000, {}, 0, pe::reads | pe::discardable);
    image.section(".debug_info", 0x406000, info, info.size(), pe::reads | pe::discardable);
    image.section(".buildid", 0x408000, id, id.size(), pe::reads);
    // Imports and exceptions point into .rodata and the IAT into .data. `debug` is left unset, so
    // its directory entry must read as zeros.
    image.imports = {0x401010, 40};
    image.iat = {0x402010, 16};
    image.exceptions = {0x401020, 12};
    // 0x500000 lies in no section, so "nowhere" must be dropped. 0x403000 is past .data's 16 bytes
    // but within its virtual size, so "in_the_data" must stay.
    image.symbols = {{"main", 0x405000},
                     {"a_long_symbol", 0x405004},
                     {"nowhere", 0x500000},
                     {"in_the_data", 0x403000}};
  }
};

TEST(PeImage, HeaderFieldsAndSectionTable) {
  sample s;
  const std::vector<uint8_t> b = s.image.file();
  ASSERT_GE(b.size(), 4096u);
  EXPECT_EQ(b[0], 'M');
  EXPECT_EQ(b[1], 'Z');
  // The word at 0x3C gives the offset of the PE header, which the fixed offsets in this test and
  // in header_of() rely on.
  EXPECT_EQ(u32_at(b, 0x3C), 0x40u);
  EXPECT_EQ(u32_at(b, 0x40), 0x4550u);  // "PE\0\0"
  // The empty section is in no count.
  EXPECT_EQ(u16_at(b, 0x46), 5u);

  // name, virtual size, RVA, raw size, file offset, characteristics
  const header want[] = {{0, 40, 0x1000, 0x1000, 0x1000, 0x40000040},
                         {0, 0x2018, 0x2000, 0x3000, 0x2000, 0xC0000040},
                         {0, 10, 0x5000, 0x1000, 0x5000, 0x60000020},
                         {0, 5000, 0x6000, 0x2000, 0x6000, 0x42000040},
                         {0, 8, 0x8000, 0x1000, 0x8000, 0x40000040}};
  // ".debug_info" is 11 characters and does not fit the field, so the header holds "/4", the
  // decimal offset of the name in the string table. The names are compared here as text, which is
  // why the rows above carry 0 for them.
  const char* names[] = {".rodata", ".data", ".text", "/4", ".buildid"};
  // Each file offset equals the RVA because the raw blocks fill whole pages without a gap: .data
  // runs from 0x2000 for 0x3000 bytes, which is where .text starts at 0x5000.
  for (uint32_t i = 0; i < 5; i++) {
    const header h = header_of(b, i);
    EXPECT_EQ(name_text(h.name), names[i]) << i;
    EXPECT_EQ(h.size, want[i].size) << i;
    EXPECT_EQ(h.address, want[i].address) << i;
    EXPECT_EQ(h.raw, want[i].raw) << i;
    EXPECT_EQ(h.offset, want[i].offset) << i;
    EXPECT_EQ(h.flags, want[i].flags) << i;
  }
  // ".data" holds its bytes, then zeros to its raw size.
  for (uint64_t k = 0; k < 0x3000; k++) ASSERT_EQ(b[0x2000 + k], k < 16 ? 0x22 : 0) << k;

  // Symbols follow the last raw block; the one in no section is left out.
  EXPECT_EQ(u32_at(b, 0x4C), 0x9000u);
  // Four symbols were given and three are counted.
  EXPECT_EQ(u32_at(b, 0x50), 3u);
  // "main" inline; the long ones by their offsets, after ".debug_info" (4 + 12).
  EXPECT_EQ(name_text(u32_at(b, 0x9000) | uint64_t(u32_at(b, 0x9004)) << 32), "main");
  // The second record starts 18 bytes in. Four zero bytes in its name field mean that the next
  // four are an offset into the string table.
  EXPECT_EQ(u32_at(b, 0x9000 + 18), 0u);
  EXPECT_EQ(u32_at(b, 0x9000 + 22), 16u);
  const uint64_t table = 0x9000 + 3 * 18;
  // The string table's first word is its whole size, itself included: 4, then 12, 14 and 12 bytes
  // for the three long names with their terminators, 42 in all. The file ends right there.
  EXPECT_EQ(u32_at(b, table), 4u + 12 + 14 + 12);
  EXPECT_EQ(b.size(), table + 42);
  // The length 12 is passed so that the terminating zero is compared as well.
  EXPECT_EQ(std::string(b.begin() + long(table) + 4, b.begin() + long(table) + 16), std::string(".debug_info\0", 12));

  elf_tools::scratch dir;
  const std::string path = dir.path("sample.exe");
  ASSERT_TRUE(elf_tools::write(path, b));
  const std::string objdump = elf_tools::run("objdump -p " + path).out;
  // Some of these are sums over the sections: initialized data is 0x1000 + 0x3000 + 0x2000 +
  // 0x1000 = 0x7000 from the raw sizes of all but .text, and the image ends where .buildid's page
  // does, at 0x9000. BaseOfCode follows .text, not the entry point.
  const std::pair<const char*, const char*> fields[] = {
      {"Magic", "020b\t(PE32+)"},
      {"AddressOfEntryPoint", "0000000000004000"},
      {"BaseOfCode", "0000000000005000"},
      {"ImageBase", "0000000000400000"},
      {"SectionAlignment", "00001000"},
      {"FileAlignment", "00001000"},
      {"MajorOSystemVersion", "6"},
      {"MajorSubsystemVersion", "6"},
      {"SizeOfImage", "00009000"},
      {"SizeOfHeaders", "00001000"},
      {"CheckSum", "00000000"},
      {"Subsystem", "00000003\t(Windows CUI)"},
      {"DllCharacteristics", "00008100"},
      {"SizeOfStackReserve", "0000000008100000"},
      {"SizeOfStackCommit", "0000000000010000"},
      {"SizeOfHeapReserve", "0000000000100000"},
      {"SizeOfHeapCommit", "0000000000001000"},
      {"NumberOfRvaAndSizes", "00000010"},
      {"SizeOfCode", "0000000000001000"},
      {"SizeOfInitializedData", "0000000000007000"},
  };
  for (const auto& [name, value] : fields) {
    // The tab after the name keeps "Subsystem" from matching the line of "MajorSubsystemVersion",
    // so exactly one line is expected.
    const std::vector<std::string> lines = lines_with(objdump, std::string(name) + "\t");
    ASSERT_EQ(lines.size(), 1u) << name << "\n" << objdump;
    EXPECT_NE(lines[0].find(value), std::string::npos) << lines[0];
  }
  EXPECT_NE(objdump.find("Characteristics 0x23"), std::string::npos) << objdump;
  // objdump prints the sizes in hexadecimal: the 40 bytes of imports show as 28, the 16 of the IAT
  // as 10.
  EXPECT_NE(objdump.find("Entry 1 0000000000001010 00000028 Import Directory"), std::string::npos) << objdump;
  EXPECT_NE(objdump.find("Entry 3 0000000000001020 0000000c Exception Directory"), std::string::npos);
  EXPECT_NE(objdump.find("Entry 6 0000000000000000 00000000 Debug Directory"), std::string::npos);
  EXPECT_NE(objdump.find("Entry c 0000000000002010 00000010 Import Address Table Directory"), std::string::npos);

  // The skip stands after the checks of the bytes and of objdump, so those run even where
  // llvm-readobj is absent.
  if (pe_tools::readobj().empty()) GTEST_SKIP() << "llvm-readobj is not installed (Debian package llvm)";
  const std::string r = pe_tools::read_back("--file-headers --sections --symbols", path);
  EXPECT_EQ(r.find("warning"), std::string::npos) << r;
  EXPECT_NE(r.find("Machine: IMAGE_FILE_MACHINE_AMD64 (0x8664)"), std::string::npos) << r;
  EXPECT_NE(r.find("SectionCount: 5"), std::string::npos);
  EXPECT_NE(r.find("SymbolCount: 3"), std::string::npos);
  EXPECT_NE(r.find("Name: .debug_info (2F 34 00 00 00 00 00 00)"), std::string::npos) << r;
  EXPECT_NE(r.find("Name: .buildid (2E 62 75 69 6C 64 69 64)"), std::string::npos) << r;
  EXPECT_NE(r.find("Name: a_long_symbol"), std::string::npos);
  EXPECT_EQ(r.find("nowhere"), std::string::npos);
  // A symbol's value counts from the start of its section: 0x403000 - 0x402000 = 4096.
  EXPECT_NE(r.find("Name: in_the_data\n    Value: 4096\n    Section: .data (2)\n"), std::string::npos) << r;
  // All three symbols are written as functions, the one in .data too.
  EXPECT_EQ(lines_with(r, "ComplexType: Function (0x2)").size(), 3u) << r;
  EXPECT_EQ(lines_with(r, "StorageClass: External (0x2)").size(), 3u);
}

TEST(PeImage, NoSymbolsAndNoLongNamesLeaveNoSymbolTable) {
  const std::vector<uint8_t> code = {0xC3};
  pe::image image;
  image.entry = 0x401000;
  image.section(".text", 0x401000, code, 1, pe::executes | pe::reads);
  const std::vector<uint8_t> b = image.file();
  // The header page and one page for the single byte of code; with no symbols and no long names
  // nothing follows the raw blocks.
  EXPECT_EQ(b.size(), 0x2000u);
  EXPECT_EQ(u32_at(b, 0x4C), 0u);
  EXPECT_EQ(u32_at(b, 0x50), 0u);
  // The image size at 0x90 is counted in memory pages from the base: headers to 0x1000, .text to
  // 0x2000.
  EXPECT_EQ(u32_at(b, 0x90), 0x2000u);

  // Nothing at all: the header page alone, an image of one page.
  const std::vector<uint8_t> none = pe::image{}.file();
  EXPECT_EQ(none.size(), 4096u);
  EXPECT_EQ(u32_at(none, 0x90), 4096u);
  // The field at 0x6C is BaseOfCode, which stays 0 when no section holds code.
  EXPECT_EQ(u32_at(none, 0x6C), 0u);
}

TEST(PeImage, NameWords) {
  binary::writer strings;
  // Holds the place of the table's size word, so the first name lands at offset 4, as it does in a
  // file.
  strings.u32(0);
  EXPECT_EQ(pe::name_word(strings, "main", pe::name_form::symbol), 0x6E69616Du);
  EXPECT_EQ(pe::name_word(strings, ".buildid", pe::name_form::section), 0x6469646C6975622Eu);
  // Names of up to eight bytes sit in the word itself and add nothing to the table.
  EXPECT_EQ(strings.length(), 4u);
  EXPECT_EQ(pe::name_word(strings, ".debug_info", pe::name_form::section), uint64_t('/') | uint64_t('4') << 8);
  // 13 bytes: four zero bytes, then its offset (4 + 12).
  EXPECT_EQ(pe::name_word(strings, "a_long_symbol", pe::name_form::symbol), uint64_t(16) << 32);
  // Equal names are not shared.
  EXPECT_EQ(pe::name_word(strings, ".debug_info", pe::name_form::section),
            uint64_t('/') | uint64_t('3') << 8 | uint64_t('0') << 16);
  // The repeated ".debug_info" was added again at 4 + 12 + 14 = 30, hence "/30" above and a length
  // of 42 rather than 30.
  EXPECT_EQ(strings.length(), 4u + 12 + 14 + 12);
}

TEST(PeImage, FileOffsetOfAnRva) {
  sample s;
  const std::vector<uint8_t> b = s.image.file();
  // Each pair is an RVA and the offset expected for it, with 0 for an address in no section. No
  // section's bytes can start at offset 0, since the headers are there. What counts is the virtual
  // size and not the padded block: .rodata is 40 bytes, so 0x1027 is found and 0x1028 is not.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0x1000, 0x1000}, {0x1027, 0x1027}, {0x1028, 0},       // past .rodata's size, before its page ends
      {0x2000, 0x2000}, {0x4017, 0x4017}, {0x4018, 0},       // .data's virtual size
      {0x6000 + 4999, 0x6000 + 4999}, {0x8007, 0x8007}, {0x500000, 0}, {0, 0}};
  for (auto [rva, offset] : cases) EXPECT_EQ(pe::file_offset_of(b, rva), offset) << std::hex << rva;
  // Sixteen zero bytes end before the word at 0x3C, so the function must check the length before
  // it follows that word.
  EXPECT_EQ(pe::file_offset_of(std::vector<uint8_t>(16, 0), 0x1000), 0u);
}

// An image whose ".buildid" holds one CodeView entry and its record.
struct described {
  std::vector<uint8_t> code = {0xC3};
  std::vector<uint8_t> ids;
  pe::image image;
  // No section covers 0x402000, so .buildid has RVA 0x3000 but file offset 0x2000. That difference
  // lets the tests tell an address from a file offset in the debug entry.
  explicit described(const std::string& pdb) {
    image.entry = 0x401000;
    image.section(".text", 0x401000, code, 1, pe::executes | pe::reads);
    const std::vector<uint8_t> record = pe::codeview_record(1, pdb);
    binary::writer w;
    // The record comes straight after the 28-byte entry, so its RVA is 0x3000 + 28.
    pe::debug_entry(w, pe::codeview, 0x3000 + 28, uint32_t(record.size()));
    w.append(record);
    ids = std::move(w.bytes);
    image.section(".buildid", 0x403000, ids, ids.size(), pe::reads);
    // The directory's size covers the entry alone, not the record behind it.
    image.debug = {0x403000, 28};
  }
};

TEST(PeDebugDirectory, RecordAndStamp) {
  described d("C:/work/app.pdb");  // 15 bytes
  // 28 bytes of entry and 40 of record: 4 of signature, 16 of GUID, 4 of age, and the 15-character
  // path with its terminator.
  ASSERT_EQ(d.ids.size(), 68u);
  EXPECT_EQ(pe::codeview_record(1, "C:/work/app.pdb").size(), 40u);
  std::vector<uint8_t> b = d.image.file();
  // The entry learns its record's file offset.
  EXPECT_EQ(u32_at(b, 0x2000 + 24), 0x2000u + 28);
  EXPECT_EQ(u32_at(b, 0x2000 + 28), 0x53445352u);  // "RSDS"
  // The GUID is zero until stamp_codeview() fills it in; the age of 1 after it is there from the
  // start.
  for (int k = 0; k < 16; k++) EXPECT_EQ(b[0x2000 + 32 + k], 0) << k;
  EXPECT_EQ(u32_at(b, 0x2000 + 48), 1u);

  const std::vector<uint8_t> unstamped = b;
  const std::array<uint8_t, 16> guid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  ASSERT_TRUE(pe::stamp_codeview(b, guid, 0x5EED1234));
  EXPECT_EQ(u32_at(b, 0x2000 + 4), 0x5EED1234u);
  for (int k = 0; k < 16; k++) EXPECT_EQ(b[0x2000 + 32 + k], guid[k]) << k;
  // Nothing else changes.
  size_t differ = 0;
  // Counting changed bytes works because no byte of the GUID or of the stamp is zero. A zero
  // written over a zero would not be counted, and the sum would fall short of 20.
  for (size_t k = 0; k < b.size(); k++) differ += b[k] != unstamped[k];
  EXPECT_EQ(differ, 4u + 16);

  elf_tools::scratch dir;
  const std::string path = dir.path("described.exe");
  ASSERT_TRUE(elf_tools::write(path, b));
  if (pe_tools::readobj().empty()) GTEST_SKIP() << "llvm-readobj is not installed (Debian package llvm)";
  const std::string r = pe_tools::read_back("--coff-debug-directory", path);
  EXPECT_EQ(r.find("warning"), std::string::npos) << r;
  EXPECT_NE(r.find("Type: CodeView (0x2)"), std::string::npos) << r;
  EXPECT_NE(r.find("SizeOfData: 0x28"), std::string::npos) << r;
  EXPECT_NE(r.find("AddressOfRawData: 0x301C"), std::string::npos) << r;
  // 0x201C is the file offset and 0x301C above it the RVA of the same record.
  EXPECT_NE(r.find("PointerToRawData: 0x201C"), std::string::npos) << r;
  EXPECT_NE(r.find("PDBAge: 1"), std::string::npos) << r;
  EXPECT_NE(r.find("PDBFileName: C:/work/app.pdb"), std::string::npos) << r;
  EXPECT_NE(r.find("PDBGUID: (10 32 54 76 98 BA DC FE 01 23 45 67 89 AB CD EF)"), std::string::npos) << r;
}

TEST(PeDebugDirectory, NothingToStamp) {
  // No debug directory: the bytes stay as they are.
  const std::vector<uint8_t> code = {0xC3};
  pe::image image;
  image.entry = 0x401000;
  image.section(".text", 0x401000, code, 1, pe::executes | pe::reads);
  std::vector<uint8_t> b = image.file();
  const std::vector<uint8_t> before = b;
  EXPECT_FALSE(pe::stamp_codeview(b, {}, 7));
  EXPECT_EQ(b, before);
  // A directory whose address lies in no section, and bytes that are no image.
  image.debug = {0x409000, 28};
  // The only section is at 0x401000, so 0x409000 has no file offset, and the stamp must give up
  // instead of writing at offset 0.
  b = image.file();
  EXPECT_FALSE(pe::stamp_codeview(b, {}, 7));
  std::vector<uint8_t> short_bytes(8, 0);
  EXPECT_FALSE(pe::stamp_codeview(short_bytes, {}, 7));
  // An entry of another type is left alone.
  described d("x.pdb");
  // Byte 12 of the entry is the low byte of its type. It is changed after section() was called, so
  // this case depends on file() reading `ids` when it runs.
  d.ids[12] = 4;
  b = d.image.file();
  const std::vector<uint8_t> other = b;
  EXPECT_FALSE(pe::stamp_codeview(b, {}, 7));
  EXPECT_EQ(b, other);
}

std::string hex_of(const std::vector<uint8_t>& bytes) { return objdump_oracle::spaced_hex(bytes); }

TEST(PeUnwind, AllocationsSavesAndOrder) {
  // size → the slots after the header
  const std::pair<uint64_t, const char*> allocations[] = {
      {8, "01 04 01 00 04 02 00 00"},
      {128, "01 04 01 00 04 F2 00 00"},
      {136, "01 04 02 00 04 01 11 00"},
      {0x7FFF8, "01 04 02 00 04 01 FF FF"},
      {0x80000, "01 04 03 00 04 11 00 00 08 00 00 00"},
  };
  for (auto [size, want] : allocations) {
    pe::unwind_info u;
    u.allocated(4, size);
    EXPECT_EQ(hex_of(u.bytes()), want) << size;
  }
  // The last operation comes first, each with its slots in their order.
  pe::unwind_info u;
  u.code(1, pe::unwind_op::push_nonvol, pe::unwind_rbp);
  // 0x80000 / 8 does not fit 16 bits, so the save takes the long form, with the offset unscaled in
  // two more slots.
  u.saved(9, pe::unwind_rbx, 0x80000);
  u.code(5, pe::unwind_op::push_nonvol, 12);
  u.register_ = pe::unwind_rbp;
  u.offset = 2;
  // The order is that of the calls turned round, not of the prologue offsets: 05 comes before 09
  // and 01. The prologue size is still the largest offset, 9. The count 5 is 1 + 3 + 1 slots, and
  // 25 is the frame offset 2 above register 5.
  EXPECT_EQ(hex_of(u.bytes()), "01 09 05 25 05 C0 09 35 00 00 08 00 01 50 00 00");
}

TEST(PeUnwind, EqualBlocksAreSharedAndRowsSorted) {
  pe::unwind_table table;
  const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6}, four = {9, 9, 9, 9};
  EXPECT_EQ(table.add(six), 0u);
  EXPECT_EQ(table.add(four), 8u);  // at a multiple of 4
  // The same bytes again give back the first offset, and the table stays at 12: six bytes, two of
  // padding and four.
  EXPECT_EQ(table.add(six), 0u);
  EXPECT_EQ(table.bytes.length(), 12u);

  pe::function_table rows;
  // The rows are added out of order, and two share a start. Those two must keep the order they
  // were added in: the one ending at 0x2060 stays first, where sorting by end as well would put
  // 0x2058 ahead.
  rows.add(base, 0x402050, 0x402060, 0x405000);
  rows.add(base, 0x402000, 0x402010, 0x405008);
  rows.add(base, 0x402050, 0x402058, 0x40500C);
  const std::vector<uint8_t> b = rows.bytes();
  ASSERT_EQ(b.size(), 36u);
  const uint32_t want[] = {0x2000, 0x2010, 0x5008, 0x2050, 0x2060, 0x5000, 0x2050, 0x2058, 0x500C};
  for (int k = 0; k < 9; k++) EXPECT_EQ(u32_at(b, 4 * k), want[k]) << k;
}

}  // namespace
