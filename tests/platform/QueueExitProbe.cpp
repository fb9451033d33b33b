// A small program for the queue tests: "lq-queue-exit-probe FILE" lets the last owner of a queue
// go from work on that queue, which leaves the queue's thread to end by itself, and returns from
// main at once. Work still queued behind is destroyed as that thread ends; it takes its time,
// then writes into FILE whether OpenSSL was still up.

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <thread>

#include "platform/SerialQueue.h"

namespace {

struct EndsSlowly {
  explicit EndsSlowly(std::string f) : file(std::move(f)) {}
  EndsSlowly(const EndsSlowly&) = delete;
  EndsSlowly& operator=(const EndsSlowly&) = delete;
  std::string file;
  ~EndsSlowly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Fails once OpenSSL has been torn down.
    const bool up = OPENSSL_init_crypto(0, nullptr) == 1;
    if (std::FILE* out = std::fopen(file.c_str(), "w")) {
      std::fputs(up ? "openssl up\n" : "openssl down\n", out);
      std::fclose(out);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto queue = lq::makeSerialQueue("probe.exit");
  auto* raw = queue.get();
  std::promise<void> letGo;
  raw->async([queue = std::move(queue), file = std::string(argv[1]), &letGo]() mutable {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);  // the thread gets OpenSSL state of its own
    queue->async([slow = std::make_shared<EndsSlowly>(file)] {});
    queue.reset();
    letGo.set_value();
  });
  letGo.get_future().wait();
  return 0;
}
