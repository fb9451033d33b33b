// Drives the wireless settings coordinator on virtual time with a script of operations: the
// user's toggles and selections, pairing windows and attempts, authenticated connections that
// arrive, become active and end, cable routes, the cable taking input, unpairing, hand-off
// completions released late and out of order, prompts, leases, trust-store changes and
// failures, and time steps. Its collaborators are scripted as in the unit tests (the lifecycle's
// window switch takes a snapshot, as the runtime's pairing-window test does).
//
// Checked after every operation:
// - the service is started and stopped alternately, starting with a start;
// - every opened window ends in exactly one closed callback, unless a new window replaced it;
// - no window is open while wireless is off;
// - the persisted selection is the selected identity;
// - an admitted stream is the counted stream of its App;
// - a stream the coordinator cancelled and stopped counting is never counted again, and once
//   the queued reports have run, no counted stream has ended;
// - a pending or presented suggestion belongs to the current selection and episode, and they
//   are never the same suggestion.
//
// Input: operations, first byte modulo 24, arguments in the following bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../input/FuzzCheck.h"
#include "devices/HelperWirelessSettingsCoordinator.h"
#include "identity/testing/FakePeerTrustStore.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/testing/ScriptedStream.h"

namespace lq {
namespace {

using testing::ScriptedStream;
using Coordinator = HelperWirelessSettingsCoordinator;
using Admission = Coordinator::AuthenticatedConnectionAdmission;

constexpr std::size_t kPeers = 4;  // the last one is never trusted
constexpr std::size_t kMaximumOperations = 400;
constexpr std::string_view kSelectionKey = "selectedInputDeviceIdentityID";

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
  std::string text(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && !done(); ++i) out.push_back(static_cast<char>(u8()));
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Bytes peerID(std::size_t index) { return Bytes(32, static_cast<std::uint8_t>(0x10 + index)); }

Uuid route(std::uint8_t n) {
  Uuid::Storage bytes{};
  bytes.fill(static_cast<std::uint8_t>(n + 1));
  return Uuid(bytes);
}

TrustRecord recordFor(std::size_t index, TrustRecordState state) {
  TrustRecord record;
  record.peerID = peerID(index);
  record.publicCredential = bytesOf("certificate");
  record.createdAt = Date{800'000'000.0};
  record.state = state;
  record.ceremonyID = Bytes(32, 0x5C);
  return record;
}

class Lifecycle final : public HelperWirelessLifecycle {
 public:
  std::vector<bool> starts;  // true: start, false: stop
  std::function<bool()> windowTest;
  ServiceFailureHandler serviceFailure;
  PairingListenerFailureHandler pairingListenerFailure;

  void start() override { record(true); }
  void stop() override { record(false); }
  void setPairingWindowActive(bool active) override {
    if (active && windowTest) (void)windowTest();
  }
  void setOnServiceFailure(ServiceFailureHandler handler) override { serviceFailure = std::move(handler); }
  void setOnPairingListenerFailure(PairingListenerFailureHandler handler) override {
    pairingListenerFailure = std::move(handler);
  }
  bool running() const { return !starts.empty() && starts.back(); }
  // The input listener fails: the lifecycle stops the runtime, then tells the coordinator.
  void failService() {
    record(false);
    serviceFailure(HelperWirelessRuntimeFailure{net::NetError::posix(98)});
  }

 private:
  void record(bool start) {
    LQ_FUZZ_REQUIRE(starts.empty() ? start : starts.back() != start);
    starts.push_back(start);
  }
};

class Harness {
 public:
  Harness() {
    trust_->setRecords({recordFor(0, TrustRecordState::trusted), recordFor(1, TrustRecordState::trusted),
                        recordFor(2, TrustRecordState::trusted)});
    testing::VirtualClock& clock = scheduler_.clock();
    coordinator_ = Coordinator::make(
        std::make_shared<UserDefaultsHelperWirelessPreference>(defaults_, "wirelessEnabled"), lifecycle_, trust_,
        std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(defaults_, "n.", "a."),
        [] { return Bytes(32, 0x42); }, defaults_, std::string(kSelectionKey), 120, [&clock] { return clock.now(); },
        nullptr, main_);
    std::weak_ptr<Coordinator> weak = coordinator_;
    lifecycle_->windowTest = [weak] {
      auto coordinator = weak.lock();
      return coordinator && coordinator->snapshot().pairingWindow.has_value();
    };
    auto& c = *coordinator_;
    c.onPairingWindowClosed = [this] { ++windowsClosed_; };
    c.onPairingConnection = [](std::shared_ptr<PairingTLSChannel>, HelperPairingWindow) {};
    c.onDeviceSelectionSuggestion = [this](HelperDeviceSelectionSuggestion s) {
      LQ_FUZZ_REQUIRE(coordinator_->pendingSelectionSuggestion() == s);
    };
    c.onChanged = [this] {
      if (reentrantSnapshots_) (void)coordinator_->snapshot();
    };
    c.authenticatedConnectionAcceptor = [this](AuthenticatedWirelessConnection connection) {
      if (answer_ != Admission::awaitingProtocol) {
        connection.stream->cancel();
        return answer_;
      }
      // The session's end is reported on the main queue, as the composition root does.
      std::weak_ptr<Coordinator> weak = coordinator_;
      std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = connection.stream;
      auto main = main_;
      connection.stream->setOnTermination([weak, weakStream, main, peer = connection.peerID](auto) {
        main->async([weak, weakStream, peer] {
          auto coordinator = weak.lock();
          auto stream = weakStream.lock();
          if (coordinator && stream) coordinator->authenticatedConnectionDidClose(peer, stream);
        });
      });
      return answer_;
    };
    c.selectionInputPreparer = [](const std::optional<Bytes>&) {};
    c.authenticatedCableOwnershipPreparer = [] {};
    c.onSelectedDeviceChanged = [this](const std::optional<Bytes>&, Coordinator::Callback done) {
      if (confirmAtOnce_)
        done();
      else
        held_.push_back(std::move(done));
    };
  }

