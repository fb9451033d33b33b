// Pointer frames end to end over loopback: a test App writes one pointer frame at a time over
// its TLS 1.3 connection to the running wireless side (listener queue, authenticated stream,
// protocol session queue, input session, engine, event sink), and each frame is timed from the
// App's write to the moment the event sink posts the pointer event (the poster records it).
// Reported per benchmark run: the latency median and 99th percentile, and the CPU time of the
// whole process (App and helper) per 1,000 frames.
//
// In the same run, the floor: the same frames echoed by a plain TCP server of the network
// layer on loopback, timed from write to the echo's arrival (a round trip through two
// connections of the same layer, without TLS or the input path).
//
// Goal: the end-to-end median under 100 µs and the 99th percentile under 1 ms above the floor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "support/LatencyMeasurement.h"
#include "support/ObservedPoster.h"
#include "support/TestApp.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The wireless side over the event sink, whose poster stamps the time of every post.
class WirelessHarness : public testing::WirelessEndToEndFixture {
 public:
  WirelessHarness() {
    events_->setCursorLocation(Point{500, 400});
    events_->setCursorFollowsPostedMouseEvents(true);
    events_->setKeepsEvents(false);
    poster_->setHook([this](const events::Event&) {
      postedAtNanos_.store(nowNanos(), std::memory_order_relaxed);
      posted_.fetch_add(1, std::memory_order_release);
      posted_.notify_one();
    });
    storeRecords({recordFor(phone_.certificateDER)});
    startWireless(testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_));
    app_ = helloApp(phone_);
  }
  ~WirelessHarness() {
    app_.reset();
    stopWireless();
  }

  // Writes one pointer frame and waits for its post; the latency in nanoseconds, or -1.
  std::int64_t oneFrame(double deltaX) {
    auto frame = app_->nextFrame(LumiquillPointerDelta{static_cast<std::int32_t>(deltaX * 256), 0});
    if (!frame) return -1;
    std::uint64_t before = posted_.load(std::memory_order_acquire);
    std::int64_t sentAt = nowNanos();
    app_->connection().sendWithoutWaiting(std::move(*frame));
    for (std::uint64_t seen = before; seen == before; seen = posted_.load(std::memory_order_acquire))
      posted_.wait(seen, std::memory_order_acquire);
    return postedAtNanos_.load(std::memory_order_relaxed) - sentAt;
  }

  bool ready() const { return app_ != nullptr; }

 private:
  std::shared_ptr<events::testing::RecordingEventSystem> events_ = std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  net::testing::TestCredential phone_ = testing::TestApp::makeCredential("Bench");
  std::unique_ptr<testing::TestApp> app_;
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<std::int64_t> postedAtNanos_{0};
};

void BM_PointerFrameToPostedEvent(benchmark::State& state) {
  static auto harness = std::make_unique<WirelessHarness>();
  if (!harness->ready()) {
    state.SkipWithError("the test App could not connect");
    return;
  }
  double direction = 1;  // back and forth, so the pointer stays where it is
  testing::measureLatencies(
      state,
      [&] {
        direction = -direction;
        return harness->oneFrame(direction);
      },
      "a frame did not encode");
}
BENCHMARK(BM_PointerFrameToPostedEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: a plain TCP echo of frame-sized writes through the same network layer.
class EchoHarness {
 public:
  EchoHarness() {
    net::ListenerConfiguration configuration;
    configuration.parameters.noDelay = true;
    configuration.parameters.requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt};
    auto made = net::Listener::make(configuration);
    if (!std::holds_alternative<std::shared_ptr<net::Listener>>(made)) return;
    listener_ = std::get<std::shared_ptr<net::Listener>>(made);
    listener_->setNewConnectionHandler([this](std::shared_ptr<net::Connection> connection) {
      server_ = connection;
      connection->start(queue_);
      echo(connection);
    });
    listener_->start(queue_);
    client_ = testing::TestAppConnection::connect({"127.0.0.1", *listener_->port(), std::nullopt}, {});
  }
  ~EchoHarness() {
    client_.reset();
    if (server_) server_->cancel();
    if (listener_) listener_->cancel();
    queue_->sync([] {});
  }

  bool ready() const { return client_ != nullptr; }

  std::int64_t roundTrip(const Bytes& frame) {
    std::int64_t sentAt = nowNanos();
    client_->sendWithoutWaiting(frame);
    if (!client_->receive(frame.size())) return -1;
    return nowNanos() - sentAt;
  }

 private:
  static void echo(const std::shared_ptr<net::Connection>& connection) {
    std::weak_ptr<net::Connection> weak = connection;
    connection->receive(1, 65536, [weak](net::ReceiveResult result) {
      auto connection = weak.lock();
      if (!connection || result.error || result.isComplete) return;
      if (result.content) connection->send(std::move(*result.content), [](std::optional<net::NetError>) {});
      echo(connection);
    });
  }

  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue("bench.echo");
  std::shared_ptr<net::Listener> listener_;
  std::shared_ptr<net::Connection> server_;
  std::unique_ptr<testing::TestAppConnection> client_;
};

void BM_LoopbackTcpEchoFloor(benchmark::State& state) {
  static auto harness = std::make_unique<EchoHarness>();
  if (!harness->ready()) {
    state.SkipWithError("the echo server could not be reached");
    return;
  }
  const Bytes frame(48, 0x4C);  // the size of a pointer frame
  testing::measureLatencies(state, [&] { return harness->roundTrip(frame); }, "the echo did not come back");
}
BENCHMARK(BM_LoopbackTcpEchoFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace lq

BENCHMARK_MAIN();
