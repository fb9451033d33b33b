#pragma once
// A toolkit-neutral image: a file, an icon of the desktop's icon theme, or a small drawing
// that the toolkit layer renders (the last-resort status icon). Values; any thread.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Geometry.h"

namespace lq::ui {

// Shapes of a drawing, drawn in the palette's text colour (so the drawing reads on light and
// dark panels alike). Coordinates in points with the origin at the bottom left.
struct StrokedRoundedRect {
  Rect rect;
  double cornerRadius = 0;
  double lineWidth = 1;
  bool operator==(const StrokedRoundedRect&) const = default;
};
struct FilledOval {
  Rect rect;
  bool operator==(const FilledOval&) const = default;
};
using Shape = std::variant<StrokedRoundedRect, FilledOval>;

class Image {
 public:
  enum class Kind { file, themed, drawing };

  static Image fromFile(std::filesystem::path path);
  static Image themed(std::string iconName);
  static Image drawing(Size size, std::vector<Shape> shapes);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& iconName() const { return iconName_; }
  const std::vector<Shape>& shapes() const { return shapes_; }

  // The size to show the image at; zero for the image's own size.
  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  // A template image carries only a shape, to be coloured by whoever shows it. X11 panels know
  // no templates: the flag is kept for what the image means, and drawings take the text
  // colour themselves.
  bool isTemplate() const { return template_; }
  void setTemplate(bool isTemplate) { template_ = isTemplate; }
  const std::string& accessibilityDescription() const { return description_; }
  void setAccessibilityDescription(std::string description) { description_ = std::move(description); }

  bool operator==(const Image&) const = default;

 private:
  Image() = default;
  Kind kind_ = Kind::file;
  std::filesystem::path path_;
  std::string iconName_;
  std::vector<Shape> shapes_;
  Size size_;
  bool template_ = false;
  std::string description_;
};

}  // namespace lq::ui
