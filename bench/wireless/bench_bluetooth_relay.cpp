// The Bluetooth relay's cost. A 40-byte frame (the input protocol's header size) goes from the
// App's end of a SOCK_SEQPACKET channel through the relay (its own queue, one chunk per
// direction) and a plain TCP connection to a loopback echo, and back the same way; each round
// trip is timed from the App's write to the echo's arrival at the App. In the same run, the
// floor: the same frame echoed over a direct loopback TCP connection. Reported: both medians
// and 99th percentiles and what the relay adds to them.
//
// Goal: the relay adds under 50 µs to the median and under 500 µs to the 99th percentile.
//
// Also the bulk throughput through the relay, each way: 16 KiB SDUs from the App to a loopback
// sink, and a loopback source's bytes to the App.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Logger.h"
#include "platform/MainQueue.h"
#include "platform/bluetooth/testing/ChannelPair.h"
#include "support/LoopbackSockets.h"
#include "wireless/BluetoothTLSRelay.h"

namespace lq {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kFrame = 40;

// The relay's log lines are not what is measured.
class QuietSink final : public LogSink {
 public:
  void write(const LogRecord&) override {}
};
const bool kQuiet = [] {
  logging::setSinks({std::make_shared<QuietSink>()});
  return true;
}();

// A loopback TCP server on its own threads: echo (each connection sends back what it
// receives), sink (reads and counts) or source (sends `sourceBytes` and closes).
class LoopbackServer {
 public:
  enum class Mode { echo, sink, source };

  explicit LoopbackServer(Mode mode, std::size_t sourceBytes = 0) : mode_(mode), sourceBytes_(sourceBytes) {
    listener_ = testing::listenOnLoopback(port_);
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    accepter_.join();
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& w : workers_) w.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::size_t received() const { return received_.load(); }

 private:
  void serve(int fd) {
    std::vector<std::uint8_t> buffer(65536);
    if (mode_ == Mode::source) {
      std::size_t sent = 0;
      while (sent < sourceBytes_) {
        ssize_t n = ::send(fd, buffer.data(), std::min(buffer.size(), sourceBytes_ - sent), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      return;
    }
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      received_ += static_cast<std::size_t>(n);
      if (mode_ == Mode::echo && ::send(fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }

  const Mode mode_;
  const std::size_t sourceBytes_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepter_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::atomic<std::size_t> received_{0};
};

// A relay from a fresh channel to 127.0.0.1:`port`, on queues of its own; the App's end.
struct RelayedChannel {
  RelayedChannel(std::uint16_t port, bluetooth::testing::ChannelPairOptions options = {}) {
    auto pair = bluetooth::testing::makeChannelPair(options);
    if (!pair) return;
    appFd = pair->appFd;
    relay = BluetoothTLSRelay::make(pair->channel, {relayQueue, mainQueue, nullptr});
    relay->connect(port);
  }
  ~RelayedChannel() {
    if (relay) relay->cancel();
    relayQueue->sync([] {});
    if (appFd >= 0) ::close(appFd);
  }
  std::shared_ptr<SerialQueue> relayQueue = makeSerialQueue("Lumiquill.Bluetooth.Relay");
  std::shared_ptr<SerialQueue> mainQueue = makeSerialQueue("bench.main");
  std::shared_ptr<BluetoothTLSRelay> relay;
  int appFd = -1;
};

// Writes one frame and waits for all of it to come back; the round trip in nanoseconds, or -1.
std::int64_t roundTrip(int fd) {
  std::uint8_t frame[kFrame] = {};
  auto start = SteadyClock::now();
  if (::send(fd, frame, kFrame, MSG_NOSIGNAL) != static_cast<ssize_t>(kFrame)) return -1;
  std::size_t got = 0;
  while (got < kFrame) {
    ssize_t n = ::recv(fd, frame, kFrame - got, 0);
    if (n <= 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count();
}

double percentile(std::vector<std::int64_t>& samples, double q) {
  std::sort(samples.begin(), samples.end());
  auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
  return static_cast<double>(samples[index]) / 1000.0;
}

void BM_RelayedFrameRoundTrip(benchmark::State& state) {
  LoopbackServer echo(LoopbackServer::Mode::echo);
  RelayedChannel channel(echo.port());
  int direct = testing::connectToLoopback(echo.port());
  if (channel.appFd < 0 || direct < 0) {
    state.SkipWithError("no loopback echo");
    return;
  }
  for (int i = 0; i < 200; ++i) {  // warm-up; the first also waits for the relay's connection
    if (roundTrip(channel.appFd) < 0 || roundTrip(direct) < 0) {
      state.SkipWithError("the echo failed");
      ::close(direct);
      return;
    }
  }
  std::vector<std::int64_t> relayed, floor;
  for (auto _ : state) {
    std::int64_t r = roundTrip(channel.appFd);
    std::int64_t f = roundTrip(direct);
    if (r < 0 || f < 0) {
      state.SkipWithError("the echo failed");
      break;
    }
    relayed.push_back(r);
    floor.push_back(f);
  }
  ::close(direct);
  if (relayed.empty()) return;
  double relayedMedian = percentile(relayed, 0.5), relayedP99 = percentile(relayed, 0.99);
  double floorMedian = percentile(floor, 0.5), floorP99 = percentile(floor, 0.99);
  state.counters["relayed_median_us"] = relayedMedian;
  state.counters["relayed_p99_us"] = relayedP99;
  state.counters["floor_median_us"] = floorMedian;
  state.counters["floor_p99_us"] = floorP99;
  state.counters["added_median_us"] = relayedMedian - floorMedian;
  state.counters["added_p99_us"] = relayedP99 - floorP99;
}
BENCHMARK(BM_RelayedFrameRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr std::size_t kBulk = 16u << 20;

void BM_RelayBulkAppToListener(benchmark::State& state) {
  for (auto _ : state) {
    LoopbackServer sink(LoopbackServer::Mode::sink);
    RelayedChannel channel(sink.port());
    std::vector<std::uint8_t> sdu(16384, 0x5a);
    for (std::size_t sent = 0; sent < kBulk; sent += sdu.size()) {
      if (::send(channel.appFd, sdu.data(), sdu.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sdu.size())) {
        state.SkipWithError("the channel failed");
        return;
      }
    }
    while (sink.received() < kBulk) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}
BENCHMARK(BM_RelayBulkAppToListener)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RelayBulkListenerToApp(benchmark::State& state) {
  for (auto _ : state) {
    LoopbackServer source(LoopbackServer::Mode::source, kBulk);
    RelayedChannel channel(source.port());
    std::vector<std::uint8_t> buffer(70000);
    std::size_t received = 0;
    while (received < kBulk) {
      ssize_t n = ::recv(channel.appFd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        state.SkipWithError("the channel ended early");
        return;
      }
      received += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}
BENCHMARK(BM_RelayBulkListenerToApp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lq

BENCHMARK_MAIN();
