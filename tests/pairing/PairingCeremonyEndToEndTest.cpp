// Whole pairing ceremonies on loopback, with real TLS 1.3 at both ends. The wireless runtime's
// pairing-window listener admits the App's connection; a helper pairing session, composed the
// way the application shell composes the QR flow, runs the helper's half over the real trust
// store (in-memory keychain); the test App reads the bootstrap from the pairing URL, pins the
// helper by its fingerprint and runs the App's half. Afterwards the wireless input listener of
// the same runtime admits the App only when the ceremony left it trusted.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "input/testing/RecordingInputEventSink.h"
#include "pairing/HelperPairingWireSession.h"
#include "platform/Uuid.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/Sha256.h"
#include "support/TestAppPairing.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq {
namespace {

using testing::TestApp;
using testing::TestAppPairing;
using Message = PairingWireMessage;
using End = TestAppPairing::End;

// What the helper's user does when the code is shown.
enum class HelperUser {
  allows,                     // answers Allow at once
  rejectsOnceTheAppConfirms,  // answers Reject after the App's user has confirmed
};

// The QR flow of the application shell, reduced to what a ceremony needs: on the main queue it
// makes one session per pairing connection with the window's bootstrap and a trust writer
// over the one trust store, answers the code sheet as `HelperUser` says, and keeps what the
// session reported. Every callback moves to the main queue first and holds the shell weakly.
class QrPairingShell : public std::enable_shared_from_this<QrPairingShell> {
 public:
  QrPairingShell(std::shared_ptr<SerialQueue> mainQueue, std::shared_ptr<PeerTrustStoring> store, PairingQRCode payload,
                 HelperUser user)
      : mainQueue_(std::move(mainQueue)), store_(std::move(store)), payload_(std::move(payload)), user_(user) {}

  // The runtime's pairing-connection handler (listener queue).
  void connectionArrived(std::shared_ptr<NetworkPairingTLSConnection> connection) {
    mainQueue_->async([weak = weak_from_this(), connection] {
      if (auto self = weak.lock()) self->beginSession(connection);
    });
  }

  // Cancels the running session (main queue).
  void cancel() {
    if (session_) session_->cancel();
    session_.reset();
  }

