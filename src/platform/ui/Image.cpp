#include "platform/ui/Image.h"

namespace lq::ui {

Image Image::fromFile(std::filesystem::path path) {
  Image image;
  image.kind_ = Kind::file;
  image.path_ = std::move(path);
  return image;
}

Image Image::themed(std::string iconName) {
  Image image;
  image.kind_ = Kind::themed;
  image.iconName_ = std::move(iconName);
  return image;
}

Image Image::drawing(Size size, std::vector<Shape> shapes) {
  Image image;
  image.kind_ = Kind::drawing;
  image.size_ = size;
  image.shapes_ = std::move(shapes);
  return image;
}

}  // namespace lq::ui
