// The program database as one record: the type and id tables, the names,
// the modules with their symbols and lines, the section contributions, the
// global and public symbol records and the executable's section headers.
// `writer::file` lays all of it out as the numbered streams of an MSF file
// and stamps the file with a GUID that is the MD5 digest of its own bytes,
// so that equal contents always give equal files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary/pdb/msf.h"
#include "binary/pdb/types.h"
#include "binary/sink.h"
#include "binary/writer.h"

namespace pdb {

// The fixed stream numbers; module i's stream is `first_module` + i.
namespace stream {
inline constexpr uint16_t info = 1, tpi = 2, dbi = 3, ipi = 4, names = 5, tpi_hash = 6, ipi_hash = 7, globals = 8,
                          publics = 9, records = 10, section_headers = 11, first_module = 12;
}

struct module_info {
  std::string name;
  std::string object;
  binary::writer symbols;  // begins with the u32 4
  binary::writer lines;
  std::vector<std::string> files;
};

struct contribution {
  uint16_t section = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t characteristics = 0;
  uint16_t owner = 0;  // the 0-based module index
};

// A symbol record that a hash table finds by name.
struct named_record {
  std::string name;
  uint32_t offset = 0;  // in the symbol record stream
  uint16_t section = 0;
  uint32_t place = 0;
};

// The 28-byte DBI entry of a contribution.
void put_contribution(binary::writer& w, const contribution& c);
// The GSI hash table over the records.
std::vector<uint8_t> hashed_names(std::span<const named_record> records);
// The GSI order of two names in one bucket.
bool name_before(std::string_view a, std::string_view b);

std::array<uint8_t, 16> md5_of(std::span<const uint8_t> bytes);

// A sink that passes its bytes on and digests them as they go.
class md5_sink final : public binary::sink {
 public:
  explicit md5_sink(binary::sink& out);
  ~md5_sink() override;
  md5_sink(const md5_sink&) = delete;
  md5_sink& operator=(const md5_sink&) = delete;
  void patch(uint64_t to, std::span<const uint8_t> bytes) override { out_.patch(to, bytes); }
  // The digest of every byte put; once.
  std::array<uint8_t, 16> digest();

 protected:
  void take(std::span<const uint8_t> bytes) override;

 private:
  binary::sink& out_;
  void* context_ = nullptr;
};

struct writer {
  type_table types;
  type_table ids;
  name_table names;
  uint32_t age = 1;
  std::array<uint8_t, 16> guid{};
  uint32_t signature = 0;
  binary::writer sections;
  std::vector<module_info> modules;
  std::vector<contribution> contributions;
  binary::writer records;
  std::vector<named_record> globals;
  std::vector<named_record> publics;

  // The module's 1-based number.
  uint16_t add_module(std::string_view name, std::string_view object, binary::writer&& symbols,
                      binary::writer&& lines, std::span<const std::string> files);
  void contribute(uint16_t section, uint32_t offset, uint32_t size, uint32_t characteristics, uint16_t owner);
  // S_PROCREF to the procedure at `offset` in module `module`'s stream.
  void procedure(std::string_view name, uint32_t offset, uint16_t module);
  // S_GDATA32 of a global variable of that type at `offset` in `section`.
  void data(std::string_view name, uint32_t type, uint16_t section, uint32_t offset);
  // S_UDT naming the type.
  void named_type(std::string_view name, uint32_t type);
  // S_PUB32 of a function's code.
  void public_(std::string_view name, uint16_t section, uint32_t offset);

  // The whole file; sets `guid` and `signature`.
  std::vector<uint8_t> file();
  // The same bytes put into `out`, the GUID and signature written over
  // their zeros once the rest is.
  void write(binary::sink& out);

  std::vector<uint8_t> info_stream() const;
  std::vector<uint8_t> dbi_stream() const;
  std::vector<uint8_t> publics_stream() const;
  // Whether public a comes before public b in the address map.
  bool placed_before(const named_record& a, const named_record& b) const;
};

}  // namespace pdb
