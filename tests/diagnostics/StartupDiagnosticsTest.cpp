#include <gtest/gtest.h>

#include "diagnostics/StartupDiagnostics.h"

namespace lq {
namespace {

Bundle bundleWithDisplayName(std::optional<InfoValue> name) {
  InfoDictionary info;
  if (name) info.emplace("CFBundleDisplayName", *name);
  return Bundle("app.example.helper", info);
}

TEST(HelperProductIdentity, DisplayNameFallsBackUnlessANonEmptyText) {
  struct Case {
    std::optional<InfoValue> value;
    const char* expected;
  } cases[] = {
      {std::nullopt, "Lumiquill Helper"},
      {InfoValue{true}, "Lumiquill Helper"},
      {InfoValue{std::int64_t{3}}, "Lumiquill Helper"},
      {InfoValue{std::string("")}, "Lumiquill Helper"},
      {InfoValue{std::string("   \t\n")}, "Lumiquill Helper"},
      {InfoValue{std::string("  My Helper \n")}, "My Helper"},
      {InfoValue{std::string("Helper")}, "Helper"},
  };
  for (const auto& c : cases) EXPECT_EQ(HelperProductIdentity::displayName(bundleWithDisplayName(c.value)), c.expected);
}

TEST(StartupDiagnostics, SubsystemIsTheBundleIdentifierOrTheFallback) {
  EXPECT_EQ(StartupDiagnostics::subsystemFor(Bundle("app.example.helper", {})), "app.example.helper");
  Bundle anonymous(std::nullopt, {});
  EXPECT_EQ(StartupDiagnostics::subsystemFor(anonymous), "LumiquillHelper");

  ScopedLogCapture capture;
  Logger startup(StartupDiagnostics::subsystemFor(anonymous), "Startup");
  startup.notice("event=%{public}s", {"x"});
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "LumiquillHelper");
  EXPECT_EQ(records[0].category, "Startup");
}

TEST(StartupDiagnostics, SharedLoggersUseTheMainBundleAndTheirCategories) {
  EXPECT_EQ(StartupDiagnostics::subsystem(), Bundle::main().bundleIdentifier().value_or("LumiquillHelper"));
  EXPECT_EQ(StartupDiagnostics::logger().category(), "Startup");
  EXPECT_EQ(StartupDiagnostics::launcherLogger().category(), "LauncherState");
  EXPECT_EQ(StartupDiagnostics::momentumLogger().category(), "InputMomentum");
  EXPECT_EQ(&StartupDiagnostics::logger(), &StartupDiagnostics::logger());
  EXPECT_EQ(StartupDiagnostics::logger().subsystem(), StartupDiagnostics::subsystem());
}

}  // namespace
}  // namespace lq
