#pragma once
// The status item's appearance: which image it shows, chosen from a chain of sources, and how
// a presentation is applied to the item.
//
// The chain, first match wins: the bundled image "icon" (our own drawing, shipped beside the
// program); the icon-theme icons that stand for the two system symbols; and the drawn 18 x 18
// outline with a dot, which always exists. X11 panels know no template images, so the drawing
// takes the palette's text colour itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/ui/Image.h"
#include "platform/ui/StatusItem.h"

namespace lq {

struct StatusItemPresentation {
  // The status item's length; -2 is the square length.
  double length = -2;
  std::string title;
  std::optional<ui::Image> image;
  // Which source gave the image, for the start-up log: "bundled_icon", "primary_symbol",
  // "fallback_symbol" or "drawn_fallback".
  std::string diagnosticName;
};

class StatusItemAppearance {
 public:
  StatusItemAppearance() = delete;

  static constexpr double squareLength = -2;
  // Tool tip, accessibility label and the images' description.
  static constexpr std::string_view helperName = "Lumiquill Helper";
  static constexpr std::string_view identifier = "LumiquillHelper.StatusItem";
  static constexpr std::string_view bundledImageName = "icon";
  static constexpr std::string_view primarySymbol = "rectangle.and.hand.point.up.left";
  static constexpr std::string_view fallbackSymbol = "cursorarrow";

  // A named image of the application, or nothing.
  using ImageLoader = std::function<std::optional<ui::Image>(std::string_view name)>;
  // A system symbol image with its accessibility description, or nothing.
  using SystemSymbolLoader =
      std::function<std::optional<ui::Image>(std::string_view symbol, std::string_view description)>;

  static StatusItemPresentation makePresentation(const ImageLoader& imageLoader,
                                                 const SystemSymbolLoader& systemSymbol);
  // Title, image, image position (image only when there is one), tool tip, accessibility
  // label and identifier, in that order.
  static void apply(const StatusItemPresentation& presentation, ui::StatusItem& item);

  // The last-resort image: a rounded rectangle (x 2.5, y 3.5, 13 x 11, radius 2, line 1.6)
  // with a filled dot (x 7, y 7, 4 x 4) in an 18 x 18 drawing.
  static ui::Image drawnImage();

  // The icon-theme name that stands for a system symbol on this platform, or nothing.
  static std::optional<std::string_view> themeIconName(std::string_view symbol);

  // The application's named images: "<name>.png" among the bundle's resources, when
  // `canLoad` can read it.
  static ImageLoader bundleImageLoader(const Bundle& bundle, std::function<bool(const std::filesystem::path&)> canLoad);
  // System symbols through their icon-theme names, when `themeHasIcon` finds one.
  static SystemSymbolLoader themeSymbolLoader(std::function<bool(const std::string&)> themeHasIcon);
};

}  // namespace lq
