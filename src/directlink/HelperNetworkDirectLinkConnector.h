#pragma once
// The helper's transport for the USB cable. The App advertises "_lumiquill._tcp" on the wired
// interface the phone's cable creates; the connector browses for it, keeps only results seen on
// an interface the kernel proves to be a direct link, opens one plain TCP connection bound to
// that interface (the primary connection), admits it once it is ready on a valid route, has the
// App prove its device identity (challenge, proof, acknowledgement), and then either runs the
// input session over it or, when another device is selected, keeps it open and idle (standby).
// Every further App on the cable gets a standby probe (at most 7), proven the same way, so the
// shell learns of every App; a probe of the selected App replaces the primary without a new
// proof. Teardowns end with one terminal reason and may be retried (250, 500, 1000 ms).
//
// Threading: everything the connector owns lives on its serial queue
// ("Lumiquill.Helper.DirectLink"): the browser, every connection, timer and deferred step
// delivers there, holds the connector weakly and drops work of an older generation. The
// HelperTransportConnector operations only enqueue (see that header for the completion
// guarantees). Callbacks run on the queue; two of them block it while the main thread answers.
// Nothing is locked. Logs go to the "Startup" logger, each line beginning with "DirectLink".

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/HelperSessionDiagnosticReason.h"
#include "diagnostics/SupportDiagnostics.h"
#include "directlink/CableDeviceIdentityControl.h"
#include "directlink/HelperDirectLinkConnectionLifecycle.h"
#include "directlink/HelperDirectLinkInterfaceKind.h"
#include "directlink/HelperDirectLinkLifecycleRecords.h"
#include "directlink/HelperDirectLinkRetryState.h"
#include "directlink/HelperDirectLinkStandbyProbe.h"
#include "directlink/HelperTransportConnector.h"
#include "input/HelperCurrentInputOwner.h"
#include "input/MacInputSession.h"
#include "input/SafeInputEngine.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/directlink/DirectLinkProbe.h"
#include "platform/net/Browser.h"
#include "platform/net/Connection.h"
#include "protocol/LumiquillHelperInformation.h"

namespace lq {

class RuntimeInputHealthMonitor;

// What the connector tells the runtime input-health check about cable sessions: a session of
// a connection generation became active, or the generation ended. Both only enqueue.
struct HelperCableInputHealthReporting {
  std::function<void(std::uint64_t generation)> sessionDidBecomeActive;
  std::function<void(std::uint64_t generation)> sessionDidEnd;

