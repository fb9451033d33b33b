#include "platform/bluetooth/testing/ChannelConnection.h"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/bluetooth/SeqPacketChannel.h"
#include "platform/net/detail/TlsEngine.h"

namespace lq::bluetooth::testing {

namespace {

using Kind = net::ConnectionState::Kind;
using net::NetError;

NetError netErrorOf(const Error& error) { return NetError::posix(error.code); }

class ChannelConnection final : public net::Connection, public std::enable_shared_from_this<ChannelConnection> {
 public:
  ChannelConnection(std::shared_ptr<SeqPacketChannel> channel, net::Parameters parameters)
      : channel_(std::move(channel)), parameters_(std::move(parameters)) {}
  ~ChannelConnection() override { channel_->close(); }

  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void setPathUpdateHandler(PathUpdateHandler) override {}

  void start(std::shared_ptr<SerialQueue> queue) override {
    {
      std::lock_guard lock(mutex_);
      if (queue_ || cancelled_) return;
      queue_ = queue;
    }
    queue->async([self = shared_from_this()] { self->startOnQueue(); });
  }

  void cancel() override {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      queue = queue_;
    }
    if (queue) queue->async([self = shared_from_this()] { self->cancelOnQueue(); });
  }

  net::ConnectionState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::optional<net::Path> currentPath() const override { return std::nullopt; }
  net::Endpoint endpoint() const override { return net::HostPort{"l2cap", channel_->psm(), std::nullopt}; }
  std::shared_ptr<const net::TlsMetadata> tlsMetadata() const override {
    std::lock_guard lock(mutex_);
    return metadata_;
  }

  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
    onQueue([minimum, maximum, completion = std::move(completion)](ChannelConnection& self) mutable {
      self.receives_.push_back({std::max<std::size_t>(minimum, 1), maximum, std::move(completion)});
      self.serviceReceives();
    });
  }

  void send(Bytes content, SendCompletion completion) override {
    onQueue([content = std::move(content), completion = std::move(completion)](ChannelConnection& self) mutable {
      self.sendOnQueue(std::move(content), std::move(completion));
    });
  }

 private:
  struct PendingReceive {
    std::size_t minimum;
    std::size_t maximum;
    ReceiveCompletion completion;
  };
  struct Outgoing {
    Bytes bytes;
    std::size_t offset = 0;
    SendCompletion completion;
  };

