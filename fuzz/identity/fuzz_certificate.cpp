// Arbitrary bytes as a peer's certificate, as an App presents it in TLS and as a trust record
// carries it: parsing, every accessor, the canonical fingerprint and signature checks either
// work or refuse, never crash. Besides the raw input, the input is also spliced into a valid
// certificate of the helper's profile, so that the fuzzer reaches deep into the structure
// without a seed corpus.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "identity/SelfSignedTLSCertificateProvisioner.h"
#include "identity/TLSIdentity.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/X509Certificate.h"

namespace {

using namespace lq;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_certificate: %s\n", what);
    std::abort();
  }
}

const Bytes& validCertificate() {
  static const Bytes der = [] {
    auto key = crypto::P256PrivateKey::generate().value();
    return SelfSignedTLSCertificateProvisioner().certificateDER(key, TLSIdentityRole::macServer).value();
  }();
  return der;
}

void exercise(ByteView der) {
  auto certificate = crypto::X509Certificate::fromDer(der);
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(der);
  if (!certificate) {
    check(!fingerprint && fingerprint.error() == TLSIdentityError::invalidCertificate(), "fingerprint of garbage");
    return;
  }
  check(certificate->der().size() == der.size(), "parsed certificate is not the input");
  (void)certificate->version();
  (void)certificate->serialNumberContent();
  (void)certificate->notBefore();
  (void)certificate->notAfter();
  (void)certificate->subjectDer();
  (void)certificate->issuerDer();
  (void)certificate->extensions();
  (void)certificate->tbsSignatureAlgorithmDer();
  (void)certificate->signatureAlgorithmDer();
  Bytes tbs = certificate->tbsCertificateDer();
  Bytes signature = certificate->signatureValue();
  auto representation = certificate->publicKeyExternalRepresentation();
  check(fingerprint.ok() == representation.has_value(), "fingerprint disagrees with the key");
  if (!fingerprint)
    check(fingerprint.error() == (certificate->hasPublicKey() ? TLSIdentityError::certificateUnavailable()
                                                              : TLSIdentityError::invalidCertificate()),
          "fingerprint failure names the wrong cause");
  if (fingerprint) check(fingerprint->size() == 32, "fingerprint length");
  if (auto key = certificate->p256PublicKey()) {
    check(representation && representation->size() == 65, "P-256 key representation");
    (void)key->verifyEcdsaSha256Der(tbs, signature);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  exercise(input);
  (void)crypto::P256PublicKey::fromX963(input);
  if (size > 65) (void)crypto::verifyEcdsaSha256Der(input.first(65), asBytes("m"), input.subspan(65));

  if (size >= 2) {
    const Bytes& valid = validCertificate();
    std::size_t at = (std::size_t{data[0]} << 8 | data[1]) % valid.size();
    Bytes spliced = valid;
    ByteView patch = input.subspan(2);
    for (std::size_t i = 0; i < patch.size() && at + i < spliced.size(); ++i) spliced[at + i] = patch[i];
    exercise(spliced);
    exercise(ByteView(valid).first(at));
  }
  return 0;
}
