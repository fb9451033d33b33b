#pragma once
// One standby connection of the cable connector: a further TCP connection to another App on a
// proven cable interface, proven like the primary connection (challenge, proof, acknowledgement)
// and then kept open and idle, without reads, until the connector promotes it or stops it.
//
// Threading: a probe lives on the connector's queue. start() starts its connection there, so
// state, path, read and send completions and its 5 s proof deadline all run there directly; every
// operation must be called there too. Handlers hold the probe weakly. The callbacks are the
// connector's and are called on that queue; didStop and readyForPromotion must only enqueue.
//
// Lifecycle: establishing → proving (ready with a valid route; challenge sent) → acknowledging
// (proof verified; didAuthenticate; acknowledgement being written) → authenticated (written,
// route still valid; readyForPromotion). Any failure ends in stop(), once: the connection is
// cancelled and didStop reports the route ID and identity known by then. takeConnection() hands
// the open connection over (transferred); a transferred probe's stop() does nothing. A probe
// that waits before it was ever ready has no deadline: it waits until it is stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "directlink/CableDeviceIdentityControl.h"
#include "directlink/HelperDirectLinkLifecycleRecords.h"
#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/net/Connection.h"
#include "platform/net/Interface.h"

namespace lq {

// The name the helper reports for an App whose proof carries none.
inline constexpr std::string_view cableDefaultDisplayName = "iPhone or iPad";

// A fresh challenge nonce; the production source is CableDeviceIdentityControl::freshNonce().
using CableNonceSource = std::function<CableDeviceIdentityResult<Bytes>()>;
CableNonceSource systemCableNonceSource();

class HelperDirectLinkStandbyProbe final : public std::enable_shared_from_this<HelperDirectLinkStandbyProbe> {
 public:
  using Phase = HelperDirectLinkStandbyLifecycle::Phase;

  static constexpr std::chrono::microseconds proofTimeout{5'000'000};
  static constexpr std::size_t proofReadLength = CableDeviceIdentityControl::maximumFrameLength;  // 512

  // The connection handed to the connector on promotion; every field present.
  struct Lease {
    std::string endpointKey;
    std::shared_ptr<net::Connection> connection;
    net::Interface requiredInterface;
    Uuid routeID;
    Bytes deviceIdentityID;
  };

  struct Callbacks {
    // Whether `path` (none: false) is a valid direct-link route over `interfaceName`.
    std::function<bool(const std::optional<net::Path>& path, const std::string& interfaceName)> routeIsValid;
    // The App proved its identity; the answer is not used.
    std::function<bool(const Uuid& routeID, const Bytes& identity, const std::string& displayName)> didAuthenticate;
    // The probe stopped, knowing these (route ID once the proof began, identity once verified).
    std::function<void(const HelperDirectLinkStandbyProbe& probe, std::optional<Uuid> routeID,
                       std::optional<Bytes> identity)>
        didStop;
    // The acknowledgement was written on a valid route: the probe can be promoted.
    std::function<void(const HelperDirectLinkStandbyProbe& probe)> readyForPromotion;
  };

  static std::shared_ptr<HelperDirectLinkStandbyProbe> make(std::string endpointKey,
                                                            std::shared_ptr<net::Connection> connection,
                                                            net::Interface requiredInterface, Callbacks callbacks,
                                                            CableNonceSource freshNonce = systemCableNonceSource());
  HelperDirectLinkStandbyProbe(const HelperDirectLinkStandbyProbe&) = delete;
  HelperDirectLinkStandbyProbe& operator=(const HelperDirectLinkStandbyProbe&) = delete;

  // Installs the handlers and starts the connection on `queue`. Once.
  void start(std::shared_ptr<SerialQueue> queue);
  // Not stopped or transferred, standby reached, identity and route ID known, connection ready.
  bool isReadyForPromotion() const;
  // The connection, after a last route check; nothing when not ready (and, when the route no
  // longer validates, the probe stops).
  std::optional<Lease> takeConnection();
  // Ends the probe once; nothing when stopped or transferred.
  void stop();

  const std::string& endpointKey() const { return endpointKey_; }
  const std::optional<Bytes>& deviceIdentityID() const { return deviceIdentityID_; }
  const std::optional<Uuid>& routeID() const { return routeID_; }
  Phase phase() const { return lifecycle_.phase; }
  bool isStopped() const { return stopped_; }
  bool isTransferred() const { return transferred_; }
  const std::shared_ptr<net::Connection>& connection() const { return connection_; }

 private:
  struct Private {};

 public:
  HelperDirectLinkStandbyProbe(Private, std::string endpointKey, std::shared_ptr<net::Connection> connection,
                               net::Interface requiredInterface, Callbacks callbacks, CableNonceSource freshNonce);

 private:
  void handleState(const net::ConnectionState& state);
  void handlePath(const net::Path& path);
  void beginProof();
  void receiveProof();
  void proofReceived(const net::ReceiveResult& result);
  void acknowledgementWritten(const std::optional<net::NetError>& error);
  bool routeValid(const std::optional<net::Path>& path) const;
  bool ended() const { return stopped_ || transferred_; }
  void removeHandlers();

  const std::string endpointKey_;
  const std::shared_ptr<net::Connection> connection_;
  const net::Interface requiredInterface_;
  const Callbacks callbacks_;
  const CableNonceSource freshNonce_;

  std::shared_ptr<SerialQueue> queue_;
  std::optional<Bytes> deviceIdentityID_;
  std::optional<Uuid> routeID_;
  std::optional<CableDeviceIdentityControl::Challenge> challenge_;
  Bytes buffer_;
  std::shared_ptr<WorkItem> timeout_;
  bool stopped_ = false;
  bool transferred_ = false;
  bool standbyAdmissionReady_ = false;
  HelperDirectLinkStandbyLifecycle lifecycle_;
};

}  // namespace lq
