#include "protocol/LumiquillHelperInformation.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/Uuid.h"
#include "platform/unicode/Unicode.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {
namespace {

constexpr std::size_t kMaximumProductLength = 64;
constexpr std::size_t kMaximumVersionLength = 32;

bool isProductByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Every character must be one ASCII scalar; a non-ASCII byte fails the byte test as well.
bool isValidProduct(const std::string& product) {
  return !product.empty() && product.size() <= kMaximumProductLength &&
         std::all_of(product.begin(), product.end(), isProductByte);
}

bool isValidVersion(const std::string& version) {
  if (version.empty() || version.size() > kMaximumVersionLength) return false;
  auto characters = graphemeClusters(version);
  if (!characters) return false;
  return std::all_of(characters->begin(), characters->end(),
                     [](std::string_view c) { return c == "." || isNumericCharacter(c); });
}

}  // namespace

bool LumiquillHelperInformation::isValid() const {
  return schema == 1 && isValidProduct(product) && build >= 1 && compatibilityRevision >= 1 &&
         isValidVersion(version) && Uuid::parse(installationID).has_value();
}

std::optional<Bytes> LumiquillHelperInformation::encoded() const {
  if (!isValid()) return std::nullopt;
  nlohmann::ordered_json json{
      {"schema", schema},
      {"product", product},
      {"version", version},
      {"build", build},
      {"compatibilityRevision", compatibilityRevision},
      {"installationID", installationID},
  };
  if (inputPermissionGranted) json["inputPermissionGranted"] = *inputPermissionGranted;
  std::string text;
  try {
    text = json.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (text.size() > LumiquillProtocolConstants::maximumHelperInformationLength) return std::nullopt;
  return bytesOf(text);
}

std::optional<LumiquillHelperInformation> LumiquillHelperInformation::decoded(ByteView json) {
  auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = document.find(key);
    if (it == document.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto string = [&](const char* key) -> std::optional<std::string> {
    auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto schema = integer("schema");
  auto product = string("product");
  auto version = string("version");
  auto build = integer("build");
  auto revision = integer("compatibilityRevision");
  auto installationID = string("installationID");
  if (!schema || !product || !version || !build || !revision || !installationID) return std::nullopt;

  LumiquillHelperInformation info{*schema, *product, *version, *build, *revision, *installationID, std::nullopt};
  auto permission = document.find("inputPermissionGranted");
  if (permission != document.end() && !permission->is_null()) {
    if (!permission->is_boolean()) return std::nullopt;
    info.inputPermissionGranted = permission->get<bool>();
  }
  return info;
}

}  // namespace lq
