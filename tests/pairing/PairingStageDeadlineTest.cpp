#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/PairingStageDeadline.h"
#include "platform/testing/VirtualTime.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using Stage = PairingTimeoutStage;

TEST(PairingStageDeadlineTest, DelayIsTheStageTimeoutShortenedByTheLimit) {
  const PairingSessionTimeouts timeouts;
  const std::vector<std::tuple<Stage, std::optional<double>, SerialQueue::Delay>> cases = {
      {Stage::hello, std::nullopt, 15s},
      {Stage::confirmation, std::nullopt, 120s},
      {Stage::commit, std::nullopt, 15s},
      {Stage::confirmation, 30.5, 30500ms},
      {Stage::confirmation, 500.0, 120s},  // never longer than the stage allows
      {Stage::confirmation, 0.0, 1ms},     // the window has expired already
      {Stage::confirmation, -7.0, 1ms},
      {Stage::confirmation, 0.0004, 1ms},
      {Stage::hello, std::numeric_limits<double>::quiet_NaN(), 15s},
  };
  for (const auto& [stage, limit, expected] : cases) {
    EXPECT_EQ(PairingStageDeadline::delay(timeouts, stage, limit), expected)
        << static_cast<int>(stage) << " " << limit.value_or(-1);
  }
}

class PairingStageDeadlineTimerTest : public ::testing::Test {
 protected:
  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> queue_ = scheduler_.makeQueue("Lumiquill.Pairing.HelperSession");
  std::shared_ptr<PairingStageDeadline> deadline_ = PairingStageDeadline::make(queue_);
  std::vector<std::string> fired_;

  void arm(Stage stage, std::optional<double> limit, std::string name) {
    queue_->sync([&] { deadline_->arm(stage, limit, [this, name] { fired_.push_back(name); }); });
  }
};

TEST_F(PairingStageDeadlineTimerTest, FiresOnceWhenTheStageRunsOut) {
  arm(Stage::hello, std::nullopt, "hello");
  scheduler_.advance(15s - 1us);
  EXPECT_TRUE(fired_.empty());
  scheduler_.advance(1us);
  EXPECT_EQ(fired_, std::vector<std::string>{"hello"});
  scheduler_.advance(600s);
  EXPECT_EQ(fired_.size(), 1u);
}

TEST_F(PairingStageDeadlineTimerTest, ArmingReplacesAndEndingStops) {
  arm(Stage::hello, std::nullopt, "hello");
  const auto before = deadline_->generation();
  scheduler_.advance(10s);
  arm(Stage::confirmation, 20.0, "confirmation");
  EXPECT_GT(deadline_->generation(), before);
  scheduler_.advance(19s);
  EXPECT_TRUE(fired_.empty());  // the hello timer would have fired 5 s ago
  arm(Stage::commit, std::nullopt, "commit");
  scheduler_.advance(14s);
  queue_->sync([&] { deadline_->end(); });
  scheduler_.advance(600s);
  EXPECT_TRUE(fired_.empty());
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(PairingStageDeadlineTimerTest, NothingFiresOnceTheDeadlineIsGone) {
  arm(Stage::commit, std::nullopt, "commit");
  deadline_.reset();
  scheduler_.advance(600s);
  EXPECT_TRUE(fired_.empty());
}

}  // namespace
}  // namespace lq
