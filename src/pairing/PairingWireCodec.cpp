#include "pairing/PairingWireCodec.h"

#include <algorithm>
#include <type_traits>

#include "wireless/NetworkWirelessMutualAuthentication.h"

namespace lq::PairingWireCodec {
namespace {

using Message = PairingWireMessage;
using Type = PairingWireMessageType;

constexpr std::uint8_t typeByte(Type type) { return static_cast<std::uint8_t>(type); }

Result<void, PairingWireCodecError> appendClientHello(const Message::ClientHello& hello, Bytes& body) {
  const auto& t = hello.transcript;
  if (!t.hasValidRoleBinding() || hello.credential.empty() || hello.credential.size() > kMaximumCredentialLength) {
    return failure(PairingWireCodecError::oversized);
  }
  BigEndianWriter writer(body);
  writer.u8(rawValue(t.bootstrap));
  writer.u8(rawValue(t.appRole));
  writer.u8(rawValue(t.helperRole));
  writer.bytes(t.windowID);
  writer.bytes(t.nonce);
  writer.bytes(t.appFingerprint);
  writer.bytes(t.helperFingerprint);
  writer.u16(static_cast<std::uint16_t>(hello.credential.size()));
  writer.bytes(hello.credential);
  return {};
}

Result<PairingWireMessage, PairingWireCodecError> decodeClientHello(ByteView body) {
  if (body.size() < kClientHelloFixedLength) return failure(PairingWireCodecError::malformed);
  BigEndianReader reader(body.subspan(1));
  auto bootstrap = pairingBootstrapFromRawValue(*reader.u8());
  auto appRole = pairingEndpointRoleFromRawValue(*reader.u8());
  auto helperRole = pairingEndpointRoleFromRawValue(*reader.u8());
  if (!bootstrap || !appRole || !helperRole) return failure(PairingWireCodecError::malformed);
  auto take = [&](std::size_t n) {
    auto view = *reader.bytes(n);
    return Bytes(view.begin(), view.end());
  };
  Message::ClientHello hello;
  hello.transcript.bootstrap = *bootstrap;
  hello.transcript.appRole = *appRole;
  hello.transcript.helperRole = *helperRole;
  hello.transcript.windowID = take(PairingTranscript::kWindowIDLength);
  hello.transcript.nonce = take(PairingTranscript::kNonceLength);
  hello.transcript.appFingerprint = take(PairingTranscript::kFingerprintLength);
  hello.transcript.helperFingerprint = take(PairingTranscript::kFingerprintLength);
  const std::size_t credentialLength = *reader.u16();
  if (credentialLength == 0 || credentialLength > kMaximumCredentialLength || reader.remaining() != credentialLength) {
    return failure(PairingWireCodecError::malformed);
  }
  hello.credential = take(credentialLength);
  return PairingWireMessage(std::move(hello));
}

Result<PairingWireMessage, PairingWireCodecError> decodeFlag(ByteView body, Type type) {
  if (body.size() != 2 || body[1] > 1) return failure(PairingWireCodecError::malformed);
  const bool value = body[1] == 1;
  if (type == Type::appConfirmation) return PairingWireMessage(Message::AppConfirmation{value});
  return PairingWireMessage(Message::HelperConfirmation{value});
}

// The messages that are nothing but their type byte, by type.
std::optional<PairingWireMessage> bareMessage(Type type) {
  switch (type) {
    case Type::serverSASReady: return Message::ServerSASReady{};
    case Type::prepared: return Message::Prepared{};
    case Type::activate: return Message::Activate{};
    case Type::activated: return Message::Activated{};
    case Type::acknowledgement: return Message::Acknowledgement{};
    case Type::cancel: return Message::Cancel{};
    case Type::error: return Message::Error{};
    case Type::appSASReady: return Message::AppSASReady{};
    default: return std::nullopt;
  }
}

}  // namespace

void appendDisplayName(const std::optional<std::string>& displayName, Bytes& body) {
  auto name = NetworkWirelessMutualAuthentication::normalizedDisplayName(displayName);
  if (!name) {
    body.push_back(0);
    return;
  }
  BigEndianWriter writer(body);
  writer.u8(static_cast<std::uint8_t>(name->size()));  // the rule keeps it within 96 bytes
  writer.text(*name);
}

Result<PairingWireMessage, PairingWireCodecError> decodeDisplayName(ByteView body, PairingWireMessageType type) {
  if (body.size() < 2) return failure(PairingWireCodecError::malformed);
  const std::size_t length = body[1];
  if (length > kMaximumDisplayNameLength || body.size() != length + 2) return failure(PairingWireCodecError::malformed);
  std::optional<std::string> name;
  if (length > 0) {
    name = NetworkWirelessMutualAuthentication::decodeDisplayName(body.subspan(2));
    if (!name) return failure(PairingWireCodecError::malformed);
  }
  if (type == Type::helperMetadata) return PairingWireMessage(Message::HelperMetadata{std::move(name)});
  return PairingWireMessage(Message::AppMetadata{std::move(name)});
}

Result<Bytes, PairingWireCodecError> encode(const PairingWireMessage& message) {
  Bytes frame(kLengthPrefixSize, 0);  // the prefix is filled in once the body is known
  frame.push_back(typeByte(message.type()));
  Result<void, PairingWireCodecError> body = std::visit(
      [&frame](const auto& m) -> Result<void, PairingWireCodecError> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Message::ClientHello>) {
          return appendClientHello(m, frame);
        } else if constexpr (std::is_same_v<M, Message::AppConfirmation>) {
          frame.push_back(m.matches ? 1 : 0);
        } else if constexpr (std::is_same_v<M, Message::HelperConfirmation>) {
          frame.push_back(m.allowed ? 1 : 0);
        } else if constexpr (std::is_same_v<M, Message::AppMetadata> || std::is_same_v<M, Message::HelperMetadata>) {
          appendDisplayName(m.displayName, frame);
        }
        return {};
      },
      message.payload);
  if (!body) return failure(body.error());
  const std::size_t bodyLength = frame.size() - kLengthPrefixSize;
  if (bodyLength > kMaximumBodyLength) return failure(PairingWireCodecError::oversized);
  storeU32(frame.data(), static_cast<std::uint32_t>(bodyLength));
  return frame;
}

Result<PairingWireMessage, PairingWireCodecError> decode(ByteView frame) {
  if (frame.size() < kLengthPrefixSize + 1) return failure(PairingWireCodecError::malformed);
  const std::uint32_t length = loadU32(frame.data());
  if (length > kMaximumBodyLength) return failure(PairingWireCodecError::oversized);
  if (length != frame.size() - kLengthPrefixSize) return failure(PairingWireCodecError::malformed);
  const ByteView body = frame.subspan(kLengthPrefixSize);
  const std::uint8_t typeValue = body[0];
  if (typeValue < typeByte(Type::clientHello) || typeValue > typeByte(Type::helperMetadata)) {
    return failure(PairingWireCodecError::malformed);
  }
  const auto type = static_cast<Type>(typeValue);
  switch (type) {
    case Type::clientHello: return decodeClientHello(body);
    case Type::appConfirmation:
    case Type::helperConfirmation: return decodeFlag(body, type);
    case Type::appMetadata:
    case Type::helperMetadata: return decodeDisplayName(body, type);
    default: break;
  }
  auto bare = bareMessage(type);
  if (!bare || body.size() != 1) return failure(PairingWireCodecError::malformed);
  return std::move(*bare);
}

}  // namespace lq::PairingWireCodec
