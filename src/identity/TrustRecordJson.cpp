// The JSON forms of a trust record and of the trust store's document.

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "identity/TrustRecord.h"
#include "identity/TrustStore.h"

namespace lq {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

bool isFinite(Date date) { return std::isfinite(date.secondsSinceReferenceDate); }

// Keys in the order of the record's fields.
std::optional<OrderedJson> encodeRecord(const TrustRecord& record) {
  if (!isFinite(record.createdAt) || (record.lastAuthenticatedAt && !isFinite(*record.lastAuthenticatedAt))) {
    return std::nullopt;
  }
  OrderedJson json = OrderedJson::object();
  json["version"] = record.version;
  json["peerID"] = base64Encode(record.peerID);
  json["role"] = rawValue(record.role);
  json["publicCredential"] = base64Encode(record.publicCredential);
  json["pairingVersion"] = record.pairingVersion;
  json["createdAt"] = record.createdAt.secondsSinceReferenceDate;
  if (record.lastAuthenticatedAt) json["lastAuthenticatedAt"] = record.lastAuthenticatedAt->secondsSinceReferenceDate;
  json["state"] = rawValue(record.state);
  if (record.ceremonyID) json["ceremonyID"] = base64Encode(*record.ceremonyID);
  return json;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An optional key that is missing or null reads as absent.
bool isAbsent(const Json* value) { return !value || value->is_null(); }

std::optional<std::uint64_t> readInteger(const Json* value, std::uint64_t maximum) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > maximum) return std::nullopt;
    return v;
  }
  auto v = value->get<std::int64_t>();
  if (v < 0 || static_cast<std::uint64_t>(v) > maximum) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint16_t> readUInt16(const Json* value) {
  auto v = readInteger(value, std::numeric_limits<std::uint16_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::optional<Bytes> readBase64(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return base64Decode(value->get_ref<const std::string&>());
}

std::optional<Date> readDate(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return Date{value->get<double>()};
}

template <class Enum>
std::optional<Enum> readRaw(const Json* value, std::optional<Enum> (*fromRaw)(std::string_view)) {
  if (!value || !value->is_string()) return std::nullopt;
  return fromRaw(value->get_ref<const std::string&>());
}

std::optional<TrustRecord> decodeRecord(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  TrustRecord record;
  auto version = readUInt16(member(json, "version"));
  auto peerID = readBase64(member(json, "peerID"));
  auto role = readRaw<PeerRole>(member(json, "role"), peerRoleFromRawValue);
  auto credential = readBase64(member(json, "publicCredential"));
  auto pairingVersion = readUInt16(member(json, "pairingVersion"));
  auto createdAt = readDate(member(json, "createdAt"));
  auto state = readRaw<TrustRecordState>(member(json, "state"), trustRecordStateFromRawValue);
  if (!version || !peerID || !role || !credential || !pairingVersion || !createdAt || !state) return std::nullopt;
  record.version = *version;
  record.peerID = std::move(*peerID);
  record.role = *role;
  record.publicCredential = std::move(*credential);
  record.pairingVersion = *pairingVersion;
  record.createdAt = *createdAt;
  record.state = *state;

  const Json* lastAuthenticatedAt = member(json, "lastAuthenticatedAt");
  if (!isAbsent(lastAuthenticatedAt)) {
    record.lastAuthenticatedAt = readDate(lastAuthenticatedAt);
    if (!record.lastAuthenticatedAt) return std::nullopt;
  }
  const Json* ceremonyID = member(json, "ceremonyID");
  if (!isAbsent(ceremonyID)) {
    record.ceremonyID = readBase64(ceremonyID);
    if (!record.ceremonyID) return std::nullopt;
  }
  return record;
}

Json parse(std::string_view text) { return Json::parse(text.begin(), text.end(), nullptr, false); }

}  // namespace

std::optional<std::string> TrustRecord::jsonText() const {
  try {
    auto json = encodeRecord(*this);
    if (!json) return std::nullopt;
    return json->dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<TrustRecord> TrustRecord::fromJsonText(std::string_view text) {
  try {
    Json json = parse(text);
    if (json.is_discarded()) return std::nullopt;
    return decodeRecord(json);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> PeerTrustStore::Envelope::encode(const std::vector<TrustRecord>& records) {
  try {
    OrderedJson document = OrderedJson::object();
    document["version"] = currentVersion;
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) {
      auto json = encodeRecord(record);
      if (!json) return std::nullopt;
      array.push_back(std::move(*json));
    }
    document["records"] = std::move(array);
    return bytesOf(document.dump());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<TrustRecord>> PeerTrustStore::Envelope::decode(ByteView bytes) {
  try {
    Json document = parse(asText(bytes));
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto version = readInteger(member(document, "version"), std::numeric_limits<std::uint64_t>::max());
    if (!version || *version != static_cast<std::uint64_t>(currentVersion)) return std::nullopt;
    const Json* array = member(document, "records");
    if (!array || !array->is_array()) return std::nullopt;
    std::vector<TrustRecord> records;
    records.reserve(array->size());
    for (const auto& element : *array) {
      auto record = decodeRecord(element);
      if (!record) return std::nullopt;
      records.push_back(std::move(*record));
    }
    return records;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace lq
