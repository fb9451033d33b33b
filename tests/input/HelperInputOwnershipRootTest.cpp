// The lock file refuses another user's file at its path, and another user's runtime directory
// as its folder. Making a file of another user needs root, so these tests have an executable of
// their own, labelled `root`.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "input/HelperInputOwnershipLock.h"
#include "support/Requirements.h"
#include "support/TempDir.h"

namespace lq {
namespace {

TEST(HelperInputOwnershipRootTest, AnotherUsersFileIsRefusedWithoutWriting) {
  LQ_REQUIRE_ROOT();
  lq::testing::TempDir dir;
  const auto path = dir.path() / HelperInputOwnershipLock::fileName();
  std::ofstream(path) << "someone else";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  HelperInputOwnershipLock lock("Lumiquill Helper", dir.path());
  EXPECT_FALSE(lock.acquire());
  EXPECT_FALSE(lock.conflictingIdentity());
  EXPECT_EQ(HelperInputOwnershipLock::conflictOwnerText(lock.conflictingIdentity()), "another Lumiquill Helper");

  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  EXPECT_EQ(content.str(), "someone else");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u) << "another user's file is not touched at all";
}

TEST(HelperInputOwnershipRootTest, AnotherUsersRuntimeDirectoryIsNotUsed) {
  LQ_REQUIRE_ROOT();
  lq::testing::TempDir root;
  const auto runtime = root.path() / std::to_string(::getuid());
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  EXPECT_EQ(HelperInputOwnershipLock::defaultDirectory(root.path()), std::filesystem::path("/tmp/"));
}

}  // namespace
}  // namespace lq
