// The shell's pairing flows on virtual time, with real parts wherever they run without a
// network: the settings coordinator (over a scripted service lifecycle and the real trust
// store), both pairing listeners over scripted listeners, real pairing sessions, and Apps that
// speak the pairing protocol over scripted connections. The window is a recording view and the
// alerts a fake presenter, so the test plays the user.

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "PairingFlowsLab.h"
#include "app/HelperPairingFlows.h"
#include "devices/CoordinatorFixture.h"
#include "devices/HelperPeerDisplayNameResolver.h"
#include "devices/HelperWirelessMenuController.h"
#include "diagnostics/SupportDiagnostics.h"
#include "localization/HelperLocalization.h"
#include "localization/HelperPairingAlertText.h"
#include "pairing/PairingListenerTestSupport.h"
#include "pairing/PairingSecurityProfile.h"
#include "pairing/PairingWireCodec.h"
#include "pairing/RecordingPairingWindowView.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/ui/testing/FakeUserInterface.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using Message = PairingWireMessage;
using net::testing::ScriptedConnection;

// The exporter's bytes every App connection of this test gives: its code is the same each time.
Bytes cannedSecret() {
  Bytes secret(32, 0x5A);
  for (std::uint8_t i = 0; i < 5; ++i) secret[i] = static_cast<std::uint8_t>(0x13 + i * 0x21);
  return secret;
}

std::shared_ptr<const net::TlsMetadata> appMetadata(const Bytes& certificateDER) {
  return std::make_shared<net::TlsMetadata>(
      net::kTlsVersion13, false, std::vector<Bytes>{certificateDER},
      [](std::string_view, ByteView, std::size_t) -> std::optional<Bytes> { return cannedSecret(); });
}

// The App's half of a ceremony over a scripted connection: what it sends waits until the
// helper's stream reads, as bytes wait in a socket, and its answers (activate, its metadata,
// the acknowledgement) go out only once the helper's message they answer has come.
class VirtualApp {
 public:
  VirtualApp(std::shared_ptr<ScriptedConnection> connection, net::testing::TestCredential credential)
      : connection_(std::move(connection)), credential_(std::move(credential)) {}

  // Everything an App that confirms sends, in order (the helper reads it when it gets there).
  void confirmsEverything(const PairingQRCode& bootstrap, PairingBootstrap kind, std::string name = "Ada’s iPhone") {
    PairingTranscript transcript;
    transcript.bootstrap = kind;
    transcript.windowID = bootstrap.windowID;
    transcript.nonce = bootstrap.nonce;
    transcript.appFingerprint =
        ProductionTLSIdentityManager::canonicalPeerFingerprint(credential_.certificateDER).value();
    transcript.helperFingerprint = bootstrap.helperFingerprint;
    send(Message::ClientHello{transcript, credential_.certificateDER});
    showsItsCode();
    confirmsToTheEnd(std::move(name));
  }
  void showsItsCode() { send(Message::AppSASReady{}); }
  // The App's user confirms; the App activates, tells its name and acknowledges.
  void confirmsToTheEnd(std::string name = "Phone") {
    send(Message::AppConfirmation{true});
    send(Message::Activate{});
    send(Message::AppMetadata{std::move(name)});
    send(Message::Acknowledgement{});
  }
  // Only the hello: the helper shows its code and waits for the App's.
  void saysHelloOnly(const PairingQRCode& bootstrap, PairingBootstrap kind) {
    confirmsEverything(bootstrap, kind);
    inbox_.resize(1);  // the hello
  }
  void send(const Message& message) {
    inbox_.push_back({{PairingWireCodec::encode(message).value(), false, std::nullopt}, promptOf(message.type())});
  }
  void closes() { inbox_.push_back({{std::nullopt, true, std::nullopt}, std::nullopt}); }

  // Hands the helper what it reads now; true when something moved.
  bool deliver() {
    bool moved = false;
    while (!inbox_.empty() && connection_->pendingReceiveCount() > 0 && isDue(inbox_.front())) {
      if (!connection_->completeReceive(inbox_.front().bytes)) break;
      if (auto prompt = inbox_.front().answers) ++answered_[*prompt];
      inbox_.pop_front();
      moved = true;
    }
    return moved;
  }

  bool isClosed() const { return connection_->cancelCount() > 0; }
  const std::shared_ptr<ScriptedConnection>& connection() const { return connection_; }

 private:
  struct Outgoing {
    net::ReceiveResult bytes;
    std::optional<PairingWireMessageType> answers;  // the helper's message it waits for
  };
  static std::optional<PairingWireMessageType> promptOf(PairingWireMessageType type) {
    switch (type) {
      case PairingWireMessageType::activate: return PairingWireMessageType::prepared;
      case PairingWireMessageType::appMetadata: return PairingWireMessageType::activated;
      case PairingWireMessageType::acknowledgement: return PairingWireMessageType::helperMetadata;
      default: return std::nullopt;
    }
  }
  bool isDue(const Outgoing& outgoing) {
    if (!outgoing.answers) return true;
    int sent = 0;
    for (const auto& frame : connection_->sentContents()) {
      auto message = PairingWireCodec::decode(frame);
      if (message && message->type() == *outgoing.answers) ++sent;
    }
    return sent > answered_[*outgoing.answers];
  }

  std::shared_ptr<ScriptedConnection> connection_;
  net::testing::TestCredential credential_;
  std::deque<Outgoing> inbox_;
  std::map<PairingWireMessageType, int> answered_;
};

// A session queue whose posted work can be held back (delayed work still runs): lets a test
// keep a session's end from reaching the flows while something else happens.
class GatedQueue final : public SerialQueue {
 public:
  explicit GatedQueue(std::shared_ptr<testing::VirtualQueue> inner) : inner_(std::move(inner)) {}
  const std::string& label() const override { return inner_->label(); }
  void async(Work work) override {
    if (held_)
      parked_.push_back(std::move(work));
    else
      inner_->async(std::move(work));
  }
  bool sync(const Work& work) override { return inner_->sync(work); }
  std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) override {
    return inner_->asyncAfter(delay, std::move(work));
  }
  bool isCurrent() const override { return inner_->isCurrent(); }

  void hold() { held_ = true; }
  void release() {
    held_ = false;
    for (auto& work : std::exchange(parked_, {})) inner_->async(std::move(work));
  }

 private:
  std::shared_ptr<testing::VirtualQueue> inner_;
  bool held_ = false;
  std::vector<Work> parked_;
};

