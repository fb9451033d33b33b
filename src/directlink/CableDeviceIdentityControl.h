#pragma once
// The three frames by which an App proves its device identity on a cable connection, before
// any input-protocol frame: the helper's challenge (a route identifier and a fresh nonce), the
// App's proof (its route generation, P-256 public key, a signature over the transcript and an
// optional display name) and the helper's acknowledgement naming the verified identity.
//
// Every operation is synchronous, touches only its arguments and immutable constants, and may
// run on any thread. The receive buffer that decodeOne consumes belongs to the caller.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "directlink/CableDeviceIdentityError.h"
#include "directlink/DeviceIdentityID.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace lq {

namespace crypto {
class SecureRandom;
}

struct CableDeviceIdentityControl {
  CableDeviceIdentityControl() = delete;

  // Frame layout: magic, version, type, big-endian body length, body.
  static constexpr std::string_view magic = "LQIDCTRL";
  static constexpr std::uint8_t version = 1;
  static constexpr std::size_t headerLength = 12;
  static constexpr std::size_t maximumFrameLength = 512;
  static constexpr std::size_t maximumBodyLength = maximumFrameLength - headerLength;  // 500
  static constexpr std::size_t nonceLength = 32;
  static constexpr std::size_t publicKeyLength = 65;
  static constexpr std::size_t transcriptHashLength = 32;
  static constexpr std::size_t maximumDisplayNameLength = 96;  // UTF-8 bytes
  static constexpr std::size_t minimumSignatureLength = 1;
  static constexpr std::size_t maximumSignatureLength = 80;  // a DER P-256 signature is at most 72

  static constexpr std::size_t challengeBodyLength = 16 + nonceLength;              // 48
  static constexpr std::size_t proofFixedBodyLength = 8 + publicKeyLength + 2 + 2;  // 77
  static constexpr std::size_t acknowledgementBodyLength =
      DeviceIdentityID::length + 8 + 16 + transcriptHashLength;  // 88

  // The fixed strings of the signed transcript; protocol constants the App signs with too.
  static constexpr std::string_view transcriptDomain = "lumiquill-cable-device-identity-v1";
  static constexpr std::string_view transcriptHelperRole = "role:cable-helper";
  static constexpr std::string_view transcriptAppRole = "role:cable-app";
  static constexpr std::size_t transcriptLength = transcriptDomain.size() + 1 + 2 + transcriptHelperRole.size() + 2 +
                                                  transcriptAppRole.size() + 16 + 8 + nonceLength + publicKeyLength;
  static_assert(transcriptDomain.size() == 34 && transcriptHelperRole.size() == 17 && transcriptAppRole.size() == 14);
  static_assert(transcriptLength == 191);

  using Nonce = std::array<std::uint8_t, nonceLength>;
  using PublicKey = std::array<std::uint8_t, publicKeyLength>;
  using TranscriptHash = std::array<std::uint8_t, transcriptHashLength>;

  // Helper to App, wire type 1.
  class Challenge {
   public:
    // invalidField unless the nonce has exactly 32 bytes.
    static CableDeviceIdentityResult<Challenge> make(const Uuid& helperRouteGeneration, ByteView nonce);

    const Uuid& helperRouteGeneration() const { return helperRouteGeneration_; }
    const Nonce& nonce() const { return nonce_; }
    bool operator==(const Challenge&) const = default;

   private:
    Challenge() = default;
    Uuid helperRouteGeneration_;
    Nonce nonce_{};
  };

  // App to helper, wire type 2.
  class Proof {
   public:
    // invalidField for a route generation of 0, a key that is not 65 bytes, a signature that is
    // empty or over 80 bytes, or a display name that is given and does not normalize.
    static CableDeviceIdentityResult<Proof> make(std::uint64_t appRouteGeneration, ByteView publicKey,
                                                 ByteView signature, std::optional<std::string_view> displayName);

    std::uint64_t appRouteGeneration() const { return appRouteGeneration_; }
    const PublicKey& publicKey() const { return publicKey_; }
    const Bytes& signature() const { return signature_; }
    // The normalized name, or nothing.
    const std::optional<std::string>& displayName() const { return displayName_; }
    bool operator==(const Proof&) const = default;

   private:
    Proof() = default;
    std::uint64_t appRouteGeneration_ = 0;
    PublicKey publicKey_{};
    Bytes signature_;
    std::optional<std::string> displayName_;
  };

  // Helper to App, wire type 3.
  class Acknowledgement {
   public:
    // invalidField for a route generation of 0 or a hash that is not 32 bytes.
    static CableDeviceIdentityResult<Acknowledgement> make(const DeviceIdentityID& deviceIdentityID,
                                                           std::uint64_t appRouteGeneration,
                                                           const Uuid& helperRouteGeneration, ByteView transcriptHash);

    const DeviceIdentityID& deviceIdentityID() const { return deviceIdentityID_; }
    std::uint64_t appRouteGeneration() const { return appRouteGeneration_; }
    const Uuid& helperRouteGeneration() const { return helperRouteGeneration_; }
    const TranscriptHash& transcriptHash() const { return transcriptHash_; }
    bool operator==(const Acknowledgement&) const = default;

   private:
    explicit Acknowledgement(const DeviceIdentityID& id) : deviceIdentityID_(id) {}
    DeviceIdentityID deviceIdentityID_;
    std::uint64_t appRouteGeneration_ = 0;
    Uuid helperRouteGeneration_;
    TranscriptHash transcriptHash_{};
  };

  // The wire type is the alternative's index plus one.
  using Message = std::variant<Challenge, Proof, Acknowledgement>;

  // The frame of `message`; invalidFrame if it would exceed 512 bytes.
  static CableDeviceIdentityResult<Bytes> encode(const Message& message);

  // The next message at the front of `buffer`, removing its frame; nothing while the buffer does
  // not yet hold a whole frame (buffer unchanged). A wrong magic or version, or a body length
  // over 500, fails without consuming anything; once a whole frame is present it is consumed
  // whether or not its body is valid, and bytes after it stay.
  static CableDeviceIdentityResult<std::optional<Message>> decodeOne(Bytes& buffer);

  // The 191 bytes the App signs: domain, a zero byte, the two length-prefixed role strings, the
  // challenge's route identifier, the App's route generation, the nonce and the public key.
  // invalidField for a route generation of 0 or a key that is not 65 bytes.
  static CableDeviceIdentityResult<Bytes> transcript(const Challenge& challenge, std::uint64_t appRouteGeneration,
                                                     ByteView publicKey);
  // SHA-256 of the transcript, with the same failures.
  static CableDeviceIdentityResult<TranscriptHash> transcriptHash(const Challenge& challenge,
                                                                  std::uint64_t appRouteGeneration, ByteView publicKey);

  // 32 bytes from the system's cryptographic random source (or from `random`); randomFailure
  // when the source fails. The source reports no code of its own, so the error carries
  // randomSourceFailureStatus.
  static CableDeviceIdentityResult<Nonce> freshNonce();
  static CableDeviceIdentityResult<Nonce> freshNonce(crypto::SecureRandom& random);
  static constexpr std::int32_t randomSourceFailureStatus = -1;

  // A proof's display name: trimmed of Unicode white space and line breaks (so a leading or
  // trailing tab goes), then refused if empty, over 96 UTF-8 bytes, not valid UTF-8, or holding
  // any control or format character (general categories Cc and Cf), anywhere.
  static std::optional<std::string> normalizedDisplayName(std::string_view name);
};

}  // namespace lq
