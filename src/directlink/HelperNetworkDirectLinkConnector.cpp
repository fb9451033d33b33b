#include "directlink/HelperNetworkDirectLinkConnector.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "diagnostics/HelperInformationBuilder.h"
#include "diagnostics/StartupDiagnostics.h"
#include "directlink/CableIdentityProofStep.h"
#include "directlink/HelperDirectLinkCandidateIdentity.h"
#include "directlink/HelperDirectLinkNetworkMapping.h"
#include "directlink/HelperDirectLinkPromotionPolicy.h"
#include "directlink/HelperDirectLinkRoutePolicy.h"
#include "input/RuntimeInputHealthMonitor.h"
#include "platform/Generation.h"

namespace lq {

namespace {

using Control = CableDeviceIdentityControl;
using Reason = HelperSessionDiagnosticReason;
using Action = HelperDirectLinkConnectionAction;
using Event = HelperDirectLinkConnectionEvent;

const Logger& logger() { return StartupDiagnostics::logger(); }

std::string errorText(const std::optional<net::NetError>& error) {
  return error ? error->description() : std::string("unknown");
}

void cancelItem(std::shared_ptr<WorkItem>& item) {
  if (item) item->cancel();
  item.reset();
}

long count(std::size_t n) { return static_cast<long>(n); }

}  // namespace

HelperCableInputHealthReporting HelperCableInputHealthReporting::forMonitor(
    std::shared_ptr<RuntimeInputHealthMonitor> monitor) {
  return {[monitor](std::uint64_t generation) { monitor->sessionDidBecomeActive(generation); },
          [monitor](std::uint64_t generation) { monitor->sessionDidEnd(generation); }};
}

// MARK: Construction

std::shared_ptr<HelperNetworkDirectLinkConnector> HelperNetworkDirectLinkConnector::make(
    std::shared_ptr<SafeInputEngine> inputEngine, std::optional<HelperCableInputHealthReporting> healthReporting,
    std::shared_ptr<HelperCurrentInputOwner> inputOwner, HelperTransportConnectorCallbacks callbacks,
    Environment environment) {
  if (!environment.queue) environment.queue = makeSerialQueue(std::string(queueLabel));
  if (!environment.clock) environment.clock = &Clock::system();
  if (!environment.probe)
    environment.probe = std::shared_ptr<const directlink::DirectLinkProbe>(std::shared_ptr<void>(),
                                                                           &directlink::systemDirectLinkProbe());
  if (!environment.makeBrowser) environment.makeBrowser = &net::Browser::make;
  if (!environment.makeConnection) environment.makeConnection = &net::Connection::make;
  if (!environment.inputPermission) environment.inputPermission = [] { return true; };
  if (!environment.helperInformation)
    environment.helperInformation = [] { return HelperInformationBuilder::helperInformation(); };
  if (!environment.supportDiagnostics) environment.supportDiagnostics = SupportDiagnostics::shared();
  if (!environment.freshNonce) environment.freshNonce = systemCableNonceSource();
  return std::make_shared<HelperNetworkDirectLinkConnector>(Private{}, std::move(inputEngine),
                                                            std::move(healthReporting), std::move(inputOwner),
                                                            std::move(callbacks), std::move(environment));
}

HelperNetworkDirectLinkConnector::HelperNetworkDirectLinkConnector(
    Private, std::shared_ptr<SafeInputEngine> inputEngine,
    std::optional<HelperCableInputHealthReporting> healthReporting, std::shared_ptr<HelperCurrentInputOwner> inputOwner,
    HelperTransportConnectorCallbacks callbacks, Environment environment)
    : queue_(environment.queue),
      inputEngine_(std::move(inputEngine)),
      runtimeInputHealthMonitor_(std::move(healthReporting)),
      inputOwner_(std::move(inputOwner)),
      callbacks_(std::move(callbacks)),
      clock_(*environment.clock),
      probe_(environment.probe),
      environment_(std::move(environment)) {}

HelperNetworkDirectLinkConnector::~HelperNetworkDirectLinkConnector() {
  // Normally stop() has run; whatever is left must not keep input held or sockets open.
  cancelItem(identityProofTimer_);
  cancelItem(establishmentTimer_);
  cancelItem(sessionTimeoutTimer_);
  cancelItem(retryTimer_);
  if (session_) session_->streamClosed();
  if (inputOwnerToken_ && inputOwner_) inputOwner_->release(*inputOwnerToken_);
  if (connection_) {
    connection_->setStateHandler(nullptr);
    connection_->setPathUpdateHandler(nullptr);
    connection_->cancel();
  }
  if (browser_) {
    browser_->setStateHandler(nullptr);
    browser_->setResultsHandler(nullptr);
    browser_->cancel();
  }
}

// MARK: HelperTransportConnector

void HelperNetworkDirectLinkConnector::start() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startDiscovery();
  });
}

void HelperNetworkDirectLinkConnector::stop(Completion completion) {
  // The work holds the queue, so the completion runs even when the connector is gone by then.
  queue_->async([weak = weak_from_this(), queue = queue_, completion = std::move(completion)] {
    if (auto self = weak.lock()) self->stopOnQueue();
    if (completion) completion();
  });
}

void HelperNetworkDirectLinkConnector::selectDeviceIdentity(std::optional<Bytes> identity, Completion completion) {
  queue_->async(
      [weak = weak_from_this(), queue = queue_, identity = std::move(identity), completion = std::move(completion)] {
        if (auto self = weak.lock()) self->selectOnQueue(identity);
        if (completion) completion();
      });
}

// MARK: Discovery

void HelperNetworkDirectLinkConnector::startDiscovery() {
  assert(queue_->isCurrent());
  if (browserLifecycle_.isRunning) return;
  // The cable link exists on every Linux system this runs on: no version gate.
  browserLifecycle_.generation = Generation::next(browserLifecycle_.generation);
  browserLifecycle_.isRunning = true;
  startBrowser(browserLifecycle_.generation);
}

net::Parameters HelperNetworkDirectLinkConnector::discoveryBootstrapParameters() const {
  net::Parameters parameters;
  parameters.includePeerToPeer = false;
  parameters.prohibitedInterfaceTypes = netInterfaceTypes(HelperDirectLinkDiscoveryBootstrapPolicy::prohibitedKinds);
  return parameters;
}

