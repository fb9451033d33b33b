#pragma once
// The bootstrap frame that the cable-assisted and recovery pairing listeners send as the first
// application bytes of an admitted TLS connection: "LQCP", the payload's length N as an
// unsigned 32-bit big-endian number (1 to 4096), then N bytes of UTF-8, the pairing URL of a
// fresh bootstrap without a terminator. Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/PairingQRCode.h"
#include "platform/Bytes.h"

namespace lq {

class CablePairingBootstrapWire {
 public:
  CablePairingBootstrapWire() = delete;

  static constexpr std::string_view magic = "LQCP";
  static constexpr std::size_t kHeaderLength = 8;
  static constexpr std::uint32_t kMaximumPayloadLength = 4096;
  // How long a listener's bootstrap is valid, from the moment it is made.
  static constexpr double kBootstrapLifetimeSeconds = 120;

  // The frame of `bootstrap`'s pairing URL; nothing when the URL is empty or over 4096 bytes.
  static std::optional<Bytes> encode(const PairingQRCode& bootstrap);
  // The frame of any payload text, under the same limits.
  static std::optional<Bytes> encodePayload(std::string_view payload);

  // N from the first 8 bytes of a frame: nothing unless `header` is exactly 8 bytes, starts
  // with the magic and N lies in 1 to 4096.
  static std::optional<std::uint32_t> payloadLength(ByteView header);
  // The payload text of one whole frame: nothing unless the header is valid, exactly N bytes
  // follow it and they are valid UTF-8.
  static std::optional<std::string> decode(ByteView frame);

  // A listener's bootstrap: 16 random bytes of window identifier, then 32 of nonce, from
  // `random`; the expiry 120 s after `now`. Nothing when a draw fails or the fingerprint is not
  // 32 bytes.
  static std::optional<PairingQRCode> makeBootstrap(ByteView helperFingerprint, Date now, crypto::SecureRandom& random);
};

}  // namespace lq
