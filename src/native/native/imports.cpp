// The import directory of a Windows executable, laid out in `.rodata`
// before any code is selected: the kernel32 functions the start-up code and
// the runtime routines call, then every C function some code calls, each
// from the library its file's `extern import` names. Libraries are told
// apart without regard to ASCII letter case; each gets one descriptor and a
// run of import words ended by a zero word.
#include "native/native/imports.h"

#include <map>
#include <string>
#include <string_view>

#include "compiler/lowerer.h"
#include "native/native/driver.h"

namespace native {

namespace {

constexpr uint64_t image_base = 0x400000;
constexpr uint64_t descriptor_size = 20, thunk_field = 16;
constexpr std::string_view outside_code_page =
    "Windows finds the libraries of an executable by names of the code page of the system, which cannot hold "
    "this one.";

std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

struct wanted {
  std::string_view library;
  std::string_view name;
  uint32_t linked;  // the linked function, or no_slot for a runtime import
};

}  // namespace

void building::imports() {
  const compiler::program& p = c.program;
  std::vector<wanted> list;
  for (std::string_view name : system_import_names) list.push_back({system_library, name, no_slot});
  for (uint32_t l = 0; l < p.linked.size() && l < slots.size(); l++)
    if (slots[l] != no_slot) list.push_back({p.linked[l].library, c.checker.name_text(p.linked[l].name), l});

  // Libraries in the order first met, each spelled as it was then.
  std::map<std::string, uint32_t> numbers;
  std::vector<std::string_view> libraries;
  std::vector<uint32_t> library_of(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    const auto [found, added] = numbers.emplace(ascii_lower(list[i].library), uint32_t(libraries.size()));
    if (added) libraries.push_back(list[i].library);
    library_of[i] = found->second;
  }

  import_names.clear();
  import_firsts.assign(libraries.size(), 0);
  std::vector<uint64_t> word_of(list.size(), 0);
  for (uint32_t j = 0; j < libraries.size(); j++) {
    import_firsts[j] = import_names.size();
    // A name met again in the library shares the word of its first entry.
    std::map<std::string_view, uint64_t> named;
    for (size_t i = 0; i < list.size(); i++) {
      if (library_of[i] != j) continue;
      const auto [found, added] = named.emplace(list[i].name, import_names.size());
      word_of[i] = found->second;
      if (!added) continue;
      // A hint/name entry: an even position, hint 0, the name, a zero byte.
      rodata.pad_to(2);
      import_names.push_back(rodata_base + rodata.length() - image_base);
      rodata.u16(0);
      rodata.append(list[i].name);
      rodata.byte(0);
    }
    import_names.push_back(0);
  }

  for (uint32_t j = 0; j < libraries.size(); j++) {
    bool ascii = true;
    for (char ch : libraries[j]) ascii = ascii && uint8_t(ch) < 0x80;
    if (ascii) continue;
    uint32_t decl = 0;
    for (size_t i = 0; i < list.size(); i++)
      if (library_of[i] == j && list[i].linked != no_slot) {
        decl = p.linked[list[i].linked].decl;
        break;
      }
    problem_at(decl, outside_code_page);
  }

  std::vector<uint64_t> names_at;
  for (std::string_view library : libraries) {
    names_at.push_back(rodata.length());
    rodata.append(library);
    rodata.byte(0);
  }
  import_words = import_names.size();
  const uint64_t table = words(import_words);
  for (uint64_t i = 0; i < import_words; i++) rodata.set_u64(table + 8 * i, import_names[i]);
  rodata.pad_to(4);
  descriptors = rodata.length();
  library_count = libraries.size();
  for (uint32_t j = 0; j < libraries.size(); j++) {
    rodata.u32(uint32_t(rodata_base + table + 8 * import_firsts[j] - image_base));
    rodata.u32(0);
    rodata.u32(0);
    rodata.u32(uint32_t(rodata_base + names_at[j] - image_base));
    rodata.u32(0);  // set once the import words have their place
  }
  rodata.bytes.resize(rodata.length() + descriptor_size, 0);

  imports_at.assign(system_import_count, 0);
  for (size_t i = 0; i < list.size(); i++) {
    if (list[i].linked == no_slot)
      imports_at[i] = word_of[i];
    else
      slots[list[i].linked] = uint32_t(word_of[i]);
  }
}

void building::relocate_imports() {
  for (uint64_t j = 0; j < library_count; j++)
    rodata.set_u32(descriptors + descriptor_size * j + thunk_field,
                   uint32_t(got + 8 * import_firsts[j] - image_base));
}

}  // namespace native
