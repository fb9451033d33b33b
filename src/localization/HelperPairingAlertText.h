#pragma once
// The texts of the two pairing alerts of the application shell, in the 12 languages: the cable
// pairing request (three buttons; only the first allows) and the wireless recovery request
// (names the device). Each table has its own language choice (pairingAlertLanguage). Constant
// data; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localization/LocalizedTable.h"

namespace lq {

// The table entry a language code picks, from the code lowercased: "zh-hant", "zh-tw" and
// "zh-hk" (and what begins with them) give "zh-Hant", any other "zh…" "zh-Hans", any "pt…"
// "pt-BR", anything else its first two characters. A result outside the 12 languages means the
// "en" entry.
std::string pairingAlertLanguage(std::string_view languageCode);

class HelperCablePairingText {
 public:
  HelperCablePairingText() = delete;

  struct Copy {
    std::string_view title;
    std::string_view allow;      // first button: allow and turn wireless on
    std::string_view cableOnly;  // second button: refuses
    std::string_view cancel;     // third button: refuses
    std::string_view message;    // "%@" is the security code

    bool operator==(const Copy&) const = default;
  };

  // The table: one entry per field (title, allow, cableOnly, cancel, message), a text per
  // language in HelperLocalization::languages order.
  static std::span<const LocalizedEntry> translations();
  // The entry for `languageCode` (pairingAlertLanguage), or for the interface language
  // (HelperLocalization::currentLanguage) when none is given.
  static Copy copy(std::optional<std::string_view> languageCode = std::nullopt);
  // The message with the code put in.
  static std::string message(const Copy& copy, const std::string& securityCode);
};

class HelperWirelessRecoveryText {
 public:
  HelperWirelessRecoveryText() = delete;

  struct Copy {
    std::string_view title;
    std::string_view message;  // the first "%@" is the device name, the second the code
    std::string_view allow;    // first button: approves the recovery
    std::string_view deny;     // second button

    bool operator==(const Copy&) const = default;
  };

  // The table: one entry per field (title, message, allow, deny).
  static std::span<const LocalizedEntry> values();
  static Copy copy(std::optional<std::string_view> languageCode = std::nullopt);
  static std::string message(const Copy& copy, const std::string& deviceName, const std::string& securityCode);
};

}  // namespace lq
