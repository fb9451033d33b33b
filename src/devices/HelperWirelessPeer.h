#pragma once
// One trusted App as the wireless menu lists it, with the status of its wireless connection.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace lq {

struct HelperWirelessPeer {
  // The App's wireless connection as the coordinator counts it.
  enum class Status {
    offline,        // no live stream counted (also the value of no entry)
    authenticated,  // a stream is counted: standby, or admitted and awaiting the protocol hello
    connected,      // the protocol session on the counted stream is active
    error,          // set by nothing; the menu still has a text for it
  };

  Bytes peerID;                               // 32 bytes: the App's identity
  std::string reference;                      // the name shown
  std::optional<std::string> localAlias;      // the user's note, as stored
  std::optional<std::string> advertisedName;  // the name the App announced, as stored
  Status status = Status::offline;

  bool operator==(const HelperWirelessPeer&) const = default;
};

// "offline", "authenticated", "connected", "error".
std::string_view rawValue(HelperWirelessPeer::Status status);
std::ostream& operator<<(std::ostream& out, HelperWirelessPeer::Status status);
std::ostream& operator<<(std::ostream& out, const HelperWirelessPeer& peer);

}  // namespace lq
