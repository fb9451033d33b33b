// The pretty host name from machine-info texts, and the two readers on the real system.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/HostName.h"
#include "support/TempDir.h"

namespace lq {
namespace {

TEST(HostNameTest, PrettyHostNameFromMachineInfoTexts) {
  struct Row {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
      {"PRETTY_HOSTNAME='Studio \"Mac\"'", "Studio \"Mac\""},
      {"PRETTY_HOSTNAME=Workshop", "Workshop"},
      {"  PRETTY_HOSTNAME = \"Spaced\"  \r\n", "Spaced"},
      {"PRETTY_HOSTNAME=\"Back\\\\slash \\\"quoted\\\"\"", "Back\\slash \"quoted\""},
      {"CHASSIS=laptop\n# PRETTY_HOSTNAME=Commented\nLOCATION=Desk", std::nullopt},
      {"; PRETTY_HOSTNAME=Commented", std::nullopt},
      {"PRETTY_HOSTNAME=", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"", std::nullopt},
      {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
      {"PRETTY_HOSTNAMES=Other\nXPRETTY_HOSTNAME=Other", std::nullopt},
      {"PRETTY_HOSTNAME=\"Caf\xC3\xA9 \xE2\x80\x94 Atelier\"", "Caf\xC3\xA9 \xE2\x80\x94 Atelier"},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(prettyHostNameFromMachineInfo(row.text), row.expected) << row.text;
}

TEST(HostNameTest, ReadsTheFileAndAnswersNothingWithoutOne) {
  testing::TempDir dir;
  EXPECT_EQ(prettyHostName(dir / "missing"), std::nullopt);
  std::ofstream(dir / "machine-info") << "ICON_NAME=computer-laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n";
  EXPECT_EQ(prettyHostName(dir / "machine-info"), "Ada's Laptop");
  auto host = processHostName();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->empty());
}

}  // namespace
}  // namespace lq
