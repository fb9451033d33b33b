#pragma once
// NIST P-256 keys and ECDSA with SHA-256, as value types. Copies share one immutable key
// object, so copying is cheap; every operation is safe from any thread.
//
// A public key is exchanged as its 65-byte uncompressed point, 0x04 ‖ X ‖ Y (ANSI X9.63);
// signatures are the DER form of ECDSA-Sig-Value (a SEQUENCE of the INTEGERs r and s).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Bytes.h"

namespace lq::crypto {

namespace detail {
struct EvpKey;  // the OpenSSL key; see platform/crypto/OpenSslHandles.h
}

inline constexpr std::size_t kP256PublicKeyX963Size = 65;
using P256PublicKeyX963 = std::array<std::uint8_t, kP256PublicKeyX963Size>;

class P256PublicKey {
 public:
  // Accepts exactly 0x04 ‖ X ‖ Y of a point on the curve; compressed (0x02, 0x03) and hybrid
  // (0x06, 0x07) encodings, the point at infinity and every other length give nothing.
  static std::optional<P256PublicKey> fromX963(ByteView bytes);

  const P256PublicKeyX963& x963() const { return x963_; }

  // True only for a valid DER signature by this key over SHA-256 of `message`; a signature with
  // trailing bytes or a non-minimal encoding is refused.
  bool verifyEcdsaSha256Der(ByteView message, ByteView derSignature) const;

  bool operator==(const P256PublicKey& other) const { return x963_ == other.x963_; }

  const std::shared_ptr<const detail::EvpKey>& handle() const { return key_; }

 private:
  P256PublicKey(std::shared_ptr<const detail::EvpKey> key, const P256PublicKeyX963& x963)
      : key_(std::move(key)), x963_(x963) {}
  std::shared_ptr<const detail::EvpKey> key_;
  P256PublicKeyX963 x963_;
};

class P256PrivateKey {
 public:
  // A new key from the system's secure generator; nothing when the generator fails.
  static std::optional<P256PrivateKey> generate();

  // An unencrypted PKCS#8 PrivateKeyInfo holding a P-256 key; any other curve or algorithm,
  // an inconsistent key pair or bytes after the structure give nothing.
  static std::optional<P256PrivateKey> fromPkcs8Der(ByteView der);

  // The key as unencrypted PKCS#8 DER (with the named curve and the public point). The result
  // is secret: wipe it with wipeSecret() once it has been stored.
  Bytes pkcs8Der() const;

  const P256PublicKey& publicKey() const { return publicKey_; }
  const P256PublicKeyX963& publicKeyX963() const { return publicKey_.x963(); }

  // ECDSA over SHA-256 of `message`, in DER; nothing when signing fails.
  std::optional<Bytes> signEcdsaSha256Der(ByteView message) const;

  const std::shared_ptr<const detail::EvpKey>& handle() const { return key_; }

 private:
  P256PrivateKey(std::shared_ptr<const detail::EvpKey> key, P256PublicKey publicKey)
      : key_(std::move(key)), publicKey_(std::move(publicKey)) {}
  static std::optional<P256PrivateKey> adopt(std::shared_ptr<const detail::EvpKey> key);
  std::shared_ptr<const detail::EvpKey> key_;
  P256PublicKey publicKey_;
};

// The same check as P256PublicKey::verifyEcdsaSha256Der, for a key given as its 65 bytes;
// false when the key is not a valid uncompressed P-256 point.
bool verifyEcdsaSha256Der(ByteView publicKeyX963, ByteView message, ByteView derSignature);

// Overwrites the bytes (in a way the compiler cannot drop) and empties the buffer.
void wipeSecret(Bytes& secret);

}  // namespace lq::crypto
