#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diagnostics/SharedSupportDiagnosticsScope.h"
#include "diagnostics/SupportDiagnostics.h"

namespace lq {
namespace {

using Command = SupportDiagnostics::Command;
using Stage = SupportDiagnostics::CommandStage;
using CommandReason = SupportDiagnostics::CommandReason;
using Field = SupportDiagnostics::Field;
using Value = SupportDiagnostics::Value;

// 2025-03-04T05:06:07.089Z
const Date kStart = Date::fromUnixSeconds(1741064767.089);

const OperatingSystemDescription kDebian{"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"};

Date at(double secondsAfterStart) { return kStart.adding(secondsAfterStart); }

std::vector<std::string> eventTexts(const SupportDiagnostics& d) {
  std::vector<std::string> out;
  for (const auto& e : d.events()) out.push_back(e.text);
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

Bundle versionBundle(InfoValue shortVersion, InfoValue build) {
  return Bundle("app.example.helper", {{"CFBundleShortVersionString", shortVersion}, {"CFBundleVersion", build}});
}

const std::vector<std::string> kPreamble = {
    "Local preview/export only. Nothing is sent automatically.",
    "History: this process only; up to 80 state/error events. Not a complete system log.",
    "unknown = not observed; not proof of denied permission.",
    "connection is the current input status; wifi = LAN, bluetooth = BLE L2CAP. USB has priority.",
    "Denial fields describe observed errors, not a system permission query. unknown does not mean granted.",
    "",
    "State",
};

const std::vector<std::string> kCommandHeader = {
    "Recent command records (oldest first; up to 100)",
    "Process-local only. Adjacent continuous frames may be grouped for up to one second.",
    "sent = local stream write completed, not peer receipt; received = decoded frame, not execution.",
    "posted = OS event API called, not confirmation the target app acted. dropped/failed include the local reason.",
    "session/sequence are ephemeral protocol frame IDs; outcome rows without IDs correlate by command/time.",
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SupportDiagnostics, FieldChangesBecomeEvents) {
  SupportDiagnostics d;
  EXPECT_EQ(d.value(Field::accessibility), Value::unknown);
  d.update(Field::accessibility, Value::granted, at(0));
  d.update(Field::accessibility, Value::granted, at(1));
  EXPECT_EQ(eventTexts(d), (std::vector<std::string>{"accessibility=granted"}));
  d.update(Field::accessibility, Value::denied, at(2));
  d.update(Field::connection, Value::usb, at(3));
  EXPECT_EQ(eventTexts(d),
            (std::vector<std::string>{"accessibility=granted", "accessibility=denied", "connection=usb"}));
  EXPECT_EQ(d.value(Field::accessibility), Value::denied);
}

TEST(SupportDiagnostics, AnEventEqualToTheNewestIsNotStoredAgain) {
  SupportDiagnostics d;
  d.addEvent("started", at(0));
  d.addEvent("started", at(600));  // minutes later: still the same text
  EXPECT_EQ(d.events().size(), 1u);
  EXPECT_EQ(d.events()[0].date, at(0));

  d.update(Field::accessibility, Value::granted, at(601));
  d.addEvent("started", at(602));
  EXPECT_EQ(eventTexts(d), (std::vector<std::string>{"event=started", "accessibility=granted", "event=started"}));
}

TEST(SupportDiagnostics, OnlyAllowedCodesAreRecorded) {
  SupportDiagnostics d;
  for (const char* code : {"unknown", "", "Started", "event=started", "timeout"}) d.addEvent(code, at(0));
  EXPECT_TRUE(d.events().empty());
  for (auto code : SupportDiagnostics::allowedCodes()) d.addEvent(code, at(1));
  EXPECT_EQ(d.events().size(), 32u);
  EXPECT_EQ(d.events().front().text, "event=started");
  EXPECT_EQ(d.events().back().text, "event=cancelled");
}

TEST(SupportDiagnostics, RecordEventWritesToTheSharedRecorder) {
  SharedSupportDiagnosticsScope scope;
  SupportDiagnostics::recordEvent("hello_validated", at(0));
  SupportDiagnostics::recordEvent("unknown", at(1));
  EXPECT_EQ(eventTexts(scope.diagnostics()), (std::vector<std::string>{"event=hello_validated"}));
  EXPECT_EQ(SupportDiagnostics::shared().get(), &scope.diagnostics());
}

TEST(SupportDiagnostics, KeepsTheNewest80EventsAnd100Records) {
  SupportDiagnostics d;
  for (int i = 0; i < 81; ++i)
    d.update(Field::connection, i % 2 ? Value::usb : Value::wifi, at(i));  // every one a change
  auto events = d.events();
  ASSERT_EQ(events.size(), 80u);
  EXPECT_EQ(events.front().date, at(1));
  EXPECT_EQ(events.back().date, at(80));

  for (std::uint64_t i = 0; i < 101; ++i)
    d.recordCommand(Command::lookup, Stage::received, CommandReason::none, 1, i + 1, at(0));
  auto records = d.commands();
  ASSERT_EQ(records.size(), 100u);
  EXPECT_EQ(records.front().firstSequence, 2u);
  EXPECT_EQ(records.back().firstSequence, 101u);
}

TEST(SupportDiagnostics, ConsecutiveContinuousFramesMergeForOneSecond) {
  SupportDiagnostics d;
  d.recordCommand(Command::pointer, Stage::received, CommandReason::none, 42, 7, at(0));
  d.recordCommand(Command::pointer, Stage::received, CommandReason::none, 42, 8, at(0.4));
  auto records = d.commands();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].count, 2u);
  EXPECT_EQ(records[0].firstSequence, 7u);
  EXPECT_EQ(records[0].lastSequence, 8u);
  EXPECT_EQ(records[0].lastDate, at(0.4));

