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
  decltype(&EVP_MD_CTX_new) made = nullptr;
  decltype(&EVP_MD_CTX_free) freed = nullptr;
  decltype(&EVP_DigestInit_ex) begun = nullptr;
  decltype(&EVP_DigestUpdate) fed = nullptr;
  decltype(&EVP_DigestFinal_ex) ended = nullptr;
};

const crypto& library() {
  static const crypto loaded = [] {
    crypto c;
    if (void* l = platform::open_library(QUOREL_CRYPTO_LIBRARY)) {
      c.digest = reinterpret_cast<decltype(&EVP_Digest)>(platform::find_function(l, "EVP_Digest"));
      c.md5 = reinterpret_cast<decltype(&EVP_md5)>(platform::find_function(l, "EVP_md5"));
      c.made = reinterpret_cast<decltype(&EVP_MD_CTX_new)>(platform::find_function(l, "EVP_MD_CTX_new"));
      c.freed = reinterpret_cast<decltype(&EVP_MD_CTX_free)>(platform::find_function(l, "EVP_MD_CTX_free"));
      c.begun = reinterpret_cast<decltype(&EVP_DigestInit_ex)>(platform::find_function(l, "EVP_DigestInit_ex"));
      c.fed = reinterpret_cast<decltype(&EVP_DigestUpdate)>(platform::find_function(l, "EVP_DigestUpdate"));
      c.ended = reinterpret_cast<decltype(&EVP_DigestFinal_ex)>(platform::find_function(l, "EVP_DigestFinal_ex"));
    }
    return c;
  }();
  return loaded;
}

// The library, or the end of the tool: a database cannot be named without it.
const crypto& needed() {
  const crypto& c = library();
  if (c.digest == nullptr || c.md5 == nullptr || c.made == nullptr || c.freed == nullptr || c.begun == nullptr ||
      c.fed == nullptr || c.ended == nullptr) {
    constexpr std::string_view text =
        "quorel: " QUOREL_CRYPTO_LIBRARY ", which gives a program database its digest, could not be loaded.\n";
    platform::write_once(2, text.data(), text.size());
    platform::exit_process(2);
  }
  return c;
}

}  // namespace

md5_sink::md5_sink(binary::sink& out) : out_(out) {
  const crypto& c = needed();
  context_ = c.made();
  // A digest of bytes in memory fails only when the library cannot allocate.
  if (context_ == nullptr || c.begun(static_cast<EVP_MD_CTX*>(context_), c.md5(), nullptr) != 1)
    platform::out_of_memory();
}

md5_sink::~md5_sink() { library().freed(static_cast<EVP_MD_CTX*>(context_)); }

void md5_sink::take(std::span<const uint8_t> bytes) {
  if (library().fed(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) platform::out_of_memory();
  out_.put(bytes);
}

std::array<uint8_t, 16> md5_sink::digest() {
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  if (library().ended(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 || length != 16)
    platform::out_of_memory();
  return digest;
}

std::array<uint8_t, 16> md5_of(std::span<const uint8_t> bytes) {
  const crypto& c = needed();
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  // A digest of bytes in memory fails only when the library cannot allocate.
  if (c.digest(bytes.data(), bytes.size(), digest.data(), &length, c.md5(), nullptr) != 1 || length != 16)
    platform::out_of_memory();
  return digest;
}

}  // namespace pdb
