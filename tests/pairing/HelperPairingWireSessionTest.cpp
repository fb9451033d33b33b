#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "identity/testing/FakePeerTrustStore.h"
#include "pairing/HelperPairingWireSession.h"
#include "pairing/PairingSecurityProfile.h"
#include "pairing/PairingStreamHarness.h"
#include "pairing/PairingTestSupport.h"
#include "pairing/PairingWireCodec.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using Message = PairingWireMessage;
using Log = std::vector<std::string>;

// One pairing connection with a session on it: the App's end in memory, a TLS connection whose
// exporter gives canned bytes, a trust store in memory, and a log of every callback.
class Ceremony {
 public:
  // What a row may change before the session is made.
  PairingBootstrap expectedBootstrap = PairingBootstrap::qr;
  double secondsUntilExpiry = 120;
  std::uint16_t tlsVersion = net::kTlsVersion13;
  std::optional<Bytes> exporterBytes = cannedSecret();
  bool writerFactoryFails = false;
  bool withApprovalCallback = true;

  static Bytes cannedSecret() {
    Bytes secret(32, 0x77);
    for (std::uint8_t i = 0; i < 5; ++i) secret[i] = static_cast<std::uint8_t>(0x1a + i * 0x11);
    return secret;  // code "1A2B3-C4D5E"
  }

  const Bytes appCredential = {0x30, 0x82, 0x01, 0x0a, 0x02, 0x01, 0x01};
  const Bytes appFingerprint = Bytes(32, 0xaa);  // as in validTranscript()

  testing::PairingStreamHarness app{appCredential, appFingerprint};
  std::shared_ptr<testing::FakePeerTrustStore> store = std::make_shared<testing::FakePeerTrustStore>();
  std::shared_ptr<HelperPairingWireSession> session;
  Log log;
  std::function<void()> onDisplayed;
  std::function<void(bool)> decision;
  std::vector<std::string> exporterLabels;
  std::vector<Bytes> exporterContexts;

  void start() {
    auto queue = app.scheduler().makeQueue(HelperPairingWireSession::kQueueLabel);
    app.connection()->setTlsMetadata(std::make_shared<net::TlsMetadata>(
        tlsVersion, false, std::vector<Bytes>{appCredential},
        [this](std::string_view label, ByteView context, std::size_t length) -> std::optional<Bytes> {
          exporterLabels.emplace_back(label);
          exporterContexts.emplace_back(context.begin(), context.end());
          EXPECT_EQ(length, 32u);
          return exporterBytes;
        }));
    const Date now = app.scheduler().clock().now();
    PairingQRCode bootstrap{Bytes(16, 0x11), now.adding(secondsUntilExpiry), Bytes(32, 0xbb), Bytes(32, 0x22)};
    auto factory = [this, now](const Bytes& credential) -> Result<std::shared_ptr<PairingTrustWriter>, IdentityError> {
      if (writerFactoryFails) return failure(TLSIdentityError::invalidCertificate());
      return std::shared_ptr<PairingTrustWriter>(
          std::make_shared<PairingTrustStoreWriter>(store, credential, appFingerprint, now));
    };
    session = HelperPairingWireSession::make(app.tls(), bootstrap, expectedBootstrap, "Studio Mac", {}, factory,
                                             {queue, &app.scheduler().clock()});
    HelperPairingWireSession::Callbacks callbacks;
    if (withApprovalCallback) {
      callbacks.requestHelperApproval = [this](std::string code, std::function<void()> displayed,
                                               std::function<void(bool)> decide) {
        log.push_back("approval " + code);
        onDisplayed = std::move(displayed);
        decision = std::move(decide);
      };
    }
    callbacks.enableHelperApproval = [this] { log.push_back("enable"); };
    callbacks.completion = [this](bool paired) { log.push_back(paired ? "paired" : "failed"); };
    callbacks.onPeerDisplayNameAuthenticated = [this](const std::string& name) { log.push_back("name " + name); };
    callbacks.diagnostic = [this](PairingDiagnosticEvent e) { log.push_back(std::string(rawValue(e))); };
    callbacks.trustWriteFailed = [this](const TrustStoreError& e) { log.push_back("not saved " + e.description()); };
    session->setCallbacks(std::move(callbacks));
    session->start();
    app.pump();
  }

