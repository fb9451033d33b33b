#pragma once
// The wireless menu's own copy in the 12 languages: the device rows' submenu, the device-note
// alert, the switch alert and the device statuses. The status menu's own rows (the wireless
// toggle, the state row) take their texts from the catalog (HelperLocalization) instead.
// Constant data built at compile time; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devices/HelperWirelessPeer.h"

namespace lq {

class HelperWirelessMenuText {
 public:
  HelperWirelessMenuText() = delete;

  // The device-note alert and the rows' submenu.
  struct Copy {
    std::string_view rename;  // ends in "…": it opens the note alert
    std::string_view clear;
    std::string_view unpair;
    std::string_view title;
    std::string_view message;  // "%@" is the App's name
    std::string_view save;
    std::string_view cancel;
    std::string_view aliasLabel;  // the note field's accessible name
    std::string_view offline;
    std::string_view connected;
    std::string_view error;

    bool operator==(const Copy&) const = default;
  };

  // The select item and the switch alert.
  struct SelectionCopy {
    std::string_view select;
    std::string_view selected;
    std::string_view authenticated;
    std::string_view promptTitle;
    // Three "%@": the available device, the current one, again the available one.
    std::string_view promptMessage;
    std::string_view switchButton;
    std::string_view keepButton;

    bool operator==(const SelectionCopy&) const = default;
  };

  // One language's entry of the three tables.
  struct Entry {
    std::string_view languageKey;
    Copy copy;
    std::string_view cableConnected;  // the status of a device on the cable
    SelectionCopy selection;
  };

  // Texts that are the same in every language.
  static constexpr std::string_view identityPending = "Identity Pending";
  static constexpr std::string_view awdlMarker = " · AWDL";
  static constexpr std::string_view bluetoothMarker = " · Bluetooth";
  static constexpr std::string_view titleSeparator = " — ";
  static constexpr std::string_view currentDeviceFallback = "iPhone or iPad";

  // Every entry, in the order en, zh-Hans, zh-Hant, ja, ko, es, fr, de, pt-BR, it, ar, ru.
  static std::span<const Entry> entries();

  // The table key of a resolved language code: "zh-hant", "zh-tw" and "zh-hk" (and what begins
  // with them, in any case) give "zh-Hant", any other "zh…" "zh-Hans", any "pt…" "pt-BR",
  // anything else its first two characters, lowercased. The current interface language
  // (HelperLocalization::currentLanguage) when none is given.
  static std::string languageKey(std::optional<std::string_view> language = std::nullopt);

  // The entry of a table key; the "en" entry for a key without one.
  static const Entry& entry(std::string_view languageKey);
  static const Copy& copy(std::string_view languageKey) { return entry(languageKey).copy; }
  static const SelectionCopy& selectionCopy(std::string_view languageKey) { return entry(languageKey).selection; }
  static std::string_view cableConnected(std::string_view languageKey) { return entry(languageKey).cableConnected; }

  // A device row's status: the cable status whenever the cable is connected; "Identity Pending"
  // without a wireless status; otherwise the wireless status's text.
  static std::string_view deviceStatus(bool cableConnected, std::optional<HelperWirelessPeer::Status> wirelessStatus,
                                       std::string_view languageKey);
};

}  // namespace lq
