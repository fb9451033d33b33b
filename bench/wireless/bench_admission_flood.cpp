// The wireless input listener under a connection flood, over loopback, with the wireless side
// running as the helper runs it (listener queue, runtime, trust store, TLS identity).
//
// - BM_HandshakesOnTheListenerQueue/untrusted|trusted: bursts of TLS 1.3 handshakes from
//   64 source addresses (one handshake at a time from each, within every bound) by clients on
//   their own queues. The
//   listener queue's thread CPU time is read around each burst: `listener_handshakes_per_s` is
//   what that queue manages when it does nothing else (goal: at least 2,000), `wall_per_s` what
//   this process reached with its clients beside it. `trusted` handshakes go on to the App's
//   hello and the helper's hello. `rss_kib_kept` is what the process holds after the burst more
//   than before it (once the runtime gave free memory back), `malloc_free_kib` what is then
//   still free inside the allocator.
// - BM_TlsHandshakeFloor: the same untrusted bursts against a bare listener of the network
//   layer with the helper's TLS options and a decision function that refuses without looking:
//   what the TLS handshake itself costs on this machine (OpenSSL), without the runtime.
// - BM_TimeToAdmission/idle|silent_flood|untrusted_burst: a trusted App (from 127.0.0.1)
//   connects and authenticates, timed from its connect until the helper's hello has arrived;
//   idle, while another host (127.0.4.x) holds 1,000 silent connections, and during bursts of
//   1,000 untrusted handshakes from another host (127.0.0.3) that tries to keep 16 in flight
//   (the helper lets it have one at a time once its handshakes keep failing). Goal: the
//   medians under the flood and the burst stay under 2x the idle median.
// - BM_BytesPerPendingConnection: silent connections that wait for admission (as many as the
//   runtime takes, 8 from each of 16 hosts), counted in heap bytes (mallinfo2) and resident
//   bytes per connection, and the resident bytes kept once they are gone.
// - BM_MainQueueLatency/idle|open_window_flood: the wireless side as the composition root
//   builds it (coordinator, lifecycle, runtime, sessions) over a file trust store of 32 Apps,
//   wireless on and the pairing window open. A 1 ms timer is posted to the main queue and its lateness measured, idle and while a
//   flood hits the pairing listener: 128 silent connections from 16 hosts hold every admission
//   place, and new connections from 250 other addresses arrive (and close at once) at about
//   5,000 per second. Goal: under the flood the median and p90 stay within 2x idle.
//
// A smoke run (--benchmark_min_time below 0.1 s) scales the floods and bursts down tenfold so
// that it stays short; the full run measures the figures above.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/HelperWirelessProductAssembly.h"
#include "identity/KeychainAdapters.h"
#include "platform/Process.h"
#include "platform/keychain/FileKeychain.h"
#include "support/BenchmarkSmoke.h"
#include "support/ConnectionFlood.h"
#include "support/ObservedPoster.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "wireless/NetworkWirelessLANParameters.h"
#include "wireless/NetworkWirelessMutualAuthentication.h"
#include "wireless/NetworkWirelessTLSOptions.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

bool gSmoke = false;
std::size_t scaled(std::size_t full) { return gSmoke ? std::max<std::size_t>(full / 10, 1) : full; }

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// CPU time of one thread, in seconds.
double threadCpuSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Heap bytes over every arena (mallinfo2 sees only the main one), from malloc_info's totals:
// in use (the arenas' size less their free chunks, plus chunks mapped on their own) and free
// inside the allocator.
struct HeapTotals {
  std::size_t inUse = 0;
  std::size_t free = 0;
};
HeapTotals heapTotals() {
  char* text = nullptr;
  std::size_t length = 0;
  FILE* out = ::open_memstream(&text, &length);
  if (!out) return {};
  ::malloc_info(0, out);
  std::fclose(out);
  std::string xml(text, length);
  std::free(text);
  auto total = [&](const std::string& tag) -> std::size_t {
    auto at = xml.rfind(tag);  // the totals over all arenas come last
    if (at == std::string::npos) return 0;
    auto size = xml.find("size=\"", at);
    return size == std::string::npos ? 0 : std::strtoull(xml.c_str() + size + 6, nullptr, 10);
  };
  std::size_t current = total("<system type=\"current\"");
  std::size_t free = total("<total type=\"fast\"") + total("<total type=\"rest\"");
  return {current - std::min(current, free) + total("<total type=\"mmap\""), free};
}
std::size_t heapInUse() { return heapTotals().inUse; }