  // The helper's messages as the App received them.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& frame : app.sent()) {
      auto decoded = PairingWireCodec::decode(frame);
      if (!decoded) {
        out.push_back("undecodable " + toHex(frame));
      } else if (auto c = decoded->as<Message::HelperConfirmation>()) {
        out.push_back(c->allowed ? "helperConfirmation(true)" : "helperConfirmation(false)");
      } else if (auto m = decoded->as<Message::HelperMetadata>()) {
        out.push_back("helperMetadata(" + m->displayName.value_or("") + ")");
      } else {
        out.emplace_back(rawValue(decoded->type()));
      }
    }
    return out;
  }

  std::optional<TrustRecordState> recordState() {
    for (const auto& r : store->storedRecords()) {
      if (r.peerID == appFingerprint) return r.state;
    }
    return std::nullopt;
  }
};

using Step = std::function<void(Ceremony&)>;
using Steps = std::vector<Step>;

template <class T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Step appSendsBytes(Bytes bytes) {
  return [bytes](Ceremony& c) { c.app.appSends(bytes); };
}
Step appSends(Message message) { return appSendsBytes(PairingWireCodec::encode(message).value()); }
Step appCloses() {
  return [](Ceremony& c) { c.app.appCloses(); };
}
// The App's hello from the bootstrap and its certificate, after `change`.
Step hello(std::function<void(Message::ClientHello&)> change = nullptr) {
  return [change](Ceremony& c) {
    Message::ClientHello h{testing::validTranscript(), c.appCredential};
    if (change) change(h);
    c.app.appSends(PairingWireCodec::encode(h).value());
  };
}
Step display() {
  return [](Ceremony& c) {
    ASSERT_TRUE(c.onDisplayed);
    c.onDisplayed();
    c.app.pump();
  };
}
Step decide(bool allowed) {
  return [allowed](Ceremony& c) {
    ASSERT_TRUE(c.decision);
    c.decision(allowed);
    c.app.pump();
  };
}
Step wait(std::chrono::microseconds duration) {
  return [duration](Ceremony& c) {
    c.app.scheduler().advance(duration);
    c.app.pump();
  };
}
Step sendsFail() {
  return [](Ceremony& c) { c.app.failSends(); };
}
// Sends wait (false: sends from now on complete at once again). releaseSendsThenFail() lets
// the waiting ones succeed and fails every later one.
Step holdSends(bool hold = true) {
  return [hold](Ceremony& c) { c.app.connection()->holdSends(hold); };
}
// The sends waiting so far complete; later ones wait again while sends are held.
Step releaseSends() {
  return [](Ceremony& c) {
    c.app.connection()->releaseSends();
    c.app.pump();
  };
}
Step releaseSendsThenFail() {
  return [](Ceremony& c) {
    c.app.failSends();
    c.app.connection()->holdSends(false);
    c.app.connection()->releaseSends();
    c.app.pump();
  };
}
Step storeFails(std::string operation, TrustStoreError error) {
  return [operation, error](Ceremony& c) { c.store->failNext(operation, error); };
}
// Every write of the storage under the store fails from now on (a full disk).
Step storageFails(TrustStoreError error) {
  return [error](Ceremony& c) { c.store->failWrites(error); };
}
Step cancel() {
  return [](Ceremony& c) {
    c.session->cancel();
    c.app.pump();
  };
}
Step stillRunning() {
  return [](Ceremony& c) {
    for (const auto& entry : c.log) ASSERT_TRUE(entry != "paired" && entry != "failed") << "ended early";
  };
}

