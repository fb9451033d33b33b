// The cable end to end: two network namespaces joined by a veth pair stand in for the phone
// and the computer on either end of the USB cable, each with its own D-Bus and avahi-daemon.
// The App (lq-test-app --cable) runs in the phone's namespace; this process enters the
// computer's namespace before it starts any thread and runs the connector there, with the input
// engine and the event sink over a private Xvfb, and the shell's callbacks bound to a fake
// coordinator on a real main-queue thread. Only the direct-link probe is a fake: it proves the
// veth, which no kernel would.
//
// One lab serves every case of this process (the DNS-SD library reads the bus address once per
// process, and its queue looks interfaces up on its own thread), so the executable is a single
// CTest entry. Needs root, network namespaces and Xvfb; skips otherwise.

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>

#include "../platform/events/X11TestWindow.h"
#include "../platform/events/XvfbServer.h"
#include "../platform/net/NetnsLab.h"
#include "directlink/HelperNetworkDirectLinkConnector.h"
#include "input/CGEventInputSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/Logger.h"
#include "platform/MainQueue.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/net/Browser.h"
#include "support/CableAppIdentity.h"
#include "support/Eventually.h"
#include "support/MainThread.h"
#include "support/ObservedPoster.h"
#include "support/Requirements.h"

namespace lq::testing {
namespace {

using namespace std::chrono_literals;
using net::testing::NetnsLab;

std::string siblingPath(const std::string& relative) {
  // The test App is built in tests/support, beside this test's directory.
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / relative).string();
}

// The lab, made once per process.
struct CableLab {
  NetnsLab lab;
  std::unique_ptr<XvfbServer> xvfb;
  std::shared_ptr<events::X11EventSystem> x11;
  std::unique_ptr<X11TestWindow> window;
  std::string tool = siblingPath("support/lq-test-app");
  int apps = 0;
  std::vector<std::string> names;  // of every App started; they are gone when a test ends

  const std::string& helperLink() const { return lab.host(1).link; }
};

// One lq-test-app --cable in the phone's namespace, fed commands through a FIFO.
class AppProcess {
 public:
  AppProcess(CableLab& lab, const std::string& arguments) : lab_(lab) {
    const int n = ++lab.apps;
    const std::string dir = lab.lab.host(0).dir;
    name_ = "Phone-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    input_ = dir + "/" + name_ + ".in";
    output_ = dir + "/" + name_ + ".out";
    ::mkfifo(input_.c_str(), 0600);
    fd_ = ::open(input_.c_str(), O_RDWR | O_CLOEXEC);  // holds both ends: the App never sees the end
    pid_ = lab.lab.spawnWithInput(0, lab.tool + " --cable --name " + name_ + " " + arguments, input_, output_);
    lab.names.push_back(name_);
  }
  ~AppProcess() {
    lab_.lab.terminate(pid_);
    ::close(fd_);
    ::unlink(input_.c_str());
  }

  const std::string& name() const { return name_; }
  void send(const std::string& command) {
    std::string line = command + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::string output() const { return NetnsLab::contents(output_); }
  std::size_t count(const std::string& fragment) const {
    std::string text = output();
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
  }
  bool waitFor(const std::string& fragment, std::size_t times = 1, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return count(fragment) >= times; }, timeout);
  }
  // The value after "key=" on the first line that has `fragment`.
  std::string valueAfter(const std::string& fragment, const std::string& key) const {
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(fragment) == std::string::npos) continue;
      auto at = line.find(key + "=");
      if (at == std::string::npos) return {};
      auto end = line.find(' ', at);
      return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    }
    return {};
  }
  std::vector<std::string> lines(const std::string& fragment) const {
    std::vector<std::string> out;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);)
      if (line.find(fragment) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  CableLab& lab_;
  std::string name_, input_, output_;
  int fd_ = -1;
  pid_t pid_ = -1;
};

