// RunApp: the desktop client's start-up, run and exit, after the firewall
// switch was handled.
//
//   int main(int argc, char** argv) { ...; return shell::RunApp(argv[0]); }
//
// Order: logging; the shell and the application service; the framework
// log filter, the asset scheme and the single-instance set-up; the GTK
// application (a second launch hands over to the first and ends here with
// status 0); the core; the main window, its close hook and the tray; the
// main loop until quit; the log flushed; status 0. A core that cannot be
// made, or a failed run, ends with status 1.
#pragma once

namespace voxharbor::shell {

int RunApp(const char* argv0);

}  // namespace voxharbor::shell
