// main for the window and page tests. Under AddressSanitizer the leak check
// runs here, once the process's threads have stopped coming and going, and
// the process ends without the exit-time check: at exit WebKit's and GTK's
// threads are being torn down as LeakSanitizer stops them, and its tracer
// has crashed on one of them ("Tracer caught signal 11") after every test
// had passed; it did so too when the check ran here while threads that the
// last test's web view left behind were still ending.
#include <gtest/gtest.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <dirent.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

int ThreadCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// WaitForSettledThreads: until the thread count has held for 500 ms (at most
// 5 s), so that no thread starts or ends while the leak check stops them all.
void WaitForSettledThreads() {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  int last = ThreadCount();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
    const int now = ThreadCount();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= 500ms) {
      return;
    }
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  WaitForSettledThreads();
  const bool leaked = __lsan_do_recoverable_leak_check() != 0;
  std::fflush(nullptr);
  _exit(leaked ? 1 : rc);
#else
  return rc;
#endif
}
