// Bluetooth end to end with real parts: the runtime's 127.0.0.1 listeners, the peripheral and
// its relays on their queue, and test Apps speaking TLS over the App's end of SOCK_SEQPACKET
// socket pairs that a scripted manager hands over as opened channels. Also the relay alone
// under back-pressure, and the real BlueZ backend on this machine.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "BluetoothEndToEndFixture.h"
#include "input/testing/RecordingInputEventSink.h"
#include "pairing/HelperPairingWireSession.h"
#include "platform/Logger.h"
#include "platform/bluetooth/testing/ChannelPair.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/Sha256.h"
#include "platform/dbus/testing/PrivateSystemBus.h"
#include "support/Eventually.h"
#include "support/LoopbackSockets.h"
#include "support/ObservedPoster.h"
#include "support/TempDir.h"
#include "support/TestAppPairing.h"

namespace lq {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
using events::EventType;
using testing::TestApp;
using Kind = WirelessRuntimeDiagnosticEvent::Kind;

// Reads one SDU from the App's end; empty at the end of the channel, nothing on a time-out.
std::optional<Bytes> appRead(int fd, std::chrono::milliseconds timeout = 5s) {
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Bytes buffer(70000);
  ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

class BluetoothEndToEndTest : public ::testing::Test, protected testing::BluetoothEndToEndFixture {
 protected:
  void SetUp() override {
    storeRecords({recordFor(phone_.certificateDER)});
    events_->setCursorLocation(Point{500, 400});
    events_->setCursorFollowsPostedMouseEvents(true);
    startWireless(testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_));
    // As the composition root hands admitted connections on, noting the link each came over.
    std::weak_ptr<HelperWirelessProtocolSessionManager> manager = manager_;
    runtime_->setOnAuthenticatedConnection(
        [this, manager, mainQueue = main_.queue()](AuthenticatedWirelessConnection c) {
          {
            std::lock_guard lock(kindsMutex_);
            kinds_.push_back(c.stream->currentTransportKind());
          }
          mainQueue->async([manager, c] {
            if (auto m = manager.lock()) m->accept(c, nullptr, nullptr);
          });
        });
  }
  void TearDown() override { stopWireless(); }

  // An App over a new input channel that has said both hellos.
  std::unique_ptr<TestApp> bluetoothApp() {
    auto psm = psmFromRecord(Channel::input);
    EXPECT_TRUE(psm) << "the record offers no input channel for this helper";
    if (!psm) return nullptr;
    std::string error;
    auto app = TestApp::connectOverChannel(openChannel(*psm), phone_,
                                           {.expectedHelperCertificate = helperIdentity().certificateDER()},
                                           testing::kDefaultTimeout, &error);
    EXPECT_TRUE(app) << error;
    if (!app || !app->authenticate("Phone") || !app->sendHello() || !app->receiveHelloAcknowledgement()) return nullptr;
    return app;
  }
  std::vector<CurrentTransportKind> kinds() {
    std::lock_guard lock(kindsMutex_);
    return kinds_;
  }

  ScopedLogCapture log_;
  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
  std::mutex kindsMutex_;
  std::vector<CurrentTransportKind> kinds_;
};

TEST_F(BluetoothEndToEndTest, AnAppReadsTheRecordOpensTheInputChannelAndItsInputArrives) {
  ASSERT_NE(waitForPublished(Channel::input), 0) << "the loopback input listener started the peripheral";
  auto record = readRecord();
  ASSERT_EQ(record.size(), 38u);
  EXPECT_EQ(Bytes(record.begin() + 6, record.end()), helperFingerprint()) << "the helper's canonical fingerprint";

  auto app = bluetoothApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(diagnostics_.waitFor(WirelessRuntimeDiagnosticEvent(Kind::protocolHelloActive)));
  EXPECT_EQ(kinds(), std::vector<CurrentTransportKind>{CurrentTransportKind::bluetooth}) << "a Bluetooth tunnel";
  ASSERT_TRUE(app->movePointer(5, -3));
  ASSERT_TRUE(app->click());
  auto posted = poster_->waitForPosted(3);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].event.type(), EventType::mouseMoved);
  EXPECT_EQ(posted[0].event.location().x, 505);
  EXPECT_EQ(posted[1].event.type(), EventType::leftMouseDown);
  EXPECT_EQ(posted[2].event.type(), EventType::leftMouseUp);
  ASSERT_TRUE(app->ping(3));
  EXPECT_TRUE(app->receivePong());

  // Three more channels make four live relays; a fifth is refused at once.
  auto psm = *psmFromRecord(Channel::input);
  std::vector<int> others;
  for (int i = 0; i < 3; ++i) others.push_back(openChannel(psm));
  ASSERT_TRUE(eventually([&] { return peripheralState().relayCount == 4; }));
  int fifth = openChannel(psm);
  auto end = appRead(fifth);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty()) << "the App sees the fifth channel end";
  EXPECT_EQ(peripheralState().relayCount, 4u);
  ASSERT_TRUE(app->ping(4));
  EXPECT_TRUE(app->receivePong()) << "the live ones go on";
  for (int fd : others) ::close(fd);
  ::close(fifth);
}

