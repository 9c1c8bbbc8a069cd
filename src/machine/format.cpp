// Texts a running program builds, and the text and equality of any value
// by its layout in the lowered program.
#include <charconv>
#include <cmath>
#include <cstring>

#include "machine/machine.h"
#include "compiler/intermediate/words.h"

namespace machine {

namespace words = compiler::intermediate::words;

namespace {

using compiler::layout;
using compiler::lk;
using compiler::intermediate::access;

// Copying through memcpy lets p have any alignment, and p must already be known readable, since
// nothing is checked here.
uint64_t word_at(uint64_t p) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(p), 8);
  return v;
}

// The cast widens by T's own sign: the byte 0xFF read as int8_t becomes 0xFFFFFFFFFFFFFFFF, and
// read as uint8_t it becomes 255.
template <class T>
uint64_t read_as(uint64_t p) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(p), sizeof v);
  return static_cast<uint64_t>(v);
}

// A scalar by the layout's access; in cells it is the first word as it is.
uint64_t read_scalar(uint64_t p, const layout& l, bool in_cells) {
  if (in_cells) return word_at(p);
  switch (l.how) {
    case access::i8: return read_as<int8_t>(p);
    case access::u8: return read_as<uint8_t>(p);
    case access::i16: return read_as<int16_t>(p);
    case access::u16: return read_as<uint16_t>(p);
    case access::i32: return read_as<int32_t>(p);
    case access::u32: return read_as<uint32_t>(p);
    case access::f32: {
      float f;
      std::memcpy(&f, reinterpret_cast<const void*>(p), 4);
      // An f32 is widened to the bits of an f64 here, so callers can treat the scalar as an f64
      // whatever its width in memory.
      return words::of_real(static_cast<double>(f));
    }
    default: return word_at(p);
  }
}

// The case a union holds, from its first word.
uint64_t held_field(uint64_t t, const layout& l) {
  if (l.niche == 0) return t;
  // With a niche, whether the word is zero picks between two cases. For niche 1 a nonzero word is
  // case 0 and zero is case 1; for niche 2 a nonzero word is case 1 and zero is case 0.
  return t != 0 ? uint64_t(l.niche) - 1 : uint64_t(2) - l.niche;
}

// An integer in decimal, a real in the shortest digits that read back to it.
template <class T>
void append_shortest(std::string& out, T v) {
  // 40 characters hold the longest results, 20 for a 64-bit integer and 24 for a double. to_chars
  // writes no terminator, so the end comes from ptr.
  char digits[40];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// NaN is "nan" whatever its sign; an infinity keeps its sign.
template <class F>
void append_real(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "nan";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    append_shortest(out, v);
  }
}

// An integer layout with a count has named members, so an array of one-byte enums is listed by
// name instead of being written as text.
bool is_byte(const layout& e) {
  return (e.kind == lk::signed_ || e.kind == lk::unsigned_) && e.size == 1 && e.count == 0;
}

// Arrays of these kinds can be compared with one memcmp. Other element kinds, reals among them, go
// through equal one by one.
bool compared_as_bytes(lk kind) {
  return kind == lk::signed_ || kind == lk::unsigned_ || kind == lk::boolean || kind == lk::pointer;
}

}  // namespace

// Texts nest: depth counts those being built, and texts[depth - 1] is the one that grows. A string
// left from an earlier text is cleared and reused, so it must not be read once a new text begins
// at its level.
void interpreter::begin_text() {
  if (depth == texts.size()) {
    texts.emplace_back();
  } else {
    texts[depth].clear();
  }
  depth += 1;
}

// Bytes in the null page are never read: the tool would fault.
void interpreter::add_text(uint64_t address, uint64_t length) {
  if (depth == 0 || address < null_limit) return;
  texts[depth - 1].append(reinterpret_cast<const char*>(address), length);
}

void interpreter::add_view(std::string_view text) {
  if (depth == 0) return;
  texts[depth - 1] += text;
}

