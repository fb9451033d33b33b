#include <gtest/gtest.h>

#include "input/MacLauncherAXReader.h"
#include "input/MacLauncherPresentation.h"
#include "platform/Logger.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"
#include "platform/workspace/testing/FakeAccessibility.h"
#include "platform/workspace/testing/FakeWorkspace.h"

namespace lq {
namespace {

using Mode = MacWorkspaceGestureMode;
using workspace::testing::FakeAccessibility;
using workspace::testing::FakeAXNode;

const Rect kDisplay = makeRect(0, 0, 1920, 1080);
constexpr const char* kDock = "com.apple.dock";

MacWorkspaceWindowObservation window(std::optional<std::string> bundle, std::int64_t layer, Rect bounds,
                                     double alpha = 1) {
  return {std::move(bundle), layer, bounds, alpha};
}

// --- classify and confirmsDesktop, with scripted inspection ---

class ClassifyTest : public ::testing::Test {
 protected:
  Mode classify(std::int64_t version) {
    return MacLauncherPresentation::classify(
        windows, {kDisplay}, version,
        [&](const MacWorkspaceWindowObservation&) {
          ++displacementChecks;
          return displaced;
        },
        [&](const MacWorkspaceWindowObservation& w) {
          inspected.push_back(w);
          return evidence;
        });
  }

  std::vector<MacWorkspaceWindowObservation> windows;
  MacLauncherAXEvidence evidence;
  bool displaced = false;
  int displacementChecks = 0;
  std::vector<MacWorkspaceWindowObservation> inspected;
};

TEST_F(ClassifyTest, OnlyKnownSystemVersionsAreClassified) {
  windows = {window(kDock, 27, kDisplay)};
  for (std::int64_t v : {11, 13, 14, 16, 20, 25}) EXPECT_EQ(classify(v), Mode::unknown) << v;
  EXPECT_EQ(classify(12), Mode::launchpad);
}

TEST_F(ClassifyTest, AClassicLauncherWithoutItsCoverIsLaunchpadWithoutAWalk) {
  windows = {window(kDock, 27, makeRect(1, -1, 1921, 1079))};  // within 2 points of the display
  EXPECT_EQ(classify(15), Mode::launchpad);
  EXPECT_TRUE(inspected.empty());
}

TEST_F(ClassifyTest, AClassicLauncherWithItsCoverIsJudgedByItsTree) {
  windows = {window("com.example", 0, kDisplay), window(kDock, 29, kDisplay), window(kDock, 27, kDisplay)};
  struct Case {
    const char* name;
    MacLauncherAXEvidence evidence;
    Mode expected;
  };
  MacLauncherAXEvidence emptySearch;
  emptySearch.hasSearchField = emptySearch.hasReadableSearch = true;
  MacLauncherAXEvidence typed = emptySearch;
  typed.hasNonemptySearch = true;
  MacLauncherAXEvidence cut = emptySearch;
  cut.complete = false;
  MacLauncherAXEvidence pages;
  pages.hasLegacyGrid = true;
  pages.legacyPageCount = 2;
  MacLauncherAXEvidence onePage = pages;
  onePage.legacyPageCount = 1;
  MacLauncherAXEvidence unreadable;
  unreadable.hasSearchField = true;
  for (const Case& c :
       {Case{"empty readable search", emptySearch, Mode::legacyLaunchpad}, Case{"search text", typed, Mode::launchpad},
        Case{"walk cut short", cut, Mode::launchpad}, Case{"grid with pages", pages, Mode::legacyLaunchpad},
        Case{"grid with one page", onePage, Mode::launchpad}, Case{"unreadable search", unreadable, Mode::launchpad}}) {
    evidence = c.evidence;
    inspected.clear();
    EXPECT_EQ(classify(15), c.expected) << c.name;
    ASSERT_EQ(inspected.size(), 1u) << c.name;
    EXPECT_EQ(inspected[0].layer, 27) << c.name;
  }
}

TEST_F(ClassifyTest, ClassicLauncherWindowsMustCoverADisplayAndBeVisible) {
  windows = {window(kDock, 27, makeRect(0, 0, 1000, 1080)), window(kDock, 27, kDisplay, 0),
             window("com.other", 27, kDisplay)};
  EXPECT_EQ(classify(15), Mode::normal);
}

TEST_F(ClassifyTest, TheNewLauncherIsTheGridWithASearchField) {
  windows = {window("com.apple.Spotlight", 23, makeRect(400, 100, 800, 600)),
             window("com.apple.campo", 23, makeRect(400, 100, 800, 600))};
  EXPECT_EQ(classify(26), Mode::systemOverlay);
  EXPECT_EQ(inspected.size(), 2u);
  evidence.hasSearchField = true;
  evidence.hasAlphabeticGrid = true;
  inspected.clear();
  EXPECT_EQ(classify(27), Mode::launchpad);
  EXPECT_EQ(inspected.size(), 1u);
  // Another layer or an invisible window is no launcher.
  windows = {window("com.apple.Spotlight", 24, kDisplay), window("com.apple.campo", 23, kDisplay, 0)};
  EXPECT_EQ(classify(26), Mode::normal);
}

TEST_F(ClassifyTest, ShowDesktopNeedsTheDockCoverAndOnlyDisplacedWindows) {
  Rect offDisplay = makeRect(-850, 300, 800, 600);
  windows = {window(kDock, 20, kDisplay), window("com.example", 0, offDisplay)};
  displaced = true;
  EXPECT_EQ(classify(15), Mode::desktop);
  EXPECT_EQ(classify(26), Mode::desktop);
  // Nothing displaced.
  displaced = false;
  EXPECT_EQ(classify(26), Mode::normal);
  // A window still showing 100 x 100 points on the display.
  displaced = true;
  windows[1] = window("com.example", 0, makeRect(-700, 980, 800, 600));
  displacementChecks = 0;
  EXPECT_EQ(classify(26), Mode::normal);
  EXPECT_EQ(displacementChecks, 0);
  // Without the Dock's cover (layer 18 also counts), no desktop.
  windows = {window(kDock, 19, kDisplay), window("com.example", 0, offDisplay)};
  EXPECT_EQ(classify(26), Mode::normal);
  windows[0].layer = 18;
  EXPECT_EQ(classify(26), Mode::desktop);
}

TEST_F(ClassifyTest, SmallAndNamelessWindowsDoNotCountForShowDesktop) {
  displaced = true;
  windows = {window(kDock, 20, kDisplay), window("com.example", 0, makeRect(-850, 300, 159, 600)),
             window(std::nullopt, 0, makeRect(-850, 300, 800, 600)),
             window("com.example", 0, makeRect(-850, 300, 800, 99))};
  EXPECT_EQ(classify(26), Mode::normal);
  EXPECT_EQ(displacementChecks, 0);
}

// --- the Accessibility walk ---

class AXReaderTest : public ::testing::Test {
 protected:
  MacLauncherAXEvidence read(bool legacy, Rect bounds = kLauncher) {
    return MacLauncherAXReader::read(context, kPid, bounds, legacy, deadline);
  }
  std::shared_ptr<FakeAXNode> node(const std::string& role) {
    auto n = accessibility.makeNode(kPid);
    n->role(role);
    return n;
  }
  // app > window(kLauncher) > group, returned.
  std::shared_ptr<FakeAXNode> launcherWindow() {
    auto w = app->addChild(node("AXWindow"));
    w->frame(kLauncher);
    return w->addChild(node("AXGroup"));
  }

