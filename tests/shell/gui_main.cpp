// main for the window and page tests. Under AddressSanitizer the leak check
// runs here, while WebKit's and GTK's threads sit idle, and the process ends
// without the exit-time check: at exit those threads are being torn down as
// LeakSanitizer stops them, and its tracer has crashed on one of them
// ("Tracer caught signal 11") after every test had passed.
#include <gtest/gtest.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  const bool leaked = __lsan_do_recoverable_leak_check() != 0;
  std::fflush(nullptr);
  _exit(leaked ? 1 : rc);
#else
  return rc;
#endif
}
