// lq-test-app's cable side: the App on the far end of the USB cable.
//
//   lq-test-app --cable [--name NAME] [--display-name NAME] [--fault FAULT] [--port PORT]
//       listens on plain TCP, advertises "_lumiquill._tcp" under NAME (not advertised without
//       one), answers every helper connection with its identity proof (or with FAULT:
//       other-key, replay, trailing-byte, input-frame, silence) and checks the acknowledgement.
//       Then reads commands, one a line, from standard input and runs each on the latest
//       acknowledged connection (waiting up to 30 s for the first):
//         hello [CAPABILITIES] | expect-hello-ack [MS] | move DX DY | press [left|right] |
//         release [left|right] | click [left|right] | ping | disconnect [REASON] |
//         fault FAULT | wait MS | quit
//       (while it waits after a hello, the App pings once a heartbeat interval)
//       Everything that happens is printed, one fact a line ("connection n=1", "challenge n=1
//       route=… nonce=… answer=none", "acknowledged n=1 identity=… route=…", "closed n=1",
//       "hello-ack capabilities=0x…", "no-hello-ack", "pong nonce=…"). At the end of its input
//       it keeps answering until it is stopped.
//   lq-test-app --advertise-cable PORT --name NAME
//       only advertises "_lumiquill._tcp" under NAME for PORT (an App listening elsewhere in
//       this network namespace), until it is stopped.

#include "support/TestAppCableTool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/TestCableApp.h"

namespace lq::testing {
namespace {

std::mutex gOutput;

void say(const std::string& line) {
  std::lock_guard lock(gOutput);
  std::cout << line << std::endl;
}

int usage() {
  std::cerr << "usage: lq-test-app --cable [--name NAME] [--display-name NAME] [--fault FAULT] [--port PORT]\n"
               "       lq-test-app --advertise-cable PORT --name NAME\n"
               "faults: other-key | replay | trailing-byte | input-frame | silence\n"
               "commands: hello [CAPS] | expect-hello-ack [MS] | move DX DY | press [left|right] |\n"
               "          release [left|right] | click [left|right] | ping | disconnect [REASON] |\n"
               "          fault FAULT | wait MS | quit\n";
  return 2;
}

[[noreturn]] void waitUntilStopped() {
  for (;;) ::pause();
}

int advertiseOnly(std::uint16_t port, const std::string& name) {
  auto queue = makeSerialQueue("test.cable-advertise");
  auto registration = net::ServiceAdvertiser::dnsSd()->advertise(
      net::ServiceDescription{name, "_lumiquill._tcp", "local.", {}, {}}, port, queue,
      [](const net::AdvertisementEvent& event) {
        if (event.kind == net::AdvertisementEvent::Kind::registered)
          say("advertised name=" + event.name);
        else
          say("advertising failed error=" + (event.error ? event.error->description() : std::string()));
      });
  waitUntilStopped();
}

std::uint32_t buttonOf(std::istringstream& in) {
  std::string button;
  in >> button;
  return button == "right" ? 2 : 1;
}

// Runs one command line; false for `quit`.
bool run(TestCableApp& cable, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  if (!(in >> command)) return true;
  if (command == "quit") return false;
  if (command == "wait") {
    long ms = 0;
    in >> ms;
    // Once the latest connection said hello, an idle App pings once a heartbeat interval.
    if (TestApp* app = cable.latest()) {
      if (!app->idle(std::chrono::milliseconds(ms))) say("no-pong");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return true;
  }
  if (command == "fault") {
    std::string name;
    in >> name;
    auto fault = cableProofFaultNamed(name);
    if (!fault) {
      say("error unknown fault " + name);
      return true;
    }
    cable.setFault(*fault);
    say("fault " + name);
    return true;
  }
  if (!cable.waitForAcknowledged(1, std::chrono::seconds(30)) || !cable.latest()) {
    say("error no acknowledged connection");
    return true;
  }
  TestApp& app = *cable.latest();
  bool sent = false;
  if (command == "hello") {
    std::string caps;
    in >> caps;
    sent = app.sendHello(caps.empty() ? 0x7BFF : std::strtoull(caps.c_str(), nullptr, 0));
  } else if (command == "expect-hello-ack") {
    long ms = 5000;
    in >> ms;
    auto ack = app.receiveHelloAcknowledgement(std::chrono::milliseconds(ms));
    std::ostringstream out;
    if (ack)
      out << "hello-ack capabilities=0x" << std::hex << ack->capabilities;
    else
      out << "no-hello-ack";
    say(out.str());
    return true;
  } else if (command == "move") {
    double dx = 0, dy = 0;
    in >> dx >> dy;
    sent = app.movePointer(dx, dy);
  } else if (command == "press") {
    auto button = buttonOf(in);
    sent = app.setButtons(button, button);
  } else if (command == "release") {
    auto button = buttonOf(in);
    sent = app.setButtons(0, button);
  } else if (command == "click") {
    sent = app.click(buttonOf(in));
  } else if (command == "ping") {
    sent = app.ping(42);
    auto pong = sent ? app.receivePong() : std::nullopt;
    say(pong ? "pong nonce=" + std::to_string(pong->nonce) : std::string("no-pong"));
    return true;
  } else if (command == "disconnect") {
    unsigned reason = 0;
    in >> reason;
    sent = app.disconnect(static_cast<std::uint16_t>(reason));
  } else {
    say("error unknown command " + command);
    return true;
  }
  say((sent ? "sent " : "error sending ") + command);
  return true;
}

}  // namespace

bool isCableToolInvocation(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments[0] == "--cable" || arguments[0] == "--advertise-cable");
}

int cableToolMain(const std::vector<std::string>& arguments) {
  TestCableApp::Options options;
  std::optional<std::uint16_t> advertisePort;
  for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
    auto value = [&]() -> std::optional<std::string> {
      if (std::next(it) == arguments.cend()) return std::nullopt;
      return *++it;
    };
    if (*it == "--cable") continue;
    std::optional<std::string> v;
    if (*it == "--advertise-cable" && (v = value())) {
      advertisePort = static_cast<std::uint16_t>(std::strtoul(v->c_str(), nullptr, 10));
    } else if (*it == "--name" && (v = value())) {
      options.serviceName = *v;
    } else if (*it == "--display-name" && (v = value())) {
      options.displayName = *v;
    } else if (*it == "--port" && (v = value())) {
      options.port = static_cast<std::uint16_t>(std::strtoul(v->c_str(), nullptr, 10));
    } else if (*it == "--fault" && (v = value())) {
      auto fault = cableProofFaultNamed(*v);
      if (!fault) return usage();
      options.fault = *fault;
    } else {
      return usage();
    }
  }
  if (advertisePort) {
    if (options.serviceName.empty()) return usage();
    return advertiseOnly(*advertisePort, options.serviceName);
  }
  options.report = say;
  std::string error;
  auto cable = TestCableApp::listen(options, &error);
  if (!cable) {
    std::cerr << "lq-test-app: cannot listen: " << error << "\n";
    return 1;
  }
  say("identity " + toHex(cable->deviceIdentityID()));
  std::string line;
  while (std::getline(std::cin, line))
    if (!run(*cable, line)) return 0;
  waitUntilStopped();
}

}  // namespace lq::testing
