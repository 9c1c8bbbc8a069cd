// Atomic operations on 1-, 2-, 4- and 8-byte integers in the process's
// memory, done with the processor's own atomic instructions.
#include <bit>

#include "machine/machine.h"
#include "machine/words.h"

namespace machine {

namespace {

enum class atomic_op : uint32_t { load, store, exchange, compare_exchange, add, sub, and_, or_, xor_, min, max, fence };

inline constexpr uint32_t unsigned_flag = 0x100;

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
    case atomic_op::store: __atomic_exchange_n(at, operand, __ATOMIC_SEQ_CST); return 0;
    case atomic_op::exchange: return __atomic_exchange_n(at, operand, __ATOMIC_SEQ_CST);
    case atomic_op::compare_exchange: {
      T expected = operand;
      __atomic_compare_exchange_n(at, &expected, second, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
      return expected;
    }
    case atomic_op::add: return __atomic_fetch_add(at, operand, __ATOMIC_SEQ_CST);
    case atomic_op::sub: return __atomic_fetch_sub(at, operand, __ATOMIC_SEQ_CST);
    default: {
      T old = __atomic_load_n(at, __ATOMIC_SEQ_CST);
      while (!__atomic_compare_exchange_n(at, &old, combined(op, old, operand), false, __ATOMIC_SEQ_CST,
                                          __ATOMIC_SEQ_CST)) {
      }
      return old;
    }
  }
}

template <class T>
uint64_t widened(uint64_t address, atomic_op op, uint64_t operand, uint64_t second) {
  T got = atomically_as<T>(reinterpret_cast<T*>(address), op, static_cast<T>(operand), static_cast<T>(second));
  // Signed values extend their sign; unsigned ones zeros.
  if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(got));
  } else {
    return static_cast<uint64_t>(got);
  }
}

}  // namespace

uint64_t atomically(uint64_t address, uint32_t operation, uint32_t access_word, uint64_t operand, uint64_t second) {
  using compiler::intermediate::access;
  atomic_op op = operation > uint32_t(atomic_op::max) ? atomic_op::max : atomic_op(operation);
  const auto a = access(access_word & 0xFF);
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
    case access::f32: {
      // Only the value's 4 bytes are touched: the machine's real words are
      // doubles, so the bits go through single precision and back.
      const auto bits = [](uint64_t real) {
        return uint64_t(std::bit_cast<uint32_t>(static_cast<float>(words::as_real(real))));
      };
      const uint64_t got = widened<uint32_t>(address, op, bits(operand), bits(second));
      if (op == atomic_op::store) return 0;
      return words::of_real(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(got))));
    }
    case access::i64:
      return is_unsigned ? widened<uint64_t>(address, op, operand, second)
                         : widened<int64_t>(address, op, operand, second);
    default: return widened<uint64_t>(address, op, operand, second);
  }
}

}  // namespace machine
