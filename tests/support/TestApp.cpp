#include "support/TestApp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/LumiquillProtocolConstants.h"
#include "wireless/NetworkWirelessMutualAuthentication.h"

namespace lq::testing {

namespace {

using Auth = NetworkWirelessMutualAuthentication;

std::uint64_t randomSessionID() {
  std::random_device device;
  std::uint64_t id = 0;
  while (id == 0) id = (std::uint64_t{device()} << 32) | device();
  return id;
}

std::uint64_t nowMicros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::int32_t fixed(double value, double scale) { return static_cast<std::int32_t>(std::lround(value * scale)); }

}  // namespace

net::testing::TestCredential TestApp::makeCredential(const std::string& name) {
  return net::testing::makeTestCredential(name);
}

TestAppConnection::Options TestApp::connectionOptions(const net::testing::TestCredential& credential,
                                                      const Options& options) {
  TestAppConnection::Options connectionOptions;
  connectionOptions.identity = credential.identity;
  if (options.expectedHelperCertificate) {
    connectionOptions.verifyHelper = [expected = *options.expectedHelperCertificate](const std::vector<Bytes>& chain) {
      return !chain.empty() && chain.front() == expected;
    };
  }
  return connectionOptions;
}

std::unique_ptr<TestApp> TestApp::over(std::unique_ptr<TestAppConnection> connection, const Options& options) {
  if (!connection) return nullptr;
  return std::make_unique<TestApp>(Private{}, std::move(connection),
                                   options.sessionID ? options.sessionID : randomSessionID());
}

std::unique_ptr<TestApp> TestApp::connect(const net::HostPort& helper, const net::testing::TestCredential& credential,
                                          const Options& options, Timeout timeout, std::string* error) {
  return over(TestAppConnection::connect(helper, connectionOptions(credential, options), timeout, error), options);
}

std::unique_ptr<TestApp> TestApp::connectOverChannel(int fd, const net::testing::TestCredential& credential,
                                                     const Options& options, Timeout timeout, std::string* error) {
  return over(TestAppConnection::connectOverChannel(fd, connectionOptions(credential, options), 16384, timeout, error),
              options);
}

TestApp::TestApp(Private, std::unique_ptr<TestAppConnection> connection, std::uint64_t sessionID)
    : connection_(std::move(connection)), sessionID_(sessionID) {}

// MARK: Authentication frames

bool TestApp::sendAppHello(const std::optional<std::string>& displayName) {
  return connection_->send(Auth::frame(Auth::MessageKind::appHello, displayName));
}

std::optional<TestApp::HelperHello> TestApp::receiveHelperHello(Timeout timeout) {
  auto header = connection_->receive(Auth::kHeaderLength, timeout);
  if (!header) return std::nullopt;
  auto length = Auth::displayNameLength(*header, Auth::MessageKind::helperHello);
  if (!length) return std::nullopt;
  if (*length == 0) return HelperHello{};
  auto name = connection_->receive(*length, timeout);
  if (!name) return std::nullopt;
  return HelperHello{Auth::decodeDisplayName(*name)};
}

std::optional<TestApp::HelperHello> TestApp::authenticate(const std::optional<std::string>& displayName,
                                                          Timeout timeout) {
  if (!sendAppHello(displayName)) return std::nullopt;
  return receiveHelperHello(timeout);
}

bool TestApp::sendHandoverOffer() {
  return connection_->send(Auth::frame(Auth::MessageKind::handoverOffer, std::nullopt));
}

bool TestApp::receiveHandoverReady(Timeout timeout) {
  auto header = connection_->receive(Auth::kHeaderLength, timeout);
  return header && Auth::displayNameLength(*header, Auth::MessageKind::handoverReady) == std::optional<std::size_t>(0);
}

bool TestApp::sendHandoverCommit() {
  return connection_->send(Auth::frame(Auth::MessageKind::handoverCommit, std::nullopt));
}

// MARK: Input protocol

std::optional<Bytes> TestApp::nextFrame(const LumiquillProtocolMessage& message) {
  auto encoded = LumiquillProtocolCodec::encode({sessionID_, nextSequence_, nowMicros(), message});
  if (!encoded) return std::nullopt;
  ++nextSequence_;
  return std::move(*encoded);
}

bool TestApp::sendMessage(const LumiquillProtocolMessage& message) {
  auto frame = nextFrame(message);
  return frame && connection_->send(*frame);
}

bool TestApp::sendHello(std::uint64_t capabilities, std::uint32_t maximumPayload, std::uint32_t heartbeatMilliseconds) {
  if (!sendMessage(LumiquillHello{capabilities, maximumPayload, heartbeatMilliseconds})) return false;
  heartbeat_ = Timeout(heartbeatMilliseconds);
  return true;
}

bool TestApp::idle(Timeout duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  if (!heartbeat_) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + *heartbeat_));
    if (std::chrono::steady_clock::now() >= deadline) return true;
    if (!ping(idleNonce_) || !receivePong(*heartbeat_ * 3)) return false;
    ++idleNonce_;
  }
}