// While evaluating, memory the machine did not give stops the read; with
// checks, what the checked heap knows decides; otherwise every read passes.
// A failed read is kept in `read_stop` for the operation to halt with, and
// every later read of the same operation fails at once.
bool interpreter::reads(uint64_t p, uint64_t size) {
  if (options.evaluating) {
    if (read_stop == halt::none && size != 0 && !inside(p, size)) read_stop = halt::not_constant;
    return read_stop == halt::none;
  }
  if (!options.checks) return true;
  if (read_stop != halt::none) return false;
  // An address in the null page passes, because callers deal with it themselves: format writes
  // "null" and add_text drops it.
  if (p < null_limit) return true;
  // Reach is settled before the unwritten marks are asked, so memory the program does not hold is
  // reported as invalid_access and not as unwritten.
  if (!checked_reach(p, 1, size)) {
    read_stop = halt::invalid_access;
    return false;
  }
  if (unwritten_in(p, size)) {
    read_stop = halt::unwritten;
    return false;
  }
  return true;
}

// A union's first word says which case it holds, so it must lie in memory
// the program holds before it is read; whether it was written is not asked.
bool interpreter::reaches_case_word(uint64_t p) {
  if (options.evaluating) {
    if (read_stop == halt::none && !inside(p, 8)) read_stop = halt::not_constant;
    return read_stop == halt::none;
  }
  if (!options.checks) return true;
  if (read_stop != halt::none) return false;
  if (p >= null_limit && !checked_reach(p, 1, 8)) {
    read_stop = halt::invalid_access;
    return false;
  }
  return true;
}

// With in_cells, p points at the value's 8-byte words and not at its layout in memory; whatever
// lies behind a reference or inside an aggregate is formatted as memory again. The nesting count
// ends values that refer back to themselves, which print "..." past the limit.
void interpreter::format(uint64_t p, uint32_t layout_id, bool in_cells, uint64_t nesting) {
  if (depth == 0) return;
  if (nesting > nesting_limit) {
    add_view("...");
    return;
  }
  if (layout_id >= program->layouts.size()) return;
  const layout& l = program->layouts[layout_id];
  if (!in_cells && p < null_limit && l.kind != lk::empty) {
    add_view("null");
    return;
  }
  switch (l.kind) {
    case lk::signed_:
    case lk::unsigned_:
    case lk::floating:
    case lk::boolean:
    case lk::reference:
    case lk::trait_reference:
    case lk::function:
    case lk::pointer:
      // Scalars are checked whole here, before the first byte is read. Arrays, records and unions
      // check their parts as they come to them.
      if (!in_cells && (options.checks || options.evaluating) && !reads(p, l.size)) return;
      break;
    default: break;
  }
  std::string& out = texts[depth - 1];
  switch (l.kind) {
    case lk::signed_:
    case lk::unsigned_: {
      uint64_t v = read_scalar(p, l, in_cells);
      // For an integer layout the fields are enum members, and a field's offset is the member's
      // value. The first match gives the name, and a value without a member falls through to its
      // number.
      for (uint32_t i = 0; i < l.count; ++i) {
        const compiler::slot_field& member = program->fields[l.fields + i];
        if (member.offset == v) {
          add_view(c->checker.name_text(member.name));
          return;
        }
      }
      if (l.kind == lk::signed_) {
        append_shortest(out, words::as_signed(v));
      } else {
        append_shortest(out, v);
      }
      return;
    }
    case lk::floating: {
      double v = words::as_real(read_scalar(p, l, in_cells));
      if (l.bits > 32) {
        append_real(out, v);
      } else {
        // Narrowing first gives the shortest digits for an f32: 0.1 prints as 0.1, where its
        // widened value would print 0.10000000149011612.
        append_real(out, static_cast<float>(v));
      }
      return;
    }
    case lk::boolean: add_view(read_scalar(p, l, in_cells) != 0 ? "true" : "false"); return;
    case lk::reference: {
      uint64_t a = word_at(p);
      // The element is a layout's index plus one, so 0 means there is none and must be caught
      // before the subtraction below.
      if (a == 0 || l.element == 0) {
        add_view("null");
        return;
      }
      format(a, l.element - 1, false, nesting + 1);
      return;
    }
    case lk::trait_reference: {
      // The first word is the address of the data and the second the index of a vtable, which
      // tells the layout the data really has.
      uint64_t d = word_at(p), k = word_at(p + 8);
      if (d == 0 || k >= program->vtables.size()) {
        add_view("null");
        return;
      }
      format(d, program->vtables[k].layout, false, nesting + 1);
      return;
    }
    case lk::fixed: {
      if (l.element == 0) return;
      const uint32_t e_id = l.element - 1;
      const layout& e = program->layouts[e_id];
      if (is_byte(e)) {
        if (!in_cells && (options.checks || options.evaluating) && !reads(p, l.count)) return;
        add_text(p, l.count);
        return;
      }
      add_view("[");
      for (uint32_t i = 0; i < l.count; ++i) {
        if (i != 0) add_view(", ");
        format(p + i * e.size, e_id, false, nesting + 1);
      }
      add_view("]");
      return;
    }
    case lk::record: format_record(p, l, nesting); return;
    case lk::variant: {
      if (!in_cells && !reaches_case_word(p)) return;
      uint64_t held = held_field(word_at(p), l);
      // A word that names no case can come from damaged or unset memory, and it must not index the
      // fields.
      if (held >= l.count) {
        add_view("?");
        return;
      }
      const compiler::slot_field& f = program->fields[l.fields + held];
      add_view(c->checker.name_text(l.name));
      add_view("{");
      add_view(c->checker.name_text(f.name));
      add_view(" = ");
      format(p + f.offset, f.layout, false, nesting + 1);
      add_view("}");
      return;
    }
    case lk::function: {
      uint64_t w = word_at(p);
      // A function value is its index plus one: 1 is functions[0], and 0 is null.
      if (w == 0) {
        add_view("null");
      } else if (w - 1 < program->functions.size()) {
        add_view("def ");
        add_view(program->functions[w - 1].name);
      } else {
        add_view("def ?");
      }
      return;
    }
    case lk::pointer: {
      uint64_t w = word_at(p);
      if (w == 0) {
        add_view("null");
        return;
      }
      // A 64-bit word has at most 16 hexadecimal digits.
      char digits[20];
      add_view("0x");
      add_view(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, w, 16).ptr - digits));
      return;
    }
    default: return;
  }
}

