// What the coordinator keeps across a restart: the file-backed user defaults in a private
// XDG_CONFIG_HOME and the trust store on the file keychain in a private XDG_DATA_HOME, both
// written atomically. Each "restart" opens the files again and makes a new coordinator.

#include <stdlib.h>

#include <fstream>

#include "CoordinatorFixture.h"
#include "identity/KeychainAdapters.h"
#include "platform/Logger.h"
#include "platform/keychain/FileKeychain.h"
#include "support/TempDir.h"

namespace lq::testing {
namespace {

constexpr std::string_view kBundle = "app.test.coordinator";

class CoordinatorPersistenceTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    restart();
  }

  // Opens the stores from their files and makes a new coordinator over them.
  void restart() {
    coordinator_.reset();
    defaults_ = UserDefaults::openFile(UserDefaults::defaultFilePath(kBundle));
    keychain_ = std::make_shared<FileKeychain>(*FileKeychain::defaultDirectory(kBundle));
    blobs_ = std::make_shared<KeychainTrustBlobStorage>(std::string(kBundle) + ".peers", "paired-peers-v1", keychain_);
    trust_ = std::make_shared<PeerTrustStore>(blobs_);
    lifecycle_ = std::make_shared<ScriptedLifecycle>();
    names_ = std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(
        defaults_, std::string(UserDefaultsHelperWirelessPeerNameStore::defaultKeyPrefix),
        std::string(UserDefaultsHelperWirelessPeerNameStore::defaultAliasKeyPrefix));
    VirtualClock& clock = scheduler_.clock();
    coordinator_ = HelperWirelessSettingsCoordinator::make(
        std::make_shared<UserDefaultsHelperWirelessPreference>(
            defaults_, std::string(UserDefaultsHelperWirelessPreference::defaultKey)),
        lifecycle_, trust_, names_, nullptr, defaults_,
        std::string(HelperWirelessSettingsCoordinator::defaultSelectedDeviceKey),
        HelperWirelessSettingsCoordinator::defaultPairingWindowDuration, [&clock] { return clock.now(); }, nullptr,
        main_);
  }

  void storeRecords(const std::vector<TrustRecord>& records) {
    ASSERT_TRUE(blobs_->replaceAtomically(*PeerTrustStore::Envelope::encode(records)));
  }
  std::filesystem::path defaultsPath() const { return UserDefaults::defaultFilePath(kBundle); }
  std::optional<std::string> trustDocument() {
    auto bytes = blobs_->read();
    if (!bytes || !*bytes) return std::nullopt;
    return std::string(asText(**bytes));
  }
  std::vector<std::string> filesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir dir_;
  VirtualScheduler scheduler_;
  std::shared_ptr<VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<FileKeychain> keychain_;
  std::shared_ptr<KeychainTrustBlobStorage> blobs_;
  std::shared_ptr<PeerTrustStore> trust_;
  std::shared_ptr<ScriptedLifecycle> lifecycle_;
  std::shared_ptr<UserDefaultsHelperWirelessPeerNameStore> names_;
  std::shared_ptr<HelperWirelessSettingsCoordinator> coordinator_;
};

