// Test environments that several integration tests need: an X display, a
// session bus and D-Bus stand-ins (python3-dbusmock), each a child process
// started, waited for and stopped by pid, with its output kept in a log
// file that is printed when a test fails.
//
//   testenv::XServer x;                 // Xvfb -displayfd, -noreset
//   ASSERT_TRUE(x.Start()) << x.Log();
//   testenv::SessionBus bus;
//   ASSERT_TRUE(bus.Start()) << bus.Log();
//   setenv("DISPLAY", x.Display().c_str(), 1);
//   setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
//   testenv::DBusMock notes(bus, {"--template", "notification_daemon"},
//                           "org.freedesktop.Notifications");
//   ASSERT_TRUE(notes.Start());
//
// Every wait has a deadline; Stop (also from the destructor) sends SIGTERM
// to the one child and SIGKILL after 2 s.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxharbor::testenv {

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// Process is one child process with its output in a log file.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Spawn starts argv with the current environment changed by env; keepFd
  // (when >= 0) stays open in the child.
  bool Spawn(const std::vector<std::string>& argv, const Env& env = {}, int keepFd = -1);
  // Wait waits for the exit, at most timeout; the exit status, or nullopt
  // (still running, or killed by a signal: see Signaled).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  bool Signaled() const { return signaled_; }
  // Stop ends the child: SIGTERM, SIGKILL after 2 s.
  void Stop();
  // Signal sends sig to the child.
  void Signal(int sig);
  pid_t Pid() const { return pid_; }
  // Log is the child's output so far.
  std::string Log() const;
  const std::string& LogPath() const { return log_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  bool signaled_ = false;
  int status_ = 0;
  std::string log_;
};

// XServer: Xvfb on a free display, 1280x800x24, without resets.
class XServer {
 public:
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  const std::string& Display() const { return display_; }
  std::string Log() const { return proc_.Log(); }
  void Stop() { proc_.Stop(); }

 private:
  Process proc_;
  std::string display_;
};

// SessionBus: a private dbus-daemon --session.
class SessionBus {
 public:
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  const std::string& Address() const { return address_; }
  std::string Log() const { return proc_.Log(); }
  void Stop() { proc_.Stop(); }

 private:
  Process proc_;
  std::string address_;
};

// DBusMock: /usr/bin/python3 -m dbusmock on a bus, ready once name has an
// owner. args follow "-m dbusmock --session" (a template, or "name path
// interface").
class DBusMock {
 public:
  DBusMock(const SessionBus& bus, std::vector<std::string> args, std::string name)
      : bus_(bus), args_(std::move(args)), name_(std::move(name)) {}
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Stop() { proc_.Stop(); }
  std::string Log() const { return proc_.Log(); }

 private:
  const SessionBus& bus_;
  std::vector<std::string> args_;
  std::string name_;
  Process proc_;
};

// NameHasOwner asks the bus at address whether name has an owner.
bool NameHasOwner(const std::string& address, const std::string& name);

// WaitFor polls cond every 10 ms until it holds or timeout passes.
template <class F>
bool WaitFor(F cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    struct timespec ts {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return cond();
}

// Run runs argv to its end (at most timeout) and gives its exit status and
// output; nullopt status when it did not end in time.
struct RunResult {
  std::optional<int> status;
  std::string output;
};
RunResult Run(const std::vector<std::string>& argv, const Env& env = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace voxharbor::testenv
