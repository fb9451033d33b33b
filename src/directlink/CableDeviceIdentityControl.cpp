#include "directlink/CableDeviceIdentityControl.h"

#include <algorithm>
#include <array>

#include "platform/Text.h"
#include "platform/unicode/Unicode.h"

namespace lq {
namespace {

using Control = CableDeviceIdentityControl;
using Code = CableDeviceIdentityError::Code;

constexpr std::array<std::string_view, 11> errorRawValues = {
    "randomFailure",
    "invalidField",
    "invalidFrame",
    "unsupportedVersion",
    "unexpectedMessage",
    "publicKeyUnavailable",
    "signatureFailed",
    "verificationFailed",
    "identityNotFound",
    "identityTemporarilyUnavailable",
    "identityCreationNotAllowed",
};

void writeUuid(BigEndianWriter& out, const Uuid& uuid) { out.bytes(uuid.bytes()); }

Uuid readUuid(ByteView sixteen) {
  Uuid::Storage storage{};
  std::copy(sixteen.begin(), sixteen.end(), storage.begin());
  return Uuid(storage);
}

template <std::size_t N>
std::array<std::uint8_t, N> toArray(ByteView bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Bytes encodeBody(const Control::Challenge& challenge) {
  Bytes body;
  BigEndianWriter out(body);
  writeUuid(out, challenge.helperRouteGeneration());
  out.bytes(challenge.nonce());
  return body;
}

Bytes encodeBody(const Control::Proof& proof) {
  Bytes body;
  BigEndianWriter out(body);
  out.u64(proof.appRouteGeneration());
  out.bytes(proof.publicKey());
  out.u16(static_cast<std::uint16_t>(proof.signature().size()));
  out.bytes(proof.signature());
  const std::string_view name = proof.displayName() ? std::string_view(*proof.displayName()) : std::string_view{};
  out.u16(static_cast<std::uint16_t>(name.size()));
  out.text(name);
  return body;
}

Bytes encodeBody(const Control::Acknowledgement& ack) {
  Bytes body;
  BigEndianWriter out(body);
  out.bytes(ack.deviceIdentityID().bytes());
  out.u64(ack.appRouteGeneration());
  writeUuid(out, ack.helperRouteGeneration());
  out.bytes(ack.transcriptHash());
  return body;
}

CableDeviceIdentityResult<Control::Message> decodeChallenge(ByteView body) {
  if (body.size() != Control::challengeBodyLength) return Code::invalidFrame;
  auto challenge = Control::Challenge::make(readUuid(body.first(16)), body.subspan(16));
  if (!challenge) return challenge.error();
  return Control::Message(std::move(challenge).value());
}

CableDeviceIdentityResult<Control::Message> decodeProof(ByteView body) {
  if (body.size() < Control::proofFixedBodyLength) return Code::invalidFrame;
  BigEndianReader in(body);
  const std::uint64_t routeGeneration = *in.u64();
  const ByteView key = *in.bytes(Control::publicKeyLength);
  const std::size_t signatureLength = *in.u16();
  if (signatureLength < Control::minimumSignatureLength || signatureLength > Control::maximumSignatureLength ||
      body.size() < Control::proofFixedBodyLength + signatureLength) {
    return Code::invalidFrame;
  }
  const ByteView signature = *in.bytes(signatureLength);
  const std::size_t nameLength = *in.u16();
  if (nameLength > Control::maximumDisplayNameLength || in.remaining() != nameLength) return Code::invalidFrame;
  const std::string_view name = asText(in.rest());
  if (!isValidUtf8(name)) return Code::invalidFrame;
  auto proof = Control::Proof::make(routeGeneration, key, signature,
                                    name.empty() ? std::nullopt : std::optional<std::string_view>(name));
  if (!proof) return proof.error();
  return Control::Message(std::move(proof).value());
}

CableDeviceIdentityResult<Control::Message> decodeAcknowledgement(ByteView body) {
  if (body.size() != Control::acknowledgementBodyLength) return Code::invalidFrame;
  BigEndianReader in(body);
  const auto id = DeviceIdentityID::fromBytes(*in.bytes(DeviceIdentityID::length));
  const std::uint64_t routeGeneration = *in.u64();
  const Uuid routeID = readUuid(*in.bytes(16));
  auto ack = Control::Acknowledgement::make(*id, routeGeneration, routeID, in.rest());
  if (!ack) return ack.error();
  return Control::Message(std::move(ack).value());
}

}  // namespace

std::string_view rawValue(CableDeviceIdentityError::Code code) {
  return errorRawValues[static_cast<std::size_t>(code)];
}

CableDeviceIdentityResult<Control::Challenge> Control::Challenge::make(const Uuid& helperRouteGeneration,
                                                                       ByteView nonce) {
  if (nonce.size() != nonceLength) return Code::invalidField;
  Challenge challenge;
  challenge.helperRouteGeneration_ = helperRouteGeneration;
  challenge.nonce_ = toArray<nonceLength>(nonce);
  return challenge;
}

CableDeviceIdentityResult<Control::Proof> Control::Proof::make(std::uint64_t appRouteGeneration, ByteView publicKey,
                                                               ByteView signature,
                                                               std::optional<std::string_view> displayName) {
  if (appRouteGeneration == 0 || publicKey.size() != publicKeyLength || signature.size() < minimumSignatureLength ||
      signature.size() > maximumSignatureLength) {
    return Code::invalidField;
  }
  Proof proof;
  if (displayName) {
    proof.displayName_ = normalizedDisplayName(*displayName);
    if (!proof.displayName_) return Code::invalidField;
  }
  proof.appRouteGeneration_ = appRouteGeneration;
  proof.publicKey_ = toArray<publicKeyLength>(publicKey);
  proof.signature_.assign(signature.begin(), signature.end());
  return proof;
}

CableDeviceIdentityResult<Control::Acknowledgement> Control::Acknowledgement::make(
    const DeviceIdentityID& deviceIdentityID, std::uint64_t appRouteGeneration, const Uuid& helperRouteGeneration,
    ByteView transcriptHash) {
  if (appRouteGeneration == 0 || transcriptHash.size() != transcriptHashLength) return Code::invalidField;
  Acknowledgement ack(deviceIdentityID);
  ack.appRouteGeneration_ = appRouteGeneration;
  ack.helperRouteGeneration_ = helperRouteGeneration;
  ack.transcriptHash_ = toArray<transcriptHashLength>(transcriptHash);
  return ack;
}

CableDeviceIdentityResult<Bytes> Control::encode(const Message& message) {
  const Bytes body = std::visit([](const auto& m) { return encodeBody(m); }, message);
  if (headerLength + body.size() > maximumFrameLength) return Code::invalidFrame;
  Bytes frame;
  frame.reserve(headerLength + body.size());
  BigEndianWriter out(frame);
  out.text(magic);
  out.u8(version);
  out.u8(static_cast<std::uint8_t>(message.index() + 1));
  out.u16(static_cast<std::uint16_t>(body.size()));
  out.bytes(body);
  return frame;
}

CableDeviceIdentityResult<std::optional<Control::Message>> Control::decodeOne(Bytes& buffer) {
  using Decoded = std::optional<Message>;
  if (buffer.size() < headerLength) return Decoded{};
  if (!std::equal(magic.begin(), magic.end(), buffer.begin())) return Code::invalidFrame;
  if (buffer[8] != version) return Code::unsupportedVersion;
  const std::uint8_t type = buffer[9];
  const std::size_t bodyLength = loadU16(buffer.data() + 10);
  if (bodyLength > maximumBodyLength) return Code::invalidFrame;
  if (buffer.size() < headerLength + bodyLength) return Decoded{};

  // From here on the frame is consumed whether or not its body is valid.
  const Bytes body(buffer.begin() + headerLength,
                   buffer.begin() + static_cast<std::ptrdiff_t>(headerLength + bodyLength));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(headerLength + bodyLength));

