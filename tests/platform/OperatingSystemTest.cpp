#include <gtest/gtest.h>

#include "platform/OperatingSystem.h"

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

}  // namespace
}  // namespace lq
