#pragma once
// Which standby connections may take over, and whether an input session may start on a cable
// connection. Pure functions; any thread. Identities are the 32-byte device identities as the
// connector holds them (optional byte strings).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace lq {

// One standby probe as promotion sees it.
struct HelperDirectLinkStandbyCandidate {
  std::string key;                  // the probe's candidate key
  std::optional<Bytes> identityID;  // the device identity its App proved
  bool ready = false;               // ready for promotion

  bool operator==(const HelperDirectLinkStandbyCandidate&) const = default;
};

struct HelperDirectLinkPromotionPolicy {
  // The keys, in ascending order, of the ready candidates whose proven identity is the selected
  // one. Empty when no 32-byte identity is selected, or when the primary connection already runs
  // an input session for the selected identity.
  static std::vector<std::string> eligibleKeys(const std::optional<Bytes>& selectedIdentityID,
                                               const std::optional<Bytes>& primaryIdentityID, bool primaryHasSession,
                                               std::span<const HelperDirectLinkStandbyCandidate> candidates);
};

struct HelperCableProtocolAdmission {
  // True exactly when the acknowledgement has been sent, an identity was proven, and either
  // nothing is selected or the selection is that identity (byte for byte).
  static bool permitsStart(bool acknowledgementSent, const std::optional<Bytes>& provenIdentityID,
                           const std::optional<Bytes>& selectedIdentityID);
};

}  // namespace lq