  // The shell's monitor.
  static HelperCableInputHealthReporting forMonitor(std::shared_ptr<RuntimeInputHealthMonitor> monitor);
};

// The connector's collaborators; empty members take the production defaults.
struct HelperDirectLinkConnectorEnvironment {
  // The connector's queue: makeSerialQueue("Lumiquill.Helper.DirectLink").
  std::shared_ptr<SerialQueue> queue;
  // Session time (uptime microseconds) and support dates: Clock::system().
  const Clock* clock = nullptr;
  // The kernel's direct-link test: systemDirectLinkProbe().
  std::shared_ptr<const directlink::DirectLinkProbe> probe;
  // The service browser: net::Browser::make.
  std::function<std::shared_ptr<net::Browser>(net::BrowseDescriptor, net::Parameters)> makeBrowser;
  // Outbound connections: net::Connection::make.
  std::function<std::shared_ptr<net::Connection>(net::Endpoint, net::Parameters)> makeConnection;
  // Whether input may be posted now (the post-event permission): always, unless given; the
  // helper passes its poster's permission check.
  MacInputSession::InputPermissionProvider inputPermission;
  // The status record each session announces: HelperInformationBuilder::helperInformation.
  std::function<std::optional<LumiquillHelperInformation>()> helperInformation;
  // Where sessions record commands: SupportDiagnostics::shared().
  std::shared_ptr<SupportDiagnostics> supportDiagnostics;
  // Challenge nonces: CableDeviceIdentityControl::freshNonce().
  CableNonceSource freshNonce;
};

class HelperNetworkDirectLinkConnector final : public HelperTransportConnector,
                                               public std::enable_shared_from_this<HelperNetworkDirectLinkConnector> {
 public:
  using Environment = HelperDirectLinkConnectorEnvironment;
  using Probe = HelperDirectLinkStandbyProbe;

  static constexpr std::string_view queueLabel = "Lumiquill.Helper.DirectLink";
  static constexpr std::string_view serviceType = "_lumiquill._tcp";
  static constexpr std::chrono::microseconds establishmentTimeout{5'000'000};
  static constexpr std::chrono::microseconds identityProofTimeout{5'000'000};
  static constexpr std::chrono::microseconds sessionTickInterval{250'000};
  static constexpr std::size_t maximumStandbyProbes = 7;
  static constexpr std::size_t proofReadLength = CableDeviceIdentityControl::maximumFrameLength;
  static constexpr std::size_t maximumReceiveLength = 16'384;
  static constexpr std::size_t maximumQueuedFrames = 16;
  static constexpr std::uint32_t maximumPayload = 4096;
  static constexpr std::size_t maximumLoggedResults = 8;
  static constexpr std::size_t maximumLoggedInterfaces = 8;
  static constexpr std::size_t maximumLoggedInterfaceNameLength = 64;

  // Starts nothing. `healthReporting` is absent where no runtime input-health check runs;
  // `inputOwner` null skips the claim of the owner token.
  static std::shared_ptr<HelperNetworkDirectLinkConnector> make(
      std::shared_ptr<SafeInputEngine> inputEngine, std::optional<HelperCableInputHealthReporting> healthReporting,
      std::shared_ptr<HelperCurrentInputOwner> inputOwner, HelperTransportConnectorCallbacks callbacks,
      Environment environment = {});
  ~HelperNetworkDirectLinkConnector() override;

  // HelperTransportConnector.
  void start() override;
  void stop(Completion completion) override;
  void selectDeviceIdentity(std::optional<Bytes> identity, Completion completion) override;
  using HelperTransportConnector::selectDeviceIdentity;

  // The key naming one discovered App endpoint on its proven interface: the service components
  // ("bonjour", name, type, domain; or "endpoint" and the endpoint's description) keyed with the
  // proven interface that the evidence yields.
  static std::string candidateKey(const net::Endpoint& endpoint,
                                  std::span<const HelperDirectLinkInterfaceEvidence> evidence);

  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

  // What tests and the fuzz target check. REQUIRES: on the queue, or while no work runs on it.
  struct Inspection {
    bool discoveryRunning = false;
    bool hasBrowser = false;
    bool hasPrimary = false;
    bool hasSession = false;
    bool acknowledgementSent = false;
    std::uint64_t connectionGeneration = 0;
    std::optional<Uuid> routeID;
    std::optional<Bytes> authenticatedIdentity;
    std::optional<Bytes> selectedIdentity;
    std::optional<std::string> activeEndpointKey;
    std::optional<std::string> requiredInterfaceName;
    std::optional<Uuid> inputOwnerToken;
    std::size_t pendingResponses = 0;
    bool writeInFlight = false;
    bool retryPending = false;
    std::optional<std::string> retryEndpointKey;
    std::set<std::string, std::less<>> attemptedEndpointKeys;
    HelperDirectLinkRetryState retryState;
    std::map<std::string, HelperDirectLinkStandbyLifecycle::Phase> standbyProbes;
    HelperDirectLinkConnectionLifecycle connectionLifecycle;
  };
  Inspection inspect() const;

 private:
  struct Private {};

  // A browse result with the interface over which the kernel proved the direct link.
  struct AuthorizedCandidate {
    net::BrowseResult result;
    net::Interface interface;
    std::string key;
  };

 public:
  HelperNetworkDirectLinkConnector(Private, std::shared_ptr<SafeInputEngine> inputEngine,
                                   std::optional<HelperCableInputHealthReporting> healthReporting,
                                   std::shared_ptr<HelperCurrentInputOwner> inputOwner,
                                   HelperTransportConnectorCallbacks callbacks, Environment environment);

 private:
  // Discovery.
  void startDiscovery();
  void startBrowser(std::uint64_t generation);
  net::Parameters discoveryBootstrapParameters() const;
  void handleBrowserState(const net::BrowserState& state);
  void resultsChanged(std::vector<net::BrowseResult> results);
  void logBrowseMetadata(const std::vector<const net::BrowseResult*>& ordered) const;
  std::vector<HelperDirectLinkInterfaceEvidence> interfaceEvidence(const net::BrowseResult& result) const;
  std::string candidateKeyOf(const net::BrowseResult& result) const;
  std::optional<AuthorizedCandidate> authorize(const net::BrowseResult& result) const;

  // The primary connection.
  net::Parameters connectionParameters(const net::Interface& interface) const;
  void connect(const AuthorizedCandidate& candidate);
  void startEstablishmentTimer(std::uint64_t generation);
  void installHandlers(const std::shared_ptr<net::Connection>& connection, std::uint64_t generation);
  void handleState(const net::ConnectionState& state, std::uint64_t generation);
  void handlePathUpdate(const net::Path& path, std::uint64_t generation);
  bool validateCurrentPath(const std::optional<net::Path>& path) const;
  HelperDirectLinkPathSnapshot makePathSnapshot(const net::Path& path) const;
  void stopConnection();
  void stopOnQueue();
  void cancelRetryTimer();
  void recoverAfterTermination(HelperSessionDiagnosticReason reason, const std::optional<std::string>& endpointKey,
                               bool afterActiveSession);
  HelperDirectLinkRecoveryTicket currentTicket() const;
  bool acceptsRecovery(const HelperDirectLinkRecoveryTicket& ticket) const;
  void scheduleRetryIfEligible(HelperSessionDiagnosticReason reason, const std::optional<std::string>& endpointKey,
                               bool afterActiveSession);
  void retryFired(const HelperDirectLinkRecoveryTicket& ticket, const std::string& key);
  bool resultsContainKey(const std::string& key) const;

  // Identity proof, selection and promotion.
  void beginCableIdentityProof(std::uint64_t generation);
  void challengeSent(std::uint64_t generation, const std::optional<net::NetError>& error);
  void receiveCableIdentityProof(std::uint64_t generation);
  void proofReceived(std::uint64_t generation, const net::ReceiveResult& result);
  void acknowledgementWritten(std::uint64_t generation, const std::optional<net::NetError>& error,
                              const Bytes& identity, bool accepted);
  void selectOnQueue(std::optional<Bytes> identity);
  bool reconcileSelectedStandby(std::string_view trigger);
  bool promoteStandbyProbe(const std::shared_ptr<Probe>& probe);

  // Standby probes.
  void startStandbyProbes(const std::vector<AuthorizedCandidate>& candidates);
  void startStandbyProbesFromCurrentResults();
  void stopAllProbes();
  void probeStopped(const Probe* probe, const std::optional<Uuid>& routeID, const std::optional<Bytes>& identity);
  void probeReadyForPromotion(const Probe& probe);
  bool isTableEntry(const Probe& probe) const;

  // The input session.
  void startCableProtocolSession(std::uint64_t generation);
  void receiveNext(std::uint64_t generation);
  void received(std::uint64_t generation, const net::ReceiveResult& result);
  void readSessionState();
  void enqueue(const MacInputSession::Responses& responses, std::uint64_t generation);
  void writeNext(std::uint64_t generation);
  void finishDrainIfNeeded();
  void startSessionTimeoutTimer(std::uint64_t generation);
  void tick(std::uint64_t generation);
  bool sessionEnded() const;

  std::uint64_t nowMicros() const { return clock_.uptimeMicros(); }
  bool isCurrent(std::uint64_t generation) const { return generation == connectionGeneration_; }

  // Given at construction.
  const std::shared_ptr<SerialQueue> queue_;
  const std::shared_ptr<SafeInputEngine> inputEngine_;
  const std::optional<HelperCableInputHealthReporting> runtimeInputHealthMonitor_;
  const std::shared_ptr<HelperCurrentInputOwner> inputOwner_;
  const HelperTransportConnectorCallbacks callbacks_;
  const Clock& clock_;
  const std::shared_ptr<const directlink::DirectLinkProbe> probe_;
  const Environment environment_;

  // Identity proof and selection.
  std::optional<Uuid> verifiedCableGenerationID_;
  std::optional<Bytes> authenticatedDeviceIdentityID_;
  std::optional<CableDeviceIdentityControl::Challenge> identityChallenge_;
  Bytes identityControlBuffer_;
  std::shared_ptr<WorkItem> identityProofTimer_;
  bool identityAcknowledgementSent_ = false;
  std::optional<Bytes> selectedDeviceIdentityID_;
  std::optional<Uuid> inputOwnerToken_;

  // Discovery and the primary connection.
  std::shared_ptr<net::Browser> browser_;
  std::set<std::string, std::less<>> attemptedEndpointKeys_;
  HelperDirectLinkRetryState retryState_;
  std::vector<net::BrowseResult> currentBrowseResults_;
  std::map<std::string, std::shared_ptr<Probe>> standbyProbes_;
  std::shared_ptr<WorkItem> retryTimer_;
  std::optional<std::string> retryEndpointKey_;
  std::shared_ptr<net::Connection> connection_;
  std::uint64_t connectionGeneration_ = 0;
  HelperDirectLinkConnectionLifecycle connectionLifecycle_;
  std::optional<std::string> requiredInterfaceName_;
  std::optional<std::string> activeEndpointKey_;

  // The input session.
  std::unique_ptr<MacInputSession> session_;
  std::deque<Bytes> pendingResponses_;
  bool writeInFlight_ = false;
  bool closeAfterDrain_ = false;
  std::shared_ptr<WorkItem> establishmentTimer_;
  std::shared_ptr<WorkItem> sessionTimeoutTimer_;
  HelperDirectLinkBrowserLifecycle browserLifecycle_;
  HelperSessionDiagnosticReason terminalReason_ = HelperSessionDiagnosticReason::unknown;
  bool protocolSessionWasActive_ = false;
};

}  // namespace lq
