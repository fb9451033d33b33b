#include "directlink/HelperDirectLinkInterfaceKind.h"

#include <array>
#include <utility>

namespace lq {
namespace {

using Kind = HelperDirectLinkInterfaceKind;
using directlink::InterfaceType;

constexpr std::array<std::string_view, 6> rawValues = {"other",         "wifi",     "cellular",
                                                       "wiredEthernet", "loopback", "unknown"};

// Interface type <-> kind; `unknown` has no type of its own and goes back as `other`.
constexpr std::array<std::pair<InterfaceType, Kind>, 5> typeKinds = {{
    {InterfaceType::other, Kind::other},
    {InterfaceType::wifi, Kind::wifi},
    {InterfaceType::cellular, Kind::cellular},
    {InterfaceType::wiredEthernet, Kind::wiredEthernet},
    {InterfaceType::loopback, Kind::loopback},
}};

}  // namespace

std::string_view rawValue(HelperDirectLinkInterfaceKind kind) { return rawValues[static_cast<std::size_t>(kind)]; }

std::optional<HelperDirectLinkInterfaceKind> helperDirectLinkInterfaceKind(std::string_view raw) {
  for (std::size_t i = 0; i < rawValues.size(); ++i) {
    if (rawValues[i] == raw) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

HelperDirectLinkInterfaceKind helperDirectLinkInterfaceKind(std::optional<InterfaceType> type) {
  if (!type) return Kind::unknown;
  for (auto [t, k] : typeKinds) {
    if (t == *type) return k;
  }
  return Kind::unknown;
}

InterfaceType interfaceType(HelperDirectLinkInterfaceKind kind) {
  for (auto [t, k] : typeKinds) {
    if (k == kind) return t;
  }
  return InterfaceType::other;
}

std::vector<HelperDirectLinkInterfaceKind> HelperDirectLinkInterfaceKindSet::members() const {
  std::vector<Kind> out;
  for (std::size_t i = 0; i < rawValues.size(); ++i) {
    if (contains(static_cast<Kind>(i))) out.push_back(static_cast<Kind>(i));
  }
  return out;
}

}  // namespace lq