  auto lines = split(d.report(versionBundle(std::string("1.0"), std::string("1")), at(2), kDebian));
  EXPECT_EQ(lines.back(),
            "2025-03-04T05:06:07.089Z command=pointer stage=received session=42 seq=7...8 count=2 "
            "until=2025-03-04T05:06:07.489Z");

  // At exactly one second after the first frame it still merges; later it starts a new record.
  d.recordCommand(Command::pointer, Stage::received, CommandReason::none, 42, 9, at(1.0));
  d.recordCommand(Command::pointer, Stage::received, CommandReason::none, 42, 10, at(1.2));
  records = d.commands();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].count, 3u);
  EXPECT_EQ(records[1].firstSequence, 10u);
  EXPECT_EQ(records[1].count, 1u);
}

TEST(SupportDiagnostics, FramesThatMustNotMerge) {
  struct Case {
    const char* name;
    Command command;
    Stage stage;
    CommandReason reason;
    std::optional<std::uint64_t> session;
    std::optional<std::uint64_t> sequence;
    double seconds;
  } cases[] = {
      {"sequence gap", Command::pointer, Stage::received, CommandReason::none, 1, 12, 0.1},
      {"other session", Command::pointer, Stage::received, CommandReason::none, 2, 11, 0.1},
      {"no session", Command::pointer, Stage::received, CommandReason::none, std::nullopt, 11, 0.1},
      {"no sequence", Command::pointer, Stage::received, CommandReason::none, 1, std::nullopt, 0.1},
      {"other command", Command::scrollChanged, Stage::received, CommandReason::none, 1, 11, 0.1},
      {"dropped", Command::pointer, Stage::dropped, CommandReason::none, 1, 11, 0.1},
      {"with reason", Command::pointer, Stage::received, CommandReason::protocolRejected, 1, 11, 0.1},
      {"earlier date", Command::pointer, Stage::received, CommandReason::none, 1, 11, -0.1},
  };
  for (const auto& c : cases) {
    SupportDiagnostics d;
    d.recordCommand(Command::pointer, Stage::received, CommandReason::none, 1, 10, at(0));
    d.recordCommand(c.command, c.stage, c.reason, c.session, c.sequence, at(c.seconds));
    EXPECT_EQ(d.commands().size(), 2u) << c.name;
  }

  // Non-continuous commands, records without sequence, and a dropped newest record never absorb.
  SupportDiagnostics d;
  d.recordCommand(Command::leftButtonDown, Stage::received, CommandReason::none, 1, 1, at(0));
  d.recordCommand(Command::leftButtonDown, Stage::received, CommandReason::none, 1, 2, at(0));
  d.recordCommand(Command::pointer, Stage::posted, CommandReason::none, std::nullopt, std::nullopt, at(0));
  d.recordCommand(Command::pointer, Stage::posted, CommandReason::none, std::nullopt, std::nullopt, at(0));
  d.recordCommand(Command::pointer, Stage::dropped, CommandReason::none, 1, 3, at(0));
  d.recordCommand(Command::pointer, Stage::received, CommandReason::none, 1, 4, at(0));
  EXPECT_EQ(d.commands().size(), 6u);

  // A newest record at the largest sequence cannot be continued.
  SupportDiagnostics top;
  top.recordCommand(Command::momentumChanged, Stage::received, CommandReason::none, 1, UINT64_MAX, at(0));
  top.recordCommand(Command::momentumChanged, Stage::received, CommandReason::none, 1, 0, at(0));
  EXPECT_EQ(top.commands().size(), 2u);
}