// The ceremony as the App runs it, up to each of its points.
const Steps untilCodeShown = {hello(), display()};
const Steps untilBothShown = untilCodeShown + Steps{appSends(Message::AppSASReady{})};
const Steps untilConfirmed = untilBothShown + Steps{appSends(Message::AppConfirmation{true}), decide(true)};
const Steps untilActivated = untilConfirmed + Steps{appSends(Message::Activate{})};
const Steps untilMetadata = untilActivated + Steps{appSends(Message::AppMetadata{"Ada’s iPhone"})};
const Steps wholeCeremony = untilMetadata + Steps{appSends(Message::Acknowledgement{})};

const Log helloLog = {"hello_validated", "approval 1A2B3-C4D5E"};
const Log bothShownLog = helloLog + Log{"both_sas_displayed", "enable"};
const Log confirmedLog = bothShownLog + Log{"app_confirmed", "helper_allowed"};
const Log preparedLog = confirmedLog + Log{"prepared"};
const Log activatedLog = preparedLog + Log{"activated"};

const std::vector<std::string> sentUntilPrepared = {"serverSASReady", "helperConfirmation(true)", "prepared"};
const std::vector<std::string> sentUntilActivated = sentUntilPrepared + std::vector<std::string>{"activated"};
const std::vector<std::string> sentAll = sentUntilActivated + std::vector<std::string>{"helperMetadata(Studio Mac)"};

struct Row {
  const char* name;
  std::function<void(Ceremony&)> setup;
  Steps steps;
  Log log;  // every callback in order, the end included
  std::vector<std::string> sent;
  std::optional<TrustRecordState> record;  // the App's record at the end
};

constexpr auto tombstoned = TrustRecordState::tombstoned;

// Runs each row's ceremony to its end and compares what happened.
void expectRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Ceremony c;
    row.setup(c);
    c.start();
    for (const auto& step : row.steps) step(c);
    // Nothing more happens later: no timer, no late result.
    c.app.scheduler().advance(600s);
    c.app.pump();

    EXPECT_EQ(c.log, row.log);
    EXPECT_EQ(c.sent(), row.sent);
    EXPECT_EQ(c.recordState(), row.record);
    EXPECT_TRUE(c.app.stream()->isTerminated());
    EXPECT_EQ(c.app.scheduler().pendingCount(), 0u);
  }
}

