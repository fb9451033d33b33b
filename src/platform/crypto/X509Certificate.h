#pragma once
// X.509 certificates: a parsed, immutable certificate value and a builder that signs new ones
// with a P-256 key. Copies share one immutable object; every operation is safe from any
// thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/crypto/P256.h"

namespace lq::crypto {

namespace detail {
struct X509Handle;  // see platform/crypto/OpenSslHandles.h
}

// Object identifiers in dotted form.
namespace x509_oid {
inline constexpr std::string_view commonName = "2.5.4.3";
inline constexpr std::string_view organizationName = "2.5.4.10";
inline constexpr std::string_view basicConstraints = "2.5.29.19";
inline constexpr std::string_view keyUsage = "2.5.29.15";
inline constexpr std::string_view extendedKeyUsage = "2.5.29.37";
inline constexpr std::string_view subjectAltName = "2.5.29.17";
inline constexpr std::string_view subjectKeyIdentifier = "2.5.29.14";
inline constexpr std::string_view serverAuth = "1.3.6.1.5.5.7.3.1";
inline constexpr std::string_view clientAuth = "1.3.6.1.5.5.7.3.2";
inline constexpr std::string_view ecdsaWithSha256 = "1.2.840.10045.4.3.2";
}  // namespace x509_oid

// One attribute of a distinguished name, as its own relative distinguished name.
struct X509NameAttribute {
  std::string oid;    // dotted form, e.g. x509_oid::commonName
  std::string value;  // UTF-8; written as UTF8String
};

struct X509Extension {
  std::string oid;
  bool critical = false;
  Bytes value;  // the DER inside extnValue
};

struct X509Time {
  Date date;                 // whole seconds
  bool generalized = false;  // GeneralizedTime rather than UTCTime
};

class X509Certificate {
 public:
  // Exactly one DER certificate: bytes that do not parse, or anything after the certificate,
  // give nothing.
  static std::optional<X509Certificate> fromDer(ByteView der);

  const Bytes& der() const { return der_; }

  // 1, 2 or 3.
  int version() const;
  // The content octets of the serialNumber INTEGER, a leading 0x00 included.
  Bytes serialNumberContent() const;
  std::optional<X509Time> notBefore() const;
  std::optional<X509Time> notAfter() const;
  Bytes subjectDer() const;
  Bytes issuerDer() const;
  // Extensions in certificate order.
  std::vector<X509Extension> extensions() const;
  // The whole AlgorithmIdentifier, in the TBSCertificate and after it.
  Bytes tbsSignatureAlgorithmDer() const;
  Bytes signatureAlgorithmDer() const;
  // The TBSCertificate as it appears in the certificate, and the signature's bytes.
  Bytes tbsCertificateDer() const;
  Bytes signatureValue() const;

  // Whether the subject's key could be decoded (a known kind of key, well formed).
  bool hasPublicKey() const;
  // The subject's key in the external form a peer exchanges: for an elliptic-curve key on a
  // named curve the uncompressed point, for RSA the PKCS#1 RSAPublicKey, for keys with a raw
  // form (Ed25519, Ed448, X25519, X448) those bytes, for any other decoded key the
  // subjectPublicKey bits. Nothing without a decoded key, and for an elliptic-curve key whose
  // explicit curve parameters name no known curve.
  std::optional<Bytes> publicKeyExternalRepresentation() const;
  // The subject's key when it is a P-256 key.
  std::optional<P256PublicKey> p256PublicKey() const;

  const std::shared_ptr<const detail::X509Handle>& handle() const { return handle_; }

 private:
  X509Certificate(std::shared_ptr<const detail::X509Handle> handle, Bytes der)
      : handle_(std::move(handle)), der_(std::move(der)) {}
  std::shared_ptr<const detail::X509Handle> handle_;
  Bytes der_;
};

// KeyUsage bits, as numbered in the KeyUsage BIT STRING.
enum class X509KeyUsage : std::uint16_t {
  digitalSignature = 1u << 0,
  nonRepudiation = 1u << 1,
  keyEncipherment = 1u << 2,
  dataEncipherment = 1u << 3,
  keyAgreement = 1u << 4,
  keyCertSign = 1u << 5,
  cRLSign = 1u << 6,
};

// Builds a version 3 certificate signed with ECDSA over SHA-256. Fields keep exactly the
// values and the order given: names as UTF8String, one attribute per RDN; extensions in the
// order they were added. Times are rounded to the nearest second, UTCTime for the years 1950
// to 2049 and GeneralizedTime otherwise.
class X509CertificateBuilder {
 public:
  // Unsigned big-endian magnitude; leading zero bytes are dropped and a zero byte is put in
  // front when the top bit is set, so the INTEGER is positive. An all-zero serial is refused.
  X509CertificateBuilder& serialNumber(Bytes magnitude);
  X509CertificateBuilder& validity(Date notBefore, Date notAfter);
  X509CertificateBuilder& subject(std::vector<X509NameAttribute> attributes);
  // When not given, the issuer equals the subject.
  X509CertificateBuilder& issuer(std::vector<X509NameAttribute> attributes);

  // Not a CA and no path length: an empty SEQUENCE.
  X509CertificateBuilder& addBasicConstraints(bool certificateAuthority, bool critical = false);
  // `bits` is an OR of X509KeyUsage values.
  X509CertificateBuilder& addKeyUsage(std::uint16_t bits, bool critical = false);
  X509CertificateBuilder& addExtendedKeyUsage(std::vector<std::string> purposeOids, bool critical = false);
  // One uniformResourceIdentifier name (ASCII).
  X509CertificateBuilder& addSubjectAltNameUri(std::string uri, bool critical = false);
  // The SHA-1 of the subject key's 65-byte point (method 1 of RFC 5280).
  X509CertificateBuilder& addSubjectKeyIdentifier(bool critical = false);

  // The signed certificate over `subjectKey`, or nothing when a field is missing or invalid or
  // any step of building, signing or encoding fails.
  std::optional<X509Certificate> sign(const P256PublicKey& subjectKey, const P256PrivateKey& signingKey) const;
  std::optional<X509Certificate> selfSign(const P256PrivateKey& key) const { return sign(key.publicKey(), key); }

 private:
  friend struct X509ExtensionFactory;
  enum class ExtensionKind { basicConstraints, keyUsage, extendedKeyUsage, subjectAltNameUri, subjectKeyIdentifier };
  struct PendingExtension {
    ExtensionKind kind;
    bool critical = false;
    bool certificateAuthority = false;
    std::uint16_t keyUsageBits = 0;
    std::vector<std::string> texts;  // purposes, or the one URI
  };
  X509CertificateBuilder& add(PendingExtension extension);

  std::optional<Bytes> serial_;
  std::optional<Date> notBefore_;
  std::optional<Date> notAfter_;
  std::optional<std::vector<X509NameAttribute>> subject_;
  std::optional<std::vector<X509NameAttribute>> issuer_;
  std::vector<PendingExtension> extensions_;
};

}  // namespace lq::crypto