  CableDeviceIdentityResult<Message> message = Code::unexpectedMessage;
  switch (type) {
    case 1: message = decodeChallenge(body); break;
    case 2: message = decodeProof(body); break;
    case 3: message = decodeAcknowledgement(body); break;
    default: break;
  }
  if (!message) return message.error();
  return Decoded(std::move(message).value());
}

CableDeviceIdentityResult<Bytes> Control::transcript(const Challenge& challenge, std::uint64_t appRouteGeneration,
                                                     ByteView publicKey) {
  if (appRouteGeneration == 0 || publicKey.size() != publicKeyLength) return Code::invalidField;
  Bytes out;
  out.reserve(transcriptLength);
  BigEndianWriter w(out);
  w.text(transcriptDomain);
  w.u8(0);
  w.u16(static_cast<std::uint16_t>(transcriptHelperRole.size()));
  w.text(transcriptHelperRole);
  w.u16(static_cast<std::uint16_t>(transcriptAppRole.size()));
  w.text(transcriptAppRole);
  writeUuid(w, challenge.helperRouteGeneration());
  w.u64(appRouteGeneration);
  w.bytes(challenge.nonce());
  w.bytes(publicKey);
  return out;
}

std::optional<std::string> Control::normalizedDisplayName(std::string_view name) {
  if (!isValidUtf8(name)) return std::nullopt;
  std::string trimmed = trimWhitespaceAndNewlines(name);
  if (trimmed.empty() || trimmed.size() > maximumDisplayNameLength) return std::nullopt;
  if (containsControlOrFormatCharacter(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace lq