TEST(HelperPairingWireSessionTest, EveryStageAndCondition) {
  const auto none = [](Ceremony&) {};
  const Bytes otherCertificate = {0x30, 0x82, 0x01, 0x0b};
  const std::vector<Row> rows = {
      // Hello: any miss ends the session in silence.
      {"not a hello", none, {appSends(Message::AppSASReady{})}, {"failed"}, {}, {}},
      {"App closes without a word", none, {appCloses()}, {"failed"}, {}, {}},
      {"undecodable frame", none, {appSendsBytes({0, 0, 0, 1, 0x0e})}, {"failed"}, {}, {}},
      {"oversized frame", none, {appSendsBytes({0, 0, 0x4e, 0x21})}, {"failed"}, {}, {}},
      {"credential is not the TLS certificate",
       none,
       {hello([&](Message::ClientHello& h) { h.credential = otherCertificate; })},
       {"failed"},
       {},
       {}},
      {"names the recovery bootstrap on a QR connection",
       none,
       {hello([](Message::ClientHello& h) { h.transcript.bootstrap = PairingBootstrap::recovery; })},
       {"failed"},
       {},
       {}},
      {"names the QR bootstrap on a recovery connection",
       [](Ceremony& c) { c.expectedBootstrap = PairingBootstrap::recovery; },
       {hello()},
       {"failed"},
       {},
       {}},
      {"another window",
       none,
       {hello([](Message::ClientHello& h) { h.transcript.windowID[15] ^= 1; })},
       {"failed"},
       {},
       {}},
      {"another nonce", none, {hello([](Message::ClientHello& h) { h.transcript.nonce[0] ^= 1; })}, {"failed"}, {}, {}},
      {"another helper",
       none,
       {hello([](Message::ClientHello& h) { h.transcript.helperFingerprint[3] ^= 1; })},
       {"failed"},
       {},
       {}},
      {"App fingerprint is not the certificate's",
       none,
       {hello([](Message::ClientHello& h) { h.transcript.appFingerprint[31] ^= 1; })},
       {"failed"},
       {},
       {}},
      {"roles swapped",
       none,
       {appSendsBytes([] {
         // The encoder refuses such a hello; the bytes are laid out here, roles at body 2 and 3.
         auto frame = PairingWireCodec::encode(
                          Message::ClientHello{testing::validTranscript(), {0x30, 0x82, 0x01, 0x0a, 0x02, 0x01, 0x01}})
                          .value();
         std::swap(frame[6], frame[7]);
         return frame;
       }())},
       {"failed"},
       {},
       {}},
      {"no exporter bytes", [](Ceremony& c) { c.exporterBytes.reset(); }, {hello()}, {"failed"}, {}, {}},
      {"exporter gives 31 bytes", [](Ceremony& c) { c.exporterBytes->pop_back(); }, {hello()}, {"failed"}, {}, {}},
      {"TLS 1.2", [](Ceremony& c) { c.tlsVersion = net::kTlsVersion12; }, {hello()}, {"failed"}, {}, {}},
      {"writer factory fails", [](Ceremony& c) { c.writerFactoryFails = true; }, {hello()}, {"failed"}, {}, {}},
      {"no approval callback", [](Ceremony& c) { c.withApprovalCallback = false; }, {hello()}, {"failed"}, {}, {}},
      {"no hello within 15 s", none, {wait(15s - 1us), stillRunning(), wait(1us)}, {"timeout_hello", "failed"}, {}, {}},
      {"hello on the 15th second",
       none,
       {wait(15s - 1us), hello()},
       helloLog + Log{"timeout_confirmation", "failed"},
       {},
       {}},
      // Confirmation.
      {"serverSASReady cannot be sent",
       none,
       {hello(), sendsFail(), display()},
       helloLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"App confirms before showing its code",
       none,
       untilCodeShown + Steps{appSends(Message::AppConfirmation{true})},
       helloLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"App sees another code",
       none,
       untilBothShown + Steps{appSends(Message::AppConfirmation{false})},
       bothShownLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"App sends cancel",
       none,
       untilBothShown + Steps{appSends(Message::Cancel{})},
       bothShownLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"local user rejects",
       none,
       untilBothShown + Steps{decide(false)},
       bothShownLog + Log{"failed"},
       {"serverSASReady", "helperConfirmation(false)"},
       {}},
      {"local user rejects, and the answer cannot be sent",
       none,
       untilBothShown + Steps{sendsFail(), decide(false)},
       bothShownLog + Log{"failed"},
       {"serverSASReady", "helperConfirmation(false)"},
       {}},
      {"local user rejects before the App shows its code",
       none,
       untilCodeShown + Steps{decide(false)},
       helloLog + Log{"failed"},
       {"serverSASReady", "helperConfirmation(false)"},
       {}},
      {"no confirmations within 120 s",
       none,
       untilBothShown + Steps{wait(120s - 1us), stillRunning(), wait(1us)},
       bothShownLog + Log{"timeout_confirmation", "failed"},
       {"serverSASReady"},
       {}},
      {"App confirmed, local user silent for 120 s",
       none,
       untilBothShown + Steps{appSends(Message::AppConfirmation{true}), wait(120s)},
       bothShownLog + Log{"app_confirmed", "timeout_confirmation", "failed"},
       {"serverSASReady"},
       {}},
      {"window expires in 30 s",
       [](Ceremony& c) { c.secondsUntilExpiry = 30; },
       {hello(), wait(30s - 1us), stillRunning(), wait(1us)},
       helloLog + Log{"timeout_confirmation", "failed"},
       {},
       {}},
      {"window expired before the hello",
       [](Ceremony& c) { c.secondsUntilExpiry = -5; },
       {hello(), wait(1ms)},
       helloLog + Log{"timeout_confirmation", "failed"},
       {},
       {}},
      // Commit.
      {"helperConfirmation cannot be sent",
       none,
       untilBothShown + Steps{appSends(Message::AppConfirmation{true}), sendsFail(), decide(true)},
       confirmedLog + Log{"failed"},
       {"serverSASReady", "helperConfirmation(true)"},
       {}},
      {"prepare fails",
       none,
       Steps{storeFails("prepare", TrustStoreError::locked())} + untilConfirmed,
       confirmedLog + Log{"prepare_failed", "not saved locked", "failed"},
       {"serverSASReady", "helperConfirmation(true)"},
       {}},
      {"App already trusted: the store refuses the new ceremony",
       [](Ceremony& c) {
         TrustRecord existing;
         existing.peerID = c.appFingerprint;
         existing.publicCredential = c.appCredential;
         existing.state = TrustRecordState::trusted;
         existing.ceremonyID = Bytes(32, 0x01);
         c.store->setRecords({existing});
       },
       untilConfirmed,
       confirmedLog + Log{"prepare_failed", "not saved corrupt", "failed"},
       {"serverSASReady", "helperConfirmation(true)"},
       TrustRecordState::trusted},
      {"disk full at prepare",
       none,
       Steps{storageFails(TrustStoreError::storageFailure(-34, ENOSPC))} + untilConfirmed,
       confirmedLog + Log{"prepare_failed", "not saved storageFailure(-34, No space left on device)", "failed"},
       {"serverSASReady", "helperConfirmation(true)"},
       {}},
      {"prepared cannot be sent", none,
       untilBothShown +
           Steps{appSends(Message::AppConfirmation{true}), holdSends(), decide(true), releaseSendsThenFail()},
       preparedLog + Log{"failed"}, sentUntilPrepared, tombstoned},
      {"anything but activate", none, untilConfirmed + Steps{appSends(Message::Acknowledgement{})},
       preparedLog + Log{"failed"}, sentUntilPrepared, tombstoned},
      {"activate fails", none,
       untilConfirmed +
           Steps{storeFails("activate", TrustStoreError::storageFailure(-34)), appSends(Message::Activate{})},
       preparedLog + Log{"activate_failed", "not saved storageFailure(-34)", "failed"}, sentUntilPrepared, tombstoned},
      // The roll-back cannot be written either: the record stays prepared on disk, and the store
      // keeps the roll-back (see the store's and the writer's tests).
      {"disk full at activate", none,
       untilConfirmed +
           Steps{storageFails(TrustStoreError::storageFailure(-34, ENOSPC)), appSends(Message::Activate{})},
       preparedLog + Log{"activate_failed", "not saved storageFailure(-34, No space left on device)", "failed"},
       sentUntilPrepared, TrustRecordState::prepared},
      {"activated cannot be sent", none, untilConfirmed + Steps{sendsFail(), appSends(Message::Activate{})},
       activatedLog + Log{"failed"}, sentUntilActivated, tombstoned},
      {"anything but appMetadata", none, untilActivated + Steps{appSends(Message::Acknowledgement{})},
       activatedLog + Log{"ack_failed", "failed"}, sentUntilActivated, tombstoned},
      {"App closes after activated", none, untilActivated + Steps{appCloses()},
       activatedLog + Log{"ack_failed", "failed"}, sentUntilActivated, tombstoned},
      {"helperMetadata cannot be sent", none,
       untilActivated + Steps{sendsFail(), appSends(Message::AppMetadata{"Ada’s iPhone"})},
       activatedLog + Log{"ack_failed", "failed"}, sentAll, tombstoned},
      {"anything but acknowledgement", none, untilMetadata + Steps{appSends(Message::Activate{})},
       activatedLog + Log{"ack_failed", "failed"}, sentAll, tombstoned},
      {"no activate within 15 s", none, untilConfirmed + Steps{wait(15s - 1us), stillRunning(), wait(1us)},
       preparedLog + Log{"timeout_commit", "failed"}, sentUntilPrepared, tombstoned},
      // The ending closes the stream, and the waiting metadata receive reports it.
      {"no metadata within 15 s", none, untilActivated + Steps{wait(15s)},
       activatedLog + Log{"timeout_commit", "failed", "ack_failed"}, sentUntilActivated, tombstoned},
      // Cancel.
      {"cancel before the hello", none, {cancel()}, {"cancelled", "failed"}, {}, {}},
      {"cancel twice", none, {cancel(), cancel()}, {"cancelled", "failed"}, {}, {}},
      {"cancel while the code is shown",
       none,
       untilBothShown + Steps{cancel(), decide(true)},
       bothShownLog + Log{"cancelled", "failed"},
       {"serverSASReady"},
       {}},
      {"cancel after prepared", none, untilConfirmed + Steps{cancel(), appSends(Message::Activate{})},
       preparedLog + Log{"cancelled", "failed"}, sentUntilPrepared, tombstoned},
      {"cancel while waiting for metadata", none, untilActivated + Steps{cancel()},
       activatedLog + Log{"cancelled", "failed", "ack_failed"}, sentUntilActivated, tombstoned},
      // Success.
      {"paired", none, wholeCeremony, activatedLog + Log{"name Ada’s iPhone", "complete", "paired"}, sentAll,
       TrustRecordState::trusted},
      {"paired, App without a name", none,
       untilActivated + Steps{appSends(Message::AppMetadata{}), appSends(Message::Acknowledgement{})},
       activatedLog + Log{"complete", "paired"}, sentAll, TrustRecordState::trusted},
      {"cancel after success", none, wholeCeremony + Steps{cancel(), cancel()},
       activatedLog + Log{"name Ada’s iPhone", "complete", "paired"}, sentAll, TrustRecordState::trusted},
      {"local user allows before the App confirms", none,
       untilBothShown + Steps{decide(true), appSends(Message::AppConfirmation{true}), appSends(Message::Activate{}),
                              appSends(Message::AppMetadata{"Ada’s iPhone"}), appSends(Message::Acknowledgement{})},
       bothShownLog +
           Log{"helper_allowed", "app_confirmed", "prepared", "activated", "name Ada’s iPhone", "complete", "paired"},
       sentAll, TrustRecordState::trusted},
  };

  expectRows(rows);
}

