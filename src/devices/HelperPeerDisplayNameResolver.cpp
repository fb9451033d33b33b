#include "devices/HelperPeerDisplayNameResolver.h"

#include <algorithm>
#include <array>

#include "platform/Text.h"
#include "wireless/NetworkWirelessMutualAuthentication.h"

namespace lq {

namespace {

// The generic names are ASCII, and no other character lowers to one of their letters, so an
// ASCII lowering decides equality with them as a full Unicode lowering would.
std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

bool HelperPeerDisplayNameResolver::isGeneric(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kGeneric = {"iphone", "ipad", "apple iphone", "apple ipad"};
  auto lowered = asciiLowercased(trimWhitespaceAndNewlines(name));
  return std::find(kGeneric.begin(), kGeneric.end(), lowered) != kGeneric.end();
}

std::string HelperPeerDisplayNameResolver::resolve(ByteView peerID, const std::optional<std::string>& localAlias,
                                                   const std::optional<std::string>& advertisedName) {
  if (auto alias = NetworkWirelessMutualAuthentication::normalizedDisplayName(localAlias)) return *alias;
  auto announced = NetworkWirelessMutualAuthentication::normalizedDisplayName(advertisedName);
  if (announced && !isGeneric(*announced)) return *announced;

  std::string_view model = "iPhone";
  if (announced && asciiLowercased(*announced).find("ipad") != std::string::npos) model = "iPad";
  std::string digits = toHex(peerID.first(std::min<std::size_t>(2, peerID.size())), true);
  if (digits.empty()) digits = "0000";
  return std::string(model) + std::string(separator) + digits;
}

}  // namespace lq
