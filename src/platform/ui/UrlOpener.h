#pragma once
// Opens a web page or another address in the user's preferred application. Main thread only.

#include <string>

namespace lq::ui {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Whether an application accepted the address (not whether the page loaded).
  virtual bool open(const std::string& url) = 0;
};

}  // namespace lq::ui
