#include "support/CableAppIdentity.h"

#include <array>
#include <cstdlib>

#include "platform/crypto/Sha256.h"
#include "protocol/LumiquillProtocolCodec.h"

namespace lq::testing {

using Control = CableDeviceIdentityControl;

namespace {

constexpr std::array<std::pair<CableProofFault, std::string_view>, 6> kFaultNames{{
    {CableProofFault::none, "none"},
    {CableProofFault::otherKey, "other-key"},
    {CableProofFault::replay, "replay"},
    {CableProofFault::trailingByte, "trailing-byte"},
    {CableProofFault::inputFrame, "input-frame"},
    {CableProofFault::silence, "silence"},
}};

crypto::P256PrivateKey newKey() {
  auto key = crypto::P256PrivateKey::generate();
  if (!key) std::abort();
  return *key;
}

}  // namespace

std::string_view cableProofFaultName(CableProofFault fault) {
  for (const auto& [f, name] : kFaultNames)
    if (f == fault) return name;
  return "none";
}

std::optional<CableProofFault> cableProofFaultNamed(std::string_view name) {
  for (const auto& [f, n] : kFaultNames)
    if (n == name) return f;
  return std::nullopt;
}

CableAppIdentity::CableAppIdentity(std::optional<std::string> displayName)
    : key_(newKey()), otherKey_(newKey()), displayName_(std::move(displayName)) {}

Bytes CableAppIdentity::publicKey() const { return Bytes(key_.publicKeyX963().begin(), key_.publicKeyX963().end()); }

Bytes CableAppIdentity::deviceIdentityID() const { return crypto::toBytes(crypto::sha256(publicKey())); }

Bytes CableAppIdentity::proofFrame(const Control::Challenge& challenge, std::uint64_t generation,
                                   const crypto::P256PrivateKey& signer) const {
  const Bytes key = publicKey();
  auto transcript = Control::transcript(challenge, generation, key);
  auto signature = transcript ? signer.signEcdsaSha256Der(*transcript) : std::nullopt;
  if (!signature) return {};
  auto proof = Control::Proof::make(generation, key, *signature, displayName_);
  if (!proof) return {};
  auto frame = Control::encode(*proof);
  return frame ? *frame : Bytes{};
}

Bytes CableAppIdentity::answer(const Control::Challenge& challenge, CableProofFault fault) {
  const std::uint64_t generation = ++routeGeneration_;
  Bytes honest = proofFrame(challenge, generation, key_);
  if (!firstProof_) {
    // The proof a replay sends is one for a challenge seen earlier; before any, a stale one.
    auto stale = Control::Challenge::make(Uuid::random(), Bytes(Control::nonceLength, 0x5A));
    firstProof_ = stale ? proofFrame(*stale, generation, key_) : honest;
  }
  switch (fault) {
    case CableProofFault::none: return honest;
    case CableProofFault::otherKey: return proofFrame(challenge, generation, otherKey_);
    case CableProofFault::replay: return *firstProof_;
    case CableProofFault::trailingByte: honest.push_back(0x00); return honest;
    case CableProofFault::inputFrame: {
      auto hello = LumiquillProtocolCodec::encode({1, 1, 0, LumiquillHello{0x7BFF, 4096, 1000}});
      return hello ? *hello : Bytes{};
    }
    case CableProofFault::silence: return {};
  }
  return honest;
}

Bytes CableAppIdentity::answerFrame(ByteView challengeFrame, CableProofFault fault) {
  Bytes buffer(challengeFrame.begin(), challengeFrame.end());
  auto decoded = Control::decodeOne(buffer);
  if (!decoded || !decoded->has_value()) return {};
  const auto* challenge = std::get_if<Control::Challenge>(&**decoded);
  return challenge ? answer(*challenge, fault) : Bytes{};
}

bool CableAppIdentity::acceptsAcknowledgement(const Control::Acknowledgement& acknowledgement,
                                              const Control::Challenge& challenge,
                                              std::optional<std::uint64_t> routeGeneration) const {
  const std::uint64_t generation = routeGeneration.value_or(routeGeneration_);
  auto hash = Control::transcriptHash(challenge, generation, publicKey());
  return hash && acknowledgement.deviceIdentityID().toBytes() == deviceIdentityID() &&
         acknowledgement.appRouteGeneration() == generation &&
         acknowledgement.helperRouteGeneration() == challenge.helperRouteGeneration() &&
         acknowledgement.transcriptHash() == *hash;
}

}  // namespace lq::testing
