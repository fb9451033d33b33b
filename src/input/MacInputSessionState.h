#pragma once
// The value types an input session shares with its transport: its state, the negotiation of an
// active session, and one reply frame with its bytes.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/Bytes.h"
#include "protocol/LumiquillProtocolFrame.h"
#include "protocol/MacInputSessionFailure.h"

namespace lq {

// What a hello negotiated.
struct MacInputSessionNegotiation {
  std::uint64_t sessionID = 0;     // the App's session identifier from the hello frame
  std::uint64_t capabilities = 0;  // the negotiated capability bits
  std::uint32_t maximumPayload = 0;
  std::uint32_t heartbeatMilliseconds = 0;
  bool operator==(const MacInputSessionNegotiation&) const = default;
};

class MacInputSessionState {
 public:
  // Cases in declaration order; `Kind` and `Payload` list them alike.
  enum class Kind : std::uint8_t { active, failed, awaitingHello, disconnected };

  struct Active {
    MacInputSessionNegotiation negotiation;
    bool operator==(const Active&) const = default;
  };
  struct Failed {
    MacInputSessionFailure failure;
    bool operator==(const Failed&) const = default;
  };
  struct AwaitingHello {
    bool operator==(const AwaitingHello&) const = default;
  };
  struct Disconnected {
    bool operator==(const Disconnected&) const = default;
  };

  using Payload = std::variant<Active, Failed, AwaitingHello, Disconnected>;
  static_assert(std::variant_size_v<Payload> == static_cast<std::size_t>(Kind::disconnected) + 1);

  static MacInputSessionState active(MacInputSessionNegotiation negotiation) { return Active{negotiation}; }
  static MacInputSessionState failed(MacInputSessionFailure failure) { return Failed{std::move(failure)}; }
  static MacInputSessionState awaitingHello() { return AwaitingHello{}; }
  static MacInputSessionState disconnected() { return Disconnected{}; }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&payload_);
  }
  // The negotiation of an active session, else null.
  const MacInputSessionNegotiation* negotiation() const {
    const auto* a = as<Active>();
    return a ? &a->negotiation : nullptr;
  }
  // The failure of a failed session, else null.
  const MacInputSessionFailure* failure() const {
    const auto* f = as<Failed>();
    return f ? &f->failure : nullptr;
  }

  bool operator==(const MacInputSessionState&) const = default;

 private:
  template <class Case>
  requires(!std::is_same_v<Case, MacInputSessionState>) MacInputSessionState(Case value) : payload_(std::move(value)) {}

  Payload payload_;
};

// One frame the session wants sent: the frame and its encoding, which the transport writes.
struct MacInputSessionResponse {
  LumiquillProtocolFrame frame;
  Bytes encodedFrame;
  bool operator==(const MacInputSessionResponse&) const = default;
};

}  // namespace lq
