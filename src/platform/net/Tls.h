#pragma once
// TLS as connections and listeners use it: the local identity, the options of a handshake
// and what a finished handshake tells. OpenSSL stays behind these types.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"

namespace lq::crypto {
class P256PrivateKey;
class X509Certificate;
}  // namespace lq::crypto

namespace lq::net {

inline constexpr std::uint16_t kTlsVersion12 = 0x0303;
inline constexpr std::uint16_t kTlsVersion13 = 0x0304;

// A certificate together with its private key, ready to be presented in a handshake.
// Immutable; safe to share between threads.
class TlsIdentity {
 public:
  // Nothing when the certificate (DER) or the key (PKCS#8 DER) does not parse, or when the key
  // is not the certificate's.
  static std::shared_ptr<const TlsIdentity> make(ByteView certificateDER, ByteView privateKeyPkcs8DER);
  // The same from the crypto layer's objects, sharing them (no copy of the key is made).
  static std::shared_ptr<const TlsIdentity> make(const crypto::X509Certificate& certificate,
                                                 const crypto::P256PrivateKey& privateKey);

  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  const Bytes& certificateDER() const { return certificateDER_; }

  struct Native;  // the OpenSSL objects, for the connection implementation
  const Native& native() const { return *native_; }

 private:
  TlsIdentity(Bytes certificateDER, std::unique_ptr<Native> native);
  Bytes certificateDER_;
  std::unique_ptr<Native> native_;
};

// The TLS settings of a connection or listener. A value: share it through
// std::shared_ptr<const TlsOptions>; the same object may serve several listeners.
struct TlsOptions {
  // Decides whether the peer may continue, given its certificate chain as sent (leaf first,
  // DER). Runs during the handshake on `verifyQueue`: inline when the connection already runs
  // there; otherwise the handshake waits for that queue (so it must never wait for the
  // connection's queue). Without a hook the chain is checked against the system's anchors.
  using VerifyHook = std::function<bool(const std::vector<Bytes>& peerCertificateChain)>;

  std::uint16_t minimumVersion = kTlsVersion12;
  std::uint16_t maximumVersion = kTlsVersion13;
  // Server: the client must present a certificate. (A client always authenticates the server.)
  bool peerAuthenticationRequired = false;
  bool sessionTicketsEnabled = true;
  bool sessionResumptionEnabled = true;
  bool earlyDataEnabled = false;
  std::shared_ptr<const TlsIdentity> localIdentity;
  VerifyHook verify;
  std::shared_ptr<SerialQueue> verifyQueue;
};

// What a finished handshake established. Safe to use from any thread.
class TlsMetadata {
 public:
  // Keying material from the handshake's exporter secret (RFC 8446 section 7.5); nothing when
  // the connection no longer has it or the export fails.
  using Exporter = std::function<std::optional<Bytes>(std::string_view label, ByteView context, std::size_t length)>;

  TlsMetadata(std::uint16_t negotiatedProtocolVersion, bool earlyDataAccepted, std::vector<Bytes> peerCertificateChain,
              Exporter exporter)
      : version_(negotiatedProtocolVersion),
        earlyDataAccepted_(earlyDataAccepted),
        chain_(std::move(peerCertificateChain)),
        exporter_(std::move(exporter)) {}

  std::uint16_t negotiatedProtocolVersion() const { return version_; }
  bool earlyDataAccepted() const { return earlyDataAccepted_; }
  // Leaf first, DER; empty when the peer presented none.
  const std::vector<Bytes>& peerCertificateChain() const { return chain_; }
  std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context, std::size_t length) const {
    return exporter_ ? exporter_(label, context, length) : std::nullopt;
  }

 private:
  std::uint16_t version_;
  bool earlyDataAccepted_;
  std::vector<Bytes> chain_;
  Exporter exporter_;
};

}  // namespace lq::net
