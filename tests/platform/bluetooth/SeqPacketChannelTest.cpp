// Channels over real SOCK_SEQPACKET socket pairs on a real queue: SDUs of at most the send MTU,
// one SDU per receive-MTU buffer, back-pressure, the ends and errors of both streams, close.
// And the real L2CAP LE listener, where the kernel has Bluetooth.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/bluetooth/ChannelListener.h"
#include "platform/bluetooth/SeqPacketChannel.h"
#include "platform/bluetooth/testing/ChannelPair.h"

namespace lq::bluetooth {
namespace {

using namespace std::chrono_literals;
using testing::ChannelPairOptions;

// A channel opened on a queue of its own, with its events kept for the test thread.
class OpenedChannel {
 public:
  explicit OpenedChannel(ChannelPairOptions options = {}) {
    auto pair = testing::makeChannelPair(options);
    if (!pair) {
      ADD_FAILURE() << pair.error().description();
      return;
    }
    channel_ = pair->channel;
    appFd_ = pair->appFd;
    channel_->open(queue_, [this](const Channel::Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    });
  }
  ~OpenedChannel() {
    queue_->sync([this] { channel_->close(); });
    if (appFd_ >= 0) ::close(appFd_);
  }

  // Runs `work` on the channel's queue.
  template <class Work>
  auto onQueue(Work work) {
    decltype(work()) result{};
    queue_->sync([&] { result = work(); });
    return result;
  }
  // Waits for an event of that kind on that stream; consumes the events up to it.
  std::optional<Channel::Event> waitFor(Channel::Stream stream, Channel::EventKind kind,
                                        std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    std::optional<Channel::Event> found;
    changed_.wait_for(lock, timeout, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->stream == stream && it->kind == kind) {
          found = *it;
          events_.erase(events_.begin(), it + 1);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  Bytes readAll(std::size_t bufferSize) {
    return onQueue([&] {
      Bytes all, buffer(bufferSize);
      while (channel_->hasBytesAvailable()) {
        auto t = channel_->read(buffer);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(t.count));
      }
      return all;
    });
  }
  // One SDU from the App's end (blocking), or nothing after 5 s.
  std::optional<Bytes> appReceive() {
    Bytes buffer(70000);
    timeval tv{5, 0};
    ::setsockopt(appFd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(appFd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  bool appSend(const Bytes& sdu) {
    return ::send(appFd_, sdu.data(), sdu.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sdu.size());
  }

  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue("test.channel");
  std::shared_ptr<SeqPacketChannel> channel_;
  int appFd_ = -1;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Channel::Event> events_;
};

Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

TEST(SeqPacketChannelTest, WritesAreCutIntoSDUsOfAtMostTheSendMTU) {
  OpenedChannel c({.sendMTU = 100});
  auto written = c.onQueue([&] { return c.channel_->write(pattern(250)).count; });
  EXPECT_EQ(written, 250u);
  Bytes all;
  for (std::size_t expected : {100u, 100u, 50u}) {
    auto sdu = c.appReceive();
    ASSERT_TRUE(sdu);
    EXPECT_EQ(sdu->size(), expected) << "SDU boundaries are the send MTU's";
    all.insert(all.end(), sdu->begin(), sdu->end());
  }
  EXPECT_EQ(all, pattern(250));
}

TEST(SeqPacketChannelTest, EachSDUIsReceivedWholeAndReadOutInAnyPieces) {
  OpenedChannel c({.receiveMTU = 512});
  ASSERT_TRUE(c.appSend(pattern(300, 1)));
  ASSERT_TRUE(c.appSend(pattern(512, 2)));
  Bytes all;
  while (all.size() < 812) {
    ASSERT_TRUE(c.waitFor(Channel::Stream::input, Channel::EventKind::hasBytesAvailable));
    Bytes piece = c.readAll(7);  // a reader with a small buffer loses nothing
    all.insert(all.end(), piece.begin(), piece.end());
  }
  Bytes expected = pattern(300, 1);
  Bytes second = pattern(512, 2);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(all, expected);
}

TEST(SeqPacketChannelTest, AnSDULargerThanTheReceiveMTUFailsTheInputInsteadOfLosingBytes) {
  OpenedChannel c({.receiveMTU = 512});
  ASSERT_TRUE(c.appSend(pattern(513)));
  auto event = c.waitFor(Channel::Stream::input, Channel::EventKind::errorOccurred);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->error, Error::posix(EMSGSIZE));
}

TEST(SeqPacketChannelTest, AFullOutputTakesWhatFitsAndAnnouncesSpaceOnceTheAppReads) {
  OpenedChannel c({.sendMTU = 1000, .sendBufferBytes = 4096});
  const Bytes big = pattern(60000, 3);
  std::size_t offset = c.onQueue([&] { return c.channel_->write(big).count; });
  ASSERT_LT(offset, big.size()) << "a small send buffer fills";
  EXPECT_FALSE(c.onQueue([&] { return c.channel_->hasSpaceAvailable(); }));
  EXPECT_EQ(offset % 1000, 0u) << "whole SDUs only";
  Bytes received;
  while (received.size() < big.size()) {
    // The App takes everything that has arrived, then the channel goes on once it has room.
    while (received.size() < offset) {
      auto sdu = c.appReceive();
      ASSERT_TRUE(sdu);
      received.insert(received.end(), sdu->begin(), sdu->end());
    }
    if (offset == big.size()) break;
    if (!c.onQueue([&] { return c.channel_->hasSpaceAvailable(); })) {
      ASSERT_TRUE(c.waitFor(Channel::Stream::output, Channel::EventKind::hasSpaceAvailable));
    }
    offset += c.onQueue([&] { return c.channel_->write(ByteView(big).subspan(offset)).count; });
  }
  EXPECT_EQ(received, big);
}

TEST(SeqPacketChannelTest, TheAppClosingEndsTheInputAfterItsLastBytes) {
  OpenedChannel c;
  ASSERT_TRUE(c.appSend(pattern(10)));
  ::close(std::exchange(c.appFd_, -1));
  ASSERT_TRUE(c.waitFor(Channel::Stream::input, Channel::EventKind::hasBytesAvailable));
  EXPECT_EQ(c.readAll(100), pattern(10));
  EXPECT_TRUE(c.waitFor(Channel::Stream::input, Channel::EventKind::endEncountered));
  auto write = c.onQueue([&] { return c.channel_->write(pattern(10)); });
  EXPECT_EQ(write.error, Error::posix(EPIPE)) << "writing to a gone App fails";
}

TEST(SeqPacketChannelTest, ClosingTheChannelEndsItForTheApp) {
  OpenedChannel c;
  c.onQueue([&] {
    c.channel_->close();
    return 0;
  });
  auto sdu = c.appReceive();
  ASSERT_TRUE(sdu);
  EXPECT_TRUE(sdu->empty()) << "the App reads the end";

  // Closing before opening closes the socket at once.
  auto pair = testing::makeChannelPair();
  ASSERT_TRUE(pair);
  pair->channel->close();
  char byte;
  EXPECT_EQ(::recv(pair->appFd, &byte, 1, 0), 0);
  ::close(pair->appFd);
}

TEST(L2CAPChannelListenerTest, AnLEListenerGetsADynamicPSMAndLowSecurity) {
  L2CAPChannelListenerFactory factory;
  if (auto why = factory.unavailable())
    GTEST_SKIP() << "this kernel has no Bluetooth sockets (" << why->description() << ")";
  auto listening = factory.listen(false);
  if (!listening) GTEST_SKIP() << "no LE listener can be bound here (" << listening.error().description() << ")";
  EXPECT_GE(listening->psm, 0x0080);
  EXPECT_LE(listening->psm, 0x00ff);
  EXPECT_EQ(L2CAPChannelListenerFactory::securityLevel(listening->fd), 1) << "BT_SECURITY_LOW";
  ::close(listening->fd);
}

}  // namespace
}  // namespace lq::bluetooth
