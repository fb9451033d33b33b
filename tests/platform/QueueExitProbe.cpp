// A small program for the queue tests: it returns from main while a queue thread still has work
// to finish, which takes its time, reads the clock and then writes into FILE whether OpenSSL was
// still up.
//   "letgo FILE"  the queue's last owner lets go from work on that queue, leaving the thread to
//                 end by itself; work still queued behind is destroyed as it ends
//   "busy FILE"   the queue keeps an owner to the end and runs that work when main returns;
//                 work queued after it writes "ran after exit" into FILE

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace {

void append(const std::string& file, const char* line) {
  if (std::FILE* out = std::fopen(file.c_str(), "a")) {
    std::fputs(line, out);
    std::fclose(out);
  }
}

// Fails once OpenSSL has been torn down.
bool openSslUp() { return OPENSSL_init_crypto(0, nullptr) == 1; }

void slowlyReport(const std::string& file) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)lq::Clock::system().now();  // as every log line does (a sanitizer run sees a destroyed clock)
  append(file, openSslUp() ? "openssl up\n" : "openssl down\n");
}

struct ReportsSlowlyWhenDestroyed {
  explicit ReportsSlowlyWhenDestroyed(std::string f) : file(std::move(f)) {}
  ReportsSlowlyWhenDestroyed(const ReportsSlowlyWhenDestroyed&) = delete;
  ReportsSlowlyWhenDestroyed& operator=(const ReportsSlowlyWhenDestroyed&) = delete;
  ~ReportsSlowlyWhenDestroyed() { slowlyReport(file); }
  std::string file;
};

}  // namespace

// Holds the "busy" queue to the end (a global, so the sanitizers see it held, not leaked).
std::shared_ptr<lq::SerialQueue>* gOwnerToTheEnd = nullptr;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1], file = argv[2];
  auto queue = lq::makeSerialQueue("probe.exit");
  auto* raw = queue.get();
  // A process's first log line (its first clock reading) usually comes after its first queue.
  (void)lq::Clock::system().now();
  std::promise<void> started;
  if (mode == "letgo") {
    raw->async([queue = std::move(queue), file, &started]() mutable {
      unsigned char bytes[16];
      RAND_bytes(bytes, sizeof bytes);  // the thread gets OpenSSL state of its own
      queue->async([slow = std::make_shared<ReportsSlowlyWhenDestroyed>(file)] {});
      queue.reset();
      started.set_value();
    });
  } else if (mode == "busy") {
    raw->async([file, &started] {
      unsigned char bytes[16];
      RAND_bytes(bytes, sizeof bytes);
      started.set_value();
      slowlyReport(file);
    });
    raw->async([file] { append(file, "ran after exit\n"); });
    gOwnerToTheEnd = new std::shared_ptr<lq::SerialQueue>(std::move(queue));
  } else {
    return 2;
  }
  started.get_future().wait();
  return 0;
}
