// The MD5 digest that names a program database: libcrypto's, over the
// whole file.
#include <openssl/evp.h>

#include "binary/pdb/writer.h"
#include "platform/platform.h"

namespace pdb {

std::array<uint8_t, 16> md5_of(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  // A digest of bytes in memory fails only when the library cannot allocate.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16)
    platform::out_of_memory();
  return digest;
}

}  // namespace pdb
