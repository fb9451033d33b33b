// QR pairing end to end on a real, small file system that fills up: the helper's keychain (its
// identity and the trust store) lies on a 512 KiB tmpfs that the test mounts in a mount
// namespace of its own, with the wireless side and the pairing flows composed as the delegate
// composes them and a test App over loopback. The disk fills between the ceremony's two
// phases: the ceremony fails with the file system's cause in the log and the window says that
// the pairing could not be saved, while the record it could not roll back stays `prepared` on
// disk. Once space is freed the roll-back is written and the same App pairs. Needs root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "PairingFlowsLab.h"
#include "identity/KeychainAdapters.h"
#include "pairing/RecordingPairingWindowView.h"
#include "platform/keychain/FileKeychain.h"
#include "platform/ui/testing/FakeUserInterface.h"
#include "support/MainThread.h"
#include "support/ObservedPoster.h"
#include "support/Requirements.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "support/TestAppPairing.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::TestAppPairing;
using Message = PairingWireMessage;

const std::string kNotSaved =
    "The pairing could not be saved on this computer. Make sure its disk has free space, then pair again.";
const std::string kCause = "error=storageFailure(-34, No space left on device)";

// A tmpfs of `size` at `directory`, in a mount namespace of this process's own (so nothing of
// it is seen outside); unmounted with the object. Why not, in `why`.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& directory, const char* size) : directory_(directory) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("making / private: ") + std::strerror(errno);
    } else if (std::filesystem::create_directories(directory_);
               ::mount("lq-small-disk", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       (std::string("size=") + size + ",mode=0700").c_str()) != 0) {
      why_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }

  // Writes a file until the file system has no room left.
  void fill() {
    const auto filler = directory_ / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
  }
  void free() { std::filesystem::remove(directory_ / "filler"); }

 private:
  std::filesystem::path directory_;
  bool mounted_ = false;
  std::string why_;
};

TEST(PairingFlowsFullDiskTest, AFullDiskFailsThePairingVisiblyAndFreedSpaceLetsTheSameAppPair) {
  LQ_REQUIRE_ROOT();
  testing::TempDir dir;
  SmallFileSystem disk(dir / "data", "512k");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const auto keychainDirectory = dir / "data" / "keychain";
  ScopedLogCapture logs;

  testing::MainThread main;
  std::vector<std::shared_ptr<testing::RecordingPairingWindowView>> views;  // main queue
  auto events = std::make_shared<events::testing::RecordingEventSystem>();
  testing::PairingFlowsLab::Options options;
  options.alerts = std::make_shared<ui::testing::FakeAlertPresenter>();
  options.makeWindowView = [&views] {
    views.push_back(std::make_shared<testing::RecordingPairingWindowView>());
    return views.back();
  };
  options.sink = testing::makeEventSink(
      CGEventInputSink::linuxPlatform(std::make_shared<testing::ObservedPoster>(events), events, events),
      std::make_shared<SupportDiagnostics>());
  options.keychain = std::make_shared<FileKeychain>(keychainDirectory);
  std::unique_ptr<testing::PairingFlowsLab> lab;
  main.queue()->sync([&] { lab = std::make_unique<testing::PairingFlowsLab>(main.queue(), options); });
  auto eventually = [&](const std::function<bool()>& condition) {
    return testing::eventuallyOn(*main.queue(), condition);
  };
  // The document as it lies on the disk, read by a store of its own (nothing pending there).
  const auto phone = TestApp::makeCredential("Phone");
  auto storedState = [&]() -> std::optional<TrustRecordState> {
    PeerTrustStore onDisk(
        helper_keychain::makeTrustBlobStorage("app.test", std::make_shared<FileKeychain>(keychainDirectory)));
    return testing::trustStateOf(onDisk, phone.certificateDER);
  };
  auto openWindow = [&] {
    main.queue()->sync([&] { lab->flows().pairWirelessDevice(); });
    return eventually([&] { return lab->flows().isPairingWindowShown() && lab->pairing().port != 0; });
  };
  auto pressAllowOnceEnabled = [&] {
    EXPECT_TRUE(eventually([&] { return views.back()->sheetShown() && views.back()->allowEnabled; }));
    main.queue()->sync([&] { views.back()->pressAllow(); });
  };

  // The App runs the ceremony up to the prepared record; the disk fills before it activates.
  ASSERT_TRUE(openWindow());
  std::promise<void> prepared, full;
  auto firstAttempt =
      std::async(std::launch::async, [&, bootstrap = *lab->flows().pairingPayload(), address = lab->pairing()] {
        auto app = TestAppPairing::connect(address, phone, bootstrap);
        if (!app || !app->sendHello() || !app->receiveOnly<Message::ServerSASReady>()) return false;
        if (!app->send(Message::AppSASReady{}) || !app->send(Message::AppConfirmation{true})) return false;
        auto allowed = app->receiveOnly<Message::HelperConfirmation>();
        if (!allowed || !allowed->allowed || !app->receiveOnly<Message::Prepared>()) return false;
        prepared.set_value();
        if (full.get_future().wait_for(testing::kDefaultTimeout) != std::future_status::ready) return false;
        return app->send(Message::Activate{}) && app->waitForClose();
      });
  pressAllowOnceEnabled();
  ASSERT_EQ(prepared.get_future().wait_for(testing::kDefaultTimeout), std::future_status::ready);
  disk.fill();
  full.set_value();
  EXPECT_TRUE(firstAttempt.get()) << "the helper ends the ceremony and closes the connection";

  EXPECT_TRUE(eventually([&] { return views.back()->warning == kNotSaved; })) << "the window says so";
  EXPECT_TRUE(lab->flows().isPairingWindowShown()) << "and stays for the next attempt";
  EXPECT_TRUE(logs.sink().contains("pairing_trust_write step=activate result=failed " + kCause));
  EXPECT_TRUE(logs.sink().contains("pairing_trust_write step=rollback result=failed " + kCause + " retry=pending"));
  EXPECT_EQ(storedState(), TrustRecordState::prepared) << "the roll-back could not be written";
  main.queue()->sync([&] { EXPECT_TRUE(lab->coordinator().snapshot().wirelessPeers.empty()) << "not paired"; });

  // Space is freed; the user closes the window and pairs the same App in a new one.
  disk.free();
  main.queue()->sync([&] { lab->flows().cancelWirelessPairing(); });
  EXPECT_EQ(storedState(), TrustRecordState::tombstoned) << "the roll-back is written once it can be";
  EXPECT_TRUE(logs.sink().contains("trust_store_pending_rollback written=true"));

  ASSERT_TRUE(openWindow());
  auto secondAttempt =
      std::async(std::launch::async, [&, bootstrap = *lab->flows().pairingPayload(), address = lab->pairing()] {
        auto app = TestAppPairing::connect(address, phone, bootstrap);
        return app ? app->pair(true, "Phone") : TestAppPairing::Outcome{};
      });
  pressAllowOnceEnabled();
  auto outcome = secondAttempt.get();
  EXPECT_EQ(outcome.end, TestAppPairing::End::paired) << outcome.stoppedAt;
  EXPECT_EQ(storedState(), TrustRecordState::trusted);

  main.queue()->sync([&] { lab.reset(); });
}

}  // namespace
}  // namespace lq
