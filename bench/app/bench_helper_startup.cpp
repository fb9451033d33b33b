// The real helper executable, started as a user would on a private Xvfb with a tray host
// (trayer), private XDG directories, wireless on and one trusted test App:
//
// - BM_LaunchToListening: from exec to the first TCP connection the wireless input listener
//   accepts (the port found in the kernel's listening sockets of the process), and to the
//   helper's hello inside TLS for the trusted App; median and maximum of 20 launches (one in a
//   smoke run). Goal: listening within 300 ms.
// - BM_Idle: one launch, then a quiet minute without an App (two seconds in a smoke run): the
//   resident memory at its end, the CPU seconds spent in it and the wake-ups per second
//   (voluntary and involuntary context switches of every thread). Goals: at most 40 MB and 4
//   wake-ups a second.
//
// Skips (not fails) where Xvfb or trayer is missing. As root it gives itself a /tmp of its own,
// so helpers of tests running beside it keep their lock; otherwise no other helper of this user
// may run meanwhile.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "platform/events/XvfbServer.h"
#include "support/BenchmarkSmoke.h"
#include "support/HelperProcess.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

bool gSmoke = false;
const std::string kBundle = "app.lumiquill.helper";

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether a TCP connection to 127.0.0.1:port is accepted now.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The display, the tray, the private directories and the trusted App, made once.
class Stage {
 public:
  static Stage& shared() {
    static Stage stage;
    return stage;
  }
  const std::string& why() const { return why_; }

  std::vector<std::string> environment() const {
    return testing::helperEnvironment(server_->displayName(), home_->path());
  }
  std::unique_ptr<testing::ChildProgram> launch() const {
    return std::make_unique<testing::ChildProgram>(std::vector<std::string>{LQ_HELPER_EXECUTABLE}, environment(),
                                                   *home_ / "helper.log");
  }
  const net::testing::TestCredential& app() const { return app_; }

 private:
  Stage() {
    for (const char* tool : {"Xvfb", "trayer"})
      if (!testing::haveTool(tool)) {
        why_ = std::string("needs ") + tool;
        return;
      }
    server_ = testing::XvfbServer::start(1280, 800);
    if (!server_) {
      why_ = "Xvfb did not start";
      return;
    }
    (void)testing::enterPrivateTemporaryDirectories({LQ_HELPER_EXECUTABLE});  // as root; else the shared /tmp
    home_.emplace();
    for (const char* dir : {"config", "runtime", "state", "data"}) std::filesystem::create_directories(*home_ / dir);
    std::filesystem::permissions(*home_ / "runtime", std::filesystem::perms::owner_all);
    UserDefaults::openFile(*home_ / "config" / kBundle / "defaults.json")->setBool("wirelessEnabled", true);
    app_ = testing::TestApp::makeCredential("Bench App");
    if (!testing::trustApp(*home_ / "data", kBundle, app_.certificateDER)) {
      why_ = "cannot trust the test App";
      return;
    }
    trayer_ =
        std::make_unique<testing::ChildProgram>(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                                                         "--widthtype", "request", "--height", "24"},
                                                environment(), *home_ / "trayer.log");
    std::this_thread::sleep_for(300ms);
  }

  std::string why_;
  std::unique_ptr<testing::XvfbServer> server_;
  std::optional<testing::TempDir> home_;
  std::unique_ptr<testing::ChildProgram> trayer_;
  net::testing::TestCredential app_;
};

// The port whose listener accepts first after the launch, or nothing within `timeout`.
std::optional<std::uint16_t> firstAcceptingPort(pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<std::uint16_t> found;
  testing::waitFor(
      [&] {
        for (auto port : testing::listeningTcpPorts(pid))
          if (accepts(port)) {
            found = port;
            return true;
          }
        return false;
      },
      timeout, 2ms);
  return found;
}

void stopHelper(testing::ChildProgram& helper) {
  helper.signal(SIGTERM);
  (void)helper.waitForStatus(10s);
}

void BM_LaunchToListening(benchmark::State& state) {
  Stage& stage = Stage::shared();
  if (!stage.why().empty()) {
    state.SkipWithError(stage.why().c_str());
    return;
  }
  const int launches = gSmoke ? 1 : 20;
  std::vector<double> listening, hello;
  for (auto _ : state) {
    for (int i = 0; i < launches; ++i) {
      const auto started = SteadyClock::now();
      auto helper = stage.launch();
      auto port = firstAcceptingPort(helper->pid(), 10s);
      const auto accepted = SteadyClock::now();
      if (!port) {
        state.SkipWithError("no wireless listener accepted a connection within 10 s");
        return;
      }
      listening.push_back(millisecondsBetween(started, accepted));
      std::string error;
      auto app = testing::TestApp::connect({"127.0.0.1", *port}, stage.app(), {}, 5s, &error);
      if (!app || !app->authenticate("Bench App", 5s)) {
        state.SkipWithError(("the trusted App got no helper hello: " + error).c_str());
        return;
      }
      hello.push_back(millisecondsBetween(started, SteadyClock::now()));
      app.reset();
      stopHelper(*helper);
    }
    state.SetIterationTime(std::accumulate(listening.begin(), listening.end(), 0.0) / 1000.0);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["launches"] = static_cast<double>(listening.size());
  state.counters["listening_ms_median"] = median(listening);
  state.counters["listening_ms_max"] = *std::max_element(listening.begin(), listening.end());
  state.counters["hello_ms_median"] = median(hello);
  state.counters["hello_ms_max"] = *std::max_element(hello.begin(), hello.end());
}
BENCHMARK(BM_LaunchToListening)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Idle(benchmark::State& state) {
  Stage& stage = Stage::shared();
  if (!stage.why().empty()) {
    state.SkipWithError(stage.why().c_str());
    return;
  }
  const auto idle = gSmoke ? 2s : 60s;
  for (auto _ : state) {
    auto helper = stage.launch();
    if (!firstAcceptingPort(helper->pid(), 10s)) {
      state.SkipWithError("no wireless listener accepted a connection within 10 s");
      return;
    }
    std::this_thread::sleep_for(1s);  // the start-up's own work is done
    auto before = testing::processStats(helper->pid());
    std::this_thread::sleep_for(idle);
    auto after = testing::processStats(helper->pid());
    const double seconds = std::chrono::duration<double>(idle).count();
    state.counters["rss_mib"] = static_cast<double>(after.rssKiB) / 1024.0;
    state.counters["cpu_seconds"] = after.cpuSeconds - before.cpuSeconds;
    state.counters["wakeups_per_s"] = static_cast<double>(after.contextSwitches - before.contextSwitches) / seconds;
    state.counters["threads"] = static_cast<double>(after.threads);
    state.counters["idle_s"] = seconds;
    stopHelper(*helper);
  }
}
BENCHMARK(BM_Idle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace lq

int main(int argc, char** argv) {
  lq::gSmoke = lq::testing::isBenchmarkSmokeRun(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