class PairingFlowsTest : public ::testing::Test, public testing::PairingListenerFixture {
 public:
  void SetUp() override {
    SupportDiagnostics::setShared(support_);
    helperFingerprint_ = helperFingerprint();
    onMain([&] {
      coordinator_ = HelperWirelessSettingsCoordinator::make(
          std::make_shared<UserDefaultsHelperWirelessPreference>(defaults_, "wirelessEnabled"), lifecycle_, trustStore_,
          names_, [this]() -> Result<Bytes, IdentityError> { return helperFingerprint_; }, defaults_,
          "selectedInputDeviceIdentityID", 120.0, [this] { return scheduler_.clock().now(); }, nullptr, main_);
      std::weak_ptr<HelperWirelessSettingsCoordinator> weak = coordinator_;
      lifecycle_->windowTest = [weak] {
        auto coordinator = weak.lock();
        return coordinator && coordinator->snapshot().pairingWindow.has_value();
      };
      flows_ = makeFlows();
    });
  }
  void TearDown() override {
    onMain([&] {
      if (flows_) flows_->applicationWillTerminate();
      flows_.reset();
    });
    SupportDiagnostics::setShared(nullptr);
  }

  std::shared_ptr<HelperPairingFlows> makeFlows() {
    HelperPairingFlowsEnvironment environment;
    environment.alerts = alerts_;
    environment.makeWindowView = [this] {
      views_.push_back(std::make_shared<testing::RecordingPairingWindowView>());
      return views_.back();
    };
    environment.mainQueue = main_;
    environment.clock = windowClock_ ? windowClock_ : &scheduler_.clock();
    environment.random = nonces_.get();
    environment.language = [] { return std::string("en"); };
    environment.localDisplayName = [] { return std::optional<std::string>("Studio Mac"); };
    environment.sessionEnvironment = [this] {
      auto queue = std::make_shared<GatedQueue>(scheduler_.makeQueue(HelperPairingWireSession::kQueueLabel));
      sessionQueues_.push_back(queue);
      return PairingSessionEnvironment{queue, &scheduler_.clock()};
    };
    environment.makeQueue = [this](std::string label) -> std::shared_ptr<SerialQueue> {
      return scheduler_.makeQueue(std::move(label));
    };
    environment.listeners = this->environment();
    environment.cableRouteVerifier = [](const net::Path&) { return true; };
    auto flows = HelperPairingFlows::make(std::move(environment));
    flows->setRefreshWirelessMenu([this] { ++menuRefreshes_; });
    flows->setCoordinator(coordinator_);
    return flows;
  }

  template <class Work>
  void onMain(Work work) {
    main_->sync(work);
    settle();
  }
  // Runs everything due and lets the Apps' bytes through until nothing moves.
  void settle() {
    for (;;) {
      run();
      bool moved = false;
      for (auto& app : apps_) moved = app->deliver() || moved;
      if (!moved) return;
    }
  }
  void wait(std::chrono::microseconds duration) {
    advance(duration);
    settle();
  }

  // MARK: QR

  void enableWireless() {
    onMain([&] { coordinator_->setWirelessEnabled(true); });
  }
  void openWindow() {
    onMain([&] { flows_->pairWirelessDevice(); });
  }
  std::shared_ptr<testing::RecordingPairingWindowView> view() { return views_.empty() ? nullptr : views_.back(); }
  bool coordinatorWindowOpen() {
    bool open = false;
    main_->sync([&] { open = coordinator_->snapshot().pairingWindow.has_value(); });
    return open;
  }

  // An App connecting to the pairing-window listener (handed to the coordinator).
  VirtualApp& qrApp(const net::testing::TestCredential& credential) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->setTlsMetadata(appMetadata(credential.certificateDER));
    connection->start(scheduler_.makeQueue("app.connection"));
    auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential.certificateDER).value();
    auto channel = std::make_shared<NetworkPairingTLSConnection>(credential.certificateDER, fingerprint, connection);
    apps_.push_back(std::make_unique<VirtualApp>(connection, credential));
    channels_.push_back(channel);
    return *apps_.back();
  }
  void admit(const std::shared_ptr<NetworkPairingTLSConnection>& channel) {
    onMain([&] { coordinator_->acceptPairingConnection(channel); });
  }
  // The window open (wireless on) and an App whose hello made the helper show its code.
  VirtualApp& qrAppShowingTheCode(const net::testing::TestCredential& credential) {
    enableWireless();
    openWindow();
    auto& app = qrApp(credential);
    app.saysHelloOnly(*flows_->pairingPayload(), PairingBootstrap::qr);
    admit(channels_.back());
    return app;
  }

  std::optional<TrustRecordState> stateOf(const net::testing::TestCredential& credential) {
    return testing::trustStateOf(*trustStore_, credential.certificateDER);
  }
  bool supportRecorded(std::string_view code) {
    for (const auto& event : support_->events())
      if (event.text == "event=" + std::string(code)) return true;
    return false;
  }

  // MARK: Listeners

  // An App handed on by the newest scripted listener; its bootstrap comes from the frame.
  VirtualApp& listenerApp(const net::testing::TestCredential& credential, PairingQRCode* bootstrap = nullptr) {
    auto connection = connectReady(cablePath(), appMetadata(credential.certificateDER));
    apps_.push_back(std::make_unique<VirtualApp>(connection, credential));
    if (bootstrap) {
      auto sent = sentBootstrap(*connection);
      EXPECT_TRUE(sent) << "no bootstrap frame";
      if (sent) *bootstrap = *sent;
    }
    return *apps_.back();
  }
  void configureCable(std::optional<Uuid> verified = Uuid::random()) {
    onMain([&] { flows_->configureCableAssistedPairingListener(identity_, coordinator_, verified); });
    if (auto made = listener()) {
      made->moveTo(net::ListenerState::ready());
      settle();
    }
  }
  // Configured, then started as the wireless menu starts it.
  void configureRecovery() {
    onMain([&] {
      flows_->configureWirelessRecoveryListener(identity_, coordinator_);
      flows_->startWirelessRecoveryListener();
    });
    if (auto made = listener()) {
      made->moveTo(net::ListenerState::ready());
      settle();
    }
  }
  const ui::testing::FakeAlertPresenter::Presented& lastAlert() { return alerts_->last(); }

  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  std::shared_ptr<testing::ScriptedLifecycle> lifecycle_ = std::make_shared<testing::ScriptedLifecycle>();
  std::shared_ptr<UserDefaultsHelperWirelessPeerNameStore> names_ =
      std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(defaults_, "wirelessPeerDisplayName.",
                                                                "wirelessPeerAlias.");
  std::shared_ptr<SupportDiagnostics> support_ = std::make_shared<SupportDiagnostics>();
  std::shared_ptr<ui::testing::FakeAlertPresenter> alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
  std::unique_ptr<crypto::ScriptedSecureRandom> nonces_ =
      std::make_unique<crypto::ScriptedSecureRandom>(Bytes(32 * 64, 0x42));
  const Clock* windowClock_ = nullptr;
  Bytes helperFingerprint_;
  std::shared_ptr<HelperWirelessSettingsCoordinator> coordinator_;
  std::shared_ptr<HelperPairingFlows> flows_;
  std::vector<std::shared_ptr<testing::RecordingPairingWindowView>> views_;
  std::vector<std::unique_ptr<VirtualApp>> apps_;
  std::vector<std::weak_ptr<GatedQueue>> sessionQueues_;
  std::vector<std::shared_ptr<NetworkPairingTLSConnection>> channels_;
  int menuRefreshes_ = 0;
  const std::string code_ = PairingSecurityProfile::displaySAS(cannedSecret()).value();
};

