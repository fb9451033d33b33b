#pragma once
// Formatting of catalog texts: "%@" takes a text and "%d" an integer, in order.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lq {

using FormatArgument = std::variant<std::string, std::int64_t>;

// Substitutes the placeholders of `format` in one left-to-right pass; "%%" gives "%". A
// substituted text is never scanned again, so a "%@" or "%d" inside an argument stays as it
// is. A placeholder without an argument stays as written; surplus arguments are ignored. An
// integer given for "%@" prints in decimal; a text given for "%d" prints as it is. Any other
// "%" sequence is copied unchanged.
std::string formatLocalized(std::string_view format, std::span<const FormatArgument> arguments);
inline std::string formatLocalized(std::string_view format, std::initializer_list<FormatArgument> arguments) {
  return formatLocalized(format, std::span<const FormatArgument>(arguments.begin(), arguments.size()));
}

// The placeholders of `text` in order, each "%@" or "%d" ("%%" is not one).
std::vector<std::string_view> localizedPlaceholders(std::string_view text);

}  // namespace lq
