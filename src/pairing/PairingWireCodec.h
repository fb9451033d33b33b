#pragma once
// The pairing wire protocol's codec: pure functions between messages and whole frames,
// callable from any thread; failures are returned, never thrown.
//
// Frame: body length L (unsigned 32-bit big-endian, at most 20,000), then the body, whose
// first byte is the message type (1 to 13). Cutting a stream into frames is the channel's job.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Result.h"
#include "pairing/PairingWireMessage.h"
#include "platform/Bytes.h"

namespace lq::PairingWireCodec {

inline constexpr std::size_t kLengthPrefixSize = 4;
inline constexpr std::size_t kMaximumBodyLength = 20000;
inline constexpr std::size_t kMaximumFrameLength = kLengthPrefixSize + kMaximumBodyLength;
// The hello's body before the credential: type, bootstrap, two roles, window identifier,
// nonce, two fingerprints, credential length.
inline constexpr std::size_t kClientHelloFixedLength = 118;
inline constexpr std::size_t kMaximumCredentialLength = 16384;
inline constexpr std::size_t kMaximumDisplayNameLength = 96;

// The whole frame. A hello whose transcript's role binding is not valid or whose credential
// is not 1 to 16,384 bytes is refused with `oversized`; so is a body over 20,000 bytes. A
// display name that the display-name rule refuses is sent as no name. Never `malformed`.
Result<Bytes, PairingWireCodecError> encode(const PairingWireMessage& message);

// Exactly one whole frame. `oversized` for a length field over 20,000; `malformed` for
// anything else that is not a valid message (the hello's role binding is not checked here).
Result<PairingWireMessage, PairingWireCodecError> decode(ByteView frame);

// Appends the name part of an appMetadata or helperMetadata body: the normalized name's
// length byte and its UTF-8 bytes, or a 0 length byte without a name.
void appendDisplayName(const std::optional<std::string>& displayName, Bytes& body);

// The metadata message `type` (appMetadata or helperMetadata) from its whole body, type byte
// included; `malformed` unless the length byte is at most 96, matches the body, and a name
// that is present survives the display-name rule (the message carries it normalized).
Result<PairingWireMessage, PairingWireCodecError> decodeDisplayName(ByteView body, PairingWireMessageType type);

}  // namespace lq::PairingWireCodec
