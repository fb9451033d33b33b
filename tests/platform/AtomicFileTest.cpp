#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace lq {
namespace {

TEST(AtomicFile, WritesWithModeAndReplacesWhole) {
  testing::TempDir dir;
  auto path = dir / "f";
  ASSERT_EQ(atomicWriteFile(path, asBytes("one")), 0);
  ASSERT_EQ(atomicWriteFile(path, asBytes("two!")), 0);
  EXPECT_EQ(readWholeFile(path), bytesOf("two!"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ExclusiveWriteRefusesAnExistingFile) {
  testing::TempDir dir;
  auto path = dir / "f";
  AtomicWriteOptions exclusive;
  exclusive.exclusive = true;
  ASSERT_EQ(atomicWriteFile(path, asBytes("first"), exclusive), 0);
  EXPECT_EQ(atomicWriteFile(path, asBytes("second"), exclusive), EEXIST);
  EXPECT_EQ(readWholeFile(path), bytesOf("first"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AProcessKilledMidWriteLeavesTheOldFileIntact) {
  testing::TempDir dir;
  auto path = dir / "f";
  ASSERT_EQ(atomicWriteFile(path, asBytes("old contents")), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicWriteOptions dying;
    dying.midWriteHookForTesting = [](int) { ::_exit(9); };
    atomicWriteFile(path, Bytes(1 << 20, 'x'), dying);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(readWholeFile(path), bytesOf("old contents"));
}

TEST(AtomicFile, ReadRefusesSymbolicLinks) {
  testing::TempDir dir;
  ASSERT_EQ(atomicWriteFile(dir / "real", asBytes("x")), 0);
  std::filesystem::create_symlink(dir / "real", dir / "link");
  int error = 0;
  EXPECT_FALSE(readWholeFile(dir / "link", &error));
  EXPECT_EQ(error, ELOOP);
}

TEST(AtomicFile, PrivateDirectoryGetsItsMode) {
  testing::TempDir dir;
  auto sub = dir / "a" / "b";
  ASSERT_EQ(ensurePrivateDirectory(sub), 0);
  struct stat st {};
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace lq
