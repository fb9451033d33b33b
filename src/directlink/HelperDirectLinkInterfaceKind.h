#pragma once
// Interface kinds and what the cable connector knows about an interface and a path.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directlink/InterfaceType.h"

namespace lq {

// The raw value of each case is its name.
enum class HelperDirectLinkInterfaceKind : std::uint8_t {
  other,
  wifi,
  cellular,
  wiredEthernet,
  loopback,
  unknown,
};

std::string_view rawValue(HelperDirectLinkInterfaceKind kind);
// Exactly the six raw values; any other text gives nothing.
std::optional<HelperDirectLinkInterfaceKind> helperDirectLinkInterfaceKind(std::string_view raw);

// The kind of an interface type the system reports; a type that could not be determined is
// `unknown`.
HelperDirectLinkInterfaceKind helperDirectLinkInterfaceKind(std::optional<directlink::InterfaceType> type);
// The interface type a kind stands for when a kind set is handed back to the system (as
// prohibited interface types); `unknown` becomes `other`.
directlink::InterfaceType interfaceType(HelperDirectLinkInterfaceKind kind);

// A set of kinds; a plain value, usable in constant expressions.
class HelperDirectLinkInterfaceKindSet {
 public:
  constexpr HelperDirectLinkInterfaceKindSet() = default;
  constexpr HelperDirectLinkInterfaceKindSet(std::initializer_list<HelperDirectLinkInterfaceKind> kinds) {
    for (auto k : kinds) insert(k);
  }
  constexpr void insert(HelperDirectLinkInterfaceKind k) { bits_ |= bit(k); }
  constexpr bool contains(HelperDirectLinkInterfaceKind k) const { return (bits_ & bit(k)) != 0; }
  constexpr bool intersects(HelperDirectLinkInterfaceKindSet other) const { return (bits_ & other.bits_) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr HelperDirectLinkInterfaceKindSet united(HelperDirectLinkInterfaceKindSet other) const {
    HelperDirectLinkInterfaceKindSet s;
    s.bits_ = bits_ | other.bits_;
    return s;
  }
  // The members in declaration order of the kinds.
  std::vector<HelperDirectLinkInterfaceKind> members() const;
  constexpr bool operator==(const HelperDirectLinkInterfaceKindSet&) const = default;

 private:
  static constexpr std::uint8_t bit(HelperDirectLinkInterfaceKind k) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k));
  }
  std::uint8_t bits_ = 0;
};

// What is known about one interface.
struct HelperDirectLinkInterfaceEvidence {
  std::string name;  // the interface's name
  HelperDirectLinkInterfaceKind kind = HelperDirectLinkInterfaceKind::unknown;
  bool directLinkProven = false;  // the probe's verdict for `name` when the evidence was taken

  bool operator==(const HelperDirectLinkInterfaceEvidence&) const = default;
};

// The facts of one connection path that route validation judges.
struct HelperDirectLinkPathSnapshot {
  bool isSatisfied = false;
  bool hasLocalEndpoint = false;
  bool hasRemoteEndpoint = false;
  // One per available interface, in the path's order; each proven afresh when taken.
  std::vector<HelperDirectLinkInterfaceEvidence> interfaces;
  // The kinds the path uses (never `unknown`).
  HelperDirectLinkInterfaceKindSet usedKinds;
};

}  // namespace lq
