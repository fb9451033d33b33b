#include "app/HelperSupportSnapshot.h"

#include <array>
#include <utility>

namespace lq {
namespace {

using Kind = WirelessRuntimeDiagnosticEvent::Kind;
using Value = SupportDiagnostics::Value;
using Field = SupportDiagnostics::Field;

// The events with a code of their own; protocolTerminated takes its reason's raw value, and
// every other event records nothing.
constexpr std::array<std::pair<Kind, std::string_view>, 8> kCodes = {{
    {Kind::protocolSequenceFailure, "sequence"},
    {Kind::listenerFailed, "transportFailed"},
    {Kind::tlsRejected, "tlsRejected"},
    {Kind::protocolHeartbeatTimeout, "heartbeatTimeout"},
    {Kind::protocolReceiveFailure, "receiveException"},
    {Kind::protocolSendFailure, "writeFailure"},
    {Kind::protocolOwnerRejected, "ownerRejected"},
    {Kind::selectionProtocolAdmissionRejected, "ownerRejected"},
}};

}  // namespace

HelperSupportSnapshot::HelperSupportSnapshot(std::function<bool()> postEventAccess,
                                             std::shared_ptr<SupportDiagnostics> diagnostics, const Clock* clock)
    : postEventAccess_(std::move(postEventAccess)),
      diagnostics_(std::move(diagnostics)),
      clock_(clock ? clock : &Clock::system()) {}

HelperSupportSnapshot::WirelessLinks HelperSupportSnapshot::linksOf(
    const std::shared_ptr<HelperWirelessSettingsCoordinator>& coordinator) {
  std::weak_ptr<HelperWirelessSettingsCoordinator> weak = coordinator;
  return {[weak](const Bytes& id) {
            auto c = weak.lock();
            return c && c->peerUsesAWDL(id);
          },
          [weak](const Bytes& id) {
            auto c = weak.lock();
            return c && c->peerUsesBluetooth(id);
          }};
}

void HelperSupportSnapshot::prepareSupportSnapshot(const std::optional<HelperWirelessSnapshot>& snapshot) {
  auto diagnostics = diagnostics_ ? diagnostics_ : SupportDiagnostics::shared();
  const Date now = clock_->now();
  const bool granted = postEventAccess_ && postEventAccess_();
  diagnostics->update(Field::accessibility, granted ? Value::granted : Value::denied, now);
  if (!snapshot) return;
  diagnostics->update(Field::wireless, wirelessValue(*snapshot), now, wirelessDetail(*snapshot));
  diagnostics->update(Field::connection, connection(*snapshot, links_), now);
}

// What stops wireless comes before the switch: an unreadable trust store (on or off, nothing
// can be listed or paired), then a service that stopped after a failure.
SupportDiagnostics::Value HelperSupportSnapshot::wirelessValue(const HelperWirelessSnapshot& snapshot) {
  if (snapshot.trustStoreFault) return Value::trustStoreUnreadable;
  if (snapshot.serviceFailure) return Value::failed;
  return snapshot.isEnabled ? Value::enabled : Value::disabled;
}

std::string HelperSupportSnapshot::wirelessDetail(const HelperWirelessSnapshot& snapshot) {
  if (const auto& fault = snapshot.trustStoreFault) {
    std::string detail = "error=" + fault->error.description();
    if (fault->location) detail += " file=" + *fault->location;
    return detail;
  }
  if (snapshot.serviceFailure) return "error=" + *snapshot.serviceFailure;
  return {};
}

SupportDiagnostics::Value HelperSupportSnapshot::connection(const HelperWirelessSnapshot& snapshot,
                                                            const WirelessLinks& links) {
  const HelperLogicalDevice* selected = nullptr;
  for (const auto& device : snapshot.logicalDevices)
    if (device.isSelected) {
      selected = &device;
      break;
    }
  if (!selected) return Value::disconnected;
  if (selected->cableConnected) return Value::usb;
  if (selected->wirelessStatus != HelperWirelessPeer::Status::connected) return Value::disconnected;
  if (!selected->deviceIdentityID) return Value::wifi;
  const Bytes& identity = *selected->deviceIdentityID;
  if (links.peerUsesBluetooth && links.peerUsesBluetooth(identity)) return Value::bluetooth;
  if (links.peerUsesAWDL && links.peerUsesAWDL(identity)) return Value::awdl;
  return Value::wifi;
}

std::optional<std::string_view> HelperSupportSnapshot::supportCode(const WirelessRuntimeDiagnosticEvent& event) {
  if (event.kind() == Kind::protocolTerminated)
    if (auto reason = event.terminationReason()) return reason->rawValue();
  for (const auto& [kind, code] : kCodes)
    if (kind == event.kind()) return code;
  return std::nullopt;
}

void HelperSupportSnapshot::recordWirelessDiagnostic(const WirelessRuntimeDiagnosticEvent& event, const Clock& clock) {
  if (auto code = supportCode(event)) SupportDiagnostics::recordEvent(*code, clock.now());
}

}  // namespace lq
