#include "platform/crypto/X509Certificate.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/Text.h"
#include "platform/crypto/OpenSslHandles.h"

namespace lq::crypto {
namespace {

using detail::ClearOpenSslErrors;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The length of the header and of the content of the DER element at the start of `in`
// (one-byte tags, definite lengths); nothing when it does not fit in `in`.
std::optional<std::pair<std::size_t, std::size_t>> derElement(ByteView in) {
  if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return std::nullopt;
  std::size_t header = 2;
  std::size_t length = in[1];
  if (length & 0x80) {
    std::size_t count = length & 0x7f;
    if (count == 0 || count > sizeof(std::size_t) || in.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  if (length > in.size() - header) return std::nullopt;
  return std::make_pair(header, length);
}

template <class T, int (*I2d)(const T*, unsigned char**)>
Bytes encode(const T* value) {
  if (!value) return {};
  int length = I2d(value, nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<std::size_t>(length));
  unsigned char* p = out.data();
  if (I2d(value, &p) != length) return {};
  return out;
}

Bytes stringBytes(const ASN1_STRING* s) {
  if (!s) return {};
  const unsigned char* p = ASN1_STRING_get0_data(s);
  return Bytes(p, p + ASN1_STRING_length(s));
}

std::string dottedOid(const ASN1_OBJECT* object) {
  char buffer[128];
  int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<X509Time> readTime(const ASN1_TIME* time) {
  if (!time) return std::nullopt;
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  std::time_t seconds = timegm(&tm);
  return X509Time{Date::fromUnixSeconds(static_cast<double>(seconds)),
                  ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME};
}

TimePtr makeTime(Date date) {
  // GeneralizedTime holds four-digit years: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
  constexpr double kEarliest = -62167219200.0;
  constexpr double kLatest = 253402300799.0;
  double seconds = std::round(date.unixSeconds());
  if (!std::isfinite(seconds) || seconds < kEarliest || seconds > kLatest) return nullptr;
  return TimePtr(ASN1_TIME_set(nullptr, static_cast<std::time_t>(seconds)));
}

NamePtr makeName(const std::vector<X509NameAttribute>& attributes) {
  NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  for (const auto& attribute : attributes) {
    if (attribute.value.empty() || !isValidUtf8(attribute.value) || attribute.value.size() > 1024) return nullptr;
    ObjectPtr object(OBJ_txt2obj(attribute.oid.c_str(), 1));
    if (!object) return nullptr;
    // A plain string type (not an MBSTRING_ flag) is stored as given: UTF8String, no conversion.
    if (X509_NAME_add_entry_by_OBJ(name.get(), object.get(), V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(attribute.value.data()),
                                   static_cast<int>(attribute.value.size()), -1, 0) != 1)
      return nullptr;
  }
  return name;
}

}  // namespace

// ---- X509Certificate

std::optional<X509Certificate> X509Certificate::fromDer(ByteView der) {
  ClearOpenSslErrors clear;
  if (der.empty() || der.size() > (1u << 24)) return std::nullopt;
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509 || p != der.data() + der.size()) return std::nullopt;
  auto handle = std::make_shared<const detail::X509Handle>(x509.release());
  return X509Certificate(std::move(handle), Bytes(der.begin(), der.end()));
}

int X509Certificate::version() const { return static_cast<int>(X509_get_version(handle_->x509)) + 1; }

Bytes X509Certificate::serialNumberContent() const {
  Bytes encoded = encode<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(handle_->x509));
  auto element = derElement(encoded);
  if (!element) return {};
  return Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(element->first), encoded.end());
}

std::optional<X509Time> X509Certificate::notBefore() const { return readTime(X509_get0_notBefore(handle_->x509)); }
std::optional<X509Time> X509Certificate::notAfter() const { return readTime(X509_get0_notAfter(handle_->x509)); }

Bytes X509Certificate::subjectDer() const {
  return encode<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(handle_->x509));
}
Bytes X509Certificate::issuerDer() const {
  return encode<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(handle_->x509));
}

