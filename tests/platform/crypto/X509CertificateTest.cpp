#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/crypto/CryptoFixtures.h"
#include "platform/crypto/X509Certificate.h"

namespace lq::crypto {
namespace {

using fixtures::hex;
const P256PrivateKey& fixtureKey() { return fixtures::key(); }

Date unix(double seconds) { return Date::fromUnixSeconds(seconds); }

X509CertificateBuilder minimalBuilder() {
  X509CertificateBuilder builder;
  builder.serialNumber(Bytes{0x01})
      .validity(unix(1'800'000'000), unix(1'900'000'000))
      .subject({{std::string(x509_oid::commonName), "a"}});
  return builder;
}

const Bytes kEcdsaWithSha256 = hex("300a06082a8648ce3d040302");

TEST(X509CertificateBuilder, WritesEveryFieldAsGivenAndSignsIt) {
  X509CertificateBuilder builder;
  builder.serialNumber(Bytes{0x00, 0x00, 0x80, 0x01})
      .validity(unix(1'800'000'000), unix(1'900'000'000))
      .subject({{std::string(x509_oid::commonName), "a"}, {std::string(x509_oid::organizationName), "b"}})
      .addBasicConstraints(false)
      .addKeyUsage(static_cast<std::uint16_t>(X509KeyUsage::digitalSignature))
      .addExtendedKeyUsage({std::string(x509_oid::serverAuth)})
      .addSubjectAltNameUri("urn:x")
      .addSubjectKeyIdentifier();
  auto certificate = builder.selfSign(fixtureKey());
  ASSERT_TRUE(certificate);

  EXPECT_EQ(certificate->version(), 3);
  EXPECT_EQ(certificate->serialNumberContent(), (Bytes{0x00, 0x80, 0x01}));
  EXPECT_EQ(certificate->notBefore()->date, unix(1'800'000'000));
  EXPECT_EQ(certificate->notAfter()->date, unix(1'900'000'000));
  EXPECT_FALSE(certificate->notBefore()->generalized);
  // Two RDNs of one UTF8String attribute each, in the given order; the issuer is the subject.
  Bytes name = hex("3018310a300806035504030c0161310a3008060355040a0c0162");
  EXPECT_EQ(certificate->subjectDer(), name);
  EXPECT_EQ(certificate->issuerDer(), name);

  auto extensions = certificate->extensions();
  ASSERT_EQ(extensions.size(), 5u);
  struct Expected {
    std::string_view oid;
    Bytes value;
  };
  const std::vector<Expected> expected = {
      {x509_oid::basicConstraints, hex("3000")},
      {x509_oid::keyUsage, hex("03020780")},
      {x509_oid::extendedKeyUsage, hex("300a06082b06010505070301")},
      {x509_oid::subjectAltName, hex("3007860575726e3a78")},
      {x509_oid::subjectKeyIdentifier, hex("0414" + std::string(fixtures::kPointSha1Hex))},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(extensions[i].oid, expected[i].oid) << i;
    EXPECT_FALSE(extensions[i].critical) << i;
    EXPECT_EQ(extensions[i].value, expected[i].value) << i;
  }

  EXPECT_EQ(certificate->tbsSignatureAlgorithmDer(), kEcdsaWithSha256);
  EXPECT_EQ(certificate->signatureAlgorithmDer(), kEcdsaWithSha256);
  EXPECT_TRUE(
      fixtureKey().publicKey().verifyEcdsaSha256Der(certificate->tbsCertificateDer(), certificate->signatureValue()));
  ASSERT_TRUE(certificate->p256PublicKey());
  EXPECT_EQ(certificate->p256PublicKey()->x963(), fixtureKey().publicKeyX963());
}

TEST(X509CertificateBuilder, SignsAnotherSubjectKeyWithTheIssuerKey) {
  auto subjectKey = P256PrivateKey::generate().value();
  auto certificate = minimalBuilder()
                         .issuer({{std::string(x509_oid::commonName), "issuer"}})
                         .addKeyUsage(static_cast<std::uint16_t>(X509KeyUsage::digitalSignature) |
                                          static_cast<std::uint16_t>(X509KeyUsage::keyCertSign),
                                      true)
                         .sign(subjectKey.publicKey(), fixtureKey());
  ASSERT_TRUE(certificate);
  EXPECT_EQ(certificate->p256PublicKey()->x963(), subjectKey.publicKeyX963());
  EXPECT_NE(certificate->issuerDer(), certificate->subjectDer());
  EXPECT_TRUE(
      fixtureKey().publicKey().verifyEcdsaSha256Der(certificate->tbsCertificateDer(), certificate->signatureValue()));
  ASSERT_EQ(certificate->extensions().size(), 1u);
  EXPECT_TRUE(certificate->extensions()[0].critical);
  EXPECT_EQ(certificate->extensions()[0].value, hex("03020284"));
}

TEST(X509CertificateBuilder, SerialNumberIsAPositiveIntegerWithoutLeadingZeros) {
  struct Case {
    Bytes magnitude;
    Bytes content;
  };
  const std::vector<Case> cases = {
      {{0x01}, {0x01}},
      {{0x00, 0x00, 0x12, 0x00}, {0x12, 0x00}},
      {{0x80}, {0x00, 0x80}},
      {{0x00, 0xff, 0x01}, {0x00, 0xff, 0x01}},
      {Bytes(20, 0xff),
       [] {
         Bytes b(21, 0xff);
         b[0] = 0;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    auto certificate = minimalBuilder().serialNumber(c.magnitude).selfSign(fixtureKey());
    ASSERT_TRUE(certificate) << toHex(c.magnitude);
    EXPECT_EQ(certificate->serialNumberContent(), c.content) << toHex(c.magnitude);
  }
}

TEST(X509CertificateBuilder, TimesAreRoundedAndUseUtcTimeOnlyFrom1950To2049) {
  struct Case {
    double unixSeconds;
    double expected;
    bool generalized;
  };
  const std::vector<Case> cases = {
      {-631152001, -631152001, true},   // 1949-12-31T23:59:59Z
      {-631152000, -631152000, false},  // 1950-01-01T00:00:00Z
      {2524607999, 2524607999, false},  // 2049-12-31T23:59:59Z
      {2524608000, 2524608000, true},   // 2050-01-01T00:00:00Z
      {1'800'000'000.5, 1'800'000'001, false}, {1'800'000'000.49, 1'800'000'000, false},
  };
  for (const auto& c : cases) {
    auto certificate = minimalBuilder().validity(unix(c.unixSeconds), unix(c.unixSeconds)).selfSign(fixtureKey());
    ASSERT_TRUE(certificate) << c.unixSeconds;
    EXPECT_EQ(certificate->notBefore()->date.unixSeconds(), c.expected) << c.unixSeconds;
    EXPECT_EQ(certificate->notBefore()->generalized, c.generalized) << c.unixSeconds;
  }
}

TEST(X509CertificateBuilder, RefusesMissingOrInvalidFields) {
  const std::string cn(x509_oid::commonName);
  struct Case {
    const char* name;
    X509CertificateBuilder builder;
  };
  std::vector<Case> cases;
  cases.push_back({"no serial", X509CertificateBuilder().validity(unix(0), unix(1)).subject({{cn, "a"}})});
  cases.push_back({"no validity", X509CertificateBuilder().serialNumber({1}).subject({{cn, "a"}})});
  cases.push_back({"no subject", X509CertificateBuilder().serialNumber({1}).validity(unix(0), unix(1))});
  cases.push_back({"all-zero serial", minimalBuilder().serialNumber(Bytes(20, 0))});
  cases.push_back({"empty serial", minimalBuilder().serialNumber({})});
  cases.push_back({"empty name value", minimalBuilder().subject({{cn, ""}})});
  cases.push_back({"name not UTF-8", minimalBuilder().subject({{cn, "\xff"}})});
  cases.push_back({"bad attribute type", minimalBuilder().subject({{"not an oid", "a"}})});
  cases.push_back({"not a number", minimalBuilder().validity(unix(std::nan("")), unix(1))});
  cases.push_back({"past year 9999", minimalBuilder().validity(unix(0), unix(1e12))});
  cases.push_back({"no key usage bits", minimalBuilder().addKeyUsage(0)});
  cases.push_back({"no purposes", minimalBuilder().addExtendedKeyUsage({})});
  cases.push_back({"purpose not an oid", minimalBuilder().addExtendedKeyUsage({"serverAuth!"})});
  cases.push_back({"URI not ASCII", minimalBuilder().addSubjectAltNameUri("urn:\xc3\xa9")});
  cases.push_back({"empty URI", minimalBuilder().addSubjectAltNameUri("")});
  for (const auto& c : cases) EXPECT_FALSE(c.builder.selfSign(fixtureKey())) << c.name;
}

TEST(X509Certificate, ParserTakesExactlyOneCertificate) {
  Bytes der = minimalBuilder().selfSign(fixtureKey())->der();
  ASSERT_TRUE(X509Certificate::fromDer(der));
  Bytes trailing = der;
  trailing.push_back(0);
  Bytes twice = der;
  twice.insert(twice.end(), der.begin(), der.end());
  Bytes truncated(der.begin(), der.end() - 1);

  EXPECT_FALSE(X509Certificate::fromDer({}));
  EXPECT_FALSE(X509Certificate::fromDer(trailing));
  EXPECT_FALSE(X509Certificate::fromDer(twice));
  EXPECT_FALSE(X509Certificate::fromDer(truncated));
  EXPECT_FALSE(X509Certificate::fromDer(asBytes("-----BEGIN CERTIFICATE-----")));
}

TEST(X509Certificate, KeyOfACertificateMadeElsewhereComesOutUncompressed) {
  // Made with the OpenSSL command line over the fixture key, its point written compressed.
  auto compressed = X509Certificate::fromDer(
      hex("3082014c3081f3a003020102021455783a4316c1dd552e6cf38e4534dc90f6cdf78d300a06082a8648ce3d040302300c310a30080603"
          "5504030c0163301e170d3236313231363130323032355a170d3236313231373130323032355a300c310a300806035504030c01633039"
          "301306072a8648ce3d020106082a8648ce3d030107032200024c91d1197c4e06e8031efd3466439ebcf6b51a728d788a4eec244d1cf4"
          "d8aea1a3533051301d0603551d0e041604149e67a15f1aa2fed89bfc8cc3244455649b47e7ff301f0603551d230418301680149e67a1"
          "5f1aa2fed89bfc8cc3244455649b47e7ff300f0603551d130101ff040530030101ff300a06082a8648ce3d04030203480030450220"
          "2d7083f99b019ace10d06ddec1be9c0a5d57c98fdf074c824c40cd0c1fd6445a022100de6805119d6ceaec3e005cdee96c0b453ddce9"
          "d4e5f783ee20aa46dd6616f7cf"));
  ASSERT_TRUE(compressed);
  auto representation = compressed->publicKeyExternalRepresentation();
  ASSERT_TRUE(representation);
  EXPECT_EQ(*representation, Bytes(fixtureKey().publicKeyX963().begin(), fixtureKey().publicKeyX963().end()));
  ASSERT_TRUE(compressed->p256PublicKey());
  EXPECT_TRUE(
      fixtureKey().publicKey().verifyEcdsaSha256Der(compressed->tbsCertificateDer(), compressed->signatureValue()));
}

TEST(X509Certificate, RsaKeyIsRepresentedAsPkcs1) {
  // Made with the OpenSSL command line: an RSA-1024 certificate and its key as RSAPublicKey.
  auto rsa = X509Certificate::fromDer(
      hex("308201f43082015da00302010202144d74fc6b975340a6597c87a9ffd18f97807b4300300d06092a864886f70d01010b0500300c310a"
          "300806035504030c0172301e170d3236313231363130323032385a170d3236313231373130323032385a300c310a300806035504030c"
          "017230819f300d06092a864886f70d010101050003818d0030818902818100bef451a076bddac4eee5953823c1550a29da0d669db319"
          "bd302d2419987c3edc0f54917c08a03cf12b32281b37dbf4ec17e22ece85561fd52b3b1da133045222da1cac328555ab704e77e82779"
          "3fc2e6d8426ff5d5900e2d4f2232671b128060f695f950c301036bc15362a59e691fb7c556b1c0bb35eb0bba315e7981d35db1020301"
          "0001a3533051301d0603551d0e04160414643c927153731eeb4a2110050ce9ada1d57d7442301f0603551d23041830168014643c9271"
          "53731eeb4a2110050ce9ada1d57d7442300f0603551d130101ff040530030101ff300d06092a864886f70d01010b0500038181000"
          "39ad7352c70460040f9b13721789642dd3460919f40e46eea1ac019234bfc72bdf2e8839e34a43c2c25632c92efb4ab2d0e68d0c76d"
          "c96a85d74928711204bf2053a5226865a037019cc019dd84a67a86e0203d2f1d5286c4c11e27f9875ac677076813c256480a7c82636c"
          "156f13c0ca6289081a50def4eff98a0c884ed7ef"));
  ASSERT_TRUE(rsa);
  EXPECT_EQ(rsa->publicKeyExternalRepresentation(),
            hex("30818902818100bef451a076bddac4eee5953823c1550a29da0d669db319bd302d2419987c3edc0f54917c08a03cf12b32"
                "281b37dbf4ec17e22ece85561fd52b3b1da133045222da1cac328555ab704e77e827793fc2e6d8426ff5d5900e2d4f223267"
                "1b128060f695f950c301036bc15362a59e691fb7c556b1c0bb35eb0bba315e7981d35db10203010001"));
  EXPECT_FALSE(rsa->p256PublicKey());
}

TEST(X509Certificate, EveryDecodedKindOfKeyHasAnExternalRepresentation) {
  struct Case {
    const char* name;
    std::string_view certificateHex;
    std::optional<std::string_view> representationHex;
  } cases[] = {
      {"ed25519 (raw bytes)", fixtures::kEd25519CertificateHex, fixtures::kEd25519PublicKeyHex},
      {"dsa (subjectPublicKey bits)", fixtures::kDsaCertificateHex, fixtures::kDsaPublicKeyBitsHex},
      {"p256 on an unnamed curve", fixtures::kUnnamedCurveCertificateHex, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto certificate = X509Certificate::fromDer(hex(c.certificateHex));
    ASSERT_TRUE(certificate);
    EXPECT_TRUE(certificate->hasPublicKey());
    auto representation = certificate->publicKeyExternalRepresentation();
    if (c.representationHex) {
      EXPECT_EQ(representation, hex(*c.representationHex));
    } else {
      EXPECT_FALSE(representation);
    }
    EXPECT_FALSE(certificate->p256PublicKey());
  }
}

}  // namespace
}  // namespace lq::crypto
