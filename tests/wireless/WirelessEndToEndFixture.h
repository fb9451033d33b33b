#pragma once
// The wireless side as the helper runs it, on loopback: a main queue on its own thread, the
// listener queue, the network runtime with its TLS identity and trust store, and the protocol
// session manager over the one input engine. By default the runtime hands connections straight
// to the manager; a subclass may wire something in between (the settings coordinator, as the
// composition root does) and start the service its own way. Test Apps connect to it with real
// TLS. Used by the end-to-end tests and benchmarks.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "WirelessTlsFixture.h"
#include "diagnostics/SupportDiagnostics.h"
#include "input/HelperCurrentInputOwner.h"
#include "input/SafeInputEngine.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/MainQueue.h"
#include "platform/net/testing/RecordingServiceAdvertiser.h"
#include "support/MainThread.h"
#include "support/TestApp.h"
#include "wireless/HelperWirelessNetworkRuntime.h"
#include "wireless/HelperWirelessProtocolSession.h"

namespace lq::testing {

// Waits for the diagnostic events the wireless side reports.
class DiagnosticLog {
 public:
  void operator()(const WirelessRuntimeDiagnosticEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  bool waitFor(const WirelessRuntimeDiagnosticEvent& event, std::chrono::milliseconds timeout = kDefaultTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : events_) out += e.description() + "\n";
    return out;
  }
  std::size_t count(const WirelessRuntimeDiagnosticEvent& event) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WirelessRuntimeDiagnosticEvent> events_;
};

class WirelessEndToEndFixture : public WirelessTlsFixture {
 public:
  static constexpr std::uint64_t kCapabilities = 0x721F;

  virtual ~WirelessEndToEndFixture() { releaseWireless(); }

  // Builds and starts the wireless side over `sink`.
  void startWireless(
      std::shared_ptr<InputEventSink> sink,
      SerialQueue::Delay authenticationTimeout = HelperWirelessNetworkRuntime::defaultAuthenticationTimeout) {
    engine_ = std::make_shared<SafeInputEngine>(std::move(sink), true, nullptr);
    HelperWirelessRuntimeEnvironment environment;
    environment.mainQueue = main_.queue();
    environment.advertiser = advertiser_;
    environment.notificationCenter = &notifications_;
    environment.bluetooth = bluetooth_;
    // The helper listens everywhere; in tests only 127.0.0.1 is opened.
    environment.makeListener = [this](net::ListenerConfiguration configuration) {
      if (!configuration.parameters.requiredLocalEndpoint)
        configuration.parameters.requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt};
      bool advertised = configuration.service.has_value();
      auto made = net::Listener::make(std::move(configuration));
      if (auto* listener = std::get_if<std::shared_ptr<net::Listener>>(&made)) {
        std::lock_guard lock(portMutex_);
        if (!advertised) {
          if (auto port = (*listener)->port()) loopbackPorts_.push_back(*port);  // for the Bluetooth relay
        } else if (!port_) {
          port_ = (*listener)->port();
        }
      }
      return made;
    };
    runtime_ = HelperWirelessNetworkRuntime::make(
        std::make_shared<ManagedWirelessTLSIdentityProvider>(identityManager()),
        std::make_shared<TrustStorePresentedPeerProvider>(trustStore_), listenerQueue_, authenticationTimeout,
        [] { return std::optional<std::string>("E2E Mac"); }, bluetoothDefaults_, environment);

    HelperWirelessProtocolSession::Environment sessions;
    sessions.helperInformation = [] { return lq::testing::sampleHelperInformation(); };
    sessions.supportDiagnostics = commands_;
    manager_ = HelperWirelessProtocolSessionManager::make(
        engine_, owner_, [] { return kCapabilities; }, [] { return true; }, std::ref(diagnostics_), main_.queue(),
        sessions);

    runtime_->setDiagnostic(std::ref(diagnostics_));
    wireRuntime();
    startService();
  }

