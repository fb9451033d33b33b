#pragma once
// The application shell's view of the cable transport, and the callbacks through which the
// transport reports back. Both sides meet here so that neither links the other: the cable
// connector implements HelperTransportConnector; the shell builds the callbacks over the wireless
// settings coordinator.
//
// Contract of every implementation:
// - start(), stop() and selectDeviceIdentity() only enqueue their work on the connector's own
//   serial queue and return at once, so the main thread may call them at any time, also from
//   inside one of the callbacks below.
// - The completion of stop() and of selectDeviceIdentity() runs exactly once, on the connector's
//   queue, at the end of that work; also when the connector no longer exists by then. It does
//   not run on the main thread: a receiver that needs the main thread re-posts it there.
//
// Contract of the callbacks (HelperTransportConnectorCallbacks):
// - The connector calls each callback only on its own queue, and only while it runs one of its
//   own steps; never under a lock.
// - prepareForCableOwnership and authenticatedCableDidConnect are answered synchronously on the
//   main thread (directly when the caller is already there): the connector's queue blocks until
//   the main thread has run them. The main thread therefore never waits for the connector's
//   queue. The other three callbacks return at once; the receiver re-posts their work to the
//   main queue, where it runs in the order the connector called them.
// - prepareForCableOwnership returns only once the wireless side has given the process's
//   input-owner token back (the wireless protocol session has stopped and released it, not
//   merely been asked to stop): the connector claims the token right after it returns, and a
//   claim that finds the token still held ends the cable connection.
// - Every callback holds its receiver weakly and does nothing once it is gone;
//   authenticatedCableDidConnect then answers false.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace lq {

class HelperTransportConnector {
 public:
  using Completion = std::function<void()>;

  HelperTransportConnector() = default;
  HelperTransportConnector(const HelperTransportConnector&) = delete;
  HelperTransportConnector& operator=(const HelperTransportConnector&) = delete;
  virtual ~HelperTransportConnector() = default;

  // Starts discovery unless it runs.
  virtual void start() = 0;
  // Stops discovery and tears every connection down, then calls `completion` (may be empty).
  virtual void stop(Completion completion) = 0;
  // Records the selected device identity (32 bytes, or none for no selection) and acts on it:
  // promotes a ready standby connection of it, starts the input session on an already
  // authenticated connection of it, or tears the current connection down and searches again.
  // Then calls `completion`.
  virtual void selectDeviceIdentity(std::optional<Bytes> identity, Completion completion) = 0;

  // The same with a completion that does nothing.
  void selectDeviceIdentity(std::optional<Bytes> identity) {
    selectDeviceIdentity(std::move(identity), [] {});
  }
};

// What the cable transport tells the application shell, and the capabilities it offers.
struct HelperTransportConnectorCallbacks {
  // Just before a cable input session claims input ownership. Synchronous on the main thread;
  // returns once the input-owner token is free (see above).
  std::function<void()> prepareForCableOwnership;
  // A route was proven to be the cable's direct link and its identity challenge goes out; also
  // when a standby connection is promoted to primary (with its route ID). Asynchronous.
  std::function<void(const Uuid& routeID)> verifiedCableDidConnect;
  // The primary connection that had a route ID was torn down. Asynchronous.
  std::function<void(const Uuid& routeID)> verifiedCableDidDisconnect;
  // An App proved its 32-byte device identity on a route, with its display name ("iPhone or
  // iPad" when it announced none); answers whether this identity is now the selected device.
  // Synchronous on the main thread.
  std::function<bool(const Uuid& routeID, const Bytes& deviceIdentityID, const std::string& displayName)>
      authenticatedCableDidConnect;
  // An authenticated primary or standby connection ended. Asynchronous.
  std::function<void(const Uuid& routeID, const Bytes& deviceIdentityID)> authenticatedCableDidDisconnect;
  // The capability bits offered to each new cable input session; called on the connector's
  // queue at every session start.
  std::function<std::uint64_t()> supportedCapabilitiesProvider;
};

}  // namespace lq
