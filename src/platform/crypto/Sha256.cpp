#include "platform/crypto/Sha256.h"

#include <openssl/sha.h>

namespace lq::crypto {

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

}  // namespace lq::crypto