// Once the App has confirmed, it waits for the local user's answer and says nothing: its
// leaving, or any message, ends the ceremony then and there, not once the user answers a code
// shown for an App that has gone. Its answer to `prepared` counts even when it comes before
// that send's completion.
TEST(HelperPairingWireSessionTest, WhatTheAppDoesWhileTheLocalUserDecides) {
  const auto none = [](Ceremony&) {};
  const Steps appConfirmed = untilBothShown + Steps{appSends(Message::AppConfirmation{true})};
  const Log appConfirmedLog = bothShownLog + Log{"app_confirmed"};
  const std::vector<Row> rows = {
      {"leaves, then the user allows",
       none,
       appConfirmed + Steps{appCloses(), decide(true)},
       appConfirmedLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"leaves, then the user rejects",
       none,
       appConfirmed + Steps{appCloses(), decide(false)},
       appConfirmedLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"sends activate ahead of time",
       none,
       appConfirmed + Steps{appSends(Message::Activate{}), decide(true)},
       appConfirmedLog + Log{"failed"},
       {"serverSASReady"},
       {}},
      {"leaves while helperConfirmation is on its way",
       none,
       appConfirmed + Steps{holdSends(), decide(true), appCloses(), releaseSends()},
       confirmedLog + Log{"failed"},
       {"serverSASReady", "helperConfirmation(true)"},
       {}},
      {"leaves while prepared is on its way", none,
       appConfirmed + Steps{holdSends(), decide(true), releaseSends(), appCloses(), releaseSends()},
       preparedLog + Log{"failed"}, sentUntilPrepared, tombstoned},
      {"answers prepared before its send has completed", none,
       appConfirmed + Steps{holdSends(), decide(true), releaseSends(), appSends(Message::Activate{}), holdSends(false),
                            releaseSends(), appSends(Message::AppMetadata{"Ada’s iPhone"}),
                            appSends(Message::Acknowledgement{})},
       activatedLog + Log{"name Ada’s iPhone", "complete", "paired"}, sentAll, TrustRecordState::trusted},
  };
  expectRows(rows);
}

