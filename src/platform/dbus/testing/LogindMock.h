#pragma once
// logind for tests: python3-dbusmock's logind template on a private system bus. Its Inhibit
// hands out the write end of a pipe and forgets the inhibitor when that end is closed, so the
// test sees through inhibitors() whether the client still holds one. Every call is
// synchronous, from the test's thread, over a connection of its own.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbus/testing/PrivateSystemBus.h"

namespace sdbus {
class IConnection;
}

namespace lq::dbus::testing {

class LogindMock {
 public:
  struct Inhibitor {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
  };

  // Starts the template on `bus` and waits (at most `timeout`) for org.freedesktop.login1.
  explicit LogindMock(const PrivateSystemBus& bus, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~LogindMock();
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Emits PrepareForSleep(start) from the manager object.
  void prepareForSleep(bool start);
  // The inhibitors logind holds now.
  std::vector<Inhibitor> inhibitors();
  // Waits (at most `timeout`) until `count` inhibitors are held; whether that happened.
  bool waitForInhibitors(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  ChildProcess process_;
  std::unique_ptr<sdbus::IConnection> client_;
  std::string error_;
};

}  // namespace lq::dbus::testing
