// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/voxharbor.desktop (~/.config when unset).
//
//   base::Error err = SetAutostart(true, "/usr/bin/voxharbor");
//   bool on = AutostartEnabled();
#pragma once

#include <string>

#include "base/error.h"

namespace voxharbor::shell {

// AutostartPath: the entry's path; empty when no home is known.
std::string AutostartPath();

// SetAutostart writes the entry (on) or removes it (off; a missing entry
// is no error). exe is the program to start; it is quoted for the entry.
base::Error SetAutostart(bool on, const std::string& exe);

// AutostartEnabled: the entry exists and is not hidden.
bool AutostartEnabled();

// SelfExecutable: the running program's path (/proc/self/exe).
std::string SelfExecutable();

}  // namespace voxharbor::shell
