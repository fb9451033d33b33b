#pragma once
// The cable connector on virtual time, for its unit tests: scripted browser and connections, a
// fake direct-link probe, a fake coordinator behind the callbacks, a recording input sink and
// Apps that answer challenges. Everything runs on the test thread as the test advances time.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/SharedSupportDiagnosticsScope.h"
#include "directlink/HelperDirectLinkCandidateIdentity.h"
#include "directlink/HelperNetworkDirectLinkConnector.h"
#include "input/testing/RecordingInputEventSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/Logger.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "platform/net/testing/ScriptedBrowser.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/testing/VirtualTime.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "support/CableAppIdentity.h"

namespace lq::testing {

using namespace std::chrono_literals;
using Control = CableDeviceIdentityControl;
using Reason = HelperSessionDiagnosticReason;
using Phase = HelperDirectLinkStandbyLifecycle::Phase;
using net::testing::ScriptedBrowser;
using net::testing::ScriptedConnection;

// The settings coordinator as the connector sees it through the shell's callbacks: it records
// every call, selects the first proven identity when nothing is selected, and answers whether
// the identity is the selected one.
class FakeCoordinator {
 public:
  std::optional<Bytes> selected;
  bool acceptFirstIdentity = true;
  std::function<void()> onPrepare;  // what preparing for cable ownership does
  std::vector<std::string> calls;

  HelperTransportConnectorCallbacks callbacks() {
    HelperTransportConnectorCallbacks c;
    c.prepareForCableOwnership = [this] {
      calls.push_back("prepare");
      if (onPrepare) onPrepare();
    };
    c.verifiedCableDidConnect = [this](const Uuid& route) { calls.push_back("verified+ " + route.string()); };
    c.verifiedCableDidDisconnect = [this](const Uuid& route) { calls.push_back("verified- " + route.string()); };
    c.authenticatedCableDidConnect = [this](const Uuid& route, const Bytes& id, const std::string& name) {
      calls.push_back("authenticated+ " + route.string() + " " + toHex(id).substr(0, 8) + " " + name);
      if (!selected && acceptFirstIdentity) selected = id;
      return selected == id;
    };
    c.authenticatedCableDidDisconnect = [this](const Uuid& route, const Bytes& id) {
      calls.push_back("authenticated- " + route.string() + " " + toHex(id).substr(0, 8));
    };
    c.supportedCapabilitiesProvider = [] { return std::uint64_t{0x721F}; };
    return c;
  }

  std::size_t count(std::string_view prefix) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
};

struct MadeConnection {
  net::Endpoint endpoint;
  net::Parameters parameters;
  std::shared_ptr<ScriptedConnection> connection;
};

class DirectLinkConnectorHarness : public ::testing::Test {
 public:
  static constexpr const char* kCable = "enx1";  // a proven direct-link interface
  static constexpr std::uint64_t kHealthActive = 1, kHealthEnd = 2;

  DirectLinkConnectorHarness() {
    probe_->prove(kCable);
    probe_->prove("enx2");
    probe_->prove("enx3");
  }

  void SetUp() override { makeConnector(); }

  void makeConnector(std::optional<HelperCableInputHealthReporting> health = std::nullopt) {
    HelperDirectLinkConnectorEnvironment environment;
    environment.queue = queue_;
    environment.clock = &scheduler_.clock();
    environment.probe = probe_;
    environment.makeBrowser = [this](net::BrowseDescriptor descriptor, net::Parameters parameters) {
      auto browser = std::make_shared<ScriptedBrowser>(std::move(descriptor), std::move(parameters));
      browsers_.push_back(browser);
      return browser;
    };
    environment.makeConnection = [this](net::Endpoint endpoint, net::Parameters parameters) {
      auto connection = std::make_shared<ScriptedConnection>(endpoint);
      made_.push_back({endpoint, parameters, connection});
      return connection;
    };
    environment.inputPermission = [] { return true; };
    environment.helperInformation = [] { return sampleHelperInformation(); };
    environment.supportDiagnostics = commands_;
    if (nonceSource_) environment.freshNonce = nonceSource_;
    if (!health)
      health = HelperCableInputHealthReporting{[this](std::uint64_t g) {
                                                 health_.push_back({kHealthActive, g});
                                               },
                                               [this](std::uint64_t g) {
                                                 health_.push_back({kHealthEnd, g});
                                               }};
    connector_ = HelperNetworkDirectLinkConnector::make(engine_, health, owner_, coordinator_.callbacks(), environment);
    sequence_ = 1;  // a new App session
  }

