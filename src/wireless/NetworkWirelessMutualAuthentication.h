#pragma once
// The small authentication frames exchanged inside TLS before the input protocol starts (the
// hello, or the handover handshake), and the display-name rule every name that enters or
// leaves the system goes through. Stateless; safe from any thread.
//
// Frame: 0xA6 0x02, kind byte (index + 1), L (0-96), then L bytes of normalized UTF-8 name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace lq {

class NetworkWirelessMutualAuthentication {
 public:
  NetworkWirelessMutualAuthentication() = delete;

  enum class MessageKind : std::uint8_t {
    appHello = 0,        // App to helper; optionally the App's name
    helperHello = 1,     // helper to App; the helper's name, none at the end of a handover
    handoverOffer = 2,   // App to helper; never a name
    handoverReady = 3,   // helper to App; never a name
    handoverCommit = 4,  // App to helper; never a name
  };

  static constexpr std::array<std::uint8_t, 2> kMarker = {0xA6, 0x02};
  static constexpr std::size_t kHeaderLength = 4;
  static constexpr std::size_t kMaximumDisplayNameLength = 96;

  // The byte the wire carries for a kind: its index + 1.
  static constexpr std::uint8_t wireByte(MessageKind kind) { return static_cast<std::uint8_t>(kind) + 1; }

  // L, when `header` is exactly the four bytes A6 02 <kind byte> L with L <= 96; nothing for
  // anything else, including any other length.
  static std::optional<std::size_t> displayNameLength(ByteView header, MessageKind expectedKind);

  // The header with the normalized name's length, then the name; L = 0 without a name (absent,
  // or refused by the rule).
  static Bytes frame(MessageKind kind, const std::optional<std::string>& displayName);

  // Trims white space and line breaks at both ends; nothing when the result is empty, holds a
  // control or format character (Cc, Cf), or is longer than 96 bytes in UTF-8. Inner white
  // space is kept.
  static std::optional<std::string> normalizedDisplayName(const std::optional<std::string>& displayName);

  // Received name bytes: nothing for 0 or more than 96 bytes or bytes that are not UTF-8;
  // otherwise the normalized text (which may still be nothing).
  static std::optional<std::string> decodeDisplayName(ByteView bytes);
};

}  // namespace lq
