#include "platform/net/testing/ScriptedConnection.h"

namespace lq::net::testing {

ScriptedConnection::ScriptedConnection(Endpoint remote) : remote_(std::move(remote)) {}
ScriptedConnection::~ScriptedConnection() = default;

void ScriptedConnection::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void ScriptedConnection::setPathUpdateHandler(PathUpdateHandler handler) {
  std::lock_guard lock(mutex_);
  pathHandler_ = std::move(handler);
}

void ScriptedConnection::start(std::shared_ptr<SerialQueue> queue) { bind(std::move(queue)); }

void ScriptedConnection::cancel() {
  std::deque<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    ++cancelCount_;
    if (state_.kind == ConnectionState::Kind::cancelled) return;
    pending.swap(pending_);
  }
  for (auto& p : pending) {
    auto completion = std::move(p.completion);
    post([completion] { completion({std::nullopt, false, NetError::posix(ECANCELED)}); });
  }
  moveTo(ConnectionState::cancelled());
}

ConnectionState ScriptedConnection::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<Path> ScriptedConnection::currentPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::shared_ptr<const TlsMetadata> ScriptedConnection::tlsMetadata() const {
  std::lock_guard lock(mutex_);
  return metadata_;
}

void ScriptedConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  bool cancelled;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({minimum, maximum});
    cancelled = state_.kind == ConnectionState::Kind::cancelled;
    if (!cancelled) pending_.push_back({{minimum, maximum}, std::move(completion)});
  }
  if (cancelled) post([completion] { completion({std::nullopt, false, NetError::posix(ECANCELED)}); });
}

void ScriptedConnection::send(Bytes content, SendCompletion completion) {
  std::optional<NetError> error;
  bool hold;
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(content));
    error = sendError_;
    hold = holdSends_;
    if (hold) heldSends_.emplace_back(std::move(completion), error);
  }
  if (!hold) post([completion, error] { completion(error); });
}

void ScriptedConnection::moveTo(ConnectionState state) {
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (state_.kind == ConnectionState::Kind::cancelled) return;
    state_ = state;
    handler = stateHandler_;
  }
  if (handler) post([handler, state] { handler(state); });
}

bool ScriptedConnection::completeReceive(ReceiveResult result) {
  ReceiveCompletion completion;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return false;
    completion = std::move(pending_.front().completion);
    pending_.pop_front();
  }
  post([completion, result = std::move(result)] { completion(result); });
  return true;
}

void ScriptedConnection::setPath(std::optional<Path> path, bool report) {
  PathUpdateHandler handler;
  {
    std::lock_guard lock(mutex_);
    path_ = path;
    handler = pathHandler_;
  }
  if (report && handler && path) post([handler, p = *path] { handler(p); });
}

void ScriptedConnection::setTlsMetadata(std::shared_ptr<const TlsMetadata> metadata) {
  std::lock_guard lock(mutex_);
  metadata_ = std::move(metadata);
}

void ScriptedConnection::setSendError(std::optional<NetError> error) {
  std::lock_guard lock(mutex_);
  sendError_ = std::move(error);
}

void ScriptedConnection::holdSends(bool hold) {
  std::lock_guard lock(mutex_);
  holdSends_ = hold;
}

void ScriptedConnection::releaseSends() {
  decltype(heldSends_) held;
  {
    std::lock_guard lock(mutex_);
    held.swap(heldSends_);
  }
  for (auto& [completion, error] : held) post([completion = completion, error = error] { completion(error); });
}

std::vector<ScriptedConnection::ReceiveRequest> ScriptedConnection::receiveRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedConnection::pendingReceiveCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<Bytes> ScriptedConnection::sentContents() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

int ScriptedConnection::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancelCount_;
}

bool ScriptedConnection::hasStateHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(stateHandler_);
}

}  // namespace lq::net::testing
