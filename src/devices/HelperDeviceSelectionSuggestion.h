#pragma once
// A proposal to move input from the selected device to another one, with the counters that
// tell whether it still belongs to the moment it was made.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace lq {

struct HelperDeviceSelectionSuggestion {
  Bytes currentIdentityID;                            // the selected identity when made
  Bytes availableIdentityID;                          // the device proposed
  std::uint64_t selectionGeneration = 0;              // the selection-change counter when made
  std::uint64_t offlineEpisodeGeneration = 0;         // the suggestion-episode counter when made
  bool isCable = false;                               // the proposed device had a proven cable when made
  std::optional<std::string> currentDeviceReference;  // the selected device's remembered name

  bool operator==(const HelperDeviceSelectionSuggestion&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HelperDeviceSelectionSuggestion& suggestion);

}  // namespace lq
