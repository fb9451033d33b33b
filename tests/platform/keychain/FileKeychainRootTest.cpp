// Files and directories of another user where the keychain keeps its items: making them needs
// root, so these tests have an executable of their own, labelled `root`.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/AtomicFile.h"
#include "platform/Uuid.h"
#include "platform/keychain/FileKeychain.h"
#include "support/Requirements.h"
#include "support/TempDir.h"

namespace lq {
namespace {

namespace status = keychain_status;
constexpr uid_t kNobody = 65534;

// A keychain holding one item "x"; the tests hand its file or directory to another user.
class FileKeychainRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LQ_REQUIRE_ROOT();
    ASSERT_EQ(keychain.add(item, asBytes("x")), status::success);
  }
  testing::TempDir dir;
  FileKeychain keychain{dir / "keychain"};
  KeychainItemID item = KeychainItemID::genericPassword("s", "a");
};

TEST_F(FileKeychainRootTest, AnotherUsersItemFileIsUnreadable) {
  ASSERT_EQ(::chown((dir / "keychain" / keychainItemDigest(item)).c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(keychain.copyMatching(item).status, status::io);
}

TEST_F(FileKeychainRootTest, ADirectoryOfAnotherUserIsNeitherReadNorWritten) {
  ASSERT_EQ(::chown((dir / "keychain").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(keychain.copyMatching(item).status, status::io);
  EXPECT_EQ(keychain.update(item, asBytes("y")), status::io);
  EXPECT_EQ(keychain.add(KeychainItemID::genericPassword("s", "b"), asBytes("y")), status::io);
  EXPECT_EQ(readWholeFile(dir / "keychain" / keychainItemDigest(item)), bytesOf("x"));
}

TEST_F(FileKeychainRootTest, AnotherUsersTemporaryFileIsNotRemoved) {
  const auto path = dir / ("f.tmp-" + Uuid::random().string());
  ASSERT_EQ(atomicWriteFile(path, asBytes("theirs")), 0);
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(removeStaleTemporaryFiles(dir.path(), [](std::string_view target) { return target == "f"; }), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lq