  static constexpr workspace::ProcessId kPid = 42;
  static inline const Rect kLauncher = makeRect(400, 100, 800, 600);
  FakeAccessibility accessibility;
  std::shared_ptr<FakeAXNode> app = accessibility.application(kPid);
  double now = 100;
  double deadline = 100.12;
  bool diagnostics = false;
  MacLauncherAXContext context{accessibility, [this] { return now; }, [this] { return diagnostics; }};
};

TEST_F(AXReaderTest, TheNewLauncherIsFoundInItsWindowAndTheWalkStopsThere) {
  auto group = launcherWindow();
  group->addChild(node("AXSearchField"))->value("");
  group->addChild(node("AXCell"))->description("Identifier:GridCell,Bundle:com.apple.spotlight.zkw.apps");
  auto unvisited = group->addChild(node("AXCell"));
  unvisited->fail("AXRole", workspace::AXError::cannotComplete);
  MacLauncherAXEvidence e = read(false);
  EXPECT_TRUE(e.hasSearchField);
  EXPECT_TRUE(e.hasReadableSearch);
  EXPECT_FALSE(e.hasNonemptySearch);
  EXPECT_TRUE(e.hasAppsGrid);
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(unvisited->messagingTimeout(), 0.0f);
  EXPECT_FLOAT_EQ(app->messagingTimeout(), 0.02f);
}

TEST_F(AXReaderTest, WindowsOfOtherBoundsAndElementsOutsideTheWindowAreNotObserved) {
  auto other = app->addChild(node("AXWindow"));
  other->frame(makeRect(0, 0, 300, 300));
  other->addChild(node("AXSearchField"))->value("x");
  app->addChild(node("AXSearchField"))->value("y");  // outside any window: not in scope
  MacLauncherAXEvidence e = read(false);
  EXPECT_FALSE(e.hasSearchField);
  EXPECT_TRUE(e.complete);
}

TEST_F(AXReaderTest, TheDeadlineCutsTheWalkShort) {
  auto group = launcherWindow();
  for (int i = 0; i < 5; ++i) group->addChild(node("AXCell"));
  accessibility.setOnAttributeRead([this] { now += 0.01; });
  MacLauncherAXEvidence e = read(false);
  EXPECT_FALSE(e.complete);
  EXPECT_LT(accessibility.attributeReads(), 20u);
}

TEST_F(AXReaderTest, LimitsOfNodesDepthAndChildrenMakeTheWalkIncomplete) {
  {  // 256 nodes
    auto group = launcherWindow();
    for (int i = 0; i < 4; ++i) {
      auto row = group->addChild(node("AXRow"));
      for (int j = 0; j < 70; ++j) row->addChild(node("AXCell"));
    }
    EXPECT_FALSE(read(false).complete);
  }
  {  // depth 12
    FakeAccessibility deep;
    auto parent = deep.application(kPid);
    auto w = parent->addChild(deep.makeNode(kPid));
    w->role("AXWindow").frame(kLauncher);
    parent = w;
    for (int depth = 2; depth <= 13; ++depth) parent = parent->addChild(deep.makeNode(kPid));
    MacLauncherAXContext c{deep, [this] { return now; }, [] { return false; }};
    EXPECT_FALSE(MacLauncherAXReader::read(c, kPid, kLauncher, false, deadline).complete);
  }
}

TEST_F(AXReaderTest, EightyOneChildrenAreTooManyButTheFirstEightyAreStillWalked) {
  auto group = launcherWindow();
  for (int i = 0; i < 79; ++i) group->addChild(node("AXCell"));
  group->addChild(node("AXSearchField"))->value("typed");
  group->addChild(node("AXSearchField"))->value("never seen");
  MacLauncherAXEvidence e = read(false);
  EXPECT_FALSE(e.complete);
  EXPECT_TRUE(e.hasNonemptySearch);
}

TEST_F(AXReaderTest, ChildrenErrorsOtherThanNoValueMakeTheWalkIncomplete) {
  auto group = launcherWindow();
  group->addChild(node("AXCell"))->fail("AXChildren", workspace::AXError::noValue);
  group->addChild(node("AXCell"))->fail("AXChildren", workspace::AXError::attributeUnsupported);
  EXPECT_TRUE(read(false).complete);
  group->addChild(node("AXCell"))->fail("AXChildren", workspace::AXError::cannotComplete);
  EXPECT_FALSE(read(false).complete);
  auto copyFails = group->addChild(node("AXCell"));
  copyFails->addChild(node("AXCell"));
  copyFails->failListCopy("AXChildren", workspace::AXError::failure);
  EXPECT_FALSE(read(false).complete);
}

TEST_F(AXReaderTest, TheClassicLauncherCountsItsPagesAndSkipsTheDockList) {
  auto dockList = app->addChild(node("AXList"));  // depth 1: the Dock itself, never walked
  auto inDock = dockList->addChild(node("AXGroup"));
  inDock->frame(kLauncher);
  inDock->addChild(node("AXSearchField"))->value("dock");
  auto group = app->addChild(node("AXGroup"));
  group->frame(kLauncher);  // puts the launcher in scope without a window
  group->addChild(node("AXGrid"));
  auto pageButtons = group->addChild(node("AXRadioGroup"));
  for (int i = 0; i < 3; ++i) pageButtons->addChild(node("AXRadioButton"));
  auto after = group->addChild(node("AXCell"));
  MacLauncherAXEvidence e = read(true);
  EXPECT_TRUE(e.hasLegacyGrid);
  EXPECT_EQ(e.legacyPageCount, 3);
  EXPECT_FALSE(e.hasSearchField);
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(after->messagingTimeout(), 0.0f);  // finished at the page buttons
}

TEST_F(AXReaderTest, AClassicWalkWritesItsTraceWhenDiagnosticsAreOn) {
  auto group = app->addChild(node("AXGroup"));
  group->frame(kLauncher);
  group->addChild(node("AXSearchField"))->value("");
  ScopedLogCapture capture;
  read(false);
  EXPECT_TRUE(capture.sink().messages().empty());  // only classic walks trace
  diagnostics = true;
  MacLauncherAXEvidence e = read(true);
  EXPECT_TRUE(e.hasReadableSearch);
  auto messages = capture.sink().messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "launcher_ax trusted=true nodes=3 search=true readable=true nonempty=false complete=true grid=false "
            "pages=0 trace=d0:nil;children=1,error=0;d1:AXGroup;children=1,error=0;d2:AXSearchField");
  EXPECT_EQ(capture.sink().records()[0].category, "LauncherState");
}

TEST_F(AXReaderTest, DisplacementIsAMovedFrameOfTheSameSizeThatIsOnADisplay) {
  Rect rendered = makeRect(-850, 300, 800, 600);
  auto ax = accessibility.makeNode(kPid);
  app->append("AXWindows", ax);
  auto displaced = [&] {
    return MacLauncherAXReader::hasDesktopDisplacement(context, kPid, rendered, {kDisplay}, deadline);
  };
  ax->frame(makeRect(-550, 300, 800, 600));
  EXPECT_TRUE(displaced());
  ax->frame(makeRect(-820, 330, 800, 600));  // within 40 points: where it is rendered
  EXPECT_FALSE(displaced());
  ax->frame(makeRect(-550, 300, 803, 600));  // another size
  EXPECT_FALSE(displaced());
  ax->frame(makeRect(-1500, 300, 800, 600));  // moved, but not onto a display
  EXPECT_FALSE(displaced());
  ax->frame(makeRect(-550, 300, 800, 600));
  now = deadline;
  EXPECT_FALSE(displaced());
}

// --- the whole probe over the platform interfaces ---

class CurrentModeTest : public ::testing::Test {
 protected:
  Mode currentMode(std::int64_t version) {
    environment.majorVersion = version;
    return MacLauncherPresentation::currentMode(environment);
  }
  workspace::WindowListEntry entry(workspace::ProcessId pid, std::int64_t layer, Rect bounds, double alpha = 1) {
    return {pid, layer, alpha, bounds};
  }

