// Cable-assisted pairing end to end over a stand-in for the USB cable: a veth pair between a
// private network namespace of the test thread (the helper's end, which the injected probe
// proves a direct link) and a named namespace the test makes (the App's end). The listener runs
// under its lifecycle with the real route check over real paths; the test App connects without
// a pin, reads the bootstrap frame, checks the helper against it and runs the ceremony as
// cable-assisted. A loopback connection and a second App while one is served are refused.
// Needs root and network namespaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "ListenerPairingFlow.h"
#include "pairing/CablePairingLog.h"
#include "pairing/CablePairingRouteCheck.h"
#include "pairing/HelperCablePairingListenerLifecycle.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "support/Requirements.h"
#include "support/TestAppPairing.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq {
namespace {

using testing::TestApp;
using testing::TestAppPairing;
using Log = CablePairingLog;

constexpr const char* kHelperLink = "lqcp0";
constexpr const char* kAppLink = "lqcp1";
constexpr const char* kHelperAddress = "10.231.0.1";
constexpr const char* kAppAddress = "10.231.0.2";

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A named network namespace for the App's end, made and removed by the test.
class AppNamespace {
 public:
  AppNamespace() : name_("lqcpapp" + std::to_string(::getpid())) { ok_ = sh("ip netns add " + name_); }
  ~AppNamespace() {
    if (ok_) sh("ip netns del " + name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

  // Runs `work` on a thread inside the namespace; queues it makes live there too.
  template <class Work>
  auto run(Work work) {
    decltype(work()) result{};
    std::thread thread([&] {
      const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      if (!entered) {
        ADD_FAILURE() << "cannot enter " << name_ << ": " << std::strerror(errno);
        return;
      }
      result = work();
    });
    thread.join();
    return result;
  }

 private:
  std::string name_;
  bool ok_ = false;
};

// The helper's side, made on the thread that owns the private namespace.
class CableHelper : public testing::WirelessTlsFixture {
 public:
  CableHelper() {
    probe_->prove(kHelperLink);
    PairingListenerEnvironment environment;
    environment.advertiser = advertiser_;
    environment.makeListener = [this](net::ListenerConfiguration configuration) {
      auto made = net::Listener::make(std::move(configuration));
      if (auto* listener = std::get_if<std::shared_ptr<net::Listener>>(&made)) port_ = (*listener)->port().value_or(0);
      return made;
    };
    listener_ = NetworkCableAssistedPairingListener::make(
        std::make_shared<ManagedWirelessTLSIdentityProvider>(identityManager()),
        CablePairingRouteCheck::verifier(probe_), queue_, environment);
    std::weak_ptr<NetworkCableAssistedPairingListener> weak = listener_;
    flow_ = std::make_shared<testing::ListenerPairingFlow>(
        main_.queue(), trustStore_, PairingBootstrap::cableAssisted, [](const std::string&) { return true; },
        [weak](PairingListenerConnectionID id, bool) {
          if (auto listener = weak.lock()) listener->pairingDidFinish(id);
        });
    listener_->setOnConnection(flow_->handler());
    lifecycle_ = std::make_unique<HelperCablePairingListenerLifecycle>(listener_);
  }

  ~CableHelper() {
    main_.queue()->sync([this] {
      flow_->cancel();
      lifecycle_->deactivate();
    });
    queue_->sync([] {});
  }

  void settle() {
    main_.queue()->sync([] {});
    queue_->sync([] {});
  }

  testing::MainThread main_;
  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue(NetworkCableAssistedPairingListener::kQueueLabel);
  std::shared_ptr<directlink::FakeDirectLinkProbe> probe_ = std::make_shared<directlink::FakeDirectLinkProbe>();
  std::shared_ptr<net::testing::RecordingServiceAdvertiser> advertiser_ =
      std::make_shared<net::testing::RecordingServiceAdvertiser>();
  std::atomic<std::uint16_t> port_{0};
  std::shared_ptr<NetworkCableAssistedPairingListener> listener_;
  std::shared_ptr<testing::ListenerPairingFlow> flow_;
  std::unique_ptr<HelperCablePairingListenerLifecycle> lifecycle_;
};

long countOf(CaptureLogSink& sink, std::string_view line) {
  auto messages = sink.messages();
  return std::count(messages.begin(), messages.end(), std::string(line));
}

TEST(CablePairingNetnsTest, TheAppOnTheCableIsPairedAndLoopbackOrASecondAppIsRefused) {
  LQ_REQUIRE_NETNS();
  AppNamespace appNamespace;
  ASSERT_TRUE(appNamespace.ok());
  ScopedLogCapture log;

  std::thread helperSide([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    const std::string app = appNamespace.name();
    ASSERT_TRUE(sh(std::string("ip link set lo up && ip link add ") + kHelperLink + " type veth peer name " + kAppLink +
                   " netns " + app + " && ip addr add " + kHelperAddress + "/24 dev " + kHelperLink +
                   " && ip link set " + kHelperLink + " up"));
    ASSERT_TRUE(sh("ip -n " + app + " link set lo up && ip -n " + app + " addr add " + kAppAddress + "/24 dev " +
                   kAppLink + " && ip -n " + app + " link set " + kAppLink + " up"));

    CableHelper helper;
    helper.main_.queue()->sync([&] { helper.lifecycle_->verifiedCableDidConnect(Uuid::random()); });
    helper.settle();
    ASSERT_TRUE(helper.listener_->isListening());
    const std::uint16_t port = helper.port_;
    const net::HostPort overCable{kHelperAddress, port, std::nullopt};

    // From the helper's own namespace over loopback: the route is not the cable.
    std::string error;
    EXPECT_FALSE(
        TestAppPairing::connectForBootstrapFrame({"127.0.0.1", port, std::nullopt}, TestApp::makeCredential("Local"),
                                                 PairingBootstrap::cableAssisted, testing::kDefaultTimeout, &error));
    EXPECT_EQ(error, "the helper closed the connection before its bootstrap frame");
    helper.settle();
    EXPECT_EQ(countOf(log.sink(), Log::routeRejected), 1);
    EXPECT_FALSE(helper.listener_->hasActiveConnection());

    // The App over the cable gets its bootstrap; a second App meanwhile is turned away.
    const auto phone = TestApp::makeCredential("Phone");
    auto first = appNamespace.run([&] {
      return TestAppPairing::connectForBootstrapFrame(overCable, phone, PairingBootstrap::cableAssisted,
                                                      testing::kDefaultTimeout, &error);
    });
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->bootstrap().helperFingerprint,
              ProductionTLSIdentityManager::canonicalPeerFingerprint(helper.helperIdentity()).value());
    auto second = appNamespace.run([&] {
      return TestAppPairing::connectForBootstrapFrame(overCable, TestApp::makeCredential("Other"),
                                                      PairingBootstrap::cableAssisted, std::chrono::seconds(2));
    });
    EXPECT_FALSE(second) << "one App at a time";

    auto outcome = first->pair(true, "Phone");
    ASSERT_EQ(outcome.end, TestAppPairing::End::paired) << "stopped at " << outcome.stoppedAt;
    ASSERT_EQ(helper.flow_->waitForCompletion(), std::optional(true));
    EXPECT_EQ(helper.flow_->shownCode(), outcome.securityCode);
    auto records = helper.trustStore_->records().value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, TrustRecordState::trusted);
    EXPECT_EQ(records[0].publicCredential, phone.certificateDER);

    helper.settle();
    EXPECT_FALSE(helper.listener_->hasActiveConnection()) << "the ceremony's end released the connection";
    EXPECT_EQ(countOf(log.sink(), Log::connectionAccepted), 2) << "the refused second App is not logged";
    EXPECT_EQ(countOf(log.sink(), Log::ceremonyStart), 1);
    EXPECT_EQ(countOf(log.sink(), Log::routeRejected), 1);

    helper.main_.queue()->sync([&] { helper.lifecycle_->deactivate(); });
    helper.settle();
    EXPECT_FALSE(helper.listener_->isListening()) << "the cable went: the listener stops";
  });
  helperSide.join();
}

}  // namespace
}  // namespace lq
