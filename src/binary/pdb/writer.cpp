/*
 * Collects modules, contributions and symbol records, then turns them into the streams of a
 * program database. The methods that add a symbol append its record to `records` and note its name
 * and start in `globals` or `publics`, from which `hashed_names` later builds the lookup tables.
 * `write` builds the streams, passes the bytes through an MD5 sink and then patches the digest
 * into the info stream. Everything must be added before `write` runs, `sections` included, since
 * the DBI stream reads the section headers.
 */
#include "binary/pdb/writer.h"

#include <algorithm>
#include <numeric>

#include "binary/pdb/symbols.h"

namespace pdb {

namespace {

constexpr uint32_t info_version = 20000404, info_feature = 20140508;
constexpr int32_t dbi_signature = -1;
constexpr uint32_t dbi_version = 19990903;
constexpr uint16_t dbi_build = 0x8E0B, amd64_machine = 0x8664;
constexpr uint32_t contributions_version = 0xF12EBA2D;
constexpr uint32_t gsi_signature = 0xFFFFFFFF, gsi_version = 0xF12F091A;
// The bitmap has (4096 + 32) / 32 = 129 words, one more than 4096 bits fill, so its last word
// stays zero.
constexpr uint32_t gsi_buckets = 4096, gsi_bitmap_words = (gsi_buckets + 32) / 32;
constexpr uint32_t public_code_function = 3;
constexpr uint32_t optional_streams = 11, section_header_slot = 5;
constexpr uint32_t scn_read = 0x40000000, scn_write = 0x80000000, scn_execute = 0x20000000;
constexpr uint16_t map_read = 0x1, map_write = 0x2, map_execute = 0x4, map_32bit = 0x8, map_selector = 0x100,
                   map_absolute = 0x200;

uint8_t folded(uint8_t c) { return c >= 0x41 && c <= 0x5A ? uint8_t(c + 32) : c; }

}  // namespace

void put_contribution(binary::writer& w, const contribution& c) {
  w.u16(c.section);
  w.u16(0);
  w.u32(c.offset);
  w.u32(c.size);
  w.u32(c.characteristics);
  w.u16(c.owner);
  w.u16(0);
  w.u32(0);  // data checksum
  w.u32(0);  // relocation checksum
}

// Length decides first, so "zz" comes before "abc"; names of equal length are compared without
// regard to ASCII case. "Foo" and "foo" come before each other in neither direction, which leaves
// the tie to the caller.
bool name_before(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); i++) {
    const uint8_t x = folded(uint8_t(a[i])), y = folded(uint8_t(b[i]));
    if (x != y) return x < y;
  }
  return false;
}

// A counting sort by bucket: count, turn the counts into first positions, then drop each record's
// index into its bucket's next free place. Counts of 2, 0 and 1 give starts of 0, 2 and 2. With no
// records the header and an empty bitmap are still written.
std::vector<uint8_t> hashed_names(std::span<const named_record> records) {
  const uint64_t n = records.size();
  std::vector<uint32_t> bucket(n), counts(gsi_buckets, 0), starts(gsi_buckets, 0);
  for (uint64_t i = 0; i < n; i++) counts[bucket[i] = hash_v1(records[i].name) % gsi_buckets]++;
  for (uint32_t b = 1; b < gsi_buckets; b++) starts[b] = starts[b - 1] + counts[b - 1];
  std::vector<uint32_t> placed(n);
  // `filled` advances as records are placed; `starts` must stay as it is for the sort and the
  // bucket offsets below.
  std::vector<uint32_t> filled = starts;
  for (uint64_t i = 0; i < n; i++) placed[filled[bucket[i]]++] = uint32_t(i);
  // Within a bucket: by name, then by record offset; a stable sort keeps
  // the list's order for whatever stays equal.
  auto before = [&](uint32_t x, uint32_t y) {
    const named_record &a = records[x], &b = records[y];
    if (name_before(a.name, b.name)) return true;
    if (name_before(b.name, a.name)) return false;
    return a.offset < b.offset;
  };
  for (uint32_t b = 0; b < gsi_buckets; b++)
    std::stable_sort(placed.begin() + starts[b], placed.begin() + starts[b] + counts[b], before);

  binary::writer w;
  w.u32(gsi_signature);
  w.u32(gsi_version);
  w.u32(uint32_t(n * 8));
  const uint64_t bucket_size = w.length();
  w.u32(0);
  for (uint32_t i : placed) {
    // Offsets are stored one higher, so the record at 0 is written as 1.
    w.u32(records[i].offset + 1);
    w.u32(1);
  }
  const uint64_t from = w.length();
  std::vector<uint32_t> bitmap(gsi_bitmap_words, 0);
  for (uint32_t b = 0; b < gsi_buckets; b++)
    if (counts[b] != 0) bitmap[b / 32] |= 1u << (b % 32);
  for (uint32_t word : bitmap) w.u32(word);
  // Only buckets in use get an offset, so a reader finds a bucket's entry by counting the bitmap's
  // set bits before it. The offset counts 12 bytes a record although 8 are written above: a bucket
  // that starts at the third record gets 2 * 12 = 24.
  for (uint32_t b = 0; b < gsi_buckets; b++)
    if (counts[b] != 0) w.u32(starts[b] * 12);
  w.set_u32(bucket_size, uint32_t(w.length() - from));
  return std::move(w.bytes);
}

