// main for the window and page tests. Under AddressSanitizer these programs
// end by _exit, without LeakSanitizer's check: with WebKit's and GTK's
// threads in the process its tracer has crashed ("Tracer caught signal 11")
// after every test had passed, at exit and also in a check run here after
// the tests, in programs with video and with pictures. Much of the code they
// drive (the core, the bridge's call runner and event queue, the shell's
// parts) is leak-checked in the other test programs.
#include <gtest/gtest.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  std::fflush(nullptr);
  _exit(rc);
#else
  return rc;
#endif
}