  // Waits until the session has ended; its result, or nothing on a time-out.
  std::optional<bool> waitForCompletion(testing::Timeout timeout = testing::kDefaultTimeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return paired_.has_value(); });
    return paired_;
  }
  // Waits until the session has reported `event`.
  bool waitForEvent(PairingDiagnosticEvent event, testing::Timeout timeout = testing::kDefaultTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::count(events_, event) > 0; });
  }
  std::vector<PairingDiagnosticEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<std::string> shownCode() const {
    std::lock_guard lock(mutex_);
    return shownCode_;
  }
  std::optional<std::string> authenticatedName() const {
    std::lock_guard lock(mutex_);
    return authenticatedName_;
  }

 private:
  // Main queue.
  void beginSession(const std::shared_ptr<NetworkPairingTLSConnection>& connection) {
    if (session_) {  // one ceremony at a time
      connection->stream()->cancel();
      return;
    }
    // As the settings coordinator makes a writer for each App certificate.
    auto writerFactory =
        [store = store_](const Bytes& credential) -> Result<std::shared_ptr<PairingTrustWriter>, IdentityError> {
      const Date now = Clock::system().now();
      auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential);
      if (!fingerprint) return failure(fingerprint.error());
      return std::shared_ptr<PairingTrustWriter>(
          std::make_shared<PairingTrustStoreWriter>(store, credential, *fingerprint, now));
    };
    session_ = HelperPairingWireSession::make(connection, payload_, PairingBootstrap::qr, "E2E Mac", {},
                                              std::move(writerFactory));
    std::weak_ptr<QrPairingShell> weak = weak_from_this();
    auto onMain = [weak, queue = mainQueue_](auto work) {
      queue->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
      });
    };
    HelperPairingWireSession::Callbacks callbacks;
    callbacks.requestHelperApproval = [onMain](std::string code, std::function<void()> onDisplayed,
                                               std::function<void(bool)> decision) {
      onMain([code, onDisplayed, decision](QrPairingShell& self) { self.showCode(code, onDisplayed, decision); });
    };
    callbacks.diagnostic = [onMain](PairingDiagnosticEvent event) {
      onMain([event](QrPairingShell& self) { self.reported(event); });
    };
    callbacks.onPeerDisplayNameAuthenticated = [onMain](const std::string& name) {
      onMain([name](QrPairingShell& self) { self.update([&] { self.authenticatedName_ = name; }); });
    };
    callbacks.completion = [onMain](bool paired) {
      onMain([paired](QrPairingShell& self) {
        self.session_.reset();  // the owner lets go of a session at its end
        self.decision_ = nullptr;
        self.update([&] { self.paired_ = paired; });
      });
    };
    session_->setCallbacks(std::move(callbacks));
    session_->start();
  }

  void showCode(const std::string& code, const std::function<void()>& onDisplayed,
                const std::function<void(bool)>& decision) {
    update([&] { shownCode_ = code; });
    onDisplayed();
    if (user_ == HelperUser::allows)
      decision(true);
    else
      decision_ = decision;
  }

  void reported(PairingDiagnosticEvent event) {
    update([&] { events_.push_back(event); });
    if (event == PairingDiagnosticEvent::appConfirmed && user_ == HelperUser::rejectsOnceTheAppConfirms && decision_)
      std::exchange(decision_, nullptr)(false);
  }

  template <class Change>
  void update(Change change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  const std::shared_ptr<SerialQueue> mainQueue_;
  const std::shared_ptr<PeerTrustStoring> store_;
  const PairingQRCode payload_;
  const HelperUser user_;
  // Main queue only.
  std::shared_ptr<HelperPairingWireSession> session_;
  std::function<void(bool)> decision_;
  // What the tests read, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PairingDiagnosticEvent> events_;
  std::optional<std::string> shownCode_;
  std::optional<std::string> authenticatedName_;
  std::optional<bool> paired_;
};

class PairingCeremonyEndToEndTest : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  void SetUp() override { startWireless(std::make_shared<testing::RecordingInputEventSink>()); }

  void TearDown() override {
    main_.queue()->sync([this] {
      if (shell_) shell_->cancel();
      runtime_->setPairingWindowActive(false, HelperWirelessServiceConfiguration{});
    });
    stopWireless();
  }

  // Opens a pairing window as the shell does: a bootstrap for a new window (its UUID, 120 s,
  // the helper's fingerprint, a fresh nonce) and the runtime's pairing-window listener, whose
  // connections go to the shell. Answers the pairing URL the QR code shows.
  std::string openPairingWindow(HelperUser user) {
    auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(helperIdentity().certificateDER());
    const Uuid window = Uuid::random();
    auto payload =
        PairingQRCode::make(ByteView(window.bytes().data(), window.bytes().size()), Clock::system().now().adding(120),
                            fingerprint.value(), crypto::SecureRandom::system());
    if (!payload) {
      ADD_FAILURE() << "no bootstrap";
      return {};
    }
    shell_ = std::make_shared<QrPairingShell>(main_.queue(), trustStore_, *payload, user);
    runtime_->setPairingWindowAllowsUnknownPeer([] { return true; });
    runtime_->setOnPairingConnection([weak = std::weak_ptr(shell_)](std::shared_ptr<NetworkPairingTLSConnection> c) {
      if (auto shell = weak.lock()) shell->connectionArrived(std::move(c));
    });
    main_.queue()->sync([this] { runtime_->setPairingWindowActive(true, HelperWirelessServiceConfiguration{}); });
    return payload->encodedURL();
  }

  // The pairing listener's address: it is advertised once it runs on the listener queue.
  net::HostPort pairingAddress() {
    listenerQueue_->sync([] {});
    for (const auto& advertisement : advertiser_->active()) {
      if (advertisement.service.name == HelperWirelessServiceConfiguration{}.pairingServiceName)
        return {"127.0.0.1", advertisement.port, std::nullopt};
    }
    ADD_FAILURE() << "no pairing listener is advertised";
    return {"127.0.0.1", 0, std::nullopt};
  }

  // The App scans the code and connects to the pairing listener.
  std::unique_ptr<TestAppPairing> scanAndConnect(const std::string& url) {
    auto bootstrap = testing::parsePairingURL(url);
    EXPECT_TRUE(bootstrap) << url;
    if (!bootstrap) return nullptr;
    std::string error;
    auto app = TestAppPairing::connect(pairingAddress(), phone_, *bootstrap, PairingBootstrap::qr,
                                       testing::kDefaultTimeout, &error);
    EXPECT_TRUE(app) << error;
    return app;
  }

  std::vector<TrustRecord> storedRecords() { return trustStore_->records().value(); }

  // Whether the wireless input listener lets the App in: the in-TLS hello and the input
  // protocol's hello are both answered.
  bool inputListenerAdmitsPhone() { return helloApp(phone_) != nullptr; }

  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
  Bytes phoneFingerprint_ = ProductionTLSIdentityManager::canonicalPeerFingerprint(phone_.certificateDER).value();
  std::shared_ptr<QrPairingShell> shell_;
};

