#pragma once
// The App's side of the wireless input service, for end-to-end tests, benchmarks and the
// lq-test-app tool: it connects with its own P-256 certificate over TLS 1.3, runs the in-TLS
// authentication frames (the hello, or the handover handshake), then speaks the input protocol
// (hello, pointer, buttons, scroll series with momentum, actions, ping, release all,
// disconnect) and reads the helper's replies.
//
// Every operation blocks for at most its time-out and answers whether it worked; nothing
// throws. Not thread-safe: one thread drives an App.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/testing/TestIdentity.h"
#include "protocol/LumiquillHelperInformation.h"
#include "protocol/LumiquillProtocolFrame.h"
#include "support/TestAppConnection.h"

namespace lq::testing {

struct TestAppOptions {
  // Checked against the helper's certificate when given (its leaf must be exactly these bytes).
  std::optional<Bytes> expectedHelperCertificate;
  // The input protocol's session identifier; 0 takes a random one.
  std::uint64_t sessionID = 0;
};

class TestApp {
 public:
  using Options = TestAppOptions;

  // What the helper answered to a hello: its display name, if it sent one.
  struct HelperHello {
    std::optional<std::string> displayName;
  };

  // A new App with a fresh credential.
  static net::testing::TestCredential makeCredential(const std::string& name = "Test App");

  // Connects over TLS with `credential`; nothing (reason in `error`) when that fails.
  static std::unique_ptr<TestApp> connect(const net::HostPort& helper, const net::testing::TestCredential& credential,
                                          const Options& options = {}, Timeout timeout = kDefaultTimeout,
                                          std::string* error = nullptr);
  // The same over the App's end of an L2CAP channel (see TestAppConnection::connectOverChannel).
  static std::unique_ptr<TestApp> connectOverChannel(int fd, const net::testing::TestCredential& credential,
                                                     const Options& options = {}, Timeout timeout = kDefaultTimeout,
                                                     std::string* error = nullptr);

  // Speaks the input protocol over an established connection (the cable's plain TCP).
  static std::unique_ptr<TestApp> over(std::unique_ptr<TestAppConnection> connection, const Options& options = {});

  // MARK: Authentication frames inside TLS
  bool sendAppHello(const std::optional<std::string>& displayName);
  // The helper's hello, or nothing when something else (or nothing) came.
  std::optional<HelperHello> receiveHelperHello(Timeout timeout = kDefaultTimeout);
  // Both steps; nothing when the helper refused or closed.
  std::optional<HelperHello> authenticate(const std::optional<std::string>& displayName,
                                          Timeout timeout = kDefaultTimeout);
  bool sendHandoverOffer();
  bool receiveHandoverReady(Timeout timeout = kDefaultTimeout);
  bool sendHandoverCommit();

  // MARK: Input protocol. Each sends one frame (the next sequence) and answers whether it went.
  bool sendHello(std::uint64_t capabilities = 0x7BFF, std::uint32_t maximumPayload = 4096,
                 std::uint32_t heartbeatMilliseconds = 1000);
  // Reads frames until the hello acknowledgement (status records on the way are kept).
  std::optional<LumiquillHelloAcknowledgement> receiveHelloAcknowledgement(Timeout timeout = kDefaultTimeout);
  // A relative move in points (sent as 24.8 fixed point).
  bool movePointer(double deltaX, double deltaY);
  // Buttons as bit masks: bit 0 left, bit 1 right.
  bool setButtons(std::uint32_t buttonsDown, std::uint32_t changedButtons, std::uint16_t clickCount = 1);
  // Down then up of one button (bit 0 left, bit 1 right).
  bool click(std::uint32_t button = 1, std::uint16_t clickCount = 1);
  // One scroll frame in pixels (sent in 1/256 pixel).
  bool scroll(double deltaX, double deltaY, LumiquillScrollPhase phase, LumiquillMomentumPhase momentum,
              std::uint32_t gestureID);
  // A finger scroll (began, `steps` changes) whose end starts a momentum series (`steps`
  // changes at half the delta, ended), all one gesture.
  bool scrollSeriesWithMomentum(double deltaX, double deltaY, int steps, std::uint32_t gestureID);
  bool action(std::uint16_t slot, LumiquillActionPhase phase = LumiquillActionPhase::triggered,
              std::int32_t value = 65'536);
  bool ping(std::uint64_t nonce);
  std::optional<LumiquillPong> receivePong(Timeout timeout = kDefaultTimeout);
  // Stays idle for `duration` as a real App does: once its hello went out, a ping every
  // heartbeat interval it announced (each pong read), so the helper's silence limit never ends
  // the session. Before a hello it only waits. False when a ping goes unanswered.
  bool idle(Timeout duration);
  bool releaseAll();
  bool disconnect(std::uint16_t reason = 0);
  // Sends one frame of any message; the sequence advances only when it encodes.
  bool sendMessage(const LumiquillProtocolMessage& message);
  // The encoded frame the next sendMessage would send (advancing the sequence), for callers
  // that send on their own (benchmarks).
  std::optional<Bytes> nextFrame(const LumiquillProtocolMessage& message);

  // The next frame from the helper; nothing on a time-out, a close or bytes that do not decode.
  std::optional<LumiquillProtocolFrame> receiveFrame(Timeout timeout = kDefaultTimeout);
  // Status records the helper announced, oldest first.
  const std::vector<LumiquillHelperInformation>& helperInformation() const { return helperInformation_; }

  bool waitForClose(Timeout timeout = kDefaultTimeout) { return connection_->waitForClose(timeout); }
  TestAppConnection& connection() { return *connection_; }
  std::uint64_t sessionID() const { return sessionID_; }

 private:
  struct Private {};

 public:
  TestApp(Private, std::unique_ptr<TestAppConnection> connection, std::uint64_t sessionID);

 private:
  static TestAppConnection::Options connectionOptions(const net::testing::TestCredential& credential,
                                                      const Options& options);

  // Reads frames until one carries a `Message`, which it answers.
  template <class Message>
  std::optional<Message> receiveFirst(Timeout timeout);

  std::unique_ptr<TestAppConnection> connection_;
  std::uint64_t sessionID_;
  std::uint64_t nextSequence_ = 1;
  // The heartbeat interval of the hello sent, once one was.
  std::optional<Timeout> heartbeat_;
  std::uint64_t idleNonce_ = 1'000'000;
  std::vector<LumiquillHelperInformation> helperInformation_;
};

}  // namespace lq::testing