// The settings coordinator's side of the cable callbacks, on the main thread: the first proven
// identity becomes the selected one.
class Coordinator {
 public:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  bool authenticate(const Uuid& route, const Bytes& id, const std::string& name) {
    std::lock_guard lock(mutex_);
    events_.push_back("authenticated+ " + route.string() + " " + toHex(id) + " " + name);
    if (!selected_) selected_ = id;
    return selected_ == id;
  }
  void select(const Bytes& id) {
    std::lock_guard lock(mutex_);
    selected_ = id;
  }
  std::vector<std::string> events(const std::string& prefix = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }
  bool waitFor(const std::string& prefix, std::size_t times = 1, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return events(prefix).size() >= times; }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::optional<Bytes> selected_;
};

// Posts to the display and keeps a record of every event.
class TeePoster final : public events::Poster {
 public:
  explicit TeePoster(std::shared_ptr<events::X11EventSystem> x11) : x11_(std::move(x11)) {}
  void post(const events::Event& event) override {
    x11_->post(event);
    recording_->post(event);
  }
  void postToProcess(const events::Event& event, events::ProcessId pid) override {
    x11_->postToProcess(event, pid);
    recording_->postToProcess(event, pid);
  }
  bool canPost(const events::Event& event) override { return x11_->canPost(event); }
  bool hasPostEventAccess() override { return x11_->hasPostEventAccess(); }
  std::size_t count(events::EventType type) const {
    auto posted = recording_->posted();
    return static_cast<std::size_t>(std::count_if(
        posted.begin(), posted.end(), [&](const events::testing::PostedEvent& p) { return p.event.type() == type; }));
  }
  std::size_t total() const { return recording_->postedCount(); }

 private:
  std::shared_ptr<events::X11EventSystem> x11_;
  std::shared_ptr<events::testing::RecordingEventSystem> recording_ =
      std::make_shared<events::testing::RecordingEventSystem>();
};

class DirectLinkEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!canMakeNetworkNamespaces()) {
      skipReason_ = "needs root and `ip netns` (network namespaces)";
      return;
    }
    if (std::system("command -v Xvfb avahi-daemon dbus-daemon >/dev/null 2>&1") != 0) {
      skipReason_ = "needs Xvfb, avahi-daemon and dbus-daemon";
      return;
    }
    lab_ = new CableLab;
    if (!lab_->lab.ok() || !lab_->lab.startAvahi(0) || !lab_->lab.startAvahi(1)) {
      skipReason_ = "the network-namespace lab could not be set up";
      return;
    }
    // Before any thread of this process starts: the computer's namespace and bus.
    if (!lab_->lab.enter(1)) {
      skipReason_ = "cannot enter the lab's namespace";
      return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", lab_->lab.busAddress(1).c_str(), 1);
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    lab_->xvfb = XvfbServer::start();
    if (!lab_->xvfb) {
      skipReason_ = "Xvfb did not start";
      return;
    }
    lab_->x11 = events::X11EventSystem::open(lab_->xvfb->displayName());
    lab_->window = X11TestWindow::open(lab_->xvfb->displayName(), 0, 0, 1200, 900);
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(lab_->x11->hasPostEventAccess());
    ASSERT_TRUE(lab_->window);
    probe_->prove(lab_->helperLink());
  }

  void TearDown() override {
    if (HasFailure())
      for (const auto& line : capture_.sink().messages()) std::cerr << "log: " << line << "\n";
    stopConnector();
    if (lab_) waitUntilAppsAreGone();
  }

  void stopConnector() {
    if (!connector_) return;
    std::promise<void> stopped;
    connector_->stop([&] { stopped.set_value(); });
    EXPECT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
    connector_.reset();
  }

  // The Apps of a test have quit; their services linger in the computer's cache until the
  // goodbye announcements are handled. The next test starts once they are gone, so that it
  // does not find them.
  void waitUntilAppsAreGone() {
    auto queue = makeSerialQueue("test.browse");
    auto browser = net::Browser::make({"_lumiquill._tcp", ""}, {});
    auto seen = std::make_shared<std::atomic<int>>(-1);  // -1: nothing delivered yet
    const auto names = lab_->names;
    browser->setResultsHandler([seen, names](const std::vector<net::BrowseResult>& results) {
      int stale = 0;
      for (const auto& r : results)
        stale += std::find(names.begin(), names.end(), r.endpoint.name) != names.end() ? 1 : 0;
      seen->store(stale);
    });
    browser->start(queue);
    // The cache answers at once; with nothing cached nothing is delivered.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(eventually([&] { return seen->load() <= 0; }, 5s)) << "the Apps' services are withdrawn";
    browser->cancel();
    queue->sync([] {});
  }

  // Builds and starts the connector as the application shell composes it.
  void startConnector(std::shared_ptr<const directlink::DirectLinkProbe> probe = nullptr) {
    auto main = main_.queue();
    auto coordinator = coordinator_;
    HelperTransportConnectorCallbacks callbacks;
    callbacks.prepareForCableOwnership = [main, coordinator] { main->sync([&] { coordinator->record("prepare"); }); };
    callbacks.verifiedCableDidConnect = [main, coordinator](const Uuid& route) {
      main->async([coordinator, route] { coordinator->record("verified+ " + route.string()); });
    };
    callbacks.verifiedCableDidDisconnect = [main, coordinator](const Uuid& route) {
      main->async([coordinator, route] { coordinator->record("verified- " + route.string()); });
    };
    callbacks.authenticatedCableDidConnect = [main, coordinator](const Uuid& route, const Bytes& id,
                                                                 const std::string& name) {
      bool accepted = false;
      main->sync([&] { accepted = coordinator->authenticate(route, id, name); });
      return accepted;
    };
    callbacks.authenticatedCableDidDisconnect = [main, coordinator](const Uuid& route, const Bytes& id) {
      main->async(
          [coordinator, route, id] { coordinator->record("authenticated- " + route.string() + " " + toHex(id)); });
    };
    callbacks.supportedCapabilitiesProvider = [] { return std::uint64_t{0x721F}; };

    HelperDirectLinkConnectorEnvironment environment;
    environment.probe = probe ? probe : probe_;
    environment.inputPermission = [x11 = lab_->x11] { return x11->hasPostEventAccess(); };
    environment.helperInformation = [] { return sampleHelperInformation(); };
    environment.supportDiagnostics = std::make_shared<SupportDiagnostics>();
    auto sink =
        makeEventSink(CGEventInputSink::linuxPlatform(poster_, lab_->x11, lab_->x11), environment.supportDiagnostics);
    engine_ = std::make_shared<SafeInputEngine>(sink, true, nullptr);
    connector_ = HelperNetworkDirectLinkConnector::make(engine_, std::nullopt, owner_, callbacks, environment);
    connector_->start();
  }

  bool logged(const std::string& fragment, std::chrono::milliseconds timeout = 0ms) {
    return eventually([&] { return capture_.sink().contains(fragment); }, timeout);
  }

  static inline CableLab* lab_ = nullptr;
  static inline std::string skipReason_;

  ScopedLogCapture capture_;
  MainThread main_;
  std::shared_ptr<Coordinator> coordinator_ = std::make_shared<Coordinator>();
  std::shared_ptr<directlink::FakeDirectLinkProbe> probe_ = std::make_shared<directlink::FakeDirectLinkProbe>();
  std::shared_ptr<TeePoster> poster_ = std::make_shared<TeePoster>(lab_ ? lab_->x11 : nullptr);
  std::shared_ptr<HelperCurrentInputOwner> owner_ = std::make_shared<HelperCurrentInputOwner>();
  std::shared_ptr<SafeInputEngine> engine_;
  std::shared_ptr<HelperNetworkDirectLinkConnector> connector_;
};