// Runs `total` TLS handshakes against the listener, keeping `concurrency` in flight, round
// robin over the source addresses and the client queues. A trusted burst also says hello and
// waits for the helper's. Handshakes the helper closes before they finish (over its bound) are
// tried again and counted apart.
class HandshakeBurst : public std::enable_shared_from_this<HandshakeBurst> {
 public:
  struct Settings {
    std::uint16_t port = 0;
    std::vector<std::string> sources;
    std::size_t total = 0;
    std::size_t concurrency = 1;
    net::testing::TestCredential credential;
    bool trusted = false;
    std::size_t clientQueues = 3;
  };

  static std::shared_ptr<HandshakeBurst> start(Settings settings) {
    auto burst = std::shared_ptr<HandshakeBurst>(new HandshakeBurst(std::move(settings)));
    for (std::size_t i = 0; i < burst->settings_.concurrency; ++i) burst->launch();
    return burst;
  }

  ~HandshakeBurst() {
    for (auto& queue : queues_) queue->sync([] {});
  }

  void waitUntilDone() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= settings_.total; });
  }
  void waitUntilFinished(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= std::min(count, settings_.total); });
  }
  bool done() const {
    std::lock_guard lock(mutex_);
    return finished_ >= settings_.total;
  }
  std::size_t refusedAtAccept() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  explicit HandshakeBurst(Settings settings) : settings_(std::move(settings)) {
    auto tls = std::make_shared<net::TlsOptions>();
    tls->minimumVersion = net::kTlsVersion13;
    tls->maximumVersion = net::kTlsVersion13;
    tls->sessionTicketsEnabled = false;
    tls->sessionResumptionEnabled = false;
    tls->localIdentity = settings_.credential.identity;
    tls->verify = [](const std::vector<Bytes>&) { return true; };
    options_ = tls;
    for (std::size_t i = 0; i < settings_.clientQueues; ++i)
      queues_.push_back(makeSerialQueue("bench.client." + std::to_string(i)));
  }

  // One attempt; a new one follows when it ends, until the total is reached.
  void launch() {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      if (launched_ >= settings_.total) return;
      index = attempts_++;
      ++launched_;
    }
    net::Parameters parameters;
    parameters.tls = options_;
    parameters.noDelay = true;
    parameters.requiredLocalEndpoint =
        net::HostPort{settings_.sources[index % settings_.sources.size()], 0, std::nullopt};
    auto connection = net::Connection::make(net::HostPort{"127.0.0.1", settings_.port, std::nullopt}, parameters);
    auto attempt = std::make_shared<Attempt>();
    attempt->connection = connection;
    std::weak_ptr<HandshakeBurst> weak = weak_from_this();
    connection->setStateHandler([weak, attempt](const net::ConnectionState& state) {
      auto self = weak.lock();
      if (!self) return;
      using K = net::ConnectionState::Kind;
      if (state.kind == K::ready) {
        attempt->handshook = true;
        self->afterHandshake(attempt);
      } else if (state.kind == K::failed || state.kind == K::cancelled || state.kind == K::waiting) {
        self->end(attempt);
      }
    });
    connection->start(queues_[index % queues_.size()]);
  }

  struct Attempt {
    std::shared_ptr<net::Connection> connection;
    bool handshook = false;
    bool ended = false;
  };

  void afterHandshake(const std::shared_ptr<Attempt>& attempt) {
    std::weak_ptr<HandshakeBurst> weak = weak_from_this();
    auto& connection = attempt->connection;
    if (settings_.trusted)
      connection->send(NetworkWirelessMutualAuthentication::frame(
                           NetworkWirelessMutualAuthentication::MessageKind::appHello, std::nullopt),
                       [](std::optional<net::NetError>) {});
    // An untrusted App learns of its refusal on its first read; a trusted one reads the
    // helper's hello.
    connection->receive(NetworkWirelessMutualAuthentication::kHeaderLength, 4096, [weak, attempt](net::ReceiveResult) {
      if (auto self = weak.lock()) self->end(attempt);
    });
  }

  void end(const std::shared_ptr<Attempt>& attempt) {
    if (std::exchange(attempt->ended, true)) return;
    auto connection = std::move(attempt->connection);
    if (connection) {
      connection->setStateHandler(nullptr);
      connection->cancel();
    }
    {
      std::lock_guard lock(mutex_);
      if (attempt->handshook) {
        ++finished_;
      } else {
        ++refused_;
        --launched_;  // tried again
      }
    }
    changed_.notify_all();
    launch();
  }

  Settings settings_;
  std::shared_ptr<const net::TlsOptions> options_;
  std::vector<std::shared_ptr<SerialQueue>> queues_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t attempts_ = 0;
  std::size_t launched_ = 0;
  std::size_t finished_ = 0;
  std::size_t refused_ = 0;
};

