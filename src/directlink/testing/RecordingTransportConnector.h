#pragma once
// A stand-in for the cable transport, so that the application shell and the wireless settings
// coordinator test their side of HelperTransportConnector alone: it records every operation,
// runs (or holds) their completions on its queue, and plays the connector's side of the
// callbacks on demand, on that queue, as the real connector calls them.
//
// Thread-safe. Completions and callbacks never run under its lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "directlink/HelperTransportConnector.h"
#include "platform/SerialQueue.h"

namespace lq::testing {

class RecordingTransportConnector final : public HelperTransportConnector {
 public:
  struct Call {
    enum class Kind { start, stop, selectDeviceIdentity };
    Kind kind;
    std::optional<Bytes> identity;  // selectDeviceIdentity only
    bool operator==(const Call&) const = default;
  };

  // Completions and callbacks run on `queue` (the stand-in for the connector's queue); inline
  // on the caller's thread when there is none.
  explicit RecordingTransportConnector(HelperTransportConnectorCallbacks callbacks = {},
                                       std::shared_ptr<SerialQueue> queue = nullptr);

  void start() override;
  void stop(Completion completion) override;
  void selectDeviceIdentity(std::optional<Bytes> identity, Completion completion) override;
  using HelperTransportConnector::selectDeviceIdentity;

  // While held, completions wait for completePending() instead of being posted at once.
  void setHoldsCompletions(bool hold);
  // Posts the held completions in the order of their operations; answers how many.
  std::size_t completePending();

  std::vector<Call> calls() const;
  bool isRunning() const;
  std::optional<Bytes> selectedIdentity() const;
  std::size_t pendingCompletionCount() const;

  // Plays the connector: calls the callback on the queue and waits for it (a callback that is
  // not set does nothing; the accept callback then answers false).
  void prepareForCableOwnership();
  void verifiedCableDidConnect(const Uuid& routeID);
  void verifiedCableDidDisconnect(const Uuid& routeID);
  bool authenticatedCableDidConnect(const Uuid& routeID, const Bytes& deviceIdentityID,
                                    const std::string& displayName = "iPhone or iPad");
  void authenticatedCableDidDisconnect(const Uuid& routeID, const Bytes& deviceIdentityID);
  std::uint64_t supportedCapabilities();

 private:
  void finish(Completion completion);
  void onQueue(const std::function<void()>& work);

  const HelperTransportConnectorCallbacks callbacks_;
  const std::shared_ptr<SerialQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  bool running_ = false;
  std::optional<Bytes> selected_;
  bool hold_ = false;
  std::vector<Completion> held_;
};

}  // namespace lq::testing
