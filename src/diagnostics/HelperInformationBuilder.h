#pragma once
// The builder of the helper's status record, which every input session (cable and wireless)
// announces, and the installation identifier it keeps in the user defaults. It is the update
// controller's type-level part; it lives below the transports so they need not reach up into
// the application shell, whose HelperUpdateController derives from it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "protocol/LumiquillHelperInformation.h"

namespace lq {

class HelperInformationBuilder {
 public:
  // Where the installation identifier is kept, as canonical UUID text.
  static constexpr std::string_view installationIDKey = "Lumiquill.HelperInstallationID";
  static constexpr std::int64_t statusRecordSchema = 1;
  static constexpr std::int64_t compatibilityRevision = 1;

  // The helper's current status record from the standard user defaults, the main bundle and
  // the product identifier fixed at build time; nothing when the bundle's version is missing
  // or its build number is not a whole decimal number. The installation identifier is made
  // (and stored) on first use also then. The record is not validated here: sessions check it
  // before they send it. Any thread; calls are serialised by one process-wide lock, so two
  // first calls at once agree on one identifier.
  static std::optional<LumiquillHelperInformation> helperInformation();
  // The same from the given store, bundle and product identifier.
  static std::optional<LumiquillHelperInformation> helperInformation(UserDefaults& defaults, const Bundle& bundle,
                                                                     std::string_view product);

  // The product identifier written into the program at build time (the bundle identifier).
  static std::string_view productIdentifier();

  // A non-empty text that is entirely a signed 64-bit decimal number: an optional leading "+"
  // or "-", then digits only, without overflow.
  static std::optional<std::int64_t> parseBuildNumber(std::string_view text);

 private:
  static std::mutex& identityLock();
};

}  // namespace lq
