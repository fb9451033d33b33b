#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/PairingTestSupport.h"
#include "pairing/PairingWireCodec.h"

namespace lq {
namespace {

using Message = PairingWireMessage;
using Error = PairingWireCodecError;
using testing::validTranscript;

Bytes hex(const std::string& text) { return fromHex(text).value(); }
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes prefix(std::uint32_t length) {
  Bytes out(4);
  storeU32(out.data(), length);
  return out;
}
// A frame whose length field matches its body.
Bytes frame(const Bytes& body) { return concat({prefix(static_cast<std::uint32_t>(body.size())), body}); }

// The hello's body as the wire lays it out: type, bootstrap, roles, the four byte fields, the
// credential's length and the credential.
Bytes helloBody(std::uint8_t bootstrap, std::uint8_t appRole, std::uint8_t helperRole, std::size_t credentialLength,
                std::size_t declaredLength) {
  Bytes body = {0x01, bootstrap, appRole, helperRole};
  auto t = validTranscript();
  for (const Bytes* field : {&t.windowID, &t.nonce, &t.appFingerprint, &t.helperFingerprint}) {
    body.insert(body.end(), field->begin(), field->end());
  }
  body.push_back(static_cast<std::uint8_t>(declaredLength >> 8));
  body.push_back(static_cast<std::uint8_t>(declaredLength));
  body.insert(body.end(), credentialLength, 0x5a);
  return body;
}

Message hello(PairingTranscript t, std::size_t credentialLength) {
  return Message::ClientHello{std::move(t), Bytes(credentialLength, 0x5a)};
}

TEST(PairingWireCodecTest, EncodesTheBytesLaidOutByHand) {
  struct Case {
    const char* name;
    Message message;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"serverSASReady", Message::ServerSASReady{},
       hex("00000001"
           "02")},
      {"appConfirmation true", Message::AppConfirmation{true},
       hex("00000002"
           "0301")},
      {"appConfirmation false", Message::AppConfirmation{false},
       hex("00000002"
           "0300")},
      {"helperConfirmation true", Message::HelperConfirmation{true},
       hex("00000002"
           "0401")},
      {"helperConfirmation false", Message::HelperConfirmation{false},
       hex("00000002"
           "0400")},
      {"prepared", Message::Prepared{},
       hex("00000001"
           "05")},
      {"activate", Message::Activate{},
       hex("00000001"
           "06")},
      {"activated", Message::Activated{},
       hex("00000001"
           "07")},
      {"acknowledgement", Message::Acknowledgement{},
       hex("00000001"
           "08")},
      {"cancel", Message::Cancel{},
       hex("00000001"
           "09")},
      {"error", Message::Error{},
       hex("00000001"
           "0a")},
      {"appSASReady", Message::AppSASReady{},
       hex("00000001"
           "0b")},
      {"appMetadata without name", Message::AppMetadata{},
       hex("00000002"
           "0c00")},
      {"helperMetadata trimmed", Message::HelperMetadata{"  Mac  "},
       hex("00000005"
           "0d03"
           "4d6163")},
      {"helperMetadata of spaces", Message::HelperMetadata{"    "},
       hex("00000002"
           "0d00")},
      {"helperMetadata with a line feed inside", Message::HelperMetadata{"Ma\nc"},
       hex("00000002"
           "0d00")},
      {"appMetadata of 97 bytes", Message::AppMetadata{std::string(97, 'x')},
       hex("00000002"
           "0c00")},
      {"appMetadata of 96 bytes", Message::AppMetadata{std::string(96, 'x')},
       concat({hex("00000062"
                   "0c60"),
               Bytes(96, 'x')})},
      {"clientHello", hello(validTranscript(PairingBootstrap::recovery), 3), frame(helloBody(0x03, 0x01, 0x02, 3, 3))},
  };
  for (const auto& c : cases) {
    auto encoded = PairingWireCodec::encode(c.message);
    ASSERT_TRUE(encoded) << c.name;
    EXPECT_EQ(toHex(*encoded), toHex(c.expected)) << c.name;
  }
  // The hello's fields sit at their offsets: window at body offset 4, credential length at 116.
  auto bytes = PairingWireCodec::encode(hello(validTranscript(), 300)).value();
  EXPECT_EQ(loadU32(bytes.data()), 418u);
  EXPECT_EQ(bytes[4 + 4], 0x11);
  EXPECT_EQ(bytes[4 + 20], 0x22);
  EXPECT_EQ(bytes[4 + 52], 0xaa);
  EXPECT_EQ(bytes[4 + 84], 0xbb);
  EXPECT_EQ(loadU16(bytes.data() + 4 + 116), 300u);
}

TEST(PairingWireCodecTest, RefusesAHelloItMustNotSend) {
  auto swapped = validTranscript();
  swapped.appRole = PairingEndpointRole::helper;
  auto shortNonce = validTranscript();
  shortNonce.nonce.pop_back();
  EXPECT_EQ(PairingWireCodec::encode(hello(swapped, 3)).error(), Error::oversized);
  EXPECT_EQ(PairingWireCodec::encode(hello(shortNonce, 3)).error(), Error::oversized);
  EXPECT_EQ(PairingWireCodec::encode(hello(validTranscript(), 0)).error(), Error::oversized);
  EXPECT_EQ(PairingWireCodec::encode(hello(validTranscript(), 16385)).error(), Error::oversized);
  EXPECT_TRUE(PairingWireCodec::encode(hello(validTranscript(), 16384)));
}

TEST(PairingWireCodecTest, EveryMessageSurvivesTheRoundTrip) {
  const std::vector<Message> messages = {
      hello(validTranscript(PairingBootstrap::cableAssisted), 16384),
      Message::ServerSASReady{},
      Message::AppConfirmation{true},
      Message::AppConfirmation{false},
      Message::HelperConfirmation{true},
      Message::HelperConfirmation{false},
      Message::Prepared{},
      Message::Activate{},
      Message::Activated{},
      Message::Acknowledgement{},
      Message::Cancel{},
      Message::Error{},
      Message::AppSASReady{},
      Message::AppMetadata{"Ada’s iPhone"},
      Message::AppMetadata{std::nullopt},
      Message::HelperMetadata{"Studio Mac"},
      Message::HelperMetadata{std::nullopt},
  };
  for (const auto& message : messages) {
    auto decoded = PairingWireCodec::decode(PairingWireCodec::encode(message).value());
    ASSERT_TRUE(decoded) << rawValue(message.type());
    EXPECT_EQ(*decoded, message) << rawValue(message.type());
  }
}

TEST(PairingWireCodecTest, DecodingRefusesWhatIsNotAMessage) {
  const Bytes validHello = helloBody(0x01, 0x01, 0x02, 3, 3);
  Bytes longHello = validHello;
  longHello.push_back(0x5a);  // 118 + n + 1
  struct Case {
    const char* name;
    Bytes frame;
    std::optional<Error> error;  // nothing: decodes
  };
  const std::vector<Case> cases = {
      {"no bytes", {}, Error::malformed},
      {"four bytes", hex("00000000"), Error::malformed},
      {"length 0 with a byte after it",
       hex("00000000"
           "02"),
       Error::malformed},
      {"length one short of the frame",
       hex("00000001"
           "0301"),
       Error::malformed},
      {"length one past the frame",
       hex("00000003"
           "0301"),
       Error::malformed},
      {"length 20000", concat({prefix(20000), hex("0c"), Bytes(19999, 0)}), Error::malformed},
      {"length 20001", concat({prefix(20001), hex("02")}), Error::oversized},
      {"length 20001 over a whole body", concat({prefix(20001), Bytes(20001, 0x02)}), Error::oversized},
      {"type 0", frame(hex("00")), Error::malformed},
      {"type 14", frame(hex("0e")), Error::malformed},
      {"type 255", frame(hex("ff")), Error::malformed},
      {"serverSASReady with a byte more", frame(hex("0200")), Error::malformed},
      {"acknowledgement with a byte more", frame(hex("0801")), Error::malformed},
      {"appConfirmation 0", frame(hex("0300")), std::nullopt},
      {"appConfirmation 2", frame(hex("0302")), Error::malformed},
      {"appConfirmation without its byte", frame(hex("03")), Error::malformed},
      {"helperConfirmation of three bytes", frame(hex("040100")), Error::malformed},
      {"clientHello", frame(validHello), std::nullopt},
      {"clientHello of 117 bytes", frame(Bytes(validHello.begin(), validHello.begin() + 117)), Error::malformed},
      {"clientHello of 118 + n + 1 bytes", frame(longHello), Error::malformed},
      {"clientHello credential 0", frame(helloBody(0x01, 0x01, 0x02, 0, 0)), Error::malformed},
      {"clientHello credential 16384", frame(helloBody(0x01, 0x01, 0x02, 16384, 16384)), std::nullopt},
      {"clientHello credential 16385", frame(helloBody(0x01, 0x01, 0x02, 16385, 16385)), Error::malformed},
      {"clientHello length says more than is there", frame(helloBody(0x01, 0x01, 0x02, 3, 4)), Error::malformed},
      {"clientHello bootstrap 0", frame(helloBody(0x00, 0x01, 0x02, 3, 3)), Error::malformed},
      {"clientHello bootstrap 4", frame(helloBody(0x04, 0x01, 0x02, 3, 3)), Error::malformed},
      {"clientHello role 3", frame(helloBody(0x01, 0x03, 0x02, 3, 3)), Error::malformed},
      {"clientHello helper role 0", frame(helloBody(0x01, 0x01, 0x00, 3, 3)), Error::malformed},
      {"clientHello both roles app", frame(helloBody(0x01, 0x01, 0x01, 3, 3)), std::nullopt},
      {"appMetadata k = 0", frame(hex("0c00")), std::nullopt},
      {"appMetadata without its length", frame(hex("0c")), Error::malformed},
      {"appMetadata k = 97", frame(concat({hex("0c61"), Bytes(97, 'x')})), Error::malformed},
      {"appMetadata k = 96", frame(concat({hex("0c60"), Bytes(96, 'x')})), std::nullopt},
      {"appMetadata k = 3 with four bytes",
       frame(hex("0c03"
                 "41424344")),
       Error::malformed},
      {"appMetadata k = 3 with two bytes",
       frame(hex("0c03"
                 "4142")),
       Error::malformed},
      {"appMetadata of spaces",
       frame(hex("0c03"
                 "202020")),
       Error::malformed},
      {"appMetadata not UTF-8",
       frame(hex("0c02"
                 "c328")),
       Error::malformed},
      {"helperMetadata with a control character",
       frame(hex("0d03"
                 "410742")),
       Error::malformed},
  };
  for (const auto& c : cases) {
    auto decoded = PairingWireCodec::decode(c.frame);
    if (c.error) {
      EXPECT_FALSE(decoded) << c.name;
      if (!decoded) {
        EXPECT_EQ(decoded.error(), *c.error) << c.name;
      }
    } else {
      EXPECT_TRUE(decoded) << c.name;
    }
  }
}

TEST(PairingWireCodecTest, DecodedValuesAreTheOnesOnTheWire) {
  auto bothApp = PairingWireCodec::decode(frame(helloBody(0x02, 0x01, 0x01, 3, 3))).value();
  const auto* h = bothApp.as<Message::ClientHello>();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->transcript.bootstrap, PairingBootstrap::cableAssisted);
  EXPECT_EQ(h->transcript.helperRole, PairingEndpointRole::app);
  EXPECT_FALSE(h->transcript.hasValidRoleBinding());  // the session refuses it
  EXPECT_EQ(h->credential, Bytes(3, 0x5a));

  EXPECT_EQ(PairingWireCodec::decode(frame(hex("0300"))).value(), Message(Message::AppConfirmation{false}));
  EXPECT_EQ(PairingWireCodec::decode(frame(hex("0c00"))).value(), Message(Message::AppMetadata{std::nullopt}));
  // A name the App did not trim arrives normalized.
  EXPECT_EQ(PairingWireCodec::decode(frame(hex("0d05"
                                               "204d616320")))
                .value(),
            Message(Message::HelperMetadata{"Mac"}));
}

}  // namespace
}  // namespace lq