void HelperNetworkDirectLinkConnector::startBrowser(std::uint64_t generation) {
  auto browser =
      environment_.makeBrowser(net::BrowseDescriptor{std::string(serviceType), ""}, discoveryBootstrapParameters());
  std::weak_ptr<HelperNetworkDirectLinkConnector> weakSelf = weak_from_this();
  std::weak_ptr<net::Browser> weakBrowser = browser;
  // Only the current browser of the current generation of running discovery counts.
  auto current = [weakSelf, weakBrowser, generation]() -> std::shared_ptr<HelperNetworkDirectLinkConnector> {
    auto self = weakSelf.lock();
    auto browser = weakBrowser.lock();
    if (!self || !browser || self->browser_ != browser || !self->browserLifecycle_.isRunning ||
        self->browserLifecycle_.generation != generation)
      return nullptr;
    return self;
  };
  browser->setStateHandler([current](const net::BrowserState& state) {
    if (auto self = current()) self->handleBrowserState(state);
  });
  browser->setResultsHandler([current](const std::vector<net::BrowseResult>& results) {
    if (auto self = current()) self->resultsChanged(results);
  });
  browser_ = browser;
  browser->start(queue_);
}

void HelperNetworkDirectLinkConnector::handleBrowserState(const net::BrowserState& state) {
  using Kind = net::BrowserState::Kind;
  switch (state.kind) {
    case Kind::ready:
      logger().notice(
          "DirectLink browse ready discovery_scope=observation_only mixed_wired_results_visible=true "
          "authorization_deferred=true");
      return;
    case Kind::waiting: logger().error("DirectLink browse waiting error=%{public}s", {errorText(state.error)}); return;
    case Kind::failed:
      logger().error("DirectLink browse failed error=%{public}s; connection authorization remains fail-closed",
                     {errorText(state.error)});
      // Discovery stays on without a browser until stop() and start() make a new one.
      browser_->cancel();
      browser_.reset();
      return;
    case Kind::setup:
    case Kind::cancelled: return;
  }
  browser_->cancel();
  browser_.reset();
}

std::vector<HelperDirectLinkInterfaceEvidence> HelperNetworkDirectLinkConnector::interfaceEvidence(
    const net::BrowseResult& result) const {
  std::vector<HelperDirectLinkInterfaceEvidence> evidence;
  evidence.reserve(result.interfaces.size());
  for (const auto& interface : result.interfaces) evidence.push_back(lq::interfaceEvidence(interface, *probe_));
  return evidence;
}

std::string HelperNetworkDirectLinkConnector::candidateKey(
    const net::Endpoint& endpoint, std::span<const HelperDirectLinkInterfaceEvidence> evidence) {
  std::vector<std::string> components;
  if (const auto* service = std::get_if<net::ServiceEndpoint>(&endpoint))
    components = {"bonjour", service->name, service->type, service->domain};
  else
    components = {"endpoint", net::describe(endpoint)};
  auto proven = HelperDirectLinkRoutePolicy::selectProvenInterface(evidence);
  return HelperDirectLinkCandidateIdentity::key(components,
                                                proven ? std::optional<std::string_view>(proven->name) : std::nullopt);
}

std::string HelperNetworkDirectLinkConnector::candidateKeyOf(const net::BrowseResult& result) const {
  return candidateKey(result.endpoint, interfaceEvidence(result));
}

std::optional<HelperNetworkDirectLinkConnector::AuthorizedCandidate> HelperNetworkDirectLinkConnector::authorize(
    const net::BrowseResult& result) const {
  auto evidence = interfaceEvidence(result);
  auto proven = HelperDirectLinkRoutePolicy::selectProvenInterface(evidence);
  if (!proven) return std::nullopt;
  auto interface = std::find_if(result.interfaces.begin(), result.interfaces.end(),
                                [&](const net::Interface& i) { return i.name == proven->name; });
  if (interface == result.interfaces.end()) return std::nullopt;
  // The kernel is asked once more, right before the candidate is trusted.
  if (!probe_->isDirectLink(interface->name)) return std::nullopt;
  return AuthorizedCandidate{result, *interface, candidateKey(result.endpoint, evidence)};
}

void HelperNetworkDirectLinkConnector::resultsChanged(std::vector<net::BrowseResult> results) {
  assert(queue_->isCurrent());
  // Keyed once per result for this pass; the order (stable, by key) is the processing order.
  std::vector<std::pair<std::string, net::BrowseResult>> keyed;
  keyed.reserve(results.size());
  for (auto& result : results) keyed.emplace_back(candidateKeyOf(result), std::move(result));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  currentBrowseResults_.clear();
  for (const auto& [key, result] : keyed) currentBrowseResults_.push_back(result);

  std::set<std::string, std::less<>> discovered;
  for (const auto& [key, result] : keyed) discovered.insert(key);
  std::erase_if(attemptedEndpointKeys_, [&](const std::string& key) { return !discovered.contains(key); });
  retryState_.retainDiscoveredEndpoints(discovered);
  if (retryEndpointKey_ && !discovered.contains(*retryEndpointKey_)) cancelRetryTimer();

  // A primary without a session has no read pending, so its App's leaving would go unnoticed:
  // when its endpoint is no longer discovered, it ends.
  if (connection_ && !session_ && activeEndpointKey_ && !discovered.contains(*activeEndpointKey_)) {
    terminalReason_ = Reason::stopped;
    stopConnection();
  }

  std::vector<const net::BrowseResult*> ordered;
  for (const auto& result : currentBrowseResults_) ordered.push_back(&result);
  logBrowseMetadata(ordered);

  std::vector<AuthorizedCandidate> authorized;
  for (const auto& result : currentBrowseResults_)
    if (auto candidate = authorize(result)) authorized.push_back(std::move(*candidate));
  std::stable_sort(authorized.begin(), authorized.end(), [](const auto& a, const auto& b) {
    if (a.interface.name != b.interface.name) return a.interface.name < b.interface.name;
    return a.key < b.key;
  });
  logger().notice("DirectLink browse results total=%ld authorized_candidates=%ld",
                  {count(currentBrowseResults_.size()), count(authorized.size())});

  std::set<std::string, std::less<>> authorizedKeys;
  for (const auto& candidate : authorized) authorizedKeys.insert(candidate.key);
  std::vector<std::shared_ptr<Probe>> gone;
  for (auto it = standbyProbes_.begin(); it != standbyProbes_.end();) {
    if (authorizedKeys.contains(it->first)) {
      ++it;
    } else {
      gone.push_back(it->second);
      it = standbyProbes_.erase(it);
    }
  }
  for (const auto& probe : gone) probe->stop();

  if (reconcileSelectedStandby("discovery")) return;
  if (connection_) {
    startStandbyProbes(authorized);
    return;
  }
  for (const auto& candidate : authorized) {
    if (attemptedEndpointKeys_.contains(candidate.key) || standbyProbes_.contains(candidate.key)) continue;
    connect(candidate);
    return;
  }
}

