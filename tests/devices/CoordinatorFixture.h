#pragma once
// The settings coordinator on virtual time, with its collaborators scripted: a lifecycle whose
// pairing-window switch asks the window test (the published window) as the runtime does, an acceptor, the
// two preparers, a cable connector that holds hand-off completions until the test releases
// them, a fake trust store and in-memory defaults. Everything that happens is recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "identity/testing/FakePeerTrustStore.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/testing/ScriptedStream.h"

namespace lq::testing {

using Status = HelperWirelessPeer::Status;
using Admission = HelperWirelessSettingsCoordinator::AuthenticatedConnectionAdmission;
using DiagnosticKind = WirelessRuntimeDiagnosticEvent::Kind;

// A 32-byte identity: `head` first, then `fill`.
inline Bytes identity(std::vector<std::uint8_t> head, std::uint8_t fill = 0x00) {
  Bytes id(32, fill);
  std::copy(head.begin(), head.end(), id.begin());
  return id;
}
inline Bytes identity(std::uint8_t n) { return identity({n}, n); }

// A cable route identifier whose 16 bytes are all `n`.
inline Uuid route(std::uint8_t n) {
  Uuid::Storage bytes{};
  bytes.fill(n);
  return Uuid(bytes);
}

inline TrustRecord recordFor(const Bytes& id, TrustRecordState state = TrustRecordState::trusted,
                             PeerRole role = PeerRole::iosClient, std::optional<Bytes> credential = std::nullopt) {
  TrustRecord record;
  record.peerID = id;
  record.role = role;
  record.publicCredential = credential.value_or(bytesOf("certificate-" + toHex(id)));
  record.createdAt = Date{800'000'000.0};
  record.state = state;
  record.ceremonyID = Bytes(32, 0x5C);
  return record;
}

class ScriptedLifecycle final : public HelperWirelessLifecycle {
 public:
  // "start", "stop", "window:on", "window:off", in order.
  std::vector<std::string> calls;
  // Asked before the pairing listener opens, like the runtime's pairing-window test.
  std::function<bool()> windowTest;
  bool pairingListenerOpen = false;
  ServiceFailureHandler serviceFailure;
  PairingListenerFailureHandler pairingListenerFailure;

  void start() override { calls.push_back("start"); }
  void stop() override { calls.push_back("stop"); }
  void setPairingWindowActive(bool active) override {
    if (active) {
      if (!pairingListenerOpen) pairingListenerOpen = !windowTest || windowTest();
      calls.push_back("window:on");
    } else {
      pairingListenerOpen = false;
      calls.push_back("window:off");
    }
  }
  void setOnServiceFailure(ServiceFailureHandler handler) override { serviceFailure = std::move(handler); }
  void setOnPairingListenerFailure(PairingListenerFailureHandler handler) override {
    pairingListenerFailure = std::move(handler);
  }

  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  // Started minus stopped: 1 while the service runs.
  int balance() const { return static_cast<int>(count("start")) - static_cast<int>(count("stop")); }
};

// A pairing connection whose stream is scripted.
class ScriptedPairingChannel final : public PairingTLSChannel {
 public:
  const Bytes& peerCredential() const override { return credential_; }
  const Bytes& peerFingerprint() const override { return fingerprint_; }
  const std::shared_ptr<net::Connection>& connection() const override { return connection_; }
  std::shared_ptr<AuthenticatedOrderedByteStream> stream() override { return stream_; }
  const std::shared_ptr<ScriptedStream>& scripted() const { return stream_; }

 private:
  Bytes credential_ = bytesOf("pairing-certificate");
  Bytes fingerprint_ = Bytes(32, 0xAB);
  std::shared_ptr<net::Connection> connection_;
  std::shared_ptr<ScriptedStream> stream_ = std::make_shared<ScriptedStream>();
};

class CoordinatorFixture : public ::testing::Test {
 public:
  struct HeldHandOff {
    std::optional<Bytes> selection;
    HelperWirelessSettingsCoordinator::Callback completion;
  };

  void SetUp() override { build(); }

  // A new coordinator over the same stores (as after a restart).
  void build() {
    coordinator_.reset();
    lifecycle_ = std::make_shared<ScriptedLifecycle>();
    auto preference = std::make_shared<UserDefaultsHelperWirelessPreference>(defaults_, "wirelessEnabled");
    nameStore_ = std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(defaults_, "wirelessPeerDisplayName.",
                                                                           "wirelessPeerAlias.");
    VirtualClock& clock = scheduler_.clock();
    coordinator_ = HelperWirelessSettingsCoordinator::make(
        preference, lifecycle_, trust_, nameStore_, [this] { return fingerprint_; }, defaults_,
        "selectedInputDeviceIdentityID", 120.0, [&clock] { return clock.now(); }, nullptr, main_);
    std::weak_ptr<HelperWirelessSettingsCoordinator> weak = coordinator_;
    lifecycle_->windowTest = [published = std::weak_ptr(coordinator_->publishedPairingWindow())] {
      auto window = published.lock();
      return window && window->isOpen();
    };
    if (wired_) wire();
  }

