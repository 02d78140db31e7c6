// main for the window and page tests. Under AddressSanitizer the leak check
// runs here, while WebKit's and GTK's threads sit idle, and the process ends
// without the exit-time check: at exit those threads are being torn down as
// LeakSanitizer stops them, and its tracer has crashed on one of them
// ("Tracer caught signal 11") after every test had passed.
// VOXHARBOR_NO_LEAK_CHECK leaves the check out of a program whose page
// decodes real video: there the tracer has crashed here too, after the
// tests had passed (twice in a row with the same fault address), as far as
// seen only in that program. The window test on the real core that watches a
// screen keeps the check for the same paths.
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
#if defined(VOXHARBOR_NO_LEAK_CHECK)
  const bool leaked = false;
#else
  const bool leaked = __lsan_do_recoverable_leak_check() != 0;
#endif
  std::fflush(nullptr);
  _exit(leaked ? 1 : rc);
#else
  return rc;
#endif
}
