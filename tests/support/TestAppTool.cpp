// lq-test-app: plays the App against a running helper from the command line.
//
//   lq-test-app --identity [--credential DIR]
//       prints the App's canonical fingerprint and certificate (Base64 DER), to make a trust
//       record for it
//   lq-test-app --port PORT [--host HOST] [--name NAME] [--credential DIR]
//               [--helper-certificate FILE] STEP...
//       connects, authenticates (or hands over), then runs the steps in order
//
// Steps: hello [CAPABILITIES] | move DX DY | click [left|right] [COUNT] | press [left|right] |
//        release [left|right] | scroll DX DY | scroll-series DX DY STEPS | action SLOT | ping |
//        release-all | disconnect [REASON] | wait MILLISECONDS
// With --handover the connection offers a handover instead of the hello.
//
// The credential lives in DIR (app-certificate.der, app-key.pk8, the key 0600, the directory
// 0700); it is made on first use. Without --credential every run is a new App.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "identity/TLSIdentity.h"
#include "platform/AtomicFile.h"
#include "support/TestApp.h"

namespace {

using lq::Bytes;
using lq::testing::TestApp;

int usage() {
  std::cerr << "usage: lq-test-app --identity [--credential DIR]\n"
               "       lq-test-app --port PORT [--host HOST] [--name NAME] [--credential DIR]\n"
               "                   [--helper-certificate FILE] [--handover] STEP...\n"
               "steps: hello [CAPS] | move DX DY | click [left|right] [COUNT] | press [left|right] |\n"
               "       release [left|right] | scroll DX DY | scroll-series DX DY STEPS | action SLOT |\n"
               "       ping | release-all | disconnect [REASON] | wait MS\n";
  return 2;
}

std::optional<lq::net::testing::TestCredential> loadOrMakeCredential(const std::optional<std::string>& directory) {
  if (!directory) return TestApp::makeCredential();
  std::filesystem::path dir(*directory);
  auto certificatePath = dir / "app-certificate.der";
  auto keyPath = dir / "app-key.pk8";
  auto certificate = lq::readWholeFile(certificatePath);
  auto key = lq::readWholeFile(keyPath);
  if (certificate && key) {
    auto identity = lq::net::TlsIdentity::make(*certificate, *key);
    if (!identity) {
      std::cerr << "lq-test-app: the credential in " << *directory << " does not load\n";
      return std::nullopt;
    }
    return lq::net::testing::TestCredential{*certificate, *key, identity};
  }
  auto made = TestApp::makeCredential();
  if (int error = lq::ensurePrivateDirectory(dir); error != 0) {
    std::cerr << "lq-test-app: cannot use " << *directory << ": " << std::strerror(error) << "\n";
    return std::nullopt;
  }
  if (lq::atomicWriteFile(keyPath, made.privateKeyPkcs8DER) != 0 ||
      lq::atomicWriteFile(certificatePath, made.certificateDER, {.mode = 0644}) != 0) {
    std::cerr << "lq-test-app: cannot store the credential in " << *directory << "\n";
    return std::nullopt;
  }
  return made;
}

std::uint32_t buttonBit(const std::string& name) { return name == "right" ? 2 : 1; }

// Runs one step; `args` points at its first argument. False when it failed.
bool runStep(TestApp& app, const std::string& step, std::vector<std::string>::const_iterator& args,
             std::vector<std::string>::const_iterator end) {
  auto next = [&](const char* fallback) -> std::string { return args != end ? *args++ : std::string(fallback); };
  auto number = [&]() -> double {
    if (args == end) return 0;
    return std::strtod((args++)->c_str(), nullptr);
  };
  if (step == "hello") {
    std::uint64_t capabilities = std::strtoull(next("0x7BFF").c_str(), nullptr, 0);
    if (!app.sendHello(capabilities)) return false;
    auto ack = app.receiveHelloAcknowledgement();
    if (!ack) return false;
    std::cout << "hello acknowledged status=" << int(ack->status) << " capabilities=0x" << std::hex
              << ack->capabilities << std::dec << " heartbeat_ms=" << ack->heartbeatMilliseconds << "\n";
    for (const auto& info : app.helperInformation())
      std::cout << "helper product=" << info.product << " version=" << info.version << " build=" << info.build
                << " installation=" << info.installationID << "\n";
    return ack->status == 0;
  }
  if (step == "move") {
    double dx = number(), dy = number();
    return app.movePointer(dx, dy);
  }
  if (step == "click") {
    std::uint32_t button = buttonBit(next("left"));
    auto count = static_cast<std::uint16_t>(std::strtoul(next("1").c_str(), nullptr, 10));
    return app.click(button, count);
  }
  if (step == "press") {
    std::uint32_t button = buttonBit(next("left"));
    return app.setButtons(button, button);
  }
  if (step == "release") {
    std::uint32_t button = buttonBit(next("left"));
    return app.setButtons(0, button);
  }
  if (step == "scroll") {
    double dx = number(), dy = number();
    static std::uint32_t gesture = 1;
    ++gesture;
    return app.scroll(0, 0, lq::LumiquillScrollPhase::began, lq::LumiquillMomentumPhase::none, gesture) &&
           app.scroll(dx, dy, lq::LumiquillScrollPhase::changed, lq::LumiquillMomentumPhase::none, gesture) &&
           app.scroll(0, 0, lq::LumiquillScrollPhase::ended, lq::LumiquillMomentumPhase::none, gesture);
  }
  if (step == "scroll-series") {
    double dx = number(), dy = number();
    int steps = static_cast<int>(number());
    return app.scrollSeriesWithMomentum(dx, dy, steps > 0 ? steps : 5, 1000);
  }
  if (step == "action") return app.action(static_cast<std::uint16_t>(std::strtoul(next("1").c_str(), nullptr, 10)));
  if (step == "ping") {
    if (!app.ping(42)) return false;
    auto pong = app.receivePong();
    if (pong) std::cout << "pong nonce=" << pong->nonce << "\n";
    return pong.has_value();
  }
  if (step == "release-all") return app.releaseAll();
  if (step == "disconnect") {
    auto reason = static_cast<std::uint16_t>(std::strtoul(next("0").c_str(), nullptr, 10));
    return app.disconnect(reason) && app.waitForClose();
  }
  if (step == "wait") {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(number())));
    return true;
  }
  std::cerr << "lq-test-app: unknown step " << step << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string host = "127.0.0.1";
  std::optional<std::uint16_t> port;
  std::optional<std::string> name, credentialDirectory, helperCertificateFile;
  bool identityOnly = false, handover = false;
  auto it = arguments.cbegin();
  for (; it != arguments.cend() && it->starts_with("--"); ++it) {
    const std::string& option = *it;
    auto value = [&]() -> std::optional<std::string> {
      if (std::next(it) == arguments.cend()) return std::nullopt;
      return *++it;
    };
    if (option == "--identity") {
      identityOnly = true;
    } else if (option == "--handover") {
      handover = true;
    } else if (option == "--host") {
      auto v = value();
      if (!v) return usage();
      host = *v;
    } else if (option == "--port") {
      auto v = value();
      if (!v) return usage();
      port = static_cast<std::uint16_t>(std::strtoul(v->c_str(), nullptr, 10));
    } else if (option == "--name") {
      name = value();
    } else if (option == "--credential") {
      credentialDirectory = value();
    } else if (option == "--helper-certificate") {
      helperCertificateFile = value();
    } else {
      return usage();
    }
  }

  auto credential = loadOrMakeCredential(credentialDirectory);
  if (!credential) return 1;
  if (identityOnly) {
    auto fingerprint = lq::ProductionTLSIdentityManager::canonicalPeerFingerprint(credential->certificateDER);
    if (!fingerprint) return 1;
    std::cout << "fingerprint " << lq::toHex(*fingerprint) << "\n"
              << "certificate " << lq::base64Encode(credential->certificateDER) << "\n";
    return 0;
  }
  if (!port) return usage();

  TestApp::Options options;
  if (helperCertificateFile) {
    options.expectedHelperCertificate = lq::readWholeFile(*helperCertificateFile);
    if (!options.expectedHelperCertificate) {
      std::cerr << "lq-test-app: cannot read " << *helperCertificateFile << "\n";
      return 1;
    }
  }
  std::string error;
  auto app = TestApp::connect({host, *port, std::nullopt}, *credential, options, lq::testing::kDefaultTimeout, &error);
  if (!app) {
    std::cerr << "lq-test-app: cannot connect: " << error << "\n";
    return 1;
  }
  if (handover) {
    if (!app->sendHandoverOffer() || !app->receiveHandoverReady() || !app->sendHandoverCommit() ||
        !app->receiveHelperHello()) {
      std::cerr << "lq-test-app: the helper refused the handover\n";
      return 1;
    }
    std::cout << "handed over\n";
  } else {
    auto hello = app->authenticate(name);
    if (!hello) {
      std::cerr << "lq-test-app: the helper refused the App\n";
      return 1;
    }
    std::cout << "helper hello name=" << hello->displayName.value_or("(none)") << "\n";
  }
  std::vector<std::string> steps(it, arguments.cend());
  for (auto step = steps.cbegin(); step != steps.cend();) {
    std::string current = *step++;
    if (!runStep(*app, current, step, steps.cend())) {
      std::cerr << "lq-test-app: step " << current << " failed\n";
      return 1;
    }
  }
  return 0;
}
