#include "identity/TrustRecord.h"

#include <array>
#include <ostream>
#include <utility>

namespace lq {
namespace {

constexpr std::array<std::pair<TrustRecordState, std::string_view>, 4> kStates = {{
    {TrustRecordState::prepared, "prepared"},
    {TrustRecordState::trusted, "trusted"},
    {TrustRecordState::revoked, "revoked"},
    {TrustRecordState::tombstoned, "tombstoned"},
}};

constexpr std::array<std::pair<PeerRole, std::string_view>, 2> kRoles = {{
    {PeerRole::macServer, "macServer"},
    {PeerRole::iosClient, "iosClient"},
}};

template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [v, name] : table) {
    if (name == text) return v;
  }
  return std::nullopt;
}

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

constexpr std::array<std::pair<TrustStoreError::Code, std::string_view>, 5> kErrorNames = {{
    {TrustStoreError::Code::storageFailure, "storageFailure"},
    {TrustStoreError::Code::locked, "locked"},
    {TrustStoreError::Code::corrupt, "corrupt"},
    {TrustStoreError::Code::revoked, "revoked"},
    {TrustStoreError::Code::notFound, "notFound"},
}};

}  // namespace

std::string_view rawValue(TrustRecordState state) { return nameOf(kStates, state); }
std::string_view rawValue(PeerRole role) { return nameOf(kRoles, role); }
std::optional<TrustRecordState> trustRecordStateFromRawValue(std::string_view text) { return valueOf(kStates, text); }
std::optional<PeerRole> peerRoleFromRawValue(std::string_view text) { return valueOf(kRoles, text); }

Result<TrustRecord, TrustStoreError> TrustRecord::validated() const {
  for (Rule rule : kRules) {
    if (!rule(*this)) return failure(TrustStoreError::corrupt());
  }
  return *this;
}

std::string TrustStoreError::description() const {
  std::string name(nameOf(kErrorNames, code));
  if (code == Code::storageFailure) name += "(" + std::to_string(status) + ")";
  return name;
}

std::ostream& operator<<(std::ostream& out, const TrustStoreError& error) { return out << error.description(); }

}  // namespace lq
