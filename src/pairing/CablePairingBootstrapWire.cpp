#include "pairing/CablePairingBootstrapWire.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/crypto/SecureRandom.h"

namespace lq {

std::optional<Bytes> CablePairingBootstrapWire::encode(const PairingQRCode& bootstrap) {
  return encodePayload(bootstrap.encodedURL());
}

std::optional<Bytes> CablePairingBootstrapWire::encodePayload(std::string_view payload) {
  if (payload.empty() || payload.size() > kMaximumPayloadLength) return std::nullopt;
  Bytes frame(kHeaderLength + payload.size());
  std::copy(magic.begin(), magic.end(), frame.begin());
  storeU32(frame.data() + magic.size(), static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + kHeaderLength);
  return frame;
}

std::optional<std::uint32_t> CablePairingBootstrapWire::payloadLength(ByteView header) {
  if (header.size() != kHeaderLength || asText(header.first(magic.size())) != magic) return std::nullopt;
  const std::uint32_t length = loadU32(header.data() + magic.size());
  if (length < 1 || length > kMaximumPayloadLength) return std::nullopt;
  return length;
}

std::optional<std::string> CablePairingBootstrapWire::decode(ByteView frame) {
  if (frame.size() < kHeaderLength) return std::nullopt;
  auto length = payloadLength(frame.first(kHeaderLength));
  if (!length || frame.size() - kHeaderLength != *length) return std::nullopt;
  std::string_view payload = asText(frame.subspan(kHeaderLength));
  if (!isValidUtf8(payload)) return std::nullopt;
  return std::string(payload);
}

std::optional<PairingQRCode> CablePairingBootstrapWire::makeBootstrap(ByteView helperFingerprint, Date now,
                                                                      crypto::SecureRandom& random) {
  auto windowID = random.bytes(PairingQRCode::kWindowIDLength);
  if (!windowID) return std::nullopt;
  // The nonce is drawn second, by make(), which also checks the lengths.
  return PairingQRCode::make(*windowID, now.adding(kBootstrapLifetimeSeconds), helperFingerprint, random);
}

}  // namespace lq
