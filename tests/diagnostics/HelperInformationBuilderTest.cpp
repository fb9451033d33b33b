#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "diagnostics/HelperInformationBuilder.h"
#include "platform/Uuid.h"

namespace lq {
namespace {

constexpr std::string_view kKey = HelperInformationBuilder::installationIDKey;

Bundle bundleWith(InfoDictionary info) { return Bundle("app.test.helper", std::move(info)); }

Bundle releasedBundle() {
  return bundleWith({{std::string(info_keys::shortVersion), std::string("2.4.1")},
                     {std::string(info_keys::version), std::string("317")}});
}

TEST(HelperInformationBuilderBuildNumber, AcceptsOnlyWholeSignedDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"317", 317},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.2", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit is no decimal digit here
  };
  for (const Case& c : cases)
    EXPECT_EQ(HelperInformationBuilder::parseBuildNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(HelperInformationBuilderInformation, BuildsTheRecordFromTheBundleAndTheStoredIdentifier) {
  auto defaults = UserDefaults::makeInMemory();
  defaults->setString(kKey, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  auto record = HelperInformationBuilder::helperInformation(*defaults, releasedBundle(), "app.test.helper");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->schema, 1);
  EXPECT_EQ(record->product, "app.test.helper");
  EXPECT_EQ(record->version, "2.4.1");
  EXPECT_EQ(record->build, 317);
  EXPECT_EQ(record->compatibilityRevision, 1);
  EXPECT_EQ(record->installationID, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_FALSE(record->inputPermissionGranted) << "the input session fills the permission in";
  EXPECT_TRUE(record->isValid());
}

TEST(HelperInformationBuilderInformation, KeepsOneCanonicalInstallationIdentifier) {
  auto defaults = UserDefaults::makeInMemory();
  auto first = HelperInformationBuilder::helperInformation(*defaults, releasedBundle(), "p");
  ASSERT_TRUE(first);
  ASSERT_TRUE(Uuid::parse(first->installationID));
  EXPECT_EQ(defaults->string(kKey), first->installationID) << "a new identifier is stored";
  EXPECT_EQ(HelperInformationBuilder::helperInformation(*defaults, releasedBundle(), "p")->installationID,
            first->installationID);

  defaults->setString(kKey, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(HelperInformationBuilder::helperInformation(*defaults, releasedBundle(), "p")->installationID,
            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(defaults->string(kKey), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F") << "rewritten in upper case";

  for (DefaultsValue unusable : {DefaultsValue{std::string("not-a-uuid")}, DefaultsValue{std::int64_t{5}}}) {
    defaults->set(kKey, unusable);
    auto replaced = HelperInformationBuilder::helperInformation(*defaults, releasedBundle(), "p");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(Uuid::parse(replaced->installationID));
    EXPECT_NE(replaced->installationID, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(defaults->string(kKey), replaced->installationID);
  }
}

TEST(HelperInformationBuilderInformation, NoRecordWithoutAUsableVersionOrBuildButTheIdentifierIsMade) {
  const std::pair<const char*, InfoDictionary> cases[] = {
      {"no version", {{std::string(info_keys::version), std::string("3")}}},
      {"version not a text",
       {{std::string(info_keys::shortVersion), true}, {std::string(info_keys::version), std::string("3")}}},
      {"no build", {{std::string(info_keys::shortVersion), std::string("1.0")}}},
      {"build not a text",
       {{std::string(info_keys::shortVersion), std::string("1.0")},
        {std::string(info_keys::version), std::int64_t{3}}}},
      {"build with a dot",
       {{std::string(info_keys::shortVersion), std::string("1.0")},
        {std::string(info_keys::version), std::string("3.1")}}},
      {"empty build",
       {{std::string(info_keys::shortVersion), std::string("1.0")},
        {std::string(info_keys::version), std::string("")}}},
  };
  for (const auto& [name, info] : cases) {
    auto defaults = UserDefaults::makeInMemory();
    EXPECT_FALSE(HelperInformationBuilder::helperInformation(*defaults, bundleWith(info), "p")) << name;
    EXPECT_TRUE(defaults->string(kKey)) << name << ": the identifier step always completes";
  }
}

TEST(HelperInformationBuilderInformation, ConcurrentFirstCallsAgreeOnOneIdentifier) {
  auto defaults = UserDefaults::makeInMemory();
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = HelperInformationBuilder::helperInformation(*defaults, releasedBundle(), "p")->installationID;
    });
  for (auto& t : threads) t.join();
  for (const auto& id : seen) EXPECT_EQ(id, seen.front());
}

TEST(HelperInformationBuilderInformation, TheHelpersOwnRecordIsValid) {
  auto previous = UserDefaults::standard();
  UserDefaults::setStandard(UserDefaults::makeInMemory());
  auto record = HelperInformationBuilder::helperInformation();
  UserDefaults::setStandard(previous);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->product, HelperInformationBuilder::productIdentifier());
  EXPECT_EQ(std::optional<std::string>(record->product), Bundle::main().bundleIdentifier());
  EXPECT_TRUE(record->isValid());
}

}  // namespace
}  // namespace lq
