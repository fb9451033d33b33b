// The wireless side under connection floods, on loopback, in a process whose soft open-file
// limit is the usual 1,024 (lowered here; this executable holds nothing else, so other tests
// keep theirs). The flooding host is a forked child with a limit of its own, connecting from
// other loopback addresses than the App (127.0.0.1).

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "WirelessEndToEndFixture.h"
#include "platform/Logger.h"
#include "support/ConnectionFlood.h"
#include "support/Eventually.h"
#include "support/ObservedPoster.h"

// Under AddressSanitizer (built with UndefinedBehaviorSanitizer beside it) the bounds hold as
// they do without it once what the sanitizers add is taken out, and the test records how much
// that was:
// - freed memory stays resident in AddressSanitizer's quarantine: it is handed back to the
//   system before each resident figure is read;
// - UndefinedBehaviorSanitizer checks the target of a virtual call by writing its vtable into a
//   pipe, which at the open-file limit it cannot make: while the test holds every descriptor,
//   such pipes come from a reserve opened above the limit beforehand, where the process's own
//   sockets cannot reach.
#if defined(__SANITIZE_ADDRESS__)
#define LQ_FLOOD_UNDER_ASAN 1
extern "C" void __sanitizer_purge_allocator();

namespace lq {
namespace {

struct {
  std::mutex mutex;
  std::vector<std::array<int, 2>> pipes;  // lent while not empty
  std::size_t lent = 0;
} gPipeReserve;

}  // namespace
}  // namespace lq

// Takes the place of the C library's pipe() in this program: a pipe that cannot be made for
// want of descriptors comes from the reserve, if there is one.
extern "C" int pipe(int fds[2]) {
  static auto* const next = reinterpret_cast<int (*)(int*)>(::dlsym(RTLD_NEXT, "pipe"));
  const int made = next(fds);
  if (made == 0 || errno != EMFILE) return made;
  std::lock_guard lock(lq::gPipeReserve.mutex);
  if (lq::gPipeReserve.pipes.empty()) {
    errno = EMFILE;
    return -1;
  }
  fds[0] = lq::gPipeReserve.pipes.back()[0];
  fds[1] = lq::gPipeReserve.pipes.back()[1];
  lq::gPipeReserve.pipes.pop_back();
  ++lq::gPipeReserve.lent;
  return 0;
}
#endif

namespace lq {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
using testing::TestApp;

constexpr rlim_t kUsualSoftLimit = 1024;
constexpr std::size_t kFloodSize = 1100;

std::size_t countContaining(const std::vector<std::string>& lines, std::string_view fragment) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != l.npos; }));
}

// Resident bytes of the process, less the freed memory a sanitizer keeps (handed back to the
// system first; `sanitizerShare` grows by what that was).
std::size_t residentBytesInUse(std::size_t& sanitizerShare) {
#if LQ_FLOOD_UNDER_ASAN
  const std::size_t before = testing::residentBytes();
  __sanitizer_purge_allocator();
  const std::size_t after = testing::residentBytes();
  if (before > after) sanitizerShare += before - after;
  return after;
#else
  (void)sanitizerShare;
  return testing::residentBytes();
#endif
}

// Pipes for the sanitizer while the test holds every descriptor below `limit` (see above);
// nothing without it. Made while the open-file limit is still above the reserve.
class SanitizerPipeReserve {
 public:
  SanitizerPipeReserve([[maybe_unused]] int limit) {
#if LQ_FLOOD_UNDER_ASAN
    rlimit lowered{}, raised{};
    ::getrlimit(RLIMIT_NOFILE, &lowered);
    raised = lowered;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
    std::lock_guard lock(gPipeReserve.mutex);
    for (int i = 0; i < kPipes && limit + 2 * i + 1 < static_cast<int>(raised.rlim_max); ++i) {
      int made[2];
      if (::pipe2(made, O_CLOEXEC) != 0) break;
      std::array<int, 2> above{::fcntl(made[0], F_DUPFD_CLOEXEC, limit + 2 * i),
                               ::fcntl(made[1], F_DUPFD_CLOEXEC, limit + 2 * i + 1)};
      ::close(made[0]);
      ::close(made[1]);
      gPipeReserve.pipes.push_back(above);
    }
    gPipeReserve.lent = 0;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
#endif
  }
  ~SanitizerPipeReserve() {
#if LQ_FLOOD_UNDER_ASAN
    std::lock_guard lock(gPipeReserve.mutex);
    for (auto [read, write] : gPipeReserve.pipes) {
      ::close(read);
      ::close(write);
    }
    gPipeReserve.pipes.clear();
#endif
  }
  SanitizerPipeReserve(const SanitizerPipeReserve&) = delete;
  SanitizerPipeReserve& operator=(const SanitizerPipeReserve&) = delete;

  // How many pipes the sanitizer took so far.
  std::size_t lent() const {
#if LQ_FLOOD_UNDER_ASAN
    std::lock_guard lock(gPipeReserve.mutex);
    return gPipeReserve.lent;
#else
    return 0;
#endif
  }

 private:
  static constexpr int kPipes = 512;
};

