#include <gtest/gtest.h>

#include <unordered_set>

#include "directlink/CableDeviceIdentityControl.h"

namespace lq {
namespace {

using Control = CableDeviceIdentityControl;
using Code = CableDeviceIdentityError::Code;

const Uuid kRoute = *Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

Bytes filled(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

Bytes key65() {
  Bytes k = filled(65, 0x10);
  k[0] = 0x04;
  return k;
}

Control::Challenge challenge() { return Control::Challenge::make(kRoute, filled(32, 0xA0)).value(); }

Control::Proof proof(std::size_t signatureLength = 72, std::optional<std::string_view> name = std::nullopt) {
  return Control::Proof::make(0x0102030405060708, key65(), filled(signatureLength, 0x30), name).value();
}

Control::Acknowledgement acknowledgement() {
  return Control::Acknowledgement::make(*DeviceIdentityID::fromBytes(filled(32, 0x50)), 9, kRoute, filled(32, 0x70))
      .value();
}

// A frame assembled by hand, so that every header field can be wrong on its own.
Bytes rawFrame(std::uint8_t type, const Bytes& body, std::uint8_t version = 1,
               std::optional<std::uint16_t> declaredLength = std::nullopt, std::string_view magic = "LQIDCTRL") {
  Bytes out;
  BigEndianWriter w(out);
  w.text(magic);
  w.u8(version);
  w.u8(type);
  w.u16(declaredLength.value_or(static_cast<std::uint16_t>(body.size())));
  w.bytes(body);
  return out;
}

// A proof body with the given signature and name bytes and declared lengths.
Bytes proofBody(std::uint64_t generation, std::size_t signatureLength, std::string_view name,
                std::optional<std::uint16_t> declaredSignatureLength = std::nullopt,
                std::optional<std::uint16_t> declaredNameLength = std::nullopt) {
  Bytes body;
  BigEndianWriter w(body);
  w.u64(generation);
  w.bytes(key65());
  w.u16(declaredSignatureLength.value_or(static_cast<std::uint16_t>(signatureLength)));
  w.bytes(filled(signatureLength, 0x30));
  w.u16(declaredNameLength.value_or(static_cast<std::uint16_t>(name.size())));
  w.text(name);
  return body;
}

Bytes encoded(const Control::Message& m) { return Control::encode(m).value(); }

TEST(CableDeviceIdentityControl, FrameSizes) {
  EXPECT_EQ(encoded(challenge()).size(), 60u);
  EXPECT_EQ(encoded(acknowledgement()).size(), 100u);
  EXPECT_EQ(encoded(proof(72)).size(), 161u);
  EXPECT_EQ(encoded(proof(1)).size(), 90u);
  EXPECT_EQ(encoded(proof(80, std::string(96, 'n'))).size(), 265u);
  const Bytes frame = encoded(challenge());
  EXPECT_EQ(asText(ByteView(frame).first(8)), "LQIDCTRL");
  EXPECT_EQ(frame[8], 1);
  EXPECT_EQ(frame[9], 1);
  EXPECT_EQ(loadU16(frame.data() + 10), 48);
  EXPECT_EQ(encoded(proof())[9], 2);
  EXPECT_EQ(encoded(acknowledgement())[9], 3);
}

TEST(CableDeviceIdentityControl, ProofLayout) {
  const Bytes frame = encoded(proof(3, "  Ana  "));
  const ByteView body = ByteView(frame).subspan(12);
  ASSERT_EQ(body.size(), 77u + 3 + 3);
  EXPECT_EQ(loadU64(body.data()), 0x0102030405060708u);
  EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 73), key65());
  EXPECT_EQ(loadU16(body.data() + 73), 3);
  EXPECT_EQ(Bytes(body.begin() + 75, body.begin() + 78), filled(3, 0x30));
  EXPECT_EQ(loadU16(body.data() + 78), 3);
  EXPECT_EQ(asText(body.subspan(80)), "Ana");  // stored and sent trimmed
}

TEST(CableDeviceIdentityControl, ConstructorsCheckTheirFields) {
  const auto id = *DeviceIdentityID::fromBytes(filled(32));
  struct Case {
    const char* what;
    std::optional<CableDeviceIdentityError> error;
  } cases[] = {
      {"nonce 31", Control::Challenge::make(kRoute, filled(31)).error()},
      {"nonce 33", Control::Challenge::make(kRoute, filled(33)).error()},
      {"generation 0", Control::Proof::make(0, key65(), filled(8), std::nullopt).error()},
      {"key 64", Control::Proof::make(1, filled(64), filled(8), std::nullopt).error()},
      {"key 66", Control::Proof::make(1, filled(66), filled(8), std::nullopt).error()},
      {"signature empty", Control::Proof::make(1, key65(), {}, std::nullopt).error()},
      {"signature 81", Control::Proof::make(1, key65(), filled(81), std::nullopt).error()},
      {"given empty name", Control::Proof::make(1, key65(), filled(8), "").error()},
      {"name of spaces", Control::Proof::make(1, key65(), filled(8), "   ").error()},
      {"name not UTF-8", Control::Proof::make(1, key65(), filled(8), "a\xFF").error()},
      {"ack generation 0", Control::Acknowledgement::make(id, 0, kRoute, filled(32)).error()},
      {"ack hash 31", Control::Acknowledgement::make(id, 1, kRoute, filled(31)).error()},
      {"ack hash 33", Control::Acknowledgement::make(id, 1, kRoute, filled(33)).error()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, CableDeviceIdentityError{Code::invalidField}) << c.what;

  EXPECT_TRUE(Control::Proof::make(1, key65(), filled(80), std::nullopt));
  EXPECT_TRUE(Control::Proof::make(1, key65(), filled(1), "x"));
}

TEST(CableDeviceIdentityControl, RoundTrips) {
  const Control::Message messages[] = {
      challenge(), proof(72), proof(1, "Ana\xE2\x80\x99s iPhone"), proof(80, std::string(96, 'n')), acknowledgement(),
  };
  for (const auto& m : messages) {
    Bytes buffer = encoded(m);
    auto decoded = Control::decodeOne(buffer);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ(**decoded, m);
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(CableDeviceIdentityControl, PartialBuffersYieldNothingAndKeepTheirBytes) {
  const Bytes frame = encoded(proof());
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{11}, std::size_t{12}, frame.size() - 1}) {
    Bytes buffer(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    const Bytes before = buffer;
    auto decoded = Control::decodeOne(buffer);
    ASSERT_TRUE(decoded) << n;
    EXPECT_FALSE(decoded->has_value()) << n;
    EXPECT_EQ(buffer, before) << n;
  }
  // Eleven bytes are not judged, even with a wrong magic.
  Bytes eleven = bytesOf("XXXXXXXXXXX");
  EXPECT_FALSE(Control::decodeOne(eleven)->has_value());
}

TEST(CableDeviceIdentityControl, ExtraBytesAfterAFrameStay) {
  Bytes buffer = encoded(challenge());
  const Bytes next = encoded(acknowledgement());
  buffer.insert(buffer.end(), next.begin(), next.begin() + 20);
  auto first = Control::decodeOne(buffer);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(**first, Control::Message(challenge()));
  EXPECT_EQ(buffer, Bytes(next.begin(), next.begin() + 20));
  EXPECT_FALSE(Control::decodeOne(buffer)->has_value());
  buffer.insert(buffer.end(), next.begin() + 20, next.end());
  EXPECT_EQ(**Control::decodeOne(buffer), Control::Message(acknowledgement()));
}

TEST(CableDeviceIdentityControl, HeaderFailuresConsumeNothing) {
  const Bytes body = filled(48);
  auto headerOnly = [](Bytes frame) { return Bytes(frame.begin(), frame.begin() + 12); };
  struct Case {
    const char* what;
    Bytes buffer;
    Code code;
  } cases[] = {
      {"wrong magic", rawFrame(1, body, 1, std::nullopt, "LQIDCTRX"), Code::invalidFrame},
      {"wrong magic, body still missing", headerOnly(rawFrame(1, body, 1, std::nullopt, "lqidctrl")),
       Code::invalidFrame},
      {"version 2", rawFrame(1, body, 2), Code::unsupportedVersion},
      {"version 0", rawFrame(1, body, 0), Code::unsupportedVersion},
      {"body length 501", rawFrame(1, filled(501), 1), Code::invalidFrame},
      {"body length 65535, body missing", rawFrame(1, {}, 1, 0xFFFF), Code::invalidFrame},
  };
  for (const auto& c : cases) {
    Bytes buffer = c.buffer;
    auto decoded = Control::decodeOne(buffer);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().code, c.code) << c.what;
    EXPECT_EQ(buffer, c.buffer) << c.what;
  }
}

TEST(CableDeviceIdentityControl, BodyLengthOf500PassesTheHeaderCheck) {
  Bytes partial = rawFrame(1, filled(400), 1, 500);
  EXPECT_FALSE(Control::decodeOne(partial)->has_value());  // waits for the rest
  Bytes whole = rawFrame(1, filled(500));
  auto decoded = Control::decodeOne(whole);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().code, Code::invalidFrame);  // a challenge body is 48 bytes
  EXPECT_TRUE(whole.empty());
}

TEST(CableDeviceIdentityControl, BodyFailuresConsumeTheFrame) {
  struct Case {
    const char* what;
    Bytes frame;
    Code code;
  } cases[] = {
      {"challenge body 47", rawFrame(1, filled(47)), Code::invalidFrame},
      {"challenge body 49", rawFrame(1, filled(49)), Code::invalidFrame},
      {"proof body 76", rawFrame(2, filled(76)), Code::invalidFrame},
      {"acknowledgement body 87", rawFrame(3, filled(87)), Code::invalidFrame},
      {"acknowledgement body 89", rawFrame(3, filled(89)), Code::invalidFrame},
      {"signature length 0", rawFrame(2, proofBody(1, 0, "")), Code::invalidFrame},
      {"signature length 81", rawFrame(2, proofBody(1, 81, "")), Code::invalidFrame},
      {"signature longer than the body", rawFrame(2, proofBody(1, 4, "", 40)), Code::invalidFrame},
      {"name length 97", rawFrame(2, proofBody(1, 8, std::string(97, 'n'))), Code::invalidFrame},
      {"a byte over", rawFrame(2, proofBody(1, 8, "name", std::nullopt, 3)), Code::invalidFrame},
      {"a byte short", rawFrame(2, proofBody(1, 8, "name", std::nullopt, 5)), Code::invalidFrame},
      {"name not UTF-8", rawFrame(2, proofBody(1, 8, "\xC0\xAF")), Code::invalidFrame},
      {"route generation 0", rawFrame(2, proofBody(0, 8, "")), Code::invalidField},
      {"name of spaces", rawFrame(2, proofBody(1, 8, "   ")), Code::invalidField},
      {"tab between words", rawFrame(2, proofBody(1, 8, "Ana\tiPhone")), Code::invalidField},
      {"line feed between words", rawFrame(2, proofBody(1, 8, "Ana\niPhone")), Code::invalidField},
      {"zero-width joiner", rawFrame(2, proofBody(1, 8, "Ana\xE2\x80\x8D")), Code::invalidField},
      {"acknowledgement generation 0",
       rawFrame(3,
                [] {
                  Bytes b = filled(88);
                  std::fill(b.begin() + 32, b.begin() + 40, 0);
                  return b;
                }()),
       Code::invalidField},
      {"type 4", rawFrame(4, filled(48)), Code::unexpectedMessage},
      {"type 0", rawFrame(0, {}), Code::unexpectedMessage},
  };
  const Bytes trailer = {0xEE, 0xFF};
  for (const auto& c : cases) {
    Bytes buffer = c.frame;
    buffer.insert(buffer.end(), trailer.begin(), trailer.end());
    auto decoded = Control::decodeOne(buffer);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().code, c.code) << c.what;
    EXPECT_EQ(buffer, trailer) << c.what;
  }
}

