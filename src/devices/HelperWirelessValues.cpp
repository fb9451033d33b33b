#include <ostream>

#include "devices/HelperDeviceSelectionSuggestion.h"
#include "devices/HelperLogicalDevice.h"
#include "devices/HelperWirelessPeer.h"
#include "devices/HelperWirelessSnapshot.h"

namespace lq {

namespace {
std::string hexOrNone(const std::optional<Bytes>& bytes) { return bytes ? toHex(*bytes, true) : "none"; }
}  // namespace

std::string_view rawValue(HelperWirelessPeer::Status status) {
  switch (status) {
    case HelperWirelessPeer::Status::offline: return "offline";
    case HelperWirelessPeer::Status::authenticated: return "authenticated";
    case HelperWirelessPeer::Status::connected: return "connected";
    case HelperWirelessPeer::Status::error: return "error";
  }
  return "offline";
}

std::ostream& operator<<(std::ostream& out, HelperWirelessPeer::Status status) { return out << rawValue(status); }

std::ostream& operator<<(std::ostream& out, const HelperWirelessPeer& peer) {
  return out << "{peer " << toHex(peer.peerID, true) << " \"" << peer.reference
             << "\" alias=" << peer.localAlias.value_or("none") << " name=" << peer.advertisedName.value_or("none")
             << " " << peer.status << "}";
}

std::ostream& operator<<(std::ostream& out, const HelperLogicalDevice& device) {
  out << "{device " << hexOrNone(device.deviceIdentityID) << " \"" << device.reference << "\""
      << (device.isPaired ? " paired" : "") << (device.cableConnected ? " cable" : "");
  if (device.wirelessStatus) out << " " << *device.wirelessStatus;
  return out << (device.isSelected ? " selected" : "") << "}";
}

std::ostream& operator<<(std::ostream& out, const HelperDeviceSelectionSuggestion& s) {
  return out << "{suggestion " << toHex(s.currentIdentityID, true) << " -> " << toHex(s.availableIdentityID, true)
             << " selection=" << s.selectionGeneration << " episode=" << s.offlineEpisodeGeneration
             << (s.isCable ? " cable" : " wireless") << " current=" << s.currentDeviceReference.value_or("none") << "}";
}

std::ostream& operator<<(std::ostream& out, const HelperTrustStoreFault& fault) {
  return out << "{trust store " << fault.error.description() << " at " << fault.location.value_or("unknown") << "}";
}

std::ostream& operator<<(std::ostream& out, const HelperPairingWindow& window) {
  return out << "{window " << window.id.string() << " until " << window.expiresAt.secondsSinceReferenceDate << "}";
}

}  // namespace lq