// A record that is a text is written as its bytes, and one that views elements as a list in
// brackets; in both, field l.text holds the address and the next field the length. Other records
// print their name and fields.
void interpreter::format_record(uint64_t p, const layout& l, uint64_t nesting) {
  if (l.texts || (l.views && l.viewed != 0)) {
    const compiler::slot_field& data_field = program->fields[l.fields + l.text];
    const compiler::slot_field& length_field = program->fields[l.fields + l.text + 1];
    if ((options.checks || options.evaluating) &&
        !(reads(p + data_field.offset, 8) && reads(p + length_field.offset, 8)))
      return;
    uint64_t d = word_at(p + data_field.offset);
    // With a null address the length is ignored, so the result is an empty text or "[]".
    uint64_t n = d != 0 ? word_at(p + length_field.offset) : 0;
    if (l.texts) {
      // The bytes of a text are checked as one run, while the elements of a view are checked by
      // format one at a time.
      if ((options.checks || options.evaluating) && d != 0 && !reads(d, n)) return;
      add_text(d, n);
      return;
    }
    const uint32_t v_id = l.viewed - 1;
    const uint64_t step = program->layouts[v_id].size;
    add_view("[");
    for (uint64_t i = 0; i < n; ++i) {
      if (i != 0) add_view(", ");
      format(d + i * step, v_id, false, nesting + 1);
    }
    add_view("]");
    return;
  }
  add_view(c->checker.name_text(l.name));
  add_view("{");
  for (uint32_t i = 0; i < l.count; ++i) {
    const compiler::slot_field& f = program->fields[l.fields + i];
    if (i != 0) add_view(", ");
    std::string_view name = c->checker.name_text(f.name);
    if (!name.empty()) {
      add_view(name);
      add_view(" = ");
    }
    format(p + f.offset, f.layout, false, nesting + 1);
  }
  add_view("}");
}