class WirelessFloodTest : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    if (saved_.rlim_max < kFloodSize + 64) GTEST_SKIP() << "the hard open-file limit is too low for the flooding host";
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(kUsualSoftLimit, saved_.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    storeRecords({recordFor(phone_.certificateDER)});
    sink_ = testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_);
  }
  void TearDown() override {
    stopWireless();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  rlimit saved_{};
  ScopedLogCapture logs_;
  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  std::shared_ptr<CGEventInputSink> sink_;
  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
};

TEST_F(WirelessFloodTest, AnAppIsAdmittedWhileOneHostHoldsElevenHundredSilentConnections) {
  startWireless(sink_);
  ASSERT_TRUE(helloApp(phone_)) << "admitted before the flood";
  listenerQueue_->sync([] {});
  const std::size_t descriptorsBefore = testing::openDescriptorCount();
  std::size_t sanitizerShare = 0;
  const std::size_t residentBefore = residentBytesInUse(sanitizerShare);

  testing::ForkedSilentFlood flood(helperAddress().port, {"127.0.0.2"}, kFloodSize);
  ASSERT_EQ(flood.waitUntilConnected(20s), static_cast<long>(kFloodSize)) << "every connection reached the helper";
  ASSERT_TRUE(eventually([&] {
    return runtime_->pendingAdmissionCount() == WirelessAdmissionLimits::kMaxPendingPerSource;
  })) << "pending: "
      << runtime_->pendingAdmissionCount();

  auto app = helloApp(phone_);
  ASSERT_TRUE(app) << "the trusted App is admitted while the flood holds";
  EXPECT_TRUE(app->movePointer(3, 4));
  EXPECT_EQ(poster_->waitForPosted(1).size(), 1u);
  EXPECT_EQ(runtime_->pendingAdmissionCount(), WirelessAdmissionLimits::kMaxPendingPerSource)
      << "the host's silent connections still wait";

  // The flood's own connections beyond the host's bound were closed at once; what the helper
  // holds for it is its 8 pending ones (the App's two ends, its queue and its session's queue
  // add a few more).
  EXPECT_LE(testing::openDescriptorCount(), descriptorsBefore + WirelessAdmissionLimits::kMaxPendingPerSource + 16);
  EXPECT_LT(residentBytesInUse(sanitizerShare), residentBefore + 8 * 1024 * 1024);
  RecordProperty("sanitizer_resident_bytes", std::to_string(sanitizerShare));
  auto lines = logs_.sink().messages();
  EXPECT_EQ(countContaining(lines, "wireless admission refused"), 1u)
      << "one line for the whole flood, not one per connection";
  EXPECT_EQ(countContaining(lines, "listener accept failed"), 0u) << "descriptors never ran out";
}

TEST_F(WirelessFloodTest, AFloodFromManyHostsIsBoundedInAllAndAppsGetInOnceItsConnectionsTimeOut) {
  startWireless(sink_, 1s);  // the 10 s limit itself is checked on virtual time
  const std::size_t descriptorsBefore = testing::openDescriptorCount();

  testing::ForkedSilentFlood flood(helperAddress().port, testing::loopbackSources("127.0.3.1", 100), kFloodSize);
  ASSERT_EQ(flood.waitUntilConnected(20s), static_cast<long>(kFloodSize));
  ASSERT_TRUE(eventually([&] { return runtime_->pendingAdmissionCount() == WirelessAdmissionLimits::kMaxPending; }))
      << "pending: " << runtime_->pendingAdmissionCount();
  EXPECT_LE(testing::openDescriptorCount(), descriptorsBefore + WirelessAdmissionLimits::kMaxPending + 8);

  ASSERT_TRUE(eventually([&] { return runtime_->pendingAdmissionCount() == 0; }))
      << "the silent connections time out and give their places back";
  EXPECT_TRUE(helloApp(phone_)) << "admitted while the flooding host still holds its closed connections";
}

TEST_F(WirelessFloodTest, AcceptBacksOffWhileDescriptorsRunOutAndTheAppGetsInOnceTheyAreBack) {
  startWireless(sink_);
  testing::ForkedSilentFlood waiting(helperAddress().port, {"127.0.0.4"}, 3, false);
  SanitizerPipeReserve reserve(static_cast<int>(kUsualSoftLimit));
  // Use up every descriptor the process may open.
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  waiting.start();
  ASSERT_EQ(waiting.waitUntilConnected(5s), 3) << "the kernel completes connections the helper cannot accept yet";
  std::this_thread::sleep_for(1500ms);  // some ten accept attempts' worth of back-off
  auto lines = logs_.sink().messages();
  EXPECT_EQ(countContaining(lines, "listener accept failed"), 1u) << "one line, not one per attempt";
  EXPECT_EQ(runtime_->pendingAdmissionCount(), 0u);

  for (int fd : fillers) ::close(fd);
  ASSERT_TRUE(eventually([&] { return runtime_->pendingAdmissionCount() == 3; }, 3s))
      << "the waiting connections are accepted once descriptors are back";
  EXPECT_EQ(countContaining(logs_.sink().messages(), "listener accepting again"), 1u);
  EXPECT_TRUE(helloApp(phone_));
  RecordProperty("sanitizer_pipes", std::to_string(reserve.lent()));
}

}  // namespace
}  // namespace lq
