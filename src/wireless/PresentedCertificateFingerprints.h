#pragma once
// The canonical fingerprints (SHA-256 of the public key's external representation) of the
// certificates Apps presented last. Parsing a certificate costs about half a millisecond with
// OpenSSL 3.0 (its public-key decoder is slow), and admitting one connection asks for the same
// certificate's fingerprint up to three times (the handshake's decision function, the check
// at ready and the trust provider), so the answers for the last few certificates are kept: a
// burst of handshakes with one certificate pays for one parse. A pure cache of
// `ProductionTLSIdentityManager::canonicalPeerFingerprint`: the answer is always what it
// gives; errors are not kept. Thread-safe; small and bounded (the last 32 certificates of at
// most 16 KiB each).

#include "identity/TLSIdentity.h"
#include "platform/Bytes.h"
#include "platform/Result.h"

namespace lq {

Result<Bytes, TLSIdentityError> presentedCertificateFingerprint(ByteView certificateDER);

}  // namespace lq