TEST_F(PairingCeremonyEndToEndTest, BothSidesShowOneCodeAndTheAllowedAppIsTrustedAndAdmitted) {
  EXPECT_FALSE(inputListenerAdmitsPhone()) << "an App nobody paired is refused";
  auto app = scanAndConnect(openPairingWindow(HelperUser::allows));
  ASSERT_TRUE(app);

  auto outcome = app->pair(true, "Phone");
  ASSERT_EQ(outcome.end, End::paired) << "stopped at " << outcome.stoppedAt;
  ASSERT_EQ(shell_->waitForCompletion(), std::optional(true));
  ASSERT_TRUE(outcome.securityCode);
  EXPECT_EQ(shell_->shownCode(), outcome.securityCode) << "both devices show the same code";
  EXPECT_EQ(outcome.securityCode->size(), 11u);
  EXPECT_EQ(outcome.helperDisplayName, "E2E Mac");
  EXPECT_EQ(shell_->authenticatedName(), "Phone");
  EXPECT_TRUE(app->waitForClose()) << "the helper closes the pairing connection at the end";

  auto events = shell_->events();
  EXPECT_EQ(events.front(), PairingDiagnosticEvent::helloValidated);
  EXPECT_EQ(events.back(), PairingDiagnosticEvent::complete);
  for (auto event :
       {PairingDiagnosticEvent::bothSASDisplayed, PairingDiagnosticEvent::appConfirmed,
        PairingDiagnosticEvent::helperAllowed, PairingDiagnosticEvent::prepared, PairingDiagnosticEvent::activated})
    EXPECT_EQ(std::ranges::count(events, event), 1) << rawValue(event);

  auto records = storedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, TrustRecordState::trusted);
  EXPECT_EQ(records[0].peerID, phoneFingerprint_);
  EXPECT_EQ(records[0].role, PeerRole::iosClient);
  EXPECT_EQ(records[0].publicCredential, phone_.certificateDER);
  EXPECT_EQ(records[0].ceremonyID, crypto::toBytes(crypto::sha256(app->transcript().canonicalBytes())))
      << "the ceremony the App bound is the one recorded";

  // The paired App now gets in through the wireless input listener.
  auto input = helloApp(phone_);
  ASSERT_TRUE(input) << "the trusted App is admitted";
  EXPECT_TRUE(
      diagnostics_.waitFor(WirelessRuntimeDiagnosticEvent(WirelessRuntimeDiagnosticEvent::Kind::protocolHelloActive)));
  ASSERT_TRUE(input->ping(7));
  EXPECT_TRUE(input->receivePong());
}

