#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "protocol/LumiquillFrameParser.h"
#include "protocol/ProtocolTestSupport.h"

namespace lq {
namespace {

using namespace testing_support;
using Error = LumiquillProtocolError;
constexpr std::uint64_t kSecond = 1'000'000;

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes encodeAll(const std::vector<LumiquillProtocolFrame>& frames) {
  std::vector<Bytes> parts;
  for (const auto& f : frames) parts.push_back(encodeOrDie(f));
  return join(parts);
}

ByteView slice(const Bytes& b, std::size_t from, std::size_t to) { return ByteView(b).subspan(from, to - from); }

// A stream with every kind of frame the App sends and one larger optional frame.
std::vector<LumiquillProtocolFrame> mixedFrames() {
  return {
      frame(1, LumiquillHello{0x1F, 4096, 1000}),
      frame(2, LumiquillPointerDelta{256, -512}),
      frame(3, LumiquillScrollDelta{0, -300, LumiquillScrollPhase::began, {}, 0, 9}),
      frame(4, LumiquillButtonState{1, 1, 1}),
      frame(5, LumiquillUnknownOptional{0x0300, Bytes(300, 0x7B)}),
      frame(6, LumiquillAction{9, LumiquillActionPhase::triggered, 65'536}),
      frame(7, LumiquillPing{77}),
      frame(8, LumiquillReleaseAll{}),
      frame(9, LumiquillDisconnect{0, 0}),
  };
}

class LumiquillFrameParserTest : public ::testing::Test {
 protected:
  // Feeds one chunk; the callback keeps every frame and stops after `stopAfter` frames in total.
  LumiquillResult<std::size_t> feed(ByteView chunk, std::uint64_t now,
                                    std::size_t stopAfter = std::numeric_limits<std::size_t>::max()) {
    return parser.append(chunk, now, [&](const LumiquillProtocolFrame& f) {
      accepted.push_back(f);
      return accepted.size() < stopAfter;
    });
  }
  void expectFailedForGood() {
    EXPECT_TRUE(parser.isFailed());
    EXPECT_EQ(parser.bufferedByteCount(), 0u);
    EXPECT_EQ(parser.buttonsDown(), 0u);
    EXPECT_FALSE(parser.partialFrameStartedAtMicros());
    EXPECT_EQ(feed({}, 0).error(), Error::parserFailed());
    EXPECT_EQ(parser.checkTimeout(0).error(), Error::parserFailed());
  }

  LumiquillFrameParser parser{4096};
  std::vector<LumiquillProtocolFrame> accepted;
};

// ---- cutting the stream ----

TEST_F(LumiquillFrameParserTest, ChunksSplitAtAnyPointGiveTheSameFrames) {
  const auto frames = mixedFrames();
  const Bytes stream = encodeAll(frames);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    LumiquillFrameParser p(4096);
    std::vector<LumiquillProtocolFrame> got;
    auto keep = [&](const LumiquillProtocolFrame& f) {
      got.push_back(f);
      return true;
    };
    auto first = p.append(slice(stream, 0, cut), 0, keep);
    auto second = p.append(slice(stream, cut, stream.size()), 1, keep);
    ASSERT_TRUE(first.ok() && second.ok()) << "cut at " << cut;
    EXPECT_EQ(*first + *second, stream.size());
    ASSERT_EQ(got, frames) << "cut at " << cut;
    EXPECT_EQ(p.bufferedByteCount(), 0u);
  }
}

TEST_F(LumiquillFrameParserTest, ByteByByteAndRandomChunksGiveTheSameFrames) {
  const auto frames = mixedFrames();
  const Bytes stream = encodeAll(frames);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    auto r = feed(slice(stream, i, i + 1), i);
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(*r, 1u);
  }
  EXPECT_EQ(accepted, frames);

  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    LumiquillFrameParser p(4096);
    std::vector<LumiquillProtocolFrame> got;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t length =
          std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(0, 120)(random), stream.size() - at);
      auto r = p.append(slice(stream, at, at + length), at, [&](const LumiquillProtocolFrame& f) {
        got.push_back(f);
        return true;
      });
      ASSERT_TRUE(r.ok());
      at += length;
    }
    ASSERT_EQ(got, frames) << "round " << round;
  }
}