  void step(Script& script) {
    std::uint8_t op = script.u8() % 24;
    std::uint8_t arg = script.u8();
    auto& c = *coordinator_;
    std::size_t peer = arg % kPeers;
    switch (op) {
      case 0: c.setWirelessEnabled(arg & 1); break;
      case 1: (void)c.snapshot(); break;
      case 2: {
        bool replacing = c.pairingWindow().has_value();
        if (c.beginPairingWindow()) {
          ++windowsOpened_;
          if (replacing) ++windowsReplaced_;
        }
        break;
      }
      case 3: c.cancelPairingWindow(); break;
      case 4: c.acceptPairingConnection(std::make_shared<PairingChannel>()); break;
      case 5: c.finishPairingAttempt(arg & 1); break;
      case 6: c.stopForApplicationUpdate(); break;
      case 7: {
        auto kind = static_cast<CurrentTransportKind>(1 + (arg >> 2) % 3);
        auto stream = std::make_shared<ScriptedStream>(kind);
        streams_.push_back({peerID(peer), stream});
        std::optional<std::string> name;
        if (arg & 0x80) name = script.text(script.u8() % 8);
        c.authenticatedConnectionDidOpen({peerID(peer), stream, name});
        break;
      }
      case 8:
        if (!streams_.empty()) streams_[arg % streams_.size()].stream->terminate(std::nullopt);
        break;
      case 9:
        if (!streams_.empty()) {
          const auto& s = streams_[arg % streams_.size()];
          c.authenticatedConnectionDidBecomeActive(s.peer, s.stream);
        }
        break;
      case 10: (void)c.selectDevice(peerID(peer)); break;
      case 11: (void)c.cableIdentityDidAuthenticate(route(arg % 3), peerID((arg >> 2) % kPeers), "iPad"); break;
      case 12: c.cableDidConnect(route(arg % 3), "iPhone or iPad"); break;
      case 13: c.cableDidDisconnect(route(arg % 3)); break;
      case 14: c.prepareForAuthenticatedCableOwnership(); break;
      case 15: (void)c.removeWirelessPeer(peerID(peer)); break;
      case 16:
        if (!held_.empty()) {
          std::size_t index = arg % held_.size();
          auto done = std::move(held_[index]);
          held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
          done();
        }
        break;
      case 17:
        scheduler_.advance(std::chrono::milliseconds(10) * script.u16());
        checkIdle();
        break;
      case 18: prompt(arg); break;
      case 19:
        if (arg & 1) {
          auto lease = c.handoverLease(peerID(peer), static_cast<CurrentTransportKind>((arg >> 2) % 4));
          if (lease) leases_.push_back(lease);
        } else if (!leases_.empty()) {
          (void)leases_[arg % leases_.size()]();
        }
        break;
      case 20: {
        if (peer == kPeers - 1) {
          trust_->failNext(arg & 0x40 ? "records" : "trustedRecord", TrustStoreError::locked());
        } else {
          auto records = trust_->storedRecords();
          for (auto& record : records)
            if (record.peerID == peerID(peer)) record.state = TrustRecordState::trusted;
          trust_->setRecords(records);
        }
        break;
      }
      case 21:
        if (arg % 3 == 0 && lifecycle_->running()) lifecycle_->failService();
        if (arg % 3 == 1) lifecycle_->pairingListenerFailure();
        if (arg % 3 == 2) c.networkConfigurationDidChange();
        break;
      case 22: (void)c.setLocalAlias(script.text(arg % 100), peerID(peer)); break;
      case 23:
        switch (arg % 6) {
          case 0: answer_ = Admission::awaitingProtocol; break;
          case 1: answer_ = Admission::rejected; break;
          case 2: confirmAtOnce_ = !confirmAtOnce_; break;
          case 3: reentrantSnapshots_ = !reentrantSnapshots_; break;
          default: scheduler_.runUntilIdle(); checkIdle();
        }
        break;
    }
    check();
  }