void HelperNetworkDirectLinkConnector::logBrowseMetadata(const std::vector<const net::BrowseResult*>& ordered) const {
  const std::size_t logged = std::min(ordered.size(), maximumLoggedResults);
  for (std::size_t i = 0; i < logged; ++i) {
    auto evidence = interfaceEvidence(*ordered[i]);
    std::stable_sort(evidence.begin(), evidence.end(), [](const auto& a, const auto& b) {
      if (a.name != b.name) return a.name < b.name;
      return rawValue(a.kind) < rawValue(b.kind);
    });
    std::string described;
    const std::size_t shown = std::min(evidence.size(), maximumLoggedInterfaces);
    for (std::size_t j = 0; j < shown; ++j) {
      if (j > 0) described += ",";
      described += evidence[j].name.substr(0, maximumLoggedInterfaceNameLength);
      described += ":";
      described += rawValue(evidence[j].kind);
      described += evidence[j].directLinkProven ? ":proven=true" : ":proven=false";
    }
    logger().notice(
        "DirectLink browse metadata result_index=%ld interface_count=%ld interfaces=%{public}s "
        "interfaces_truncated=%{bool}d",
        {count(i), count(evidence.size()), described, evidence.size() > maximumLoggedInterfaces});
  }
  if (ordered.size() > maximumLoggedResults)
    logger().notice("DirectLink browse metadata results_truncated=true logged=%ld total=%ld",
                    {count(maximumLoggedResults), count(ordered.size())});
}

// MARK: The primary connection

net::Parameters HelperNetworkDirectLinkConnector::connectionParameters(const net::Interface& interface) const {
  net::Parameters parameters;
  parameters.includePeerToPeer = false;
  parameters.prohibitedInterfaceTypes = netInterfaceTypes(HelperDirectLinkAuthorizedConnectionPolicy::prohibitedKinds);
  parameters.requiredInterface = interface;
  return parameters;
}

namespace {

// The result's service, resolved and looked up on the proven interface only.
net::Endpoint endpointOn(const net::BrowseResult& result, const net::Interface& interface) {
  net::ServiceEndpoint endpoint = result.endpoint;
  endpoint.interfaceName = interface.name;
  return endpoint;
}

}  // namespace

void HelperNetworkDirectLinkConnector::connect(const AuthorizedCandidate& candidate) {
  attemptedEndpointKeys_.insert(candidate.key);
  cancelRetryTimer();
  auto connection = environment_.makeConnection(endpointOn(candidate.result, candidate.interface),
                                                connectionParameters(candidate.interface));
  const std::uint64_t generation = Generation::next(connectionGeneration_);
  connectionGeneration_ = generation;
  terminalReason_ = Reason::unknown;
  protocolSessionWasActive_ = false;
  connectionLifecycle_.begin(generation);
  requiredInterfaceName_ = candidate.interface.name;
  activeEndpointKey_ = candidate.key;
  connection_ = connection;
  logger().notice(
      "DirectLink connection attempt generation=%llu required_interface=%{public}s coarse_type=%{public}s "
      "direct_link_proven=true required_interface_bound=true",
      {generation, candidate.interface.name, rawValue(helperDirectLinkInterfaceKind(candidate.interface.type))});
  installHandlers(connection, generation);
  startEstablishmentTimer(generation);
  connection->start(queue_);
}

void HelperNetworkDirectLinkConnector::installHandlers(const std::shared_ptr<net::Connection>& connection,
                                                       std::uint64_t generation) {
  std::weak_ptr<HelperNetworkDirectLinkConnector> weak = weak_from_this();
  connection->setStateHandler([weak, generation](const net::ConnectionState& state) {
    if (auto self = weak.lock()) self->handleState(state, generation);
  });
  connection->setPathUpdateHandler([weak, generation](const net::Path& path) {
    if (auto self = weak.lock()) self->handlePathUpdate(path, generation);
  });
}

void HelperNetworkDirectLinkConnector::startEstablishmentTimer(std::uint64_t generation) {
  cancelItem(establishmentTimer_);
  establishmentTimer_ = queue_->asyncAfter(establishmentTimeout, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) return;
    if (self->connectionLifecycle_.handle(Event::establishmentTimedOut(generation)) != Action::terminate) return;
    logger().error("DirectLink establishment timed out generation=%llu timeout_seconds=%ld",
                   {generation, long{std::chrono::duration_cast<std::chrono::seconds>(establishmentTimeout).count()}});
    self->terminalReason_ = Reason::handshakeTimeout;
    self->stopConnection();
  });
}

