#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/PairingStreamHarness.h"
#include "pairing/PairingWireChannel.h"
#include "pairing/PairingWireCodec.h"

namespace lq {
namespace {

using Message = PairingWireMessage;
using Received = Result<PairingWireMessage, PairingChannelError>;

Bytes encoded(const Message& m) { return PairingWireCodec::encode(m).value(); }
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What a receive gave, as text: the message type or the error.
std::string outcome(const Received& r) {
  if (r) return std::string(rawValue(r->type()));
  return describe(r.error());
}

class PairingWireChannelTest : public ::testing::Test {
 protected:
  testing::PairingStreamHarness app_;
  std::shared_ptr<testing::VirtualQueue> queue_ = app_.scheduler().makeQueue("Lumiquill.Pairing.HelperSession");
  std::shared_ptr<PairingWireChannel> channel_ = PairingWireChannel::make(app_.stream(), queue_);
  std::vector<std::string> outcomes_;

  void receive() {
    queue_->async([this] { channel_->receive([this](Received r) { outcomes_.push_back(outcome(r)); }); });
    app_.pump();
  }
};

TEST_F(PairingWireChannelTest, TwoFramesInOneReadComeOnePerReceive) {
  app_.appSends(concat({encoded(Message::AppSASReady{}), encoded(Message::AppConfirmation{true})}));
  receive();
  EXPECT_EQ(outcomes_, std::vector<std::string>{"appSASReady"});
  receive();
  EXPECT_EQ(outcomes_, (std::vector<std::string>{"appSASReady", "appConfirmation"}));
  // The second came from the buffer: one network read in all.
  EXPECT_EQ(app_.connection()->receiveRequests().size(), 1u);
}

TEST_F(PairingWireChannelTest, FrameSplitOverManyReadsComesOnceWhole) {
  const Bytes frame = encoded(Message::AppMetadata{"Ada’s iPhone"});
  receive();
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    app_.appSends(Bytes{frame[i]});
    EXPECT_TRUE(outcomes_.empty()) << i;
  }
  app_.appSends(Bytes{frame.back()});
  EXPECT_EQ(outcomes_, std::vector<std::string>{"appMetadata"});
  // Every read asked for up to one whole largest frame.
  for (const auto& request : app_.connection()->receiveRequests()) EXPECT_EQ(request.minimum, 1u);
}

TEST_F(PairingWireChannelTest, LengthOver20000FailsAsSoonAsThePrefixArrives) {
  receive();
  app_.appSends(Bytes{0x00, 0x00});
  EXPECT_TRUE(outcomes_.empty());
  app_.appSends(Bytes{0x4e, 0x21});  // 20001
  EXPECT_EQ(outcomes_, std::vector<std::string>{"oversized"});
}

TEST_F(PairingWireChannelTest, LengthOf20000IsReadToTheEnd) {
  receive();
  app_.appSends(concat({Bytes{0x00, 0x00, 0x4e, 0x20, 0x0c}, Bytes(10000, 0)}));
  EXPECT_TRUE(outcomes_.empty());
  app_.appSends(Bytes(9999, 0));
  // Whole, and then judged by the codec: not a metadata body.
  EXPECT_EQ(outcomes_, std::vector<std::string>{"malformed"});
}

TEST_F(PairingWireChannelTest, CleanEndIsConnectionLostAndAnErrorPassesUnchanged) {
  receive();
  app_.appSends(Bytes{0x00, 0x00});
  app_.appCloses();
  EXPECT_EQ(outcomes_, std::vector<std::string>{"connectionLost"});

  testing::PairingStreamHarness other;
  auto queue = other.scheduler().makeQueue("q");
  auto channel = PairingWireChannel::make(other.stream(), queue);
  std::optional<Received> got;
  queue->async([&] { channel->receive([&](Received r) { got = std::move(r); }); });
  other.pump();
  other.connection()->completeReceive({std::nullopt, false, net::NetError::posix(ECONNRESET)});
  other.pump();
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error(), PairingChannelError(StreamError(net::NetError::posix(ECONNRESET))));
}

TEST_F(PairingWireChannelTest, SecondReceiveWhilePendingFailsAtOnce) {
  std::vector<std::string> second;
  queue_->async([&] {
    channel_->receive([this](Received r) { outcomes_.push_back(outcome(r)); });
    channel_->receive([&](Received r) { second.push_back(outcome(r)); });
    EXPECT_EQ(second, std::vector<std::string>{"malformed"});  // at once, inside the call
  });
  app_.pump();
  app_.appSends(encoded(Message::Activate{}));
  EXPECT_EQ(outcomes_, std::vector<std::string>{"activate"});
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(PairingWireChannelTest, ReceiverMayInstallTheNextOne) {
  std::function<void(Received)> chain = [&](Received r) {
    outcomes_.push_back(outcome(r));
    if (outcomes_.size() < 3) channel_->receive(chain);
  };
  queue_->async([&] { channel_->receive(chain); });
  app_.appSends(
      concat({encoded(Message::Activate{}), encoded(Message::AppMetadata{}), encoded(Message::Acknowledgement{})}));
  EXPECT_EQ(outcomes_, (std::vector<std::string>{"activate", "appMetadata", "acknowledgement"}));
}

TEST_F(PairingWireChannelTest, SendWritesOneFrameAndReportsOnTheQueue) {
  std::vector<std::optional<PairingChannelError>> results;
  bool ranOnQueue = true;
  auto completion = [&](std::optional<PairingChannelError> e) {
    ranOnQueue = ranOnQueue && queue_->isCurrent();
    results.push_back(std::move(e));
  };
  queue_->async([&] { channel_->send(Message::HelperConfirmation{true}, completion); });
  app_.pump();
  app_.failSends();
  queue_->async([&] { channel_->send(Message::Prepared{}, completion); });
  app_.pump();
  // A hello the codec refuses is never written.
  queue_->async([&] {
    channel_->send(Message::ClientHello{}, completion);
    EXPECT_EQ(results.size(), 2u);  // reported later, not inside the call
  });
  app_.pump();

  EXPECT_EQ(app_.sent(), (std::vector<Bytes>{Bytes{0, 0, 0, 2, 4, 1}, Bytes{0, 0, 0, 1, 5}}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], std::nullopt);
  EXPECT_EQ(results[1], PairingChannelError(StreamError(net::NetError::posix(EPIPE))));
  EXPECT_EQ(results[2], PairingChannelError(PairingWireCodecError::oversized));
  EXPECT_TRUE(ranOnQueue);
}

TEST_F(PairingWireChannelTest, LateReadAfterTheChannelIsGoneDoesNothing) {
  receive();
  channel_.reset();
  app_.appSends(encoded(Message::Activate{}));
  EXPECT_TRUE(outcomes_.empty());
}

}  // namespace
}  // namespace lq
