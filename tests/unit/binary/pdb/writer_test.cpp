// The pdb writer: its streams by number, the DBI stream's substreams, the
// GSI hash tables and the publics' address map, the GUID that is the file's
// own MD5 digest; and a large generated database read back whole by
// llvm-pdbutil.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binary/pdb/lines.h"
#include "binary/pdb/symbols.h"
#include "binary/pdb/writer.h"
#include "reader.h"

namespace {

using pdb_tools::read_back;
using pdb_tools::u16_at;
using pdb_tools::u32_at;

TEST(GsiHashTable, EmptyAndCaseFoldedBuckets) {
  const std::vector<uint8_t> empty = pdb::hashed_names({});
  // A 16-byte header, then the bitmap of used buckets: 4096 bits are 128 words, and one more word
  // makes 516 bytes. With no records there are no bucket starts.
  ASSERT_EQ(empty.size(), 16u + 516u);
  EXPECT_EQ(u32_at(empty, 0), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(empty, 4), 0xF12F091Au);
  EXPECT_EQ(u32_at(empty, 8), 0u);
  EXPECT_EQ(u32_at(empty, 12), 516u);
  for (uint32_t k = 16; k < empty.size(); k++) EXPECT_EQ(empty[k], 0) << k;

  // "Main" and "main" share a bucket and go by offset; "b" has its own.
  const std::vector<pdb::named_record> records = {{"main", 40, 0, 0}, {"b", 0, 0, 0}, {"Main", 12, 0, 0}};
  const std::vector<uint8_t> t = pdb::hashed_names(records);
  // Three records of 8 bytes each, an offset and a count of 1.
  EXPECT_EQ(u32_at(t, 8), 24u);
  const std::vector<uint32_t> offsets = {u32_at(t, 16), u32_at(t, 24), u32_at(t, 32)};
  const uint32_t mb = pdb::hash_v1("main") % 4096, bb = pdb::hash_v1("b") % 4096;
  // The table goes by bucket number, so the expected order depends on which hash is lower; were
  // the two equal, neither order below would hold.
  ASSERT_NE(mb, bb);
  // Offsets are stored plus one: 12, 40 and 0 become 13, 41 and 1.
  const std::vector<uint32_t> want = mb < bb ? std::vector<uint32_t>{13, 41, 1} : std::vector<uint32_t>{1, 13, 41};
  EXPECT_EQ(offsets, want);
  for (uint64_t k = 20; k < 40; k += 8) EXPECT_EQ(u32_at(t, k), 1u);
  const uint64_t bitmap = 40;
  // Only used buckets have a start, so two of them add 8 bytes to the bitmap's 516.
  EXPECT_EQ(u32_at(t, 12), 516u + 8u);
  for (uint32_t b = 0; b < 4096; b++) {
    const bool set = (u32_at(t, bitmap + 4 * (b / 32)) >> (b % 32)) & 1;
    EXPECT_EQ(set, b == mb || b == bb) << b;
  }
  // The 129th word, past the last bucket, stays zero.
  EXPECT_EQ(u32_at(t, bitmap + 4 * 128), 0u);
  // Bucket starts count 12 bytes per record before them.
  EXPECT_EQ(u32_at(t, bitmap + 516), 0u);
  // If "main" comes first, two records precede "b", 2 * 12 = 24; otherwise one precedes "main",
  // 12. The 12 holds although a record takes 8 bytes in this table.
  EXPECT_EQ(u32_at(t, bitmap + 520), mb < bb ? 24u : 12u);
}

TEST(GsiHashTable, NameOrderWithinABucket) {
  // Spellings that differ only in case are before each other in neither direction, which leaves
  // their order to the offset. '_' and '[' go before 'z', so letters fold to lower case: folded to
  // upper, 'Z' would come before both. The last row needs 0xC3 not to go first, as it would if
  // compared as a negative char.
  const struct {
    const char *a, *b;
    bool before;
  } cases[] = {
      {"ab", "abc", true}, {"abc", "ab", false}, {"ABC", "abd", true}, {"abd", "ABC", false},
      {"abc", "ABC", false}, {"ABC", "abc", false}, {"a_", "aZ", true}, {"aZ", "a_", false}, {"[", "z", true},
      {"\xC3\xA9", "zz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pdb::name_before(c.a, c.b), c.before) << c.a << " " << c.b;
}

TEST(PdbWriter, PublicsByAddressThenName) {
  pdb::writer w;
  w.public_("zeta", 3, 0x20);
  w.public_("beta", 3, 0x10);
  w.public_("alphabet", 3, 0x10);
  w.public_("alpha", 3, 0x10);
  // Added last and with the highest offset, yet it comes out first, since the section is compared
  // before the offset.
  w.public_("first", 1, 0x900);
  const std::vector<uint8_t> s = w.publics_stream();
  // The stream opens with the size of its hash table. The address map lies after the 28-byte
  // header and that table, 4 bytes for each public: 5 * 4 = 20.
  const uint32_t table = u32_at(s, 0);
  EXPECT_EQ(u32_at(s, 4), 20u);
  std::vector<std::string> order;
  for (uint32_t k = 0; k < 5; k++) {
    const uint32_t offset = u32_at(s, 28 + table + 4 * k);
    // The map holds plain record offsets, without the one added in the hash table, so they can be
    // matched to the publics directly. An entry that matches none leaves the list short and fails
    // the comparison.
    for (const pdb::named_record& p : w.publics)
      if (p.offset == offset) order.push_back(p.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "alpha", "alphabet", "beta", "zeta"}));
  // The records: flags 3, the offset, the section, the name.
  EXPECT_EQ(u16_at(w.records.bytes, 2), 0x110Eu);
  EXPECT_EQ(u32_at(w.records.bytes, 4), 3u);
  // The records keep the order of the calls, so the first one is "zeta" at 0x20; only the map is
  // sorted.
  EXPECT_EQ(u32_at(w.records.bytes, 8), 0x20u);
  EXPECT_EQ(u16_at(w.records.bytes, 12), 3u);
}

// The info and DBI streams of a writer of two modules, one of which owns
// no contribution, over two sections, one of them discardable.
TEST(PdbWriter, InfoAndDbiStreams) {
  pdb::writer w;
  w.sections.bytes.resize(80, 0);
  w.sections.set_u32(8, 0x1234);
  w.sections.set_u32(36, 0x60000020);  // code, execute, read
  w.sections.set_u32(40 + 8, 0x50);
  w.sections.set_u32(40 + 36, 0xC2000040);  // discardable, read, write
  binary::writer symbols;
  symbols.u32(4);
  const std::vector<std::string> files = {"/src/a.quorel", "/src/b.quorel"};
  // Module numbers returned here start at 1, and contribute() takes them in that form; the DBI
  // stream counts modules from 0.
  EXPECT_EQ(w.add_module("/src/a.quorel", "/src/a.quorel", std::move(symbols), binary::writer{}, files), 1);
  binary::writer other;
  other.u32(4);
  const std::vector<std::string> again = {"/src/b.quorel"};
  EXPECT_EQ(w.add_module("* Linker *", "", std::move(other), binary::writer{}, again), 2);
  // Added out of order on purpose: the module keeps the first one added, while the contribution
  // list is sorted by offset.
  w.contribute(1, 0x10, 0x20, 0x60000020, 0);
  w.contribute(1, 0, 0x10, 0x60000020, 0);
  const std::vector<uint8_t> file = w.file();
  const read_back r(file);
  // Twelve streams are there without any module, and each module adds its own, here 12 and 13.
  ASSERT_EQ(r.sizes.size(), 14u);
  EXPECT_EQ(r.sizes[0], 0u);

  const std::vector<uint8_t> info = r.stream(file, 1);
  // 28 bytes up to the end of the GUID, 4 for the length of the names, 7 for "/names" with its
  // terminator, 28 for the hash map with its one entry and 4 for the closing feature code.
  ASSERT_EQ(info.size(), 71u);
  EXPECT_EQ(u32_at(info, 0), 20000404u);
  EXPECT_EQ(u32_at(info, 8), 1u);
  EXPECT_EQ(std::string(info.begin() + 32, info.begin() + 39), std::string("/names\0", 7));
  // The map has eight buckets, and this word marks the one in use; the entry's value, 5, is the
  // number of the names stream.
  EXPECT_EQ(u32_at(info, 51), 1u << (pdb::hash_v1("/names") % 8));
  EXPECT_EQ(u32_at(info, 63), 5u);
  EXPECT_EQ(u32_at(info, 67), 20140508u);
  // The signature and GUID of the writer are set by file(), so they can be compared only after
  // that call.
  EXPECT_EQ(u32_at(info, 4), w.signature);
  EXPECT_TRUE(std::equal(w.guid.begin(), w.guid.end(), info.begin() + 12));

  const std::vector<uint8_t> dbi = r.stream(file, 3);
  EXPECT_EQ(u32_at(dbi, 0), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(dbi, 4), 19990903u);
  EXPECT_EQ(u16_at(dbi, 12), 8u);
  EXPECT_EQ(u16_at(dbi, 16), 9u);
  EXPECT_EQ(u16_at(dbi, 20), 10u);
  EXPECT_EQ(u16_at(dbi, 58), 0x8664u);
  const uint32_t modi = u32_at(dbi, 24), contributions = u32_at(dbi, 28), map = u32_at(dbi, 32),
                 file_info = u32_at(dbi, 36), ec = u32_at(dbi, 52);
  EXPECT_EQ(u32_at(dbi, 48), 22u);
  // The substreams follow the 64-byte header without gaps, so their sizes must add up to the whole
  // stream; the offsets below are built from the same sizes.
  EXPECT_EQ(dbi.size(), 64u + modi + contributions + map + file_info + ec + 22);
  // Module 1 takes the first contribution added; module 2 the default one.
  const uint64_t m1 = 64;
  EXPECT_EQ(u16_at(dbi, m1 + 4), 1u);
  EXPECT_EQ(u32_at(dbi, m1 + 8), 0x10u);
  EXPECT_EQ(u16_at(dbi, m1 + 34), 12u);
  EXPECT_EQ(u32_at(dbi, m1 + 36), 4u);
  EXPECT_EQ(u16_at(dbi, m1 + 48), 2u);
  // The fixed part is 64 bytes and each of the two names takes 14 with its terminator; the sum,
  // 92, is rounded up to a multiple of 4, which it already is.
  const uint64_t m2 = m1 + (64 + 2 * 14 + 3) / 4 * 4;
  // Without a contribution the section is 0xFFFF, while the module's index, 1, is still filled in.
  EXPECT_EQ(u16_at(dbi, m2 + 4), 0xFFFFu);
  EXPECT_EQ(u16_at(dbi, m2 + 20), 1u);
  EXPECT_EQ(u16_at(dbi, m2 + 34), 13u);
  EXPECT_EQ(std::string(dbi.begin() + long(m2) + 64, dbi.begin() + long(m2) + 76), std::string("* Linker *\0\0", 12));
  // Contributions by offset within the section.
  const uint64_t c = 64 + modi;
  EXPECT_EQ(u32_at(dbi, c), 0xF12EBA2Du);
  EXPECT_EQ(contributions, 4u + 2 * 28);
  EXPECT_EQ(u32_at(dbi, c + 4 + 4), 0u);
  // Entries are 28 bytes after a 4-byte version, so the second starts at c + 32, and its offset
  // field is 4 further on.
  EXPECT_EQ(u32_at(dbi, c + 32 + 4), 0x10u);
  // The section map: both sections and the absolute entry.
  const uint64_t s = c + contributions;
  EXPECT_EQ(map, 4u + 3 * 20);
  EXPECT_EQ(u16_at(dbi, s), 3u);
  EXPECT_EQ(u16_at(dbi, s + 4), 0x10Du);
  EXPECT_EQ(u32_at(dbi, s + 4 + 16), 0x1234u);
  // This differs from the first section's 0x10D in two bits only: 2 is set for the writable
  // section and 4 for the executable one.
  EXPECT_EQ(u16_at(dbi, s + 24), 0x10Bu);
  EXPECT_EQ(u16_at(dbi, s + 44), 0x208u);
  EXPECT_EQ(u16_at(dbi, s + 44 + 6), 3u);
  EXPECT_EQ(u32_at(dbi, s + 44 + 16), 0xFFFFFFFFu);
  // File info: 2 modules, 3 files; the name shared by both is there once.
  const uint64_t f = s + map;
  EXPECT_EQ(u16_at(dbi, f), 2u);
  EXPECT_EQ(u16_at(dbi, f + 2), 3u);
  // For each module the index of its first file, 0 and 2, and then the file counts, 2 and 1.
  EXPECT_EQ(u16_at(dbi, f + 4), 0u);
  EXPECT_EQ(u16_at(dbi, f + 6), 2u);
  EXPECT_EQ(u16_at(dbi, f + 8), 2u);
  EXPECT_EQ(u16_at(dbi, f + 10), 1u);
  EXPECT_EQ(u32_at(dbi, f + 12), 0u);
  EXPECT_EQ(u32_at(dbi, f + 16), 14u);
  // The second and third files both point at offset 14, just past the 14 bytes of "/src/a.quorel"
  // and its terminator.
  EXPECT_EQ(u32_at(dbi, f + 20), 14u);
  EXPECT_EQ(file_info % 4, 0u);
  // The optional header names the section header stream alone.
  const uint64_t o = dbi.size() - 22;
  for (uint32_t k = 0; k < 11; k++) EXPECT_EQ(u16_at(dbi, o + 2 * k), k == 5 ? 11u : 0xFFFFu) << k;
  EXPECT_EQ(r.stream(file, 11), w.sections.bytes);
}

TEST(PdbWriter, NoModulesAndTheGuidOfTheBytes) {
  pdb::writer w;
  const std::vector<uint8_t> file = w.file();
  const read_back r(file);
  EXPECT_EQ(r.sizes.size(), 12u);
  const std::vector<uint8_t> dbi = r.stream(file, 3);
  // With no modules only the two 16-bit counts are left.
  EXPECT_EQ(u32_at(dbi, 36), 4u);
  // The same contents give the same bytes.
  pdb::writer again;
  EXPECT_EQ(again.file(), file);
  EXPECT_EQ(again.guid, w.guid);
  // The signature is no separate value but the first four bytes of the GUID, read little-endian.
  EXPECT_EQ(w.signature, u32_at(w.guid, 0));

  // The GUID is the MD5 of the file as it was before the stamp: checked
  // against the md5sum tool.
  std::vector<uint8_t> unstamped = file;
  // Both stamped fields lie in the first 28 bytes of the info stream, so its first block is enough
  // to find them. They have to be zero for the digest, since it cannot cover its own bytes.
  const uint64_t info = uint64_t(r.blocks[1][0]) * 4096;
  std::fill_n(unstamped.begin() + long(info + 4), 4, 0);
  std::fill_n(unstamped.begin() + long(info + 12), 16, 0);
  elf_tools::scratch dir;
  ASSERT_TRUE(elf_tools::write(dir.path("u"), unstamped));
  const std::string sum = elf_tools::run("md5sum '" + dir.path("u") + "'").out;
  if (sum.size() < 32) GTEST_SKIP() << "md5sum is not installed";
  std::string mine;
  // Two hex digits and the terminator that snprintf writes.
  char buf[3];
  for (uint8_t b : w.guid) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    mine += buf;
  }
  EXPECT_EQ(sum.substr(0, 32), mine);
  EXPECT_EQ(pdb::md5_of(unstamped), w.guid);
}

// A database of many procedures, far past 4096 blocks: every stream reads
// back through llvm-pdbutil, and the file's blocks are all marked in use.
TEST(PdbWriter, LargeDatabaseReadsBack) {
  pdb::writer w;
  w.sections.bytes.resize(40, 0);
  std::memcpy(w.sections.bytes.data(), ".text", 5);
  // Each function gets 64 bytes of the section, so function k starts at 64 * k and the section is
  // n * 64 bytes long.
  const uint32_t n = 120000;
  w.sections.set_u32(8, n * 64);
  w.sections.set_u32(12, 0x1000);
  w.sections.set_u32(36, 0x60000020);
  const uint32_t args = w.types.arguments();
  const uint32_t proc = w.types.procedure(pdb::simple::void_, args);
  pdb::field_list list;
  list.member(pdb::simple::int64, 0, "x");
  // fields() runs first because the structure refers to the index it returns.
  const uint32_t record = w.types.structure("Point", "quorel@7", w.types.fields(list), 1, 8, false);
  pdb::symbol_stream s;
  s.bytes.u32(4);
  s.object_name("/src/main.quorel");
  s.compiler(1, 0xD0, 1, 0, 0, "quorel");
  pdb::file_checksums sums;
  // Two steps of indirection: the names table gives the offset of the path, and the checksum table
  // turns it into the entry offset that line blocks use.
  const uint32_t file_id = sums.file(w.names.offset_of("/src/main.quorel"));
  binary::writer lines;
  std::vector<uint32_t> at(n);
  for (uint32_t k = 0; k < n; k++) {
    const std::string name = "generated::function_number_" + std::to_string(k);
    // The record's offset is kept because the reference among the globals finds the procedure by
    // its module and this offset.
    at[k] = uint32_t(s.procedure({.length = 64, .debug_start = 4, .debug_end = 60, .type = proc, .offset = 64 * k,
                                  .section = 1, .flags = pdb::proc_frame_pointer},
                                 name));
    s.frame(16, 8);
    s.local(record, 0, "p");
    s.in_frame_throughout(-16);
    s.end();
    binary::writer body;
    body.u32(64 * k);
    body.u16(1);
    // Tells readers that columns follow the lines, which function_lines writes; without the flag
    // the block would be read wrongly.
    body.u16(pdb::lines_have_columns);
    body.u32(64);
    pdb::function_lines block(body);
    block.file = file_id;
    block.line(0, k + 1, 1);
    block.line(8, k + 2, 5);
    // Has to come before subsection() is given body.bytes, or the lines would still be pending and
    // missing from it.
    block.flush();
    pdb::subsection(lines, pdb::subsection_kind::lines, body.bytes);
    // The module number is given before the module exists; it holds because add_module() below is
    // called once and the first module is 1.
    w.procedure(name, at[k], 1);
    w.public_(name, 1, 64 * k);
  }
  pdb::subsection(lines, pdb::subsection_kind::file_checksums, sums.bytes.bytes);
  const std::vector<std::string> files = {"/src/main.quorel"};
  // The symbols and lines are moved into the writer, so neither s.bytes nor lines is used after
  // this.
  w.add_module("/src/main.quorel", "/src/main.quorel", std::move(s.bytes), std::move(lines), files);
  w.contribute(1, 0, n * 64, 0x60000020, 0);
  const std::vector<uint8_t> file = w.file();
  const read_back r(file);
  // More than two intervals of 4096 blocks, so that the streams have to step over several pairs of
  // free block maps.
  ASSERT_GT(r.count, 2 * 4096u);
  for (const auto& blocks : r.blocks)
    for (uint32_t b : blocks) ASSERT_FALSE(pdb::holds_free_map(b));

  if (pdb_tools::pdbutil().empty()) GTEST_SKIP() << "llvm-pdbutil is not installed (Debian package llvm)";
  elf_tools::scratch dir;
  const std::string path = dir.path("large.pdb");
  ASSERT_TRUE(elf_tools::write(path, file));
  const std::string out = pdb_tools::pdbutil_report(
      "dump --summary --streams --types --ids --symbols --publics --globals --modules --il -l", path);
  // Leaving out the first letter matches both "Error" and "error"; the next line does the same for
  // warnings.
  EXPECT_EQ(out.find("rror"), std::string::npos) << out.substr(0, 4000);
  EXPECT_EQ(out.find("arning"), std::string::npos);
  EXPECT_NE(out.find("Number of blocks: " + std::to_string(r.count)), std::string::npos) << out.substr(0, 2000);
  const std::string last = "generated::function_number_" + std::to_string(n - 1);
  // The procedure, its reference among the globals and its public.
  size_t named = 0;
  // The quotes around the name keep longer names that contain it from being counted.
  for (size_t at = out.find("`" + last + "`"); at != std::string::npos; at = out.find("`" + last + "`", at + 1)) named++;
  EXPECT_EQ(named, 3u);
  EXPECT_NE(out.find("S_PROCREF [size = "), std::string::npos);
  EXPECT_NE(out.find("LF_STRUCTURE [size = "), std::string::npos);
  EXPECT_NE(out.find("Point"), std::string::npos);
  // Blocks past the first free block maps are in use, the maps themselves
  // are free-map blocks.
  const std::string fpm = pdb_tools::pdbutil_report("explain --offset=" + std::to_string(4099 * 4096), path);
  EXPECT_EQ(fpm.find("rror"), std::string::npos) << fpm;
  EXPECT_NE(fpm.find("block 4099 (allocated)"), std::string::npos) << fpm;
  const std::string map = pdb_tools::pdbutil_report("explain --offset=" + std::to_string(4097 * 4096), path);
  EXPECT_NE(map.find("in FPM1"), std::string::npos) << map;
}

}  // namespace
