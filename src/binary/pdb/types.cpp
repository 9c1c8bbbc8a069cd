/*
 * Builds CodeView type and id records and gathers them in a table that hands out their indexes. A
 * builder such as pointer or structure writes one record into a scratch writer, closes it with
 * padding and length, and passes the bytes to an add method, which hashes them, looks them up and
 * appends them if new. A record can name another only by an index already returned, so referenced
 * types are added first. Once the table is filled, stream and hash_stream serialise it; both must
 * see the same records, as the header of one gives the layout of the other.
 */
#include "binary/pdb/types.h"

#include <zlib.h>

#include <algorithm>

namespace pdb {

namespace {

constexpr uint32_t tpi_version = 20040203, tpi_header_size = 56;
// 0x0C is the kind of a 64-bit pointer, and 0x10000 is its size of 8 bytes shifted left by 13. The
// reference flag sets the mode field, which starts at bit 5.
constexpr uint32_t pointer_64 = 0x1000C, pointer_reference = 0x20;
constexpr uint16_t public_member = 3;
constexpr uint16_t forward_ref = 0x80, has_unique_name = 0x200;
constexpr uint32_t index_block = 8192;

uint16_t properties(bool forward, std::string_view unique) {
  return uint16_t((forward ? forward_ref : 0) | (unique.empty() ? 0 : has_unique_name));
}

// The record's bytes once it is closed, for the table to take.
std::span<const uint8_t> closed(binary::writer& w) {
  end_type_record(w, 0);
  return w.bytes;
}

// The name as written, for the hash.
std::string_view put_tag_names(binary::writer& w, std::string_view name, std::string_view unique) {
  const std::string_view kept = fitted_name(name, w.length(), unique.empty() ? 0 : unique.size() + 1);
  put_name(w, kept);
  if (!unique.empty()) put_name(w, unique);
  return kept;
}

void set_length(binary::writer& w, uint64_t start) {
  // The length leaves out its own 2 bytes: a record of 16 bytes stores 14.
  const uint64_t length = w.length() - start - 2;
  w.bytes[start] = uint8_t(length);
  w.bytes[start + 1] = uint8_t(length >> 8);
}

}  // namespace

uint64_t begin_record(binary::writer& w, uint16_t kind) {
  const uint64_t start = w.length();
  w.u16(0);
  w.u16(kind);
  return start;
}

// Each byte tells how many padding bytes remain, itself included: at length 5 it writes 0xF3,
// 0xF2, 0xF1. The alignment counts from the writer's start, which suits a field list because its
// members later follow a 4-byte record head.
void pad_type(binary::writer& w) {
  while (w.length() % 4 != 0) w.byte(uint8_t(0xF4 - w.length() % 4));
}

void end_type_record(binary::writer& w, uint64_t start) {
  while ((w.length() - start) % 4 != 0) w.byte(uint8_t(0xF4 - (w.length() - start) % 4));
  set_length(w, start);
}

void end_symbol_record(binary::writer& w, uint64_t start) {
  while ((w.length() - start) % 4 != 0) w.byte(0);
  set_length(w, start);
}

// A reader takes a first 16-bit word of 0x8000 or more as a leaf kind, so larger values need a
// prefix. 300 is the bytes 2C 01; 40000 is 02 80 40 9C.
void put_unsigned(binary::writer& w, uint64_t v) {
  if (v < 0x8000) {
    w.u16(uint16_t(v));
  } else if (v <= 0xFFFF) {
    w.u16(leaf::ushort);
    w.u16(uint16_t(v));
  } else if (v <= 0xFFFFFFFF) {
    w.u16(leaf::ulong);
    w.u32(uint32_t(v));
  } else {
    w.u16(leaf::uquadword);
    w.u64(v);
  }
}

// Only negative values use the signed leaves: 200 is written as a plain word, -1 as 00 80 FF.
void put_signed(binary::writer& w, int64_t v) {
  if (v >= 0) {
    put_unsigned(w, uint64_t(v));
  } else if (v >= -0x80) {
    w.u16(leaf::char_);
    w.byte(uint8_t(int8_t(v)));
  } else if (v >= -0x8000) {
    w.u16(leaf::short_);
    w.u16(uint16_t(int16_t(v)));
  } else if (v >= -0x80000000LL) {
    w.u16(leaf::long_);
    w.u32(uint32_t(int32_t(v)));
  } else {
    w.u16(leaf::quadword);
    w.u64(uint64_t(v));
  }
}

void put_name(binary::writer& w, std::string_view name) {
  w.append(name);
  w.byte(0);
}

std::string_view fitted(std::string_view name, uint64_t room) {
  if (name.size() <= room) return name;
  // name[n] is the first byte dropped; while it continues a character, the cut moves left. With
  // bytes 61 C3 A9 and room 2, A9 moves it to 1, C3 stops it, and 61 is kept.
  uint64_t n = room;
  // Back off over continuation bytes so that no character is cut in two.
  while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) n--;
  return name.substr(0, n);
}

