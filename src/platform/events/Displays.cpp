#include "platform/events/Displays.h"

namespace lq::events {

std::string_view rawValue(DisplayError error) {
  switch (error) {
    case DisplayError::unavailable: return "unavailable";
    case DisplayError::queryFailed: return "queryFailed";
  }
  return "unknown";
}

}  // namespace lq::events
