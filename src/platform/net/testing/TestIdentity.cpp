#include "platform/net/testing/TestIdentity.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace lq::net::testing {
namespace {

Bytes certificateFor(EVP_PKEY* key, const std::string& commonName) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  if (X509_sign(cert, key, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign");
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  Bytes der(out, out + len);
  OPENSSL_free(out);
  X509_free(cert);
  return der;
}

Bytes pkcs8Of(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) throw std::runtime_error("EVP_PKEY2PKCS8");
  unsigned char* out = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) throw std::runtime_error("i2d_PKCS8_PRIV_KEY_INFO");
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

TestCredential assemble(Bytes cert, Bytes key) {
  auto identity = TlsIdentity::make(cert, key);
  if (!identity) throw std::runtime_error("test identity does not assemble");
  return {std::move(cert), std::move(key), std::move(identity)};
}

}  // namespace

TestCredential makeTestCredential(const std::string& commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EVP_EC_gen");
  TestCredential credential = assemble(certificateFor(key, commonName), pkcs8Of(key));
  EVP_PKEY_free(key);
  return credential;
}

TestCredential reissueTestCredential(const TestCredential& credential, const std::string& commonName) {
  const unsigned char* p = credential.privateKeyPkcs8DER.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(credential.privateKeyPkcs8DER.size()));
  if (!key) throw std::runtime_error("key");
  TestCredential reissued = assemble(certificateFor(key, commonName), credential.privateKeyPkcs8DER);
  EVP_PKEY_free(key);
  return reissued;
}

Bytes publicPointOf(ByteView certificateDER) {
  const unsigned char* p = certificateDER.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDER.size()));
  if (!cert) return {};
  EVP_PKEY* key = X509_get0_pubkey(cert);
  Bytes point;
  if (key) {
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
    unsigned char* out = nullptr;
    size_t len = EVP_PKEY_get1_encoded_public_key(key, &out);
    if (len == 65 && out[0] == 0x04) point.assign(out, out + len);
    OPENSSL_free(out);
  }
  X509_free(cert);
  return point;
}

}  // namespace lq::net::testing
