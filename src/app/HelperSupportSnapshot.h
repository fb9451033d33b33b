#pragma once
// Keeps the support record current from state that lives elsewhere: prepareSupportSnapshot()
// writes the permission (read live), the wireless state (the switch, or what stops it) and the
// connection of the selected device; recordWirelessDiagnostic() turns the wireless runtime's
// diagnostic events into support events. The application delegate forwards its two operations of these names here.
//
// prepareSupportSnapshot(): main thread (it asks the wireless settings coordinator, which lives
// there). recordWirelessDiagnostic(): any thread (it only takes the support record's lock).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "devices/HelperWirelessSnapshot.h"
#include "diagnostics/SupportDiagnostics.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "wireless/WirelessRuntimeDiagnosticEvent.h"

namespace lq {

class HelperSupportSnapshot {
 public:
  // What the wireless settings coordinator answers about a device's current connection; both
  // absent when there is no coordinator.
  struct WirelessLinks {
    std::function<bool(const Bytes& deviceIdentityID)> peerUsesAWDL;
    std::function<bool(const Bytes& deviceIdentityID)> peerUsesBluetooth;
  };

  // `postEventAccess` reads the permission live (not a cached value).
  HelperSupportSnapshot(std::function<bool()> postEventAccess,
                        std::shared_ptr<SupportDiagnostics> diagnostics = nullptr, const Clock* clock = nullptr);

  // The coordinator's answers, holding it weakly (a coordinator that is gone answers no).
  static WirelessLinks linksOf(const std::shared_ptr<HelperWirelessSettingsCoordinator>& coordinator);
  void setWirelessLinks(WirelessLinks links) { links_ = std::move(links); }

  // Always the permission; with a snapshot also the wireless state and the connection.
  void prepareSupportSnapshot(const std::optional<HelperWirelessSnapshot>& snapshot);

  // The wireless field: trustStoreUnreadable while the trust store cannot be read, failed while
  // the service stopped after a failure, otherwise enabled or disabled as switched; with the
  // cause ("error=...") and the store's file ("file=...") as the line's detail.
  static SupportDiagnostics::Value wirelessValue(const HelperWirelessSnapshot& snapshot);
  static std::string wirelessDetail(const HelperWirelessSnapshot& snapshot);

  // The connection of the snapshot's first selected device: usb on the cable (also when it is
  // connected wirelessly too); otherwise disconnected unless its wireless status is connected;
  // then bluetooth, awdl or wifi as the coordinator reports (Bluetooth before AWDL; wifi
  // without an identity or a coordinator).
  static SupportDiagnostics::Value connection(const HelperWirelessSnapshot& snapshot, const WirelessLinks& links);

  // The support event code of a wireless diagnostic event, or nothing for the events that
  // record nothing.
  static std::optional<std::string_view> supportCode(const WirelessRuntimeDiagnosticEvent& event);
  // Records the event's code (when it has one the record allows) on the shared recorder.
  static void recordWirelessDiagnostic(const WirelessRuntimeDiagnosticEvent& event,
                                       const Clock& clock = Clock::system());

 private:
  std::function<bool()> postEventAccess_;
  std::shared_ptr<SupportDiagnostics> diagnostics_;
  const Clock* clock_;
  WirelessLinks links_;
};

}  // namespace lq