  // Hands authenticated connections straight to the manager, and answers lease requests from
  // grantLeases_.
  virtual void wireRuntime() {
    std::weak_ptr<HelperWirelessProtocolSessionManager> manager = manager_;
    auto mainQueue = main_.queue();
    runtime_->setOnAuthenticatedConnection([manager, mainQueue](AuthenticatedWirelessConnection connection) {
      mainQueue->async([manager, connection] {
        if (auto m = manager.lock()) m->accept(connection, nullptr, nullptr);
      });
    });
    // As the composition root does: the lease is the main queue's business; the listener
    // queue waits for its answers.
    runtime_->setPreparedHandoverLeaseProvider([this, mainQueue](const Bytes& peerID, CurrentTransportKind kind) {
      HelperWirelessNetworkRuntime::LeaseCheck check;
      mainQueue->sync([&] {
        leaseRequests_.emplace_back(peerID, kind);
        if (grantLeases_)
          check = [this, mainQueue] {
            bool holds = false;
            mainQueue->sync([&] { holds = grantLeases_; });
            return holds;
          };
      });
      return check;
    });
  }

  virtual void startService() {
    main_.queue()->sync([this] { runtime_->start(HelperWirelessServiceConfiguration{}, true); });
  }

  void stopWireless() {
    if (!runtime_) return;
    main_.queue()->sync([this] {
      runtime_->stop();
      manager_->stopForCableReplacement();
    });
    listenerQueue_->sync([] {});
    releaseWireless();
  }

  // Lets go of the runtime and the manager and returns once the runtime is gone. Work still
  // queued may hold the runtime, whose destructor then runs on that queue and leaves
  // notifications_: it must be over before the members it uses are destroyed.
  void releaseWireless() {
    std::weak_ptr<HelperWirelessNetworkRuntime> runtime = runtime_;
    runtime_.reset();
    manager_.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!runtime.expired()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the wireless runtime is still held 30 s after the test let go of it\n");
        std::abort();
      }
      main_.queue()->sync([] {});
      listenerQueue_->sync([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  net::HostPort helperAddress() {
    std::lock_guard lock(portMutex_);
    return {"127.0.0.1", port_.value_or(0), std::nullopt};
  }
  // The first loopback listener for the Bluetooth relay (the Labs switch on).
  std::optional<net::HostPort> bluetoothLoopbackAddress() {
    std::lock_guard lock(portMutex_);
    if (loopbackPorts_.empty()) return std::nullopt;
    return net::HostPort{"127.0.0.1", loopbackPorts_.front(), std::nullopt};
  }

  // A connected, authenticated App that has said hello; nothing when any step failed.
  std::unique_ptr<TestApp> helloApp(const net::testing::TestCredential& credential, const std::string& name = "Phone") {
    auto app =
        TestApp::connect(helperAddress(), credential, {.expectedHelperCertificate = helperIdentity().certificateDER()});
    if (!app || !app->authenticate(name) || !app->sendHello() || !app->receiveHelloAcknowledgement()) return nullptr;
    return app;
  }

  // Declared first, destroyed last: everything else posts to it.
  MainThread main_;
  std::shared_ptr<SerialQueue> listenerQueue_ = makeSerialQueue("Lumiquill.Wireless.Listener");
  std::shared_ptr<net::testing::RecordingServiceAdvertiser> advertiser_ =
      std::make_shared<net::testing::RecordingServiceAdvertiser>();
  NotificationCenter notifications_;
  std::shared_ptr<SupportDiagnostics> commands_ = std::make_shared<SupportDiagnostics>();
  std::shared_ptr<HelperCurrentInputOwner> owner_ = std::make_shared<HelperCurrentInputOwner>();
  std::shared_ptr<SafeInputEngine> engine_;
  // The peripheral the runtime drives (its own, over BlueZ, when none is given).
  std::shared_ptr<BluetoothL2CAPPeripheralControlling> bluetooth_;
  DiagnosticLog diagnostics_;
  std::shared_ptr<HelperWirelessNetworkRuntime> runtime_;
  std::shared_ptr<HelperWirelessProtocolSessionManager> manager_;
  // Holds the Bluetooth Labs switch.
  std::shared_ptr<UserDefaults> bluetoothDefaults_ = UserDefaults::makeInMemory();
  std::mutex portMutex_;
  std::optional<std::uint16_t> port_;
  std::vector<std::uint16_t> loopbackPorts_;
  // Main queue only.
  bool grantLeases_ = false;
  std::vector<std::pair<Bytes, CurrentTransportKind>> leaseRequests_;
};

}  // namespace lq::testing
