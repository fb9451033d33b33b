#pragma once
// The input protocol's codec: stateless, pure functions between frames and bytes, callable from
// any thread. Every failure is one `LumiquillProtocolError`; a function never returns a partial
// frame and logs nothing. Cutting a stream into frames, the session lock and sequence tracking
// belong to `LumiquillFrameParser`.

#include <cstddef>

#include "platform/Bytes.h"
#include "protocol/LumiquillProtocolError.h"
#include "protocol/LumiquillProtocolFrame.h"

namespace lq::LumiquillProtocolCodec {

// The frame's bytes, header then payload, after validating every value: session identifier and
// sequence not 0, the message's ranges, and a payload of at most 4096 bytes.
LumiquillResult<Bytes> encode(const LumiquillProtocolFrame& frame);

// Validates and reads the first 40 bytes of `bytes` and ignores the rest, so it serves a frame
// still being received. Checks, first failure wins: length, magic, version, flags, reserved
// bytes, payload length (above 4096 or above `maximumPayloadLength`), session identifier,
// sequence. The message type is not examined.
LumiquillResult<LumiquillWireHeader> decodeHeader(ByteView bytes, std::size_t maximumPayloadLength);

// Decodes the bytes of exactly one whole frame: its header, then its message against the
// type's flags, length and value rules.
LumiquillResult<LumiquillProtocolFrame> decode(ByteView bytes, std::size_t maximumPayloadLength);

}  // namespace lq::LumiquillProtocolCodec
