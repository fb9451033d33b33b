#pragma once
// Throw-away TLS credentials for tests: a P-256 key and a self-signed certificate over it.

#include <memory>
#include <string>

#include "platform/Bytes.h"
#include "platform/net/Tls.h"

namespace lq::net::testing {

struct TestCredential {
  Bytes certificateDER;
  Bytes privateKeyPkcs8DER;
  std::shared_ptr<const TlsIdentity> identity;
};

// A new P-256 key with a self-signed certificate named `commonName`.
TestCredential makeTestCredential(const std::string& commonName);

// Another self-signed certificate over the same key (a re-issued credential: same public key,
// different certificate bytes).
TestCredential reissueTestCredential(const TestCredential& credential, const std::string& commonName);

// The 65-byte uncompressed public point of a certificate's P-256 key; empty when unreadable.
Bytes publicPointOf(ByteView certificateDER);

}  // namespace lq::net::testing
