#pragma once
// The functions of a lowered program selected into machine code on one
// thread and read back with objdump, for tests of the code selection makes.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../compiler/emitter/fixture.h"
#include "../objdump_oracle.h"
#include "native/native/driver.h"

namespace built_listing {

// Builds the program's functions on one thread from address 0x403000 and
// hands each one's name, code offset and bytes to `take`.
template <typename Take>
void each_built(compiler::emitter_test::lowered& p, Take take) {
  native::build_options o;
  o.threads = 1;
  native::building b(*p.lw, o);
  b.text_base = 0x403000;
  const uint32_t n = uint32_t(p.lw->program.functions.size());
  b.starts.assign(n, 0);
  b.ends.assign(n, 0);
  b.row_first.assign(n + 1, 0);
  b.make_view();
  b.select_all(n);
  for (uint32_t f = 0; f < n; ++f) {
    std::vector<uint8_t> code(b.text.bytes.begin() + b.starts[f], b.text.bytes.begin() + b.ends[f]);
    take(p.lw->program.functions[f].name, b.starts[f], code);
  }
}

// The disassembly of each function of the names, one instruction a line.
inline std::map<std::string, std::string> listings(compiler::emitter_test::lowered& p,
                                                   const std::vector<std::string>& names) {
  const std::string objdump = objdump_oracle::find_objdump();
  std::map<std::string, std::string> out;
  each_built(p, [&](const std::string& name, uint64_t, const std::vector<uint8_t>& code) {
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    std::string listing;
    for (const auto& [at, instruction] : objdump_oracle::disassemble(objdump, code)) listing += instruction + "\n";
    out[name] = listing;
  });
  return out;
}

}  // namespace built_listing
