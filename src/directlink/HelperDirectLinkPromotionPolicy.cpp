#include "directlink/HelperDirectLinkPromotionPolicy.h"

#include <algorithm>

namespace lq {

namespace {
constexpr std::size_t deviceIdentityLength = 32;
}

std::vector<std::string> HelperDirectLinkPromotionPolicy::eligibleKeys(
    const std::optional<Bytes>& selectedIdentityID, const std::optional<Bytes>& primaryIdentityID,
    bool primaryHasSession, std::span<const HelperDirectLinkStandbyCandidate> candidates) {
  if (!selectedIdentityID || selectedIdentityID->size() != deviceIdentityLength) return {};
  if (primaryIdentityID == selectedIdentityID && primaryHasSession) return {};
  std::vector<std::string> keys;
  for (const auto& candidate : candidates) {
    if (candidate.ready && candidate.identityID == selectedIdentityID) keys.push_back(candidate.key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool HelperCableProtocolAdmission::permitsStart(bool acknowledgementSent, const std::optional<Bytes>& provenIdentityID,
                                                const std::optional<Bytes>& selectedIdentityID) {
  return acknowledgementSent && provenIdentityID && (!selectedIdentityID || selectedIdentityID == provenIdentityID);
}

}  // namespace lq