// MARK: QR pairing

TEST_F(PairingFlowsTest, PairNewDeviceShowsTheWindowOfTheCoordinatorsWindowOnlyWhileWirelessIsOn) {
  openWindow();
  EXPECT_TRUE(views_.empty()) << "wireless off: nothing happens";
  EXPECT_FALSE(coordinatorWindowOpen());

  enableWireless();
  openWindow();
  ASSERT_EQ(views_.size(), 1u);
  EXPECT_EQ(view()->shown, 1);
  EXPECT_EQ(view()->windowTitle, "Pair Lumiquill Device");
  EXPECT_EQ(view()->countdown, "Expires in 120 seconds");
  ASSERT_TRUE(view()->symbol);
  auto window = coordinator_->pairingWindow();
  ASSERT_TRUE(window);
  const auto& payload = flows_->pairingPayload();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->windowID, Bytes(window->id.bytes().begin(), window->id.bytes().end()));
  EXPECT_EQ(payload->expiresAt, window->expiresAt);
  EXPECT_EQ(payload->helperFingerprint, helperFingerprint_);
  EXPECT_EQ(payload->nonce, Bytes(32, 0x42));
  EXPECT_EQ(*view()->symbol, *payload->symbol()) << "the window shows this payload's code";
  EXPECT_GE(menuRefreshes_, 1);

  openWindow();
  EXPECT_EQ(views_.size(), 1u) << "an open window comes to the front instead";
  EXPECT_EQ(view()->shown, 2);
}

TEST_F(PairingFlowsTest, WithoutNonceOrFingerprintTheCoordinatorsWindowIsCancelledAndNoWindowShows) {
  struct Row {
    std::string name;
    std::function<void(PairingFlowsTest&)> breakIt;
  };
  const std::vector<Row> rows = {
      {"the random source fails",
       [](PairingFlowsTest& t) {
         t.nonces_ = std::make_unique<crypto::ScriptedSecureRandom>();
         t.nonces_->appendFailure();
       }},
      {"no fingerprint", [](PairingFlowsTest& t) { t.helperFingerprint_.clear(); }},
      {"a short fingerprint", [](PairingFlowsTest& t) { t.helperFingerprint_ = Bytes(31, 1); }},
  };
  enableWireless();
  for (const auto& row : rows) {
    nonces_ = std::make_unique<crypto::ScriptedSecureRandom>(Bytes(32 * 64, 0x42));
    helperFingerprint_ = helperFingerprint();
    row.breakIt(*this);
    onMain([&] { flows_ = makeFlows(); });
    const int refreshes = menuRefreshes_;
    openWindow();
    EXPECT_TRUE(views_.empty()) << row.name;
    EXPECT_FALSE(coordinatorWindowOpen()) << row.name;
    EXPECT_GT(menuRefreshes_, refreshes) << row.name;
  }
}

TEST_F(PairingFlowsTest, APayloadExpiredWhenItsWindowIsMadeIsNeitherKeptNorShown) {
  // The window's wall clock is ahead of the coordinator's by more than the window lasts.
  testing::VirtualClock ahead(1'000'000, scheduler_.clock().now().adding(121));
  windowClock_ = &ahead;
  onMain([&] { flows_ = makeFlows(); });
  enableWireless();
  openWindow();
  ASSERT_EQ(views_.size(), 1u);
  EXPECT_EQ(view()->shown, 0);
  EXPECT_EQ(view()->countdown, "Pairing window expired");
  EXPECT_FALSE(flows_->isPairingWindowShown());
  EXPECT_FALSE(flows_->pairingPayload());
  EXPECT_FALSE(coordinatorWindowOpen()) << "the pairing ended at once";
  wait(2s);
  EXPECT_EQ(view()->shown, 0);
  onMain([&] { flows_.reset(); });  // before the clock it reads goes
}

TEST_F(PairingFlowsTest, AQRCeremonyShowsTheCodeWaitsForTheAppAndEndsTrustedWithTheWindowClosed) {
  auto phone = net::testing::makeTestCredential("Phone");
  auto& app = qrAppShowingTheCode(phone);
  ASSERT_TRUE(view()->sheet) << "the code is shown in the window's sheet";
  EXPECT_EQ(view()->sheet->informativeText,
            "Lumiquill must show exactly:\n\n" + code_ + "\n\nAllow only if every digit matches.");
  EXPECT_FALSE(view()->allowEnabled) << "until the App shows its code too";

  app.showsItsCode();
  settle();
  EXPECT_TRUE(view()->allowEnabled);
  app.confirmsToTheEnd("Ada’s iPhone");
  onMain([&] { view()->pressAllow(); });

  EXPECT_EQ(stateOf(phone), TrustRecordState::trusted);
  EXPECT_FALSE(flows_->isPairingWindowShown());
  EXPECT_FALSE(flows_->pairingPayload());
  EXPECT_EQ(flows_->qrSessionCount(), 0u);
  EXPECT_GE(view()->closeCount, 1) << "the window closed";
  EXPECT_FALSE(coordinatorWindowOpen());
  auto id = ProductionTLSIdentityManager::canonicalPeerFingerprint(phone.certificateDER).value();
  EXPECT_EQ(names_->displayName(id), "Ada’s iPhone");
  EXPECT_TRUE(supportRecorded("hello_validated"));
  EXPECT_TRUE(supportRecorded("activated"));
}

