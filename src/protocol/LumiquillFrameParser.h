#pragma once
// Turns one connection's byte stream, cut at arbitrary points, into accepted frames. It
// assembles each frame in a bounded buffer, validates the header as soon as its 40 bytes are
// present, times out a frame that stays incomplete, locks the connection to the first frame's
// session identifier, admits only consecutive sequences (dropping recent duplicates) and checks
// that button frames describe a consistent change of the held buttons. After its first error
// it is failed for good: every later call gives `parserFailed`.
//
// One parser belongs to one input session and is used only on that session's queue; it takes
// no locks, never touches the network and reads no clock (the caller passes the time). Frames
// that carry only fixed-size messages are parsed without allocating.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/Bytes.h"
#include "protocol/LumiquillProtocolError.h"
#include "protocol/LumiquillProtocolFrame.h"
#include "protocol/LumiquillSequenceTracker.h"

namespace lq {

class LumiquillFrameParser final {
 public:
  // The caller's callback for each accepted frame; it answers whether to go on with the rest of
  // the chunk. A non-owning reference, valid for the one `append` call it is passed to.
  class Accepting {
   public:
    template <class F>
    requires(std::is_invocable_r_v<bool, F&, const LumiquillProtocolFrame&> &&
             !std::is_same_v<std::remove_cvref_t<F>, Accepting>)
        Accepting(F&& callback)  // NOLINT: implicit, so a lambda can be passed directly
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callback)))),
          call_([](void* object, const LumiquillProtocolFrame& frame) -> bool {
            return (*static_cast<std::remove_reference_t<F>*>(object))(frame);
          }) {}
    bool operator()(const LumiquillProtocolFrame& frame) const { return call_(object_, frame); }

   private:
    void* object_;
    bool (*call_)(void*, const LumiquillProtocolFrame&);
  };

  // The most bytes the buffer may ever hold; a frame is at most 4,136 bytes, so only a broken
  // size rule could reach it.
  static constexpr std::size_t bufferLimit = 65'536;
  // How long the first byte of an incomplete frame may wait for the rest.
  static constexpr std::uint64_t partialFrameTimeoutMicros = 2'000'000;

  // `maximumPayloadLength` is kept for the owner; received frames are always held to the
  // protocol's 4096-byte payload limit.
  explicit LumiquillFrameParser(std::size_t maximumPayloadLength);
  LumiquillFrameParser(const LumiquillFrameParser&) = delete;
  LumiquillFrameParser& operator=(const LumiquillFrameParser&) = delete;

  // Feeds one received chunk (any length, also 0) at time `nowMicros`. Each accepted frame is
  // handed to `accepting` synchronously, in stream order; when it answers false, `append`
  // returns at once and the rest of the chunk is neither consumed nor buffered. Returns the
  // number of chunk bytes consumed (the whole chunk unless the callback stopped early). A
  // partial frame whose first byte arrived 2 s or more before `nowMicros` fails the parser
  // before the chunk is looked at. Frames accepted before an error in the same chunk have
  // already been handed to the callback.
  LumiquillResult<std::size_t> append(ByteView chunk, std::uint64_t nowMicros, Accepting accepting);

  // `parserFailed` once failed; `frameTimedOut` (failing the parser) when a partial frame has
  // waited 2 s or more; otherwise nothing happens. A time before the partial frame's start never
  // times it out.
  LumiquillResult<void> checkTimeout(std::uint64_t nowMicros);

  std::size_t maximumPayloadLength() const { return maximumPayloadLength_; }
  // Bytes of the one frame being assembled (never more than that frame).
  std::size_t bufferedByteCount() const { return buffer_.size(); }
  // When the first byte of the frame being assembled arrived; nothing while idle.
  std::optional<std::uint64_t> partialFrameStartedAtMicros() const { return partialFrameStartedAtMicros_; }
  // The session identifier of the first accepted frame.
  std::optional<std::uint64_t> sessionID() const { return sessionID_; }
  const LumiquillSequenceTracker& sequenceTracker() const { return sequenceTracker_; }
  // The buttons held according to the accepted frames.
  std::uint32_t buttonsDown() const { return buttonsDown_; }
  bool isFailed() const { return isFailed_; }
  const std::optional<LumiquillProtocolFrame>& lastAcceptedFrame() const { return lastAcceptedFrame_; }
  // Bytes of the latest `append`'s chunk taken so far (also when it failed).
  std::size_t lastAppendConsumedByteCount() const { return lastAppendConsumedByteCount_; }

 private:
  bool partialFrameHasTimedOut(std::uint64_t nowMicros) const;
  // Admits and decodes one whole frame; false for a dropped duplicate.
  LumiquillResult<bool> consume(const LumiquillWireHeader& header, ByteView frameBytes);
  LumiquillProtocolError fail(LumiquillProtocolError error);

  std::size_t maximumPayloadLength_;
  Bytes buffer_;
  std::optional<LumiquillWireHeader> bufferedHeader_;  // once the buffer holds 40 bytes
  std::optional<std::uint64_t> partialFrameStartedAtMicros_;
  std::optional<std::uint64_t> sessionID_;
  LumiquillSequenceTracker sequenceTracker_;
  std::uint32_t buttonsDown_ = 0;
  bool isFailed_ = false;
  std::optional<LumiquillProtocolFrame> lastAcceptedFrame_;
  std::size_t lastAppendConsumedByteCount_ = 0;
};

}  // namespace lq
