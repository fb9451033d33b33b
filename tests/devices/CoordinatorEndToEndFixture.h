#pragma once
// The settings coordinator between the wireless runtime and the protocol session manager, on
// loopback with real TLS: two trusted test Apps, the coordinator wired as the composition root
// wires it (diagnostics, the lease provider, the cable preparer, the selection preparer, the
// acceptor with its active and stop reports, the pairing-window test and both connection
// hand-offs), a lifecycle over the runtime, and a cable connector whose confirmations the test
// releases. Events go to a recording poster.

#include <gtest/gtest.h>

#include <thread>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "support/ObservedPoster.h"
#include "wireless/HelperBluetoothLabs.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq::testing {

using namespace std::chrono_literals;

// The service lifecycle over the runtime, as the composition root makes it.
class RuntimeLifecycle final : public HelperWirelessLifecycle {
 public:
  explicit RuntimeLifecycle(std::shared_ptr<HelperWirelessNetworkRuntime> runtime) : runtime_(std::move(runtime)) {}
  void start() override { runtime_->start(configuration_, true); }
  void stop() override { runtime_->stop(); }
  void setPairingWindowActive(bool active) override { runtime_->setPairingWindowActive(active, configuration_); }
  void setOnServiceFailure(ServiceFailureHandler handler) override {
    std::weak_ptr<HelperWirelessNetworkRuntime> weak = runtime_;
    runtime_->setOnFailure([weak, handler](const HelperWirelessRuntimeFailure& failure) {
      if (auto runtime = weak.lock()) runtime->stop();
      handler(failure);
    });
  }
  void setOnPairingListenerFailure(PairingListenerFailureHandler handler) override {
    runtime_->setOnPairingListenerFailure([handler](const HelperWirelessRuntimeFailure&) { handler(); });
  }

 private:
  std::shared_ptr<HelperWirelessNetworkRuntime> runtime_;
  HelperWirelessServiceConfiguration configuration_;
};

