// The CodeView record tables of a program database: one `type_table` holds
// the type records (TPI stream) and another the id records (IPI stream).
// Records are built whole in a scratch writer, padded, hashed and appended
// once; equal records share one index, from 0x1000 on. The table then
// serialises itself as a TPI or IPI stream and its hash stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binary/writer.h"

namespace pdb {

inline constexpr uint32_t first_index = 0x1000;
inline constexpr uint32_t hash_buckets = 0x3FFFF;

// Leaf kinds of the records written.
namespace leaf {
inline constexpr uint16_t pointer = 0x1002, procedure = 0x1008, arglist = 0x1201, fieldlist = 0x1203,
                          index = 0x1404, enumerate = 0x1502, array = 0x1503, structure = 0x1505,
                          enumeration = 0x1507, member = 0x150D, func_id = 0x1601;
inline constexpr uint16_t char_ = 0x8000, short_ = 0x8001, ushort = 0x8002, long_ = 0x8003, ulong = 0x8004,
                          quadword = 0x8009, uquadword = 0x800A;
}  // namespace leaf

// Built-in type indexes.
namespace simple {
inline constexpr uint32_t void_ = 0x0003, index64 = 0x0023, boolean = 0x0030, real32 = 0x0040, real64 = 0x0041,
                          int8 = 0x0068, uint8 = 0x0069, int16 = 0x0072, uint16 = 0x0073, int32 = 0x0074,
                          uint32 = 0x0075, int64 = 0x0076, uint64 = 0x0077, address = 0x0603;
}  // namespace simple

// A record's length field counts the bytes after it and is 16 bits wide;
// with its padding a record is at most this many bytes in all.
inline constexpr uint64_t longest_record = 0x10000;

// The record's start: its length (patched at its end) and its kind.
uint64_t begin_record(binary::writer& w, uint16_t kind);
// Pads a type record with LF_PAD bytes to a multiple of 4 and writes its
// length at `start`.
void end_type_record(binary::writer& w, uint64_t start);
// Pads a symbol record with zeros to a multiple of 4 and writes its length.
void end_symbol_record(binary::writer& w, uint64_t start);
// LF_PAD3, LF_PAD2, LF_PAD1 until the length is a multiple of 4.
void pad_type(binary::writer& w);

// Numeric leaves: the value itself below 0x8000, else a leaf kind and the
// narrowest field that holds it.
void put_unsigned(binary::writer& w, uint64_t v);
void put_signed(binary::writer& w, int64_t v);
// The text and a 0 byte.
void put_name(binary::writer& w, std::string_view name);

// The longest prefix of `name` of at most `room` bytes that ends on a
// character boundary of UTF-8: what a record of 16-bit length can hold.
std::string_view fitted(std::string_view name, uint64_t room);
// The longest name with its 0 byte that fits in a record of which `used`
// bytes (from its length field on) are written and `after` more will follow.
std::string_view fitted_name(std::string_view name, uint64_t used, uint64_t after = 0);

// CRC-32 of the bytes, reflected, from 0 with no final inversion.
uint32_t hash_record(std::span<const uint8_t> bytes);
// The PDB's string hash, version 1.
uint32_t hash_v1(std::string_view text);

// The members of one structure or enumeration while they are gathered.
struct field_list {
  uint16_t count = 0;
  binary::writer bytes;
  std::vector<uint64_t> starts;

  void member(uint32_t type, uint64_t offset, std::string_view name);
  void enumerate(int64_t value, std::string_view name);
};

// A member record never grows past this, so that one always fits a field list.
inline constexpr uint64_t longest_fields = 0xFEF4;

struct index_offset {
  uint32_t index = 0;
  uint32_t offset = 0;
};

struct type_table {
  binary::writer records;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> hashes;
  std::unordered_map<std::string, uint32_t> held;  // record bytes → position

  uint32_t add_hashed(std::span<const uint8_t> record, uint32_t hash);
  uint32_t add(std::span<const uint8_t> record);
  // Structures and enumerations hash by name unless they are forward declarations.
  uint32_t add_tag(std::span<const uint8_t> record, bool forward, std::string_view name);
  // A record of its own even when an equal one exists.
  uint32_t add_distinct(std::span<const uint8_t> record);

  uint32_t pointer(uint32_t referent, bool reference);
  uint32_t array(uint32_t element, uint64_t size);
  // An argument list of those types.
  uint32_t arguments(std::span<const uint32_t> types = {});
  // A procedure of that result taking `count` arguments, the list's.
  uint32_t procedure(uint32_t result, uint32_t arguments, uint16_t count = 0);
  uint32_t function_id(uint32_t function_type, std::string_view name);
  // The first of the LF_FIELDLIST records that hold the list.
  uint32_t fields(const field_list& list);
  uint32_t enumeration(std::string_view name, std::string_view unique, uint32_t underlying, uint32_t list,
                       uint16_t count, bool forward);
  uint32_t structure(std::string_view name, std::string_view unique, uint32_t list, uint16_t count, uint64_t size,
                     bool forward);

  uint32_t count() const { return uint32_t(offsets.size()); }
  // The TPI or IPI stream, naming its hash stream.
  std::vector<uint8_t> stream(uint16_t hash_stream) const;
  std::vector<uint8_t> hash_stream() const;
  std::vector<index_offset> index_offsets() const;
};

}  // namespace pdb