// Takes over the two buffers and copies the file names. The number returned is the count after the
// push, so the first module gets 1, while `contribution::owner` names the same module by 0.
uint16_t writer::add_module(std::string_view name, std::string_view object, binary::writer&& symbols,
                            binary::writer&& lines, std::span<const std::string> files) {
  module_info m;
  m.name = name;
  m.object = object;
  m.symbols = std::move(symbols);
  m.lines = std::move(lines);
  m.files.assign(files.begin(), files.end());
  modules.push_back(std::move(m));
  return uint16_t(modules.size());
}

// Call order matters: `dbi_stream` puts the first contribution added for a module into that
// module's own entry.
void writer::contribute(uint16_t section, uint32_t offset, uint32_t size, uint32_t characteristics, uint16_t owner) {
  contributions.push_back({section, offset, size, characteristics, owner});
}

// The fitted name goes into both the record and `globals`, so that the hash is taken of the very
// name the record holds. Section and place stay 0 because the globals are only hashed, never
// sorted by address as the publics are.
void writer::procedure(std::string_view name, uint32_t offset, uint16_t module) {
  const uint64_t start = begin_record(records, symbol::procref);
  records.u32(0);  // name checksum
  records.u32(offset);
  records.u16(module);
  const std::string_view kept = fitted_name(name, records.length() - start);
  put_name(records, kept);
  end_symbol_record(records, start);
  globals.push_back({std::string(kept), uint32_t(start), 0, 0});
}

void writer::data(std::string_view name, uint32_t type, uint16_t section, uint32_t offset) {
  const uint64_t start = begin_record(records, symbol::gdata32);
  records.u32(type);
  records.u32(offset);
  records.u16(section);
  const std::string_view kept = fitted_name(name, records.length() - start);
  put_name(records, kept);
  end_symbol_record(records, start);
  globals.push_back({std::string(kept), uint32_t(start), section, offset});
}

void writer::named_type(std::string_view name, uint32_t type) {
  const uint64_t start = begin_record(records, symbol::udt);
  records.u32(type);
  const std::string_view kept = fitted_name(name, records.length() - start);
  put_name(records, kept);
  end_symbol_record(records, start);
  globals.push_back({std::string(kept), uint32_t(start), 0, 0});
}

void writer::public_(std::string_view name, uint16_t section, uint32_t offset) {
  const uint64_t start = begin_record(records, symbol::pub32);
  records.u32(public_code_function);
  records.u32(offset);
  records.u16(section);
  const std::string_view kept = fitted_name(name, records.length() - start);
  put_name(records, kept);
  end_symbol_record(records, start);
  publics.push_back({std::string(kept), uint32_t(start), section, offset});
}

// The signature's zeros lie at byte 4 and the GUID's at byte 12, after three fields of four bytes
// each. `write` patches exactly these places, so a change to the fields before them must change
// the patches too.
std::vector<uint8_t> writer::info_stream() const {
  static constexpr std::string_view names_name("/names\0", 7);
  binary::writer w;
  w.u32(info_version);
  w.u32(0);  // signature, stamped
  w.u32(age);
  w.bytes.resize(w.length() + 16, 0);  // GUID, stamped
  w.u32(uint32_t(names_name.size()));
  w.append(names_name);
  w.u32(1);  // entries
  w.u32(8);  // capacity
  w.u32(1);  // present words
  w.u32(1u << (hash_v1("/names") % 8));
  w.u32(0);  // deleted words
  w.u32(0);  // the key: "/names" at offset 0
  w.u32(stream::names);
  w.u32(info_feature);
  return std::move(w.bytes);
}