  std::shared_ptr<workspace::testing::FakeWindowList> windows = std::make_shared<workspace::testing::FakeWindowList>();
  std::shared_ptr<events::testing::RecordingEventSystem> displays =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<workspace::testing::FakeRunningApplications> applications =
      std::make_shared<workspace::testing::FakeRunningApplications>();
  std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
  double now = 50;
  MacLauncherPresentation::Environment environment{
      windows, displays, applications, accessibility, [this] { return now; }, 15, [] { return false; }};
};

TEST_F(CurrentModeTest, WithoutAWindowListOrDisplaysTheModeIsUnknown) {
  EXPECT_EQ(currentMode(15), Mode::unknown);
  windows->setWindows(std::vector<workspace::WindowListEntry>{});
  EXPECT_EQ(currentMode(15), Mode::normal);
  displays->setDisplays(events::DisplayList(events::DisplayError::queryFailed));
  EXPECT_EQ(currentMode(15), Mode::unknown);
  displays->setDisplays(events::DisplayList(std::vector<Rect>{}));
  EXPECT_EQ(currentMode(15), Mode::unknown);
}

TEST_F(CurrentModeTest, OnLinuxTheModeIsUnknown) {
  MacLauncherPresentation::Environment linux{std::make_shared<workspace::LinuxWindowList>(),
                                             displays,
                                             std::make_shared<workspace::LinuxRunningApplications>(),
                                             std::make_shared<workspace::LinuxAccessibility>(),
                                             [] { return 1.0; },
                                             6,
                                             [] { return false; }};
  EXPECT_EQ(MacLauncherPresentation::currentMode(linux), Mode::unknown);
}

TEST_F(CurrentModeTest, TheClassicLauncherIsWalkedInTheDocksProcess) {
  applications->add(10, std::string(kDock));
  applications->add(20, std::nullopt);
  workspace::WindowListEntry incomplete = entry(10, 27, kDisplay);
  incomplete.alpha.reset();
  windows->setWindows(std::vector{entry(20, 0, makeRect(0, 0, 500, 500)), incomplete, entry(10, 29, kDisplay),
                                  entry(10, 27, kDisplay)});
  auto group = accessibility->application(10)->addChild(accessibility->makeNode(10));
  group->role("AXGroup").frame(kDisplay);
  group->addChild(accessibility->makeNode(10))->role("AXTextField").subrole("AXSearchField").value("");
  EXPECT_EQ(currentMode(15), Mode::legacyLaunchpad);
  // The same tree read past the 0.12 s budget counts as the launcher.
  accessibility->setOnAttributeRead([this] { now += 0.05; });
  EXPECT_EQ(currentMode(15), Mode::launchpad);
}

TEST_F(CurrentModeTest, ShowDesktopIsConfirmedThroughTheWindowsAccessibilityFrames) {
  applications->add(10, std::string(kDock));
  applications->add(20, std::string("com.example.editor"));
  Rect rendered = makeRect(-850, 300, 800, 600);
  windows->setWindows(std::vector{entry(10, 20, kDisplay), entry(20, 0, rendered)});
  auto ax = accessibility->makeNode(20);
  ax->frame(makeRect(-550, 300, 800, 600));
  accessibility->application(20)->append("AXWindows", ax);
  EXPECT_EQ(currentMode(26), Mode::desktop);
  EXPECT_EQ(currentMode(15), Mode::desktop);
  EXPECT_EQ(currentMode(14), Mode::unknown);
}

}  // namespace
}  // namespace lq
