#pragma once
// One TLS session over memory buffers: the connection feeds it the bytes it reads and sends
// the bytes it produces. Implementation detail of lq_net; confined to the connection's queue
// (the exporter of its metadata may run on any thread).

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Bytes.h"
#include "platform/net/NetError.h"
#include "platform/net/Tls.h"

namespace lq::net::detail {

class TlsEngine {
 public:
  enum class Role { client, server };
  enum class Step { done, wantInput, failed };
  enum class ReadStatus { open, closed, failed };

  // Nothing, with `error` set, when the options cannot be applied (e.g. an unusable identity).
  static std::unique_ptr<TlsEngine> make(Role role, std::shared_ptr<const TlsOptions> options,
                                         std::shared_ptr<SerialQueue> connectionQueue, NetError& error);
  ~TlsEngine();

  // Ciphertext received from the peer.
  void feed(ByteView ciphertext);
  // Ciphertext to send to the peer (alerts included), emptied by the call.
  Bytes takeOutput();

  Step handshake();
  // Decrypts everything available into `plaintext`. `closed` once the peer's close_notify came.
  ReadStatus read(Bytes& plaintext);
  // Encrypts `plaintext`; the ciphertext waits in takeOutput().
  bool write(ByteView plaintext);
  // Queues close_notify.
  void shutdown();

  // Why the last step failed.
  const NetError& error() const { return error_; }
  // After a finished handshake.
  std::shared_ptr<const TlsMetadata> metadata() const;

  // How many OpenSSL contexts this process has made: one per options object and role, shared
  // by every session made with them (tests check the sharing).
  static std::uint64_t contextsMade();

  struct State;

 private:
  explicit TlsEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  NetError failure(int sslResult, const char* what);

  std::shared_ptr<State> state_;
  NetError error_;
};

}  // namespace lq::net::detail
