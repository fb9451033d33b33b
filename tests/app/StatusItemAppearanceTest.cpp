// The status item's image chain, how a presentation is applied, and the drawn last resort's
// pixels.

#include <gtest/gtest.h>

#include "app/StatusItemAppearance.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtImages.h"
#include "platform/ui/testing/FakeUserInterface.h"
#include "support/TempDir.h"

namespace lq {
namespace {

using Loader = StatusItemAppearance::ImageLoader;
using Symbols = StatusItemAppearance::SystemSymbolLoader;

TEST(StatusItemAppearance, TheFirstSourceThatGivesAnImageWins) {
  struct Case {
    bool bundled, primary, fallback;
    const char* chosen;
    ui::Image::Kind kind;
  };
  const Case cases[] = {
      {true, true, true, "bundled_icon", ui::Image::Kind::file},
      {false, true, true, "primary_symbol", ui::Image::Kind::themed},
      {false, false, true, "fallback_symbol", ui::Image::Kind::themed},
      {false, false, false, "drawn_fallback", ui::Image::Kind::drawing},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    Loader images = [&](std::string_view name) -> std::optional<ui::Image> {
      asked.push_back(std::string(name));
      if (!c.bundled) return std::nullopt;
      return ui::Image::fromFile("/icon.png");
    };
    Symbols symbols = [&](std::string_view symbol, std::string_view description) -> std::optional<ui::Image> {
      asked.push_back(std::string(symbol) + "/" + std::string(description));
      bool have = symbol == StatusItemAppearance::primarySymbol ? c.primary : c.fallback;
      if (!have) return std::nullopt;
      return ui::Image::themed(std::string(symbol));
    };
    auto p = StatusItemAppearance::makePresentation(images, symbols);
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(p.diagnosticName, c.chosen);
    EXPECT_EQ(p.length, -2);
    EXPECT_EQ(p.title, "");
    ASSERT_TRUE(p.image);
    EXPECT_EQ(p.image->kind(), c.kind);
    EXPECT_TRUE(p.image->isTemplate());
    EXPECT_EQ(p.image->accessibilityDescription(), "Lumiquill Helper");
    EXPECT_EQ(asked.front(), "icon");
    if (c.bundled) {
      EXPECT_EQ(p.image->size(), (ui::Size{18, 18}));
    } else {
      EXPECT_EQ(asked[1], "rectangle.and.hand.point.up.left/Lumiquill Helper");
    }
    if (!c.bundled && !c.primary) {
      EXPECT_EQ(asked[2], "cursorarrow/Lumiquill Helper");
    }
  }
}

TEST(StatusItemAppearance, LinuxLoadersUseTheBundlesPngAndTheIconTheme) {
  testing::TempDir resources;
  Bundle bundle("app.lumiquill.helper", {}, resources.path());
  auto images = StatusItemAppearance::bundleImageLoader(bundle, [](const std::filesystem::path&) { return true; });
  EXPECT_FALSE(images("icon"));
  std::FILE* f = std::fopen((resources / "icon.png").c_str(), "w");
  std::fclose(f);
  ASSERT_TRUE(images("icon"));
  EXPECT_EQ(images("icon")->path(), resources / "icon.png");
  // A file that does not read as an image is no image.
  auto unreadable = StatusItemAppearance::bundleImageLoader(bundle, [](const std::filesystem::path&) { return false; });
  EXPECT_FALSE(unreadable("icon"));

  std::vector<std::string> looked;
  auto symbols = StatusItemAppearance::themeSymbolLoader([&](const std::string& name) {
    looked.push_back(name);
    return name == "input-mouse";
  });
  EXPECT_FALSE(symbols(StatusItemAppearance::primarySymbol, "Lumiquill Helper"));
  auto fallback = symbols(StatusItemAppearance::fallbackSymbol, "Lumiquill Helper");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->iconName(), "input-mouse");
  EXPECT_EQ(looked, (std::vector<std::string>{"input-touchpad", "input-mouse"}));
  EXPECT_FALSE(symbols("globe", ""));
}

TEST(StatusItemAppearance, ApplySetsTheItemInOrder) {
  ui::testing::FakeStatusItem item;
  auto p = StatusItemAppearance::makePresentation(nullptr, nullptr);
  StatusItemAppearance::apply(p, item);
  EXPECT_EQ(item.title, "");
  EXPECT_EQ(item.image, p.image);
  EXPECT_EQ(item.imagePosition, ui::ImagePosition::imageOnly);
  EXPECT_EQ(item.toolTip, "Lumiquill Helper");
  EXPECT_EQ(item.accessibilityLabel, "Lumiquill Helper");
  EXPECT_EQ(item.identifier, "LumiquillHelper.StatusItem");

  p.image.reset();
  StatusItemAppearance::apply(p, item);
  EXPECT_EQ(item.imagePosition, ui::ImagePosition::noImage);
}

TEST(StatusItemAppearance, TheDrawnFallbackIsAnOutlineWithADotInTheTextColour) {
  qt::QtApplication::ensure();
  // At 2x: 36 x 36 pixels, origin of the drawing at the bottom left.
  auto pixels = qt::renderImage(StatusItemAppearance::drawnImage(), 2.0);
  ASSERT_EQ(pixels.width, 36);
  ASSERT_EQ(pixels.height, 36);
  const auto text = qt::paletteTextColor();
  auto alpha = [&](double x, double y) { return qt::RenderedImage::alpha(pixels.at(int(x * 2), int((18 - y) * 2))); };
  // The dot's centre (9, 9) is solid text colour.
  EXPECT_EQ(pixels.at(18, 18), text);
  // The outline: left edge x 2.5 at mid height, top edge y 14.5, both drawn.
  EXPECT_GT(alpha(2.5, 9), 128);
  EXPECT_GT(alpha(9, 14.5), 128);
  // Inside the outline between outline and dot, and outside it, nothing.
  EXPECT_EQ(alpha(4.5, 9), 0);
  EXPECT_EQ(alpha(9, 12.5), 0);
  EXPECT_EQ(alpha(0.5, 0.5), 0);
  EXPECT_EQ(alpha(9, 1.5), 0);  // below the rectangle (it starts at y 3.5)
  EXPECT_EQ(alpha(17.5, 17.5), 0);
}

}  // namespace
}  // namespace lq
