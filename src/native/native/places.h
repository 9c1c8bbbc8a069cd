// Where values live in generated code: the place kinds, a value's place at a
// position (`loc`), one move between places (`transfer`) and the register
// tables of the native back end, with each register's role.
//
// Register placement speaks only of these; selection, the calls and the
// prologues build their move sets in the same currency.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "binary/amd64/assembly.h"

namespace native {

// X(name, printed)
#define QUOREL_NATIVE_PLACES(X) \
  X(none, "none")       /* no place: the value is dead here */ \
  X(gpr, "gpr")         /* a general register */ \
  X(xmm, "xmm")         /* a vector register */ \
  X(slot, "slot")       /* the frame slot of the value `loc::value` */ \
  X(remade, "remade")   /* rebuilt at each use */ \
  X(out, "out")         /* outgoing stack argument word `value` of a call, at [rsp + 8 value] */ \
  X(incoming, "incoming") /* incoming argument word `value` (6 or more), at [rbp + 16 + 8 (value - 6)] */

enum class place : uint8_t {
#define QUOREL_NATIVE_PLACE_ENUM(name, printed) name,
  QUOREL_NATIVE_PLACES(QUOREL_NATIVE_PLACE_ENUM)
#undef QUOREL_NATIVE_PLACE_ENUM
};

inline constexpr std::string_view place_names[] = {
#define QUOREL_NATIVE_PLACE_NAME(name, printed) printed,
    QUOREL_NATIVE_PLACES(QUOREL_NATIVE_PLACE_NAME)
#undef QUOREL_NATIVE_PLACE_NAME
};

constexpr std::string_view place_name(place p) { return place_names[static_cast<uint8_t>(p)]; }

// A value's place at one position.
struct loc {
  place kind = place::none;
  uint8_t number = 0;  // register number (encoder numbering) for `gpr` and `xmm`
  uint32_t value = 0;  // `slot`: the owning value; `remade`: the value; `out`: the stack word n;
                       // `incoming`: the argument word (6 or more); otherwise 0

  static constexpr loc nowhere() { return {}; }
  static constexpr loc in_gpr(amd64::reg r) { return {place::gpr, r, 0}; }
  static constexpr loc in_xmm(uint8_t x) { return {place::xmm, x, 0}; }
  static constexpr loc slot_of(uint32_t owner) { return {place::slot, 0, owner}; }
  static constexpr loc remade_of(uint32_t v) { return {place::remade, 0, v}; }
  static constexpr loc out_word(uint32_t n) { return {place::out, 0, n}; }
  static constexpr loc incoming_word(uint32_t k) { return {place::incoming, 0, k}; }

  constexpr bool is_register() const { return kind == place::gpr || kind == place::xmm; }
  // In general register r.
  constexpr bool is_gpr(amd64::reg r) const { return kind == place::gpr && number == r; }
  constexpr bool in_memory() const { return kind == place::slot || kind == place::out || kind == place::incoming; }
  // Kind, number and value all equal.
  constexpr bool same(const loc& o) const { return kind == o.kind && number == o.number && value == o.value; }
  constexpr bool operator==(const loc& o) const { return same(o); }
};

// One move: the value at `from` is copied to `to`. `bytes` is the moved
// value's width: 8 for words, reals and singles, 16, 32 or 64 for vectors.
struct transfer {
  loc from;
  loc to;
  uint8_t bytes = 8;

  // Moves into no place, and moves whose ends are the same, emit nothing.
  constexpr bool idle() const { return to.kind == place::none || from.kind == place::none || from.same(to); }
};

// ---- Register tables ----

// Printed names of the general registers by number; vector registers print
// as "xmm" and their number.
inline constexpr std::string_view general_names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                                       "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// The general registers given to values, in the scan's order of preference.
// The first six are the own convention's argument registers.
inline constexpr std::array<amd64::reg, 11> general_order = {amd64::rdi, amd64::rsi, amd64::r8,  amd64::r9,
                                                              amd64::r10, amd64::r11, amd64::rbx, amd64::r12,
                                                              amd64::r13, amd64::r14, amd64::r15};
// The own convention's argument registers, word 0 to 5.
inline constexpr std::array<amd64::reg, 6> argument_registers = {amd64::rdi, amd64::rsi, amd64::r8,
                                                                  amd64::r9,  amd64::r10, amd64::r11};
// The vector registers given to values, in order of preference: xmm5 to xmm15.
inline constexpr std::array<uint8_t, 11> vector_order = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The general registers kept across calls that may hold values; also the
// scan's eviction order for values that cross a call. rbp is kept too but
// holds the frame.
inline constexpr std::array<amd64::reg, 5> kept_registers = {amd64::rbx, amd64::r12, amd64::r13, amd64::r14,
                                                              amd64::r15};

// What a register is for in generated code.
enum class role : uint8_t {
  value_caller,  // holds values; destroyed by calls
  value_kept,    // holds values; kept across calls
  scratch,       // selection's scratch within one instruction (rax, rcx, rdx; xmm0 to xmm4)
  frame,         // rsp, rbp
};

// Each general register's role, by its number.
inline constexpr std::array<role, 16> general_roles = [] {
  std::array<role, 16> roles{};
  roles.fill(role::value_caller);
  for (amd64::reg r : {amd64::rax, amd64::rcx, amd64::rdx}) roles[r] = role::scratch;
  for (amd64::reg r : {amd64::rsp, amd64::rbp}) roles[r] = role::frame;
  for (amd64::reg r : {amd64::rbx, amd64::r12, amd64::r13, amd64::r14, amd64::r15}) roles[r] = role::value_kept;
  return roles;
}();

// Read for every register of every piece the scan places: a table, not a switch.
constexpr role general_role(amd64::reg r) { return r < 16 ? general_roles[r] : role::value_caller; }

constexpr role vector_role(uint8_t x) { return x < 5 ? role::scratch : role::value_caller; }

// Whether the general register keeps its value across a call.
constexpr bool kept_across_calls(amd64::reg r) { return general_role(r) == role::value_kept; }
// Whether the register (general or vector by `real`) may hold a placed value.
constexpr bool holds_values(bool real, uint8_t r) {
  if (r >= 16) return false;
  role k = real ? vector_role(r) : general_role(r);
  return k == role::value_caller || k == role::value_kept;
}

// Scratch places of the moves: rcx goes between memory and memory, rax
// breaks cycles of word moves (vector cycles park in xmm1 up, as wide as
// the value: moves.cpp).
inline constexpr amd64::reg move_scratch = amd64::rcx;
inline constexpr amd64::reg cycle_scratch = amd64::rax;

}  // namespace native