  void run() { scheduler_.runUntilIdle(); }
  void advance(std::chrono::microseconds by) { scheduler_.advance(by); }
  HelperNetworkDirectLinkConnector::Inspection state() const { return connector_->inspect(); }

  // MARK: Discovery

  static net::BrowseResult result(const std::string& name, std::vector<net::Interface> interfaces) {
    return {net::ServiceEndpoint{name, "_lumiquill._tcp", "local.", std::nullopt}, std::move(interfaces)};
  }
  static net::Interface wired(const std::string& name, std::uint32_t index = 7) {
    return {name, net::InterfaceType::wiredEthernet, index};
  }
  static net::BrowseResult cableResult(const std::string& name, const std::string& interface = kCable) {
    return result(name, {wired(interface)});
  }
  static std::string keyOf(const net::BrowseResult& r, const std::string& interface = kCable) {
    const std::vector<std::string> components{"bonjour", r.endpoint.name, "_lumiquill._tcp", "local."};
    return HelperDirectLinkCandidateIdentity::key(components, interface);
  }

  void start() {
    connector_->start();
    run();
  }
  ScriptedBrowser& browser() { return *browsers_.back(); }
  void deliver(std::vector<net::BrowseResult> results) {
    browser().deliver(std::move(results));
    run();
  }

  // MARK: Connections

  static net::Path cablePath(const std::string& interface = kCable) {
    net::Path path;
    path.status = net::PathStatus::satisfied;
    path.availableInterfaces = {wired(interface)};
    path.usedInterfaceTypes = {net::InterfaceType::wiredEthernet};
    path.localEndpoint = net::HostPort{"169.254.1.1", 50000, interface};
    path.remoteEndpoint = net::HostPort{"169.254.1.2", 8080, interface};
    return path;
  }
  ScriptedConnection& connection(std::size_t i) { return *made_.at(i).connection; }
  ScriptedConnection& lastConnection() { return *made_.back().connection; }
  // The connection made for the endpoint named `name`.
  ScriptedConnection* connectionTo(const std::string& name) {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (std::get<net::ServiceEndpoint>(it->endpoint).name == name) return it->connection.get();
    return nullptr;
  }
  void ready(ScriptedConnection& c, const std::string& interface = kCable) {
    c.setPath(cablePath(interface));
    c.moveTo(net::ConnectionState::ready());
    run();
  }

  // The challenge the helper sent first on `c`.
  static std::optional<Control::Challenge> challengeOn(const ScriptedConnection& c) {
    auto sent = c.sentContents();
    if (sent.empty()) return std::nullopt;
    Bytes buffer = sent.front();
    auto decoded = Control::decodeOne(buffer);
    if (!decoded || !decoded->has_value()) return std::nullopt;
    const auto* challenge = std::get_if<Control::Challenge>(&**decoded);
    return challenge ? std::optional(*challenge) : std::nullopt;
  }
  // The acknowledgement the helper sent on `c`, if any.
  static std::optional<Control::Acknowledgement> acknowledgementOn(const ScriptedConnection& c) {
    for (Bytes buffer : c.sentContents()) {
      auto decoded = Control::decodeOne(buffer);
      if (decoded && decoded->has_value())
        if (const auto* ack = std::get_if<Control::Acknowledgement>(&**decoded)) return *ack;
    }
    return std::nullopt;
  }
  // The App answers the challenge on `c` (in one read), and time runs until idle.
  void prove(ScriptedConnection& c, CableAppIdentity& app, CableProofFault fault = CableProofFault::none) {
    auto challenge = challengeOn(c);
    ASSERT_TRUE(challenge) << "no challenge was sent";
    Bytes answer = app.answer(*challenge, fault);
    ASSERT_TRUE(c.completeReceive({answer, false, std::nullopt})) << "no read was pending";
    run();
  }
  void arrive(ScriptedConnection& c, Bytes bytes, bool isComplete = false) {
    ASSERT_TRUE(c.completeReceive({std::move(bytes), isComplete, std::nullopt})) << "no read was pending";
    run();
  }

