// The bytes of the call stub and the callback stubs.
#include <cstring>

#include "machine/foreign.h"

namespace machine {

namespace {

enum reg : uint8_t { rax = 0, rcx = 1, rdx = 2, rbx = 3, rsp = 4, rbp = 5, rsi = 6, rdi = 7, r8 = 8, r9 = 9, r11 = 11 };

constexpr uint8_t integer_order[c_integer_registers] = {rdi, rsi, rdx, rcx, r8, r9};

struct bytes {
  std::vector<uint8_t> out;

  void put(std::initializer_list<uint8_t> b) { out.insert(out.end(), b); }
  void put32(int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  void put64(uint64_t v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    out.insert(out.end(), b, b + 8);
  }
  // The ModRM byte (and displacement) of [base + disp] with `r` in the reg
  // field; the bases used here (rbx, rbp) need no SIB byte.
  void memory(uint8_t r, uint8_t base, int32_t disp) {
    if (disp >= -128 && disp <= 127) {
      put({static_cast<uint8_t>(0x40 | (r & 7) << 3 | (base & 7)), static_cast<uint8_t>(static_cast<int8_t>(disp))});
    } else {
      put({static_cast<uint8_t>(0x80 | (r & 7) << 3 | (base & 7))});
      put32(disp);
    }
  }
  uint8_t rex_w(uint8_t r) { return static_cast<uint8_t>(0x48 | (r >= 8 ? 4 : 0)); }
  // mov r, [base + disp]
  void load(uint8_t r, uint8_t base, int32_t disp) {
    put({rex_w(r), 0x8B});
    memory(r, base, disp);
  }
  // mov [base + disp], r
  void store(uint8_t base, int32_t disp, uint8_t r) {
    put({rex_w(r), 0x89});
    memory(r, base, disp);
  }
  // movq xmm, [base + disp]
  void load_vector(uint8_t x, uint8_t base, int32_t disp) {
    put({0xF3, 0x0F, 0x7E});
    memory(x, base, disp);
  }
  // movq [base + disp], xmm
  void store_vector(uint8_t base, int32_t disp, uint8_t x) {
    put({0x66, 0x0F, 0xD6});
    memory(x, base, disp);
  }
  // mov r, imm64
  void constant(uint8_t r, uint64_t v) {
    put({static_cast<uint8_t>(0x48 | (r >= 8 ? 1 : 0)), static_cast<uint8_t>(0xB8 | (r & 7))});
    put64(v);
  }
};

int32_t at(size_t offset) { return static_cast<int32_t>(offset); }

}  // namespace

std::vector<uint8_t> call_stub_bytes() {
  bytes b;
  b.put({0x55});                    // push rbp
  b.put({0x48, 0x89, 0xE5});        // mov rbp, rsp
  b.put({0x53});                    // push rbx
  b.put({0x48, 0x83, 0xEC, 0x08});  // sub rsp, 8: aligned again
  b.put({0x48, 0x89, 0xFB});        // mov rbx, rdi
  b.load(rcx, rbx, at(offsetof(c_call_words, stack_count)));
  b.put({0x48, 0x89, 0xC8});        // mov rax, rcx
  b.put({0x48, 0xC1, 0xE0, 0x03});  // shl rax, 3
  b.put({0x48, 0x29, 0xC4});        // sub rsp, rax
  b.put({0x48, 0x83, 0xE4, 0xF0});  // and rsp, -16
  b.load(rsi, rbx, at(offsetof(c_call_words, stack)));
  b.put({0x48, 0x89, 0xE7});        // mov rdi, rsp
  b.put({0x48, 0xC1, 0xE1, 0x03});  // shl rcx, 3
  b.put({0xF3, 0xA4});              // rep movsb
  for (uint8_t x = 0; x < c_vector_registers; ++x)
    b.load_vector(x, rbx, at(offsetof(c_call_words, vectors) + 8 * x));
  for (uint32_t k = 0; k < c_integer_registers; ++k)
    b.load(integer_order[k], rbx, at(offsetof(c_call_words, integers) + 8 * k));
  b.load(r11, rbx, at(offsetof(c_call_words, function)));
  b.load(rax, rbx, at(offsetof(c_call_words, vector_count)));
  b.put({0x41, 0xFF, 0xD3});  // call r11
  b.store(rbx, at(offsetof(c_call_words, rax)), rax);
  b.store(rbx, at(offsetof(c_call_words, rdx)), rdx);
  b.store_vector(rbx, at(offsetof(c_call_words, xmm0)), 0);
  b.store_vector(rbx, at(offsetof(c_call_words, xmm1)), 1);
  b.load(rbx, rbp, -8);
  b.put({0xC9, 0xC3});  // leave; ret
  return b.out;
}

std::vector<uint8_t> callback_stub_bytes(uint64_t machine, uint64_t function, uint64_t entry) {
  constexpr int32_t area = static_cast<int32_t>(sizeof(c_callback_words));
  static_assert(area % 16 == 0, "the stub keeps rsp aligned");
  bytes b;
  b.put({0x55});              // push rbp
  b.put({0x48, 0x89, 0xE5});  // mov rbp, rsp
  b.put({0x48, 0x81, 0xEC});  // sub rsp, area
  b.put32(area);
  for (uint32_t k = 0; k < c_integer_registers; ++k)
    b.store(rbp, -area + at(offsetof(c_callback_words, integers) + 8 * k), integer_order[k]);
  for (uint8_t x = 0; x < c_vector_registers; ++x)
    b.store_vector(rbp, -area + at(offsetof(c_callback_words, vectors) + 8 * x), x);
  b.constant(rdi, machine);
  b.constant(rsi, function);
  b.put({0x48, 0x8D, 0x95});  // lea rdx, [rbp - area]: the words
  b.put32(-area);
  b.put({0x48, 0x8D, 0x4D, 0x10});  // lea rcx, [rbp + 16]: C's stack arguments
  b.constant(rax, entry);
  b.put({0xFF, 0xD0});  // call rax
  b.load(rax, rbp, -area + at(offsetof(c_callback_words, rax)));
  b.load(rdx, rbp, -area + at(offsetof(c_callback_words, rdx)));
  b.load_vector(0, rbp, -area + at(offsetof(c_callback_words, xmm0)));
  b.load_vector(1, rbp, -area + at(offsetof(c_callback_words, xmm1)));
  b.put({0xC9, 0xC3});  // leave; ret
  return b.out;
}

}  // namespace machine
