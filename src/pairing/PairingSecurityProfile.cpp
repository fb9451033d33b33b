#include "pairing/PairingSecurityProfile.h"

namespace lq {

std::optional<std::string> PairingSecurityProfile::displaySAS(ByteView exporterSecret) {
  constexpr std::size_t kShownBytes = 5;
  if (exporterSecret.size() < kShownBytes) return std::nullopt;
  const std::string digits = toHex(exporterSecret.first(kShownBytes), /*upper=*/true);
  return digits.substr(0, 5) + "-" + digits.substr(5);
}

}  // namespace lq