TEST(CableDeviceIdentityControl, DecodedDisplayNames) {
  struct Case {
    const char* what;
    std::string wire;
    std::optional<std::string> name;
  } cases[] = {
      {"none", "", std::nullopt},
      {"trimmed", "  Ana's iPad \n", "Ana's iPad"},
      {"signature length 80 and a name", "iPad", "iPad"},
      {"multi-byte", "\xE5\xB0\x8F\xE6\x98\x8E\xE7\x9A\x84 iPhone", "\xE5\xB0\x8F\xE6\x98\x8E\xE7\x9A\x84 iPhone"},
  };
  for (const auto& c : cases) {
    Bytes buffer = rawFrame(2, proofBody(5, 80, c.wire));
    auto decoded = Control::decodeOne(buffer);
    ASSERT_TRUE(decoded && decoded->has_value()) << c.what;
    EXPECT_EQ(std::get<Control::Proof>(**decoded).displayName(), c.name) << c.what;
  }
}

TEST(CableDeviceIdentityControl, DisplayNameNormalization) {
  struct Case {
    const char* what;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"plain", "iPhone", "iPhone"},
      {"surrounding spaces", "  iPhone  ", "iPhone"},
      // A leading or trailing tab is white space and trimmed like a space; only inside the
      // name is it a control character.
      {"leading tab", "\tiPhone", "iPhone"},
      {"trailing tab and CR LF", "iPhone\t\r\n", "iPhone"},
      {"tab inside", "i\tPhone", std::nullopt},
      {"line feed inside", "i\nPhone", std::nullopt},
      {"no-break spaces around", "\xC2\xA0iPhone\xE3\x80\x80", "iPhone"},
      {"next line trimmed", "\xC2\x85iPhone", "iPhone"},
      {"NUL inside", std::string("i\0P", 3), std::nullopt},
      {"DEL", "i\x7FP", std::nullopt},
      {"C1 control inside", "i\xC2\x90P", std::nullopt},
      {"zero-width space leading (format, not white space)", "\xE2\x80\x8BiPhone", std::nullopt},
      {"zero-width joiner inside",
       "a\xE2\x80\x8D"
       "b",
       std::nullopt},
      {"right-to-left override", "\xE2\x80\xAEiPhone", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBFiPhone", std::nullopt},
      {"soft hyphen", "i\xC2\xADPhone", std::nullopt},
      {"language tag", "i\xF3\xA0\x80\x81Phone", std::nullopt},
      {"emoji", "iPhone \xF0\x9F\x93\xB1", "iPhone \xF0\x9F\x93\xB1"},
      {"empty", "", std::nullopt},
      {"only white space", " \t\n ", std::nullopt},
      {"96 bytes", std::string(96, 'a'), std::string(96, 'a')},
      {"97 bytes", std::string(97, 'a'), std::nullopt},
      {"96 bytes after trimming", "  " + std::string(96, 'a') + "  ", std::string(96, 'a')},
      {"invalid UTF-8", "i\xFFP", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Control::normalizedDisplayName(c.in), c.out) << c.what;
}

TEST(CableDeviceIdentityControl, TranscriptLayout) {
  auto t = Control::transcript(challenge(), 0x1122334455667788, key65());
  ASSERT_TRUE(t);
  const Bytes& b = t.value();
  ASSERT_EQ(b.size(), 191u);
  EXPECT_EQ(asText(ByteView(b).first(34)), Control::transcriptDomain);
  EXPECT_EQ(b[34], 0);
  EXPECT_EQ(loadU16(&b[35]), 17);
  EXPECT_EQ(asText(ByteView(b).subspan(37, 17)), Control::transcriptHelperRole);
  EXPECT_EQ(loadU16(&b[54]), 14);
  EXPECT_EQ(asText(ByteView(b).subspan(56, 14)), Control::transcriptAppRole);
  EXPECT_TRUE(std::equal(kRoute.bytes().begin(), kRoute.bytes().end(), b.begin() + 70));
  EXPECT_EQ(loadU64(&b[86]), 0x1122334455667788u);
  EXPECT_EQ(Bytes(b.begin() + 94, b.begin() + 126), filled(32, 0xA0));
  EXPECT_EQ(Bytes(b.begin() + 126, b.end()), key65());

  EXPECT_EQ(Control::transcript(challenge(), 0, key65()).error().code, Code::invalidField);
  EXPECT_EQ(Control::transcript(challenge(), 1, filled(64)).error().code, Code::invalidField);
}

TEST(DeviceIdentityID, ExactlyThirtyTwoBytesEqualAndHashAlike) {
  EXPECT_EQ(DeviceIdentityID::fromBytes(filled(31)), std::nullopt);
  EXPECT_EQ(DeviceIdentityID::fromBytes(filled(33)), std::nullopt);
  const auto a = DeviceIdentityID::fromBytes(filled(32));
  const auto b = DeviceIdentityID::fromBytes(filled(32));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::hash<DeviceIdentityID>{}(*a), std::hash<DeviceIdentityID>{}(*b));
  EXPECT_NE(*a, *DeviceIdentityID::fromBytes(filled(32, 2)));
  std::unordered_set<DeviceIdentityID> set{*a, *b};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(a->toBytes(), filled(32));
}

}  // namespace
}  // namespace lq