template <class Message>
std::optional<Message> TestApp::receiveFirst(Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto frame = receiveFrame(left);
    if (!frame) return std::nullopt;
    if (const auto* message = std::get_if<Message>(&frame->message)) return *message;
  }
}

std::optional<LumiquillHelloAcknowledgement> TestApp::receiveHelloAcknowledgement(Timeout timeout) {
  return receiveFirst<LumiquillHelloAcknowledgement>(timeout);
}

bool TestApp::movePointer(double deltaX, double deltaY) {
  return sendMessage(LumiquillPointerDelta{fixed(deltaX, 256), fixed(deltaY, 256)});
}

bool TestApp::setButtons(std::uint32_t buttonsDown, std::uint32_t changedButtons, std::uint16_t clickCount) {
  return sendMessage(LumiquillButtonState{buttonsDown, changedButtons, clickCount});
}

bool TestApp::click(std::uint32_t button, std::uint16_t clickCount) {
  return setButtons(button, button, clickCount) && setButtons(0, button, clickCount);
}

bool TestApp::scroll(double deltaX, double deltaY, LumiquillScrollPhase phase, LumiquillMomentumPhase momentum,
                     std::uint32_t gestureID) {
  return sendMessage(LumiquillScrollDelta{fixed(deltaX, 256), fixed(deltaY, 256), phase, momentum, 0, gestureID});
}

bool TestApp::scrollSeriesWithMomentum(double deltaX, double deltaY, int steps, std::uint32_t gestureID) {
  using P = LumiquillScrollPhase;
  using M = LumiquillMomentumPhase;
  bool ok = scroll(0, 0, P::began, M::none, gestureID);
  for (int i = 0; ok && i < steps; ++i) ok = scroll(deltaX, deltaY, P::changed, M::none, gestureID);
  ok = ok && scroll(0, 0, P::ended, M::began, gestureID);  // the finger lifts; momentum takes over
  for (int i = 0; ok && i < steps; ++i) ok = scroll(deltaX / 2, deltaY / 2, P::none, M::changed, gestureID);
  return ok && scroll(0, 0, P::none, M::ended, gestureID);
}

bool TestApp::action(std::uint16_t slot, LumiquillActionPhase phase, std::int32_t value) {
  return sendMessage(LumiquillAction{slot, phase, value});
}

bool TestApp::ping(std::uint64_t nonce) { return sendMessage(LumiquillPing{nonce}); }

std::optional<LumiquillPong> TestApp::receivePong(Timeout timeout) { return receiveFirst<LumiquillPong>(timeout); }

bool TestApp::releaseAll() { return sendMessage(LumiquillReleaseAll{}); }

bool TestApp::disconnect(std::uint16_t reason) { return sendMessage(LumiquillDisconnect{reason, 0}); }

std::optional<LumiquillProtocolFrame> TestApp::receiveFrame(Timeout timeout) {
  auto header = connection_->receive(LumiquillProtocolConstants::headerLength, timeout);
  if (!header) return std::nullopt;
  auto fields = LumiquillProtocolCodec::decodeHeader(*header, LumiquillProtocolConstants::maximumPayloadLength);
  if (!fields) return std::nullopt;
  Bytes whole = std::move(*header);
  if (fields->payloadLength > 0) {
    auto payload = connection_->receive(fields->payloadLength, timeout);
    if (!payload) return std::nullopt;
    whole.insert(whole.end(), payload->begin(), payload->end());
  }
  auto frame = LumiquillProtocolCodec::decode(whole, LumiquillProtocolConstants::maximumPayloadLength);
  if (!frame) return std::nullopt;
  if (const auto* optional = std::get_if<LumiquillUnknownOptional>(&frame->message);
      optional && optional->type == LumiquillProtocolConstants::helperInformationMessageType) {
    if (auto record = LumiquillHelperInformation::decoded(optional->payload)) helperInformation_.push_back(*record);
  }
  return std::move(*frame);
}

}  // namespace lq::testing