// False can also mean that a read failed; read_stop then holds the reason. References and pointers
// are compared by address, never by what they point to.
bool interpreter::equal(uint64_t a, uint64_t b, uint32_t layout_id, uint64_t nesting) {
  if (layout_id >= program->layouts.size()) return false;
  const layout& l = program->layouts[layout_id];
  if (a < null_limit || b < null_limit) return a == b;
  const layout* e = l.kind == lk::fixed && l.element != 0 ? &program->layouts[l.element - 1] : nullptr;
  // Aggregates are checked part by part, since a check of the whole would also cover padding that
  // nothing wrote and stop the program for it.
  bool checked_whole = l.kind != lk::record && l.kind != lk::variant && (l.kind != lk::fixed || (e && compared_as_bytes(e->kind)));
  if (checked_whole && (options.checks || options.evaluating) && !(reads(a, l.size) && reads(b, l.size))) return false;
  switch (l.kind) {
    case lk::floating: return words::feq(read_scalar(a, l, false), read_scalar(b, l, false)) != 0;
    case lk::fixed: {
      if (e == nullptr) return true;
      if (compared_as_bytes(e->kind))
        return std::memcmp(reinterpret_cast<const void*>(a), reinterpret_cast<const void*>(b), l.size) == 0;
      for (uint32_t i = 0; i < l.count; ++i)
        if (!equal(a + i * e->size, b + i * e->size, l.element - 1, nesting + 1)) return false;
      return true;
    }
    case lk::record:
      // Going field by field keeps padding out of the answer. A text gets no special treatment
      // here, unlike in format.
      for (uint32_t i = 0; i < l.count; ++i) {
        const compiler::slot_field& f = program->fields[l.fields + i];
        if (!equal(a + f.offset, b + f.offset, f.layout, nesting + 1)) return false;
      }
      return true;
    case lk::variant: {
      if (!reaches_case_word(a) || !reaches_case_word(b)) return false;
      uint64_t ca = held_field(word_at(a), l), cb = held_field(word_at(b), l);
      // Only the held case is compared, so bytes left over from another case do not matter. A word
      // that names no case is equal to nothing, not even itself.
      if (ca != cb || ca >= l.count) return false;
      const compiler::slot_field& f = program->fields[l.fields + ca];
      return equal(a + f.offset, b + f.offset, f.layout, nesting + 1);
    }
    default: return std::memcmp(reinterpret_cast<const void*>(a), reinterpret_cast<const void*>(b), l.size) == 0;
  }
}

// w[1] is the layout, w[2] the number of operands, and the words from w[3] on are their slots in
// the frame. A value kept in memory has its address in the first slot; others have their words in
// up to three slots.
halt interpreter::format_operands(uint64_t* fp, const uint32_t* w) {
  const uint32_t layout_id = w[1], n = w[2];
  if (depth != 0 && layout_id < program->layouts.size()) {
    if (compiler::in_memory(program->layouts[layout_id])) {
      if (n != 0) format(fp[w[3]], layout_id, false, 0);
    } else {
      // The words are gathered side by side, since their slots need not be neighbours and format
      // expects one address.
      uint64_t buffer[3] = {0, 0, 0};
      for (uint32_t i = 0; i < n && i < 3; ++i) buffer[i] = fp[w[3 + i]];
      format(reinterpret_cast<uint64_t>(buffer), layout_id, true, 0);
    }
  }
  halt h = read_stop;
  // The reason is cleared as it is handed over; otherwise the reads of the next operation would
  // fail at once.
  read_stop = halt::none;
  return h;
}

// Ends the innermost text and hands the program its own copy. An empty text succeeds with address
// 0 and size 0, and false means only that memory ran out. The text is ended in that case too, so
// begin_text and owned_text stay paired.
bool interpreter::owned_text(uint64_t& address, uint64_t& size) {
  address = 0;
  size = 0;
  if (depth == 0) return true;
  depth -= 1;
  const std::string& text = texts[depth];
  if (text.empty()) return true;
  address = allocate(text.size(), false);
  if (address == 0) return false;
  std::memcpy(reinterpret_cast<void*>(address), text.data(), text.size());
  size = text.size();
  return true;
}

}  // namespace machine