std::string_view fitted_name(std::string_view name, uint64_t used, uint64_t after) {
  const uint64_t taken = used + after + 1;
  // The extra 1 is the name's 0 byte. The comparison keeps the subtraction from wrapping when no
  // room is left. As the limit is a multiple of 4, padding cannot push the record past it.
  return fitted(name, taken >= longest_record ? 0 : longest_record - taken);
}

uint32_t hash_record(std::span<const uint8_t> bytes) {
  // zlib's CRC inverts before and after: from ~0 and inverted again it is
  // the plain CRC from 0.
  uLong crc = 0xFFFFFFFFul;
  // zlib takes the length as a uInt, so long input goes in pieces of at most 1 GiB with the CRC
  // carried over.
  for (size_t at = 0; at < bytes.size();) {
    const size_t take = std::min<size_t>(bytes.size() - at, size_t(1) << 30);
    crc = crc32(crc, bytes.data() + at, uInt(take));
    at += take;
  }
  return ~uint32_t(crc);
}

// XORs the text as little-endian words of 4 bytes, then a word of 2 and a single byte if they
// remain. The name table's buckets use this hash too, so a change here alters both tables.
uint32_t hash_v1(std::string_view text) {
  uint32_t h = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size(), i = 0;
  for (; i + 4 <= n; i += 4) h ^= uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
  if (n - i >= 2) {
    h ^= uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
    i += 2;
  }
  if (i < n) h ^= p[i];
  // Sets the bit by which upper and lower case ASCII letters differ, so names that differ only in
  // such case hash alike.
  h |= 0x20202020;
  h ^= h >> 11;
  h ^= h >> 16;
  return h;
}

void field_list::member(uint32_t type, uint64_t offset, std::string_view name) {
  // fields may split the list only at these positions, so a member is never cut in two.
  starts.push_back(bytes.length());
  const uint64_t start = bytes.length();
  bytes.u16(leaf::member);
  bytes.u16(public_member);
  bytes.u32(type);
  put_unsigned(bytes, offset);
  // Room for the name's 0 byte and the padding.
  put_name(bytes, fitted(name, longest_fields - (bytes.length() - start) - 4));
  pad_type(bytes);
  count++;
}

void field_list::enumerate(int64_t value, std::string_view name) {
  starts.push_back(bytes.length());
  const uint64_t start = bytes.length();
  bytes.u16(leaf::enumerate);
  bytes.u16(public_member);
  put_signed(bytes, value);
  // The same limit as for a member: the 4 bytes held back cover the 0 byte and up to 3 of padding.
  put_name(bytes, fitted(name, longest_fields - (bytes.length() - start) - 4));
  pad_type(bytes);
  count++;
}

