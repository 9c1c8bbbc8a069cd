// Atomic operations on 1-, 2-, 4- and 8-byte integers and on reals in the
// process's memory, done with the processor's own atomic instructions.
#include "machine/machine.h"
#include "compiler/intermediate/words.h"

namespace machine {

namespace words = compiler::intermediate::words;

namespace {

// The numbers matter: `atomically` casts its `operation` argument straight to this type, so `load`
// must stay 0 and `max` 10, and reordering the names changes what existing operation numbers do.
enum class atomic_op : uint32_t { load, store, exchange, compare_exchange, add, sub, and_, or_, xor_, min, max, fence };

// Sits just above the low byte that holds the access kind, so masking with 0xFF drops it.
inline constexpr uint32_t unsigned_flag = 0x100;

// Computes the new value for the compare-exchange loop in `atomically_as`. It may run several
// times for one operation, so it must stay free of side effects. T decides the order for min and
// max: byte 0xFF is below 1 as `int8_t` (-1) but above it as `uint8_t` (255).
template <class T>
T combined(atomic_op op, T old, T operand) {
  switch (op) {
    case atomic_op::and_: return old & operand;
    case atomic_op::or_: return old | operand;
    case atomic_op::xor_: return old ^ operand;
    case atomic_op::min: return operand < old ? operand : old;
    default: return operand > old ? operand : old;
  }
}

// One indivisible operation at the width and signedness of T.
template <class T>
T atomically_as(T* at, atomic_op op, T operand, T second) {
  switch (op) {
    case atomic_op::load: return __atomic_load_n(at, __ATOMIC_SEQ_CST);
    // The exchange's old value is dropped, and a store answers 0.
    case atomic_op::store: __atomic_exchange_n(at, operand, __ATOMIC_SEQ_CST); return 0;
    case atomic_op::exchange: return __atomic_exchange_n(at, operand, __ATOMIC_SEQ_CST);
    // A failed exchange writes the value found into `expected`, and a successful one leaves it
    // equal to `operand`, so both return the old value and the caller compares it with `operand`
    // to learn the outcome. With `operand` 5 and `second` 9, memory 5 becomes 9 and gives 5, while
    // memory 7 stays and gives 7.
    case atomic_op::compare_exchange: {
      T expected = operand;
      __atomic_compare_exchange_n(at, &expected, second, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
      return expected;
    }
    // Overflow wraps at the width of T, signed types included: an `int8_t` 127 plus 1 leaves -128
    // and returns 127.
    case atomic_op::add: return __atomic_fetch_add(at, operand, __ATOMIC_SEQ_CST);
    case atomic_op::sub: return __atomic_fetch_sub(at, operand, __ATOMIC_SEQ_CST);
    default: {
      T old = __atomic_load_n(at, __ATOMIC_SEQ_CST);
      // Each failure reloads `old`, so the next round combines the operand with the current value,
      // not a stale one.
      while (!__atomic_compare_exchange_n(at, &old, combined(op, old, operand), false, __ATOMIC_SEQ_CST,
                                          __ATOMIC_SEQ_CST)) {
      }
      return old;
    }
  }
}

template <class T>
uint64_t widened(uint64_t address, atomic_op op, uint64_t operand, uint64_t second) {
  // The casts keep only the low bytes of the operands. The address must be aligned for T.
  T got = atomically_as<T>(reinterpret_cast<T*>(address), op, static_cast<T>(operand), static_cast<T>(second));
  // Signed values extend their sign; unsigned ones zeros.
  if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(got));
  } else {
    return static_cast<uint64_t>(got);
  }
}

// A real held as its 64-bit pattern; an `f32` is kept in memory in 4 bytes.
template <class F, class Bits>
uint64_t real_atomically(uint64_t address, atomic_op op, uint64_t operand, uint64_t second) {
  auto in_memory = [](uint64_t word) {
    F x = static_cast<F>(words::as_real(word));
    return __builtin_bit_cast(Bits, x);
  };
  auto in_word = [](Bits bits) { return words::of_real(static_cast<double>(__builtin_bit_cast(F, bits))); };
  Bits* at = reinterpret_cast<Bits*>(address);
  switch (op) {
    case atomic_op::load:
    case atomic_op::store:
    case atomic_op::exchange:
    case atomic_op::compare_exchange:
    // Bitwise operations act on the pattern as stored, 4 bytes for an `f32`. The compare-exchange
    // also matches bits, so 0.0 and -0.0 count as different.
    case atomic_op::and_:
    case atomic_op::or_:
    case atomic_op::xor_: {
      Bits got = atomically_as<Bits>(at, op, in_memory(operand), in_memory(second));
      return op == atomic_op::store ? 0 : in_word(got);
    }
    default: {
      // Arithmetic on reals is arithmetic, not on their bits.
      F x = __builtin_bit_cast(F, in_memory(operand));
      Bits old = __atomic_load_n(at, __ATOMIC_SEQ_CST);
      for (;;) {
        F o = __builtin_bit_cast(F, old);
        // Computed in F, so `f32` results round to single precision. A NaN operand fails both
        // comparisons, so min and max then keep `o`.
        F r = op == atomic_op::add ? o + x : op == atomic_op::sub ? o - x : op == atomic_op::min ? (x < o ? x : o)
                                                                                                : (x > o ? x : o);
        // Comparing patterns rather than reals lets the loop finish when memory holds a NaN, which
        // never equals itself.
        if (__atomic_compare_exchange_n(at, &old, __builtin_bit_cast(Bits, r), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
          return in_word(old);
      }
    }
  }
}

}  // namespace

// Bytes touched by an access; 0 marks a kind with no width here, although `atomically` handles
// such a kind as an unsigned 8-byte word.
uint64_t atomic_width(uint32_t access_word) {
  using compiler::intermediate::access;
  switch (access(access_word & 0xFF)) {
    case access::i8:
    case access::u8: return 1;
    case access::i16:
    case access::u16: return 2;
    case access::i32:
    case access::u32:
    case access::f32: return 4;
    case access::i64:
    case access::f64: return 8;
    default: return 0;
  }
}

uint64_t atomically(uint64_t address, uint32_t operation, uint32_t access_word, uint64_t operand, uint64_t second) {
  using compiler::intermediate::access;
  // Numbers past `max` are clamped to it, so the switches below see only values up to 10.
  atomic_op op = operation > uint32_t(atomic_op::max) ? atomic_op::max : atomic_op(operation);
  const auto a = access(access_word & 0xFF);
  // Consulted only for the `i` kinds; the `u` kinds are unsigned regardless, and reals ignore it.
  const bool is_unsigned = (access_word & unsigned_flag) != 0;
  switch (a) {
    case access::i8:
      return is_unsigned ? widened<uint8_t>(address, op, operand, second) : widened<int8_t>(address, op, operand, second);
    case access::u8: return widened<uint8_t>(address, op, operand, second);
    case access::i16:
      return is_unsigned ? widened<uint16_t>(address, op, operand, second)
                         : widened<int16_t>(address, op, operand, second);
    case access::u16: return widened<uint16_t>(address, op, operand, second);
    case access::i32:
      return is_unsigned ? widened<uint32_t>(address, op, operand, second)
                         : widened<int32_t>(address, op, operand, second);
    case access::u32: return widened<uint32_t>(address, op, operand, second);
    case access::i64:
      return is_unsigned ? widened<uint64_t>(address, op, operand, second)
                         : widened<int64_t>(address, op, operand, second);
    case access::f32: return real_atomically<float, uint32_t>(address, op, operand, second);
    case access::f64: return real_atomically<double, uint64_t>(address, op, operand, second);
    default: return widened<uint64_t>(address, op, operand, second);
  }
}

}  // namespace machine
