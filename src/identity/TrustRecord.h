#pragma once
// The record by which the helper trusts one App: the App's canonical fingerprint and
// certificate, the state of that trust and the pairing ceremony that wrote it. A plain value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"
#include "identity/TrustStoreError.h"
#include "platform/Bytes.h"
#include "platform/Date.h"

namespace lq {

enum class TrustRecordState { prepared, trusted, revoked, tombstoned };
enum class PeerRole { macServer, iosClient };

// Raw values equal the case names.
std::string_view rawValue(TrustRecordState state);
std::string_view rawValue(PeerRole role);
std::optional<TrustRecordState> trustRecordStateFromRawValue(std::string_view text);
std::optional<PeerRole> peerRoleFromRawValue(std::string_view text);

struct TrustRecord {
  static constexpr std::uint16_t schemaVersion = 1;
  static constexpr std::size_t peerIDLength = 32;
  static constexpr std::size_t maximumCredentialLength = 16384;
  static constexpr std::size_t ceremonyIDLength = 32;

  std::uint16_t version = schemaVersion;
  Bytes peerID;  // the canonical fingerprint of the App's certificate key
  PeerRole role = PeerRole::iosClient;
  Bytes publicCredential;  // the App's certificate, DER
  std::uint16_t pairingVersion = 1;
  Date createdAt;
  std::optional<Date> lastAuthenticatedAt;  // never set by the helper; carried along
  TrustRecordState state = TrustRecordState::prepared;
  std::optional<Bytes> ceremonyID;  // SHA-256 of the ceremony transcript

  // The record unchanged when it keeps every rule, otherwise `corrupt`: version is the schema
  // version; peerID has 32 bytes; the credential 1 to 16,384; pairingVersion is not 0;
  // lastAuthenticatedAt is not earlier than createdAt; ceremonyID has 32 bytes.
  Result<TrustRecord, TrustStoreError> validated() const;

  // The JSON object of the trust document, compact, absent fields left out; nothing when a
  // date is not a finite number.
  std::optional<std::string> jsonText() const;
  // Decodes one JSON object (no rule of validated() is applied); nothing when it does not
  // decode: a missing required key, a value of the wrong type, Base64 that is not strict
  // standard Base64, a version outside 0...65,535, an unknown role or state.
  static std::optional<TrustRecord> fromJsonText(std::string_view text);

  bool operator==(const TrustRecord&) const = default;
};

}  // namespace lq
