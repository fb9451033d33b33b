// The support snapshot (permission, wireless state, connection of the selected device) and the
// wireless runtime's diagnostic events as support events.

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/HelperSupportSnapshot.h"
#include "platform/testing/VirtualTime.h"

namespace lq {
namespace {

using Value = SupportDiagnostics::Value;
using Field = SupportDiagnostics::Field;
using PeerStatus = HelperWirelessPeer::Status;
using EventKind = WirelessRuntimeDiagnosticEvent::Kind;

const Bytes kPhone(32, 0xA1);
const Bytes kTablet(32, 0xB2);

HelperLogicalDevice device(std::optional<Bytes> identity, bool cable, std::optional<PeerStatus> status, bool selected) {
  HelperLogicalDevice d;
  d.deviceIdentityID = std::move(identity);
  d.reference = "device";
  d.isPaired = true;
  d.cableConnected = cable;
  d.wirelessStatus = status;
  d.isSelected = selected;
  return d;
}

TEST(HelperSupportSnapshot, WithoutASnapshotOnlyThePermissionIsWrittenFromALiveRead) {
  testing::ShellScope shell;
  testing::VirtualClock clock;
  bool granted = false;
  int reads = 0;
  HelperSupportSnapshot snapshot(
      [&] {
        ++reads;
        return granted;
      },
      nullptr, &clock);
  snapshot.prepareSupportSnapshot(std::nullopt);
  EXPECT_EQ(shell.diagnostics().value(Field::accessibility), Value::denied);
  granted = true;
  snapshot.prepareSupportSnapshot(std::nullopt);
  EXPECT_EQ(shell.diagnostics().value(Field::accessibility), Value::granted);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(shell.diagnostics().value(Field::wireless), Value::unknown);
  EXPECT_EQ(shell.diagnostics().value(Field::connection), Value::unknown);

  HelperWirelessSnapshot wireless;
  wireless.isEnabled = true;
  snapshot.prepareSupportSnapshot(wireless);
  EXPECT_EQ(shell.diagnostics().value(Field::wireless), Value::enabled);
  EXPECT_EQ(shell.diagnostics().value(Field::connection), Value::disconnected);
  wireless.isEnabled = false;
  snapshot.prepareSupportSnapshot(wireless);
  EXPECT_EQ(shell.diagnostics().value(Field::wireless), Value::disabled);
}

// What stops wireless is what the report's wireless line says, with its cause and the trust
// store's file: a switch that reads "enabled" over a store nobody can read sends support the
// wrong way.
TEST(HelperSupportSnapshot, TheWirelessLineSaysWhatStopsWirelessAndNamesTheTrustStoresFile) {
  const HelperTrustStoreFault corrupt{TrustStoreError::corrupt(), "/data/app.test/keychain/ab12"};
  const HelperTrustStoreFault unplaced{TrustStoreError::storageFailure(-36), std::nullopt};
  struct Case {
    const char* name;
    bool enabled;
    std::optional<HelperTrustStoreFault> fault;
    std::optional<std::string> serviceFailure;
    Value value;
    std::string line;
  };
  const Case cases[] = {
      {"off", false, std::nullopt, std::nullopt, Value::disabled, "wireless: disabled"},
      {"on", true, std::nullopt, std::nullopt, Value::enabled, "wireless: enabled"},
      {"stopped by a failure", true, std::nullopt, "Address already in use", Value::failed,
       "wireless: failed error=Address already in use"},
      {"unreadable store", true, corrupt, std::nullopt, Value::trustStoreUnreadable,
       "wireless: trustStoreUnreadable error=corrupt file=/data/app.test/keychain/ab12"},
      {"unreadable store while off", false, corrupt, std::nullopt, Value::trustStoreUnreadable,
       "wireless: trustStoreUnreadable error=corrupt file=/data/app.test/keychain/ab12"},
      {"unreadable store before the failure", true, unplaced, "Address already in use", Value::trustStoreUnreadable,
       "wireless: trustStoreUnreadable error=storageFailure(-36)"},
      {"on again", true, std::nullopt, std::nullopt, Value::enabled, "wireless: enabled"},
  };
  testing::ShellScope shell;
  testing::VirtualClock clock;
  HelperSupportSnapshot support([] { return true; }, nullptr, &clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperWirelessSnapshot snapshot;
    snapshot.isEnabled = c.enabled;
    snapshot.trustStoreFault = c.fault;
    snapshot.serviceFailure = c.serviceFailure;
    support.prepareSupportSnapshot(snapshot);
    EXPECT_EQ(shell.diagnostics().value(Field::wireless), c.value);
    const std::string report = shell.diagnostics().report(Bundle(std::nullopt, {}), clock.now(), {});
    EXPECT_NE(report.find("\n" + c.line + "\n"), std::string::npos) << report;
  }
}

TEST(HelperSupportSnapshot, TheConnectionIsThatOfTheFirstSelectedDevice) {
  std::vector<Bytes> awdl, bluetooth;
  HelperSupportSnapshot::WirelessLinks links{
      [&](const Bytes& id) { return std::find(awdl.begin(), awdl.end(), id) != awdl.end(); },
      [&](const Bytes& id) { return std::find(bluetooth.begin(), bluetooth.end(), id) != bluetooth.end(); }};
  struct Case {
    const char* name;
    std::vector<HelperLogicalDevice> devices;
    std::vector<Bytes> awdl, bluetooth;
    Value expected;
  };
  const Case cases[] = {
      {"nothing selected", {device(kPhone, true, PeerStatus::connected, false)}, {}, {}, Value::disconnected},
      {"on the cable, also connected wirelessly",
       {device(kPhone, true, PeerStatus::connected, true)},
       {},
       {},
       Value::usb},
      {"on the cable before its identity", {device(std::nullopt, true, std::nullopt, true)}, {}, {}, Value::usb},
      {"no wireless status", {device(kPhone, false, std::nullopt, true)}, {}, {}, Value::disconnected},
      {"authenticated only", {device(kPhone, false, PeerStatus::authenticated, true)}, {}, {}, Value::disconnected},
      {"offline", {device(kPhone, false, PeerStatus::offline, true)}, {}, {}, Value::disconnected},
      {"connected on the LAN", {device(kPhone, false, PeerStatus::connected, true)}, {}, {}, Value::wifi},
      {"connected without an identity",
       {device(std::nullopt, false, PeerStatus::connected, true)},
       {kPhone},
       {},
       Value::wifi},
      {"peer to peer", {device(kPhone, false, PeerStatus::connected, true)}, {kPhone}, {}, Value::awdl},
      {"Bluetooth wins over AWDL",
       {device(kPhone, false, PeerStatus::connected, true)},
       {kPhone},
       {kPhone},
       Value::bluetooth},
      {"the first selected one",
       {device(kTablet, false, PeerStatus::offline, false), device(kPhone, false, PeerStatus::connected, true),
        device(kTablet, true, std::nullopt, true)},
       {},
       {kPhone},
       Value::bluetooth},
  };
  for (const auto& c : cases) {
    awdl = c.awdl;
    bluetooth = c.bluetooth;
    HelperWirelessSnapshot snapshot;
    snapshot.logicalDevices = c.devices;
    EXPECT_EQ(HelperSupportSnapshot::connection(snapshot, links), c.expected) << c.name;
  }
  // Without a coordinator (or after it is gone) a connected device counts as Wi-Fi.
  HelperWirelessSnapshot snapshot;
  snapshot.logicalDevices = {device(kPhone, false, PeerStatus::connected, true)};
  EXPECT_EQ(HelperSupportSnapshot::connection(snapshot, {}), Value::wifi);
  EXPECT_EQ(HelperSupportSnapshot::connection(snapshot, HelperSupportSnapshot::linksOf(nullptr)), Value::wifi);

  testing::ShellScope shell;
  HelperSupportSnapshot support([] { return true; });
  bluetooth = {kPhone};
  support.setWirelessLinks(links);
  support.prepareSupportSnapshot(snapshot);
  EXPECT_EQ(shell.diagnostics().value(Field::connection), Value::bluetooth);
}

TEST(HelperSupportSnapshot, WirelessDiagnosticEventsBecomeTheirSupportCodes) {
  using Reason = HelperSessionDiagnosticReason;
  struct Case {
    WirelessRuntimeDiagnosticEvent event;
    std::optional<std::string_view> code;
  };
  std::vector<Case> cases = {
      {WirelessRuntimeDiagnosticEvent::protocolSequenceFailure(HelperProtocolSequenceDiagnostic::sessionMismatch()),
       "sequence"},
      {WirelessRuntimeDiagnosticEvent::protocolTerminated(Reason::peerDisconnect), "peerDisconnect"},
      {WirelessRuntimeDiagnosticEvent::protocolTerminated(Reason::handshakeTimeout), "handshakeTimeout"},
      {WirelessRuntimeDiagnosticEvent::protocolTerminated(Reason::unknown), "unknown"},
      {WirelessRuntimeDiagnosticEvent(EventKind::listenerFailed), "transportFailed"},
      {WirelessRuntimeDiagnosticEvent(EventKind::tlsRejected), "tlsRejected"},
      {WirelessRuntimeDiagnosticEvent(EventKind::protocolHeartbeatTimeout), "heartbeatTimeout"},
      {WirelessRuntimeDiagnosticEvent(EventKind::protocolReceiveFailure), "receiveException"},
      {WirelessRuntimeDiagnosticEvent(EventKind::protocolSendFailure), "writeFailure"},
      {WirelessRuntimeDiagnosticEvent(EventKind::protocolOwnerRejected), "ownerRejected"},
      {WirelessRuntimeDiagnosticEvent(EventKind::selectionProtocolAdmissionRejected), "ownerRejected"},
      {WirelessRuntimeDiagnosticEvent::selectionPeerAuthenticated(true, false), std::nullopt},
      {WirelessRuntimeDiagnosticEvent::selectionPromptChoice(true), std::nullopt},
  };
  // Every other case without payload records nothing.
  for (int k = static_cast<int>(EventKind::listenerStartRequested); k < WirelessRuntimeDiagnosticEvent::kCaseCount;
       ++k) {
    auto kind = static_cast<EventKind>(k);
    bool coded = false;
    for (const auto& c : cases) coded = coded || (c.event.kind() == kind && c.code);
    if (!coded) cases.push_back({WirelessRuntimeDiagnosticEvent(kind), std::nullopt});
  }
  for (const auto& c : cases) EXPECT_EQ(HelperSupportSnapshot::supportCode(c.event), c.code) << c.event.description();

  // Recorded on the shared record; "unknown" is no allowed code, so nothing is.
  testing::ShellScope shell;
  testing::VirtualClock clock;
  HelperSupportSnapshot::recordWirelessDiagnostic(WirelessRuntimeDiagnosticEvent::protocolTerminated(Reason::unknown),
                                                  clock);
  HelperSupportSnapshot::recordWirelessDiagnostic(WirelessRuntimeDiagnosticEvent(EventKind::listenerReady), clock);
  EXPECT_TRUE(shell.diagnostics().events().empty());
  HelperSupportSnapshot::recordWirelessDiagnostic(WirelessRuntimeDiagnosticEvent(EventKind::tlsRejected), clock);
  HelperSupportSnapshot::recordWirelessDiagnostic(WirelessRuntimeDiagnosticEvent::protocolTerminated(Reason::write),
                                                  clock);
  std::vector<std::string> recorded;
  for (const auto& e : shell.diagnostics().events()) recorded.push_back(e.text);
  EXPECT_EQ(recorded, (std::vector<std::string>{"event=tlsRejected", "event=write"}));
}

}  // namespace
}  // namespace lq