TEST_F(PairingFlowsTest, FailedAttemptsKeepTheWindowUntilTheFifthClosesIt) {
  enableWireless();
  openWindow();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto& app = qrApp(net::testing::makeTestCredential("Phone " + std::to_string(attempt)));
    app.closes();
    admit(channels_.back());
    EXPECT_EQ(flows_->qrSessionCount(), 0u) << attempt;
    if (attempt < 5) {
      EXPECT_TRUE(flows_->isPairingWindowShown()) << attempt;
      EXPECT_TRUE(coordinatorWindowOpen()) << attempt;
      EXPECT_EQ(view()->closeCount, 0) << attempt;
    }
  }
  EXPECT_FALSE(flows_->isPairingWindowShown());
  EXPECT_FALSE(coordinatorWindowOpen());
  EXPECT_EQ(view()->closeCount, 1);
}

// An App that goes away at any point of its ceremony takes its security code off the screen
// and leaves no record behind; the window stays, and the next App pairs through it.
TEST_F(PairingFlowsTest, AnAppThatLeavesTakesItsCodeAwayAndTheNextAppPairsThroughTheSameWindow) {
  struct Row {
    std::string name;
    std::function<void(PairingFlowsTest&, VirtualApp&)> beforeLeaving;
    std::optional<TrustRecordState> record;  // the leaving App's, at the end
  };
  const auto confirms = [](PairingFlowsTest& t, VirtualApp& app) {
    app.showsItsCode();
    app.send(Message::AppConfirmation{true});
    t.settle();
  };
  const std::vector<Row> rows = {
      {"before its code is shown", [](PairingFlowsTest&, VirtualApp&) {}, std::nullopt},
      {"after showing its code", [](PairingFlowsTest&, VirtualApp& app) { app.showsItsCode(); }, std::nullopt},
      {"after confirming", confirms, std::nullopt},
      {"after the user allowed",
       [confirms](PairingFlowsTest& t, VirtualApp& app) {
         confirms(t, app);
         t.onMain([&] { t.view()->pressAllow(); });
       },
       TrustRecordState::tombstoned},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto leaving = net::testing::makeTestCredential("Leaving " + row.name);
    auto& app = qrAppShowingTheCode(leaving);
    auto window = view();
    ASSERT_TRUE(window->sheetShown());
    row.beforeLeaving(*this, app);
    settle();
    app.closes();
    settle();

    EXPECT_FALSE(window->sheetShown()) << "the code sheet is withdrawn";
    EXPECT_EQ(stateOf(leaving), row.record);
    EXPECT_EQ(flows_->qrSessionCount(), 0u);
    EXPECT_TRUE(flows_->isPairingWindowShown()) << "the window stays for the next attempt";
    EXPECT_TRUE(coordinatorWindowOpen());
    EXPECT_EQ(coordinator_->pairingBudget().failures, 1);

    auto next = net::testing::makeTestCredential("Next " + row.name);
    qrApp(next).confirmsEverything(*flows_->pairingPayload(), PairingBootstrap::qr);
    admit(channels_.back());
    EXPECT_EQ(view(), window);
    ASSERT_TRUE(window->sheetShown()) << "the next App's code, in the same window";
    onMain([&] { window->pressAllow(); });
    EXPECT_EQ(stateOf(next), TrustRecordState::trusted);
    EXPECT_FALSE(flows_->isPairingWindowShown()) << "paired: the window closed";
  }
}

TEST_F(PairingFlowsTest, ASecondAppDuringACeremonyIsRefusedAndTheCeremonyGoesOn) {
  auto phone = net::testing::makeTestCredential("Phone");
  auto& first = qrAppShowingTheCode(phone);
  auto& second = qrApp(net::testing::makeTestCredential("Other"));
  second.confirmsEverything(*flows_->pairingPayload(), PairingBootstrap::qr);
  admit(channels_.back());
  EXPECT_TRUE(second.isClosed());
  EXPECT_EQ(flows_->qrSessionCount(), 1u);
  EXPECT_EQ(coordinator_->pairingBudget().failures, 1) << "counted by the budget";

  first.showsItsCode();
  first.confirmsToTheEnd();
  settle();
  onMain([&] { view()->pressAllow(); });
  EXPECT_EQ(stateOf(phone), TrustRecordState::trusted);
}

TEST_F(PairingFlowsTest, AConnectionForAnotherWindowEndsItsAttemptSoTheWindowStaysUsable) {
  enableWireless();
  openWindow();
  // The coordinator's window is replaced behind the flows' back: the payload names the old one.
  onMain([&] { coordinator_->beginPairingWindow(); });
  auto& stray = qrApp(net::testing::makeTestCredential("Stray"));
  admit(channels_.back());
  EXPECT_TRUE(stray.isClosed());
  EXPECT_EQ(flows_->qrSessionCount(), 0u);
  EXPECT_FALSE(coordinator_->pairingBudget().candidateActive) << "the admitted attempt ended";
  EXPECT_EQ(coordinator_->pairingBudget().failures, 1);

  auto& next = qrApp(net::testing::makeTestCredential("Next"));
  admit(channels_.back());
  EXPECT_TRUE(next.isClosed()) << "refused by the flows in turn";
  EXPECT_FALSE(coordinator_->pairingBudget().candidateActive) << "admitted, not left waiting as a candidate";
  EXPECT_EQ(coordinator_->pairingBudget().failures, 2);
}

// The data folder's disk fills up between the two phases of a QR ceremony: the ceremony fails
// with its cause in the log, the window stays for the next attempt and says that the pairing
// could not be saved, and the record the failed roll-back leaves on disk does not stop the
// same App's pairing once there is room again.
TEST_F(PairingFlowsTest, APairingThatCouldNotBeSavedSaysSoAndTheSameAppPairsOnceThereIsRoom) {
  const std::string notSaved =
      "The pairing could not be saved on this computer. Make sure its disk has free space, then pair again.";
  auto storedState = [&](const net::testing::TestCredential& credential) -> std::optional<TrustRecordState> {
    auto id = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential.certificateDER).value();
    auto stored =
        keychain_->contents(KeychainItemID::genericPassword(blobs_->item().service(), blobs_->item().account()));
    const auto records = PeerTrustStore::Envelope::decode(stored.value()).value();
    for (const auto& record : records)
      if (record.peerID == id) return record.state;
    return std::nullopt;
  };
  auto phone = net::testing::makeTestCredential("Phone");
  auto& app = qrAppShowingTheCode(phone);
  app.showsItsCode();
  app.send(Message::AppConfirmation{true});
  settle();
  onMain([&] { view()->pressAllow(); });
  ASSERT_EQ(stateOf(phone), TrustRecordState::prepared);

  keychain_->setStatusForEveryWrite(keychain_status::diskFull);
  app.send(Message::Activate{});
  settle();
  EXPECT_TRUE(app.isClosed());
  EXPECT_TRUE(supportRecorded("activate_failed"));
  EXPECT_TRUE(log_.sink().contains("pairing_trust_write step=activate result=failed error=storageFailure(-34)"));
  EXPECT_TRUE(log_.sink().contains("pairing_trust_write step=rollback result=failed error=storageFailure(-34)"));
  EXPECT_TRUE(flows_->isPairingWindowShown()) << "the window stays for the next attempt";
  EXPECT_EQ(view()->warning, notSaved);
  EXPECT_EQ(storedState(phone), TrustRecordState::prepared) << "the roll-back could not be written";
  EXPECT_NE(stateOf(phone), TrustRecordState::trusted);

  // Room again. The user tries anew (a new window: the same App may not replay its ceremony).
  keychain_->setStatusForEveryWrite(std::nullopt);
  onMain([&] { flows_->cancelWirelessPairing(); });
  EXPECT_EQ(storedState(phone), TrustRecordState::tombstoned) << "written as soon as the store could";
  auto& again = qrAppShowingTheCode(phone);
  EXPECT_EQ(view()->warning, HelperLocalization::text("compareWarning", "en")) << "a new window";
  again.showsItsCode();
  again.confirmsToTheEnd();
  settle();
  onMain([&] { view()->pressAllow(); });
  EXPECT_EQ(stateOf(phone), TrustRecordState::trusted);
  EXPECT_FALSE(flows_->isPairingWindowShown());
}

