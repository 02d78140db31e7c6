// voxharbor: entry point. Answers the firewall switch before anything is
// made or logged, then starts the desktop client.
#include <string_view>

#include "client/shell/app.h"

namespace {

constexpr std::string_view kFixFirewallSwitch = "--voxharbor-fix-firewall";

// Returns the exit code for the firewall switch, or -1 when it is absent.
// The switch exists for other platforms; on Linux there is nothing to fix,
// so the process ends at once: 1 when the switch is the only argument,
// 2 when other arguments came with it.
int fixFirewallExitCode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kFixFirewallSwitch) return argc == 2 ? 1 : 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = fixFirewallExitCode(argc, argv); code >= 0) return code;
  return voxharbor::shell::RunApp(argc > 0 ? argv[0] : "voxharbor");
}