TEST_F(BluetoothEndToEndTest, TheAppClosingItsChannelEndsTheLoopbackConnection) {
  ASSERT_NE(waitForPublished(Channel::input), 0);
  auto app = bluetoothApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return runtime_->connectionCount() == 1; }));
  app->connection().close();
  EXPECT_TRUE(eventually([&] { return runtime_->connectionCount() == 0; })) << "the runtime's table empties";
  EXPECT_TRUE(diagnostics_.waitFor(
      WirelessRuntimeDiagnosticEvent::protocolTerminated(HelperSessionDiagnosticReason::peerReceiveEnd)))
      << diagnostics_.text();
  EXPECT_TRUE(eventually([&] { return log_.sink().contains("ble stage=relay.closed.input_end result=ok"); }));
  EXPECT_TRUE(eventually([&] { return peripheralState().relayCount == 0; }));
}

TEST_F(BluetoothEndToEndTest, StoppingThePeripheralEndsTheAppsChannel) {
  ASSERT_NE(waitForPublished(Channel::input), 0);
  auto app = bluetoothApp();
  ASSERT_TRUE(app);
  peripheral_->stop();
  EXPECT_TRUE(app->waitForClose()) << "the App reads the end";
  EXPECT_TRUE(eventually([&] { return log_.sink().contains("ble stage=relay.closed.owner_closed result=ok"); }));
  EXPECT_TRUE(eventually([&] { return runtime_->connectionCount() == 0; }));
}

// The pairing window's half of a ceremony, as the shell composes it: a session for the pairing
// connection, the helper's user allowing, the record written to the one trust store.
class AllowingPairingShell : public std::enable_shared_from_this<AllowingPairingShell> {
 public:
  AllowingPairingShell(std::shared_ptr<SerialQueue> mainQueue, std::shared_ptr<PeerTrustStoring> store,
                       PairingQRCode payload)
      : mainQueue_(std::move(mainQueue)), store_(std::move(store)), payload_(std::move(payload)) {}

  void connectionArrived(std::shared_ptr<NetworkPairingTLSConnection> connection) {
    {
      std::lock_guard lock(mutex_);
      kind_ = connection->stream()->currentTransportKind();
    }
    mainQueue_->async([weak = weak_from_this(), connection] {
      if (auto self = weak.lock()) self->begin(connection);
    });
  }
  std::optional<bool> waitForCompletion() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return paired_.has_value(); });
    return paired_;
  }
  std::optional<CurrentTransportKind> kind() {
    std::lock_guard lock(mutex_);
    return kind_;
  }
  void cancel() {
    if (session_) session_->cancel();
    session_.reset();
  }

 private:
  void begin(const std::shared_ptr<NetworkPairingTLSConnection>& connection) {
    auto writers = [store =
                        store_](const Bytes& credential) -> Result<std::shared_ptr<PairingTrustWriter>, IdentityError> {
      auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential);
      if (!fingerprint) return failure(fingerprint.error());
      return std::shared_ptr<PairingTrustWriter>(
          std::make_shared<PairingTrustStoreWriter>(store, credential, *fingerprint, Clock::system().now()));
    };
    session_ = HelperPairingWireSession::make(connection, payload_, PairingBootstrap::qr, "E2E Mac", {}, writers);
    HelperPairingWireSession::Callbacks callbacks;
    callbacks.requestHelperApproval = [](std::string, std::function<void()> displayed,
                                         std::function<void(bool)> decide) {
      displayed();
      decide(true);
    };
    callbacks.completion = [weak = weak_from_this(), queue = mainQueue_](bool paired) {
      queue->async([weak, paired] {
        auto self = weak.lock();
        if (!self) return;
        self->session_.reset();
        std::lock_guard lock(self->mutex_);
        self->paired_ = paired;
        self->changed_.notify_all();
      });
    };
    session_->setCallbacks(std::move(callbacks));
    session_->start();
  }

  const std::shared_ptr<SerialQueue> mainQueue_;
  const std::shared_ptr<PeerTrustStoring> store_;
  const PairingQRCode payload_;
  std::shared_ptr<HelperPairingWireSession> session_;  // main queue
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> paired_;
  std::optional<CurrentTransportKind> kind_;
};

