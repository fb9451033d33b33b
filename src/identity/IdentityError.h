#pragma once
// The failures of the helper's TLS identity: Keychain failures (TrustStoreError), identity
// failures (TLSIdentityError) and a refused key creation (LocalIdentityKeyError).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

#include "identity/TrustStoreError.h"

namespace lq {

struct TLSIdentityError {
  enum class Code {
    identityAssemblyFailed,       // no identity from a matching certificate and key; carries -2070
    certificateUnavailable,       // a public key's external representation cannot be obtained
    certificateGenerationFailed,  // building, signing or encoding a new certificate failed
    invalidCertificate,           // not a certificate, no public key in it
    certificateKeyMismatch,       // the certificate does not carry the private key's public key
  };
  static constexpr std::int32_t assemblyFailureStatus = -2070;

  Code code = Code::invalidCertificate;
  std::int32_t status = 0;  // identityAssemblyFailed only

  static TLSIdentityError identityAssemblyFailed() { return {Code::identityAssemblyFailed, assemblyFailureStatus}; }
  static TLSIdentityError certificateUnavailable() { return {Code::certificateUnavailable, 0}; }
  static TLSIdentityError certificateGenerationFailed() { return {Code::certificateGenerationFailed, 0}; }
  static TLSIdentityError invalidCertificate() { return {Code::invalidCertificate, 0}; }
  static TLSIdentityError certificateKeyMismatch() { return {Code::certificateKeyMismatch, 0}; }

  std::string description() const;
  bool operator==(const TLSIdentityError&) const = default;
};

enum class LocalIdentityKeyError { creationNotAllowed };

using IdentityError = std::variant<TrustStoreError, TLSIdentityError, LocalIdentityKeyError>;

// For logs: "locked", "certificateKeyMismatch", "creationNotAllowed", "storageFailure(-36)", ...
std::string describe(const IdentityError& error);

std::ostream& operator<<(std::ostream& out, const TLSIdentityError& error);
std::ostream& operator<<(std::ostream& out, const IdentityError& error);

}  // namespace lq
