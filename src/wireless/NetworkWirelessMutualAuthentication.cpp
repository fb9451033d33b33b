#include "wireless/NetworkWirelessMutualAuthentication.h"

#include "platform/Text.h"
#include "platform/unicode/Unicode.h"

namespace lq {

std::optional<std::size_t> NetworkWirelessMutualAuthentication::displayNameLength(ByteView header,
                                                                                  MessageKind expectedKind) {
  if (header.size() != kHeaderLength) return std::nullopt;
  if (header[0] != kMarker[0] || header[1] != kMarker[1] || header[2] != wireByte(expectedKind)) return std::nullopt;
  if (header[3] > kMaximumDisplayNameLength) return std::nullopt;
  return header[3];
}

Bytes NetworkWirelessMutualAuthentication::frame(MessageKind kind, const std::optional<std::string>& displayName) {
  std::optional<std::string> name = normalizedDisplayName(displayName);
  Bytes out;
  BigEndianWriter writer(out);
  writer.u8(kMarker[0]);
  writer.u8(kMarker[1]);
  writer.u8(wireByte(kind));
  writer.u8(static_cast<std::uint8_t>(name ? name->size() : 0));
  if (name) writer.text(*name);
  return out;
}

std::optional<std::string> NetworkWirelessMutualAuthentication::normalizedDisplayName(
    const std::optional<std::string>& displayName) {
  if (!displayName) return std::nullopt;
  std::string trimmed = trimWhitespaceAndNewlines(*displayName);
  if (trimmed.empty() || trimmed.size() > kMaximumDisplayNameLength) return std::nullopt;
  if (containsControlOrFormatCharacter(trimmed)) return std::nullopt;
  return trimmed;
}

std::optional<std::string> NetworkWirelessMutualAuthentication::decodeDisplayName(ByteView bytes) {
  if (bytes.empty() || bytes.size() > kMaximumDisplayNameLength) return std::nullopt;
  std::string_view text = asText(bytes);
  if (!isValidUtf8(text)) return std::nullopt;
  return normalizedDisplayName(std::string(text));
}

}  // namespace lq