// A refusal by the record rules is no storage failure: the window keeps its warning.
TEST_F(PairingFlowsTest, AnAppAlreadyPairedIsRefusedWithoutSayingThePairingCouldNotBeSaved) {
  auto phone = net::testing::makeTestCredential("Phone");
  storeRecords({recordFor(phone.certificateDER, TrustRecordState::trusted)});
  auto& app = qrAppShowingTheCode(phone);
  app.showsItsCode();
  app.confirmsToTheEnd();
  settle();
  onMain([&] { view()->pressAllow(); });
  EXPECT_TRUE(supportRecorded("prepare_failed"));
  EXPECT_TRUE(flows_->isPairingWindowShown());
  EXPECT_EQ(view()->warning, HelperLocalization::text("compareWarning", "en"));
}

TEST_F(PairingFlowsTest, EndingTheWindowCancelsItsCeremoniesAndTheirLateEndsDoNotCountInTheNextWindow) {
  struct Row {
    std::string name;
    std::function<void(PairingFlowsTest&)> end;
  };
  const std::vector<Row> rows = {
      {"Cancel Pairing in the menu", [](PairingFlowsTest& t) { t.onMain([&] { t.flows_->cancelWirelessPairing(); }); }},
      {"the window's Cancel button", [](PairingFlowsTest& t) { t.onMain([&] { t.view()->pressCancel(); }); }},
      {"the window's close box", [](PairingFlowsTest& t) { t.onMain([&] { t.view()->pressCloseBox(); }); }},
      {"the window expires", [](PairingFlowsTest& t) { t.wait(121s); }},
      {"wireless is turned off",
       [](PairingFlowsTest& t) { t.onMain([&] { t.coordinator_->setWirelessEnabled(false); }); }},
      {"the pairing listener fails",
       [](PairingFlowsTest& t) { t.onMain([&] { t.lifecycle_->pairingListenerFailure(); }); }},
  };
  for (const auto& row : rows) {
    auto& app = qrAppShowingTheCode(net::testing::makeTestCredential("Phone"));
    ASSERT_TRUE(view()->sheetShown()) << row.name;
    auto shownView = view();

    row.end(*this);
    EXPECT_FALSE(flows_->isPairingWindowShown()) << row.name;
    EXPECT_EQ(flows_->qrSessionCount(), 0u) << row.name;
    EXPECT_FALSE(coordinatorWindowOpen()) << row.name;
    EXPECT_FALSE(shownView->sheetShown()) << row.name << ": the sheet went with the window";
    EXPECT_TRUE(app.isClosed()) << row.name;

    // A new window opened before the old ceremony's end is reported.
    enableWireless();
    openWindow();
    settle();
    EXPECT_EQ(coordinator_->pairingBudget().failures, 0) << row.name;
    EXPECT_FALSE(coordinator_->pairingBudget().isClosed) << row.name;
    EXPECT_TRUE(flows_->isPairingWindowShown()) << row.name;
    onMain([&] { flows_->cancelWirelessPairing(); });
  }
}

// MARK: Cable-assisted pairing

TEST_F(PairingFlowsTest, ACableCeremonyAsksWithThreeButtonsAndTurnsWirelessOnWhenAllowed) {
  ASSERT_FALSE(defaults_->boolValue("wirelessEnabled"));
  configureCable();
  ASSERT_TRUE(flows_->cablePairingListener()->isListening()) << "a verified cable was known at launch";
  auto phone = net::testing::makeTestCredential("Phone");
  PairingQRCode bootstrap;
  auto& app = listenerApp(phone, &bootstrap);
  app.saysHelloOnly(bootstrap, PairingBootstrap::cableAssisted);
  settle();

  ASSERT_EQ(alerts_->presented().size(), 1u);
  const auto& shown = lastAlert();
  auto copy = HelperCablePairingText::copy("en");
  EXPECT_EQ(shown.alert.message, "Cable Pairing Request");
  EXPECT_EQ(shown.alert.informativeText, HelperCablePairingText::message(copy, code_));
  ASSERT_EQ(shown.alert.buttons.size(), 3u);
  EXPECT_EQ(shown.alert.buttons[0].title, "Allow and Enable Wireless");
  EXPECT_EQ(shown.alert.buttons[1].title, "Use Cable Only");
  EXPECT_EQ(shown.alert.buttons[2].title, "Cancel");
  EXPECT_FALSE(shown.handle->isButtonEnabled(0)) << "Allow waits for the App's code";
  app.showsItsCode();
  settle();
  EXPECT_TRUE(shown.handle->isButtonEnabled(0));
  app.confirmsToTheEnd();
  onMain([&] { alerts_->answerSheetButton(0); });
  EXPECT_EQ(stateOf(phone), TrustRecordState::trusted);
  EXPECT_TRUE(defaults_->boolValue("wirelessEnabled")) << "even from off";
  EXPECT_FALSE(flows_->hasCablePairingSession());
  EXPECT_FALSE(flows_->cablePairingListener()->hasActiveConnection()) << "the listener heard of the end";
  EXPECT_TRUE(supportRecorded("prepared"));
  auto lines = log_.sink().messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cable.pair helper ceremony=activated"), lines.end());
}