// The wireless side; admitted streams are closed at once (only admission is measured here).
class FloodHarness : public testing::WirelessEndToEndFixture {
 public:
  FloodHarness() {
    storeRecords({recordFor(phone_.certificateDER)});
    startWireless(testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_));
    runtime_->setOnAuthenticatedConnection(
        [](AuthenticatedWirelessConnection connection) { connection.stream->cancel(); });
    listenerQueue_->sync([this] { listenerClock_ = threadClock(); });
    helperCertificate_ = helperIdentity().certificateDER();
  }
  ~FloodHarness() { stopWireless(); }

  static clockid_t threadClock() {
    clockid_t clock{};
    ::pthread_getcpuclockid(::pthread_self(), &clock);
    return clock;
  }

  void settleListenerQueue() {
    listenerQueue_->sync([] {});
    listenerQueue_->sync([] {});
  }

  std::size_t pendingAdmissions() const { return runtime_->pendingAdmissionCount(); }
  std::size_t connections() const { return runtime_->connectionCount(); }

  double listenerCpuSeconds() const { return threadCpuSeconds(listenerClock_); }
  std::uint16_t port() { return helperAddress().port; }

  // Seconds from the App's connect to the helper's hello; negative when it was not admitted.
  double admitApp() {
    auto started = SteadyClock::now();
    auto app = testing::TestApp::connect(helperAddress(), phone_, {.expectedHelperCertificate = helperCertificate_});
    if (!app || !app->authenticate("Phone")) return -1;
    return secondsSince(started);
  }

  // Waits until the runtime holds `count` input connections; false after `timeout`.
  bool waitForConnectionCount(std::size_t count, std::chrono::milliseconds timeout) {
    auto deadline = SteadyClock::now() + timeout;
    while (SteadyClock::now() < deadline) {
      if (runtime_->connectionCount() == count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  net::testing::TestCredential phone_ = testing::TestApp::makeCredential("Bench phone");
  net::testing::TestCredential stranger_ = testing::TestApp::makeCredential("Stranger");

 private:
  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  clockid_t listenerClock_{};
  Bytes helperCertificate_;
};

FloodHarness& harness() {
  static auto* made = new FloodHarness();  // lives until exit: queue threads use it to the end
  return *made;
}

void medianCounters(benchmark::State& state, std::vector<double>& seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  auto at = [&](double q) { return seconds[static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1))]; };
  state.counters["median_ms"] = at(0.5) * 1000.0;
  state.counters["p90_ms"] = at(0.9) * 1000.0;
}

