#include <gtest/gtest.h>

#include <string>

#include "protocol/LumiquillHelperInformation.h"

namespace lq {
namespace {

LumiquillHelperInformation validRecord() {
  return {1, "Lumiquill-Helper.2", "1.4.10", 57, 3, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true};
}

TEST(LumiquillHelperInformation, RulesOfEachField) {
  struct Case {
    const char* name;
    void (*change)(LumiquillHelperInformation&);
    bool valid;
  };
  const Case cases[] = {
      {"as built", [](LumiquillHelperInformation&) {}, true},
      {"schema 2", [](LumiquillHelperInformation& r) { r.schema = 2; }, false},
      {"schema 0", [](LumiquillHelperInformation& r) { r.schema = 0; }, false},
      {"product empty", [](LumiquillHelperInformation& r) { r.product = ""; }, false},
      {"product 64 bytes", [](LumiquillHelperInformation& r) { r.product = std::string(64, 'a'); }, true},
      {"product 65 bytes", [](LumiquillHelperInformation& r) { r.product = std::string(65, 'a'); }, false},
      {"product underscore", [](LumiquillHelperInformation& r) { r.product = "Lumi_quill"; }, false},
      {"product space", [](LumiquillHelperInformation& r) { r.product = "Lumi quill"; }, false},
      {"product non-ASCII letter", [](LumiquillHelperInformation& r) { r.product = "Lumiqu\xC3\xAFll"; }, false},
      {"product slash", [](LumiquillHelperInformation& r) { r.product = "a/b"; }, false},
      {"version digits and dots", [](LumiquillHelperInformation& r) { r.version = "10.0.1"; }, true},
      {"version only a dot", [](LumiquillHelperInformation& r) { r.version = "."; }, true},
      {"version empty", [](LumiquillHelperInformation& r) { r.version = ""; }, false},
      {"version with a letter", [](LumiquillHelperInformation& r) { r.version = "1.0b"; }, false},
      {"version with a hyphen", [](LumiquillHelperInformation& r) { r.version = "1.0-1"; }, false},
      {"version 32 bytes", [](LumiquillHelperInformation& r) { r.version = std::string(32, '1'); }, true},
      {"version 33 bytes", [](LumiquillHelperInformation& r) { r.version = std::string(33, '1'); }, false},
      {"version Arabic-Indic digits", [](LumiquillHelperInformation& r) { r.version = "\xD9\xA1.\xD9\xA2"; }, true},
      {"version a fraction", [](LumiquillHelperInformation& r) { r.version = "1.\xC2\xBD"; }, true},
      {"version digit with combining mark", [](LumiquillHelperInformation& r) { r.version = "1\xCC\x81"; }, true},
      {"version dot with combining mark", [](LumiquillHelperInformation& r) { r.version = "1.\xCC\x81"; }, false},
      {"version malformed UTF-8", [](LumiquillHelperInformation& r) { r.version = "1.\xFF"; }, false},
      {"build 0", [](LumiquillHelperInformation& r) { r.build = 0; }, false},
      {"build negative", [](LumiquillHelperInformation& r) { r.build = -1; }, false},
      {"revision 0", [](LumiquillHelperInformation& r) { r.compatibilityRevision = 0; }, false},
      {"installation lower case",
       [](LumiquillHelperInformation& r) { r.installationID = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; }, true},
      {"installation not a UUID", [](LumiquillHelperInformation& r) { r.installationID = "install-1"; }, false},
      {"permission absent", [](LumiquillHelperInformation& r) { r.inputPermissionGranted.reset(); }, true},
  };
  for (const auto& c : cases) {
    auto record = validRecord();
    c.change(record);
    EXPECT_EQ(record.isValid(), c.valid) << c.name;
    EXPECT_EQ(record.encoded().has_value(), c.valid) << c.name;
  }
}

TEST(LumiquillHelperInformation, EncodesCompactJsonWithTheFieldNamesAsKeys) {
  auto record = validRecord();
  auto json = record.encoded();
  ASSERT_TRUE(json);
  EXPECT_EQ(asText(*json),
            R"({"schema":1,"product":"Lumiquill-Helper.2","version":"1.4.10","build":57,"compatibilityRevision":3,)"
            R"("installationID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","inputPermissionGranted":true})");
  EXPECT_EQ(LumiquillHelperInformation::decoded(*json), record);

  record.inputPermissionGranted.reset();
  json = record.encoded();
  ASSERT_TRUE(json);
  EXPECT_EQ(asText(*json).find("inputPermissionGranted"), std::string_view::npos);
  EXPECT_EQ(LumiquillHelperInformation::decoded(*json), record);
}

TEST(LumiquillHelperInformation, RecordsLongerThan256BytesAreNotEncoded) {
  // The longest fields: with `true` the JSON is exactly 256 bytes, with `false` one more.
  LumiquillHelperInformation record{
      1, std::string(64, 'P'), std::string(32, '9'), 1, 1, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true};
  auto json = record.encoded();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->size(), 256u);
  record.inputPermissionGranted = false;
  EXPECT_TRUE(record.isValid());
  EXPECT_FALSE(record.encoded());
}

TEST(LumiquillHelperInformation, DecodingNeedsEveryRequiredKeyWithItsType) {
  auto decode = [](std::string_view text) { return LumiquillHelperInformation::decoded(asBytes(text)); };
  const std::string_view base =
      R"({"schema":1,"product":"p","version":"1","build":2,"compatibilityRevision":3,"installationID":"x")";
  EXPECT_TRUE(decode(std::string(base) + "}"));
  EXPECT_TRUE(decode(std::string(base) + R"(,"extra":[1]})"));
  EXPECT_FALSE(decode(std::string(base) + R"(,"inputPermissionGranted":1})"));
  EXPECT_FALSE(decode(R"({"schema":1,"product":"p","version":"1","build":2,"compatibilityRevision":3})"));
  EXPECT_FALSE(decode(R"({"schema":"1","product":"p","version":"1","build":2,"compatibilityRevision":3,)"
                      R"("installationID":"x"})"));
  EXPECT_FALSE(decode(R"({"schema":1.5,"product":"p","version":"1","build":2,"compatibilityRevision":3,)"
                      R"("installationID":"x"})"));
  EXPECT_FALSE(decode("[1]"));
  EXPECT_FALSE(decode("{"));
}

}  // namespace
}  // namespace lq