TEST(HelperPairingWireSessionTest, CommitTimerStartsWithTheSecondConfirmation) {
  Ceremony c;
  c.start();
  for (const auto& step : untilBothShown + Steps{decide(true), wait(100s)}) step(c);
  EXPECT_EQ(c.sent(), std::vector<std::string>{"serverSASReady"});  // the App has not confirmed yet

  appSends(Message::AppConfirmation{true})(c);
  EXPECT_EQ(c.sent(), sentUntilPrepared);
  // The confirmation stage would have ended at 120 s; the commit stage runs 15 s from here.
  wait(15s - 1us)(c);
  EXPECT_EQ(c.recordState(), TrustRecordState::prepared);
  wait(1us)(c);
  EXPECT_EQ(c.log, (bothShownLog + Log{"helper_allowed", "app_confirmed", "prepared", "timeout_commit", "failed"}));
  EXPECT_EQ(c.recordState(), tombstoned);
}

TEST(HelperPairingWireSessionTest, ExporterGetsTheLabelAndTheTranscript) {
  Ceremony c;
  c.start();
  hello()(c);
  EXPECT_EQ(c.exporterLabels, std::vector<std::string>{"EXPORTER-Lumiquill-Pairing-SAS-v1"});
  EXPECT_EQ(c.exporterContexts, std::vector<Bytes>{testing::validTranscript().canonicalBytes()});

  Ceremony old;
  old.tlsVersion = net::kTlsVersion12;
  old.start();
  hello()(old);
  EXPECT_TRUE(old.exporterLabels.empty());  // never asked
}

