#include <gtest/gtest.h>

#include "protocol/MacInputSessionFailure.h"

namespace lq {
namespace {

TEST(MacInputSessionFailure, CasesCarryTheirPayloadsAndCompareByValue) {
  auto sequence = MacInputSessionFailure::parser(LumiquillProtocolError::sessionMismatch(1, 2));
  ASSERT_EQ(sequence.kind(), MacInputSessionFailure::Kind::parser);
  EXPECT_TRUE(sequence.as<MacInputSessionFailure::Parser>()->error.isSequenceError());
  EXPECT_FALSE(MacInputSessionFailure::parser(LumiquillProtocolError::invalidMagic())
                   .as<MacInputSessionFailure::Parser>()
                   ->error.isSequenceError());
  EXPECT_EQ(sequence, MacInputSessionFailure::parser(LumiquillProtocolError::sessionMismatch(1, 2)));
  EXPECT_NE(sequence, MacInputSessionFailure::parser(LumiquillProtocolError::sessionMismatch(1, 3)));

  auto engine = MacInputSessionFailure::inputEngine(SafeInputEngineError::inputDisabled);
  EXPECT_EQ(engine.kind(), MacInputSessionFailure::Kind::inputEngine);
  EXPECT_EQ(engine.as<MacInputSessionFailure::InputEngine>()->error, SafeInputEngineError::inputDisabled);
  EXPECT_EQ(engine.as<MacInputSessionFailure::Parser>(), nullptr);
  EXPECT_EQ(MacInputSessionFailure::unexpectedControllerMessage(LumiquillMessageType::pong).kind(),
            MacInputSessionFailure::Kind::unexpectedControllerMessage);
  EXPECT_EQ(MacInputSessionFailure::heartbeatTimeout().kind(), MacInputSessionFailure::Kind::heartbeatTimeout);
  EXPECT_NE(MacInputSessionFailure::handshakeTimeout(), MacInputSessionFailure::heartbeatTimeout());
}

}  // namespace
}  // namespace lq
