#pragma once
// The pairing bootstrap: which window (or listener) the App answers, until when, which helper
// it must find at the other end (fingerprint) and a fresh nonce. Shown as a QR code by the
// pairing window and sent in the bootstrap frame by the pairing listeners; in both cases as
// the text of encodedURL(). An immutable value; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/qr/QrCode.h"

namespace lq {

namespace crypto {
class SecureRandom;
}

struct PairingQRCode {
  static constexpr std::uint64_t kFormatVersion = 1;
  static constexpr std::size_t kWindowIDLength = 16;
  static constexpr std::size_t kFingerprintLength = 32;
  static constexpr std::size_t kNonceLength = 32;
  // The QR symbol's error correction.
  static constexpr qr::ErrorCorrection kErrorCorrection = qr::ErrorCorrection::medium;

  // The fields do not check their own lengths; make() does.
  Bytes windowID;           // 16 bytes
  Date expiresAt;           // end of validity, wall clock
  Bytes helperFingerprint;  // 32 bytes, the helper's canonical fingerprint
  Bytes nonce;              // 32 bytes from the secure random source

  // A payload with a fresh nonce; nothing when a length is wrong or the generator fails.
  static std::optional<PairingQRCode> make(ByteView windowID, Date expiresAt, ByteView helperFingerprint,
                                           crypto::SecureRandom& random);

  // "lumiquill://pair?v=1&w=<windowID>&e=<expiry>&m=<fingerprint>&n=<nonce>": the byte
  // fields in base64url without padding, the expiry in whole seconds since 1970 (rounded
  // down; an expiry before 1970 gives 0).
  std::string encodedURL() const;

  // The QR symbol of encodedURL() at error-correction level M; nothing when it cannot be made.
  std::optional<qr::ModuleMatrix> symbol() const;

  bool operator==(const PairingQRCode&) const = default;
};

}  // namespace lq
