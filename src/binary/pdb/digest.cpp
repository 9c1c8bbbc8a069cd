// The MD5 digest that names a program database: libcrypto's, over the
// whole file. The library is loaded the first time a database is named,
// not at every start of the tool: binding it took longer than checking and
// running a small program.
#include <openssl/evp.h>

#include <string_view>

#include "binary/pdb/writer.h"
#include "platform/platform.h"

namespace pdb {

namespace {

struct crypto {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
};

const crypto& library() {
  static const crypto loaded = [] {
    crypto c;
    if (void* l = platform::open_library(QUOREL_CRYPTO_LIBRARY)) {
      c.digest = reinterpret_cast<decltype(&EVP_Digest)>(platform::find_function(l, "EVP_Digest"));
      c.md5 = reinterpret_cast<decltype(&EVP_md5)>(platform::find_function(l, "EVP_md5"));
    }
    return c;
  }();
  return loaded;
}

}  // namespace

std::array<uint8_t, 16> md5_of(std::span<const uint8_t> bytes) {
  const crypto& c = library();
  if (c.digest == nullptr || c.md5 == nullptr) {
    constexpr std::string_view text =
        "quorel: " QUOREL_CRYPTO_LIBRARY ", which gives a program database its digest, could not be loaded.\n";
    platform::write_once(2, text.data(), text.size());
    platform::exit_process(2);
  }
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  // A digest of bytes in memory fails only when the library cannot allocate.
  if (c.digest(bytes.data(), bytes.size(), digest.data(), &length, c.md5(), nullptr) != 1 || length != 16)
    platform::out_of_memory();
  return digest;
}

}  // namespace pdb