TEST_F(DirectLinkEndToEndTest, AnAppFoundOnTheCableIsProvenSelectedAndDrivesTheCursor) {
  lab_->window->warpPointer(300, 200);
  AppProcess app(*lab_, "--display-name Ana");
  startConnector();
  ASSERT_TRUE(app.waitFor("acknowledged n=1")) << app.output();
  const std::string route = app.valueAfter("acknowledged n=1", "route");
  const std::string identity = app.valueAfter("acknowledged n=1", "identity");
  ASSERT_TRUE(coordinator_->waitFor("authenticated+"));
  EXPECT_EQ(coordinator_->events("verified+"), std::vector<std::string>{"verified+ " + route});
  EXPECT_EQ(coordinator_->events("authenticated+"),
            std::vector<std::string>{"authenticated+ " + route + " " + identity + " Ana"});

  app.send("hello");
  app.send("expect-hello-ack 5000");
  ASSERT_TRUE(app.waitFor("hello-ack capabilities=")) << app.output();
  app.send("move 40 25");
  app.send("click left");
  app.send("ping");
  ASSERT_TRUE(app.waitFor("pong nonce=42")) << "everything before the ping was posted";
  ASSERT_TRUE(lab_->x11->synchronize());
  EXPECT_EQ(lab_->x11->location(), (Point{340, 225})) << "the real cursor moved";
  EXPECT_EQ(poster_->count(events::EventType::leftMouseDown), 1u);
  EXPECT_EQ(poster_->count(events::EventType::leftMouseUp), 1u);
  EXPECT_GE(poster_->count(events::EventType::mouseMoved), 1u);
  EXPECT_EQ(coordinator_->events("prepare").size(), 1u);
}

