#include "platform/crypto/P256.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "platform/crypto/OpenSslHandles.h"

namespace lq::crypto {
namespace {

using detail::ClearOpenSslErrors;

constexpr char kP256GroupName[] = "prime256v1";

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// A pointer OpenSSL accepts for a zero-length input.
const unsigned char* dataOrEmpty(ByteView b) {
  static const unsigned char empty = 0;
  return b.empty() ? &empty : b.data();
}

bool isP256(const EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) return false;
  return std::strcmp(group, kP256GroupName) == 0;
}

bool verifyWith(EVP_PKEY* key, ByteView message, ByteView derSignature) {
  if (derSignature.empty()) return false;
  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(md.get(), derSignature.data(), derSignature.size(), dataOrEmpty(message), message.size()) ==
         1;
}

}  // namespace

namespace detail {

std::optional<Bytes> uncompressedEcPoint(const EVP_PKEY* key) {
  if (!key || !EVP_PKEY_is_a(key, "EC")) return std::nullopt;
  char group[64] = {};
  size_t groupLength = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) != 1)
    return std::nullopt;
  int nid = OBJ_sn2nid(group);
  if (nid == NID_undef) nid = EC_curve_nist2nid(group);
  if (nid == NID_undef) return std::nullopt;

  size_t encodedLength = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &encodedLength) != 1 ||
      encodedLength == 0)
    return std::nullopt;
  Bytes encoded(encodedLength);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size(), &encodedLength) !=
      1)
    return std::nullopt;
  encoded.resize(encodedLength);

  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> ecGroup(EC_GROUP_new_by_curve_name(nid), &EC_GROUP_free);
  if (!ecGroup) return std::nullopt;
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(ecGroup.get()), &EC_POINT_free);
  if (!point || EC_POINT_oct2point(ecGroup.get(), point.get(), encoded.data(), encoded.size(), nullptr) != 1)
    return std::nullopt;
  size_t length = EC_POINT_point2oct(ecGroup.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
  if (length == 0) return std::nullopt;
  Bytes out(length);
  if (EC_POINT_point2oct(ecGroup.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) !=
      length)
    return std::nullopt;
  return out;
}

}  // namespace detail

std::optional<P256PublicKey> P256PublicKey::fromX963(ByteView bytes) {
  ClearOpenSslErrors clear;
  if (bytes.size() != kP256PublicKeyX963Size || bytes[0] != 0x04) return std::nullopt;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kP256GroupName), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
      OSSL_PARAM_construct_end()};
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1 || !raw)
    return std::nullopt;
  auto key = std::make_shared<const detail::EvpKey>(raw);
  // Decoding already refuses points off the curve; the full check also covers the subgroup.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return std::nullopt;
  P256PublicKeyX963 x963{};
  std::memcpy(x963.data(), bytes.data(), x963.size());
  return P256PublicKey(std::move(key), x963);
}

bool P256PublicKey::verifyEcdsaSha256Der(ByteView message, ByteView derSignature) const {
  ClearOpenSslErrors clear;
  return verifyWith(key_->pkey, message, derSignature);
}

bool verifyEcdsaSha256Der(ByteView publicKeyX963, ByteView message, ByteView derSignature) {
  auto key = P256PublicKey::fromX963(publicKeyX963);
  return key && key->verifyEcdsaSha256Der(message, derSignature);
}

std::optional<P256PrivateKey> P256PrivateKey::adopt(std::shared_ptr<const detail::EvpKey> key) {
  if (!isP256(key->pkey)) return std::nullopt;
  auto point = detail::uncompressedEcPoint(key->pkey);
  if (!point) return std::nullopt;
  auto publicKey = P256PublicKey::fromX963(*point);
  if (!publicKey) return std::nullopt;
  return P256PrivateKey(std::move(key), std::move(*publicKey));
}

std::optional<P256PrivateKey> P256PrivateKey::generate() {
  ClearOpenSslErrors clear;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), kP256GroupName) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1 || !raw)
    return std::nullopt;
  return adopt(std::make_shared<const detail::EvpKey>(raw));
}

std::optional<P256PrivateKey> P256PrivateKey::fromPkcs8Der(ByteView der) {
  ClearOpenSslErrors clear;
  if (der.empty()) return std::nullopt;
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return std::nullopt;
  bool whole = p == der.data() + der.size();
  EVP_PKEY* raw = whole ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!raw) return std::nullopt;
  auto key = std::make_shared<const detail::EvpKey>(raw);
  if (!isP256(key->pkey)) return std::nullopt;
  // The private scalar in range, the public point valid and belonging to it.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) return std::nullopt;
  return adopt(std::move(key));
}

Bytes P256PrivateKey::pkcs8Der() const {
  ClearOpenSslErrors clear;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_->pkey);
  if (!info) return {};
  Bytes out;
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length));
    unsigned char* q = out.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(info, &q) != length) wipeSecret(out);
  }
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

std::optional<Bytes> P256PrivateKey::signEcdsaSha256Der(ByteView message) const {
  ClearOpenSslErrors clear;
  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1) return std::nullopt;
  size_t length = 0;
  if (EVP_DigestSign(md.get(), nullptr, &length, dataOrEmpty(message), message.size()) != 1 || length == 0)
    return std::nullopt;
  Bytes signature(length);
  if (EVP_DigestSign(md.get(), signature.data(), &length, dataOrEmpty(message), message.size()) != 1)
    return std::nullopt;
  signature.resize(length);
  return signature;
}

void wipeSecret(Bytes& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace lq::crypto
