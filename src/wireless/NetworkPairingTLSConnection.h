#pragma once
// A TLS connection admitted for a pairing ceremony, and the channel interface the pairing
// session holds it by.

#include <memory>
#include <mutex>

#include "platform/Bytes.h"
#include "platform/net/Connection.h"
#include "wireless/AuthenticatedOrderedByteStream.h"
#include "wireless/NetworkAuthenticatedOrderedByteStream.h"

namespace lq {

class PairingTLSChannel {
 public:
  virtual ~PairingTLSChannel() = default;
  // DER of the App's TLS leaf certificate.
  virtual const Bytes& peerCredential() const = 0;
  // Its canonical fingerprint, 32 bytes.
  virtual const Bytes& peerFingerprint() const = 0;
  // The ready TLS connection (its metadata gives the keying-material exporter).
  virtual const std::shared_ptr<net::Connection>& connection() const = 0;
  // The byte stream over the connection: made on first use, the same object afterwards.
  virtual std::shared_ptr<AuthenticatedOrderedByteStream> stream() = 0;
};

class NetworkPairingTLSConnection final : public PairingTLSChannel {
 public:
  NetworkPairingTLSConnection(Bytes peerCredential, Bytes peerFingerprint, std::shared_ptr<net::Connection> connection)
      : peerCredential_(std::move(peerCredential)),
        peerFingerprint_(std::move(peerFingerprint)),
        connection_(std::move(connection)) {}

  const Bytes& peerCredential() const override { return peerCredential_; }
  const Bytes& peerFingerprint() const override { return peerFingerprint_; }
  const std::shared_ptr<net::Connection>& connection() const override { return connection_; }
  std::shared_ptr<AuthenticatedOrderedByteStream> stream() override { return networkStream(); }

  // The stream as its concrete type (the listener marks Bluetooth tunnels on it). Safe from
  // any thread: concurrent first reads make one stream.
  std::shared_ptr<NetworkAuthenticatedOrderedByteStream> networkStream() {
    std::lock_guard lock(streamLock_);
    if (!stream_) stream_ = NetworkAuthenticatedOrderedByteStream::make(connection_);
    return stream_;
  }

 private:
  const Bytes peerCredential_;
  const Bytes peerFingerprint_;
  const std::shared_ptr<net::Connection> connection_;
  std::mutex streamLock_;
  std::shared_ptr<NetworkAuthenticatedOrderedByteStream> stream_;
};

}  // namespace lq