void HelperNetworkDirectLinkConnector::handleState(const net::ConnectionState& state, std::uint64_t generation) {
  assert(queue_->isCurrent());
  if (!isCurrent(generation) || !connection_) return;
  using Kind = net::ConnectionState::Kind;
  switch (state.kind) {
    case Kind::waiting:
      if (connectionLifecycle_.handle(Event::waiting(generation)) == Action::terminate) {
        logger().error("DirectLink waiting after ready rejected generation=%llu error=%{public}s",
                       {generation, errorText(state.error)});
        terminalReason_ = Reason::path;
        stopConnection();
      } else {
        logger().notice(
            "DirectLink waiting before ready generation=%llu authorization=false establishment_timeout_seconds=%ld "
            "error=%{public}s",
            {generation, long{std::chrono::duration_cast<std::chrono::seconds>(establishmentTimeout).count()},
             errorText(state.error)});
      }
      return;
    case Kind::failed:
      (void)connectionLifecycle_.handle(Event::failed(generation));
      terminalReason_ = Reason::transportFailed;
      logger().notice("DirectLink closed generation=%llu", {generation});
      stopConnection();
      return;
    case Kind::cancelled:
      (void)connectionLifecycle_.handle(Event::cancelled(generation));
      terminalReason_ = Reason::peerDisconnect;
      logger().notice("DirectLink closed generation=%llu", {generation});
      stopConnection();
      return;
    case Kind::setup:
    case Kind::preparing: return;
    case Kind::ready: {
      auto path = connection_->currentPath();
      bool valid = path && requiredInterfaceName_ &&
                   !HelperDirectLinkRoutePolicy::validate(makePathSnapshot(*path), *requiredInterfaceName_);
      switch (connectionLifecycle_.handle(Event::ready(generation, valid))) {
        case Action::authorize:
          cancelItem(establishmentTimer_);
          logger().notice("DirectLink ready generation=%llu required_interface=%{public}s route_valid=true",
                          {generation, requiredInterfaceName_.value_or("unknown")});
          beginCableIdentityProof(generation);
          startStandbyProbesFromCurrentResults();
          return;
        case Action::terminate:
          logger().error("DirectLink rejected at ready generation=%llu: route proof failed", {generation});
          terminalReason_ = Reason::path;
          stopConnection();
          return;
        case Action::ignore:
        case Action::recordPreReadyPath: return;
      }
      return;
    }
  }
  stopConnection();
}

void HelperNetworkDirectLinkConnector::handlePathUpdate(const net::Path& path, std::uint64_t generation) {
  assert(queue_->isCurrent());
  if (!isCurrent(generation) || !requiredInterfaceName_) return;
  bool valid = connectionLifecycle_.generation == generation &&
               connectionLifecycle_.phase == HelperDirectLinkConnectionPhase::authorizedReady &&
               validateCurrentPath(path);
  switch (connectionLifecycle_.handle(Event::pathObserved(generation, valid))) {
    case Action::recordPreReadyPath:
      logger().notice(
          "DirectLink pre-ready path observed generation=%llu authorization=false validation_deferred_until_ready=true",
          {generation});
      return;
    case Action::terminate:
      if (!isCurrent(generation)) return;
      logger().error("DirectLink post-ready path drift rejected generation=%llu", {generation});
      terminalReason_ = Reason::path;
      stopConnection();
      return;
    case Action::ignore:
    case Action::authorize: return;
  }
}

HelperDirectLinkPathSnapshot HelperNetworkDirectLinkConnector::makePathSnapshot(const net::Path& path) const {
  return lq::makePathSnapshot(path, *probe_);
}

bool HelperNetworkDirectLinkConnector::validateCurrentPath(const std::optional<net::Path>& path) const {
  if (!path || !requiredInterfaceName_) return false;
  auto update = makePathSnapshot(*path);
  auto rejection = HelperDirectLinkRoutePolicy::validate(update, *requiredInterfaceName_);
  if (!rejection) return true;
  if (*rejection != HelperDirectLinkRouteRejection::endpointMissing) return false;
  // An update that only lacks its endpoints is judged with those of the connection's current
  // path, provided that path is itself a valid route.
  if (!connection_) return false;
  auto currentPath = connection_->currentPath();
  if (!currentPath) return false;
  auto current = makePathSnapshot(*currentPath);
  if (HelperDirectLinkRoutePolicy::validate(current, *requiredInterfaceName_)) return false;
  update.hasLocalEndpoint = current.hasLocalEndpoint;
  update.hasRemoteEndpoint = current.hasRemoteEndpoint;
  return !HelperDirectLinkRoutePolicy::validate(update, *requiredInterfaceName_);
}

void HelperNetworkDirectLinkConnector::stopConnection() {
  assert(queue_->isCurrent());
  const std::uint64_t generation = connectionGeneration_;
  const auto interfaceName = requiredInterfaceName_;
  const auto endpointKey = activeEndpointKey_;
  const Reason reason = terminalReason_;
  const bool wasActive = protocolSessionWasActive_;
  const bool hadConnection = connection_ != nullptr;

  const auto routeID = std::exchange(verifiedCableGenerationID_, std::nullopt);
  const auto identity = std::exchange(authenticatedDeviceIdentityID_, std::nullopt);
  identityAcknowledgementSent_ = false;
  identityChallenge_.reset();
  identityControlBuffer_.clear();
  cancelItem(identityProofTimer_);

  if (runtimeInputHealthMonitor_ && runtimeInputHealthMonitor_->sessionDidEnd)
    runtimeInputHealthMonitor_->sessionDidEnd(generation);

  connectionGeneration_ = Generation::next(connectionGeneration_);
  connectionLifecycle_.reset();
  cancelItem(establishmentTimer_);
  cancelItem(sessionTimeoutTimer_);

  if (session_) {
    session_->streamClosed();
    session_.reset();
  }
  if (inputOwnerToken_ && inputOwner_) inputOwner_->release(*inputOwnerToken_);
  inputOwnerToken_.reset();

  pendingResponses_.clear();
  writeInFlight_ = false;
  closeAfterDrain_ = false;
  requiredInterfaceName_.reset();
  activeEndpointKey_.reset();
  protocolSessionWasActive_ = false;

  if (connection_) {
    connection_->setStateHandler(nullptr);
    connection_->setPathUpdateHandler(nullptr);
    connection_->cancel();
    connection_.reset();
  }

  if (routeID) {
    if (callbacks_.verifiedCableDidDisconnect) callbacks_.verifiedCableDidDisconnect(*routeID);
    if (identity && callbacks_.authenticatedCableDidDisconnect)
      callbacks_.authenticatedCableDidDisconnect(*routeID, *identity);
  }

  if (terminalReason_ == Reason::unknown) terminalReason_ = Reason::stopped;
  if (hadConnection)
    logger().notice("DirectLink session cleared generation=%llu required_interface=%{public}s reason=%{public}s",
                    {generation, interfaceName.value_or("unknown"), terminalReason_.rawValue()});
  terminalReason_ = Reason::unknown;

  recoverAfterTermination(reason, endpointKey, wasActive);
}

