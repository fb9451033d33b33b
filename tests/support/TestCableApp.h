#pragma once
// The App's side of the cable, for end-to-end tests, benchmarks and the lq-test-app tool: it
// listens on plain TCP, advertises "_lumiquill._tcp" under a name, and answers every connection
// the helper makes (primary, standby probe, retry) the way the App does: it reads the
// challenge, answers with a proof signed by its own P-256 key (or, on demand, a forged or
// malformed answer, or nothing), and checks the acknowledgement (its identity, its route
// generation, the helper's route ID, the transcript hash). An acknowledged connection then
// speaks the input protocol through a TestApp; a standby connection simply gets no answer to
// its hello until the helper selects it.
//
// Each connection is answered on a thread of its own; the public operations are thread-safe.
// A TestApp handed out is driven by one thread, the caller's.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "directlink/CableDeviceIdentityControl.h"
#include "platform/net/Listener.h"
#include "platform/net/ServiceAdvertiser.h"
#include "support/CableAppIdentity.h"
#include "support/TestApp.h"

namespace lq::testing {

struct TestCableAppOptions {
  // The instance name advertised as "_lumiquill._tcp" in "local."; empty: not advertised.
  std::string serviceName;
  // Where it is advertised: ServiceAdvertiser::dnsSd() unless given.
  std::shared_ptr<net::ServiceAdvertiser> advertiser;
  // The name in its proofs (none: the helper reports "iPhone or iPad").
  std::optional<std::string> displayName;
  CableProofFault fault = CableProofFault::none;
  // 0 for any free port.
  std::uint16_t port = 0;
  // Told of what happens, one line at a time ("connection n=1", "challenge n=1 route=…",
  // "acknowledged n=1 …", "closed n=1"), from the App's threads.
  std::function<void(const std::string&)> report;
};

class TestCableApp {
 public:
  using Options = TestCableAppOptions;

  // What one helper connection saw.
  struct ConnectionRecord {
    int index = 0;  // from 1, in order of arrival
    std::optional<CableDeviceIdentityControl::Challenge> challenge;
    bool acknowledged = false;  // a valid acknowledgement arrived
    bool refused = false;       // the helper sent something else, or closed before acknowledging
  };

  static std::unique_ptr<TestCableApp> listen(Options options, std::string* error = nullptr);
  ~TestCableApp();
  TestCableApp(const TestCableApp&) = delete;
  TestCableApp& operator=(const TestCableApp&) = delete;

  std::uint16_t port() const { return port_; }
  Bytes deviceIdentityID() const;
  // Applies to the connections that arrive from now on.
  void setFault(CableProofFault fault);

  std::vector<ConnectionRecord> connections() const;
  // Wait until at least `count` connections arrived / were acknowledged.
  bool waitForConnections(std::size_t count, Timeout timeout = kDefaultTimeout);
  bool waitForAcknowledged(std::size_t count, Timeout timeout = kDefaultTimeout);
  // Waits until the helper has closed connection `index`.
  bool waitForClose(int index, Timeout timeout = kDefaultTimeout);
  // The input protocol over the latest acknowledged connection; null before any.
  TestApp* latest();

 private:
  struct Slot;
  struct Private {};

 public:
  TestCableApp(Private, Options options);

 private:
  void accepted(std::shared_ptr<net::Connection> connection);
  void answer(const std::shared_ptr<Slot>& slot, std::shared_ptr<net::Connection> connection);
  void say(const std::string& line);

  Options options_;
  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue("test.cable-app");
  std::shared_ptr<net::Listener> listener_;
  std::unique_ptr<net::ServiceRegistration> registration_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  CableAppIdentity identity_;                 // under mutex_
  CableProofFault fault_;                     // under mutex_
  std::vector<std::shared_ptr<Slot>> slots_;  // under mutex_
  std::vector<std::thread> threads_;          // under mutex_
  bool closing_ = false;                      // under mutex_
};

}  // namespace lq::testing