TEST_F(PairingFlowsTest, EitherRefusingButtonOfTheCableAlertEndsTheCeremonyAndWirelessStaysAsItWas) {
  for (std::size_t button : {1u, 2u}) {
    configureCable();
    auto phone = net::testing::makeTestCredential("Phone " + std::to_string(button));
    PairingQRCode bootstrap;
    auto& app = listenerApp(phone, &bootstrap);
    app.confirmsEverything(bootstrap, PairingBootstrap::cableAssisted);
    settle();
    onMain([&] { alerts_->answerSheetButton(button); });
    EXPECT_FALSE(flows_->hasCablePairingSession()) << button;
    EXPECT_NE(stateOf(phone), TrustRecordState::trusted) << button;
    EXPECT_FALSE(defaults_->boolValue("wirelessEnabled")) << button;
    EXPECT_FALSE(flows_->cablePairingListener()->hasActiveConnection()) << button;
    onMain([&] { flows_->systemWillSleep(); });
  }
}

TEST_F(PairingFlowsTest, EveryRefusedCableConnectionIsReportedSoTheListenerTakesTheNextApp) {
  configureCable();
  PairingQRCode bootstrap;
  auto& first = listenerApp(net::testing::makeTestCredential("First"), &bootstrap);
  first.saysHelloOnly(bootstrap, PairingBootstrap::cableAssisted);
  settle();
  ASSERT_TRUE(flows_->hasCablePairingSession());

  // The listener lets go of its connection (the cable went and came back) before the first
  // ceremony's end has reached the flows: the next App it hands on is refused while they still
  // hold that ceremony, and the refusal must be reported.
  auto firstQueue = sessionQueues_.back().lock();
  ASSERT_TRUE(firstQueue);
  firstQueue->hold();
  onMain([&] {
    flows_->cablePairingListenerLifecycle()->deactivate();
    flows_->verifiedCableDidConnect(Uuid::random());
  });
  listener()->moveTo(net::ListenerState::ready());
  settle();
  ASSERT_TRUE(flows_->hasCablePairingSession()) << "its end is held back";
  auto second = connectReady(cablePath(), appMetadata(net::testing::makeTestCredential("Second").certificateDER));
  settle();
  EXPECT_TRUE(isClosed(second));
  EXPECT_FALSE(flows_->cablePairingListener()->hasActiveConnection()) << "the refusal was reported";

  firstQueue->release();
  settle();
  EXPECT_FALSE(flows_->hasCablePairingSession());
  auto& third = listenerApp(net::testing::makeTestCredential("Third"), &bootstrap);
  third.saysHelloOnly(bootstrap, PairingBootstrap::cableAssisted);
  settle();
  EXPECT_TRUE(flows_->hasCablePairingSession()) << "the next App is served";

  // With the coordinator gone, a connection is refused and reported too.
  onMain([&] { flows_->systemWillSleep(); });
  onMain([&] {
    flows_->verifiedCableDidConnect(Uuid::random());
    coordinator_.reset();
  });
  listener()->moveTo(net::ListenerState::ready());
  settle();
  auto fourth = connectReady(cablePath(), appMetadata(net::testing::makeTestCredential("Fourth").certificateDER));
  settle();
  EXPECT_TRUE(isClosed(fourth));
  EXPECT_FALSE(flows_->cablePairingListener()->hasActiveConnection());
}

// A trust store that cannot be read would let the ceremony run to the user's approval and then
// fail to save its record: the App is refused before anything is shown but the reason, once
// for Apps that keep trying, and the listener is free for the next App.
TEST_F(PairingFlowsTest, WhileTheTrustStoreCannotBeReadACableAppIsRefusedUpFrontWithTheReason) {
  configureCable();
  ASSERT_TRUE(blobs_->replaceAtomically(bytesOf("{\"version\":1,\"records\":[{\"peerID\"")));
  for (const char* name : {"Phone", "Phone again"}) {
    SCOPED_TRACE(name);
    auto connection = connectReady(cablePath(), appMetadata(net::testing::makeTestCredential(name).certificateDER));
    settle();
    EXPECT_TRUE(isClosed(connection));
    EXPECT_FALSE(flows_->hasCablePairingSession());
    EXPECT_FALSE(flows_->cablePairingListener()->hasActiveConnection()) << "the refusal was reported";
    ASSERT_EQ(alerts_->presented().size(), 1u) << "one alert while it is open";
    EXPECT_EQ(lastAlert().alert.message, "Can’t Pair a New Device");
    EXPECT_TRUE(flows_->isPairingUnavailableAlertOpen());
  }
  onMain([&] { alerts_->answerSheetButton(0); });
  EXPECT_FALSE(flows_->isPairingUnavailableAlertOpen());

  // Once it reads again, the next App's ceremony runs.
  storeRecords({});
  PairingQRCode bootstrap;
  auto& app = listenerApp(net::testing::makeTestCredential("Tablet"), &bootstrap);
  app.saysHelloOnly(bootstrap, PairingBootstrap::cableAssisted);
  settle();
  EXPECT_TRUE(flows_->hasCablePairingSession());
  EXPECT_EQ(lastAlert().alert.message, "Cable Pairing Request");
}

// The store breaks while the QR window is open: the App it admits is closed before its hello
// is read, and the window that can no longer pair anybody goes with it.
TEST_F(PairingFlowsTest, AnAppAtTheQRWindowOnceTheTrustStoreBrokeIsRefusedAndTheWindowCloses) {
  enableWireless();
  openWindow();
  ASSERT_TRUE(flows_->isPairingWindowShown());
  ASSERT_TRUE(blobs_->replaceAtomically(bytesOf("not a list of devices")));
  auto& app = qrApp(net::testing::makeTestCredential("Phone"));
  app.saysHelloOnly(*flows_->pairingPayload(), PairingBootstrap::qr);
  admit(channels_.back());
  EXPECT_TRUE(app.isClosed());
  EXPECT_EQ(flows_->qrSessionCount(), 0u);
  EXPECT_FALSE(flows_->isPairingWindowShown());
  EXPECT_FALSE(coordinatorWindowOpen());
  ASSERT_EQ(alerts_->presented().size(), 1u);
  EXPECT_EQ(lastAlert().alert.message, "Can’t Pair a New Device");
  EXPECT_TRUE(lastAlert().alert.informativeText.starts_with("Lumiquill Helper can’t read its list of paired devices"));
}

TEST_F(PairingFlowsTest, ACableConnectionArrivingAfterTheFlowsAreGoneIsClosedAndReported) {
  configureCable();
  auto listenerKept = flows_->cablePairingListener();
  auto connection = arrive(cablePath(), appMetadata(app_.certificateDER));
  main_->sync([&] { flows_.reset(); });
  connection->moveTo(net::ConnectionState::ready());
  settle();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_FALSE(listenerKept->hasActiveConnection());
}