std::vector<uint8_t> writer::dbi_stream() const {
  binary::writer modi;
  for (uint32_t i = 0; i < modules.size(); i++) {
    const module_info& m = modules[i];
    modi.u32(0);
    // A module that contributed nothing keeps this entry, with 0xFFFF for its section.
    contribution own{0xFFFF, 0, 0, 0, uint16_t(i)};
    for (const contribution& c : contributions)
      if (c.owner == i) {
        own = c;
        break;
      }
    put_contribution(modi, own);
    modi.u16(0);  // flags
    modi.u16(uint16_t(stream::first_module + i));
    modi.u32(uint32_t(m.symbols.length()));
    modi.u32(0);  // C11 lines
    modi.u32(uint32_t(m.lines.length()));
    modi.u16(uint16_t(m.files.size()));
    modi.u16(0);
    modi.u32(0);
    modi.u32(0);
    modi.u32(0);
    put_name(modi, m.name);
    put_name(modi, m.object);
    modi.pad_to(4);
  }

  binary::writer contributed;
  contributed.u32(contributions_version);
  // Sorted through indices, by section and then offset, so `contributions` itself stays in call
  // order.
  std::vector<uint32_t> order(contributions.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const contribution &x = contributions[a], &y = contributions[b];
    return x.section != y.section ? x.section < y.section : x.offset < y.offset;
  });
  for (uint32_t k : order) put_contribution(contributed, contributions[k]);

  binary::writer map;
  // A section header takes 40 bytes. The map gets one entry per section and a last one, for i ==
  // n, that is absolute and has the greatest 32-bit length.
  const uint64_t n = sections.length() / 40;
  map.u16(uint16_t(n + 1));
  map.u16(uint16_t(n + 1));
  for (uint64_t i = 0; i <= n; i++) {
    uint16_t flags = map_absolute | map_32bit;
    uint32_t length = 0xFFFFFFFF;
    if (i < n) {
      // Byte 36 of a header holds the characteristics and byte 8 the virtual size. A section with
      // 0x60000020 is readable and executable, so its flags are 0x100 + 0x8 + 0x1 + 0x4 = 0x10D.
      const uint32_t traits = sections.get_u32(40 * i + 36);
      flags = map_selector | map_32bit;
      if (traits & scn_read) flags |= map_read;
      if (traits & scn_write) flags |= map_write;
      if (traits & scn_execute) flags |= map_execute;
      length = sections.get_u32(40 * i + 8);
    }
    map.u16(flags);
    map.u16(0);  // overlay
    map.u16(0);  // group
    map.u16(uint16_t(i + 1));
    map.u16(0xFFFF);
    map.u16(0xFFFF);
    map.u32(0);
    map.u32(length);
  }

  binary::writer files;
  uint64_t total = 0;
  for (const module_info& m : modules) total += m.files.size();
  files.u16(uint16_t(modules.size()));
  files.u16(uint16_t(total));
  uint64_t first = 0;
  for (const module_info& m : modules) {
    files.u16(uint16_t(first));
    first += m.files.size();
  }
  for (const module_info& m : modules) files.u16(uint16_t(m.files.size()));
  binary::writer buffer;
  // A file name used by several modules is stored once and its offset repeated. The offset is the
  // buffer's length before the name goes in.
  std::unordered_map<std::string, uint32_t> seen;
  for (const module_info& m : modules)
    for (const std::string& f : m.files) {
      const auto [it, added] = seen.try_emplace(f, uint32_t(buffer.length()));
      if (added) put_name(buffer, f);
      files.u32(it->second);
    }
  files.append(buffer.bytes);
  files.pad_to(4);

  const std::vector<uint8_t> ec = name_table().stream();

  // The header's lengths follow the order of the parts except at the end: the optional streams'
  // length comes before that of `ec`, while the bytes of `ec` go before the optional streams.
  binary::writer w;
  w.u32(uint32_t(dbi_signature));
  w.u32(dbi_version);
  w.u32(age);
  w.u16(stream::globals);
  w.u16(dbi_build);
  w.u16(stream::publics);
  w.u16(0);
  w.u16(stream::records);
  w.u16(0);
  w.u32(uint32_t(modi.length()));
  w.u32(uint32_t(contributed.length()));
  w.u32(uint32_t(map.length()));
  w.u32(uint32_t(files.length()));
  w.u32(0);  // type server map
  w.u32(0);  // MFC type server
  w.u32(2 * optional_streams);
  w.u32(uint32_t(ec.size()));
  w.u16(0);
  w.u16(amd64_machine);
  w.u32(0);
  w.append(modi.bytes);
  w.append(contributed.bytes);
  w.append(map.bytes);
  w.append(files.bytes);
  w.append(ec);
  for (uint32_t k = 0; k < optional_streams; k++) w.u16(k == section_header_slot ? stream::section_headers : 0xFFFF);
  return std::move(w.bytes);
}

