#include "platform/bluetooth/SeqPacketChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <cassert>
#include <cstring>
#include <utility>

#include "platform/asio/AsioQueue.h"

namespace lq::bluetooth {

struct SeqPacketChannel::Watch {
  Watch(asio::io_context& context, int fd) : descriptor(context, fd) {}
  asio::posix::stream_descriptor descriptor;
};

std::shared_ptr<SeqPacketChannel> SeqPacketChannel::make(int fd, std::uint16_t psm, std::size_t sendMTU,
                                                         std::size_t receiveMTU) {
  assert(sendMTU > 0 && receiveMTU > 0);
  return std::make_shared<SeqPacketChannel>(Private{}, fd, psm, sendMTU, receiveMTU);
}

SeqPacketChannel::SeqPacketChannel(Private, int fd, std::uint16_t psm, std::size_t sendMTU, std::size_t receiveMTU)
    : psm_(psm), sendMTU_(sendMTU), receiveMTU_(receiveMTU), fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

SeqPacketChannel::~SeqPacketChannel() {
  if (fd_ >= 0) ::close(fd_);
  // The descriptor belongs to the queue's event loop: let it go there.
  if (watch_ && queue_ && !queue_->isCurrent()) queue_->async([watch = std::shared_ptr<Watch>(std::move(watch_))] {});
}

void SeqPacketChannel::open(std::shared_ptr<SerialQueue> queue, EventHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (opened_ || closed_) return;
    opened_ = true;
    queue_ = queue;
  }
  auto start = [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->handler_ = std::move(handler);
    self->openOnQueue();
  };
  if (queue->isCurrent())
    start();
  else
    queue->async(std::move(start));
}

void SeqPacketChannel::openOnQueue() {
  if (closed_) return;
  asio::io_context* context = ioContextOf(*queue_);
  if (!context) {
    inputError_ = outputError_ = Error::posix(EINVAL);
    emit(Stream::input, EventKind::errorOccurred, inputError_);
    return;
  }
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = std::exchange(fd_, -1);
  }
  watch_ = std::make_unique<Watch>(*context, fd);
  buffer_.resize(receiveMTU_);
  armRead();
}

int SeqPacketChannel::descriptor() const { return watch_ ? watch_->descriptor.native_handle() : -1; }

void SeqPacketChannel::emit(Stream stream, EventKind kind, std::optional<Error> error) {
  if (closed_ || !handler_) return;
  auto handler = handler_;
  handler(Event{stream, kind, std::move(error)});
}

bool SeqPacketChannel::hangsUp(short mask) const {
  pollfd p{descriptor(), static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & mask) != 0;
}

void SeqPacketChannel::armRead() {
  if (closed_ || !watch_ || readArmed_ || inputEnded_ || inputError_ || end_ > start_) return;
  readArmed_ = true;
  watch_->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [weak = weak_from_this()](const asio::error_code& ec) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->readArmed_ = false;
                                  if (!ec) self->receiveOne();
                                });
}

void SeqPacketChannel::receiveOne() {
  if (closed_) return;
  for (;;) {
    iovec vector{buffer_.data(), buffer_.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    ssize_t n = ::recvmsg(descriptor(), &message, MSG_DONTWAIT);
    if (n > 0) {
      if (message.msg_flags & MSG_TRUNC) {
        inputError_ = Error::posix(EMSGSIZE);
        emit(Stream::input, EventKind::errorOccurred, inputError_);
        return;
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
      emit(Stream::input, EventKind::hasBytesAvailable);
      return;
    }
    if (n == 0) {
      if (hangsUp(POLLRDHUP | POLLHUP)) {
        inputEnded_ = true;
        emit(Stream::input, EventKind::endEncountered);
        return;
      }
      continue;  // an empty SDU carries nothing
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      armRead();
      return;
    }
    inputError_ = Error::posix(error);
    emit(Stream::input, EventKind::errorOccurred, inputError_);
    return;
  }
}

bool SeqPacketChannel::hasBytesAvailable() const { return end_ > start_; }
bool SeqPacketChannel::hasSpaceAvailable() const { return spaceAvailable_ && !outputEnded_; }

Channel::Transfer SeqPacketChannel::read(std::span<std::uint8_t> buffer) {
  if (closed_) return {0, Error::posix(EBADF)};
  if (end_ == start_) return {0, inputError_};
  std::size_t n = std::min(buffer.size(), end_ - start_);
  std::memcpy(buffer.data(), buffer_.data() + start_, n);
  start_ += n;
  if (start_ == end_) {
    start_ = end_ = 0;
    armRead();
  }
  return {n, std::nullopt};
}

Channel::Transfer SeqPacketChannel::write(ByteView bytes) {
  if (closed_ || !watch_) return {0, Error::posix(EBADF)};
  if (outputError_) return {0, outputError_};
  std::size_t written = 0;
  while (written < bytes.size()) {
    std::size_t sdu = std::min(sendMTU_, bytes.size() - written);
    ssize_t n = ::send(descriptor(), bytes.data() + written, sdu, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      spaceAvailable_ = false;
      armWrite();
      break;
    }
    outputError_ = Error::posix(error);
    if (written == 0) return {0, outputError_};
    break;  // the error is reported by the next write
  }
  return {written, std::nullopt};
}

void SeqPacketChannel::armWrite() {
  if (closed_ || !watch_ || writeArmed_) return;
  writeArmed_ = true;
  watch_->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                [weak = weak_from_this()](const asio::error_code& ec) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->writeArmed_ = false;
                                  if (ec || self->closed_) return;
                                  if (self->hangsUp(POLLHUP | POLLERR)) {
                                    self->outputEnded_ = true;
                                    self->emit(Stream::output, EventKind::endEncountered);
                                    return;
                                  }
                                  self->spaceAvailable_ = true;
                                  self->emit(Stream::output, EventKind::hasSpaceAvailable);
                                });
}

void SeqPacketChannel::close() {
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!opened_) {
      closed_ = true;
      if (fd_ >= 0) ::close(std::exchange(fd_, -1));
      return;
    }
    queue = queue_;
  }
  if (queue->isCurrent()) {
    closeOnQueue();
    return;
  }
  queue->async([self = shared_from_this()] { self->closeOnQueue(); });
}

void SeqPacketChannel::closeOnQueue() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  handler_ = nullptr;
  if (watch_) {
    asio::error_code ignored;
    watch_->descriptor.close(ignored);
  }
}

}  // namespace lq::bluetooth
