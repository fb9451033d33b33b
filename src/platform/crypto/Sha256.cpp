#include "platform/crypto/Sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace lq::crypto {

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

struct Sha256Stream::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
  void reset() { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { state_->reset(); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(ByteView data) { EVP_DigestUpdate(state_->context, data.data(), data.size()); }

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  state_->reset();
  return digest;
}

}  // namespace lq::crypto