std::vector<X509Extension> X509Certificate::extensions() const {
  std::vector<X509Extension> out;
  int count = X509_get_ext_count(handle_->x509);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(handle_->x509, i);
    if (!extension) continue;
    out.push_back(X509Extension{dottedOid(X509_EXTENSION_get_object(extension)),
                                X509_EXTENSION_get_critical(extension) > 0,
                                stringBytes(X509_EXTENSION_get_data(extension))});
  }
  return out;
}

Bytes X509Certificate::tbsSignatureAlgorithmDer() const {
  return encode<X509_ALGOR, i2d_X509_ALGOR>(X509_get0_tbs_sigalg(handle_->x509));
}

Bytes X509Certificate::signatureAlgorithmDer() const {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, handle_->x509);
  return encode<X509_ALGOR, i2d_X509_ALGOR>(algorithm);
}

Bytes X509Certificate::tbsCertificateDer() const {
  auto outer = derElement(der_);
  if (!outer) return {};
  ByteView content = ByteView(der_).subspan(outer->first, outer->second);
  auto tbs = derElement(content);
  if (!tbs) return {};
  auto whole = content.first(tbs->first + tbs->second);
  return Bytes(whole.begin(), whole.end());
}

Bytes X509Certificate::signatureValue() const {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, handle_->x509);
  return stringBytes(signature);
}

bool X509Certificate::hasPublicKey() const {
  ClearOpenSslErrors clear;
  return X509_get0_pubkey(handle_->x509) != nullptr;
}

std::optional<Bytes> X509Certificate::publicKeyExternalRepresentation() const {
  ClearOpenSslErrors clear;
  const EVP_PKEY* key = X509_get0_pubkey(handle_->x509);
  if (!key) return std::nullopt;
  // An elliptic-curve key on a curve without a name (explicit parameters of no known curve)
  // has no external representation.
  if (EVP_PKEY_is_a(key, "EC")) return detail::uncompressedEcPoint(key);
  if (EVP_PKEY_is_a(key, "RSA")) {
    Bytes encoded = encode<EVP_PKEY, i2d_PublicKey>(key);
    if (encoded.empty()) return std::nullopt;
    return encoded;
  }
  // Keys with a raw form (Ed25519, Ed448, X25519, X448): those bytes.
  std::size_t rawLength = 0;
  if (EVP_PKEY_get_raw_public_key(key, nullptr, &rawLength) == 1 && rawLength > 0) {
    Bytes raw(rawLength);
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &rawLength) != 1) return std::nullopt;
    raw.resize(rawLength);
    return raw;
  }
  // Any other kind: the subjectPublicKey bits as the certificate carries them.
  const unsigned char* data = nullptr;
  int length = 0;
  if (X509_PUBKEY_get0_param(nullptr, &data, &length, nullptr, X509_get_X509_PUBKEY(handle_->x509)) != 1 || !data ||
      length <= 0)
    return std::nullopt;
  return Bytes(data, data + length);
}

std::optional<P256PublicKey> X509Certificate::p256PublicKey() const {
  auto point = publicKeyExternalRepresentation();
  if (!point || point->size() != kP256PublicKeyX963Size) return std::nullopt;
  auto key = P256PublicKey::fromX963(*point);
  // Another curve with 32-byte coordinates would give 65 bytes too; the key must be P-256.
  if (!key) return std::nullopt;
  const EVP_PKEY* certificateKey = X509_get0_pubkey(handle_->x509);
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(certificateKey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
      std::string_view(group, length) != "prime256v1")
    return std::nullopt;
  return key;
}

// ---- X509CertificateBuilder

X509CertificateBuilder& X509CertificateBuilder::serialNumber(Bytes magnitude) {
  serial_ = std::move(magnitude);
  return *this;
}

X509CertificateBuilder& X509CertificateBuilder::validity(Date notBefore, Date notAfter) {
  notBefore_ = notBefore;
  notAfter_ = notAfter;
  return *this;
}

X509CertificateBuilder& X509CertificateBuilder::subject(std::vector<X509NameAttribute> attributes) {
  subject_ = std::move(attributes);
  return *this;
}

