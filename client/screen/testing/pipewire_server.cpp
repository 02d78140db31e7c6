/*
 * Brings up a private PipeWire daemon, then wireplumber, then a gst-launch test picture, each a
 * child process logging into one temporary folder. The order matters, because the daemon's socket
 * must exist before the other two can connect. Start and RestartSource both end in startSource and
 * waitReady, which reads the node's id and serial from pw-dump's JSON. The folder is the daemons'
 * runtime directory and also holds the socket and logs, so the destructor stops the processes,
 * clients before the daemon, and only then deletes it.
 */
#include "client/screen/testing/pipewire_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/json.h"
#include "tests/fixtures/process.h"

namespace voxharbor::screen::testing {
namespace {

constexpr char kNodeName[] = "vh-test-source";

bool socketExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

base::Result<std::unique_ptr<PipeWireServer>> PipeWireServer::Start(const std::string& busAddress,
                                                                    int w, int h, int fps) {
  char tmpl[] = "/tmp/vh-pipewire-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return base::NewError("pipewire: no folder");
  // From here on an early return destroys pw, and its destructor stops whatever was started and
  // removes the folder.
  std::unique_ptr<PipeWireServer> pw(new PipeWireServer());
  pw->dir_ = tmpl;
  const std::string& d = pw->dir_;
  // Everything the daemons read or keep stays in the folder: no user
  // configuration, no state left in the home folder.
  const fixtures::Env env = {{"XDG_RUNTIME_DIR", d},
                                 {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                 {"HOME", d},
                                 {"XDG_CONFIG_HOME", d + "/config"},
                                 {"XDG_STATE_HOME", d + "/state"}};
  auto daemon = fixtures::Spawn({"pipewire"}, env, d + "/pipewire.log");
  if (!daemon.ok()) return daemon.error();
  pw->daemon_ = *daemon;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The socket file appears some time after the process starts, so it is polled every 20 ms for up
  // to 10 s.
  while (!socketExists(pw->Socket())) {
    if (std::chrono::steady_clock::now() > until) return base::NewError("pipewire: no socket in " + d);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto manager = fixtures::Spawn({"wireplumber"}, env, d + "/wireplumber.log");
  if (!manager.ok()) return manager.error();
  pw->manager_ = *manager;
  // startSource reads env_ and caps_, at the first start and again on each restart.
  pw->env_ = env;
  pw->caps_ = "video/x-raw,format=BGRx,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
              ",framerate=" + std::to_string(fps) + "/1";
  if (base::Error err = pw->startSource()) return err;
  return pw;
}

base::Error PipeWireServer::startSource() {
  auto source = fixtures::Spawn({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!", caps_,
                                 "!", "pipewiresink",
                                 std::string("stream-properties=props,media.class=Video/Source,node.name=") +
                                     kNodeName},
                                env_, dir_ + "/source.log");
  if (!source.ok()) return source.error();
  // The pid is stored before waiting, so that a timeout in waitReady still leaves the destructor a
  // process to stop.
  source_ = *source;
  return waitReady(kNodeName);
}

base::Error PipeWireServer::RestartSource() {
  StopSource();
  // If the stopped source had serial 57, waitReady passes over a dump that still ends on 57 and
  // polls again. Before any restart gone_ is 0, so a node whose serial could not be read is not
  // accepted either.
  gone_ = serial_;  // pw-dump may list the old node a moment longer (ids are reused)
  node_ = 0;
  serial_ = 0;
  return startSource();
}

// waitReady polls pw-dump until the named video node and the session
// manager's client show.
base::Error PipeWireServer::waitReady(const std::string& nodeName) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string last;
  while (std::chrono::steady_clock::now() < until) {
    auto out = fixtures::RunCommand({"pw-dump"}, {{"XDG_RUNTIME_DIR", dir_}}, 5000);
    if (out.ok() && out->status == 0) {
      last = out->output;
      // Parsing does not throw here: broken output gives a value that is not an array, so this
      // round finds nothing and the loop tries again.
      base::json::Json all = base::json::Json::parse(out->output, nullptr, false);
      bool manager = false;
      uint32_t node = 0;
      uint64_t serial = 0;
      if (all.is_array()) {
        for (const auto& o : all) {
          const base::json::Json props = o.value("info", base::json::Json::object()).value("props", base::json::Json::object());
          const std::string type = o.value("type", "");
          if (type == "PipeWire:Interface:Client" && props.value("application.name", "") == "WirePlumber") {
            manager = true;
          }
          if (type == "PipeWire:Interface:Node" && props.value("node.name", "") == nodeName &&
              props.value("media.class", "") == "Video/Source") {
            node = o.value("id", 0u);
            // The serial is taken as a number or as decimal text, whichever form the dump uses.
            const base::json::Json s = props.value("object.serial", base::json::Json());
            if (s.is_number_unsigned()) serial = s.get<uint64_t>();
            if (s.is_string()) serial = std::strtoull(s.get<std::string>().c_str(), nullptr, 10);
          }
        }
      }
      // The locals start empty each round, so manager and node must both show in the same dump.
      if (manager && node != 0 && serial != gone_) {
        node_ = node;
        serial_ = serial;
        return {};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return base::NewError("pipewire: no video node and session manager in " + dir_ + ": " + last.substr(0, 2000));
}

void PipeWireServer::StopSource() {
  if (source_ > 0) fixtures::StopProcess(source_, SIGTERM);
  // With -1 a second call, such as the destructor's, does nothing.
  source_ = -1;
}

PipeWireServer::~PipeWireServer() {
  StopSource();
  if (manager_ > 0) fixtures::StopProcess(manager_, SIGTERM);
  if (daemon_ > 0) fixtures::StopProcess(daemon_, SIGTERM);
  if (!keep_ && !dir_.empty()) {
    std::string cmd = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
}

}  // namespace voxharbor::screen::testing
