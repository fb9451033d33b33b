#include <gtest/gtest.h>

#include "input/MacSystemShortcutEventBuilder.h"
#include "input/MacSystemShortcutProvider.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/workspace/testing/FakeWorkspace.h"

namespace lq {
namespace {

using workspace::PreferenceValue;
using Dictionary = PreferenceValue::Dictionary;
using Array = PreferenceValue::Array;
using Error = MacSystemShortcutError;
using Nav = LumiquillSystemNavigationAction;
using Id = MacSystemShortcutIdentifier;

PreferenceValue entry(PreferenceValue enabled, std::int64_t key, std::int64_t flags, std::string type = "standard") {
  return Dictionary{{"enabled", enabled},
                    {"value", Dictionary{{"type", type}, {"parameters", Array{65535, key, flags}}}}};
}

PreferenceValue settings(std::initializer_list<std::pair<const std::string, PreferenceValue>> entries) {
  return Dictionary(entries);
}

TEST(MacSystemShortcutProviderTest, EntriesAreValidatedByTheRules) {
  struct Case {
    const char* name;
    Id identifier;
    std::optional<PreferenceValue> settings;
    MacSystemShortcutResolution expected;
  };
  const MacResolvedSystemShortcut controlUpWithFn{126, 0x840000};
  const Case cases[] = {
      {"no settings", Id::missionControl, std::nullopt, Error::unavailable},
      {"settings not a dictionary", Id::missionControl, PreferenceValue(Array{}), Error::unavailable},
      {"no entry", Id::missionControl, settings({{"33", entry(true, 126, 0x840000)}}), Error::unavailable},
      {"entry not a dictionary", Id::missionControl, settings({{"32", "x"}}), Error::unavailable},
      {"Control + Up with Fn", Id::missionControl, settings({{"32", entry(true, 126, 0x840000)}}), controlUpWithFn},
      {"enabled as integer", Id::missionControl, settings({{"32", entry(1, 126, 0x840000)}}), controlUpWithFn},
      {"disabled", Id::missionControl, settings({{"32", entry(0, 126, 0x840000)}}), Error::disabled},
      {"disabled as boolean", Id::missionControl, settings({{"32", entry(false, 126, 0)}}), Error::disabled},
      {"enabled not a number", Id::missionControl, settings({{"32", entry("yes", 126, 0)}}), Error::malformed},
      {"enabled missing", Id::missionControl,
       settings({{"32", Dictionary{{"value", Dictionary{{"type", "standard"}, {"parameters", Array{1, 2, 0}}}}}}}),
       Error::malformed},
      {"type not standard", Id::missionControl, settings({{"32", entry(true, 126, 0, "custom")}}), Error::malformed},
      {"four parameters", Id::missionControl,
       settings({{"32", Dictionary{{"enabled", true},
                                   {"value", Dictionary{{"type", "standard"}, {"parameters", Array{1, 2, 0, 4}}}}}}}),
       Error::malformed},
      {"parameter not a number", Id::missionControl,
       settings({{"32", Dictionary{{"enabled", true},
                                   {"value", Dictionary{{"type", "standard"}, {"parameters", Array{1, "2", 0}}}}}}}),
       Error::malformed},
      {"no key", Id::missionControl, settings({{"32", entry(true, 65535, 0x40000)}}), Error::malformed},
      {"negative key", Id::missionControl, settings({{"32", entry(true, -1, 0x40000)}}), Error::malformed},
      {"highest key", Id::missionControl, settings({{"32", entry(true, 65534, 0x40000)}}),
       MacResolvedSystemShortcut{65534, 0x40000}},
      {"caps lock flag", Id::missionControl, settings({{"32", entry(true, 126, 0x50000)}}), Error::malformed},
      {"negative flags", Id::missionControl, settings({{"32", entry(true, 126, -1)}}), Error::malformed},
      {"Fn on F3 for Mission Control", Id::missionControl, settings({{"32", entry(true, 99, 0x840000)}}),
       Error::malformed},
      {"Fn on F3 for Show Desktop", Id::showDesktop, settings({{"36", entry(true, 99, 0x840000)}}),
       MacResolvedSystemShortcut{99, 0x840000}},
      {"Fn on A for Launchpad", Id::showLaunchpad, settings({{"160", entry(true, 0, 0x820000)}}),
       MacResolvedSystemShortcut{0, 0x820000}},
      {"Fn on Left for a space", Id::moveLeftSpace, settings({{"79", entry(true, 123, 0x840000)}}),
       MacResolvedSystemShortcut{123, 0x840000}},
      {"Control + Right for the right space", Id::moveRightSpace, settings({{"81", entry(true, 124, 0x40000)}}),
       MacResolvedSystemShortcut{124, 0x40000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MacSystemShortcutProvider::resolve(c.identifier, c.settings), c.expected) << c.name;
}

TEST(MacSystemShortcutProviderTest, RealParametersMustBeWhole) {
  auto withReal = [](double key) {
    return settings({{"32", Dictionary{{"enabled", true},
                                       {"value", Dictionary{{"type", "standard"},
                                                            {"parameters", Array{1, key, std::int64_t{0x40000}}}}}}}});
  };
  EXPECT_EQ(MacSystemShortcutProvider::resolve(Id::missionControl, withReal(126.0)),
            MacSystemShortcutResolution(MacResolvedSystemShortcut{126, 0x40000}));
  EXPECT_EQ(MacSystemShortcutProvider::resolve(Id::missionControl, withReal(126.5)),
            MacSystemShortcutResolution(Error::malformed));
}

class MacSystemShortcutProviderReaderTest : public ::testing::Test {
 protected:
  void setSettings(std::optional<PreferenceValue> value) {
    reader->setValue("com.apple.symbolichotkeys", "AppleSymbolicHotKeys", std::move(value));
  }
  std::shared_ptr<workspace::testing::FakePreferencesReader> reader =
      std::make_shared<workspace::testing::FakePreferencesReader>();
  MacSystemShortcutProvider provider{MacSystemShortcutProvider::symbolicHotKeys(reader)};
};

TEST_F(MacSystemShortcutProviderReaderTest, WithoutSettingsOnlyThePinchesResolveToTheirFallbacks) {
  EXPECT_EQ(provider.supportedGestureCapabilities(), 0x900u);
  EXPECT_EQ(provider.resolve(Nav::pinchIn), MacSystemShortcutResolution(MacResolvedSystemShortcut{0, 0x820000}));
  EXPECT_EQ(provider.resolve(Nav::pinchOut), MacSystemShortcutResolution(MacResolvedSystemShortcut{103, 0x800000}));
  for (Nav n : {Nav::swipeUp, Nav::swipeDown, Nav::swipeRight, Nav::swipeLeft})
    EXPECT_EQ(provider.resolve(n), MacSystemShortcutResolution(Error::unavailable));
}

TEST_F(MacSystemShortcutProviderReaderTest, EachCallReadsTheCurrentSettings) {
  setSettings(settings({{"32", entry(true, 126, 0x840000)}, {"79", entry(true, 123, 0x840000)}}));
  EXPECT_EQ(provider.supportedGestureCapabilities(), 0x920u);  // the horizontal pair needs both
  EXPECT_EQ(provider.resolve(Nav::swipeRight), MacSystemShortcutResolution(MacResolvedSystemShortcut{123, 0x840000}));
  setSettings(settings({{"32", entry(true, 126, 0x840000)},
                        {"33", entry(true, 125, 0x840000)},
                        {"79", entry(true, 123, 0x840000)},
                        {"81", entry(true, 124, 0x840000)},
                        {"160", entry(false, 1, 0)},
                        {"36", entry(true, 2, 0x100000)}}));
  EXPECT_EQ(provider.supportedGestureCapabilities(), 0x9E0u);
  // A disabled Launchpad shortcut falls back; Show Desktop is the user's.
  EXPECT_EQ(provider.resolve(Nav::pinchIn), MacSystemShortcutResolution(MacResolvedSystemShortcut{0, 0x820000}));
  EXPECT_EQ(provider.resolve(Nav::pinchOut), MacSystemShortcutResolution(MacResolvedSystemShortcut{2, 0x100000}));
}

// A display that cannot reproduce a shortcut (X has no Fn) is offered no navigation that would
// post one; the Fn-free shortcuts the user set still count.
TEST_F(MacSystemShortcutProviderReaderTest, OnlyShortcutsTheDisplayCanPostAreOffered) {
  auto system = std::make_shared<events::testing::RecordingEventSystem>();
  system->setCanPost([](const events::Event& e) { return (e.flags() & 0x800000) == 0; });
  MacSystemShortcutProvider onX{MacSystemShortcutProvider::symbolicHotKeys(reader),
                                MacSystemShortcutProvider::postableOn(system)};
  EXPECT_EQ(onX.supportedGestureCapabilities(), 0u) << "both pinch fallbacks carry Fn";
  setSettings(settings({{"32", entry(true, 126, 0x840000)},
                        {"33", entry(true, 125, 0x40000)},
                        {"79", entry(true, 123, 0x40000)},
                        {"81", entry(true, 124, 0x840000)},
                        {"36", entry(true, 2, 0x100000)}}));
  EXPECT_EQ(onX.supportedGestureCapabilities(), 0x840u);
  EXPECT_EQ(provider.supportedGestureCapabilities(), 0x9E0u) << "everything counts where everything posts";
}

struct Step {
  std::uint16_t keyCode;
  events::EventType type;
  std::uint64_t flags;
};

std::vector<Step> steps(const std::vector<events::Event>& events) {
  std::vector<Step> out;
  for (const auto& e : events) out.push_back({e.keyCode(), e.type(), e.flags()});
  return out;
}

void expectSteps(const std::vector<events::Event>& events, const std::vector<Step>& expected) {
  auto actual = steps(events);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].keyCode, expected[i].keyCode) << i;
    EXPECT_EQ(actual[i].type, expected[i].type) << i;
    EXPECT_EQ(actual[i].flags, expected[i].flags) << i;
  }
}

TEST(MacSystemShortcutEventBuilderTest, ModifiersWrapTheKeyInAFixedOrder) {
  using T = events::EventType;
  auto source = events::EventSource::make(events::EventSourceStateID::hidSystemState);
  MacSystemShortcutEventBuilder builder{source};
  // Fn has no key of its own.
  expectSteps(builder.makeEvents({126, 0x840000}), {{59, T::flagsChanged, 0x40000},
                                                    {126, T::keyDown, 0x840000},
                                                    {126, T::keyUp, 0x840000},
                                                    {59, T::flagsChanged, 0}});
  // Command + Shift: Shift first (listed before Command), released last.
  expectSteps(builder.makeEvents({24, 0x120000}), {{56, T::flagsChanged, 0x20000},
                                                   {55, T::flagsChanged, 0x120000},
                                                   {24, T::keyDown, 0x120000},
                                                   {24, T::keyUp, 0x120000},
                                                   {55, T::flagsChanged, 0x20000},
                                                   {56, T::flagsChanged, 0}});
  // All four modifiers.
  auto all = builder.makeEvents({1, 0x1E0000});
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[3].keyCode(), 55);
  EXPECT_EQ(all[3].flags(), 0x1E0000u);
  EXPECT_EQ(all[0].source(), source);
  // No modifier: just the key.
  expectSteps(builder.makeEvents({103, 0x800000}), {{103, T::keyDown, 0x800000}, {103, T::keyUp, 0x800000}});
}

}  // namespace
}  // namespace lq