X509CertificateBuilder& X509CertificateBuilder::issuer(std::vector<X509NameAttribute> attributes) {
  issuer_ = std::move(attributes);
  return *this;
}

X509CertificateBuilder& X509CertificateBuilder::add(PendingExtension extension) {
  extensions_.push_back(std::move(extension));
  return *this;
}

X509CertificateBuilder& X509CertificateBuilder::addBasicConstraints(bool certificateAuthority, bool critical) {
  PendingExtension e{ExtensionKind::basicConstraints};
  e.critical = critical;
  e.certificateAuthority = certificateAuthority;
  return add(std::move(e));
}

X509CertificateBuilder& X509CertificateBuilder::addKeyUsage(std::uint16_t bits, bool critical) {
  PendingExtension e{ExtensionKind::keyUsage};
  e.critical = critical;
  e.keyUsageBits = bits;
  return add(std::move(e));
}

X509CertificateBuilder& X509CertificateBuilder::addExtendedKeyUsage(std::vector<std::string> purposeOids,
                                                                    bool critical) {
  PendingExtension e{ExtensionKind::extendedKeyUsage};
  e.critical = critical;
  e.texts = std::move(purposeOids);
  return add(std::move(e));
}

X509CertificateBuilder& X509CertificateBuilder::addSubjectAltNameUri(std::string uri, bool critical) {
  PendingExtension e{ExtensionKind::subjectAltNameUri};
  e.critical = critical;
  e.texts.push_back(std::move(uri));
  return add(std::move(e));
}

X509CertificateBuilder& X509CertificateBuilder::addSubjectKeyIdentifier(bool critical) {
  PendingExtension e{ExtensionKind::subjectKeyIdentifier};
  e.critical = critical;
  return add(std::move(e));
}

// Turns one pending extension into its OpenSSL form, once the subject key is known.
struct X509ExtensionFactory {
  using Builder = X509CertificateBuilder;

  static ExtensionPtr make(const Builder::PendingExtension& pending, const P256PublicKey& subjectKey) {
    int critical = pending.critical ? 1 : 0;
    switch (pending.kind) {
      case Builder::ExtensionKind::basicConstraints: return basicConstraints(pending.certificateAuthority, critical);
      case Builder::ExtensionKind::keyUsage: return keyUsage(pending.keyUsageBits, critical);
      case Builder::ExtensionKind::extendedKeyUsage: return extendedKeyUsage(pending.texts, critical);
      case Builder::ExtensionKind::subjectAltNameUri:
        return pending.texts.size() == 1 ? subjectAltNameUri(pending.texts.front(), critical) : nullptr;
      case Builder::ExtensionKind::subjectKeyIdentifier: return subjectKeyIdentifier(subjectKey, critical);
    }
    return nullptr;
  }

  static ExtensionPtr basicConstraints(bool certificateAuthority, int critical) {
    std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>> value(
        BASIC_CONSTRAINTS_new());
    if (!value) return nullptr;
    // FALSE is the DEFAULT and so is left out: a non-CA without a path length is an empty SEQUENCE.
    value->ca = certificateAuthority ? 0xff : 0;
    return ExtensionPtr(X509V3_EXT_i2d(NID_basic_constraints, critical, value.get()));
  }

  static ExtensionPtr keyUsage(std::uint16_t bits, int critical) {
    if (bits == 0 || bits >= (1u << 9)) return nullptr;
    std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>> value(ASN1_BIT_STRING_new());
    if (!value) return nullptr;
    for (int bit = 0; bit < 9; ++bit) {
      if ((bits & (1u << bit)) && ASN1_BIT_STRING_set_bit(value.get(), bit, 1) != 1) return nullptr;
    }
    return ExtensionPtr(X509V3_EXT_i2d(NID_key_usage, critical, value.get()));
  }