TEST_F(CoordinatorPersistenceTest, PreferenceSelectionNotesAndNamesSurviveARestart) {
  const Bytes a = identity(1), b = identity(2);
  storeRecords({recordFor(a), recordFor(b)});
  coordinator_->setWirelessEnabled(true);
  coordinator_->authenticatedConnectionDidOpen({a, std::make_shared<ScriptedStream>(), "Anna's iPhone"});
  ASSERT_TRUE(coordinator_->setLocalAlias("Desk", b));
  ASSERT_TRUE(coordinator_->selectDevice(b));

  restart();
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), b);
  EXPECT_EQ(coordinator_->rememberedSelectedDeviceReference(), "Desk");
  auto snapshot = coordinator_->snapshot();
  EXPECT_TRUE(snapshot.isEnabled);
  EXPECT_EQ(lifecycle_->calls, std::vector<std::string>{"start"});
  ASSERT_EQ(snapshot.wirelessPeers.size(), 2u);
  EXPECT_EQ(snapshot.wirelessPeers[0].reference, "Anna's iPhone");
  EXPECT_EQ(snapshot.wirelessPeers[1].reference, "Desk");
  EXPECT_EQ(snapshot.selectedDeviceIdentityID, b);

  // Written atomically: only the documents themselves are left behind.
  EXPECT_EQ(filesIn(defaultsPath().parent_path()), std::vector<std::string>{"defaults.json"});
  for (const auto& name : filesIn(keychain_->directory())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(CoordinatorPersistenceTest, ASelectionOfAnotherLengthSelectsNothingAndStaysInTheFile) {
  for (std::size_t length : {31u, 33u}) {
    SCOPED_TRACE(length);
    storeRecords({recordFor(identity(1))});
    defaults_->setData("selectedInputDeviceIdentityID", Bytes(length, 0x01));
    restart();
    EXPECT_FALSE(coordinator_->selectedDeviceIdentityID());
    (void)coordinator_->snapshot();
    restart();
    EXPECT_EQ(defaults_->data("selectedInputDeviceIdentityID"), Bytes(length, 0x01));
  }
}

TEST_F(CoordinatorPersistenceTest, AnUnparseableDefaultsFileIsMovedAsideAndTheCoordinatorStartsOff) {
  storeRecords({recordFor(identity(1))});
  defaults_->setBool("wirelessEnabled", true);
  defaults_->setData("selectedInputDeviceIdentityID", identity(1));
  {
    std::ofstream out(defaultsPath(), std::ios::binary | std::ios::trunc);
    out << "{\"wirelessEnabled\": tru";
  }
  ScopedLogCapture log;
  restart();
  EXPECT_TRUE(log.sink().contains("defaults_unreadable"));
  auto files = filesIn(defaultsPath().parent_path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("defaults.json.corrupt-", 0), 0u) << files[0];
  EXPECT_FALSE(coordinator_->selectedDeviceIdentityID());
  auto snapshot = coordinator_->snapshot();
  EXPECT_FALSE(snapshot.isEnabled);
  EXPECT_TRUE(lifecycle_->calls.empty());
  ASSERT_EQ(snapshot.wirelessPeers.size(), 1u) << "the trust store is separate";
}

TEST_F(CoordinatorPersistenceTest, ATrustDocumentThatDoesNotDecodeIsNeverRewrittenAndLoggedOncePerChange) {
  const Bytes a = identity(1);
  storeRecords({recordFor(a)});
  coordinator_->setWirelessEnabled(true);
  ASSERT_TRUE(coordinator_->lifecycleStarted());
  ASSERT_TRUE(blobs_->replaceAtomically(bytesOf("{\"version\":1,\"records\":[{\"peerID\":")));
  auto before = trustDocument();

  ScopedLogCapture log;
  restart();
  coordinator_->setWirelessEnabled(true);
  auto snapshot = coordinator_->snapshot();
  EXPECT_TRUE(snapshot.wirelessPeers.empty());
  EXPECT_FALSE(coordinator_->lifecycleStarted());
  EXPECT_TRUE(lifecycle_->calls.empty());
  EXPECT_EQ(coordinator_->removeWirelessPeer(a).error(), TrustStoreError::corrupt());
  auto note = coordinator_->setLocalAlias("Desk", a);
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error(), HelperSetLocalAliasError{TrustStoreError::corrupt()});
  coordinator_->authenticatedConnectionDidOpen({a, std::make_shared<ScriptedStream>(), std::nullopt});
  (void)coordinator_->snapshot();
  EXPECT_EQ(trustDocument(), before) << "never rewritten";

  auto lines = [&](std::string_view fragment) {
    std::size_t n = 0;
    for (const auto& message : log.sink().messages()) n += message.find(fragment) != std::string::npos;
    return n;
  };
  EXPECT_EQ(lines("wireless_trust_store readable=false error=corrupt"), 1u);
  storeRecords({recordFor(a)});
  (void)coordinator_->snapshot();
  (void)coordinator_->snapshot();
  EXPECT_EQ(lines("wireless_trust_store readable=true"), 1u);
  EXPECT_TRUE(coordinator_->lifecycleStarted());
}

}  // namespace
}  // namespace lq::testing