TEST(HelperPairingWireSessionTest, TheUsersAnswersCountOnce) {
  Ceremony c;
  c.start();
  for (const auto& step : untilBothShown + Steps{display(), decide(true), decide(false)}) step(c);
  EXPECT_EQ(c.sent(), std::vector<std::string>{"serverSASReady"});
  EXPECT_EQ(c.log, bothShownLog + Log{"helper_allowed"});
  c.session->cancel();
  c.app.pump();
}

TEST(HelperPairingWireSessionTest, NothingHappensOnceTheOwnerLetsGo) {
  Ceremony c;
  c.start();
  for (const auto& step : untilBothShown) step(c);
  auto decision = c.decision;
  c.session.reset();
  decision(true);
  appSends(Message::AppConfirmation{true})(c);
  c.app.scheduler().advance(600s);
  c.app.pump();
  EXPECT_EQ(c.log, bothShownLog);
  EXPECT_EQ(c.sent(), std::vector<std::string>{"serverSASReady"});
  EXPECT_FALSE(c.recordState());
  EXPECT_TRUE(c.app.stream()->isTerminated());  // the connection does not stay open

  // Let go of between the two phases, a session still rolls its record back.
  Ceremony dropped;
  dropped.start();
  for (const auto& step : untilConfirmed) step(dropped);
  ASSERT_EQ(dropped.recordState(), TrustRecordState::prepared);
  dropped.session.reset();
  EXPECT_EQ(dropped.recordState(), tombstoned);
  EXPECT_EQ(dropped.log, preparedLog);
}

}  // namespace
}  // namespace lq
