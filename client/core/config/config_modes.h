// Private modes for a configuration folder that already exists: one
// restored from a backup or unpacked by a dotfile manager often comes as
// 0755 with files of 0644, which would leave the identity readable by every
// local user for the whole run.
//
//   ModeRepair r = TightenConfigModes(dir);
//   if (!r.changed.empty()) log.Warn("...", {{"paths", Join(r.changed)}});
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace voxharbor::core {

// ModeRepair: the paths whose modes were tightened, and the first failure.
struct ModeRepair {
  std::vector<std::string> changed;
  base::Error err;
};

// TightenConfigModes makes the folder 0700 when group or others have any
// access to it, and takes the group, other and execute bits from each
// regular file of the configuration that grants group or others access
// ("settings.json" and the other four, their backups and left-over
// temporary files): 0644 becomes 0600, a read-only 0444 becomes 0400.
// Symbolic links in the folder and their targets are left alone, and so is
// whatever does not belong to the user. A failure does not stop the others.
ModeRepair TightenConfigModes(const std::string& dir);

}  // namespace voxharbor::core
