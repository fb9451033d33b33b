#pragma once
// The pairing listeners over scripted listeners and connections on virtual time: the helper's
// identity over an in-memory keychain, an App credential, paths over a proven cable interface,
// Wi-Fi and loopback, and what the listener handed on and reported.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pairing/CablePairingBootstrapWire.h"
#include "pairing/NetworkPairingBootstrapListener.h"
#include "platform/Logger.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/net/testing/RecordingServiceAdvertiser.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/net/testing/TestIdentity.h"
#include "platform/testing/VirtualTime.h"
#include "support/TestAppPairing.h"
#include "wireless/WirelessTlsFixture.h"
#include "wireless/testing/ScriptedListener.h"

namespace lq::testing {

// The helper's identity, or a failure from the moment the test asks for one.
class FailingAfterIdentityProvider final : public WirelessTLSIdentityProviding {
 public:
  explicit FailingAfterIdentityProvider(ProductionTLSIdentityManager manager) : manager_(std::move(manager)) {}
  Result<TLSIdentity, IdentityError> loadIdentity() override {
    ++loads;
    if (failing) return failure(IdentityError(TrustStoreError::locked()));
    return manager_.loadOrCreateIdentity();
  }
  bool failing = false;
  int loads = 0;

 private:
  ProductionTLSIdentityManager manager_;
};

// What a listener handed on.
struct HandedOn {
  std::shared_ptr<NetworkPairingTLSConnection> connection;
  PairingQRCode bootstrap;
  PairingListenerConnectionID id;
};

class PairingListenerFixture : public WirelessTlsFixture {
 public:
  static constexpr const char* kCableInterface = "enx0";

  PairingListenerFixture() { random_ = &crypto::SecureRandom::system(); }

  PairingListenerEnvironment environment() {
    PairingListenerEnvironment environment;
    environment.advertiser = advertiser_;
    environment.makeListener = [this](net::ListenerConfiguration c) { return listeners_.make(std::move(c)); };
    environment.clock = &scheduler_.clock();
    environment.random = random_;
    return environment;
  }

  // Records what `listener` hands on and reports.
  void observe(NetworkPairingBootstrapListener& listener) {
    listener.setOnConnection([this](std::shared_ptr<NetworkPairingTLSConnection> connection, PairingQRCode bootstrap,
                                    PairingListenerConnectionID id) {
      handedOn_.push_back({std::move(connection), std::move(bootstrap), id});
    });
    listener.setOnFailure([this](NetworkCableAssistedPairingError error) { failures_.push_back(error); });
  }

  void run() { scheduler_.runUntilIdle(); }
  // Runs `start` (a listener's start()), then the listener it makes becomes ready.
  void startAndBeReady(const std::function<void()>& start) {
    start();
    run();
    ASSERT_TRUE(listener()) << "no listener was made";
    listener()->moveTo(net::ListenerState::ready());
    run();
  }
  void advance(std::chrono::microseconds by) { scheduler_.advance(by); }

  // The newest listener still alive.
  std::shared_ptr<ScriptedListener> listener() {
    auto all = listeners_.listeners();
    return all.empty() ? nullptr : all.back();
  }

  static std::shared_ptr<const net::TlsMetadata> metadataFor(const Bytes& leaf,
                                                             std::uint16_t version = net::kTlsVersion13,
                                                             bool earlyData = false) {
    std::vector<Bytes> chain;
    if (!leaf.empty()) chain.push_back(leaf);
    return std::make_shared<net::TlsMetadata>(version, earlyData, std::move(chain), nullptr);
  }

  // A satisfied path whose both endpoints are scoped to `name`, an available interface of
  // `type` that the path uses.
  static net::Path pathOver(const std::string& name, net::InterfaceType type) {
    net::Path path;
    path.status = net::PathStatus::satisfied;
    path.availableInterfaces.push_back({name, type, 7});
    path.usedInterfaceTypes.insert(type);
    path.localEndpoint = net::HostPort{"169.254.10.1", 50100, name};
    path.remoteEndpoint = net::HostPort{"169.254.10.2", 62000, name};
    return path;
  }
  static net::Path cablePath() { return pathOver(kCableInterface, net::InterfaceType::wiredEthernet); }

  // A connection from the App, delivered through the newest listener; started by then.
  std::shared_ptr<net::testing::ScriptedConnection> arrive(std::optional<net::Path> path = cablePath(),
                                                           std::shared_ptr<const net::TlsMetadata> metadata = nullptr) {
    auto connection = std::make_shared<net::testing::ScriptedConnection>();
    connection->setTlsMetadata(metadata ? metadata : metadataFor(app_.certificateDER));
    connection->setPath(std::move(path));
    auto through = listener();
    EXPECT_TRUE(through && through->deliver(connection)) << "no listener takes connections";
    run();
    return connection;
  }
  // arrive(), then its TLS is ready.
  std::shared_ptr<net::testing::ScriptedConnection> connectReady(
      std::optional<net::Path> path = cablePath(), std::shared_ptr<const net::TlsMetadata> metadata = nullptr) {
    auto connection = arrive(std::move(path), std::move(metadata));
    connection->moveTo(net::ConnectionState::ready());
    run();
    return connection;
  }

  static bool isClosed(const std::shared_ptr<net::testing::ScriptedConnection>& c) { return c->cancelCount() > 0; }

  // The one frame sent on `connection`, decoded back to its bootstrap.
  static std::optional<PairingQRCode> sentBootstrap(const net::testing::ScriptedConnection& connection) {
    auto sent = connection.sentContents();
    if (sent.size() != 1) return std::nullopt;
    auto url = CablePairingBootstrapWire::decode(sent[0]);
    return url ? parsePairingURL(*url) : std::nullopt;
  }

  Bytes helperFingerprint() const {
    return ProductionTLSIdentityManager::canonicalPeerFingerprint(helperIdentity()).value();
  }

  VirtualScheduler scheduler_;
  std::shared_ptr<VirtualQueue> queue_ = scheduler_.makeQueue("pairing.listener");
  ScriptedListenerFactory listeners_;
  std::shared_ptr<net::testing::RecordingServiceAdvertiser> advertiser_ =
      std::make_shared<net::testing::RecordingServiceAdvertiser>();
  crypto::SecureRandom* random_ = nullptr;
  std::shared_ptr<FailingAfterIdentityProvider> identity_ =
      std::make_shared<FailingAfterIdentityProvider>(identityManager());
  net::testing::TestCredential app_ = net::testing::makeTestCredential("App");
  std::vector<HandedOn> handedOn_;
  std::vector<NetworkCableAssistedPairingError> failures_;
  ScopedLogCapture log_;
};

}  // namespace lq::testing