  // Installs the composition root's and the shell's callbacks (scripted).
  void wire() {
    wired_ = true;
    auto& c = *coordinator_;
    c.onChanged = [this] { ++changes_; };
    c.onDiagnostic = [this](const WirelessRuntimeDiagnosticEvent& event) { events_.push_back(event); };
    c.onPairingWindowClosed = [this] { ++windowsClosed_; };
    c.onPairingConnection = [this](std::shared_ptr<PairingTLSChannel> channel, HelperPairingWindow window) {
      pairingConnections_.emplace_back(std::move(channel), window);
    };
    c.onDeviceSelectionSuggestion = [this](HelperDeviceSelectionSuggestion s) { suggestions_.push_back(s); };
    // Like the session manager: an accepted stream's end stops its session, whose stop report
    // reaches the coordinator on the main queue.
    c.authenticatedConnectionAcceptor = [this](AuthenticatedWirelessConnection connection) {
      offered_.push_back(connection);
      if (acceptorAnswer_ == Admission::awaitingProtocol) {
        std::weak_ptr<HelperWirelessSettingsCoordinator> weak = coordinator_;
        std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = connection.stream;
        auto main = main_;
        connection.stream->setOnTermination([weak, weakStream, main, peer = connection.peerID](auto) {
          main->async([weak, weakStream, peer] {
            auto coordinator = weak.lock();
            auto stream = weakStream.lock();
            if (coordinator && stream) coordinator->authenticatedConnectionDidClose(peer, stream);
          });
        });
      } else {
        connection.stream->cancel();  // a refusing manager cancels
      }
      return acceptorAnswer_;
    };
    c.authenticatedCableOwnershipPreparer = [this] { ++cablePreparations_; };
    c.selectionInputPreparer = [this](const std::optional<Bytes>& id) { retained_.push_back(id); };
    if (connectorInstalled_)
      c.onSelectedDeviceChanged = [this](const std::optional<Bytes>& id,
                                         HelperWirelessSettingsCoordinator::Callback done) {
        handOffs_.push_back({id, std::move(done)});
        if (confirmAtOnce_) release(handOffs_.size() - 1);
      };
  }

  // Runs the held completion of the `index`-th hand-off (once).
  void release(std::size_t index) {
    ASSERT_LT(index, handOffs_.size());
    auto done = std::move(handOffs_[index].completion);
    handOffs_[index].completion = nullptr;
    ASSERT_TRUE(done) << "released twice";
    done();
  }
  void releaseAll() {
    for (std::size_t i = 0; i < handOffs_.size(); ++i)
      if (handOffs_[i].completion) release(i);
  }

  void setRecords(const std::vector<TrustRecord>& records) { trust_->setRecords(records); }
  void trust(const std::vector<Bytes>& ids) {
    std::vector<TrustRecord> records;
    for (const auto& id : ids) records.push_back(recordFor(id));
    setRecords(records);
  }
  void enable(bool on = true) { coordinator_->setWirelessEnabled(on); }

  // An authenticated connection of `id` over a new scripted stream.
  AuthenticatedWirelessConnection connectionOf(const Bytes& id, CurrentTransportKind kind = CurrentTransportKind::lan,
                                               std::optional<std::string> name = std::nullopt) {
    return AuthenticatedWirelessConnection{id, std::make_shared<ScriptedStream>(kind), std::move(name)};
  }
  std::shared_ptr<ScriptedStream> open(const Bytes& id, CurrentTransportKind kind = CurrentTransportKind::lan,
                                       std::optional<std::string> name = std::nullopt) {
    auto connection = connectionOf(id, kind, std::move(name));
    auto stream = std::static_pointer_cast<ScriptedStream>(connection.stream);
    coordinator_->authenticatedConnectionDidOpen(connection);
    return stream;
  }
  static std::shared_ptr<AuthenticatedOrderedByteStream> base(const std::shared_ptr<ScriptedStream>& s) { return s; }

  void run() { scheduler_.runUntilIdle(); }
  void advance(double seconds) {
    scheduler_.advance(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds)));
  }

  std::size_t count(DiagnosticKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.kind() == kind; }));
  }
  std::vector<DiagnosticKind> kinds() const {
    std::vector<DiagnosticKind> out;
    for (const auto& e : events_) out.push_back(e.kind());
    return out;
  }
  void clearRecords() {
    events_.clear();
    changes_ = 0;
    suggestions_.clear();
    offered_.clear();
    retained_.clear();
  }

  const HelperLogicalDevice* row(const HelperWirelessSnapshot& snapshot, const Bytes& id) {
    for (const auto& device : snapshot.logicalDevices)
      if (device.deviceIdentityID == id) return &device;
    return nullptr;
  }

  VirtualScheduler scheduler_;
  std::shared_ptr<VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  std::shared_ptr<FakePeerTrustStore> trust_ = std::make_shared<FakePeerTrustStore>();
  std::shared_ptr<UserDefaultsHelperWirelessPeerNameStore> nameStore_;
  std::shared_ptr<ScriptedLifecycle> lifecycle_;
  Result<Bytes, IdentityError> fingerprint_ = Bytes(32, 0x42);
  std::shared_ptr<HelperWirelessSettingsCoordinator> coordinator_;

  bool wired_ = true;
  bool connectorInstalled_ = true;
  bool confirmAtOnce_ = false;
  Admission acceptorAnswer_ = Admission::awaitingProtocol;

  int changes_ = 0;
  int windowsClosed_ = 0;
  int cablePreparations_ = 0;
  std::vector<WirelessRuntimeDiagnosticEvent> events_;
  std::vector<std::pair<std::shared_ptr<PairingTLSChannel>, HelperPairingWindow>> pairingConnections_;
  std::vector<HelperDeviceSelectionSuggestion> suggestions_;
  std::vector<AuthenticatedWirelessConnection> offered_;
  std::vector<std::optional<Bytes>> retained_;
  std::vector<HeldHandOff> handOffs_;
};

}  // namespace lq::testing