void BM_HandshakesOnTheListenerQueue(benchmark::State& state) {
  bool trusted = state.range(0) != 0;
  auto& h = harness();
  const std::size_t total = scaled(1000);
  double cpu = 0, wall = 0;
  std::size_t handshakes = 0;
  std::size_t rssBefore = testing::residentBytes();
  for (auto _ : state) {
    HandshakeBurst::Settings settings;
    settings.port = h.port();
    settings.sources = testing::loopbackSources("127.0.1.1", 64);
    settings.total = total;
    settings.concurrency = 32;  // one at a time from each source: within every bound
    settings.credential = trusted ? h.phone_ : h.stranger_;
    settings.trusted = trusted;
    double cpuStart = h.listenerCpuSeconds();
    auto started = SteadyClock::now();
    auto burst = HandshakeBurst::start(settings);
    burst->waitUntilDone();
    h.waitForConnectionCount(0, 2s);
    wall += secondsSince(started);
    cpu += h.listenerCpuSeconds() - cpuStart;
    handshakes += total;
    if (burst->refusedAtAccept() > 0) state.counters["refused"] = static_cast<double>(burst->refusedAtAccept());
  }
  state.counters["listener_handshakes_per_s"] = cpu > 0 ? static_cast<double>(handshakes) / cpu : 0;
  state.counters["listener_us_per_handshake"] = handshakes ? cpu * 1e6 / static_cast<double>(handshakes) : 0;
  state.counters["wall_per_s"] = wall > 0 ? static_cast<double>(handshakes) / wall : 0;
  std::this_thread::sleep_for(50ms);  // let the last closes run
  state.counters["rss_kib_kept_at_once"] =
      (static_cast<double>(testing::residentBytes()) - static_cast<double>(rssBefore)) / 1024.0;
  // The runtime gives free heap memory back a moment after a burst has drained (not waited
  // for in a smoke run).
  if (!gSmoke) std::this_thread::sleep_for(HelperWirelessNetworkRuntime::memoryReleaseDelay + 200ms);
  state.counters["rss_kib_kept"] =
      (static_cast<double>(testing::residentBytes()) - static_cast<double>(rssBefore)) / 1024.0;
  state.counters["malloc_free_kib"] = static_cast<double>(heapTotals().free) / 1024.0;
}
BENCHMARK(BM_HandshakesOnTheListenerQueue)
    ->ArgName("trusted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A bare listener with the helper's TLS options; its hook refuses every App at once.
class FloorHarness {
 public:
  FloorHarness() {
    auto options = NetworkWirelessTLSOptions::make(
        harness().helperIdentity(), [](const Bytes&) { return false; }, queue_);
    if (!options) return;
    auto parameters = NetworkWirelessLANParameters::make(*options, std::nullopt, false);
    parameters.requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt};
    auto made = net::Listener::make({parameters, 0, std::nullopt, nullptr});
    if (!std::holds_alternative<std::shared_ptr<net::Listener>>(made)) return;
    listener_ = std::get<std::shared_ptr<net::Listener>>(made);
    listener_->setNewConnectionHandler([this](std::shared_ptr<net::Connection> connection) {
      connection->setStateHandler(
          [this, weak = std::weak_ptr<net::Connection>(connection)](const net::ConnectionState& s) {
            if (s.kind == net::ConnectionState::Kind::failed || s.kind == net::ConnectionState::Kind::cancelled)
              if (auto c = weak.lock()) live_.erase(c);
          });
      live_.insert(connection);
      connection->start(queue_);
    });
    listener_->start(queue_);
    queue_->sync([this] { clock_ = FloodHarness::threadClock(); });
  }

  std::uint16_t port() const { return listener_ ? listener_->port().value_or(0) : 0; }
  double cpuSeconds() const { return threadCpuSeconds(clock_); }

 private:
  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue("bench.floor");
  std::shared_ptr<net::Listener> listener_;
  std::set<std::shared_ptr<net::Connection>> live_;  // queue only
  clockid_t clock_{};
};