TEST_F(LumiquillFrameParserTest, HeaderErrorsSurfaceWithTheFortiethByte) {
  Bytes good = encodeOrDie(frame(1, LumiquillPing{1}));
  RawHeader bad;
  bad.magic = {'L', 'M', 'Q', 'Z'};
  bad.type = 0x0200;
  bad.sequence = 2;
  Bytes stream = join({good, rawFrame(bad, Bytes(8, 0))});
  std::size_t i = 0;
  for (; i < good.size() + 39; ++i) ASSERT_TRUE(feed(slice(stream, i, i + 1), 0).ok()) << i;
  EXPECT_EQ(parser.bufferedByteCount(), 39u);
  EXPECT_EQ(feed(slice(stream, i, i + 1), 0).error(), Error::invalidMagic());
  EXPECT_EQ(accepted.size(), 1u);
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, AnOversizedFrameFailsBeforeItsPayloadArrives) {
  RawHeader h;
  h.type = 0x0300;
  h.flags = 1;
  h.payloadLength = 4097;
  Bytes header = rawFrame(h, {});
  EXPECT_EQ(feed(header, 0).error(), Error::payloadTooLarge(4097));
  EXPECT_EQ(parser.lastAppendConsumedByteCount(), 40u);
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, FramesBeforeAnErrorInTheSameChunkAreHandedOver) {
  Bytes stream =
      join({encodeOrDie(frame(1, LumiquillPing{1})), encodeOrDie(frame(2, LumiquillPing{2})),
            rawFrame(0x0100, bytes({0x7F, 0, 0, 0, 0, 0, 0, 0}), 3), encodeOrDie(frame(4, LumiquillPing{4}))});
  EXPECT_EQ(feed(stream, 0).error(), Error::invalidPayload(LumiquillPayloadRule::pointerDeltaRange));
  EXPECT_EQ(accepted.size(), 2u);
  EXPECT_EQ(parser.lastAppendConsumedByteCount(), 48u + 48u + 48u);
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, EmptyChunksConsumeNothing) {
  auto r = feed({}, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
  EXPECT_FALSE(parser.partialFrameStartedAtMicros());
}

// ---- sequences and sessions ----

TEST_F(LumiquillFrameParserTest, TheFirstFrameMustCarrySequence1) {
  EXPECT_EQ(feed(encodeOrDie(frame(2, LumiquillPing{1})), 0).error(), Error::sequenceViolation(1, 2));
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, ARepeatedFrameIsConsumedAndDropped) {
  Bytes first = encodeOrDie(frame(1, LumiquillPointerDelta{1, 1}));
  Bytes stream = join({first, first});
  auto r = feed(stream, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, stream.size());
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_EQ(parser.partialFrameStartedAtMicros(), std::nullopt);

  EXPECT_EQ(feed(encodeOrDie(frame(3, LumiquillPing{3})), 0).error(), Error::sequenceViolation(2, 3));
}

TEST_F(LumiquillFrameParserTest, DuplicatesAreDroppedWithoutBeingDecoded) {
  ASSERT_TRUE(feed(encodeOrDie(frame(1, LumiquillPing{1})), 0).ok());
  ASSERT_TRUE(feed(encodeOrDie(frame(2, LumiquillPing{2})), 0).ok());
  // Sequence 1 again, with a payload that would not decode.
  ASSERT_TRUE(feed(rawFrame(0x0100, bytes({0x7F, 0, 0, 0, 0, 0, 0, 0}), 1), 0).ok());
  ASSERT_TRUE(feed(encodeOrDie(frame(3, LumiquillPing{3})), 0).ok());
  EXPECT_EQ(accepted.size(), 3u);
}

TEST_F(LumiquillFrameParserTest, OnlyTheNewest64SequencesCountAsDuplicates) {
  std::vector<LumiquillProtocolFrame> frames;
  for (std::uint64_t s = 1; s <= 65; ++s) frames.push_back(frame(s, LumiquillPing{s}));
  ASSERT_TRUE(feed(encodeAll(frames), 0).ok());
  ASSERT_TRUE(feed(encodeOrDie(frame(2, LumiquillPing{2})), 0).ok());  // the 64th most recent
  EXPECT_EQ(feed(encodeOrDie(frame(1, LumiquillPing{1})), 0).error(), Error::sequenceViolation(66, 1));
}

TEST_F(LumiquillFrameParserTest, AFrameOfAnotherSessionFailsAlsoWhenItRepeatsASequence) {
  ASSERT_TRUE(feed(encodeOrDie(frame(1, LumiquillPing{1}, 10)), 0).ok());
  EXPECT_EQ(parser.sessionID(), 10u);
  {
    LumiquillFrameParser p(4096);
    auto keep = [](const LumiquillProtocolFrame&) { return true; };
    ASSERT_TRUE(p.append(encodeOrDie(frame(1, LumiquillPing{1}, 10)), 0, keep).ok());
    EXPECT_EQ(p.append(encodeOrDie(frame(2, LumiquillPing{2}, 11)), 0, keep).error(), Error::sessionMismatch(10, 11));
  }
  EXPECT_EQ(feed(encodeOrDie(frame(1, LumiquillPing{1}, 11)), 0).error(), Error::sessionMismatch(10, 11));
  expectFailedForGood();
}

// ---- buttons ----

TEST_F(LumiquillFrameParserTest, ButtonFramesMustChangeTheHeldButtonsConsistently) {
  ASSERT_TRUE(feed(encodeAll({frame(1, LumiquillButtonState{1, 1, 1}), frame(2, LumiquillButtonState{0, 1, 1}),
                              frame(3, LumiquillButtonState{3, 3, 1})}),
                   0)
                  .ok());
  EXPECT_EQ(parser.buttonsDown(), 3u);
  EXPECT_EQ(feed(encodeOrDie(frame(4, LumiquillButtonState{1, 1, 1})), 0).error(),
            Error::invalidPayload(LumiquillPayloadRule::buttonChangedMask));
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, AWrongChangedMaskFails) {
  ASSERT_TRUE(feed(encodeOrDie(frame(1, LumiquillButtonState{1, 1, 1})), 0).ok());
  EXPECT_EQ(feed(encodeOrDie(frame(2, LumiquillButtonState{0, 2, 1})), 0).error(),
            Error::invalidPayload(LumiquillPayloadRule::buttonChangedMask));
}

TEST_F(LumiquillFrameParserTest, ReleaseAllAndDisconnectForgetTheHeldButtons) {
  ASSERT_TRUE(feed(encodeAll({frame(1, LumiquillButtonState{1, 1, 1}), frame(2, LumiquillReleaseAll{}),
                              frame(3, LumiquillButtonState{2, 2, 1}), frame(4, LumiquillDisconnect{0, 0}),
                              frame(5, LumiquillButtonState{1, 1, 1})}),
                   0)
                  .ok());
  EXPECT_EQ(accepted.size(), 5u);
  EXPECT_EQ(parser.buttonsDown(), 1u);
}

// ---- time-outs ----

TEST_F(LumiquillFrameParserTest, AHalfFrameTimesOutTwoSecondsAfterItsFirstByte) {
  Bytes stream = encodeAll({frame(1, LumiquillPing{1}), frame(2, LumiquillPing{2}), frame(3, LumiquillPing{3})});
  const std::size_t twoAndAHalf = 48 * 2 + 24;
  const std::uint64_t t0 = 50 * kSecond;
  ASSERT_TRUE(feed(slice(stream, 0, twoAndAHalf), t0).ok());
  EXPECT_EQ(accepted.size(), 2u);
  EXPECT_EQ(parser.bufferedByteCount(), 24u);
  EXPECT_EQ(parser.partialFrameStartedAtMicros(), t0);

  ASSERT_TRUE(feed(slice(stream, twoAndAHalf, twoAndAHalf + 10), t0 + kSecond).ok());
  EXPECT_EQ(parser.partialFrameStartedAtMicros(), t0);      // the first byte's time, not the latest
  EXPECT_TRUE(parser.checkTimeout(t0 - 5 * kSecond).ok());  // a time before the start never fires
  EXPECT_TRUE(parser.checkTimeout(t0 + 2 * kSecond - 1).ok());
  EXPECT_EQ(parser.checkTimeout(t0 + 2 * kSecond).error(), Error::frameTimedOut());
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, AnAppendAfterTheDeadlineFailsBeforeLookingAtItsBytes) {
  Bytes stream = encodeOrDie(frame(1, LumiquillPing{1}));
  ASSERT_TRUE(feed(slice(stream, 0, 47), 0).ok());
  EXPECT_EQ(feed(slice(stream, 47, 48), 2 * kSecond).error(), Error::frameTimedOut());
  EXPECT_EQ(parser.lastAppendConsumedByteCount(), 0u);
  EXPECT_TRUE(accepted.empty());
  expectFailedForGood();
}

TEST_F(LumiquillFrameParserTest, AnEmptyAppendAlsoNoticesTheDeadline) {
  Bytes stream = encodeOrDie(frame(1, LumiquillPing{1}));
  ASSERT_TRUE(feed(slice(stream, 0, 1), 0).ok());
  EXPECT_EQ(feed({}, 3 * kSecond).error(), Error::frameTimedOut());
}

TEST_F(LumiquillFrameParserTest, AnIdleParserNeverTimesOut) {
  ASSERT_TRUE(feed(encodeOrDie(frame(1, LumiquillPing{1})), 0).ok());
  EXPECT_TRUE(parser.checkTimeout(1000 * kSecond).ok());
  EXPECT_TRUE(feed({}, 2000 * kSecond).ok());
  EXPECT_FALSE(parser.isFailed());
}

// ---- the callback ----

TEST_F(LumiquillFrameParserTest, ACallbackThatStopsLeavesTheRestOfTheChunkUntouched) {
  const auto frames = std::vector{frame(1, LumiquillPointerDelta{1, 0}), frame(2, LumiquillPointerDelta{2, 0}),
                                  frame(3, LumiquillPointerDelta{3, 0})};
  Bytes stream = encodeAll(frames);
  auto r = feed(stream, 0, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 48u);
  EXPECT_EQ(parser.bufferedByteCount(), 0u);
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_EQ(parser.lastAcceptedFrame(), frames[0]);

  ASSERT_TRUE(feed(slice(stream, 48, stream.size()), 0).ok());
  EXPECT_EQ(accepted, frames);
}

TEST_F(LumiquillFrameParserTest, ACallbackStoppingOnABufferedFrameReturnsTheBytesItTook) {
  Bytes stream = encodeAll({frame(1, LumiquillPing{1}), frame(2, LumiquillPing{2})});
  ASSERT_TRUE(feed(slice(stream, 0, 30), 0).ok());
  auto r = feed(slice(stream, 30, stream.size()), 0, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 18u);
  EXPECT_EQ(parser.bufferedByteCount(), 0u);
}

}  // namespace
}  // namespace lq