TEST_F(BluetoothEndToEndTest, WithAWindowOpenACeremonyRunsOnThePairingChannelAsABluetoothTunnel) {
  storeRecords({});
  ASSERT_NE(waitForPublished(Channel::input), 0);
  const Uuid window = Uuid::random();
  auto payload =
      PairingQRCode::make(ByteView(window.bytes().data(), window.bytes().size()), Clock::system().now().adding(120),
                          helperFingerprint(), crypto::SecureRandom::system());
  ASSERT_TRUE(payload);
  auto shell = std::make_shared<AllowingPairingShell>(main_.queue(), trustStore_, *payload);
  runtime_->setPairingWindowAllowsUnknownPeer([] { return true; });
  runtime_->setOnPairingConnection(
      [shell](std::shared_ptr<NetworkPairingTLSConnection> c) { shell->connectionArrived(std::move(c)); });
  main_.queue()->sync([this] { runtime_->setPairingWindowActive(true, HelperWirelessServiceConfiguration{}); });

  ASSERT_NE(waitForPublished(Channel::pairing), 0) << "the loopback pairing listener gave the peripheral its port";
  auto psm = psmFromRecord(Channel::pairing);
  ASSERT_TRUE(psm);
  std::string error;
  auto app = testing::TestAppPairing::connectOverChannel(openChannel(*psm), phone_, *payload, PairingBootstrap::qr,
                                                         testing::kDefaultTimeout, &error);
  ASSERT_TRUE(app) << error;
  auto outcome = app->pair(true, "Phone");
  EXPECT_EQ(outcome.end, testing::TestAppPairing::End::paired) << "stopped at " << outcome.stoppedAt;
  EXPECT_EQ(shell->waitForCompletion(), std::optional(true));
  EXPECT_EQ(shell->kind(), CurrentTransportKind::bluetooth) << "the pairing stream is marked as a Bluetooth tunnel";

  // The App it trusts now comes in over the input channel.
  EXPECT_TRUE(bluetoothApp());
  main_.queue()->sync([&] {
    shell->cancel();
    runtime_->setPairingWindowActive(false, HelperWirelessServiceConfiguration{});
  });
  EXPECT_TRUE(eventually([&] { return peripheralState().pairingPSM == 0; })) << "closing the window withdraws it";
}

// On this machine's kernel (no AF_BLUETOOTH) the real backend reports unsupported, and the
// wireless side goes on without Bluetooth. The system bus is pointed at nothing, so that a
// machine with Bluetooth does not reach its real BlueZ either.
class BluetoothUnsupportedEndToEndTest : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
};

TEST_F(BluetoothUnsupportedEndToEndTest, WithTheLabsSwitchOnTheBackendReportsUnsupportedAndWiFiKeepsWorking) {
  testing::TempDir nowhere;
  const char* previous = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (nowhere / "no-bus").string()).c_str(), 1);
  ScopedLogCapture log;
  storeRecords({recordFor(phone_.certificateDER)});
  bluetoothDefaults_->setBool(HelperBluetoothLabs::key, true);
  auto sink = std::make_shared<testing::RecordingInputEventSink>();
  startWireless(sink);  // the runtime makes its own peripheral over BlueZ

  EXPECT_TRUE(eventually([&] { return log.sink().contains("ble stage=peripheral.state.unsupported result=ok"); }))
      << "the peripheral logs the state";
  EXPECT_TRUE(log.sink().contains("Bluetooth LE state unsupported: ")) << "and the backend says why";
  EXPECT_TRUE(runtime_->hasBluetoothListener(false)) << "the loopback listener still runs";
  auto app = helloApp(phone_);
  ASSERT_TRUE(app) << "Wi-Fi admits the App as before";
  ASSERT_TRUE(app->ping(1));
  EXPECT_TRUE(app->receivePong());
  stopWireless();
  if (previous)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// MARK: Back-pressure