 private:
  struct PairingChannel final : PairingTLSChannel {
    const Bytes& peerCredential() const override { return bytes; }
    const Bytes& peerFingerprint() const override { return bytes; }
    const std::shared_ptr<net::Connection>& connection() const override { return none; }
    std::shared_ptr<AuthenticatedOrderedByteStream> stream() override { return scripted; }
    Bytes bytes = Bytes(32, 1);
    std::shared_ptr<net::Connection> none;
    std::shared_ptr<ScriptedStream> scripted = std::make_shared<ScriptedStream>();
  };
  struct Opened {
    Bytes peer;
    std::shared_ptr<ScriptedStream> stream;
  };

  void prompt(std::uint8_t arg) {
    auto& c = *coordinator_;
    auto pending = c.pendingSelectionSuggestion();
    auto presented = c.presentedSelectionSuggestion();
    auto s = (arg & 0x10) ? presented : pending;
    if (!s) return;
    switch (arg % 5) {
      case 0: (void)c.selectionSuggestionIsStillValid(*s); break;
      case 1: (void)c.selectionSuggestionPromptDidPresent(*s); break;
      case 2: c.selectionSuggestionPromptDidFinish(*s, arg & 0x20); break;
      case 3: c.selectionSuggestionPromptWasInvalidated(*s); break;
      case 4: (void)c.acceptDeviceSelectionSuggestion(*s); break;
    }
  }

  void check() {
    auto& c = *coordinator_;
    // Windows: each opened one is open, replaced or closed once.
    LQ_FUZZ_REQUIRE(windowsClosed_ + windowsReplaced_ + (c.pairingWindow() ? 1 : 0) == windowsOpened_);
    if (!defaults_->boolValue("wirelessEnabled")) LQ_FUZZ_REQUIRE(!c.pairingWindow());
    // The service as counted matches what the lifecycle was told.
    LQ_FUZZ_REQUIRE(lifecycle_->running() == c.lifecycleStarted());
    // Persisted selection.
    LQ_FUZZ_REQUIRE(defaults_->data(kSelectionKey) == c.selectedDeviceIdentityID());
    // Streams.
    for (const auto& opened : streams_) {
      auto stream = std::static_pointer_cast<AuthenticatedOrderedByteStream>(opened.stream);
      bool counted = c.countedStream(opened.peer) == stream;
      if (c.admittedStream(opened.peer) == stream) LQ_FUZZ_REQUIRE(counted);
      if (opened.stream->cancelCount() > 0 && !counted) dead_.insert(opened.stream.get());
      if (counted) LQ_FUZZ_REQUIRE(!dead_.contains(opened.stream.get()));
    }
    // Suggestions.
    for (const auto& s : {c.pendingSelectionSuggestion(), c.presentedSelectionSuggestion()}) {
      if (!s) continue;
      LQ_FUZZ_REQUIRE(s->offlineEpisodeGeneration == c.selectionSuggestionEpisodeGeneration());
      LQ_FUZZ_REQUIRE(s->selectionGeneration == c.selectionChangeGeneration());
      LQ_FUZZ_REQUIRE(s->currentIdentityID == c.selectedDeviceIdentityID());
      LQ_FUZZ_REQUIRE(s->currentIdentityID != s->availableIdentityID);
    }
    if (c.pendingSelectionSuggestion() && c.presentedSelectionSuggestion())
      LQ_FUZZ_REQUIRE(*c.pendingSelectionSuggestion() != *c.presentedSelectionSuggestion());
  }

  // Once every queued report has run, no counted stream has ended.
  void checkIdle() {
    for (const auto& opened : streams_) {
      if (coordinator_->countedStream(opened.peer) ==
          std::static_pointer_cast<AuthenticatedOrderedByteStream>(opened.stream))
        LQ_FUZZ_REQUIRE(!opened.stream->isTerminated());
    }
  }

  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  std::shared_ptr<testing::FakePeerTrustStore> trust_ = std::make_shared<testing::FakePeerTrustStore>();
  std::shared_ptr<Lifecycle> lifecycle_ = std::make_shared<Lifecycle>();
  std::shared_ptr<Coordinator> coordinator_;

  Admission answer_ = Admission::awaitingProtocol;
  bool confirmAtOnce_ = true;
  bool reentrantSnapshots_ = false;
  std::vector<Coordinator::Callback> held_;
  std::vector<Coordinator::HandoverLease> leases_;
  std::vector<Opened> streams_;
  std::set<const ScriptedStream*> dead_;
  int windowsOpened_ = 0;
  int windowsReplaced_ = 0;
  int windowsClosed_ = 0;
};

}  // namespace
}  // namespace lq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lq::Script script(data, size);
  lq::Harness harness;
  for (std::size_t n = 0; n < lq::kMaximumOperations && !script.done(); ++n) harness.step(script);
  return 0;
}