void HelperNetworkDirectLinkConnector::stopOnQueue() {
  assert(queue_->isCurrent());
  browserLifecycle_.generation = Generation::next(browserLifecycle_.generation);
  browserLifecycle_.isRunning = false;
  terminalReason_ = Reason::stopped;
  stopConnection();
  if (browser_) {
    browser_->setStateHandler(nullptr);
    browser_->setResultsHandler(nullptr);
    browser_->cancel();
    browser_.reset();
  }
  attemptedEndpointKeys_.clear();
  retryState_ = HelperDirectLinkRetryState{};
  currentBrowseResults_.clear();
  stopAllProbes();
  cancelRetryTimer();
}

void HelperNetworkDirectLinkConnector::cancelRetryTimer() {
  cancelItem(retryTimer_);
  retryEndpointKey_.reset();
}

HelperDirectLinkRecoveryTicket HelperNetworkDirectLinkConnector::currentTicket() const {
  return {browserLifecycle_.generation, connectionGeneration_, selectedDeviceIdentityID_};
}

bool HelperNetworkDirectLinkConnector::acceptsRecovery(const HelperDirectLinkRecoveryTicket& ticket) const {
  return !connection_ && browserLifecycle_.isRunning && ticket.browserGeneration == browserLifecycle_.generation &&
         ticket.connectionGeneration == connectionGeneration_ && ticket.selectedIdentityID == selectedDeviceIdentityID_;
}

void HelperNetworkDirectLinkConnector::recoverAfterTermination(HelperSessionDiagnosticReason reason,
                                                               const std::optional<std::string>& endpointKey,
                                                               bool afterActiveSession) {
  if (!browserLifecycle_.isRunning) return;
  bool eligible = reason == Reason::peerReceiveEnd || reason == Reason::peerDisconnect ||
                  reason == Reason::transportFailed || (reason == Reason::heartbeatTimeout && afterActiveSession);
  if (!eligible) return;
  queue_->async([weak = weak_from_this(), ticket = currentTicket(), reason, endpointKey, afterActiveSession] {
    auto self = weak.lock();
    if (!self || !self->acceptsRecovery(ticket)) return;
    // A ready standby connection of the selected App takes over at once; only otherwise is the
    // lost endpoint retried.
    if (self->reconcileSelectedStandby("terminal_failure")) return;
    self->scheduleRetryIfEligible(reason, endpointKey, afterActiveSession);
  });
}

bool HelperNetworkDirectLinkConnector::resultsContainKey(const std::string& key) const {
  return std::any_of(currentBrowseResults_.begin(), currentBrowseResults_.end(),
                     [&](const net::BrowseResult& result) { return candidateKeyOf(result) == key; });
}

void HelperNetworkDirectLinkConnector::scheduleRetryIfEligible(HelperSessionDiagnosticReason reason,
                                                               const std::optional<std::string>& endpointKey,
                                                               bool afterActiveSession) {
  if (!endpointKey || !browserLifecycle_.isRunning) return;
  if (!resultsContainKey(*endpointKey)) return;
  auto plan = retryState_.retryPlan(reason, *endpointKey, afterActiveSession);
  if (!plan) {
    auto attempts = retryState_.attemptsByEndpoint.find(*endpointKey);
    if (attempts != retryState_.attemptsByEndpoint.end() &&
        attempts->second >= HelperDirectLinkRetryState::maximumAttempts)
      logger().notice("DirectLink retry exhausted reason=%{public}s", {reason.rawValue()});
    return;
  }
  cancelRetryTimer();
  retryEndpointKey_ = *endpointKey;
  retryTimer_ = queue_->asyncAfter(std::chrono::milliseconds(plan->delayMilliseconds),
                                   [weak = weak_from_this(), ticket = currentTicket(), key = *endpointKey] {
                                     if (auto self = weak.lock()) self->retryFired(ticket, key);
                                   });
  logger().notice("DirectLink retry scheduled reason=%{public}s attempt=%ld delay_ms=%ld",
                  {reason.rawValue(), long{plan->attempt}, long{plan->delayMilliseconds}});
}

void HelperNetworkDirectLinkConnector::retryFired(const HelperDirectLinkRecoveryTicket& ticket,
                                                  const std::string& key) {
  retryTimer_.reset();
  retryEndpointKey_.reset();
  if (!acceptsRecovery(ticket) || !resultsContainKey(key)) return;
  attemptedEndpointKeys_.erase(key);
  resultsChanged(currentBrowseResults_);
}

// MARK: Identity proof

void HelperNetworkDirectLinkConnector::beginCableIdentityProof(std::uint64_t generation) {
  if (!isCurrent(generation) || !connection_) return;
  const Uuid routeID = Uuid::random();
  auto nonce = environment_.freshNonce();
  auto challenge =
      nonce ? Control::Challenge::make(routeID, *nonce) : CableDeviceIdentityResult<Control::Challenge>(nonce.error());
  if (!challenge) {
    terminalReason_ = Reason::transportFailed;
    stopConnection();
    return;
  }
  verifiedCableGenerationID_ = routeID;
  identityAcknowledgementSent_ = false;
  identityChallenge_ = *challenge;
  identityControlBuffer_.clear();
  if (callbacks_.verifiedCableDidConnect) callbacks_.verifiedCableDidConnect(routeID);

  auto frame = Control::encode(*challenge);
  if (!frame) {
    terminalReason_ = Reason::transportFailed;
    stopConnection();
    return;
  }
  cancelItem(identityProofTimer_);
  identityProofTimer_ = queue_->asyncAfter(identityProofTimeout, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation) || self->identityAcknowledgementSent_) return;
    self->terminalReason_ = Reason::handshakeTimeout;
    self->stopConnection();
  });
  connection_->send(std::move(*frame),
                    [weak = weak_from_this(), queue = queue_, generation](std::optional<net::NetError> error) {
                      queue->async([weak, generation, error] {
                        if (auto self = weak.lock()) self->challengeSent(generation, error);
                      });
                    });
}

