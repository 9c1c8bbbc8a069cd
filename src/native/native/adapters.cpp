// The entries of vtable methods: a method whose receiver is one word gets
// an adapter that drops the vtable word of the trait reference and shifts
// the later words down; a method taking the trait reference itself, but
// declared for another vtable, gets a thunk that puts that vtable's number
// in word 1.
#include "compiler/lowerer.h"
#include "native/native/driver.h"
#include "native/native/placing.h"

namespace native {

namespace {

using namespace amd64;

constexpr uint64_t no_entry = ~uint64_t(0);

}  // namespace

void building::jump_to_function(uint32_t function) { calls.add(text.jmp(), function); }

void building::adapters() {
  const compiler::program& p = c.program;
  for (uint32_t v = 0; v < p.vtables.size(); v++) {
    const compiler::vtable& table = p.vtables[v];
    for (size_t j = 0; j < table.functions.size(); j++) {
      const uint32_t f = table.functions[j];
      if (f == compiler::no_id || f >= p.functions.size()) {
        methods.push_back(missing_method);
        continue;
      }
      if (!p.functions[f].lowered) {
        methods.push_back(missing);
        continue;
      }
      const compiler::signature& signature = p.signatures[p.functions[f].signature];
      const bool takes_reference = !signature.params.empty() &&
                                   p.layouts[signature.params[0]].kind == compiler::lk::trait_reference;
      const uint32_t owner = j < table.owners.size() ? table.owners[j] : v;
      if (takes_reference) {
        if (owner == v) {
          methods.push_back(no_entry);
          continue;
        }
        methods.push_back(text.length());
        text.mov_imm(rsi, owner);
        jump_to_function(f);
        continue;
      }
      methods.push_back(text.length());
      ci::scratch_scope scope;
      auto memory = ci::scratch_list<uint8_t>();
      auto sizes = ci::scratch_list<uint64_t>();
      const uint32_t n = incoming(p, f, memory, sizes);
      // Low words first, so that each is read before it is overwritten.
      for (uint32_t k = 1; k < n; k++) {
        if (k + 1 <= 5) {
          text.mov(argument_registers[k], argument_registers[k + 1]);
        } else if (k == 5) {
          text.load64(r11, at(rsp, 8));
        } else {
          text.load64(rax, at(rsp, int32_t(8 * (k - 4))));
          text.store64(at(rsp, int32_t(8 * (k - 5))), rax);
        }
      }
      jump_to_function(f);
    }
  }
}

}  // namespace native
