// The program database of a Windows build with debug information: one
// program module whose symbols describe every function with code (its
// frame, its variables and where they live, its inline sites) and whose
// line subsections map its code to source lines, the types of those
// variables, the linker module with the executable's sections, and the
// public symbols. `describe_pdb` writes the file and stamps its GUID into
// the executable's CodeView record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binary/pdb/lines.h"
#include "binary/pdb/symbols.h"
#include "binary/pdb/writer.h"
#include "native/native/description.h"
#include "native/native/driver.h"
#include "native/native/output.h"

namespace native {

struct codeview_writer {
  const building& b;
  const description& d;
  pdb::writer file;
  pdb::symbol_stream symbols;
  pdb::file_checksums checksums;
  pdb::inlinee_lines inlinees;
  binary::writer lines;
  uint16_t section = 0;
  std::string directory;
  std::vector<std::string> paths;
  std::vector<uint32_t> file_at;  // per source file its file id, or unnumbered
  std::vector<uint32_t> ids;      // per function the id of its LF_FUNC_ID, 0 until made
  // Per layout key (the layouts, then the word, address and widened keys)
  // its full type and its forward declaration, 0 until made.
  std::vector<uint32_t> complete;
  std::vector<uint32_t> declared;

  codeview_writer(const building& built, const description& described, std::string_view folder);

  uint32_t layout_count() const { return d.word_key; }

  // Types (codeview_types.cpp).
  uint32_t type_of(uint32_t key);
  void members(const described_type& t, pdb::field_list& list);
  uint32_t structure(uint32_t key, const pdb::field_list& list);
  // The type a pointer refers to: a forward declaration for what is
  // written as a structure, else the full type.
  uint32_t reached(uint32_t key);
  // The procedure type of function f: its result and parameters.
  uint32_t procedure_of(uint32_t f);

  // The file id of source file `number`, its checksum entry added the first time.
  uint32_t checksum(uint32_t number);
  void function(uint32_t f);
  void variables(uint32_t f, uint32_t site);
  void framed_variable(uint32_t f, const described_variable& v, bool limited);
  void listed_variable(uint32_t f, const described_variable& v);
  void ranges_of(uint32_t f, uint32_t from, uint32_t to, std::vector<pdb::code_range>& pieces) const;
  void function_lines(uint32_t f);
  // The inline sites of f under site `parent` (0: the function's own code),
  // each with its variables and the sites nested in it.
  void sites(uint32_t f, uint32_t parent);
  uint32_t inlinee(uint32_t function);
  // The global symbols of the program's globals and of the types its
  // source names.
  void globals(std::span<const uint8_t> headers);

 private:
  uint32_t finish_type(uint32_t key, uint32_t tag);
  uint32_t tag_of(uint32_t key);
  bool depends(uint32_t key, std::vector<uint32_t>& needs) const;
  std::vector<uint8_t> in_progress;
};

// Builds the program database, adds it to the outputs for `pdb_path` and
// stamps the executable's bytes; false when no section of the executable
// starts at the code, the file cannot be written (the outputs then hold
// the reason), or the executable has no CodeView entry. Reports nothing
// itself.
bool describe_pdb(const building& b, const description& d, std::vector<uint8_t>& executable,
                  std::string_view pdb_path, std::string_view directory, output_files& outputs);
// The same from the executable's header page (or all of it) alone, the
// GUID and signature given back for the executable yet to be written.
bool describe_pdb(const building& b, const description& d, std::span<const uint8_t> headers,
                  std::string_view pdb_path, std::string_view directory, output_files& outputs,
                  std::array<uint8_t, 16>& guid, uint32_t& signature);

}  // namespace native
