// SaveDownload writes a download through a hidden temporary file beside
// the target and renames it over the target only when the whole download
// succeeded, so a failed or stalled download never leaves a partial file
// under the chosen name.
//
//   base::Error err = SaveDownload("/home/ann/Downloads/report.pdf",
//       [&](int fd) { return client.DownloadFile(id, size, fd); });
//
// The temporary file is ".<name>.<random>.part", created with O_EXCL and
// O_NOFOLLOW, mode 0600; before it is closed it gets the user's default
// mode (0666 less the umask), set on the open file. A name that is
// fine on its own can pass the file system's 255 bytes with that wrapper:
// the creation error is returned then.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace voxharbor::shell {

using DownloadWrite = std::function<base::Error(int fd)>;

base::Error SaveDownload(const std::string& target, const DownloadWrite& write);

}  // namespace voxharbor::shell
