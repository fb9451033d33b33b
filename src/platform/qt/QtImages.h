#pragma once
// Images on the Qt side, behind a Qt-free header: what the shell's image loaders ask (does the
// icon theme have an icon, can a file be read as an image), and rendering a toolkit-neutral
// image to pixels (tests check the drawn status icon with it).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

namespace lq::qt {

// Whether the desktop's icon theme has an icon of that name.
bool themeHasIcon(const std::string& name);
// Whether the file can be read as an image.
bool canLoadImage(const std::filesystem::path& path);

struct RenderedImage {
  int width = 0;
  int height = 0;
  // Premultiplied 0xAARRGGBB, row by row from the top.
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  static int alpha(std::uint32_t argb) { return static_cast<int>(argb >> 24); }
};

// Renders `image` at its size times `scale` (a drawing in the palette's text colour, on a
// transparent background). REQUIRES: the Qt application exists; main thread.
RenderedImage renderImage(const ui::Image& image, double scale = 1.0);
// The palette's text colour as 0xAARRGGBB.
std::uint32_t paletteTextColor();

}  // namespace lq::qt
