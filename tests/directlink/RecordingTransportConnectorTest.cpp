// The cable transport's stand-in that the shell and the coordinator test against: it records
// the operations, completes each once on its queue (or holds them), and plays the callbacks.

#include <gtest/gtest.h>

#include "directlink/testing/RecordingTransportConnector.h"
#include "platform/testing/VirtualTime.h"

namespace lq::testing {
namespace {

using Call = RecordingTransportConnector::Call;

TEST(RecordingTransportConnectorTest, RecordsOperationsAndCompletesEachOnceOnItsQueue) {
  VirtualScheduler scheduler;
  auto queue = scheduler.makeQueue("Lumiquill.Helper.DirectLink");
  std::vector<std::string> seen;
  HelperTransportConnectorCallbacks callbacks;
  callbacks.authenticatedCableDidConnect = [&](const Uuid&, const Bytes& id, const std::string& name) {
    seen.push_back(name + (queue->isCurrent() ? " on queue" : ""));
    return id.size() == 32;
  };
  RecordingTransportConnector connector(callbacks, queue);
  HelperTransportConnector& seam = connector;

  int completions = 0;
  seam.selectDeviceIdentity(Bytes(32, 1));
  connector.setHoldsCompletions(true);
  seam.selectDeviceIdentity(std::nullopt, [&] { completions += queue->isCurrent() ? 1 : 100; });
  seam.start();
  scheduler.runUntilIdle();
  EXPECT_EQ(completions, 0) << "held";
  EXPECT_EQ(connector.completePending(), 1u);
  scheduler.runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(connector.calls(), (std::vector<Call>{{Call::Kind::selectDeviceIdentity, Bytes(32, 1)},
                                                  {Call::Kind::selectDeviceIdentity, std::nullopt},
                                                  {Call::Kind::start, std::nullopt}}));
  EXPECT_TRUE(connector.isRunning());
  EXPECT_FALSE(connector.selectedIdentity());

  EXPECT_TRUE(connector.authenticatedCableDidConnect(Uuid::random(), Bytes(32, 2), "Pad"));
  EXPECT_EQ(seen, std::vector<std::string>{"Pad on queue"});
  connector.verifiedCableDidConnect(Uuid::random());  // not set: nothing happens
}

}  // namespace
}  // namespace lq::testing
