#pragma once
// What the cable connector's decisions see of the network layer: interface kinds for the
// network layer's interface types (both ways), and the evidence and path snapshots that route
// validation judges, each proven afresh through the direct-link probe. Pure functions of their
// arguments and the probe's answers; any thread.

#include <set>

#include "directlink/HelperDirectLinkInterfaceKind.h"
#include "platform/directlink/DirectLinkProbe.h"
#include "platform/net/Interface.h"
#include "platform/net/Path.h"

namespace lq {

// other, wifi, cellular, wiredEthernet and loopback to the kind of the same name.
HelperDirectLinkInterfaceKind helperDirectLinkInterfaceKind(net::InterfaceType type);
// The network layer's types for a kind set handed back to it (prohibited interface types);
// `unknown` becomes `other`.
std::set<net::InterfaceType> netInterfaceTypes(HelperDirectLinkInterfaceKindSet kinds);

// The interface's name, its kind and whether the probe proves it now.
HelperDirectLinkInterfaceEvidence interfaceEvidence(const net::Interface& interface,
                                                    const directlink::DirectLinkProbe& probe);

// The facts of `path` that route validation judges: satisfied, both endpoints, one evidence per
// available interface in the path's order (each proven now), and the kinds the path uses.
HelperDirectLinkPathSnapshot makePathSnapshot(const net::Path& path, const directlink::DirectLinkProbe& probe);

}  // namespace lq