void HelperNetworkDirectLinkConnector::challengeSent(std::uint64_t generation,
                                                     const std::optional<net::NetError>& error) {
  if (!isCurrent(generation)) return;
  if (error) {
    terminalReason_ = Reason::write;
    stopConnection();
    return;
  }
  receiveCableIdentityProof(generation);
}

void HelperNetworkDirectLinkConnector::receiveCableIdentityProof(std::uint64_t generation) {
  if (!isCurrent(generation) || !connection_) return;
  connection_->receive(1, proofReadLength,
                       [weak = weak_from_this(), queue = queue_, generation](net::ReceiveResult result) {
                         queue->async([weak, generation, result = std::move(result)] {
                           if (auto self = weak.lock()) self->proofReceived(generation, result);
                         });
                       });
}

void HelperNetworkDirectLinkConnector::proofReceived(std::uint64_t generation, const net::ReceiveResult& result) {
  if (!isCurrent(generation)) return;
  auto fail = [this] {
    terminalReason_ = Reason::transportFailed;
    stopConnection();
  };
  // Bytes that come with the end of the stream are not decoded: the proof must stand alone.
  if (result.error || result.isComplete) return fail();
  auto step =
      CableIdentityProofStep::read(identityControlBuffer_, result.content ? ByteView(*result.content) : ByteView{},
                                   identityChallenge_, verifiedCableGenerationID_);
  switch (step.outcome) {
    case CableIdentityProofStep::Outcome::needMore:
      if (isCurrent(generation) && connection_) receiveCableIdentityProof(generation);
      return;
    case CableIdentityProofStep::Outcome::refused: return fail();
    case CableIdentityProofStep::Outcome::proven: break;
  }
  const Bytes identityBytes = step.identity;
  // Recorded before the shell hears of it, so a selection the shell queues from inside the
  // callback finds this identity authenticated.
  authenticatedDeviceIdentityID_ = identityBytes;
  const bool accepted =
      callbacks_.authenticatedCableDidConnect &&
      callbacks_.authenticatedCableDidConnect(*verifiedCableGenerationID_, identityBytes, step.displayName);
  connection_->send(std::move(step.acknowledgementFrame),
                    [weak = weak_from_this(), queue = queue_, generation, identityBytes,
                     accepted](std::optional<net::NetError> error) {
                      queue->async([weak, generation, error, identityBytes, accepted] {
                        if (auto self = weak.lock())
                          self->acknowledgementWritten(generation, error, identityBytes, accepted);
                      });
                    });
}

void HelperNetworkDirectLinkConnector::acknowledgementWritten(std::uint64_t generation,
                                                              const std::optional<net::NetError>& error,
                                                              const Bytes& identity, bool accepted) {
  if (!isCurrent(generation) || !connection_) return;
  // The route is checked once more now that the App has its acknowledgement; a failure of
  // either counts as a failed write.
  auto path = connection_->currentPath();
  if (error || !path || !requiredInterfaceName_ ||
      HelperDirectLinkRoutePolicy::validate(makePathSnapshot(*path), *requiredInterfaceName_)) {
    terminalReason_ = Reason::write;
    stopConnection();
    return;
  }
  identityAcknowledgementSent_ = true;
  cancelItem(identityProofTimer_);
  if (selectedDeviceIdentityID_ == identity) {
    startCableProtocolSession(generation);
  } else if (!selectedDeviceIdentityID_ && accepted) {
    selectedDeviceIdentityID_ = identity;
    startCableProtocolSession(generation);
  }
  // Otherwise standby: the connection stays open, without a session and without reads. The
  // App is told by nothing but silence.
}

// MARK: Selection and promotion

void HelperNetworkDirectLinkConnector::selectOnQueue(std::optional<Bytes> identity) {
  assert(queue_->isCurrent());
  selectedDeviceIdentityID_ = std::move(identity);
  cancelRetryTimer();
  if (reconcileSelectedStandby("device_selected")) return;
  if (selectedDeviceIdentityID_ && selectedDeviceIdentityID_ == authenticatedDeviceIdentityID_) {
    if (!session_) startCableProtocolSession(connectionGeneration_);
    return;
  }
  if (connection_) {
    terminalReason_ = Reason::stopped;
    stopConnection();
  }
  if (!selectedDeviceIdentityID_) return;
  for (const auto& [key, probe] : standbyProbes_) {
    if (probe->deviceIdentityID() == selectedDeviceIdentityID_) {
      logger().notice("DirectLink selection waiting_for_standby_ready");
      return;
    }
  }
  cancelRetryTimer();
  stopAllProbes();
  attemptedEndpointKeys_.clear();
  retryState_ = HelperDirectLinkRetryState{};
  resultsChanged(currentBrowseResults_);
}

bool HelperNetworkDirectLinkConnector::reconcileSelectedStandby(std::string_view trigger) {
  if (!browserLifecycle_.isRunning) return false;
  std::vector<HelperDirectLinkStandbyCandidate> candidates;
  for (const auto& [key, probe] : standbyProbes_)
    candidates.push_back({key, probe->deviceIdentityID(), probe->isReadyForPromotion()});
  auto keys = HelperDirectLinkPromotionPolicy::eligibleKeys(selectedDeviceIdentityID_, authenticatedDeviceIdentityID_,
                                                            session_ != nullptr, candidates);
  for (const auto& key : keys) {
    auto it = standbyProbes_.find(key);
    if (it == standbyProbes_.end()) continue;
    auto probe = it->second;
    if (promoteStandbyProbe(probe)) {
      logger().notice("DirectLink selection reconcile trigger=%{public}s action=promoted", {trigger});
      return true;
    }
  }
  return false;
}

