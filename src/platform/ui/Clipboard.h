#pragma once
// The general clipboard (the pasteboard). Main thread only.

#include <optional>
#include <string>

namespace lq::ui {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Clears the clipboard and puts `text` on it as plain text.
  virtual void setText(const std::string& text) = 0;
  // The plain text on the clipboard, or nothing.
  virtual std::optional<std::string> text() const = 0;
};

}  // namespace lq::ui