TEST_F(PairingFlowsTest, SleepAndTheCableGoingStopTheListenerAndCancelItsCeremony) {
  configureCable(std::nullopt);
  EXPECT_FALSE(flows_->cablePairingListener()->isListening()) << "no verified cable yet";
  const auto cable = Uuid::random();
  onMain([&] { flows_->verifiedCableDidConnect(cable); });
  listener()->moveTo(net::ListenerState::ready());
  settle();
  ASSERT_TRUE(flows_->cablePairingListener()->isListening());
  PairingQRCode bootstrap;
  auto& app = listenerApp(net::testing::makeTestCredential("Phone"), &bootstrap);
  app.saysHelloOnly(bootstrap, PairingBootstrap::cableAssisted);
  settle();
  ASSERT_TRUE(flows_->hasCablePairingSession());

  onMain([&] { flows_->verifiedCableDidDisconnect(Uuid::random()); });
  EXPECT_TRUE(flows_->cablePairingListener()->isListening()) << "another cable's generation changes nothing";
  onMain([&] { flows_->systemWillSleep(); });
  EXPECT_FALSE(flows_->cablePairingListener()->isListening());
  EXPECT_FALSE(flows_->hasCablePairingSession());
  EXPECT_TRUE(app.isClosed());
  EXPECT_TRUE(alerts_->last().handle->isOpen()) << "the alert stays until the user answers";
  onMain([&] { alerts_->answerSheetButton(0); });  // a late answer changes nothing
  EXPECT_FALSE(defaults_->boolValue("wirelessEnabled"));
}

// MARK: Recovery

TEST_F(PairingFlowsTest, ARecoveryNamesTheDeviceAndTheListenerRunsOnOnlyWhileRemovedAppsRemain) {
  auto phone = net::testing::makeTestCredential("Phone");
  auto tablet = net::testing::makeTestCredential("Tablet");
  storeRecords({recordFor(phone.certificateDER, TrustRecordState::revoked),
                recordFor(tablet.certificateDER, TrustRecordState::tombstoned)});
  enableWireless();
  configureRecovery();
  ASSERT_TRUE(flows_->wirelessRecoveryListener()->isListening());

  struct Row {
    const net::testing::TestCredential& app;
    bool listensAfterwards;
  };
  for (const Row& row : {Row{phone, true}, Row{tablet, false}}) {
    if (!flows_->wirelessRecoveryListener()->isListening()) break;
    listener()->moveTo(net::ListenerState::ready());
    settle();
    PairingQRCode bootstrap;
    auto& app = listenerApp(row.app, &bootstrap);
    app.saysHelloOnly(bootstrap, PairingBootstrap::recovery);
    settle();
    auto id = ProductionTLSIdentityManager::canonicalPeerFingerprint(row.app.certificateDER).value();
    const std::string device = HelperPeerDisplayNameResolver::resolve(id, std::nullopt, std::nullopt);
    EXPECT_EQ(lastAlert().alert.message, "Restore Wireless Pairing?");
    EXPECT_EQ(lastAlert().alert.informativeText,
              HelperWirelessRecoveryText::message(HelperWirelessRecoveryText::copy("en"), device, code_));
    ASSERT_EQ(lastAlert().alert.buttons.size(), 2u);
    EXPECT_EQ(lastAlert().alert.buttons[0].title, "Approve Recovery");
    EXPECT_EQ(lastAlert().alert.buttons[1].title, "Deny");
    EXPECT_FALSE(lastAlert().handle->isButtonEnabled(0));
    app.showsItsCode();
    settle();
    EXPECT_TRUE(lastAlert().handle->isButtonEnabled(0));
    app.confirmsToTheEnd();
    onMain([&] { alerts_->answerSheetButton(0); });

    EXPECT_EQ(stateOf(row.app), TrustRecordState::trusted);
    EXPECT_FALSE(flows_->hasWirelessRecoverySession());
    EXPECT_EQ(flows_->wirelessRecoveryListener()->isListening(), row.listensAfterwards)
        << "a success stops the listener; it runs again while another removed App remains";
  }
  EXPECT_EQ(stateOf(tablet), TrustRecordState::trusted);
}

TEST_F(PairingFlowsTest, ARecoveryNoLongerPossibleWhenItArrivesIsClosedAndCountedAsAFailedCeremony) {
  auto phone = net::testing::makeTestCredential("Phone");
  storeRecords({recordFor(phone.certificateDER, TrustRecordState::revoked),
                recordFor(net::testing::makeTestCredential("Other").certificateDER, TrustRecordState::revoked)});
  enableWireless();
  configureRecovery();
  auto connection = arrive(cablePath(), appMetadata(phone.certificateDER));
  connection->holdSends(true);
  connection->moveTo(net::ConnectionState::ready());
  run();  // admitted: the frame is on its way
  // Before the flows take the connection, the record stops being recoverable (trusted again).
  auto records = trustStore_->records().value();
  records[0].state = TrustRecordState::trusted;
  storeRecords(records);
  connection->holdSends(false);
  connection->releaseSends();
  settle();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_FALSE(flows_->hasWirelessRecoverySession());
  EXPECT_TRUE(alerts_->presented().empty());
  main_->sync([] {});
  flows_->wirelessRecoveryListener()->queue()->sync([] {});
  EXPECT_EQ(flows_->wirelessRecoveryListener()->admission().ceremonyBudget.failures, 1);
  EXPECT_FALSE(flows_->wirelessRecoveryListener()->hasActiveConnection());
}

TEST_F(PairingFlowsTest, TheMenuStartsAndStopsTheRecoveryListenerAndCancelsItsCeremony) {
  storeRecords({recordFor(app_.certificateDER, TrustRecordState::tombstoned)});
  enableWireless();
  onMain([&] {
    flows_->startWirelessRecoveryListener();  // nothing before it is configured
    flows_->configureWirelessRecoveryListener(identity_, coordinator_);
  });
  EXPECT_EQ(listeners_.madeCount(), 0u) << "configuring starts nothing";
  for (int i = 0; i < 2; ++i) onMain([&] { flows_->startWirelessRecoveryListener(); });
  EXPECT_EQ(listeners_.madeCount(), 1u) << "a listener that listens is not started again";
  listener()->moveTo(net::ListenerState::ready());
  settle();
  PairingQRCode bootstrap;
  auto& app = listenerApp(app_, &bootstrap);
  app.saysHelloOnly(bootstrap, PairingBootstrap::recovery);
  settle();
  ASSERT_TRUE(flows_->hasWirelessRecoverySession());
  onMain([&] { flows_->cancelWirelessRecoverySession(); });
  EXPECT_FALSE(flows_->hasWirelessRecoverySession());
  EXPECT_TRUE(app.isClosed());
  onMain([&] { flows_->stopWirelessRecoveryListener(); });
  EXPECT_FALSE(flows_->wirelessRecoveryListener()->isListening());
}

