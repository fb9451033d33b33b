// The parts of the device-identity exchange that need cryptography: the transcript's hash and
// the challenge nonce.
#include "directlink/CableDeviceIdentityControl.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/Sha256.h"

namespace lq {

CableDeviceIdentityResult<CableDeviceIdentityControl::TranscriptHash> CableDeviceIdentityControl::transcriptHash(
    const Challenge& challenge, std::uint64_t appRouteGeneration, ByteView publicKey) {
  auto bytes = transcript(challenge, appRouteGeneration, publicKey);
  if (!bytes) return bytes.error();
  return crypto::sha256(bytes.value());
}

CableDeviceIdentityResult<CableDeviceIdentityControl::Nonce> CableDeviceIdentityControl::freshNonce() {
  return freshNonce(crypto::SecureRandom::system());
}

CableDeviceIdentityResult<CableDeviceIdentityControl::Nonce> CableDeviceIdentityControl::freshNonce(
    crypto::SecureRandom& random) {
  Nonce nonce{};
  if (!random.fill(nonce)) return CableDeviceIdentityError::randomFailure(randomSourceFailureStatus);
  return nonce;
}

}  // namespace lq
