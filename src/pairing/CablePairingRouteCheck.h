#pragma once
// Whether an App's connection to the cable-assisted pairing listener came over the USB cable's
// direct link: the route check the application shell hands that listener. Pure apart from the
// probe's kernel question; any thread (the listener asks on its own queue).

#include <functional>
#include <memory>

#include "platform/directlink/DirectLinkProbe.h"
#include "platform/net/Path.h"

namespace lq {

class CablePairingRouteCheck {
 public:
  CablePairingRouteCheck() = delete;

  using RouteVerifier = std::function<bool(const net::Path&)>;

  // True only when all of these hold, checked in this order: the path is satisfied; both
  // endpoints are host-and-port endpoints; the local one carries an interface N; the remote
  // one carries the same interface; the path's available interfaces include N (the first of
  // that name counts) and the path uses its type; the path uses no Wi-Fi, cellular or
  // loopback interface; `probe` proves N a direct link.
  static bool accepts(const net::Path& path, const directlink::DirectLinkProbe& probe);

  // accepts() over `probe`, which the verifier keeps alive.
  static RouteVerifier verifier(std::shared_ptr<const directlink::DirectLinkProbe> probe);
  // accepts() over the kernel's probe.
  static RouteVerifier systemVerifier();
};

}  // namespace lq