// The wireless menu's rule runs on every refresh: once the approved App's record is prepared it
// is no longer recoverable, so a refresh in the commit phase (any other App's change does one)
// finds no recoverable App. The ceremony must still end with the App trusted, and only then
// may the listener stop. The refresh comes while the record is prepared, or once it is active
// and the helper waits for the App's acknowledgement.
enum class CommitStep { prepared, activated };
void PrintTo(CommitStep step, std::ostream* out) { *out << (step == CommitStep::prepared ? "prepared" : "activated"); }

class RecoveryRefreshTest : public PairingFlowsTest, public ::testing::WithParamInterface<CommitStep> {};

TEST_P(RecoveryRefreshTest, ARefreshAfterTheUserApprovedNeitherEndsTheRecoveryNorUndoesTheRecord) {
  storeRecords({recordFor(app_.certificateDER, TrustRecordState::revoked)});
  enableWireless();
  std::shared_ptr<HelperWirelessMenuController> menu;
  onMain([&] {
    HelperWirelessMenuController::Dependencies dependencies;
    dependencies.coordinator = coordinator_;
    dependencies.alerts = alerts_;
    std::weak_ptr<HelperPairingFlows> flows = flows_;
    dependencies.recoveryListener = {[flows] { flows.lock()->startWirelessRecoveryListener(); },
                                     [flows] { flows.lock()->stopWirelessRecoveryListener(); },
                                     [flows] { flows.lock()->cancelWirelessRecoverySession(); }};
    menu = HelperWirelessMenuController::make(std::move(dependencies), {main_, nullptr, [] { return "en"; }});
    menu->installCoordinatorHandlers();
    flows_->setRefreshWirelessMenu([weak = std::weak_ptr(menu)] { weak.lock()->refreshWirelessMenu(); });
    flows_->configureWirelessRecoveryListener(identity_, coordinator_);
    menu->refreshWirelessMenu();
  });
  auto recovery = flows_->wirelessRecoveryListener();
  ASSERT_TRUE(recovery->isListening()) << "the menu's rule started it";
  listener()->moveTo(net::ListenerState::ready());
  settle();

  PairingQRCode bootstrap;
  auto& app = listenerApp(app_, &bootstrap);
  app.saysHelloOnly(bootstrap, PairingBootstrap::recovery);
  app.showsItsCode();
  app.send(Message::AppConfirmation{true});
  if (GetParam() == CommitStep::activated) {
    app.send(Message::Activate{});
    app.send(Message::AppMetadata{"Phone"});
  }
  settle();
  onMain([&] { alerts_->answerSheetButton(0); });  // Approve Recovery
  ASSERT_EQ(stateOf(app_), GetParam() == CommitStep::prepared ? TrustRecordState::prepared : TrustRecordState::trusted);

  onMain([&] { menu->refreshWirelessMenu(); });
  EXPECT_FALSE(menu->wirelessRecoveryListenerActive()) << "no App is recoverable any more";
  EXPECT_TRUE(flows_->hasWirelessRecoverySession()) << "the approved ceremony goes on";
  EXPECT_FALSE(app.isClosed());
  EXPECT_TRUE(recovery->isListening()) << "its stop waits for the ceremony's end";

  if (GetParam() == CommitStep::prepared) {
    app.send(Message::Activate{});
    app.send(Message::AppMetadata{"Phone"});
  }
  app.send(Message::Acknowledgement{});
  settle();
  EXPECT_EQ(stateOf(app_), TrustRecordState::trusted);
  EXPECT_FALSE(flows_->hasWirelessRecoverySession());
  EXPECT_FALSE(recovery->isListening()) << "stopped at the ceremony's end";
  onMain([&] { menu->refreshWirelessMenu(); });
  EXPECT_FALSE(recovery->isListening());
}

INSTANTIATE_TEST_SUITE_P(CommitSteps, RecoveryRefreshTest,
                         ::testing::Values(CommitStep::prepared, CommitStep::activated), [](const auto& info) {
                           return std::string(info.param == CommitStep::prepared ? "Prepared" : "Activated");
                         });

// MARK: Termination

TEST_F(PairingFlowsTest, TerminationCancelsEveryCeremonyStopsBothListenersAndClosesTheWindow) {
  storeRecords({recordFor(net::testing::makeTestCredential("Removed").certificateDER, TrustRecordState::revoked)});
  enableWireless();
  configureCable();
  auto cableListener = flows_->cablePairingListener();
  PairingQRCode bootstrap;
  auto& cableApp = listenerApp(net::testing::makeTestCredential("Cable"), &bootstrap);
  cableApp.saysHelloOnly(bootstrap, PairingBootstrap::cableAssisted);
  configureRecovery();
  auto recoveryListener = flows_->wirelessRecoveryListener();
  ASSERT_TRUE(recoveryListener->isListening());
  openWindow();
  auto& qr = qrApp(net::testing::makeTestCredential("Phone"));
  qr.saysHelloOnly(*flows_->pairingPayload(), PairingBootstrap::qr);
  admit(channels_.back());
  ASSERT_EQ(flows_->qrSessionCount(), 1u);
  ASSERT_TRUE(flows_->hasCablePairingSession());

  onMain([&] { flows_->applicationWillTerminate(); });
  EXPECT_EQ(flows_->qrSessionCount(), 0u);
  EXPECT_FALSE(flows_->hasCablePairingSession());
  EXPECT_FALSE(flows_->cablePairingListener());
  EXPECT_FALSE(flows_->wirelessRecoveryListener());
  EXPECT_FALSE(cableListener->isListening());
  EXPECT_FALSE(recoveryListener->isListening());
  EXPECT_FALSE(flows_->isPairingWindowShown());
  EXPECT_FALSE(coordinatorWindowOpen());
  EXPECT_TRUE(qr.isClosed());
  EXPECT_TRUE(cableApp.isClosed());
}

TEST_F(PairingFlowsTest, ALanguageChangeReachesTheOpenWindow) {
  enableWireless();
  openWindow();
  view()->windowTitle.clear();
  onMain([&] { flows_->refreshLocalization(); });
  EXPECT_EQ(view()->windowTitle, "Pair Lumiquill Device");
}

}  // namespace
}  // namespace lq