  // Discovery of `name` on the cable, its connection ready and its App's proof verified: the
  // connection the connector made for it.
  ScriptedConnection& established(CableAppIdentity& app, const std::string& name = "Phone") {
    if (browsers_.empty()) start();
    deliver({cableResult(name)});
    auto* c = connectionTo(name);
    EXPECT_TRUE(c);
    ready(*c);
    prove(*c, app);
    return *c;
  }

  // MARK: Input protocol

  Bytes frame(LumiquillProtocolMessage message) {
    auto encoded = LumiquillProtocolCodec::encode({0x5EED, sequence_++, 1000, std::move(message)});
    EXPECT_TRUE(encoded.ok());
    return encoded.ok() ? *encoded : Bytes{};
  }
  Bytes hello() { return frame(LumiquillHello{0x7BFF, 4096, 1000}); }
  // The input-protocol message types the helper wrote on `c` (identity frames skipped).
  static std::vector<std::uint16_t> protocolTypes(const ScriptedConnection& c) {
    std::vector<std::uint16_t> types;
    for (const Bytes& block : c.sentContents()) {
      auto header = LumiquillProtocolCodec::decodeHeader(block, 4096);
      if (header.ok()) types.push_back(header->messageType);
    }
    return types;
  }
  static constexpr std::uint16_t kAck = 0x0002, kPong = 0x0201, kDisconnect = 0x02FF, kInfo = 0x0300;

  // MARK: Logs

  bool logged(std::string_view fragment) const { return capture_.sink().contains(fragment); }
  std::size_t loggedCount(std::string_view fragment) const {
    auto messages = capture_.sink().messages();
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const std::string& m) { return m.find(fragment) != std::string::npos; }));
  }
  std::optional<LogLevel> levelOf(std::string_view fragment) const {
    for (const auto& r : capture_.sink().records())
      if (r.message.find(fragment) != std::string::npos) return r.level;
    return std::nullopt;
  }

  mutable ScopedLogCapture capture_;
  SharedSupportDiagnosticsScope supportScope_;
  VirtualScheduler scheduler_;
  std::shared_ptr<VirtualQueue> queue_ = scheduler_.makeQueue("Lumiquill.Helper.DirectLink");
  std::shared_ptr<directlink::FakeDirectLinkProbe> probe_ = std::make_shared<directlink::FakeDirectLinkProbe>();
  std::shared_ptr<RecordingInputEventSink> sink_ = std::make_shared<RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine_ = std::make_shared<SafeInputEngine>(sink_, true, nullptr);
  std::shared_ptr<HelperCurrentInputOwner> owner_ = std::make_shared<HelperCurrentInputOwner>();
  std::shared_ptr<SupportDiagnostics> commands_ = std::make_shared<SupportDiagnostics>();
  CableNonceSource nonceSource_;
  FakeCoordinator coordinator_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> health_;
  std::vector<std::shared_ptr<ScriptedBrowser>> browsers_;
  std::vector<MadeConnection> made_;
  std::shared_ptr<HelperNetworkDirectLinkConnector> connector_;
  std::uint64_t sequence_ = 1;
};

}  // namespace lq::testing