bool HelperNetworkDirectLinkConnector::promoteStandbyProbe(const std::shared_ptr<Probe>& probe) {
  auto it = standbyProbes_.find(probe->endpointKey());
  if (it == standbyProbes_.end() || it->second != probe) return false;
  auto lease = probe->takeConnection();
  if (!lease) return false;
  cancelRetryTimer();
  standbyProbes_.erase(probe->endpointKey());
  terminalReason_ = Reason::stopped;
  stopConnection();

  const std::uint64_t generation = Generation::next(connectionGeneration_);
  connectionGeneration_ = generation;
  connectionLifecycle_.begin(generation);
  (void)connectionLifecycle_.handle(Event::ready(generation, true));
  connection_ = lease->connection;
  requiredInterfaceName_ = lease->requiredInterface.name;
  activeEndpointKey_ = lease->endpointKey;
  verifiedCableGenerationID_ = lease->routeID;
  authenticatedDeviceIdentityID_ = lease->deviceIdentityID;
  identityAcknowledgementSent_ = true;
  if (callbacks_.verifiedCableDidConnect) callbacks_.verifiedCableDidConnect(lease->routeID);
  installHandlers(connection_, generation);
  startCableProtocolSession(generation);
  logger().notice("DirectLink standby promoted generation=%llu identity_proven=true", {generation});
  // The demoted App is still on the cable: probe it again, so the user can switch back to it.
  startStandbyProbesFromCurrentResults();
  return true;
}

// MARK: Standby probes

void HelperNetworkDirectLinkConnector::startStandbyProbes(const std::vector<AuthorizedCandidate>& candidates) {
  if (standbyProbes_.size() >= maximumStandbyProbes) return;
  std::weak_ptr<HelperNetworkDirectLinkConnector> weak = weak_from_this();
  for (const auto& candidate : candidates) {
    if (standbyProbes_.size() >= maximumStandbyProbes) return;
    const std::string key = candidateKeyOf(candidate.result);
    if (key == activeEndpointKey_ || standbyProbes_.contains(key)) continue;
    auto connection = environment_.makeConnection(endpointOn(candidate.result, candidate.interface),
                                                  connectionParameters(candidate.interface));
    Probe::Callbacks callbacks;
    callbacks.routeIsValid = [weak](const std::optional<net::Path>& path, const std::string& name) {
      auto self = weak.lock();
      return self && path && !HelperDirectLinkRoutePolicy::validate(self->makePathSnapshot(*path), name);
    };
    callbacks.didAuthenticate = [weak](const Uuid& routeID, const Bytes& identity, const std::string& name) {
      auto self = weak.lock();
      return self && self->callbacks_.authenticatedCableDidConnect &&
             self->callbacks_.authenticatedCableDidConnect(routeID, identity, name);
    };
    callbacks.didStop = [weak, queue = queue_](const Probe& probe, std::optional<Uuid> routeID,
                                               std::optional<Bytes> identity) {
      queue->async([weak, weakProbe = std::weak_ptr<const Probe>(probe.shared_from_this()), routeID, identity] {
        if (auto self = weak.lock()) self->probeStopped(weakProbe.lock().get(), routeID, identity);
      });
    };
    callbacks.readyForPromotion = [weak, queue = queue_](const Probe& probe) {
      queue->async([weak, weakProbe = std::weak_ptr<const Probe>(probe.shared_from_this())] {
        auto self = weak.lock();
        auto ready = weakProbe.lock();
        if (self && ready) self->probeReadyForPromotion(*ready);
      });
    };
    auto probe =
        Probe::make(key, std::move(connection), candidate.interface, std::move(callbacks), environment_.freshNonce);
    standbyProbes_[key] = probe;
    probe->start(queue_);
  }
}

void HelperNetworkDirectLinkConnector::startStandbyProbesFromCurrentResults() {
  std::vector<AuthorizedCandidate> candidates;
  for (const auto& result : currentBrowseResults_)
    if (auto candidate = authorize(result)) candidates.push_back(std::move(*candidate));
  startStandbyProbes(candidates);
}

void HelperNetworkDirectLinkConnector::stopAllProbes() {
  auto probes = std::exchange(standbyProbes_, {});
  for (const auto& [key, probe] : probes) probe->stop();
}

bool HelperNetworkDirectLinkConnector::isTableEntry(const Probe& probe) const {
  auto it = standbyProbes_.find(probe.endpointKey());
  return it != standbyProbes_.end() && it->second.get() == &probe;
}

void HelperNetworkDirectLinkConnector::probeStopped(const Probe* probe, const std::optional<Uuid>& routeID,
                                                    const std::optional<Bytes>& identity) {
  // A probe that is gone by now was already taken out of the table.
  if (probe && isTableEntry(*probe)) standbyProbes_.erase(probe->endpointKey());
  if (routeID && identity && callbacks_.authenticatedCableDidDisconnect)
    callbacks_.authenticatedCableDidDisconnect(*routeID, *identity);
}

void HelperNetworkDirectLinkConnector::probeReadyForPromotion(const Probe& probe) {
  if (isTableEntry(probe)) (void)reconcileSelectedStandby("standby_ready");
}

// MARK: The input session

void HelperNetworkDirectLinkConnector::startCableProtocolSession(std::uint64_t generation) {
  if (!isCurrent(generation) || session_) return;
  if (!HelperCableProtocolAdmission::permitsStart(identityAcknowledgementSent_, authenticatedDeviceIdentityID_,
                                                  selectedDeviceIdentityID_))
    return;
  // The shell frees the input-owner token on the main thread before this returns.
  if (callbacks_.prepareForCableOwnership) callbacks_.prepareForCableOwnership();
  if (!isCurrent(generation)) return;
  if (inputOwner_) {
    Uuid token = Uuid::random();
    if (!inputOwner_->claim(token)) {
      terminalReason_ = Reason::stopped;
      stopConnection();
      return;
    }
    inputOwnerToken_ = token;
  }
  const std::uint64_t capabilities =
      (callbacks_.supportedCapabilitiesProvider ? callbacks_.supportedCapabilitiesProvider() : 0) &
      MacInputSession::capabilityMask;
  session_ = std::make_unique<MacInputSession>(inputEngine_, nowMicros(), capabilities, maximumPayload,
                                               environment_.helperInformation(), environment_.inputPermission, clock_,
                                               environment_.supportDiagnostics);
  startSessionTimeoutTimer(generation);
  if (isCurrent(generation) && connection_) receiveNext(generation);
}

