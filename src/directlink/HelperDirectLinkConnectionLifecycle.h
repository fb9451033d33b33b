#pragma once
// The cable connector's record of its one primary connection attempt, and the table that turns
// that connection's events into actions. A plain value; confine it to its owner's queue.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lq {

enum class HelperDirectLinkConnectionPhase { idle, establishing, authorizedReady };

// What happened to a connection; every event names the connection generation it concerns.
struct HelperDirectLinkConnectionEvent {
  enum class Kind { pathObserved, ready, waiting, failed, cancelled, establishmentTimedOut };

  Kind kind;
  std::uint64_t generation;
  // `pathObserved`: the route check of the new path (false unless the connection was already
  // authorized); `ready`: the route check when it became ready. False for the other kinds.
  bool routeValid = false;

  static HelperDirectLinkConnectionEvent pathObserved(std::uint64_t g, bool routeValid) {
    return {Kind::pathObserved, g, routeValid};
  }
  static HelperDirectLinkConnectionEvent ready(std::uint64_t g, bool routeValid) {
    return {Kind::ready, g, routeValid};
  }
  static HelperDirectLinkConnectionEvent waiting(std::uint64_t g) { return {Kind::waiting, g}; }
  static HelperDirectLinkConnectionEvent failed(std::uint64_t g) { return {Kind::failed, g}; }
  static HelperDirectLinkConnectionEvent cancelled(std::uint64_t g) { return {Kind::cancelled, g}; }
  static HelperDirectLinkConnectionEvent establishmentTimedOut(std::uint64_t g) {
    return {Kind::establishmentTimedOut, g};
  }

  bool operator==(const HelperDirectLinkConnectionEvent&) const = default;
};

enum class HelperDirectLinkConnectionAction { ignore, recordPreReadyPath, authorize, terminate };

std::string_view rawValue(HelperDirectLinkConnectionAction action);

struct HelperDirectLinkConnectionLifecycle {
  std::optional<std::uint64_t> generation;  // absent while idle
  HelperDirectLinkConnectionPhase phase = HelperDirectLinkConnectionPhase::idle;
  bool recordedPreReadyPath = false;

  // A primary connection was opened (or taken over) with this generation.
  void begin(std::uint64_t connectionGeneration) {
    generation = connectionGeneration;
    phase = HelperDirectLinkConnectionPhase::establishing;
    recordedPreReadyPath = false;
  }
  // The connection was torn down; also what a `terminate` action does.
  void reset() { *this = HelperDirectLinkConnectionLifecycle{}; }

  // The action for `event`: `ignore` for a generation other than the tracked one or while idle;
  // otherwise as the transition table says, updating this record.
  HelperDirectLinkConnectionAction handle(const HelperDirectLinkConnectionEvent& event);

  bool operator==(const HelperDirectLinkConnectionLifecycle&) const = default;
};

}  // namespace lq