class CoordinatorEndToEndFixture : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  using Coordinator = HelperWirelessSettingsCoordinator;
  using Status = HelperWirelessPeer::Status;

  void SetUp() override {
    storeRecords({recordFor(first_.certificateDER), recordFor(second_.certificateDER)});
    events_->setCursorLocation(Point{500, 400});
    events_->setCursorFollowsPostedMouseEvents(true);
    sink_ = testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_);
  }
  void TearDown() override {
    if (coordinator_) main_.queue()->sync([this] { coordinator_.reset(); });
    stopWireless();
  }

  // Steps 12 to 20 of the composition root, by hand.
  void wireRuntime() override {
    auto main = main_.queue();
    main->sync([this] {
      coordinator_ =
          Coordinator::make(std::make_shared<UserDefaultsHelperWirelessPreference>(defaults_, "wirelessEnabled"),
                            std::make_shared<RuntimeLifecycle>(runtime_), trustStore_,
                            std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(
                                defaults_, "wirelessPeerDisplayName.", "wirelessPeerAlias."),
                            nullptr, defaults_, "selectedInputDeviceIdentityID", 120, nullptr, nullptr, main_.queue());
    });
    std::weak_ptr<Coordinator> weak = coordinator_;
    auto manager = manager_;
    coordinator_->onDiagnostic = std::ref(diagnostics_);
    runtime_->setPreparedHandoverLeaseProvider(
        [weak, main](const Bytes& peerID, CurrentTransportKind kind) -> HelperWirelessNetworkRuntime::LeaseCheck {
          Coordinator::HandoverLease lease;
          auto ask = [&] {
            if (auto coordinator = weak.lock()) lease = coordinator->handoverLease(peerID, kind);
          };
          if (main->isCurrent())
            ask();
          else
            main->sync(ask);
          return lease;
        });
    coordinator_->authenticatedCableOwnershipPreparer = [manager] { manager->stopForCableReplacement(); };
    coordinator_->selectionInputPreparer = [manager](const std::optional<Bytes>& id) { manager->retainOnly(id); };
    coordinator_->authenticatedConnectionAcceptor = [manager, weak, main](AuthenticatedWirelessConnection connection) {
      std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = connection.stream;
      Bytes peer = connection.peerID;
      bool accepted = manager->accept(
          std::move(connection),
          [weakStream, weak, main, peer] {
            auto stream = weakStream.lock();
            if (!stream) return;
            main->async([weak, stream, peer] {
              if (auto coordinator = weak.lock()) coordinator->authenticatedConnectionDidBecomeActive(peer, stream);
            });
          },
          [weakStream, weak, peer] {
            auto stream = weakStream.lock();
            auto coordinator = weak.lock();
            if (stream && coordinator) coordinator->authenticatedConnectionDidClose(peer, stream);
          });
      return accepted ? Coordinator::AuthenticatedConnectionAdmission::awaitingProtocol
                      : Coordinator::AuthenticatedConnectionAdmission::rejected;
    };
    runtime_->setPairingWindowAllowsUnknownPeer([published = std::weak_ptr(coordinator_->publishedPairingWindow())] {
      auto window = published.lock();
      return window && window->isOpen();
    });
    runtime_->setOnPairingConnection([weak, main](std::shared_ptr<NetworkPairingTLSConnection> connection) {
      main->async([weak, connection] {
        if (auto coordinator = weak.lock()) coordinator->acceptPairingConnection(connection);
      });
    });
    runtime_->setOnAuthenticatedConnection([weak, main](AuthenticatedWirelessConnection connection) {
      main->async([weak, connection] {
        if (auto coordinator = weak.lock()) coordinator->authenticatedConnectionDidOpen(connection);
      });
    });
    // The shell's hand-off to the cable connector: confirmations wait for the test.
    coordinator_->onSelectedDeviceChanged = [this](const std::optional<Bytes>&, Coordinator::Callback done) {
      heldConfirmations_.push_back(std::move(done));
    };
  }

  void startService() override {
    main_.queue()->sync([this] { coordinator_->setWirelessEnabled(true); });
  }

  // The cable connector confirms the newest selection change.
  void confirmSelection() {
    main_.queue()->sync([this] {
      ASSERT_FALSE(heldConfirmations_.empty());
      auto done = std::move(heldConfirmations_.back());
      heldConfirmations_.clear();
      done();
    });
  }

  // Polls `condition` on the main queue.
  bool eventually(const std::function<bool(Coordinator&)>& condition, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      bool holds = false;
      main_.queue()->sync([&] { holds = condition(*coordinator_); });
      if (holds) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<TestApp> authenticated(const net::testing::TestCredential& credential, const std::string& name,
                                         std::optional<net::HostPort> address = std::nullopt) {
    auto app = TestApp::connect(address.value_or(helperAddress()), credential,
                                {.expectedHelperCertificate = helperIdentity().certificateDER()});
    if (!app || !app->authenticate(name)) return nullptr;
    return app;
  }

  Bytes idOf(const net::testing::TestCredential& credential) { return recordFor(credential.certificateDER).peerID; }

  // The first App selected, confirmed, said hello and moved the pointer once.
  std::unique_ptr<TestApp> drivingFirstApp() {
    auto app = authenticated(first_, "First");
    if (!app || !app->sendHello()) return nullptr;
    EXPECT_TRUE(eventually([&](Coordinator& c) { return c.selectedDeviceIdentityID() == idOf(first_); }));
    confirmSelection();
    if (!app->receiveHelloAcknowledgement()) return nullptr;
    EXPECT_TRUE(app->movePointer(1, 0));
    EXPECT_EQ(poster_->waitForPosted(1).size(), 1u);
    return app;
  }

  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  std::shared_ptr<CGEventInputSink> sink_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  net::testing::TestCredential first_ = TestApp::makeCredential("First");
  net::testing::TestCredential second_ = TestApp::makeCredential("Second");
  std::shared_ptr<Coordinator> coordinator_;
  std::vector<Coordinator::Callback> heldConfirmations_;  // main queue
};

}  // namespace lq::testing