void BM_TlsHandshakeFloor(benchmark::State& state) {
  static auto* floor = new FloorHarness();
  if (floor->port() == 0) {
    state.SkipWithError("the bare listener could not be made");
    return;
  }
  const std::size_t total = scaled(1000);
  double cpu = 0;
  std::size_t handshakes = 0;
  for (auto _ : state) {
    HandshakeBurst::Settings settings;
    settings.port = floor->port();
    settings.sources = testing::loopbackSources("127.0.1.1", 64);
    settings.total = total;
    settings.concurrency = 32;
    settings.credential = harness().stranger_;
    double cpuStart = floor->cpuSeconds();
    HandshakeBurst::start(settings)->waitUntilDone();
    cpu += floor->cpuSeconds() - cpuStart;
    handshakes += total;
  }
  state.counters["listener_handshakes_per_s"] = cpu > 0 ? static_cast<double>(handshakes) / cpu : 0;
  state.counters["listener_us_per_handshake"] = handshakes ? cpu * 1e6 / static_cast<double>(handshakes) : 0;
}
BENCHMARK(BM_TlsHandshakeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

enum Scenario { idle = 0, silentFlood = 1, untrustedBurst = 2 };

void BM_TimeToAdmission(benchmark::State& state) {
  auto scenario = static_cast<Scenario>(state.range(0));
  auto& h = harness();
  std::unique_ptr<testing::SilentFlood> flood;
  std::shared_ptr<HandshakeBurst> burst;
  if (scenario == silentFlood) {
    // A host new to the helper each time this runs (one whose earlier connections all ended
    // unadmitted would get a single place).
    static int runs = 0;
    std::string host = "127.0.4." + std::to_string(1 + runs++ % 250);
    flood = std::make_unique<testing::SilentFlood>(h.port(), std::vector<std::string>{host}, scaled(1000));
    state.counters["flood_connected"] = static_cast<double>(flood->connectedCount());
  }
  std::vector<double> samples;
  for (auto _ : state) {
    if (scenario == untrustedBurst && (!burst || burst->done())) {
      if (burst) burst->waitUntilDone();
      HandshakeBurst::Settings settings;
      settings.port = h.port();
      settings.sources = {"127.0.0.3"};
      settings.total = scaled(1000);
      settings.concurrency = 16;
      settings.credential = h.stranger_;
      burst = HandshakeBurst::start(settings);
      burst->waitUntilFinished(scaled(100));  // in full swing
    }
    double seconds = h.admitApp();
    if (seconds < 0) {
      state.SkipWithError("the trusted App was not admitted");
      break;
    }
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
  }
  if (burst) {
    state.counters["burst_refused_at_accept"] = static_cast<double>(burst->refusedAtAccept());
    burst->waitUntilDone();
  }
  if (flood) {
    state.counters["flood_closed_by_helper"] = static_cast<double>(flood->closedByPeerCount());
    state.counters["flood_pending"] = static_cast<double>(h.pendingAdmissions());
  }
  medianCounters(state, samples);
}
BENCHMARK(BM_TimeToAdmission)
    ->ArgName("scenario")
    ->Arg(idle)
    ->Arg(silentFlood)
    ->Arg(untrustedBurst)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_BytesPerPendingConnection(benchmark::State& state) {
  auto& h = harness();
  const std::size_t perSource = WirelessAdmissionLimits::kMaxPendingPerSource;
  const std::size_t sources = gSmoke ? 4 : WirelessAdmissionLimits::kMaxPending / perSource;
  const std::size_t count = perSource * sources;
  double heapPer = 0, rssPer = 0, rssKept = 0;
  int rounds = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    std::size_t heapBefore = heapInUse(), rssBefore = testing::residentBytes();
    // Fresh hosts each round: the runtime narrows hosts whose connections all ended unadmitted.
    static int round = 0;
    auto hosts = testing::loopbackSources("127.1." + std::to_string(1 + round++ % 250) + ".1", sources);
    auto flood = std::make_unique<testing::SilentFlood>(h.port(), hosts, count);
    if (!h.waitForConnectionCount(count, 5s)) {
      std::string why = "the runtime did not take every silent connection: " + std::to_string(h.connections()) +
                        " held, " + std::to_string(h.pendingAdmissions()) + " pending, " +
                        std::to_string(flood->closedByPeerCount()) + " closed";
      state.SkipWithError(why.c_str());
      return;
    }
    h.settleListenerQueue();  // the connections start on it after they enter the table
    heapPer += (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / static_cast<double>(count);
    rssPer +=
        (static_cast<double>(testing::residentBytes()) - static_cast<double>(rssBefore)) / static_cast<double>(count);
    flood.reset();
    h.waitForConnectionCount(0, 5s);
    std::this_thread::sleep_for(20ms);
    rssKept += (static_cast<double>(testing::residentBytes()) - static_cast<double>(rssBefore)) / 1024.0;
    ++rounds;
  }
  if (rounds == 0) return;
  state.counters["pending"] = static_cast<double>(count);
  state.counters["heap_bytes_per_pending"] = heapPer / rounds;
  state.counters["rss_bytes_per_pending"] = rssPer / rounds;
  state.counters["rss_kib_kept_after_drain"] = rssKept / rounds;
}
BENCHMARK(BM_BytesPerPendingConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The wireless side as the composition root builds it, over the fixture's identity, with
// wireless on and the pairing window open (for an hour). The trust store and the user defaults
// are files, as in the helper, and hold 32 trusted Apps with their names: what a snapshot of
// the coordinator reads.
class PairingWindowHarness : public testing::WirelessEndToEndFixture {
 public:
  explicit PairingWindowHarness(const std::filesystem::path& directory) {
    auto defaults = UserDefaults::openFile(directory / "defaults.json");
    auto blobs = std::make_shared<KeychainTrustBlobStorage>("app.test.peers", "paired-peers-v1",
                                                            std::make_shared<FileKeychain>(directory / "keychain"));
    auto names = std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(
        defaults, std::string(UserDefaultsHelperWirelessPeerNameStore::defaultKeyPrefix),
        std::string(UserDefaultsHelperWirelessPeerNameStore::defaultAliasKeyPrefix));
    std::vector<TrustRecord> records;
    for (int n = 0; n < 32; ++n) {
      auto app = testing::TestApp::makeCredential("Bench App " + std::to_string(n));
      records.push_back(recordFor(app.certificateDER));
      names->saveDisplayName("Owner " + std::to_string(n % 12) + "'s iPad", records.back().peerID);
    }
    auto document = PeerTrustStore::Envelope::encode(records);
    stored_ = document && blobs->replaceAtomically(*document);
    auto trustStore = std::make_shared<PeerTrustStore>(blobs);
    engine_ = std::make_shared<SafeInputEngine>(
        testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_), true, nullptr);
    HelperWirelessAssemblyEnvironment environment;
    environment.mainQueue = main_.queue();
    environment.defaults = defaults;
    environment.keychain = keychain_;
    environment.bundleIdentifier = "app.test";
    environment.listenerQueue = listenerQueue_;
    environment.runtime.mainQueue = main_.queue();
    environment.runtime.advertiser = advertiser_;
    environment.runtime.notificationCenter = &notifications_;
    environment.runtime.makeListener = [this](net::ListenerConfiguration configuration) {
      configuration.parameters.requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt};
      bool pairing = configuration.service && configuration.service->name == "Lumiquill Pairing";
      auto made = net::Listener::make(std::move(configuration));
      if (auto* listener = std::get_if<std::shared_ptr<net::Listener>>(&made); listener && pairing)
        pairingPort_ = (*listener)->port().value_or(0);
      return made;
    };
    environment.inputOwner = owner_;
    environment.sessions.helperInformation = [] { return lq::testing::sampleHelperInformation(); };
    environment.sessions.supportDiagnostics = commands_;
    environment.localDisplayName = [] { return std::optional<std::string>("Bench Mac"); };
    environment.networkChanges = [](std::function<void()>) { return std::shared_ptr<void>(); };
    environment.pairingWindowSeconds = 3600;
    main_.queue()->sync([&] {
      product_ = HelperWirelessProductAssembly::makeProduct(
          engine_, [] { return kCapabilities; }, std::make_shared<ManagedWirelessTLSIdentityProvider>(identityManager()),
          trustStore, std::ref(diagnostics_), std::move(environment));
      product_.coordinator->setWirelessEnabled(true);
      windowOpen_ = product_.coordinator->beginPairingWindow().has_value();
    });
  }

  bool ready() const {
    return stored_ && windowOpen_ && pairingPort_ != 0 && product_.runtime->hasPairingListener();
  }
  std::uint16_t pairingPort() const { return pairingPort_; }

  // How late a 1 ms timer posted to the main queue runs, in seconds; negative when it did not
  // run within 5 s.
  double mainQueueLateness() {
    auto fired = std::make_shared<std::promise<SteadyClock::time_point>>();
    auto future = fired->get_future();
    auto posted = SteadyClock::now();
    main_.queue()->asyncAfter(1ms, [fired] { fired->set_value(SteadyClock::now()); });
    if (future.wait_for(5s) != std::future_status::ready) return -1;
    return std::chrono::duration<double>(future.get() - posted - 1ms).count();
  }

 private:
  HelperWirelessProduct product_;
  bool stored_ = false;
  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  std::atomic<std::uint16_t> pairingPort_{0};
  bool windowOpen_ = false;
};