// Returns the existing index when equal bytes are held, and the given hash is then unused. The
// position passed to try_emplace is the count before offsets grows, which is the place the new
// record takes.
uint32_t type_table::add_hashed(std::span<const uint8_t> record, uint32_t hash) {
  std::string key(record.begin(), record.end());
  const auto [it, added] = held.try_emplace(std::move(key), count());
  if (!added) return first_index + it->second;
  offsets.push_back(uint32_t(records.length()));
  hashes.push_back(hash % hash_buckets);
  records.append(record);
  return first_index + it->second;
}

uint32_t type_table::add(std::span<const uint8_t> record) { return add_hashed(record, hash_record(record)); }

uint32_t type_table::add_tag(std::span<const uint8_t> record, bool forward, std::string_view name) {
  return add_hashed(record, forward ? hash_record(record) : hash_v1(name));
}

// Because the key differs from the plain bytes, a later add of an equal record does not find this
// one.
uint32_t type_table::add_distinct(std::span<const uint8_t> record) {
  // The key is the record and the count: no other record's bytes have that
  // shape, as its length field would have to say 8 bytes more.
  std::string key(record.begin(), record.end());
  const uint64_t n = count();
  for (int i = 0; i < 8; i++) key.push_back(char(uint8_t(n >> (8 * i))));
  held.emplace(std::move(key), count());
  offsets.push_back(uint32_t(records.length()));
  hashes.push_back(hash_record(record) % hash_buckets);
  records.append(record);
  return first_index + uint32_t(n);
}

uint32_t type_table::pointer(uint32_t referent, bool reference) {
  binary::writer w;
  begin_record(w, leaf::pointer);
  w.u32(referent);
  w.u32(pointer_64 | (reference ? pointer_reference : 0));
  return add(closed(w));
}

uint32_t type_table::array(uint32_t element, uint64_t size) {
  binary::writer w;
  begin_record(w, leaf::array);
  w.u32(element);
  w.u32(simple::index64);
  put_unsigned(w, size);
  // The array type has an empty name, which still needs its 0 byte.
  put_name(w, {});
  return add(closed(w));
}

// No types give a valid record with a count of 0.
uint32_t type_table::arguments(std::span<const uint32_t> types) {
  binary::writer w;
  begin_record(w, leaf::arglist);
  w.u32(uint32_t(types.size()));
  for (uint32_t t : types) w.u32(t);
  return add(closed(w));
}

uint32_t type_table::procedure(uint32_t result, uint32_t arguments, uint16_t count) {
  binary::writer w;
  begin_record(w, leaf::procedure);
  w.u32(result);
  w.byte(0);  // calling convention
  w.byte(0);  // function attributes
  w.u16(count);
  w.u32(arguments);
  return add(closed(w));
}

uint32_t type_table::function_id(uint32_t function_type, std::string_view name) {
  binary::writer w;
  begin_record(w, leaf::func_id);
  w.u32(0);  // parent scope
  w.u32(function_type);
  put_name(w, fitted_name(name, w.length()));
  // Two functions with the same name and type must keep separate ids, so equal records are not
  // merged here.
  return add_distinct(closed(w));
}

// Splits a long list into several records, each linked to the next. Members of 40000, 20000 and
// 10000 bytes would reach 70000, over the limit of 65268, so the third starts a second record. An
// empty list still gives one record without members.
uint32_t type_table::fields(const field_list& list) {
  // Chunks of members, each small enough for one record with its link on.
  std::vector<uint64_t> cuts{0};  // member index where each chunk starts
  uint64_t running = 0;
  const uint64_t members = list.starts.size();
  for (uint64_t k = 0; k < members; k++) {
    const uint64_t end = k + 1 < members ? list.starts[k + 1] : list.bytes.length();
    const uint64_t size = end - list.starts[k];
    // The second test keeps a chunk from being cut while it is empty.
    if (running + size > longest_fields && running != 0) {
      cuts.push_back(k);
      running = 0;
    }
    running += size;
  }
  uint32_t next = 0;
  // Goes from the last chunk to the first, since a link needs the index of a record already added.
  // The last one added is the head of the chain, and its index is returned.
  for (uint64_t c = cuts.size(); c-- > 0;) {
    const uint64_t from = members == 0 ? 0 : list.starts[cuts[c]];
    const uint64_t to = c + 1 < cuts.size() ? list.starts[cuts[c + 1]] : list.bytes.length();
    binary::writer w;
    begin_record(w, leaf::fieldlist);
    w.append(std::span<const uint8_t>(list.bytes.bytes).subspan(from, to - from));
    // The link takes 8 bytes and the record head 4, so a full chunk comes to 65280 bytes, within
    // the longest record.
    if (c + 1 < cuts.size()) {
      w.u16(leaf::index);
      w.u16(0);
      w.u32(next);
    }
    next = add(closed(w));
  }
  return next;
}