// The name decides between publics at one address, so their order does not depend on which was
// added first unless the names are equal too.
bool writer::placed_before(const named_record& a, const named_record& b) const {
  if (a.section != b.section) return a.section < b.section;
  if (a.place != b.place) return a.place < b.place;
  // Unsigned bytes; a prefix comes first.
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

// Seven u32 come first: the hash table's size, the address map's size and five zeros. The map then
// lists each public's record offset in address order, which lets a reader search it by halves.
std::vector<uint8_t> writer::publics_stream() const {
  const std::vector<uint8_t> table = hashed_names(publics);
  binary::writer w;
  w.u32(uint32_t(table.size()));
  w.u32(uint32_t(4 * publics.size()));
  for (int k = 0; k < 5; k++) w.u32(0);
  w.append(table);
  std::vector<uint32_t> order(publics.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return placed_before(publics[a], publics[b]); });
  for (uint32_t k : order) w.u32(publics[k].offset);
  return std::move(w.bytes);
}

void writer::write(binary::sink& out) {
  // The streams made here; the symbol records, the section headers and
  // each module's symbols and lines go out from where they lie.
  std::vector<std::vector<uint8_t>> made(stream::first_module);
  made[stream::info] = info_stream();
  made[stream::tpi] = types.stream(stream::tpi_hash);
  made[stream::dbi] = dbi_stream();
  made[stream::ipi] = ids.stream(stream::ipi_hash);
  made[stream::names] = names.stream();
  made[stream::tpi_hash] = types.hash_stream();
  made[stream::ipi_hash] = ids.hash_stream();
  made[stream::globals] = hashed_names(globals);
  made[stream::publics] = publics_stream();
  std::vector<stream_parts> streams(stream::first_module + modules.size());
  for (uint32_t s = 0; s < stream::first_module; s++) streams[s] = {made[s]};
  streams[stream::records] = {records.bytes};
  streams[stream::section_headers] = {sections.bytes};
  // A module's stream ends in the size of its global references: none.
  static constexpr uint8_t no_references[4] = {};
  for (uint32_t i = 0; i < modules.size(); i++)
    streams[stream::first_module + i] = {modules[i].symbols.bytes, modules[i].lines.bytes, no_references};

  std::vector<uint64_t> firsts;
  {
    // The digest covers the file with zeros where the GUID and signature belong. The patches below
    // go to `out` directly once the digest is taken, so they have no part in it.
    md5_sink digested(out);
    msf_write(streams, firsts, digested);
    guid = digested.digest();
  }
  // The signature is the GUID's first four bytes, lowest first: 12 34 56 78 gives 0x78563412,
  // which the stamp writes back as 12 34 56 78.
  signature = uint32_t(guid[0]) | uint32_t(guid[1]) << 8 | uint32_t(guid[2]) << 16 | uint32_t(guid[3]) << 24;
  const uint64_t info = firsts[stream::info];
  uint8_t stamp[4];
  for (int i = 0; i < 4; i++) stamp[i] = uint8_t(signature >> (8 * i));
  out.patch(info + 4, stamp);
  out.patch(info + 12, guid);
}

std::vector<uint8_t> writer::file() {
  binary::vector_sink out;
  write(out);
  return std::move(out.bytes);
}

}  // namespace pdb
