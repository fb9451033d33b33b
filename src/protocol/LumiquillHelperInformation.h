#pragma once
// The helper's status record, announced to the App in an optional frame of type 0x0300 whenever
// it changes. A value type; its JSON form is at most 256 bytes or the record is not sent.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace lq {

struct LumiquillHelperInformation {
  std::int64_t schema = 1;
  std::string product;  // ASCII letters, digits, "." and "-"; 1 to 64 bytes
  std::string version;  // numeric characters and "."; 1 to 32 bytes of UTF-8
  std::int64_t build = 0;
  std::int64_t compatibilityRevision = 0;
  std::string installationID;  // a UUID in its text form
  std::optional<bool> inputPermissionGranted;

  // Schema 1; product, version, build, compatibility revision and installation identifier
  // within their rules. The permission field has no rule.
  bool isValid() const;

  // The JSON form: one object with the field names as keys, the permission key omitted when
  // absent. Nothing when the record is not valid or its JSON exceeds 256 bytes.
  std::optional<Bytes> encoded() const;

  // Reads the JSON form (the App's side of the record; the helper never reads one). Nothing
  // when a required key is missing or a value has the wrong type; validity is not checked.
  static std::optional<LumiquillHelperInformation> decoded(ByteView json);

  bool operator==(const LumiquillHelperInformation&) const = default;
};

}  // namespace lq