uint32_t type_table::enumeration(std::string_view name, std::string_view unique, uint32_t underlying, uint32_t list,
                                 uint16_t count, bool forward) {
  binary::writer w;
  begin_record(w, leaf::enumeration);
  w.u16(count);
  w.u16(properties(forward, unique));
  w.u32(underlying);
  w.u32(list);
  const std::string_view kept = put_tag_names(w, name, unique);
  // Hashes the name as stored, perhaps shortened, so that a hash computed from the record agrees.
  return add_tag(closed(w), forward, kept);
}

uint32_t type_table::structure(std::string_view name, std::string_view unique, uint32_t list, uint16_t count,
                               uint64_t size, bool forward) {
  binary::writer w;
  begin_record(w, leaf::structure);
  w.u16(count);
  w.u16(properties(forward, unique));
  w.u32(list);
  w.u32(0);  // derived
  w.u32(0);  // vshape
  put_unsigned(w, size);
  const std::string_view kept = put_tag_names(w, name, unique);
  return add_tag(closed(w), forward, kept);
}

// Samples the table so that a reader can jump near an index and walk on by record lengths. The
// first record is listed, and so is each one whose end falls in a later 8192-byte block than its
// start: one from 8100 to 8200 is listed, one from 8200 to 8300 is not.
std::vector<index_offset> type_table::index_offsets() const {
  std::vector<index_offset> pairs;
  const uint64_t n = offsets.size();
  for (uint64_t i = 0; i < n; i++) {
    const uint64_t start = offsets[i];
    const uint64_t end = i + 1 < n ? offsets[i + 1] : records.length();
    if (i == 0 || start / index_block < end / index_block) pairs.push_back({uint32_t(first_index + i), uint32_t(start)});
  }
  return pairs;
}

std::vector<uint8_t> type_table::stream(uint16_t hash_stream) const {
  const uint32_t n = count();
  const uint32_t pairs = uint32_t(index_offsets().size());
  binary::writer w;
  w.u32(tpi_version);
  w.u32(tpi_header_size);
  w.u32(first_index);
  // One past the last index in use.
  w.u32(first_index + n);
  w.u32(uint32_t(records.length()));
  w.u16(hash_stream);
  // No auxiliary hash stream.
  w.u16(0xFFFF);
  // The size of one hash value in bytes.
  w.u32(4);
  w.u32(hash_buckets);
  // Three pairs of offset and length locate the parts of the hash stream: hashes, index offsets
  // and adjustments, the last empty. With 3 records and 1 index pair, the hashes take bytes 0 to
  // 11, the pair starts at 12 and the adjustments at 20.
  w.u32(0);
  w.u32(n * 4);
  w.u32(n * 4);
  w.u32(pairs * 8);
  w.u32(n * 4 + pairs * 8);
  w.u32(0);
  w.append(records.bytes);
  return std::move(w.bytes);
}

// The order and widths here must match the offsets that stream writes into its header.
std::vector<uint8_t> type_table::hash_stream() const {
  binary::writer w;
  for (uint32_t h : hashes) w.u32(h);
  for (const index_offset& p : index_offsets()) {
    w.u32(p.index);
    w.u32(p.offset);
  }
  return std::move(w.bytes);
}

}  // namespace pdb
