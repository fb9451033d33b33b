#pragma once
// DNS-SD (Bonjour) browsing: the complete set of instances of one service type, each with the
// interfaces it was seen on.
//
// Contract: handlers run on the queue given to start(), never under a lock of the browser;
// every results report carries the complete current set. Interfaces of a type the parameters
// prohibit are left out (and results seen only on them); peer-to-peer has no effect on Linux.
// After cancel() the state becomes `cancelled` once and nothing else is reported. Letting go of
// the last reference cancels.
//
// The browse follows the DNS-SD daemon: while it is away (not started yet, restarting) the
// browser is `waiting` with the reason and keeps its last results; when it comes (back) the
// browser is `ready` again and the new browse's first complete set replaces the old one.
// `failed` only for a browse the daemon can never serve (an invalid type or domain).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/net/Endpoint.h"
#include "platform/net/Interface.h"
#include "platform/net/NetError.h"
#include "platform/net/Parameters.h"

namespace lq::net {

struct BrowseDescriptor {
  std::string type;    // e.g. "_lumiquill._tcp"
  std::string domain;  // empty for the default browse domains
};

struct BrowseResult {
  // A service endpoint (name, type, domain) without interface.
  ServiceEndpoint endpoint;
  // The interfaces it was seen on, by index.
  std::vector<Interface> interfaces;

  bool operator==(const BrowseResult&) const = default;
};

struct BrowserState {
  enum class Kind { setup, ready, waiting, failed, cancelled };
  Kind kind = Kind::setup;
  std::optional<NetError> error;

  bool operator==(const BrowserState&) const = default;
};

class Browser {
 public:
  using StateHandler = std::function<void(const BrowserState&)>;
  using ResultsHandler = std::function<void(const std::vector<BrowseResult>& results)>;

  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  virtual ~Browser() = default;

  // A browser over the process's DNS-SD daemon (avahi-daemon).
  static std::shared_ptr<Browser> make(BrowseDescriptor descriptor, Parameters parameters);

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setResultsHandler(ResultsHandler handler) = 0;
  virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
  virtual void cancel() = 0;
};

}  // namespace lq::net
