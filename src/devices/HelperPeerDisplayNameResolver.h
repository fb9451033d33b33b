#pragma once
// The one name the user sees for an App: its local note, else the name it announced unless
// that only names the model, else the model word and the identifier's first four hex digits.
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace lq {

class HelperPeerDisplayNameResolver {
 public:
  HelperPeerDisplayNameResolver() = delete;

  // " · " (space, U+00B7 MIDDLE DOT, space): joins a name and hexadecimal digits.
  static constexpr std::string_view separator = " \xC2\xB7 ";

  static std::string resolve(ByteView peerID, const std::optional<std::string>& localAlias,
                             const std::optional<std::string>& advertisedName);
  // True when the name, trimmed and in lower case, is "iphone", "ipad", "apple iphone" or
  // "apple ipad".
  static bool isGeneric(std::string_view name);
};

}  // namespace lq
