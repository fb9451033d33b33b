#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/AtomicFile.h"
#include "platform/Logger.h"
#include "support/TempDir.h"

namespace lq {
namespace {

TEST(UserDefaults, TypedReadsFollowFoundationConversions) {
  auto d = UserDefaults::makeInMemory();
  d->setBool("b", true);
  d->setInteger("i", 42);
  d->setDouble("x", 2.5);
  d->setString("s", "YES");
  d->setData("data", Bytes{1, 2, 3});
  d->setStringArray("arr", {"en", "fr"});

  EXPECT_TRUE(d->boolValue("b"));
  EXPECT_TRUE(d->boolValue("i"));
  EXPECT_TRUE(d->boolValue("s"));
  EXPECT_FALSE(d->boolValue("absent"));
  EXPECT_FALSE(d->boolValue("data"));
  EXPECT_EQ(d->storedBool("b"), true);
  EXPECT_EQ(d->storedBool("i"), std::nullopt);
  EXPECT_EQ(d->integerValue("i"), 42);
  EXPECT_EQ(d->integerValue("x"), 2);
  EXPECT_EQ(d->integerValue("b"), 1);
  EXPECT_DOUBLE_EQ(d->doubleValue("x"), 2.5);
  EXPECT_EQ(d->string("s"), "YES");
  EXPECT_EQ(d->string("i"), std::nullopt);
  EXPECT_EQ(d->data("data"), (Bytes{1, 2, 3}));
  EXPECT_EQ(d->stringArray("arr"), (std::vector<std::string>{"en", "fr"}));
  d->remove("b");
  EXPECT_FALSE(d->contains("b"));
}

TEST(UserDefaults, ArgumentDomainOverridesForTheProcessOnly) {
  testing::TempDir dir;
  auto path = dir / "defaults.json";
  {
    auto d = UserDefaults::openFile(path);
    d->setStringArray("AppleLanguages", {"de"});
    d->setArgument("AppleLanguages", std::vector<std::string>{"ja"});
    EXPECT_EQ(d->stringArray("AppleLanguages"), std::vector<std::string>{"ja"});
    d->setString("other", "x");  // a write must not persist the argument value
  }
  auto reopened = UserDefaults::openFile(path);
  EXPECT_EQ(reopened->stringArray("AppleLanguages"), std::vector<std::string>{"de"});
}

TEST(UserDefaults, FileStorePersistsEveryKindPrivately) {
  testing::TempDir dir;
  auto path = dir / "conf" / "defaults.json";
  {
    auto d = UserDefaults::openFile(path);
    d->setBool("b", false);
    d->setInteger("i", -7);
    d->setDouble("x", 0.1);
    d->setString("s", "text \"quoted\"");
    d->setData("data", Bytes{0, 255});
    d->setStringArray("arr", {});
  }
  auto d = UserDefaults::openFile(path);
  EXPECT_EQ(d->storedBool("b"), false);
  EXPECT_EQ(d->integerValue("i"), -7);
  EXPECT_EQ(d->doubleValue("x"), 0.1);
  EXPECT_EQ(d->string("s"), "text \"quoted\"");
  EXPECT_EQ(d->data("data"), (Bytes{0, 255}));
  EXPECT_EQ(d->stringArray("arr"), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserDefaults, FileSurvivesAWriterKilledMidWrite) {
  testing::TempDir dir;
  auto path = dir / "defaults.json";
  UserDefaults::openFile(path)->setString("kept", "old");
  auto good = readWholeFile(path);
  ASSERT_TRUE(good);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicWriteOptions dying;
    dying.midWriteHookForTesting = [](int) { ::_exit(9); };
    std::map<std::string, DefaultsValue, std::less<>> next{{"kept", std::string(100000, 'n')}};
    atomicWriteFile(path, asBytes(encodeDefaultsDocument(next)), dying);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(readWholeFile(path), good);
  EXPECT_EQ(UserDefaults::openFile(path)->string("kept"), "old");
}

TEST(UserDefaults, FifoAtTheSettingsPathDoesNotHoldUpOpening) {
  testing::TempDir dir;
  auto path = dir / "defaults.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ScopedLogCapture capture;
  auto d = UserDefaults::openFile(path);
  EXPECT_TRUE(d->keys().empty());
  EXPECT_TRUE(capture.sink().contains("defaults_open_failed"));
  d->setBool("fresh", true);
  EXPECT_EQ(UserDefaults::openFile(path)->storedBool("fresh"), true);
}

TEST(UserDefaults, UnparseableFileIsLoggedAndKeptAside) {
  testing::TempDir dir;
  auto path = dir / "defaults.json";
  ASSERT_EQ(atomicWriteFile(path, asBytes("{not json")), 0);
  ScopedLogCapture capture;
  auto d = UserDefaults::openFile(path);
  EXPECT_TRUE(d->keys().empty());
  EXPECT_TRUE(capture.sink().contains("defaults_unreadable"));
  int asideCount = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) {
      ++asideCount;
      EXPECT_EQ(readWholeFile(entry.path()), bytesOf("{not json"));
    }
  }
  EXPECT_EQ(asideCount, 1);
  d->setBool("fresh", true);
  EXPECT_EQ(UserDefaults::openFile(path)->storedBool("fresh"), true);
}

TEST(UserDefaults, DocumentDecodingRefusesWhatTheStoreNeverWrites) {
  EXPECT_FALSE(decodeDefaultsDocument("[]"));
  EXPECT_FALSE(decodeDefaultsDocument(R"({"a": null})"));
  EXPECT_FALSE(decodeDefaultsDocument(R"({"a": [1]})"));
  EXPECT_FALSE(decodeDefaultsDocument(R"({"a": {"data": "***"}})"));
  EXPECT_TRUE(decodeDefaultsDocument(R"({"a": {"data": "AAE="}, "b": 1.0})"));
}

TEST(UserDefaults, ConcurrentWritersLeaveEveryValue) {
  testing::TempDir dir;
  auto d = UserDefaults::openFile(dir / "defaults.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) d->setInteger("k" + std::to_string(t) + "." + std::to_string(i), i);
    });
  for (auto& th : threads) th.join();
  auto reopened = UserDefaults::openFile(dir / "defaults.json");
  EXPECT_EQ(reopened->keys().size(), 100u);
}

}  // namespace
}  // namespace lq
