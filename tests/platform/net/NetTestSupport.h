#pragma once
// Waiting for results that real queues deliver, with a deadline, in network tests.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/SerialQueue.h"
#include "platform/net/Connection.h"
#include "platform/net/Listener.h"

namespace lq::net::testing {

template <class T>
class Inbox {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    cv_.notify_all();
  }
  std::optional<T> pop(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

// Waits until the connection reports `kind` (or a terminal state); returns the last state seen.
inline std::optional<ConnectionState> awaitState(Inbox<ConnectionState>& states, ConnectionState::Kind kind,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto state = states.pop(left);
    if (!state) return std::nullopt;
    if (state->kind == kind || state->kind == ConnectionState::Kind::failed ||
        state->kind == ConnectionState::Kind::cancelled)
      return state;
  }
}

// A connection together with the states it reported.
struct Observed {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Inbox<ConnectionState>> states = std::make_shared<Inbox<ConnectionState>>();

  void observe() {
    connection->setStateHandler([states = states](const ConnectionState& s) { states->push(s); });
  }
};

inline ReceiveResult receiveNow(Connection& connection, std::size_t minimum, std::size_t maximum) {
  auto inbox = std::make_shared<Inbox<ReceiveResult>>();
  connection.receive(minimum, maximum, [inbox](ReceiveResult r) { inbox->push(std::move(r)); });
  auto result = inbox->pop();
  if (!result) return {std::nullopt, false, NetError::posix(ETIMEDOUT)};
  return *result;
}

inline std::optional<NetError> sendNow(Connection& connection, Bytes bytes) {
  auto inbox = std::make_shared<Inbox<std::optional<NetError>>>();
  connection.send(std::move(bytes), [inbox](std::optional<NetError> e) { inbox->push(std::move(e)); });
  auto result = inbox->pop();
  if (!result) return NetError::posix(ETIMEDOUT);
  return *result;
}

}  // namespace lq::net::testing
