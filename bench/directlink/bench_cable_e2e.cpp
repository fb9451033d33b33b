// Pointer frames over the cable, end to end, in a network-namespace lab: the test App, on a
// thread in the phone's namespace (advertised by a process there), writes one pointer frame at
// a time over its plain TCP connection across the veth pair to the connector running in this
// process's namespace (primary connection, input session, engine, event sink); each frame is
// timed from the App's write to the moment the sink posts the pointer event (a recording
// poster stamps it). Reported: the latency median and 99th percentile, and the CPU time of the
// whole process per 1,000 frames.
//
// In the same run, the floor: a plain TCP one-way delivery over the same veth path, timed from
// the App's write to the completion of a read on this side, with the same clock.
//
// Goal: the end-to-end median within 50 µs of the floor's median, the 99th percentile under
// 1 ms. Needs root and network namespaces; skips otherwise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "directlink/HelperNetworkDirectLinkConnector.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/Logger.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "platform/net/Listener.h"
#include "platform/net/NetnsLab.h"
#include "support/LatencyMeasurement.h"
#include "support/ObservedPoster.h"
#include "support/Requirements.h"
#include "support/TestCableApp.h"

namespace lq {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

class NullLogSink final : public LogSink {
 public:
  void write(const LogRecord&) override {}
};

// The lab, the App on its side and the connector on this one; made once per process.
class CableHarness {
 public:
  CableHarness() {
    logging::setSinks({std::make_shared<NullLogSink>()});
    if (!testing::canMakeNetworkNamespaces() || std::system("command -v avahi-daemon >/dev/null 2>&1") != 0) {
      why_ = "needs root, network namespaces and avahi-daemon";
      return;
    }
    lab_ = std::make_unique<net::testing::NetnsLab>();
    if (!lab_->ok() || !lab_->startAvahi(0) || !lab_->startAvahi(1)) {
      why_ = "the network-namespace lab could not be set up";
      return;
    }
    // This thread, and every thread started from now on, in the computer's namespace.
    if (!lab_->enter(1)) {
      why_ = "cannot enter the lab's namespace";
      return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", lab_->busAddress(1).c_str(), 1);
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);

    // The floor's receiving end, on this side of the veth.
    net::ListenerConfiguration floor;
    floor.parameters.requiredLocalEndpoint = net::HostPort{lab_->host(1).address, 0, std::nullopt};
    auto made = net::Listener::make(floor);
    if (!std::holds_alternative<std::shared_ptr<net::Listener>>(made)) {
      why_ = "the floor's listener could not be made";
      return;
    }
    floorListener_ = std::get<std::shared_ptr<net::Listener>>(made);
    floorListener_->setNewConnectionHandler([this](std::shared_ptr<net::Connection> c) {
      floorServer_ = c;
      c->start(floorQueue_);
      readFloor(c);
    });
    floorListener_->start(floorQueue_);

    // The App: its sockets and queues live in the phone's namespace.
    std::thread phone([this] {
      if (!lab_->enter(0)) return;
      cable_ = testing::TestCableApp::listen({});
      floorClient_ =
          testing::TestAppConnection::connect({lab_->host(1).address, *floorListener_->port(), std::nullopt}, {});
    });
    phone.join();
    if (!cable_ || !floorClient_) {
      why_ = "the App could not listen or reach the floor's listener";
      return;
    }
    auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() /
                "tests/support/lq-test-app";
    lab_->spawn(0, tool.string() + " --advertise-cable " + std::to_string(cable_->port()) + " --name Bench-" +
                       std::to_string(::getpid()));

    probe_->prove(lab_->host(1).link);
    startConnector();
    if (!cable_->waitForAcknowledged(1, 30s) || !cable_->latest()) {
      why_ = "the App was not found, connected and proven over the veth";
      return;
    }
    app_ = cable_->latest();
    if (!app_->sendHello() || !app_->receiveHelloAcknowledgement()) {
      why_ = "the cable session did not start";
      app_ = nullptr;
    }
  }

  ~CableHarness() {
    if (connector_) {
      std::promise<void> stopped;
      connector_->stop([&] { stopped.set_value(); });
      stopped.get_future().wait_for(5s);
    }
    floorClient_.reset();
    cable_.reset();
    if (floorServer_) floorServer_->cancel();
    if (floorListener_) floorListener_->cancel();
    floorQueue_->sync([] {});
  }

  const std::string& why() const { return why_; }
  bool ready() const { return app_ != nullptr; }

  // Writes one pointer frame and waits for its post; nanoseconds, or -1.
  std::int64_t oneFrame(double deltaX) {
    auto frame = app_->nextFrame(LumiquillPointerDelta{static_cast<std::int32_t>(deltaX * 256), 0});
    if (!frame) return -1;
    std::unique_lock lock(mutex_);
    const std::uint64_t before = posted_;
    std::int64_t sentAt = nowNanos();
    app_->connection().sendWithoutWaiting(std::move(*frame));
    if (!changed_.wait_for(lock, 2s, [&] { return posted_ != before; })) return -1;
    return postedAtNanos_ - sentAt;
  }

