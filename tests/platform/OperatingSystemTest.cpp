#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>

#include "platform/OperatingSystem.h"
#include "support/TempDir.h"

namespace lq {
namespace {

TEST(OperatingSystem, ReleaseTextsGiveTheirLeadingNumbers) {
  struct Case {
    const char* release;
    OperatingSystemVersion expected;
  } cases[] = {
      {"6.1.0-18-amd64", {6, 1, 0}}, {"5.10", {5, 10, 0}}, {"6.5.13+rpt-rpi-v8", {6, 5, 13}},
      {"4.19.0.1", {4, 19, 0}},      {"", {0, 0, 0}},      {"linux", {0, 0, 0}},
      {"7.x.2", {7, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOperatingSystemVersion(c.release), c.expected) << c.release;
  EXPECT_GT(operatingSystemVersion().major, 0);
}

TEST(OperatingSystem, PrettyNameIsReadAsOsReleaseWritesIt) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"Debian's file",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"bare value with trailing blanks", "ID=arch\nPRETTY_NAME=Arch  \t\n", "Arch"},
      {"single quotes keep backslashes", "PRETTY_NAME='A \\\"b\\\"'\n", "A \\\"b\\\""},
      {"double quotes unescape", "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\\\ \\`x\\`\"\n", "Say \"hi\" $HOME \\ `x`"},
      {"comments and indentation", "# PRETTY_NAME=\"Commented\"\n  PRETTY_NAME=\"Indented\"\n", "Indented"},
      {"the last assignment wins", "PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "Second"},
      {"a longer key is another key", "PRETTY_NAME_EXTRA=\"No\"\n", "Linux"},
      {"CRLF line ends", "PRETTY_NAME=\"Windows-edited\"\r\nID=x\r\n", "Windows-edited"},
      {"missing", "NAME=Foo\n", "Linux"},
      {"empty", "PRETTY_NAME=\"\"\n", "Linux"},
      {"no file text", "", "Linux"},
      {"control characters dropped", "PRETTY_NAME=\"Bad\x1b[31mName\x7f\"\n", "Bad[31mName"},
      {"long names cut at 80 bytes", "PRETTY_NAME=\"" + std::string(100, 'x') + "\"\n", std::string(80, 'x')},
      // 79 ASCII bytes, then a two-byte letter that would straddle the limit.
      {"never inside a character", "PRETTY_NAME=\"" + std::string(79, 'y') + "\xc3\xa9z\"\n", std::string(79, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyNameFromOsRelease(c.text), c.expected) << c.what;
}

TEST(OperatingSystem, DescriptionTakesTheFirstReadableFileAndTheKernelRelease) {
  testing::TempDir dir;
  const auto etc = dir / "etc-os-release";
  const auto lib = dir / "lib-os-release";
  std::ofstream(lib) << "PRETTY_NAME=\"From lib\"\n";
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);

  // /etc missing: the vendor's file counts.
  const std::filesystem::path missingFirst[] = {etc, lib};
  EXPECT_EQ(operatingSystemDescription(missingFirst), (OperatingSystemDescription{"From lib", names.release}));

  // A FIFO in /etc's place is passed over without blocking on it.
  ASSERT_EQ(::mkfifo(etc.c_str(), 0600), 0);
  EXPECT_EQ(operatingSystemDescription(missingFirst).name, "From lib");
  std::filesystem::remove(etc);

  std::ofstream(etc) << "PRETTY_NAME=\"From etc\"\n";
  EXPECT_EQ(operatingSystemDescription(missingFirst).name, "From etc");

  const std::filesystem::path none[] = {dir / "nothing"};
  EXPECT_EQ(operatingSystemDescription(none).name, "Linux");
  EXPECT_FALSE(operatingSystemDescription().name.empty());
  EXPECT_EQ(operatingSystemDescription().kernel, names.release);
}

}  // namespace
}  // namespace lq