TEST(SupportDiagnostics, InfoValuesPassTheFilterOrReadUnknown) {
  struct Case {
    InfoValue value;
    const char* expected;
  } cases[] = {
      {std::string("1.2.3"), "1.2.3"},
      {std::string("1.2.3-rc_1"), "1.2.3-rc_1"},
      {std::string(32, '9'), "99999999999999999999999999999999"},
      {std::string(33, '9'), "unknown"},
      {std::string("1.2.3 beta"), "unknown"},
      {std::string(""), "unknown"},
      {std::string("1.2/3"), "unknown"},
      {std::string("1.2.3\xc3\xa9"), "unknown"},
      {std::int64_t{5}, "unknown"},
      {true, "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SupportDiagnostics::filteredInfoValue(versionBundle(c.value, c.value), "CFBundleVersion"), c.expected);
  EXPECT_EQ(SupportDiagnostics::filteredInfoValue(Bundle(std::nullopt, {}), "CFBundleVersion"), "unknown");
}

TEST(SupportDiagnostics, EmptyReport) {
  SupportDiagnostics d;
  auto text =
      d.report(versionBundle(std::string("1.2.3"), std::int64_t{7}), kStart, {"Debian GNU/Linux 12 (bookworm)", ""});
  auto expected = concat({
      {"Lumiquill Support Report v3", "Product: Lumiquill Helper", "Generated: 2025-03-04T05:06:07.089Z",
       "App: 1.2.3 (unknown)", "OS: Debian GNU/Linux 12 (bookworm); kernel unknown"},
      kPreamble,
      {"connection: unknown", "accessibility: unknown", "inputReadiness: unknown", "wireless: unknown", "",
       "Recent events (oldest first)", "No events recorded in this process.", ""},
      kCommandHeader,
      {"No command records in this process."},
  });
  EXPECT_EQ(split(text), expected);
  EXPECT_NE(text.back(), '\n');
}

TEST(SupportDiagnostics, ReportListsStateEventsAndRecords) {
  SupportDiagnostics d;
  d.addEvent("started", at(0));
  d.update(Field::wireless, Value::enabled, at(1));
  d.update(Field::inputReadiness, Value::ready, at(2));
  d.recordCommand(Command::rightButtonUp, Stage::received, CommandReason::none, 9, 3, at(3));
  d.recordCommand(Command::rightButtonUp, Stage::dropped, CommandReason::permissionDenied, std::nullopt, std::nullopt,
                  at(3.5));
  d.recordCommand(Command::scrollChanged, Stage::posted, CommandReason::none, std::nullopt, std::nullopt, at(4));

  auto expected = concat({
      {"Lumiquill Support Report v3", "Product: Lumiquill Helper", "Generated: 2025-03-04T05:06:17.089Z",
       "App: 2.0 (45)", "OS: Debian GNU/Linux 12 (bookworm); kernel 6.1.0-18-amd64"},
      kPreamble,
      {"connection: unknown", "accessibility: unknown", "inputReadiness: ready", "wireless: enabled", "",
       "Recent events (oldest first)", "2025-03-04T05:06:07.089Z event=started",
       "2025-03-04T05:06:08.089Z wireless=enabled", "2025-03-04T05:06:09.089Z inputReadiness=ready", ""},
      kCommandHeader,
      {"2025-03-04T05:06:10.089Z command=rightButtonUp stage=received session=9 seq=3",
       "2025-03-04T05:06:10.589Z command=rightButtonUp stage=dropped reason=permissionDenied",
       "2025-03-04T05:06:11.089Z command=scrollChanged stage=posted"},
  });
  EXPECT_EQ(split(d.report(versionBundle(std::string("2.0"), std::string("45")), at(10), kDebian)), expected);
}

TEST(SupportDiagnostics, CommandReasonsReadBackFromTheirNames) {
  for (int i = 0; i <= static_cast<int>(CommandReason::eventCreationFailed); ++i) {
    auto reason = static_cast<CommandReason>(i);
    EXPECT_EQ(SupportDiagnostics::commandReason(SupportDiagnostics::rawValue(reason)), reason);
  }
  EXPECT_EQ(SupportDiagnostics::commandReason("systemOverlay"), CommandReason::systemOverlay);
  EXPECT_EQ(SupportDiagnostics::commandReason("SystemOverlay"), std::nullopt);
  EXPECT_EQ(SupportDiagnostics::commandReason(""), std::nullopt);
  EXPECT_EQ(SupportDiagnostics::rawValue(Command::rotateCounterclockwise), "rotateCounterclockwise");
  EXPECT_EQ(SupportDiagnostics::rawValue(Command::disconnect), "disconnect");
}

TEST(SupportDiagnostics, MessagesMapToCommands) {
  auto scroll = [](LumiquillScrollPhase phase, LumiquillMomentumPhase momentum) {
    return LumiquillProtocolMessage{LumiquillScrollDelta{0, 0, phase, momentum, 0, 1}};
  };
  auto buttons = [](std::uint32_t down, std::uint32_t changed) {
    return LumiquillProtocolMessage{LumiquillButtonState{down, changed, 1}};
  };
  auto action = [](std::uint16_t slot) {
    return LumiquillProtocolMessage{LumiquillAction{slot, LumiquillActionPhase::triggered, 65536}};
  };
  using S = LumiquillScrollPhase;
  using M = LumiquillMomentumPhase;
  struct Case {
    LumiquillProtocolMessage message;
    std::optional<Command> expected;
  } cases[] = {
      {LumiquillPointerDelta{256, -256}, Command::pointer},
      {buttons(1, 1), Command::leftButtonDown},
      {buttons(2, 1), Command::leftButtonUp},
      {buttons(3, 2), Command::rightButtonDown},
      {buttons(1, 2), Command::rightButtonUp},
      {buttons(3, 3), Command::buttons},
      {buttons(4, 4), Command::buttons},
      {scroll(S::none, M::none), Command::scrollChanged},
      {scroll(S::began, M::none), Command::scrollBegan},
      {scroll(S::changed, M::none), Command::scrollChanged},
      {scroll(S::ended, M::none), Command::scrollEnded},
      {scroll(S::cancelled, M::none), Command::scrollCancelled},
      {scroll(S::none, M::began), Command::momentumBegan},
      {scroll(S::changed, M::changed), Command::momentumChanged},
      {scroll(S::none, M::ended), Command::momentumEnded},
      {action(0), Command::unknownAction},
      {action(1), Command::lookup},
      {action(2), Command::swipeUp},
      {action(3), Command::swipeDown},
      {action(4), Command::swipeRight},
      {action(5), Command::swipeLeft},
      {action(6), Command::pinchIn},
      {action(7), Command::pinchOut},
      {action(8), Command::zoomIn},
      {action(9), Command::zoomOut},
      {action(10), Command::rotateCounterclockwise},
      {action(11), Command::rotateClockwise},
      {action(12), Command::historyBack},
      {action(13), Command::historyForward},
      {action(14), Command::unknownAction},
      {action(255), Command::unknownAction},
      {LumiquillReleaseAll{}, Command::releaseAll},
      {LumiquillDisconnect{1, 0}, Command::disconnect},
      {LumiquillHello{3, 4096, 1000}, std::nullopt},
      {LumiquillHelloAcknowledgement{}, std::nullopt},
      {LumiquillPing{7}, std::nullopt},
      {LumiquillPong{}, std::nullopt},
      {LumiquillUnknownOptional{0x0300, {}}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(SupportDiagnostics::commandForMessage(cases[i].message), cases[i].expected) << "case " << i;
}

TEST(SupportDiagnostics, RecordsFromManyThreadsStayBounded) {
  SupportDiagnostics d;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t)
    threads.emplace_back([&d, t] {
      for (std::uint64_t i = 1; i <= 500; ++i) {
        d.recordCommand(Command::pointer, Stage::received, CommandReason::none, t + 1, i, at(0));
        d.addEvent(i % 2 ? "parser" : "write", at(0));
        if (i % 50 == 0) (void)d.report(Bundle(std::nullopt, {}), at(1), {});
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(d.commands().size(), 100u);
  EXPECT_EQ(d.events().size(), 80u);
  std::uint64_t frames = 0;
  for (const auto& r : d.commands()) frames += r.count;
  EXPECT_GE(frames, 100u);
}

}  // namespace
}  // namespace lq
