/*
 * Starts the helper programs a test needs and ends them again. A Process spawns a child with a
 * merged environment, sends its output to a temporary log and keeps its exit status once it is
 * reaped, so later calls answer from the stored state. The X server and the session bus each
 * inherit the write end of a pipe and report their display number or address through it, which
 * also marks them as ready. The D-Bus mock takes its address from the bus, so the bus has to be
 * started first. Run uses a Process for a single command and collects its output.
 */
#include "tests/testenv/testenv.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/fixtures/process.h"

extern char** environ;

namespace voxharbor::testenv {

namespace {

std::string newLogPath(const std::string& prog) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
  // "/usr/bin/python3" becomes "python3".
  std::string base = prog.substr(prog.rfind('/') + 1);
  std::string tmpl = dir + "/vh-testenv-" + base + "-XXXXXX";
  // mkstemp writes the final name into tmpl and creates the file. Spawn relies on that, as it
  // opens the log without O_CREAT.
  int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) ::close(fd);
  return tmpl;
}

// readLine reads one line from fd within the deadline.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // End of file before a newline means the writer is gone; a partial line is dropped.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return out;
    out += c;
  }
}

}  // namespace

Process::~Process() {
  Stop();
  if (!log_.empty()) ::unlink(log_.c_str());  // failures print it first
}

// Starts argv with the test's own environment changed by env, and returns false if the spawn
// fails. A keepFd of 0 or more stays open in the child under the same number, so the number can be
// passed in argv.
bool Process::Spawn(const std::vector<std::string>& argv, const Env& env, int keepFd) {
  log_ = newLogPath(argv.empty() ? "proc" : argv[0]);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // A value sets or replaces the variable; an empty optional removes it from what the child
  // inherits.
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers lead into the strings of envText, so it must be complete first: growing it
  // later could move the strings.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = fixtures::EndingWithTest(argv);
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_APPEND, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (keepFd >= 0) {
    // posix_spawn keeps descriptors without FD_CLOEXEC; make sure of it.
    int flags = ::fcntl(keepFd, F_GETFD);
    ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  // posix_spawnp searches PATH for a name without a slash and returns an error number instead of
  // setting errno. The file actions run in order in the child, so stderr becomes a copy of the
  // already opened log.
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // The other methods take a negative pid_ to mean that no child was started.
    pid_ = -1;
    return false;
  }
  exited_ = false;
  signaled_ = false;
  return true;
}

// An empty result can mean no child, a timeout or death by a signal; exited_ tells the last two
// apart.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return std::nullopt;
  // A child can be reaped only once, so later calls must use the stored status instead of waitpid.
  if (exited_) return signaled_ ? std::nullopt : std::optional<int>(status_);
  bool done = WaitFor(
      [&] {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
          exited_ = true;
          signaled_ = WIFSIGNALED(st);
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
          return true;
        }
        return false;
      },
      timeout);
  if (!done || signaled_) return std::nullopt;
  return status_;
}

bool Process::Running() {
  if (pid_ < 0 || exited_) return false;
  // Called for its side effect: it reaps a child that has ended and sets exited_.
  Wait(std::chrono::milliseconds(0));
  return !exited_;
}

void Process::Signal(int sig) {
  // After the reaping the kernel may give the pid to another process, so it must not be signalled
  // any more.
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

void Process::Stop() {
  if (pid_ < 0 || exited_) return;
  ::kill(pid_, SIGTERM);
  // Wait is also empty when SIGTERM itself killed the child. Checking exited_ keeps SIGKILL for a
  // child that is still running after 2 seconds.
  if (!Wait(std::chrono::seconds(2)) && !exited_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(2));
  }
}

std::string Process::Log() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return "---- " + log_ + "\n" + ss.str();
}

bool XServer::Start(std::chrono::milliseconds timeout) {
  int p[2];
  if (::pipe(p) != 0) return false;
  bool ok = proc_.Spawn({"Xvfb", "-displayfd", std::to_string(p[1]), "-nolisten", "tcp",
                         "-noreset", "-screen", "0", "1280x800x24"},
                        {}, p[1]);
  ::close(p[1]);
  if (!ok) {
    ::close(p[0]);
    return false;
  }
  // The parent has closed its copy of the write end by now. Otherwise a child that died early
  // would cause no end of file, and this would wait out the whole timeout.
  auto line = readLine(p[0], timeout);
  ::close(p[0]);
  if (!line || line->empty()) return false;
  // Xvfb picks a free display and writes only its number, so "99" becomes ":99".
  display_ = ":" + *line;
  return true;
}

bool SessionBus::Start(std::chrono::milliseconds timeout) {
  int p[2];
  if (::pipe(p) != 0) return false;
  // With --nofork the daemon stays the spawned child, so Stop reaches it through pid_.
  bool ok = proc_.Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--print-address=" + std::to_string(p[1])},
                        {}, p[1]);
  ::close(p[1]);
  if (!ok) {
    ::close(p[0]);
    return false;
  }
  auto line = readLine(p[0], timeout);
  ::close(p[0]);
  if (!line || line->empty()) return false;
  address_ = *line;
  return true;
}

// Asks the bus over a connection of its own. False also covers a bus that cannot be reached and a
// call that fails, so callers can poll with it.
bool NameHasOwner(const std::string& address, const std::string& name) {
  GError* err = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) {
    g_error_free(err);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return owned;
}

bool DBusMock::Start(std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock", "--session"};
  argv.insert(argv.end(), args_.begin(), args_.end());
  if (!proc_.Spawn(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_.Address()}})) return false;
  // The wait also ends when the mock dies, to save the rest of the timeout; the second Running()
  // then turns that case into false.
  return WaitFor([&] { return NameHasOwner(bus_.Address(), name_) || !proc_.Running(); }, timeout) &&
         proc_.Running();
}

RunResult Run(const std::vector<std::string>& argv, const Env& env,
              std::chrono::milliseconds timeout) {
  Process p;
  RunResult r;
  if (!p.Spawn(argv, env)) return r;
  r.status = p.Wait(timeout);
  // An empty status means a timeout or a signal. Stop ends a child that is still running before
  // its log is read, and returns at once for one already reaped.
  if (!r.status) p.Stop();
  // Read while p is alive, because its destructor removes the log.
  std::ifstream in(p.LogPath());
  std::stringstream ss;
  ss << in.rdbuf();
  r.output = ss.str();
  return r;
}

}  // namespace voxharbor::testenv
