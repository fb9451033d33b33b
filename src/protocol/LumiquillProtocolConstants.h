#pragma once
// Fixed values of the input protocol that every link speaks (version 1.0). All integers on the
// wire are big-endian; signed values are two's complement.

#include <array>
#include <cstddef>
#include <cstdint>

namespace lq {

namespace LumiquillProtocolConstants {

inline constexpr std::array<std::uint8_t, 4> magic{'L', 'M', 'Q', 'L'};
inline constexpr std::uint8_t majorVersion = 1;
inline constexpr std::uint8_t minorVersion = 0;
inline constexpr std::size_t headerLength = 40;
// The largest payload any frame may carry; the parser and the session always hold received
// frames to it, whatever a hello negotiates.
inline constexpr std::size_t maximumPayloadLength = 4096;
inline constexpr std::size_t maximumFrameLength = headerLength + maximumPayloadLength;

// Header flags: bit 0 marks a message a receiver that does not know its type may ignore.
inline constexpr std::uint16_t optionalMessageFlag = 1;

// Hello negotiation limits.
inline constexpr std::uint32_t minimumNegotiatedPayload = 256;
inline constexpr std::uint32_t maximumNegotiatedPayload = 4096;
inline constexpr std::uint32_t minimumHeartbeatMilliseconds = 250;
inline constexpr std::uint32_t maximumHeartbeatMilliseconds = 5000;

// Hello role of the App (the controller).
inline constexpr std::uint8_t controllerRole = 1;

// The helper's status record travels as an optional message of this type.
inline constexpr std::uint16_t helperInformationMessageType = 0x0300;
inline constexpr std::size_t maximumHelperInformationLength = 256;

// Payload value ranges.
inline constexpr std::int32_t pointerDeltaLimit = 8'388'608;  // 24.8 fixed point: ±32,768.0 points
inline constexpr std::int32_t scrollDeltaLimit = 1'048'576;   // 1/256 pixel: ±4,096 pixels
inline constexpr std::int32_t actionValueLimit = 1'048'576;   // 16.16 fixed point: ±16.0
inline constexpr std::int32_t triggeredActionValue = 65'536;  // 1.0 in 16.16 fixed point
inline constexpr std::uint32_t buttonMaskLimit = 32;          // button masks use bits 0 to 4
inline constexpr std::uint16_t maximumClickCount = 255;
inline constexpr std::uint16_t maximumActionSlot = 255;
inline constexpr std::uint16_t highestDisconnectReason = 6;
inline constexpr std::uint8_t highestHelloAcknowledgementStatus = 4;

}  // namespace LumiquillProtocolConstants

// Capability bits that a hello negotiates.
namespace LumiquillCapability {

inline constexpr std::uint64_t pointer = 0x1;  // required
inline constexpr std::uint64_t buttons = 0x2;  // required
inline constexpr std::uint64_t scrolling = 0x4;
inline constexpr std::uint64_t actions = 0x8;
inline constexpr std::uint64_t systemNavigation = 0x10;
inline constexpr std::uint64_t navigationSwipeUp = 0x20;
inline constexpr std::uint64_t navigationSwipeDown = 0x40;
inline constexpr std::uint64_t navigationSwipeHorizontal = 0x80;  // swipeRight and swipeLeft
inline constexpr std::uint64_t navigationPinchIn = 0x100;
inline constexpr std::uint64_t unassigned9 = 0x200;  // granted when asked for; no behaviour
inline constexpr std::uint64_t neverGranted = 0x400;
inline constexpr std::uint64_t navigationPinchOut = 0x800;
inline constexpr std::uint64_t zoom = 0x1000;
inline constexpr std::uint64_t rotate = 0x2000;
inline constexpr std::uint64_t history = 0x4000;

inline constexpr std::uint64_t required = pointer | buttons;
// The per-navigation bits (5 to 8 and 11).
inline constexpr std::uint64_t singleNavigations =
    navigationSwipeUp | navigationSwipeDown | navigationSwipeHorizontal | navigationPinchIn | navigationPinchOut;
// Bits 15 to 63 must be clear in every hello and accepted acknowledgement.
inline constexpr std::uint64_t undefinedBits = ~std::uint64_t{0x7FFF};

// The capability rule of a hello and of an accepted acknowledgement: both required bits set,
// no undefined bit set.
constexpr bool isValidSet(std::uint64_t capabilities) {
  return (capabilities & (undefinedBits | required)) == required;
}

}  // namespace LumiquillCapability

}  // namespace lq