// A plain TCP peer on 127.0.0.1 for the relay to reach: it sends `size` bytes and reads `size`
// bytes, each on its own thread, hashing as it goes, and can be told to stop reading.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::size_t size) : size_(size) {
    listener_ = testing::listenOnLoopback(port_);
    accepter_ = std::thread([this] { serve(); });
  }
  ~LoopbackPeer() {
    reading_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  void setReading(bool reading) { reading_ = reading; }
  std::size_t sent() const { return sent_; }
  std::size_t received() const { return received_; }
  void join() {
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
  }
  std::optional<crypto::Sha256Digest> sentDigest() const { return sentDigest_; }
  std::optional<crypto::Sha256Digest> receivedDigest() const { return receivedDigest_; }

 private:
  void serve() {
    fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return;
    writer_ = std::thread([this] { sentDigest_ = testing::sendPattern(fd_, size_, 0x9e3779b97f4a7c15, 65536, sent_); });
    reader_ = std::thread([this] { receivedDigest_ = testing::receiveCounting(fd_, size_, reading_, received_); });
  }

  const std::size_t size_;
  int listener_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepter_, writer_, reader_;
  std::atomic<bool> reading_{true};
  std::atomic<std::size_t> sent_{0}, received_{0};
  std::optional<crypto::Sha256Digest> sentDigest_, receivedDigest_;
};

// Whether `counter` comes to rest: a writer blocked by a reader that stopped stops moving once
// every buffer on the way is full. Filling them takes longer on a slow machine, so this waits for
// a quiet 300 ms (up to 30 s) rather than for a fixed time; a writer that got everything through
// also comes to rest, which the callers tell apart by the count.
template <class Counter>
bool stalls(Counter counter) {
  auto last = counter();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(300ms);
    auto now = counter();
    if (now == last) return true;
    last = now;
  }
  return false;
}

TEST(BluetoothRelayBackPressureTest, ASideThatStopsReadingBlocksTheWriterAndTheRelayHoldsOneChunkEachWay) {
  constexpr std::size_t kSize = 64u << 20;
  testing::MainThread main;
  auto relayQueue = makeSerialQueue("Lumiquill.Bluetooth.Relay");
  LoopbackPeer peer(kSize);
  auto pair = bluetooth::testing::makeChannelPair({.sendMTU = 4096, .receiveMTU = 16384, .sendBufferBytes = 16384});
  ASSERT_TRUE(pair);
  const int app = pair->appFd;
  auto relay = BluetoothTLSRelay::make(pair->channel, {relayQueue, main.queue(), nullptr});
  relay->connect(peer.port());

  // The App writes SDUs of up to the helper's receive MTU and reads what comes, hashing both.
  std::atomic<bool> appReading{true};
  std::atomic<std::size_t> appSent{0}, appReceived{0};
  std::optional<crypto::Sha256Digest> appSentDigest, appReceivedDigest;
  std::thread appWriter([&] { appSentDigest = testing::sendPattern(app, kSize, 0x2545f4914f6cdd1d, 16384, appSent); });
  std::thread appReader([&] { appReceivedDigest = testing::receiveCounting(app, kSize, appReading, appReceived); });

  ASSERT_TRUE(eventually([&] { return peer.sent() > 4 * BluetoothTLSRelay::kChunkSize && appSent > 0; }, 10s));
  appReading = false;
  EXPECT_TRUE(stalls([&] { return peer.sent(); })) << "the listener's writer blocks while the App does not read";
  EXPECT_LT(peer.sent(), kSize);
  appReading = true;
  peer.setReading(false);
  EXPECT_TRUE(stalls([&] { return appSent.load(); })) << "the App's writer blocks while the listener does not read";
  EXPECT_LT(appSent.load(), kSize);
  peer.setReading(true);

  appWriter.join();
  appReader.join();
  peer.join();
  EXPECT_EQ(appReceived.load(), kSize);
  EXPECT_EQ(peer.received(), kSize);
  ASSERT_TRUE(appReceivedDigest && appSentDigest && peer.sentDigest() && peer.receivedDigest());
  EXPECT_EQ(appReceivedDigest, peer.sentDigest()) << "everything from the listener arrived intact";
  EXPECT_EQ(peer.receivedDigest(), appSentDigest) << "everything from the App arrived intact";
  EXPECT_LE(relay->largestPendingChunk(), BluetoothTLSRelay::kChunkSize) << "one chunk towards the App";
  EXPECT_LE(relay->largestSend(), BluetoothTLSRelay::kChunkSize) << "one chunk towards the listener";
  EXPECT_FALSE(relay->isClosed());
  relay->cancel();
  ::close(app);
}

}  // namespace
}  // namespace lq
