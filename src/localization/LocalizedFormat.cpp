#include "localization/LocalizedFormat.h"

namespace lq {
namespace {

std::string argumentText(const FormatArgument& argument) {
  if (const auto* text = std::get_if<std::string>(&argument)) return *text;
  return std::to_string(std::get<std::int64_t>(argument));
}

}  // namespace

std::string formatLocalized(std::string_view format, std::span<const FormatArgument> arguments) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char spec = format[i + 1];
    if (spec == '%') {
      out += '%';
      ++i;
    } else if ((spec == '@' || spec == 'd') && next < arguments.size()) {
      out += argumentText(arguments[next++]);
      ++i;
    } else {
      out += c;  // unknown sequence or missing argument: copied as written
    }
  }
  return out;
}

std::vector<std::string_view> localizedPlaceholders(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    char spec = text[i + 1];
    if (spec == '@' || spec == 'd') found.push_back(text.substr(i, 2));
    if (spec == '%' || spec == '@' || spec == 'd') ++i;
  }
  return found;
}

}  // namespace lq