  static ExtensionPtr extendedKeyUsage(const std::vector<std::string>& purposes, int critical) {
    if (purposes.empty()) return nullptr;
    auto freeAll = [](EXTENDED_KEY_USAGE* usage) { sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free); };
    std::unique_ptr<EXTENDED_KEY_USAGE, decltype(freeAll)> value(sk_ASN1_OBJECT_new_null(), freeAll);
    if (!value) return nullptr;
    for (const auto& purpose : purposes) {
      ObjectPtr object(OBJ_txt2obj(purpose.c_str(), 1));
      if (!object || sk_ASN1_OBJECT_push(value.get(), object.get()) <= 0) return nullptr;
      object.release();
    }
    return ExtensionPtr(X509V3_EXT_i2d(NID_ext_key_usage, critical, value.get()));
  }

  static ExtensionPtr subjectAltNameUri(const std::string& text, int critical) {
    if (text.empty() || text.size() > 2048) return nullptr;
    for (unsigned char c : text) {
      if (c < 0x21 || c > 0x7e) return nullptr;
    }
    std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>> names(GENERAL_NAMES_new());
    std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME, GENERAL_NAME_free>> name(GENERAL_NAME_new());
    ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
    if (!names || !name || !uri || ASN1_STRING_set(uri, text.data(), static_cast<int>(text.size())) != 1) {
      ASN1_IA5STRING_free(uri);
      return nullptr;
    }
    GENERAL_NAME_set0_value(name.get(), GEN_URI, uri);
    if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0) return nullptr;
    name.release();
    return ExtensionPtr(X509V3_EXT_i2d(NID_subject_alt_name, critical, names.get()));
  }

  static ExtensionPtr subjectKeyIdentifier(const P256PublicKey& subjectKey, int critical) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(subjectKey.x963().data(), subjectKey.x963().size(), digest);
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>> value(
        ASN1_OCTET_STRING_new());
    if (!value || ASN1_OCTET_STRING_set(value.get(), digest, sizeof digest) != 1) return nullptr;
    return ExtensionPtr(X509V3_EXT_i2d(NID_subject_key_identifier, critical, value.get()));
  }
};

std::optional<X509Certificate> X509CertificateBuilder::sign(const P256PublicKey& subjectKey,
                                                            const P256PrivateKey& signingKey) const {
  ClearOpenSslErrors clear;
  if (!serial_ || !notBefore_ || !notAfter_ || !subject_) return std::nullopt;

  X509Ptr x509(X509_new());
  if (!x509 || X509_set_version(x509.get(), X509_VERSION_3) != 1) return std::nullopt;

  // Serial number: a positive INTEGER from the magnitude without its leading zero bytes.
  auto first = std::find_if(serial_->begin(), serial_->end(), [](std::uint8_t b) { return b != 0; });
  if (first == serial_->end()) return std::nullopt;
  BignumPtr number(BN_bin2bn(&*first, static_cast<int>(serial_->end() - first), nullptr));
  if (!number) return std::nullopt;
  IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  if (!serial || X509_set_serialNumber(x509.get(), serial.get()) != 1) return std::nullopt;

  TimePtr notBefore = makeTime(*notBefore_);
  TimePtr notAfter = makeTime(*notAfter_);
  if (!notBefore || !notAfter || X509_set1_notBefore(x509.get(), notBefore.get()) != 1 ||
      X509_set1_notAfter(x509.get(), notAfter.get()) != 1)
    return std::nullopt;

  NamePtr subject = makeName(*subject_);
  NamePtr issuer = makeName(issuer_ ? *issuer_ : *subject_);
  if (!subject || !issuer || X509_set_subject_name(x509.get(), subject.get()) != 1 ||
      X509_set_issuer_name(x509.get(), issuer.get()) != 1)
    return std::nullopt;

  if (X509_set_pubkey(x509.get(), subjectKey.handle()->pkey) != 1) return std::nullopt;

  for (const auto& pending : extensions_) {
    ExtensionPtr extension = X509ExtensionFactory::make(pending, subjectKey);
    if (!extension || X509_add_ext(x509.get(), extension.get(), -1) != 1) return std::nullopt;
  }

  if (X509_sign(x509.get(), signingKey.handle()->pkey, EVP_sha256()) <= 0) return std::nullopt;
  Bytes der = encode<X509, i2d_X509>(x509.get());
  if (der.empty()) return std::nullopt;
  return X509Certificate::fromDer(der);
}

}  // namespace lq::crypto
