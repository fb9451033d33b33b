#include "app/StatusItemAppearance.h"

#include <array>
#include <utility>

namespace lq {
namespace {

constexpr ui::Size kIconSize{18, 18};

ui::Image described(ui::Image image) {
  image.setTemplate(true);
  image.setAccessibilityDescription(std::string(StatusItemAppearance::helperName));
  return image;
}

}  // namespace

StatusItemPresentation StatusItemAppearance::makePresentation(const ImageLoader& imageLoader,
                                                              const SystemSymbolLoader& systemSymbol) {
  StatusItemPresentation presentation;
  presentation.length = squareLength;
  auto take = [&](ui::Image image, const char* name) {
    presentation.image = described(std::move(image));
    presentation.diagnosticName = name;
  };
  if (auto bundled = imageLoader ? imageLoader(bundledImageName) : std::nullopt) {
    bundled->setSize(kIconSize);
    take(std::move(*bundled), "bundled_icon");
  } else if (auto primary = systemSymbol ? systemSymbol(primarySymbol, helperName) : std::nullopt) {
    take(std::move(*primary), "primary_symbol");
  } else if (auto fallback = systemSymbol ? systemSymbol(fallbackSymbol, helperName) : std::nullopt) {
    take(std::move(*fallback), "fallback_symbol");
  } else {
    take(drawnImage(), "drawn_fallback");
  }
  return presentation;
}

void StatusItemAppearance::apply(const StatusItemPresentation& presentation, ui::StatusItem& item) {
  item.setTitle(presentation.title);
  item.setImage(presentation.image);
  item.setImagePosition(presentation.image ? ui::ImagePosition::imageOnly : ui::ImagePosition::noImage);
  item.setToolTip(std::string(helperName));
  item.setAccessibilityLabel(std::string(helperName));
  item.setIdentifier(std::string(identifier));
}

ui::Image StatusItemAppearance::drawnImage() {
  return ui::Image::drawing(kIconSize,
                            {ui::StrokedRoundedRect{{2.5, 3.5, 13, 11}, 2.0, 1.6}, ui::FilledOval{{7, 7, 4, 4}}});
}

std::optional<std::string_view> StatusItemAppearance::themeIconName(std::string_view symbol) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNames = {{
      {primarySymbol, "input-touchpad"},
      {fallbackSymbol, "input-mouse"},
  }};
  for (const auto& [s, name] : kNames)
    if (s == symbol) return name;
  return std::nullopt;
}

StatusItemAppearance::ImageLoader StatusItemAppearance::bundleImageLoader(
    const Bundle& bundle, std::function<bool(const std::filesystem::path&)> canLoad) {
  return [&bundle, canLoad = std::move(canLoad)](std::string_view name) -> std::optional<ui::Image> {
    auto path = bundle.resourcePath(name, "png");
    if (!path || (canLoad && !canLoad(*path))) return std::nullopt;
    return ui::Image::fromFile(*path);
  };
}

StatusItemAppearance::SystemSymbolLoader StatusItemAppearance::themeSymbolLoader(
    std::function<bool(const std::string&)> themeHasIcon) {
  return [themeHasIcon = std::move(themeHasIcon)](std::string_view symbol,
                                                  std::string_view description) -> std::optional<ui::Image> {
    auto name = themeIconName(symbol);
    if (!name || !themeHasIcon || !themeHasIcon(std::string(*name))) return std::nullopt;
    auto image = ui::Image::themed(std::string(*name));
    image.setAccessibilityDescription(std::string(description));
    return image;
  };
}

}  // namespace lq