  // Writes 48 bytes and waits until they were read on this side; nanoseconds, or -1.
  std::int64_t oneDelivery(const Bytes& bytes) {
    std::unique_lock lock(mutex_);
    const std::uint64_t before = floorRead_;
    std::int64_t sentAt = nowNanos();
    floorClient_->sendWithoutWaiting(bytes);
    if (!changed_.wait_for(lock, 2s, [&] { return floorRead_ >= before + bytes.size(); })) return -1;
    return floorReadAtNanos_ - sentAt;
  }

 private:
  void startConnector() {
    events_->setCursorLocation(Point{500, 400});
    events_->setCursorFollowsPostedMouseEvents(true);
    events_->setKeepsEvents(false);
    poster_->setHook([this](const events::Event&) {
      std::int64_t at = nowNanos();
      std::lock_guard lock(mutex_);
      postedAtNanos_ = at;
      ++posted_;
      changed_.notify_one();
    });
    auto diagnostics = std::make_shared<SupportDiagnostics>();
    auto sink = testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), diagnostics);
    engine_ = std::make_shared<SafeInputEngine>(sink, true, nullptr);
    HelperTransportConnectorCallbacks callbacks;
    callbacks.authenticatedCableDidConnect = [](const Uuid&, const Bytes&, const std::string&) { return true; };
    callbacks.supportedCapabilitiesProvider = [] { return std::uint64_t{0x721F}; };
    HelperDirectLinkConnectorEnvironment environment;
    environment.probe = probe_;
    environment.helperInformation = [] { return testing::sampleHelperInformation(); };
    environment.supportDiagnostics = diagnostics;
    connector_ = HelperNetworkDirectLinkConnector::make(
        engine_, std::nullopt, std::make_shared<HelperCurrentInputOwner>(), callbacks, environment);
    connector_->start();
  }

  void readFloor(const std::shared_ptr<net::Connection>& connection) {
    std::weak_ptr<net::Connection> weak = connection;
    connection->receive(1, 16384, [this, weak](net::ReceiveResult result) {
      auto c = weak.lock();
      if (!c || result.error || result.isComplete) return;
      if (result.content) {
        std::int64_t at = nowNanos();
        std::lock_guard lock(mutex_);
        floorReadAtNanos_ = at;
        floorRead_ += result.content->size();
        changed_.notify_one();
      }
      readFloor(c);
    });
  }

  std::string why_;
  std::unique_ptr<net::testing::NetnsLab> lab_;
  std::shared_ptr<directlink::FakeDirectLinkProbe> probe_ = std::make_shared<directlink::FakeDirectLinkProbe>();
  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  std::shared_ptr<SafeInputEngine> engine_;
  std::shared_ptr<HelperNetworkDirectLinkConnector> connector_;
  std::unique_ptr<testing::TestCableApp> cable_;
  testing::TestApp* app_ = nullptr;
  // Both sides stamp the time of arrival under this lock and wake the writer.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t posted_ = 0;
  std::int64_t postedAtNanos_ = 0;

  std::shared_ptr<SerialQueue> floorQueue_ = makeSerialQueue("bench.floor");
  std::shared_ptr<net::Listener> floorListener_;
  std::shared_ptr<net::Connection> floorServer_;
  std::unique_ptr<testing::TestAppConnection> floorClient_;
  std::uint64_t floorRead_ = 0;
  std::int64_t floorReadAtNanos_ = 0;
};

CableHarness& harness() {
  static auto made = std::make_unique<CableHarness>();
  return *made;
}

void BM_CablePointerFrameToPostedEvent(benchmark::State& state) {
  auto& h = harness();
  if (!h.ready()) {
    state.SkipWithError(h.why().empty() ? "the cable session did not start" : h.why().c_str());
    return;
  }
  double direction = 1;
  testing::measureLatencies(
      state,
      [&] {
        direction = -direction;
        return h.oneFrame(direction);
      },
      "a frame was not posted");
}
BENCHMARK(BM_CablePointerFrameToPostedEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CableTcpDeliveryFloor(benchmark::State& state) {
  auto& h = harness();
  if (!h.ready()) {
    state.SkipWithError(h.why().empty() ? "the cable session did not start" : h.why().c_str());
    return;
  }
  const Bytes frame(48, 0x4C);  // the size of a pointer frame
  testing::measureLatencies(
      state, [&] { return h.oneDelivery(frame); }, "the bytes did not arrive");
}
BENCHMARK(BM_CableTcpDeliveryFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace lq

BENCHMARK_MAIN();