TEST_F(DirectLinkEndToEndTest, TheProductionProbeNeverTrustsAVeth) {
  AppProcess app(*lab_, "");
  startConnector(std::shared_ptr<const directlink::DirectLinkProbe>(std::shared_ptr<void>(),
                                                                    &directlink::systemDirectLinkProbe()));
  ASSERT_TRUE(logged("interfaces=" + lab_->helperLink() + ":wiredEthernet:proven=false", 20s)) << "browsed";
  ASSERT_TRUE(logged("authorized_candidates=0"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app.count("connection n="), 0u) << "never connected";
  EXPECT_FALSE(logged("DirectLink connection attempt"));
}

TEST_F(DirectLinkEndToEndTest, ASecondAppWaitsOnStandbyUntilSelectedThenTakesOverWithoutANewProof) {
  AppProcess first(*lab_, "");
  startConnector();
  ASSERT_TRUE(first.waitFor("acknowledged n=1")) << first.output();
  first.send("hello");
  first.send("expect-hello-ack 5000");
  ASSERT_TRUE(first.waitFor("hello-ack"));

  AppProcess second(*lab_, "--display-name Pad");
  ASSERT_TRUE(second.waitFor("acknowledged n=1")) << second.output();
  const std::string secondRoute = second.valueAfter("acknowledged n=1", "route");
  const std::string secondIdentity = second.valueAfter("acknowledged n=1", "identity");
  ASSERT_TRUE(coordinator_->waitFor("authenticated+", 2));
  EXPECT_EQ(coordinator_->events("authenticated+").back(),
            "authenticated+ " + secondRoute + " " + secondIdentity + " Pad");
  EXPECT_EQ(coordinator_->events("verified+").size(), 1u) << "a probe's route is not reported as verified";

  second.send("hello");
  second.send("expect-hello-ack 500");
  ASSERT_TRUE(second.waitFor("no-hello-ack")) << "standby: the hello is not answered";
  const std::size_t posted = poster_->total();
  second.send("move 10 0");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(poster_->total(), posted) << "a standby App's moves post nothing";

  auto id = fromHex(secondIdentity);
  ASSERT_TRUE(id);
  coordinator_->select(*id);
  std::atomic<int> completions{0};
  connector_->selectDeviceIdentity(*id, [&] { ++completions; });
  second.send("expect-hello-ack 5000");
  ASSERT_TRUE(second.waitFor("hello-ack capabilities=")) << second.output();
  EXPECT_TRUE(first.waitFor("closed n=1")) << "the first App's connection ends";
  EXPECT_EQ(second.count("challenge n="), 1u) << "promoted without a second challenge";
  EXPECT_TRUE(logged("DirectLink standby promoted"));
  EXPECT_EQ(coordinator_->events("verified+").back(), "verified+ " + secondRoute);
  EXPECT_TRUE(eventually([&] { return completions.load() == 1; }, 1s));
  // The demoted App is probed again, so the user can switch back.
  EXPECT_TRUE(first.waitFor("acknowledged n=2")) << first.output();
  EXPECT_EQ(completions.load(), 1);
}

TEST_F(DirectLinkEndToEndTest, PullingTheCableMidDragReleasesTheButtonAndAReturnIsProvenAnew) {
  lab_->window->warpPointer(500, 400);
  AppProcess app(*lab_, "");
  startConnector();
  ASSERT_TRUE(app.waitFor("acknowledged n=1")) << app.output();
  const std::string route = app.valueAfter("acknowledged n=1", "route");
  app.send("hello");
  app.send("press left");
  app.send("move 30 0");
  app.send("ping");
  ASSERT_TRUE(app.waitFor("pong nonce=42"));
  ASSERT_TRUE(lab_->x11->synchronize());
  ASSERT_TRUE(*lab_->window->pointerMask() & X11TestWindow::kButton1Mask) << "dragging";

  const auto pulled = std::chrono::steady_clock::now();
  ASSERT_TRUE(lab_->lab.unplug());
  ASSERT_TRUE(eventually([&] { return poster_->count(events::EventType::leftMouseUp) == 1; }, 1s))
      << "the button is released within 1 s";
  EXPECT_LT(std::chrono::steady_clock::now() - pulled, 1s);
  ASSERT_TRUE(lab_->x11->synchronize());
  EXPECT_FALSE(*lab_->window->pointerMask() & X11TestWindow::kButton1Mask);
  EXPECT_TRUE(logged("reason=path"));
  ASSERT_TRUE(coordinator_->waitFor("authenticated-"));
  EXPECT_EQ(coordinator_->events("verified-"), std::vector<std::string>{"verified- " + route});
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(logged("DirectLink retry scheduled"));

  ASSERT_TRUE(lab_->lab.plug());
  ASSERT_TRUE(app.waitFor("acknowledged n=", 2, 30s)) << app.output();
  const auto again = app.lines("acknowledged n=").back();
  EXPECT_EQ(again.find(route), std::string::npos) << "a new route ID";
  EXPECT_TRUE(coordinator_->waitFor("verified+", 2));
}

TEST_F(DirectLinkEndToEndTest, ForgedProofsAreRefusedAndRetriedWithFreshChallenges) {
  for (const char* fault : {"other-key", "replay", "trailing-byte", "input-frame"}) {
    SCOPED_TRACE(fault);
    capture_.sink().clear();
    {
      AppProcess app(*lab_, std::string("--fault ") + fault);
      startConnector();
      ASSERT_TRUE(logged("DirectLink retry exhausted reason=transportFailed", 30s)) << app.output();
      ASSERT_TRUE(app.waitFor("challenge n=4"));
      EXPECT_EQ(app.count("acknowledged"), 0u);
      std::set<std::string> nonces;
      for (int n = 1; n <= 4; ++n) nonces.insert(app.valueAfter("challenge n=" + std::to_string(n), "nonce"));
      EXPECT_EQ(nonces.size(), 4u) << "a fresh challenge each time";
      EXPECT_TRUE(coordinator_->events("authenticated+").empty());
      EXPECT_EQ(poster_->total(), 0u);
      stopConnector();
    }
    waitUntilAppsAreGone();
  }
}

}  // namespace
}  // namespace lq::testing
