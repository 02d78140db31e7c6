// The folder in which the save dialog opens when no attachment was saved
// in this run: the desktop's download folder (XDG_DOWNLOAD_DIR, else the
// "XDG_DOWNLOAD_DIR=" line of user-dirs.dirs), else "Downloads" in the
// home folder, else the home folder; empty when the home is unknown.
#pragma once

#include <string>
#include <string_view>

namespace voxharbor::shell {

// kMaxUserDirsLine: a longer line of user-dirs.dirs ends the reading.
inline constexpr size_t kMaxUserDirsLine = 64 * 1024;

std::string DownloadsDir();
std::string XDGDownloadDir();
std::string HomeSubdir(std::string_view name);

}  // namespace voxharbor::shell
