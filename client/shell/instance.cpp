/*
 * Derives the application's single-instance id from its configuration folder and tells whether a
 * session bus looks reachable, judging by the environment and the file system without connecting.
 */
#include "client/shell/instance.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/codec.h"
#include "base/text.h"
#include "client/shell/paths.h"

namespace voxharbor::shell {

std::string InstanceID(std::string_view configDir) {
  if (configDir.empty()) return std::string(kAppID);
  std::string folder = base::ToLower(AbsPath(configDir));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(folder.data()), folder.size(), digest);
  // Six bytes give 12 hex digits after ".p".
  return std::string(kAppID) + ".p" + base::HexEncode(base::ByteView(digest, 6));
}

bool SessionBusAvailable() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  struct stat st {};
  std::string bus = std::string(run) + "/bus";
  // A stat is enough here: a socket file counts even if nobody listens on it.
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace voxharbor::shell
