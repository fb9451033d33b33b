#pragma once
// The App's half of the cable device-identity exchange, for tests, benchmarks and the
// test App: its own P-256 key, the proof it answers a challenge with (or, on demand, a forged
// or malformed answer), and the check of the helper's acknowledgement.
//
// Not thread-safe: one thread drives an identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "directlink/CableDeviceIdentityControl.h"
#include "platform/Bytes.h"
#include "platform/crypto/P256.h"

namespace lq::testing {

// What the App sends instead of an honest proof.
enum class CableProofFault {
  none,
  otherKey,      // names this App's key but is signed by another one
  replay,        // a proof made for an earlier challenge, sent again
  trailingByte,  // an honest proof followed by one more byte in the same write
  inputFrame,    // an input-protocol hello where the proof belongs
  silence,       // nothing at all
};

std::string_view cableProofFaultName(CableProofFault fault);
std::optional<CableProofFault> cableProofFaultNamed(std::string_view name);

class CableAppIdentity {
 public:
  // A fresh key; `displayName` goes into every proof (none: the proof carries no name).
  explicit CableAppIdentity(std::optional<std::string> displayName = std::nullopt);

  // The 65-byte public key and the identity the helper derives from it (its SHA-256).
  Bytes publicKey() const;
  Bytes deviceIdentityID() const;
  const std::optional<std::string>& displayName() const { return displayName_; }

  // The bytes the App writes in answer to `challenge` (empty for silence). The App's route
  // generation goes up by one with every answer.
  Bytes answer(const CableDeviceIdentityControl::Challenge& challenge, CableProofFault fault = CableProofFault::none);
  // The same for a challenge still in frame form; empty when the frame is not a challenge.
  Bytes answerFrame(ByteView challengeFrame, CableProofFault fault = CableProofFault::none);

  // True when `acknowledgement` names this App's identity, the route generation of its answer
  // (by default the last one), the challenge's route ID and the hash of the transcript it signed.
  bool acceptsAcknowledgement(const CableDeviceIdentityControl::Acknowledgement& acknowledgement,
                              const CableDeviceIdentityControl::Challenge& challenge,
                              std::optional<std::uint64_t> routeGeneration = std::nullopt) const;

  std::uint64_t lastRouteGeneration() const { return routeGeneration_; }

 private:
  Bytes proofFrame(const CableDeviceIdentityControl::Challenge& challenge, std::uint64_t generation,
                   const crypto::P256PrivateKey& signer) const;

  crypto::P256PrivateKey key_;
  crypto::P256PrivateKey otherKey_;
  std::optional<std::string> displayName_;
  std::uint64_t routeGeneration_ = 0;
  std::optional<Bytes> firstProof_;  // what a replay sends
};

}  // namespace lq::testing