  template <class Work>
  void onQueue(Work work) {
    std::function<void()> run = [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); };
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(mutex_);
      queue = queue_;
      if (!queue) {
        beforeStart_.push_back(std::move(run));  // runs at start
        return;
      }
    }
    queue->async(std::move(run));
  }

  bool terminal() const { return kind_ == Kind::failed || kind_ == Kind::cancelled; }

  void setState(net::ConnectionState next) {
    if (kind_ == Kind::cancelled || kind_ == next.kind) return;
    kind_ = next.kind;
    StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      state_ = next;
      handler = handler_;
    }
    if (handler) handler(next);
  }

  void startOnQueue() {
    std::vector<std::function<void()>> early;
    {
      std::lock_guard lock(mutex_);
      early.swap(beforeStart_);
    }
    for (auto& work : early) work();
    if (kind_ == Kind::cancelled) return;
    setState(net::ConnectionState::preparing());
    channel_->open(queue_, [weak = weak_from_this()](const Channel::Event& event) {
      if (auto self = weak.lock()) self->channelEvent(event);
    });
    if (!parameters_.tls) {
      becomeReady();
      return;
    }
    NetError error;
    tls_ = net::detail::TlsEngine::make(net::detail::TlsEngine::Role::client, parameters_.tls, queue_, error);
    if (!tls_) {
      fail(error);
      return;
    }
    handshaking_ = true;
    driveHandshake();
  }

  void channelEvent(const Channel::Event& event) {
    if (terminal()) return;
    switch (event.kind) {
      case Channel::EventKind::hasBytesAvailable: pullInput(); return;
      case Channel::EventKind::hasSpaceAvailable: flush(); return;
      case Channel::EventKind::errorOccurred: fail(netErrorOf(event.error.value_or(Error::posix(EIO)))); return;
      case Channel::EventKind::endEncountered:
        if (event.stream == Channel::Stream::input)
          peerClosed();
        else
          fail(NetError::posix(EPIPE));
        return;
    }
  }

  void pullInput() {
    std::uint8_t buffer[16384];
    while (channel_->hasBytesAvailable()) {
      auto transfer = channel_->read(buffer);
      if (transfer.error) {
        fail(netErrorOf(*transfer.error));
        return;
      }
      ByteView chunk(buffer, transfer.count);
      if (tls_)
        tls_->feed(chunk);
      else
        inbound_.insert(inbound_.end(), chunk.begin(), chunk.end());
    }
    if (handshaking_) {
      driveHandshake();
    } else if (tls_) {
      readTls();
    } else {
      serviceReceives();
    }
  }

  void driveHandshake() {
    auto step = tls_->handshake();
    queueOutput(tls_->takeOutput(), nullptr);
    switch (step) {
      case net::detail::TlsEngine::Step::done: {
        handshaking_ = false;
        {
          std::lock_guard lock(mutex_);
          metadata_ = tls_->metadata();
        }
        becomeReady();
        readTls();
        return;
      }
      case net::detail::TlsEngine::Step::wantInput: return;
      case net::detail::TlsEngine::Step::failed: fail(tls_->error()); return;
    }
  }

  void readTls() {
    auto status = tls_->read(inbound_);
    queueOutput(tls_->takeOutput(), nullptr);
    if (status == net::detail::TlsEngine::ReadStatus::closed) peerFinished_ = true;
    if (status == net::detail::TlsEngine::ReadStatus::failed) {
      fail(tls_->error());
      return;
    }
    serviceReceives();
  }

  void becomeReady() {
    setState(net::ConnectionState::ready());
    for (auto& [content, completion] : std::exchange(sendsBeforeReady_, {}))
      sendOnQueue(std::move(content), std::move(completion));
    serviceReceives();
  }

  void sendOnQueue(Bytes content, SendCompletion completion) {
    if (terminal()) {
      completion(failure_.value_or(NetError::posix(ECANCELED)));
      return;
    }
    if (kind_ != Kind::ready) {
      sendsBeforeReady_.emplace_back(std::move(content), std::move(completion));
      return;
    }
    if (tls_) {
      if (!tls_->write(content)) {
        NetError error = tls_->error();
        completion(error);
        fail(error);
        return;
      }
      queueOutput(tls_->takeOutput(), std::move(completion));
    } else {
      queueOutput(std::move(content), std::move(completion));
    }
  }

  void queueOutput(Bytes bytes, SendCompletion completion) {
    if (bytes.empty() && !completion) return;
    outgoing_.push_back({std::move(bytes), 0, std::move(completion)});
    flush();
  }

  void flush() {
    while (!outgoing_.empty() && !terminal()) {
      Outgoing& front = outgoing_.front();
      if (front.offset < front.bytes.size()) {
        if (!channel_->hasSpaceAvailable()) return;
        auto transfer = channel_->write(ByteView(front.bytes).subspan(front.offset));
        if (transfer.error) {
          fail(netErrorOf(*transfer.error));
          return;
        }
        front.offset += transfer.count;
        if (front.offset < front.bytes.size()) return;  // "space available" resumes
      }
      auto completion = std::move(front.completion);
      outgoing_.pop_front();
      if (completion) completion(std::nullopt);
    }
  }

  void serviceReceives() {
    while (!receives_.empty()) {
      PendingReceive& front = receives_.front();
      std::optional<net::ReceiveResult> result;
      if (kind_ == Kind::cancelled) {
        result = net::ReceiveResult{std::nullopt, false, NetError::posix(ECANCELED)};
      } else if (inbound_.size() >= front.minimum || (!inbound_.empty() && (peerFinished_ || terminal()))) {
        std::size_t take = std::min(inbound_.size(), front.maximum);
        Bytes content(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
        result = net::ReceiveResult{std::move(content), peerFinished_ && inbound_.empty(), std::nullopt};
      } else if (peerFinished_) {
        result = net::ReceiveResult{std::nullopt, true, std::nullopt};
      } else if (kind_ == Kind::failed) {
        result = net::ReceiveResult{std::nullopt, false, failure_};
      }
      if (!result) return;
      auto completion = std::move(front.completion);
      receives_.pop_front();
      completion(std::move(*result));
    }
  }

  void peerClosed() {
    if (handshaking_) {
      fail(NetError::posix(ECONNRESET));
      return;
    }
    peerFinished_ = true;
    serviceReceives();
  }

  void fail(NetError error) {
    if (terminal()) return;
    failure_ = error;
    setState(net::ConnectionState::failed(error));
    finishEverything(error);
    channel_->close();
  }

  void cancelOnQueue() {
    if (kind_ == Kind::cancelled) return;
    // The App closes its channel; the TLS connection inside ends with it (no close_notify).
    channel_->close();
    setState(net::ConnectionState::cancelled());
    finishEverything(NetError::posix(ECANCELED));
  }

  void finishEverything(const NetError& error) {
    for (auto& [content, completion] : std::exchange(sendsBeforeReady_, {})) completion(error);
    for (auto& item : std::exchange(outgoing_, {}))
      if (item.completion) item.completion(error);
    serviceReceives();
  }

  const std::shared_ptr<SeqPacketChannel> channel_;
  const net::Parameters parameters_;

  mutable std::mutex mutex_;
  std::shared_ptr<SerialQueue> queue_;
  bool cancelled_ = false;
  net::ConnectionState state_;
  StateHandler handler_;
  std::shared_ptr<const net::TlsMetadata> metadata_;
  std::vector<std::function<void()>> beforeStart_;  // under mutex_ until start

  // Queue.
  Kind kind_ = Kind::setup;
  std::unique_ptr<net::detail::TlsEngine> tls_;
  bool handshaking_ = false;
  bool peerFinished_ = false;
  std::optional<NetError> failure_;
  Bytes inbound_;
  std::deque<PendingReceive> receives_;
  std::deque<Outgoing> outgoing_;
  std::vector<std::pair<Bytes, SendCompletion>> sendsBeforeReady_;
};

}  // namespace

std::shared_ptr<net::Connection> makeChannelConnection(int fd, net::Parameters parameters, std::size_t sduSize) {
  // The App's receive MTU does not matter to a stream reader; take the largest SDU a peer may send.
  auto channel = SeqPacketChannel::make(fd, 0, sduSize, 65535);
  return std::make_shared<ChannelConnection>(std::move(channel), std::move(parameters));
}

}  // namespace lq::bluetooth::testing
