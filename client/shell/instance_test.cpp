/*
 * Checks that spellings of one folder give one instance id, and runs the session-bus check over
 * combinations of its two environment variables. The bus cases use real file system entries, a
 * bound socket and a regular file, both named "bus".
 */
#include "client/shell/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>

#include "client/shell/shell_test_util.h"

namespace voxharbor::shell {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

TEST(InstanceID, FollowsTheFolder) {
  EXPECT_EQ(InstanceID(""), "app.voxharbor.desktop");
  std::string a = InstanceID("/home/Ann/.config/VoxHarbor");
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(app\.voxharbor\.desktop\.p[0-9a-f]{12})"))) << a;
  EXPECT_EQ(a, InstanceID("/HOME/ann/.config/voxharbor"));  // letter case
  // Cleaning drops the "." element, the doubled slash and the trailing one, which leaves the path
  // hashed for a.
  EXPECT_EQ(a, InstanceID("/home/Ann/./.config//VoxHarbor/"));  // cleaned
  EXPECT_NE(a, InstanceID("/home/ann/.config/other"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A relative folder is hashed as its absolute path, so the same relative value started from
  // another working folder gives another id.
  EXPECT_EQ(InstanceID("rel/dir"), InstanceID(std::string(cwd) + "/rel/dir"));
}

TEST(SessionBusAvailable, Table) {
  ScratchDir dir;
  dir.write("file/bus", "");
  std::filesystem::create_directories(dir.file("sock"));
  std::filesystem::create_directories(dir.file("file"));
  dir.write("file/bus", "not a socket");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = dir.file("sock/bus");
  // The path must fit in sun_path: a cut one would put the socket elsewhere and the rows that
  // expect it would fail.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // Binding creates the socket's entry on disk; no listen is needed, as the check only looks at
  // the file's type.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Row {
    std::optional<std::string> address, runtime;
    bool want;
  };
  const Row rows[] = {
      {"unix:path=/x", std::nullopt, true},
      {"", dir.file("sock"), true},
      {std::nullopt, dir.file("sock"), true},
      {std::nullopt, dir.file("file"), false},  // "bus" is a regular file
      {std::nullopt, dir.file("none"), false},
      {std::nullopt, "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Row& r : rows) {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", r.address);
    env.set("XDG_RUNTIME_DIR", r.runtime);
    EXPECT_EQ(SessionBusAvailable(), r.want)
        << r.address.value_or("<unset>") << " " << r.runtime.value_or("<unset>");
  }
  ::close(fd);
}

}  // namespace
}  // namespace voxharbor::shell
