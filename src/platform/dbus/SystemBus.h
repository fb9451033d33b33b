#pragma once
// One connection to the D-Bus system bus with its own event-loop thread. The Bluetooth
// backend and the sleep observer share the process's connection; tests open their own on a
// private bus.
//
// The connection is not thread-safe: everything that touches it (objects, proxies, calls,
// replies) runs on the bus's queue, through post(). Nothing there waits for another queue,
// and only asynchronous method calls go out, so a peer that calls back into this process
// before it replies (as BlueZ does) is served.
//
// sdbus-c++ stays behind this header: callers that use connection() include it themselves,
// and only platform code may.

#include <functional>
#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/SerialQueue.h"

namespace sdbus {
class IConnection;
}

namespace lq::dbus {

// Why the bus could not be reached: the D-Bus error name and its message.
struct BusError {
  std::string name;
  std::string message;
};

class SystemBus : public std::enable_shared_from_this<SystemBus> {
 public:
  // The process's shared connection, opened on first use at DBUS_SYSTEM_BUS_ADDRESS (or the
  // system's default socket). A failure is not kept: the next call tries again. Any thread.
  static Result<std::shared_ptr<SystemBus>, BusError> shared();
  // A connection of its own, with its own thread (tests on a private bus). Any thread.
  static Result<std::shared_ptr<SystemBus>, BusError> open();

  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // Runs `work` on the bus's thread, then services the connection. Any thread.
  void post(std::function<void()> work);
  // Runs `work` on the bus's thread after `delay`, unless the item is cancelled first.
  std::shared_ptr<WorkItem> postAfter(SerialQueue::Delay delay, std::function<void()> work);
  // True while the calling thread runs the bus's work.
  bool isCurrent() const;
  // The bus's queue, for socket work that lives beside the connection (its io_context runs
  // there). Work that touches the connection goes through post(), which services it after.
  const std::shared_ptr<SerialQueue>& queue() const;

  // The connection. REQUIRES: isCurrent().
  sdbus::IConnection& connection();
  // This connection's unique name on the bus (":1.42"). Any thread.
  const std::string& uniqueName() const { return uniqueName_; }

  struct Loop;

 private:
  struct Private {};

 public:
  SystemBus(Private, std::unique_ptr<sdbus::IConnection> connection);

 private:
  std::shared_ptr<Loop> loop_;
  std::string uniqueName_;
};

}  // namespace lq::dbus
