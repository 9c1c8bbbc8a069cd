#include "compiler/bytecode.h"

#include "analyzer/decimal.h"
#include "machine/opcodes.h"

namespace machine {

using analyzer::append_decimal;

std::string print(const bytecode& record) {
  std::string out = "frame ";
  append_decimal(out, record.frame);
  out += ", cells from ";
  append_decimal(out, record.cells);
  out += '\n';
  std::span<const uint32_t> code = record.code;
  for (uint64_t p = 0; p < code.size();) {
    uint64_t w = bc_width(code, p);
    append_decimal(out, p);
    out += ": ";
    out += bc_name(code[p]);
    for (uint64_t q = p + 1; q < p + w && q < code.size(); ++q) {
      out += ' ';
      append_decimal(out, code[q]);
    }
    out += '\n';
    p += w;
  }
  return out;
}

}  // namespace machine
