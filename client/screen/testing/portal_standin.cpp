#include "client/screen/testing/portal_standin.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/fixtures/process.h"

namespace voxharbor::screen::testing {

base::Result<std::unique_ptr<PortalStandin>> PortalStandin::Start() {
  char tmpl[] = "/tmp/vh-portal-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return base::NewError("portal stand-in: no folder");
  std::unique_ptr<PortalStandin> p(new PortalStandin());
  p->dir_ = tmpl;
  p->Configure("{}");
  const std::string ready = p->dir_ + "/ready";
  auto pid = fixtures::Spawn({"dbus-run-session", "--", "/usr/bin/python3", VH_PORTAL_STANDIN,
                              p->dir_ + "/config.json", p->dir_ + "/calls.jsonl", ready},
                             {}, p->dir_ + "/output.log");
  if (!pid.ok()) return pid.error();
  p->pid_ = *pid;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(ready);
    std::string pid;
    // A ready file with fewer than two lines counts as not ready yet and is opened afresh 20 ms
    // later.
    if (in && std::getline(in, p->address_) && std::getline(in, pid) && !p->address_.empty()) {
      p->standin_ = std::atoi(pid.c_str());
      return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The log is read now because returning destroys p, and the folder goes with it.
  std::ifstream out(p->dir_ + "/output.log");
  std::stringstream ss;
  ss << out.rdbuf();
  return base::NewError("portal stand-in did not start: " + ss.str());
}

PortalStandin::~PortalStandin() {
  // dbus-run-session ends its bus and itself when the stand-in is gone.
  if (standin_ > 0) kill(standin_, SIGTERM);
  if (pid_ > 0) fixtures::StopProcess(pid_, 0);  // signal 0: only wait, then SIGKILL
  if (!dir_.empty()) {
    std::string cmd = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
}

void PortalStandin::Configure(const std::string& json) {
  {
    // The inner block closes the stream, which flushes it, before the rename; a reader then finds
    // the old text or the new, not half of one.
    std::ofstream out(dir_ + "/config.json.tmp");
    out << json;
  }
  std::rename((dir_ + "/config.json.tmp").c_str(), (dir_ + "/config.json").c_str());
  std::remove((dir_ + "/calls.jsonl").c_str());
}

// A missing file gives an empty list, which is the state right after Configure.
std::vector<base::json::Json> PortalStandin::Calls() const {
  std::vector<base::json::Json> out;
  std::ifstream in(dir_ + "/calls.jsonl");
  std::string line;
  while (std::getline(in, line)) out.push_back(base::json::Json::parse(line, nullptr, false));
  return out;
}

}  // namespace voxharbor::screen::testing
