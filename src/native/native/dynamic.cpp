// The dynamic-linking records of a Linux executable that calls C: the
// interpreter's path, the names of the libraries it needs and of the C
// functions, their symbols, an empty hash table, one GLOB_DAT relocation per
// offset-table word, and the dynamic section that points at them, asking the
// loader to fill every word before the program starts. All of it lies in
// the read-only data, inside the first loaded segment.
#include <algorithm>
#include <string>
#include <vector>

#include "compiler/lowerer.h"
#include "native/native/driver.h"

namespace native {

namespace {

constexpr std::string_view interpreter_path = "/lib64/ld-linux-x86-64.so.2";

constexpr uint64_t symbol_bytes = 24, relocation_bytes = 24;
constexpr uint8_t global_function = 0x12;
constexpr uint64_t glob_dat = 6;

// Dynamic section tags.
constexpr uint64_t dt_null = 0, dt_needed = 1, dt_hash = 4, dt_strtab = 5, dt_symtab = 6, dt_rela = 7,
                   dt_relasz = 8, dt_relaent = 9, dt_strsz = 10, dt_syment = 11, dt_bind_now = 24,
                   dt_flags = 30, dt_flags_1 = 0x6ffffffb;
constexpr uint64_t df_bind_now = 8, df_1_now = 1;

constexpr std::string_view zero_in_library =
    "An executable names the libraries of its C functions by their texts, and the text that names this "
    "function's library is empty or holds a zero byte.";

}  // namespace

void building::dynamic_records() {
  const compiler::program& p = c.program;
  const uint64_t interpreter_at = rodata.length();
  rodata.append(interpreter_path);
  rodata.byte(0);

  // The strings: each needed library once, before the first function that
  // needs it, and every function's name.
  const uint64_t strings_at = rodata.length();
  rodata.byte(0);
  std::vector<std::string_view> libraries;
  std::vector<uint64_t> needed;
  std::vector<uint64_t> names(linked_count, 0);
  for (uint32_t l = 0; l < p.linked.size(); l++) {
    if (slots[l] == no_slot) continue;
    for (const std::string& library : p.linked[l].libraries) {
      if (library.empty() || library.find('\0') != std::string::npos) {
        problem_at(p.linked[l].decl, zero_in_library);
        continue;
      }
      if (std::find(libraries.begin(), libraries.end(), library) != libraries.end()) continue;
      libraries.push_back(library);
      needed.push_back(rodata.length() - strings_at);
      rodata.append(library);
      rodata.byte(0);
    }
    names[slots[l]] = rodata.length() - strings_at;
    rodata.append(c.checker.name_text(p.linked[l].name));
    rodata.byte(0);
  }
  const uint64_t strings_size = rodata.length() - strings_at;

  // Symbol s + 1 is the function of slot s; symbol 0 stays empty.
  const uint64_t symbols_at = words(3 * (linked_count + 1));
  for (uint64_t s = 0; s < linked_count; s++) {
    const uint64_t entry = symbols_at + symbol_bytes * (s + 1);
    rodata.set_u32(entry, uint32_t(names[s]));
    rodata.bytes[entry + 4] = global_function;
  }
  // One bucket and no chain: the executable defines no symbol to find.
  const uint64_t hash_at = words((linked_count + 5) / 2);
  rodata.set_u32(hash_at, 1);
  rodata.set_u32(hash_at + 4, uint32_t(linked_count + 1));
  // The targets are written once the offset table's address is known.
  relocations = words(3 * linked_count);
  for (uint64_t s = 0; s < linked_count; s++)
    rodata.set_u64(relocations + relocation_bytes * s + 8, (s + 1) << 32 | glob_dat);

  rodata.pad_to(8);
  const uint64_t section_at = rodata.length();
  auto pair = [&](uint64_t tag, uint64_t value) {
    rodata.u64(tag);
    rodata.u64(value);
  };
  for (uint64_t at : needed) pair(dt_needed, at);
  pair(dt_hash, rodata_base + hash_at);
  pair(dt_strtab, rodata_base + strings_at);
  pair(dt_symtab, rodata_base + symbols_at);
  pair(dt_strsz, strings_size);
  pair(dt_syment, symbol_bytes);
  pair(dt_rela, rodata_base + relocations);
  pair(dt_relasz, relocation_bytes * linked_count);
  pair(dt_relaent, relocation_bytes);
  pair(dt_bind_now, 0);
  pair(dt_flags, df_bind_now);
  pair(dt_flags_1, df_1_now);
  pair(dt_null, 0);

  dynamic_parts.interpreter = rodata_base + interpreter_at;
  dynamic_parts.interpreter_size = interpreter_path.size() + 1;
  dynamic_parts.section = rodata_base + section_at;
  dynamic_parts.section_size = rodata.length() - section_at;
  dynamic_parts.strings = rodata_base + strings_at;
  dynamic_parts.strings_size = strings_size;
  dynamic_parts.symbols = rodata_base + symbols_at;
  dynamic_parts.symbols_size = symbol_bytes * (linked_count + 1);
}

}  // namespace native
