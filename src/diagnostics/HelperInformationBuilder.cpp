#include "diagnostics/HelperInformationBuilder.h"

#include <charconv>
#include <string>

#include "platform/Uuid.h"

#ifndef LQ_HELPER_PRODUCT
#error "LQ_HELPER_PRODUCT (the helper's bundle identifier) comes from the build settings"
#endif

namespace lq {
namespace {

// Reads the stored identifier, rewrites it in canonical form when it is not, or stores a new
// one when nothing usable is stored. REQUIRES: the identity lock.
std::string installationIdentifier(UserDefaults& defaults) {
  const std::string key(HelperInformationBuilder::installationIDKey);
  std::optional<std::string> stored = defaults.string(key);
  if (stored) {
    if (auto parsed = Uuid::parse(*stored)) {
      std::string canonical = parsed->string();
      if (canonical != *stored) defaults.setString(key, canonical);
      return canonical;
    }
  }
  std::string fresh = Uuid::random().string();
  defaults.setString(key, fresh);
  return fresh;
}

}  // namespace

std::mutex& HelperInformationBuilder::identityLock() {
  static std::mutex lock;
  return lock;
}

std::string_view HelperInformationBuilder::productIdentifier() { return LQ_HELPER_PRODUCT; }

std::optional<LumiquillHelperInformation> HelperInformationBuilder::helperInformation() {
  return helperInformation(*UserDefaults::standard(), Bundle::main(), productIdentifier());
}

std::optional<LumiquillHelperInformation> HelperInformationBuilder::helperInformation(UserDefaults& defaults,
                                                                                      const Bundle& bundle,
                                                                                      std::string_view product) {
  std::lock_guard lock(identityLock());
  std::string installationID = installationIdentifier(defaults);

  std::optional<std::string> version = bundle.infoString(info_keys::shortVersion);
  if (!version) return std::nullopt;
  std::optional<std::string> buildText = bundle.infoString(info_keys::version);
  if (!buildText) return std::nullopt;
  std::optional<std::int64_t> build = parseBuildNumber(*buildText);
  if (!build) return std::nullopt;

  LumiquillHelperInformation record;
  record.schema = statusRecordSchema;
  record.product = std::string(product);
  record.version = std::move(*version);
  record.build = *build;
  record.compatibilityRevision = compatibilityRevision;
  record.installationID = std::move(installationID);
  return record;
}

std::optional<std::int64_t> HelperInformationBuilder::parseBuildNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with its sign, so the most negative value does not overflow.
  std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc{} || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

}  // namespace lq
