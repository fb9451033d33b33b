#include "platform/bluetooth/testing/ScriptedChannel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lq::bluetooth::testing {

void ScriptedChannel::open(std::shared_ptr<SerialQueue> queue, EventHandler handler) {
  std::lock_guard lock(mutex_);
  if (queue_ || closed_) return;
  queue_ = std::move(queue);
  handler_ = std::move(handler);
}

void ScriptedChannel::post(Event event) {
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  if (!queue) return;
  queue->async([weak = weak_from_this(), event = std::move(event)] {
    auto self = weak.lock();
    if (!self) return;
    EventHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      if (self->closed_) return;
      handler = self->handler_;
    }
    if (handler) handler(event);
  });
}

bool ScriptedChannel::hasBytesAvailable() const {
  std::lock_guard lock(mutex_);
  return !input_.empty();
}

bool ScriptedChannel::hasSpaceAvailable() const {
  std::lock_guard lock(mutex_);
  return !room_ || *room_ > 0;
}

Channel::Transfer ScriptedChannel::read(std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  if (readError_) return {0, std::exchange(readError_, std::nullopt)};
  std::size_t n = std::min(buffer.size(), input_.size());
  std::memcpy(buffer.data(), input_.data(), n);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return {n, std::nullopt};
}

Channel::Transfer ScriptedChannel::write(ByteView bytes) {
  std::lock_guard lock(mutex_);
  if (writeError_) return {0, std::exchange(writeError_, std::nullopt)};
  std::size_t n = room_ ? std::min(*room_, bytes.size()) : bytes.size();
  written_.insert(written_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (room_) *room_ -= n;
  return {n, std::nullopt};
}

void ScriptedChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  handler_ = nullptr;
}

void ScriptedChannel::receive(ByteView bytes) {
  {
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  post({Stream::input, EventKind::hasBytesAvailable, std::nullopt});
}

void ScriptedChannel::setOutputRoom(std::optional<std::size_t> bytes) {
  bool grew;
  {
    std::lock_guard lock(mutex_);
    grew = !bytes || *bytes > 0;
    room_ = bytes;
  }
  if (grew) post({Stream::output, EventKind::hasSpaceAvailable, std::nullopt});
}

void ScriptedChannel::end(Stream stream) { post({stream, EventKind::endEncountered, std::nullopt}); }

void ScriptedChannel::fail(Stream stream, Error error) { post({stream, EventKind::errorOccurred, std::move(error)}); }

void ScriptedChannel::failNextRead(Error error) {
  std::lock_guard lock(mutex_);
  readError_ = std::move(error);
}

void ScriptedChannel::failNextWrite(Error error) {
  std::lock_guard lock(mutex_);
  writeError_ = std::move(error);
}

bool ScriptedChannel::isOpen() const {
  std::lock_guard lock(mutex_);
  return queue_ != nullptr && !closed_;
}
bool ScriptedChannel::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}
Bytes ScriptedChannel::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}
std::size_t ScriptedChannel::bufferedInput() const {
  std::lock_guard lock(mutex_);
  return input_.size();
}

}  // namespace lq::bluetooth::testing
