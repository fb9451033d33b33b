#pragma once
// The helper's item in the panel's notification area (the tray), with its menu. Main thread
// only.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/Menu.h"

namespace lq::ui {

enum class ImagePosition { noImage, imageOnly };

class StatusItem {
 public:
  virtual ~StatusItem() = default;

  virtual void setTitle(std::string title) = 0;
  virtual void setImage(std::optional<Image> image) = 0;
  virtual void setImagePosition(ImagePosition position) = 0;
  virtual void setToolTip(std::string toolTip) = 0;
  virtual void setAccessibilityLabel(std::string label) = 0;
  virtual void setIdentifier(std::string identifier) = 0;
  // The menu that opens on a click (left or right). The item mirrors the model as it changes.
  virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
  // Whether a tray host shows the item now. Without one the item waits, and appears when a
  // host starts.
  virtual bool isHostAvailable() const = 0;
};

}  // namespace lq::ui