void HelperNetworkDirectLinkConnector::receiveNext(std::uint64_t generation) {
  connection_->receive(1, maximumReceiveLength, [weak = weak_from_this(), generation](net::ReceiveResult result) {
    if (auto self = weak.lock()) self->received(generation, result);
  });
}

bool HelperNetworkDirectLinkConnector::sessionEnded() const {
  auto kind = session_->state().kind();
  return kind == MacInputSessionState::Kind::failed || kind == MacInputSessionState::Kind::disconnected;
}

void HelperNetworkDirectLinkConnector::readSessionState() {
  const auto& state = session_->state();
  switch (state.kind()) {
    case MacInputSessionState::Kind::failed:
      if (terminalReason_ == Reason::unknown) terminalReason_ = Reason::sessionFailure(*state.failure(), clock_);
      return;
    case MacInputSessionState::Kind::disconnected:
      if (terminalReason_ == Reason::unknown) terminalReason_ = Reason::peerDisconnect;
      return;
    case MacInputSessionState::Kind::active: {
      if (!activeEndpointKey_) return;
      const bool wasActive = std::exchange(protocolSessionWasActive_, true);
      retryState_.didBecomeActive(*activeEndpointKey_);
      if (!wasActive && runtimeInputHealthMonitor_ && runtimeInputHealthMonitor_->sessionDidBecomeActive)
        runtimeInputHealthMonitor_->sessionDidBecomeActive(connectionGeneration_);
      return;
    }
    case MacInputSessionState::Kind::awaitingHello: return;
  }
}

void HelperNetworkDirectLinkConnector::received(std::uint64_t generation, const net::ReceiveResult& result) {
  assert(queue_->isCurrent());
  if (!isCurrent(generation)) return;
  if (result.content && !result.content->empty() && session_) {
    auto responses = session_->receive(*result.content, nowMicros());
    readSessionState();
    enqueue(responses, generation);
    if (!isCurrent(generation)) return;  // the queue's bound ended the connection
  }
  if (!result.error && !result.isComplete) {
    if (!session_ || sessionEnded()) {
      closeAfterDrain_ = true;
      finishDrainIfNeeded();
    } else if (connection_) {
      receiveNext(generation);
    }
    return;
  }
  if (terminalReason_ == Reason::unknown) terminalReason_ = Reason::peerReceiveEnd;
  logger().notice("DirectLink receive ended generation=%llu", {generation});
  stopConnection();
}

void HelperNetworkDirectLinkConnector::enqueue(const MacInputSession::Responses& responses, std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  if (pendingResponses_.size() + responses.size() > maximumQueuedFrames) {
    logger().error("DirectLink response queue exceeded bound generation=%llu", {generation});
    terminalReason_ = Reason::queue;
    stopConnection();
    return;
  }
  for (const auto& response : responses) pendingResponses_.push_back(response.encodedFrame);
  writeNext(generation);
}

void HelperNetworkDirectLinkConnector::writeNext(std::uint64_t generation) {
  if (!isCurrent(generation) || writeInFlight_ || pendingResponses_.empty() || !connection_) {
    finishDrainIfNeeded();
    return;
  }
  writeInFlight_ = true;
  Bytes frame = std::move(pendingResponses_.front());
  pendingResponses_.pop_front();
  connection_->send(std::move(frame), [weak = weak_from_this(), generation](std::optional<net::NetError> error) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) return;
    self->writeInFlight_ = false;
    if (!error) {
      self->writeNext(generation);
      return;
    }
    self->terminalReason_ = Reason::write;
    logger().error("DirectLink write failed generation=%llu", {generation});
    self->stopConnection();
  });
}

void HelperNetworkDirectLinkConnector::finishDrainIfNeeded() {
  if (!closeAfterDrain_ || writeInFlight_ || !pendingResponses_.empty()) return;
  if (terminalReason_ == Reason::unknown) terminalReason_ = Reason::stopped;
  stopConnection();
}

void HelperNetworkDirectLinkConnector::startSessionTimeoutTimer(std::uint64_t generation) {
  cancelItem(sessionTimeoutTimer_);
  sessionTimeoutTimer_ = repeatEvery(queue_, sessionTickInterval, [weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

void HelperNetworkDirectLinkConnector::tick(std::uint64_t generation) {
  if (!isCurrent(generation) || !session_) return;
  auto responses = session_->checkTimeout(nowMicros());
  const auto& state = session_->state();
  if (state.kind() == MacInputSessionState::Kind::failed || state.kind() == MacInputSessionState::Kind::disconnected)
    readSessionState();
  enqueue(responses, generation);
  if (!isCurrent(generation)) return;
  if (!session_ || sessionEnded()) {
    closeAfterDrain_ = true;
    finishDrainIfNeeded();
  }
}

// MARK: Inspection

HelperNetworkDirectLinkConnector::Inspection HelperNetworkDirectLinkConnector::inspect() const {
  Inspection i;
  i.discoveryRunning = browserLifecycle_.isRunning;
  i.hasBrowser = browser_ != nullptr;
  i.hasPrimary = connection_ != nullptr;
  i.hasSession = session_ != nullptr;
  i.acknowledgementSent = identityAcknowledgementSent_;
  i.connectionGeneration = connectionGeneration_;
  i.routeID = verifiedCableGenerationID_;
  i.authenticatedIdentity = authenticatedDeviceIdentityID_;
  i.selectedIdentity = selectedDeviceIdentityID_;
  i.activeEndpointKey = activeEndpointKey_;
  i.requiredInterfaceName = requiredInterfaceName_;
  i.inputOwnerToken = inputOwnerToken_;
  i.pendingResponses = pendingResponses_.size();
  i.writeInFlight = writeInFlight_;
  i.retryPending = retryTimer_ != nullptr;
  i.retryEndpointKey = retryEndpointKey_;
  i.attemptedEndpointKeys = attemptedEndpointKeys_;
  i.retryState = retryState_;
  for (const auto& [key, probe] : standbyProbes_) i.standbyProbes[key] = probe->phase();
  i.connectionLifecycle = connectionLifecycle_;
  return i;
}

}  // namespace lq
