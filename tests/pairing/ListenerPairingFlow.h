#pragma once
// The application shell's side of the cable-assisted and recovery flows, reduced to what a
// ceremony over a pairing listener needs: on the main queue it runs one pairing session per
// connection the listener hands on (with the listener's bootstrap and the flow's expected
// bootstrap, a trust writer over the one trust store), lets the test answer the helper's
// approval, and reports the end to the listener by the connection's identity (a refused
// connection too). Every listener and session callback moves to the main queue first and holds
// the flow weakly.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "identity/TLSIdentity.h"
#include "identity/TrustStore.h"
#include "pairing/HelperPairingWireSession.h"
#include "pairing/NetworkPairingBootstrapListener.h"
#include "support/TestAppConnection.h"

namespace lq::testing {

class ListenerPairingFlow : public std::enable_shared_from_this<ListenerPairingFlow> {
 public:
  // The helper's user looks at the code; true allows.
  using Approve = std::function<bool(const std::string& code)>;
  // Whether the flow still takes this connection when it reaches the main queue.
  using Admit = std::function<bool(const NetworkPairingTLSConnection& connection)>;
  // Tells the listener that the ceremony of `id` ended.
  using Finish = std::function<void(PairingListenerConnectionID id, bool paired)>;

  ListenerPairingFlow(std::shared_ptr<SerialQueue> mainQueue, std::shared_ptr<PeerTrustStoring> store,
                      PairingBootstrap kind, Approve approve, Finish finish, Admit admit = nullptr)
      : mainQueue_(std::move(mainQueue)),
        store_(std::move(store)),
        kind_(kind),
        approve_(std::move(approve)),
        finish_(std::move(finish)),
        admit_(std::move(admit)) {}

  // The listener's connection handler (listener queue).
  NetworkPairingBootstrapListener::ConnectionHandler handler() {
    return [weak = weak_from_this()](std::shared_ptr<NetworkPairingTLSConnection> connection, PairingQRCode bootstrap,
                                     PairingListenerConnectionID id) {
      auto self = weak.lock();
      if (!self) return;
      self->mainQueue_->async([weak, connection, bootstrap, id] {
        if (auto self = weak.lock()) self->begin(connection, bootstrap, id);
      });
    };
  }

  // Cancels the running session (main queue).
  void cancel() {
    if (session_) session_->cancel();
  }

  // The end of the next ceremony not yet waited for, or nothing on a time-out.
  std::optional<bool> waitForCompletion(Timeout timeout = kDefaultTimeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return completions_ > waited_; })) return std::nullopt;
    return results_[waited_++];
  }
  int connectionsHandedOn() const {
    std::lock_guard lock(mutex_);
    return handedOn_;
  }
  int refusals() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::optional<std::string> shownCode() const {
    std::lock_guard lock(mutex_);
    return shownCode_;
  }

 private:
  // Main queue.
  void begin(const std::shared_ptr<NetworkPairingTLSConnection>& connection, const PairingQRCode& bootstrap,
             PairingListenerConnectionID id) {
    update([&] { ++handedOn_; });
    if (session_ || (admit_ && !admit_(*connection))) {
      // Refused: the listener must hear of it, or it keeps the connection as its active one.
      connection->stream()->cancel();
      finish_(id, false);
      update([&] { ++refused_; });
      return;
    }
    auto writerFactory =
        [store = store_](const Bytes& credential) -> Result<std::shared_ptr<PairingTrustWriter>, IdentityError> {
      auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential);
      if (!fingerprint) return failure(fingerprint.error());
      return std::shared_ptr<PairingTrustWriter>(
          std::make_shared<PairingTrustStoreWriter>(store, credential, *fingerprint, Clock::system().now()));
    };
    session_ = HelperPairingWireSession::make(connection, bootstrap, kind_, "E2E Mac", {}, std::move(writerFactory));
    std::weak_ptr<ListenerPairingFlow> weak = weak_from_this();
    auto onMain = [weak, queue = mainQueue_](std::function<void(ListenerPairingFlow&)> work) {
      queue->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
      });
    };
    HelperPairingWireSession::Callbacks callbacks;
    callbacks.requestHelperApproval = [onMain](std::string code, std::function<void()> onDisplayed,
                                               std::function<void(bool)> decision) {
      onMain([code, onDisplayed, decision](ListenerPairingFlow& self) {
        self.update([&] { self.shownCode_ = code; });
        onDisplayed();
        decision(self.approve_(code));
      });
    };
    callbacks.completion = [onMain, id](bool paired) {
      onMain([id, paired](ListenerPairingFlow& self) {
        self.session_.reset();
        self.finish_(id, paired);
        self.update([&] {
          self.results_.push_back(paired);
          ++self.completions_;
        });
      });
    };
    session_->setCallbacks(std::move(callbacks));
    session_->start();
  }

  template <class Change>
  void update(Change change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  const std::shared_ptr<SerialQueue> mainQueue_;
  const std::shared_ptr<PeerTrustStoring> store_;
  const PairingBootstrap kind_;
  const Approve approve_;
  const Finish finish_;
  const Admit admit_;
  // Main queue only.
  std::shared_ptr<HelperPairingWireSession> session_;
  // What the tests read, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int handedOn_ = 0;
  int refused_ = 0;
  std::size_t completions_ = 0;
  std::size_t waited_ = 0;
  std::vector<bool> results_;
  std::optional<std::string> shownCode_;
};

// The recoverable record of an App, as the settings coordinator finds it: the first record in
// store order that is revoked or tombstoned, of role iosClient, with this fingerprint and
// exactly this certificate. An unreadable store has none.
inline std::optional<TrustRecord> recoverableRecord(PeerTrustStoring& store, const Bytes& fingerprint,
                                                    const Bytes& certificateDER) {
  auto records = store.records();
  if (!records) return std::nullopt;
  for (const auto& record : *records) {
    const bool removed = record.state == TrustRecordState::revoked || record.state == TrustRecordState::tombstoned;
    if (removed && record.role == PeerRole::iosClient && record.peerID == fingerprint &&
        record.publicCredential == certificateDER)
      return record;
  }
  return std::nullopt;
}

}  // namespace lq::testing
