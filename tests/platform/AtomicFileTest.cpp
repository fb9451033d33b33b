#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Logger.h"
#include "platform/Uuid.h"
#include "support/TempDir.h"

namespace lq {
namespace {

std::string temporaryName(const std::string& target) { return target + ".tmp-" + Uuid::random().string(); }

std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

bool acceptsF(std::string_view target) { return target == "f"; }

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
  // The half-written temporary file stays behind until a clean-up removes it.
  ASSERT_EQ(entries(dir.path()), 2u);
  EXPECT_EQ(removeStaleTemporaryFiles(dir.path(), acceptsF), 1u);
  EXPECT_EQ(entries(dir.path()), 1u);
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

// The reader that follows the user's own link: a plain file as ever; a link of this user's in a
// folder only this user may write to, followed to a regular file (never waiting on a FIFO);
// the same link in a folder others may write to refused.
TEST(AtomicFile, ReadThroughOwnLinkFollowsOnlyTheUsersLinkToARegularFile) {
  testing::TempDir dir;
  ASSERT_EQ(atomicWriteFile(dir / "real", asBytes("x")), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory(dir / "links");
  std::filesystem::permissions(dir / "links", std::filesystem::perms(0755));
  std::filesystem::create_directory(dir / "open");
  std::filesystem::permissions(dir / "open", std::filesystem::perms(0777));
  std::filesystem::create_symlink(dir / "real", dir / "links" / "real");
  std::filesystem::create_symlink("../real", dir / "links" / "relative");
  std::filesystem::create_symlink(dir / "fifo", dir / "links" / "fifo");
  std::filesystem::create_symlink(dir / "folder", dir / "links" / "folder");
  std::filesystem::create_symlink(dir / "missing", dir / "links" / "dangling");
  std::filesystem::create_symlink(dir / "real", dir / "open" / "real");
  struct Case {
    std::filesystem::path path;
    int error;  // 0: reads "x"
  };
  const Case cases[] = {
      {dir / "real", 0},           {dir / "links" / "real", 0},      {dir / "links" / "relative", 0},
      {dir / "links" / "fifo", EINVAL}, {dir / "links" / "folder", EISDIR}, {dir / "links" / "dangling", ENOENT},
      {dir / "open" / "real", ELOOP},   {dir / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    int error = -1;
    auto bytes = readWholeFileThroughOwnLink(c.path, &error);
    EXPECT_EQ(error, c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(bytes, bytesOf("x")) << c.path;
    } else {
      EXPECT_FALSE(bytes) << c.path;
    }
  }
}

TEST(AtomicFile, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"fifo", EINVAL}, Case{"folder", EISDIR}}) {
    int error = 0;
    EXPECT_FALSE(readWholeFile(dir / c.name, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(AtomicFile, PrivateDirectoryGetsItsMode) {
  testing::TempDir dir;
  auto sub = dir / "a" / "b";
  ASSERT_EQ(ensurePrivateDirectory(sub), 0);
  struct stat st {};
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// MARK: - What killed writers leave behind

TEST(AtomicFile, OnlyOurStaleTemporaryFilesAreRemoved) {
  testing::TempDir dir;
  ASSERT_EQ(atomicWriteFile(dir / "f", asBytes("kept")), 0);
  const std::string stale = temporaryName("f");
  ASSERT_EQ(atomicWriteFile(dir / stale, asBytes("left by a killed writer")), 0);
  std::string lowercase = "f.tmp-" + Uuid::random().string();
  std::transform(lowercase.begin(), lowercase.end(), lowercase.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  ASSERT_EQ(atomicWriteFile(dir / lowercase, asBytes("also ours")), 0);
  // Names of other targets, names that only look alike, and things that are no regular file.
  const std::vector<std::string> kept{temporaryName("g"),
                                      "f.tmp-123",
                                      "f.tmp-" + Uuid::random().string() + "x",
                                      ".tmp-" + Uuid::random().string(),
                                      temporaryName("f") + "-link",
                                      temporaryName("f"),
                                      temporaryName("f")};
  for (std::size_t i = 0; i + 3 < kept.size(); ++i) ASSERT_EQ(atomicWriteFile(dir / kept[i], asBytes("x")), 0);
  std::filesystem::create_symlink(dir / "f", dir / kept[4]);
  ASSERT_EQ(::mkfifo((dir / kept[5]).c_str(), 0600), 0);  // opening it must not wait for a writer
  std::filesystem::create_directory(dir / kept[6]);

  EXPECT_EQ(removeStaleTemporaryFiles(dir.path(), acceptsF), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / stale));
  EXPECT_FALSE(std::filesystem::exists(dir / lowercase));
  for (const std::string& name : kept)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name;
  EXPECT_EQ(readWholeFile(dir / "f"), bytesOf("kept"));
  EXPECT_EQ(removeStaleTemporaryFiles(dir / "missing", acceptsF), 0u);
}

TEST(AtomicFile, AWriteInProgressIsNeverRemoved) {
  testing::TempDir dir;
  std::size_t removedMeanwhile = 99;
  AtomicWriteOptions options;
  options.midWriteHookForTesting = [&](int) { removedMeanwhile = removeStaleTemporaryFiles(dir.path(), acceptsF); };
  ASSERT_EQ(atomicWriteFile(dir / "f", asBytes("written while a clean-up ran"), options), 0);
  EXPECT_EQ(removedMeanwhile, 0u);
  EXPECT_EQ(readWholeFile(dir / "f"), bytesOf("written while a clean-up ran"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, AFailedDirectorySyncIsLoggedButTheWriteStands) {
  testing::TempDir dir;
  ScopedLogCapture capture;
  AtomicWriteOptions options;
  options.directorySyncForTesting = [] { return EIO; };
  EXPECT_EQ(atomicWriteFile(dir / "f", asBytes("new"), options), 0);
  EXPECT_EQ(readWholeFile(dir / "f"), bytesOf("new"));
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::error);
  EXPECT_EQ(records[0].message, "atomic_write_directory_sync_failed file=f errno=5");
}

}  // namespace
}  // namespace lq
