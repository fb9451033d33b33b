#pragma once
// The OpenSSL objects behind the crypto value types, for the platform code that hands them to
// OpenSSL itself (TLS contexts, certificate building). Never include this outside
// src/platform: subsystem code sees only the value types.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>

#include "platform/Bytes.h"

namespace lq::crypto::detail {

// OpenSSL reports failures on a per-thread error queue that our callers never read: every
// entry point clears it on the way out, so that nothing stale is left for other code.
struct ClearOpenSslErrors {
  ClearOpenSslErrors() = default;
  ClearOpenSslErrors(const ClearOpenSslErrors&) = delete;
  ClearOpenSslErrors& operator=(const ClearOpenSslErrors&) = delete;
  ~ClearOpenSslErrors() { ERR_clear_error(); }
};

// Owns one reference to an EVP_PKEY. The key is never modified after construction.
struct EvpKey {
  explicit EvpKey(EVP_PKEY* key) : pkey(key) {}
  ~EvpKey() { EVP_PKEY_free(pkey); }
  EvpKey(const EvpKey&) = delete;
  EvpKey& operator=(const EvpKey&) = delete;
  EVP_PKEY* pkey;
};

// Owns one reference to an X509. The certificate is never modified after construction.
struct X509Handle {
  explicit X509Handle(X509* certificate) : x509(certificate) {}
  ~X509Handle() { X509_free(x509); }
  X509Handle(const X509Handle&) = delete;
  X509Handle& operator=(const X509Handle&) = delete;
  X509* x509;
};

// The public point of an elliptic-curve key on a named curve in uncompressed form, whatever
// form the key was read in; nothing for other keys. Does not modify the key.
std::optional<Bytes> uncompressedEcPoint(const EVP_PKEY* key);

}  // namespace lq::crypto::detail
