#pragma once
// The key that names one discovered App endpoint on one interface.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lq {

struct HelperDirectLinkCandidateIdentity {
  // Each component written as its UTF-8 byte length in decimal, ":", and the component, with
  // no separator: first the proven interface's name (empty when there is none, giving "0:"),
  // then the service components. Interface "en7" with "bonjour", "iPad" gives
  // "3:en77:bonjour4:iPad". The length prefixes keep keys unambiguous whatever the texts hold.
  static std::string key(std::span<const std::string> serviceComponents,
                         std::optional<std::string_view> provenInterface);
};

}  // namespace lq
