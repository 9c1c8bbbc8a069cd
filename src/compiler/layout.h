// The machine shape of a lowered type: its kind, access, size, alignment,
// the bytes it takes among a function's parameters, and its element, fields
// or members. Layouts live in the lowered program and are read by id.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/intermediate/ops.h"

namespace compiler {

using intermediate::access;
using intermediate::vt;

// The kinds of a layout, in order; an executable's runtime reads them by
// their names.
#define QUOREL_LAYOUT_KINDS(X) \
  X(empty)                     \
  X(signed_)                   \
  X(unsigned_)                 \
  X(floating)                  \
  X(boolean)                   \
  X(reference)                 \
  X(trait_reference)           \
  X(fixed)                     \
  X(record)                    \
  X(variant)                   \
  X(function)                  \
  X(pointer)

enum class lk : uint8_t {
#define QUOREL_LAYOUT_KIND_ENUM(name) name,
  QUOREL_LAYOUT_KINDS(QUOREL_LAYOUT_KIND_ENUM)
#undef QUOREL_LAYOUT_KIND_ENUM
};

inline constexpr std::string_view lk_names[] = {
#define QUOREL_LAYOUT_KIND_NAME(name) intermediate::detail::printed_name(#name),
    QUOREL_LAYOUT_KINDS(QUOREL_LAYOUT_KIND_NAME)
#undef QUOREL_LAYOUT_KIND_NAME
};

struct layout {
  lk kind = lk::empty;
  access how = access::bytes;
  uint32_t bits = 0;     // width of an integer or real, 8 for booleans, the base's for enums
  uint64_t size = 0;     // a multiple of align
  uint64_t align = 1;    // 1, 2, 4 or 8
  uint64_t frame = 0;    // bytes taken as a function parameter
  uint32_t type_id = 0;  // the type laid out, settled
  uint32_t name = 0;     // name id of a record, variant or enum
  uint32_t element = 0;  // element layout id + 1: of a fixed array, a referent, a pointer's target
  uint32_t fields = 0;   // first row in the program's `fields`
  uint32_t count = 0;    // elements of a fixed array, else the number of rows
  bool pointers = false; // a value holds a reference, trait reference or function value
  bool texts = false;    // a record that is a text
  bool views = false;    // a record that views elements and is no text
  uint32_t viewed = 0;   // a view's element layout id + 1
  uint32_t text = 0;     // a text's or view's data pointer field; the length follows it
  uint32_t niche = 0;    // a two-member variant without tag: 1 + the member stored
};

// One field of a record or variant, or one member of an enum.
struct slot_field {
  uint32_t name = 0;
  uint32_t layout = 0;   // 0 for enum members
  uint32_t type_id = 0;  // the field's type in this instance; 0 for enum members
  uint64_t offset = 0;   // byte offset; an enum member's value, two's complement
  uint32_t decl = 0;
  bool spread = false;
};

// Values of these layouts live in memory and move by `copy`.
constexpr bool in_memory(const layout& l) {
  return l.kind == lk::fixed || l.kind == lk::record || l.kind == lk::variant;
}

// A result the callee writes to memory the caller gives.
constexpr bool returned_in_memory(const layout& l) { return in_memory(l) && l.size != 0; }

// Intermediate-code words that carry a value; values in memory are reached
// through an address instead and count none.
constexpr uint32_t word_count(const layout& l) {
  switch (l.kind) {
    case lk::signed_:
    case lk::unsigned_:
    case lk::floating:
    case lk::boolean:
    case lk::reference:
    case lk::pointer: return 1;
    case lk::trait_reference:
    case lk::function: return 2;
    default: return 0;
  }
}

constexpr vt word_type(const layout& l) { return l.kind == lk::floating ? vt::real : vt::word; }

// The member that a variant value holds, from its first word: the tag, or
// for a variant without tag the stored member when the word is not zero.
constexpr uint32_t held_field(uint32_t niche, uint64_t first_word) {
  if (niche == 0) return static_cast<uint32_t>(first_word);
  return first_word != 0 ? niche - 1 : 2 - niche;
}

}  // namespace compiler