PairingWindowHarness& pairingHarness() {
  static testing::TempDir directory;  // removed at exit
  static auto* made = new PairingWindowHarness(directory.path());  // lives until exit, like harness()
  return *made;
}

// New connections from many addresses at a steady rate, each closed as soon as it is made (or
// at once when the listener's backlog is full): a host that keeps the listener accepting.
class ConnectionChurn {
 public:
  ConnectionChurn(std::uint16_t port, std::vector<std::string> sources, double perSecond)
      : thread_([this, port, sources = std::move(sources), perSecond] { run(port, sources, perSecond); }) {}
  ~ConnectionChurn() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // What was reached, once stopped.
  double connectsPerSecond() const { return rate_.load(); }

 private:
  void run(std::uint16_t port, const std::vector<std::string>& sources, double perSecond) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    std::vector<sockaddr_in> from(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      from[i].sin_family = AF_INET;
      ::inet_pton(AF_INET, sources[i].c_str(), &from[i].sin_addr);
    }
    const auto started = SteadyClock::now();
    const auto batch = std::chrono::milliseconds(10);
    const auto perBatch = static_cast<std::size_t>(std::max(1.0, perSecond / 100.0));
    std::size_t made = 0;
    auto next = started;
    while (!stop_) {
      for (std::size_t i = 0; i < perBatch; ++i, ++made) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const sockaddr_in& source = from[made % from.size()];
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
            ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno == EINPROGRESS) {
          pollfd connecting{fd, POLLOUT, 0};
          (void)::poll(&connecting, 1, 5);  // established, unless the listener's backlog is full
        }
        ::close(fd);
      }
      next += batch;
      std::this_thread::sleep_until(next);
    }
    rate_ = static_cast<double>(made) / secondsSince(started);
  }

  std::atomic<bool> stop_{false};
  std::atomic<double> rate_{0};
  std::thread thread_;
};

