#include "support/TestAppConnection.h"

#include <future>

#include "platform/bluetooth/testing/ChannelConnection.h"

namespace lq::testing {

// The receive buffer and the connection's state, shared with the handlers on the queue.
struct TestAppConnection::SharedState {
  std::mutex mutex;
  std::condition_variable changed;
  Bytes buffer;
  bool ready = false;
  bool closed = false;  // the helper finished sending, or the connection failed or was cancelled
  std::optional<net::NetError> error;
};

namespace {

net::Parameters parametersFor(const TestAppConnectionOptions& options) {
  net::Parameters parameters;
  parameters.noDelay = true;
  if (options.identity) {
    auto tls = std::make_shared<net::TlsOptions>();
    tls->minimumVersion = net::kTlsVersion13;
    tls->maximumVersion = net::kTlsVersion13;
    tls->sessionTicketsEnabled = false;
    tls->sessionResumptionEnabled = false;
    tls->localIdentity = options.identity;
    tls->verify = options.verifyHelper ? options.verifyHelper : [](const std::vector<Bytes>&) { return true; };
    parameters.tls = std::move(tls);
  }
  return parameters;
}

}  // namespace

std::unique_ptr<TestAppConnection> TestAppConnection::connect(const net::HostPort& helper, const Options& options,
                                                              Timeout timeout, std::string* error) {
  return establish(net::Connection::make(helper, parametersFor(options)), timeout, error);
}

std::unique_ptr<TestAppConnection> TestAppConnection::connectOverChannel(int fd, const Options& options,
                                                                         std::size_t sduSize, Timeout timeout,
                                                                         std::string* error) {
  return establish(bluetooth::testing::makeChannelConnection(fd, parametersFor(options), sduSize), timeout, error);
}

std::unique_ptr<TestAppConnection> TestAppConnection::adopt(std::shared_ptr<net::Connection> accepted, Timeout timeout,
                                                            std::string* error) {
  return establish(std::move(accepted), timeout, error);
}

std::unique_ptr<TestAppConnection> TestAppConnection::establish(std::shared_ptr<net::Connection> connection,
                                                                Timeout timeout, std::string* error) {
  auto queue = makeSerialQueue("test.app");
  auto app = std::make_unique<TestAppConnection>(Private{}, queue, connection);
  std::weak_ptr<SharedState> weak = app->shared_;
  connection->setStateHandler([weak](const net::ConnectionState& state) {
    auto shared = weak.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    switch (state.kind) {
      case net::ConnectionState::Kind::ready: shared->ready = true; break;
      case net::ConnectionState::Kind::waiting:  // it retries; keep the reason for a time-out
        if (state.error) shared->error = state.error;
        return;
      case net::ConnectionState::Kind::failed:
      case net::ConnectionState::Kind::cancelled:
        shared->closed = true;
        if (state.error && !shared->error) shared->error = state.error;
        break;
      default: return;
    }
    shared->changed.notify_all();
  });
  connection->start(queue);
  {
    std::unique_lock lock(app->shared_->mutex);
    app->shared_->changed.wait_for(lock, timeout, [&] { return app->shared_->ready || app->shared_->closed; });
    if (!app->shared_->ready) {
      if (error)
        *error = (app->shared_->closed ? std::string() : std::string("timed out connecting")) +
                 (app->shared_->error ? (app->shared_->closed ? "" : ": ") + app->shared_->error->description()
                                      : std::string());
      return nullptr;
    }
  }
  app->readMore();
  return app;
}

TestAppConnection::TestAppConnection(Private, std::shared_ptr<SerialQueue> queue,
                                     std::shared_ptr<net::Connection> connection)
    : queue_(std::move(queue)), connection_(std::move(connection)), shared_(std::make_shared<SharedState>()) {}

TestAppConnection::~TestAppConnection() {
  connection_->setStateHandler(nullptr);
  connection_->cancel();
  queue_->sync([] {});  // let the cancelled completions run before the queue goes
}

namespace {

// Reads until the connection ends; each completion arms the next read.
void readLoop(const std::weak_ptr<net::Connection>& weakConnection,
              const std::weak_ptr<TestAppConnection::SharedState>& weakShared) {
  auto connection = weakConnection.lock();
  if (!connection) return;
  connection->receive(1, 65536, [weakConnection, weakShared](net::ReceiveResult result) {
    auto shared = weakShared.lock();
    if (!shared) return;
    bool more;
    {
      std::lock_guard lock(shared->mutex);
      if (result.content) shared->buffer.insert(shared->buffer.end(), result.content->begin(), result.content->end());
      if (result.error && !shared->error) shared->error = result.error;
      if (result.isComplete || result.error) shared->closed = true;
      more = !shared->closed;
      shared->changed.notify_all();
    }
    if (more) readLoop(weakConnection, weakShared);
  });
}

}  // namespace

void TestAppConnection::readMore() { readLoop(connection_, shared_); }

bool TestAppConnection::send(ByteView bytes, Timeout timeout) {
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  connection_->send(Bytes(bytes.begin(), bytes.end()),
                    [done](std::optional<net::NetError> error) { done->set_value(!error); });
  return future.wait_for(timeout) == std::future_status::ready && future.get();
}

void TestAppConnection::sendWithoutWaiting(Bytes bytes) {
  connection_->send(std::move(bytes), [](std::optional<net::NetError>) {});
}

std::optional<Bytes> TestAppConnection::receive(std::size_t count, Timeout timeout) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, timeout, [&] { return shared_->buffer.size() >= count || shared_->closed; });
  if (shared_->buffer.size() < count) return std::nullopt;
  Bytes out(shared_->buffer.begin(), shared_->buffer.begin() + static_cast<std::ptrdiff_t>(count));
  shared_->buffer.erase(shared_->buffer.begin(), shared_->buffer.begin() + static_cast<std::ptrdiff_t>(count));
  return out;
}

bool TestAppConnection::waitForClose(Timeout timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->closed; });
}

std::size_t TestAppConnection::bufferedByteCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->buffer.size();
}

void TestAppConnection::close() { connection_->cancel(); }

std::vector<Bytes> TestAppConnection::helperCertificateChain() const {
  auto metadata = connection_->tlsMetadata();
  return metadata ? metadata->peerCertificateChain() : std::vector<Bytes>{};
}

std::optional<Bytes> TestAppConnection::exportKeyingMaterial(std::string_view label, ByteView context,
                                                             std::size_t length) const {
  auto metadata = connection_->tlsMetadata();
  return metadata ? metadata->exportKeyingMaterial(label, context, length) : std::nullopt;
}

}  // namespace lq::testing
