#pragma once
// The values both ends of a pairing ceremony bind: carried in the App's hello, fed (as its
// canonical bytes) into the TLS exporter that yields the security code, and hashed into the
// ceremony identifier of the new trust record. A plain value; pure functions.

#include <cstddef>
#include <cstdint>

#include "pairing/PairingBootstrap.h"
#include "platform/Bytes.h"

namespace lq {

struct PairingTranscript {
  static constexpr std::uint8_t kFormatVersion = 1;
  static constexpr std::size_t kWindowIDLength = 16;
  static constexpr std::size_t kNonceLength = 32;
  static constexpr std::size_t kFingerprintLength = 32;
  // Size of the canonical bytes when the role binding is valid.
  static constexpr std::size_t kCanonicalLength = 122;

  PairingBootstrap bootstrap = PairingBootstrap::qr;
  Bytes windowID;           // the bootstrap payload's window identifier
  Bytes nonce;              // the bootstrap payload's nonce
  Bytes appFingerprint;     // canonical fingerprint of the App's TLS certificate
  Bytes helperFingerprint;  // the helper's canonical fingerprint, as the bootstrap carried it
  PairingEndpointRole appRole = PairingEndpointRole::app;
  PairingEndpointRole helperRole = PairingEndpointRole::helper;

  // The roles are app and helper, the window identifier has 16 bytes, and the nonce and both
  // fingerprints 32 each.
  bool hasValidRoleBinding() const;

  // Version byte 0x01, the bootstrap byte, the window identifier (no prefix), the nonce and
  // the two fingerprints each behind a 16-bit big-endian length, then the two role bytes.
  // Taken only of transcripts whose role binding is valid (then 122 bytes).
  Bytes canonicalBytes() const;

  // Writes `field` behind its length as a 16-bit big-endian integer.
  // REQUIRES: field.size() <= 65535.
  static void append(ByteView field, Bytes& out);

  bool operator==(const PairingTranscript&) const = default;
};

}  // namespace lq
