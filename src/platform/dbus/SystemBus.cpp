// The system-bus connection serviced by an Asio loop: the bus socket is watched on the bus
// queue's io_context, sd-bus's own time-out drives a timer, and after every piece of posted
// work and every wake-up the connection processes what is pending.

#include "platform/dbus/SystemBus.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cassert>
#include <mutex>

#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/asio/AsioQueue.h"

namespace lq::dbus {

namespace {

const Logger& busLogger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "DBus");
  return logger;
}

}  // namespace

// Everything below runs on `queue` (the thread of the loop), except construction.
struct SystemBus::Loop : std::enable_shared_from_this<Loop> {
  std::shared_ptr<SerialQueue> queue = makeSerialQueue("lq.dbus.system");
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;
  std::unique_ptr<asio::steady_timer> timer;
  bool readArmed = false;
  bool writeArmed = false;
  bool servicing = false;
  bool serviceQueued = false;
  bool closed = false;

  void begin() {
    asio::io_context* context = ioContextOf(*queue);
    assert(context);
    descriptor = std::make_unique<asio::posix::stream_descriptor>(*context, connection->getEventLoopPollData().fd);
    timer = std::make_unique<asio::steady_timer>(*context);
    service();
  }

  // Processes whatever the connection has pending, then waits for the socket or the time-out.
  void service() {
    if (closed || !connection || servicing) return;
    servicing = true;
    sdbus::IConnection::PollData poll{};
    try {
      while (connection->processPendingRequest()) {
      }
      poll = connection->getEventLoopPollData();
    } catch (const sdbus::Error& error) {
      servicing = false;
      busLogger().error("system bus connection lost error=%{public}s: %{public}s",
                        {error.getName(), error.getMessage()});
      stopWatching();
      return;
    }
    servicing = false;
    if (!readArmed) {
      readArmed = true;
      descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                             [weak = weak_from_this()](const asio::error_code& ec) {
                               auto self = weak.lock();
                               if (!self) return;
                               self->readArmed = false;
                               if (!ec) self->service();
                             });
    }
    if ((poll.events & POLLOUT) && !writeArmed) {
      writeArmed = true;
      descriptor->async_wait(asio::posix::stream_descriptor::wait_write,
                             [weak = weak_from_this()](const asio::error_code& ec) {
                               auto self = weak.lock();
                               if (!self) return;
                               self->writeArmed = false;
                               if (!ec) self->service();
                             });
    }
    auto relative = poll.getRelativeTimeout();
    if (!relative) {
      timer->cancel();
    } else if (relative->count() <= 0) {
      queueService();
    } else {
      timer->expires_after(*relative);
      timer->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->service();
      });
    }
  }

  void queueService() {
    if (serviceQueued) return;
    serviceQueued = true;
    queue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->serviceQueued = false;
        self->service();
      }
    });
  }

  void stopWatching() {
    if (timer) timer->cancel();
    if (descriptor) {
      asio::error_code ignored;
      descriptor->cancel(ignored);
      descriptor->release();  // the fd belongs to sd-bus
    }
  }

  void close() {
    if (closed) return;
    closed = true;
    stopWatching();
    connection.reset();
  }
};

Result<std::shared_ptr<SystemBus>, BusError> SystemBus::open() {
  std::unique_ptr<sdbus::IConnection> connection;
  try {
    connection = sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& error) {
    return BusError{error.getName(), error.getMessage()};
  }
  auto bus = std::make_shared<SystemBus>(Private{}, std::move(connection));
  if (bus->uniqueName_.empty()) return BusError{"org.freedesktop.DBus.Error.NoServer", "no unique name"};
  return bus;
}

Result<std::shared_ptr<SystemBus>, BusError> SystemBus::shared() {
  static std::mutex mutex;
  // Never destroyed: bus users may still post to it while the process exits.
  static auto* shared = new std::shared_ptr<SystemBus>;
  std::lock_guard lock(mutex);
  if (*shared) return *shared;
  auto opened = open();
  if (opened) *shared = *opened;
  return opened;
}

SystemBus::SystemBus(Private, std::unique_ptr<sdbus::IConnection> connection) : loop_(std::make_shared<Loop>()) {
  try {
    uniqueName_ = connection->getUniqueName();
  } catch (const sdbus::Error&) {
    return;  // open() refuses a connection without a name
  }
  loop_->connection = std::move(connection);
  loop_->queue->async([loop = loop_] { loop->begin(); });
}

SystemBus::~SystemBus() {
  auto loop = loop_;
  if (!loop->connection) return;
  if (loop->queue->isCurrent()) {
    // Possibly inside the connection's own processing: close once that has returned.
    loop->queue->async([loop] { loop->close(); });
    return;
  }
  loop->queue->sync([loop] { loop->close(); });
}

void SystemBus::post(std::function<void()> work) {
  loop_->queue->async([weak = std::weak_ptr<Loop>(loop_), work = std::move(work)] {
    auto loop = weak.lock();
    if (!loop || loop->closed) return;
    work();
    loop->service();
  });
}

std::shared_ptr<WorkItem> SystemBus::postAfter(SerialQueue::Delay delay, std::function<void()> work) {
  return loop_->queue->asyncAfter(delay, [weak = std::weak_ptr<Loop>(loop_), work = std::move(work)] {
    auto loop = weak.lock();
    if (!loop || loop->closed) return;
    work();
    loop->service();
  });
}

bool SystemBus::isCurrent() const { return loop_->queue->isCurrent(); }

const std::shared_ptr<SerialQueue>& SystemBus::queue() const { return loop_->queue; }

sdbus::IConnection& SystemBus::connection() {
  assert(isCurrent() && loop_->connection);
  return *loop_->connection;
}

}  // namespace lq::dbus
