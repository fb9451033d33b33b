#pragma once
// The error of record validation, of the trust store and of every Keychain adapter.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace lq {

struct TrustStoreError {
  enum class Code {
    storageFailure,  // a Keychain status without another mapping (carried), or -1 for a failure that is not one
    locked,          // the Keychain cannot interact now, authentication failed or the user cancelled
    corrupt,         // stored data does not decode or breaks a rule, or an argument breaks the operation's rules
    revoked,         // the peer has a record, but it is not in force for the operation
    notFound,        // no record for the peer, or none in the state the operation needs
  };

  Code code = Code::storageFailure;
  std::int32_t status = 0;  // storageFailure only
  // storageFailure only: the file system's errno value behind it, when the storage knows it.
  int systemError = 0;

  static TrustStoreError storageFailure(std::int32_t status, int systemError = 0) {
    return {Code::storageFailure, status, systemError};
  }
  static TrustStoreError locked() { return {Code::locked, 0}; }
  static TrustStoreError corrupt() { return {Code::corrupt, 0}; }
  static TrustStoreError revoked() { return {Code::revoked, 0}; }
  static TrustStoreError notFound() { return {Code::notFound, 0}; }

  // "storageFailure(-36)", "storageFailure(-34, No space left on device)", "locked", ...
  // Names no record, peer or stored byte.
  std::string description() const;

  bool operator==(const TrustStoreError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TrustStoreError& error);

}  // namespace lq
