#include "wireless/BluetoothTLSRelay.h"

#include <cassert>
#include <utility>

#include "platform/MainQueue.h"

namespace lq {

namespace {

using ConnectionStateKind = net::ConnectionState::Kind;
using Stream = bluetooth::Channel::Stream;
using EventKind = bluetooth::Channel::EventKind;

void raise(std::atomic<std::size_t>& largest, std::size_t value) {
  std::size_t seen = largest.load();
  while (value > seen && !largest.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

std::shared_ptr<BluetoothTLSRelay> BluetoothTLSRelay::make(std::shared_ptr<bluetooth::Channel> channel,
                                                           Environment environment) {
  assert(channel && environment.relayQueue);
  if (!environment.mainQueue) environment.mainQueue = MainQueue::shared();
  if (!environment.makeConnection) environment.makeConnection = net::Connection::make;
  return std::make_shared<BluetoothTLSRelay>(Private{}, std::move(channel), std::move(environment));
}

BluetoothTLSRelay::BluetoothTLSRelay(Private, std::shared_ptr<bluetooth::Channel> channel, Environment environment)
    : channel_(std::move(channel)), environment_(std::move(environment)) {}

void BluetoothTLSRelay::setOnClose(std::function<void()> onClose) {
  std::lock_guard lock(onCloseLock_);
  onClose_ = std::move(onClose);
}

void BluetoothTLSRelay::connect(std::uint16_t port) {
  environment_.relayQueue->async([weak = weak_from_this(), port] {
    if (auto self = weak.lock()) self->connectOnQueue(port);
  });
}

void BluetoothTLSRelay::close(std::string reason, std::optional<BluetoothL2CAPFailure> error) {
  if (environment_.relayQueue->isCurrent()) {
    closeOnQueue(reason, error);
    return;
  }
  // Held strongly: the owner's close must happen even when the owner lets go right after.
  environment_.relayQueue->async([self = shared_from_this(), reason = std::move(reason), error = std::move(error)] {
    self->closeOnQueue(reason, error);
  });
}

void BluetoothTLSRelay::cancel() { close("owner_closed"); }

// MARK: Attach

void BluetoothTLSRelay::connectOnQueue(std::uint16_t port) {
  assert(environment_.relayQueue->isCurrent());
  if (isClosed_ || socket_) return;
  net::Parameters parameters;  // plain TCP, no-delay off
  socket_ = environment_.makeConnection(net::HostPort{std::string(kLoopbackHost), port, std::nullopt}, parameters);
  std::weak_ptr<BluetoothTLSRelay> weak = weak_from_this();
  channel_->open(environment_.relayQueue, [weak](const bluetooth::Channel::Event& event) {
    if (auto self = weak.lock()) self->streamEvent(event);
  });
  socket_->setStateHandler([weak](const net::ConnectionState& state) {
    if (auto self = weak.lock()) self->socketStateChanged(state);
  });
  socket_->start(environment_.relayQueue);
  timeout_ = environment_.relayQueue->asyncAfter(kSetupTimeout, [weak] {
    if (auto self = weak.lock()) self->closeOnQueue("setup_timeout", std::nullopt);
  });
}

void BluetoothTLSRelay::socketStateChanged(const net::ConnectionState& state) {
  if (isClosed_) return;
  switch (state.kind) {
    case ConnectionStateKind::ready:
      BluetoothL2CAPDiagnostics::event("relay.socket_ready");
      if (timeout_) std::exchange(timeout_, nullptr)->cancel();
      readSocket();
      readStream();
      return;
    case ConnectionStateKind::failed: {
      std::optional<BluetoothL2CAPFailure> error;
      if (state.error) error = *state.error;
      BluetoothL2CAPDiagnostics::event("relay.socket_failed", error);
      closeOnQueue("socket_failed", error);
      return;
    }
    case ConnectionStateKind::cancelled: closeOnQueue("socket_cancelled", std::nullopt); return;
    case ConnectionStateKind::setup:
    case ConnectionStateKind::preparing:
    case ConnectionStateKind::waiting: return;  // a connection that never becomes ready meets the setup timer
  }
}

// MARK: Socket to channel

void BluetoothTLSRelay::readSocket() {
  if (isClosed_ || socketReadPending_ || !pending_.empty() || !socket_) return;
  socketReadPending_ = true;
  socket_->receive(1, kChunkSize, [weak = weak_from_this()](net::ReceiveResult result) {
    if (auto self = weak.lock()) self->socketReceived(std::move(result));
  });
}

void BluetoothTLSRelay::socketReceived(net::ReceiveResult result) {
  if (isClosed_) return;
  socketReadPending_ = false;
  if (result.error) {
    closeOnQueue("socket_receive_failed", *result.error);
    return;
  }
  socketEnded_ = result.isComplete;
  if (!result.content || result.content->empty()) {
    if (socketEnded_)
      closeOnQueue("socket_end", std::nullopt);
    else
      readSocket();
    return;
  }
  pending_ = std::move(*result.content);
  offset_ = 0;
  raise(largestPending_, pending_.size());
  flush();
}

void BluetoothTLSRelay::flush() {
  if (isClosed_) return;
  while (offset_ < pending_.size()) {
    if (!channel_->hasSpaceAvailable()) return;  // "space available" resumes
    auto written = channel_->write(ByteView(pending_).subspan(offset_));
    if (written.error) {
      closeOnQueue("output_write_failed", *written.error);
      return;
    }
    if (written.count == 0) return;
    offset_ += written.count;
  }
  pending_.clear();
  offset_ = 0;
  if (socketEnded_)
    closeOnQueue("socket_end_after_flush", std::nullopt);
  else
    readSocket();
}

// MARK: Channel to socket

void BluetoothTLSRelay::readStream() {
  if (isClosed_ || streamReadPending_ || !channel_->hasBytesAvailable() || !socket_ ||
      socket_->state().kind != ConnectionStateKind::ready)
    return;
  if (readBuffer_.size() != kChunkSize) readBuffer_.resize(kChunkSize);
  auto read = channel_->read(readBuffer_);
  if (read.error) {
    closeOnQueue("input_read_failed", *read.error);
    return;
  }
  if (read.count == 0) return;
  streamReadPending_ = true;
  raise(largestSend_, read.count);
  socket_->send(Bytes(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(read.count)),
                [weak = weak_from_this()](std::optional<net::NetError> error) {
                  if (auto self = weak.lock()) self->socketSent(error);
                });
}

void BluetoothTLSRelay::socketSent(const std::optional<net::NetError>& error) {
  if (isClosed_) return;
  streamReadPending_ = false;
  if (error) {
    closeOnQueue("socket_send_failed", *error);
    return;
  }
  if (streamEnded_)
    closeOnQueue("stream_end_after_send", std::nullopt);
  else
    readStream();
}

// MARK: Stream events

void BluetoothTLSRelay::streamEvent(const bluetooth::Channel::Event& event) {
  if (isClosed_) return;
  const bool input = event.stream == Stream::input;
  switch (event.kind) {
    case EventKind::hasBytesAvailable: readStream(); return;
    case EventKind::hasSpaceAvailable: flush(); return;
    case EventKind::errorOccurred: {
      std::optional<BluetoothL2CAPFailure> error;
      if (event.error) error = *event.error;
      closeOnQueue(input ? "input_error" : "output_error", error);
      return;
    }
    case EventKind::endEncountered:
      streamEnded_ = true;
      // With a send outstanding, its completion closes the relay once the chunk is out.
      if (!streamReadPending_) closeOnQueue(input ? "input_end" : "output_end", std::nullopt);
      return;
  }
}

// MARK: Close

void BluetoothTLSRelay::closeOnQueue(const std::string& reason, const std::optional<BluetoothL2CAPFailure>& error) {
  assert(environment_.relayQueue->isCurrent());
  if (isClosed_) return;
  isClosed_ = true;
  closedFlag_ = true;
  BluetoothL2CAPDiagnostics::event("relay.closed." + reason, error);
  if (timeout_) std::exchange(timeout_, nullptr)->cancel();
  if (auto socket = std::exchange(socket_, nullptr)) {
    socket->setStateHandler(nullptr);
    socket->cancel();
  }
  channel_->close();
  pending_.clear();
  offset_ = 0;
  std::function<void()> onClose;
  {
    std::lock_guard lock(onCloseLock_);
    onClose = std::exchange(onClose_, nullptr);
  }
  if (onClose) environment_.mainQueue->async(std::move(onClose));
}

}  // namespace lq
