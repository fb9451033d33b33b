#pragma once
// The 13 messages of the pairing wire protocol, and the codec's error. A message is a plain
// value; its alternatives are in wire-type order (type byte = index + 1).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "pairing/PairingTranscript.h"
#include "platform/Bytes.h"

namespace lq {

enum class PairingWireCodecError {
  malformed,  // bytes that are not a valid frame or message
  oversized,  // a body longer than 20,000 bytes, or a hello the encoder refuses
};

// "malformed" or "oversized".
std::string_view rawValue(PairingWireCodecError error);

enum class PairingWireMessageType : std::uint8_t {
  clientHello = 1,
  serverSASReady = 2,
  appConfirmation = 3,
  helperConfirmation = 4,
  prepared = 5,
  activate = 6,
  activated = 7,
  acknowledgement = 8,
  cancel = 9,
  error = 10,
  appSASReady = 11,
  appMetadata = 12,
  helperMetadata = 13,
};

struct PairingWireMessage {
  // The App's first message: the transcript it binds and its certificate.
  struct ClientHello {
    PairingTranscript transcript;
    Bytes credential;  // the App's certificate, DER, 1 to 16,384 bytes
    bool operator==(const ClientHello&) const = default;
  };
  struct ServerSASReady {
    bool operator==(const ServerSASReady&) const = default;
  };
  struct AppConfirmation {
    bool matches = false;
    bool operator==(const AppConfirmation&) const = default;
  };
  struct HelperConfirmation {
    bool allowed = false;
    bool operator==(const HelperConfirmation&) const = default;
  };
  struct Prepared {
    bool operator==(const Prepared&) const = default;
  };
  struct Activate {
    bool operator==(const Activate&) const = default;
  };
  struct Activated {
    bool operator==(const Activated&) const = default;
  };
  struct Acknowledgement {
    bool operator==(const Acknowledgement&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  struct Error {
    bool operator==(const Error&) const = default;
  };
  struct AppSASReady {
    bool operator==(const AppSASReady&) const = default;
  };
  struct AppMetadata {
    std::optional<std::string> displayName;
    bool operator==(const AppMetadata&) const = default;
  };
  struct HelperMetadata {
    std::optional<std::string> displayName;
    bool operator==(const HelperMetadata&) const = default;
  };

  using Payload = std::variant<ClientHello, ServerSASReady, AppConfirmation, HelperConfirmation, Prepared, Activate,
                               Activated, Acknowledgement, Cancel, Error, AppSASReady, AppMetadata, HelperMetadata>;
  static_assert(std::variant_size_v<Payload> == 13);

  Payload payload;

  template <class T>
  requires std::is_constructible_v<Payload, T&&> PairingWireMessage(T&& message) : payload(std::forward<T>(message)) {}

  PairingWireMessageType type() const { return static_cast<PairingWireMessageType>(payload.index() + 1); }
  // The message as `T`, or null when it is another one.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }

  bool operator==(const PairingWireMessage&) const = default;
};

// "clientHello", "serverSASReady", ...: for diagnostics.
std::string_view rawValue(PairingWireMessageType type);

}  // namespace lq
