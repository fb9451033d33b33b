// Cable-assisted pairing end to end through the shell's flows, over a stand-in for the USB
// cable: the helper in one network namespace the test makes, the App in the other, joined by a
// veth pair that the injected direct-link probe proves a cable. The App connects without a pin,
// reads the bootstrap frame and runs the ceremony as cable-assisted; the cable alert's Allow is
// answered once it is enabled, and wireless, off before, is on afterwards. A loopback
// connection and a second App while one is served are refused. Needs root and namespaces.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PairingFlowsLab.h"
#include "pairing/RecordingPairingWindowView.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "platform/net/NetnsLab.h"
#include "platform/ui/testing/FakeUserInterface.h"
#include "support/MainThread.h"
#include "support/ObservedPoster.h"
#include "support/Requirements.h"
#include "support/TestApp.h"
#include "support/TestAppPairing.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::TestAppPairing;

TEST(PairingFlowsNetnsTest, TheAllowedCableAlertPairsTheAppAndTurnsWirelessOnFromOff) {
  LQ_REQUIRE_NETNS();
  net::testing::NetnsLab net;
  ASSERT_TRUE(net.ok());

  std::thread helperSide([&] {
    ASSERT_TRUE(net.enter(0));
    testing::MainThread main;  // its thread, and every queue made on it, live in the namespace
    auto alerts = std::make_shared<ui::testing::FakeAlertPresenter>();
    auto events = std::make_shared<events::testing::RecordingEventSystem>();
    auto poster = std::make_shared<testing::ObservedPoster>(events);
    auto probe = std::make_shared<directlink::FakeDirectLinkProbe>();
    probe->prove(net.host(0).link);
    testing::PairingFlowsLab::Options options;
    options.alerts = alerts;
    options.makeWindowView = [] { return std::make_shared<testing::RecordingPairingWindowView>(); };
    options.sink = testing::makeEventSink(CGEventInputSink::linuxPlatform(poster, events, events),
                                          std::make_shared<SupportDiagnostics>());
    options.wirelessEnabled = false;
    options.cableRoute = CablePairingRouteCheck::verifier(probe);
    options.verifiedCable = Uuid::random();
    options.loopbackOnly = false;
    std::unique_ptr<testing::PairingFlowsLab> lab;
    main.queue()->sync([&] { lab = std::make_unique<testing::PairingFlowsLab>(main.queue(), options); });
    auto eventually = [&](const std::function<bool()>& condition) {
      return testing::eventuallyOn(*main.queue(), condition);
    };
    ASSERT_TRUE(eventually([&] { return lab->flows().cablePairingListener()->isListening() && lab->cable().port; }));
    const std::uint16_t port = lab->cable().port;
    const net::HostPort overCable{net.host(0).address, port, std::nullopt};

    // From the helper's own namespace over loopback: not the cable.
    std::string error;
    EXPECT_FALSE(TestAppPairing::connectForBootstrapFrame({"127.0.0.1", port, std::nullopt},
                                                          TestApp::makeCredential("Local"),
                                                          PairingBootstrap::cableAssisted, 3s, &error));

    const auto phone = TestApp::makeCredential("Phone");
    std::promise<void> admitted;
    auto outcome = std::async(std::launch::async, [&] {
      EXPECT_TRUE(net.enter(1));
      auto app = TestAppPairing::connectForBootstrapFrame(overCable, phone, PairingBootstrap::cableAssisted,
                                                          testing::kDefaultTimeout, &error);
      admitted.set_value();
      if (!app) return TestAppPairing::Outcome{};
      EXPECT_EQ(app->bootstrap().helperFingerprint, lab->helperFingerprint());
      return app->pair(true, "Phone");
    });
    admitted.get_future().wait();
    ASSERT_TRUE(eventually([&] { return !alerts->presented().empty(); })) << error;

    // A second App while the first is served is turned away.
    auto second = std::async(std::launch::async, [&] {
      EXPECT_TRUE(net.enter(1));
      return TestAppPairing::connectForBootstrapFrame(overCable, TestApp::makeCredential("Second"),
                                                      PairingBootstrap::cableAssisted, 2s) != nullptr;
    });
    EXPECT_FALSE(second.get());

    ui::testing::FakeAlertPresenter::Presented shown;
    main.queue()->sync([&] { shown = alerts->last(); });
    EXPECT_EQ(shown.alert.message, "Cable Pairing Request");
    ASSERT_EQ(shown.alert.buttons.size(), 3u);
    ASSERT_TRUE(eventually([&] { return shown.handle->isButtonEnabled(0); })) << "once the App shows its code";
    main.queue()->sync([&] { alerts->answerSheetButton(0); });

    auto result = outcome.get();
    ASSERT_EQ(result.end, TestAppPairing::End::paired) << result.stoppedAt;
    EXPECT_NE(shown.alert.informativeText.find(*result.securityCode), std::string::npos) << "the same code";
    auto id = ProductionTLSIdentityManager::canonicalPeerFingerprint(phone.certificateDER).value();
    EXPECT_TRUE(lab->trustStore().trustedRecord(id)) << "trusted";
    EXPECT_TRUE(eventually([&] {
      return lab->defaults()->boolValue("wirelessEnabled") && lab->coordinator().lifecycleStarted();
    })) << "wireless is on and the service runs";
    EXPECT_TRUE(eventually([&] { return !lab->flows().cablePairingListener()->hasActiveConnection(); }));
    main.queue()->sync([&] { lab.reset(); });
  });
  helperSide.join();
}

}  // namespace
}  // namespace lq