TEST_F(PairingCeremonyEndToEndTest, WhenTheHelperUserRejectsTheAppIsToldAndNothingIsTrusted) {
  auto app = scanAndConnect(openPairingWindow(HelperUser::rejectsOnceTheAppConfirms));
  ASSERT_TRUE(app);

  auto outcome = app->pair(true, "Phone");
  ASSERT_EQ(outcome.end, End::helperRefused) << "stopped at " << outcome.stoppedAt;
  EXPECT_EQ(shell_->shownCode(), outcome.securityCode);
  EXPECT_TRUE(app->waitForClose()) << "after its refusal the helper closes the connection";
  EXPECT_EQ(app->connection().bufferedByteCount(), 0u) << "nothing follows the refusal";
  EXPECT_EQ(shell_->waitForCompletion(), std::optional(false));

  auto events = shell_->events();
  EXPECT_EQ(std::ranges::count(events, PairingDiagnosticEvent::helperAllowed), 0);
  EXPECT_EQ(std::ranges::count(events, PairingDiagnosticEvent::prepared), 0);
  EXPECT_TRUE(storedRecords().empty()) << "a refusal before the commit writes no record";
  EXPECT_EQ(shell_->authenticatedName(), std::nullopt);
  EXPECT_FALSE(inputListenerAdmitsPhone());
}

TEST_F(PairingCeremonyEndToEndTest, AnAppThatLeavesAfterActivationIsTombstonedAndNotAdmitted) {
  auto app = scanAndConnect(openPairingWindow(HelperUser::allows));
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->sendHello());
  ASSERT_TRUE(app->receiveOnly<Message::ServerSASReady>());
  ASSERT_TRUE(app->send(Message::AppSASReady{}));
  ASSERT_TRUE(app->send(Message::AppConfirmation{true}));
  auto confirmation = app->receiveOnly<Message::HelperConfirmation>();
  ASSERT_TRUE(confirmation && confirmation->allowed);
  ASSERT_TRUE(app->receiveOnly<Message::Prepared>());
  ASSERT_TRUE(app->send(Message::Activate{}));
  ASSERT_TRUE(app->receiveOnly<Message::Activated>());
  auto records = storedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, TrustRecordState::trusted) << "activated before the App is told";

  app->connection().close();  // no metadata, no acknowledgement
  EXPECT_EQ(shell_->waitForCompletion(), std::optional(false));
  EXPECT_EQ(shell_->events().back(), PairingDiagnosticEvent::ackFailed);
  records = storedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, TrustRecordState::tombstoned);
  EXPECT_EQ(records[0].peerID, phoneFingerprint_);
  EXPECT_FALSE(inputListenerAdmitsPhone()) << "a tombstoned App is refused";
}

// The App's reading of the pairing URL: every bootstrap the helper makes reads back (the
// expiry in whole seconds); anything off the format reads as nothing.
TEST(PairingURLTest, TheAppReadsWhatTheHelperWritesAndNothingElse) {
  const PairingQRCode payload{Bytes(16, 0xfb), Date::fromUnixSeconds(1'900'000'000.9), Bytes(32, 0xff),
                              Bytes(32, 0x3e)};
  const std::string url = payload.encodedURL();
  auto read = testing::parsePairingURL(url);
  ASSERT_TRUE(read) << url;
  EXPECT_EQ(read->windowID, payload.windowID);
  EXPECT_EQ(read->helperFingerprint, payload.helperFingerprint);
  EXPECT_EQ(read->nonce, payload.nonce);
  EXPECT_EQ(read->expiresAt.unixSeconds(), 1'900'000'000.0);

  auto replaced = [&url](const std::string& from, const std::string& to) {
    std::string changed = url;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const std::string w = "w=" + base64UrlEncode(payload.windowID);
  for (const std::string& bad : {
           replaced("lumiquill://", "lumiquil://"),
           replaced("://pair?", "://pairing?"),
           replaced("v=1", "v=2"),
           replaced("e=1900000000", "e=19x0000000"),
           replaced("e=1900000000", "e="),
           replaced(w, "w=" + base64UrlEncode(Bytes(15, 0xfb))),  // a short window identifier
           replaced(w, w + "=="),                                 // padding
           replaced(w, "w=" + base64Encode(payload.windowID)),    // standard alphabet ("+", "/")
           replaced("&m=", "&x=1&m="),                            // a sixth item
           replaced("v=1&" + w, w + "&v=1"),                      // out of order
           url + "&",
       })
    EXPECT_FALSE(testing::parsePairingURL(bad)) << bad;
}

}  // namespace
}  // namespace lq