enum LatencyScenario { quiet = 0, openWindowFlood = 1 };

void BM_MainQueueLatency(benchmark::State& state) {
  auto scenario = static_cast<LatencyScenario>(state.range(0));
  auto& h = pairingHarness();
  if (!h.ready()) {
    state.SkipWithError("the pairing window did not open");
    return;
  }
  std::unique_ptr<testing::SilentFlood> holders;
  std::unique_ptr<ConnectionChurn> churn;
  if (scenario == openWindowFlood) {
    // Hosts new to the helper each run (one whose connections all ended unadmitted gets a
    // single place).
    static int runs = 0;
    int run = runs++;
    holders = std::make_unique<testing::SilentFlood>(
        h.pairingPort(), testing::loopbackSources("127.2." + std::to_string(1 + run % 250) + ".1", 16),
        WirelessAdmissionLimits::kMaxPending);
    churn = std::make_unique<ConnectionChurn>(
        h.pairingPort(), testing::loopbackSources("127.3." + std::to_string(1 + run % 250) + ".1", 250), 5000);
    std::this_thread::sleep_for(gSmoke ? 20ms : 200ms);  // in full swing
  }
  const std::size_t count = gSmoke ? 50 : 1000;
  std::vector<double> samples;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      double lateness = h.mainQueueLateness();
      if (lateness < 0) {
        state.SkipWithError("the main queue's timer did not run within 5 s");
        return;
      }
      samples.push_back(lateness);
      std::this_thread::sleep_for(2ms);
    }
  }
  if (churn) {
    churn->stop();
    state.counters["flood_connects_per_s"] = churn->connectsPerSecond();
  }
  holders.reset();
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["median_us"] = at(0.5) * 1e6;
  state.counters["p90_us"] = at(0.9) * 1e6;
  state.counters["max_us"] = samples.back() * 1e6;
}
BENCHMARK(BM_MainQueueLatency)
    ->ArgName("scenario")
    ->Arg(quiet)
    ->Arg(openWindowFlood)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace lq

int main(int argc, char** argv) {
  lq::gSmoke = lq::testing::isBenchmarkSmokeRun(argc, argv);
  lq::raiseOpenFileLimit();  // the floods hold more than the usual 1,024 descriptors here
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
