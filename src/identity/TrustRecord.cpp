#include "identity/TrustRecord.h"

#include <array>
#include <ostream>
#include <system_error>
#include <utility>

#include "platform/NameTable.h"

namespace lq {
namespace {

constexpr NameTable<TrustRecordState, 4> kStates = {{
    {TrustRecordState::prepared, "prepared"},
    {TrustRecordState::trusted, "trusted"},
    {TrustRecordState::revoked, "revoked"},
    {TrustRecordState::tombstoned, "tombstoned"},
}};

constexpr NameTable<PeerRole, 2> kRoles = {{
    {PeerRole::macServer, "macServer"},
    {PeerRole::iosClient, "iosClient"},
}};

// The record rules, in the order they are tested.
using Rule = bool (*)(const TrustRecord&);
constexpr std::array<Rule, 6> kRules = {
    [](const TrustRecord& r) { return r.version == TrustRecord::schemaVersion; },
    [](const TrustRecord& r) { return r.peerID.size() == TrustRecord::peerIDLength; },
    [](const TrustRecord& r) {
      return !r.publicCredential.empty() && r.publicCredential.size() <= TrustRecord::maximumCredentialLength;
    },
    [](const TrustRecord& r) { return r.pairingVersion != 0; },
    [](const TrustRecord& r) { return !r.lastAuthenticatedAt || !(*r.lastAuthenticatedAt < r.createdAt); },
    [](const TrustRecord& r) { return !r.ceremonyID || r.ceremonyID->size() == TrustRecord::ceremonyIDLength; },
};

constexpr NameTable<TrustStoreError::Code, 5> kErrorNames = {{
    {TrustStoreError::Code::storageFailure, "storageFailure"},
    {TrustStoreError::Code::locked, "locked"},
    {TrustStoreError::Code::corrupt, "corrupt"},
    {TrustStoreError::Code::revoked, "revoked"},
    {TrustStoreError::Code::notFound, "notFound"},
}};

}  // namespace

std::string_view rawValue(TrustRecordState state) { return nameIn(kStates, state); }
std::string_view rawValue(PeerRole role) { return nameIn(kRoles, role); }
std::optional<TrustRecordState> trustRecordStateFromRawValue(std::string_view text) { return valueIn(kStates, text); }
std::optional<PeerRole> peerRoleFromRawValue(std::string_view text) { return valueIn(kRoles, text); }

Result<TrustRecord, TrustStoreError> TrustRecord::validated() const {
  for (Rule rule : kRules) {
    if (!rule(*this)) return failure(TrustStoreError::corrupt());
  }
  return *this;
}

std::string TrustStoreError::description() const {
  std::string name(nameIn(kErrorNames, code));
  if (code != Code::storageFailure) return name;
  name += "(" + std::to_string(status);
  if (systemError != 0) name += ", " + std::generic_category().message(systemError);
  name += ")";
  return name;
}

std::ostream& operator<<(std::ostream& out, const TrustStoreError& error) { return out << error.description(); }

}  // namespace lq
