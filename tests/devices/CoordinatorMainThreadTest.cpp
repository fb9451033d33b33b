// The calls that other queues make by waiting for the main thread, made from real queues
// against a main queue on a thread of its own: the cable connector's two synchronous calls, and
// the wireless listener queue's lease request and lease check (false once the main loop stops).

#include <future>
#include <thread>

#include "CoordinatorFixture.h"
#include "platform/MainQueue.h"

namespace lq::testing {
namespace {

class CoordinatorMainThreadTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::promise<std::shared_ptr<PlainMainQueue>> made;
    auto future = made.get_future();
    mainThread_ = std::thread([&made] {
      auto queue = std::make_shared<PlainMainQueue>();
      made.set_value(queue);
      queue->run();
    });
    main_ = future.get();
    trust_->setRecords({recordFor(a), recordFor(b)});
    onMain([this] {
      coordinator_ = HelperWirelessSettingsCoordinator::make(
          std::make_shared<UserDefaultsHelperWirelessPreference>(defaults_, "wirelessEnabled"), lifecycle_, trust_,
          std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(defaults_, "n.", "a."), nullptr, defaults_,
          "selectedInputDeviceIdentityID", 120, nullptr, nullptr, main_);
      coordinator_->authenticatedConnectionAcceptor = [](AuthenticatedWirelessConnection) {
        return Admission::awaitingProtocol;
      };
      coordinator_->authenticatedCableOwnershipPreparer = [this] { preparedOnMain_ = main_->isCurrent(); };
      coordinator_->setWirelessEnabled(true);
      coordinator_->authenticatedConnectionDidOpen({a, stream_, std::nullopt});
      coordinator_->authenticatedConnectionDidBecomeActive(a, stream_);
    });
  }
  void TearDown() override {
    stopMain();
    coordinator_.reset();
  }
  void onMain(const std::function<void()>& work) { ASSERT_TRUE(main_->sync(work)); }
  void stopMain() {
    if (!mainThread_.joinable()) return;
    main_->stop();
    mainThread_.join();
  }

  const Bytes a = identity(1);
  const Bytes b = identity(2);
  std::thread mainThread_;
  std::shared_ptr<PlainMainQueue> main_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  std::shared_ptr<FakePeerTrustStore> trust_ = std::make_shared<FakePeerTrustStore>();
  std::shared_ptr<ScriptedLifecycle> lifecycle_ = std::make_shared<ScriptedLifecycle>();
  std::shared_ptr<ScriptedStream> stream_ = std::make_shared<ScriptedStream>(CurrentTransportKind::lan);
  std::shared_ptr<HelperWirelessSettingsCoordinator> coordinator_;
  bool preparedOnMain_ = false;
};

TEST_F(CoordinatorMainThreadTest, TheCableConnectorsSynchronousCallsWaitForTheMainThread) {
  auto connectorQueue = makeSerialQueue("Lumiquill.Helper.DirectLink");
  bool selected = false;
  bool cancelledWhenReturned = false;
  connectorQueue->sync([&] {
    // As the shell forwards them: waiting for the main thread.
    main_->sync([&] { selected = coordinator_->cableIdentityDidAuthenticate(Uuid::random(), a, "Anna's iPhone"); });
    main_->sync([&] { coordinator_->prepareForAuthenticatedCableOwnership(); });
    cancelledWhenReturned = stream_->cancelCount() == 1;
  });
  EXPECT_TRUE(selected);
  EXPECT_TRUE(preparedOnMain_);
  EXPECT_TRUE(cancelledWhenReturned) << "the streams are cancelled before the call returns";
  onMain([&] { EXPECT_EQ(coordinator_->wirelessStatus(a), Status::offline); });
}

TEST_F(CoordinatorMainThreadTest, TheListenerQueueAsksForALeaseAndChecksItByWaitingForTheMainThread) {
  auto listenerQueue = makeSerialQueue("Lumiquill.Wireless.Listener");
  HelperWirelessSettingsCoordinator::HandoverLease lease;
  bool holds = false;
  listenerQueue->sync([&] {
    main_->sync([&] { lease = coordinator_->handoverLease(a, CurrentTransportKind::bluetooth); });
    holds = lease && lease();
  });
  EXPECT_TRUE(holds);

  onMain([&] { ASSERT_TRUE(coordinator_->selectDevice(b)); });
  listenerQueue->sync([&] { holds = lease(); });
  EXPECT_FALSE(holds) << "the selection moved on";

  onMain([&] { ASSERT_TRUE(coordinator_->selectDevice(a)); });
  listenerQueue->sync([&] { holds = lease(); });
  EXPECT_TRUE(holds);

  stopMain();
  listenerQueue->sync([&] { holds = lease(); });
  EXPECT_FALSE(holds) << "a stopped main loop releases the waiter with no lease";
}

}  // namespace
}  // namespace lq::testing
